#pragma once
#include <cstdint>
#include <filesystem>

#include "tests/support/d3plot_writer.hpp"

namespace bench {

struct ModelSize {
  int nx = 8, ny = 8, nz = 4;      // solids along each axis
  int solidParts = 2;              // solid parts as layers along z
  bool interleavedParts = false;   // solid e in part 1 + e % solidParts instead: every part spread over the block
  int states = 30;
  int statesPerFile = 10;
  int rootStates = 0;
  int wordSize = 4;
};

// The description of the model (geometry, control words, titles and the state writer).
mirovell::test::D3plotDescription syntheticModel(const ModelSize& size);
mirovell::test::WrittenD3plot writeSyntheticModel(const std::filesystem::path& dir, const ModelSize& size);

// Node index (0-based) of grid point (i, j, k).
inline std::int64_t nodeIndex(const ModelSize& s, int i, int j, int k) {
  return (static_cast<std::int64_t>(k) * (s.ny + 1) + j) * (s.nx + 1) + i;
}

// Values written for state `t` (time) at node or element `n`: the benchmark and the tests
// compare the converter's output with them.
double displacementAt(double time, double x, double y, double z, int component);
double solidStress(double time, std::int64_t element, int component);

}  // namespace bench
