// The console's diagnostics sink prints what the converter always printed: warnings with the
// "(WW) " prefix on the error stream, notes on standard output, each a whole flushed line.
#include "reader/base/diagnostics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using kvbase::utility::standardDiagnostics;

TEST(StandardDiagnostics, WarningIsAPrefixedLineOnTheErrorStream) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  standardDiagnostics().warning("PartsHandler: the part title 'Ghost' with id 9 is left out");
  // Both captures end before the expectations, since the test library prints its failure texts to
  // standard output itself.
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "(WW) PartsHandler: the part title 'Ghost' with id 9 is left out\n");
  EXPECT_EQ(out, "");
}

TEST(StandardDiagnostics, NoteIsAPlainLineOnStandardOutput) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  standardDiagnostics().note("halvor::io::d3plot::lsdyna::variableName: no name for 1999");
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "halvor::io::d3plot::lsdyna::variableName: no name for 1999\n");
  EXPECT_EQ(err, "");
}

// Covers the first and the last call of a run of 12 steps, with both streams captured so that
// output on either one shows.
TEST(StandardDiagnostics, ProgressPrintsNothing) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  standardDiagnostics().progress(0, 12);
  standardDiagnostics().progress(12, 12);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// Four threads write 200 lines each; a line torn or mixed with another fails the check of its
// length, start and end.
TEST(StandardDiagnostics, LinesOfSeveralThreadsStayWhole) {
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // The thread number has one digit, so each line is 5 + 7 + 1 + 5 = 18 characters long.
      for (int i = 0; i < 200; ++i) standardDiagnostics().warning("thread " + std::to_string(t) + " line");
    });
  // The capture may be read only after the join, or late lines would be missing from the count.
  for (auto& thread : threads) thread.join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::size_t lines = 0;
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t end = err.find('\n', at);
    // Must stop the test: with no newline found, end + 1 would wrap to 0 and the loop would start
    // over.
    ASSERT_NE(end, std::string::npos);
    const std::string line = err.substr(at, end - at);
    EXPECT_TRUE(line.size() == 18 && line.rfind("(WW) thread ", 0) == 0 && line.ends_with(" line")) << line;
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, 800u);
}

}  // namespace
