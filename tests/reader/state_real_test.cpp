// The state reader on the databases the solver wrote (shared/data; see its README).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "reader/address_handler.hpp"
#include "reader/control_words.hpp"
#include "reader/family_files.hpp"
#include "reader/geometry.hpp"
#include "reader/state_parser.hpp"
#include "tests/support/case_names.hpp"

namespace {

namespace fs = std::filesystem;
using d3plot::detail::Field_;
using d3plot::detail::State_;

// Reads the states of solver-written databases through the library's parsers and compares them
// with words the tests decode from the same files. Readers opens a database, and StateParser then
// works from its file handler and address handler. One suite checks where the states end in the
// files, the agreement of partial with full reads, the times, and probed values. A second checks
// that the last displacements and solid stresses have believable magnitudes, and a third that some
// databases are refused with the expected error. All three skip their tests when the shared data
// folder is absent.
fs::path dataDir() { return fs::path(MIROVELL_SHARED_DATA_DIR); }

// The members initialise in the order they are declared, and files and address both read from
// header in the constructor. Moving header below them would use it before it is constructed.
struct Readers {
  d3plot::HeaderParser header;
  d3plot::FileHandler files;
  d3plot::AddressHandler address;
  explicit Readers(const fs::path& root)
      : header(root), files(root, static_cast<std::uint64_t>(header.wordSize())), address(header) {}
};

// The database node numbers each grid uses, ascending: solids (with thick shells), shells,
// beams; the first `nodes` words of every record of `words` per element.
std::vector<std::vector<std::int64_t>> gridNodes(const d3plot::GridParser& g) {
  // The bound e + words <= size leaves out an incomplete record at the end: 20 words in records of
  // 9 give the records at 0 and 9, and the last 2 words are ignored.
  auto collect = [](std::vector<std::int64_t>& out, const std::vector<std::int64_t>& conn, std::size_t words,
                    std::size_t nodes) {
    for (std::size_t e = 0; e + words <= conn.size(); e += words) out.insert(out.end(), conn.begin() + e, conn.begin() + e + nodes);
  };
  std::vector<std::vector<std::int64_t>> grids(3);
  // Solids and thick shells go into the same list, so a node they share appears once in the
  // combined grid after the duplicates are removed.
  collect(grids[0], g.solidConnectivity(), 9, 8);
  collect(grids[0], g.thickShellConnectivity(), 9, 8);
  collect(grids[1], g.shellConnectivity(), 5, 4);
  collect(grids[2], g.beamConnectivity(), 6, 2);
  std::vector<std::vector<std::int64_t>> out;
  for (auto& n : grids) {
    // Sorting has to come first because unique drops only adjacent repeats: 7, 3, 7 becomes 3, 7,
    // 7 and then 3, 7.
    std::sort(n.begin(), n.end());
    n.erase(std::unique(n.begin(), n.end()), n.end());
    // A class without elements adds no grid, so a position in the result does not tell which
    // element class it came from.
    if (!n.empty()) out.push_back(std::move(n));
  }
  return out;
}

// Words of one file, read by the test itself.
struct RawFile {
  std::vector<char> bytes;
  int wordSize;
  // Stream buffer iterators copy the bytes without skipping whitespace. A file that cannot be
  // opened leaves bytes empty, so words() is 0.
  RawFile(const fs::path& p, int ws) : wordSize(ws) {
    std::ifstream in(p, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::int64_t words() const { return static_cast<std::int64_t>(bytes.size()) / wordSize; }
  // The word index is not checked here, so callers must keep it below words(). Widening a float to
  // double is exact, which lets the tests compare with equality at both word sizes. The bytes are
  // copied out because a char buffer does not promise the alignment of a float or double.
  double real(std::int64_t word) const {
    if (wordSize == 4) {
      float f;
      std::memcpy(&f, bytes.data() + word * 4, 4);
      return f;
    }
    double d;
    std::memcpy(&d, bytes.data() + word * 8, 8);
    return d;
  }
};

// One value of the last state compared with the word at its place in the format: word is
// counted from the first word (the time) of the state.
struct Probe {
  const char* field;
  std::int64_t refDim;  // -1: nodal
  // Zero-based position of the node or element in its field, not its database number: node 1 is
  // entity 0.
  std::int64_t entity;
  std::int64_t component;
  // Computed from the header, so that the place follows the database's own counts of globals and
  // nodes.
  std::function<std::int64_t(const d3plot::HeaderData&)> word;
};

struct RealCase {
  const char* folder;
  const char* root;
  std::int64_t states;
  std::vector<double> times;  // every state's time when exact, else {first, last} as the README rounds them
  bool exact;
  std::vector<Probe> probes;
};

// The time takes word 0 and the globals follow it, so with NGLBV = 7 the nodal data starts at word
// 8.
std::int64_t nodalStart(const d3plot::HeaderData& h) { return 1 + h.NGLBV; }

// A negative refDim asks for a nodal field; otherwise name and dimension must match. The first
// match is returned, or null if there is none. The pointer is still owned by the state's field
// list, so the state must outlive its use.
const Field_<double>* find(const State_<double>& s, const std::string& name, std::int64_t refDim) {
  for (const auto& f : s.fields) {
    if (f->name == name && (refDim < 0 ? f->center == d3plot::Center::Node : f->refDim == refDim)) return f.get();
  }
  return nullptr;
}

class RealStates : public ::testing::TestWithParam<RealCase> {
 protected:
  // A skip raised in SetUp keeps the test body from running, so nothing tries to open a missing
  // database.
  void SetUp() override {
    if (!fs::is_directory(dataDir())) GTEST_SKIP() << "no shared data folder at " << dataDir();
  }
};

TEST_P(RealStates, EveryStateReadsExactlyAndMatchesTheFile) {
  const RealCase& c = GetParam();
  Readers r(dataDir() / c.folder / c.root);
  const d3plot::StateParser parser(r.files, r.address);
  const auto& h = r.header.header();
  const int ws = static_cast<int>(r.header.wordSize());
  ASSERT_EQ(parser.numStates(), c.states);

  // The states of every file end exactly where the marker or the padding begins.
  const auto& index = parser.index();
  for (std::size_t i = 0; i < r.files.numFiles(); ++i) {
    const RawFile raw(r.files.file(i), ws);
    // The index counts in bytes and RawFile in words. With 4-byte words, a first byte of 200 and
    // states of 400 bytes, three states run from word 50 up to word 350.
    const std::int64_t first = index.firstByte(i) / ws;
    const std::int64_t end = first + index.statesInFile(i) * (index.stateBytes() / ws);
    // Stops the test if the index claims more states than the file holds, before words beyond its
    // end could be used.
    ASSERT_LE(end, raw.words()) << r.files.file(i);
    // The search starts at the first state, not at the expected end, so a marker inside the
    // supposed states also shows up as a mismatch.
    std::int64_t marker = first;
    while (marker < raw.words() && raw.real(marker) != -999999.0) ++marker;
    if (marker < raw.words()) {
      EXPECT_EQ(marker, end) << "first marker after the states of " << r.files.file(i);
    } else {
      // Without a marker, whatever follows the last state must be zero padding; a nonzero word
      // here means the state count or the state size is too small.
      for (std::int64_t w = end; w < raw.words(); ++w) ASSERT_EQ(raw.real(w), 0.0) << r.files.file(i) << " word " << w;
    }
  }

  std::vector<std::int64_t> all(static_cast<std::size_t>(h.NUMNP));
  // Database node numbers start at 1, so node n sits at row n - 1 of a full read. The comparison
  // below relies on this.
  std::iota(all.begin(), all.end(), 1);
  const std::span<const std::int64_t> full(all);
  // every grid of the database, and every other node
  const d3plot::GridParser geometry(r.files, r.address);
  std::vector<std::vector<std::int64_t>> grids = gridNodes(geometry);
  ASSERT_FALSE(grids.empty());
  // The added list takes the odd node numbers, 1, 3, 5 and so on, which makes a view with gaps
  // whatever the elements use.
  grids.emplace_back();
  for (std::int64_t n = 1; n <= h.NUMNP; n += 2) grids.back().push_back(n);

  std::vector<double> times;
  State_<double> last;
  for (std::int64_t i = 0; i < parser.numStates(); ++i) {
    const auto loc = parser.findFile(i);
    ASSERT_TRUE(loc.valid);
    State_<double> s = parser.parse(loc, full);
    times.push_back(s.time);
    EXPECT_EQ(static_cast<std::int64_t>(s.globals.size()), h.NGLBV);
    for (const auto& nodes : grids) {
      const State_<double> p = parser.parse(loc, nodes);
      // Fields are paired by position below, so both reads must give the same number of them in
      // the same order.
      ASSERT_EQ(s.fields.size(), p.fields.size());
      for (std::size_t k = 0; k < s.fields.size(); ++k) {
        const auto& a = *s.fields[k];
        const auto& b = *p.fields[k];
        ASSERT_EQ(a.name, b.name);
        const auto comps = static_cast<std::size_t>(a.shape.at(0));
        if (a.center == d3plot::Center::Node) {
          ASSERT_EQ(a.values.size(), all.size() * comps) << a.name;
          ASSERT_EQ(b.values.size(), nodes.size() * comps) << a.name;
          for (std::size_t q = 0; q < nodes.size(); ++q) {
            for (std::size_t j = 0; j < comps; ++j) {
              // Row q of the partial read belongs to node nodes[q]. For node 3 with 3 components,
              // its values are compared with entries 6, 7 and 8 of the full read.
              ASSERT_EQ(b.values[q * comps + j], a.values[static_cast<std::size_t>(nodes[q] - 1) * comps + j])
                  << a.name;
            }
          }
        } else {
          // The node list must not affect element fields, so the whole arrays have to agree.
          EXPECT_EQ(a.values, b.values) << a.name;
        }
      }
    }
    // The state is moved out only after the last comparison with it, as its fields are unusable
    // here afterwards.
    if (i + 1 == parser.numStates()) last = std::move(s);
  }

  if (c.exact) {
    EXPECT_EQ(times, c.times);
  } else {
    ASSERT_EQ(c.times.size(), 2u);
    // the README rounds the times
    EXPECT_NEAR(times.front(), c.times[0], 1e-3 * std::fabs(c.times[0]) + 1e-6);
    // The fixed 1e-6 keeps a tolerance when the expected time is 0, where the relative part
    // vanishes. For 0.25 the allowed difference is 0.000251.
    EXPECT_NEAR(times.back(), c.times[1], 1e-3 * std::fabs(c.times[1]) + 1e-6);
  }
  // Equal neighbouring times are accepted; only a step back in time fails.
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i], times[i - 1]) << "state " << i;

  // Values of the last state against the words at their places, read by the test.
  const auto loc = parser.findFile(parser.numStates() - 1);
  const RawFile raw(r.files.file(loc.fileIndex), ws);
  // localIndex counts states within their own file, so the offset starts from that file's first
  // state and is then turned from bytes into words.
  const std::int64_t start = (index.firstByte(loc.fileIndex) + loc.localIndex * index.stateBytes()) / ws;
  EXPECT_EQ(last.time, raw.real(start));
  for (std::int64_t g = 0; g < h.NGLBV; ++g) EXPECT_EQ(last.globals[static_cast<std::size_t>(g)], raw.real(start + 1 + g));
  // The test parameter is const, so the probes are copied before the general ones are added.
  std::vector<Probe> probes = c.probes;
  // With coordinates present, the first component of the first node and the last component of the
  // last node are probed too. For 2 nodes these are words 0 and 5 of the nodal data, so a wrong
  // start or length shows up at one end.
  if (h.IU != 0) {
    probes.push_back({"DeformedState", -1, 0, 0, nodalStart});
    probes.push_back({"DeformedState", -1, h.NUMNP - 1, 2, [](const auto& hd) { return nodalStart(hd) + 3 * hd.NUMNP - 1; }});
  }
  for (const auto& pr : probes) {
    const auto* f = find(last, pr.field, pr.refDim);
    ASSERT_NE(f, nullptr) << pr.field;
    const auto comps = f->shape.at(0);
    // Values are stored entity by entity: with 6 components, component 5 of entity 2 is value 17.
    // The at() call throws if a probe lies outside the field.
    EXPECT_EQ(f->values.at(static_cast<std::size_t>(pr.entity * comps + pr.component)), raw.real(start + pr.word(h)))
        << pr.field << " entity " << pr.entity << " component " << pr.component;
  }
}

// First word after the nodal data, where the element results begin. perNode is the number of words
// per node in that database: 7 globals and 8 nodes of 9 words give 1 + 7 + 72 = 80.
const auto nodesEnd = [](const d3plot::HeaderData& h, std::int64_t perNode) { return 1 + h.NGLBV + h.NUMNP * perNode; };

// Element offsets add up the blocks in front of the probed one. In ansys_solid, stress component 5
// of solid 547 lies 547 * 7 + 5 = 3834 words after the nodal data, and its deletion flag lies at
// 548 * 7 + 547 = 4383, past all 548 solids. The test name joins folder and root because one
// folder appears with two roots, and test names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Databases, RealStates,
    ::testing::Values(
        RealCase{"ansys_beam_solid", "d3plot", 12, {0.0, 10.0}, false, {
            // beams follow 1512 solids of 13 words; NV1D = 81 with NEIPB = 10 history variables
            {"GP2_History var(10)", 1, 543, 0, [](const auto& h) { return nodesEnd(h, 9) + 1512 * 13 + 543 * 81 + 80; }},
            {"GP1_Axial stress", 1, 7, 0, [](const auto& h) { return nodesEnd(h, 9) + 1512 * 13 + 7 * 81 + 6 + 5 + 0; }},
            {"GP1_TR shear stress", 1, 7, 0, [](const auto& h) { return nodesEnd(h, 9) + 1512 * 13 + 7 * 81 + 6 + 5 + 2; }},
            {"NEL2_DELETION_TABLE", 1, 543, 0, [](const auto& h) { return nodesEnd(h, 9) + 1512 * 13 + 544 * 81 + 1512 + 543; }}}},
        RealCase{"ansys_solid", "d3plot", 22, {0.0, 0.001}, false, {
            {"Stress", 3, 547, 5, [](const auto& h) { return nodesEnd(h, 9) + 547 * 7 + 5; }},
            {"PlasticStrain", 3, 100, 0, [](const auto& h) { return nodesEnd(h, 9) + 100 * 7 + 6; }},
            {"Acceleration", -1, 1064, 1, [](const auto& h) { return 1 + h.NGLBV + 6 * h.NUMNP + 3 * 1064 + 1; }},
            {"NEL8_DELETION_TABLE", 3, 547, 0, [](const auto& h) { return nodesEnd(h, 9) + 548 * 7 + 547; }}}},
        RealCase{"fehm_d3plot_d3part", "d3plot", 12, {0.0, 0.25}, false, {
            {"TrueStrain(NEIPH)", 3, 15, 5, [](const auto& h) { return nodesEnd(h, 9) + 15 * 13 + 12; }},
            {"Strain(outer)", 2, 24, 0, [](const auto& h) { return nodesEnd(h, 9) + 16 * 13 + 24 * 45 + 38; }},
            {"Internal energy", 2, 24, 0, [](const auto& h) { return nodesEnd(h, 9) + 16 * 13 + 24 * 45 + 44; }},
            {"NEL4_DELETION_TABLE", 2, 24, 0, [](const auto& h) { return nodesEnd(h, 9) + 16 * 13 + 25 * 45 + 16 + 24; }}}},
        RealCase{"fehm_d3plot_d3part", "d3part", 252, {0.0, 0.25}, false, {}},
        RealCase{"lasso_beamip", "d3plot", 2, {0.0, 0.00174}, false, {
            {"GP1_Axial strain", 1, 0, 0, [](const auto& h) { return nodesEnd(h, 3) + 6 + 5 + 4; }},
            {"NEL2_DELETION_TABLE", 1, 0, 0, [](const auto& h) { return nodesEnd(h, 3) + 26; }}}},
        RealCase{"lasso_node_temperature", "d3plot", 23, {0.0, 20.0}, false, {
            {"Temperature", -1, 2184, 0, [](const auto& h) { return 1 + h.NGLBV + 2184; }},
            {"Heat flux", -1, 10, 1, [](const auto& h) { return 1 + h.NGLBV + h.NUMNP + 31; }}}},
        RealCase{"lasso_order_gaps", "d3plot", 7, {1, 2, 10, 11, 12, 22, 100}, true, {
            {"GP7_History var(1)", 3, 15, 0, [](const auto& h) { return nodesEnd(h, 10) + 15 * 64 + 63; }}}},
        RealCase{"lasso_simple", "d3plot", 1, {0.0}, true, {
            {"History var(19)(outer)", 2, 4695, 0, [](const auto& h) { return nodesEnd(h, 9) + 4695 * 102 + 2 * 26 + 25; }},
            {"Strain(outer)", 2, 4695, 5, [](const auto& h) { return nodesEnd(h, 9) + 4695 * 102 + 78 + 11 + 6 + 5; }},
            {"Internal energy", 2, 4695, 0, [](const auto& h) { return nodesEnd(h, 9) + 4695 * 102 + 101; }}}},
        RealCase{"lasso_solid_int", "d3plot", 22, {0.0, 0.1}, false, {
            // IT = 10: one mass-scaling word per node between coordinates and velocities
            {"Mass scaling", -1, 49, 0, [](const auto& h) { return 1 + h.NGLBV + 3 * h.NUMNP + 49; }},
            {"Velocity", -1, 49, 2, [](const auto& h) { return 1 + h.NGLBV + 4 * h.NUMNP + 3 * 49 + 2; }},
            {"GP7_History var(1)", 3, 15, 0, [](const auto& h) { return nodesEnd(h, 10) + 15 * 64 + 63; }},
            {"GP5_PlasticStrain", 3, 3, 0, [](const auto& h) { return nodesEnd(h, 10) + 3 * 64 + 5 * 8 + 6; }},
            {"GP4_History var(1)", 2, 15, 0, [](const auto& h) { return nodesEnd(h, 10) + 16 * 64 + 15 * 52 + 4 * 8 + 7; }},
            {"Internal energy", 2, 15, 0, [](const auto& h) { return nodesEnd(h, 10) + 16 * 64 + 15 * 52 + 51; }},
            {"NEL4_DELETION_TABLE", 2, 15, 0, [](const auto& h) { return nodesEnd(h, 10) + 16 * 64 + 16 * 52 + 16 + 15; }}}}),
    [](const auto& info) { return std::string(info.param.folder) + "_" + info.param.root; });

// Single-precision values widened to double keep their float range: a value below the smallest
// normal of the word size is garbage read from the wrong words.
void expectPhysical(const std::vector<double>& values, int ws, const std::string& what, double limit) {
  // The limit follows the file's word size because a float denormal such as 1e-40 is a normal
  // number once widened to double and would pass a check against DBL_MIN.
  const double smallest = ws == 4 ? static_cast<double>(FLT_MIN) : DBL_MIN;
  bool nonZero = false;
  for (double v : values) {
    ASSERT_TRUE(std::isfinite(v)) << what;
    ASSERT_TRUE(v == 0.0 || std::fabs(v) >= smallest) << what << " holds the denormal " << v;
    ASSERT_LT(std::fabs(v), limit) << what;
    nonZero = nonZero || v != 0.0;
  }
  // An array of zeros satisfies all the checks above, so at least one nonzero value is required. A
  // failed ASSERT in this helper leaves the helper but not the test that called it.
  EXPECT_TRUE(nonZero) << what << " is zero everywhere";
}

// Both limits are exclusive bounds on the magnitude, in the units of the database itself.
struct PhysicalCase {
  const char* folder;
  double maxDisplacement;
  double maxStress;
};

class PhysicalLastState : public ::testing::TestWithParam<PhysicalCase> {
 protected:
  void SetUp() override {
    if (!fs::is_directory(dataDir())) GTEST_SKIP() << "no shared data folder at " << dataDir();
  }
};

TEST_P(PhysicalLastState, DisplacementAndStressesLookPhysical) {
  Readers r(dataDir() / GetParam().folder / "d3plot");
  const d3plot::StateParser parser(r.files, r.address);
  std::vector<std::int64_t> all(static_cast<std::size_t>(r.header.header().NUMNP));
  std::iota(all.begin(), all.end(), 1);
  const std::span<const std::int64_t> view(all);
  const d3plot::GridParser geometry(r.files, r.address);
  const auto last = parser.parse(parser.findFile(parser.numStates() - 1), view);
  const auto* x1 = find(last, "DeformedState", -1);
  ASSERT_TRUE(x1);
  const auto& x0 = geometry.coordinates();
  // The view lists all nodes from 1 upwards, so equal sizes let entry i stand for the same node
  // and component in both arrays when they are subtracted.
  ASSERT_EQ(x0.size(), x1->values.size());
  std::vector<double> displacement(x1->values.size());
  for (std::size_t i = 0; i < displacement.size(); ++i) displacement[i] = x1->values[i] - x0[i];
  const int ws = static_cast<int>(r.header.wordSize());
  expectPhysical(displacement, ws, "displacement", GetParam().maxDisplacement);
  const auto* stress = find(last, "Stress", 3);
  ASSERT_NE(stress, nullptr);
  expectPhysical(stress->values, ws, "solid stress", GetParam().maxStress);
}

INSTANTIATE_TEST_SUITE_P(Databases, PhysicalLastState,
                         ::testing::Values(PhysicalCase{"fehm_d3plot_d3part", 1e3, 1e6},
                                           PhysicalCase{"ansys_solid", 1e3, 1e8}),
                         [](const auto& info) { return std::string(info.param.folder); });

class RefusedDatabase : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!fs::is_directory(dataDir())) GTEST_SKIP() << "no shared data folder at " << dataDir();
  }
};

TEST_P(RefusedDatabase, SphParticlesAreRefusedBeforeAnyStateIsRead) {
  // The files are opened outside the try block, so a database whose header cannot be read fails
  // the test and does not count as refused.
  Readers r(dataDir() / GetParam() / "d3plot");
  try {
    // Constructing the parser must already throw; no state is asked for.
    const d3plot::StateParser parser(r.files, r.address);
    FAIL() << GetParam() << " was accepted";
  } catch (const std::runtime_error& e) {
    // The message has to name parseElement, so a runtime_error with another cause, such as an
    // unreadable file, does not pass as the expected refusal.
    EXPECT_NE(std::string(e.what()).find("d3plot::StateParser::parseElement"), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, RefusedDatabase,
                         ::testing::Values("lasso_sph_r712", "lasso_sph_r712_histvar2", "lasso_sph_r931",
                                           "lasso_sph_r931_histvar2", "lasso_sph_r1221", "lasso_sph_r1221_histvar2",
                                           "ansys_birdstrike_sph_incomplete"),
                         mirovell::test::CaseNames{});

}  // namespace
