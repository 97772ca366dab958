// What a conversion does with the files an earlier run left of its base, and how it holds the base
// while it runs: folders of small files standing for an earlier run's output, the run's
// replacements and its end played through EarlierRun.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/earlier_run.hpp"
#include "driver/output_files.hpp"
#include "tests/support/case_names.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/support/ordinary_user.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using mirovell::test::TempDir;

struct Warnings final : kvbase::utility::Diagnostics {
  void warning(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A document of the earlier run whose data items name `files` ("B.h5"); "?" for one that names no
// file (not a document of ours).
std::string documentNaming(const std::vector<std::string>& files) {
  std::string text = "<?xml version=\"1.0\" ?>\n<Xdmf Version=\"2.2\">\n<Domain>\n<Grid>\n";
  for (const std::string& f : files) {
    if (f == "?") return "not XML at all";
    text += "<DataItem Format=\"HDF\" Dimensions=\"3\">\n" + f + ":/d3plot_stp00/grid33/coordinates\n</DataItem>\n";
  }
  return text + "</Grid>\n</Domain>\n</Xdmf>\n";
}

// A file of the earlier run: an HDF5 file (its name as its text) or a document naming files.
struct Earlier {
  std::string name;
  std::vector<std::string> pointsInto;  // empty: not a document
};

struct EarlierCase {
  const char* name;
  std::vector<Earlier> earlier;
  std::vector<std::string> replaced;  // what this run creates anew, in order
  std::vector<std::string> written;   // what it leaves (written over the earlier file where named alike)
  bool complete;
  std::set<std::string> removed;      // what the report lists
};

class EarlierRunRules : public ::testing::TestWithParam<EarlierCase> {};

// Beside the earlier run's files stand files of other names and of another base, which no rule
// touches.
TEST_P(EarlierRunRules, RemoveOnlyWhatThisRunReplacedOrEndedAndListWhatIsGone) {
  const EarlierCase& c = GetParam();
  TempDir dir("earlier-run");
  const std::vector<std::string> others{"B2.h5", "B.h5.bak", "B.33.xdmf.old", "Bx.33.xdmf", "C.h5", "C.33.xdmf",
                                        "B.33.xdmf.part"};
  for (const std::string& name : others) std::ofstream(dir / name) << name;
  for (const Earlier& e : c.earlier)
    std::ofstream(dir / e.name) << (e.pointsInto.empty() ? e.name : documentNaming(e.pointsInto));
  Warnings warnings;
  std::vector<fs::path> removed;
  {
    app::EarlierRun run(dir / "B", warnings);
    for (const std::string& file : c.replaced) {
      // This run's file stands where the earlier one was.
      fs::remove(dir / file);
      std::ofstream(dir / file) << "new " << file;
      run.replaced(dir / file);
    }
    std::vector<fs::path> written;
    for (const std::string& file : c.written) {
      if (std::ranges::find(c.replaced, file) == c.replaced.end()) {
        fs::remove(dir / file);
        std::ofstream(dir / file) << "new " << file;
      }
      written.push_back(dir / file);
    }
    removed = run.settle(written, c.complete);
  }
  EXPECT_TRUE(warnings.texts.empty()) << warnings.texts.front();
  std::set<std::string> listed;
  for (const fs::path& f : removed) listed.insert(f.filename().string());
  EXPECT_EQ(listed, c.removed);
  // Exactly the listed files are gone; every other earlier file stays as it was, and this run's.
  for (const Earlier& e : c.earlier) {
    const bool rewritten = std::ranges::find(c.written, e.name) != c.written.end();
    if (rewritten)
      EXPECT_EQ(slurp(dir / e.name), "new " + e.name);
    else if (c.removed.contains(e.name))
      EXPECT_FALSE(fs::exists(dir / e.name)) << e.name;
    else
      EXPECT_EQ(slurp(dir / e.name), e.pointsInto.empty() ? e.name : documentNaming(e.pointsInto)) << e.name;
  }
  for (const std::string& name : others) EXPECT_EQ(slurp(dir / name), name);
  EXPECT_FALSE(fs::exists(app::lockFileName(dir / "B"))) << "the lock file stays after the run";
}

const std::vector<Earlier> singleFileRun{{"B.h5", {}},
                                         {"B.23.xdmf", {"B.h5"}},
                                         {"B.33.xdmf", {"B.h5"}},
                                         {"B_bem.h5", {}},
                                         {"B_bem.23.xdmf", {"B_bem.h5"}}};
const std::vector<Earlier> splitRun{{"B_d3plot_stp00.h5", {}},
                                    {"B_d3plot_stp01.h5", {}},
                                    {"B_d3plot_stp02.h5", {}},
                                    {"B.23.xdmf", {"B_d3plot_stp00.h5", "B_d3plot_stp01.h5", "B_d3plot_stp02.h5"}},
                                    {"B.33.xdmf", {"B_d3plot_stp00.h5", "B_d3plot_stp01.h5", "B_d3plot_stp02.h5"}}};

INSTANTIATE_TEST_SUITE_P(
    Driver, EarlierRunRules,
    ::testing::Values(
        // A run that fails or stops before it replaced anything keeps the earlier output whole.
        EarlierCase{"failed_before_replacing_anything", singleFileRun, {}, {}, false, {}},
        EarlierCase{"stopped_after_writing_new_names_only", splitRun, {}, {"B.h5"}, false, {}},
        // The documents that point into a replaced file go; the boundary-element output, which
        // points elsewhere, stays.
        EarlierCase{"stopped_after_replacing_the_single_file", singleFileRun, {"B.h5"}, {"B.h5"}, false,
                    {"B.23.xdmf", "B.33.xdmf"}},
        // The earlier documents went with the first step file; the step files only they pointed
        // into show nothing any more.
        EarlierCase{"stopped_split_rerun", splitRun, {"B_d3plot_stp00.h5", "B_d3plot_stp01.h5"},
                    {"B.23.xdmf", "B_d3plot_stp00.h5", "B_d3plot_stp01.h5"}, false, {"B.33.xdmf", "B_d3plot_stp02.h5"}},
        // A document this run wrote over replaced the earlier one; the other earlier document
        // still points into step files that stay.
        EarlierCase{"stopped_after_replacing_one_document", splitRun, {}, {"B.23.xdmf", "B.h5"}, false, {}},
        // After a complete run every file of the base it did not write goes, temporaries of
        // killed runs with them.
        EarlierCase{"complete_run",
                    {{"B.h5", {}},
                     {"B.23.xdmf", {"B.h5"}},
                     {"B.33.xdmf", {"B.h5"}},
                     {"B.23.part", {}},
                     {"B.33.xdmf.4242.part", {}},
                     {"B.33.xdmf.4242-3.part", {}},
                     {"B_d3plot_stp05.h5", {}}},
                    {"B.h5"},
                    {"B.h5", "B.33.xdmf"},
                    true,
                    {"B.23.xdmf", "B.23.part", "B.33.xdmf.4242.part", "B.33.xdmf.4242-3.part", "B_d3plot_stp05.h5"}},
        EarlierCase{"complete_run_writing_the_same_files", singleFileRun, {"B.h5", "B_bem.h5"},
                    {"B.h5", "B.23.xdmf", "B.33.xdmf", "B_bem.h5", "B_bem.23.xdmf"}, true, {}},
        // A document that cannot be read counts as pointing into every HDF5 file of the base.
        EarlierCase{"unreadable_document", {{"B_bem.h5", {}}, {"B.23.xdmf", {"?"}}}, {"B_bem.h5"}, {"B_bem.h5"}, false,
                    {"B.23.xdmf"}}),
    mirovell::test::CaseNames{});

// A file written under an earlier file's name while the run goes on is this run's, and is never
// taken for the earlier one.
TEST(EarlierRun, AFileWrittenUnderAnEarlierNameIsNotRemoved) {
  TempDir dir("earlier-run");
  std::ofstream(dir / "B.h5") << "earlier";
  std::ofstream(dir / "B.23.xdmf") << documentNaming({"B.h5"});
  Warnings warnings;
  app::EarlierRun run(dir / "B", warnings);
  fs::remove(dir / "B.23.xdmf");
  std::ofstream(dir / "B.23.xdmf") << "this run's";
  run.replaced(dir / "B.h5");
  EXPECT_EQ(slurp(dir / "B.23.xdmf"), "this run's");
  EXPECT_TRUE(run.settle({dir / "B.h5"}, true).empty());
  EXPECT_EQ(slurp(dir / "B.23.xdmf"), "this run's");
}

// A file that cannot be removed (a folder the user may not write) is a warning naming it and the
// system's reason, and is not listed as removed. Run as an ordinary user, also where the tests run
// as root.
TEST(EarlierRun, AFileThatCannotBeRemovedIsAWarningAndNotListed) {
  TempDir dir("earlier-run");
  fs::create_directory(dir / "out");
  std::ofstream(dir / "out" / "B.h5") << "earlier";
  std::ofstream(dir / "out" / "B.23.xdmf") << documentNaming({"B.h5"});
  mirovell::test::handToOrdinaryUser(dir.path());
  const std::string problem = mirovell::test::asOrdinaryUser([&]() -> std::string {
    Warnings warnings;
    std::vector<fs::path> removed;
    {
      app::EarlierRun run(dir / "out" / "B", warnings);
      fs::permissions(dir / "out", fs::perms::owner_write, fs::perm_options::remove);
      removed = run.settle({}, true);
      fs::permissions(dir / "out", fs::perms::owner_write, fs::perm_options::add);
    }
    std::string found;
    if (!removed.empty()) found += "listed as removed: " + removed.front().string() + "\n";
    if (!fs::exists(dir / "out" / "B.h5") || !fs::exists(dir / "out" / "B.23.xdmf")) found += "a file is gone\n";
    const std::string expected = "app::process: the file '" + (dir / "out" / "B.23.xdmf").string() +
                                 "' of an earlier run could not be removed: " + std::strerror(EACCES);
    if (warnings.texts.size() != 2 || warnings.texts.front() != expected)
      found += "warnings: " + (warnings.texts.empty() ? std::string("none") : warnings.texts.front()) + "\n";
    return found;
  });
  EXPECT_EQ(problem, "");
}

// ---------------------------------------------------------------------------------------------
// Holding the base.

std::string heldText(const fs::path& base) {
  return "app::process: the output '" + base.string() + "' is being written by another conversion (it holds '" +
         app::lockFileName(base).string() + "'); wait until it has ended, or choose another output name";
}

TEST(EarlierRun, ASecondHoldOfTheBaseIsRefusedOtherBasesAreNot) {
  TempDir dir("earlier-run");
  Warnings warnings;
  std::optional<app::EarlierRun> first;
  first.emplace(dir / "B", warnings);
  EXPECT_TRUE(fs::exists(dir / ".B.lock"));
  EXPECT_EQ(mirovell::test::errorOf([&] { app::EarlierRun second(dir / "B", warnings); }), heldText(dir / "B"));
  // Bases that share a folder, or only the start of their names, are bases of their own.
  for (const char* other : {"B2", "B.v2", "B_bem"})
    EXPECT_EQ(mirovell::test::errorOf([&] { app::EarlierRun run(dir / other, warnings); }), mirovell::test::noError)
        << other;
  first.reset();
  EXPECT_FALSE(fs::exists(dir / ".B.lock"));
  EXPECT_EQ(mirovell::test::errorOf([&] { app::EarlierRun again(dir / "B", warnings); }), mirovell::test::noError);
}

// The system lets go of a killed process's hold: its lock file stays behind but blocks nothing,
// and the next run removes it.
TEST(EarlierRun, AKilledHolderBlocksNoLaterRun) {
  TempDir dir("earlier-run");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    Warnings warnings;
    app::EarlierRun run(dir / "B", warnings);
    const char byte = 1;
    (void)!write(ready[1], &byte, 1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  Warnings warnings;
  EXPECT_EQ(mirovell::test::errorOf([&] { app::EarlierRun run(dir / "B", warnings); }), heldText(dir / "B"));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(fs::exists(dir / ".B.lock"));
  EXPECT_EQ(mirovell::test::errorOf([&] { app::EarlierRun run(dir / "B", warnings); }), mirovell::test::noError);
  EXPECT_FALSE(fs::exists(dir / ".B.lock"));
  close(ready[0]);
  close(ready[1]);
}

// Something else under the lock file's name is neither followed, nor waited for, nor removed.
struct LockNameCase {
  const char* name;
  void (*place)(const fs::path&);
  std::string reason;
};

class LockFileName : public ::testing::TestWithParam<LockNameCase> {};

TEST_P(LockFileName, IsRefusedWithTheReasonAndStays) {
  TempDir dir("earlier-run");
  const fs::path lock = app::lockFileName(dir / "B");
  GetParam().place(lock);
  Warnings warnings;
  EXPECT_EQ(mirovell::test::errorOf([&] { app::EarlierRun run(dir / "B", warnings); }),
            "app::process: cannot hold the output '" + (dir / "B").string() + "' for this run: the lock file '" +
                lock.string() + "': " + GetParam().reason);
  EXPECT_TRUE(fs::exists(fs::symlink_status(lock)));
}

INSTANTIATE_TEST_SUITE_P(
    Driver, LockFileName,
    ::testing::Values(
        LockNameCase{"link", [](const fs::path& p) { fs::create_symlink("elsewhere", p); }, std::strerror(ELOOP)},
        LockNameCase{"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "it is not a regular file"},
        LockNameCase{"folder", [](const fs::path& p) { fs::create_directory(p); }, std::strerror(EISDIR)}),
    mirovell::test::CaseNames{});

}  // namespace
