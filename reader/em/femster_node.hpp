#pragma once
// Electromagnetic nodal data of the FEMSTER solver (solver mesh 23, EM_FEMSTER_NODE). Like the
// generic block it has no output of its own; its nodal fields join the state.
#include <cstdint>
#include <vector>

#include "reader/base/diagnostics.hpp"
#include "reader/em/multi_solver_data.hpp"

namespace d3plot {
class WordCursor;
}

namespace d3plot::em {

struct MultiSolverDataFemsterNode : public MultiSolverData {
  // Reads the header words after the flag word. A negative node list length fails with
  // "CreateEMData::createFemsterNode_: Cannot read nodelist yet(data->nodelist=<n>)". A block
  // with an empty node list has no words in a state and adds no fields; it is reported as a
  // warning to `diagnostics`, which also receives a note for every output variable that has no
  // name (its words are passed over). The sink must outlive the block.
  MultiSolverDataFemsterNode(std::int64_t wordSize, const MultiSolverInfo& info, WordCursor& words,
                             const std::string& block,
                             kvbase::utility::Diagnostics& diagnostics = kvbase::utility::standardDiagnostics());

  MultiSolverInfo info() const override { return info_; }
  std::ostream& print(std::ostream& out) const override;
  std::int64_t size() const override;
  std::int64_t stateSize() const override;
  std::int64_t numOutputVars() const override { return numOutputVars_; }
  VariableId outputVar(std::uint64_t index) const override { return ids.at(index); }
  void parse(std::istream& in, detail::State_<double>& state) const override;
  void parse(std::istream& in, detail::State_<float>& state) const override;

  std::int64_t numNodes = 0;
  std::int64_t node_list_size = 0;
  std::vector<std::int64_t> node_list;
  std::vector<VariableId> ids;

 private:
  template <class T>
  void parse_(std::istream& in, detail::State_<T>& state) const;

  MultiSolverInfo info_;
  std::int64_t numOutputVars_ = 0;
  kvbase::utility::Diagnostics* diagnostics_;
};

}  // namespace d3plot::em
