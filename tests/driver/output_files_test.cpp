// Where a conversion writes (the output base and its folder) and what a repeated conversion into
// the same base leaves behind, on real databases converted through `process`.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/earlier_run.hpp"
#include "driver/output_files.hpp"
#include "driver/process.hpp"
#include "tests/driver/output_check.hpp"
#include "tests/support/case_names.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/support/ordinary_user.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using mirovell::test::TempDir;

const fs::path dataDir = MIROVELL_SHARED_DATA_DIR;
// Shells and solids: two XDMF documents, 22 states in 23 files.
const fs::path twoGrids = dataDir / "lasso_solid_int" / "d3plot";
// Solids only: one XDMF document, 22 states.
const fs::path oneGrid = dataDir / "ansys_solid" / "d3plot";

app::AnnotationInfo testInfo() { return {"mirovell-test", "host", "user", "today"}; }

struct Outcome {
  std::string report;
  std::string error;  // empty: the run succeeded
};

Outcome convert(const fs::path& root, const std::optional<fs::path>& out, bool split = false, int32_t timeStep = -1) {
  app::ConverterArguments args;
  args.d3plotname = root;
  args.outbasename = out;
  args.split = split;
  args.timeStep = timeStep;
  std::ostringstream report;
  Outcome run;
  try {
    app::process(root, testInfo(), args, report);
  } catch (const std::exception& e) {
    run.error = e.what();
  }
  run.report = report.str();
  return run;
}

// Every file below `dir`, as paths relative to it ("out/d3plot.h5").
std::set<std::string> filesBelow(const fs::path& dir) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (!e.is_directory()) files.insert(fs::relative(e.path(), dir).string());
  return files;
}

// The "  -- " lines of a section of the report ("Output written to: " or "Removed from an earlier
// run: "), in order.
std::vector<std::string> section(const std::string& report, const std::string& title) {
  std::vector<std::string> names;
  const std::size_t at = report.find(title + "\n");
  if (at == std::string::npos) return names;
  std::istringstream in(report.substr(at + title.size() + 1));
  for (std::string line; std::getline(in, line) && line.starts_with("  -- ");) names.push_back(line.substr(5));
  return names;
}

std::set<std::string> relativeTo(const fs::path& dir, const std::vector<std::string>& names) {
  std::set<std::string> out;
  for (const std::string& n : names) out.insert(fs::relative(n, dir).string());
  return out;
}

void touch(const fs::path& p, const std::string& text = "keep") { std::ofstream(p) << text; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every XDMF document the report names parses, and each of its data items resolves to a dataset of
// its size in a file that is there.
void expectDocumentsResolve(const std::string& report) {
  for (const std::string& name : section(report, "Output written to: ")) {
    const fs::path file(name);
    if (file.extension() != ".xdmf") continue;
    SCOPED_TRACE(name);
    const outcheck::Document doc = outcheck::parseXdmf(file);
    EXPECT_FALSE(doc.steps.empty());
    EXPECT_EQ(outcheck::unresolvedItems(file.parent_path(), doc), "");
  }
}

class OutputFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(twoGrids) || !fs::exists(oneGrid))
      GTEST_SKIP() << "the real databases lasso_solid_int and ansys_solid in " << dataDir << " are absent";
  }
  TempDir tmp{"output-files"};
};

// ---------------------------------------------------------------------------------------------
// The output base given with -o.

struct BaseCase {
  const char* name;
  const char* folder;       // created below the temporary folder before the run ("" for none)
  const char* out;          // the -o text, relative to the temporary folder (a trailing '/' is kept)
  std::set<std::string> files;  // every file below the temporary folder afterwards
  int reason;               // 0: converted; otherwise errno of the refusal
  const char* refusedFolder = "";  // the folder the refusal names, relative to the temporary folder
  bool readOnlyFolder = false;     // the folder is read-only and an ordinary user converts
};

class OutputBase : public OutputFiles, public ::testing::WithParamInterface<BaseCase> {};

TEST_P(OutputBase, WritesExactlyTheNamedFilesOrRefusesBeforeReading) {
  const BaseCase& c = GetParam();
  if (*c.folder) fs::create_directories(tmp / c.folder);
  // Refused before the database is read: the report holds none of the reader's lines.
  const std::string refusal = "' into the folder '" + (tmp / c.refusedFolder).string() + "': " +
                              (c.reason != 0 ? std::strerror(c.reason) : "");
  const auto refused = [&](const Outcome& run) {
    return run.error.find(refusal) != std::string::npos &&
           run.error.starts_with("app::process: cannot write the output '") && run.report.empty();
  };
  if (c.readOnlyFolder) {
    // Root writes through the permission bits: an ordinary user converts.
    mirovell::test::handToOrdinaryUser(tmp.path());
    fs::permissions(tmp / c.folder, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(mirovell::test::asOrdinaryUser([&] {
                const Outcome asUser = convert(twoGrids, tmp.path().string() + "/" + c.out);
                return refused(asUser) ? std::string() : "error: " + asUser.error + "\nreport: " + asUser.report;
              }),
              "")
        << "expected: " << refusal;
    fs::permissions(tmp / c.folder, fs::perms::owner_all);
    EXPECT_EQ(filesBelow(tmp.path()), c.files);
    return;
  }
  const Outcome run = convert(twoGrids, tmp.path().string() + "/" + c.out);

  EXPECT_EQ(filesBelow(tmp.path()), c.files);
  if (c.reason == 0) {
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(relativeTo(tmp.path(), section(run.report, "Output written to: ")), c.files) << run.report;
    EXPECT_EQ(section(run.report, "Output written to: ").size(), c.files.size()) << run.report;
    EXPECT_EQ(run.report.find("Removed from an earlier run"), std::string::npos) << run.report;
    expectDocumentsResolve(run.report);
  } else {
    EXPECT_TRUE(refused(run)) << run.error << "\nexpected: " << refusal << "\nreport: " << run.report;
  }
}

const std::set<std::string> ownName{"out/d3plot.h5", "out/d3plot.23.xdmf", "out/d3plot.33.xdmf"};
const std::set<std::string> solid{"solid.h5", "solid.23.xdmf", "solid.33.xdmf"};

INSTANTIATE_TEST_SUITE_P(
    Driver, OutputBase,
    ::testing::Values(BaseCase{"folder_with_separator", "out", "out/", ownName, 0},
                      BaseCase{"folder_without_separator", "out", "out", ownName, 0},
                      BaseCase{"h5_extension", "", "solid.h5", solid, 0},
                      BaseCase{"xdmf_extension", "", "solid.xdmf", solid, 0},
                      BaseCase{"plain_base", "", "solid", solid, 0},
                      BaseCase{"base_inside_a_folder", "sub", "sub/run.H5",
                               {"sub/run.h5", "sub/run.23.xdmf", "sub/run.33.xdmf"}, 0},
                      BaseCase{"missing_folder", "", "missing/solid", {}, ENOENT, "missing"},
                      BaseCase{"missing_folder_with_separator", "", "missing/", {}, ENOENT, "missing"},
                      BaseCase{"folder_not_writable", "locked", "locked/solid", {}, EACCES, "locked", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The extension comes off the base once, as the log-file check and the window's overwrite
// question take it: the run writes exactly those files, and each file it writes is one the check
// of the log path names as an output of the run (so `-l` cannot name it).
struct ExtensionCase {
  const char* name;
  const char* folder;  // created below the temporary folder before the run ("" for none)
  const char* out;     // the -o text, relative to the temporary folder
  std::set<std::string> files;
};

class ExtensionTakenOnce : public OutputFiles, public ::testing::WithParamInterface<ExtensionCase> {};

TEST_P(ExtensionTakenOnce, WrittenFilesAreTheBasesAndTheLogCheckNamesThem) {
  const ExtensionCase& c = GetParam();
  if (*c.folder) fs::create_directories(tmp / c.folder);
  const fs::path out = tmp / c.out;
  const Outcome run = convert(twoGrids, out);
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(filesBelow(tmp.path()), c.files) << run.report;
  app::ConverterArguments args;
  args.d3plotname = twoGrids;
  args.outbasename = out;
  for (const std::string& written : section(run.report, "Output written to: "))
    EXPECT_EQ(app::partInRun(written, args), std::optional<std::string>("an output file of this run")) << written;
}

INSTANTIATE_TEST_SUITE_P(
    Driver, ExtensionTakenOnce,
    ::testing::Values(ExtensionCase{"h5_extension_beside_a_folder_of_the_base_name", "solid", "solid.h5",
                                    {"solid.h5", "solid.23.xdmf", "solid.33.xdmf"}},
                      ExtensionCase{"xdmf_extension_beside_a_folder_of_the_base_name", "solid", "solid.xdmf",
                                    {"solid.h5", "solid.23.xdmf", "solid.33.xdmf"}},
                      ExtensionCase{"h5_after_xdmf", "", "solid.xdmf.h5",
                                    {"solid.xdmf.h5", "solid.xdmf.23.xdmf", "solid.xdmf.33.xdmf"}},
                      ExtensionCase{"h5_twice", "", "solid.h5.h5",
                                    {"solid.h5.h5", "solid.h5.23.xdmf", "solid.h5.33.xdmf"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A base below a file is refused, and the file is left as it is.
TEST_F(OutputFiles, FolderThatIsAFileIsRefusedAndKept) {
  touch(tmp / "solid.h5", "not a folder");
  const Outcome run = convert(twoGrids, tmp / "solid.h5" / "run");
  EXPECT_NE(run.error.find("into the folder '" + (tmp / "solid.h5").string() + "': " + std::strerror(ENOTDIR)),
            std::string::npos)
      << run.error;
  EXPECT_EQ(slurp(tmp / "solid.h5"), "not a folder");
  EXPECT_EQ(filesBelow(tmp.path()), (std::set<std::string>{"solid.h5"}));
}

// A dry run writes nothing, so its output folder is not looked at.
TEST_F(OutputFiles, DryRunIgnoresTheOutputFolder) {
  app::ConverterArguments args;
  args.dry = true;
  args.outbasename = tmp / "missing" / "run";
  std::ostringstream report;
  EXPECT_EQ(app::process(twoGrids, testInfo(), args, report), 22u);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// ---------------------------------------------------------------------------------------------
// Repeated conversions into one base.

// Files of other names beside the output, which no conversion onto "run" may touch.
const std::vector<std::string> otherNames{"run2.h5",           "run.h5.bak",          "runx_d3plot_stp01.h5",
                                          "run_d3plot_stp.h5", "run_d3plot_stpx1.h5", "run.33.xdmf.old",
                                          "run..xdmf",         "run.3a.xdmf",         "run_bem.h5.bak",
                                          "Run.h5",            "run_bem_stepx.h5",    "run_d3plot_stp01.h5.part"};

void placeOthers(const fs::path& dir) {
  for (const std::string& name : otherNames) touch(dir / name, name);
}

void expectOthersUntouched(const fs::path& dir) {
  for (const std::string& name : otherNames) {
    ASSERT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_EQ(slurp(dir / name), name);
  }
}

std::set<std::string> named(const std::string& prefix, int first, int last, const std::string& suffix) {
  std::set<std::string> names;
  for (int i = first; i <= last; ++i) names.insert(prefix + (i < 10 ? "0" : "") + std::to_string(i) + suffix);
  return names;
}

std::set<std::string> withoutOthers(std::set<std::string> files) {
  for (const std::string& name : otherNames) files.erase(name);
  return files;
}

TEST_F(OutputFiles, SingleFileRunAfterSplitRunRemovesTheStepFiles) {
  placeOthers(tmp.path());
  const Outcome split = convert(twoGrids, tmp / "run", true);
  ASSERT_EQ(split.error, "");
  const std::set<std::string> stepFiles = named("run_d3plot_stp", 0, 21, ".h5");
  std::set<std::string> splitFiles = stepFiles;
  splitFiles.insert({"run.23.xdmf", "run.33.xdmf"});
  EXPECT_EQ(withoutOthers(filesBelow(tmp.path())), splitFiles);
  // The split run's report names each of its files.
  EXPECT_EQ(relativeTo(tmp.path(), section(split.report, "Output written to: ")), splitFiles) << split.report;

  const Outcome single = convert(twoGrids, tmp / "run");
  ASSERT_EQ(single.error, "");
  EXPECT_EQ(withoutOthers(filesBelow(tmp.path())), (std::set<std::string>{"run.h5", "run.23.xdmf", "run.33.xdmf"}));
  EXPECT_EQ(relativeTo(tmp.path(), section(single.report, "Removed from an earlier run: ")), stepFiles)
      << single.report;
  expectOthersUntouched(tmp.path());
  expectDocumentsResolve(single.report);
}

TEST_F(OutputFiles, SplitRunAfterSingleFileRunRemovesTheSingleFile) {
  ASSERT_EQ(convert(twoGrids, tmp / "run").error, "");
  placeOthers(tmp.path());
  const Outcome split = convert(twoGrids, tmp / "run", true);
  ASSERT_EQ(split.error, "");
  EXPECT_EQ(relativeTo(tmp.path(), section(split.report, "Removed from an earlier run: ")),
            (std::set<std::string>{"run.h5"}));
  std::set<std::string> splitFiles = named("run_d3plot_stp", 0, 21, ".h5");
  splitFiles.insert({"run.23.xdmf", "run.33.xdmf"});
  EXPECT_EQ(withoutOthers(filesBelow(tmp.path())), splitFiles);
  expectOthersUntouched(tmp.path());
  expectDocumentsResolve(split.report);
}

TEST_F(OutputFiles, RunWithFewerDocumentsRemovesTheStaleDocument) {
  ASSERT_EQ(convert(twoGrids, tmp / "run").error, "");
  ASSERT_TRUE(fs::exists(tmp / "run.23.xdmf"));
  placeOthers(tmp.path());
  const Outcome fewer = convert(oneGrid, tmp / "run");
  ASSERT_EQ(fewer.error, "");
  EXPECT_EQ(section(fewer.report, "Removed from an earlier run: "),
            (std::vector<std::string>{(tmp / "run.23.xdmf").string()}));
  EXPECT_EQ(withoutOthers(filesBelow(tmp.path())), (std::set<std::string>{"run.h5", "run.33.xdmf"}));
  expectOthersUntouched(tmp.path());
  expectDocumentsResolve(fewer.report);
}

TEST_F(OutputFiles, SameRunAgainRemovesNothing) {
  ASSERT_EQ(convert(twoGrids, tmp / "run").error, "");
  const Outcome again = convert(twoGrids, tmp / "run");
  ASSERT_EQ(again.error, "");
  EXPECT_EQ(again.report.find("Removed from an earlier run"), std::string::npos) << again.report;
  EXPECT_EQ(filesBelow(tmp.path()), (std::set<std::string>{"run.h5", "run.23.xdmf", "run.33.xdmf"}));
}

// An output name that is, by name or as the same file, a file the run reads: the conversion would
// write over its own input. It is refused before anything is written, naming both, and every file
// stays as it was.
struct InputAsOutputCase {
  const char* name;
  const char* root;    // the database's root, in the folder db/ (ansys_solid, renamed)
  const char* base;    // the output base
  const char* placed;  // a link placed under an output's name ("" for none): "soft:<name>" or "hard:<name>"
  const char* target;  // what the link leads to
  const char* named;   // the file the refusal names
  const char* part;
};

class InputAsOutput : public ::testing::TestWithParam<InputAsOutputCase> {};

TEST_P(InputAsOutput, IsRefusedBeforeAnythingIsWritten) {
  const InputAsOutputCase& c = GetParam();
  if (!fs::exists(oneGrid)) GTEST_SKIP() << "the real database ansys_solid in " << dataDir << " is absent";
  TempDir tmp("input-as-output");
  fs::create_directories(tmp / "db");
  fs::create_directories(tmp / "out");
  for (const char* suffix : {"", "01", "02"})
    fs::copy_file(oneGrid.string() + suffix, tmp / "db" / (std::string(c.root) + suffix));
  std::ofstream(tmp / "addon.json") << "{\"acomment\": \"x\", \"spcforc\": {\"default_force\": [0, 0, 0], "
                                       "\"default_force_acomment\": \"x\", \"dim\": 3, \"file\": \""
                                    << (tmp / "forces.txt").string() << "\", \"file_acomment\": \"x\"}}";
  std::ofstream(tmp / "forces.txt") << "not read\n";
  const std::string placed = c.placed;
  if (placed.starts_with("soft:")) fs::create_symlink(tmp / c.target, tmp / placed.substr(5));
  if (placed.starts_with("hard:")) fs::create_hard_link(tmp / c.target, tmp / placed.substr(5));
  const auto before = filesBelow(tmp.path());
  std::map<std::string, uintmax_t> sizes;
  for (const std::string& f : before) sizes[f] = fs::file_size(tmp / f);

  app::ConverterArguments args;
  args.d3plotname = tmp / "db" / c.root;
  args.outbasename = tmp / c.base;
  args.addon = tmp / "addon.json";
  std::ostringstream report;
  const std::string error = mirovell::test::errorOf([&] { app::process(args.d3plotname, testInfo(), args, report); });
  EXPECT_EQ(error, "app::process: the output '" + (tmp / c.base).string() + "' names the file '" +
                       (tmp / c.named).string() + "', which is " + c.part + ": the conversion would write over it");
  EXPECT_EQ(filesBelow(tmp.path()), before);
  for (const auto& [f, size] : sizes) EXPECT_EQ(fs::file_size(tmp / f), size) << f;
}

INSTANTIATE_TEST_SUITE_P(
    OutputFiles, InputAsOutput,
    ::testing::Values(
        InputAsOutputCase{"root_named_as_the_hdf5_file", "a.h5", "db/a", "", "", "db/a.h5", "the input database itself"},
        InputAsOutputCase{"link_to_the_root_under_an_output_name", "d3plot", "out/B", "soft:out/B.h5", "db/d3plot",
                          "out/B.h5", "the input database itself"},
        InputAsOutputCase{"hard_link_to_a_continuation_under_a_document_name", "d3plot", "out/B",
                          "hard:out/B.33.xdmf", "db/d3plot01", "out/B.33.xdmf", "file 'd3plot01' of the input database"},
        InputAsOutputCase{"add_on_file_under_a_step_file_name", "d3plot", "out/B", "hard:out/B_d3plot_stp05.h5",
                          "addon.json", "out/B_d3plot_stp05.h5", "the add-on parameter file"},
        InputAsOutputCase{"spcforc_file_under_a_boundary_element_name", "d3plot", "out/B", "soft:out/B_bem.h5",
                          "forces.txt", "out/B_bem.h5", "the spcforc file the add-on parameter file names"}),
    mirovell::test::CaseNames{});

// A run that fails leaves the earlier run's files as they were: nothing is removed before a run
// has written its replacement.
TEST_F(OutputFiles, FailedRunRemovesNothing) {
  ASSERT_EQ(convert(twoGrids, tmp / "run", true).error, "");
  const std::set<std::string> before = filesBelow(tmp.path());
  const Outcome failed = convert(twoGrids, tmp / "run", false, 99);
  EXPECT_EQ(failed.error, "Given time step(99) is greater than no. of detected time steps(22). Abort!");
  EXPECT_EQ(filesBelow(tmp.path()), before);
}

// A run into the base of an earlier complete run that fails at its first write (a file-size limit
// of 1 KiB in a forked child, as a full disk): whatever it leaves, no document may point at data
// that is not there, and the earlier run's HDF5 file is not gone while its documents stay.
TEST_F(OutputFiles, RunFailingAtItsFirstWriteLeavesNoDocumentPointingAtNothing) {
  ASSERT_EQ(convert(twoGrids, tmp / "run").error, "");
  const std::set<std::string> earlier = filesBelow(tmp.path());
  // The limits: the first write of the HDF5 file fails when it is created, or a little later.
  for (const rlim_t limit : {rlim_t{0}, rlim_t{1024}}) {
    SCOPED_TRACE(limit);
    if (filesBelow(tmp.path()).empty()) {
      ASSERT_EQ(convert(twoGrids, tmp / "run").error, "");
    }
    const fs::path failure = tmp.path().parent_path() / (tmp.path().filename().string() + ".failure");
    const pid_t pid = fork();
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const Outcome failed = [&] {
        const rlimit fsize{limit, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &fsize);
        return convert(twoGrids, tmp / "run");
      }();
      const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &none);
      std::ofstream(failure) << failed.error << "\n" << failed.report;
      _exit(failed.error.empty() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the run under the limit did not fail";
    std::string text;
    {
      std::ifstream in(failure);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove(failure);
    EXPECT_NE(text.find("(file '" + (tmp / "run.h5").string() + "'): " + std::strerror(EFBIG) + "\n"), std::string::npos)
        << "[" << text << "]";
    // Every file of the earlier run that is gone is reported as removed; nothing empty is left.
    const std::vector<std::string> removed = section(text, "Removed from an earlier run: ");
    for (const std::string& name : earlier)
      if (!fs::exists(tmp / name))
        EXPECT_NE(std::find(removed.begin(), removed.end(), (tmp / name).string()), removed.end()) << name << text;
    for (const auto& e : fs::directory_iterator(tmp.path())) EXPECT_GT(fs::file_size(e.path()), 0u) << e.path();
    for (const auto& e : fs::directory_iterator(tmp.path())) {
      if (e.path().extension() != ".xdmf") continue;
      SCOPED_TRACE(e.path().filename().string());
      EXPECT_EQ(outcheck::unresolvedItems(tmp.path(), outcheck::parseXdmf(e.path())), "");
    }
  }
}

// An output name that is a link to a file elsewhere: the link is replaced by the output, and the
// file it led to stays as it was.
TEST_F(OutputFiles, ALinkOfAnOutputNameIsReplacedNotWrittenThrough) {
  const fs::path precious = tmp / "precious.h5";
  std::ofstream(precious) << "someone else's data";
  fs::create_directories(tmp / "out");
  fs::create_symlink("../precious.h5", tmp / "out" / "run.h5");
  ASSERT_EQ(convert(twoGrids, tmp / "out" / "run").error, "");
  EXPECT_FALSE(fs::is_symlink(tmp / "out" / "run.h5"));
  EXPECT_TRUE(outcheck::resolve(tmp / "out", "run.h5:/d3plot_stp00/grid33/coordinates").count > 0);
  std::ifstream in(precious);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "someone else's data");
}

// Symbolic links and folders that carry an output's name are not the converter's: neither they
// nor what they point to are removed.
TEST_F(OutputFiles, LinksAndFoldersOfOutputNamesStay) {
  TempDir elsewhere("output-files-target");
  touch(elsewhere / "target.h5", "target");
  fs::create_symlink(elsewhere / "target.h5", tmp / "run_d3plot_stp05.h5");
  fs::create_symlink(elsewhere / "missing.xdmf", tmp / "run.13.xdmf");
  fs::create_directory(tmp / "run.03.xdmf");
  const Outcome run = convert(oneGrid, tmp / "run");
  ASSERT_EQ(run.error, "");
  EXPECT_TRUE(fs::is_symlink(tmp / "run_d3plot_stp05.h5"));
  EXPECT_TRUE(fs::is_symlink(tmp / "run.13.xdmf"));
  EXPECT_TRUE(fs::is_directory(tmp / "run.03.xdmf"));
  EXPECT_EQ(slurp(elsewhere / "target.h5"), "target");
  EXPECT_EQ(run.report.find("Removed from an earlier run"), std::string::npos) << run.report;
}

// The names a conversion onto a base claims, one row per name.
struct NameCase {
  const char* file;
  bool claimed;
  const char* base = "run";
};

class StaleNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(StaleNames, OnlyTheConvertersOwnNamesOfTheBase) {
  TempDir dir("stale-names");
  touch(dir / GetParam().file);
  const std::vector<fs::path> stale = app::staleOutputs(dir / GetParam().base, {});
  EXPECT_EQ(!stale.empty(), GetParam().claimed) << GetParam().file;
  // A file the run wrote is never stale.
  EXPECT_TRUE(app::staleOutputs(dir / GetParam().base, {dir / GetParam().file}).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Driver, StaleNames,
    ::testing::Values(NameCase{"run.h5", true}, NameCase{"run.33.xdmf", true}, NameCase{"run.0.xdmf", true},
                      NameCase{"run_d3plot_stp0.h5", true}, NameCase{"run_d3plot_stp0123.h5", true},
                      NameCase{"run_bem.h5", true}, NameCase{"run_bem.23.xdmf", true},
                      NameCase{"run_bem_step7.h5", true}, NameCase{"run_bem_step12.h5", true},
                      NameCase{"run2.h5", false}, NameCase{"run.h5.bak", false}, NameCase{"Run.h5", false},
                      NameCase{"runx_d3plot_stp01.h5", false}, NameCase{"run_d3plot_stp.h5", false},
                      NameCase{"run_d3plot_stp-1.h5", false}, NameCase{"run.xdmf", false},
                      NameCase{"run.33.xdmf.bak", false}, NameCase{"xrun.33.xdmf", false},
                      NameCase{"run_bem_d3plot_stp01.h5", false}, NameCase{"run_bem2.h5", false},
                      NameCase{"run_step1.h5", false}, NameCase{"run.33.h5", false},
                      // Bases that differ after a dot are other bases: none of their files is the run's.
                      NameCase{"run.v2.h5", false}, NameCase{"run.v2.33.xdmf", false},
                      NameCase{"run.v2_d3plot_stp01.h5", false}, NameCase{"run.v2_bem.h5", false},
                      // A base with a dot keeps it in every name, the HDF5 file's too.
                      NameCase{"run.v2.h5", true, "run.v2"}, NameCase{"run.v2.33.xdmf", true, "run.v2"},
                      NameCase{"run.v2_d3plot_stp01.h5", true, "run.v2"}, NameCase{"run.v2_bem.h5", true, "run.v2"},
                      NameCase{"run.v2_bem.23.xdmf", true, "run.v2"}, NameCase{"run.h5", false, "run.v2"},
                      NameCase{"run_bem.h5", false, "run.v2"}, NameCase{"run.v3.h5", false, "run.v2"},
                      NameCase{"y.33.h5", true, "y.33"}, NameCase{"y.h5", false, "y.33"},
                      NameCase{"y.33.xdmf", false, "y.33"},
                      // Documents' temporaries that a killed run left, as this version and earlier
                      // ones named them; the lock file is no output.
                      NameCase{"run.33.part", true}, NameCase{"run_bem.23.part", true},
                      NameCase{"run.33.xdmf.4242.part", true}, NameCase{"run.33.xdmf.4242-7.part", true},
                      NameCase{"run.part", false}, NameCase{"run.33.xdmf.part", false},
                      NameCase{"run.33.xdmf.42x.part", false}, NameCase{"run.3a.part", false},
                      NameCase{".run.lock", false}),
    [](const auto& info) {
      std::string n = std::string(info.param.base) == "run" ? info.param.file
                                                             : std::string(info.param.base) + "_base_" + info.param.file;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// ---------------------------------------------------------------------------------------------
// What a path is to a run: the files a front end's own file (the log, the template) must not be.

struct PartCase {
  const char* name;
  const char* file;  // relative to the folder of the run
  const char* part;  // nullptr: the run neither reads nor writes it
  bool dry = false;
  bool generate = false;
  const char* root = "db/d3plot";  // "myroot" is a link of another name to db/d3plot
};

class RunParts : public ::testing::TestWithParam<PartCase> {};

// The run "db/d3plot -o out/B -a addon.json" in a folder holding a family of three files, the
// add-on parameter file naming "forces.txt", and files beside them that are none of the run's.
TEST_P(RunParts, NameWhatAFileIsToTheRun) {
  const PartCase& c = GetParam();
  TempDir dir("run-parts");
  fs::create_directories(dir / "db");
  fs::create_directories(dir / "out");
  for (const char* name : {"db/d3plot", "db/d3plot01", "db/d3plot02", "db/d3plot.bak", "db/d3plotx1", "out/B2.h5",
                           "out/B.v2.h5", "forces.txt", "other.txt"})
    touch(dir / name, name);
  touch(dir / "addon.json", "{\"acomment\": \"\", \"spcforc\": {\"default_force\": [0, 0, 0], "
                            "\"default_force_acomment\": \"\", \"dim\": 3, \"file\": \"" +
                                (dir / "forces.txt").string() + "\", \"file_acomment\": \"\"}}");
  fs::create_hard_link(dir / "db" / "d3plot02", dir / "linked02");
  fs::create_symlink(dir / "out" / "B_bem.23.xdmf", dir / "to-nothing");
  fs::create_symlink("db/d3plot", dir / "myroot");
  app::ConverterArguments args;
  args.d3plotname = dir / c.root;
  args.outbasename = dir / "out" / "B";
  args.addon = dir / "addon.json";
  args.dry = c.dry;
  args.generate = c.generate;

  const std::optional<std::string> part = app::partInRun(dir / c.file, args);
  if (c.part == nullptr)
    EXPECT_EQ(part, std::nullopt);
  else
    EXPECT_EQ(part, std::optional<std::string>(c.part));
}

const char* const output = "an output file of this run";

INSTANTIATE_TEST_SUITE_P(
    Driver, RunParts,
    ::testing::Values(PartCase{"root", "db/d3plot", "the input database itself"},
                      PartCase{"root_through_dot_dot", "out/../db/d3plot", "the input database itself"},
                      PartCase{"continuation_file", "db/d3plot01", "file 'd3plot01' of the input database"},
                      PartCase{"continuation_file_through_a_hard_link", "linked02",
                               "file 'd3plot02' of the input database"},
                      PartCase{"continuation_file_not_there_yet", "db/d3plot0003",
                               "named as a continuation file of the input database ('d3plot' and digits), which the "
                               "reader would take as one"},
                      PartCase{"add_on_parameter_file", "addon.json", "the add-on parameter file"},
                      PartCase{"spcforc_file", "forces.txt", "the spcforc file the add-on parameter file names"},
                      PartCase{"single_hdf5_file", "out/B.h5", output},
                      PartCase{"document", "out/B.03.xdmf", output},
                      PartCase{"step_file", "out/B_d3plot_stp7.h5", output},
                      PartCase{"boundary_element_document", "out/./B_bem.23.xdmf", output},
                      PartCase{"through_a_link_to_nothing", "to-nothing", output},
                      PartCase{"lock_file", "out/.B.lock", "the lock file through which this run holds its output"},
                      PartCase{"lock_file_of_a_dry_run", "out/.B.lock", nullptr, true},
                      PartCase{"other_name_of_the_family", "db/d3plot.bak", nullptr},
                      PartCase{"letters_after_the_root", "db/d3plotx1", nullptr},
                      PartCase{"root_name_in_another_folder", "out/d3plot01", nullptr},
                      PartCase{"other_base", "out/B2.h5", nullptr},
                      PartCase{"base_with_a_dot", "out/B.v2.h5", nullptr},
                      PartCase{"unrelated_file", "other.txt", nullptr},
                      PartCase{"new_file", "report.txt", nullptr},
                      // A dry run writes no output, but still reads the database and the add-on.
                      PartCase{"output_of_a_dry_run", "out/B.h5", nullptr, true},
                      PartCase{"continuation_file_of_a_dry_run", "db/d3plot02", "file 'd3plot02' of the input database",
                               true},
                      PartCase{"add_on_of_a_dry_run", "addon.json", "the add-on parameter file", true},
                      // Generating writes the template (the add-on path) and converts nothing.
                      PartCase{"template", "addon.json", "the parameter template", false, true},
                      PartCase{"output_when_generating", "out/B.h5", nullptr, false, true},
                      PartCase{"spcforc_when_generating", "forces.txt", nullptr, false, true},
                      PartCase{"family_when_generating", "db/d3plot01", "file 'd3plot01' of the input database",
                               false, true},
                      // A root given through a link of another name: the reader scans the link's
                      // family, but the files beside the real root are the database's all the same.
                      PartCase{"linked_root_real_root", "db/d3plot", "the input database itself", false, false,
                               "myroot"},
                      PartCase{"linked_root_continuation_file", "db/d3plot01", "file 'd3plot01' of the input database",
                               false, false, "myroot"},
                      PartCase{"linked_root_continuation_file_through_a_hard_link", "linked02",
                               "file 'd3plot02' of the input database", false, false, "myroot"},
                      PartCase{"linked_root_continuation_file_not_there_yet", "db/d3plot0003",
                               "named as a continuation file of the input database ('d3plot' and digits), which the "
                               "reader would take as one",
                               false, false, "myroot"},
                      PartCase{"linked_root_continuation_name_of_the_link", "myroot7",
                               "named as a continuation file of the input database ('myroot' and digits), which the "
                               "reader would take as one",
                               false, false, "myroot"},
                      PartCase{"linked_root_family_when_generating", "db/d3plot02",
                               "file 'd3plot02' of the input database", false, true, "myroot"},
                      PartCase{"linked_root_other_name_of_the_family", "db/d3plot.bak", nullptr, false, false,
                               "myroot"},
                      PartCase{"linked_root_letters_after_the_root", "db/d3plotx1", nullptr, false, false, "myroot"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same file through "..", a link and a hard link; a file that exists is never one that does not.
TEST(SameFile, ComparesFilesNotSpellings) {
  TempDir dir("same-file");
  fs::create_directories(dir / "sub");
  touch(dir / "a", "a");
  fs::create_hard_link(dir / "a", dir / "hard");
  fs::create_symlink(dir / "a", dir / "soft");
  fs::create_symlink(dir / "sub" / "new", dir / "dangling");
  EXPECT_TRUE(app::sameFile(dir / "a", dir / "sub" / ".." / "a"));
  EXPECT_TRUE(app::sameFile(dir / "a", dir / "hard"));
  EXPECT_TRUE(app::sameFile(dir / "soft", dir / "hard"));
  EXPECT_TRUE(app::sameFile(dir / "sub" / "new", dir / "dangling"));
  EXPECT_TRUE(app::sameFile(dir / "missing", dir / "sub" / ".." / "missing"));
  EXPECT_FALSE(app::sameFile(dir / "a", dir / "missing"));
  EXPECT_FALSE(app::sameFile(dir / "sub" / "new", dir / "new"));
  touch(dir / "b", "a");
  EXPECT_FALSE(app::sameFile(dir / "a", dir / "b"));
}

// ---------------------------------------------------------------------------------------------
// A re-run that cannot replace a file of the earlier run, over that run's complete output.

// Every regular file in `dir`, with a digest of its bytes (a failure shows names, not megabytes).
std::map<std::string, std::size_t> contentsOf(const fs::path& dir) {
  std::map<std::string, std::size_t> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && !e.is_symlink()) files[e.path().filename().string()] = std::hash<std::string>{}(slurp(e.path()));
  return files;
}

// Every XDMF document below `dir` parses and each of its data items resolves to a dataset of its
// size.
void expectEveryDocumentResolves(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".xdmf") continue;
    SCOPED_TRACE(e.path().filename().string());
    outcheck::Document doc;
    ASSERT_NO_THROW(doc = outcheck::parseXdmf(e.path()));
    EXPECT_FALSE(doc.steps.empty());
    EXPECT_EQ(outcheck::unresolvedItems(dir, doc), "");
  }
}

// Sets or clears the immutable flag (chattr +i); the system's error, 0 when done.
int setImmutable(const fs::path& file, bool on) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  int flags = 0;
  int error = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    error = errno;
  } else {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = errno;
  }
  ::close(fd);
  return error;
}

// The database of two grids copied into `dir`/db; its root.
fs::path copyOfTwoGrids(const fs::path& dir) {
  fs::create_directories(dir / "db");
  for (const auto& e : fs::directory_iterator(twoGrids.parent_path())) fs::copy_file(e.path(), dir / "db" / e.path().filename());
  return dir / "db" / "d3plot";
}

enum class Block { ReadOnly, LockedByAReader, Immutable, Folder, Fifo };

struct BlockedCase {
  const char* name;
  bool split;
  const char* file;  // the earlier file this run cannot replace
  Block block;
  const char* reason;  // the reason the error gives
};

class BlockedReplacement : public OutputFiles, public ::testing::WithParamInterface<BlockedCase> {};

// The run fails naming the file and the system's reason. Nothing of the earlier run goes before
// this run has replaced a file it points into: where the first file cannot be replaced, the
// earlier output stays byte for byte; where a later one cannot (a step file), the files of the
// earlier run that are gone are exactly those the report lists, the blocked file among them only
// if it is gone, and every document left resolves.
TEST_P(BlockedReplacement, FailsNamingTheFileAndKeepsWhatItDidNotReplace) {
  const BlockedCase& c = GetParam();
  const fs::path out = tmp / "out";
  fs::create_directories(out);
  ASSERT_EQ(convert(twoGrids, out / "run", c.split).error, "");
  const fs::path blocked = out / c.file;
  int reader = -1;
  switch (c.block) {
    case Block::ReadOnly:
      fs::permissions(blocked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      break;
    case Block::LockedByAReader:
      // As HDF5 1.10 locks a file a viewer (h5py, ParaView) has open.
      reader = ::open(blocked.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(::flock(reader, LOCK_SH), 0);
      break;
    case Block::Immutable:
      if (::geteuid() != 0) GTEST_SKIP() << "only root sets the immutable flag";
      ASSERT_EQ(setImmutable(blocked, true), 0) << std::strerror(setImmutable(blocked, true));
      break;
    case Block::Folder:
      fs::remove(blocked);
      fs::create_directory(blocked);
      break;
    case Block::Fifo:
      fs::remove(blocked);
      ASSERT_EQ(::mkfifo(blocked.c_str(), 0644), 0);
      break;
  }
  const std::map<std::string, std::size_t> before = contentsOf(out);
  Outcome run;
  if (c.block == Block::ReadOnly) {
    // Root writes read-only files: the case runs as an ordinary user, on a copy of the database
    // that user may read wherever the shared data lie.
    const fs::path db = copyOfTwoGrids(tmp.path());
    mirovell::test::handToOrdinaryUser(tmp.path());
    const std::string problem = mirovell::test::asOrdinaryUser([&] {
      const Outcome r = convert(db, out / "run", c.split);
      std::ofstream(tmp / "outcome") << r.error << '\n' << r.report;
      return std::string();
    });
    ASSERT_EQ(problem, "");
    const std::string text = slurp(tmp / "outcome");
    fs::remove(tmp / "outcome");
    run.error = text.substr(0, text.find('\n'));
    run.report = text.substr(text.find('\n') + 1);
  } else {
    run = convert(twoGrids, out / "run", c.split);
  }
  if (reader >= 0) ::close(reader);
  if (c.block == Block::Immutable) EXPECT_EQ(setImmutable(blocked, false), 0);

  const std::string reason = c.reason;
  EXPECT_TRUE(run.error.starts_with("halvor::io::h5::Exporter::openFile_: Operation failed! (file '" +
                                    blocked.string() + "'): "))
      << run.error;
  EXPECT_NE(run.error.find(reason), std::string::npos) << run.error;
  const std::vector<std::string> removed = section(run.report, "Removed from an earlier run: ");
  const std::map<std::string, std::size_t> after = contentsOf(out);
  if (!c.split) {
    EXPECT_EQ(after, before);
    EXPECT_TRUE(removed.empty()) << run.report;
  }
  for (const auto& [name, bytes] : before) {
    const bool listed = std::ranges::find(removed, (out / name).string()) != removed.end();
    EXPECT_EQ(listed, !fs::exists(out / name)) << name << "\n" << run.report;
  }
  if (c.block != Block::Folder && c.block != Block::Fifo && fs::exists(blocked))
    EXPECT_EQ(std::hash<std::string>{}(slurp(blocked)), before.at(c.file));
  if (c.block == Block::Immutable) EXPECT_TRUE(fs::exists(blocked));
  // (A folder or FIFO put where the earlier file was leaves its documents pointing at nothing.)
  if (c.block != Block::Folder && c.block != Block::Fifo) expectEveryDocumentResolves(out);
}

INSTANTIATE_TEST_SUITE_P(
    Driver, BlockedReplacement,
    ::testing::Values(
        BlockedCase{"read_only_file", false, "run.h5", Block::ReadOnly, std::strerror(EACCES)},
        BlockedCase{"file_a_reader_has_open", false, "run.h5", Block::LockedByAReader,
                    "unable to lock the file, which another program has open"},
        BlockedCase{"immutable_file", false, "run.h5", Block::Immutable, std::strerror(EPERM)},
        BlockedCase{"folder_where_the_file_goes", false, "run.h5", Block::Folder, std::strerror(EISDIR)},
        BlockedCase{"fifo_where_the_file_goes", false, "run.h5", Block::Fifo, "it is not a regular file"},
        BlockedCase{"immutable_first_step_file", true, "run_d3plot_stp00.h5", Block::Immutable, std::strerror(EPERM)},
        BlockedCase{"immutable_step_file", true, "run_d3plot_stp05.h5", Block::Immutable, std::strerror(EPERM)},
        BlockedCase{"read_only_step_file", true, "run_d3plot_stp05.h5", Block::ReadOnly, std::strerror(EACCES)}),
    mirovell::test::CaseNames{});

// A backup made with hard links (`cp -al`, snapshot tools) keeps the earlier data: the output's
// names get new files, the backup's names keep theirs, and the backup's documents still resolve.
TEST_F(OutputFiles, AHardLinkBackupKeepsTheEarlierData) {
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "split" : "one file");
    TempDir dir("hard-link-backup");
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "bak");
    ASSERT_EQ(convert(twoGrids, dir / "out" / "run", split).error, "");
    for (const auto& e : fs::directory_iterator(dir / "out")) fs::create_hard_link(e.path(), dir / "bak" / e.path().filename());
    const std::map<std::string, std::size_t> backup = contentsOf(dir / "bak");
    app::ConverterArguments args;
    args.d3plotname = twoGrids;
    args.outbasename = dir / "out" / "run";
    args.split = split;
    args.endStep = 3;
    std::ostringstream report;
    ASSERT_EQ(mirovell::test::errorOf([&] { app::process(twoGrids, testInfo(), args, report); }), mirovell::test::noError);
    EXPECT_EQ(contentsOf(dir / "bak"), backup);
    expectEveryDocumentResolves(dir / "bak");
    expectEveryDocumentResolves(dir / "out");
    EXPECT_EQ(outcheck::parseXdmf(dir / "out" / "run.33.xdmf").steps.size(), 4u);
    EXPECT_EQ(outcheck::parseXdmf(dir / "bak" / "run.33.xdmf").steps.size(), 22u);
  }
}

// The output's name was taken off a linked file (a hard link, a symbolic link) for the new file,
// whose first write then fails (a file-size limit of 0 in a forked child): the name leads to the
// earlier file again, and nothing of the earlier run is gone.
TEST_F(OutputFiles, ALinkedFileComesBackWhenItsReplacementCannotBeWritten) {
  for (const bool hard : {true, false}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    TempDir dir("linked-back");
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "bak");
    ASSERT_EQ(convert(twoGrids, dir / "out" / "run").error, "");
    fs::rename(dir / "out" / "run.h5", dir / "bak" / "run.h5");
    if (hard)
      fs::create_hard_link(dir / "bak" / "run.h5", dir / "out" / "run.h5");
    else
      fs::create_symlink(dir / "bak" / "run.h5", dir / "out" / "run.h5");
    const std::map<std::string, std::size_t> before = contentsOf(dir / "out");
    const std::map<std::string, std::size_t> backup = contentsOf(dir / "bak");
    const fs::path result = dir / "result";
    const pid_t pid = fork();
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit none{0, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &none);
      const Outcome failed = convert(twoGrids, dir / "out" / "run");
      const rlimit any{RLIM_INFINITY, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &any);
      std::ofstream(result) << failed.error << '\n' << failed.report;
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    const std::string text = slurp(result);
    EXPECT_TRUE(text.starts_with("halvor::io::h5::Exporter::openFile_: Operation failed! (file '" +
                                 (dir / "out" / "run.h5").string() + "'): " + std::strerror(EFBIG) + "\n"))
        << text;
    EXPECT_TRUE(section(text, "Removed from an earlier run: ").empty()) << text;
    EXPECT_EQ(fs::is_symlink(dir / "out" / "run.h5"), !hard);
    EXPECT_TRUE(fs::equivalent(dir / "out" / "run.h5", dir / "bak" / "run.h5"));
    EXPECT_EQ(contentsOf(dir / "out"), before);
    EXPECT_EQ(contentsOf(dir / "bak"), backup);
    expectEveryDocumentResolves(dir / "out");
  }
}

// A hard-linked file the user may not write is refused as any such file is; both names keep it.
TEST_F(OutputFiles, AHardLinkedFileTheUserCannotWriteIsRefused) {
  fs::create_directories(tmp / "out");
  fs::create_directories(tmp / "bak");
  ASSERT_EQ(convert(twoGrids, tmp / "out" / "run").error, "");
  fs::create_hard_link(tmp / "out" / "run.h5", tmp / "bak" / "run.h5");
  fs::permissions(tmp / "out" / "run.h5", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::map<std::string, std::size_t> before = contentsOf(tmp / "out");
  const fs::path db = copyOfTwoGrids(tmp.path());
  mirovell::test::handToOrdinaryUser(tmp.path());
  const std::string problem = mirovell::test::asOrdinaryUser([&] {
    const Outcome r = convert(db, tmp / "out" / "run");
    const std::string expected = "halvor::io::h5::Exporter::openFile_: Operation failed! (file '" +
                                 (tmp / "out" / "run.h5").string() + "'): " + std::strerror(EACCES);
    return r.error == expected ? std::string() : "error: " + r.error;
  });
  EXPECT_EQ(problem, "");
  EXPECT_EQ(contentsOf(tmp / "out"), before);
  EXPECT_EQ(fs::hard_link_count(tmp / "bak" / "run.h5"), 2u);
}

// A run onto a base another conversion holds is refused before it reads the database, naming the
// base, and touches nothing.
TEST_F(OutputFiles, ABaseAnotherRunHoldsIsRefusedAtOnce) {
  ASSERT_EQ(convert(twoGrids, tmp / "run").error, "");
  struct Quiet final : kvbase::utility::Diagnostics {
    void warning(const std::string&) override {}
  } quiet;
  app::EarlierRun holder(tmp / "run", quiet);
  const std::map<std::string, std::size_t> before = contentsOf(tmp.path());
  const Outcome second = convert(twoGrids, tmp / "run");
  EXPECT_EQ(second.error, "app::process: the output '" + (tmp / "run").string() +
                              "' is being written by another conversion (it holds '" +
                              app::lockFileName(tmp / "run").string() +
                              "'); wait until it has ended, or choose another output name");
  EXPECT_EQ(second.report, "");
  EXPECT_EQ(contentsOf(tmp.path()), before);
}

// Names whose documents would name another file, or none: refused before anything is written.
struct NameRefusalCase {
  const char* name;
  std::string base;
  std::string says;
};

class UnwritableName : public OutputFiles, public ::testing::WithParamInterface<NameRefusalCase> {};

TEST_P(UnwritableName, IsRefusedBeforeAnythingIsWritten) {
  const Outcome run = convert(twoGrids, tmp / GetParam().base);
  EXPECT_TRUE(run.error.starts_with("app::process: the output name '")) << run.error;
  EXPECT_NE(run.error.find(GetParam().says), std::string::npos) << run.error;
  EXPECT_EQ(run.report, "");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Driver, UnwritableName,
    ::testing::Values(
        // XDMF readers end the file's name at the first colon ("run-12:30.h5:/d3plot_stp00/...").
        NameRefusalCase{"colon", "run-12:30", "'run-12:30' holds ':', which XDMF readers take as the end"},
        NameRefusalCase{"latin1_byte", "a\xe9" "b", "'a\\xE9b' holds bytes that are not UTF-8 text (the first at byte 2)"},
        NameRefusalCase{"cut_utf8_sequence", "run\xc3", "holds bytes that are not UTF-8 text (the first at byte 4)"},
        NameRefusalCase{"overlong_utf8", "a\xc0\xaf" "b", "holds bytes that are not UTF-8 text (the first at byte 2)"},
        NameRefusalCase{"line_end", "run\nx", "'run\\x0Ax' holds a control character (byte 4)"}),
    mirovell::test::CaseNames{});

// UTF-8 text beyond ASCII is carried as it is.
TEST_F(OutputFiles, AUtf8NameConverts) {
  ASSERT_EQ(convert(oneGrid, tmp / "Lösung-λ").error, "");
  expectEveryDocumentResolves(tmp.path());
}

// A base whose documents' names just fit the file system converts: the documents' temporaries are
// no longer than their names.
TEST_F(OutputFiles, ABaseOfTheLongestNameThatFitsConverts) {
  const long nameMax = ::pathconf(tmp.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 20);
  // "<base>.33.xdmf" is the longest name of a conversion of one grid into one file.
  const std::string base(static_cast<std::size_t>(nameMax) - std::string(".33.xdmf").size(), 'b');
  const Outcome run = convert(oneGrid, tmp / base);
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(filesBelow(tmp.path()), (std::set<std::string>{base + ".h5", base + ".33.xdmf"}));
  expectEveryDocumentResolves(tmp.path());
}

// A document's temporary that a killed run left goes with the next run that finishes, which says
// so; a run that stops leaves it.
TEST_F(OutputFiles, TemporariesOfAKilledRunGoWithTheNextCompleteRun) {
  const std::set<std::string> leftovers{"run.33.part", "run.23.xdmf.4242.part", "run_bem.23.part"};
  for (const std::string& name : leftovers) touch(tmp / name, "cut short");
  ASSERT_EQ(convert(oneGrid, tmp / "run", false, 99).error,
            "Given time step(99) is greater than no. of detected time steps(22). Abort!");
  for (const std::string& name : leftovers) EXPECT_TRUE(fs::exists(tmp / name)) << name;
  const Outcome run = convert(oneGrid, tmp / "run");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(relativeTo(tmp.path(), section(run.report, "Removed from an earlier run: ")), leftovers);
  EXPECT_EQ(filesBelow(tmp.path()), (std::set<std::string>{"run.h5", "run.33.xdmf"}));
}

// A document written again keeps who may read it.
TEST_F(OutputFiles, ARewrittenDocumentKeepsItsPermissionBits) {
  ASSERT_EQ(convert(oneGrid, tmp / "run").error, "");
  const fs::perms restricted = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(tmp / "run.33.xdmf", restricted);
  ASSERT_EQ(convert(oneGrid, tmp / "run").error, "");
  EXPECT_EQ(fs::status(tmp / "run.33.xdmf").permissions(), restricted);
}

}  // namespace
