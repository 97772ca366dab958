/*
 * Checks the exact text the app functions produce for reports: padded numbers, the termination
 * line, the version string and the options summary. Most checks are table driven, with each case
 * struct pairing an input with its literal expected output, so a change in spacing or line breaks
 * fails a test. The termination line is tested with fixed times through one function and with the
 * current time through another, where only the shape can be checked.
 */
#include "driver/report_texts.hpp"
#include "tests/support/case_names.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace {

// Takes a human year and month and converts them to the tm offsets, so 2026 and 2 are stored as
// 126 and 1. The weekday, day of year and DST fields stay zero, and nothing is normalised.
std::tm calendar(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

struct TwoDigitsCase {
  int64_t value;
  const char* text;
};
class TwoDigits : public ::testing::TestWithParam<TwoDigitsCase> {};
TEST_P(TwoDigits, PadsSingleDigits) { EXPECT_EQ(app::twoDigits(GetParam().value), GetParam().text); }
// 9 and 10 sit on either side of the padding limit; 2025 shows that longer values are kept whole,
// not cut to two digits.
INSTANTIATE_TEST_SUITE_P(ReportTexts, TwoDigits,
                         ::testing::Values(TwoDigitsCase{0, "00"}, TwoDigitsCase{7, "07"}, TwoDigitsCase{9, "09"},
                                           TwoDigitsCase{10, "10"}, TwoDigitsCase{12, "12"},
                                           TwoDigitsCase{2025, "2025"}),
                         [](const auto& info) { return "value" + mirovell::test::caseName(info.param.value); });

struct StampCase {
  std::tm time;
  const char* stamp;
};
class Termination : public ::testing::TestWithParam<StampCase> {};
TEST_P(Termination, LineEndsAtColumn70WithStamp) {
  const std::string line = app::terminationLine(GetParam().time);
  EXPECT_EQ(line.size(), 70u);
  // The widths add up to 70: 35 characters of spaced lettering, 18 blanks and a 17-character
  // stamp.
  EXPECT_EQ(line, std::string("N O R M A L   T E R M I N A T I O N") + std::string(18, ' ') + GetParam().stamp);
}
INSTANTIATE_TEST_SUITE_P(ReportTexts, Termination,
                         ::testing::Values(StampCase{calendar(2026, 2, 3, 9, 5, 3), "02/03/26 09:05:03"},
                                           StampCase{calendar(2026, 2, 3, 0, 0, 0), "02/03/26 00:00:00"},
                                           StampCase{calendar(2025, 12, 31, 23, 59, 59), "12/31/25 23:59:59"}),
                         [](const auto& info) { return mirovell::test::caseName(info.param.stamp); });

TEST(ReportTexts, PrintTerminationWritesNowWithoutLineEnd) {
  std::ostringstream out;
  app::printTermination(out);
  const std::string line = out.str();
  ASSERT_EQ(line.size(), 70u);
  // The {18} repeats only the space before it. Seconds may start with 6 because tm allows a leap
  // second, and the match must cover the whole line, so a trailing newline would fail.
  EXPECT_TRUE(std::regex_match(line, std::regex("N O R M A L   T E R M I N A T I O N {18}"
                                                "[01][0-9]/[0-3][0-9]/[0-9]{2} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
      << line;
}

TEST(ReportTexts, ProgramVersionIsAViewOfOneConstant) {
  EXPECT_EQ(app::programVersion(), "0.10.0");
  // Compares addresses, not characters: both calls must point at the same storage.
  EXPECT_EQ(app::programVersion().data(), app::programVersion().data());
}

struct OptionsCase {
  int32_t timeStep;
  bool split;
  bool dry;
  const char* text;
  // Defaults let a case leave out the range; an end of -1 is printed as "last".
  int32_t begin = 0, end = -1, stride = 1;
};
class Options : public ::testing::TestWithParam<OptionsCase> {};
TEST_P(Options, Summary) {
  app::ConverterArguments args;
  args.timeStep = GetParam().timeStep;
  args.split = GetParam().split;
  args.dry = GetParam().dry;
  args.beginStep = GetParam().begin;
  args.endStep = GetParam().end;
  args.incrementStep = GetParam().stride;
  std::ostringstream out;
  app::printOptions(out, args);
  EXPECT_EQ(out.str(), GetParam().text);
}
// Any negative timeStep selects the range form, hence both -1 and -7. The trailing values are
// begin, end, stride, but the text puts stride in the middle and drops it when it is 1: 2, -1, 4
// gives [2:4:last].
INSTANTIATE_TEST_SUITE_P(
    ReportTexts, Options,
    ::testing::Values(OptionsCase{-1, false, false, "Options:\n  -- timeSteps:   [0:last]\n  -- split files: false\n\n"},
                      OptionsCase{4, true, false, "Options:\n  -- timeStep:    4\n  -- split files: true\n\n"},
                      OptionsCase{-7, false, true,
                                  "Options:\n  -- timeSteps:   [0:last]\n  -- split files: false\n  -- dry run\n\n"},
                      OptionsCase{-1, false, false, "Options:\n  -- timeSteps:   [3:12]\n  -- split files: false\n\n", 3,
                                  12},
                      OptionsCase{-1, true, false, "Options:\n  -- timeSteps:   [2:4:last]\n  -- split files: true\n\n",
                                  2, -1, 4},
                      OptionsCase{-1, false, false, "Options:\n  -- timeSteps:   [0:2:7]\n  -- split files: false\n\n", 0,
                                  7, 2}),
    [](const auto& info) {
      // The range is part of the name because several cases differ in nothing else, and gtest
      // needs unique names within a suite.
      return "timeStep_" + mirovell::test::caseName(info.param.timeStep) + (info.param.split ? "_split" : "") +
             (info.param.dry ? "_dry" : "") + "_range_" + mirovell::test::caseName(info.param.begin) + "_" +
             mirovell::test::caseName(info.param.stride) + "_" + mirovell::test::caseName(info.param.end);
    });

}  // namespace
