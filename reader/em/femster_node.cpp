#include "reader/em/femster_node.hpp"

#include <stdexcept>

#include "reader/em/block_words.hpp"

namespace d3plot::em {

namespace lsdyna = halvor::io::d3plot::lsdyna;

MultiSolverDataFemsterNode::MultiSolverDataFemsterNode(std::int64_t /*wordSize: the cursor's*/,
                                                       const MultiSolverInfo& info, WordCursor& words,
                                                       const std::string& block,
                                                       kvbase::utility::Diagnostics& diagnostics)
    : info_(info), diagnostics_(&diagnostics) {
  blockio::HeaderWords header(words, block);
  numNodes = header.count("numNodes");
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

std::int64_t MultiSolverDataFemsterNode::size() const {
  return static_cast<std::int64_t>(node_list.size()) + static_cast<std::int64_t>(ids.size()) + 3;
}

std::int64_t MultiSolverDataFemsterNode::stateSize() const {
  if (node_list_size <= 0) return 0;
  const std::string who = "d3plot::em::MultiSolverDataFemsterNode::stateSize";
  std::int64_t words = 0;
  for (const auto id : ids) {
    words = blockio::addCounts(words, blockio::wordsOf(blockio::components(id), numNodes, who), who);
  }
  return words;
}

template <class T>
void MultiSolverDataFemsterNode::parse_(std::istream& in, ::d3plot::detail::State_<T>& state) const {
  if (node_list_size <= 0) return;  // no words in a state (see the constructor's warning)
  const std::string who = "d3plot::em::MultiSolverDataFemsterNode::parse";
  for (const auto id : ids) {
    const std::int64_t c = blockio::components(id);
    const std::int64_t count = blockio::wordsOf(c, numNodes, who);
    std::string name;
    try {
      name = lsdyna::variableName(id);
    } catch (const std::exception& e) {
      diagnostics_->note(e.what());
      blockio::skipWords(in, count, static_cast<std::int64_t>(sizeof(T)), who,
                        "output variable " + std::to_string(id));
      continue;
    }
    auto field = blockio::blockField<T>(name, Center::Node, 0, c);
    blockio::readWords(in, field.values, count, who, name);
    state.addField(std::move(field));
  }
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
  out << "numOutputVars    = " << numOutputVars_ << std::endl;
  out << "ids              = ";
  for (const auto id : ids) out << std::endl << "\t" << lsdyna::variableName(id) << " ";
  out << std::endl << "parsedWords      = " << size() << std::endl;
  return out;
}

}  // namespace d3plot::em
