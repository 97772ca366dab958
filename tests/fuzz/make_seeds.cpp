// Writes the fuzz target's seed corpus: small databases of the test-support writer (both word
// sizes, states in the root and in family files, user numbering, a multi-solver block, DES
// particles) and, when the shared data folder exists, the head of every real database's root
// and first family files. Every seed is one input as fuzz_input.hpp describes it.
//
//   mirovell_fuzz_seeds <corpus folder> [<shared data folder>]
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_input.hpp"
#include "tests/support/d3plot_writer.hpp"
#include "tests/support/em_blocks.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace mt = mirovell::test;

namespace {

// A real root file's head holds its control words, titles and much of its geometry; the head of a
// family file its first state. Larger seeds only slow every execution down.
constexpr std::uintmax_t rootBytes = 96 * 1024;
constexpr std::uintmax_t familyBytes = 24 * 1024;
// Stays below maxFamilyFiles (4), so splitFamily gives each piece back as a file of its own. A
// real seed holds at most 96 + 2 * 24 = 144 KiB of database bytes, plus separators.
constexpr std::size_t familyFilesPerSeed = 2;

// Returns the first limit bytes, or the whole file when it is shorter. A file that cannot be
// opened or read in full throws, which ends the run through main.
std::vector<std::byte> head(const fs::path& file, std::uintmax_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("mirovell_fuzz_seeds: cannot open " + file.string());
  // Sized to the smaller of file and limit, so the read below does not run past the end and a
  // short read counts as an error.
  std::vector<std::byte> bytes(static_cast<std::size_t>(std::min(fs::file_size(file), limit)));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("mirovell_fuzz_seeds: cannot read " + file.string());
  return bytes;
}

// The order of files is the order of the pieces, root first. A seed of the same name from an
// earlier run is replaced.
void writeSeed(const fs::path& corpus, const std::string& name, const std::vector<std::vector<std::byte>>& files) {
  const auto bytes = mirovell::fuzz::joinFamily(files);
  std::ofstream out(corpus / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this check reports it too.
  if (!out) throw std::runtime_error("mirovell_fuzz_seeds: cannot write " + (corpus / name).string());
}

// The files of one written database, whole.
void writeGenerated(const fs::path& corpus, const std::string& name, const mt::D3plotDescription& d) {
  mt::TempDir dir("fuzz_seed");
  const mt::WrittenD3plot w = mt::writeD3plot(dir.path(), d);
  std::vector<std::vector<std::byte>> files;
  // With the file's own size as limit, head cuts nothing off.
  for (const auto& f : w.files) files.push_back(head(f, fs::file_size(f)));
  writeSeed(corpus, name, files);
}

// Each entry of perFile is one file's number of states: {2, 1, 1} makes numStates 4.
mt::D3plotDescription withStates(mt::D3plotDescription d, std::vector<std::int64_t> perFile) {
  mt::setCubeResultSections(d);
  // One leading word for the time, NGLBV words, then 118 more. NGLBV is read only after
  // setCubeResultSections has had the description.
  const std::int64_t words = 1 + d.control.NGLBV + 72 + 7 + 6 + 33;
  d.numStates = 0;
  for (auto n : perFile) d.numStates += n;
  d.statesPerFile = std::move(perFile);
  d.stateWords = words;
  // Captures words by value because the callback outlives this call inside d. It hands over
  // exactly stateWords values: state 3 gives 1.5, 1, 2 and so on up to words - 1.
  d.state = [words](std::int64_t index, mt::StateSink& sink) {
    for (std::int64_t w = 0; w < words; ++w) sink.real(w == 0 ? 0.5 * static_cast<double>(index) : static_cast<double>(w));
  };
  return d;
}

// Needs a description that already went through withStates: it extends stateWords and wraps the
// state callback, both of which withStates would overwrite if called later.
mt::D3plotDescription withSurfaceBlock(mt::D3plotDescription d) {
  mt::EmBemBlock b;
  b.sizePerComponent = 4;
  b.numBemParts = 1;
  b.userNodeNumbers = {1, 2, 3, 4};
  // Three values for each of the four nodes: the corners of a unit square at z = 0.
  b.coordinates = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  b.elements = {1, 2, 3, 4, 1};
  b.ids = {1018};
  mt::addEmBlocks(d, {b});
  const std::int64_t blockWords = mt::emStateWords(b);
  d.stateWords += blockWords;
  d.state = mt::withBlockWords(d.state, [blockWords](std::int64_t) { return std::vector<double>(static_cast<std::size_t>(blockWords), 1.0); });
  return d;
}

mt::D3plotDescription withParticles(int wordSize) {
  mt::D3plotDescription d = mt::cubeModel(wordSize);
  mt::DESBlock b;
  b.NDEGP = 2;
  b.NGPV = 2;
  b.NGEV = 5;
  // One flag and one name per variable, 2 + 5 = 7 of them: var0 to var6.
  for (std::int64_t k = 0; k < b.NGPV + b.NGEV; ++k) {
    b.flags.push_back(1);
    b.names.push_back("var" + std::to_string(k));
  }
  d.desControl = mt::desControlWords(1, {b});
  d.control.NCFDV2 = 1;
  return d;
}

// Five databases per word size, ten seeds in all. The suffix keeps the two sizes from overwriting
// each other.
void writeGeneratedSeeds(const fs::path& corpus) {
  for (const int ws : {4, 8}) {
    const std::string suffix = "_ws" + std::to_string(ws);
    writeGenerated(corpus, "cube" + suffix, mt::cubeModel(ws));
    writeGenerated(corpus, "cube_states" + suffix, withStates(mt::cubeModel(ws), {2, 1, 1}));
    auto numbered = mt::cubeModel(ws);
    numbered.userNumbering = mt::userNumberingWords(mt::cubeUserNumbering());
    mt::syncCounts(numbered);
    writeGenerated(corpus, "cube_numbered" + suffix, withStates(numbered, {1, 2}));
    writeGenerated(corpus, "cube_surface" + suffix, withSurfaceBlock(withStates(mt::cubeModelWithNumbering(ws), {1, 1})));
    writeGenerated(corpus, "particles" + suffix, withParticles(ws));
  }
}

void writeRealSeeds(const fs::path& corpus, const fs::path& data) {
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(data))
    if (entry.is_directory() && fs::is_regular_file(entry.path() / "d3plot")) folders.push_back(entry.path());
  // Directory iteration has no fixed order; sorting makes each run write the seeds in the same
  // sequence.
  std::sort(folders.begin(), folders.end());
  for (const auto& folder : folders) {
    std::vector<std::vector<std::byte>> files{head(folder / "d3plot", rootBytes)};
    for (std::size_t k = 1; k <= familyFilesPerSeed; ++k) {
      const fs::path next = folder / ("d3plot0" + std::to_string(k));
      // Stops at the first gap, because pieces are numbered by position: a d3plot02 without
      // d3plot01 would come back as d3plot01.
      if (!fs::is_regular_file(next)) break;
      files.push_back(head(next, familyBytes));
    }
    writeSeed(corpus, "real_" + folder.filename().string(), files);
  }
}

}  // namespace

// Exits with 2 for a wrong argument count, 1 when a seed could not be made and 0 otherwise. Seeds
// written before a failure stay in the corpus.
int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: mirovell_fuzz_seeds <corpus folder> [<shared data folder>]\n";
    return 2;
  }
  try {
    const fs::path corpus = argv[1];
    fs::create_directories(corpus);
    writeGeneratedSeeds(corpus);
    // A data folder that is not there is no error, so the generated seeds can be made without it.
    if (argc == 3 && fs::is_directory(argv[2])) {
      writeRealSeeds(corpus, argv[2]);
    } else {
      std::cout << "mirovell_fuzz_seeds: no shared data folder; generated seeds only\n";
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
