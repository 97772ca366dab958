/*
 * Drives ascii::Parser with real files in a temporary directory and checks what it keeps and what
 * it prints on std::cerr. The path under test runs from a JSON parameter file to
 * app::AsciiParameters, and from the file named there to an app::Spcforc that is kept or dropped.
 * The outcome shows in ok(), parameters(), spcforc() and the captured warnings. CerrCapture must
 * exist before the parser, because the constructor does the reading and the warning. The last two
 * tests pass in a reading made beforehand, along with a cancel flag.
 */
#include "driver/ascii/parser.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "driver/ascii/input_file.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using mirovell::test::TempDir;

// Switches the current directory of the whole process for one scope, so that relative names
// resolve inside a temporary directory. Declare it after the TempDir: destructors run in reverse
// order, so the process has left the directory before the TempDir is destroyed.
class WorkingDirectory {
 public:
  // previous_ must be set before the body switches directory, or the destructor would have nothing
  // to go back to.
  explicit WorkingDirectory(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~WorkingDirectory() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

using mirovell::test::CerrCapture;

// Binary mode keeps line ends as given. The unnamed stream is closed at the end of the statement,
// so a parser built on the next line finds the full text on disk.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

const std::string spcforcText =
    " output at time =  0.00000E+00\n"
    " node=       2 local x,y,z forces =  1.0000E+00  2.0000E+00  3.0000E+00 setid        0\n"
    "\n";

// A parameter file with every key, naming `file`; `force` is the JSON text of "default_force".
std::string parameterText(const std::string& file, const std::string& force = "[0.0, 0.0, 0.0]") {
  nlohmann::json j = app::AsciiParameters{};
  j["spcforc"]["file"] = file;
  // Parsing force as JSON lets a test pass integers or an array of another length, such as four
  // numbers.
  j["spcforc"]["default_force"] = nlohmann::json::parse(force);
  return j.dump();
}

// The warning that the add-on is skipped, naming the parameter file.
std::string skipLine(const fs::path& parameterFile) {
  return "(WW) ascii::Parser: ascii data will be skipped! (parameter file '" + parameterFile.string() + "')\n";
}

}  // namespace

// The fourth number of default_force, 7, is dropped without a warning. A longer array is accepted,
// while the ForceTooShort case below shows that a shorter one is refused.
TEST(AsciiParser, ReadsParametersAndSpcforcAndIgnoresExtraForceComponents) {
  TempDir dir;
  write(dir.path() / "spcforc", spcforcText);
  write(dir.path() / "addon.json", parameterText((dir.path() / "spcforc").string(), "[1, 2.5, -3, 7]"));
  CerrCapture err;
  ascii::Parser parser(dir.path() / "addon.json");
  EXPECT_EQ(err.text(), "");
  ASSERT_TRUE(parser.ok());
  EXPECT_EQ(parser.parameters().spcforc.default_force, (std::array<double, 3>{1.0, 2.5, -3.0}));
  ASSERT_TRUE(parser.spcforc());
  std::array<double, 3> force{};
  ASSERT_TRUE(app::forceOf(parser.spcforc()->view(0.0), 1, force));
  EXPECT_EQ(force, (std::array<double, 3>{1.0, 2.0, 3.0}));
  std::ostringstream summary;
  EXPECT_EQ(&parser.printSummary(summary), &summary);
  EXPECT_EQ(summary.str(), "  -- spcforc: " + (dir.path() / "spcforc").string());
}

TEST(AsciiParser, GeneratedTemplateRoundTripsAndLooksForSpcforceInTheCurrentDirectory) {
  TempDir dir;
  // The generated parameter file and SPCFORCE are both named without a directory, so the switch
  // must come before the generator, the write and the parser.
  WorkingDirectory cwd(dir.path());
  std::ostringstream report;
  app::generateParameterFile(report, std::nullopt);
  write("SPCFORCE", spcforcText);
  CerrCapture err;
  ascii::Parser parser("default.ascii.parameter.json");
  EXPECT_EQ(err.text(), "");
  ASSERT_TRUE(parser.ok());
  EXPECT_EQ(parser.parameters(), app::AsciiParameters{});
  std::ostringstream summary;
  parser.printSummary(summary);
  EXPECT_EQ(summary.str(), "  -- spcforc: SPCFORCE");
}

TEST(AsciiParser, TextAfterTheFirstValueIsNotLookedAt) {
  TempDir dir;
  write(dir.path() / "spcforc", spcforcText);
  // The parser reads one JSON value and stops. A reader that insisted on the end of the file would
  // fail at the stray brace.
  write(dir.path() / "addon.json", parameterText((dir.path() / "spcforc").string()) + "\n} not json at all");
  CerrCapture err;
  ascii::Parser parser(dir.path() / "addon.json");
  EXPECT_TRUE(parser.ok());
  EXPECT_EQ(err.text(), "");
}

// The two stages fail separately: the parameters were read and stay available, and the missing
// force file alone makes ok() false. The specific warning comes first, then the skip line.
TEST(AsciiParser, MissingSpcforcFileKeepsTheReadParameters) {
  TempDir dir;
  fs::path missing = dir.path() / "no such spcforc";
  write(dir.path() / "addon.json", parameterText(missing.string(), "[4, 5, 6]"));
  CerrCapture err;
  ascii::Parser parser(dir.path() / "addon.json");
  EXPECT_FALSE(parser.ok());
  EXPECT_FALSE(parser.spcforc());
  EXPECT_EQ(parser.parameters().spcforc.file, missing.string());
  EXPECT_EQ(err.text(),
            "(WW) ascii::Parser: ascii::Parser::File '" + missing.string() + "' not found!\n" + skipLine(dir.path() / "addon.json"));
}

// The path exists, since it is the temporary directory itself, so a mere existence check would let
// it through.
TEST(AsciiParser, SpcforcFileThatIsADirectoryIsNotFound) {
  TempDir dir;
  write(dir.path() / "addon.json", parameterText(dir.path().string()));
  CerrCapture err;
  ascii::Parser parser(dir.path() / "addon.json");
  EXPECT_FALSE(parser.ok());
  EXPECT_EQ(err.text(),
            "(WW) ascii::Parser: ascii::Parser::File '" + dir.path().string() + "' not found!\n" + skipLine(dir.path() / "addon.json"));
}

// The file opens, but its node line says moments where forces is expected. Spcforc has then
// already printed its own warning, and the exact comparison proves that neither the parser's
// prefix nor the skip line is added to it.
TEST(AsciiParser, UnusableSpcforcFileIsDroppedWithItsOwnWarningOnly) {
  TempDir dir;
  write(dir.path() / "spcforc", " output at time = 0.0\n node= 1 local x,y,z moments = 1 2 3\n");
  write(dir.path() / "addon.json", parameterText((dir.path() / "spcforc").string()));
  CerrCapture err;
  ascii::Parser parser(dir.path() / "addon.json");
  EXPECT_FALSE(parser.ok());
  EXPECT_FALSE(parser.spcforc());
  EXPECT_EQ(err.text(), "(WW) Spcforc::Spcforc::parseNodeSet_:Cannot find force-key!\n");
}

TEST(AsciiParser, SpcforcFileWithoutBlocksIsUsable) {
  TempDir dir;
  write(dir.path() / "spcforc", " S P C   F O R C E   O U T P U T\n");
  write(dir.path() / "addon.json", parameterText((dir.path() / "spcforc").string()));
  CerrCapture err;
  ascii::Parser parser(dir.path() / "addon.json");
  EXPECT_TRUE(parser.ok());
  ASSERT_TRUE(parser.spcforc());
  EXPECT_TRUE(parser.spcforc()->blocks().empty());
  EXPECT_EQ(err.text(),
            "(WW) Spcforc::No block ' output at time = ...' found. No SPCFORC field will be added.\n");
}

TEST(AsciiParser, MissingParameterFile) {
  TempDir dir;
  // The second path is an existing directory, which must give the same message as an absent file.
  // The capture is made anew per round, so the first round's warnings do not reach the second
  // comparison.
  for (const fs::path& p : {dir.path() / "absent.json", dir.path()}) {
    CerrCapture err;
    ascii::Parser parser(p);
    EXPECT_FALSE(parser.ok());
    EXPECT_EQ(err.text(), "(WW) ascii::Parser: ascii::Parser::initalize_::Cannot read from file!\n" + skipLine(p)) << p;
  }
}

// One defective parameter text. The name ends the test name, so it must be unique and hold just
// letters, digits or underscores. libraryText is the JSON library's exception message, which the
// parser puts between its prefix and the skip line.
struct BadParameters {
  const char* name;
  const char* json;
  const char* libraryText;
};

class AsciiParserBadParameters : public ::testing::TestWithParam<BadParameters> {};

// Nothing read before the failure may stick. In ForceTooShort the file name "f" is valid, yet
// parameters() still equals the defaults and not a mixture.
TEST_P(AsciiParserBadParameters, WarnAndKeepTheDefaults) {
  TempDir dir;
  write(dir.path() / "addon.json", GetParam().json);
  CerrCapture err;
  ascii::Parser parser(dir.path() / "addon.json");
  EXPECT_FALSE(parser.ok());
  EXPECT_FALSE(parser.spcforc());
  EXPECT_EQ(parser.parameters(), app::AsciiParameters{});
  EXPECT_EQ(err.text(), std::string("(WW) ascii::Parser: ") + GetParam().libraryText + "\n" + skipLine(dir.path() / "addon.json"));
}

// Three sound entries without the enclosing braces, so that adjacent literals join into one
// document. A case adds its own default_force or leaves it out.
#define SPC_KEYS R"("file_acomment": "c", "file": "f", "default_force_acomment": "c")"

// Each text has a single defect, so the expected message does not depend on the order in which
// keys are read. The wording is nlohmann's own, and a library upgrade that rewords a message
// breaks the comparison. In Truncated the text is 18 characters long, so the end of input is met
// at column 19. In ForceTooShort two numbers fill indexes 0 and 1, so the read of index 2 fails.
INSTANTIATE_TEST_SUITE_P(
    AsciiParser, AsciiParserBadParameters,
    ::testing::Values(
        BadParameters{"Empty", "",
                      "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing "
                      "value - unexpected end of input; expected '[', '{', or a literal"},
        BadParameters{"Truncated", "{\"acomment\": \"x\", ",
                      "[json.exception.parse_error.101] parse error at line 1, column 19: syntax error while "
                      "parsing object key - unexpected end of input; expected string literal"},
        BadParameters{"Comment", "// parameters\n{}",
                      "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing "
                      "value - invalid literal; last read: '/'"},
        BadParameters{"NoAcomment", R"({"spcforc": {)" SPC_KEYS R"(, "default_force": [1, 2, 3]}})",
                      "[json.exception.out_of_range.403] key 'acomment' not found"},
        BadParameters{"NoSpcforc", R"({"acomment": "x"})", "[json.exception.out_of_range.403] key 'spcforc' not found"},
        BadParameters{"NoFile", R"({"acomment": "x", "spcforc": {"file_acomment": "c", "default_force_acomment": "c",
                                     "default_force": [1, 2, 3]}})",
                      "[json.exception.out_of_range.403] key 'file' not found"},
        BadParameters{"NoDefaultForce", R"({"acomment": "x", "spcforc": {)" SPC_KEYS R"(}})",
                      "[json.exception.out_of_range.403] key 'default_force' not found"},
        BadParameters{"TopLevelArray", "[1, 2]", "[json.exception.type_error.304] cannot use at() with array"},
        BadParameters{"AcommentNumber", R"({"acomment": 5, "spcforc": {)" SPC_KEYS R"(, "default_force": [1, 2, 3]}})",
                      "[json.exception.type_error.302] type must be string, but is number"},
        BadParameters{"SpcforcText", R"({"acomment": "x", "spcforc": "file"})",
                      "[json.exception.type_error.304] cannot use at() with string"},
        BadParameters{"FileNull", R"({"acomment": "x", "spcforc": {"file_acomment": "c", "file": null,
                                     "default_force_acomment": "c", "default_force": [1, 2, 3]}})",
                      "[json.exception.type_error.302] type must be string, but is null"},
        BadParameters{"ForceNotArray", R"({"acomment": "x", "spcforc": {)" SPC_KEYS R"(, "default_force": "0 0 0"}})",
                      "[json.exception.type_error.302] type must be array, but is string"},
        BadParameters{"ForceObject", R"({"acomment": "x", "spcforc": {)" SPC_KEYS R"(, "default_force": {"x": 1}}})",
                      "[json.exception.type_error.302] type must be array, but is object"},
        BadParameters{"ForceTooShort", R"({"acomment": "x", "spcforc": {)" SPC_KEYS R"(, "default_force": [1, 2]}})",
                      "[json.exception.out_of_range.401] array index 2 is out of range"},
        BadParameters{"ForceText", R"({"acomment": "x", "spcforc": {)" SPC_KEYS R"(, "default_force": ["1", 2, 3]}})",
                      "[json.exception.type_error.302] type must be number, but is string"},
        BadParameters{"ForceBoolean", R"({"acomment": "x", "spcforc": {)" SPC_KEYS R"(, "default_force": [1, true, 3]}})",
                      "[json.exception.type_error.302] type must be number, but is boolean"}),
    [](const auto& info) { return std::string(info.param.name); });

// The part before the NUL names a valid file. If the name were cut there like a C string, the
// parser would accept that file and ok() would be true. The warning shows the NUL as a backslash
// and a zero.
TEST(AsciiParser, FileNameWithNulIsNotCutShort) {
  TempDir dir;
  write(dir.path() / "spcforc", spcforcText);
  std::string name = (dir.path() / "spcforc").string() + std::string(1, '\0') + ".old";
  write(dir.path() / "addon.json", parameterText(name));
  CerrCapture err;
  ascii::Parser parser(dir.path() / "addon.json");
  EXPECT_FALSE(parser.ok());
  EXPECT_EQ(err.text(), "(WW) ascii::Parser: ascii::Parser::File '" + (dir.path() / "spcforc").string() +
                            "\\0.old' not found!\n" + skipLine(dir.path() / "addon.json"));
}

// The parser takes the run's reading of the parameter file and does not read the file again: a
// file gone (or a pipe emptied) since still gives the add-on.
TEST(AsciiParser, TakesTheRunsReadingOfTheParameterFile) {
  TempDir dir;
  write(dir.path() / "spcforc", spcforcText);
  write(dir.path() / "addon.json", parameterText((dir.path() / "spcforc").string()));
  const std::atomic<bool> neverCancelled{false};
  const app::ParameterFileReading reading = app::readParameterFile(dir.path() / "addon.json", neverCancelled);
  // With the file gone, a second open in the constructor would give the "Cannot read from file!"
  // warning and a false ok().
  fs::remove(dir.path() / "addon.json");
  CerrCapture err;
  ascii::Parser parser(reading, neverCancelled);
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(parser.ok());
}

// A reading or a spcforc FIFO that the run's flag ended stops the run: the parser throws and warns
// about nothing.
TEST(AsciiParser, CancelledWaitStopsTheRunWithoutWarnings) {
  TempDir dir;
  // Nobody opens the FIFO for writing, so an ordinary blocking open for reading would hang the
  // test. The parser has to heed the flag while it waits.
  ASSERT_EQ(::mkfifo((dir.path() / "spcforc.fifo").c_str(), 0600), 0);
  write(dir.path() / "addon.json", parameterText((dir.path() / "spcforc.fifo").string()));
  const std::atomic<bool> cancelled{true};
  app::ParameterFileReading ended;
  ended.file = dir.path() / "addon.json";
  ended.cancelled = true;
  ended.problem = "Cancelled";
  const std::atomic<bool> neverCancelled{false};
  const app::ParameterFileReading waitingForForces = app::readParameterFile(dir.path() / "addon.json", neverCancelled);
  ASSERT_TRUE(waitingForForces.parameters);
  CerrCapture err;
  // The two calls separate the causes. First the reading is marked cancelled while the flag is
  // false; then the reading is complete and the raised flag alone ends the wait for the FIFO.
  EXPECT_THROW(ascii::Parser(ended, neverCancelled), ascii::InputCancelled);
  EXPECT_THROW(ascii::Parser(waitingForForces, cancelled), ascii::InputCancelled);
  EXPECT_EQ(err.text(), "");
}
