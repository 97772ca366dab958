/*
 * Checks the add-on's parameter file in both directions: the template that is generated and the
 * reading a run makes of such a file. The first half compares the written text and the report with
 * exact strings, then parses the text back into parameters. The second half passes a file to
 * readParameterFile and takes the spcforc name from the result, or from the path directly.
 * Refusals are compared as whole messages ending in the system's or the JSON library's reason. In
 * the FIFO tests a second thread plays the writer or sets the cancel flag, and is joined before
 * the results are checked.
 */
#include "driver/ascii/parameters.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/ordinary_user.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using mirovell::test::TempDir;

// Runs the test body in another working directory and comes back afterwards.
class WorkingDirectory {
 public:
  // previous_ is set in the initializer list, before the body changes directory, so it holds the
  // old directory. The working directory belongs to the whole process, so other threads see the
  // change too.
  explicit WorkingDirectory(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~WorkingDirectory() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// string, so a missing file shows up as a failed comparison and not as an exception.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The template as the user sees it: sorted keys, 4-blank indentation, one array element per line,
// the backslash of the file comment escaped, no line end after the closing brace.
const std::string expectedTemplate = R"json({
    "acomment": "THESE PARAMETERS ARE USED TO INCLUDE DATA FROM ADDITIONAL ASCII-FILES THAT ARE NOT PART OF LS-DYNA'S D3PLOT-BINARIES. CURRENTLY, ONLY 'SPCFORCE'-FILES ARE PROCESSED, BUT THE INTERFACE IS INTENDED TO DEAL WITH OTHER FILES, TOO. THE 'ACOMMENT'-FIELD IS WHAT IT IS...JUST A COMMENT.",
    "spcforc": {
        "default_force": [
            0.0,
            0.0,
            0.0
        ],
        "default_force_acomment": "The spcforces are typically only a subset of nodal values. Define an extension (arbitrary, but constant) for all other nodes here.",
        "dim": 3,
        "file": "SPCFORCE",
        "file_acomment": "The forces will be read from this input file (absolute path; backspaces and whitespaces must be escaped with a backspace, i.e. '\\')"
    }
})json";

}  // namespace

TEST(AsciiParameters, DefaultTextsHaveTheirLengths) {
  app::AsciiParameters p;
  EXPECT_EQ(p.acomment.size(), 279u);
  EXPECT_EQ(p.spcforc.file_acomment.size(), 131u);
  // In memory the text ends with one backslash between two quotes and a closing parenthesis, four
  // characters. The JSON dump doubles that backslash, which is why expectedTemplate shows two.
  EXPECT_EQ(p.spcforc.file_acomment.substr(p.spcforc.file_acomment.size() - 4), "'\\')");
  EXPECT_EQ(p.spcforc.default_force_acomment.size(), 130u);
  EXPECT_EQ(p.spcforc.file, "SPCFORCE");
  EXPECT_EQ(p.spcforc.default_force, (std::array<double, 3>{0.0, 0.0, 0.0}));
}

TEST(AsciiParameters, TemplateTextIsExact) { EXPECT_EQ(app::parameterTemplateText(), expectedTemplate); }

TEST(AsciiParameters, JsonRoundTripKeepsEveryMemberAndIgnoresDim) {
  app::AsciiParameters p;
  p.acomment = "note";
  p.spcforc.file = "/data/run 1/spcforc";
  p.spcforc.file_acomment = "a\\b";
  p.spcforc.default_force_acomment = "c";
  p.spcforc.default_force = {1.5, -2.0, 1e-300};
  nlohmann::json j = p;
  // The dimension is written as the number 3, although the test sets no such member on the
  // parameters.
  EXPECT_EQ(j.at("spcforc").at("dim"), 3);
  // A string here would make a numeric read of this key throw, so the successful conversion below
  // shows that the value is not used as a number.
  j["spcforc"]["dim"] = "ignored";
  j["unknown"] = 1;
  // The values pass through a JSON object and not through text, so 1e-300 is compared without any
  // rounding by printing.
  EXPECT_EQ(j.get<app::AsciiParameters>(), p);
}

TEST(AsciiParameters, GenerateWithoutPathWritesDefaultNameInCurrentDirectory) {
  TempDir dir;
  // Declared after the TempDir and therefore destroyed before it: the process has left the
  // directory by the time the TempDir goes.
  WorkingDirectory cwd(dir.path());
  std::ostringstream report;
  app::generateParameterFile(report, std::nullopt);
  EXPECT_EQ(slurp(dir.path() / "default.ascii.parameter.json"), expectedTemplate);
  EXPECT_EQ(report.str(),
            "\nImplement JSON generator!\n  -- output written to: \"default.ascii.parameter.json\"\n");
}

TEST(AsciiParameters, GenerateOverwritesGivenPathAndQuotesItInTheReport) {
  TempDir dir;
  fs::path target = dir.path() / "my \"addon\".json";
  // The temporary stream closes at the end of the statement, so the old content is on disk before
  // the generator replaces it.
  std::ofstream(target) << "old content that is longer than nothing";
  std::ostringstream report;
  app::generateParameterFile(report, target);
  EXPECT_EQ(slurp(target), expectedTemplate);
  // The report puts a backslash before each quote of the file name: my "addon".json appears as my
  // \"addon\".json. The directory part is inserted unescaped, so the expectation relies on its
  // having no quotes or backslashes.
  EXPECT_EQ(report.str(), "\nImplement JSON generator!\n  -- output written to: \"" + dir.path().string() +
                              "/my \\\"addon\\\".json\"\n");
  // The template reads back as the defaults.
  std::ifstream in(target);
  EXPECT_EQ(nlohmann::json::parse(in).get<app::AsciiParameters>(), app::AsciiParameters{});
}

struct UnwritableTarget {
  const char* name;
  const char* relative;  // below the temporary directory, which holds a regular file "plain"
  int reason;            // errno the refusal names
  bool fifo = false;     // the target is a FIFO that nobody reads
  bool lockedFolder = false;  // the target's folder "locked" is read-only, and an ordinary user generates
};

class AsciiTemplateFailure : public ::testing::TestWithParam<UnwritableTarget> {};

// One body serves targets that fail at different points, from a missing folder to a FIFO. The
// setup steps depend on the two flags, and the expected message differs only in path and errno
// text.
TEST_P(AsciiTemplateFailure, IsAnErrorAndReportsNothing) {
  const UnwritableTarget& c = GetParam();
  TempDir dir;
  std::ofstream(dir.path() / "plain") << "x";
  fs::path target = dir.path() / c.relative;
  if (c.fifo) ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
  if (c.lockedFolder) {
    fs::create_directories(target.parent_path());
    mirovell::test::handToOrdinaryUser(dir.path());
    // Read and search permission stay, write permission goes: the folder can be entered but no
    // entry can be created in it, which gives EACCES. The permission is removed last because the
    // folder must be created and handed over first.
    fs::permissions(target.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  }
  // An error for the target, and nothing reported.
  auto generate = [&]() -> std::string {
    std::ostringstream report;
    // Starts as a text that matches no expected message, so a call that returns without throwing
    // fails the comparison. Text in the report is appended for the same effect.
    std::string error = "no error for " + target.string();
    try {
      app::generateParameterFile(report, target);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    return error + (report.str().empty() ? "" : " and the report '" + report.str() + "'");
  };
  const std::string expected = "generateParameterFile: Cannot create the parameter template '" + target.string() +
                               "': " + std::strerror(c.reason);
  if (c.lockedFolder) {
    // The callback returns an empty string for a match and the differing message otherwise, so a
    // failure shows what was thrown. The ordinary user matters because root is not held back by
    // permission bits.
    EXPECT_EQ(mirovell::test::asOrdinaryUser([&] {
                const std::string error = generate();
                return error == expected ? std::string() : error;
              }),
              "");
  } else {
    EXPECT_EQ(generate(), expected);
  }
  EXPECT_FALSE(fs::is_regular_file(target));
}

// ENXIO is what a non-blocking open for writing gives on a FIFO without a reader; a blocking open
// would wait there and the case would hang.
INSTANTIATE_TEST_SUITE_P(
    Template, AsciiTemplateFailure,
    ::testing::Values(UnwritableTarget{"MissingDirectory", "missing/addon.json", ENOENT},
                      UnwritableTarget{"ParentIsAFile", "plain/addon.json", ENOTDIR},
                      UnwritableTarget{"TargetIsADirectory", ".", EISDIR},
                      UnwritableTarget{"FifoWithoutReader", "addon.fifo", ENXIO, true},
                      UnwritableTarget{"FolderNotWritable", "locked/addon.json", EACCES, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// On Linux /dev/full opens normally and refuses the data with ENOSPC, so the message says "write"
// and not "create". A short text may sit in a stream's buffer until it is flushed, so the error
// can appear as late as that.
TEST(AsciiParameters, TemplateThatCannotBeWrittenCompletelyIsAnError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  std::ostringstream report;
  try {
    app::generateParameterFile(report, fs::path("/dev/full"));
    FAIL() << "no error for a full device";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "generateParameterFile: Cannot write the parameter template '/dev/full': " + std::string(std::strerror(ENOSPC)));
  }
  EXPECT_EQ(report.str(), "");
}

// --- the run's one reading of the parameter file -----------------------------------------------

namespace {

// The words after the last brace are deliberate content: the regular_file case expects no problem,
// so reading ends with the first complete JSON value. The forces are integers here and are still
// accepted.
const char* const namingForces =
    R"({"acomment": "x", "spcforc": {"default_force": [1, 2, 3], "default_force_acomment": "x", "dim": 3,)"
    R"( "file": "forces.txt", "file_acomment": "x"}} and whatever follows)";

// A case has either a name in spcforc and an empty problem, or nullptr and the reason; the test
// derives both the parameters' presence and the expected name from that pointer.
struct ReadingCase {
  const char* name;
  std::function<fs::path(const fs::path& dir)> make;  // returns the parameter file
  const char* spcforc;                                 // the name read; nullptr: no parameters
  const char* problem;                                 // then why
};

class ParameterFileReading : public ::testing::TestWithParam<ReadingCase> {};

}  // namespace

// The reading holds the parameters and names the spcforc file, or says why it has none in the
// words of the add-on's warning; the check of a run's files takes the same name from a path.
TEST_P(ParameterFileReading, HoldsTheParametersOrWhyNot) {
  const ReadingCase& c = GetParam();
  TempDir dir;
  const fs::path file = c.make(dir.path());
  const std::atomic<bool> neverCancelled{false};
  const app::ParameterFileReading reading = app::readParameterFile(file, neverCancelled);
  EXPECT_EQ(reading.file, file);
  EXPECT_FALSE(reading.cancelled);
  EXPECT_EQ(reading.problem, c.problem);
  // The null pointer is sorted out before a path is built, since a path cannot be constructed from
  // nullptr.
  const std::optional<fs::path> expected = c.spcforc ? std::optional<fs::path>(c.spcforc) : std::nullopt;
  EXPECT_EQ(reading.parameters.has_value(), c.spcforc != nullptr);
  EXPECT_EQ(app::spcforcFileNamedBy(reading), expected);
  // This overload gets the path and not the reading, so the file must still be there and readable
  // a second time.
  EXPECT_EQ(app::spcforcFileNamedBy(file), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Addon, ParameterFileReading,
    ::testing::Values(
        ReadingCase{"regular_file",
                    [](const fs::path& dir) {
                      std::ofstream(dir / "addon.json") << namingForces;
                      return dir / "addon.json";
                    },
                    "forces.txt", ""},
        ReadingCase{"missing_file", [](const fs::path& dir) { return dir / "absent.json"; }, nullptr,
                    "ascii::Parser::initalize_::Cannot read from file!"},
        ReadingCase{"folder", [](const fs::path& dir) { return dir; }, nullptr,
                    "ascii::Parser::initalize_::Cannot read from file!"},
        ReadingCase{"missing_key",
                    [](const fs::path& dir) {
                      std::ofstream(dir / "addon.json") << R"({"acomment": "x"})";
                      return dir / "addon.json";
                    },
                    nullptr, "[json.exception.out_of_range.403] key 'spcforc' not found"},
        ReadingCase{"empty_file",
                    [](const fs::path& dir) {
                      // Opening and closing the stream is enough to create a file of zero bytes;
                      // the parser then meets the end of input at column 1.
                      std::ofstream(dir / "addon.json");
                      return dir / "addon.json";
                    },
                    nullptr,
                    "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing "
                    "value - unexpected end of input; expected '[', '{', or a literal"}),
    [](const auto& info) { return std::string(info.param.name); });

// A FIFO is read by the run, once: the name check from a path does not take its text.
TEST(AddonFifo, IsReadOnceByTheRunAndNotByTheNameCheck) {
  TempDir dir;
  const fs::path fifo = dir / "addon.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // No writer exists yet, so this call must return without waiting for one; otherwise the test
  // would stop here.
  EXPECT_EQ(app::spcforcFileNamedBy(fifo), std::nullopt);
  // Opening a FIFO for writing blocks until a reader opens it, so the writer needs its own thread
  // while this one reads.
  std::thread writer([&] { std::ofstream(fifo) << namingForces; });
  const std::atomic<bool> neverCancelled{false};
  const app::ParameterFileReading reading = app::readParameterFile(fifo, neverCancelled);
  writer.join();
  EXPECT_EQ(reading.problem, "");
  EXPECT_EQ(app::spcforcFileNamedBy(reading), fs::path("forces.txt"));
}

// A FIFO nobody writes to is waited on until the run's flag is set: the reading is cancelled and
// has no parameters.
TEST(AddonFifo, WithoutWriterEndsWithTheRunsFlag) {
  TempDir dir;
  const fs::path fifo = dir / "addon.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> cancelled{false};
  std::thread canceller([&] {
    // The pause gives the reading time to start waiting. Should the flag be set before that, the
    // expected result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancelled.store(true);
  });
  const app::ParameterFileReading reading = app::readParameterFile(fifo, cancelled);
  canceller.join();
  EXPECT_TRUE(reading.cancelled);
  // Cancelling also fills problem, so cancelled is what tells this outcome from a file that could
  // not be read or parsed.
  EXPECT_EQ(reading.problem, "Cancelled");
  EXPECT_FALSE(reading.parameters);
}
