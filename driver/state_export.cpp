#include "driver/state_export.hpp"

#include <algorithm>
#include <span>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/grids.hpp"
#include "driver/parts.hpp"
#include "reader/des_control.hpp"
#include "reader/des_particles.hpp"
#include "reader/state_layout.hpp"
#include "writer/xdmf_exporter.hpp"

namespace app {
namespace {

using halvor::io::AttributeKind;
using halvor::io::xdmf::Exporter;
using d3plot::Center;

constexpr const char* noDataText = "xdmf::Exporter::writeField: No data provided";

template <class T>
void writeValues(Exporter& exporter, const std::string& name, Center center, AttributeKind kind,
                 const std::vector<T>& values) {
  if (values.empty()) throw std::runtime_error(noDataText);
  exporter.writeField(name, center, kind, std::span<const T>(values));
}

template <class T>
void writeSpan(Exporter& exporter, const std::string& name, Center center, AttributeKind kind, const T* data,
               std::size_t count) {
  if (data == nullptr || count == 0) throw std::runtime_error(noDataText);
  exporter.writeField(name, center, kind, std::span<const T>(data, count));
}

// Six components are a symmetric tensor in the solver's order XX, YY, ZZ, XY, YZ, ZX. It is
// written as the full 3x3 tensor, row by row: the XDMF readers disagree on the order of a
// six-component Tensor6 (ParaView's XDMF 2 reader expands XX XY XZ YY YZ ZZ, its XDMF 3 readers
// pass six components on in VTK's order XX YY ZZ XY YZ XZ), while all of them read a nine-component
// Tensor alike.
AttributeKind kindOf(int64_t components) {
  switch (components) {
    case 1: return AttributeKind::Scalar;
    case 3: return AttributeKind::Vector;
    case 6: return AttributeKind::Tensor;
    case 9: return AttributeKind::Tensor;
    default:
      throw std::runtime_error(std::string("exportState():") + "Unknwon dimension(=" + std::to_string(components) +
                               ") occured!");
  }
}

// Position in the solver's six words of each entry of the row-major 3x3 tensor.
constexpr std::array<std::size_t, 9> fullFromSymmetric{0, 3, 5, 3, 1, 4, 5, 4, 2};

std::vector<double> fullTensors(const std::vector<double>& symmetric) {
  const std::size_t n = symmetric.size() / 6;
  std::vector<double> full(n * 9);
  for (std::size_t e = 0; e < n; ++e)
    for (std::size_t k = 0; k < 9; ++k) full[e * 9 + k] = symmetric[e * 6 + fullFromSymmetric[k]];
  return full;
}

// The raw words of a particle variable as values of one type.
template <class T>
std::vector<T> wordsAs(const std::vector<std::byte>& bytes) {
  std::vector<T> values(bytes.size() / sizeof(T));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

}  // namespace

void StateExporter::exportStep(Exporter& exporter, const kvbase::grid::GridProxy& grid,
                               const d3plot::detail::State_<double>& state, const NodeMapper::View& view,
                               uint64_t step) const {
  exportState(exporter, grid, state);
  if (state.desState && grid.refDim == 0) {
    exportDESGeometry_(exporter, *state.desState, step);
    exportDESVariables_(exporter, *state.desState);
  }
  if (firstStep_ < step) {
    exporter.linkField("globalDynaNodeIds", Center::Node, AttributeKind::Scalar, firstStep_);
  } else {
    writeSpan(exporter, "globalDynaNodeIds", Center::Node, AttributeKind::Scalar, view.nodes.data(),
              view.nodes.size());
  }
}

void StateExporter::exportState(Exporter& exporter, const kvbase::grid::GridProxy& grid,
                                const d3plot::detail::State_<double>& state) const {
  const d3plot::FieldSelector selected(static_cast<int64_t>(grid.refDim), static_cast<int64_t>(grid.numNodes),
                                       static_cast<int64_t>(grid.numElements), state);
  for (const auto& field : selected) {
    if (field->shapeRank != 1) continue;
    const AttributeKind kind = kindOf(field->components());
    const Center center = field->center == Center::Node ? Center::Node : Center::Cell;
    if (field->link.active())
      exporter.linkField(field->name, center, kind, field->link.target());
    else if (field->components() == 6)
      writeValues(exporter, field->name, center, kind, fullTensors(field->values));
    else
      writeValues(exporter, field->name, center, kind, field->values);

    if (field->name == "DeformedState") {
      // Deformed positions and coordinates are both three values per grid node in grid order;
      // the selector guarantees at least that many values.
      const std::size_t count = std::min<std::size_t>(field->values.size(), grid.numNodes * grid.numDim);
      // The buffer of the state before is overwritten: a list of the same length is neither
      // allocated nor cleared again.
      displacement_.resize(count);
      for (std::size_t k = 0; k < count; ++k) displacement_[k] = field->values[k] - grid.coordinates[k];
      writeValues(exporter, "Displacement", center, kind, displacement_);
    }
  }
}

void StateExporter::exportDESGeometry_(Exporter& exporter, const d3plot::DESState& des, uint64_t step) const {
  const bool link = firstStep_ < step;
  auto column = [&](const char* name, const auto& view) {
    if (link)
      exporter.linkField(name, Center::Node, AttributeKind::Scalar, firstStep_);
    else
      writeSpan(exporter, name, Center::Node, AttributeKind::Scalar, view.data(), view.size());
  };
  column("PartId", des.partId());
  column("Radius", des.radius());
  column("Mass", des.mass());
  column("Inertia", des.inertia());
}

void StateExporter::exportDESVariables_(Exporter& exporter, const d3plot::DESState& des) const {
  const int64_t wordSize = des.wordSize();
  if (wordSize != 4 && wordSize != 8)
    throw std::runtime_error("app::StateExporter::exportDESVariables_:Unknown wordSize(=" + std::to_string(wordSize) +
                             ")");
  const int64_t numParticles = des.numParticles();
  for (std::size_t v = 0; v < static_cast<std::size_t>(des.numVarsPerParticle()); ++v) {
    const int64_t length = des.varLength(v);
    if (length != numParticles)
      throw std::runtime_error("app::StateExporter::exportDESVariables_:Inconsistent sizes: varLength(=" +
                               std::to_string(length) + ") != numParticles(=" + std::to_string(numParticles) + ")");
    const std::string name = des.name(v);
    const auto& bytes = des.data(v);
    const auto format = static_cast<d3plot::DESFlag_F>(des.format(v));
    switch (format) {
      case d3plot::DESFlag_F::INTEGER:
      case d3plot::DESFlag_F::INTEGER_ARRAY:
        if (wordSize == 4)
          writeValues(exporter, name, Center::Node, AttributeKind::Scalar, wordsAs<int32_t>(bytes));
        else
          writeValues(exporter, name, Center::Node, AttributeKind::Scalar, wordsAs<int64_t>(bytes));
        break;
      case d3plot::DESFlag_F::REAL:
      case d3plot::DESFlag_F::REAL_ARRAY:
        if (wordSize == 4)
          writeValues(exporter, name, Center::Node, AttributeKind::Scalar, wordsAs<float>(bytes));
        else
          writeValues(exporter, name, Center::Node, AttributeKind::Scalar, wordsAs<double>(bytes));
        break;
      default:
        throw std::runtime_error("app::StateExporter::exportDESVariables_:This data type(=" +
                                 d3plot::toString(format) + ") is currently not supported!");
    }
  }
}

void StateExporter::exportBeamProperties(Exporter& exporter, const BeamProperties& beams, bool link) const {
  if (link) {
    for (const char* name : {"BEAM_length", "BEAM_width", "BEAM_height", "BEAM_type", "BEAM_matid",
                             "BEAM_orientationNode"})
      exporter.linkField(name, Center::Cell, AttributeKind::Scalar, firstStep_);
    return;
  }
  writeValues(exporter, "BEAM_length", Center::Cell, AttributeKind::Scalar, beams.length);
  writeValues(exporter, "BEAM_width", Center::Cell, AttributeKind::Scalar, beams.width);
  writeValues(exporter, "BEAM_height", Center::Cell, AttributeKind::Scalar, beams.height);
  writeValues(exporter, "BEAM_type", Center::Cell, AttributeKind::Scalar, beams.type);
  writeValues(exporter, "BEAM_matid", Center::Cell, AttributeKind::Scalar, beams.matid);
  writeValues(exporter, "BEAM_orientationNode", Center::Cell, AttributeKind::Scalar, beams.orientationNode);
}

void writePartFields(Exporter& exporter, int64_t refDim, const PartsHandler* parts,
                     std::optional<uint64_t> linkTarget) {
  if (parts == nullptr || !parts->has(refDim)) return;
  const uint64_t fields = parts->size(refDim);
  if (linkTarget) {
    for (uint64_t i = 0; i < fields; ++i)
      exporter.linkField(parts->name(refDim, i), Center::Cell, AttributeKind::Scalar, *linkTarget);
    return;
  }
  writeValues(exporter, parts->name(refDim, 0), Center::Cell, AttributeKind::Scalar, parts->data(refDim, 0));
  // One pass over the elements finds the elements of every part.
  const halvor::io::h5::IndicatorRuns runs(parts->partIndices(refDim), fields - 1);
  for (uint64_t i = 1; i < fields; ++i)
    exporter.writeIndicatorField(parts->name(refDim, i), Center::Cell, runs.ones(i - 1));
}

void spreadOverSharedGrid(d3plot::detail::State_<double>& state, int64_t numSolids, int64_t numThickShells) {
  if (numSolids <= 0 || numThickShells <= 0) return;
  const auto total = static_cast<std::size_t>(numSolids + numThickShells);
  const double missing = std::numeric_limits<double>::quiet_NaN();
  for (auto& field : state.fields) {
    if (field->center != Center::Cell || field->refDim != 3 || field->shapeRank != 1) continue;
    const int64_t c = field->components();
    if (c <= 0) continue;
    const auto n = static_cast<int64_t>(field->values.size());
    const bool fitsSolids = n == c * numSolids;
    const bool fitsThick = n == c * numThickShells;
    if (!fitsSolids && !fitsThick) continue;
    // A field that fits both classes is told by its name.
    const bool thick = fitsThick && (!fitsSolids || d3plot::detail::isThickShellField(field->name));
    // Solids come first in the grid's element order, thick shells after them; only the elements
    // of the other class are filled with NaN.
    std::vector<double> values;
    values.reserve(total * static_cast<std::size_t>(c));
    values.insert(values.end(), thick ? static_cast<std::size_t>(numSolids * c) : 0, missing);
    values.insert(values.end(), field->values.begin(), field->values.end());
    values.resize(total * static_cast<std::size_t>(c), missing);
    field->values = std::move(values);
  }
}

}  // namespace app
