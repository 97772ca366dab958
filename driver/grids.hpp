#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "driver/node_map.hpp"
#include "reader/base/grid.hpp"

namespace d3plot {
struct HeaderData;
class GridParser;
class ExtraSolidNodes;
class DESGeometryParser;
}  // namespace d3plot

namespace app {

// Storage of one compact grid; `connectivity` holds positions in the grid's own node list.
struct Grid {
  std::vector<int64_t> connectivity;
  std::vector<int64_t> offsets;        // numElements + 1 running totals, starting with 0
  std::vector<uint64_t> elementTypes;  // kvbase::grid::ElementType codes
  std::vector<double> coordinates;     // numDim values per grid node
};

// One entry per beam, in beam order.
struct BeamProperties {
  std::vector<double> length;
  std::vector<double> width;
  std::vector<double> height;
  std::vector<int64_t> type;
  std::vector<int64_t> matid;
  std::vector<int64_t> orientationNode;
};

struct GridTraits {
  // 11-word solid records of a database whose solids carry two extra nodes: w0..w7, the two extra
  // nodes, the part word; then the thick shells with two zero words in place of the extra nodes.
  static std::vector<int64_t> connectivity(const d3plot::GridParser& gridParser,
                                           const d3plot::ExtraSolidNodes& extraNodes);
};

// At most four compact grids of a three-dimensional model, one per reference dimension:
// 0 DES particles, 1 beams, 2 shells, 3 solids together with thick shells. Each grid holds only the
// nodes its own elements use, in ascending order of their database node numbers.
class Grids {
 public:
  // extraSolidNodes: present only when NEL8 < 0; desGeometry: present only with DES data.
  Grids(const d3plot::HeaderData& header, const d3plot::GridParser& gridParser,
        const d3plot::ExtraSolidNodes* extraSolidNodes, const d3plot::DESGeometryParser* desGeometry);
  Grids(const d3plot::HeaderData& header, const d3plot::GridParser& gridParser,
        const std::unique_ptr<d3plot::ExtraSolidNodes>& extraSolidNodes,
        const std::unique_ptr<d3plot::DESGeometryParser>& desGeometry)
      : Grids(header, gridParser, extraSolidNodes.get(), desGeometry.get()) {}
  Grids(const Grids&) = delete;
  Grids& operator=(const Grids&) = delete;

  int64_t numDim() const { return numDim_; }
  bool hasGrid(size_t refDim) const { return grids_.at(refDim) != nullptr; }
  // Refers into this object; valid while it lives. The grid must exist.
  kvbase::grid::GridProxy proxy(size_t refDim) const;
  uint64_t numParts(size_t refDim) const;
  // Part number of every element of the grid, in element order; nullptr without elements.
  const std::vector<int64_t>* elementParts(size_t refDim) const { return elementParts_.at(refDim).get(); }
  // The distinct part numbers of the grid, ascending; nullptr without elements.
  const std::vector<int64_t>* uniqueParts(size_t refDim) const { return uniqueParts_.at(refDim).get(); }
  const NodeMapper& nodeMapper() const { return nodeMapper_; }
  const std::optional<BeamProperties>& beamProperties() const { return beamProperties_; }

 private:
  void initializeSolids_(const d3plot::GridParser& gridParser, const d3plot::ExtraSolidNodes* extraSolidNodes);
  void initializeShells_(const d3plot::GridParser& gridParser);
  void initializeBeamGrid_(const d3plot::GridParser& gridParser);
  void initializeParticles_(const d3plot::GridParser& gridParser, const d3plot::DESGeometryParser& desGeometry);
  // Derives the beam properties from the beam grid and the geometry's six-word beam records.
  void initializeBeams_(std::span<const int64_t> beamRecords);

  int64_t numDim_;
  std::array<std::unique_ptr<Grid>, 4> grids_;
  std::array<std::unique_ptr<std::vector<int64_t>>, 4> elementParts_;
  std::array<std::unique_ptr<std::vector<int64_t>>, 4> uniqueParts_;
  NodeMapper nodeMapper_;
  std::optional<BeamProperties> beamProperties_;
};

}  // namespace app
