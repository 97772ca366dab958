#pragma once
// The electromagnetic boundary-element mesh (solver mesh 14, EM_FEMSTER_BEM): a surface of
// triangles and quadrilaterals with nodes of its own. Its header carries the whole surface and
// every state the surface displacement and the block's output variables. The surface has output
// of its own (HDF5 and an XDMF document of grid id 23 under the output base + "_bem"), which the
// conversion writes from what the block describes here: the nodes, the surface grid and the
// elements' parts.
//
// The block's fields go to State_::blockOutputFields, never to the state's fields: the surface has
// its own node count and numbering, and no grid of the conversion may pick them up.
#include <cstdint>
#include <string>
#include <vector>

#include "reader/em/multi_solver_data.hpp"

namespace d3plot {
class WordCursor;
}

namespace d3plot::em {

struct MultiSolverDataBem : public MultiSolverData {
  // The surface grid as the grid descriptor holds one.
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

  MultiSolverInfo info() const override { return info_; }
  std::ostream& print(std::ostream& out) const override;
  std::int64_t size() const override;
  // Throws "MultiSolverDataBem::stateSize(): Not fully implemented!" with bemFlag[1] or [2].
  std::int64_t stateSize() const override;
  std::int64_t numOutputVars() const override { return numOutputVars_; }
  VariableId outputVar(std::uint64_t index) const override { return ids.at(index); }
  void parse(std::istream& in, detail::State_<double>& state) const override;
  void parse(std::istream& in, detail::State_<float>& state) const override;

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
  // The block's name in messages.
  const std::string& block() const { return block_; }
  // The surface grid of the elements' rows: a triangle where q3 equals q4, else a quadrilateral.
  static GridData buildGrid(const std::vector<std::int64_t>& elementConnectivity, std::int64_t numElements);
  GridData surfaceGrid() const { return buildGrid(elementConnectivity, numElements); }
  // The part number of element i (0-based), the fifth word of its row.
  std::int64_t partOf(std::size_t element) const { return elementConnectivity[5 * element + 4]; }

 private:
  template <class T>
  void parse_(std::istream& in, detail::State_<T>& state) const;

  MultiSolverInfo info_;
  std::string block_;
  std::int64_t numOutputVars_ = 0;
};

}  // namespace d3plot::em
