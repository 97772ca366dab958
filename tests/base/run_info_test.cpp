// The build constants: the version of the project and the commit of the checkout the build was
// configured from (or "unknown" outside one), never a text typed into the source.
#include "reader/base/run_info.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(RunInfo, VersionIsTheProjects) { EXPECT_EQ(app::version, MIROVELL_PROJECT_VERSION); }

TEST(RunInfo, CommitIsOneOfTheHistoryOrUnknown) {
  const std::string commit(app::commit);
  const std::string branch(app::branch);
  ASSERT_FALSE(branch.empty());
  if (commit == "unknown") GTEST_SKIP() << "built outside a git checkout";
  ASSERT_GE(commit.size(), 7u);
  EXPECT_EQ(commit.find_first_not_of("0123456789abcdef"), std::string::npos) << commit;
  // The commit the banner and the usage records name exists in the checkout's history.
  const std::string command = std::string("git -C '") + MIROVELL_SOURCE_DIR + "' cat-file -e " + commit +
                              "^{commit} 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << commit;
}
