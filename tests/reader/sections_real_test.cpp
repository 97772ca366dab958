// Section sizes, user numbering, titles and geometry of the solver-written databases in the
// shared data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "reader/address_handler.hpp"
#include "reader/control_words.hpp"
#include "reader/family_files.hpp"
#include "reader/narbs.hpp"

namespace fs = std::filesystem;

namespace {

struct Database {
  const char* folder;
  bool sph;
  std::int64_t states;
  bool sequentialNodes;
  std::int64_t firstNodeId;  // of a non-sequential database; 0: not checked
};

const std::vector<Database>& databases() {
  static const std::vector<Database> rows{
      {"lasso_simple", false, 1, false, 0},
      {"lasso_beamip", false, 2, true, 1},
      {"lasso_node_temperature", false, 23, false, 100001},
      {"lasso_solid_int", false, 22, false, 0},
      {"lasso_order_gaps", false, 7, false, 0},
      {"lasso_sph_r712", true, 10, false, 0},
      {"lasso_sph_r712_histvar2", true, 10, false, 0},
      {"lasso_sph_r931", true, 10, false, 0},
      {"lasso_sph_r931_histvar2", true, 10, false, 0},
      {"lasso_sph_r1221", true, 10, false, 0},
      {"lasso_sph_r1221_histvar2", true, 10, false, 0},
      {"fehm_d3plot_d3part", false, 12, true, 1},
      {"ansys_solid", false, 22, true, 1},
      {"ansys_beam_solid", false, 12, true, 1},
      {"ansys_birdstrike_sph_incomplete", true, 1, true, 1},
  };
  return rows;
}

std::string dataDir() { return MIROVELL_SHARED_DATA_DIR; }

std::vector<std::size_t> indicesWhere(bool sph) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < databases().size(); ++i) {
    if (databases()[i].sph == sph) out.push_back(i);
  }
  return out;
}

class RealSections : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    if (!fs::is_directory(dataDir())) GTEST_SKIP() << "shared data folder " << dataDir() << " is absent";
  }
  const Database& db() const { return databases()[GetParam()]; }
  fs::path root() const { return fs::path(dataDir()) / db().folder / "d3plot"; }
};

class RealSphDatabases : public RealSections {};

TEST_P(RealSphDatabases, AreRefused) {
  const d3plot::HeaderParser parser(root());
  const d3plot::AddressHandler address(parser);
  try {
    address.geometryOffset(root());
    FAIL() << "an SPH database was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "AddressHandler::sizeNMSPH:Not fully implemented!");
  }
}

TEST_P(RealSections, UserNumberingFillsItsSectionAndIdsAscend) {
  const d3plot::HeaderParser parser(root());
  const auto& h = parser.header();
  const d3plot::AddressHandler address(parser);
  const d3plot::FileHandler files(root(), static_cast<std::uint64_t>(parser.wordSize()));
  const std::int64_t G = address.geometryOffset(root());
  EXPECT_EQ(G, h.EXTRA != 0 ? 128 : 64);
  const d3plot::NARBSData narbs(root(), address);
  EXPECT_EQ(address.sizeNARBS(narbs.header()), h.NARBS);
  EXPECT_EQ(narbs.size(), h.NARBS);
  EXPECT_LE(G + address.sizeGridSection() + narbs.size(), files.eof0());
  ASSERT_EQ(static_cast<std::int64_t>(narbs.NUSERN().size()), h.NUMNP);
  EXPECT_TRUE(std::is_sorted(narbs.NUSERN().begin(), narbs.NUSERN().end()));
  EXPECT_TRUE(std::adjacent_find(narbs.NUSERN().begin(), narbs.NUSERN().end()) == narbs.NUSERN().end());
  if (db().sequentialNodes) {
    for (std::size_t i = 0; i < narbs.NUSERN().size(); ++i) ASSERT_EQ(narbs.NUSERN()[i], static_cast<std::int64_t>(i) + 1);
  } else {
    EXPECT_GT(narbs.NUSERN().back(), h.NUMNP);  // real user numbers with holes
  }
  if (db().firstNodeId != 0) EXPECT_EQ(narbs.NUSERN().front(), db().firstNodeId);
  EXPECT_EQ(static_cast<std::int64_t>(narbs.NUSERH().size()), h.numSolids());
  EXPECT_EQ(static_cast<std::int64_t>(narbs.NUSERB().size()), h.NEL2);
  EXPECT_EQ(static_cast<std::int64_t>(narbs.NUSERS().size()), h.NEL4);
}

// The state size times the state count fills each family file exactly up to its marker.
TEST_P(RealSections, StatesFillEveryFamilyFileUpToItsMarker) {
  const d3plot::HeaderParser parser(root());
  const d3plot::AddressHandler address(parser);
  const std::int64_t ws = parser.wordSize();
  const d3plot::FileHandler files(root(), static_cast<std::uint64_t>(ws));
  const std::int64_t stateWords = address.sizeStateBlock();
  ASSERT_GT(stateWords, 1);
  std::int64_t total = 0;
  double lastTime = -1e300;
  for (std::size_t i = 0; i < files.numFiles(); ++i) {
    const auto markers = ws == 4 ? d3plot::EOFHandler::positions<float>(files.file(i))
                                 : d3plot::EOFHandler::positions<double>(files.file(i));
    // States of the root start after its second marker; a file without a further marker
    // holds no state.
    const std::size_t skip = i == 0 ? 2 : 0;
    const std::int64_t begin = i == 0 ? files.eof1() + 1 : 0;
    if (markers.size() <= skip) continue;
    const std::int64_t words = markers[skip] - begin;
    EXPECT_EQ(words % stateWords, 0) << files.file(i) << ": " << words << " words of states, state size " << stateWords;
    const std::int64_t n = words / stateWords;
    EXPECT_GE(n, 1) << files.file(i);
    for (std::int64_t s = 0; s < n; ++s) {
      const auto bytes = d3plot::readFileSection(files.file(i), (begin + s * stateWords) * ws, ws, "time word");
      double t = 0;
      if (ws == 4) {
        float f;
        std::memcpy(&f, bytes.data(), 4);
        t = f;
      } else {
        std::memcpy(&t, bytes.data(), 8);
      }
      EXPECT_GT(t, lastTime) << files.file(i) << " state " << s;
      lastTime = t;
    }
    total += n;
  }
  EXPECT_EQ(total, db().states);
}

const auto folderName = [](const auto& info) { return std::string(databases()[info.param].folder); };
INSTANTIATE_TEST_SUITE_P(SharedData, RealSections, ::testing::ValuesIn(indicesWhere(false)), folderName);
INSTANTIATE_TEST_SUITE_P(SharedData, RealSphDatabases, ::testing::ValuesIn(indicesWhere(true)), folderName);

TEST(RealSectionsExtra, OrderGapsStateTimesEqualTheirFileNumbers) {
  const fs::path root = fs::path(dataDir()) / "lasso_order_gaps" / "d3plot";
  if (!fs::exists(root)) GTEST_SKIP() << "shared data folder " << dataDir() << " is absent";
  const d3plot::FileHandler files(root, 4);
  ASSERT_EQ(files.numFiles(), 8u);
  const std::vector<float> times{1, 2, 10, 11, 12, 22, 100};
  for (std::size_t i = 1; i < files.numFiles(); ++i) {
    const auto bytes = d3plot::readFileSection(files.file(i), 0, 4, "time word");
    float t;
    std::memcpy(&t, bytes.data(), 4);
    EXPECT_EQ(t, times[i - 1]) << files.file(i);
  }
}

}  // namespace
