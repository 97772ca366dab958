#include "driver/ascii/input_file.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/ordinary_user.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using mirovell::test::TempDir;

namespace {

const std::atomic<bool> neverCancelled{false};

// What the file gives, or the errno of the refusal in words.
std::string readThrough(const fs::path& file, const std::atomic<bool>& cancelFlag = neverCancelled) {
  int error = 0;
  const auto in = ascii::openInputFile(file, cancelFlag, error);
  if (!in) return "refused: " + std::string(std::strerror(error));
  return {std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>()};
}

struct OpenCase {
  const char* name;
  std::function<fs::path(const fs::path& dir)> make;  // returns the file to open
  std::string expected;                               // what readThrough gives
  bool asOrdinaryUser = false;
};

class InputFileOpen : public ::testing::TestWithParam<OpenCase> {};

}  // namespace

// A file reads as a file; one that does not open is refused with the system's reason, a folder
// with EISDIR (it would open and then read as nothing).
TEST_P(InputFileOpen, ReadsTheFileOrNamesTheReason) {
  const OpenCase& c = GetParam();
  TempDir dir;
  const fs::path file = c.make(dir.path());
  if (!c.asOrdinaryUser) {
    EXPECT_EQ(readThrough(file), c.expected);
    return;
  }
  EXPECT_EQ(mirovell::test::asOrdinaryUser([&] {
              const std::string got = readThrough(file);
              return got == c.expected ? std::string() : got;
            }),
            "");
}

INSTANTIATE_TEST_SUITE_P(
    Addon, InputFileOpen,
    ::testing::Values(
        OpenCase{"regular_file",
                 [](const fs::path& dir) {
                   std::ofstream(dir / "forces.txt") << "two\nlines\n";
                   return dir / "forces.txt";
                 },
                 "two\nlines\n"},
        OpenCase{"missing_file", [](const fs::path& dir) { return dir / "absent.txt"; },
                 "refused: " + std::string(std::strerror(ENOENT))},
        OpenCase{"folder", [](const fs::path& dir) { return dir; }, "refused: " + std::string(std::strerror(EISDIR))},
        OpenCase{"below_a_file",
                 [](const fs::path& dir) {
                   std::ofstream(dir / "plain") << "x";
                   return dir / "plain" / "forces.txt";
                 },
                 "refused: " + std::string(std::strerror(ENOTDIR))},
        OpenCase{"without_read_permission",
                 [](const fs::path& dir) {
                   std::ofstream(dir / "forces.txt") << "secret";
                   mirovell::test::handToOrdinaryUser(dir);
                   fs::permissions(dir / "forces.txt", fs::perms::owner_write);
                   return dir / "forces.txt";
                 },
                 "refused: " + std::string(std::strerror(EACCES)), true}),
    [](const auto& info) { return std::string(info.param.name); });

// A FIFO is read once a writer has come: what it wrote, and the end when it went.
TEST(InputFileFifo, IsReadOnceAWriterComes) {
  TempDir dir;
  const fs::path fifo = dir / "forces.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(fifo) << "written later\n"; });
  EXPECT_EQ(readThrough(fifo), "written later\n");
  writer.join();
}

// A writer that comes and goes without a word leaves an empty file, not a wait for another one.
TEST(InputFileFifo, WriterThatWroteNothingIsAnEmptyFile) {
  TempDir dir;
  const fs::path fifo = dir / "forces.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { ::close(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC)); });
  EXPECT_EQ(readThrough(fifo), "");
  writer.join();
}

// A pipe given by its descriptor's name, as `<(...)` gives it, whose writer has already finished:
// what it wrote, or nothing, at once.
TEST(InputFileFifo, PipeWhoseWriterFinishedIsReadAtOnce) {
  for (const std::string text : {"all of it\n", ""}) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    EXPECT_EQ(readThrough("/proc/self/fd/" + std::to_string(fds[0])), text);
    ::close(fds[0]);
  }
}

// Nobody writes: the run's flag ends the wait, at once when it is already set.
TEST(InputFileFifo, WithoutWriterEndsWithTheRunsFlag) {
  TempDir dir;
  const fs::path fifo = dir / "forces.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::atomic<bool> set{true};
  EXPECT_THROW(readThrough(fifo, set), ascii::InputCancelled);
  std::atomic<bool> later{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    later.store(true);
  });
  try {
    readThrough(fifo, later);
    ADD_FAILURE() << "the wait did not end with the flag";
  } catch (const ascii::InputCancelled& e) {
    EXPECT_STREQ(e.what(), "Cancelled");
  }
  canceller.join();
}
