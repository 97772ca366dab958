// Conversion speed and memory at scale: writes large synthetic d3plot families, converts each
// with the converter core in a child process (default and split mode) and prints wall, user and
// system time, bytes read and written, input throughput and peak resident memory, beside the
// floor: reading the family once (cat) and writing the same number of output bytes (dd).
#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/synthetic_model.hpp"
#include "driver/process.hpp"
#include "driver/run_texts.hpp"

namespace fs = std::filesystem;

namespace {

struct Measure {
  double wall = 0, user = 0, sys = 0;
  long maxRssKiB = 0;
  std::uint64_t readBytes = 0, writtenBytes = 0;
  int status = 0;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// rchar/wchar of /proc/self/io: bytes passed through read and write calls, cache or not.
std::pair<std::uint64_t, std::uint64_t> ioCounters() {
  std::ifstream in("/proc/self/io");
  std::uint64_t r = 0, w = 0;
  for (std::string key; in >> key;) {
    std::uint64_t v = 0;
    in >> v;
    if (key == "rchar:") r = v;
    if (key == "wchar:") w = v;
  }
  return {r, w};
}

// Runs `work` in a child process; the child reports its byte counters through a pipe.
template <class F>
Measure measureChild(F work) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto before = ioCounters();
    int status = 0;
    try {
      work();
    } catch (const std::exception& e) {
      std::cerr << "benchmark: " << e.what() << std::endl;
      status = 1;
    }
    auto after = ioCounters();
    std::uint64_t counters[2] = {after.first - before.first, after.second - before.second};
    if (write(fds[1], counters, sizeof counters) != sizeof counters) status = 2;
    _exit(status);
  }
  close(fds[1]);
  Measure m;
  std::uint64_t counters[2] = {0, 0};
  if (read(fds[0], counters, sizeof counters) != sizeof counters) counters[0] = counters[1] = 0;
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.user = seconds(usage.ru_utime);
  m.sys = seconds(usage.ru_stime);
  m.maxRssKiB = usage.ru_maxrss;
  m.readBytes = counters[0];
  m.writtenBytes = counters[1];
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return m;
}

double timeCommand(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::uint64_t folderBytes(const fs::path& dir) {
  std::uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  bench::ModelSize size;
  size.nx = 100;
  size.ny = 100;
  size.nz = 100;
  size.solidParts = 5;
  size.states = 50;
  size.statesPerFile = 12;
  std::vector<int> wordSizes{4, 8};
  bool keep = false;
  CLI::App cli("mirovell benchmark: conversion speed and memory on large synthetic databases");
  cli.add_option("--dir", dir, "Folder for the databases and the output (needs several GB)")->required();
  cli.add_option("--nx", size.nx, "Solids along x");
  cli.add_option("--ny", size.ny, "Solids along y");
  cli.add_option("--nz", size.nz, "Solids along z");
  cli.add_option("--states", size.states, "States per database");
  cli.add_option("--states-per-file", size.statesPerFile, "States in each family file");
  cli.add_option("--word-sizes", wordSizes, "Word sizes to measure (4, 8)");
  cli.add_flag("--keep", keep, "Keep the databases and the output");
  CLI11_PARSE(cli, argc, argv);

  std::cout << fmt::format("{:<8s} {:<8s} {:>9s} {:>9s} {:>8s} {:>8s} {:>10s} {:>10s} {:>9s} {:>9s} {:>8s} {:>8s}\n",
                           "words", "mode", "input MB", "output MB", "wall s", "user s", "sys s", "MB/s in",
                           "peak MiB", "floor s", "ratio", "status");
  for (int ws : wordSizes) {
    size.wordSize = ws;
    const fs::path db = dir / fmt::format("db{}", ws);
    fs::remove_all(db);
    fs::create_directories(db);
    auto written = bench::writeSyntheticModel(db, size);
    std::uint64_t inputBytes = 0;
    std::string files;
    for (const auto& f : written.files) {
      inputBytes += fs::file_size(f);
      files += " " + quoted(f);
    }
    for (bool split : {false, true}) {
      const fs::path out = dir / fmt::format("out{}{}", ws, split ? "split" : "");
      fs::remove_all(out);
      fs::create_directories(out);
      app::ConverterArguments args;
      args.d3plotname = written.root();
      args.split = split;
      args.outbasename = out / "bench";
      const auto info = app::makeAnnotationInfo("benchmark");
      Measure m = measureChild([&] {
        std::ostringstream report;
        app::process(args.d3plotname, info, args, report);
      });
      const std::uint64_t outputBytes = folderBytes(out);
      // The floor: the family read once, and the same number of bytes written once.
      sync();
      const double readFloor = timeCommand("cat" + files + " > /dev/null");
      const fs::path ddFile = dir / "dd.out";
      const double writeFloor = timeCommand(fmt::format("dd if=/dev/zero of={} bs=1M count={} status=none",
                                                        quoted(ddFile), (outputBytes >> 20) + 1));
      fs::remove(ddFile);
      const double floor = readFloor + writeFloor;
      std::cout << fmt::format(
          "{:<8d} {:<8s} {:>9.1f} {:>9.1f} {:>8.2f} {:>8.2f} {:>10.2f} {:>10.1f} {:>9.1f} {:>9.2f} {:>8.2f} {:>8d}\n",
          ws, split ? "split" : "default", inputBytes / 1e6, outputBytes / 1e6, m.wall, m.user, m.sys,
          inputBytes / 1e6 / m.wall, m.maxRssKiB / 1024.0, floor, m.wall / floor, m.status);
      std::cout << fmt::format("{:<8s} read by the converter {:.1f} MB, written {:.1f} MB; cat {:.2f} s, dd {:.2f} s\n",
                               "", m.readBytes / 1e6, m.writtenBytes / 1e6, readFloor, writeFloor)
                << std::flush;
      if (!keep) fs::remove_all(out);
    }
    if (!keep) fs::remove_all(db);
  }
  return 0;
}
