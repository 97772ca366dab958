/*
 * Writes small databases into temporary folders and parses them back with HeaderParser. Each test
 * fills a D3plotDescription, writeD3plot turns it into files, and the parser gets the path of one
 * of them, sometimes after the file was cut short, locked or swapped for foreign bytes. The parser
 * is not told the word size: it has to find it by judging whether the control words make sense as
 * 4-byte or as 8-byte words, so many cases aim at that decision. Good files are compared word by
 * word and as printed text, refused ones by their complete error message.
 */
#include "reader/control_words.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "reader/des_control.hpp"
#include "tests/support/case_names.hpp"
#include "tests/support/d3plot_writer.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/support/ordinary_user.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using mirovell::test::D3plotDescription;
using mirovell::test::TempDir;

namespace {

using mirovell::test::errorOf;

// The parameter is the word size in bytes.
class ControlWordsBothSizes : public ::testing::TestWithParam<int> {};

TEST_P(ControlWordsBothSizes, ReadsEveryWordInTableOrder) {
  TempDir dir("control");
  D3plotDescription d;
  d.wordSize = GetParam();
  auto& c = d.control;
  c.title = "  a title  ";
  c.releaseNumber = "R9x ";
  c.INUM = 1;
  c.sourceVersion = 12345;
  // Give every one of the 49 words a distinct value so a shifted table shows.
  std::int64_t* words[] = {&c.NDIM, &c.NUMNP, &c.ICODE, &c.NGLBV, &c.IT, &c.IU, &c.IV, &c.IA, &c.NEL8,
                           &c.NUMMAT8, &c.NUMDS, &c.NUMST, &c.NV3D, &c.NEL2, &c.NUMMAT2, &c.NV1D, &c.NEL4,
                           &c.NUMMAT4, &c.NV2D, &c.NEIPH, &c.NEIPS, &c.MAXINT, &c.NMSPH, &c.NGPSPH,
                           &c.NARBS, &c.NELT, &c.NUMMATT, &c.NV3DT, &c.IOSHL[0], &c.IOSHL[1], &c.IOSHL[2],
                           &c.IOSHL[3], &c.IALEMAT, &c.NCFDV1, &c.NCFDV2, &c.NADAPT, &c.NMMAT,
                           &c.NUMFLUID, &c.INN, &c.NPEFG, &c.NEL48, &c.IDTDT, &c.EXTRA, &c.WORDS[0],
                           &c.WORDS[1], &c.WORDS[2], &c.WORDS[3], &c.WORDS[4], &c.WORDS[5]};
  // The words get 100, 101 and so on in table order, so a reader that is off by one position
  // returns a neighbour's value and fails.
  for (std::size_t i = 0; i < std::size(words); ++i) *words[i] = 100 + static_cast<std::int64_t>(i);
  // These overrides must follow the loop. A nonzero EXTRA or NPEFG would announce extra words or
  // DES data, which this description does not supply.
  c.NPEFG = 0;
  c.EXTRA = 0;
  c.NEL8 = -7;  // sign-extended from 4-byte words
  const auto written = mirovell::test::writeD3plot(dir.path(), d);

  const d3plot::HeaderParser parser(written.root());
  const auto& h = parser.header();
  EXPECT_EQ(parser.wordSize(), GetParam());
  EXPECT_EQ(h.wordSize, GetParam());
  // The title takes ten words, so 40 or 80 characters; the raw field keeps its full width, while
  // titleText() strips the blanks around the text.
  EXPECT_EQ(h.title.size(), static_cast<std::size_t>(10 * GetParam()));
  EXPECT_EQ(parser.titleText(), "a title");
  EXPECT_EQ(parser.versionText(), "R9x");
  EXPECT_EQ(h.runtime, c.runtime);
  EXPECT_EQ(h.sourceVersion, 12345);
  EXPECT_DOUBLE_EQ(h.version, 960.0);
  // at() is called here with a non-const header; the loop only reads through it.
  auto& mutableHeader = const_cast<d3plot::HeaderData&>(h);
  for (std::size_t i = 0; i < d3plot::controlWordTable.size(); ++i) {
    // words[i] points into the description, so the three overrides made after the numbering are
    // compared as well. The pointer list and controlWordTable have to keep the same order and
    // length.
    EXPECT_EQ(d3plot::controlWordTable[i].at(mutableHeader), *words[i]) << d3plot::controlWordTable[i].name;
  }
  EXPECT_EQ(h.NEL8, -7);
  EXPECT_EQ(h.numSolids(), 7);
  EXPECT_EQ(parser.extraHeader(), nullptr);
  EXPECT_EQ(parser.desHandler(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(WordSizes, ControlWordsBothSizes, ::testing::Values(4, 8),
                         mirovell::test::wordSizeNames);

// There is no full stop at the end because the tests add it when they build the whole message.
const std::string implausibleWords =
    "neither as 4-byte nor as 8-byte words do its control words hold a release text, a file type and a version "
    "of a d3plot database";

// One set of the three values that decide plausibility; name is used only as the test name.
struct Plausibility {
  const char* name;
  std::int64_t INUM;
  double version;
  const char* release;
  bool plausible;
};
class ControlWordPlausibility : public ::testing::TestWithParam<Plausibility> {};

TEST_P(ControlWordPlausibility, DecidesTheWordSize) {
  TempDir dir("plausible");
  D3plotDescription d;
  d.wordSize = 4;
  d.control.INUM = GetParam().INUM;
  d.control.version = GetParam().version;
  d.control.releaseNumber = GetParam().release;
  const auto written = mirovell::test::writeD3plot(dir.path(), d);
  if (GetParam().plausible) {
    EXPECT_EQ(d3plot::HeaderParser(written.root()).wordSize(), 4);
  } else {
    // The path is the one a dump would use; it is checked below to show that a refusal alone
    // creates no file.
    const auto dbg = written.root().string() + "_dbg.txt";
    EXPECT_EQ(errorOf([&] { d3plot::HeaderParser p(written.root()); }),
              "HeaderParser::HeaderParser::cannot determine word-size. '" + written.root().string() +
                  "' is not a d3plot database: " + implausibleWords + ".");
    EXPECT_FALSE(fs::exists(dbg)) << "written beside the input without being asked for";
  }
}

// Each row leaves the other two values acceptable, so one rule decides it. The release needs three
// letters or digits among its four characters: R9.1 has three, R..1 two. INUM passes at 26 and
// 1026 but not at 0, 27, 1000 or 1027. The version must lie strictly between 900 and 1000, and NaN
// fails because every ordering comparison with it is false.
INSTANTIATE_TEST_SUITE_P(
    Rules, ControlWordPlausibility,
    ::testing::Values(Plausibility{"ThreeAlnumOneOther", 1, 971.0, "R9.1", true},
                      Plausibility{"TwoAlnum", 1, 971.0, "R..1", false},
                      Plausibility{"Inum26", 26, 960.0, "R140", true},
                      Plausibility{"Inum1026", 1026, 960.0, "R140", true},
                      Plausibility{"Inum27", 27, 960.0, "R140", false},
                      Plausibility{"Inum1000", 1000, 960.0, "R140", false},
                      Plausibility{"Inum1027", 1027, 960.0, "R140", false},
                      Plausibility{"Inum0", 0, 960.0, "R140", false},
                      Plausibility{"Version900", 1, 900.0, "R140", false},
                      Plausibility{"Version1000", 1, 1000.0, "R140", false},
                      Plausibility{"Version900AndABit", 1, 900.5, "R140", true},
                      Plausibility{"VersionNaN", 1, std::numeric_limits<double>::quiet_NaN(), "R140", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControlWords, ThreeCharacterReleaseIsPlausible) {
  // "R14" and a NUL: three letters or digits of four.
  TempDir dir("plausible");
  D3plotDescription d;
  d.control.releaseNumber = "R14";
  const auto written = mirovell::test::writeD3plot(dir.path(), d);
  EXPECT_EQ(d3plot::HeaderParser(written.root()).versionText(), "R14");
}

TEST(ControlWords, EightByteDatabaseIsReadAnewAtTheSecondAttempt) {
  TempDir dir("control");
  D3plotDescription d;
  d.wordSize = 8;
  d.control.NUMNP = 5;
  const auto written = mirovell::test::writeD3plot(dir.path(), d);
  const d3plot::HeaderParser parser(written.root());
  EXPECT_EQ(parser.wordSize(), 8);
  EXPECT_EQ(parser.header().NUMNP, 5);
  // Ten words of 8 bytes give 80 characters; a title left over from a reading as 4-byte words
  // would have 40.
  EXPECT_EQ(parser.header().title.size(), 80u);
  // The rejected reading as 4-byte words must not leave a dump when the 8-byte reading succeeds.
  EXPECT_FALSE(fs::exists(written.root().string() + "_dbg.txt"));
}

TEST(ControlWords, ShortFileFailsThePlausibilityTest) {
  TempDir dir("control");
  const auto written = mirovell::test::writeD3plot(dir.path(), D3plotDescription{});
  // 40 bytes are fewer than 64 words of 4 bytes, the smaller of the two possible sizes, so the
  // message gives the length instead of judging the contents.
  mirovell::test::truncateFile(written.root(), 40);
  EXPECT_EQ(errorOf([&] { d3plot::HeaderParser p(written.root()); }),
            "HeaderParser::HeaderParser::cannot determine word-size. '" + written.root().string() +
                "' is not a d3plot database: it holds 40 bytes, fewer than the 256 bytes of the control words.");
}

// A root that does not open names itself and the system's reason; a file without read permission
// is opened by an ordinary user, as root reads through every permission bit.
struct UnopenableRoot {
  const char* name;
  std::function<fs::path(const fs::path& dir)> make;  // returns the root given to the parser
  // An errno value; its strerror text ends the expected message.
  int reason;
  bool asOrdinaryUser = false;
};

class ControlWordsUnopenable : public ::testing::TestWithParam<UnopenableRoot> {};

TEST_P(ControlWordsUnopenable, NamesPathAndReason) {
  const UnopenableRoot& c = GetParam();
  TempDir dir("control");
  // make has to prepare the folder before the path is used, and everything it creates lies inside
  // the temporary folder.
  const fs::path root = c.make(dir.path());
  const std::string expected =
      "d3plot::HeaderParser::Could not open file! '" + root.string() + "': " + std::strerror(c.reason);
  const auto parse = [&] { return errorOf([&] { d3plot::HeaderParser p(root); }); };
  if (!c.asOrdinaryUser) {
    EXPECT_EQ(parse(), expected);
    return;
  }
  // The callback reports through its return value: empty if the message is as expected, otherwise
  // the message itself, so a mismatch shows up in the failure output.
  EXPECT_EQ(mirovell::test::asOrdinaryUser([&] {
              const std::string error = parse();
              return error == expected ? std::string() : error;
            }),
            "");
}

INSTANTIATE_TEST_SUITE_P(
    ControlWords, ControlWordsUnopenable,
    ::testing::Values(UnopenableRoot{"missing", [](const fs::path& dir) { return dir / "d3plot"; }, ENOENT},
                      UnopenableRoot{"below_a_file",
                                     [](const fs::path& dir) {
                                       // The temporary stream closes at the end of the statement,
                                       // so the plain file exists before the path below it is
                                       // tried. A file cannot act as a folder, which gives ENOTDIR
                                       // and not ENOENT.
                                       std::ofstream(dir / "plain") << "a file, not a folder";
                                       return dir / "plain" / "d3plot";
                                     },
                                     ENOTDIR},
                      UnopenableRoot{"without_read_permission",
                                     [](const fs::path& dir) {
                                       const auto written = mirovell::test::writeD3plot(dir, D3plotDescription{});
                                       mirovell::test::handToOrdinaryUser(dir);
                                       // Without any permission bits the open fails with EACCES
                                       // even for the owner of the file.
                                       fs::permissions(written.root(), fs::perms::none);
                                       return written.root();
                                     },
                                     EACCES, true}),
    mirovell::test::CaseNames{});

// Files that are no d3plot database: the error says what the file is, and nothing is written beside
// it unless the rejected readings are asked for.
struct NotADatabase {
  const char* name;
  std::function<fs::path(const fs::path& dir)> make;  // returns the path given to the parser
  // Returns only the reason, without path or full stop. It takes the folder because some reasons
  // name the root file in it.
  std::function<std::string(const fs::path& dir)> why;
};

// Binary mode keeps the byte count exact, as the messages quote it; the stream is closed when the
// statement ends.
void writeBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// A family with two states in continuation files; `root` names the root file.
fs::path writeFamily(const fs::path& dir, int wordSize, const std::string& root = "d3plot") {
  D3plotDescription d;
  d.wordSize = wordSize;
  d.numStates = 2;
  d.rootName = root;
  // A time word and two global words per state.
  d.state = [](std::int64_t index, mirovell::test::StateSink& sink) {
    sink.real(0.5 * static_cast<double>(index));
    sink.real(1.0);
    sink.real(2.0);
  };
  // Returns the first continuation file, not the root, since that is the file wrongly handed to
  // the parser.
  return mirovell::test::writeD3plot(dir, d).files.at(1);
}

std::string pngBytes() {
  // The length is given because the header contains NUL bytes, at which a plain C string would
  // end: 8 bytes of signature, 4 of chunk length and 4 of chunk type make 16.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  // A fixed pattern, so each run sees the same bytes. With the header the file has 2016 bytes,
  // more than the 512 that 64 words of 8 bytes need, so the contents decide and not the length.
  for (int i = 0; i < 2000; ++i) png += static_cast<char>((i * 37 + 11) % 251);
  return png;
}

class NotADatabaseFile : public ::testing::TestWithParam<NotADatabase> {};

TEST_P(NotADatabaseFile, SaysWhatTheFileIsNotAndLeavesNoFileWithoutBeingAsked) {
  // Each round makes a new folder and a new input, so a dump from one round cannot affect the
  // other.
  for (const bool dump : {false, true}) {
    SCOPED_TRACE(dump ? "dump" : "no dump");
    TempDir dir("notdb");
    const fs::path input = GetParam().make(dir.path());
    const std::string dbg = input.string() + "_dbg.txt";
    std::string expected = "HeaderParser::HeaderParser::cannot determine word-size. '" + input.string() +
                           "' is not a d3plot database: " + GetParam().why(dir.path()) + ".";
    // The hint about the dump follows the full stop of the reason and appears only when a dump was
    // requested.
    if (dump) expected += " Check file: " + dbg;
    EXPECT_EQ(errorOf([&] { d3plot::HeaderParser p(input, dump); }), expected);
    // Covers both directions: the dump exists when requested and is absent otherwise.
    EXPECT_EQ(fs::exists(dbg), dump);
    if (dump) {
      std::ifstream in(dbg);
      std::stringstream text;
      text << in.rdbuf();
      // Both rejected readings have to be in the dump, and this holds for every row, the empty
      // file included.
      EXPECT_NE(text.str().find("Control words read as 4-byte words (not plausible):\n**\n"), std::string::npos)
          << text.str();
      EXPECT_NE(text.str().find("Control words read as 8-byte words (not plausible):\n**\n"), std::string::npos)
          << text.str();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    ControlWords, NotADatabaseFile,
    ::testing::Values(
        NotADatabase{"Empty",
                     [](const fs::path& dir) {
                       writeBytes(dir / "d3plot", "");
                       return dir / "d3plot";
                     },
                     [](const fs::path&) { return std::string("the file is empty"); }},
        NotADatabase{"ShortText",
                     [](const fs::path& dir) {
                       // Sixteen characters and a newline make the 17 bytes named in the reason.
                       writeBytes(dir / "notes.txt", "just a few words\n");
                       return dir / "notes.txt";
                     },
                     [](const fs::path&) {
                       return std::string("it holds 17 bytes, fewer than the 256 bytes of the control words");
                     }},
        NotADatabase{"LongText",
                     [](const fs::path& dir) {
                       std::string text;
                       // The forty lines add up to 670 bytes, so the text is long enough for both
                       // word sizes and is refused for its contents.
                       for (int i = 0; i < 40; ++i) text += "*KEYWORD line " + std::to_string(i) + "\n";
                       writeBytes(dir / "model.k", text);
                       return dir / "model.k";
                     },
                     [](const fs::path&) { return implausibleWords; }},
        NotADatabase{"Png",
                     [](const fs::path& dir) {
                       writeBytes(dir / "picture.png", pngBytes());
                       return dir / "picture.png";
                     },
                     [](const fs::path&) { return implausibleWords; }},
        NotADatabase{"Continuation4",
                     [](const fs::path& dir) { return writeFamily(dir, 4); },
                     [](const fs::path& dir) {
                       // The reason names the root to use instead, which is more help than a
                       // remark about length or implausible words.
                       return "it is a continuation file of the d3plot family of '" + (dir / "d3plot").string() +
                              "'; convert that root file";
                     }},
        NotADatabase{"Continuation8",
                     [](const fs::path& dir) { return writeFamily(dir, 8); },
                     [](const fs::path& dir) {
                       return "it is a continuation file of the d3plot family of '" + (dir / "d3plot").string() +
                              "'; convert that root file";
                     }},
        NotADatabase{"ContinuationOfRootEndingInDigits",
                     [](const fs::path& dir) { return writeFamily(dir, 4, "run2"); },
                     [](const fs::path& dir) {
                       // The digit at the end of run2 belongs to the root's name. Dropping all
                       // trailing digits from the continuation's name would lead to run, which
                       // does not exist.
                       return "it is a continuation file of the d3plot family of '" + (dir / "run2").string() +
                              "'; convert that root file";
                     }},
        NotADatabase{"DigitsWithoutRoot",
                     [](const fs::path& dir) {
                       const fs::path continuation = writeFamily(dir, 4);
                       // Without the root beside it, a numbered name is no proof of a family, so
                       // the general reason is expected.
                       fs::remove(dir / "d3plot");
                       // Long enough for the control words, so that only the name could tell.
                       std::ofstream(continuation, std::ios::binary | std::ios::app) << std::string(512, '\x01');
                       return continuation;
                     },
                     [](const fs::path&) { return implausibleWords; }}),
    [](const auto& info) { return std::string(info.param.name); });

class ExtraWords : public ::testing::TestWithParam<int> {};

TEST_P(ExtraWords, AreReadAfterTheControlWordsAndPrinted) {
  TempDir dir("extra");
  D3plotDescription d;
  d.wordSize = GetParam();
  d.control.EXTRA = 64;
  // Word i holds i - 3, so a value reveals its position: KINENG is word 17 with 14, and UNUSED
  // starts at word 18 with 15 and ends at word 63 with 60. The negative ones at the start also
  // test the sign of 4-byte words.
  for (std::size_t i = 0; i < 64; ++i) d.extraWords[i] = static_cast<std::int64_t>(i) - 3;
  const auto written = mirovell::test::writeD3plot(dir.path(), d);
  const d3plot::HeaderParser parser(written.root());
  ASSERT_NE(parser.extraHeader(), nullptr);
  const auto& e = *parser.extraHeader();
  EXPECT_EQ(e.NEL20, -3);
  EXPECT_EQ(e.NT3D, -2);
  EXPECT_EQ(e.NEIPB, 0);
  EXPECT_EQ(e.KINENG, 14);
  EXPECT_EQ(e.UNUSED[0], 15);
  EXPECT_EQ(e.UNUSED[45], 60);
  std::ostringstream os;
  parser.print(os);
  const auto text = os.str();
  // rfind with position 0 can match at the start only, so this is a test for a prefix.
  EXPECT_EQ(text.rfind("H E A D E R   D A T A\n---------------------\n**\n", 0), 0u);
  EXPECT_NE(text.find("\n\nE X T R A   H E A D E R   D A T A\n---------------------------------\nNEL20     : -3\nNT3D      : -2\n"),
            std::string::npos);
  // The index is padded to two places to keep the colons aligned.
  EXPECT_NE(text.find("KINENG    : 14\nUNUSED[ 0]: 15\n"), std::string::npos);
  EXPECT_NE(text.find("UNUSED[45]: 60\n\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(WordSizes, ExtraWords, ::testing::Values(4, 8),
                         mirovell::test::wordSizeNames);

TEST(ControlWords, TruncatedExtraWordsAreRefused) {
  TempDir dir("extra");
  D3plotDescription d;
  d.control.EXTRA = 64;
  const auto written = mirovell::test::writeD3plot(dir.path(), d);
  // The 64 control words end at byte 256 and stay intact, so the word size is still found. The
  // extra words need another 256 bytes, of which 44 are left.
  mirovell::test::truncateFile(written.root(), 300);
  EXPECT_EQ(errorOf([&] { d3plot::HeaderParser p(written.root()); }),
            "d3plot::readFileSection: the extra control words needs bytes 256 to 512 of '" +
                written.root().string() + "', but the file has 300 bytes");
}

TEST(ControlWords, DesControlDataFollowTheExtraWords) {
  TempDir dir("des");
  D3plotDescription d;
  // With EXTRA set as well, the DES data start only after both groups of words, so a reader that
  // skips the extra words would take them for DES data.
  d.control.EXTRA = 64;
  d.control.NPEFG = 1000000;
  mirovell::test::DESBlock block;
  // The four counts add up to two variables, which matches the two flags and the two names.
  block.NGPV = 1; block.NGEV = 0; block.NSPV = 0; block.NSEV = 1;
  block.flags = {2, 12};
  block.names = {"radius", "vel"};
  d.desControl = mirovell::test::desControlWords(1, {block});
  const auto written = mirovell::test::writeD3plot(dir.path(), d);
  const d3plot::HeaderParser parser(written.root());
  // ASSERT guards the dereferences that follow.
  ASSERT_NE(parser.desHandler(), nullptr);
  EXPECT_EQ(parser.desHandler()->numControlBlocks(), 1u);
  // 1 + 8 + 9 * 2 = 27 words for one block with two variables.
  EXPECT_EQ(parser.desHandler()->sizeNPEFG(), 1 + 8 + 9 * 2);
  // Names come back at a fixed width of eight characters, filled up with underscores.
  EXPECT_EQ(parser.desHandler()->controlBlock(0).variables.at(1).name, "vel_____");
}

TEST(ControlWords, PrintOfTheControlWords) {
  TempDir dir("print");
  D3plotDescription d;
  d.control.title = "print me";
  d.control.runtime = 0;
  d.control.NUMNP = 17;
  d.control.IOSHL = {1000, 999, 0, 1000};
  d.control.WORDS = {1, 2, 3, 4, 5, 6};
  const auto written = mirovell::test::writeD3plot(dir.path(), d);
  const d3plot::HeaderParser parser(written.root());
  std::ostringstream os;
  parser.header().print(os);
  const auto text = os.str();
  const std::string head = "**\n**   D 3 P L O T -- H E A D E R   (single precision)\n**\ntitle: print me";
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  // The expected date comes from runtimeText because its text depends on the local time zone. That
  // text already ends in a newline, so INUM follows directly.
  EXPECT_NE(text.find("\nruntime: " + d3plot::runtimeText(0) +
                      "INUM: 1\nsourceVersion: 0\nreleaseNumber: R14\nversion: 960\nNDIM: 4\nNUMNP: 17\nICODE: 6\n"),
            std::string::npos)
      << text;
  // The lists print a blank after every value, the last one too.
  EXPECT_NE(text.find("\nNV3DT: 0\nIOSHL: 1000 999 0 1000 \nIALEMAT: 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nEXTRA: 0\nWORDS: 1 2 3 4 5 6 \n"), std::string::npos) << text;
  // The expected ending is 21 characters long; comparing it shows that nothing is printed after
  // WORDS.
  EXPECT_EQ(text.substr(text.size() - 21), "\nWORDS: 1 2 3 4 5 6 \n");
}

TEST(ControlWords, RuntimeTheCLibraryCannotConvertPrintsItsValue) {
  d3plot::HeaderData h(8);
  h.runtime = std::int64_t{1} << 62;
  // Unlike creationDate, this text keeps the newline at its end, in the fallback as well, so the
  // printed header does not run into the INUM line.
  EXPECT_EQ(d3plot::runtimeText(h.runtime), "4611686018427387904\n");
  std::ostringstream os;
  EXPECT_NO_THROW(h.print(os));
  EXPECT_NE(os.str().find("\nruntime: 4611686018427387904\nINUM: 0\n"), std::string::npos);
}

}  // namespace
