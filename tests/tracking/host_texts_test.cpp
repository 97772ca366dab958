#include "tracking/host_texts.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <fstream>
#include <regex>

#include "tracking_test_support.hpp"
#include "tests/support/case_names.hpp"

namespace {

TRACKING_TEST_PRINT_ROWS_BY_NAME

TEST(HostTexts, OsDescriptionNamesSystemReleaseAndArchitecture) {
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(app::osDescription(), std::string(u.sysname) + " v" + u.release + " [build: " + u.version + "], " +
                                      std::string(app::architectureText(u.machine)));
}

struct Arch {
  const char* name;  // uname's machine field
  const char* text;
};
class Architecture : public ::testing::TestWithParam<Arch> {};
TEST_P(Architecture, IsNamedAsTheServiceKnowsIt) {
  EXPECT_EQ(app::architectureText(GetParam().name), GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(HostTexts, Architecture,
                         ::testing::Values(Arch{"x86_64", "x64 (AMD or Intel)"}, Arch{"i686", "x86"},
                                           Arch{"armv7l", "ARM"}, Arch{"ia64", "Intel Itanium-based"},
                                           Arch{"aarch64", "Unknown architecture"},
                                           Arch{"riscv64", "Unknown architecture"}),
                         mirovell::test::CaseNames{});

TEST(HostTexts, MachineIdTakesTheFirstNonEmptySource) {
  tracking_test::TempDir dir;
  const auto empty = dir.path() / "empty";
  const auto serial = dir.path() / "serial";
  const auto other = dir.path() / "other";
  std::ofstream(empty) << "";
  std::ofstream(serial) << " 4C4C4544 0042 \nsecond line\n";
  std::ofstream(other) << "ffff\n";
  const std::vector<std::filesystem::path> sources{dir.path() / "absent", empty, serial, other};
  EXPECT_EQ(app::machineIdFrom(sources), " 4C4C4544 0042 ");  // as it is, blanks included
  const std::vector<std::filesystem::path> none{dir.path() / "absent", empty};
  EXPECT_EQ(app::machineIdFrom(none), "0");
}

TEST(HostTexts, MachineIdOfThisMachineIsNotEmpty) { EXPECT_FALSE(app::machineId().empty()); }

TEST(HostTexts, HmacSha256KnownAnswer) {
  // RFC 4231, test case 2.
  EXPECT_EQ(app::hmacSha256Hex("what do ya want for nothing?", "Jefe"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(HostTexts, UuidIsSixtyFourLowerCaseHexDigits) {
  const auto uuid = app::hmacSha256Hex("0", tracking_test::testSecret);
  EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9a-f]{64}"))) << uuid;
  EXPECT_NE(uuid, app::hmacSha256Hex("1", tracking_test::testSecret));
}

}  // namespace
