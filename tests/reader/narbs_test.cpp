/*
 * Checks how NARBSData reads the user numbering section: a header of 10 or 16 words, then the node
 * and element number lists, then three material lists. The tests fill a UserNumbering, turn it
 * into words for the database description, write the file and parse it again through HeaderParser
 * and AddressHandler. The corrupt cases overwrite one header word after writing, so that the
 * header contradicts a section whose length is still right, and compare the message that names the
 * count and the room left.
 */
#include "reader/narbs.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "reader/address_handler.hpp"
#include "tests/support/case_names.hpp"
#include "tests/support/d3plot_writer.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/support/temp_dir.hpp"

using namespace mirovell::test;

namespace {

using mirovell::test::errorOf;

class Narbs : public ::testing::TestWithParam<int> {};

TEST_P(Narbs, SixteenWordHeaderWithMaterialLists) {
  TempDir dir("narbs");
  auto d = cubeModel(GetParam());
  UserNumbering u;
  // A negative first word selects the 16-word header, a positive one the 10-word header. The zeros
  // at indexes 5 to 9 and 15 are list lengths; they read back as 8, 1, 1, 1, 0 and 3, the sizes of
  // the lists set below.
  u.header = {-1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 6, 7, 8, 9, 4, 0};
  u.nodes = {100001, 100002, 100003, 100004, 100005, 100006, 100007, 100008};
  u.solids = {7};
  u.beams = {9};
  u.shells = {-1};  // kept as -1
  u.order = {1, 2, 3};
  u.materials = {5, 3, 9};
  u.materialsPerm = {1, 2, 3};
  d.userNumbering = userNumberingWords(u);
  syncCounts(d);
  const auto w = writeD3plot(dir.path(), d);
  const d3plot::HeaderParser parser(w.root());
  const d3plot::AddressHandler address(parser);
  const d3plot::NARBSData narbs(w.root(), address);
  const auto& h = narbs.header();
  EXPECT_EQ(narbs.wordSize(), GetParam());
  EXPECT_EQ(h.numEntries, 16);
  EXPECT_EQ(h.NSORT, -1);
  EXPECT_EQ(h.NSRH, 2);
  EXPECT_EQ(h.NSORTD, 8);
  EXPECT_EQ(h.NSRMA, 6);
  EXPECT_EQ(h.NUMRBS, 4);
  EXPECT_EQ(h.NMMAT, 3);
  // Header, then nodes, solids, beams, shells and thick shells, then three material lists of three
  // words each: 36 words in all.
  EXPECT_EQ(narbs.size(), 16 + 8 + 1 + 1 + 1 + 0 + 9);
  // AddressHandler works out the size from the parsed header, and later sections are located with
  // it, so it has to agree with what was read.
  EXPECT_EQ(narbs.size(), address.sizeNARBS(h));
  EXPECT_EQ(narbs.NUSERN(), u.nodes);
  EXPECT_EQ(narbs.NUSERH(), u.solids);
  EXPECT_EQ(narbs.NUSERB(), u.beams);
  EXPECT_EQ(narbs.NUSERS(), std::vector<std::int64_t>{-1});
  EXPECT_TRUE(narbs.NUSERT().empty());
  EXPECT_EQ(narbs.NORDER(), u.order);
  EXPECT_EQ(narbs.NSRMU(), u.materials);
  EXPECT_EQ(narbs.NSRMP(), u.materialsPerm);

  std::ostringstream os;
  os << narbs;
  // An empty list and a list of one count as sorted. Of the lists here only NSRMU, holding 5, 3,
  // 9, is reported as unsorted.
  EXPECT_EQ(os.str(),
            "NARBSData: \nnumEntries = 16\nNSORT      = -1\nNSRH       = 2\nNSRB       = 3\nNSRS       = 4\n"
            "NSRT       = 5\nNSORTD     = 8\nNSORTH     = 1\nNSORTB     = 1\nNSORTS     = 1\nNSORTT     = 0\n"
            "NSRMA      = 6\nNSRMU      = 7\nNSRMP      = 8\nNSRTM      = 9\nNUMRBS     = 4\nNMMAT      = 3\n\n"
            "NUSERN: size = 8, isSorted = 1\nNUSERH: size = 1, isSorted = 1\nNUSERB: size = 1, isSorted = 1\n"
            "NUSERS: size = 1, isSorted = 1\nNUSERT: size = 0, isSorted = 1\nNORDER: size = 3, isSorted = 1\n"
            "NSRMU:  size = 3, isSorted = 0\nNSRMP:  size = 3, isSorted = 1\n");
}

// The material count placed in the control words and the list length expected from it.
struct TenWordCase { std::int64_t controlNMMAT; std::size_t materialLength; };
class NarbsTenWords : public ::testing::TestWithParam<TenWordCase> {};

TEST_P(NarbsTenWords, MaterialListsTakeTheControlWordLength) {
  TempDir dir("narbs");
  auto d = cubeModel(4);
  // A 10-word header ends before the NUMRBS and NMMAT words. NUMRBS therefore reads as 0, and the
  // length of the material lists has to come from this control word.
  d.control.NMMAT = GetParam().controlNMMAT;
  UserNumbering u;
  u.header[0] = 1;
  u.nodes = {1, 2, 3, 4, 5, 6, 7, 8};
  // With a count of 0 the lists stay empty and the section is 10 + 8 = 18 words; with 2 it is 10 +
  // 8 + 3 * 2 = 24.
  for (std::int64_t i = 0; i < GetParam().controlNMMAT; ++i) {
    u.order.push_back(i + 1);
    u.materials.push_back(10 + i);
    u.materialsPerm.push_back(i + 1);
  }
  d.userNumbering = userNumberingWords(u);
  syncCounts(d);
  const auto w = writeD3plot(dir.path(), d);
  const d3plot::HeaderParser parser(w.root());
  // The AddressHandler is a temporary that is gone after this statement, so the checks below also
  // require narbs to work without it.
  const d3plot::NARBSData narbs(w.root(), d3plot::AddressHandler(parser));
  EXPECT_EQ(narbs.header().numEntries, 10);
  EXPECT_EQ(narbs.header().NUMRBS, 0);
  EXPECT_EQ(narbs.header().NMMAT, GetParam().controlNMMAT);
  EXPECT_EQ(narbs.NSRMU().size(), GetParam().materialLength);
  EXPECT_EQ(narbs.size(), 10 + 8 + 3 * GetParam().controlNMMAT);
}
INSTANTIATE_TEST_SUITE_P(ControlNMMAT, NarbsTenWords, ::testing::Values(TenWordCase{0, 0}, TenWordCase{2, 2}),
                         [](const auto& info) { return "NMMAT" + mirovell::test::caseName(info.param.controlNMMAT); });

// The expected message is put together as prefix, expected, path of the file, suffix, because the
// path is known only at run time.
struct CorruptCase {
  const char* name;
  std::int64_t headerWord;  // word of the section to overwrite
  std::int64_t value;
  const char* expected;      // text after "NARBSData::NARBSData: "
  const char* suffix;        // text after the path
};
class NarbsCorrupt : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(NarbsCorrupt, CountsAreRefusedBeforeAllocation) {
  TempDir dir("narbs");
  auto d = cubeModel(4);
  UserNumbering u;
  u.header[0] = -1;
  u.nodes = {1, 2, 3, 4, 5, 6, 7, 8};
  d.userNumbering = userNumberingWords(u);
  syncCounts(d);
  const auto w = writeD3plot(dir.path(), d);
  // headerWord counts from the start of the section. The control words and the lists remain as
  // written, so only this one header word is wrong.
  overwriteInt(w.root(), 4, w.userNumberingWord + GetParam().headerWord, GetParam().value);
  const d3plot::HeaderParser parser(w.root());
  EXPECT_EQ(errorOf([&] { d3plot::NARBSData(w.root(), d3plot::AddressHandler(parser)); }),
            std::string("NARBSData::NARBSData: ") + GetParam().expected + w.root().string() + GetParam().suffix);
}
// The section has 16 + 8 = 24 words. After the header there is room for the 8 node numbers, so a
// count of 9 is one too many; after the node list nothing is left, hence room for 0 in the
// material case. 2000000000 still fits in a signed 4-byte word, so the value arrives as a large
// positive count.
INSTANTIATE_TEST_SUITE_P(
    Counts, NarbsCorrupt,
    ::testing::Values(
        CorruptCase{"NegativeNodeList", 5, -3, "count NSORTD = -3 is negative in the user numbering section of '", "'"},
        CorruptCase{"NodeListPastTheSection", 5, 9,
                    "count NSORTD = 9 needs 9 words, but the user numbering section of '", "' has room for 8"},
        CorruptCase{"HugeMaterialCount", 15, 2000000000,
                    "count NMMAT = 2000000000 needs 2000000000 words, but the user numbering section of '", "' has room for 0"},
        // A negative rigid-body count became a count of 2^64 - 1 rigid bodies in the global variables.
        CorruptCase{"NegativeRigidBodyCount", 14, -1, "count NUMRBS = -1 is negative in the user numbering section of '", "'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Narbs, RoomTextNamesTheWordsThereAre) {
  TempDir dir("narbs");
  auto d = cubeModel(4);
  UserNumbering u;
  u.header[0] = 1;
  // Two node numbers for a model of eight nodes: the room in the message must come from the
  // section itself and not from the node count of the model.
  u.nodes = {1, 2};
  d.userNumbering = userNumberingWords(u);
  syncCounts(d);
  const auto w = writeD3plot(dir.path(), d);
  overwriteInt(w.root(), 4, w.userNumberingWord + 5, 5);
  const d3plot::HeaderParser parser(w.root());
  EXPECT_EQ(errorOf([&] { d3plot::NARBSData(w.root(), d3plot::AddressHandler(parser)); }),
            "NARBSData::NARBSData: count NSORTD = 5 needs 5 words, but the user numbering section of '" +
                w.root().string() + "' has room for 2");
}

TEST(Narbs, SectionBeyondTheEndOfTheFile) {
  TempDir dir("narbs");
  auto d = cubeModel(4);
  // No numbering is written, only announced. The refusal names NARBS, because the whole section is
  // already too long before a count inside it matters.
  d.control.NARBS = 1000;  // the file ends long before
  const auto w = writeD3plot(dir.path(), d);
  const d3plot::HeaderParser parser(w.root());
  const auto text = errorOf([&] { d3plot::NARBSData(w.root(), d3plot::AddressHandler(parser)); });
  // Only the beginning is compared; the path and the room left follow it.
  EXPECT_EQ(text.rfind("NARBSData::NARBSData: count NARBS = 1000 needs 1000 words, but the user numbering section of '", 0), 0u)
      << text;
}

// Applies to the tests of the Narbs fixture, which run once with 4-byte and once with 8-byte
// words. The other tests here use 4-byte words.
INSTANTIATE_TEST_SUITE_P(WordSizes, Narbs, ::testing::Values(4, 8),
                         mirovell::test::wordSizeNames);

}  // namespace
