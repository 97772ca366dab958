/*
 * Checks how StateIndex counts the whole states in each file of a database family and turns a
 * state number into a file and a position within it. Each test writes a small family to a
 * temporary directory, often cuts or overwrites one file, and then builds the index. The index is
 * given the file sizes, so a test that shortens a file calls resize() before index(). Closing
 * markers and zero padding must pass silently, data behind a marker or a part of a state in the
 * last file gives a warning on stderr, and a part of a state in an earlier file throws.
 */
#include "reader/state_index.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/d3plot_writer.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using d3plot::detail::StateIndex;
using mirovell::test::D3plotDescription;
using mirovell::test::TempDir;
using mirovell::test::WrittenD3plot;

// One time word and nine data words. Both the writer and the index use it, so the two agree unless
// a test passes another size to index().
constexpr std::int64_t stateWords = 10;

// A written family together with the file lengths as last measured, which the index receives
// instead of the current ones.
struct Family {
  WrittenD3plot written;
  std::vector<std::uint64_t> sizes;
  int wordSize;

  // All positions go in as bytes. The root's states begin one word after the marker at eof1; later
  // files begin with a state at byte 0. A test passes words only to try out an invalid state size.
  StateIndex index(std::int64_t words = stateWords) const {
    return StateIndex(written.files, sizes, (written.eof1 + 1) * wordSize, wordSize, words * wordSize);
  }
  // Measures each file again. fs::file_size throws for a missing file, so this cannot be called
  // once one has been removed.
  void resize() {
    sizes.clear();
    for (const auto& f : written.files) sizes.push_back(fs::file_size(f));
  }
};

// States whose time is their index + 1 and whose other words are never zero.
Family writeFamily(const fs::path& dir, int wordSize, std::vector<std::int64_t> perFile, bool endMarkers = true,
                   std::int64_t padToWords = 0) {
  D3plotDescription d = mirovell::test::cubeModel(wordSize);
  std::int64_t n = 0;
  // The writer's state count has to be the sum over the files; it is taken before perFile is moved
  // away.
  for (auto k : perFile) n += k;
  d.numStates = n;
  d.statesPerFile = std::move(perFile);
  d.stateWords = stateWords;
  d.endMarkers = endMarkers;
  d.padToWords = padToWords;
  d.state = [](std::int64_t i, mirovell::test::StateSink& sink) {
    sink.real(static_cast<double>(i + 1));
    // i counts over the whole family, so state 2 has the time 3 and the words 201 to 209. No word
    // may be zero, because a stretch of zeros at the end of a file is taken for padding.
    for (std::int64_t j = 1; j < stateWords; ++j) sink.real(static_cast<double>(100 * i + j));
  };
  Family f{mirovell::test::writeD3plot(dir, d), {}, wordSize};
  f.resize();
  return f;
}

using mirovell::test::errorOf;

class StateIndexTest : public ::testing::TestWithParam<int> {};

TEST_P(StateIndexTest, CountsPerFileAndSkipsFilesWithoutStates) {
  TempDir dir("state_index");
  const Family f = writeFamily(dir.path(), GetParam(), {3, 0, 2});
  const StateIndex idx = f.index();
  EXPECT_EQ(idx.numStates(), 5);
  EXPECT_EQ(idx.numFiles(), 3u);
  EXPECT_EQ(idx.statesInFile(0), 3);
  EXPECT_EQ(idx.statesInFile(1), 0);
  EXPECT_EQ(idx.statesInFile(2), 2);
  // Running totals with one entry more than there are files: file f holds the states from entry f
  // up to, but not including, entry f + 1. The repeated 3 is the empty middle file.
  EXPECT_EQ(idx.firstState(), (std::vector<std::int64_t>{0, 3, 3, 5}));
  EXPECT_EQ(idx.firstByte(0), (f.written.eof1 + 1) * GetParam());
  EXPECT_EQ(idx.firstByte(2), 0);

  struct Want { std::int64_t id; std::uint64_t file; std::int64_t local; };
  // State 3 is the boundary case: files 1 and 2 both start at 3, and the empty one has to be
  // passed over. Starting file and local at 99 shows that find() sets both.
  for (const Want w : {Want{0, 0, 0}, Want{2, 0, 2}, Want{3, 2, 0}, Want{4, 2, 1}}) {
    std::uint64_t file = 99;
    std::int64_t local = 99;
    EXPECT_TRUE(idx.find(w.id, file, local)) << w.id;
    EXPECT_EQ(file, w.file) << w.id;
    EXPECT_EQ(local, w.local) << w.id;
  }
}

TEST_P(StateIndexTest, IndexAtTheCountIsRefusedWithBothNumbers) {
  TempDir dir("state_index");
  const StateIndex idx = writeFamily(dir.path(), GetParam(), {3, 0, 2}).index();
  std::uint64_t file = 0;
  std::int64_t local = 0;
  // Five states are numbered 0 to 4, so 5 is the first number out of range.
  EXPECT_EQ(errorOf([&] { idx.find(5, file, local); }),
            "StateParser::findFile_: stateId(=5) is not lower than the max. no. of states available(=5)");
  EXPECT_EQ(errorOf([&] { idx.find(-1, file, local); }), "StateParser::findFile_: stateId(=-1) is negative");
}

TEST_P(StateIndexTest, TrailingMarkerWordMakesNoState) {
  TempDir dir("state_index");
  const Family f = writeFamily(dir.path(), GetParam(), {2, 3});
  // root: marker | 2 states | marker; file 1: 3 states | marker
  EXPECT_EQ(fs::file_size(f.written.files[1]), static_cast<std::uintmax_t>((3 * stateWords + 1) * GetParam()));
  testing::internal::CaptureStderr();
  const StateIndex idx = f.index();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a closing marker is no reason for a warning";
  EXPECT_EQ(idx.statesInFile(0), 2);
  EXPECT_EQ(idx.statesInFile(1), 3);
}

TEST_P(StateIndexTest, RootCutOneWordShortHoldsNoPhantomState) {
  // Counting from eof1 x word size would take the marker word into the dividend and count a
  // second state that the file ends inside of.
  TempDir dir("state_index");
  Family f = writeFamily(dir.path(), GetParam(), {2}, /*endMarkers=*/false);
  // Leaves 19 of the 20 state words: one whole state and 9 words, which is 36 bytes at word size
  // 4. The root is also the last file here, so this is a warning and not a refusal.
  mirovell::test::truncateFile(f.written.root(), fs::file_size(f.written.root()) - GetParam());
  f.resize();
  testing::internal::CaptureStderr();
  const StateIndex idx = f.index();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(idx.numStates(), 1);
  EXPECT_NE(err.find("(WW) d3plot::StateParser: '" + f.written.root().string() + "' ends with " +
                     std::to_string((stateWords - 1) * GetParam()) + " bytes after its last whole state"),
            std::string::npos)
      << err;
}

TEST_P(StateIndexTest, ZeroPaddingHoldsNoStates) {
  // The solver pads its files to whole records of 512 words; padding longer than a state is
  // not a state of time 0.
  TempDir dir("state_index");
  const Family f = writeFamily(dir.path(), GetParam(), {0, 2, 1}, /*endMarkers=*/true, /*padToWords=*/512);
  // Makes sure the padding of the root is at least three states long; with less, the test could
  // pass even if the index counted by length alone.
  EXPECT_GE(fs::file_size(f.written.root()) - static_cast<std::uintmax_t>((f.written.eof1 + 1) * GetParam()),
            static_cast<std::uintmax_t>(3 * stateWords * GetParam()));
  testing::internal::CaptureStderr();
  const StateIndex idx = f.index();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(idx.statesInFile(0), 0);
  EXPECT_EQ(idx.statesInFile(1), 2);
  EXPECT_EQ(idx.statesInFile(2), 1);
  EXPECT_EQ(idx.numStates(), 3);
}

TEST_P(StateIndexTest, MarkerEndsTheStatesOfItsFile) {
  TempDir dir("state_index");
  Family f = writeFamily(dir.path(), GetParam(), {0, 4});
  // The solver ends a file early with a marker state; what follows it is not read.
  mirovell::test::overwriteReal(f.written.files[1], GetParam(), 2 * stateWords, mirovell::test::endMarker);
  testing::internal::CaptureStderr();
  const StateIndex idx = f.index();
  // The states behind the marker are data, not padding: dropping them is said.
  const std::int64_t at = 2 * stateWords * GetParam();
  // The file has 41 words with its closing marker. Taking off the 20 before the new marker and the
  // marker itself leaves 20, or 80 bytes at word size 4.
  const std::int64_t behind = static_cast<std::int64_t>(fs::file_size(f.written.files[1])) - at - GetParam();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "(WW) d3plot::StateParser: an end-of-data marker at byte " + std::to_string(at) + " of '" +
                f.written.files[1].string() + "' ends its states after 2 of them, but " + std::to_string(behind) +
                " bytes that are not padding follow it; they are not read\n");
  EXPECT_EQ(idx.statesInFile(1), 2);
  EXPECT_EQ(idx.numStates(), 2);
}

TEST_P(StateIndexTest, StateOfTimeZeroWithDataIsAState) {
  TempDir dir("state_index");
  Family f = writeFamily(dir.path(), GetParam(), {0, 2}, /*endMarkers=*/true, /*padToWords=*/64);
  // Only the time becomes zero; the words 1 to 9 behind it still mark the block as data. The real
  // padding after the second state must still not be counted, so both rules are needed to get 2.
  mirovell::test::overwriteReal(f.written.files[1], GetParam(), 0, 0.0);
  EXPECT_EQ(f.index().statesInFile(1), 2);
}

TEST_P(StateIndexTest, LastFileSmallerThanOneStateHoldsNone) {
  // A solver that stopped while writing its last file leaves it inside a state: the states
  // before it are read, the rest is a warning.
  TempDir dir("state_index");
  Family f = writeFamily(dir.path(), GetParam(), {0, 1, 1});
  // Three words are left of a ten-word state. No file follows, so the single state before it stays
  // readable.
  mirovell::test::truncateFile(f.written.files[2], static_cast<std::uint64_t>(3 * GetParam()));
  f.resize();
  testing::internal::CaptureStderr();
  const StateIndex idx = f.index();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("(WW) d3plot::StateParser: '" + f.written.files[2].string() + "' ends with " +
                     std::to_string(3 * GetParam()) + " bytes after its last whole state"),
            std::string::npos)
      << err;
  EXPECT_EQ(idx.statesInFile(2), 0);
  EXPECT_EQ(idx.numStates(), 1);
  std::uint64_t file = 0;
  std::int64_t local = -1;
  EXPECT_TRUE(idx.find(0, file, local));
  // The root holds no state, so state 0 is the first one in file 1.
  EXPECT_EQ(file, 1u);
  EXPECT_EQ(local, 0);
}

TEST_P(StateIndexTest, NonPositiveStateSizeIsRefused) {
  TempDir dir("state_index");
  const Family f = writeFamily(dir.path(), GetParam(), {1});
  EXPECT_EQ(errorOf([&] { f.index(0); }),
            "d3plot::StateParser: a state of 0 bytes cannot be located; the state size must be positive");
  // Only the start of the message is compared, because -3 words are -12 or -24 bytes depending on
  // the word size.
  EXPECT_NE(errorOf([&] { f.index(-3); }).find("a state of -"), std::string::npos);
}

TEST_P(StateIndexTest, FileThatDoesNotOpenIsNamed) {
  TempDir dir("state_index");
  Family f = writeFamily(dir.path(), GetParam(), {0, 1});
  // The sizes are deliberately not measured again: the index gets a plausible length for the
  // missing file and fails on opening it.
  fs::remove(f.written.files[1]);
  EXPECT_EQ(errorOf([&] { f.index(); }),
            "d3plot::StateParser: cannot open '" + f.written.files[1].string() +
                "' to count its states: " + std::strerror(ENOENT));
}

// One way of cutting a family short. wholeStates has to be keptWords divided by ten, rounded down,
// and file must not be the last one, since the expected message names its successor.
struct CutCase {
  const char* name;
  std::vector<std::int64_t> perFile;
  std::size_t file;           // the file cut short; a later one follows it
  // Counted from the first state: for the root the words up to and including its second marker
  // come on top.
  std::int64_t keptWords;     // its length afterwards, in words
  std::int64_t wholeStates;   // the whole states left in it
};

class CutBeforeTheLast : public ::testing::TestWithParam<std::tuple<CutCase, int>> {};

// A file that ends inside a state while another follows it was cut short (a copy that stopped,
// a full disk): the states it lacks lie between states that would be read, so the family is
// refused, naming the file, its size and the bytes left over, before a state is read.
TEST_P(CutBeforeTheLast, IsRefusedNamingTheFileAndWhatIsLeft) {
  const auto& [c, wordSize] = GetParam();
  TempDir dir("state_index");
  // Written without closing markers, so that nothing but state words lies behind the cut.
  Family f = writeFamily(dir.path(), wordSize, c.perFile, /*endMarkers=*/false);
  const fs::path cut = f.written.files[c.file];
  const std::int64_t first = c.file == 0 ? (f.written.eof1 + 1) : 0;
  // The message gives the full length of the file, including what precedes the root's states,
  // whereas the bytes left over are counted from the last whole state.
  const auto bytes = static_cast<std::uint64_t>((first + c.keptWords) * wordSize);
  mirovell::test::truncateFile(cut, bytes);
  f.resize();
  // 15 words with one whole state leave 5, which is 20 bytes at word size 4; the root's 17 words
  // leave 7, or 28 bytes.
  const std::int64_t rest = (c.keptWords - c.wholeStates * stateWords) * wordSize;
  // The message has a form of its own for a file without any whole state, and otherwise uses the
  // singular for exactly one.
  const std::string held = c.wholeStates == 0
                               ? "holds no whole state, only " + std::to_string(rest) + " bytes"
                               : "ends with " + std::to_string(rest) + " bytes after its " +
                                     std::to_string(c.wholeStates) + " whole state" +
                                     (c.wholeStates == 1 ? "" : "s");
  // The exception comes from building the index, so no state of such a family can be looked up,
  // not even one in front of the cut.
  EXPECT_EQ(errorOf([&] { f.index(); }),
            "d3plot::StateParser: '" + cut.string() + "' (" + std::to_string(bytes) + " bytes) " + held +
                " that are neither an end-of-data marker nor padding (a state needs " +
                std::to_string(stateWords * wordSize) + " bytes), but '" + f.written.files[c.file + 1].string() +
                "' follows it in the family of '" + f.written.root().string() +
                "': the file was cut short, so the states it lacks would be left out. Abort!");
}

INSTANTIATE_TEST_SUITE_P(
    Files, CutBeforeTheLast,
    ::testing::Combine(::testing::Values(CutCase{"continuation_inside_its_second_state", {1, 3, 2}, 1, 15, 1},
                                         CutCase{"continuation_inside_its_third_state", {1, 3, 2}, 1, 25, 2},
                                         CutCase{"continuation_inside_its_first_state", {1, 3, 2}, 1, 3, 0},
                                         CutCase{"continuation_one_word_long", {0, 2, 2, 1}, 2, 1, 0},
                                         CutCase{"root_inside_its_second_state", {2, 1}, 0, 17, 1}),
                       ::testing::Values(4, 8)),
    [](const auto& info) {
      // Each case runs with both word sizes, so the size has to be part of the name to keep the
      // ten names unique.
      return std::string(std::get<0>(info.param).name) + "_ws" + std::to_string(std::get<1>(info.param));
    });

INSTANTIATE_TEST_SUITE_P(WordSizes, StateIndexTest, ::testing::Values(4, 8),
                         [](const auto& info) { return "ws" + std::to_string(info.param); });

}  // namespace
