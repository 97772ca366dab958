#include "reader/em/generic.hpp"

#include <stdexcept>

#include "reader/em/block_words.hpp"

namespace d3plot::em {

namespace lsdyna = halvor::io::d3plot::lsdyna;

MultiSolverDataGeneric::MultiSolverDataGeneric(std::int64_t /*wordSize: the cursor's*/, const MultiSolverInfo& info,
                                               WordCursor& words, bool hasIntegPoints, const std::string& block,
                                               kvbase::utility::Diagnostics& diagnostics)
    : info_(info), diagnostics_(&diagnostics) {
  blockio::HeaderWords header(words, block);
  sizePerComponent = header.count("sizePerComponent");
  numNodes = header.integer("numNodes");
  numElements = header.integer("numElements");
  if (hasIntegPoints) numIntegPoints = header.integer("numIntegPoints");
  numOutputVars_ = header.count("numOutputVars");
  ids = header.variableIds(numOutputVars_);
}

std::int64_t MultiSolverDataGeneric::size() const {
  const auto id = static_cast<std::int64_t>(info_.solverMeshId);
  if (id >= 6 && id <= 8) return static_cast<std::int64_t>(ids.size()) + 5;
  if (id >= 9 && id <= 11) return static_cast<std::int64_t>(ids.size()) + 4;
  throw std::runtime_error("halvor::io::d3plot::em::MultiSolverDataGeneric::size(): Flag'" + std::to_string(id) +
                           "' invalid in this context!");
}

std::int64_t MultiSolverDataGeneric::stateSize() const {
  const std::string who = "d3plot::em::MultiSolverDataGeneric::stateSize";
  std::int64_t words = 0;
  for (const auto id : ids) {
    words = blockio::addCounts(words, blockio::wordsOf(blockio::components(id), sizePerComponent, who), who);
  }
  return words;
}

template <class T>
void MultiSolverDataGeneric::parse_(std::istream& in, ::d3plot::detail::State_<T>& state) const {
  const std::string who = "d3plot::em::MultiSolverDataGeneric::parse";
  const bool nodal = sizePerComponent == numNodes;
  // Shell meshes carry shell values: at reference dimension 3 they would never reach the shell
  // grid and could be paired with solids whose count happens to match.
  const auto mesh = static_cast<std::int64_t>(info_.solverMeshId);
  const std::int64_t cellDim = mesh == 8 || mesh == 11 ? 2 : 3;
  for (const auto id : ids) {
    const std::int64_t c = blockio::components(id);
    const std::int64_t count = blockio::wordsOf(c, sizePerComponent, who);
    std::string name;
    try {
      name = lsdyna::variableName(id);
    } catch (const std::exception& e) {
      // An id without a name is passed over; the other variables of the block stay readable.
      diagnostics_->note(e.what());
      blockio::skipWords(in, count, static_cast<std::int64_t>(sizeof(T)), who,
                        "output variable " + std::to_string(id));
      continue;
    }
    auto field = blockio::blockField<T>(name, nodal ? Center::Node : Center::Cell, nodal ? 0 : cellDim, c);
    blockio::readWords(in, field.values, count, who, name);
    state.addField(std::move(field));
  }
}

void MultiSolverDataGeneric::parse(std::istream& in, ::d3plot::detail::State_<double>& state) const {
  parse_(in, state);
}
void MultiSolverDataGeneric::parse(std::istream& in, ::d3plot::detail::State_<float>& state) const {
  parse_(in, state);
}

std::ostream& MultiSolverDataGeneric::print(std::ostream& out) const {
  out << info_ << std::endl;
  out << "sizePerComponent = " << sizePerComponent << std::endl;
  out << "numNodes         = " << numNodes << std::endl;
  out << "numElements      = " << numElements << std::endl;
  out << "numIntegPoints   = " << numIntegPoints << std::endl;
  out << "numOutputVars    = " << numOutputVars_ << std::endl;
  out << "ids              = ";
  for (const auto id : ids) out << std::endl << "\t" << lsdyna::variableName(id) << " ";
  out << std::endl << "parsedWords      = " << size() << std::endl;
  return out;
}

}  // namespace d3plot::em
