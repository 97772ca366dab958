// The ASCII add-on inside a whole conversion of a real database: the SPCFORC field read back from
// the HDF5 output, per node and per step, with its links.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <utility>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "driver/ascii/parameters.hpp"
#include "driver/process.hpp"
#include "driver/run_texts.hpp"
#include "tests/support/d3plot_writer.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xdmf_document.hpp"

namespace fs = std::filesystem;

namespace {

using mirovell::test::TempDir;

using mirovell::test::CerrCapture;

// One HDF5 identifier, closed with its own close function.
class H5 {
 public:
  H5(hid_t id, herr_t (*close)(hid_t), const std::string& what) : id_(id), close_(close) {
    if (id_ < 0) throw std::runtime_error("HDF5: cannot open " + what);
  }
  H5(const H5&) = delete;
  ~H5() { close_(id_); }
  hid_t get() const { return id_; }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

class Output {
 public:
  explicit Output(const fs::path& file)
      : file_(H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose, file.string()) {}

  bool exists(const std::string& path) const {
    // Each level must exist before the next one is asked about.
    std::string partial;
    std::istringstream parts(path.substr(1));
    for (std::string part; std::getline(parts, part, '/');) {
      partial += "/" + part;
      if (H5Lexists(file_.get(), partial.c_str(), H5P_DEFAULT) <= 0) return false;
    }
    return true;
  }

  template <class T>
  std::vector<T> read(const std::string& path) const {
    H5 set(H5Dopen2(file_.get(), path.c_str(), H5P_DEFAULT), H5Dclose, path);
    H5 space(H5Dget_space(set.get()), H5Sclose, path);
    hssize_t n = H5Sget_simple_extent_npoints(space.get());
    std::vector<T> values(static_cast<size_t>(n));
    hid_t memory = std::is_same_v<T, double> ? H5T_NATIVE_DOUBLE : H5T_NATIVE_INT64;
    if (H5Dread(set.get(), memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
      throw std::runtime_error("HDF5: cannot read " + path);
    return values;
  }

  double time(const std::string& group) const {
    H5 attribute(H5Aopen_by_name(file_.get(), group.c_str(), "Time", H5P_DEFAULT, H5P_DEFAULT), H5Aclose,
                 group + "@Time");
    double t = 0;
    if (H5Aread(attribute.get(), H5T_NATIVE_DOUBLE, &t) < 0) throw std::runtime_error("HDF5: Time of " + group);
    return t;
  }

  // What a name leads to: a soft link's path, an external link's file and path, or nothing for
  // the dataset itself.
  std::optional<std::pair<std::string, std::string>> link(const std::string& path) const {
    H5L_info_t info;
    if (H5Lget_info(file_.get(), path.c_str(), &info, H5P_DEFAULT) < 0)
      throw std::runtime_error("HDF5: no link " + path);
    if (info.type == H5L_TYPE_HARD) return std::nullopt;
    std::vector<char> value(info.u.val_size + 1, '\0');
    if (H5Lget_val(file_.get(), path.c_str(), value.data(), value.size(), H5P_DEFAULT) < 0)
      throw std::runtime_error("HDF5: link value of " + path);
    if (info.type == H5L_TYPE_SOFT) return std::make_pair(std::string(), std::string(value.data()));
    unsigned flags = 0;
    const char* file = nullptr;
    const char* object = nullptr;
    if (info.type != H5L_TYPE_EXTERNAL ||
        H5Lunpack_elink_val(value.data(), value.size(), &flags, &file, &object) < 0)
      throw std::runtime_error("HDF5: unexpected link " + path);
    return std::make_pair(std::string(file), std::string(object));
  }
  std::optional<std::string> softLink(const std::string& path) const {
    auto target = link(path);
    if (target && !target->first.empty()) throw std::runtime_error("HDF5: external link " + path);
    return target ? std::optional<std::string>(target->second) : std::nullopt;
  }

  // The step groups at the root, in step order.
  std::vector<std::string> steps() const {
    H5G_info_t info;
    if (H5Gget_info(file_.get(), &info) < 0) throw std::runtime_error("HDF5: root group");
    std::vector<std::string> names;
    for (hsize_t i = 0; i < info.nlinks; ++i) {
      char name[256] = {};
      H5Lget_name_by_idx(file_.get(), "/", H5_INDEX_NAME, H5_ITER_INC, i, name, sizeof name, H5P_DEFAULT);
      if (std::string(name).rfind("d3plot_stp", 0) == 0) names.emplace_back(name);
    }
    return names;  // equal widths, so name order is step order
  }

 private:
  H5 file_;
};

using Force = std::array<double, 3>;

struct Block {
  double time;
  std::map<int64_t, Force> forces;  // by the solver's (user) node number
};

// The spcforc text as the solver writes it; `glued` blocks start right after the previous node line.
std::string spcforcText(const std::vector<Block>& blocks, const std::set<size_t>& glued) {
  std::string text = " S P C   F O R C E   O U T P U T\n\n ls-dyna R9.2.0   date 12/17/2026\n";
  for (size_t b = 0; b < blocks.size(); ++b) {
    if (!glued.count(b)) text += "\n";
    text += fmt::format(" output at time = {:12.5E}\n", blocks[b].time);
    Force sum{};
    for (const auto& [node, f] : blocks[b].forces) {
      text += fmt::format(" node={:8d} local x,y,z forces = {:12.4E}{:12.4E}{:12.4E} setid        0\n", node, f[0],
                          f[1], f[2]);
      for (int c = 0; c < 3; ++c) sum[c] += f[c];
    }
    if (!glued.count(b + 1))
      text += fmt::format("              force resultants   = {:12.4E}{:12.4E}{:12.4E}\n", sum[0], sum[1], sum[2]);
  }
  return text;
}

// A time or a force as the solver prints it, and so as the reader sees it.
double printed(double t) { return std::stod(fmt::format("{:12.5E}", t)); }
Force printed(const Force& f) {
  Force out;
  for (int c = 0; c < 3; ++c) out[c] = std::stod(fmt::format("{:12.4E}", f[c]));
  return out;
}

const std::string field33 = "/fields33/node/vector/SPCFORC";

}  // namespace

// Beams and solids: the solid grid holds the database nodes from 290 on, so grid positions and
// node numbers differ.
TEST(AsciiConversion, SolidGridGetsSpcforcPerNodeAndStepWithLinksWhileTheTableStays) {
  const fs::path d3plot = fs::path(MIROVELL_SHARED_DATA_DIR) / "ansys_beam_solid" / "d3plot";
  if (!fs::exists(d3plot)) GTEST_SKIP() << "real database missing: " << d3plot;
  TempDir dir;
  const app::AnnotationInfo info = app::makeAnnotationInfo("mirovell");

  // A first conversion without the add-on tells the user node numbers, the solid grid's nodes and
  // the state times that the spcforc file is written for.
  app::ConverterArguments plainArgs;
  plainArgs.d3plotname = d3plot;
  plainArgs.outbasename = dir.path() / "plain";
  std::ostringstream plainReport;
  app::process(d3plot, info, plainArgs, plainReport);
  std::vector<int64_t> userNumbers, solidNodes;
  std::vector<double> times;
  {
    Output plain(dir.path() / "plain.h5");
    ASSERT_TRUE(plain.exists("/narbs/NUSERN"));
    userNumbers = plain.read<int64_t>("/narbs/NUSERN");
    auto steps = plain.steps();
    ASSERT_GE(steps.size(), 8u);
    solidNodes = plain.read<int64_t>("/" + steps[0] + "/fields33/node/scalar/globalDynaNodeIds");
    for (const auto& s : steps) times.push_back(plain.time("/" + s));
    EXPECT_FALSE(plain.exists("/" + steps[0] + field33));
  }
  ASSERT_GE(solidNodes.size(), 4u);
  ASSERT_GT(solidNodes.front(), 1) << "the grid must not start at the first database node";
  auto userOf = [&](int64_t node) { return userNumbers.at(node - 1); };
  std::set<int64_t> solidUsers;
  for (int64_t n : solidNodes) solidUsers.insert(userOf(n));
  // User numbers of nodes that no solid uses (shell nodes), and one that no node has.
  std::vector<int64_t> otherUsers;
  for (int64_t u : userNumbers)
    if (!solidUsers.count(u)) otherUsers.push_back(u);
  const int64_t unknownUser = *std::max_element(userNumbers.begin(), userNumbers.end()) + 1000;

  auto f = [](int64_t user, double b) { return printed(Force{user + 0.25 * b, -1.0 * user, b - 7.5}); };
  const int64_t a = userOf(solidNodes[0]), b = userOf(solidNodes[1]), c = userOf(solidNodes.back());
  std::vector<Block> blocks{
      Block{printed(times[0]), {{a, f(a, 1)}, {b, f(b, 1)}, {unknownUser, f(unknownUser, 1)}}},
      // Between two states: valid from the later one on.
      Block{printed((times[2] + times[3]) / 2), {{b, f(b, 2)}, {c, f(c, 2)}}},
      // Its header follows the last node line of the block before without a blank line.
      Block{printed((times[4] + times[5]) / 2), {{a, f(a, 3)}, {c, f(c, 3)}}},
      Block{printed(times.back() + 1.0), {{a, f(a, 4)}}},
  };
  if (!otherUsers.empty()) blocks[0].forces[otherUsers.front()] = f(otherUsers.front(), 1);
  // The scenario needs distinct, increasing state times around the block times.
  ASSERT_TRUE(times[2] < blocks[1].time && blocks[1].time < times[3]);
  ASSERT_TRUE(times[4] < blocks[2].time && blocks[2].time < times[5]);
  std::ofstream(dir.path() / "spcforc") << spcforcText(blocks, {2});
  app::AsciiParameters parameters;
  parameters.spcforc.file = (dir.path() / "spcforc").string();
  parameters.spcforc.default_force = {0.5, -0.5, 2.0};
  std::ofstream(dir.path() / "addon.json") << nlohmann::json(parameters).dump(4);

  app::ConverterArguments args = plainArgs;
  args.outbasename = dir.path() / "with";
  args.addon = dir.path() / "addon.json";
  std::ostringstream report;
  CerrCapture err;
  app::process(d3plot, info, args, report);
  EXPECT_EQ(err.text(), "");
  EXPECT_NE(report.str().find("Additional ASCII Data: \n  -- spcforc: " + parameters.spcforc.file + "\n\n"),
            std::string::npos)
      << report.str();

  Output out(dir.path() / "with.h5");
  auto steps = out.steps();
  ASSERT_EQ(steps.size(), times.size());
  // The block valid at each step, and the step that received its values.
  auto validBlock = [&](double t) {
    size_t valid = 0;
    for (size_t k = 0; k < blocks.size(); ++k)
      if (blocks[k].time <= t) valid = k;
    return valid;
  };
  std::map<size_t, size_t> writtenAt;  // block -> step
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + steps[i]);
    const size_t valid = validBlock(times[i]);
    const std::string path = "/" + steps[i] + field33;
    ASSERT_TRUE(out.exists(path));
    for (const char* other : {"fields03", "fields13", "fields23"})
      EXPECT_FALSE(out.exists("/" + steps[i] + "/" + other + "/node/vector/SPCFORC")) << other;
    auto link = out.softLink(path);
    if (!writtenAt.count(valid)) {
      EXPECT_FALSE(link) << "linked to " << *link;
      writtenAt[valid] = i;
    } else {
      ASSERT_TRUE(link);
      EXPECT_EQ(*link, "/" + steps[writtenAt[valid]] + field33);
    }
    // Through the link or not, the values are those of the valid table.
    std::vector<double> values = out.read<double>(path);
    ASSERT_EQ(values.size(), 3 * solidNodes.size());
    for (size_t k = 0; k < solidNodes.size(); ++k) {
      const int64_t user = userOf(solidNodes[k]);
      auto it = blocks[valid].forces.find(user);
      Force expected = it != blocks[valid].forces.end() ? it->second : parameters.spcforc.default_force;
      EXPECT_EQ((Force{values[3 * k], values[3 * k + 1], values[3 * k + 2]}), expected)
          << "grid node " << k << " (user node " << user << ")";
    }
  }
  // Blocks 0, 1 and 2 are each valid somewhere; the block after the last state never is.
  EXPECT_EQ(writtenAt.size(), 3u);
  EXPECT_EQ(writtenAt.at(0), 0u);
  EXPECT_EQ(writtenAt.at(1), 3u);
  EXPECT_EQ(writtenAt.at(2), 5u);

  // One state on its own gets the table valid at its time, as values: there is no step to link to.
  app::ConverterArguments singleArgs = args;
  singleArgs.outbasename = dir.path() / "single";
  singleArgs.timeStep = 4;
  std::ostringstream singleReport;
  app::process(d3plot, info, singleArgs, singleReport);
  const mirovell::test::XdmfDocument doc = mirovell::test::xdmfDocument(dir.path() / "single.33.xdmf");
  EXPECT_FALSE(doc.temporal);
  ASSERT_EQ(doc.steps.size(), 1u);
  const mirovell::test::XdmfAttribute* spcforc = doc.steps[0].find("SPCFORC");
  ASSERT_NE(spcforc, nullptr) << singleReport.str();
  const std::string ref = spcforc->item.ref;
  ASSERT_EQ(ref.rfind("single.h5:", 0), 0u) << ref;
  const std::string path = ref.substr(ref.find(':') + 1);
  Output single(dir.path() / "single.h5");
  EXPECT_FALSE(single.link(path)) << path;
  const std::vector<double> values = single.read<double>(path);
  ASSERT_EQ(values.size(), 3 * solidNodes.size());
  const Block& valid = blocks[validBlock(times[4])];
  for (size_t k = 0; k < solidNodes.size(); ++k) {
    auto it = valid.forces.find(userOf(solidNodes[k]));
    const Force expected = it != valid.forces.end() ? it->second : parameters.spcforc.default_force;
    EXPECT_EQ((Force{values[3 * k], values[3 * k + 1], values[3 * k + 2]}), expected) << "grid node " << k;
  }
}

TEST(AsciiConversion, UnusableAddonIsSkippedAndTheConversionGoesOn) {
  const fs::path d3plot = fs::path(MIROVELL_SHARED_DATA_DIR) / "lasso_solid_int" / "d3plot";
  if (!fs::exists(d3plot)) GTEST_SKIP() << "real database missing: " << d3plot;
  TempDir dir;
  app::ConverterArguments args;
  args.d3plotname = d3plot;
  args.outbasename = dir.path() / "out";
  args.addon = dir.path() / "absent.json";
  std::ostringstream report;
  CerrCapture err;
  app::process(d3plot, app::makeAnnotationInfo("mirovell"), args, report);
  EXPECT_EQ(err.text(),
            "(WW) ascii::Parser: ascii::Parser::initalize_::Cannot read from file!\n"
            "(WW) ascii::Parser: ascii data will be skipped! (parameter file '" + (dir.path() / "absent.json").string() + "')\n"
            "(WW) Skipping ASCII Reading. ASCII parser is in bad shape.\n");
  EXPECT_NE(report.str().find("Additional ASCII Data: \n  -- NONE\n\n"), std::string::npos) << report.str();
  Output out(dir.path() / "out.h5");
  for (const auto& s : out.steps()) EXPECT_FALSE(out.exists("/" + s + field33)) << s;
}

// The spcforc file numbers nodes as the solver input does; the database maps its nodes to those
// numbers through its user numbering. Written with the test writer: the cube of one solid, one beam
// and one shell, with user node numbers in no particular order.
class AsciiConversionNumbering : public ::testing::TestWithParam<bool> {};

TEST_P(AsciiConversionNumbering, FileNodeNumbersArePairedThroughTheDatabaseUserNumbering) {
  const bool split = GetParam();
  using mirovell::test::StateSink;
  const std::vector<int64_t> users{205, 101, 150, 999, 102, 103, 104, 300};
  mirovell::test::D3plotDescription d = mirovell::test::cubeModel(4);
  d.userNumbering = mirovell::test::userNumberingWords(mirovell::test::cubeUserNumbering(users));
  mirovell::test::syncCounts(d);
  mirovell::test::setCubeResultSections(d);
  d.numStates = 4;
  d.statesPerFile = {4};
  d.stateWords = 1 + d.control.NGLBV + 72 + 7 + 6 + 33;
  const int64_t words = d.stateWords;
  d.state = [words](int64_t index, StateSink& sink) {
    sink.real(0.25 * static_cast<double>(index));
    for (int64_t w = 1; w < words; ++w) sink.real(1.0);
  };

  TempDir dir;
  const fs::path root = mirovell::test::writeD3plot(dir.path(), d).root();
  std::vector<Block> blocks{
      // 5 is the database's own number of user node 102: it must not match.
      Block{0.0, {{205, {1, 2, 3}}, {150, {4, 5, 6}}, {1, {-1, -1, -1}}, {5, {-5, -5, -5}}}},
      Block{0.5, {{101, {7, 8, 9}}, {300, {10, 11, 12}}}},
  };
  std::ofstream(dir.path() / "spcforc") << spcforcText(blocks, {});
  app::AsciiParameters parameters;
  parameters.spcforc.file = (dir.path() / "spcforc").string();
  parameters.spcforc.default_force = {0.0, 0.0, -1.0};
  std::ofstream(dir.path() / "addon.json") << nlohmann::json(parameters).dump(4);

  app::ConverterArguments args;
  args.d3plotname = root;
  args.outbasename = dir.path() / "out";
  args.addon = dir.path() / "addon.json";
  args.split = split;
  std::ostringstream report;
  CerrCapture err;
  ASSERT_EQ(app::process(root, app::makeAnnotationInfo("mirovell"), args, report), 4u);
  EXPECT_EQ(err.text(), "");

  // One file for all steps, or one per step whose group carries the index 0.
  auto fileOf = [&](int step) {
    return split ? fmt::format("out_d3plot_stp{}.h5", step) : std::string("out.h5");
  };
  auto pathOf = [&](int step) { return fmt::format("/d3plot_stp{}", split ? 0 : step) + field33; };
  auto linkOf = [&](int step) { return Output(dir.path() / fileOf(step)).link(pathOf(step)); };
  auto valuesOf = [&](int step) { return Output(dir.path() / fileOf(step)).read<double>(pathOf(step)); };
  auto target = [&](int step) { return std::make_pair(split ? fileOf(step) : std::string(), pathOf(step)); };

  EXPECT_EQ(Output(dir.path() / fileOf(0)).read<int64_t>("/d3plot_stp0/fields33/node/scalar/globalDynaNodeIds"),
            (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  const Force none{0.0, 0.0, -1.0};
  auto flat = [](std::vector<Force> forces) {
    std::vector<double> v;
    for (const Force& f : forces) v.insert(v.end(), f.begin(), f.end());
    return v;
  };
  const std::vector<double> first = flat({{1, 2, 3}, none, {4, 5, 6}, none, none, none, none, none});
  const std::vector<double> second = flat({none, {7, 8, 9}, none, none, none, none, none, {10, 11, 12}});
  // Database nodes 1..8 carry the user numbers 205, 101, 150, 999, 102, 103, 104, 300.
  EXPECT_EQ(linkOf(0), std::nullopt);
  EXPECT_EQ(valuesOf(0), first);
  EXPECT_EQ(linkOf(1), target(0));
  EXPECT_EQ(valuesOf(1), first);  // through the link
  EXPECT_EQ(linkOf(2), std::nullopt);
  EXPECT_EQ(valuesOf(2), second);
  EXPECT_EQ(linkOf(3), target(2));
  EXPECT_EQ(valuesOf(3), second);
}

INSTANTIATE_TEST_SUITE_P(AsciiConversion, AsciiConversionNumbering, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FilePerStep" : "OneFile"; });
