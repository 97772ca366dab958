#pragma once
// The electromagnetic boundary-element mesh (solver mesh 14, EM_FEMSTER_BEM): a surface of
// triangles and quadrilaterals with nodes of its own. Its header carries the whole surface and
// every state the surface displacement and the block's output variables. The block writes its own
// output: HDF5 and an XDMF document of the surface grid (grid id 23) under the output base + "_bem".
//
// The block's fields go to State_::blockOutputFields, never to the state's fields: the surface has
// its own node count and numbering, and no grid of the conversion may pick them up.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "reader/em/multi_solver_data.hpp"
#include "writer/xdmf_exporter.hpp"

namespace d3plot {
class WordCursor;
}

namespace d3plot::em {

struct MultiSolverDataBem : public MultiSolverData {
  // The surface grid in the writer's form.
  struct GridData {
    std::vector<std::int64_t> connectivity;  // 0-based node positions, element after element
    std::vector<std::int64_t> offsets;       // per element its first position in connectivity
    std::vector<std::uint64_t> elementTypes; // kvbase::grid codes: Tria3 or Quad4
  };

  // Reads the header words after the flag word. Lists past the end of the cursor, negative
  // counts, output variables outside 0..1999 and element node numbers outside 1..numNodes are
  // refused, naming the block.
  MultiSolverDataBem(std::int64_t wordSize, const MultiSolverInfo& info, WordCursor& words,
                     const std::string& block);
  ~MultiSolverDataBem() override;

  MultiSolverInfo info() const override { return info_; }
  std::ostream& print(std::ostream& out) const override;
  std::int64_t size() const override;
  // Throws "MultiSolverDataBem::stateSize(): Not fully implemented!" with bemFlag[1] or [2].
  std::int64_t stateSize() const override;
  std::int64_t numOutputVars() const override { return numOutputVars_; }
  VariableId outputVar(std::uint64_t index) const override { return ids.at(index); }
  void parse(std::istream& in, detail::State_<double>& state) const override;
  void parse(std::istream& in, detail::State_<float>& state) const override;

  // Copies the context (all four parts required), appends "_bem" to its output base, builds the
  // surface grid and a fresh exporter.
  void setContext(const std::unique_ptr<ExportContext>& context) override;
  // Exports the block's data of the state at `step`: the first export writes the surface grid
  // and the part fields, later ones link them. The conversion calls this once per grid for every
  // state; a step already exported is not exported again.
  void applyContext(std::uint64_t step, detail::State_<double>& state) override;
  // "  -- " + the XDMF document, "  -- " + the HDF5 base + suffix; nothing before setContext.
  std::ostream& printOutputFiles(std::ostream& out, const std::string& suffix) const override;

  std::int64_t sizePerComponent = 0;
  std::int64_t numNodes = 0;
  std::int64_t numElements = 0;
  std::int64_t numIntegPoints = 0;
  std::int64_t numBemParts = 0;
  std::int32_t bemFlag = 0;  // low three bits of the header word
  std::vector<std::int64_t> userNodeNumbers;
  std::vector<double> nodalCoordinates;        // x, y, z per node
  std::vector<std::int64_t> elementConnectivity;  // q1, q2, q3, q4, part per element
  std::int64_t numEdges = 0;
  std::int64_t numEdgeDomains = 0;
  std::vector<std::int64_t> nodeEdgeConnectivity;
  std::vector<std::int64_t> numEdgesPerDomain;
  std::vector<std::int64_t> edgeDomainList;
  std::vector<std::int64_t> nodeElementConnectivity;
  std::int64_t numNodeDomains = 0;
  std::vector<std::int64_t> nodeDomainArray;
  std::vector<VariableId> ids;

  bool bemFlagSet(int bit) const { return (bemFlag >> bit) & 1; }
  // Built by setContext; exposed for tests.
  const GridData* gridData() const { return gridData_.get(); }
  static GridData buildGrid(const std::vector<std::int64_t>& elementConnectivity, std::int64_t numElements);

 private:
  template <class T>
  void parse_(std::istream& in, detail::State_<T>& state) const;
  void proxy_(const std::string& xdmfBase, const std::string& h5Base);
  void writePartFields_(std::optional<std::uint64_t> linkStep);
  void exportState_(const detail::State_<double>& state);

  MultiSolverInfo info_;
  std::string block_;
  std::int64_t numOutputVars_ = 0;

  // Destroyed in reverse order: the exporter (which completes a started document) goes before
  // the context and the grid lists it points into.
  std::unique_ptr<ExportContext> context_;
  std::unique_ptr<GridData> gridData_;
  std::unique_ptr<halvor::io::xdmf::Exporter> exporter_;
  std::optional<std::uint64_t> gridStep_;  // the step whose grid and part fields later steps link
  std::set<std::uint64_t> exportedSteps_;
};

}  // namespace d3plot::em
