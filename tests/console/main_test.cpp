// The console program run as a process, as a user runs it, against the stand-in usage service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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

  ProcessResult run(const std::vector<std::string>& args, const std::string& input = "") {
    mirovell::test::ProcessOptions options;
    options.input = input;
    options.workDir = work();
    options.environment = {{"XDG_DATA_HOME", (home / "data").string()},
                           {"XDG_CONFIG_HOME", (home / "config").string()},
                           {"HOME", home.path().string()}};
    return mirovell::test::runProcess(MIROVELL_EXE, args, options);
  }

  // Runs once with "yes" so that later runs find the consent stored.
  void consent() {
    auto r = run({"-h"}, "yes\n");
    ASSERT_EQ(r.status, 0) << r.err;
  }

  fs::path store() const { return home / "data" / "KORVANE" / "MIROVELL" / "mirovell.dat"; }

  TempDir home{"console"};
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
  EXPECT_TRUE(contains(nodir.err, "cannot open the log file")) << nodir.err;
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
  EXPECT_EQ(report[12], "  -- timeSteps:   all");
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
