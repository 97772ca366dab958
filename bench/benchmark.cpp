// Conversion speed and memory at scale: writes large synthetic d3plot families, converts each
// with the converter core in a child process (default and split mode) and prints wall, user and
// system time, bytes read and written, input throughput and peak resident memory, beside the
// floor: reading the family once (cat) and writing the same number of output bytes (dd). Both
// sides end with their bytes on the disk: the conversion's time includes an fsync of every file it
// wrote, and dd writes with conv=fsync; the removal of dd's file is not timed. The memory bound
// printed beside the peak is the geometry plus two states held as 8-byte values; the first half of
// the states is converted once more (default mode) to show whether the time grows linearly with
// the number of states. With --many-parts the same mesh is converted with few and with many solid
// parts, and the output bytes and the time are printed as ratios: a part adds a field per grid.
#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
  long startRssKiB = 0;  // what the child inherited before converting
  long minorFaults = 0;  // pages the kernel had to map (and clear) for the child
  double syncSeconds = 0;  // of the wall time: the fsync of the output files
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

long residentKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Writes every file below `dir` through to the disk, as dd's conv=fsync does for its one file.
void syncFiles(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const int fd = ::open(e.path().c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + e.path().string() + " to sync it");
    const int synced = ::fsync(fd);
    ::close(fd);
    if (synced != 0) throw std::runtime_error("fsync of " + e.path().string() + " failed");
  }
}

// Runs `work` and then `finish` in a child process; the child reports its byte counters and the
// time `finish` took through a pipe.
template <class F, class G>
Measure measureChild(F work, G finish) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // Every measurement starts without dirty pages of an earlier one still waiting to be written.
  sync();
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const long startRss = residentKiB();
    auto before = ioCounters();
    int status = 0;
    std::uint64_t finishNs = 0;
    try {
      work();
      const auto finishStart = std::chrono::steady_clock::now();
      finish();
      finishNs = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - finishStart).count());
    } catch (const std::exception& e) {
      std::cerr << "benchmark: " << e.what() << std::endl;
      status = 1;
    }
    auto after = ioCounters();
    std::uint64_t counters[4] = {after.first - before.first, after.second - before.second,
                                 static_cast<std::uint64_t>(startRss), finishNs};
    if (write(fds[1], counters, sizeof counters) != sizeof counters) status = 2;
    _exit(status);
  }
  close(fds[1]);
  Measure m;
  std::uint64_t counters[4] = {0, 0, 0, 0};
  if (read(fds[0], counters, sizeof counters) != sizeof counters) counters[0] = counters[1] = counters[2] = counters[3] = 0;
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.user = seconds(usage.ru_utime);
  m.sys = seconds(usage.ru_stime);
  m.maxRssKiB = usage.ru_maxrss;
  m.minorFaults = usage.ru_minflt;
  m.readBytes = counters[0];
  m.writtenBytes = counters[1];
  m.startRssKiB = static_cast<long>(counters[2]);
  m.syncSeconds = static_cast<double>(counters[3]) / 1e9;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return m;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

// The median of three runs: a single run of cat or dd varies by tens of percent on a shared machine.
// `cleanup` runs after each, outside the time.
double timeCommand(const std::string& command, const std::string& cleanup = {}) {
  std::vector<double> runs;
  for (int r = 0; r < 3; ++r) {
    sync();
    auto start = std::chrono::steady_clock::now();
    run(command);
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!cleanup.empty()) run(cleanup);
  }
  std::sort(runs.begin(), runs.end());
  return runs[1];
}

// Writing `bytes` once, through to the disk (dd from /dev/zero into the output folder's file
// system, synced before dd ends).
double writeFloor(const fs::path& dir, std::uint64_t bytes) {
  const std::string ddFile = "'" + (dir / "dd.out").string() + "'";
  return timeCommand(
      fmt::format("dd if=/dev/zero of={} bs=1M count={} iflag=count_bytes conv=fsync status=none", ddFile, bytes),
      "rm -f " + ddFile);
}

std::uint64_t folderBytes(const fs::path& dir) {
  std::uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }


// The databases of earlier runs are reused with --reuse: the family files in the folder, root first.
std::vector<fs::path> familyFiles(const fs::path& db) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(db))
    if (e.is_regular_file() && e.path().filename().string().rfind("d3plot", 0) == 0) files.push_back(e.path());
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    const auto as = a.filename().string(), bs = b.filename().string();
    return as.size() != bs.size() ? as.size() < bs.size() : as < bs;
  });
  return files;
}

Measure convert(const fs::path& root, const fs::path& out, bool split, int endStep) {
  fs::remove_all(out);
  fs::create_directories(out);
  app::ConverterArguments args;
  args.d3plotname = root;
  args.split = split;
  args.endStep = endStep;
  args.outbasename = out / "bench";
  const auto info = app::makeAnnotationInfo("benchmark");
  return measureChild(
      [&] {
        std::ostringstream report;
        app::process(args.d3plotname, info, args, report);
      },
      [&] { syncFiles(out); });
}

// Converting again into an earlier run's output: a family of `files` files (one state each, small
// mesh) converted one file per step into its own folder, then the same run again, then state 0
// alone. A re-run does the work of a first run; the files the earlier run left are looked at
// once, not once per file written. Prints the times as ratios to the first run.
int rerunCase(const fs::path& dir, int files) {
  bench::ModelSize size;
  size.nx = size.ny = size.nz = 4;
  size.states = files;
  size.statesPerFile = 1;
  size.rootStates = 0;
  const fs::path db = dir / "rerun";
  fs::remove_all(db);
  fs::create_directories(db);
  const fs::path root = bench::writeSyntheticModel(db, size).root();
  const auto info = app::makeAnnotationInfo("benchmark");
  const auto convertInPlace = [&](int endStep) {
    app::ConverterArguments args;
    args.d3plotname = root;
    args.split = true;
    args.endStep = endStep;
    return measureChild(
        [&] {
          std::ostringstream report;
          app::process(args.d3plotname, info, args, report);
        },
        [] {});
  };
  const Measure first = convertInPlace(-1);
  const Measure again = convertInPlace(-1);
  const Measure one = convertInPlace(0);
  std::cout << fmt::format(
                   "re-run of a family of {} files, one file per step into its folder: first {:.2f} s, the same "
                   "again {:.2f} s ({:.2f}x), state 0 alone {:.2f} s ({:.2f}x)\n",
                   files, first.wall, again.wall, again.wall / first.wall, one.wall, one.wall / first.wall)
            << std::flush;
  fs::remove_all(db);
  return (first.status != 0) + (again.status != 0) + (one.status != 0);
}

// The same mesh with `size.solidParts` and with `manyParts` solid parts, each converted three times in
// the default mode, the two alternating: output bytes, bytes written and the median wall time of
// each, and the ratios many / few. Returns the number of failed conversions.
int compareParts(const fs::path& dir, const bench::ModelSize& size, int manyParts, bool reuse, bool keep) {
  struct Side {
    int parts = 0;
    fs::path db, root;
    std::uint64_t outputBytes = 0, writtenBytes = 0;
    std::vector<double> walls;
    int status = 0;
  };
  const char* layout = size.interleavedParts ? "interleaved" : "layers";
  std::vector<Side> sides(2);
  sides[0].parts = size.solidParts;
  sides[1].parts = manyParts;
  for (Side& side : sides) {
    bench::ModelSize model = size;
    model.solidParts = side.parts;
    side.db = dir / fmt::format("parts{}_{}_{}", size.wordSize, side.parts, layout);
    std::vector<fs::path> family;
    if (reuse && fs::exists(side.db)) {
      family = familyFiles(side.db);
    } else {
      fs::remove_all(side.db);
      fs::create_directories(side.db);
      family = mirovell::test::writeD3plot(side.db, bench::syntheticModel(model)).files;
    }
    malloc_trim(0);
    if (family.empty()) throw std::runtime_error("no d3plot family in " + side.db.string());
    side.root = family.front();
  }
  const fs::path out = dir / "outparts";
  for (int run = 0; run < 3; ++run) {
    for (Side& side : sides) {
      const Measure m = convert(side.root, out, false, -1);
      side.status = std::max(side.status, m.status);
      side.walls.push_back(m.wall);
      side.outputBytes = folderBytes(out);
      side.writtenBytes = m.writtenBytes;
      fs::remove_all(out);
    }
  }
  int failures = 0;
  std::cout << fmt::format("\n{:<6s} {:<12s} {:>11s} {:>9s} {:>10s} {:>14s} {:>6s}\n", "words", "solid parts", "layout",
                           "output MB", "written MB", "wall s (median)", "status");
  for (Side& side : sides) {
    std::sort(side.walls.begin(), side.walls.end());
    if (side.status != 0) ++failures;
    std::cout << fmt::format("{:<6d} {:<12d} {:>11s} {:>9.1f} {:>10.1f} {:>14.2f} {:>6d}\n", size.wordSize, side.parts,
                             layout, side.outputBytes / 1e6, side.writtenBytes / 1e6, side.walls[1], side.status);
  }
  const Side &few = sides[0], &many = sides[1];
  std::cout << fmt::format("{:<6s} {} parts against {}: output bytes {:.3f}x, bytes written {:.3f}x, time {:.3f}x "
                           "(wall times {:.2f} {:.2f} {:.2f} s against {:.2f} {:.2f} {:.2f} s)\n",
                           "", many.parts, few.parts, static_cast<double>(many.outputBytes) / few.outputBytes,
                           static_cast<double>(many.writtenBytes) / few.writtenBytes, many.walls[1] / few.walls[1],
                           many.walls[0], many.walls[1], many.walls[2], few.walls[0], few.walls[1], few.walls[2])
            << std::flush;
  if (!keep)
    for (const Side& side : sides) fs::remove_all(side.db);
  return failures;
}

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
  bool keep = false, keepOutput = false, reuse = false, linearity = true, partsOnly = false;
  int manyParts = 0;
  int rerunFiles = 1000;
  CLI::App cli("mirovell benchmark: conversion speed and memory on large synthetic databases");
  cli.add_option("--dir", dir, "Folder for the databases and the output (needs several GB)")->required();
  cli.add_option("--nx", size.nx, "Solids along x")->check(CLI::Range(1, 100000));
  cli.add_option("--ny", size.ny, "Solids along y")->check(CLI::Range(1, 100000));
  cli.add_option("--nz", size.nz, "Solids along z")->check(CLI::Range(1, 100000));
  cli.add_option("--solid-parts", size.solidParts, "Solid parts (layers along z)")->check(CLI::Range(1, 1000));
  cli.add_flag("--interleaved-parts", size.interleavedParts,
               "Solid parts element by element in turn instead of layers (every part spread over the block)");
  cli.add_option("--many-parts", manyParts,
                 "Also convert the same mesh with this many solid parts against --solid-parts: bytes and time as ratios")
      ->check(CLI::Range(1, 1000));
  cli.add_flag("--parts-only", partsOnly, "Only the comparison of --many-parts");
  cli.add_option("--states", size.states, "States per database")->check(CLI::Range(2, 100000));
  cli.add_option("--states-per-file", size.statesPerFile, "States in each family file")->check(CLI::Range(1, 100000));
  cli.add_option("--root-states", size.rootStates, "States in the root file (a large root file)")
      ->check(CLI::Range(0, 100000));
  cli.add_option("--word-sizes", wordSizes, "Word sizes to measure (4, 8)")->check(CLI::IsMember({4, 8}));
  cli.add_flag("--keep", keep, "Keep the databases");
  cli.add_flag("--keep-output", keepOutput, "Keep the output of the conversions");
  cli.add_flag("--reuse", reuse, "Convert the databases a kept earlier run left in --dir instead of writing them");
  cli.add_flag("!--no-linearity", linearity, "Skip converting the first half of the states");
  cli.add_option("--rerun-files", rerunFiles, "Family files of the re-run case (0: skip it)")
      ->check(CLI::Range(0, 100000));
  CLI11_PARSE(cli, argc, argv);
  if (partsOnly && manyParts == 0) {
    std::cerr << "benchmark: --parts-only needs --many-parts" << std::endl;
    return 2;
  }
  if (partsOnly) {
    int failures = 0;
    for (int ws : wordSizes) {
      size.wordSize = ws;
      failures += compareParts(dir, size, manyParts, reuse, keep);
    }
    return failures == 0 ? 0 : 1;
  }

  std::cout << fmt::format("{:<6s} {:<8s} {:>9s} {:>9s} {:>8s} {:>8s} {:>8s} {:>8s} {:>9s} {:>9s} {:>8s} {:>7s} {:>6s}\n",
                           "words", "mode", "input MB", "output MB", "wall s", "user s", "sys s", "MB/s in",
                           "peak MiB", "bound MiB", "floor s", "ratio", "status");
  int failures = 0;
  for (int ws : wordSizes) {
    size.wordSize = ws;
    const fs::path db = dir / fmt::format("db{}", ws);
    std::vector<fs::path> family;
    std::uint64_t gridWords = 0, stateWords = 0;
    {
      // The description is released before converting: the converting child would otherwise
      // inherit it and count it in its peak.
      const auto model = bench::syntheticModel(size);
      if (reuse && fs::exists(db)) {
        family = familyFiles(db);
      } else {
        fs::remove_all(db);
        fs::create_directories(db);
        family = mirovell::test::writeD3plot(db, model).files;
      }
      gridWords = static_cast<std::uint64_t>(model.coordinates.size() + model.solids.size() +
                                             model.thickShells.size() + model.beams.size() + model.shells.size());
      stateWords = static_cast<std::uint64_t>(model.stateWords);
    }
    malloc_trim(0);
    if (family.empty()) throw std::runtime_error("no d3plot family in " + db.string());
    std::uint64_t inputBytes = 0;
    std::string files;
    for (const auto& f : family) {
      inputBytes += fs::file_size(f);
      files += " " + quoted(f);
    }
    // The geometry and two states, every value held as 8 bytes.
    const double boundMiB = static_cast<double>((gridWords + 2 * stateWords) * 8) / (1 << 20);
    double fullWall = 0, fullFloor = 0, readFloor = 0;
    for (bool split : {false, true}) {
      const fs::path out = dir / fmt::format("out{}{}", ws, split ? "split" : "");
      Measure m = convert(family.front(), out, split, -1);
      if (!split) fullWall = m.wall;
      if (m.status != 0) ++failures;
      const std::uint64_t outputBytes = folderBytes(out);
      // The floor: the family read once, and the same number of bytes written once.
      readFloor = timeCommand("cat" + files + " > /dev/null");
      const double ddTime = writeFloor(dir, outputBytes);
      const double floor = readFloor + ddTime;
      if (!split) fullFloor = floor;
      std::cout << fmt::format(
          "{:<6d} {:<8s} {:>9.1f} {:>9.1f} {:>8.2f} {:>8.2f} {:>8.2f} {:>8.1f} {:>9.1f} {:>9.1f} {:>8.2f} {:>7.2f} {:>6d}\n",
          ws, split ? "split" : "default", inputBytes / 1e6, outputBytes / 1e6, m.wall, m.user, m.sys,
          inputBytes / 1e6 / m.wall, m.maxRssKiB / 1024.0, boundMiB, floor, m.wall / floor, m.status);
      std::cout << fmt::format(
                       "{:<6s} read by the converter {:.1f} MB, written {:.1f} MB, fsync {:.2f} s; cat {:.2f} s, "
                       "dd {:.2f} s; resident before converting {:.1f} MiB, {} page faults\n",
                       "", m.readBytes / 1e6, m.writtenBytes / 1e6, m.syncSeconds, readFloor, ddTime,
                       m.startRssKiB / 1024.0, m.minorFaults)
                << std::flush;
      if (!keepOutput) fs::remove_all(out);
    }
    if (linearity) {
      // The first half of the states: linear time gives half the wall time of all of them.
      const int half = size.states / 2;
      const fs::path out = dir / fmt::format("out{}half", ws);
      Measure m = convert(family.front(), out, false, half - 1);
      if (m.status != 0) ++failures;
      // Its floor: half the family read, its own output written.
      const double halfFloor = readFloor * half / size.states + writeFloor(dir, folderBytes(out));
      std::cout << fmt::format(
                       "{:<6s} first {} of {} states: wall {:.2f} s, peak {:.1f} MiB, floor {:.2f} s; "
                       "per state {:.3f} s against {:.3f} s for all states ({:.2f}), ratio to floor {:.2f} against "
                       "{:.2f}\n",
                       "", half, size.states, m.wall, m.maxRssKiB / 1024.0, halfFloor, m.wall / half, fullWall / size.states, (fullWall / size.states) / (m.wall / half),
                       m.wall / halfFloor, fullWall / fullFloor)
                << std::flush;
      fs::remove_all(out);
    }
    if (!keep) fs::remove_all(db);
    if (manyParts > 0) failures += compareParts(dir, size, manyParts, reuse, keep);
  }
  if (rerunFiles > 0) failures += rerunCase(dir, rerunFiles);
  return failures == 0 ? 0 : 1;
}
