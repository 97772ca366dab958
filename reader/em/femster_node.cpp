/*
 * Reads a block of nodal values in two stages: the constructor takes the header words from the
 * root file's cursor, and parse later takes the values of one state from a stream, using the ids
 * and numNodes stored by then. stateSize and parse_ test the same condition, the length of the
 * node list, so that the words announced for a state and the words consumed from it agree.
 */
#include "reader/em/femster_node.hpp"

#include <stdexcept>

#include "reader/em/block_words.hpp"

namespace d3plot::em {

MultiSolverDataFemsterNode::MultiSolverDataFemsterNode(std::int64_t /*wordSize: the cursor's*/,
                                                       const MultiSolverInfo& info, WordCursor& words,
                                                       const std::string& block,
                                                       kvbase::utility::Diagnostics& diagnostics)
    : info_(info), diagnostics_(&diagnostics) {
  blockio::HeaderWords header(words, block);
  numNodes = header.count("numNodes");
  // Read with integer rather than count, so that a negative length reaches the test below and
  // fails with this block's own message instead of count's std::length_error.
  node_list_size = header.integer("node_list_size");
  if (node_list_size < 0) {
    throw std::runtime_error("CreateEMData::createFemsterNode_: Cannot read nodelist yet(data->nodelist=" +
                             std::to_string(node_list_size) + ")");
  }
  node_list = header.integers(node_list_size, "node_list");
  numOutputVars_ = header.count("numOutputVars");
  ids = header.variableIds(numOutputVars_);
  if (node_list_size == 0 && !ids.empty()) {
    // Such a block announces variables but the solver writes none of their words into a state;
    // reading them would shift every later word of the state.
    diagnostics.warning("d3plot::em::MultiSolverDataFemsterNode: " + block +
                        " has an empty node list (node_list_size = 0): its " + std::to_string(ids.size()) +
                        " output variables have no words in a state and are not read");
  }
}

// Three single words (numNodes, node_list_size, numOutputVars) plus the two lists: four listed
// nodes and two variables give 4 + 2 + 3 = 9. A word added to the constructor's reading must be
// counted here too, because the parser compares the two.
std::int64_t MultiSolverDataFemsterNode::size() const {
  return static_cast<std::int64_t>(node_list.size()) + static_cast<std::int64_t>(ids.size()) + 3;
}

// The values per component are numNodes, not the length of the node list: with 100 nodes, a scalar
// and a vector take 100 x (1 + 3) = 400 words.
std::int64_t MultiSolverDataFemsterNode::stateSize() const {
  if (node_list_size <= 0) return 0;
  return blockio::variableWords({ids, numNodes}, "d3plot::em::MultiSolverDataFemsterNode::stateSize");
}

template <class T>
void MultiSolverDataFemsterNode::parse_(std::istream& in, ::d3plot::detail::State_<T>& state) const {
  if (node_list_size <= 0) return;  // no words in a state (see the constructor's warning)
  const std::string who = "d3plot::em::MultiSolverDataFemsterNode::parse";
  blockio::readVariables(in, {ids, numNodes, Center::Node, 0}, state, blockio::FieldsTo::State, who, diagnostics_);
}

void MultiSolverDataFemsterNode::parse(std::istream& in, ::d3plot::detail::State_<double>& state) const {
  parse_(in, state);
}
void MultiSolverDataFemsterNode::parse(std::istream& in, ::d3plot::detail::State_<float>& state) const {
  parse_(in, state);
}

std::ostream& MultiSolverDataFemsterNode::print(std::ostream& out) const {
  out << info_ << std::endl;
  out << "numNodes         = " << numNodes << std::endl;
  out << "node_list_size   = " << node_list_size << std::endl;
  out << "node_list        = ";
  for (const auto n : node_list) out << n << " ";
  out << std::endl;
  blockio::printVariables(out, 17, numOutputVars_, ids);
  out << std::endl << "parsedWords      = " << size() << std::endl;
  return out;
}

}  // namespace d3plot::em
