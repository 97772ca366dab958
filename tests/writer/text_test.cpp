/*
 * Pins the exact strings that the writer puts into documents and HDF5 paths. Times must come out
 * as short text that still reads back as the same number at the chosen precision. XML text and
 * HDF5 object names are each cleaned by their own rules: one escapes markup, the other leaves
 * markup alone and replaces the path separator. The functions under test are called directly, so
 * no exporter or file is involved.
 */
#include "writer/text.hpp"
#include "tests/support/case_names.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <cstdlib>

using namespace halvor::io;

// One value, the precision it is to be read at, and the exact text expected.
struct TimeCase {
  double value;
  TimePrecision precision;
  const char* text;
};
class TimeText : public ::testing::TestWithParam<TimeCase> {};
TEST_P(TimeText, IsTheShortestTextOfTheValue) {
  EXPECT_EQ(timeText(GetParam().value, GetParam().precision), GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(
    Writer, TimeText,
    ::testing::Values(TimeCase{0.0, TimePrecision::Auto, "0"}, TimeCase{0.001, TimePrecision::Double, "0.001"},
                      TimeCase{0.001, TimePrecision::Auto, "0.001"},
                      // a single-precision database's 0.001 widened to double reads 0.001, not 0.0010000000474974513
                      TimeCase{static_cast<double>(0.001f), TimePrecision::Auto, "0.001"},
                      TimeCase{static_cast<double>(0.001f), TimePrecision::Single, "0.001"},
                      TimeCase{static_cast<double>(0.001f), TimePrecision::Double, "0.0010000000474974513"},
                      TimeCase{0.000123456789, TimePrecision::Auto, "0.000123456789"},
                      TimeCase{1.5e-05, TimePrecision::Double, "1.5e-05"},
                      TimeCase{-999999.0, TimePrecision::Auto, "-999999"}, TimeCase{2.5, TimePrecision::Single, "2.5"}),
                         [](const auto& info) {
      const TimePrecision p = info.param.precision;
      // The same value occurs with several precisions, 0.001 with both Auto and Double for
      // example, so the precision is appended to keep the test names unique.
      return mirovell::test::realCaseName(info.param.value) +
             (p == TimePrecision::Auto ? "_auto" : p == TimePrecision::Single ? "_single" : "_double");
    });

TEST(TimeText, KeepsCloseTimesApart) {
  // Six significant digits would write both as 1.00000e-03-ish "0.001".
  const double a = 0.0010000001, b = 0.0010000002;
  EXPECT_NE(timeText(a, TimePrecision::Double), timeText(b, TimePrecision::Double));
  // Being different is not enough: the text must also parse back to the identical double.
  EXPECT_EQ(std::strtod(timeText(a, TimePrecision::Double).c_str(), nullptr), a);
  // The neighbouring float, 1 + 2^-23 or about 1.00000012, is the closest pair that single
  // precision can hold at 1.
  const float fa = 1.0f, fb = std::nextafter(1.0f, 2.0f);
  EXPECT_NE(timeText(fa, TimePrecision::Single), timeText(fb, TimePrecision::Single));
  EXPECT_EQ(std::strtof(timeText(fb, TimePrecision::Single).c_str(), nullptr), fb);
}

TEST(TimeText, RefusesValuesThatAreNotFinite) {
  EXPECT_THROW(timeText(std::numeric_limits<double>::quiet_NaN()), std::runtime_error);
  EXPECT_THROW(timeText(std::numeric_limits<double>::infinity()), std::runtime_error);
}

TEST(XmlEscape, EscapesMarkupAndReplacesWhatXmlCannotCarry) {
  EXPECT_EQ(xmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(xmlEscape("tab\there"), "tab\there");
  // A control character becomes one underscore, as XML 1.0 has no way to carry it even when
  // escaped.
  EXPECT_EQ(xmlEscape(std::string("bell\x07") + "x"), "bell_x");
  EXPECT_EQ(xmlEscape("caf\xc3\xa9"), "caf\xc3\xa9");  // UTF-8 stays
  EXPECT_EQ(xmlEscape("caf\xe9"), "caf_");            // a Latin-1 byte is not UTF-8
  // Replacement works byte by byte, so the three bytes of the encoded surrogate give three
  // underscores.
  EXPECT_EQ(xmlEscape("\xed\xa0\x80"), "___");        // a UTF-16 surrogate
  EXPECT_EQ(xmlEscape("\xf0\x9f\x99\x82"), "\xf0\x9f\x99\x82");
}

TEST(ObjectName, ReplacesSeparatorsAndEndsAtNul) {
  EXPECT_EQ(objectName("Stress/Strain"), "Stress_Strain");
  // The length 9 is passed so that the string really contains the NUL: four letters, the NUL and
  // four more.
  EXPECT_EQ(objectName(std::string("part\0rest", 9)), "part");
  EXPECT_EQ(objectName("a&b <c>"), "a&b <c>");  // HDF5 holds these; XML escaping is done where they are written
  EXPECT_EQ(objectName("ctl\x01"), "ctl_");
  // A lone dot means the current group in an HDF5 path and cannot name an object; two dots have no
  // such meaning there and stay.
  EXPECT_EQ(objectName("."), "_");
  EXPECT_EQ(objectName(".."), "..");
  EXPECT_EQ(objectName(""), "");
  // Cleaning a cleaned name changes nothing, so a name may pass through more than once.
  EXPECT_EQ(objectName(objectName("a/b\xff")), objectName("a/b\xff"));
}
