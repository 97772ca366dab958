#include "tracking/service_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tracking_test_support.hpp"

namespace {

TRACKING_TEST_PRINT_ROWS_BY_NAME

using tracking_test::EnvGuard;

constexpr const char* names[] = {"MIROVELL_SERVICE_URL", "MIROVELL_SERVICE_USER", "MIROVELL_SERVICE_PASSWORD",
                                 "MIROVELL_CLIENT_SECRET", "MIROVELL_SERVICE_CA"};

class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() {
    for (const char* n : names) cleared.emplace_back(std::make_unique<EnvGuard>(n, std::nullopt));
  }
  std::filesystem::path writeFile(const std::string& text, mode_t mode = 0600) {
    const auto path = app::serviceSettingsPath();
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }
  std::string error(const std::function<void()>& f) {
    try {
      f();
    } catch (const app::SettingsError& e) {
      return e.what();
    }
    return "no error";
  }
  std::string readSecret() {
    std::array<char, 44> slot{};
    std::array<std::byte, 20000> scratchBytes;
    std::pmr::monotonic_buffer_resource scratch(scratchBytes.data(), scratchBytes.size(),
                                                std::pmr::null_memory_resource());
    app::readClientSecret(std::span<char, 44>(slot), &scratch);
    return std::string(slot.data(), slot.size());
  }

  tracking_test::TempDir config;
  EnvGuard xdg{"XDG_CONFIG_HOME", config.path().string()};
  std::vector<std::unique_ptr<EnvGuard>> cleared;
};

TEST_F(SettingsTest, PathFollowsXdgConfigHome) {
  EXPECT_EQ(app::serviceSettingsPath(), config.path() / "KORVANE" / "MIROVELL" / "service.conf");
  EnvGuard relative("XDG_CONFIG_HOME", "relative/dir");
  EnvGuard home("HOME", "/home/someone");
  EXPECT_EQ(app::serviceSettingsPath(), std::filesystem::path("/home/someone/.config/KORVANE/MIROVELL/service.conf"));
}

TEST_F(SettingsTest, ReadsTheFileInTheServicesShellForm) {
  const auto ca = config.path() / "ca.pem";
  std::ofstream(ca) << "pem";
  writeFile("# written by the usage service\n"
            "export MIROVELL_SERVICE_URL='https://127.0.0.1:4443/'\n"
            "MIROVELL_SERVICE_USER=alice\n"
            "MIROVELL_SERVICE_PASSWORD=\"p&ss word\"\n"
            "export MIROVELL_CLIENT_SECRET='" + std::string(tracking_test::testSecret) + "'\n"
            "MIROVELL_SERVICE_CA='" + ca.string() + "'\n");
  const auto s = app::serviceSettings();
  EXPECT_EQ(s.url, "https://127.0.0.1:4443");
  EXPECT_EQ(s.user, "alice");
  EXPECT_EQ(s.password, "p&ss word");
  EXPECT_EQ(s.caFile, ca);
  EXPECT_EQ(readSecret(), tracking_test::testSecret);
}

TEST_F(SettingsTest, EnvironmentOverridesTheFile) {
  writeFile("MIROVELL_SERVICE_URL=https://file.example\nMIROVELL_SERVICE_USER=file\n"
            "MIROVELL_SERVICE_PASSWORD=filepw\n");
  EnvGuard url("MIROVELL_SERVICE_URL", "https://env.example:8443");
  EnvGuard user("MIROVELL_SERVICE_USER", "env");
  const auto s = app::serviceSettings();
  EXPECT_EQ(s.url, "https://env.example:8443");
  EXPECT_EQ(s.user, "env");
  EXPECT_EQ(s.password, "filepw");
  EXPECT_FALSE(s.caFile.has_value());
}

TEST_F(SettingsTest, MissingSettingIsNamed) {
  EnvGuard url("MIROVELL_SERVICE_URL", "https://env.example");
  EnvGuard user("MIROVELL_SERVICE_USER", "env");
  EXPECT_EQ(error([] { (void)app::serviceSettings(); }),
            "service settings: MIROVELL_SERVICE_PASSWORD is not set (set the environment variable or add it to '" +
                app::serviceSettingsPath().string() + "')");
  EXPECT_EQ(error([this] { (void)readSecret(); }),
            "service settings: MIROVELL_CLIENT_SECRET is not set (set the environment variable or add it to '" +
                app::serviceSettingsPath().string() + "')");
}

struct BadValue {
  const char* name;
  const char* variable;
  const char* value;
  const char* message;
};
class MalformedSetting : public SettingsTest, public ::testing::WithParamInterface<BadValue> {};

TEST_P(MalformedSetting, IsAnErrorNamingItWithoutShowingSecrets) {
  EnvGuard url("MIROVELL_SERVICE_URL", "https://ok.example");
  EnvGuard user("MIROVELL_SERVICE_USER", "u");
  EnvGuard password("MIROVELL_SERVICE_PASSWORD", "pw");
  EnvGuard bad(GetParam().variable, GetParam().value);
  const auto text = std::string(GetParam().variable) == "MIROVELL_CLIENT_SECRET"
                        ? error([this] { (void)readSecret(); })
                        : error([] { (void)app::serviceSettings(); });
  EXPECT_EQ(text, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, MalformedSetting,
    ::testing::Values(
        BadValue{"plain_http", "MIROVELL_SERVICE_URL", "http://insecure.example",
                 "service settings: MIROVELL_SERVICE_URL (from the environment) must be an https:// address without "
                 "user part, blanks, query or fragment"},
        BadValue{"user_part", "MIROVELL_SERVICE_URL", "https://bob:hunter2@host.example",
                 "service settings: MIROVELL_SERVICE_URL (from the environment) must be an https:// address without "
                 "user part, blanks, query or fragment"},
        BadValue{"no_host", "MIROVELL_SERVICE_URL", "https://",
                 "service settings: MIROVELL_SERVICE_URL (from the environment) must be an https:// address without "
                 "user part, blanks, query or fragment"},
        BadValue{"short_secret", "MIROVELL_CLIENT_SECRET", "hunter2-is-not-44",
                 "service settings: MIROVELL_CLIENT_SECRET (from the environment) must be 44 printable characters "
                 "without blanks, found 17 characters"},
        BadValue{"secret_with_blank", "MIROVELL_CLIENT_SECRET", "Qm9vdHN0cmFwU2VjcmV0Rm9yVGVzdHNP bmx5MTIzNDU",
                 "service settings: MIROVELL_CLIENT_SECRET (from the environment) must be 44 printable characters "
                 "without blanks, found 44 characters"},
        BadValue{"password_newline", "MIROVELL_SERVICE_PASSWORD", "pw\nsecond",
                 "service settings: MIROVELL_SERVICE_PASSWORD (from the environment) holds control characters"},
        BadValue{"missing_ca", "MIROVELL_SERVICE_CA", "/nonexistent/ca.pem",
                 "service settings: MIROVELL_SERVICE_CA (from the environment) names '/nonexistent/ca.pem', which "
                 "is not a readable file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, FileOpenToOthersIsRefused) {
  const auto path = writeFile("MIROVELL_SERVICE_URL=https://file.example\n", 0644);
  EXPECT_EQ(error([] { (void)app::serviceSettings(); }),
            "service settings: '" + path.string() +
                "' holds secrets but is open to other users (mode 0644); make it mode 0600");
}

struct BadFile {
  const char* name;
  const char* text;
  const char* message;  // after "service settings: "
};
class MalformedFile : public SettingsTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(MalformedFile, IsAnErrorNamingTheLine) {
  const auto path = writeFile(GetParam().text);
  auto expected = std::string("service settings: ") + GetParam().message;
  expected.replace(expected.find("FILE"), 4, "'" + path.string() + "'");
  EXPECT_EQ(error([] { (void)app::serviceSettings(); }), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, MalformedFile,
    ::testing::Values(BadFile{"no_equals", "# comment\nMIROVELL_SERVICE_URL\n", "line 2 of FILE is not NAME=value"},
                      BadFile{"unknown", "MIROVELL_SERVCE_URL=https://x\n",
                              "unknown setting 'MIROVELL_SERVCE_URL' in line 1 of FILE"},
                      BadFile{"unbalanced", "MIROVELL_SERVICE_PASSWORD='secret\n",
                              "MIROVELL_SERVICE_PASSWORD in line 1 of FILE has unbalanced quotes"},
                      BadFile{"blank", "MIROVELL_SERVICE_PASSWORD=two words\n",
                              "MIROVELL_SERVICE_PASSWORD in line 1 of FILE has blanks or quotes; quote the value"},
                      BadFile{"twice", "MIROVELL_SERVICE_USER=a\nMIROVELL_SERVICE_USER=b\n",
                              "MIROVELL_SERVICE_USER is set twice in FILE"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, OversizedFileIsRefused) {
  const auto path = writeFile(std::string(20000, '#'));
  EXPECT_EQ(error([] { (void)app::serviceSettings(); }),
            "service settings: '" + path.string() + "' is 20000 bytes, more than a settings file can be (16384)");
}

}  // namespace
