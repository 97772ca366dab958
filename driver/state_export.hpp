#pragma once
// Export of one time state of one grid: the result fields that fit the grid, the displacement,
// the grid's global node numbers and, for the particle grid, the DES particle data; and the static
// per-element data (part fields, beam properties) that the first exported step writes and every
// later step links.
#include <cstdint>
#include <optional>
#include <vector>

#include "driver/node_map.hpp"
#include "reader/base/grid.hpp"
#include "reader/result_model.hpp"

namespace halvor::io::xdmf {
class Exporter;
}
namespace d3plot {
class DESState;
}

namespace app {

struct BeamProperties;
class PartsHandler;

class StateExporter {
 public:
  explicit StateExporter(uint64_t firstStep = 0) : firstStep_(firstStep) {}

  // The step that holds the static data (node numbers, DES geometry); later steps link to it.
  void setFirstStep(uint64_t step) { firstStep_ = step; }
  uint64_t firstStep() const { return firstStep_; }

  // The fields of `state` that fit `grid`, the DES data on the particle grid and the grid's global
  // node numbers ("globalDynaNodeIds"), written at the first step and linked at later ones.
  void exportStep(halvor::io::xdmf::Exporter& exporter, const kvbase::grid::GridProxy& grid,
                  const d3plot::detail::State_<double>& state, const NodeMapper::View& view, uint64_t step) const;

  // The selected fields of rank 1 (written, or linked where the field carries an active link) and
  // "Displacement" next to "DeformedState".
  void exportState(halvor::io::xdmf::Exporter& exporter, const kvbase::grid::GridProxy& grid,
                   const d3plot::detail::State_<double>& state) const;

  // "BEAM_length" ... "BEAM_orientationNode": written, or with `link` linked to the first step.
  void exportBeamProperties(halvor::io::xdmf::Exporter& exporter, const BeamProperties& beams, bool link) const;

  // The particle columns "PartId", "Radius", "Mass", "Inertia" (written at the first step, linked
  // later) and the particle variables (written on every step).
  void exportDESGeometry_(halvor::io::xdmf::Exporter& exporter, const d3plot::DESState& des, uint64_t step) const;
  void exportDESVariables_(halvor::io::xdmf::Exporter& exporter, const d3plot::DESState& des) const;

 private:
  uint64_t firstStep_;
  // "Displacement" of the last state exported, reused by the next one.
  mutable std::vector<double> displacement_;
};

// The part fields of `refDim` as cell scalars: written, or linked to `linkTarget` when it is set.
// Nothing is written without a handler or without part data for the dimension.
void writePartFields(halvor::io::xdmf::Exporter& exporter, int64_t refDim, const PartsHandler* parts,
                     std::optional<uint64_t> linkTarget);

// Solids and thick shells share the grid of reference dimension 3, whose elements are every solid
// followed by every thick shell. A field of one class holds values for that class only, so it is
// widened over the whole grid with NaN for the elements of the other class. Only cell fields of
// reference dimension 3 whose length fits exactly one class are touched; nothing happens unless
// both classes have elements.
void spreadOverSharedGrid(d3plot::detail::State_<double>& state, int64_t numSolids, int64_t numThickShells);

}  // namespace app
