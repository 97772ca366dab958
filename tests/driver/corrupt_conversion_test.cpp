// Whole conversions of corrupt databases: copies of small real databases and of test-writer
// databases (the cube; with a boundary-element block; with DES particles) get single words or
// pairs of words overwritten with hostile values or runs of random bytes, are cut at many offsets
// or lose, repeat or replace family files, and `app::process` runs on each (dry and full). Every
// case must end in success or in an exception with a text; a crash, a sanitizer report, a hang, a
// huge allocation, a library-internal error text or a success whose output does not open fails
// the case. The faults found this way are kept as rows of KnownCorruptions.
//
// Each case runs in a child process bounded in time and address space, so that one fault cannot
// take the suite down and the faults of one table are all listed. The cases come from a fixed
// seed per source and kind. For exploratory sweeps by hand (CI runs the defaults):
// MIROVELL_CORRUPT_SCALE=<n> runs n times as many cases, MIROVELL_CORRUPT_SEED=<s> another seed,
// MIROVELL_CORRUPT_CASE=<i> only case i (for a debugger: set follow-fork-mode child) and
// MIROVELL_CORRUPT_VERBOSE=1 prints every case's outcome.
#include "driver/process.hpp"
#include "reader/base/diagnostics.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <tuple>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "reader/address_handler.hpp"
#include "reader/control_words.hpp"
#include "reader/family_files.hpp"
#include "tests/driver/output_check.hpp"
#include "tests/support/d3plot_writer.hpp"
#include "tests/support/em_blocks.hpp"
#include "tests/support/temp_dir.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define MIROVELL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIROVELL_ASAN 1
#endif
#endif

#ifdef MIROVELL_ASAN
// An address-space limit does not work beside the sanitizer's shadow memory; a single request
// above the bound fails instead (and is reported by the case as a huge allocation).
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=1024"; }
#endif

namespace {

namespace fs = std::filesystem;
using mirovell::test::TempDir;

#ifdef MIROVELL_ASAN
constexpr int caseSeconds = 60;
#else
constexpr int caseSeconds = 20;
#endif
// Peak resident memory a case may add to the test's own (the databases are a few MB).
constexpr long maxGrowthKiB = 1024L * 1024L;

app::AnnotationInfo testInfo() { return {"mirovell-test", "testhost", "tester", "today"}; }

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

std::string readText(const fs::path& p, std::size_t maxBytes) {
  std::ifstream in(p, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (s.size() > maxBytes) s = "..." + s.substr(s.size() - maxBytes);
  return s;
}

long currentPeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Texts of the standard library or of a failed allocation: an exception that escaped the readers'
// own checks, so the user is not told what is wrong with the database.
bool internalText(const std::string& what) {
  static const std::array markers{"bad_alloc", "bad array new length", "bad_array_new_length", "vector::",
                                  "basic_string", "_M_", "map::at", "stoi", "stol", "stod", "bitset"};
  return std::any_of(markers.begin(), markers.end(),
                     [&](const char* m) { return what.find(m) != std::string::npos; });
}

// Every HDF5 file a successful conversion wrote must open.
std::string checkOutput(const fs::path& outDir) {
  H5E_auto2_t func = nullptr;
  void* data = nullptr;
  H5Eget_auto2(H5E_DEFAULT, &func, &data);
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  std::string problem;
  int h5 = 0;
  for (const auto& e : fs::directory_iterator(outDir)) {
    if (e.path().extension() != ".h5") continue;
    ++h5;
    const hid_t f = H5Fopen(e.path().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (f < 0)
      problem += "output " + e.path().filename().string() + " does not open; ";
    else
      H5Fclose(f);
  }
  H5Eset_auto2(H5E_DEFAULT, func, data);
  if (h5 == 0) problem += "success without an HDF5 file; ";
  return problem;
}

// The result of one conversion in a child process: "" when it ended as it may, otherwise what
// went wrong (with the end of the child's error output).
struct RunExtras {
  bool split = false;
  uint64_t fileSizeLimit = 0;       // RLIMIT_FSIZE of the child when not 0: writes beyond fail
  std::string* outcome = nullptr;   // receives "OK" or "ERR <text>"
};

std::string runBounded(const fs::path& root, bool dry, const fs::path& caseDir, const RunExtras& extras = {}) {
  const fs::path outDir = caseDir / (dry ? "out-dry" : "out");
  fs::create_directories(outDir);
  const fs::path log = caseDir / (dry ? "dry.log" : "full.log");
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "pipe failed";
  const long parentPeak = currentPeakKiB();
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(pipeFds[0]);
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (logFd >= 0) {
      dup2(logFd, 1);
      dup2(logFd, 2);
      close(logFd);
    }
#ifndef MIROVELL_ASAN
    rlimit lim{};
    getrlimit(RLIMIT_AS, &lim);
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    statm >> pages;
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                       (static_cast<rlim_t>(maxGrowthKiB) << 10);
    lim.rlim_cur = std::min(lim.rlim_max, cap);
    setrlimit(RLIMIT_AS, &lim);
#endif
    if (extras.fileSizeLimit != 0) {
      // A write beyond the limit then fails with EFBIG instead of ending the process.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit fsize{extras.fileSizeLimit, extras.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &fsize);
    }
    std::string result;
    try {
      app::ConverterArguments args;
      args.d3plotname = root;
      args.dry = dry;
      args.split = extras.split;
      args.outbasename = outDir / "run";
      std::ostringstream report;
      app::process(root, testInfo(), args, report);
      result = "OK";
      if (!dry) {
        const std::string problem = checkOutput(outDir);
        if (!problem.empty()) result = "BAD " + problem;
      }
    } catch (const std::bad_alloc& e) {
      result = "BAD huge allocation (std::bad_alloc: " + std::string(e.what()) + ")";
    } catch (const std::exception& e) {
      const std::string what = e.what();
      if (what.empty())
        result = "BAD exception with an empty text";
      else if (internalText(what))
        result = "BAD library-internal error text: " + what;
      else
        result = "ERR " + what;
    } catch (...) {
      result = "BAD exception that is not a std::exception";
    }
    const ssize_t written = write(pipeFds[1], result.data(), result.size());
    (void)written;
    close(pipeFds[1]);
    _exit(0);
  }
  close(pipeFds[1]);
  std::string message;
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(caseSeconds);
  bool timedOut = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[4096];
    const ssize_t got = read(pipeFds[0], buf, sizeof buf);
    if (got <= 0) break;  // end of the pipe: the child finished or died
    message.append(buf, static_cast<std::size_t>(got));
  }
  close(pipeFds[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  if (took.count() > 2000) std::cout << "slow case (" << took.count() << " ms): " << root << (dry ? " dry" : "") << "\n";
  const std::string tail = "\n--- child output (end) ---\n" + readText(log, 3000);
  const std::string mode = dry ? "dry run: " : "conversion: ";
  if (timedOut) return mode + "hang (no end within " + std::to_string(caseSeconds) + " s)" + tail;
  if (WIFSIGNALED(status)) return mode + "crash (signal " + std::to_string(WTERMSIG(status)) + ")" + tail;
  if (WEXITSTATUS(status) != 0)
    return mode + "abnormal end (exit status " + std::to_string(WEXITSTATUS(status)) + ", sanitizer report?)" + tail;
  if (usage.ru_maxrss - parentPeak > maxGrowthKiB)
    return mode + "huge allocation (peak resident memory grew by " + std::to_string(usage.ru_maxrss - parentPeak) +
           " KiB)";
  if (extras.outcome) *extras.outcome = message;
  if (message.rfind("BAD ", 0) == 0) return mode + message.substr(4) + tail;
  if (message != "OK" && message.rfind("ERR ", 0) != 0) return mode + "no result from the child: '" + message + "'" + tail;
  return "";
}

// ---------------------------------------------------------------------------------------------
// Sources: pristine copies and where their sections lie.

struct Layout {
  int wordSize = 4;
  std::vector<fs::path> files;  // family order, root first
  int64_t controlEnd = 64;      // first word after the control words (and the extra block)
  int64_t geometry = 0;         // first word of the grid section
  int64_t numbering = 0;        // first word after the grid section
  int64_t eof0 = 0, eof1 = 0;   // the two markers of the root file
};

int64_t fileWords(const fs::path& p, int ws) { return static_cast<int64_t>(fs::file_size(p)) / ws; }

double wordAsReal(const std::vector<char>& bytes, int ws, int64_t w) {
  if (ws == 4) {
    float f;
    std::memcpy(&f, bytes.data() + w * 4, 4);
    return f;
  }
  double d;
  std::memcpy(&d, bytes.data() + w * 8, 8);
  return d;
}

Layout layoutOf(const fs::path& root) {
  Layout l;
  d3plot::HeaderParser parser(root);
  l.wordSize = static_cast<int>(parser.wordSize());
  const d3plot::FileHandler files(root, static_cast<uint64_t>(l.wordSize));
  for (std::size_t i = 0; i < files.numFiles(); ++i) l.files.push_back(files.file(i));
  const d3plot::AddressHandler addresses(parser);
  l.controlEnd = parser.extraHeader() ? 128 : 64;
  l.geometry = addresses.geometryOffset(root);
  l.numbering = l.geometry + addresses.sizeGridSection();
  std::ifstream in(root, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int64_t words = static_cast<int64_t>(bytes.size()) / l.wordSize;
  std::vector<int64_t> markers;
  for (int64_t w = l.numbering; w < words && markers.size() < 2; ++w)
    if (wordAsReal(bytes, l.wordSize, w) == mirovell::test::endMarker) markers.push_back(w);
  if (markers.size() != 2) throw std::runtime_error("test: the root file " + root.string() + " lacks its two markers");
  l.eof0 = markers[0];
  l.eof1 = markers[1];
  return l;
}

// A small test-writer database: the cube with a user numbering section, stresses and three
// shell layers, four states in the root and one family file.
mirovell::test::D3plotDescription writerCube(int wordSize) {
  auto d = mirovell::test::cubeModel(wordSize);
  d.userNumbering = mirovell::test::userNumberingWords(mirovell::test::cubeUserNumbering());
  mirovell::test::syncCounts(d);
  mirovell::test::setCubeResultSections(d);
  const int64_t words = 1 + d.control.NGLBV + 72 + 7 + 6 + 33;
  d.numStates = 4;
  d.statesPerFile = {2, 2};
  d.stateWords = words;
  d.state = [words](int64_t index, mirovell::test::StateSink& sink) {
    for (int64_t w = 0; w < words; ++w) sink.real(w == 0 ? 0.25 * static_cast<double>(index) : static_cast<double>(index * 1000 + w));
  };
  return d;
}

// The cube with user numbering and an electromagnetic boundary-element block (four surface
// nodes, one quadrilateral, the surface current per node) in every state.
mirovell::test::D3plotDescription writerSurface(int wordSize) {
  using mirovell::test::StateSink;
  auto d = mirovell::test::cubeModelWithNumbering(wordSize);
  d.control.IOSHL = {1000, 1000, 1000, 1000};
  d.control.MAXINT = 3;
  d.control.NV3D = 7;
  d.control.NV1D = 6;
  d.control.NV2D = 33;
  d.control.NGLBV = 6 + 7 * 3;
  mirovell::test::EmBemBlock b;
  b.sizePerComponent = 4;
  b.numBemParts = 1;
  b.userNodeNumbers = {1, 2, 3, 4};
  b.coordinates = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  b.elements = {1, 2, 3, 4, 1};
  b.ids = {1018};
  mirovell::test::addEmBlocks(d, {b});
  const int64_t words = 1 + d.control.NGLBV + 72 + 7 + 6 + 33;
  const int64_t blockWords = mirovell::test::emStateWords(b);
  d.numStates = 3;
  d.statesPerFile = {3};
  d.stateWords = words + blockWords;
  d.state = mirovell::test::withBlockWords(
      [words](int64_t index, StateSink& sink) {
        for (int64_t w = 0; w < words; ++w) sink.real(w == 0 ? 0.5 * static_cast<double>(index) : static_cast<double>(w));
      },
      [blockWords](int64_t index) {
        return std::vector<double>(static_cast<std::size_t>(blockWords), static_cast<double>(index));
      });
  return d;
}

// The cube with two DES particles and three particle variables per state.
mirovell::test::D3plotDescription writerParticles(int wordSize) {
  using mirovell::test::I;
  using mirovell::test::R;
  auto d = mirovell::test::cubeModel(wordSize);
  d.control.NGLBV = 3;
  d.control.MAXINT = 0;
  d.control.NPEFG = 1000000;
  mirovell::test::DESBlock b;
  b.NDEGP = 1;
  b.NDEGE = 2;
  b.NDESE = 2;
  b.NGPV = 2;
  b.NGEV = 5;
  b.NSEV = 3;
  b.flags = {2, 1, 2, 2, 2, 2, 2, 2, 1, 2};
  b.names = {"gp1", "gp2", "node", "part", "radius", "mass", "inertia", "velocity", "contacts", "energies"};
  d.desControl = mirovell::test::desControlWords(1, {b});
  d.afterGeometry = {I(7), I(1), I(42), I(1), I(1), R(0.5), R(2.0), R(0.25), I(2), I(2), R(0.75), R(3.0), R(0.5)};
  d.numStates = 3;
  d.statesPerFile = {3};
  d.stateWords = 1 + 3 + 72 + 2 * 3;
  d.state = [](int64_t s, mirovell::test::StateSink& sink) {
    for (int64_t w = 0; w < 1 + 3 + 72; ++w) sink.real(w == 0 ? 0.5 * static_cast<double>(s) : static_cast<double>(w));
    for (int64_t p = 0; p < 2; ++p) {
      sink.real(static_cast<double>(100 * s + 10 * p + 1));
      sink.integer(100 * s + 10 * p + 2);
      sink.real(static_cast<double>(100 * s + 10 * p + 3));
    }
  };
  return d;
}

struct Source {
  // A folder of the shared data, or a test-writer database: "writer4", "writer8", "writersurface",
  // "writersurface8", "writerparticles", "writerparticles8" (the last digit: the word size).
  std::string name;
  bool real() const { return name.rfind("writer", 0) != 0; }
};

std::string sourceName(const testing::TestParamInfo<Source>& info) { return info.param.name; }

// The pristine copy of a source in `dir`: its root file.
fs::path preparePristine(const Source& s, const fs::path& dir) {
  fs::create_directories(dir);
  const int ws = s.name.back() == '8' ? 8 : 4;
  if (s.name.rfind("writersurface", 0) == 0) return mirovell::test::writeD3plot(dir, writerSurface(ws)).root();
  if (s.name.rfind("writerparticles", 0) == 0) return mirovell::test::writeD3plot(dir, writerParticles(ws)).root();
  if (!s.real()) return mirovell::test::writeD3plot(dir, writerCube(ws)).root();
  const fs::path from = fs::path(MIROVELL_SHARED_DATA_DIR) / s.name;
  for (const auto& e : fs::directory_iterator(from))
    if (e.path().filename().string().rfind("d3plot", 0) == 0) {
      fs::copy_file(e.path(), dir / e.path().filename());
      // The shared files are read-only; the copies are corrupted in place.
      fs::permissions(dir / e.path().filename(), fs::perms::owner_write, fs::perm_options::add);
    }
  return dir / "d3plot";
}

// ---------------------------------------------------------------------------------------------
// Mutations.

enum class Kind { ControlWord, Geometry, Numbering, Titles, States, Truncate, Family, TwoWords, Garbage };

const char* kindName(Kind k) {
  switch (k) {
    case Kind::ControlWord: return "control word";
    case Kind::Geometry: return "geometry";
    case Kind::Numbering: return "user numbering";
    case Kind::Titles: return "titles";
    case Kind::States: return "states";
    case Kind::Truncate: return "truncation";
    case Kind::Family: return "family files";
    case Kind::TwoWords: return "two words";
    case Kind::Garbage: return "garbage bytes";
  }
  return "?";
}

constexpr std::array<int64_t, 12> hostileInts{0,       -1,        1,          2,         INT32_MIN,  INT32_MAX,
                                              -999999, 1 << 30,   (1 << 30) + 7, 67108864, 0x10000000, 1000};
constexpr std::array<int64_t, 4> hostileInts64{INT64_MIN, INT64_MAX, int64_t{1} << 40, -(int64_t{1} << 40)};
const std::array<double, 8> hostileReals{std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::infinity(),
                                         mirovell::test::endMarker,
                                         0.0,
                                         -1.0,
                                         1e30,
                                         -1e30,
                                         4.5e15};

struct Mutation {
  std::string what;                       // for the failure text
  std::function<void(const std::vector<fs::path>&)> apply;  // on the case's family, root first
};

// Overwrites one word with a hostile integer or real.
Mutation overwriteWord(std::mt19937_64& rng, int ws, std::size_t file, int64_t word) {
  const unsigned choice = static_cast<unsigned>(rng() % 10);
  if (choice < 6) {
    int64_t v = hostileInts[rng() % hostileInts.size()];
    if (ws == 8 && choice == 5) v = hostileInts64[rng() % hostileInts64.size()];
    return {"file " + std::to_string(file) + " word " + std::to_string(word) + " := int " + std::to_string(v),
            [=](const std::vector<fs::path>& f) { mirovell::test::overwriteInt(f.at(file), ws, word, v); }};
  }
  const double v = hostileReals[rng() % hostileReals.size()];
  std::ostringstream s;
  s << "file " << file << " word " << word << " := real " << v;
  return {s.str(), [=](const std::vector<fs::path>& f) { mirovell::test::overwriteReal(f.at(file), ws, word, v); }};
}

int64_t pick(std::mt19937_64& rng, int64_t first, int64_t end) {
  if (end <= first) return first;
  return first + static_cast<int64_t>(rng() % static_cast<uint64_t>(end - first));
}

std::vector<Mutation> mutations(const Layout& l, Kind kind, int count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Mutation> out;
  const int ws = l.wordSize;
  const int64_t rootWords = fileWords(l.files[0], ws);
  for (int i = 0; i < count; ++i) {
    switch (kind) {
      case Kind::ControlWord:
        // Words 11-63 are counts and flags (0-10 are title and run time); the extra block too.
        out.push_back(overwriteWord(rng, ws, 0, i % 3 == 2 && l.controlEnd > 64 ? pick(rng, 64, 128) : pick(rng, 11, 64)));
        break;
      case Kind::Geometry:
        out.push_back(overwriteWord(rng, ws, 0, pick(rng, l.controlEnd, l.numbering)));
        break;
      case Kind::Numbering:
        // Mostly the header (10 or 16 words), then the lists.
        out.push_back(overwriteWord(rng, ws, 0,
                                    i % 2 == 0 ? pick(rng, l.numbering, std::min(l.numbering + 16, l.eof0))
                                               : pick(rng, l.numbering, l.eof0 + 1)));
        break;
      case Kind::Titles:
        out.push_back(overwriteWord(rng, ws, 0, pick(rng, l.eof0, l.eof1 + 1)));
        break;
      case Kind::States: {
        // A word of a state: the root's states or a family file; the first words of a state
        // (time, globals) most often.
        const std::size_t file = static_cast<std::size_t>(rng() % l.files.size());
        const int64_t first = file == 0 ? l.eof1 + 1 : 0;
        const int64_t end = fileWords(l.files[file], ws);
        const int64_t word = i % 2 == 0 ? pick(rng, first, std::min(end, first + 64)) : pick(rng, first, end);
        out.push_back(overwriteWord(rng, ws, file, word));
        break;
      }
      case Kind::Truncate: {
        const std::size_t file = static_cast<std::size_t>(rng() % l.files.size());
        const uint64_t size = fs::file_size(l.files[file]);
        uint64_t at = 0;
        const int64_t marks[] = {0, 1, 16, 64, l.controlEnd, l.geometry, l.numbering, l.eof0, l.eof1, l.eof1 + 1, rootWords - 1};
        if (file == 0 && i % 2 == 0) {
          const int64_t m = marks[rng() % std::size(marks)];
          const int64_t delta = static_cast<int64_t>(rng() % 3) - 1;  // one byte before, at, after
          at = static_cast<uint64_t>(std::clamp<int64_t>(m * ws + delta, 0, static_cast<int64_t>(size)));
        } else {
          at = size ? rng() % size : 0;
        }
        out.push_back({"file " + std::to_string(file) + " cut to " + std::to_string(at) + " bytes",
                       [=](const std::vector<fs::path>& f) { mirovell::test::truncateFile(f.at(file), at); }});
        break;
      }
      case Kind::TwoWords: {
        // A control word and another word of the static sections: counts that agree with each
        // other but not with the file.
        Mutation a = overwriteWord(rng, ws, 0, pick(rng, 15, 64));
        Mutation b = overwriteWord(rng, ws, 0, i % 2 == 0 ? pick(rng, 15, 64) : pick(rng, l.controlEnd, l.eof1 + 1));
        out.push_back({a.what + "; " + b.what, [a, b](const std::vector<fs::path>& f) {
                         a.apply(f);
                         b.apply(f);
                       }});
        break;
      }
      case Kind::Garbage: {
        // A run of random bytes, not aligned to words, anywhere in the root file's static sections.
        const int64_t at = pick(rng, 11 * ws, (l.eof1 + 1) * ws);
        const auto n = static_cast<std::size_t>(1 + rng() % 64);
        std::string bytes(n, '\0');
        for (char& c : bytes) c = static_cast<char>(rng() & 0xff);
        out.push_back({std::to_string(n) + " random bytes at byte " + std::to_string(at) + " of file 0",
                       [at, bytes](const std::vector<fs::path>& f) {
                         std::fstream io(f.at(0), std::ios::binary | std::ios::in | std::ios::out);
                         io.seekp(at);
                         io.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                       }});
        break;
      }
      case Kind::Family: {
        const std::size_t n = l.files.size();
        const std::size_t file = static_cast<std::size_t>(rng() % n);
        switch (i % 5) {
          case 4:
            out.push_back({"file " + std::to_string(file) + " replaced by a directory",
                           [=](const std::vector<fs::path>& f) {
                             fs::remove(f.at(file));
                             fs::create_directory(f.at(file));
                           }});
            break;
          case 0:
            out.push_back({"file " + std::to_string(file) + " removed",
                           [=](const std::vector<fs::path>& f) { fs::remove(f.at(file)); }});
            break;
          case 1:
            out.push_back({"file " + std::to_string(file) + " repeated as the last file",
                           [=](const std::vector<fs::path>& f) {
                             fs::copy_file(f.at(file), f.at(0).string() + std::to_string(90 + n));
                           }});
            break;
          case 2:
            // A continuation replaced by a copy of the root or of another continuation.
            out.push_back({"file " + std::to_string((file + 1) % n) + " replaced by file " + std::to_string(file),
                           [=](const std::vector<fs::path>& f) {
                             if (n < 2) return;
                             fs::copy_file(f.at(file), f.at((file + 1) % n), fs::copy_options::overwrite_existing);
                           }});
            break;
          default:
            out.push_back({"file " + std::to_string(file) + " emptied",
                           [=](const std::vector<fs::path>& f) { mirovell::test::truncateFile(f.at(file), 0); }});
        }
        break;
      }
    }
  }
  return out;
}

// Per source, the cases of every kind; CI runs `perKind` cases of each kind.
class CorruptConversion : public testing::TestWithParam<Source> {
 protected:
  void runKind(Kind kind, int perKind) {
    const Source& s = GetParam();
    if (s.real() && !fs::exists(fs::path(MIROVELL_SHARED_DATA_DIR) / s.name))
      GTEST_SKIP() << "the shared data folder " << MIROVELL_SHARED_DATA_DIR << "/" << s.name << " is absent";
    TempDir dir("corrupt");
    const fs::path pristineRoot = preparePristine(s, dir / "pristine");
    const Layout layout = layoutOf(pristineRoot);
    const int scale = std::max(1, envInt("MIROVELL_CORRUPT_SCALE", 1));
    const uint64_t seed = static_cast<uint64_t>(envInt("MIROVELL_CORRUPT_SEED", 20261217)) * 1000003u +
                          std::hash<std::string>{}(s.name) + static_cast<uint64_t>(kind) * 7919u;
    const auto cases = mutations(layout, kind, perKind * scale, seed);
    const int only = envInt("MIROVELL_CORRUPT_CASE", -1);  // one case, for a debugger
    int index = -1;
    int succeeded = 0, refused = 0;
    for (const Mutation& m : cases) {
      if (++index != only && only >= 0) continue;
      const fs::path caseDir = dir / ("case" + std::to_string(index));
      fs::create_directories(caseDir / "db");
      std::vector<fs::path> files;
      for (const fs::path& f : layout.files) {
        files.push_back(caseDir / "db" / f.filename());
        fs::copy_file(f, files.back());
      }
      m.apply(files);
      for (const bool dry : {true, false}) {
        std::string outcome;
        RunExtras extras;
        extras.outcome = &outcome;
        const std::string problem = runBounded(files[0], dry, caseDir, extras);
        EXPECT_EQ(problem, "") << s.name << ", " << kindName(kind) << " case " << index << ": " << m.what;
        if (std::getenv("MIROVELL_CORRUPT_VERBOSE"))
          std::cout << "case " << index << " (" << m.what << ")" << (dry ? " dry" : "") << ": " << outcome << "\n";
      }
      // Full conversions only leave output behind on success; count the outcomes for the log.
      bool anyH5 = false;
      for (const auto& e : fs::directory_iterator(caseDir / "out")) anyH5 = anyH5 || e.path().extension() == ".h5";
      ++(anyH5 ? succeeded : refused);
      fs::remove_all(caseDir);
    }
    RecordProperty("cases", static_cast<int>(cases.size()));
    std::cout << s.name << ", " << kindName(kind) << ": " << cases.size() << " cases, " << succeeded
              << " with output, " << refused << " without\n";
  }
};

constexpr int perKind = 8;

TEST_P(CorruptConversion, ControlWords) { runKind(Kind::ControlWord, perKind * 2); }
TEST_P(CorruptConversion, Geometry) { runKind(Kind::Geometry, perKind); }
TEST_P(CorruptConversion, UserNumbering) { runKind(Kind::Numbering, perKind); }
TEST_P(CorruptConversion, Titles) { runKind(Kind::Titles, perKind); }
TEST_P(CorruptConversion, States) { runKind(Kind::States, perKind); }
TEST_P(CorruptConversion, Truncated) { runKind(Kind::Truncate, perKind * 2); }
TEST_P(CorruptConversion, FamilyFiles) { runKind(Kind::Family, perKind); }
TEST_P(CorruptConversion, TwoWords) { runKind(Kind::TwoWords, perKind); }
TEST_P(CorruptConversion, GarbageBytes) { runKind(Kind::Garbage, perKind); }

// MIROVELL_CORRUPT_ALL_DATA=1 adds the larger shared databases (for sweeps by hand).
std::vector<Source> sources() {
  std::vector<Source> out{Source{"writer4"},         Source{"writer8"},          Source{"writersurface"},
                          Source{"writersurface8"},  Source{"writerparticles"},  Source{"writerparticles8"},
                          Source{"lasso_beamip"},    Source{"lasso_solid_int"},  Source{"fehm_d3plot_d3part"},
                          Source{"ansys_solid"},     Source{"lasso_node_temperature"}};
  if (envInt("MIROVELL_CORRUPT_ALL_DATA", 0) != 0)
    for (const char* name : {"lasso_simple", "lasso_order_gaps", "ansys_beam_solid", "lasso_sph_r712",
                             "ansys_birdstrike_sph_incomplete"})
      out.push_back(Source{name});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Databases, CorruptConversion, testing::ValuesIn(sources()), sourceName);

// Faults the sweeps found, each as one corrupt word: the conversion must be refused with a text
// naming what is wrong (dry and full).
struct Known {
  const char* label;
  const char* source;
  bool inNumbering;  // the word is counted from the user numbering section, else from word 0
  int64_t word;
  bool real;
  double value;
  const char* expected;  // part of the refusal text
  int64_t word2 = -1;    // a second control word set to value2 (none when negative)
  double value2 = 0;
};

class KnownCorruptions : public testing::TestWithParam<Known> {};

TEST_P(KnownCorruptions, AreRefusedWithAClearError) {
  const Known& k = GetParam();
  const Source s{k.source};
  if (s.real() && !fs::exists(fs::path(MIROVELL_SHARED_DATA_DIR) / s.name))
    GTEST_SKIP() << "the shared data folder " << MIROVELL_SHARED_DATA_DIR << "/" << s.name << " is absent";
  TempDir dir("corrupt");
  const fs::path root = preparePristine(s, dir / "db");
  const Layout layout = layoutOf(root);
  const int64_t word = (k.inNumbering ? layout.numbering : 0) + k.word;
  if (k.real)
    mirovell::test::overwriteReal(root, layout.wordSize, word, k.value);
  else
    mirovell::test::overwriteInt(root, layout.wordSize, word, static_cast<int64_t>(k.value));
  if (k.word2 >= 0) mirovell::test::overwriteInt(root, layout.wordSize, k.word2, static_cast<int64_t>(k.value2));
  for (const bool dry : {true, false}) {
    const std::string problem = runBounded(root, dry, dir.path());
    EXPECT_EQ(problem, "") << "dry " << dry;
    if (!problem.empty()) continue;
    // The refusal itself, in this process (safe once the bounded run above ended well).
    app::ConverterArguments args;
    args.d3plotname = root;
    args.dry = dry;
    args.outbasename = dir / (dry ? "out-dry" : "out") / "run";
    std::ostringstream report;
    try {
      app::process(root, testInfo(), args, report);
      ADD_FAILURE() << "not refused (dry " << dry << ")";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(k.expected), std::string::npos) << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Found, KnownCorruptions,
    testing::Values(
        Known{"SolidHistoryCountHuge", "writer4", false, 34, false, 1 << 30,
              "NV3D = 7 words per solid do not match the solid layout of 1073741831 words"},
        Known{"ShellHistoryCountHuge", "writer4", false, 35, false, INT32_MAX,
              "NV2D = 33 words per shell do not match the shell layout of 6442450974 words"},
        Known{"IntegrationPointsHuge", "writer4", false, 36, false, 67108864,
              "NV2D = 33 words per shell do not match the shell layout of 469762060 words"},
        Known{"IntegrationPointsFromARealWord", "writer8", false, 36, true, 1e30,
              "NV2D = 33 words per shell do not match the shell layout"},
        Known{"NegativeRigidBodyCount", "writer8", true, 14, false, -1, "count NUMRBS = -1 is negative"},
        Known{"NegativeRigidBodyCountReal", "lasso_solid_int", true, 14, false, -1, "count NUMRBS = -1 is negative"},
        Known{"BeamWordsBeyondTheFiles", "lasso_beamip", false, 30, false, 1073741831,
              "NV1D = 1073741831 words per beam do not fit in the largest file of the family"},
        Known{"SolidWordsFromANaN", "writer8", false, 27, true, std::numeric_limits<double>::quiet_NaN(),
              "NV3D = 9221120237041090560 words per solid do not fit in the largest file of the family"},
        Known{"ExtraSolidNodesBeyondTheFile", "writerparticles", false, 23, false, -(1 << 30),
              "the extra solid nodes needs bytes"},
        // NDEDB (the first word of the DES control data) lost: the geometry asked for block 0 of none.
        Known{"NoDesControlBlock", "writerparticles8", false, 64, false, 0,
              "the DES control data holds no control block (NDEDB = 0), but NPEFG = 1000000"},
        // IT and IV lost: states of two words (time and one global value), so the 870 kB database
        // gave a hundred thousand steps writing GBs.
        Known{"StatesWithoutValues", "lasso_node_temperature", false, 19, false, 0,
              "states of 2 words hold no nodal or element values (NGLBV = 1", 21, 0}),
    [](const testing::TestParamInfo<Known>& info) { return std::string(info.param.label); });

}  // namespace

namespace {

// Truncated and corrupted databases: every refusal names the file it is about (and a warning
// that lets the conversion go on names its file too). Each text keeps its start and gains the
// file; the texts about sizes give the size.

struct NamedCase {
  const char* name;
  std::function<void(const Layout&, const std::vector<fs::path>&)> corrupt;
  const char* start;   // how the refusal (or, when `warns`, the warning) begins
  bool warns = false;  // the conversion goes on with a warning
  std::size_t file = 0;  // the family file the text must name
};

struct NamedSink final : kvbase::utility::Diagnostics {
  void warning(const std::string& text) override { warnings.push_back(text); }
  std::vector<std::string> warnings;
};

class CorruptionNamesTheFile : public testing::TestWithParam<std::tuple<NamedCase, int>> {};

TEST_P(CorruptionNamesTheFile, InEveryRefusal) {
  const auto& [c, wordSize] = GetParam();
  TempDir dir("corrupt");
  const fs::path root = preparePristine(Source{wordSize == 8 ? "writer8" : "writer4"}, dir / "db");
  const Layout layout = layoutOf(root);
  c.corrupt(layout, layout.files);
  const fs::path named = layout.files.at(c.file);
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "conversion");
    app::ConverterArguments args;
    args.d3plotname = root;
    args.dry = dry;
    args.outbasename = dir / (dry ? "out-dry" : "out") / "run";
    fs::create_directories(args.outbasename->parent_path());
    std::ostringstream report;
    const std::atomic<bool> never{false};
    NamedSink sink;
    std::string error;
    try {
      app::process(root, testInfo(), args, report, never, sink);
    } catch (const std::exception& e) {
      error = e.what();
    }
    const std::string text = c.warns ? (sink.warnings.empty() ? "" : sink.warnings.front()) : error;
    if (c.warns) {
      EXPECT_EQ(error, "");
    }
    EXPECT_EQ(text.rfind(c.start, 0), 0u) << text;
    EXPECT_NE(text.find("'" + named.string() + "'"), std::string::npos) << text;
    if (!c.warns) {
      EXPECT_TRUE(fs::is_empty(args.outbasename->parent_path())) << "output before the refusal";
    }
  }
}

const NamedCase namedCases[] = {
    {"root_cut_before_the_control_words",
     [](const Layout& l, const auto& f) { mirovell::test::truncateFile(f[0], static_cast<uint64_t>(8 * l.wordSize)); },
     "HeaderParser::HeaderParser::cannot determine word-size. '"},
    // The control words missing from word 40 on read as zeros, which they may be.
    {"root_cut_in_the_control_words",
     [](const Layout& l, const auto& f) { mirovell::test::truncateFile(f[0], static_cast<uint64_t>(40 * l.wordSize)); },
     "FileHandler::initializeEOF_:Too less eofs found in root! ('"},
    // A root cut anywhere before its second marker fails the marker scan first.
    {"root_cut_in_the_geometry",
     [](const Layout& l, const auto& f) {
       mirovell::test::truncateFile(f[0], static_cast<uint64_t>((l.geometry + 5) * l.wordSize));
     },
     "FileHandler::initializeEOF_:Too less eofs found in root! ('"},
    {"solid_node_beyond_the_nodes",
     [](const Layout& l, const auto& f) {
       const d3plot::HeaderParser header(f[0]);
       mirovell::test::overwriteInt(f[0], l.wordSize, l.geometry + 3 * header.header().NUMNP, 99999);
     },
     "app::Grids::Grids: solid element index 0 refers to node number 99999"},
    {"root_cut_in_the_titles",
     [](const Layout& l, const auto& f) { mirovell::test::truncateFile(f[0], static_cast<uint64_t>(l.eof1 * l.wordSize)); },
     "FileHandler::initializeEOF_:Too less eofs found in root! ('"},
    {"root_cut_between_words",
     [](const Layout& l, const auto& f) {
       mirovell::test::truncateFile(f[0], static_cast<uint64_t>((l.eof1 + 3) * l.wordSize + 1));
     },
     "EOFHandler::positions:Inconsistent filesize.Not divisible by word size! ('"},
    {"continuation_cut_in_its_second_state",
     [](const Layout&, const auto& f) { mirovell::test::truncateFile(f[1], fs::file_size(f[1]) - 12); },
     "d3plot::StateParser: '", true, 1},
    {"negative_node_count",
     [](const Layout& l, const auto& f) { mirovell::test::overwriteInt(f[0], l.wordSize, 16, -1); },
     "AddressHandler::sizeCoordinates: count NUMNP = -1 is negative (in '"},
    {"solid_words_that_fit_no_layout",
     [](const Layout& l, const auto& f) { mirovell::test::overwriteInt(f[0], l.wordSize, 27, 5); },
     "d3plot::StateParser::parseElementNEL8Data_: NV3D = 5 words per solid do not match the solid layout"},
    {"unknown_title_block",
     [](const Layout& l, const auto& f) { mirovell::test::overwriteInt(f[0], l.wordSize, l.eof0 + 1, 12345); },
     "TitleHandler::initialize_: "},
};

INSTANTIATE_TEST_SUITE_P(Texts, CorruptionNamesTheFile, testing::Combine(testing::ValuesIn(namedCases), testing::Values(4, 8)),
                         [](const testing::TestParamInfo<std::tuple<NamedCase, int>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_ws" +
                                  std::to_string(std::get<1>(info.param));
                         });

// A database whose element counts were lost (here the one beam of lasso_beamip) has no grid:
// the conversion is refused instead of reporting output files that were never written.
TEST(ElementFree, ConversionIsRefusedDryRunCounts) {
  if (!fs::exists(fs::path(MIROVELL_SHARED_DATA_DIR) / "lasso_beamip"))
    GTEST_SKIP() << "the shared data folder " << MIROVELL_SHARED_DATA_DIR << "/lasso_beamip is absent";
  TempDir dir("corrupt");
  const fs::path root = preparePristine(Source{"lasso_beamip"}, dir / "db");
  mirovell::test::overwriteReal(root, 4, 28, 0.0);  // NEL2
  mirovell::test::overwriteReal(root, 4, 39, 0.0);  // NARBS
  std::string outcome;
  RunExtras x;
  x.outcome = &outcome;
  EXPECT_EQ(runBounded(root, true, dir.path(), x), "");
  EXPECT_EQ(outcome, "OK");
  EXPECT_EQ(runBounded(root, false, dir.path(), x), "");
  EXPECT_EQ(outcome,
            "ERR app::convert3d: The database holds no elements (NEL8, NELT, NEL2, NEL4 and the DES particles are 0). "
            "Nothing to convert. Abort!");
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// Output that fails after it has begun: the conversion is an error, never a success, and the
// steps finished before it stay readable where their files were completed.
class OutputFailure : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(fs::path(MIROVELL_SHARED_DATA_DIR) / "ansys_solid"))
      GTEST_SKIP() << "the shared data folder " << MIROVELL_SHARED_DATA_DIR << "/ansys_solid is absent";
  }
  const fs::path root = fs::path(MIROVELL_SHARED_DATA_DIR) / "ansys_solid" / "d3plot";
};

TEST_F(OutputFailure, AFullDiskIsAnErrorInBothModes) {
  // ansys_solid writes about 1.6 MB in one file or 74 kB per step file (128 kB for the first).
  for (const bool split : {false, true}) {
    for (const uint64_t limit : {20000u, 300000u}) {
      TempDir dir("corrupt");
      std::string outcome;
      RunExtras x;
      x.split = split;
      x.fileSizeLimit = limit;
      x.outcome = &outcome;
      EXPECT_EQ(runBounded(root, false, dir.path(), x), "");
      if (split && limit > 128000u) {
        EXPECT_EQ(outcome, "OK") << "every step file fits the limit";
      } else {
        EXPECT_TRUE(outcome.rfind("ERR ", 0) == 0 && outcome.size() > 4)
            << "split " << split << ", limit " << limit << ": " << outcome;
      }
    }
  }
}

TEST_F(OutputFailure, StepsBeforeAnUnwritableStepFileStayReadable) {
  TempDir dir("corrupt");
  fs::create_directories(dir / "out");
  // The file of step 5 cannot be created: a directory stands in its place.
  fs::create_directories(dir / "out" / "run_d3plot_stp05.h5");
  std::string outcome;
  RunExtras x;
  x.split = true;
  x.outcome = &outcome;
  EXPECT_EQ(runBounded(root, false, dir.path(), x), "");
  EXPECT_TRUE(outcome.rfind("ERR ", 0) == 0 && outcome.size() > 4) << outcome;
  const outcheck::Document doc = outcheck::parseXdmf(dir / "out" / "run.33.xdmf");
  ASSERT_EQ(doc.steps.size(), 5u);
  for (const auto& step : doc.steps) {
    ASSERT_FALSE(step.attributes.empty());
    for (const auto& a : step.attributes) {
      outcheck::Resolved r;
      ASSERT_NO_THROW(r = outcheck::resolve(dir / "out", a.item.ref)) << a.item.ref;
      EXPECT_EQ(r.count, a.item.count()) << a.item.ref;
    }
  }
}

}  // namespace

namespace {

// A root path that names no regular file: a FIFO waited for a writer forever and a directory was
// read as an implausible database (leaving a debug file beside it).
TEST(RootPath, ThatIsNotARegularFileIsRefusedAtOnce) {
  TempDir dir("corrupt");
  fs::create_directories(dir / "adir" / "d3plot");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_directories(dir / "case");
  for (const fs::path& p : {dir / "adir" / "d3plot", dir / "fifo"}) {
    for (const bool dry : {true, false}) {
      std::string outcome;
      RunExtras x;
      x.outcome = &outcome;
      EXPECT_EQ(runBounded(p, dry, dir / "case", x), "") << p;
      EXPECT_EQ(outcome, "ERR d3plot::HeaderParser::HeaderParser: '" + p.string() +
                             "' is not a regular file, so it cannot be a d3plot database");
    }
  }
  EXPECT_FALSE(fs::exists(dir / "adir" / "d3plot_dbg.txt"));
  std::string outcome;
  RunExtras x;
  x.outcome = &outcome;
  EXPECT_EQ(runBounded(dir / "missing" / "d3plot", false, dir / "case", x), "");
  EXPECT_EQ(outcome, "ERR d3plot::HeaderParser::Could not open file! '" + (dir / "missing" / "d3plot").string() +
                         "': " + std::strerror(ENOENT));
}

}  // namespace
