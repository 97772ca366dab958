#include "driver/ascii/parameters.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using mirovell::test::TempDir;

// Runs the test body in another working directory and comes back afterwards.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~WorkingDirectory() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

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
  EXPECT_EQ(j.at("spcforc").at("dim"), 3);
  j["spcforc"]["dim"] = "ignored";
  j["unknown"] = 1;
  EXPECT_EQ(j.get<app::AsciiParameters>(), p);
}

TEST(AsciiParameters, GenerateWithoutPathWritesDefaultNameInCurrentDirectory) {
  TempDir dir;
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
  std::ofstream(target) << "old content that is longer than nothing";
  std::ostringstream report;
  app::generateParameterFile(report, target);
  EXPECT_EQ(slurp(target), expectedTemplate);
  EXPECT_EQ(report.str(), "\nImplement JSON generator!\n  -- output written to: \"" + dir.path().string() +
                              "/my \\\"addon\\\".json\"\n");
  // The template reads back as the defaults.
  std::ifstream in(target);
  EXPECT_EQ(nlohmann::json::parse(in).get<app::AsciiParameters>(), app::AsciiParameters{});
}

struct UnwritableTarget {
  const char* name;
  const char* relative;  // below the temporary directory, which holds a regular file "plain"
  const char* reason;
};

class AsciiTemplateFailure : public ::testing::TestWithParam<UnwritableTarget> {};

TEST_P(AsciiTemplateFailure, IsAnErrorAndReportsNothing) {
  TempDir dir;
  std::ofstream(dir.path() / "plain") << "x";
  fs::path target = dir.path() / GetParam().relative;
  std::ostringstream report;
  try {
    app::generateParameterFile(report, target);
    FAIL() << "no error for " << target;
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "generateParameterFile: Cannot create the parameter template '" +
                                         target.string() + "': " + GetParam().reason);
  }
  EXPECT_EQ(report.str(), "");
  EXPECT_FALSE(fs::is_regular_file(target));
}

INSTANTIATE_TEST_SUITE_P(
    Template, AsciiTemplateFailure,
    ::testing::Values(UnwritableTarget{"MissingDirectory", "missing/addon.json", "No such file or directory"},
                      UnwritableTarget{"ParentIsAFile", "plain/addon.json", "Not a directory"},
                      UnwritableTarget{"TargetIsADirectory", ".", "Is a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AsciiParameters, TemplateThatCannotBeWrittenCompletelyIsAnError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  std::ostringstream report;
  try {
    app::generateParameterFile(report, fs::path("/dev/full"));
    FAIL() << "no error for a full device";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "generateParameterFile: Cannot write the parameter template '/dev/full': No space left on device");
  }
  EXPECT_EQ(report.str(), "");
}
