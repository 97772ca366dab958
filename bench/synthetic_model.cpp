#include "bench/synthetic_model.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace bench {

using namespace mirovell::test;

namespace {
constexpr double dt = 1.0e-3;
constexpr int maxint = 3;  // shell integration points through the thickness
// NV2D with every IOSHL flag on: per point six stresses and the plastic strain, then eight
// resultants and thickness, two element-dependent words and the internal energy.
constexpr int nv2d = maxint * 7 + 8 + 4;
constexpr int nv3d = 7;  // six stresses and the plastic strain
constexpr int nv1d = 6;  // axial force, two shear forces, two bending moments, torsion
}  // namespace

double displacementAt(double time, double x, double y, double z, int component) {
  // A slow bending of the block about the y axis, growing with time.
  const double a = 0.05 * time / dt * 1.0e-2;
  switch (component) {
    case 0: return a * z * 0.1;
    case 1: return 0.01 * a * std::sin(std::numbers::pi * x);
    default: return -a * x * x * 0.5 + 0.0 * y;
  }
}

double solidStress(double time, std::int64_t element, int component) {
  return 1.0e6 * (time / dt) * (1.0 + static_cast<double>(element % 97) / 97.0) * (component + 1) * 0.1;
}

D3plotDescription syntheticModel(const ModelSize& s) {
  if (s.nz < s.solidParts && !s.interleavedParts)
    throw std::runtime_error("syntheticModel: more solid parts than layers");
  D3plotDescription d;
  d.wordSize = s.wordSize;
  d.control.title = "mirovell synthetic block";

  const double hx = 1.0 / s.nx, hy = 1.0 / s.ny, hz = 0.5 / s.nz;
  const std::int64_t numNodes = static_cast<std::int64_t>(s.nx + 1) * (s.ny + 1) * (s.nz + 1);
  d.coordinates.reserve(static_cast<size_t>(numNodes) * 3);
  for (int k = 0; k <= s.nz; ++k)
    for (int j = 0; j <= s.ny; ++j)
      for (int i = 0; i <= s.nx; ++i) {
        d.coordinates.push_back(i * hx);
        d.coordinates.push_back(j * hy);
        d.coordinates.push_back(k * hz);
      }

  // Solids, one part per layer band; node numbers are 1-based in the database.
  const std::int64_t numSolids = static_cast<std::int64_t>(s.nx) * s.ny * s.nz;
  d.solids.reserve(static_cast<size_t>(numSolids) * 9);
  for (int k = 0; k < s.nz; ++k)
    for (int j = 0; j < s.ny; ++j)
      for (int i = 0; i < s.nx; ++i) {
        const std::int64_t n[8] = {nodeIndex(s, i, j, k),         nodeIndex(s, i + 1, j, k),
                                   nodeIndex(s, i + 1, j + 1, k), nodeIndex(s, i, j + 1, k),
                                   nodeIndex(s, i, j, k + 1),     nodeIndex(s, i + 1, j, k + 1),
                                   nodeIndex(s, i + 1, j + 1, k + 1), nodeIndex(s, i, j + 1, k + 1)};
        for (auto v : n) d.solids.push_back(v + 1);
        const std::int64_t e = (static_cast<std::int64_t>(k) * s.ny + j) * s.nx + i;
        d.solids.push_back(s.interleavedParts ? 1 + e % s.solidParts
                                              : 1 + static_cast<std::int64_t>(k) * s.solidParts / s.nz);
      }
  const int shellPart = s.solidParts + 1, beamPart = s.solidParts + 2;

  // Shell skin on the top face.
  for (int j = 0; j < s.ny; ++j)
    for (int i = 0; i < s.nx; ++i) {
      d.shells.push_back(nodeIndex(s, i, j, s.nz) + 1);
      d.shells.push_back(nodeIndex(s, i + 1, j, s.nz) + 1);
      d.shells.push_back(nodeIndex(s, i + 1, j + 1, s.nz) + 1);
      d.shells.push_back(nodeIndex(s, i, j + 1, s.nz) + 1);
      d.shells.push_back(shellPart);
    }
  // Beams along the two top edges in x; the third node orients the cross-section.
  for (int j : {0, s.ny})
    for (int i = 0; i < s.nx; ++i) {
      d.beams.push_back(nodeIndex(s, i, j, s.nz) + 1);
      d.beams.push_back(nodeIndex(s, i + 1, j, s.nz) + 1);
      d.beams.push_back(nodeIndex(s, i, j, 0) + 1);
      d.beams.push_back(0);
      d.beams.push_back(0);
      d.beams.push_back(beamPart);
    }

  auto& c = d.control;
  c.NUMMAT8 = s.solidParts;
  c.NUMMAT4 = 1;
  c.NUMMAT2 = 1;
  c.NMMAT = s.solidParts + 2;
  c.NV3D = nv3d;
  c.NV2D = nv2d;
  c.NV1D = nv1d;
  c.MAXINT = -(maxint + 10000);  // element deletion table in every state
  c.IOSHL = {1000, 1000, 1000, 1000};
  c.NGLBV = 6 + 7 * c.NMMAT;
  syncCounts(d);

  d.titles.header = "mirovell synthetic block";
  std::vector<TitleEntry> parts;
  for (int p = 1; p <= s.solidParts; ++p) parts.push_back({p, "solid layer " + std::to_string(p)});
  parts.push_back({shellPart, "top skin"});
  parts.push_back({beamPart, "edge beams"});
  d.titles.parts = parts;

  const std::int64_t numShells = static_cast<std::int64_t>(d.shells.size() / 5);
  const std::int64_t numBeams = static_cast<std::int64_t>(d.beams.size() / 6);
  const std::int64_t nglbv = c.NGLBV, nmmat = c.NMMAT;
  const std::vector<double> coords = d.coordinates;
  d.stateWords = 1 + nglbv + 9 * numNodes + nv3d * numSolids + nv1d * numBeams + nv2d * numShells + numSolids +
                 numBeams + numShells;
  d.numStates = s.states;
  d.state = [=](std::int64_t index, StateSink& sink) {
    const double time = static_cast<double>(index) * dt;
    sink.real(time);
    // Globals: the six totals, then per part kinetic, internal and total energy, velocity and mass.
    double partKinetic = 0.001 * static_cast<double>(index);
    sink.real(partKinetic * static_cast<double>(nmmat));
    sink.real(2.0 * partKinetic * static_cast<double>(nmmat));
    sink.real(3.0 * partKinetic * static_cast<double>(nmmat));
    for (int v = 0; v < 3; ++v) sink.real(0.1 * v * time);
    for (std::int64_t p = 0; p < nmmat; ++p) {
      sink.real(partKinetic);
      sink.real(2.0 * partKinetic);
      sink.real(3.0 * partKinetic);
      for (int v = 0; v < 3; ++v) sink.real(0.1 * v * time);
      sink.real(10.0 + static_cast<double>(p));
    }
    // Nodes: current coordinates, velocities, accelerations.
    for (std::int64_t n = 0; n < numNodes; ++n)
      for (int a = 0; a < 3; ++a)
        sink.real(coords[static_cast<size_t>(3 * n + a)] +
                  displacementAt(time, coords[static_cast<size_t>(3 * n)], coords[static_cast<size_t>(3 * n + 1)],
                                 coords[static_cast<size_t>(3 * n + 2)], a));
    for (std::int64_t n = 0; n < numNodes; ++n)
      for (int a = 0; a < 3; ++a)
        sink.real(displacementAt(dt, coords[static_cast<size_t>(3 * n)], coords[static_cast<size_t>(3 * n + 1)],
                                 coords[static_cast<size_t>(3 * n + 2)], a) / dt);
    for (std::int64_t n = 0; n < 3 * numNodes; ++n) sink.real(0.0);
    // Solids: six stresses and the plastic strain.
    for (std::int64_t e = 0; e < numSolids; ++e) {
      for (int k = 0; k < 6; ++k) sink.real(solidStress(time, e, k));
      sink.real(1.0e-4 * static_cast<double>(index));
    }
    // Beams.
    for (std::int64_t e = 0; e < numBeams; ++e)
      for (int k = 0; k < nv1d; ++k) sink.real(100.0 * time * (k + 1) + static_cast<double>(e));
    // Shells: per point stresses and plastic strain, resultants, thickness, two words, energy.
    for (std::int64_t e = 0; e < numShells; ++e) {
      for (int ip = 0; ip < maxint; ++ip) {
        for (int k = 0; k < 6; ++k) sink.real(5.0e5 * time * (ip + 1) * (k + 1));
        sink.real(1.0e-5 * static_cast<double>(index) * (ip + 1));
      }
      for (int k = 0; k < 8; ++k) sink.real(10.0 * time * (k + 1));
      sink.real(0.01);
      sink.real(0.0);
      sink.real(0.0);
      sink.real(time * 0.5);
    }
    // Element deletion: every element stays (1.0 = active), solids, beams, shells.
    for (std::int64_t e = 0; e < numSolids + numBeams + numShells; ++e) sink.real(1.0);
  };

  d.statesPerFile.push_back(s.rootStates);
  for (int left = s.states - s.rootStates; left > 0; left -= s.statesPerFile)
    d.statesPerFile.push_back(std::min(left, s.statesPerFile));
  return d;
}

WrittenD3plot writeSyntheticModel(const std::filesystem::path& dir, const ModelSize& size) {
  return writeD3plot(dir, syntheticModel(size));
}

}  // namespace bench
