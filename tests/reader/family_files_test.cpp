/*
 * Checks how the files of a d3plot family are found, ordered, checked for gaps and read. A family
 * is a root file plus continuations named root plus digits. FileHandler lists them and keeps the
 * first two end-of-data markers of the root, which bound what comes before the states; gaps do not
 * stop it from being built, so requireComplete is a separate call that throws for a hole and warns
 * about an empty last file. The byte readers work on single files: one kind fills with zeros past
 * the end, the other throws. Tests work in temporary directories, and error texts are compared
 * word for word.
 */
#include "reader/family_files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "reader/address_handler.hpp"
#include "reader/control_words.hpp"
#include "reader/geometry.hpp"
#include "tests/support/case_names.hpp"
#include "tests/support/d3plot_writer.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using mirovell::test::TempDir;

namespace {

// Writes words of one type to a file.
template <class T>
void writeWords(const fs::path& p, const std::vector<T>& words) {
  // Raw bytes in the machine's own byte order, without a header. Truncation matters, because some
  // tests write the same path twice and the second content has to replace the first.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * sizeof(T)));
}
// One byte is enough: the directory scan goes by name and file type, not by content.
void touch(const fs::path& p) { std::ofstream(p, std::ios::binary) << "x"; }

// Drops the directories but keeps the order, so results can be compared with plain lists.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

using mirovell::test::errorOf;

TEST(ScanDirectory, RootWithoutContinuationsIsAFamilyOfOne) {
  TempDir dir("family");
  touch(dir / "d3plot");
  EXPECT_EQ(names(d3plot::scanDirectory(dir / "d3plot")), std::vector<std::string>{"d3plot"});
}

// Sorted as text, d3plot100 and d3plot101 would come before d3plot11, and states would be read out
// of time order. The files are created in mixed order so that creation order cannot pass for the
// right one.
TEST(ScanDirectory, ContinuationsFollowTheNumberOfTheirSuffixNotItsText) {
  TempDir dir("family");
  for (const char* n : {"d3plot", "d3plot11", "d3plot100", "d3plot02", "d3plot10", "d3plot01", "d3plot101", "d3plot99"}) {
    touch(dir / n);
  }
  EXPECT_EQ(names(d3plot::scanDirectory(dir / "d3plot")),
            (std::vector<std::string>{"d3plot", "d3plot01", "d3plot02", "d3plot10", "d3plot11",
                                      "d3plot99", "d3plot100", "d3plot101"}));
}

// Left out are a suffix with more than digits (01.bak), another letter case, a letter before the
// digit and a folder whose name would fit.
TEST(ScanDirectory, KeepsOnlyRegularFilesNamedRootPlusDigits) {
  TempDir dir("family");
  touch(dir / "d3plot");
  touch(dir / "d3plot01");
  touch(dir / "d3plot01.bak");
  touch(dir / "D3PLOT02");
  touch(dir / "d3plotx3");
  fs::create_directory(dir / "d3plot03");
  fs::create_symlink(dir / "d3plot01", dir / "d3plot04");  // a link to a regular file counts
  EXPECT_EQ(names(d3plot::scanDirectory(dir / "d3plot")),
            (std::vector<std::string>{"d3plot", "d3plot01", "d3plot04"}));
}

// root is the name to scan for, others the files created beside it, family the names expected
// back, in order.
struct LiteralCase {
  const char* root;
  std::vector<const char*> others;
  std::vector<std::string> family;
};
class ScanDirectoryLiteralName : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(ScanDirectoryLiteralName, RootNameIsMatchedLiterally) {
  TempDir dir("family");
  touch(dir / GetParam().root);
  for (const char* n : GetParam().others) touch(dir / n);
  EXPECT_EQ(names(d3plot::scanDirectory(dir / GetParam().root)), GetParam().family);
}

// Read as regular expressions these roots would misbehave: run+1 would match runn1 and run1 but
// not run+101, x.d3plot would match xXd3plot, and a(b is not even a valid pattern. In the last
// case a digit outside ASCII does not count as a suffix.
INSTANTIATE_TEST_SUITE_P(
    RegexCharacters, ScanDirectoryLiteralName,
    ::testing::Values(LiteralCase{"run+1", {"run+101", "runn1", "run1"}, {"run+1", "run+101"}},
                      LiteralCase{"x.d3plot", {"xXd3plot", "x.d3plot01"}, {"x.d3plot", "x.d3plot01"}},
                      LiteralCase{"a(b", {"a(b7"}, {"a(b", "a(b7"}},
                      LiteralCase{"d3plot", {"d3plot\xd9\xa3"}, {"d3plot"}}),
                         [](const auto& info) { return mirovell::test::caseName(info.param.root); });  // Arabic-Indic digit

TEST(ScanDirectory, MissingRootNamesThePath) {
  TempDir dir("family");
  const auto p = dir / "nothing";
  EXPECT_EQ(errorOf([&] { d3plot::scanDirectory(p); }),
            "d3plot::scanDirectory: File '" + p.string() + "' not found!");
}

// A bare name has no directory part, so the working directory has to supply one.
TEST(ScanDirectory, BareNameYieldsAbsolutePathsInTheWorkingDirectory) {
  TempDir dir("family");
  touch(dir / "d3plot");
  touch(dir / "d3plot01");
  const auto old = fs::current_path();
  fs::current_path(dir.path());
  const auto files = d3plot::scanDirectory("d3plot");
  // Restored before the assertions: a failing ASSERT returns at once and would leave later tests
  // running in this temporary directory.
  fs::current_path(old);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].is_absolute());
  EXPECT_EQ(files[1], dir.path() / "d3plot01");
}

// Unlike a bare name, a path with a directory part comes back as given, still relative. It can be
// opened only while the working directory stays the same.
TEST(ScanDirectory, RelativePathKeepsItsDirectoryPart) {
  TempDir dir("family");
  fs::create_directory(dir / "sub");
  touch(dir / "sub" / "d3plot");
  const auto old = fs::current_path();
  fs::current_path(dir.path());
  const auto files = d3plot::scanDirectory("sub/d3plot");
  fs::current_path(old);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], fs::path("sub/d3plot"));
}

// EOFHandler over both word types.
template <class T>
class Markers : public ::testing::Test {};
using RealTypes = ::testing::Types<float, double>;
// Each typed test below runs twice, with 4-byte and with 8-byte words.
TYPED_TEST_SUITE(Markers, RealTypes);

TYPED_TEST(Markers, FindsEveryMarkerInFileOrder) {
  TempDir dir("markers");
  // Markers stand in the middle and on the very last word. -999999 is exact in both types, so an
  // equality test finds it; the NaN at word 5 must neither count as a marker nor stop the scan.
  std::vector<TypeParam> words(20, TypeParam(1));
  words[3] = words[7] = words[19] = TypeParam(-999999.0);
  words[5] = std::numeric_limits<TypeParam>::quiet_NaN();
  writeWords(dir / "d3plot", words);
  EXPECT_EQ(d3plot::EOFHandler::positions<TypeParam>(dir / "d3plot"), (std::vector<std::int64_t>{3, 7, 19}));
}

TYPED_TEST(Markers, BlockBoundariesDoNotHideMarkers) {
  TempDir dir("markers");
  // Larger than one scan block (1 MiB) with markers on both sides of the block edges.
  const std::size_t blockWords = (std::size_t{1} << 20) / sizeof(TypeParam);
  // Two full blocks and a rest of 5 words. For float a block is 262144 words, so the markers sit
  // at 0, 262143, 262144, 524288 and 524292: first word, both sides of the first edge, start of
  // the rest and last word.
  std::vector<TypeParam> words(2 * blockWords + 5, TypeParam(0));
  const std::vector<std::int64_t> at{0, static_cast<std::int64_t>(blockWords - 1), static_cast<std::int64_t>(blockWords),
                                     static_cast<std::int64_t>(2 * blockWords), static_cast<std::int64_t>(2 * blockWords + 4)};
  for (auto i : at) words[static_cast<std::size_t>(i)] = TypeParam(-999999.0);
  writeWords(dir / "d3plot", words);
  EXPECT_EQ(d3plot::EOFHandler::positions<TypeParam>(dir / "d3plot"), at);
}

TEST(Markers, MissingFileAndBadSize) {
  TempDir dir("markers");
  EXPECT_EQ(errorOf([&] { d3plot::EOFHandler::positions<float>(dir / "none"); }),
            "EOFHandler::positions:File '" + (dir / "none").string() + "' does not exist!");
  writeWords(dir / "d3plot", std::vector<float>(3));  // 12 bytes: fine for 4, not for 8
  EXPECT_NO_THROW(d3plot::EOFHandler::positions<float>(dir / "d3plot"));
  // 12 bytes leave a remainder of 4 with 8-byte words, so the file is refused before any word is
  // interpreted.
  EXPECT_EQ(errorOf([&] { d3plot::EOFHandler::positions<double>(dir / "d3plot"); }),
            "EOFHandler::positions:Inconsistent filesize.Not divisible by word size! ('" + (dir / "d3plot").string() +
                "': 12 bytes, word size 8)");
}

class FileHandlerTest : public ::testing::TestWithParam<int> {};

// Three states of two words each: one in the root, two in the continuation. The handler also has
// to give the paths, sizes and printed summary of both.
TEST_P(FileHandlerTest, TakesTheFirstTwoMarkersOfTheRoot) {
  TempDir dir("handler");
  auto d = mirovell::test::cubeModel(GetParam());
  d.numStates = 3;
  d.statesPerFile = {1, 2};
  d.state = [](std::int64_t i, mirovell::test::StateSink& s) { s.real(static_cast<double>(i)); s.real(2.0); };
  const auto written = mirovell::test::writeD3plot(dir.path(), d);
  const d3plot::FileHandler files(written.root(), static_cast<std::uint64_t>(GetParam()));
  EXPECT_EQ(files.numFiles(), 2u);
  EXPECT_EQ(files.rootFile(), written.root());
  EXPECT_EQ(files.eof0(), written.eof0);
  EXPECT_EQ(files.eof1(), written.eof1);  // the root holds a third marker after its state
  EXPECT_EQ(files.rootSize(), fs::file_size(written.root()));
  // Two states of two words plus the closing marker make 5 words: 20 or 40 bytes.
  EXPECT_EQ(files.fileSize(1), static_cast<std::uint64_t>(5 * GetParam()));
  // Two files have indices 0 and 1; an index past them throws instead of reading outside the list.
  EXPECT_THROW(files.file(2), std::out_of_range);
  EXPECT_THROW(files.fileSize(2), std::out_of_range);

  std::ostringstream os;
  os << files;
  // The widths are minimums: a path longer than 12 characters is printed whole, not cut.
  const std::string expected =
      "FileHandler: \n" +
      fmt::format("\t-- filename: {:>12s}, filesize {:>11d}bytes\n", files.file(0).string(), files.fileSize(0)) +
      fmt::format("\t-- filename: {:>12s}, filesize {:>11d}bytes\n", files.file(1).string(), files.fileSize(1)) +
      "\t-- eof word positions in '" + files.rootFile().string() + "': [" + std::to_string(written.eof0) +
      "," + std::to_string(written.eof1) + "]\n";
  EXPECT_EQ(os.str(), expected);
}

INSTANTIATE_TEST_SUITE_P(WordSizes, FileHandlerTest, ::testing::Values(4, 8),
                         mirovell::test::wordSizeNames);

// The geometry lies before the second marker, so a root with fewer than two cannot be used. The
// message gives the number found and follows it in grammar: "1 marker", "0 markers".
TEST(FileHandler, RefusesARootWithOneMarker) {
  TempDir dir("handler");
  writeWords(dir / "d3plot", std::vector<float>{1.0f, -999999.0f, 2.0f});
  EXPECT_EQ(errorOf([&] { d3plot::FileHandler(dir / "d3plot", 4); }),
            "FileHandler::initializeEOF_:Too less eofs found in root! ('" + (dir / "d3plot").string() +
                "': 1 end-of-data marker found, 2 needed)");
  writeWords(dir / "d3plot", std::vector<float>{1.0f, 2.0f});
  EXPECT_EQ(errorOf([&] { d3plot::FileHandler(dir / "d3plot", 4); }),
            "FileHandler::initializeEOF_:Too less eofs found in root! ('" + (dir / "d3plot").string() +
                "': 0 end-of-data markers found, 2 needed)");
}

// The file's 8 bytes are no multiple of 6 either, but the message has to blame the word size, not
// the file size.
TEST(FileHandler, RefusesAnUnknownWordSize) {
  TempDir dir("handler");
  writeWords(dir / "d3plot", std::vector<float>{-999999.0f, -999999.0f});
  EXPECT_EQ(errorOf([&] { d3plot::FileHandler(dir / "d3plot", 6); }), "FileHandler::FileHandler::Unknown word size!");
}

// The folder is not taken as a file, which leaves the list without a first entry; the constructor
// lets out_of_range through.
TEST(FileHandler, ADirectoryAsRootIsAnEmptyFamily) {
  TempDir dir("handler");
  fs::create_directory(dir / "d3plot");
  EXPECT_THROW(d3plot::FileHandler(dir / "d3plot", 4), std::out_of_range);
}

// --- a family without holes ---------------------------------------------------------------------

struct Collected final : kvbase::utility::Diagnostics {
  // Keeps the warnings in a list, so a test can check both their text and that there were none.
  void warning(const std::string& text) override { warnings.push_back(text); }
  std::vector<std::string> warnings;
};

// "{d}" in a text stands for the family's directory.
std::string inDir(std::string text, const fs::path& dir) {
  // The search starts again from the front after each replacement, so it ends only if the
  // directory's path does not itself contain "{d}". The 3 is the length of that mark.
  for (std::size_t at; (at = text.find("{d}")) != std::string::npos;) text.replace(at, 3, dir.string());
  return text;
}

// bytes is the file size; the default of 8 makes an ordinary file, and 0 makes the empty one that
// the last cases need.
struct Continuation {
  std::string suffix;
  std::size_t bytes = 8;
};
struct HoleCase {
  const char* name;
  std::vector<Continuation> continuations;
  const char* error;    // "" when the family is complete
  const char* warning;  // "" when there is none
};

// Suffixes 01 to 99, then the given ones.
std::vector<Continuation> past99(std::vector<std::string> more) {
  // Two-digit padding gives 01 to 09, then 10 to 99, so a case only has to list what comes after
  // the change to three digits.
  std::vector<Continuation> c;
  for (int k = 1; k <= 99; ++k) c.push_back({fmt::format("{:02d}", k)});
  for (auto& m : more) c.push_back({std::move(m)});
  return c;
}

class FamilyHoles : public ::testing::TestWithParam<HoleCase> {};

TEST_P(FamilyHoles, AreRefusedNamingTheFileAndAnEmptyLastFileIsAWarning) {
  TempDir dir("family");
  // Two markers are the least a root needs to be accepted, so the outcome depends on the
  // continuations alone.
  writeWords(dir / "d3plot", std::vector<float>{1.0f, -999999.0f, -999999.0f, 2.0f});
  for (const Continuation& c : GetParam().continuations)
    writeWords(dir / ("d3plot" + c.suffix), std::vector<char>(c.bytes, 0));
  // Building the handler has to succeed even with holes; the family is judged only by
  // requireComplete.
  const d3plot::FileHandler files(dir / "d3plot", 4);
  Collected sink;
  // errorOf gives the text of the exception, or noError when the call returns normally.
  const std::string error = errorOf([&] { files.requireComplete(sink); });
  if (*GetParam().error)
    EXPECT_EQ(error, inDir(GetParam().error, dir.path()));
  else
    EXPECT_EQ(error, mirovell::test::noError);
  // The two outcomes are checked apart, so a refused family must not leave a warning as well.
  // front() in the failure message is evaluated only if the list is not empty.
  if (*GetParam().warning)
    EXPECT_EQ(sink.warnings, std::vector<std::string>{inDir(GetParam().warning, dir.path())});
  else
    EXPECT_TRUE(sink.warnings.empty()) << sink.warnings.front();
}

// With several gaps the first is named: after 02 comes 10, so 03 is missing, written with two
// digits; after 99 it is 100. The 30-digit suffix must sort last without overflowing. Places are
// compared as numbers, so 1 and 01 clash, and 00 clashes with the root at place 0. An empty file
// is an error when another follows it, because its states would be lost unnoticed, but only a
// warning at the end.
INSTANTIATE_TEST_SUITE_P(
    FileHandler, FamilyHoles,
    ::testing::Values(
        HoleCase{"root_alone", {}, "", ""},
        HoleCase{"two_continuations", {{"01"}, {"02"}}, "", ""},
        HoleCase{"three_digits_after_99", past99({"100", "101"}), "", ""},
        HoleCase{"first_continuation_missing", {{"02"}},
                 "FileHandler::requireComplete: the family of '{d}/d3plot' lacks '{d}/d3plot01': '{d}/d3plot02' "
                 "follows '{d}/d3plot', so the states of the missing file would be left out. Abort!",
                 ""},
        HoleCase{"numbers_jump", {{"01"}, {"02"}, {"10"}, {"100"}},
                 "FileHandler::requireComplete: the family of '{d}/d3plot' lacks '{d}/d3plot03': '{d}/d3plot10' "
                 "follows '{d}/d3plot02', so the states of the missing file would be left out. Abort!",
                 ""},
        HoleCase{"100_missing", past99({"101"}),
                 "FileHandler::requireComplete: the family of '{d}/d3plot' lacks '{d}/d3plot100': '{d}/d3plot101' "
                 "follows '{d}/d3plot99', so the states of the missing file would be left out. Abort!",
                 ""},
        HoleCase{"suffix_beyond_64_bits", {{"01"}, {"123456789012345678901234567890"}},
                 "FileHandler::requireComplete: the family of '{d}/d3plot' lacks '{d}/d3plot02': "
                 "'{d}/d3plot123456789012345678901234567890' follows '{d}/d3plot01', so the states of the missing "
                 "file would be left out. Abort!",
                 ""},
        HoleCase{"one_place_twice", {{"1"}, {"01"}, {"02"}},
                 "FileHandler::requireComplete: '{d}/d3plot1' and '{d}/d3plot01' both take place 1 of the family of "
                 "'{d}/d3plot': which of them holds its states is unknown. Abort!",
                 ""},
        HoleCase{"the_root_place_twice", {{"00"}, {"01"}},
                 "FileHandler::requireComplete: '{d}/d3plot' and '{d}/d3plot00' both take place 0 of the family of "
                 "'{d}/d3plot': which of them holds its states is unknown. Abort!",
                 ""},
        HoleCase{"empty_before_the_last", {{"01"}, {"02", 0}, {"03"}},
                 "FileHandler::requireComplete: '{d}/d3plot02' is empty (0 bytes), but '{d}/d3plot03' follows it in "
                 "the family of '{d}/d3plot', so the states of the empty file would be left out. Abort!",
                 ""},
        HoleCase{"empty_last", {{"01"}, {"02", 0}}, "",
                 "FileHandler::requireComplete: '{d}/d3plot02', the last file of the family of '{d}/d3plot', is "
                 "empty (0 bytes), as a solver that stopped while opening it leaves it: it holds no state"},
        HoleCase{"empty_only_continuation", {{"01", 0}}, "",
                 "FileHandler::requireComplete: '{d}/d3plot01', the last file of the family of '{d}/d3plot', is "
                 "empty (0 bytes), as a solver that stopped while opening it leaves it: it holds no state"}),
    mirovell::test::CaseNames{});

// How a name of the family is made something other than a regular file.
enum class Kind { Fifo, Folder, LinkToNothing };

struct NotRegularCase {
  const char* name;
  std::vector<std::string> regular;  // continuations written as regular files
  std::string odd;                   // the continuation made `kind`
  Kind kind;
  const char* error;
};

class FamilyNameNotARegularFile : public ::testing::TestWithParam<NotRegularCase> {};

// A continuation name that is a FIFO (reading it would wait for a writer), a folder or a dangling
// link holds no states that can be read: it is refused naming it and what it is, rather than
// being passed over (a missing last file) or reported as a missing file although its name is there.
TEST_P(FamilyNameNotARegularFile, IsRefusedNamingItAndWhatItIs) {
  const NotRegularCase& c = GetParam();
  TempDir dir("family");
  writeWords(dir / "d3plot", std::vector<float>{1.0f, -999999.0f, -999999.0f, 2.0f});
  // The regular continuations are not empty, so they cannot cause a warning or an error of their
  // own.
  for (const std::string& suffix : c.regular) writeWords(dir / ("d3plot" + suffix), std::vector<char>(8, 1));
  const fs::path odd = dir / ("d3plot" + c.odd);
  // The odd name is made directly in the file system. For the link, "gone" is never created, so
  // its target does not exist.
  switch (c.kind) {
    case Kind::Fifo: ASSERT_EQ(::mkfifo(odd.c_str(), 0644), 0) << std::strerror(errno); break;
    case Kind::Folder: fs::create_directory(odd); break;
    case Kind::LinkToNothing: fs::create_symlink(dir / "gone", odd); break;
  }
  // The handler has to come up beside the odd entry without waiting for a writer on the FIFO; the
  // refusal belongs to requireComplete.
  const d3plot::FileHandler files(dir / "d3plot", 4);
  Collected sink;
  EXPECT_EQ(errorOf([&] { files.requireComplete(sink); }), inDir(c.error, dir.path()));
  EXPECT_TRUE(sink.warnings.empty());
}

// The place in the message is the number in the suffix, so 03 is place 3. In the middle cases 02
// must be reported for what it is, not as missing. In the last case 02 really is missing, yet the
// FIFO at 100 is reported: odd entries come before gaps.
INSTANTIATE_TEST_SUITE_P(
    FileHandler, FamilyNameNotARegularFile,
    ::testing::Values(
        NotRegularCase{"fifo_as_the_last", {"01", "02"}, "03", Kind::Fifo,
                       "FileHandler::requireComplete: '{d}/d3plot03' is a named pipe (FIFO), not a regular file, but "
                       "its name makes it place 3 of the family of '{d}/d3plot', so the states of that place would "
                       "be left out. Abort!"},
        NotRegularCase{"fifo_in_the_middle", {"01", "03"}, "02", Kind::Fifo,
                       "FileHandler::requireComplete: '{d}/d3plot02' is a named pipe (FIFO), not a regular file, but "
                       "its name makes it place 2 of the family of '{d}/d3plot', so the states of that place would "
                       "be left out. Abort!"},
        NotRegularCase{"folder_as_the_only_continuation", {}, "01", Kind::Folder,
                       "FileHandler::requireComplete: '{d}/d3plot01' is a folder, not a regular file, but its name "
                       "makes it place 1 of the family of '{d}/d3plot', so the states of that place would be left "
                       "out. Abort!"},
        NotRegularCase{"link_to_nothing_in_the_middle", {"01", "03"}, "02", Kind::LinkToNothing,
                       "FileHandler::requireComplete: '{d}/d3plot02' is a symbolic link to nothing, not a regular "
                       "file, but its name makes it place 2 of the family of '{d}/d3plot', so the states of that "
                       "place would be left out. Abort!"},
        NotRegularCase{"fifo_behind_a_gap", {"01", "03"}, "100", Kind::Fifo,
                       "FileHandler::requireComplete: '{d}/d3plot100' is a named pipe (FIFO), not a regular file, "
                       "but its name makes it place 100 of the family of '{d}/d3plot', so the states of that place "
                       "would be left out. Abort!"}),
    mirovell::test::CaseNames{});

// A root that is not a regular file is no family, even when its continuations are: the first of
// them is not taken for the root.
TEST(FileHandler, RootThatIsAFifoIsNoFamilyBesideRegularContinuations) {
  TempDir dir("family");
  ASSERT_EQ(::mkfifo((dir / "d3plot").c_str(), 0644), 0) << std::strerror(errno);
  // The continuation has the two markers a root needs. Were it taken for the root, the handler
  // would be built without an error and the test would fail.
  writeWords(dir / "d3plot01", std::vector<float>{1.0f, -999999.0f, -999999.0f, 2.0f});
  EXPECT_EQ(errorOf([&] { d3plot::FileHandler(dir / "d3plot", 4); }),
            "FileHandler::FileHandler: '" + (dir / "d3plot").string() + "' is not a regular file of a d3plot family");
}

// These readers do not throw for short or missing files. Bytes 2 to 5 of a 4-byte file come back
// as 3, 4, 0, 0, so a caller cannot tell missing data from real zeros; where that matters,
// readFileSection is the one to use.
TEST(ReadFileBytes, ZeroFillPastTheEndAndForMissingFiles) {
  TempDir dir("bytes");
  writeWords(dir / "f", std::vector<std::uint8_t>{1, 2, 3, 4});
  const auto a = d3plot::readFileBytesAt(dir / "f", 2, 4);
  EXPECT_EQ(a, (std::vector<std::byte>{std::byte{3}, std::byte{4}, std::byte{0}, std::byte{0}}));
  const auto b = d3plot::readFileBytes(dir / "missing", 3);
  EXPECT_EQ(b, std::vector<std::byte>(3, std::byte{0}));
  const auto c = d3plot::readFileBytesAt(dir / "f", 100, 2);
  EXPECT_EQ(c, std::vector<std::byte>(2, std::byte{0}));
}

// The strict counterpart: a range that does not lie wholly in the file is an error, and the
// caller's label goes into the message.
TEST(ReadFileSection, ASectionBeyondTheEndNamesSectionFileAndSizes) {
  TempDir dir("bytes");
  writeWords(dir / "f", std::vector<std::uint8_t>{1, 2, 3, 4});
  EXPECT_EQ(errorOf([&] { d3plot::readFileSection(dir / "f", 2, 4, "the grid section"); }),
            "d3plot::readFileSection: the grid section needs bytes 2 to 6 of '" + (dir / "f").string() +
                "', but the file has 4 bytes");
  // Bytes 1 to 4 end exactly at the file's end, which is still allowed.
  EXPECT_EQ(d3plot::readFileSection(dir / "f", 1, 3, "x"),
            (std::vector<std::byte>{std::byte{2}, std::byte{3}, std::byte{4}}));
  // A corrupt count must not allocate: the size check comes first.
  EXPECT_THROW(d3plot::readFileSection(dir / "f", 0, std::int64_t{1} << 60, "x"), std::runtime_error);
  // A negative offset is refused although offset plus count, here 0, would lie within the file.
  EXPECT_THROW(d3plot::readFileSection(dir / "f", -1, 1, "x"), std::runtime_error);
}

TEST(ReadFileSection, OffsetsBeyondTwoGibibytes) {
  TempDir dir("bytes");
  const auto p = dir / "big";
  const std::int64_t offset = (std::int64_t{3} << 30) + 12;  // 3 GiB: beyond any 32-bit offset
  { std::ofstream(p, std::ios::binary); }
  std::error_code ec;
  // resize_file needs an existing file, which is why an empty one was created just above. The size
  // leaves room for exactly 8 bytes at the offset.
  fs::resize_file(p, static_cast<std::uintmax_t>(offset + 8), ec);  // sparse where supported
  if (ec) GTEST_SKIP() << "cannot create a 3 GiB sparse file here: " << ec.message();
  // The eight bytes differ and none is zero, so a read from an unwritten part of the file or in
  // the wrong order cannot match.
  const std::int64_t value = 0x0102030405060708;
  {
    // Opening for both reading and writing keeps the content; an output-only stream would cut the
    // file to zero and lose its size.
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(offset);
    f.write(reinterpret_cast<const char*>(&value), 8);
  }
  const auto bytes = d3plot::readFileSection(p, offset, 8, "a far word");
  std::int64_t back = 0;
  std::memcpy(&back, bytes.data(), 8);
  EXPECT_EQ(back, value);
  // Inside the file the lenient reader must return the same bytes, so it too has to handle offsets
  // beyond 32 bits.
  const auto zeroFilled = d3plot::readFileBytesAt(p, offset, 8);
  EXPECT_EQ(zeroFilled, bytes);
}

}  // namespace

namespace {

// The highest resident size of the process so far, which Linux gives in KiB. It never falls, so
// only the growth between two calls says something about the code between them.
long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A root file of more than 2 GiB (its states follow the titles): the markers beyond 2 GiB are
// found with their 64-bit word indices, and the scan does not hold the file in memory.
TEST(LargeFamily, RootBeyondTwoGibibytesIsScannedInBlocks) {
  TempDir dir("large");
  // Asks for more than the roughly 2.2 GiB written; with less room the test is skipped rather than
  // failed by a full disk.
  const std::uint64_t needed = (std::uint64_t{5} << 30);
  if (fs::space(dir.path()).available < needed) GTEST_SKIP() << "less than 5 GiB free for a 2.2 GiB database";
  mirovell::test::D3plotDescription d = mirovell::test::cubeModel(4);
  const std::int64_t valuesPerState = std::int64_t{1} << 20;  // 4 MiB per state
  // 2 GiB is passed at 512 states of 4 MiB; 540 states make 2160 MiB and put the last ones clearly
  // beyond it.
  d.numStates = 540;                                            // about 2.2 GiB
  d.statesPerFile = {d.numStates};
  // One value fewer than a state has words, because the time is written first.
  const std::vector<double> values(static_cast<std::size_t>(valuesPerState - 1), 0.25);
  d.state = [&](std::int64_t i, mirovell::test::StateSink& s) {
    s.real(static_cast<double>(i));
    s.reals(values);
  };
  const auto w = mirovell::test::writeD3plot(dir.path(), d);
  ASSERT_GT(fs::file_size(w.root()), std::uint64_t{1} << 31);

  // Taken after the database is written, so the writer's memory is already part of the starting
  // value.
  const long before = peakResidentKiB();
  const d3plot::FileHandler files(w.root(), 4);
  const auto markers = d3plot::EOFHandler::positions<float>(w.root());
  const long grown = peakResidentKiB() - before;
  // 64 MiB is far above a 1 MiB scan block and far below the file, so loading the root whole would
  // exceed it.
  EXPECT_LT(grown, 64 * 1024) << "the marker scan grew the peak resident size by " << grown << " KiB";

  // The geometry reader reads its section, not the root file.
  const d3plot::HeaderParser parser(w.root());
  const d3plot::AddressHandler address(parser);
  const d3plot::GridParser grid(files, address);
  EXPECT_EQ(grid.numAllNodes(), 8);
  const long grownByGeometry = peakResidentKiB() - before;
  EXPECT_LT(grownByGeometry, 64 * 1024) << "reading the geometry grew the peak resident size by " << grownByGeometry << " KiB";

  EXPECT_EQ(files.eof0(), w.eof0);
  EXPECT_EQ(files.eof1(), w.eof1);
  // The two around the geometry, and one behind the last state.
  ASSERT_EQ(markers.size(), 3u);
  // The states begin one word after the second marker, and 540 of them at 1048576 words each lead
  // to the closing marker.
  const std::int64_t last = w.eof1 + 1 + d.numStates * valuesPerState;
  EXPECT_EQ(markers[2], last);
  EXPECT_GT(markers[2] * 4, std::int64_t{1} << 31);
  // The last state's time word, read at its 64-bit byte offset.
  const auto bytes = d3plot::readFileSection(w.root(), (last - valuesPerState) * 4, 4, "the last time word");
  float t;
  std::memcpy(&t, bytes.data(), 4);
  EXPECT_EQ(t, static_cast<float>(d.numStates - 1));
}

}  // namespace
