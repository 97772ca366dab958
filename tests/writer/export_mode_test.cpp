#include "writer/export_mode.hpp"
#include "tests/support/case_names.hpp"

#include <gtest/gtest.h>

using namespace halvor::io;

struct Normalising {
  uint8_t in;
  uint8_t out;
  bool contradictory;
};
class ExportModeNormalising : public ::testing::TestWithParam<Normalising> {};

TEST_P(ExportModeNormalising, AddsTheMissingDefaultsOnly) {
  const auto& c = GetParam();
  ExportMode m = ExportMode::normalised(c.in);
  EXPECT_EQ(m.value(), c.out);
  EXPECT_EQ(m.isContradictory(), c.contradictory);
}
INSTANTIATE_TEST_SUITE_P(Writer, ExportModeNormalising,
                         ::testing::Values(Normalising{0, 6, false},   // Static | SingleFile
                                           Normalising{1, 3, false},   // Temporal -> Temporal | SingleFile
                                           Normalising{8, 12, false},  // MultiFile -> MultiFile | Static
                                           Normalising{9, 9, false},   // Temporal | MultiFile unchanged
                                           Normalising{5, 7, true},    // Temporal | Static
                                           Normalising{10, 14, true},  // SingleFile | MultiFile
                                           Normalising{15, 15, true}),
                         [](const auto& info) { return "mode" + mirovell::test::caseName(info.param.in); });

TEST(ExportMode, BitsAndUnion) {
  ExportMode m = ExportMode::Temporal | ExportMode::MultiFile;
  EXPECT_EQ(m.value(), 9);
  EXPECT_TRUE(m.isTemporal());
  EXPECT_TRUE(m.isMultiFile());
  EXPECT_FALSE(m.isStatic());
  EXPECT_FALSE(m.isSingleFile());
  EXPECT_EQ(ExportMode(uint8_t{4}).value(), 4);  // taken unchanged
  EXPECT_EQ((ExportMode::Static | ExportMode::SingleFile).value(), 6);
}

TEST(StepNamer, WithoutWidthWritesPlainNumbers) {
  StepNamer n;
  EXPECT_EQ(n.prefix(), "step");
  EXPECT_EQ(n.indexText(uint64_t{0}), "0");
  EXPECT_EQ(n.indexText(uint64_t{12}), "12");
  EXPECT_EQ(n.indexText(int32_t{-3}), "-3");
  EXPECT_EQ(n.name(7), "step7");
}

struct Width {
  uint64_t largest;
  unsigned digits;
};
class StepNamerWidth : public ::testing::TestWithParam<Width> {};
TEST_P(StepNamerWidth, IsTheDigitCountOfTheLargestStep) {
  StepNamer n;
  n.setMaxDigits(GetParam().largest);
  EXPECT_EQ(n.maxDigits(), GetParam().digits);
}
INSTANTIATE_TEST_SUITE_P(Writer, StepNamerWidth,
                         ::testing::Values(Width{0, 1}, Width{9, 1}, Width{10, 2}, Width{120, 3},
                                           Width{18446744073709551615ull, 20}),
                         [](const auto& info) { return "largest" + std::to_string(info.param.largest); });

TEST(StepNamer, PadsToTheWidthAndRefusesWiderIndices) {
  StepNamer n;
  n.setPrefix("d3plot_stp");
  n.setMaxDigits(120);
  EXPECT_EQ(n.name(7), "d3plot_stp007");
  EXPECT_EQ(n.name(120), "d3plot_stp120");
  EXPECT_EQ(n.indexText(int32_t{0}), "000");
  try {
    n.indexText(uint64_t{1000});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The no. of digits exceeds maxDigits_");
  }
  try {
    n.indexText(int32_t{-1});
    FAIL();
  } catch (const std::domain_error& e) {
    EXPECT_STREQ(e.what(), "Negative numbers are not allowed");
  }
  n.setMaxDigits(5);  // replaces the earlier width
  EXPECT_EQ(n.indexText(uint64_t{5}), "5");
  n.setPrefix("p");
  EXPECT_EQ(n.name(5), "p5");
}

TEST(AttributeKind, NamesAndComponents) {
  const std::pair<AttributeKind, std::pair<const char*, int>> table[] = {
      {AttributeKind::Scalar, {"scalar", 1}},
      {AttributeKind::Vector, {"vector", 3}},
      {AttributeKind::Tensor6, {"tensor6", 6}},
      {AttributeKind::Tensor, {"tensor", 9}},
  };
  for (const auto& [kind, expected] : table) {
    EXPECT_EQ(attributeName(kind), expected.first);
    EXPECT_EQ(attributeDim(kind), expected.second);
  }
  for (int32_t bad : {-1, 4}) {
    auto kind = static_cast<AttributeKind>(bad);
    try {
      attributeName(kind);
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "attributeName::Unknown attribute");
    }
    try {
      attributeDim(kind);
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "attributeDim::Unknown attribute");
    }
  }
}

TEST(Center, NamesAndTheResultModelsCodes) {
  EXPECT_EQ(centerName(Center::Node), "node");
  EXPECT_EQ(centerName(Center::Cell), "cell");
  EXPECT_EQ(centerName(static_cast<Center>(7)), "UNKNOWN");
  static_assert(std::is_same_v<Center, d3plot::Center>);
  static_assert(static_cast<int>(Center::Node) == 0 && static_cast<int>(Center::Cell) == 1);
}
