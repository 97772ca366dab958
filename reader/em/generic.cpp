/*
 * Holds the header of an element-data block and turns its words in each state into node or cell
 * fields. The constructor fixes sizePerComponent and the ids, from which stateSize and parse_ both
 * work, so the size announced matches what is read. The solver mesh id decides how many header
 * words size() reports and, for cell values, which reference dimension the fields get.
 */
#include "reader/em/generic.hpp"

#include <stdexcept>

#include "reader/em/block_words.hpp"

namespace d3plot::em {

MultiSolverDataGeneric::MultiSolverDataGeneric(std::int64_t /*wordSize: the cursor's*/, const MultiSolverInfo& info,
                                               WordCursor& words, bool hasIntegPoints, const std::string& block,
                                               kvbase::utility::Diagnostics& diagnostics)
    : info_(info), diagnostics_(&diagnostics) {
  blockio::HeaderWords header(words, block);
  sizePerComponent = header.count("sizePerComponent");
  numNodes = header.integer("numNodes");
  numElements = header.integer("numElements");
  // This word is in the header only for meshes with integration points. Reading it for the others
  // would swallow numOutputVars and shift the ids after it; there the member keeps its -1.
  if (hasIntegPoints) numIntegPoints = header.integer("numIntegPoints");
  numOutputVars_ = header.count("numOutputVars");
  ids = header.variableIds(numOutputVars_);
}

// Counts the ids plus the single words: five for meshes 6 to 8, four for 9 to 11, which lack
// numIntegPoints. Three variables on mesh 7 give 3 + 5 = 8, on mesh 10 they give 7. The ranges
// must stay in step with the hasIntegPoints passed to the constructor.
std::int64_t MultiSolverDataGeneric::size() const {
  const auto id = static_cast<std::int64_t>(info_.solverMeshId);
  if (id >= 6 && id <= 8) return static_cast<std::int64_t>(ids.size()) + 5;
  if (id >= 9 && id <= 11) return static_cast<std::int64_t>(ids.size()) + 4;
  throw std::runtime_error("halvor::io::d3plot::em::MultiSolverDataGeneric::size(): Flag'" + std::to_string(id) +
                           "' invalid in this context!");
}

std::int64_t MultiSolverDataGeneric::stateSize() const {
  return blockio::variableWords({ids, sizePerComponent}, "d3plot::em::MultiSolverDataGeneric::stateSize");
}

template <class T>
void MultiSolverDataGeneric::parse_(std::istream& in, ::d3plot::detail::State_<T>& state) const {
  const std::string who = "d3plot::em::MultiSolverDataGeneric::parse";
  // One test serves the whole block: with 1000 nodes, a sizePerComponent of 1000 makes node fields
  // of dimension 0, while 800 makes cell fields of dimension cellDim.
  const bool nodal = sizePerComponent == numNodes;
  // Shell meshes carry shell values: at reference dimension 3 they would never reach the shell
  // grid and could be paired with solids whose count happens to match.
  const auto mesh = static_cast<std::int64_t>(info_.solverMeshId);
  const std::int64_t cellDim = mesh == 8 || mesh == 11 ? 2 : 3;
  // An id without a name is passed over; the other variables of the block stay readable.
  blockio::readVariables(in, {ids, sizePerComponent, nodal ? Center::Node : Center::Cell, nodal ? 0 : cellDim}, state,
                         blockio::FieldsTo::State, who, diagnostics_);
}

void MultiSolverDataGeneric::parse(std::istream& in, ::d3plot::detail::State_<double>& state) const {
  parse_(in, state);
}
void MultiSolverDataGeneric::parse(std::istream& in, ::d3plot::detail::State_<float>& state) const {
  parse_(in, state);
}

// The last line calls size(), so the dump throws for a mesh id outside 6 to 11.
std::ostream& MultiSolverDataGeneric::print(std::ostream& out) const {
  out << info_ << std::endl;
  out << "sizePerComponent = " << sizePerComponent << std::endl;
  out << "numNodes         = " << numNodes << std::endl;
  out << "numElements      = " << numElements << std::endl;
  out << "numIntegPoints   = " << numIntegPoints << std::endl;
  blockio::printVariables(out, 17, numOutputVars_, ids);
  out << std::endl << "parsedWords      = " << size() << std::endl;
  return out;
}

}  // namespace d3plot::em
