#include "tracking/own_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tracking/service_settings.hpp"
#include "tracking_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using tracking_test::EnvGuard;

TRACKING_TEST_PRINT_ROWS_BY_NAME

struct ListedCase {
  const char* name;
  const char* caInEnvironment;   // nullptr: unset
  const char* settingsText;      // nullptr: no settings file
  mode_t settingsMode;
  const char* listedCa;          // the CA file listed; nullptr: none
};

class TrackingFiles : public ::testing::TestWithParam<ListedCase> {
 protected:
  tracking_test::TempDir data;
  tracking_test::TempDir config;
  EnvGuard dataHome{"XDG_DATA_HOME", data.path().string()};
  EnvGuard configHome{"XDG_CONFIG_HOME", config.path().string()};
};

std::vector<std::pair<fs::path, std::string>> listed() {
  std::vector<std::pair<fs::path, std::string>> out;
  for (const app::TrackingFile& f : app::trackingFiles()) out.emplace_back(f.path, f.what);
  return out;
}

}  // namespace

// The store and its lock file are where the store is kept, the settings file where it is read from,
// whether or not they exist yet; the CA file is the one the login uses: the environment's, else the
// settings file's. A settings file that cannot be used hides only its own CA setting.
TEST_P(TrackingFiles, AreTheFilesTheProgramsUse) {
  const ListedCase& c = GetParam();
  EnvGuard ca("MIROVELL_SERVICE_CA", c.caInEnvironment ? std::optional<std::string>(c.caInEnvironment) : std::nullopt);
  const fs::path settings = app::serviceSettingsPath();
  if (c.settingsText) {
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << c.settingsText;
    ASSERT_EQ(::chmod(settings.c_str(), c.settingsMode), 0);
  }
  const fs::path store = data.path() / "KORVANE" / "MIROVELL" / "mirovell.dat";
  std::vector<std::pair<fs::path, std::string>> expected{
      {store, "the per-user store of the usage statistics"},
      {store.string() + ".lock", "the lock file of the per-user store of the usage statistics"},
      {config.path() / "KORVANE" / "MIROVELL" / "service.conf", "the settings file of the usage-statistics service"}};
  if (c.listedCa) expected.emplace_back(c.listedCa, "the CA file of the usage-statistics service");
  EXPECT_EQ(listed(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tracking, TrackingFiles,
    ::testing::Values(ListedCase{"no_ca_anywhere", nullptr, nullptr, 0600, nullptr},
                      ListedCase{"ca_of_the_environment", "/etc/ca/service.pem", nullptr, 0600, "/etc/ca/service.pem"},
                      ListedCase{"ca_of_the_settings_file", nullptr, "MIROVELL_SERVICE_CA=/srv/ca.pem\n", 0600,
                                 "/srv/ca.pem"},
                      ListedCase{"the_environment_before_the_settings_file", "/etc/ca/service.pem",
                                 "MIROVELL_SERVICE_CA=/srv/ca.pem\n", 0600, "/etc/ca/service.pem"},
                      ListedCase{"settings_file_open_to_others", nullptr, "MIROVELL_SERVICE_CA=/srv/ca.pem\n", 0644,
                                 nullptr},
                      ListedCase{"settings_file_that_does_not_parse", nullptr, "not a setting\n", 0600, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });
