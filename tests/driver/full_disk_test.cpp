// A conversion whose output cannot be written in full (a full disk, a file-size limit): it ends
// with an error naming the file and the system's reason, leaves no HDF5 identifier open and no
// crash at exit, and every document it leaves lists only steps whose data are on disk.
//
// The limit is RLIMIT_FSIZE in a forked child with SIGXFSZ ignored: a write beyond it fails with
// EFBIG ("File too large"), as a write to a full disk fails with ENOSPC.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/synthetic_model.hpp"
#include "driver/process.hpp"
#include "tests/driver/output_check.hpp"
#include "tests/support/case_names.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using mirovell::test::TempDir;

constexpr uint64_t numStates = 30;
constexpr std::size_t numDocuments = 3;  // beams, shells, solids

app::AnnotationInfo testInfo() { return {"mirovell-test", "testhost", "tester", "today"}; }

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a conversion in a child process left: how it ended and what it said.
struct ChildRun {
  int status = 0;           // waitpid status
  std::string error;        // the exception's text, "" on success
  std::string report;       // the report stream
  std::string errorOutput;  // the child's standard error (where HDF5 would print its stack)
  std::string openObjects;  // H5Fget_obj_count(H5F_OBJ_ALL) after the conversion
};

// Converts `root` onto `base` in a forked child whose files may not grow beyond `limit` bytes
// (0: no limit). The child ends the HDF5 library as the exit handler does (H5close), where an
// identifier left open on a failed file crashed or printed "infinite loop closing library", then
// leaves without the parent's exit handlers (they would remove the parent's folders).
ChildRun convertInChild(const fs::path& root, const fs::path& base, bool split, uint64_t limit, const fs::path& work) {
  const fs::path errorFile = work / "error.txt", reportFile = work / "report.txt", countFile = work / "objects.txt",
                 stderrFile = work / "stderr.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, 2);
    if (limit != 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit fsize{limit, limit};
      setrlimit(RLIMIT_FSIZE, &fsize);
    }
    std::ostringstream report;
    std::string error;
    try {
      app::ConverterArguments args;
      args.d3plotname = root;
      args.outbasename = base;
      args.split = split;
      app::process(root, testInfo(), args, report);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // The small files of the test are written without the limit.
    const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &none);
    std::ofstream(errorFile) << error;
    std::ofstream(reportFile) << report.str();
    std::ofstream(countFile) << H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL);
    H5close();
    _exit(error.empty() ? 0 : 1);
  }
  ChildRun r;
  waitpid(pid, &r.status, 0);
  r.error = readText(errorFile);
  r.report = readText(reportFile);
  r.errorOutput = readText(stderrFile);
  r.openObjects = readText(countFile);
  return r;
}

// The sizes of a complete conversion's files, by name.
std::map<std::string, uintmax_t> fileSizes(const fs::path& dir) {
  std::map<std::string, uintmax_t> sizes;
  for (const auto& e : fs::directory_iterator(dir)) sizes[e.path().filename().string()] = e.file_size();
  return sizes;
}

// The database and a complete conversion of it in both layouts, made once.
struct Reference {
  TempDir dir{"fulldisk"};
  fs::path root;
  std::map<bool, std::map<std::string, uintmax_t>> sizes;  // by split

  Reference() {
    bench::ModelSize size;
    size.states = static_cast<int>(numStates);
    fs::create_directories(dir / "db");
    root = bench::writeSyntheticModel(dir / "db", size).root();
    for (const bool split : {false, true}) {
      const fs::path out = dir / (split ? "split" : "single");
      fs::create_directories(out);
      const ChildRun r = convertInChild(root, out / "B", split, 0, dir.path());
      if (r.status != 0 || !r.error.empty()) throw std::runtime_error("the complete conversion failed: " + r.error);
      sizes[split] = fileSizes(out);
    }
  }
  fs::path output(bool split) const { return dir / (split ? "split" : "single"); }
};

const Reference& reference() {
  static const Reference r;
  return r;
}

struct Limit {
  const char* name;
  bool split;
  // The limit, from the sizes of the complete conversion.
  std::function<uint64_t(const std::map<std::string, uintmax_t>&)> bytes;
  const char* failingFile;  // the file the error names
};

uintmax_t largestStepFile(const std::map<std::string, uintmax_t>& sizes) {
  uintmax_t largest = 0;
  for (const auto& [name, size] : sizes)
    if (name.ends_with(".h5")) largest = std::max(largest, size);
  return largest;
}

class FullDisk : public testing::TestWithParam<Limit> {};

TEST_P(FullDisk, EndsWithTheReasonAndLeavesOnlyWholeSteps) {
  const Limit& limit = GetParam();
  const Reference& ref = reference();
  const auto& sizes = ref.sizes.at(limit.split);
  TempDir work("fulldisk");
  const fs::path out = work / "out";
  // An earlier run's complete output of the same base is there.
  fs::copy(ref.output(limit.split), out);

  const uint64_t bytes = limit.bytes(sizes);
  const ChildRun r = convertInChild(ref.root, out / "B", limit.split, bytes, work.path());

  ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << "\n" << r.errorOutput;
  EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.error;
  EXPECT_EQ(r.openObjects, "0") << "HDF5 objects left open";
  EXPECT_EQ(r.errorOutput.find("HDF5"), std::string::npos) << "HDF5 printed on standard error:\n" << r.errorOutput;
  EXPECT_NE(r.error.find("'" + (out / limit.failingFile).string() + "'"), std::string::npos) << r.error;
  EXPECT_TRUE(r.error.ends_with(": " + std::string(std::strerror(EFBIG)))) << r.error;

  // The report: documents completed, the one stopped in and its steps.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.report, m, std::regex(R"(documents completed: (\d+) of (\d+))"))) << r.report;
  const std::size_t completed = std::stoul(m[1]);
  EXPECT_EQ(std::stoul(m[2]), numDocuments);
  // The document being written is named only where it was left, with its steps.
  fs::path stoppedIn;
  uint64_t statesWritten = 0;
  if (std::regex_search(r.report, m, std::regex(R"(stopped in: +(\S+)\n)"))) {
    stoppedIn = m[1].str();
    EXPECT_TRUE(fs::exists(stoppedIn)) << "the report names a document that is not there\n" << r.report;
    ASSERT_TRUE(std::regex_search(r.report, m, std::regex(R"(states written: +(\d+) of (\d+))"))) << r.report;
    statesWritten = std::stoull(m[1]);
    EXPECT_GT(statesWritten, 0u) << r.report;
  } else {
    EXPECT_EQ(r.report.find("states written:"), std::string::npos) << r.report;
  }

  // No temporary, no empty file; every document this run left lists complete steps that resolve,
  // and no document of the earlier run is left.
  std::size_t documents = 0;
  for (const auto& e : fs::directory_iterator(out)) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(name.ends_with(".part")) << name;
    EXPECT_GT(e.file_size(), 0u) << name;
    if (e.path().extension() == ".h5") {
      outcheck::Id f(H5Fopen(e.path().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
      EXPECT_TRUE(f.ok()) << name << " does not open";
      continue;
    }
    ASSERT_EQ(e.path().extension(), ".xdmf") << name;
    ++documents;
    outcheck::Document doc;
    ASSERT_NO_THROW(doc = outcheck::parseXdmf(e.path())) << name;
    const uint64_t expected = e.path() == stoppedIn ? statesWritten : numStates;
    EXPECT_EQ(doc.steps.size(), expected) << name;
    for (const auto& step : doc.steps) {
      std::vector<outcheck::Item> items{step.topology, step.geometry};
      for (const auto& a : step.attributes) items.push_back(a.item);
      for (const auto& item : items) {
        outcheck::Resolved resolved;
        ASSERT_NO_THROW(resolved = outcheck::resolve(out, item.ref)) << name << ": " << item.ref;
        EXPECT_EQ(resolved.count, item.count()) << item.ref;
      }
    }
  }
  EXPECT_EQ(documents, completed + (stoppedIn.empty() ? 0 : 1));
}

// A document the failed run started but could not end a first step of holds an empty temporal
// collection, which ParaView's "XDMF Reader" (XDMF 2) does not open (it crashes): such a document
// is not left, as the report says of a document that could not be completed.
class FullDiskBeforeAFirstStep : public testing::TestWithParam<uint64_t> {};

TEST_P(FullDiskBeforeAFirstStep, LeavesNoDocumentWithoutSteps) {
  const Reference& ref = reference();
  TempDir work("fulldisk");
  const fs::path out = work / "out";
  fs::create_directories(out);
  const ChildRun r = convertInChild(ref.root, out / "B", false, GetParam(), work.path());
  ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
  EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.error;
  for (const auto& e : fs::directory_iterator(out)) {
    if (e.path().extension() != ".xdmf") continue;
    outcheck::Document doc;
    ASSERT_NO_THROW(doc = outcheck::parseXdmf(e.path())) << e.path();
    EXPECT_FALSE(doc.steps.empty()) << e.path().filename() << " is left without a step\n" << r.report;
  }
}

INSTANTIATE_TEST_SUITE_P(Conversion, FullDiskBeforeAFirstStep, testing::Values(uint64_t{8192}, uint64_t{40960}),
                         [](const testing::TestParamInfo<uint64_t>& info) {
                           return "limit_" + std::to_string(info.param) + "_bytes";
                         });

// One file: the grid of the first step, half way, the last write of the run. One file per step:
// the grid of the first step file, a document half way (a write of the document fails), the end
// of the first document (it cannot be completed and is not left).
INSTANTIATE_TEST_SUITE_P(
    Conversion, FullDisk,
    testing::Values(Limit{"one_file_in_the_first_grid", false, [](const auto&) { return uint64_t{4096}; }, "B.h5"},
                    Limit{"one_file_half_way", false, [](const auto& s) { return uint64_t{s.at("B.h5") / 2}; }, "B.h5"},
                    Limit{"one_file_at_the_last_step", false,
                          [](const auto& s) { return uint64_t{s.at("B.h5") - 1}; }, "B.h5"},
                    Limit{"split_in_the_first_grid", true, [](const auto&) { return uint64_t{4096}; },
                          "B_d3plot_stp00.h5"},
                    Limit{"split_half_way_through_a_document", true,
                          [](const auto& s) {
                            return uint64_t{std::max(largestStepFile(s) + 1, s.at("B.13.xdmf") * 3 / 4)};
                          },
                          "B.13.xdmf"},
                    Limit{"split_at_the_end_of_a_document", true,
                          [](const auto& s) { return uint64_t{s.at("B.13.xdmf") - 1}; }, "B.13.xdmf"}),
    mirovell::test::CaseNames{});

}  // namespace
