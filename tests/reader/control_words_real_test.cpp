// The control words and family order of the solver-written databases in the shared data folder
// agree with its README table.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "reader/control_word_rules.hpp"
#include "reader/control_words.hpp"
#include "reader/family_files.hpp"

namespace fs = std::filesystem;

namespace {

// One expected row per database. The rows are filled by position, so the order of the fields,
// above all of the nine integers in one declaration, must match the table below.
struct RealDatabase {
  const char* folder;
  const char* release;
  std::int64_t wordSize, NUMNP, NEL8, NELT, NEL2, NEL4, NMSPH, NARBS, MDLOPT;
  std::vector<const char*> files;
};

// The folder is fixed at build time through a macro that has to expand to a string.
std::string dataDir() { return MIROVELL_SHARED_DATA_DIR; }

const std::vector<const char*> twoFiles{"d3plot", "d3plot01"};
const std::vector<const char*> threeFiles{"d3plot", "d3plot01", "d3plot02"};

// Builds d3plot and d3plot01 to d3plot22, 23 names in all, with a leading zero up to 9. The
// strings live in a static vector because the result holds bare pointers into them; with a local
// vector these would dangle after the return.
std::vector<const char*> solidIntFiles() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n{"d3plot"};
    for (int i = 1; i <= 22; ++i) n.push_back((i < 10 ? "d3plot0" : "d3plot") + std::to_string(i));
    return n;
  }();
  std::vector<const char*> out;
  for (const auto& n : names) out.push_back(n.c_str());
  return out;
}

// The table is built on the first call and then stays in place, so references to its rows remain
// valid. Two rows pin down the family rules: in lasso_order_gaps d3plot100 comes after d3plot22,
// by number and not by text, and missing numbers do not end the family; in the birdstrike row
// d3plot02 follows although d3plot01 is absent.
const std::vector<RealDatabase>& realDatabases() {
  static const std::vector<RealDatabase> rows{
      {"lasso_simple", "R712", 4, 4915, 0, 0, 0, 4696, 0, 9624, 2, twoFiles},
      {"lasso_beamip", "R713", 4, 2, 0, 0, 1, 0, 0, 16, 2, twoFiles},
      {"lasso_node_temperature", "R910", 4, 2185, 0, 0, 0, 2075, 0, 4279, 0, twoFiles},
      {"lasso_solid_int", "R920", 4, 106, 16, 0, 0, 16, 0, 166, 2, solidIntFiles()},
      {"lasso_order_gaps", "R920", 4, 106, 16, 0, 0, 16, 0, 166, 2,
       {"d3plot", "d3plot01", "d3plot02", "d3plot10", "d3plot11", "d3plot12", "d3plot22", "d3plot100"}},
      {"lasso_sph_r712", "R712", 4, 29, 0, 0, 0, 1, 25, 52, 2, threeFiles},
      {"lasso_sph_r712_histvar2", "R712", 4, 29, 0, 0, 0, 1, 25, 52, 2, threeFiles},
      {"lasso_sph_r931", "R931", 4, 29, 0, 0, 0, 1, 25, 52, 2, threeFiles},
      {"lasso_sph_r931_histvar2", "R931", 4, 29, 0, 0, 0, 1, 25, 52, 2, threeFiles},
      {"lasso_sph_r1221", "R12", 4, 29, 0, 0, 0, 1, 25, 52, 2, threeFiles},
      {"lasso_sph_r1221_histvar2", "R12", 4, 29, 0, 0, 0, 1, 25, 52, 2, threeFiles},
      {"fehm_d3plot_d3part", "R14", 8, 90, 16, 0, 0, 25, 0, 156, 2, threeFiles},
      {"ansys_solid", "R100", 4, 1065, 548, 0, 0, 0, 0, 1626, 2, threeFiles},
      {"ansys_beam_solid", "R100", 4, 1940, 1512, 0, 544, 0, 0, 4012, 2, threeFiles},
      {"ansys_birdstrike_sph_incomplete", "R14", 4, 2957, 0, 0, 0, 2304, 701, 6150, 2,
       {"d3plot", "d3plot02"}},
  };
  return rows;
}

// The parameter is an index into realDatabases(), not a row, so the name generator and the tests
// look up the same entry.
class RealControlWords : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running. Only the shared folder is checked, so a
    // single missing database still shows as a failure.
    if (!fs::is_directory(dataDir())) GTEST_SKIP() << "shared data folder " << dataDir() << " is absent";
  }
  const RealDatabase& db() const { return realDatabases()[GetParam()]; }
  fs::path root() const { return fs::path(dataDir()) / db().folder / "d3plot"; }
};

TEST_P(RealControlWords, MatchTheReadmeTable) {
  const d3plot::HeaderParser parser(root());
  const auto& h = parser.header();
  EXPECT_EQ(parser.wordSize(), db().wordSize);
  EXPECT_EQ(h.wordSize, db().wordSize);
  // These four words are the same in all rows and therefore have no column in the table.
  EXPECT_EQ(h.INUM, 1);
  EXPECT_EQ(h.NDIM, 4);
  EXPECT_EQ(h.ICODE, 6);
  EXPECT_DOUBLE_EQ(h.version, 960.0);
  EXPECT_EQ(h.NUMNP, db().NUMNP);
  EXPECT_EQ(h.NEL8, db().NEL8);
  EXPECT_EQ(h.NELT, db().NELT);
  EXPECT_EQ(h.NEL2, db().NEL2);
  EXPECT_EQ(h.NEL4, db().NEL4);
  EXPECT_EQ(h.NMSPH, db().NMSPH);
  EXPECT_EQ(h.NARBS, db().NARBS);
  EXPECT_EQ(d3plot::MDLOPT(h), db().MDLOPT);
  EXPECT_EQ(parser.versionText(), db().release);
  // The extra header exists exactly when EXTRA is not zero.
  EXPECT_EQ(parser.extraHeader() != nullptr, h.EXTRA != 0);
  EXPECT_EQ(parser.desHandler(), nullptr);
  std::ostringstream os;
  os << parser;
  // The newline ends the number, so that NUMNP: 2 is not found inside NUMNP: 29.
  EXPECT_NE(os.str().find("NUMNP: " + std::to_string(db().NUMNP) + "\n"), std::string::npos);
}

TEST_P(RealControlWords, FamilyOrderAndMarkers) {
  const d3plot::FileHandler files(root(), static_cast<std::uint64_t>(db().wordSize));
  // This must be an ASSERT, because the loop indexes the expected names with the handler's own
  // count.
  ASSERT_EQ(files.numFiles(), db().files.size());
  for (std::size_t i = 0; i < files.numFiles(); ++i) {
    EXPECT_EQ(files.file(i).filename().string(), db().files[i]);
    EXPECT_EQ(files.fileSize(i), fs::file_size(files.file(i)));
  }
  // Both markers count words, not bytes. The control words take up the first 64 words, so the
  // first marker has to lie behind them, and the second multiplied by the word size has to lie
  // inside the root file.
  EXPECT_GT(files.eof0(), 64);
  EXPECT_GT(files.eof1(), files.eof0());
  EXPECT_LT(static_cast<std::uint64_t>(files.eof1()) * static_cast<std::uint64_t>(db().wordSize),
            files.rootSize());
}

// Range leaves out its upper end, so the last index is size() - 1. The folder becomes the test
// name and must therefore be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(SharedData, RealControlWords,
                         ::testing::Range<std::size_t>(0, realDatabases().size()),
                         [](const auto& info) { return std::string(realDatabases()[info.param].folder); });

TEST(RealControlWordsExtra, SolidIntHasExtendedHeaderAndTitle) {
  const fs::path root = fs::path(dataDir()) / "lasso_solid_int" / "d3plot";
  // These tests do not use the fixture, so each one looks for its own root file before parsing.
  if (!fs::exists(root)) GTEST_SKIP() << "shared data folder " << dataDir() << " is absent";
  const d3plot::HeaderParser parser(root);
  EXPECT_EQ(parser.titleText(), "50 percent rund");
  EXPECT_EQ(parser.header().IT, 10);
  EXPECT_EQ(parser.header().NEIPH, 1);
  // 64 = 8 * (6 + 1 + 1): eight points, each with seven values and the one extra value of NEIPH.
  EXPECT_EQ(parser.header().NV3D, 64);
  ASSERT_NE(parser.extraHeader(), nullptr);
  EXPECT_EQ(parser.extraHeader()->NEIPB, 1);
}

TEST(RealControlWordsExtra, BeamSolidExtraWordsNameBeamIntegrationPoints) {
  const fs::path root = fs::path(dataDir()) / "ansys_beam_solid" / "d3plot";
  if (!fs::exists(root)) GTEST_SKIP() << "shared data folder " << dataDir() << " is absent";
  const d3plot::HeaderParser parser(root);
  // ASSERT stops the test before a null extra header would be dereferenced below.
  ASSERT_NE(parser.extraHeader(), nullptr);
  EXPECT_EQ(parser.extraHeader()->NEIPB, 10);
  EXPECT_EQ(parser.header().NV1D, 81);
}

}  // namespace

namespace {

// The d3part family beside the fehm d3plot: file type 5, its own family of three files.
TEST(RealControlWordsExtra, D3partIsItsOwnFamilyOfFileTypeFive) {
  const fs::path root = fs::path(dataDir()) / "fehm_d3plot_d3part" / "d3part";
  if (!fs::exists(root)) GTEST_SKIP() << "shared data folder " << dataDir() << " is absent";
  const d3plot::HeaderParser parser(root);
  EXPECT_EQ(parser.wordSize(), 8);
  EXPECT_EQ(parser.header().INUM, 5);
  // The d3plot root in the same folder has 90 nodes and 16 solids, so 27 and 8 show that the right
  // root was read.
  EXPECT_EQ(parser.header().NUMNP, 27);
  EXPECT_EQ(parser.header().NEL8, 8);
  // The handler is given the word size and does not find it out itself; 8 is the value checked on
  // the parser above.
  const d3plot::FileHandler files(root, 8);
  ASSERT_EQ(files.numFiles(), 3u);
  EXPECT_EQ(files.file(1).filename(), "d3part01");
  EXPECT_EQ(files.file(2).filename(), "d3part02");
  // And the d3plot family beside it does not take the d3part files.
  EXPECT_EQ(d3plot::scanDirectory(root.parent_path() / "d3plot").size(), 3u);
}

}  // namespace
