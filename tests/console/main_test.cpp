// The console program run as a process, as a user runs it, against the stand-in usage service.
#include <CLI/Error.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <hdf5.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/synthetic_model.hpp"
#include "driver/ascii/parameters.hpp"
#include "tests/driver/output_check.hpp"
#include "tests/support/case_names.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/usage_service.hpp"

namespace fs = std::filesystem;
using mirovell::test::ProcessResult;
using mirovell::test::TempDir;
using mirovell::test::UsageService;
using mirovell::test::UsageServiceOptions;

namespace {

const fs::path dataDir = MIROVELL_SHARED_DATA_DIR;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Opens the FIFO `fifo` for writing once a reader holds it open (the program, waiting for it),
// without becoming its writer before: the descriptor, or -1 when no reader came within `limit`.
// (The program's own descriptors are hidden from another user: it makes itself non-dumpable.)
int openOnceRead(const fs::path& fifo, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENXIO) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

// Waits until the FIFO read end `reader` has something to read: the program opened the FIFO and
// wrote. False when it does not within `limit`.
bool somethingToRead(int reader, std::chrono::seconds limit) {
  pollfd ready{reader, POLLIN, 0};
  return ::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) > 0 &&
         (ready.revents & POLLIN) != 0;
}

// One isolated user: its own data and configuration directories (per-user store and settings),
// a running stand-in service and a working directory.
class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = UsageService::missingTools()) GTEST_SKIP() << *why;
    fs::create_directories(home / "data");
    fs::create_directories(home / "config");
    fs::create_directories(work());
  }

  void startService(const UsageServiceOptions& options = {}) {
    fs::create_directories(home / "service");
    service = std::make_unique<UsageService>(home / "service", options);
  }

  fs::path work() const { return home / "work"; }

  // The user's environment and working folder.
  mirovell::test::ProcessOptions userOptions() const {
    mirovell::test::ProcessOptions options;
    options.workDir = work();
    options.environment = {{"XDG_DATA_HOME", (home / "data").string()},
                           {"XDG_CONFIG_HOME", (home / "config").string()},
                           {"HOME", home.path().string()}};
    return options;
  }

  ProcessResult run(const std::vector<std::string>& args, const std::string& input = "",
                    std::function<void(int pid)> whileRunning = {}) {
    mirovell::test::ProcessOptions options = userOptions();
    options.input = input;
    options.whileRunning = std::move(whileRunning);
    return mirovell::test::runProcess(MIROVELL_EXE, args, options);
  }

  // The program started by bash's `script` (which ends in `"$0" "$@"`, $0 being the program), as
  // a user's command line with redirections, limits or process substitution starts it.
  ProcessResult runInShell(const std::string& script, const std::vector<std::string>& args,
                           const mirovell::test::ProcessOptions& options) {
    std::vector<std::string> all{"-c", script, MIROVELL_EXE};
    all.insert(all.end(), args.begin(), args.end());
    return mirovell::test::runProcess("/bin/bash", all, options);
  }
  ProcessResult runInShell(const std::string& script, const std::vector<std::string>& args) {
    return runInShell(script, args, userOptions());
  }

  // Runs once with "yes" so that later runs find the consent stored.
  void consent() {
    auto r = run({"-h"}, "yes\n");
    ASSERT_EQ(r.status, 0) << r.err;
  }

  fs::path store() const { return home / "data" / "KORVANE" / "MIROVELL" / "mirovell.dat"; }

  // A generated database of three states (three grids), written for this test beside its home.
  fs::path smallDatabase() {
    bench::ModelSize size;
    size.states = 3;
    return bench::writeSyntheticModel(databases.path(), size).root();
  }

  TempDir home{"console"};
  TempDir databases{"console-db"};
  std::unique_ptr<UsageService> service;
};

}  // namespace

TEST_F(Console, HelpAfterConsentAndLoginPostsNoRecord) {
  startService();
  auto r = run({"-h"}, "yes\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Do you accept? (yes/no): ")) << r.out;
  EXPECT_TRUE(contains(r.out, "| K O R V A N E")) << r.out;
  EXPECT_TRUE(contains(r.out, "-l,--logfile TEXT")) << r.out;
  EXPECT_TRUE(fs::exists(store()));
  EXPECT_TRUE(service->records().empty());

  // The consent is stored: the next run asks nothing.
  auto again = run({"--help"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_FALSE(contains(again.out, "Do you accept?"));
}

struct ConsentCase {
  const char* name;
  const char* input;
  bool invalidShown;
};

class ConsentRefused : public Console, public ::testing::WithParamInterface<ConsentCase> {};

TEST_P(ConsentRefused, EndsWithStatusOneAndStoresNothing) {
  startService();
  auto r = run({"-h"}, GetParam().input);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "Consent was declined. Converter is aborted.")) << r.err;
  EXPECT_EQ(contains(r.out + r.err, "Invalid input. Please enter 'yes' or 'no'"), GetParam().invalidShown);
  EXPECT_FALSE(contains(r.out, "Print this help message"));
  EXPECT_TRUE(service->records().empty());
  // Nothing was stored: the next run asks again.
  auto again = run({"-h"}, "no\n");
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(contains(again.out, "Do you accept? (yes/no): ")) << again.out;
}

INSTANTIATE_TEST_SUITE_P(Console, ConsentRefused,
                         ::testing::Values(ConsentCase{"no", "no\n", false}, ConsentCase{"end_of_input", "", false},
                                           ConsentCase{"invalid_then_end", "maybe\n", true},
                                           ConsentCase{"invalid_then_no", "Yes\nno\n", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Console, MissingPathParseErrorAndBadStride) {
  startService();
  consent();
  auto missing = run({});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "No d3plot database file provided. Rerun with -h, --help for help\n");

  auto unknown = run({"--frobnicate"});
  EXPECT_NE(unknown.status, 0);
  EXPECT_NE(unknown.status, 1);
  EXPECT_TRUE(contains(unknown.err, "--frobnicate")) << unknown.err;

  auto stride = run({"x", "-i", "0"});
  EXPECT_NE(stride.status, 0);
  EXPECT_TRUE(contains(stride.err, "the stride must be 1 or more, got 0")) << stride.err;

  // Beyond what the option holds: the library's conversion error and status, with the range.
  auto beyond = run({"x", "-e", "99999999999"});
  EXPECT_EQ(beyond.status, static_cast<int>(CLI::ExitCodes::ConversionError));
  EXPECT_TRUE(contains(beyond.err, "Could not convert: --endStep = 99999999999 (the step must be 0 to 2147483647)"))
      << beyond.err;
  EXPECT_TRUE(service->records().empty());
}

struct UpdateCase {
  const char* latest;
  const char* notice;
};

class UpdateCheck : public Console, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateCheck, PrintsOneNoticeAndConvertsNothing) {
  UsageServiceOptions options;
  options.latest = GetParam().latest;
  startService(options);
  consent();
  auto r = run({"missing-d3plot", "-u", "-l", "log.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, GetParam().notice);
  EXPECT_FALSE(fs::exists(work() / "log.txt"));
  EXPECT_TRUE(service->records().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Console, UpdateCheck,
    ::testing::Values(
        UpdateCase{"0.10.0", "All good. You are running the latest version ('0.10.0').\n"},
        UpdateCase{"0.11.2", "A newer version ('0.11.2') is available. Please visit https://www.korvane.example for "
                             "further information\n"},
        UpdateCase{"0.9.7", "It seems you are running a developer version ('0.10.0').\nYour version is ahead of the "
                            "officially available version ('0.9.7'). Enjoy!\n"}),
                         [](const auto& info) { return "latest_" + mirovell::test::caseName(info.param.latest); });

TEST_F(Console, ServiceDownIsAnErrorWithoutRecord) {
  startService();
  consent();
  service->stop();
  auto r = run({"whatever"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "(EE) An error occured: ")) << r.err;
}

TEST_F(Console, GenerateWritesTheTemplateAndTerminates) {
  startService();
  consent();
  auto r = run({"any-path", "-g"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(work() / "default.ascii.parameter.json"));
  auto rows = lines(r.out);
  ASSERT_GE(rows.size(), 13u);
  EXPECT_EQ(rows[0], "+" + std::string(68, '-') + "+");
  EXPECT_TRUE(contains(rows[rows.size() - 1], "N O R M A L   T E R M I N A T I O N")) << r.out;
  auto records = service->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(contains(records[0], "\"exit_message\":\"Success\"")) << records[0];
}

TEST_F(Console, LogFileThatCannotBeOpenedOrIsTheInputIsRefused) {
  startService();
  consent();
  fs::copy_file(dataDir / "lasso_beamip" / "d3plot", work() / "d3plot");
  const auto before = slurp(work() / "d3plot");

  auto self = run({"d3plot", "-d", "-l", "d3plot"});
  EXPECT_EQ(self.status, 1);
  EXPECT_TRUE(contains(self.err, "is the input database itself")) << self.err;
  EXPECT_EQ(slurp(work() / "d3plot"), before);

  auto nodir = run({"d3plot", "-d", "-l", "no/such/dir/log.txt"});
  EXPECT_EQ(nodir.status, 1);
  // The system's reason follows the text.
  EXPECT_TRUE(contains(nodir.err, "cannot open the log file 'no/such/dir/log.txt' for writing: " +
                                      std::string(std::strerror(ENOENT))))
      << nodir.err;
  auto records = service->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(contains(records[1], "cannot open the log file")) << records[1];
  // The posted exit messages keep the error's kind but no path or file name of the user.
  for (const auto& record : records) {
    EXPECT_FALSE(contains(record, "no/such/dir")) << record;
    EXPECT_FALSE(contains(record, work().string())) << record;
    EXPECT_FALSE(contains(record, "log.txt")) << record;
  }
}

TEST_F(Console, ConversionOfRealDatabaseWithLogFile) {
  if (!fs::exists(dataDir / "ansys_solid")) GTEST_SKIP() << "no real databases at " << dataDir;
  startService();
  consent();
  fs::create_directories(work() / "out");
  auto r = run({(dataDir / "ansys_solid" / "d3plot").string(), "-o", (work() / "out" / "solid").string(), "-l",
                "report.txt"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  auto report = lines(slurp(work() / "report.txt"));
  ASSERT_GT(report.size(), 16u);
  EXPECT_EQ(report[0], "+" + std::string(68, '-') + "+");
  EXPECT_EQ(report[5].substr(0, 31), "| Program          :: mirovell ");
  EXPECT_EQ(report[11], "Options:");
  EXPECT_EQ(report[12], "  -- timeSteps:   [0:last]");
  EXPECT_EQ(report[13], "  -- split files: false");
  EXPECT_EQ(report[14], "");
  EXPECT_EQ(report.back().size(), 70u);
  EXPECT_TRUE(std::regex_match(report.back(),
                               std::regex("N O R M A L   T E R M I N A T I O N {18}\\d\\d/\\d\\d/\\d\\d "
                                          "\\d\\d:\\d\\d:\\d\\d")))
      << report.back();
  EXPECT_TRUE(fs::exists(work() / "out" / "solid.h5"));
  auto records = service->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(contains(records[0], "\"exit_message\":\"Success\"")) << records[0];
  EXPECT_TRUE(contains(records[0], "\"appname\":\"mirovell\"")) << records[0];
}

// The output base as a user types it, relative to the working folder: each row's files, and the
// report's list of them, or the refusal that names the folder and the reason.
TEST_F(Console, OutputBaseFolderExtensionAndMissingFolder) {
  if (!fs::exists(dataDir / "lasso_beamip")) GTEST_SKIP() << "no real databases at " << dataDir;
  startService();
  consent();
  struct Row {
    std::string out;
    std::vector<std::string> files;  // relative to the working folder; empty: refused
  };
  const std::vector<Row> rows{{"out/", {"out/d3plot.13.xdmf", "out/d3plot.h5"}},
                              {"out", {"out/d3plot.13.xdmf", "out/d3plot.h5"}},
                              {"beam.h5", {"beam.13.xdmf", "beam.h5"}},
                              {"beam.xdmf", {"beam.13.xdmf", "beam.h5"}},
                              {"missing/beam", {}}};
  for (const Row& row : rows) {
    SCOPED_TRACE("-o " + row.out);
    fs::remove_all(work());
    fs::create_directories(work() / "out");
    auto r = run({(dataDir / "lasso_beamip" / "d3plot").string(), "-o", row.out});
    std::set<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(work()))
      if (!e.is_directory()) found.insert(fs::relative(e.path(), work()).string());
    EXPECT_EQ(found, std::set<std::string>(row.files.begin(), row.files.end()));
    if (row.files.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(contains(r.err, "(EE) An error occured: app::process: cannot write the output 'missing/beam' "
                                  "into the folder 'missing': " + std::string(std::strerror(ENOENT))))
          << r.err;
      EXPECT_FALSE(contains(r.out, "LS-DYNA files:")) << r.out;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string listed = "Output written to: \n  -- " + row.files[0] + "\n  -- " + row.files[1] + "\n\n";
    EXPECT_TRUE(contains(r.out, listed)) << r.out;
  }
}

TEST_F(Console, FailedConversionPostsItsErrorText) {
  startService();
  consent();
  std::ofstream(work() / "d3plot", std::ios::binary) << std::string(64, 'x');
  auto r = run({"d3plot"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "(EE) An error occured: ")) << r.err;
  EXPECT_FALSE(contains(r.out, "N O R M A L   T E R M I N A T I O N"));
  auto records = service->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(contains(records[0], "\"exit_message\":\"Success\"")) << records[0];
}

TEST_F(Console, SuccessThatCannotBePostedIsAWarning) {
  if (!fs::exists(dataDir / "lasso_beamip")) GTEST_SKIP() << "no real databases at " << dataDir;
  UsageServiceOptions options;
  options.faults = {"entry-500"};
  startService(options);
  consent();
  auto r = run({(dataDir / "lasso_beamip" / "d3plot").string(), "-o", (work() / "beam").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "(WW) ")) << r.err;
  EXPECT_TRUE(contains(r.out, "N O R M A L   T E R M I N A T I O N"));
  EXPECT_TRUE(fs::exists(work() / "beam.h5"));
}

namespace {

// Every file below `dir`, as paths relative to it.
std::vector<std::string> filesBelow(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(entry.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Ranges on a database of 22 states (the shared data's README): a begin past the last state is
// refused before any output, an end past it is clamped and reported, negative steps are command-line
// errors, and the options summary shows the range asked for.
TEST_F(Console, RangesOnARealDatabase) {
  if (!fs::exists(dataDir / "ansys_solid")) GTEST_SKIP() << "no real databases at " << dataDir;
  startService();
  consent();
  const std::string input = (dataDir / "ansys_solid" / "d3plot").string();
  fs::create_directories(work() / "out");
  const std::string base = (work() / "out" / "solid").string();

  auto beyond = run({input, "-o", base, "-b", "999"});
  EXPECT_EQ(beyond.status, 1);
  EXPECT_TRUE(contains(beyond.err, "(EE) An error occured: Given begin step(999) is past the last state: the database "
                                   "holds 22 time steps (0 to 21). Abort!"))
      << beyond.err;
  EXPECT_TRUE(contains(beyond.out, "  -- timeSteps:   [999:last]\n")) << beyond.out;
  EXPECT_TRUE(fs::is_empty(work() / "out"));

  for (const std::vector<std::string>& negative :
       {std::vector<std::string>{"-b", "-3"}, {"-e", "-1"}, {"--beginStep=-1"}, {"-i", "-2"}}) {
    std::vector<std::string> args{input, "-o", base};
    args.insert(args.end(), negative.begin(), negative.end());
    auto refused = run(args);
    EXPECT_NE(refused.status, 0) << negative.front();
    EXPECT_NE(refused.status, 1) << negative.front();
    EXPECT_EQ(refused.out, "");
    EXPECT_FALSE(refused.err.empty());
    EXPECT_TRUE(fs::is_empty(work() / "out"));
  }

  auto clamped = run({input, "-o", base, "-b", "20", "-e", "999"});
  ASSERT_EQ(clamped.status, 0) << clamped.err;
  EXPECT_TRUE(contains(clamped.out, "  -- timeSteps:   [20:999]\n")) << clamped.out;
  EXPECT_TRUE(contains(clamped.out, "  -- actual no. of states found: 2\n  -- state range: [20:21]\n  -- end step 999 is "
                                    "past the last state: the range ends at state 21\n"))
      << clamped.out;

  auto inside = run({input, "-o", base, "-b", "3", "-e", "9", "-i", "3"});
  ASSERT_EQ(inside.status, 0) << inside.err;
  EXPECT_TRUE(contains(inside.out, "  -- timeSteps:   [3:3:9]\n")) << inside.out;
  EXPECT_TRUE(contains(inside.out, "  -- state range: [3:3:9]\n")) << inside.out;
  EXPECT_FALSE(contains(inside.out, "is past the last state")) << inside.out;
}

// The dry run reports the states it found: 22 from t = 0 to t = 0.001 (the shared data's README,
// which rounds the last time; the library test compares the times with the test reader's).
TEST_F(Console, DryRunPrintsTheStateInformation) {
  if (!fs::exists(dataDir / "ansys_solid")) GTEST_SKIP() << "no real databases at " << dataDir;
  startService();
  consent();
  auto r = run({(dataDir / "ansys_solid" / "d3plot").string(), "-d", "-o", (work() / "solid").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nState information:\n  -- max\\. no\\. of states found:   22\n"
                                                  "  -- time range: \\[0, 0\\.001[0-9]*\\]\n\nNo output generated!\n")))
      << r.out;
  EXPECT_TRUE(filesBelow(work()).empty());
}

// Inputs that are no d3plot database, or do not open, are named with what is wrong; the converter
// writes nothing beside them unless the verbose report asks for the debug file.
TEST_F(Console, InputsThatAreNoDatabaseSayWhy) {
  startService();
  consent();
  const fs::path in = work() / "inputs";
  fs::create_directories(in);
  std::ofstream(in / "empty", std::ios::binary).flush();
  std::ofstream(in / "notes.txt", std::ios::binary) << std::string(600, 'x');
  struct Input {
    fs::path path;
    std::string why;
  };
  std::vector<Input> inputs{
      {in / "empty", "the file is empty"},
      {in / "notes.txt", "neither as 4-byte nor as 8-byte words do its control words hold a release text, a file type "
                         "and a version of a d3plot database"}};
  if (fs::exists(dataDir / "lasso_beamip")) {
    // Copies, so that nothing can be written beside the shared data.
    fs::create_directories(in / "beam");
    for (const char* name : {"d3plot", "d3plot01"}) fs::copy_file(dataDir / "lasso_beamip" / name, in / "beam" / name);
    inputs.push_back({in / "beam" / "d3plot01", "it is a continuation file of the d3plot family of '" +
                                                   (in / "beam" / "d3plot").string() + "'; convert that root file"});
  } else {
    std::cout << "no real databases at " << dataDir << ": the continuation file is not tried\n";
  }
  for (const bool verbose : {false, true}) {
    for (const Input& input : inputs) {
      SCOPED_TRACE(input.path.string() + (verbose ? " -v" : ""));
      std::vector<std::string> args{input.path.string(), "-o", (work() / "out").string()};
      if (verbose) args.push_back("-v");
      auto r = run(args);
      EXPECT_EQ(r.status, 1);
      const std::string dbg = input.path.string() + "_dbg.txt";
      std::string expected = "(EE) An error occured: HeaderParser::HeaderParser::cannot determine word-size. '" +
                             input.path.string() + "' is not a d3plot database: " + input.why + ".";
      if (verbose) expected += " Check file: " + dbg;
      EXPECT_EQ(r.err, expected + "\n");
      EXPECT_EQ(fs::exists(dbg), verbose);
      if (verbose) EXPECT_GT(fs::file_size(dbg), 0u);
      fs::remove(dbg);
    }
  }

  if (fs::exists(dataDir / "fehm_d3plot_d3part" / "d3part")) {
    // A d3part has plausible control words of its own: its file type word refuses it.
    fs::copy_file(dataDir / "fehm_d3plot_d3part" / "d3part", in / "d3part");
    auto r = run({(in / "d3part").string(), "-o", (work() / "out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "(EE) An error occured: Input (INUM = 5) is not a valid d3plot file.")) << r.err;
  }

  const fs::path missing = in / "no" / "d3plot";
  auto r = run({missing.string(), "-o", (work() / "out").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "(EE) An error occured: d3plot::HeaderParser::Could not open file! '" + missing.string() +
                       "': " + std::strerror(ENOENT) + "\n");

  // Nothing but the inputs themselves is left, and the posted exit messages carry no path.
  for (const std::string& name : filesBelow(work()))
    EXPECT_TRUE(name.rfind("inputs", 0) == 0) << name;
  for (const std::string& name : filesBelow(in)) EXPECT_EQ(name.find("_dbg.txt"), std::string::npos) << name;
  for (const auto& record : service->records()) EXPECT_FALSE(contains(record, work().string())) << record;
}

// --- interrupted runs ------------------------------------------------------------------------

namespace {

// A generated database whose conversion takes a few seconds (100 states in four files, three
// grids), written once for the test process.
const fs::path& longDatabase() {
  static TempDir dir{"console-long"};
  static const fs::path root = [] {
    bench::ModelSize size;
    size.nx = 40;
    size.ny = 40;
    size.nz = 12;
    size.states = 100;
    size.statesPerFile = 25;
    return bench::writeSyntheticModel(dir.path(), size).root();
  }();
  return root;
}

// Waits until `file` holds `text`; false when it does not within `limit`. A document is written
// beside its name until it is complete: that counts as well.
bool waitFor(const fs::path& file, const std::string& text, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Until it is complete, a document is written as "<base>.<grid id>.part".
  const fs::path partial = fs::path(file).replace_extension(".part");
  while (std::chrono::steady_clock::now() < deadline) {
    if (contains(slurp(file), text) || contains(slurp(partial), text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// The value behind `label` on the report line that begins with it, "" when there is none.
std::string reportValue(const std::vector<std::string>& report, const std::string& label) {
  for (const std::string& line : report)
    if (line.rfind(label, 0) == 0) return line.substr(label.size());
  return "";
}

struct SignalCase {
  const char* name;
  int signal;
  int status;
};

class Interrupted : public Console, public ::testing::WithParamInterface<SignalCase> {};

}  // namespace

// The signal comes once the first step of the first document is written: the run stops at its next
// state with the system's error text and the shell's status for the signal, the HDF5 file opens,
// every document is well-formed XML whose every DataItem resolves, and the log says where it stopped.
TEST_P(Interrupted, StopsWithReadableOutputAndSaysWhere) {
  startService();
  consent();
  const fs::path db = longDatabase();
  const fs::path firstDocument = work() / "big.13.xdmf";
  // A step file of an earlier split run of the base that no document points into: a run that stops
  // has replaced nothing it belongs to, and leaves it (a finished run would remove it).
  const fs::path earlierStep = work() / "big_d3plot_stp07.h5";
  std::ofstream(earlierStep) << "an earlier run's step";
  bool firstStepWritten = false;
  auto r = run({db.string(), "-o", (work() / "big").string(), "-l", "report.txt"}, "", [&](int pid) {
    firstStepWritten = waitFor(firstDocument, "</Grid>", std::chrono::seconds(120));
    kill(pid, GetParam().signal);
  });
  ASSERT_TRUE(firstStepWritten) << r.err;
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_EQ(r.signal, 0);  // the program ended itself
  EXPECT_TRUE(contains(r.err, "(EE) An error occured: Cancelled\n")) << r.err;
  EXPECT_EQ(r.out, "");

  const auto report = lines(slurp(work() / "report.txt"));
  EXPECT_NE(std::find(report.begin(), report.end(), "Conversion stopped: Cancelled"), report.end());
  EXPECT_EQ(std::find(report.begin(), report.end(), "State information:"), report.end());
  EXPECT_FALSE(contains(slurp(work() / "report.txt"), "N O R M A L   T E R M I N A T I O N"));

  {
    outcheck::Id file(H5Fopen((work() / "big.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    EXPECT_TRUE(file.ok());
  }
  // The documents in grid order: those completed hold every state, the one cut short the states
  // the report names, and none follows it.
  std::smatch m;
  const std::string completed = reportValue(report, "  -- documents completed: ");
  ASSERT_TRUE(std::regex_match(completed, m, std::regex("(\\d) of 3"))) << completed;
  const std::size_t done = std::stoul(m[1]);
  const std::string stoppedIn = reportValue(report, "  -- stopped in:          ");
  const std::string written = reportValue(report, "  -- states written:      ");
  const std::string last = reportValue(report, "  -- last state written:  ");
  const char* ids[] = {"13", "23", "33"};
  for (std::size_t g = 0; g < 3; ++g) {
    const fs::path file = work() / ("big." + std::string(ids[g]) + ".xdmf");
    const bool cut = file.string() == stoppedIn;
    if (g > done || (g == done && !cut)) {
      EXPECT_FALSE(fs::exists(file)) << file;
      continue;
    }
    outcheck::Document doc;
    ASSERT_NO_THROW(doc = outcheck::parseXdmf(file)) << file;
    for (const outcheck::Step& step : doc.steps) {
      EXPECT_NO_THROW(outcheck::resolve(work(), step.topology.ref)) << step.topology.ref;
      EXPECT_NO_THROW(outcheck::resolve(work(), step.geometry.ref)) << step.geometry.ref;
      for (const outcheck::Attribute& a : step.attributes) EXPECT_NO_THROW(outcheck::resolve(work(), a.item.ref)) << a.item.ref;
    }
    if (!cut) {
      EXPECT_EQ(doc.steps.size(), 100u) << file;
      continue;
    }
    ASSERT_TRUE(std::regex_match(written, m, std::regex("(\\d+) of 100"))) << written;
    EXPECT_EQ(doc.steps.size(), std::stoul(m[1])) << file;
    EXPECT_LT(doc.steps.size(), 100u);
    if (doc.steps.empty()) {
      EXPECT_EQ(last, "none");
    } else {
      ASSERT_TRUE(std::regex_match(last, m, std::regex("(\\d+) \\(time (.+)\\)"))) << last;
      EXPECT_EQ(std::stoul(m[1]), doc.steps.size() - 1);  // the range starts at state 0 with stride 1
      ASSERT_TRUE(doc.steps.back().time.has_value());
      EXPECT_NEAR(std::stod(m[2]), *doc.steps.back().time, 1e-5 * std::abs(*doc.steps.back().time));
    }
  }

  // The files written are listed as after a finished run, and the earlier run's step file stays.
  const std::string text = slurp(work() / "report.txt");
  std::string listed = "Output written to: \n";
  for (const char* id : ids)
    if (fs::exists(work() / ("big." + std::string(id) + ".xdmf"))) listed += "  -- " + (work() / ("big." + std::string(id) + ".xdmf")).string() + "\n";
  listed += "  -- " + (work() / "big.h5").string() + "\n";
  EXPECT_TRUE(text.ends_with(listed)) << text;
  EXPECT_EQ(slurp(earlierStep), "an earlier run's step");

  auto records = service->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(contains(records[0], "\"exit_message\":\"Cancelled\"")) << records[0];
}

// SIGHUP: the terminal the run was started from was closed.
INSTANTIATE_TEST_SUITE_P(Console, Interrupted,
                         ::testing::Values(SignalCase{"sigint", SIGINT, 130}, SignalCase{"sigterm", SIGTERM, 143},
                                           SignalCase{"sighup", SIGHUP, 129}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct IgnoredAtStartCase {
  const char* name;
  int ignored;  // ignored when the program starts
  int sent;     // sent once the first step is written
  int status;   // 0: the run goes on to its end; else it stops with this status
};

class SignalIgnoredAtStart : public Console, public ::testing::WithParamInterface<IgnoredAtStartCase> {};

}  // namespace

// A signal the program was started with ignored stays ignored: under `nohup` a closed terminal
// (SIGHUP) and in a script's background job Ctrl-C (SIGINT) leave the run to finish. SIGTERM is a
// request to stop this process and stops it whatever it was started with.
TEST_P(SignalIgnoredAtStart, StaysIgnoredButSigtermStops) {
  const IgnoredAtStartCase& c = GetParam();
  startService();
  consent();
  const fs::path db = longDatabase();
  mirovell::test::ProcessOptions options = userOptions();
  options.ignoredSignals = {c.ignored};
  bool firstStepWritten = false;
  options.whileRunning = [&](int pid) {
    firstStepWritten = waitFor(work() / "big.13.xdmf", "</Grid>", std::chrono::seconds(120));
    kill(pid, c.sent);
  };
  const ProcessResult r =
      mirovell::test::runProcess(MIROVELL_EXE, {db.string(), "-o", (work() / "big").string(), "-l", "report.txt"}, options);
  ASSERT_TRUE(firstStepWritten) << r.err;
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.status, c.status) << r.err;
  const std::string report = slurp(work() / "report.txt");
  if (c.status != 0) {
    EXPECT_EQ(r.err, "(EE) An error occured: Cancelled\n");
    EXPECT_TRUE(contains(report, "\nConversion stopped: Cancelled\n")) << report;
    return;
  }
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(contains(report, "N O R M A L   T E R M I N A T I O N")) << report;
  for (const char* id : {"13", "23", "33"}) {
    const fs::path file = work() / ("big." + std::string(id) + ".xdmf");
    outcheck::Document doc;
    ASSERT_NO_THROW(doc = outcheck::parseXdmf(file)) << file;
    EXPECT_EQ(doc.steps.size(), 100u) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Console, SignalIgnoredAtStart,
    ::testing::Values(IgnoredAtStartCase{"sighup_under_nohup", SIGHUP, SIGHUP, 0},
                      IgnoredAtStartCase{"sigint_in_a_background_job", SIGINT, SIGINT, 0},
                      IgnoredAtStartCase{"sigterm_ignored_at_start", SIGTERM, SIGTERM, 128 + SIGTERM},
                      IgnoredAtStartCase{"sigterm_under_nohup", SIGHUP, SIGTERM, 128 + SIGTERM}),
    mirovell::test::CaseNames{});

namespace {

// When a signal comes early in a run: right after the program starts, once its report file exists,
// once the report lists the options, or once it names the family (the database is being read).
enum class Moment { AtStart, LogFileExists, FamilyListed, OptionsPrinted };

struct EarlyCase {
  const char* name;
  Moment moment;
  int signal;
};

class EarlySignal : public Console, public ::testing::WithParamInterface<EarlyCase> {};

}  // namespace

// A signal early in a run stops it with the shell's status for the signal, and the report ends
// with the stop lines and lists the files written. The program may be a few steps further than the
// moment the signal was sent for: stopped before its output began, it wrote nothing, lists no file
// and leaves an earlier run's output of the base whole; stopped later, every document it left
// parses, every DataItem resolves and the earlier run's document is gone. Only a signal before the
// program began its report (AtStart may be) ends it by the signal itself, leaving no report.
TEST_P(EarlySignal, StopsAndEndsTheReportAsAnyStoppedRun) {
  startService();
  consent();
  const fs::path db = longDatabase();
  const fs::path earlier = work() / "big.23.xdmf";
  std::ofstream(earlier) << "an earlier run's document";
  const fs::path log = work() / "report.txt";
  bool reached = true;
  auto r = run({db.string(), "-o", (work() / "big").string(), "-l", "report.txt"}, "", [&](int pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    switch (GetParam().moment) {
      case Moment::AtStart: break;
      case Moment::LogFileExists:
        while (!fs::exists(log) && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        reached = fs::exists(log);
        break;
      case Moment::OptionsPrinted: reached = waitFor(log, "  -- timeSteps:", std::chrono::seconds(60)); break;
      case Moment::FamilyListed: reached = waitFor(log, "LS-DYNA files: ", std::chrono::seconds(60)); break;
    }
    kill(pid, GetParam().signal);
  });
  ASSERT_TRUE(reached) << r.err;
  EXPECT_EQ(r.status, 128 + GetParam().signal) << r.err;
  if (GetParam().moment == Moment::AtStart && r.signal == GetParam().signal) {
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(slurp(earlier), "an earlier run's document");
    return;
  }
  EXPECT_EQ(r.signal, 0) << r.err;  // the program ended itself
  EXPECT_EQ(r.err, "(EE) An error occured: Cancelled\n");
  const std::string text = slurp(log);
  const auto at = text.find("\nConversion stopped: Cancelled\n");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_FALSE(contains(text, "N O R M A L   T E R M I N A T I O N")) << text;
  const auto report = lines(text.substr(at + 1));
  const auto listed = std::find(report.begin(), report.end(), "Output written to: ");
  ASSERT_NE(listed, report.end()) << text;
  std::set<fs::path> written;
  auto line = listed + 1;
  for (; line != report.end() && line->rfind("  -- ", 0) == 0; ++line) written.insert(line->substr(5));
  if (written.empty()) {
    // Stopped before its output began, or in the first step of the first document (whose HDF5
    // file, created for that step, is removed with it).
    const std::string stoppedIn = "  -- stopped in:          " + (work() / "big.13.xdmf").string() +
                                  "\n  -- states written:      0 of 100\n  -- last state written:  none\n";
    EXPECT_TRUE(text.substr(at) == "\nConversion stopped: Cancelled\n  -- documents completed: 0 of 3\nOutput written to: \n" ||
                text.substr(at) == "\nConversion stopped: Cancelled\n  -- documents completed: 0 of 3\n" + stoppedIn +
                                       "Output written to: \n")
        << text;
    EXPECT_EQ(slurp(earlier), "an earlier run's document");
  } else if (!written.count(earlier)) {
    // The earlier run's document, which this run did not rewrite, follows as removed.
    ASSERT_NE(line, report.end()) << text;
    EXPECT_EQ(*line, "Removed from an earlier run: ");
    EXPECT_FALSE(fs::exists(earlier));
  }
  for (const auto& e : fs::directory_iterator(work())) {
    if (e.path() == log || e.path() == earlier) continue;
    EXPECT_TRUE(written.count(e.path())) << e.path() << " is not listed\n" << text;
  }
  for (const fs::path& file : written) {
    ASSERT_TRUE(fs::exists(file)) << file;
    if (file.extension() != ".xdmf") continue;
    outcheck::Document doc;
    ASSERT_NO_THROW(doc = outcheck::parseXdmf(file)) << file;
    for (const outcheck::Step& step : doc.steps) {
      EXPECT_NO_THROW(outcheck::resolve(work(), step.topology.ref)) << step.topology.ref;
      EXPECT_NO_THROW(outcheck::resolve(work(), step.geometry.ref)) << step.geometry.ref;
      for (const outcheck::Attribute& a : step.attributes) EXPECT_NO_THROW(outcheck::resolve(work(), a.item.ref)) << a.item.ref;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Console, EarlySignal,
    ::testing::Values(EarlyCase{"sigterm_at_start", Moment::AtStart, SIGTERM},
                      EarlyCase{"sigterm_once_the_log_exists", Moment::LogFileExists, SIGTERM},
                      EarlyCase{"sigterm_after_the_options", Moment::OptionsPrinted, SIGTERM},
                      EarlyCase{"sigterm_while_reading", Moment::FamilyListed, SIGTERM},
                      EarlyCase{"sighup_while_reading", Moment::FamilyListed, SIGHUP},
                      EarlyCase{"sigint_once_the_log_exists", Moment::LogFileExists, SIGINT}),
    [](const auto& info) { return std::string(info.param.name); });

// A second signal while the first is being answered ends the process at once, by that signal
// itself (the two may arrive in either order), and no error text follows.
TEST_F(Console, ASecondSignalEndsTheRunAtOnce) {
  startService();
  consent();
  const fs::path db = longDatabase();
  bool firstStepWritten = false;
  auto r = run({db.string(), "-o", (work() / "big").string(), "-l", "report.txt"}, "", [&](int pid) {
    firstStepWritten = waitFor(work() / "big.13.xdmf", "</Grid>", std::chrono::seconds(120));
    kill(pid, SIGTERM);
    kill(pid, SIGINT);
  });
  ASSERT_TRUE(firstStepWritten) << r.err;
  EXPECT_TRUE(r.signal == SIGINT || r.signal == SIGTERM) << r.status << r.err;
  EXPECT_FALSE(contains(r.err, "(EE)")) << r.err;
}

// A run that is killed (a second signal, SIGKILL, the out-of-memory killer) cannot tidy up. Over an
// earlier complete run of its base it still leaves no document pointing into the HDF5 file it was
// rewriting: the earlier run's documents went before that file was replaced.
TEST_F(Console, AKilledRerunLeavesNoDocumentPointingAtNothing) {
  startService();
  consent();
  TempDir small("console-small");
  bench::ModelSize size;
  size.states = 30;
  const fs::path earlierDb = bench::writeSyntheticModel(small.path(), size).root();
  const auto earlier = run({earlierDb.string(), "-o", (work() / "big").string()});
  ASSERT_EQ(earlier.status, 0) << earlier.err;
  ASSERT_TRUE(fs::exists(work() / "big.33.xdmf"));

  // The new run's first document, written beside its name, has its first step: the HDF5 file has
  // been replaced by then.
  const auto firstStepOfTheNewRun = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      if (contains(slurp(work() / "big.13.part"), "</Grid>")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  };
  bool firstStepWritten = false;
  auto r = run({longDatabase().string(), "-o", (work() / "big").string(), "-l", "report.txt"}, "", [&](int pid) {
    firstStepWritten = firstStepOfTheNewRun();
    kill(pid, SIGKILL);
  });
  ASSERT_TRUE(firstStepWritten) << r.err;
  EXPECT_EQ(r.signal, SIGKILL);
  // The earlier run's documents are gone (the killed run's are beside their names, unfinished).
  for (const char* id : {"13", "23", "33"}) EXPECT_FALSE(fs::exists(work() / ("big." + std::string(id) + ".xdmf")));
  for (const auto& e : fs::directory_iterator(work())) {
    if (e.path().extension() != ".xdmf") continue;
    SCOPED_TRACE(e.path().filename().string());
    outcheck::Document doc;
    ASSERT_NO_THROW(doc = outcheck::parseXdmf(e.path()));
    for (const outcheck::Step& step : doc.steps) {
      EXPECT_NO_THROW(outcheck::resolve(work(), step.topology.ref)) << step.topology.ref;
      for (const outcheck::Attribute& a : step.attributes) EXPECT_NO_THROW(outcheck::resolve(work(), a.item.ref));
    }
  }
}

// Two runs onto one base at the same time: the second is refused at once, naming the base, and the
// first completes with every document resolving and nothing of its own listed as an earlier run's.
TEST_F(Console, ASecondRunOntoABaseARunningConversionHoldsIsRefused) {
  startService();
  consent();
  const fs::path db = longDatabase();
  bool firstStepWritten = false;
  ProcessResult second;
  auto first = run({db.string(), "-o", (work() / "big").string(), "-s", "-l", "first.txt"}, "", [&](int) {
    firstStepWritten = waitFor(work() / "big.13.xdmf", "</Grid>", std::chrono::seconds(120));
    second = run({db.string(), "-o", (work() / "big").string(), "-s", "-e", "5"});
  });
  ASSERT_TRUE(firstStepWritten) << first.err;
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_TRUE(contains(second.err, "(EE) An error occured: app::process: the output '" + (work() / "big").string() +
                                       "' is being written by another conversion (it holds '" +
                                       (work() / ".big.lock").string() + "')"))
      << second.err;
  EXPECT_EQ(first.status, 0) << first.err;
  const std::string report = slurp(work() / "first.txt");
  EXPECT_FALSE(contains(report, "Removed from an earlier run")) << report;
  for (const char* id : {"13", "23", "33"}) {
    outcheck::Document doc;
    ASSERT_NO_THROW(doc = outcheck::parseXdmf(work() / ("big." + std::string(id) + ".xdmf"))) << id;
    EXPECT_EQ(doc.steps.size(), 100u) << id;
    for (const outcheck::Step& step : doc.steps)
      for (const outcheck::Attribute& a : step.attributes) EXPECT_NO_THROW(outcheck::resolve(work(), a.item.ref)) << a.item.ref;
  }
  EXPECT_FALSE(fs::exists(work() / ".big.lock"));
}

// A run killed with SIGKILL cannot tidy up: the next run onto its base is not blocked, and it
// removes the killed run's document temporary and says so.
TEST_F(Console, ARunAfterAKilledRunIsNotBlockedAndRemovesItsTemporary) {
  startService();
  consent();
  const fs::path db = longDatabase();
  bool firstStepWritten = false;
  auto killed = run({db.string(), "-o", (work() / "big").string()}, "", [&](int pid) {
    firstStepWritten = waitFor(work() / "big.13.xdmf", "</Grid>", std::chrono::seconds(120));
    kill(pid, SIGKILL);
  });
  ASSERT_TRUE(firstStepWritten) << killed.err;
  ASSERT_EQ(killed.signal, SIGKILL);
  ASSERT_TRUE(fs::exists(work() / "big.13.part"));
  const auto next = run({db.string(), "-o", (work() / "big").string(), "-e", "3", "-l", "next.txt"});
  EXPECT_EQ(next.status, 0) << next.err;
  const std::string report = slurp(work() / "next.txt");
  EXPECT_TRUE(contains(report, "Removed from an earlier run: \n  -- " + (work() / "big.13.part").string() + "\n"))
      << report;
  EXPECT_FALSE(fs::exists(work() / "big.13.part"));
  EXPECT_FALSE(fs::exists(work() / ".big.lock"));
  EXPECT_EQ(outcheck::parseXdmf(work() / "big.13.xdmf").steps.size(), 4u);
}

// --- files the run reads or writes, as the log, the template and the output base ---------------

namespace {

const fs::path twoGrids = dataDir / "lasso_solid_int";  // shells and solids, 22 states in 23 files

// Every file below `dir` with its bytes (links as the text of their target).
std::map<std::string, std::string> contentsBelow(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    if (e.is_symlink())
      files[name] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      files[name] = slurp(e.path());
  }
  return files;
}

// The template text with its spcforc file set to `spcforc`.
std::string addonNaming(const std::string& spcforc) {
  return "{\"acomment\": \"x\", \"spcforc\": {\"default_force\": [0, 0, 0], \"default_force_acomment\": \"x\", "
         "\"dim\": 3, \"file\": \"" + spcforc + "\", \"file_acomment\": \"x\"}}";
}

// The working folder of a run whose files are all at hand: the database in db/ (copied), the
// folder out/ for the base out/B, an add-on parameter file naming the spcforc file forces.txt.
void prepareRunFolder(const fs::path& work) {
  fs::create_directories(work / "db");
  for (const auto& e : fs::directory_iterator(twoGrids)) fs::copy_file(e.path(), work / "db" / e.path().filename());
  fs::create_directories(work / "out");
  std::ofstream(work / "addon.json") << addonNaming("forces.txt");
  std::ofstream(work / "forces.txt") << "not read by a refused run\n";
}

// What is placed in the working folder before a row's run.
enum class Placed {
  nothing,
  hardLinkToRoot,
  linkToRoot,
  hardLinkTo05,
  earlierOutput,
  hardLinkToOutput,
  danglingLink,
  rootLinkOfAnotherName
};

void place(const fs::path& work, Placed what) {
  switch (what) {
    case Placed::nothing:
      break;
    case Placed::hardLinkToRoot:
      fs::create_hard_link(work / "db" / "d3plot", work / "report.txt");
      break;
    case Placed::linkToRoot:
      fs::create_symlink(work / "db" / "d3plot", work / "report.txt");
      break;
    case Placed::hardLinkTo05:
      fs::create_hard_link(work / "db" / "d3plot05", work / "report.txt");
      break;
    case Placed::earlierOutput:
      std::ofstream(work / "out" / "B.h5") << "an earlier run's output";
      break;
    case Placed::hardLinkToOutput:
      std::ofstream(work / "out" / "B.h5") << "an earlier run's output";
      fs::create_hard_link(work / "out" / "B.h5", work / "report.txt");
      break;
    case Placed::danglingLink:
      // Writing through it would create the run's shell document.
      fs::create_symlink("out/B.23.xdmf", work / "report.txt");
      break;
    case Placed::rootLinkOfAnotherName:
      // The reader scans the family of "myroot" and finds none; the files beside the real root
      // are the database's all the same.
      fs::create_symlink("db/d3plot", work / "myroot");
      break;
  }
}

struct LogPathCase {
  const char* name;
  std::vector<std::string> options;  // besides "db/d3plot -o out/B -a addon.json -l <log>"
  const char* log;
  Placed placed;
  const char* part;  // what the refusal says the log file is
  const char* root = "db/d3plot";
};

class LogPathOfTheRun : public Console, public ::testing::WithParamInterface<LogPathCase> {};

}  // namespace

// A log path that is a file the run reads or writes is refused before anything is written: status
// 1, the path and what it is, every file in the working folder as it was and no output.
TEST_P(LogPathOfTheRun, IsRefusedBeforeAnythingIsWritten) {
  if (!fs::exists(twoGrids / "d3plot")) GTEST_SKIP() << "no real databases at " << dataDir;
  const LogPathCase& c = GetParam();
  startService();
  consent();
  prepareRunFolder(work());
  place(work(), c.placed);
  const auto before = contentsBelow(work());

  std::vector<std::string> args{c.root, "-o", "out/B", "-a", "addon.json", "-l", c.log};
  args.insert(args.end(), c.options.begin(), c.options.end());
  auto r = run(args);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "(EE) An error occured: main: the log file '" + std::string(c.log) + "' is " + c.part + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(contentsBelow(work()), before);
  const auto records = service->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(contains(records[0], "\"exit_message\":\"main: the log file\"")) << records[0];
}

INSTANTIATE_TEST_SUITE_P(
    Console, LogPathOfTheRun,
    ::testing::Values(
        LogPathCase{"continuation_file", {}, "db/d3plot01", Placed::nothing, "file 'd3plot01' of the input database"},
        LogPathCase{"last_continuation_file", {}, "db/d3plot22", Placed::nothing,
                    "file 'd3plot22' of the input database"},
        LogPathCase{"continuation_file_not_there_yet", {}, "db/d3plot23", Placed::nothing,
                    "named as a continuation file of the input database ('d3plot' and digits), which the reader would "
                    "take as one"},
        LogPathCase{"root", {}, "db/d3plot", Placed::nothing, "the input database itself"},
        LogPathCase{"root_through_dot_dot", {}, "out/../db/./d3plot", Placed::nothing, "the input database itself"},
        LogPathCase{"root_through_a_hard_link", {}, "report.txt", Placed::hardLinkToRoot, "the input database itself"},
        LogPathCase{"root_through_a_link", {}, "report.txt", Placed::linkToRoot, "the input database itself"},
        LogPathCase{"continuation_file_through_a_hard_link", {}, "report.txt", Placed::hardLinkTo05,
                    "file 'd3plot05' of the input database"},
        LogPathCase{"add_on_parameter_file", {}, "addon.json", Placed::nothing, "the add-on parameter file"},
        LogPathCase{"spcforc_file", {}, "./forces.txt", Placed::nothing,
                    "the spcforc file the add-on parameter file names"},
        LogPathCase{"single_hdf5_file", {}, "out/B.h5", Placed::earlierOutput, "an output file of this run"},
        LogPathCase{"hdf5_file_not_there_yet", {}, "out/B.h5", Placed::nothing, "an output file of this run"},
        LogPathCase{"solid_document", {}, "out/B.33.xdmf", Placed::nothing, "an output file of this run"},
        LogPathCase{"document_of_a_grid_the_database_lacks", {}, "out/B.13.xdmf", Placed::nothing,
                    "an output file of this run"},
        LogPathCase{"step_file", {"-s"}, "out/B_d3plot_stp03.h5", Placed::nothing, "an output file of this run"},
        LogPathCase{"step_file_of_a_single_file_run", {}, "out/B_d3plot_stp03.h5", Placed::nothing,
                    "an output file of this run"},
        LogPathCase{"boundary_element_file", {}, "out/B_bem.h5", Placed::nothing, "an output file of this run"},
        LogPathCase{"boundary_element_step_file", {"-s"}, "out/B_bem_step2.h5", Placed::nothing,
                    "an output file of this run"},
        LogPathCase{"output_through_a_hard_link", {}, "report.txt", Placed::hardLinkToOutput,
                    "an output file of this run"},
        LogPathCase{"output_through_a_link_to_nothing", {}, "report.txt", Placed::danglingLink,
                    "an output file of this run"},
        LogPathCase{"continuation_file_in_a_dry_run", {"-d"}, "db/d3plot01", Placed::nothing,
                    "file 'd3plot01' of the input database"},
        LogPathCase{"add_on_parameter_file_in_a_dry_run", {"-d"}, "addon.json", Placed::nothing,
                    "the add-on parameter file"},
        LogPathCase{"spcforc_file_in_a_dry_run", {"-d"}, "forces.txt", Placed::nothing,
                    "the spcforc file the add-on parameter file names"},
        LogPathCase{"control_word_dump_of_a_verbose_run", {"-v", "-d"}, "db/d3plot_dbg.txt", Placed::nothing,
                    "the file of rejected control words a verbose run writes beside the database"},
        LogPathCase{"continuation_file_when_generating", {"-g"}, "db/d3plot02", Placed::nothing,
                    "file 'd3plot02' of the input database"},
        LogPathCase{"continuation_file_of_a_root_given_through_a_link", {}, "db/d3plot01",
                    Placed::rootLinkOfAnotherName, "file 'd3plot01' of the input database", "myroot"},
        LogPathCase{"continuation_file_of_a_linked_root_when_generating", {"-g"}, "db/d3plot02",
                    Placed::rootLinkOfAnotherName, "file 'd3plot02' of the input database", "myroot"},
        LogPathCase{"continuation_file_not_there_yet_beside_a_linked_root", {}, "db/d3plot23",
                    Placed::rootLinkOfAnotherName,
                    "named as a continuation file of the input database ('d3plot' and digits), which the reader would "
                    "take as one",
                    "myroot"},
        LogPathCase{"continuation_name_of_the_link", {}, "myroot01", Placed::rootLinkOfAnotherName,
                    "named as a continuation file of the input database ('myroot' and digits), which the reader would "
                    "take as one",
                    "myroot"},
        LogPathCase{"real_root_of_a_linked_root", {}, "db/d3plot", Placed::rootLinkOfAnotherName,
                    "the input database itself", "myroot"}),
    mirovell::test::CaseNames{});

// The paths a log may take: a fresh file, and in a dry run (which writes no output) an output name.
TEST_F(Console, LogPathsBesideTheRunAreWritten) {
  if (!fs::exists(twoGrids / "d3plot")) GTEST_SKIP() << "no real databases at " << dataDir;
  startService();
  consent();
  prepareRunFolder(work());

  auto dry = run({"db/d3plot", "-o", "out/B", "-a", "addon.json", "-d", "-l", "out/B.h5"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(contains(slurp(work() / "out" / "B.h5"), "No output generated!"));
  fs::remove(work() / "out" / "B.h5");

  auto r = run({"db/d3plot", "-o", "out/B", "-a", "addon.json", "-l", "report.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string report = slurp(work() / "report.txt");
  EXPECT_TRUE(contains(report, "Output written to: \n  -- out/B.23.xdmf\n  -- out/B.33.xdmf\n  -- out/B.h5\n"))
      << report;
  EXPECT_TRUE(contains(report, "N O R M A L   T E R M I N A T I O N")) << report;
  EXPECT_EQ(slurp(work() / "addon.json"), addonNaming("forces.txt"));
}

// --- the parameter template ------------------------------------------------------------------

namespace {

struct TemplatePathCase {
  const char* name;
  std::vector<std::string> args;
  const char* target;  // the template path the refusal names
  const char* part;
};

class TemplatePath : public Console, public ::testing::WithParamInterface<TemplatePathCase> {};

}  // namespace

// A template path that is a file of the named database or the log file is refused before anything
// is written.
TEST_P(TemplatePath, IsRefusedBeforeAnythingIsWritten) {
  if (!fs::exists(twoGrids / "d3plot")) GTEST_SKIP() << "no real databases at " << dataDir;
  const TemplatePathCase& c = GetParam();
  startService();
  consent();
  prepareRunFolder(work());
  fs::copy_file(twoGrids / "d3plot", work() / "default.ascii.parameter.json");
  fs::create_hard_link(work() / "db" / "d3plot02", work() / "linked.json");
  fs::create_symlink("db/d3plot", work() / "myroot");
  std::ofstream(work() / "log.txt") << "an earlier log";
  const auto before = contentsBelow(work());

  auto r = run(c.args);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err,
            "(EE) An error occured: main: the parameter template '" + std::string(c.target) + "' is " + c.part + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(contentsBelow(work()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Console, TemplatePath,
    ::testing::Values(
        TemplatePathCase{"database_root", {"-g", "-a", "db/d3plot", "db/d3plot"}, "db/d3plot",
                         "the input database itself"},
        TemplatePathCase{"continuation_file", {"-g", "-a", "db/d3plot03", "db/d3plot"}, "db/d3plot03",
                         "file 'd3plot03' of the input database"},
        TemplatePathCase{"continuation_file_through_a_hard_link", {"-g", "-a", "linked.json", "db/d3plot"},
                         "linked.json", "file 'd3plot02' of the input database"},
        TemplatePathCase{"default_name_that_is_the_database",
                         {"-g", "default.ascii.parameter.json"},
                         "default.ascii.parameter.json",
                         "the input database itself"},
        TemplatePathCase{"log_file", {"-g", "-a", "log.txt", "-l", "./log.txt", "db/d3plot"}, "log.txt",
                         "the log file"},
        TemplatePathCase{"default_name_that_is_the_log_file",
                         {"-g", "-l", "default.ascii.parameter.json", "db/d3plot"},
                         "default.ascii.parameter.json",
                         "the log file"},
        TemplatePathCase{"new_log_file", {"-g", "-a", "new.json", "-l", "new.json", "db/d3plot"}, "new.json",
                         "the log file"},
        TemplatePathCase{"continuation_file_of_a_root_given_through_a_link", {"-g", "-a", "db/d3plot02", "myroot"},
                         "db/d3plot02", "file 'd3plot02' of the input database"},
        TemplatePathCase{"real_root_of_a_linked_root", {"-g", "-a", "db/d3plot", "myroot"}, "db/d3plot",
                         "the input database itself"}),
    mirovell::test::CaseNames{});

// --- the add-on's input files and the template as FIFOs and pipes -----------------------------

namespace {

const fs::path beamsAndSolids = dataDir / "ansys_beam_solid";

// A spcforc file for the real database: one block at time 0 naming node 1.
const char* const spcforcText =
    " output at time =  0.00000E+00\n"
    " node=       1 local x,y,z forces =  1.0000E+00  2.0000E+00  3.0000E+00 setid        0\n";

// The SPCFORC values of every step of the solid document of the base `base`, in step order, read
// through the document's DataItems; a step without the field gives an empty row.
std::vector<std::vector<double>> spcforcValues(const fs::path& base) {
  std::vector<std::vector<double>> values;
  const outcheck::Document doc = outcheck::parseXdmf(base.string() + ".33.xdmf");
  for (const outcheck::Step& step : doc.steps) {
    const outcheck::Attribute* field = step.find("SPCFORC");
    values.push_back(field ? outcheck::read<double>(base.parent_path(), field->item.ref) : std::vector<double>{});
  }
  return values;
}

enum class AddonSource { pipe, pipeCheckedForTheLog, fifoWrittenLater };

struct ReadOnceCase {
  const char* name;
  AddonSource source;
};

class AddonReadOnce : public Console, public ::testing::WithParamInterface<ReadOnceCase> {};

}  // namespace

// An add-on parameter file that can be read only once (`-a <(cat params.json)`, a FIFO written
// after the program started) is read once: the check of the run's files and the add-on take the
// same reading, and every step gets the SPCFORC field a regular file gives.
TEST_P(AddonReadOnce, GivesTheFieldsOfARegularFile) {
  if (!fs::exists(beamsAndSolids / "d3plot")) GTEST_SKIP() << "no real databases at " << dataDir;
  const ReadOnceCase& c = GetParam();
  startService();
  consent();
  std::ofstream(work() / "spcforc.txt") << spcforcText;
  std::ofstream(work() / "params.json") << addonNaming("spcforc.txt");
  fs::create_directories(work() / "regular");
  fs::create_directories(work() / "once");
  const std::string db = (beamsAndSolids / "d3plot").string();
  const ProcessResult regular = run({db, "-o", "regular/B", "-a", "params.json"});
  ASSERT_EQ(regular.status, 0) << regular.err;
  const auto expected = spcforcValues(work() / "regular" / "B");
  ASSERT_FALSE(expected.empty());
  for (const auto& step : expected) ASSERT_FALSE(step.empty());

  ProcessResult r;
  switch (c.source) {
    case AddonSource::pipe:
      r = runInShell("\"$0\" \"$@\" -a <(cat params.json)", {db, "-o", "once/B"});
      break;
    case AddonSource::pipeCheckedForTheLog:
      r = runInShell("\"$0\" \"$@\" -a <(cat params.json)", {db, "-o", "once/B", "-l", "report.txt"});
      break;
    case AddonSource::fifoWrittenLater: {
      ASSERT_EQ(::mkfifo((work() / "params.fifo").c_str(), 0600), 0);
      r = run({db, "-o", "once/B", "-a", "params.fifo", "-l", "report.txt"}, "", [&](int) {
        const int writer = openOnceRead(work() / "params.fifo", std::chrono::seconds(60));
        if (writer < 0) return;
        const std::string text = addonNaming("spcforc.txt");
        EXPECT_EQ(::fcntl(writer, F_SETFL, 0), 0);
        EXPECT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(writer);
      });
      break;
    }
  }
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string report = c.source == AddonSource::pipe ? r.out : slurp(work() / "report.txt");
  EXPECT_TRUE(contains(report, "Additional ASCII Data: \n  -- spcforc: spcforc.txt\n")) << report;
  EXPECT_EQ(spcforcValues(work() / "once" / "B"), expected);
}

INSTANTIATE_TEST_SUITE_P(Console, AddonReadOnce,
                         ::testing::Values(ReadOnceCase{"process_substitution", AddonSource::pipe},
                                           ReadOnceCase{"process_substitution_with_a_log",
                                                        AddonSource::pipeCheckedForTheLog},
                                           ReadOnceCase{"fifo_written_after_the_start", AddonSource::fifoWrittenLater}),
                         mirovell::test::CaseNames{});

namespace {

enum class FifoRole { parameterFile, parameterFileOfARunWithALog, spcforcFile };

struct WaitingCase {
  const char* name;
  FifoRole role;
  int signal;
};

class WaitOnAnInputFifo : public Console, public ::testing::WithParamInterface<WaitingCase> {};

}  // namespace

// An add-on input that is a FIFO that gives nothing holds the run only until the first signal,
// which stops it as at any other point: the shell's status, "Cancelled", the report's stop lines,
// and only the files it lists left behind.
TEST_P(WaitOnAnInputFifo, EndsAtTheFirstSignal) {
  const WaitingCase& c = GetParam();
  startService();
  consent();
  const fs::path db = smallDatabase();
  fs::create_directories(work() / "out");
  const fs::path fifo = work() / "input.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> args{db.string(), "-o", "out/B", "-a"};
  if (c.role == FifoRole::spcforcFile) {
    std::ofstream(work() / "params.json") << addonNaming("input.fifo");
    args.push_back("params.json");
  } else {
    args.push_back("input.fifo");
  }
  if (c.role == FifoRole::parameterFileOfARunWithALog) args.insert(args.end(), {"-l", "report.txt"});
  // A writer that opens the FIFO once the program waits for it and stays silent: the program
  // waits on, as for a FIFO nobody opened.
  int writer = -1;
  const ProcessResult r = run(args, "", [&](int pid) {
    writer = openOnceRead(fifo, std::chrono::seconds(60));
    kill(pid, c.signal);
  });
  ASSERT_GE(writer, 0) << r.err;
  ::close(writer);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.status, 128 + c.signal) << r.err;
  EXPECT_EQ(r.err, "(EE) An error occured: Cancelled\n");
  const std::string text = c.role == FifoRole::parameterFileOfARunWithALog ? slurp(work() / "report.txt") : r.out;
  const auto at = text.find("\nConversion stopped: Cancelled\n");
  ASSERT_NE(at, std::string::npos) << text;
  const auto report = lines(text.substr(at + 1));
  const auto listed = std::find(report.begin(), report.end(), "Output written to: ");
  ASSERT_NE(listed, report.end()) << text;
  std::set<std::string> written;
  for (auto line = listed + 1; line != report.end() && line->rfind("  -- ", 0) == 0; ++line)
    written.insert(line->substr(5));
  EXPECT_EQ(contentsBelow(work() / "out").size(), written.size()) << text;
  for (const std::string& file : written) EXPECT_TRUE(fs::exists(work() / file)) << file;
}

INSTANTIATE_TEST_SUITE_P(
    Console, WaitOnAnInputFifo,
    ::testing::Values(WaitingCase{"parameter_file_sigint", FifoRole::parameterFile, SIGINT},
                      WaitingCase{"parameter_file_of_a_run_with_a_log_sigterm", FifoRole::parameterFileOfARunWithALog,
                                  SIGTERM},
                      WaitingCase{"spcforc_file_sigint", FifoRole::spcforcFile, SIGINT},
                      WaitingCase{"spcforc_file_sighup", FifoRole::spcforcFile, SIGHUP}),
    mirovell::test::CaseNames{});

// A template FIFO nobody reads is refused at once, as the log FIFO is; one that is read receives
// the template.
TEST_F(Console, TemplateFifo) {
  startService();
  consent();
  const fs::path fifo = work() / "template.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const ProcessResult unread = run({"-g", "-a", "template.fifo", "db/d3plot"});
  EXPECT_FALSE(unread.timedOut);
  EXPECT_EQ(unread.status, 1);
  EXPECT_EQ(unread.err, "(EE) An error occured: generateParameterFile: Cannot create the parameter template "
                        "'template.fifo': " + std::string(std::strerror(ENXIO)) + "\n");

  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const ProcessResult read = run({"-g", "-a", "template.fifo", "db/d3plot"});
  EXPECT_EQ(read.status, 0) << read.err;
  std::string received(64 * 1024, '\0');
  const ssize_t got = ::read(reader, received.data(), received.size());
  ::close(reader);
  ASSERT_GT(got, 0);
  received.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(received, app::parameterTemplateText());
}

// --- files of the usage statistics ----------------------------------------------------------

namespace {

enum class OwnFile { store, lockFile, settingsFile, caFromTheEnvironment, caFromTheSettingsFile };

// How the run is asked to write the file.
enum class Use { logOfAConversion, template_, logWhileGenerating };

struct OwnFileCase {
  const char* name;
  OwnFile file;
  Use use;
  const char* what;           // what the refusal says the file is
  bool throughLink = false;   // named through a symbolic link in the working folder
};

class FileOfTheUsageStatistics : public Console, public ::testing::WithParamInterface<OwnFileCase> {};

}  // namespace

// The per-user store, its lock file, the settings file and the service's CA file are the user's
// own: a log or template naming one (also through a link) is refused before anything is written,
// every one of them stays as it was, and the next run neither asks for consent again nor fails to
// log in.
TEST_P(FileOfTheUsageStatistics, IsRefusedAndStaysAsItWas) {
  const OwnFileCase& c = GetParam();
  startService();
  consent();
  const fs::path db = smallDatabase();
  fs::create_directories(work() / "out");
  // A settings file that names a CA file of its own (a copy of the service's); the environment's
  // setting wins unless a row takes it away.
  const fs::path settings = home / "config" / "KORVANE" / "MIROVELL" / "service.conf";
  const fs::path ownCa = home / "config" / "ca.pem";
  fs::create_directories(settings.parent_path());
  fs::copy_file(service->caFile(), ownCa);
  std::ofstream(settings) << "MIROVELL_SERVICE_CA=" << ownCa.string() << "\n";
  fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
  mirovell::test::ProcessOptions options = userOptions();
  if (c.file == OwnFile::caFromTheSettingsFile) options.unset = {"MIROVELL_SERVICE_CA"};

  fs::path target;
  switch (c.file) {
    case OwnFile::store: target = store(); break;
    case OwnFile::lockFile: target = store().string() + ".lock"; break;
    case OwnFile::settingsFile: target = settings; break;
    case OwnFile::caFromTheEnvironment: target = service->caFile(); break;
    case OwnFile::caFromTheSettingsFile: target = ownCa; break;
  }
  ASSERT_TRUE(fs::exists(target)) << target;
  if (c.throughLink) {
    fs::create_symlink(target, work() / "report.txt");
    target = "report.txt";
  }
  std::vector<std::string> args;
  switch (c.use) {
    case Use::logOfAConversion: args = {db.string(), "-o", "out/B", "-l", target.string()}; break;
    case Use::template_: args = {"-g", "-a", target.string(), db.string()}; break;
    case Use::logWhileGenerating: args = {"-g", "-a", "template.json", "-l", target.string(), db.string()}; break;
  }
  const auto dataBefore = contentsBelow(home / "data");
  const auto configBefore = contentsBelow(home / "config");
  const auto caBefore = slurp(service->caFile());

  const ProcessResult r = mirovell::test::runProcess(MIROVELL_EXE, args, options);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const char* role = c.use == Use::template_ ? "parameter template" : "log file";
  EXPECT_EQ(r.err, "(EE) An error occured: main: the " + std::string(role) + " '" + target.string() + "' is " +
                       c.what + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(contentsBelow(home / "data"), dataBefore);
  EXPECT_EQ(contentsBelow(home / "config"), configBefore);
  EXPECT_EQ(slurp(service->caFile()), caBefore);
  EXPECT_TRUE(contentsBelow(work() / "out").empty());

  options.input = "";
  const ProcessResult again = mirovell::test::runProcess(MIROVELL_EXE, {"-h"}, options);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_FALSE(contains(again.out, "Do you accept?")) << again.out;
}

INSTANTIATE_TEST_SUITE_P(
    Console, FileOfTheUsageStatistics,
    ::testing::Values(
        OwnFileCase{"log_is_the_store", OwnFile::store, Use::logOfAConversion,
                    "the per-user store of the usage statistics"},
        OwnFileCase{"log_is_the_store_through_a_link", OwnFile::store, Use::logOfAConversion,
                    "the per-user store of the usage statistics", true},
        OwnFileCase{"log_is_the_lock_file_of_the_store", OwnFile::lockFile, Use::logOfAConversion,
                    "the lock file of the per-user store of the usage statistics"},
        OwnFileCase{"log_is_the_settings_file", OwnFile::settingsFile, Use::logOfAConversion,
                    "the settings file of the usage-statistics service"},
        OwnFileCase{"log_is_the_ca_file_of_the_environment", OwnFile::caFromTheEnvironment, Use::logOfAConversion,
                    "the CA file of the usage-statistics service"},
        OwnFileCase{"log_is_the_ca_file_of_the_settings_file", OwnFile::caFromTheSettingsFile, Use::logOfAConversion,
                    "the CA file of the usage-statistics service"},
        OwnFileCase{"template_is_the_store", OwnFile::store, Use::template_,
                    "the per-user store of the usage statistics"},
        OwnFileCase{"template_is_the_settings_file_through_a_link", OwnFile::settingsFile, Use::template_,
                    "the settings file of the usage-statistics service", true},
        OwnFileCase{"template_is_the_ca_file", OwnFile::caFromTheEnvironment, Use::template_,
                    "the CA file of the usage-statistics service"},
        OwnFileCase{"log_while_generating_is_the_store", OwnFile::store, Use::logWhileGenerating,
                    "the per-user store of the usage statistics"}),
    mirovell::test::CaseNames{});

// Writing over an earlier template is what the option is for: the second run replaces it.
TEST_F(Console, TemplateReplacesAnEarlierTemplate) {
  if (!fs::exists(twoGrids / "d3plot")) GTEST_SKIP() << "no real databases at " << dataDir;
  startService();
  consent();
  prepareRunFolder(work());
  auto first = run({"-g", "-a", "template.json", "db/d3plot"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string written = slurp(work() / "template.json");
  EXPECT_TRUE(contains(written, "\"spcforc\"")) << written;
  std::ofstream(work() / "template.json") << "edited";
  auto again = run({"-g", "-a", "template.json", "-l", "log.txt", "db/d3plot"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(slurp(work() / "template.json"), written);
  EXPECT_TRUE(contains(slurp(work() / "log.txt"), "  -- output written to: \"template.json\"")) << slurp(work() / "log.txt");
  auto inCwd = run({"-g", "db/d3plot"});
  ASSERT_EQ(inCwd.status, 0) << inCwd.err;
  EXPECT_EQ(slurp(work() / "default.ascii.parameter.json"), written);
}

// --- bases with a dot in their last component ------------------------------------------------

namespace {

// Every XDMF document among `files` (relative to `dir`) parses, and each DataItem resolves in a
// file named like the document's own base.
void expectDocumentsResolveInTheirBase(const fs::path& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) {
    if (!name.ends_with(".xdmf")) continue;
    SCOPED_TRACE(name);
    // "a.v2.33.xdmf" -> "a.v2"
    const std::string stem = fs::path(name).stem().string();
    const std::string base = stem.substr(0, stem.rfind('.'));
    outcheck::Document doc;
    ASSERT_NO_THROW(doc = outcheck::parseXdmf(dir / name));
    ASSERT_FALSE(doc.steps.empty());
    for (const auto& step : doc.steps) {
      std::vector<const outcheck::Item*> items{&step.topology, &step.geometry};
      for (const auto& a : step.attributes) items.push_back(&a.item);
      for (const outcheck::Item* item : items) {
        EXPECT_TRUE(item->ref.starts_with(base + ".h5:") || item->ref.starts_with(base + "_d3plot_stp"))
            << item->ref;
        outcheck::Resolved r;
        ASSERT_NO_THROW(r = outcheck::resolve(dir, item->ref)) << item->ref;
        EXPECT_EQ(r.count, item->count()) << item->ref;
      }
    }
  }
}

std::set<std::string> namesOf(const std::map<std::string, std::string>& files) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : files) names.insert(name);
  return names;
}

}  // namespace

// Two bases that differ after a dot write files of their own: the second run leaves the first's
// bytes as they were and removes nothing.
TEST_F(Console, BasesThatDifferAfterADotKeepTheirOwnFiles) {
  const fs::path oneGrid = dataDir / "ansys_solid" / "d3plot";
  if (!fs::exists(twoGrids / "d3plot") || !fs::exists(oneGrid)) GTEST_SKIP() << "no real databases at " << dataDir;
  startService();
  consent();
  fs::create_directories(work() / "out");
  auto v2 = run({(twoGrids / "d3plot").string(), "-o", "out/a.v2"});
  ASSERT_EQ(v2.status, 0) << v2.err;
  EXPECT_TRUE(contains(v2.out, "Output written to: \n  -- out/a.v2.23.xdmf\n  -- out/a.v2.33.xdmf\n  -- out/a.v2.h5\n"))
      << v2.out;
  const auto first = contentsBelow(work() / "out");
  EXPECT_EQ(namesOf(first), (std::set<std::string>{"a.v2.23.xdmf", "a.v2.33.xdmf", "a.v2.h5"}));

  auto v3 = run({oneGrid.string(), "-o", "out/a.v3"});
  ASSERT_EQ(v3.status, 0) << v3.err;
  EXPECT_FALSE(contains(v3.out, "Removed from an earlier run")) << v3.out;
  const auto both = contentsBelow(work() / "out");
  EXPECT_EQ(namesOf(both),
            (std::set<std::string>{"a.v2.23.xdmf", "a.v2.33.xdmf", "a.v2.h5", "a.v3.33.xdmf", "a.v3.h5"}));
  for (const auto& [name, bytes] : first) EXPECT_EQ(both.at(name), bytes) << name;
  expectDocumentsResolveInTheirBase(work() / "out", both);
}

// A base with a dot after another without: the second run, in another layout and range, removes
// nothing of the first, whose documents still resolve.
TEST_F(Console, DottedBaseBesideItsUndottedNameRemovesNothing) {
  if (!fs::exists(twoGrids / "d3plot")) GTEST_SKIP() << "no real databases at " << dataDir;
  startService();
  consent();
  fs::create_directories(work() / "out");
  auto plain = run({(twoGrids / "d3plot").string(), "-o", "out/run"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const auto first = contentsBelow(work() / "out");
  EXPECT_EQ(namesOf(first), (std::set<std::string>{"run.23.xdmf", "run.33.xdmf", "run.h5"}));

  auto dotted = run({(twoGrids / "d3plot").string(), "-o", "out/run.v2", "-s", "-e", "2"});
  ASSERT_EQ(dotted.status, 0) << dotted.err;
  EXPECT_FALSE(contains(dotted.out, "Removed from an earlier run")) << dotted.out;
  const auto both = contentsBelow(work() / "out");
  EXPECT_EQ(namesOf(both), (std::set<std::string>{"run.23.xdmf", "run.33.xdmf", "run.h5", "run.v2.23.xdmf",
                                                  "run.v2.33.xdmf", "run.v2_d3plot_stp0.h5",
                                                  "run.v2_d3plot_stp1.h5", "run.v2_d3plot_stp2.h5"}));
  for (const auto& [name, bytes] : first) EXPECT_EQ(both.at(name), bytes) << name;
  expectDocumentsResolveInTheirBase(work() / "out", both);

  // And back: the undotted base's run removes nothing of the dotted one.
  auto again = run({(twoGrids / "d3plot").string(), "-o", "out/run", "-s"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(contains(again.out, "Removed from an earlier run: \n  -- out/run.h5\n")) << again.out;
  const auto after = contentsBelow(work() / "out");
  for (const auto& [name, bytes] : both)
    if (name.starts_with("run.v2")) EXPECT_EQ(after.at(name), bytes) << name;
}

// A base given with ".xdmf" after a number loses only that extension: "y.33.xdmf" is the base
// "y.33", whose HDF5 file is "y.33.h5" beside its documents.
TEST_F(Console, BaseEndingInANumberAndXdmf) {
  if (!fs::exists(twoGrids / "d3plot")) GTEST_SKIP() << "no real databases at " << dataDir;
  startService();
  consent();
  auto r = run({(twoGrids / "d3plot").string(), "-o", "y.33.xdmf"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto files = contentsBelow(work());
  EXPECT_EQ(namesOf(files), (std::set<std::string>{"y.33.23.xdmf", "y.33.33.xdmf", "y.33.h5"}));
  expectDocumentsResolveInTheirBase(work(), files);
}

namespace {

struct LimitCase {
  const char* name;
  const char* split;    // "" or "-s"
  bool signalIgnored;   // SIGXFSZ set aside by the shell (`trap '' XFSZ`) before the program starts
};

class FileSizeLimit : public Console, public ::testing::WithParamInterface<LimitCase> {};

}  // namespace

// A file-size limit the program inherits (`ulimit -f`), with SIGXFSZ at its default, which ends a
// process at its first write beyond the limit, or ignored: the writes fail as on a full disk. The
// run ends with status 1 and the error line naming the file and the system's reason, HDF5 prints
// nothing of its own, the exit (where HDF5 closes what is left open) neither crashes nor reports
// identifiers left open, the log ends with the stop lines and lists every file left, and every
// document left is whole: none is left beside its name (".part").
TEST_P(FileSizeLimit, EndsWithTheReasonAndStatusOne) {
  const LimitCase& c = GetParam();
  startService();
  consent();
  TempDir dbDir("console-limit");
  bench::ModelSize size;
  const fs::path db = bench::writeSyntheticModel(dbDir.path(), size).root();
  const fs::path out = work() / "limited";
  fs::create_directories(out);
  // 256 KiB: less than the single file holds, and than a document of -s.
  const std::string script = std::string(c.signalIgnored ? "trap '' XFSZ; " : "") + "ulimit -f 256; exec \"$0\" \"$@\"";
  std::vector<std::string> args{db.string(), "-o", (out / "B").string(), "-l", "report.txt"};
  if (*c.split) args.push_back(c.split);
  const ProcessResult r = runInShell(script, args);
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "(EE) An error occured: ")) << r.err;
  EXPECT_TRUE(contains(r.err, "'" + (out / "B").string())) << r.err;
  EXPECT_TRUE(contains(r.err, ": " + std::string(std::strerror(EFBIG)) + "\n")) << r.err;
  EXPECT_FALSE(contains(r.err, "HDF5")) << r.err;
  EXPECT_FALSE(contains(r.out, "HDF5")) << r.out;

  const std::string text = slurp(work() / "report.txt");
  const auto at = text.find("\nConversion stopped: ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_FALSE(contains(text, "N O R M A L   T E R M I N A T I O N")) << text;
  const auto report = lines(text.substr(at + 1));
  EXPECT_TRUE(contains(report[0], ": " + std::string(std::strerror(EFBIG)))) << report[0];
  const auto listed = std::find(report.begin(), report.end(), "Output written to: ");
  ASSERT_NE(listed, report.end()) << text;
  std::set<fs::path> written;
  for (auto line = listed + 1; line != report.end() && line->rfind("  -- ", 0) == 0; ++line)
    written.insert(line->substr(5));
  std::set<fs::path> left;
  for (const auto& e : fs::directory_iterator(out)) left.insert(e.path());
  EXPECT_EQ(left, written) << text;
  for (const fs::path& file : left) {
    if (file.extension() != ".xdmf") continue;
    outcheck::Document doc;
    ASSERT_NO_THROW(doc = outcheck::parseXdmf(file)) << file;
    for (const outcheck::Step& step : doc.steps)
      for (const outcheck::Attribute& a : step.attributes)
        EXPECT_NO_THROW(outcheck::resolve(out, a.item.ref)) << a.item.ref;
  }
}

INSTANTIATE_TEST_SUITE_P(Console, FileSizeLimit,
                         ::testing::Values(LimitCase{"one_file", "", false}, LimitCase{"file_per_step", "-s", false},
                                           LimitCase{"one_file_signal_ignored", "", true},
                                           LimitCase{"file_per_step_signal_ignored", "-s", true}),
                         mirovell::test::CaseNames{});

// --- a report the log file does not take -----------------------------------------------------

namespace {

struct LostLogCase {
  const char* name;
  std::vector<std::string> options;  // besides "<synthetic database> -l <log>"
  const char* log;                   // "/dev/full", or a file in the working folder
  int limitKiB;                      // a file-size limit the program inherits (0: none)
  int reason;                        // errno of the failed write
  bool signalIgnored = false;        // SIGXFSZ set aside by the shell before the program starts
};

class LostLog : public Console, public ::testing::WithParamInterface<LostLogCase> {};

}  // namespace

// The report the user asked for is the run's result: a log the file system does not take whole
// (a full device, a file-size limit) ends the run with status 1 and the error line naming the
// file and the system's reason, and the usage record carries the text without the path. The
// output a conversion wrote is complete and stays.
TEST_P(LostLog, EndsWithTheFileTheReasonAndStatusOne) {
  const LostLogCase& c = GetParam();
  startService();
  consent();
  const fs::path db = smallDatabase();
  fs::create_directories(work() / "out");
  std::vector<std::string> args{db.string(), "-l", c.log};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const ProcessResult r =
      c.limitKiB == 0 ? run(args)
                      : runInShell(std::string(c.signalIgnored ? "trap '' XFSZ; " : "") + "ulimit -f " +
                                       std::to_string(c.limitKiB) + "; exec \"$0\" \"$@\"",
                                   args);
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "(EE) An error occured: The log file could not be written completely. ('" + std::string(c.log) +
                       "': " + std::strerror(c.reason) + ")\n");
  EXPECT_EQ(r.out, "");
  // The report up to the limit is in the file, nothing past a failed write.
  if (c.limitKiB != 0) {
    EXPECT_EQ(fs::file_size(work() / c.log), static_cast<std::uintmax_t>(c.limitKiB) * 1024);
  }
  const auto records = service->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(contains(records[0], "\"exit_message\":\"The log file could not be written completely.\"")) << records[0];
  if (std::ranges::find(c.options, "-o") != c.options.end()) {
    const auto files = contentsBelow(work() / "out");
    EXPECT_EQ(namesOf(files), (std::set<std::string>{"B.13.xdmf", "B.23.xdmf", "B.33.xdmf", "B.h5"}));
    expectDocumentsResolveInTheirBase(work() / "out", files);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Console, LostLog,
    ::testing::Values(LostLogCase{"dry_run_on_a_full_device", {"-d"}, "/dev/full", 0, ENOSPC},
                      LostLogCase{"conversion_on_a_full_device", {"-o", "out/B"}, "/dev/full", 0, ENOSPC},
                      LostLogCase{"template_on_a_full_device", {"-g", "-a", "template.json"}, "/dev/full", 0, ENOSPC},
                      LostLogCase{"dry_run_beyond_a_file_size_limit", {"-d"}, "report.txt", 1, EFBIG},
                      LostLogCase{"dry_run_beyond_a_file_size_limit_signal_ignored", {"-d"}, "report.txt", 1, EFBIG,
                                  true}),
    mirovell::test::CaseNames{});


// A report whose reader goes away or never comes: a log FIFO nobody reads is refused at once
// instead of holding the run, a reader that quits ends the run with status 1 and the reason,
// never by SIGPIPE without a word.
TEST_F(Console, ALogWhoseReaderGoesAwayIsAFailureWithItsReason) {
  startService();
  consent();
  const fs::path db = smallDatabase();
  fs::create_directories(work() / "out");
  const fs::path fifo = work() / "report.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  auto unread = run({db.string(), "-o", "out/B", "-l", "report.fifo"});
  EXPECT_EQ(unread.signal, 0);
  EXPECT_EQ(unread.status, 1);
  EXPECT_EQ(unread.err, "(EE) An error occured: main: cannot open the log file 'report.fifo' for writing: " +
                            std::string(std::strerror(ENXIO)) + "\n");

  // A reader that is there when the log is opened and goes away before the report is written.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  bool opened = false;
  auto quit = run({db.string(), "-o", "out/B", "-l", "report.fifo"}, "", [&](int) {
    opened = somethingToRead(reader, std::chrono::seconds(60));
    ::close(reader);
  });
  ASSERT_TRUE(opened);
  EXPECT_EQ(quit.signal, 0);
  EXPECT_EQ(quit.status, 1);
  EXPECT_EQ(quit.err, "(EE) An error occured: The log file could not be written completely. ('report.fifo': " +
                          std::string(std::strerror(EPIPE)) + ")\n");
}

namespace {

struct StandardOutputCase {
  const char* name;
  const char* script;  // how the shell starts the program
  int reason;          // errno the report names
  bool converted;      // the conversion ran (and its output stays); otherwise refused before it
};

class ReportOnStandardOutput : public Console, public ::testing::WithParamInterface<StandardOutputCase> {};

}  // namespace

// A report that standard output does not take whole (a full device, a reader that quits, a closed
// standard output) ends the run with status 1 and the reason, as the log file's does; a closed
// one is refused before the run, since the report could not be written at all. The output a
// conversion wrote is complete and stays.
TEST_P(ReportOnStandardOutput, IsAFailureWithItsReason) {
  const StandardOutputCase& c = GetParam();
  startService();
  consent();
  const fs::path db = smallDatabase();
  fs::create_directories(work() / "out");
  const ProcessResult r = runInShell(c.script, {db.string(), "-o", "out/B"});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "(EE) An error occured: main: the report could not be written completely to standard output: " +
                       std::string(std::strerror(c.reason)) + "\n");
  const auto files = contentsBelow(work() / "out");
  if (!c.converted) {
    EXPECT_TRUE(files.empty());
    return;
  }
  EXPECT_EQ(namesOf(files), (std::set<std::string>{"B.13.xdmf", "B.23.xdmf", "B.33.xdmf", "B.h5"}));
  expectDocumentsResolveInTheirBase(work() / "out", files);
}

INSTANTIATE_TEST_SUITE_P(
    Console, ReportOnStandardOutput,
    ::testing::Values(StandardOutputCase{"full_device", "\"$0\" \"$@\" >/dev/full", ENOSPC, true},
                      StandardOutputCase{"reader_that_quits",
                                         "\"$0\" \"$@\" | head -c 100 >/dev/null; exit \"${PIPESTATUS[0]}\"", EPIPE,
                                         true},
                      StandardOutputCase{"closed", "\"$0\" \"$@\" >&-", EBADF, false}),
    mirovell::test::CaseNames{});

// A standard output that another program set non-blocking (as some job runners do) and whose
// reader is slow: the report waits until the pipe takes more, and arrives whole.
TEST_F(Console, ANonBlockingStandardOutputTakesTheWholeReport) {
  startService();
  consent();
  // A pipe of one page, non-blocking on the program's side; its reader starts once the pipe is
  // nearly full (or the program has ended), so that the report's further lines find no room.
  const std::string script =
      "exec python3 -c 'import array, fcntl, os, subprocess, sys, termios, time\n"
      "r, w = os.pipe()\n"
      "fcntl.fcntl(w, 1031, 4096)\n"  // F_SETPIPE_SZ
      "fcntl.fcntl(w, fcntl.F_SETFL, fcntl.fcntl(w, fcntl.F_GETFL) | os.O_NONBLOCK)\n"
      "child = subprocess.Popen(sys.argv[1:], stdout=w)\n"
      "os.close(w)\n"
      "held = array.array(\"i\", [0])\n"
      "while child.poll() is None and held[0] < 3000:\n"
      "    time.sleep(0.01)\n"
      "    fcntl.ioctl(r, termios.FIONREAD, held)\n"
      "time.sleep(0.2)\n"
      "while True:\n"
      "    got = os.read(r, 65536)\n"
      "    if not got: break\n"
      "    sys.stdout.buffer.write(got)\n"
      "sys.exit(child.wait())' \"$0\" \"$@\"";
  const ProcessResult r = runInShell(script, {longDatabase().string(), "-o", "big", "-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_GT(r.out.size(), 4096u);
  EXPECT_TRUE(contains(r.out, "  -- big_d3plot_stp99.h5\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "N O R M A L   T E R M I N A T I O N")) << r.out;
}

// A standard error closed at start takes the warnings nowhere: no file the program opens later (the
// store, an output file) receives them in its place.
TEST_F(Console, AClosedStandardErrorLosesOnlyTheWarnings) {
  startService();
  consent();
  const fs::path db = smallDatabase();
  fs::create_directories(work() / "out");
  // The add-on's warnings: its parameter file is missing.
  const ProcessResult r = runInShell("\"$0\" \"$@\" 2>&-", {db.string(), "-o", "out/B", "-a", "absent.json"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "N O R M A L   T E R M I N A T I O N")) << r.out;
  const auto files = contentsBelow(work() / "out");
  EXPECT_EQ(namesOf(files), (std::set<std::string>{"B.13.xdmf", "B.23.xdmf", "B.33.xdmf", "B.h5"}));
  expectDocumentsResolveInTheirBase(work() / "out", files);
  for (const auto& [name, bytes] : files) EXPECT_FALSE(contains(bytes, "(WW) ")) << name;
  EXPECT_FALSE(contains(slurp(store()), "(WW) "));
  // The store is whole: the next run asks nothing.
  const ProcessResult again = run({"-h"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_FALSE(contains(again.out, "Do you accept?")) << again.out;
}
