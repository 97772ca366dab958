#include "tracking/latest_version.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "service_fixture.hpp"

namespace {

TRACKING_TEST_PRINT_ROWS_BY_NAME

struct VersionCase {
  const char* name;
  const char* text;
  int major, minor, patch;
  bool older, same;
};
class VersionParse : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionParse, ReadsNumbersAndCompares) {
  const auto& c = GetParam();
  app::Version v;
  v.parse(c.text);
  EXPECT_EQ(v.major, c.major);
  EXPECT_EQ(v.minor, c.minor);
  EXPECT_EQ(v.patch, c.patch);
  EXPECT_EQ(v.olderThanProgram(), c.older);
  EXPECT_EQ(v.sameAsProgram(), c.same);
  EXPECT_EQ(v.toString(), std::to_string(c.major) + "." + std::to_string(c.minor) + "." + std::to_string(c.patch));
}

INSTANTIATE_TEST_SUITE_P(
    Latest, VersionParse,
    ::testing::Values(VersionCase{"same", "0.10.0", 0, 10, 0, false, true},
                      VersionCase{"older_minor", "0.9.12", 0, 9, 12, true, false},
                      VersionCase{"newer_major", "1.0.0", 1, 0, 0, false, false},
                      VersionCase{"newer_patch", "0.10.3", 0, 10, 3, false, false},
                      VersionCase{"two_numbers", "0.10", 0, 10, 0, false, true},
                      VersionCase{"suffix", "0.10.0-rc1", 0, 10, 0, false, true},
                      VersionCase{"leading_letter", "v0.10.0", 0, 0, 0, true, false},
                      VersionCase{"empty", "", 0, 0, 0, true, false},
                      VersionCase{"blanks", " 2 . 1 . 7", 2, 1, 7, false, false},
                      VersionCase{"negative", "-1.0.0", -1, 0, 0, true, false},
                      VersionCase{"overflow", "99999999999.1.1", 0, 0, 0, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

class LatestQuery : public tracking_test::ServiceTest {};

TEST_F(LatestQuery, AsksTheServiceWithoutLogin) {
  START_SERVICE({.latest = "0.12.4"});
  const auto v = app::queryLatestVersion();
  EXPECT_EQ(v.toString(), "0.12.4");
  EXPECT_FALSE(v.olderThanProgram());
  EXPECT_FALSE(v.sameAsProgram());
  EXPECT_EQ(count("POST", "/token"), 0);
  EXPECT_EQ(count("HEAD", "/"), 1);
  EXPECT_EQ(count("HEAD", "/mirovell/v1/"), 1);
  EXPECT_EQ(count("GET", "/mirovell/v1/latest?osname=linux&platform=x86_64"), 1);
}

struct Answer {
  const char* name;
  const char* latest;
  bool older, same;
};
class LatestComparison : public tracking_test::ServiceTest, public ::testing::WithParamInterface<Answer> {};

TEST_P(LatestComparison, ComparesWithThisProgram) {
  START_SERVICE({.latest = GetParam().latest});
  const auto v = app::queryLatestVersion();
  EXPECT_EQ(v.olderThanProgram(), GetParam().older);
  EXPECT_EQ(v.sameAsProgram(), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(Latest, LatestComparison,
                         ::testing::Values(Answer{"same", "0.10.0", false, true}, Answer{"older", "0.9.12", true, false},
                                           Answer{"newer", "1.0.0", false, false},
                                           Answer{"rc_suffix", "0.10.0-rc1", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LatestQuery, AnswerWithoutVersionIsATypeError) {
  START_SERVICE({.faults = {"latest-no-version"}});
  try {
    (void)app::queryLatestVersion();
    FAIL() << "no exception";
  } catch (const nlohmann::json::type_error& e) {
    EXPECT_STREQ(e.what(), "[json.exception.type_error.302] type must be string, but is null");
  }
}

TEST_F(LatestQuery, ErrorStatusIsNamed) {
  START_SERVICE({.faults = {"latest-500"}});
  try {
    (void)app::queryLatestVersion();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Requests::get::HTTP status 500 (Internal Server Error)");
  }
}

TEST_F(LatestQuery, ServiceDown) {
  START_SERVICE();
  service->stop();
  try {
    (void)app::queryLatestVersion();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Requests::head::Error code(=7): Couldn't connect to server");
  }
}

TEST_F(LatestQuery, MissingSettingsAreNamed) {
  try {
    (void)app::queryLatestVersion();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("service settings: MIROVELL_SERVICE_URL is not set", 0), 0u) << e.what();
  }
}

}  // namespace
