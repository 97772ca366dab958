/*
 * Runs the converter's command-line parser on made-up argument lists and checks the resulting
 * fields, the errors and the help text. Tests that need only the fields or the exception go
 * through the parse helper, which builds an Argv and a fresh parser for each call. Tests of
 * printed output keep their own parser, because the library's exit, which writes the text and
 * gives the status, is called on the app the parser holds after parsing.
 */
#include "console/command_line.hpp"
#include "tests/support/case_names.hpp"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Presents strings as the argc and argv of main. The pointers refer to the characters inside
// storage, so storage must not change after construction, and a copy would still point into the
// object it was copied from. No null pointer follows the last argument; a reader has to go by
// argc.
struct Argv {
  explicit Argv(std::vector<std::string> args) : storage(std::move(args)) {
    for (auto& a : storage) pointers.push_back(a.c_str());
  }
  int argc() const { return static_cast<int>(pointers.size()); }
  const char* const* argv() const { return pointers.data(); }
  std::vector<std::string> storage;
  std::vector<const char*> pointers;
};

// Puts the program name in front, as the library takes the first entry for it and not for an
// argument. A parse error leaves through here as an exception.
app::ConverterArguments parse(std::vector<std::string> args) {
  args.insert(args.begin(), "mirovell");
  Argv argv(args);
  app::CommandLineParser parser;
  return parser.parse("mirovell", argv.argc(), argv.argv());
}

// A newline at the very end adds no row, so an empty last row means that the text ends with two
// newlines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

TEST(CommandLine, NoArgumentsKeepsEveryPreset) {
  auto a = parse({});
  EXPECT_TRUE(a.d3plotname.empty());
  EXPECT_FALSE(a.verbose || a.dry || a.split || a.updateCheck || a.generate || a.keepGpFields);
  EXPECT_TRUE(a.postprocess);
  EXPECT_EQ(a.timeStep, -1);
  EXPECT_EQ(a.beginStep, 0);
  // With -1 refused on the command line, as the step cases below check, this value can only be the
  // preset.
  EXPECT_EQ(a.endStep, -1);
  EXPECT_EQ(a.incrementStep, 1);
  EXPECT_FALSE(a.addon || a.outbasename || a.logfile);
}

TEST(CommandLine, EveryOptionReachesItsField) {
  // The three step values differ from each other and from the presets, so a value stored in the
  // wrong field shows. The -p option has its own test.
  auto a = parse({"run/d3plot", "-d", "-v", "-s", "-u", "-b", "2", "-e", "9", "-i", "3", "-k", "-o", "out/base",
                  "-a", "params.json", "-g", "-l", "log.txt"});
  EXPECT_EQ(a.d3plotname, "run/d3plot");
  EXPECT_TRUE(a.dry && a.verbose && a.split && a.updateCheck && a.keepGpFields && a.generate);
  EXPECT_EQ(a.beginStep, 2);
  EXPECT_EQ(a.endStep, 9);
  EXPECT_EQ(a.incrementStep, 3);
  // An optional without a value compares unequal to any path, so this also checks that the option
  // was stored at all.
  EXPECT_EQ(a.outbasename, std::filesystem::path("out/base"));
  EXPECT_EQ(a.addon, std::filesystem::path("params.json"));
  EXPECT_EQ(a.logfile, std::filesystem::path("log.txt"));
  EXPECT_EQ(a.timeStep, -1);
}

TEST(CommandLine, PostprocessOffOnlyThroughExplicitFalse) {
  EXPECT_TRUE(parse({"-p"}).postprocess);
  EXPECT_FALSE(parse({"--postprocess=false"}).postprocess);
}

TEST(CommandLine, NonAsciiPathsArriveUnchanged) {
  // Written as escapes so that the bytes do not depend on the source encoding. A hex escape runs
  // on through every following hex digit, so a letter from a to f directly after one would change
  // the string.
  const std::string name = "r\xC3\xA9sultat/\xE6\x97\xA5\xE6\x9C\xAC/d3plot";
  auto a = parse({name, "-o", name + "_out", "-l", name + ".log"});
  EXPECT_EQ(a.d3plotname.string(), name);
  EXPECT_EQ(a.outbasename->string(), name + "_out");
  EXPECT_EQ(a.logfile->string(), name + ".log");
}

// The kind serves as failure text and as source of the case name, so it must stay distinct for
// each line.
struct BadLine {
  std::vector<std::string> args;
  const char* kind;
};

class CommandLineErrors : public ::testing::TestWithParam<BadLine> {};

// ParseError is the base of the library's error classes, so the test accepts whichever kind a bad
// line raises.
TEST_P(CommandLineErrors, RaiseTheLibrarysParseError) {
  EXPECT_THROW(parse(GetParam().args), CLI::ParseError) << GetParam().kind;
}

INSTANTIATE_TEST_SUITE_P(Console, CommandLineErrors,
                         ::testing::Values(BadLine{{"--nonsense"}, "unknown option"},
                                           BadLine{{"a", "b"}, "extra positional"},
                                           BadLine{{"-b", "x"}, "not an integer"},
                                           BadLine{{"-e"}, "missing value"},
                                           BadLine{{"-i", "0"}, "stride 0"},
                                           BadLine{{"-i", "-2"}, "negative stride"}),
                         [](const auto& info) { return mirovell::test::caseName(info.param.kind); });

TEST(CommandLine, StrideErrorSaysWhatIsWrong) {
  try {
    parse({"-i", "0"});
    FAIL() << "no error";
  } catch (const CLI::ParseError& e) {
    // Searched for, not compared whole, because the library may put the option's name around the
    // text.
    EXPECT_NE(std::string(e.what()).find("the stride must be 1 or more, got 0"), std::string::npos) << e.what();
    EXPECT_NE(e.get_exit_code(), 0);
  }
}

TEST(CommandLine, HelpHasBannerOptionsAndTerminationLine) {
  Argv argv({"mirovell", "--help"});
  app::CommandLineParser parser;
  try {
    parser.parse("mirovell", argv.argc(), argv.argv());
    FAIL() << "no help request";
  } catch (const CLI::CallForHelp& e) {
    std::ostringstream out, err;
    // A help request travels as an exception too, but exit answers it with status 0 and writes to
    // the first stream.
    EXPECT_EQ(parser.app().exit(e, out, err), 0);
    auto rows = lines(out.str());
    // Stops the test before the fixed row indices below could run past a short help text.
    ASSERT_GT(rows.size(), 20u);
    // 68 dashes and two plus signs make 70 columns, the width of the termination line too; the
    // banner's frame closes at row 10.
    EXPECT_EQ(rows[0], "+" + std::string(68, '-') + "+");
    EXPECT_EQ(rows[10], rows[0]);
    EXPECT_NE(out.str().find("Print this help message and exit"), std::string::npos);
    EXPECT_NE(out.str().find("-i,--incrementStep INT"), std::string::npos);
    EXPECT_NE(out.str().find("at Gaussian points will be evaluated and exported [true]"), std::string::npos);
    // The help ends with one empty line before the termination line and one after it.
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[rows.size() - 1], "");
    EXPECT_EQ(rows[rows.size() - 2].substr(0, 35), "N O R M A L   T E R M I N A T I O N");
    EXPECT_EQ(rows[rows.size() - 2].size(), 70u);
    EXPECT_EQ(rows[rows.size() - 3], "");
    EXPECT_NE(rows[rows.size() - 4], "");
  }
}

// Asking for the app is an error until parse has been called.
TEST(CommandLine, AppBeforeParseThrows) {
  app::CommandLineParser parser;
  try {
    parser.app();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "app::CommandLineParser::CLI::App not available");
  }
}

// State numbers count from 0: a negative begin or end step, and a stride below 1, are command-line
// errors of the library, answered with its message and status; 0 is a state like any other. A
// number beyond what the option holds is the library's conversion error, naming the range.
struct StepCase {
  const char* name;
  std::vector<std::string> args;
  bool refused;
  const char* says = "";  // what the refusal says is wrong
  CLI::ExitCodes code = CLI::ExitCodes::ValidationError;
};

class StepOptions : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepOptions, NegativeStepsAreCommandLineErrors) {
  std::vector<std::string> args = GetParam().args;
  args.insert(args.begin(), {"mirovell", "run/d3plot"});
  Argv argv(args);
  app::CommandLineParser parser;
  // For an accepted line the expected text and exit code are not looked at.
  if (!GetParam().refused) {
    EXPECT_NO_THROW(parser.parse("mirovell", argv.argc(), argv.argv()));
    return;
  }
  try {
    parser.parse("mirovell", argv.argc(), argv.argv());
    ADD_FAILURE() << "accepted";
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    // The app must still be there after a failed parse, since the message is produced through it.
    const int status = parser.app().exit(e, out, err);
    EXPECT_EQ(status, static_cast<int>(GetParam().code)) << err.str();
    EXPECT_NE(status, 0);
    EXPECT_NE(status, 1);
    // The first two characters name a short option, such as -b; for a long one they are only the
    // two dashes.
    EXPECT_NE(err.str().find(GetParam().args.front().substr(0, 2)), std::string::npos) << err.str();
    EXPECT_NE(err.str().find(GetParam().says), std::string::npos) << err.str();
    // Not the library's range check, whose upper end is the largest double written out.
    EXPECT_FALSE(std::regex_search(err.str(), std::regex("[0-9]{20}"))) << err.str();
    EXPECT_EQ(out.str(), "");
  }
}

// The values sit at the edges of a 32-bit integer: 2147483647 is accepted, one more is a
// conversion error. 4294967297 is 2^32 + 1, which cut to 32 bits would be a valid stride of 1, so
// its refusal shows that nothing is cut. A number far below 0 gets the "0 or more" message, not
// the conversion error. The names go to the test library as they are, so they need to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, StepOptions,
    ::testing::Values(StepCase{"begin_minus_3", {"-b", "-3"}, true, "the step must be 0 or more, got -3"},
                      StepCase{"end_minus_1", {"-e", "-1"}, true, "the step must be 0 or more, got -1"},
                      StepCase{"long_begin_minus_1", {"--beginStep=-1"}, true, "the step must be 0 or more, got -1"},
                      StepCase{"long_end_minus_7", {"--endStep", "-7"}, true, "the step must be 0 or more, got -7"},
                      StepCase{"stride_minus_2", {"-i", "-2"}, true, "the stride must be 1 or more, got -2"},
                      StepCase{"begin_0_end_0", {"-b", "0", "-e", "0"}, false},
                      StepCase{"begin_999", {"-b", "999"}, false},
                      StepCase{"begin_at_the_top_of_the_range", {"-b", "2147483647"}, false},
                      StepCase{"end_far_below_0", {"-e", "-99999999999"}, true,
                               "the step must be 0 or more, got -99999999999"},
                      StepCase{"end_beyond_the_range", {"-e", "99999999999"}, true,
                               "Could not convert: --endStep = 99999999999 (the step must be 0 to 2147483647)",
                               CLI::ExitCodes::ConversionError},
                      StepCase{"begin_just_beyond_the_range", {"--beginStep", "2147483648"}, true,
                               "Could not convert: --beginStep = 2147483648 (the step must be 0 to 2147483647)",
                               CLI::ExitCodes::ConversionError},
                      StepCase{"stride_beyond_the_range", {"-i", "4294967297"}, true,
                               "Could not convert: --incrementStep = 4294967297 (the stride must be 1 to 2147483647)",
                               CLI::ExitCodes::ConversionError}),
    [](const auto& info) { return std::string(info.param.name); });
