#include "driver/run_texts.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "reader/base/utility.hpp"

namespace {
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}
}  // namespace

TEST(RunTexts, BannerLinesAreSeventyCharacters) {
  std::ostringstream out;
  app::printBanner(out, "mirovell");
  auto rows = lines(out.str());
  ASSERT_EQ(rows.size(), 11u);
  for (const auto& row : rows) EXPECT_EQ(row.size(), 70u) << row;
  EXPECT_EQ(rows[0], "+" + std::string(68, '-') + "+");
  EXPECT_EQ(rows[2], "| K O R V A N E" + std::string(54, ' ') + "|");
  EXPECT_EQ(rows[5].substr(0, 31), "| Program          :: mirovell ");
  EXPECT_EQ(rows[6].substr(0, 47), "| Purpose          :: convert d3plot to h5/xdmf");
  const std::string build = "| Build            :: v0.10.0 [" + std::string(app::commit) + "]";
  EXPECT_EQ(rows[7].substr(0, build.size()), build);
  std::string date = "| Date             :: " + std::string(app::buildDate()) + "," + std::string(app::buildTime());
  EXPECT_EQ(rows[8].substr(0, date.size()), date);
  EXPECT_EQ(rows[10], rows[0]);
}

TEST(RunTexts, ProgramNameFillsRowExactlyOrOverflowsWithoutThrowing) {
  std::ostringstream exact;
  app::printBanner(exact, std::string(47, 'p'));
  EXPECT_EQ(lines(exact.str())[5], "| Program          :: " + std::string(47, 'p') + "|");

  std::ostringstream longer;
  EXPECT_NO_THROW(app::printBanner(longer, std::string(80, 'q')));
  EXPECT_EQ(lines(longer.str())[5], "| Program          :: " + std::string(80, 'q') + "|");
}

TEST(RunTexts, VersionStringAndAnnotation) {
  const std::string revision = std::string(app::branch) + "." + std::string(app::commit);
  EXPECT_EQ(app::versionString("mirovell"), "mirovell(v0.10.0[" + revision + "])");
  auto info = app::makeAnnotationInfo("MIROVELL-GUI");
  EXPECT_EQ(info.application, "MIROVELL-GUI(v0.10.0[" + revision + "])");
  EXPECT_EQ(info.hostname, kvbase::utility::hostname());
  EXPECT_EQ(info.user, kvbase::utility::username());
  EXPECT_FALSE(info.creationDate.empty());
}

TEST(RunTexts, StopwatchMeasuresSeconds) {
  app::Stopwatch watch;
  double first = watch.elapsed();
  EXPECT_GE(first, 0.0);
  EXPECT_LT(first, 5.0);
  watch.restart();
  EXPECT_LT(watch.elapsed(), 5.0);
}
