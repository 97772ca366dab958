// Section sizes, user numbering, titles and geometry of the solver-written databases in the
// shared data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "reader/address_handler.hpp"
#include "reader/base/utility.hpp"
#include "reader/geometry.hpp"
#include "reader/titles.hpp"
#include "reader/control_words.hpp"
#include "reader/family_files.hpp"
#include "reader/narbs.hpp"

namespace fs = std::filesystem;

namespace {

// One row of the table below. The rows are filled by position, so a new field belongs at the end
// with a default, or each row has to be changed with it.
struct Database {
  const char* folder;
  bool sph;
  std::int64_t states;
  bool sequentialNodes;
  std::int64_t firstNodeId;  // of a non-sequential database; 0: not checked
  const char* deck = nullptr;          // the solver input, the truth for the titles
  bool deckIdsAreInternal = false;     // the release stores internal part numbers
  std::size_t parts = 0;               // part titles in the database
};

// The table lives as long as the program, so the reference handed out by db() stays valid. A row's
// position is the test parameter; the suites and the test names both look rows up by it.
const std::vector<Database>& databases() {
  static const std::vector<Database> rows{
      {"lasso_simple", false, 1, false, 0, nullptr, false, 1},
      {"lasso_beamip", false, 2, true, 1, nullptr, false, 1},
      {"lasso_node_temperature", false, 23, false, 100001, nullptr, false, 1},
      {"lasso_solid_int", false, 22, false, 0, nullptr, false, 4},
      {"lasso_order_gaps", false, 7, false, 0, nullptr, false, 4},
      {"lasso_sph_r712", true, 10, false, 0, "sph_test.k", false, 2},
      {"lasso_sph_r712_histvar2", true, 10, false, 0, "sph_test.k", false, 2},
      {"lasso_sph_r931", true, 10, false, 0, "sph_test.k", false, 2},
      {"lasso_sph_r931_histvar2", true, 10, false, 0, "sph_test.k", false, 2},
      {"lasso_sph_r1221", true, 10, false, 0, "sph_test.k", true, 2},
      {"lasso_sph_r1221_histvar2", true, 10, false, 0, nullptr, false, 2},
      {"fehm_d3plot_d3part", false, 12, true, 1, nullptr, false, 3},
      {"ansys_solid", false, 22, true, 1, nullptr, false, 1},
      {"ansys_beam_solid", false, 12, true, 1, nullptr, false, 2},
      {"ansys_birdstrike_sph_incomplete", true, 1, true, 1, "input.k", false, 291},
  };
  return rows;
}

std::string dataDir() { return MIROVELL_SHARED_DATA_DIR; }

// Returns positions in databases(), not rows, in table order. With the present table true gives 5
// to 10 and 14, and false gives 0 to 4 and 11 to 13, so each row lands in exactly one of the two
// suites built from it.
std::vector<std::size_t> indicesWhere(bool sph) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < databases().size(); ++i) {
    if (databases()[i].sph == sph) out.push_back(i);
  }
  return out;
}

class RealSections : public ::testing::TestWithParam<std::size_t> {
 protected:
  // A skip raised in SetUp keeps the test body from running, so no parser touches a missing path.
  // Only the shared folder is checked: a single database missing inside it is not skipped here.
  void SetUp() override {
    if (!fs::is_directory(dataDir())) GTEST_SKIP() << "shared data folder " << dataDir() << " is absent";
  }
  const Database& db() const { return databases()[GetParam()]; }
  fs::path root() const { return fs::path(dataDir()) / db().folder / "d3plot"; }
};

// A type of its own, so that the SPH rows get just the refusal test; the tests of RealSections are
// not run for classes derived from it.
class RealSphDatabases : public RealSections {};

TEST_P(RealSphDatabases, AreRefused) {
  const d3plot::HeaderParser parser(root());
  const d3plot::AddressHandler address(parser);
  // Both constructors stay outside the try block, so they have to accept an SPH database. The
  // refusal must come from geometryOffset, with exactly this text.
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
  // The offset is in words: the control block takes 64, or 128 when EXTRA announces a second block
  // of 64.
  EXPECT_EQ(G, h.EXTRA != 0 ? 128 : 64);
  const d3plot::NARBSData narbs(root(), address);
  // The size worked out from the section's own header and the size of what was read must both
  // agree with the control word NARBS.
  EXPECT_EQ(address.sizeNARBS(narbs.header()), h.NARBS);
  EXPECT_EQ(narbs.size(), h.NARBS);
  // An upper bound in words: control block, grid and user numbering have to end no later than the
  // first marker.
  EXPECT_LE(G + address.sizeGridSection() + narbs.size(), files.eof0());
  // Fatal on a mismatch, because the checks below index the list and call front() and back() on
  // it.
  ASSERT_EQ(static_cast<std::int64_t>(narbs.NUSERN().size()), h.NUMNP);
  EXPECT_TRUE(std::is_sorted(narbs.NUSERN().begin(), narbs.NUSERN().end()));
  // In a sorted list equal numbers are neighbours, so together with the line above this proves
  // that the node numbers ascend strictly.
  EXPECT_TRUE(std::adjacent_find(narbs.NUSERN().begin(), narbs.NUSERN().end()) == narbs.NUSERN().end());
  if (db().sequentialNodes) {
    for (std::size_t i = 0; i < narbs.NUSERN().size(); ++i) ASSERT_EQ(narbs.NUSERN()[i], static_cast<std::int64_t>(i) + 1);
  } else {
    // Strictly ascending positive numbers can exceed their count only if some are left out: three
    // nodes numbered 1, 2, 5 end at 5, which is above 3.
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
  // The state size is the divisor below, so zero has to stop the test here.
  ASSERT_GT(stateWords, 1);
  std::int64_t total = 0;
  // Starts below any real time and is not reset between files, so the times must rise across the
  // whole family and not just inside one file.
  double lastTime = -1e300;
  for (std::size_t i = 0; i < files.numFiles(); ++i) {
    // The element type has to match the word size, since positions counts in words of that type.
    const auto markers = ws == 4 ? d3plot::EOFHandler::positions<float>(files.file(i))
                                 : d3plot::EOFHandler::positions<double>(files.file(i));
    // States of the root start after its second marker; a file without a further marker
    // holds no state.
    const std::size_t skip = i == 0 ? 2 : 0;
    // For the root, markers[2] ends the states. With markers at words 100, 200 and 500 they begin
    // at word 201 and fill 299 words, which must be a multiple of the state size.
    const std::int64_t begin = i == 0 ? files.eof1() + 1 : 0;
    if (markers.size() <= skip) continue;
    const std::int64_t words = markers[skip] - begin;
    EXPECT_EQ(words % stateWords, 0) << files.file(i) << ": " << words << " words of states, state size " << stateWords;
    const std::int64_t n = words / stateWords;
    EXPECT_GE(n, 1) << files.file(i);
    for (std::int64_t s = 0; s < n; ++s) {
      // The offset is in bytes, hence the factor ws. The first word of a state is its time, so one
      // word per state is enough to prove that the step from state to state is right.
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

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// a folder added to the table must keep to that.
const auto folderName = [](const auto& info) { return std::string(databases()[info.param].folder); };
INSTANTIATE_TEST_SUITE_P(SharedData, RealSections, ::testing::ValuesIn(indicesWhere(false)), folderName);
INSTANTIATE_TEST_SUITE_P(SharedData, RealSphDatabases, ::testing::ValuesIn(indicesWhere(true)), folderName);

struct DeckPart {
  std::int64_t id;
  std::string title;
};
// The parts keep the order of the deck, which the title test relies on when the ids are internal.
// The title stays empty if the deck has no *TITLE card.
struct Deck {
  std::string title;
  std::vector<DeckPart> parts;
};

// The *TITLE and *PART cards of a keyword deck (fixed format: the title line, then the card
// whose first ten columns hold the part id).
Deck readDeck(const fs::path& path) {
  // A deck that cannot be opened gives no lines and so an empty Deck; the caller's check for at
  // least one part catches that.
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // Carriage returns and comment lines go first, so that the lines at i + 1 and i + 2 are the
    // cards that belong to a keyword even when comments stand between them.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '$') continue;
    lines.push_back(line);
  }
  Deck deck;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    // Only the exact keyword counts, apart from trailing blanks: a variant such as *PART_INERTIA
    // is passed over.
    const std::string keyword = kvbase::utility::trimRight(lines[i]);
    if (keyword == "*TITLE") deck.title = kvbase::utility::trim(lines[i + 1]);
    if (keyword == "*PART" && i + 2 < lines.size()) {
      // stoll skips the leading blanks of the column and throws if it holds no number. Cutting at
      // ten characters keeps the next field from running into the id.
      deck.parts.push_back({std::stoll(lines[i + 2].substr(0, 10)), kvbase::utility::trim(lines[i + 1])});
    }
  }
  return deck;
}

// Runs on all rows, SPH ones included, because titles are found through the family files and the
// word size alone, without the AddressHandler that refuses SPH data.
class RealTitles : public RealSections {};

TEST_P(RealTitles, AreReadAndMatchTheInputDeck) {
  const d3plot::HeaderParser parser(root());
  const d3plot::FileHandler files(root(), static_cast<std::uint64_t>(parser.wordSize()));
  const d3plot::TitleHandler titles(files, parser.wordSize());
  ASSERT_EQ(titles.numPartTitles(), db().parts);
  for (std::size_t i = 0; i < titles.numPartTitles(); ++i) EXPECT_GT(titles.partIdAt(i), 0);
  std::ostringstream os;
  os << titles;
  // rfind limited to position 0 is a test for the beginning of the text; what follows the header
  // label differs between databases.
  EXPECT_EQ(os.str().rfind("Title/Part/Contact information:\n  -- Header: ", 0), 0u);
  if (!db().deck) return;
  const Deck deck = readDeck(fs::path(dataDir()) / db().folder / db().deck);
  ASSERT_FALSE(deck.parts.empty());
  for (std::size_t k = 0; k < deck.parts.size(); ++k) {
    const auto& part = deck.parts[k];
    // With internal part numbers the deck id cannot be looked up, so the k-th part of the deck is
    // compared with the k-th title. Otherwise the loop searches for the id and leaves i at the
    // count if it is not there.
    std::size_t i = k;
    if (!db().deckIdsAreInternal) {
      for (i = 0; i < titles.numPartTitles() && titles.partIdAt(i) != part.id; ++i) {
      }
      ASSERT_LT(i, titles.numPartTitles()) << "part " << part.id << " of the deck is missing";
    }
    EXPECT_EQ(titles.partTitleAt(i), part.title) << "part " << part.id;
  }
  if (!deck.title.empty()) {
    ASSERT_NE(titles.headerTitle(), nullptr);
    EXPECT_EQ(*titles.headerTitle(), deck.title);
  }
}

TEST_P(RealSections, GeometryIsPlausible) {
  const d3plot::HeaderParser parser(root());
  const auto& h = parser.header();
  const d3plot::AddressHandler address(parser);
  const d3plot::FileHandler files(root(), static_cast<std::uint64_t>(parser.wordSize()));
  const d3plot::GridParser grid(files, address);
  ASSERT_EQ(grid.numAllNodes(), h.NUMNP);
  const auto& xyz = grid.coordinates();
  // The first and last three values are sampled: a wrong start of the section shows at the front,
  // a wrong length at the back.
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{2}, xyz.size() - 3, xyz.size() - 2, xyz.size() - 1}) {
    EXPECT_TRUE(std::isfinite(xyz[i]) && std::abs(xyz[i]) < 1e6) << "coordinate " << i << " = " << xyz[i];
  }
  // Words per element: a solid has 8 nodes and a material, a shell 4 and a material. A beam has 6
  // words, of which the first two are nodes and the last is the material.
  EXPECT_EQ(static_cast<std::int64_t>(grid.solidConnectivity().size()), 9 * h.numSolids());
  EXPECT_EQ(static_cast<std::int64_t>(grid.beamConnectivity().size()), 6 * h.NEL2);
  EXPECT_EQ(static_cast<std::int64_t>(grid.shellConnectivity().size()), 5 * h.NEL4);
  // Every node number of every element lies inside 1..NUMNP; materials are positive.
  const auto check = [&](const std::vector<std::int64_t>& conn, std::size_t width, std::size_t nodes, const char* what) {
    for (std::size_t e = 0; e < conn.size(); e += width) {
      for (std::size_t k = 0; k < nodes; ++k) {
        // A failed assertion leaves only this lambda, so one bad element type does not hide the
        // others. For beams, e = 12 is element 2: words 12 and 13 are its nodes, word 17 its
        // material.
        ASSERT_TRUE(conn[e + k] >= 1 && conn[e + k] <= h.NUMNP) << what << " " << e / width << " node " << conn[e + k];
      }
      ASSERT_GE(conn[e + width - 1], 1) << what << " " << e / width << " material";
    }
  };
  check(grid.solidConnectivity(), 9, 8, "solid");
  check(grid.beamConnectivity(), 6, 2, "beam");
  check(grid.shellConnectivity(), 5, 4, "shell");
}

INSTANTIATE_TEST_SUITE_P(SharedData, RealTitles, ::testing::Range<std::size_t>(0, databases().size()),
                         [](const auto& info) { return std::string(databases()[info.param].folder); });

TEST(RealSectionsExtra, OrderGapsStateTimesEqualTheirFileNumbers) {
  const fs::path root = fs::path(dataDir()) / "lasso_order_gaps" / "d3plot";
  if (!fs::exists(root)) GTEST_SKIP() << "shared data folder " << dataDir() << " is absent";
  const d3plot::FileHandler files(root, 4);
  ASSERT_EQ(files.numFiles(), 8u);
  // The files must come in numeric order; sorting by text would put 10 before 2. These small whole
  // numbers are exact as floats, so they can be compared for equality.
  const std::vector<float> times{1, 2, 10, 11, 12, 22, 100};
  for (std::size_t i = 1; i < files.numFiles(); ++i) {
    // Each file after the root begins directly with a state, so its time is the word at byte 0.
    const auto bytes = d3plot::readFileSection(files.file(i), 0, 4, "time word");
    float t;
    std::memcpy(&t, bytes.data(), 4);
    EXPECT_EQ(t, times[i - 1]) << files.file(i);
  }
}

}  // namespace
