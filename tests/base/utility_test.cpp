/*
 * Checks trimming on fixed texts, and the host name, user name and time text against what the
 * system or the format fixes, since their values differ from one machine and run to the next.
 */
#include "reader/base/utility.hpp"
#include "tests/support/case_names.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace kvbase::utility;

struct TrimCase {
  const char* text;
  const char* trimmed;
  const char* rightTrimmed;
};

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, RemovesCLocaleWhiteSpace) {
  EXPECT_EQ(trim(GetParam().text), GetParam().trimmed);
  // The right trim must keep leading white space, which tells it apart from trim.
  EXPECT_EQ(trimRight(GetParam().text), GetParam().rightTrimmed);
}

INSTANTIATE_TEST_SUITE_P(Base, Trim,
                         ::testing::Values(TrimCase{"", "", ""}, TrimCase{"    ", "", ""},
                                           TrimCase{" ab\t", "ab", " ab"},
                                           TrimCase{"\n\v\f\r a b \r\n", "a b", "\n\v\f\r a b"},
                                           TrimCase{"title", "title", "title"}),
                         [](const auto& info) { return mirovell::test::caseName(info.param.text); });

TEST(Utility, HostnameMatchesTheSystem) {
  // The zeroed buffer and the byte held back keep the name terminated even if it fills the rest.
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(hostname(), name);
}

TEST(Utility, UsernameIsTheAccountOrFallback) {
  std::string user = username();
  EXPECT_FALSE(user.empty());
  // Only for user id 0 is the expected name known beforehand.
  if (geteuid() == 0) {
    EXPECT_EQ(user, "root");
  }
}

TEST(Utility, DateTimeIsClassicPercentC) {
  // The classic locale's %c is "Www Mmm dd hh:mm:ss yyyy".
  std::string text = dateTime();
  ASSERT_EQ(text.size(), 24u) << text;
  EXPECT_EQ(text[3], ' ');
  EXPECT_EQ(text[13], ':');
  EXPECT_EQ(text[16], ':');
}
