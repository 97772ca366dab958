#include "tracking/hidden_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <nlohmann/json.hpp>

#include "tracking/secure_buffer.hpp"
#include "tracking/warnings.hpp"
#include "tracking_test_support.hpp"

namespace {

TRACKING_TEST_PRINT_ROWS_BY_NAME

using nlohmann::json;
using tracking_test::EnvGuard;

class HiddenFileTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir.path() / "data" / "KORVANE" / "MIROVELL" / "mirovell.dat"; }
  std::vector<std::uint8_t> bytes() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void writeBytes(const std::vector<std::uint8_t>& b) const {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  }
  void writeJson(const json& j) const { writeBytes(json::to_bson(j)); }
  static mode_t mode(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  json fileJson() const { return json::from_bson(bytes()); }
  bool isFresh() const {
    const auto j = fileJson();
    return j.at("cookie").is_null() && j.at("gtcAcceptance").is_null() &&
           app::ssl.decrypt(j.at("versionStr").get<app::EncryptedData>(), tracking_test::testSecret) == "0.10.0";
  }

  tracking_test::TempDir dir;
  EnvGuard xdg{"XDG_CONFIG_HOME", dir.path().string()};
  EnvGuard secret{"MIROVELL_CLIENT_SECRET", tracking_test::testSecret};
};

TEST_F(HiddenFileTest, FirstStartCreatesPrivateFolderAndFreshFile) {
  app::HiddenFileHandler store(file());
  EXPECT_TRUE(isFresh());
  EXPECT_FALSE(store.hasCookie());
  EXPECT_EQ(mode(file()), 0600u);
  EXPECT_EQ(mode(file().parent_path()), 0700u);
  EXPECT_EQ(mode(file().parent_path().parent_path()), 0700u);
  // Nothing but the store and its lock file in its folder: the temporary file was renamed over it.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(file().parent_path()))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"mirovell.dat", "mirovell.dat.lock"}));
  EXPECT_EQ(mode(store.lockPath()), 0600u);
}

TEST_F(HiddenFileTest, DefaultPathFollowsXdgDataHome) {
  EnvGuard data("XDG_DATA_HOME", (dir.path() / "xdg").string());
  EXPECT_EQ(app::HiddenFileHandler::defaultPath(), dir.path() / "xdg" / "KORVANE" / "MIROVELL" / "mirovell.dat");
  EnvGuard relative("XDG_DATA_HOME", "not/absolute");
  EnvGuard home("HOME", "/home/someone");
  EXPECT_EQ(app::HiddenFileHandler::defaultPath(),
            std::filesystem::path("/home/someone/.local/share/KORVANE/MIROVELL/mirovell.dat"));
}

TEST_F(HiddenFileTest, CookieRoundTrip) {
  app::HiddenFileHandler store(file());
  EXPECT_THROW(
      try { (void)store.cookie(); } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "HiddenFileHandler::cookie()::Cookie unavailable");
        throw;
      },
      std::runtime_error);
  store.setCookie(app::Cookie{false, std::nullopt});
  EXPECT_TRUE(store.hasCookie());
  EXPECT_EQ(store.cookie(), (app::Cookie{false, std::nullopt}));
  const auto token = app::ssl.encrypt("header.payload.sig", tracking_test::testSecret);
  store.setCookie(app::Cookie{true, token});
  EXPECT_EQ(store.cookie(), (app::Cookie{true, token}));
  EXPECT_EQ(mode(file()), 0600u);
  // Reopening the store (the next start) keeps the record.
  app::HiddenFileHandler again(file());
  EXPECT_EQ(again.cookie(), (app::Cookie{true, token}));
  again.removeCookie();
  EXPECT_FALSE(again.hasCookie());
  EXPECT_TRUE(isFresh() || fileJson().at("cookie").is_null());
}

TEST_F(HiddenFileTest, ElementsStandInKeyOrder) {
  app::HiddenFileHandler store(file());
  store.setCookie(app::Cookie{true, std::nullopt});
  const auto b = bytes();
  const std::string text(b.begin(), b.end());
  const auto cookie = text.find(std::string("\x03" "cookie\0", 8));
  const auto gtc = text.find(std::string("\x0a" "gtcAcceptance\0", 15));
  const auto version = text.find(std::string("\x03" "versionStr\0", 12));
  ASSERT_NE(cookie, std::string::npos);
  ASSERT_NE(gtc, std::string::npos);
  ASSERT_NE(version, std::string::npos);
  EXPECT_LT(cookie, gtc);
  EXPECT_LT(gtc, version);
  EXPECT_LT(text.find("consent"), text.find("token"));
  // Byte values are 32-bit integers (type 0x10) in array documents.
  EXPECT_NE(text.find(std::string("\x04" "iv\0", 4)), std::string::npos);
  EXPECT_NE(text.find(std::string("\x10" "0\0", 3)), std::string::npos);
  // The total length leads the document.
  EXPECT_EQ(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24, static_cast<int>(b.size()));
}

TEST_F(HiddenFileTest, GtcAcceptanceIsKeptUnchanged) {
  const auto accept = app::ssl.encrypt("accepted", tracking_test::testSecret);
  app::HiddenRecord record;
  record.versionStr = app::ssl.encrypt("0.10.0", tracking_test::testSecret);
  record.gtcAcceptance = app::GtcAcceptance{accept};
  writeJson(json(record));
  app::HiddenFileHandler store(file());
  store.setCookie(app::Cookie{true, std::nullopt});
  store.removeCookie();
  const auto j = fileJson();
  EXPECT_EQ(j.at("gtcAcceptance").at("accept"), json(accept));
  EXPECT_EQ(j.at("versionStr"), json(record.versionStr));
}

TEST_F(HiddenFileTest, RemoveCookieWithoutCookieRewritesSameRecord) {
  app::HiddenFileHandler store(file());
  const auto before = bytes();
  store.removeCookie();
  EXPECT_EQ(bytes(), before);
}

// Each kind of unreadable store is replaced by a fresh one at start, not fatal.
struct Damage {
  const char* name;
  std::function<std::vector<std::uint8_t>()> make;
};
class DamagedStore : public HiddenFileTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedStore, IsReplacedByAFreshStore) {
  writeBytes(GetParam().make());
  app::HiddenFileHandler store(file());
  EXPECT_TRUE(isFresh());
  EXPECT_FALSE(store.hasCookie());
  EXPECT_EQ(mode(file()), 0600u);
}

json recordWith(const app::EncryptedData& version, const json& cookie = nullptr) {
  return json{{"versionStr", version}, {"cookie", cookie}, {"gtcAcceptance", nullptr}};
}

INSTANTIATE_TEST_SUITE_P(
    HiddenFile, DamagedStore,
    ::testing::Values(
        Damage{"empty_file", [] { return std::vector<std::uint8_t>{}; }},
        Damage{"not_bson", [] { return std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}; }},
        Damage{"truncated_bson",
               [] {
                 auto b = json::to_bson(recordWith(app::ssl.encrypt("0.10.0", tracking_test::testSecret)));
                 b.resize(b.size() / 2);
                 return b;
               }},
        Damage{"other_version",
               [] { return json::to_bson(recordWith(app::ssl.encrypt("0.9.0", tracking_test::testSecret))); }},
        Damage{"other_secret",
               [] {
                 return json::to_bson(
                     recordWith(app::ssl.encrypt("0.10.0", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"),
                                json{{"consent", true}, {"token", nullptr}}));
               }},
        Damage{"damaged_ciphertext",
               [] {
                 auto v = app::ssl.encrypt("0.10.0", tracking_test::testSecret);
                 v.message[3] ^= 0x40;
                 return json::to_bson(recordWith(v, json{{"consent", true}, {"token", nullptr}}));
               }},
        Damage{"short_iv",
               [] {
                 auto v = app::ssl.encrypt("0.10.0", tracking_test::testSecret);
                 v.iv.resize(3);
                 return json::to_bson(recordWith(v));
               }},
        Damage{"byte_out_of_range",
               [] {
                 auto j = recordWith(app::ssl.encrypt("0.10.0", tracking_test::testSecret));
                 j["versionStr"]["salt"][0] = 300;
                 return json::to_bson(j);
               }},
        Damage{"missing_version", [] { return json::to_bson(json{{"cookie", nullptr}}); }},
        Damage{"mistyped_consent",
               [] {
                 return json::to_bson(recordWith(app::ssl.encrypt("0.10.0", tracking_test::testSecret),
                                                 json{{"consent", "yes"}}));
               }},
        Damage{"oversized", [] { return std::vector<std::uint8_t>(2 * 1024 * 1024, 0x20); }},
        // 320 KB, under the size limit: the BSON reader would recurse 40,000 levels deep.
        Damage{"nested_40000_levels", [] { return tracking_test::nestedBson(40000); }},
        // One level deeper than the record: a byte array holding an array.
        Damage{"nested_one_level_too_deep",
               [] {
                 auto j = recordWith(app::ssl.encrypt("0.10.0", tracking_test::testSecret));
                 j["versionStr"]["salt"][0] = json::array({1});
                 return json::to_bson(j);
               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HiddenFileTest, FailedWriteIsAWarningAndKeepsTheOldFile) {
  app::HiddenFileHandler store(file());
  store.setCookie(app::Cookie{true, std::nullopt});
  const auto before = bytes();
  // A file-size limit below the record's size makes the write fail, also for root (who runs
  // the tests in CI and passes every permission check); in a child, so the limit stays there.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::string warning;
    app::setWarningSink([&](std::string_view text) { warning = text; });
    const bool written = store.writeToFile_(app::makeFreshRecord());
    const bool named = warning.rfind("HiddenFileHandler::writeToFile_: cannot write '" + file().string() + "': " + std::strerror(EFBIG), 0) == 0;
    ::_exit(!written && named ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(bytes(), before);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()), {}), 2);
}

TEST_F(HiddenFileTest, VanishedFileFailsTheNextOperation) {
  app::HiddenFileHandler store(file());
  std::filesystem::remove(file());
  EXPECT_THROW((void)store.hasCookie(), std::filesystem::filesystem_error);
}

TEST_F(HiddenFileTest, FolderThatCannotBeCreated) {
  std::ofstream(dir.path() / "blocker") << "x";
  try {
    app::HiddenFileHandler store(dir.path() / "blocker" / "KORVANE" / "MIROVELL" / "mirovell.dat");
    FAIL() << "no exception";
  } catch (const std::filesystem::filesystem_error& e) {
    EXPECT_NE(std::string(e.what()).find("create_directories"), std::string::npos) << e.what();
  }
}

TEST_F(HiddenFileTest, DeepestRecordIsRead) {
  // record > cookie > token > byte array: the four levels the format needs.
  const auto token = app::ssl.encrypt("header.payload.sig", tracking_test::testSecret);
  writeJson(json{{"versionStr", app::ssl.encrypt("0.10.0", tracking_test::testSecret)},
                 {"cookie", json{{"consent", true}, {"token", token}}},
                 {"gtcAcceptance", nullptr}});
  app::HiddenFileHandler store(file());
  EXPECT_EQ(store.cookie(), (app::Cookie{true, token}));
}

TEST_F(HiddenFileTest, StoreOpenToOthersIsMadePrivateAndKept) {
  app::HiddenFileHandler(file()).setCookie(app::Cookie{true, std::nullopt});
  ::chmod(file().c_str(), 0644);
  const auto before = bytes();
  app::HiddenFileHandler store(file());
  EXPECT_EQ(mode(file()), 0600u);
  EXPECT_EQ(bytes(), before);
  EXPECT_TRUE(store.cookie().consent);
}

TEST_F(HiddenFileTest, LinkInTheStoresPlaceIsReplacedNotFollowed) {
  const auto target = dir.path() / "elsewhere.dat";
  std::ofstream(target) << "someone else's file";
  std::filesystem::create_directories(file().parent_path());
  std::filesystem::create_symlink(target, file());
  app::HiddenFileHandler store(file());
  EXPECT_FALSE(std::filesystem::is_symlink(file()));
  EXPECT_TRUE(isFresh());
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's file");
}

TEST_F(HiddenFileTest, FifoInTheStoresPlaceIsReplacedWithoutWaiting) {
  std::filesystem::create_directories(file().parent_path());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  app::HiddenFileHandler store(file());
  EXPECT_TRUE(std::filesystem::is_regular_file(file()));
  EXPECT_TRUE(isFresh());
}

// Data folders the store refuses: each is named in the error, and nothing is changed or
// written through it.
struct FolderCase {
  const char* name;
  const char* folder;  // "KORVANE" or "KORVANE/MIROVELL"
  std::function<void(const std::filesystem::path& folder, const std::filesystem::path& other)> make;
  const char* why;
  bool needsRoot = false;
};
class RefusedFolder : public HiddenFileTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(RefusedFolder, IsNamedAndLeftAlone) {
  const auto& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const auto data = dir.path() / "data";
  const auto other = dir.path() / "other";
  std::filesystem::create_directories(other);
  ::chmod(other.c_str(), 0755);
  std::filesystem::create_directories(data / "KORVANE");
  const auto folder = data / c.folder;
  c.make(folder, other);
  try {
    app::HiddenFileHandler store(file());
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "HiddenFileHandler: refusing the data folder '" + folder.string() + "': " + c.why);
  }
  EXPECT_EQ(mode(other), 0755u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other), {}), 0);
}

INSTANTIATE_TEST_SUITE_P(
    HiddenFile, RefusedFolder,
    ::testing::Values(
        FolderCase{"store_folder_is_a_link", "KORVANE/MIROVELL",
                   [](const auto& folder, const auto& other) { std::filesystem::create_directory_symlink(other, folder); },
                   "it is a symbolic link"},
        FolderCase{"vendor_folder_is_a_link", "KORVANE",
                   [](const auto& folder, const auto& other) {
                     std::filesystem::remove(folder);
                     std::filesystem::create_directory_symlink(other, folder);
                   },
                   "it is a symbolic link"},
        FolderCase{"store_folder_writable_by_others", "KORVANE/MIROVELL",
                   [](const auto& folder, const auto&) {
                     std::filesystem::create_directory(folder);
                     ::chmod(folder.c_str(), 0777);
                   },
                   "other users can write to it (mode 0777)"},
        FolderCase{"vendor_folder_writable_by_group", "KORVANE",
                   [](const auto& folder, const auto&) { ::chmod(folder.c_str(), 0770); },
                   "other users can write to it (mode 0770)"},
        FolderCase{"store_folder_of_another_user", "KORVANE/MIROVELL",
                   [](const auto& folder, const auto&) {
                     std::filesystem::create_directory(folder);
                     ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
                   },
                   "it belongs to user id 4242, not to this user (0)", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HiddenFileTest, OpenStoreFolderIsMadePrivate) {
  std::filesystem::create_directories(file().parent_path());
  ::chmod(file().parent_path().c_str(), 0755);
  app::HiddenFileHandler store(file());
  EXPECT_EQ(mode(file().parent_path()), 0700u);
}

}  // namespace
