#include "tracking/secure_buffer.hpp"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tracking/warnings.hpp"

#include "tracking_test_support.hpp"

namespace {

// The slots read the secret once per process; every test here sets the same one first, and
// the settings file is kept out of the way.
class SecureBufferTest : public ::testing::Test {
 protected:
  tracking_test::TempDir config;
  tracking_test::EnvGuard xdg{"XDG_CONFIG_HOME", config.path().string()};
  tracking_test::EnvGuard secret{"MIROVELL_CLIENT_SECRET", tracking_test::testSecret};
};

TEST_F(SecureBufferTest, SecretSitsInItsSlot) {
  EXPECT_EQ(app::clientSecret(), tracking_test::testSecret);
  auto& page = app::SecureBuffer::instance();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.data() + 1031), 44), tracking_test::testSecret);
}

TEST_F(SecureBufferTest, TokenSlot) {
  // Run alone (as ctest does) the slot starts empty; in a shared process another test may
  // have stored a token already.
  app::storeToken("");
  ASSERT_TRUE(app::cachedToken().has_value());
  EXPECT_EQ(*app::cachedToken(), "");
  app::storeToken("a.b.c-longer-token");
  app::storeToken("short");
  EXPECT_EQ(*app::cachedToken(), "short");
  auto& page = app::SecureBuffer::instance();
  // No tail of the longer token is left behind the terminator.
  EXPECT_EQ(std::to_integer<int>(page.data()[2048 + 6]), 0);
  EXPECT_EQ(std::to_integer<int>(page.data()[2048 + 10]), 0);
}

TEST_F(SecureBufferTest, LongestTokenFitsBeforeTheArena) {
  const std::string longest(app::SecureBuffer::maxTokenLength, 't');
  app::storeToken(longest);
  EXPECT_EQ(app::cachedToken()->size(), 30719u);
  EXPECT_EQ(*app::cachedToken(), longest);
}

TEST_F(SecureBufferTest, LongerTokenIsRefusedBeforeCopying) {
  app::storeToken("kept");
  auto& page = app::SecureBuffer::instance();
  // Something in the arena right behind the slot must survive the refused token.
  auto* arena = page.resource();
  auto* marker = static_cast<unsigned char*>(arena->allocate(16, 1));
  marker[0] = 0xab;
  try {
    app::storeToken(std::string(30720, 'x'));
    FAIL() << "no exception";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "storeToken: a token of 30720 characters does not fit its slot of 30719");
  }
  EXPECT_EQ(*app::cachedToken(), "kept");
  EXPECT_EQ(marker[0], 0xab);
  EXPECT_THROW(app::storeToken(std::string("a\0b", 3)), std::invalid_argument);
  EXPECT_EQ(*app::cachedToken(), "kept");
}

TEST_F(SecureBufferTest, ArenaNeverFallsBackToTheHeap) {
  auto* arena = app::SecureBuffer::instance().resource();
  EXPECT_THROW((void)arena->allocate(40000, 1), std::bad_alloc);
}

TEST_F(SecureBufferTest, PageIsLockedAndLeftOutOfCoreDumps) {
  auto& page = app::SecureBuffer::instance();
  const auto address = reinterpret_cast<std::uintptr_t>(page.data());
  std::ifstream smaps("/proc/self/smaps");
  ASSERT_TRUE(smaps) << "/proc/self/smaps unreadable";
  std::string line;
  bool inside = false, found = false;
  std::string locked, flags;
  while (std::getline(smaps, line)) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= address && address < to;
      found = found || inside;
      continue;
    }
    if (!inside) continue;
    if (line.rfind("Locked:", 0) == 0) locked = line;
    if (line.rfind("VmFlags:", 0) == 0) flags = line;
  }
  ASSERT_TRUE(found);
  EXPECT_NE(flags.find(" lo"), std::string::npos) << flags;
  EXPECT_NE(flags.find(" dd"), std::string::npos) << flags;
  EXPECT_NE(locked.find("64 kB"), std::string::npos) << locked;
}

// A missing or malformed secret: checked in a child process, whose slots start empty.
TEST(SecureBufferDeathTest, MissingSecretNamesTheSetting) {
  tracking_test::TempDir config;
  EXPECT_EXIT(
      {
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        ::unsetenv("MIROVELL_CLIENT_SECRET");
        try {
          (void)app::clientSecret();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "%s\n", e.what());
          std::exit(3);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "MIROVELL_CLIENT_SECRET is not set");
}

TEST(SecureBufferDeathTest, FailedPlacementIsRetried) {
  tracking_test::TempDir config;
  EXPECT_EXIT(
      {
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        // Many failed attempts must not use up the arena: each reads through the same scratch.
        for (int i = 0; i < 20; ++i) {
          ::setenv("MIROVELL_CLIENT_SECRET", "too short", 1);
          try {
            (void)app::clientSecret();
            std::exit(4);
          } catch (const std::exception&) {
          }
        }
        ::setenv("MIROVELL_CLIENT_SECRET", tracking_test::testSecret, 1);
        std::exit(app::clientSecret() == tracking_test::testSecret ? 5 : 6);
      },
      ::testing::ExitedWithCode(5), "");
}

TEST_F(SecureBufferTest, ProcessIsNotDumpableWhileSecretsAreLive) {
  (void)app::clientSecret();
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

// Without CAP_IPC_LOCK in the effective set (root has it, and root ignores the limit).
void dropMemoryLockCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  data[CAP_IPC_LOCK / 32].effective &= ~(1u << (CAP_IPC_LOCK % 32));
  ::syscall(SYS_capset, &header, data);
}

// In a child with a locked-memory limit smaller than the page: exits 0 when the program went on
// with the secret in its slot, the page unlocked and the process still not dumpable.
[[noreturn]] void runWithSmallLockLimit(const std::filesystem::path& config) {
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("MIROVELL_CLIENT_SECRET", tracking_test::testSecret, 1);
  dropMemoryLockCapability();
  const rlimit small{4096, 4096};
  if (::setrlimit(RLIMIT_MEMLOCK, &small) != 0) std::exit(7);
  std::string warning;
  app::setWarningSink([&](std::string_view text) { warning = text; });
  const bool secretPlaced = app::clientSecret() == tracking_test::testSecret;
  std::fprintf(stderr, "%s\n", warning.c_str());
  const bool ok =
      secretPlaced && !app::SecureBuffer::instance().locked() && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
  std::exit(ok ? 0 : 8);
}

// A small locked-memory limit: the program goes on with a warning (the page is still kept out
// of dumps and wiped), instead of refusing to start.
TEST(SecureBufferDeathTest, SmallLockedMemoryLimitIsAWarning) {
  tracking_test::TempDir config;
  EXPECT_EXIT(runWithSmallLockLimit(config.path()), ::testing::ExitedWithCode(0),
              "SecureBuffer: the secret page could not be locked in memory \\(mlock: .*; locked-memory limit 4096 "
              "bytes, 65536 needed\\); it is still kept out of core dumps and wiped at exit");
}

}  // namespace
