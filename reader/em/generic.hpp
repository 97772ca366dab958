#pragma once
// Electromagnetic element data of the FEMSTER meshes: values at the integration points of solids,
// thick shells and shells (solver meshes 6, 7, 8) or at their centroids (9, 10, 11). The block has
// no output of its own; its fields join the state like the structural fields: node fields when a
// variable has one value per node, else cell fields of the shell grid (meshes 8, 11) or of the
// solid and thick-shell grid (6, 7, 9, 10).
#include <cstdint>
#include <vector>

#include "reader/base/diagnostics.hpp"
#include "reader/em/multi_solver_data.hpp"

namespace d3plot {
class WordCursor;
}

namespace d3plot::em {

struct MultiSolverDataGeneric : public MultiSolverData {
  // Reads the header words after the flag word from `words`, which is positioned there; `block`
  // names the block in messages. Header words past the end of the cursor, negative counts and
  // output variables outside 0..1999 are refused. An output variable without a name is passed
  // over in every state with a note to `diagnostics`, which must outlive the block.
  MultiSolverDataGeneric(std::int64_t wordSize, const MultiSolverInfo& info, WordCursor& words, bool hasIntegPoints,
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

  std::int64_t sizePerComponent = 0;
  std::int64_t numNodes = 0;
  std::int64_t numElements = 0;
  std::int64_t numIntegPoints = -1;  // -1 for the centroid meshes
  std::vector<VariableId> ids;

 private:
  template <class T>
  void parse_(std::istream& in, detail::State_<T>& state) const;

  MultiSolverInfo info_;
  std::int64_t numOutputVars_ = 0;
  kvbase::utility::Diagnostics* diagnostics_;
};

}  // namespace d3plot::em
