// libFuzzer target over the reader's part of a dry run: the input becomes a d3plot family in a
// scratch folder (see fuzz_input.hpp), which is read as the conversion reads it before any
// output: control words, family files and markers, titles, section addresses, user numbering,
// extra solid nodes, grid, DES geometry, multi-solver blocks, the state index and the first and
// last state. Every report the reader prints is printed too. A clear error (an exception) is
// the expected answer to a damaged database; a crash, a sanitizer report, a hang or a huge
// allocation is a fault.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "reader/address_handler.hpp"
#include "reader/base/diagnostics.hpp"
#include "reader/control_words.hpp"
#include "reader/des_particles.hpp"
#include "reader/em/multi_solver_parser.hpp"
#include "reader/family_files.hpp"
#include "reader/geometry.hpp"
#include "reader/narbs.hpp"
#include "reader/state_parser.hpp"
#include "reader/titles.hpp"
#include "tests/fuzz/fuzz_input.hpp"

namespace {

// Nodal fields are cut to at most this many nodes, so a corrupt NUMNP costs no memory here.
constexpr std::int64_t maxViewNodes = 4096;

// The scratch folder of this process, in memory where the system offers it; removed at exit.
class Scratch {
 public:
  Scratch() {
    const std::filesystem::path shm = "/dev/shm";
    const auto base = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
    std::string pattern = (base / "mirovell-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

// Keeps what the reader reports, as the window's log would.
class Collected : public kvbase::utility::Diagnostics {
 public:
  void warning(const std::string& text) override { texts_ += text; }
  void note(const std::string& text) override { texts_ += text; }

 private:
  std::string texts_;
};

void readDryRun(const std::filesystem::path& root) {
  std::ostringstream report;
  Collected diagnostics;
  d3plot::HeaderParser parser(root);
  const d3plot::HeaderData& header = parser.header();
  const auto wordSize = static_cast<std::uint64_t>(parser.wordSize());
  report << parser << parser.titleText() << parser.versionText();

  d3plot::FileHandler files(root, wordSize);
  report << files;
  d3plot::TitleHandler titles(files, static_cast<std::int64_t>(wordSize));
  report << titles;

  d3plot::AddressHandler addresses(header, parser.extraHeader(), parser.desHandler());
  report << addresses;

  std::unique_ptr<d3plot::NARBSData> narbs;
  if (header.NARBS != 0) {
    narbs = std::make_unique<d3plot::NARBSData>(files.rootFile(), addresses);
    report << *narbs;
  }
  std::unique_ptr<d3plot::ExtraSolidNodes> extraNodes;
  if (header.NEL8 < 0) extraNodes = std::make_unique<d3plot::ExtraSolidNodes>(files.rootFile(), addresses, narbs.get());

  {
    d3plot::GridParser grid(files, addresses);
    report << grid.numAllNodes();
  }

  std::unique_ptr<d3plot::DESGeometryParser> desGeometry;
  if (parser.desHandler()) {
    const std::int64_t offset = addresses.geometryOffset(files.rootFile()) + addresses.sizeGridSection() +
                                (narbs ? addresses.sizeNARBS(narbs->header()) : 0);
    desGeometry = std::make_unique<d3plot::DESGeometryParser>(offset, files.rootFile(), addresses);
  }

  std::unique_ptr<d3plot::MultiSolverParser> multiSolver;
  if (header.hasMultiSolverData() && narbs) {
    multiSolver = std::make_unique<d3plot::MultiSolverParser>(files, addresses, narbs->header(), diagnostics);
    report << *multiSolver;
  }

  d3plot::StateParser states(files, addresses, multiSolver.get(), diagnostics);
  states.addDES(desGeometry);
  const std::int64_t n = states.numStates();
  if (n <= 0) return;

  std::vector<std::int64_t> nodes(static_cast<std::size_t>(std::clamp<std::int64_t>(header.NUMNP, 0, maxViewNodes)));
  std::iota(nodes.begin(), nodes.end(), std::int64_t{1});
  for (const std::int64_t stateId : {std::int64_t{0}, n - 1}) {
    const d3plot::StateLocation location = states.findFile(stateId);
    if (!location.valid) continue;
    const auto state = states.parse(location, nodes);
    report << state.time;
    if (n == 1) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto root = mirovell::fuzz::writeFamily(scratch().path(), std::as_bytes(std::span(data, size)));
  try {
    readDryRun(root);
  } catch (const std::bad_alloc&) {
    throw;  // an allocation the input's counts asked for and the system refused is a fault
  } catch (const std::exception&) {
    // The database was refused with a message: the expected answer to a damaged one.
  }
  return 0;
}
