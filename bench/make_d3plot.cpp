// Writes a synthetic but realistic d3plot family with the project's own test-support writer:
// a block of hexahedral solids in several parts, a shell skin on its top face and beams along two
// top edges, with displacements, velocities, accelerations, element results, element deletion
// flags and global variables for every state. Used by the README's run command (a small sample)
// and by the benchmark (databases of several GB, streamed to disk).
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

#include "bench/synthetic_model.hpp"

int main(int argc, char** argv) {
  bench::ModelSize size;
  std::filesystem::path out;
  CLI::App cli("Writes a synthetic d3plot family (solids, shells, beams, several parts, many states)");
  cli.add_option("--out", out, "Folder that receives the family (created)")->required();
  cli.add_option("--nx", size.nx, "Solids along x")->check(CLI::Range(1, 100000));
  cli.add_option("--ny", size.ny, "Solids along y")->check(CLI::Range(1, 100000));
  cli.add_option("--nz", size.nz, "Solids along z")->check(CLI::Range(1, 100000));
  cli.add_option("--solid-parts", size.solidParts, "Solid parts (layers along z)")->check(CLI::Range(1, 1000));
  cli.add_flag("--interleaved-parts", size.interleavedParts,
               "Solid parts element by element in turn instead of layers (every part spread over the block)");
  cli.add_option("--states", size.states, "Number of states")->check(CLI::Range(1, 100000));
  cli.add_option("--states-per-file", size.statesPerFile, "States in each family file")->check(CLI::Range(1, 100000));
  cli.add_option("--root-states", size.rootStates, "States in the root file")->check(CLI::Range(0, 100000));
  cli.add_option("--word-size", size.wordSize, "4 or 8")->check(CLI::IsMember({4, 8}));
  CLI11_PARSE(cli, argc, argv);

  try {
    std::filesystem::create_directories(out);
    auto written = bench::writeSyntheticModel(out, size);
    std::uintmax_t bytes = 0;
    for (const auto& f : written.files) bytes += std::filesystem::file_size(f);
    std::cout << "wrote " << written.files.size() << " files, " << bytes << " bytes, root " << written.root().string()
              << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "make_d3plot: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
