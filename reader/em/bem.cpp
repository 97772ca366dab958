/*
 * Decodes the header of a boundary-element surface block, reads that surface's values from each
 * state and builds its grid. The constructor consumes the header words strictly in order, because
 * earlier counts and bemFlag decide which lists follow and how long they are. size and stateSize
 * recompute the word counts of header and state from the stored members, so they must change
 * together with the constructor and parse_. The fields that parse_ reads go to the state's block
 * output list. buildGrid turns the one-based element rows into zero-based connectivity.
 */
#include "reader/em/bem.hpp"

#include <ostream>
#include <stdexcept>

#include "mirovell/build_settings.hpp"
#include "reader/base/grid.hpp"
#include "reader/em/block_words.hpp"

namespace d3plot::em {

namespace {
std::string str(std::int64_t v) { return std::to_string(v); }
}  // namespace

MultiSolverDataBem::MultiSolverDataBem(std::int64_t /*wordSize: the cursor's*/, const MultiSolverInfo& info,
                                       WordCursor& words, const std::string& block)
    : info_(info), block_(block) {
  blockio::HeaderWords header(words, block);
  sizePerComponent = header.count("sizePerComponent");
  numNodes = header.count("numNodes");
  numElements = header.count("numElements");
  numIntegPoints = header.integer("numIntegPoints");
  numBemParts = header.integer("numBemParts");
  // Only bits 0 to 2 are kept: a word of 13 (binary 1101) becomes 5, so bits 0 and 2 are set and
  // bit 1 is clear.
  bemFlag = static_cast<std::int32_t>(header.integer("bemFlag") & 7);
  userNodeNumbers = header.integers(numNodes, "userNodeNumbers");
  nodalCoordinates = header.reals(numNodes, "nodalCoordinates", 3);
  elementConnectivity = header.integers(numElements, "elementConnectivity", 5);
  // The edge lists are present in the header only with this bit. Reading them without it would
  // consume words of the next section.
  if (bemFlagSet(1)) {
    numEdges = header.count("numEdges");
    numEdgeDomains = header.count("numEdgeDomains");
    nodeEdgeConnectivity = header.integers(numEdges, "nodeEdgeConnectivity", 3);
    numEdgesPerDomain = header.integers(numEdgeDomains, "numEdgesPerDomain");
    std::int64_t total = 0;
    // edgeDomainList has no count of its own; its length is the sum of the domain sizes. Sizes 2,
    // 3 and 1 mean 6 words. A negative size is caught before the sum so that it raises
    // length_error like other bad counts, where addCounts would raise runtime_error.
    for (const auto n : numEdgesPerDomain) {
      if (n < 0) {
        throw std::length_error("d3plot::MultiSolverParser: " + block + ": numEdgesPerDomain holds " + str(n) +
                                ", which cannot be a length");
      }
      total = blockio::addCounts(total, n, "d3plot::MultiSolverParser: " + block + ": edgeDomainList");
    }
    edgeDomainList = header.integers(total, "edgeDomainList");
  }
  // These lists reuse numElements and numNodes as lengths. numNodeDomains sizes nothing here, so
  // it is read as a plain integer and may be negative.
  if (bemFlagSet(2)) {
    nodeElementConnectivity = header.integers(numElements, "nodeElementConnectivity", 5);
    numNodeDomains = header.integer("numNodeDomains");
    nodeDomainArray = header.integers(numNodes, "nodeDomainArray");
  }
  numOutputVars_ = header.count("numOutputVars");
  ids = header.variableIds(numOutputVars_);

  // The surface grid addresses nodes by these numbers; one outside the block's nodes would make
  // the grid point at coordinates that do not exist.
  for (std::int64_t e = 0; e < numElements; ++e) {
    // Stops at the fourth word because the fifth of each row is the part number, not a node. For e
    // = 2, words 10 to 13 are checked and word 14 is left alone.
    for (std::int64_t k = 0; k < 4; ++k) {
      const std::int64_t q = elementConnectivity[static_cast<std::size_t>(5 * e + k)];
      if (q < 1 || q > numNodes) {
        throw std::runtime_error("d3plot::MultiSolverParser: " + block + ": surface element " + str(e + 1) +
                                 " names node " + str(q) + " (corner " + str(k + 1) + "), outside 1.." +
                                 str(numNodes));
      }
    }
  }
}

// Mirrors the constructor's reads. The 7 covers the six leading words plus numOutputVars, the 2
// the edge counts and the 1 numNodeDomains. Four nodes, one element, no optional lists and two ids
// give 7 + 4 + 12 + 5 + 2 = 30.
std::int64_t MultiSolverDataBem::size() const {
  auto n = [](const auto& list) { return static_cast<std::int64_t>(list.size()); };
  std::int64_t words = 7 + n(userNodeNumbers) + n(nodalCoordinates) + n(elementConnectivity);
  if (bemFlagSet(1)) words += 2 + n(nodeEdgeConnectivity) + n(numEdgesPerDomain) + n(edgeDomainList);
  if (bemFlagSet(2)) words += 1 + n(nodeElementConnectivity) + n(nodeDomainArray);
  return words + n(ids);
}

// Counts what parse_ consumes: three displacement words per node, then the output variables. With
// 4 nodes, sizePerComponent = 4, one scalar and one vector this is 12 + 4 + 12 = 28 words.
std::int64_t MultiSolverDataBem::stateSize() const {
  if (bemFlagSet(1) || bemFlagSet(2)) throw std::runtime_error("MultiSolverDataBem::stateSize(): Not fully implemented!");
  const std::string who = "d3plot::em::MultiSolverDataBem::stateSize";
  return blockio::variableWords({ids, sizePerComponent}, who, blockio::wordsOf(3, numNodes, who));
}

template <class T>
void MultiSolverDataBem::parse_(std::istream& in, ::d3plot::detail::State_<T>& state) const {
  const std::string who = "d3plot::em::MultiSolverDataBem::parse";
  auto displacement = blockio::blockField<T>("D3PL_Surface_Displacement", Center::Node, 0, 3);
  // The displacement comes first in the state's block, so it is read and stored before the flag
  // bits are tested; when a bit then throws, the state already holds this field.
  blockio::readWords(in, displacement.values, blockio::wordsOf(3, numNodes, who), who, displacement.name);
  state.blockOutputFields.push_back(std::make_shared<::d3plot::detail::Field_<T>>(std::move(displacement)));
  for (int bit : {1, 2}) {
    if (bemFlagSet(bit)) {
      throw std::runtime_error("halvor::io::d3plot::MultiSolverDataBem::parse_:\nCase bemFlag[" + std::to_string(bit) +
                               "] == true not implemented yet!\nContact " +
                               std::string(mirovell::build::vendorContactEmail));
    }
  }
  // A surface variable without a name stops the read, as it stops the print.
  const bool nodal = sizePerComponent == numNodes;
  // Values count as nodal when sizePerComponent equals numNodes, otherwise as values on
  // two-dimensional cells. If a surface has as many elements as nodes, the nodal reading wins.
  blockio::readVariables(in, {ids, sizePerComponent, nodal ? Center::Node : Center::Cell, nodal ? 0 : 2}, state,
                         blockio::FieldsTo::BlockOutput, who, nullptr);
}

void MultiSolverDataBem::parse(std::istream& in, ::d3plot::detail::State_<double>& state) const { parse_(in, state); }
void MultiSolverDataBem::parse(std::istream& in, ::d3plot::detail::State_<float>& state) const { parse_(in, state); }

std::ostream& MultiSolverDataBem::print(std::ostream& out) const {
  out << info_ << std::endl;
  out << "sizePerComponent             = " << sizePerComponent << std::endl;
  out << "numNodes                     = " << numNodes << std::endl;
  out << "numElements                  = " << numElements << std::endl;
  out << "numIntegPoints               = " << numIntegPoints << std::endl;
  out << "numBemParts                  = " << numBemParts << std::endl;
  // Written with the highest bit first, so bemFlag = 5 prints as 101.
  out << "bemFlag                      = " << (bemFlagSet(2) ? '1' : '0') << (bemFlagSet(1) ? '1' : '0')
      << (bemFlagSet(0) ? '1' : '0') << std::endl;
  out << "dim(userNodeNumbers)         = " << userNodeNumbers.size() << std::endl;
  out << "dim(nodalCoordinates)        = " << nodalCoordinates.size() << std::endl;
  out << "dim(elementConnectivity)     = " << elementConnectivity.size() << std::endl;
  if (bemFlagSet(1)) {
    out << "numEdges                     = " << numEdges << std::endl;
    out << "numEdgeDomains               = " << numEdgeDomains << std::endl;
    out << "dim(nodeEdgeConnectivity)    = " << nodeEdgeConnectivity.size() << std::endl;
    out << "dim(numEdgesPerDomain)       = " << numEdgesPerDomain.size() << std::endl;
    out << "dim(edgeDomainList)          = " << edgeDomainList.size() << std::endl;
  }
  if (bemFlagSet(2)) {
    out << "dim(nodeElementConnectivity) = " << nodeElementConnectivity.size() << std::endl;
    out << "numNodeDomains               = " << numNodeDomains << std::endl;
    out << "dim(nodeDomainArray)         = " << nodeDomainArray.size() << std::endl;
  }
  // The width of 29 puts the equals signs under those of the labels above.
  blockio::printVariables(out, 29, numOutputVars_, ids);
  return out << std::endl;
}

MultiSolverDataBem::GridData MultiSolverDataBem::buildGrid(const std::vector<std::int64_t>& rows,
                                                           std::int64_t numElements) {
  using kvbase::grid::ElementType;
  // Dividing the word count instead of multiplying numElements avoids overflow: 12 words hold 2
  // complete rows, so asking for 3 elements throws.
  if (numElements < 0 || rows.size() / 5 < static_cast<std::size_t>(numElements)) {
    throw std::logic_error("d3plot::em::MultiSolverDataBem::buildGrid: " + str(numElements) + " elements need " +
                           "5 words each, the connectivity holds " + std::to_string(rows.size()));
  }
  GridData g;
  const auto e = static_cast<std::size_t>(numElements);
  g.elementTypes.reserve(e);
  g.offsets.reserve(e);
  g.connectivity.reserve(4 * e);
  std::int64_t offset = 0;
  for (std::size_t i = 0; i < e; ++i) {
    const std::int64_t* q = rows.data() + 5 * i;
    // A repeated last corner marks a triangle. Rows 1 2 3 3 7 and 2 4 5 3 7 give connectivity 0 1
    // 2 1 3 4 2 and offsets 0 and 3.
    const bool triangle = q[2] == q[3];
    const int corners = triangle ? 3 : 4;
    g.elementTypes.push_back(kvbase::grid::code(triangle ? ElementType::Tria3 : ElementType::Quad4));
    // Stored before the corner count is added, so it is the element's start; the list has no
    // closing total.
    g.offsets.push_back(offset);
    // Node numbers are not range-checked here. The constructor does that for its own rows, but
    // other callers must pass numbers from 1 up, as 0 would become -1.
    for (int k = 0; k < corners; ++k) g.connectivity.push_back(q[k] - 1);
    offset += corners;
  }
  return g;
}

}  // namespace d3plot::em
