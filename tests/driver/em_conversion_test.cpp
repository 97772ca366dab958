// A database with every kind of electromagnetic block converted end to end: the blocks' fields
// reach the grids they fit, the boundary-element surface gets its own documents, with the values
// the database holds.
#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <set>
#include <sstream>

#include "driver/process.hpp"
#include "tests/support/em_blocks.hpp"
#include "tests/writer/writer_support.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace fs = std::filesystem;
using mirovell::test::EmBemBlock;
using mirovell::test::EmBlock;
using mirovell::test::EmFemsterNodeBlock;
using mirovell::test::EmGenericBlock;
using writer_test::attr;
using writer_test::children;
using writer_test::elements;
using writer_test::openRead;
using writer_test::readDataset;

// The cube with three global variables (one per part): time, 3 globals, 8 nodes x 9 words.
constexpr std::int64_t structuralWords = 1 + 3 + 8 * 9;

double timeOf(std::int64_t state) { return 0.5 * static_cast<double>(state + 1); }
double blockWord(std::int64_t state, std::int64_t word) {
  return 100.0 * static_cast<double>(state + 1) + static_cast<double>(word) + 0.25;
}
std::vector<double> blockRange(std::int64_t state, std::int64_t first, std::int64_t n) {
  std::vector<double> v;
  for (std::int64_t j = first; j < first + n; ++j) v.push_back(blockWord(state, j));
  return v;
}

EmBemBlock surface() {
  EmBemBlock b;
  b.sizePerComponent = 4;
  b.userNodeNumbers = {11, 12, 13, 14};
  b.coordinates = {0, 0, 2, 1, 0, 2, 1, 1, 2, 0, 1, 2};
  b.elements = {1, 2, 3, 3, 1, 1, 2, 3, 4, 3};  // a triangle of part 1, a quadrilateral of part 3
  b.ids = {1018, 1013};
  return b;
}

// Block words of a state: the generic block's 32 (current density 24, conductivity 8), the
// surface's 12 + 12 + 12, none for the FemsterNode block without a node list, one for the
// shell-centroid block (one value per shell).
const std::vector<EmBlock>& blocks() {
  static const std::vector<EmBlock> b{
      EmGenericBlock{.flag = 9, .sizePerComponent = 8, .numNodes = 8, .numElements = 1, .ids = {1008, 33}},
      surface(), EmFemsterNodeBlock{.numNodes = 8, .ids = {32}},
      EmGenericBlock{.flag = 11, .sizePerComponent = 1, .numNodes = 4, .numElements = 1, .ids = {33}}};
  return b;
}

fs::path writeDatabase(const fs::path& dir, int wordSize, std::int64_t numStates) {
  auto d = mirovell::test::cubeModelWithNumbering(wordSize);
  d.control.NGLBV = 3;
  mirovell::test::addEmBlocks(d, blocks());
  std::int64_t words = 0;
  for (const auto& b : blocks()) words += mirovell::test::emStateWords(b);
  d.numStates = numStates;
  d.statesPerFile = {numStates};
  d.stateWords = structuralWords + words;
  d.state = mirovell::test::withBlockWords(
      [](std::int64_t i, mirovell::test::StateSink& sink) {
        sink.real(timeOf(i));
        for (std::int64_t j = 1; j < structuralWords; ++j) sink.real(static_cast<double>(j));
      },
      [words](std::int64_t i) { return blockRange(i, 0, words); });
  fs::create_directories(dir);
  return mirovell::test::writeD3plot(dir, d).root();
}

std::string convert(const fs::path& root, const fs::path& out, int timeStep = -1, bool verbose = false,
                    bool split = false) {
  app::ConverterArguments args;
  args.verbose = verbose;
  args.split = split;
  args.d3plotname = root;
  args.outbasename = out;
  args.timeStep = timeStep;
  std::ostringstream report;
  testing::internal::CaptureStderr();
  try {
    app::process(root, {"mirovell-test", "host", "user", "today"}, args, report);
  } catch (...) {
    testing::internal::GetCapturedStderr();
    throw;
  }
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_NE(warnings.find("(WW) d3plot::em::MultiSolverDataFemsterNode:"), std::string::npos) << warnings;
  return report.str();
}

std::vector<std::string> attributeNames(const nlohmann::json& grid) {
  std::vector<std::string> names;
  for (const auto& a : children(grid, "Attribute")) names.push_back(attr(a, "Name"));
  return names;
}

// The step grids of a temporal document (children of the collection), or the single grid.
std::vector<nlohmann::json> stepGrids(const nlohmann::json& doc) {
  std::vector<nlohmann::json> out;
  for (const auto& g : elements(doc, "Grid")) {
    if (attr(g, "GridType") != "Collection") out.push_back(g);
  }
  return out;
}

class EmConversion : public ::testing::TestWithParam<int> {};

TEST_P(EmConversion, BlocksConvertEndToEnd) {
  writer_test::TempDir dir;
  const auto root = writeDatabase(dir.path() / "db", GetParam(), 3);
  const fs::path out = dir / "run";
  std::string report;
  ASSERT_NO_THROW(report = convert(root, out)) << report;
  EXPECT_NE(report.find("  -- " + (dir / "run_bem.23.xdmf").string() + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("  -- " + (dir / "run_bem").string() + ".h5\n"), std::string::npos) << report;

  // The generic block's nodal fields have one value per database node: they fit the solid grid,
  // which holds all 8 nodes in database order.
  auto main = openRead(dir / "run.h5");
  for (std::int64_t i = 0; i < 3; ++i) {
    const std::string step = "/d3plot_stp" + std::to_string(i);
    EXPECT_EQ(readDataset<double>(main.get(), step + "/fields33/node/vector/D3PL_Current_density_FEM"),
              blockRange(i, 0, 24));
    EXPECT_EQ(readDataset<double>(main.get(), step + "/fields33/node/scalar/D3PL_Electrical_conductivity"),
              blockRange(i, 24, 8));
  }
  // The shell-centroid block's value belongs to the shell.
  for (std::int64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(readDataset<double>(main.get(), "/d3plot_stp" + std::to_string(i) +
                                                  "/fields23/cell/scalar/D3PL_Electrical_conductivity"),
              blockRange(i, 68, 1));
  }
  // No surface field joined a grid of the conversion.
  for (const char* doc : {"run.33.xdmf", "run.23.xdmf", "run.13.xdmf"}) {
    for (const auto& g : stepGrids(writer_test::parseXdmf(dir / doc))) {
      for (const auto& name : attributeNames(g)) EXPECT_EQ(name.find("D3PL_Surface"), std::string::npos) << doc;
    }
  }

  // The surface: its own grid, part fields and values, every step once.
  auto bem = openRead(dir / "run_bem.h5");
  EXPECT_EQ(readDataset<double>(bem.get(), "/step0/grid23/coordinates"), surface().coordinates);
  EXPECT_EQ(readDataset<double>(bem.get(), "/step0/fields23/cell/scalar/PartID"), (std::vector<double>{1001, 1003}));
  for (std::int64_t i = 0; i < 3; ++i) {
    const std::string step = "/step" + std::to_string(i);
    EXPECT_EQ(readDataset<double>(bem.get(), step + "/fields23/node/vector/D3PL_Surface_Displacement"),
              blockRange(i, 32, 12));
    EXPECT_EQ(readDataset<double>(bem.get(), step + "/fields23/node/vector/D3PL_Surface_current"),
              blockRange(i, 44, 12));
  }
  const auto doc = writer_test::parseXdmf(dir / "run_bem.23.xdmf");
  const auto grids = stepGrids(doc);
  ASSERT_EQ(grids.size(), 3u);
  for (std::size_t i = 0; i < grids.size(); ++i) {
    const auto times = children(grids[i], "Time");
    ASSERT_EQ(times.size(), 1u);
    EXPECT_DOUBLE_EQ(std::stod(attr(times[0], "Value")), timeOf(static_cast<std::int64_t>(i)));
    const auto names = attributeNames(grids[i]);
    EXPECT_EQ(names.front(), "PartID");
    EXPECT_EQ(names.size(), 1u + 3u + 2u) << "PartID, one indicator per part, two surface fields";
  }
  for (const auto& item : elements(doc, "DataItem")) writer_test::checkDataItem(item, dir.path());
}

TEST_P(EmConversion, SingleStateExportsTheSurfaceToo) {
  writer_test::TempDir dir;
  const auto root = writeDatabase(dir.path() / "db", GetParam(), 3);
  std::string report;
  ASSERT_NO_THROW(report = convert(root, dir / "one", 1, true));
  EXPECT_NE(report.find("Multi-solver data:\nNo. of multi solver blocks: 4\n"), std::string::npos) << report;
  EXPECT_NE(report.find("solverMeshId: EM_FEMSTER_BEM"), std::string::npos) << report;
  const auto doc = writer_test::parseXdmf(dir / "one_bem.23.xdmf");
  const auto grids = stepGrids(doc);
  ASSERT_EQ(grids.size(), 1u);
  const auto names = attributeNames(grids[0]);
  EXPECT_NE(std::find(names.begin(), names.end(), "D3PL_Surface_current"), names.end());
  for (const auto& item : elements(doc, "DataItem")) writer_test::checkDataItem(item, dir.path());
  auto bem = openRead(dir / "one_bem.h5");
  bool found = false;
  for (const char* step : {"/step0", "/step1"}) {
    const std::string p = std::string(step) + "/fields23/node/vector/D3PL_Surface_current";
    if (writer_test::exists(bem.get(), p)) {
      EXPECT_EQ(readDataset<double>(bem.get(), p), blockRange(1, 44, 12));
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST_P(EmConversion, SplitWritesOneSurfaceFilePerStep) {
  writer_test::TempDir dir;
  const auto root = writeDatabase(dir.path() / "db", GetParam(), 3);
  std::string report;
  ASSERT_NO_THROW(report = convert(root, dir / "split", -1, false, true));
  // The report names every file written, one line each.
  for (int step = 0; step < 3; ++step) {
    const std::string file = (dir / ("split_bem_step" + std::to_string(step) + ".h5")).string();
    EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_NE(report.find("  -- " + file + "\n"), std::string::npos) << report;
  }
  EXPECT_EQ(report.find("_step["), std::string::npos) << report;
  const auto doc = writer_test::parseXdmf(dir / "split_bem.23.xdmf");
  EXPECT_EQ(stepGrids(doc).size(), 3u);
  std::set<std::string> files;
  for (const auto& item : elements(doc, "DataItem")) {
    const std::string ref = writer_test::checkDataItem(item, dir.path());
    files.insert(ref.substr(0, ref.find(':')));
  }
  // Every step's surface fields lie in that step's file; the grid of later steps may be linked.
  EXPECT_GE(files.size(), 3u);
  for (std::int64_t i = 0; i < 3; ++i) {
    bool found = false;
    for (const auto& f : files) {
      auto h5 = openRead(dir / f);
      for (const auto& group : {"/step" + std::to_string(i), std::string("/step0")}) {
        const std::string p = group + "/fields23/node/vector/D3PL_Surface_current";
        if (writer_test::exists(h5.get(), p) && readDataset<double>(h5.get(), p) == blockRange(i, 44, 12)) found = true;
      }
    }
    EXPECT_TRUE(found) << "state " << i;
  }
}

// The files directly in `dir` (the database lies in a folder of its own).
std::set<std::string> filesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) names.insert(e.path().filename().string());
  return names;
}

// The names listed under a report heading, as file names.
std::set<std::string> listedUnder(const std::string& report, const std::string& heading) {
  std::set<std::string> names;
  const std::size_t at = report.find(heading + "\n");
  if (at == std::string::npos) return names;
  std::istringstream in(report.substr(at + heading.size() + 1));
  for (std::string line; std::getline(in, line) && line.rfind("  -- ", 0) == 0;)
    names.insert(fs::path(line.substr(5)).filename().string());
  return names;
}

// Converting again into one base, with and without split: the surface's files of the earlier run
// go with the main output's, and the report names what went.
TEST_P(EmConversion, RerunIntoTheSameBaseLeavesOnlyItsOwnFiles) {
  writer_test::TempDir dir;
  const auto root = writeDatabase(dir.path() / "db", GetParam(), 3);
  std::ofstream(dir / "run_bem.h5.bak") << "keep";
  std::string first;
  ASSERT_NO_THROW(first = convert(root, dir / "run", -1, false, true));
  const std::set<std::string> splitFiles = filesIn(dir.path());
  for (const char* name : {"run_bem_step0.h5", "run_bem_step2.h5", "run_d3plot_stp0.h5", "run_bem.23.xdmf"})
    EXPECT_TRUE(splitFiles.contains(name)) << name;

  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "split after single" : "single after split");
    const std::set<std::string> before = filesIn(dir.path());
    std::string report;
    ASSERT_NO_THROW(report = convert(root, dir / "run", -1, false, split));
    const std::set<std::string> after = filesIn(dir.path());
    std::set<std::string> written = listedUnder(report, "Output written to: ");
    written.insert("run_bem.h5.bak");
    EXPECT_EQ(after, written);
    std::set<std::string> gone;
    for (const auto& name : before)
      if (!after.contains(name)) gone.insert(name);
    EXPECT_EQ(listedUnder(report, "Removed from an earlier run: "), gone) << report;
    EXPECT_TRUE(gone.contains(split ? "run_bem.h5" : "run_bem_step1.h5")) << report;
    EXPECT_TRUE(gone.contains(split ? "run.h5" : "run_d3plot_stp1.h5")) << report;
    for (const auto& name : after) {
      if (name.ends_with(".xdmf")) {
        const auto doc = writer_test::parseXdmf(dir / name);
        for (const auto& item : elements(doc, "DataItem")) writer_test::checkDataItem(item, dir.path());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WordSizes, EmConversion, ::testing::Values(4, 8),
                         [](const auto& info) { return "words" + std::to_string(info.param); });

}  // namespace
