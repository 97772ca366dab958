// The test-support d3plot writer, read back with the reader's own family, control-word and
// marker code and with raw word reads.
#include "tests/support/case_names.hpp"
#include "tests/support/d3plot_writer.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "reader/control_words.hpp"
#include "reader/family_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace mirovell::test;

namespace {

// T must have the database's word size, because sizeof(T) turns the word index into a byte offset:
// a wrong T reads the wrong place as well as the wrong type. The bytes are copied with memcpy,
// since they come back untyped.
template <class T>
T wordOf(const fs::path& file, std::int64_t word) {
  const auto bytes = d3plot::readFileSection(file, word * static_cast<std::int64_t>(sizeof(T)), sizeof(T), "a word");
  T v;
  std::memcpy(&v, bytes.data(), sizeof v);
  return v;
}

// Runs each test with 4- and 8-byte words. The helpers pick the C++ type from the parameter at run
// time and widen the result, so one set of expectations serves both sizes.
class WriterBothSizes : public ::testing::TestWithParam<int> {
 protected:
  int ws() const { return GetParam(); }
  template <class I4, class I8>
  std::int64_t intAt(const fs::path& f, std::int64_t w) const {
    return ws() == 4 ? wordOf<I4>(f, w) : wordOf<I8>(f, w);
  }
  std::int64_t intWord(const fs::path& f, std::int64_t w) const { return intAt<std::int32_t, std::int64_t>(f, w); }
  double realWord(const fs::path& f, std::int64_t w) const {
    return ws() == 4 ? wordOf<float>(f, w) : wordOf<double>(f, w);
  }
};

TEST_P(WriterBothSizes, CubeModelLayoutReadsBack) {
  TempDir dir("writer");
  auto d = cubeModel(ws());
  d.control.NGLBV = 1;
  d.numStates = 5;
  // Entry 0 is the root. The entries have to add up to numStates, 2 + 0 + 3 = 5, and three files
  // need only two suffixes because the root has none.
  d.statesPerFile = {2, 0, 3};
  d.familySuffixes = {"01", "07"};
  // Must equal the number of values the callback below writes; the writer throws on a mismatch.
  d.stateWords = 3;
  d.state = [](std::int64_t i, StateSink& s) {
    s.real(0.5 * static_cast<double>(i));  // time
    s.real(-1.0);
    s.integer(i);
  };
  const auto w = writeD3plot(dir.path(), d);
  EXPECT_EQ(w.files.size(), 3u);
  EXPECT_EQ(w.files[2].filename(), "d3plot07");
  EXPECT_EQ(w.geometryWord, 64);
  // 8 nodes with 3 coordinates give 24 words, then come 9 for the solid, 6 for the beam and 5 for
  // the shell: 44 in all. With no user numbering, eof0 follows at once, at word 108.
  EXPECT_EQ(w.gridWords, 24 + 9 + 6 + 5);
  EXPECT_EQ(w.userNumberingWord, 64 + 44);
  EXPECT_EQ(w.eof0, 64 + 44);
  EXPECT_EQ(w.stateWords, 3);

  const d3plot::HeaderParser parser(w.root());
  EXPECT_EQ(parser.wordSize(), ws());
  EXPECT_EQ(parser.header().NUMNP, 8);
  EXPECT_EQ(parser.header().NEL8, 1);
  EXPECT_EQ(parser.header().NEL2, 1);
  EXPECT_EQ(parser.header().NEL4, 1);
  EXPECT_EQ(parser.header().NARBS, 0);

  const d3plot::FileHandler files(w.root(), static_cast<std::uint64_t>(ws()));
  ASSERT_EQ(files.numFiles(), 3u);
  EXPECT_EQ(files.eof0(), w.eof0);
  EXPECT_EQ(files.eof1(), w.eof1);
  // Title section: 90000 + 72 bytes, 90001 + count + 3 records.
  const std::int64_t textWords = 72 / ws();
  // The first 1 is the word at eof0 itself. With 4-byte words textWords is 18 and the sum is 1 +
  // 19 + 59 = 79; with 8-byte words it is 9 and the sum is 1 + 10 + 32 = 43.
  EXPECT_EQ(w.eof1 - w.eof0, 1 + (1 + textWords) + (2 + 3 * (1 + textWords)));
  EXPECT_EQ(intWord(w.root(), w.eof0 + 1), 90000);
  EXPECT_EQ(intWord(w.root(), w.eof0 + 2 + textWords), 90001);
  EXPECT_EQ(intWord(w.root(), w.eof0 + 3 + textWords), 3);
  EXPECT_EQ(intWord(w.root(), w.eof0 + 4 + textWords), 1);

  // Geometry words.
  EXPECT_EQ(realWord(w.root(), 64 + 3), 1.0);
  EXPECT_EQ(intWord(w.root(), 64 + 24 + 8), 1);   // solid material
  EXPECT_EQ(intWord(w.root(), 64 + 24 + 9 + 5), 2);  // beam material

  // States: root holds 0 and 1 then a marker; file 01 none; file 07 holds 2, 3, 4 then a marker.
  EXPECT_EQ(realWord(w.root(), w.eof1 + 1), 0.0);
  // State n of the root starts at eof1 + 1 + 3n, so state 1 has its time at + 4 and its integer at
  // + 6. The marker at + 7 is the last word of the file.
  EXPECT_EQ(realWord(w.root(), w.eof1 + 4), 0.5);
  EXPECT_EQ(intWord(w.root(), w.eof1 + 6), 1);
  EXPECT_EQ(realWord(w.root(), w.eof1 + 7), -999999.0);
  EXPECT_EQ(fs::file_size(w.root()), static_cast<std::uintmax_t>((w.eof1 + 8) * ws()));
  EXPECT_EQ(fs::file_size(w.files[1]), 0u);
  // A family file starts with a state at word 0, so word 6 is the time of state 4, 0.5 * 4 = 2.0.
  EXPECT_EQ(realWord(w.files[2], 6), 2.0);
  EXPECT_EQ(realWord(w.files[2], 9), -999999.0);
  // In an 8-byte file the marker is a double, whose bytes do not form the float -999999.0, so a
  // scan as float finds nothing there.
  EXPECT_EQ(d3plot::EOFHandler::positions<float>(w.files[2]).size(), ws() == 4 ? 1u : 0u);
}

TEST_P(WriterBothSizes, PaddingAndDefaultSplitOneStatePerFile) {
  TempDir dir("writer");
  D3plotDescription d;
  d.wordSize = ws();
  d.numStates = 2;
  d.padToWords = 512;
  d.state = statesFromArrays({{1.0, 2.0}, {3.0, 4.0}});
  const auto w = writeD3plot(dir.path(), d);
  // Without statesPerFile the root holds no state and each further file holds one, so two states
  // make three files.
  ASSERT_EQ(w.files.size(), 3u);
  for (const auto& f : w.files) EXPECT_EQ(fs::file_size(f), static_cast<std::uintmax_t>(512 * ws())) << f;
  EXPECT_EQ(realWord(w.files[2], 0), 3.0);
  EXPECT_EQ(realWord(w.files[2], 2), -999999.0);
  EXPECT_EQ(w.eof1, w.eof0 + 1);  // empty title section
}

TEST_P(WriterBothSizes, UserNumberingAndExtraNodesFollowTheGrid) {
  TempDir dir("writer");
  auto d = cubeModel(ws());
  UserNumbering u;
  u.header[0] = -1;
  u.nodes = {11, 12, 13, 14, 15, 16, 17, 18};
  u.solids = {100};
  u.materials = {7, 8, 9};
  u.order = {1, 2, 3};
  u.materialsPerm = {3, 2, 1};
  d.userNumbering = userNumberingWords(u);
  d.extraSolidNodes = {9, 10};
  // Has to run after the arrays are filled, as it derives the counts from them: the extra nodes
  // turn NEL8 = 1 into -1, and NARBS becomes 16 header words + 8 nodes + 1 solid + 3 lists of 3
  // materials = 34.
  syncCounts(d);
  EXPECT_EQ(d.control.NEL8, -1);
  EXPECT_EQ(d.control.NARBS, 16 + 8 + 1 + 9);
  const auto w = writeD3plot(dir.path(), d);
  EXPECT_EQ(w.extraSolidNodesWord, w.userNumberingWord + d.control.NARBS);
  EXPECT_EQ(intWord(w.root(), w.userNumberingWord), -1);
  EXPECT_EQ(intWord(w.root(), w.userNumberingWord + 5), 8);   // NSORTD
  EXPECT_EQ(intWord(w.root(), w.userNumberingWord + 15), 3);  // NMMAT
  EXPECT_EQ(intWord(w.root(), w.userNumberingWord + 16), 11);
  EXPECT_EQ(intWord(w.root(), w.extraSolidNodesWord + 1), 10);
}

INSTANTIATE_TEST_SUITE_P(WordSizes, WriterBothSizes, ::testing::Values(4, 8),
                         mirovell::test::wordSizeNames);

TEST(Writer, RefusesIntegersThatDoNotFitAndWrongStateSizes) {
  TempDir dir("writer");
  D3plotDescription d;
  d.control.NUMNP = std::int64_t{1} << 40;
  // 2^40 does not fit a 4-byte word; the same description is accepted below with 8-byte words.
  EXPECT_THROW(writeD3plot(dir.path(), d), std::runtime_error);
  d.wordSize = 8;
  EXPECT_NO_THROW(writeD3plot(dir.path(), d));
  D3plotDescription s;
  s.numStates = 1;
  s.stateWords = 3;
  s.state = statesFromArrays({{1.0, 2.0}});
  EXPECT_THROW(writeD3plot(dir.path(), s), std::runtime_error);
  s.statesPerFile = {0, 0};
  EXPECT_THROW(writeD3plot(dir.path(), s), std::invalid_argument);
  s.wordSize = 6;
  EXPECT_THROW(writeD3plot(dir.path(), s), std::invalid_argument);
}

TEST(Writer, OverwriteAndTruncateHelpers) {
  TempDir dir("writer");
  const auto w = writeD3plot(dir.path(), D3plotDescription{});
  overwriteInt(w.root(), 4, 16, 1234);
  overwriteReal(w.root(), 4, 14, 971.5);
  // Parsed before the cut, because 100 bytes are only 25 words, fewer than the 64 control words.
  const d3plot::HeaderParser parser(w.root());
  EXPECT_EQ(parser.header().NUMNP, 1234);
  EXPECT_EQ(parser.header().version, 971.5);
  truncateFile(w.root(), 100);
  EXPECT_EQ(fs::file_size(w.root()), 100u);
}

}  // namespace
