// Converted real databases opened with ParaView's XDMF readers (XDMF 2 and XDMF 3) where ParaView
// is installed (Debian package paraview); skipped otherwise. Every step must load with its grid
// and arrays and without a reader error on standard error.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "driver/process.hpp"
#include "tests/driver/d3plot_oracle.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path dataDir = MIROVELL_SHARED_DATA_DIR;
const fs::path checkScript = fs::path(MIROVELL_SOURCE_DIR) / "tests" / "writer" / "paraview_check.py";

fs::path findParaView() {
  for (const char* candidate : {"/usr/bin/pvpython", "/usr/bin/pvbatch"})
    if (fs::exists(candidate)) return candidate;
  return {};
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome run(const std::string& command, const fs::path& errFile) {
  Outcome r;
  FILE* pipe = popen((command + " 2>'" + errFile.string() + "'").c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.out.append(buffer, n);
  r.status = pclose(pipe);
  std::ifstream in(errFile);
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

json lastJson(const std::string& out) {
  std::istringstream in(out);
  json result;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line.front() == '{') result = json::parse(line);
  return result;
}

struct Case {
  const char* folder;
  bool split;
  const char* reader;
};

class ParaViewConversion : public ::testing::TestWithParam<Case> {};

TEST_P(ParaViewConversion, EveryStepLoadsWithItsArrays) {
  const fs::path paraview = findParaView();
  if (paraview.empty()) GTEST_SKIP() << "ParaView (pvpython or pvbatch) is not installed";
  if (!fs::exists(dataDir)) GTEST_SKIP() << "shared data folder " << dataDir << " is absent";
  const Case c = GetParam();
  const fs::path root = dataDir / c.folder / "d3plot";
  const oracle::Database db(root);
  mirovell::test::TempDir tmp("paraview");
  app::ConverterArguments args;
  args.split = c.split;
  args.outbasename = tmp / "run";
  std::ostringstream report;
  ASSERT_NO_THROW(app::process(root, {"mirovell-test", "host", "user", "today"}, args, report));

  std::set<std::string> docs;
  for (const auto& e : fs::directory_iterator(tmp.path()))
    if (e.path().extension() == ".xdmf") docs.insert(e.path().string());
  ASSERT_FALSE(docs.empty());
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc);
    const Outcome r = run("cd '" + tmp.path().string() + "' && '" + paraview.string() + "' '" + checkScript.string() +
                              "' " + c.reader + " '" + doc + "'",
                          tmp / "stderr.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("XDMF Error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ERR|"), std::string::npos) << r.err;
    const json result = lastJson(r.out);
    ASSERT_TRUE(result.contains("steps")) << r.out;
    ASSERT_EQ(result["steps"].size(), db.states.size());
    for (const json& step : result["steps"]) {
      EXPECT_GT(step["cells"].get<int>(), 0);
      EXPECT_GT(step["points"].get<int>(), 0);
      const auto point = step["point"].get<std::vector<std::string>>();
      const auto cell = step["cell"].get<std::vector<std::string>>();
      EXPECT_NE(std::find(point.begin(), point.end(), "globalDynaNodeIds"), point.end()) << step.dump();
      EXPECT_NE(std::find(point.begin(), point.end(), db.IU != 0 ? "DeformedState" : "Temperature"), point.end())
          << step.dump();
      EXPECT_NE(std::find(cell.begin(), cell.end(), "PartID"), cell.end()) << step.dump();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SharedData, ParaViewConversion,
                         ::testing::Values(Case{"ansys_solid", false, "XDMFReader"},
                                           Case{"ansys_solid", true, "XDMFReader"},
                                           Case{"ansys_solid", false, "Xdmf3ReaderT"},
                                           Case{"fehm_d3plot_d3part", true, "XDMFReader"},
                                           Case{"fehm_d3plot_d3part", false, "Xdmf3ReaderT"},
                                           Case{"lasso_beamip", false, "XDMFReader"},
                                           Case{"lasso_node_temperature", true, "Xdmf3ReaderT"}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.folder) + (info.param.split ? "_split_" : "_single_") +
                                  info.param.reader;
                         });

}  // namespace
