/*
 * Writes small d3plot databases to a temporary directory and checks that the mesh read back equals
 * the description it was written from. A description becomes a file through writeD3plot, whose
 * result also records the word positions the writer used; Opened then builds the reader objects
 * over that file, and GridParser or ExtraSolidNodes does the reading. The refusal tests damage a
 * count or shorten the file and compare the exception text, so they depend on the wording of the
 * reader's messages.
 */
#include "reader/geometry.hpp"

#include <gtest/gtest.h>

#include "reader/address_handler.hpp"
#include "reader/control_words.hpp"
#include "reader/family_files.hpp"
#include "reader/narbs.hpp"
#include "tests/support/case_names.hpp"
#include "tests/support/d3plot_writer.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/support/temp_dir.hpp"

using namespace mirovell::test;

namespace {

using mirovell::test::errorOf;

// Reader objects over one written database, as the conversion creates them.
struct Opened {
  // Members are initialized in declaration order, and both address and files need a finished
  // parser, so parser has to stay declared first.
  explicit Opened(const WrittenD3plot& w)
      : parser(w.root()), address(parser), files(w.root(), static_cast<std::uint64_t>(parser.wordSize())) {}
  d3plot::HeaderParser parser;
  d3plot::AddressHandler address;
  d3plot::FileHandler files;
};

class GeometryBothSizes : public ::testing::TestWithParam<int> {};

// The cube has no thick shells of its own, so two are added here, nine words each. With them the
// grid section holds coordinates and all four connectivity lists, and a wrong length for one list
// would shift the lists behind it.
TEST_P(GeometryBothSizes, AllFourElementClassesAndThickShells) {
  TempDir dir("geometry");
  auto d = cubeModel(GetParam());
  // The first and the last of the 24 coordinate words get distinct values that are exact in 4-byte
  // floats, so a shift at either end shows up.
  d.coordinates[0] = 1.5;
  d.coordinates[23] = -0.25;
  d.thickShells = {1, 2, 3, 4, 5, 6, 7, 8, 4, 2, 3, 4, 1, 6, 7, 8, 5, 4};
  d.control.NUMMATT = 1;
  syncCounts(d);
  const auto w = writeD3plot(dir.path(), d);
  const Opened o(w);
  const d3plot::GridParser grid(o.files, o.address);
  EXPECT_EQ(grid.wordSize(), GetParam());
  EXPECT_EQ(grid.numDim(), 3);
  EXPECT_EQ(grid.numAllNodes(), 8);
  EXPECT_EQ(grid.coordinates(), d.coordinates);
  EXPECT_EQ(grid.coordinates()[0], 1.5);
  EXPECT_EQ(grid.solidConnectivity(), d.solids);
  EXPECT_EQ(grid.thickShellConnectivity(), d.thickShells);
  EXPECT_EQ(grid.beamConnectivity(), d.beams);
  EXPECT_EQ(grid.shellConnectivity(), d.shells);
  // The reader computes these positions from the control words, while the writer recorded them as
  // it wrote, so the two are compared as separate results.
  EXPECT_EQ(o.address.geometryOffset(w.root()), w.geometryWord);
  EXPECT_EQ(o.address.sizeGridSection(), w.gridWords);
}

TEST_P(GeometryBothSizes, ShellOnlyModelStartsShellsAfterTheCoordinates) {
  TempDir dir("geometry");
  D3plotDescription d;
  d.wordSize = GetParam();
  d.coordinates = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  d.shells = {1, 2, 3, 4, 1, 4, 3, 2, 1, -2};  // a negative word stays negative
  syncCounts(d);
  const auto w = writeD3plot(dir.path(), d);
  const Opened o(w);
  const d3plot::GridParser grid(o.files, o.address);
  EXPECT_TRUE(grid.solidConnectivity().empty());
  EXPECT_TRUE(grid.thickShellConnectivity().empty());
  EXPECT_TRUE(grid.beamConnectivity().empty());
  EXPECT_EQ(grid.shellConnectivity(), d.shells);
}

TEST_P(GeometryBothSizes, TenNodeSolidsCarryExtraNodesAfterTheUserNumbering) {
  TempDir dir("geometry");
  auto d = cubeModel(GetParam());
  d.extraSolidNodes = {9, 10};
  // The second pass reuses d and adds a numbering section of 10 + 8 + 3 * 3 = 27 words. The extra
  // nodes then lie 27 words further on, and the same two values must still be found.
  for (int withNumbering : {0, 1}) {
    if (withNumbering) {
      UserNumbering u;
      u.header[0] = 1;
      u.nodes = {1, 2, 3, 4, 5, 6, 7, 8};
      u.order = {1, 2, 3};  // a 10-word header takes the material count from NMMAT = 3
      u.materials = {1, 2, 3};
      u.materialsPerm = {1, 2, 3};
      d.userNumbering = userNumberingWords(u);
    }
    syncCounts(d);
    // A negative NEL8 is how the file announces extra nodes: the magnitude is the number of
    // solids. The main connectivity keeps nine words per solid, which is why nine words are
    // expected below for a count of -1.
    ASSERT_EQ(d.control.NEL8, -1);
    const auto w = writeD3plot(dir.path(), d);
    const Opened o(w);
    const d3plot::GridParser grid(o.files, o.address);
    EXPECT_EQ(grid.solidConnectivity().size(), 9u);
    std::unique_ptr<d3plot::NARBSData> narbs;
    // The numbering is parsed only when the file has one; otherwise a null pointer tells
    // ExtraSolidNodes that there is no such section to step over.
    if (withNumbering) narbs = std::make_unique<d3plot::NARBSData>(w.root(), o.address);
    const d3plot::ExtraSolidNodes extra(w.root(), o.address, narbs.get());
    EXPECT_EQ(extra.nodes(), (std::vector<std::int64_t>{9, 10})) << withNumbering;
    EXPECT_EQ(extra.wordSize(), GetParam());
  }
}

TEST_P(GeometryBothSizes, FiveExtraNodeSolids) {
  TempDir dir("geometry");
  D3plotDescription d;
  d.wordSize = GetParam();
  d.coordinates.assign(3 * 20, 0.0);
  for (int s = 0; s < 5; ++s) {
    // Node numbers are 1-based. The largest is 1 + (4 + 7) % 20 = 12, and the extra nodes pushed
    // below run from 11 to 20, so all stay within the 20 nodes. Five solids give 5 * 9 = 45
    // connectivity words and 5 * 2 = 10 extra nodes.
    for (int k = 0; k < 8; ++k) d.solids.push_back(1 + (s + k) % 20);
    d.solids.push_back(1);
    d.extraSolidNodes.push_back(11 + s);
    d.extraSolidNodes.push_back(16 + s);
  }
  syncCounts(d);
  EXPECT_EQ(d.control.NEL8, -5);
  const auto w = writeD3plot(dir.path(), d);
  const Opened o(w);
  EXPECT_EQ(d3plot::GridParser(o.files, o.address).solidConnectivity().size(), 45u);
  EXPECT_EQ(d3plot::ExtraSolidNodes(w.root(), o.address, nullptr).nodes().size(), 10u);
}

TEST_P(GeometryBothSizes, SectionsLargerThanOneReadChunk) {
  TempDir dir("geometry");
  D3plotDescription d;
  d.wordSize = GetParam();
  const std::size_t nodes = 1500000;  // 4.5 M coordinate words: more than one chunk of 4 Mi words
  d.coordinates.resize(3 * nodes);
  // Half steps up to 2249999.5 need fewer than 24 significant bits, so they survive 4-byte storage
  // unchanged and the comparison can be exact. As no two values are equal, a chunk that is
  // repeated, dropped or misplaced is noticed.
  for (std::size_t i = 0; i < d.coordinates.size(); ++i) d.coordinates[i] = 0.5 * static_cast<double>(i);
  for (std::int64_t e = 0; e < 900000; ++e) {  // 4.5 M shell words
    // The modulo keeps node numbers between 1 and 1500000, since 4 * e + k reaches 3599999.
    for (std::int64_t k = 0; k < 4; ++k) d.shells.push_back(1 + (4 * e + k) % static_cast<std::int64_t>(nodes));
    d.shells.push_back(1 + e % 7);
  }
  syncCounts(d);
  const auto w = writeD3plot(dir.path(), d);
  const Opened o(w);
  const d3plot::GridParser grid(o.files, o.address);
  EXPECT_EQ(grid.numAllNodes(), static_cast<std::int64_t>(nodes));
  EXPECT_TRUE(grid.coordinates() == d.coordinates);
  EXPECT_TRUE(grid.shellConnectivity() == d.shells);
}

INSTANTIATE_TEST_SUITE_P(WordSizes, GeometryBothSizes, ::testing::Values(4, 8),
                         mirovell::test::wordSizeNames);

// The three material type words sit between the control words and the geometry, which moves the
// geometry from word 64 to 67. The address calculation accepts NDIM = 5; it is GridParser that
// refuses it.
TEST(Geometry, OnlyNdimFourIsAvailable) {
  TempDir dir("geometry");
  auto d = cubeModel(4);
  d.control.NDIM = 5;
  d.materialTypes = {I(0), I(1), I(1)};
  const auto w = writeD3plot(dir.path(), d);
  const Opened o(w);
  EXPECT_EQ(o.address.geometryOffset(w.root()), 64 + 3);
  EXPECT_EQ(errorOf([&] { d3plot::GridParser(o.files, o.address); }),
            "GridParser::readCoordinates_: NDIM = 5 is not available");
}

TEST(Geometry, SectionBeyondTheEndOfTheRootIsRefused) {
  TempDir dir("geometry");
  auto d = cubeModel(4);
  // Set by hand without a later syncCounts, which would derive the count from the shell list
  // again. At five words per shell the section would end at word 64 + 24 + 9 + 6 + 5000 = 5103.
  d.control.NEL4 = 1000;  // 5000 shell words that the file does not hold
  const auto w = writeD3plot(dir.path(), d);
  const Opened o(w);
  const auto words = static_cast<std::int64_t>(std::filesystem::file_size(w.root()) / 4);
  EXPECT_EQ(errorOf([&] { d3plot::GridParser(o.files, o.address); }),
            "GridParser::GridParser: the grid section (words 64 to " + std::to_string(64 + 24 + 9 + 6 + 5000) +
                ": NUMNP = 8, NEL8 = 1, NELT = 0, NEL2 = 1, NEL4 = 1000) lies beyond the end of '" +
                w.root().string() + "' (" + std::to_string(words) + " words)");
}

// One control word to overwrite, the value to put there, and the beginning of the message that
// must result.
struct CorruptCount { const char* name; std::int64_t word; std::int64_t value; const char* start; };
class GeometryCorruptCounts : public ::testing::TestWithParam<CorruptCount> {};

TEST_P(GeometryCorruptCounts, AreRefusedBeforeAllocation) {
  TempDir dir("geometry");
  const auto w = writeD3plot(dir.path(), cubeModel(8));
  overwriteInt(w.root(), 8, GetParam().word, GetParam().value);
  // Built outside errorOf, so the header parser and the handlers have to accept the corrupt count;
  // the refusal is expected from GridParser.
  const Opened o(w);
  const auto text = errorOf([&] { d3plot::GridParser(o.files, o.address); });
  // rfind with position 0 tests for a prefix. The rest of the message is left open, and the full
  // text is printed on failure.
  EXPECT_EQ(text.rfind(GetParam().start, 0), 0u) << text;
}

// The node cases lie on both sides of the signed 64-bit limit. 3 * 2^61 words still fits, so the
// count is refused against the file size, whereas 3 * 2^62 does not fit and is refused in the
// multiplication. INT64_MIN is special because its magnitude has no signed 64-bit value.
INSTANTIATE_TEST_SUITE_P(
    Counts, GeometryCorruptCounts,
    ::testing::Values(
        CorruptCount{"NegativeNodes", 16, -8, "AddressHandler::sizeCoordinates: count NUMNP = -8 is negative"},
        CorruptCount{"HugeNodes", 16, std::int64_t{1} << 61, "GridParser::GridParser: the grid section"},
        CorruptCount{"OverflowingNodes", 16, std::int64_t{1} << 62, "AddressHandler::sizeCoordinates: coordinate words"},
        CorruptCount{"HugeShells", 31, std::int64_t{1} << 40, "GridParser::GridParser: the grid section"},
        CorruptCount{"SmallestSolidCount", 23, INT64_MIN, "AddressHandler::sizeConnectivityNEL8: solid words"},
        CorruptCount{"NegativeBeams", 28, -1, "AddressHandler::sizeConnectivityNEL2: count NEL2 = -1 is negative"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Geometry, ExtraSolidNodesBeyondTheEndAreRefused) {
  TempDir dir("geometry");
  auto d = cubeModel(4);
  syncCounts(d);
  // Must follow syncCounts, which would set the count back to match the description.
  d.control.NEL8 = -1;  // announces extra nodes the file does not hold
  d.titles = {};
  const auto w = writeD3plot(dir.path(), d);
  const Opened o(w);
  // One solid needs two extra node words and the cut leaves one, so the message must report a need
  // of (start + 2) * 4 bytes against a file of (start + 1) * 4.
  truncateFile(w.root(), static_cast<std::uint64_t>(w.extraSolidNodesWord + 1) * 4);
  EXPECT_EQ(errorOf([&] { d3plot::ExtraSolidNodes(w.root(), o.address, nullptr); }),
            "d3plot::readFileSection: the extra solid nodes needs bytes " + std::to_string(w.extraSolidNodesWord * 4) +
                " to " + std::to_string((w.extraSolidNodesWord + 2) * 4) + " of '" + w.root().string() +
                "', but the file has " + std::to_string((w.extraSolidNodesWord + 1) * 4) + " bytes");
}

}  // namespace
