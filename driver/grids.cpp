/*
 * Turns the element records of the geometry into compact grids, one per reference dimension, and
 * derives beam properties from the finished beam grid. The constructor checks the record sizes,
 * then runs one initializer for each kind of element present. Each initializer supplies a
 * `describe` function that decodes and checks element i, and `buildGrid` calls it to register the
 * used nodes with the shared node mapper and then to write types, offsets, connectivity and
 * coordinates. Part lists are reduced to distinct values once the grids exist, and the beam
 * properties come last because they read grid 1. `proxy` hands out pointers into the stored grids.
 */
#include "driver/grids.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>

#include "reader/control_word_rules.hpp"
#include "reader/control_words.hpp"
#include "reader/des_particles.hpp"
#include "reader/geometry.hpp"

namespace app {

namespace {

using kvbase::grid::ElementType;

// Each record ends with its part word: index 8 for solids and thick shells, 10 for the ten-node
// form, 5 for beams and 4 for shells.
constexpr size_t solidWords = 9;
constexpr size_t tenNodeSolidWords = 11;
constexpr size_t beamWords = 6;
constexpr size_t shellWords = 5;

// For each node of the written element, the record word it is taken from.
struct NodeOrder {
  ElementType type;
  int count;
  // Only the first `count` entries are meaningful; the rest are zero-filled and must not be read
  // as word 0.
  std::array<int, 10> words;
};
// The order of `words` decides the written node order. A prism record 11 12 13 14 15 15 16 16 is
// written as 14 13 16 11 12 15, and a ten-node record ending in x y z at words 7, 8 and 9 is
// written ending in z x y.
constexpr std::array nodeOrderTable{
    NodeOrder{ElementType::Segment2, 2, {0, 1}},
    NodeOrder{ElementType::Tria3, 3, {0, 1, 2}},
    NodeOrder{ElementType::Quad4, 4, {0, 1, 2, 3}},
    NodeOrder{ElementType::Tetra4, 4, {0, 1, 2, 3}},
    NodeOrder{ElementType::Prism6, 6, {3, 2, 6, 0, 1, 4}},  // the degenerate hexahedron a b c d e e f f
    NodeOrder{ElementType::Hexa8, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
    NodeOrder{ElementType::Tetra10, 10, {0, 1, 2, 3, 4, 5, 6, 9, 7, 8}},  // the two extra nodes are 8 and 9
};

// Point has no row here and would throw, which is why the particle initializer fills its Element
// by hand.
const NodeOrder& nodeOrder(ElementType type) {
  for (const auto& row : nodeOrderTable)
    if (row.type == type) return row;
  throw std::runtime_error("Grid::Wrong element type!");
}

// One element as it is written: its type, its database node numbers in written order and its part.
struct Element {
  ElementType type = ElementType::Point;
  int count = 0;
  std::array<int64_t, 10> nodes{};
  int64_t part = 0;
};

// The index in the message counts from 0 within the element's own class, while node numbers count
// from 1.
[[noreturn]] void badNode(std::string_view elementClass, size_t index, int64_t node, uint64_t numNodes) {
  throw std::runtime_error("app::Grids::Grids: " + std::string(elementClass) + " element index " +
                           std::to_string(index) + " refers to node number " + std::to_string(node) +
                           ", which is outside 1.." + std::to_string(numNodes));
}

// Node numbers are 1-based and later used as n - 1 indexes, so 0 has to fail here as well as
// numbers above numNodes.
bool validNode(int64_t node, uint64_t numNodes) { return node >= 1 && static_cast<uint64_t>(node) <= numNodes; }

// Picks the nodes out of the record in written order without judging them; callers run checkNodes
// on the result before using a node as an index.
Element fromRecord(ElementType type, std::span<const int64_t> record, int64_t part) {
  const NodeOrder& order = nodeOrder(type);
  Element e;
  e.type = type;
  e.count = order.count;
  for (int k = 0; k < order.count; ++k) e.nodes[k] = record[order.words[k]];
  e.part = part;
  return e;
}

// Repeated node numbers in the last five node words tell which shape an eight-node record really
// holds. The comparisons read only words 3 to 7, so nine-word and eleven-word records both fit.
ElementType eightNodeType(std::span<const int64_t> w) {
  // For example, 1 2 3 4 4 4 4 4 is a tetrahedron with nodes 1 2 3 4.
  if (w[3] == w[4] && w[4] == w[5] && w[5] == w[6] && w[6] == w[7]) return ElementType::Tetra4;
  // For example, 1 2 3 4 5 5 6 6 is a prism. Since words 5 and 6 are not compared, 1 2 3 4 5 5 5 5
  // also ends up here and lists node 5 twice.
  if (w[3] != w[4] && w[4] == w[5] && w[6] == w[7]) return ElementType::Prism6;
  return ElementType::Hexa8;
}

// Looks only at the nodes the chosen type writes, so record words the element leaves out are not
// judged here.
void checkNodes(const Element& e, std::string_view elementClass, size_t index, uint64_t numNodes) {
  for (int k = 0; k < e.count; ++k)
    if (!validNode(e.nodes[k], numNodes)) badNode(elementClass, index, e.nodes[k], numNodes);
}

// The initializers get their element counts by dividing the word count by the record size, which
// would silently drop a partial record. Requiring an exact product first, such as 27 words for 3
// solids, keeps those counts equal to the header's.
void checkRecordCount(size_t words, size_t recordWords, int64_t announced, std::string_view elementClass) {
  if (words != recordWords * static_cast<uint64_t>(announced))
    throw std::runtime_error("app::Grids::Grids: the geometry holds " + std::to_string(words) + " " +
                             std::string(elementClass) + " words, the control words announce " +
                             std::to_string(announced) + " records of " + std::to_string(recordWords) + " words");
}

// The frame every build follows: the node list comes from the node words the elements use (collected in a
// first pass, which also refuses node numbers outside the database), then the elements are written with
// positions in that list. `describe(i)` gives element i; `nodeWords` overrides the words handed to the node
// map (the beams hand over their whole records).
template <class Describe>
void buildGrid(Grid& grid, std::vector<int64_t>& parts, NodeMapper& mapper, size_t refDim, size_t numElements,
               int maxNodes, std::span<const double> allCoordinates, int64_t numDim, Describe describe,
               std::span<const int64_t> nodeWords = {}) {
  // `describe` runs twice for each element, so it must return the same Element both times. The
  // grid and `parts` are expected to be empty on entry because everything below appends.
  NodeMapper::View view;
  if (nodeWords.empty()) {
    // Marking the used nodes gives them distinct and ascending without holding every node word of every
    // element; the node map receives the same list it would make from those words.
    std::vector<bool> used(mapper.numNodes(), false);
    // `describe` throws on a node number outside the database, so the n - 1 index into `used`
    // stays within range. Elements using nodes 5, 2 and 5 leave the candidates 2 and 5.
    for (size_t i = 0; i < numElements; ++i) {
      const Element e = describe(i);
      for (int k = 0; k < e.count; ++k) used[static_cast<size_t>(e.nodes[k] - 1)] = true;
    }
    std::vector<int64_t> candidates;
    candidates.reserve(static_cast<size_t>(std::count(used.begin(), used.end(), true)));
    for (size_t n = 0; n < used.size(); ++n)
      if (used[n]) candidates.push_back(static_cast<int64_t>(n + 1));
    view = mapper.view(refDim, candidates);
  } else {
    // The results are dropped on purpose: this pass runs for the checks inside `describe`, so a
    // bad node is reported with its element index before the mapper sees the words.
    for (size_t i = 0; i < numElements; ++i) describe(i);
    view = mapper.view(refDim, nodeWords);
  }

  grid.elementTypes.reserve(numElements);
  grid.offsets.reserve(numElements + 1);
  // maxNodes only sizes this reservation; smaller shapes in a mixed grid use less of it.
  grid.connectivity.reserve(numElements * static_cast<size_t>(maxNodes));
  // The leading 0 lets element i span offsets[i] to offsets[i + 1]. A hexahedron followed by a
  // four-node tetrahedron gives 0, 8, 12.
  grid.offsets.push_back(0);
  parts.reserve(numElements);
  for (size_t i = 0; i < numElements; ++i) {
    const Element e = describe(i);
    grid.elementTypes.push_back(kvbase::grid::code(e.type));
    // The first pass put every node written here into the view, so the lookup does not yield the
    // -1 that marks unused nodes.
    for (int k = 0; k < e.count; ++k) grid.connectivity.push_back(view.localIndex[static_cast<size_t>(e.nodes[k] - 1)]);
    grid.offsets.push_back(grid.offsets.back() + e.count);
    parts.push_back(e.part);
  }

  const auto dim = static_cast<size_t>(numDim);
  grid.coordinates.reserve(view.nodes.size() * dim);
  // Coordinates follow the order of view.nodes, which is the order the connectivity positions
  // refer to. With three dimensions, node 4 is copied from values 9 to 11 of the full coordinate
  // array.
  for (int64_t n : view.nodes) {
    const auto first = allCoordinates.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(n - 1) * dim);
    grid.coordinates.insert(grid.coordinates.end(), first, first + static_cast<std::ptrdiff_t>(dim));
  }
}

}  // namespace

std::vector<int64_t> GridTraits::connectivity(const d3plot::GridParser& gridParser,
                                              const d3plot::ExtraSolidNodes& extraNodes) {
  std::span<const int64_t> solids = gridParser.solidConnectivity();
  std::span<const int64_t> thickShells = gridParser.thickShellConnectivity();
  std::span<const int64_t> extra = extraNodes.nodes();
  const size_t numSolids = solids.size() / solidWords;
  // The loop below reads extra[2 * i] and extra[2 * i + 1] for each solid, so there must be one
  // pair per solid.
  if (extra.size() / 2 != numSolids) throw std::runtime_error("(EE) GridTraits::connectivity::numTet10 != numNEL8");

  const size_t numThickShells = thickShells.size() / solidWords;
  std::vector<int64_t> records;
  records.reserve((numSolids + numThickShells) * tenNodeSolidWords);
  for (size_t i = 0; i < numSolids; ++i) {
    const auto w = solids.subspan(i * solidWords, solidWords);
    // The part word moves from index 8 to index 10 to make room for the two extra nodes.
    records.insert(records.end(), w.begin(), w.begin() + 8);
    records.push_back(extra[2 * i]);
    records.push_back(extra[2 * i + 1]);
    records.push_back(w[8]);
  }
  for (size_t i = 0; i < numThickShells; ++i) {
    const auto w = thickShells.subspan(i * solidWords, solidWords);
    records.insert(records.end(), w.begin(), w.begin() + 8);
    // Two equal zeros fail the w[8] != w[9] test in initializeSolids_, so a thick shell is not
    // taken for a ten-node tetrahedron.
    records.push_back(0);
    records.push_back(0);
    records.push_back(w[8]);
  }
  return records;
}

Grids::Grids(const d3plot::HeaderData& header, const d3plot::GridParser& gridParser,
             const d3plot::ExtraSolidNodes* extraSolidNodes, const d3plot::DESGeometryParser* desGeometry)
    : numDim_(d3plot::numDim(header)), nodeMapper_(static_cast<uint64_t>(gridParser.numAllNodes())) {
  // Both classes share grid 3, so either one triggers the build and both are checked. A class
  // announced with 0 records must then also hold 0 words.
  if (header.numSolids() > 0 || header.numThickShells() > 0) {
    checkRecordCount(gridParser.solidConnectivity().size(), solidWords, header.numSolids(), "solid");
    checkRecordCount(gridParser.thickShellConnectivity().size(), solidWords, header.numThickShells(), "thick shell");
    initializeSolids_(gridParser, extraSolidNodes);
  }
  if (header.numShells() > 0) {
    checkRecordCount(gridParser.shellConnectivity().size(), shellWords, header.numShells(), "shell");
    initializeShells_(gridParser);
  }
  if (header.numBeams() > 0) {
    checkRecordCount(gridParser.beamConnectivity().size(), beamWords, header.numBeams(), "beam");
    initializeBeamGrid_(gridParser);
  }
  if (desGeometry != nullptr) initializeParticles_(gridParser, *desGeometry);

  for (size_t d = 0; d < elementParts_.size(); ++d) {
    if (!elementParts_[d]) continue;
    // Works on a copy because elementParts_ has to stay in element order: parts 3, 1, 3 remain
    // there while uniqueParts_ receives 1, 3.
    auto unique = std::make_unique<std::vector<int64_t>>(*elementParts_[d]);
    std::sort(unique->begin(), unique->end());
    unique->erase(std::unique(unique->begin(), unique->end()), unique->end());
    uniqueParts_[d] = std::move(unique);
  }

  // Needs the beam grid built above, since lengths are measured from its connectivity and
  // coordinates.
  if (header.numBeams() > 0) initializeBeams_(gridParser.beamConnectivity());
}

// Solids come first and thick shells follow under one running element index, in both branches;
// element parts use the same order.
void Grids::initializeSolids_(const d3plot::GridParser& gridParser, const d3plot::ExtraSolidNodes* extraSolidNodes) {
  constexpr size_t dim = 3;
  elementParts_[dim] = std::make_unique<std::vector<int64_t>>();
  grids_[dim] = std::make_unique<Grid>();
  const uint64_t numNodes = nodeMapper_.numNodes();
  const size_t numSolids = gridParser.solidConnectivity().size() / solidWords;
  const size_t numThickShells = gridParser.thickShellConnectivity().size() / solidWords;
  const auto elementClass = [&](size_t i) { return i < numSolids ? "solid" : "thick shell"; };
  // Turns the running index back into one within its class for error texts: with 100 solids,
  // element 103 is thick shell 3.
  const auto classIndex = [&](size_t i) { return i < numSolids ? i : i - numSolids; };

  if (extraSolidNodes != nullptr) {
    // `describe` refers to this vector, so it has to live until buildGrid returns.
    const std::vector<int64_t> records = GridTraits::connectivity(gridParser, *extraSolidNodes);
    const auto describe = [&](size_t i) {
      const auto w = std::span<const int64_t>(records).subspan(i * tenNodeSolidWords, tenNodeSolidWords);
      // A ten-node tetrahedron needs words 7, 8 and 9 to differ pairwise. A record with 0 0 as
      // extra nodes fails this and is classified by its first eight words instead.
      const bool tetra10 = w[7] != w[8] && w[8] != w[9] && w[7] != w[9];
      const Element e = fromRecord(tetra10 ? ElementType::Tetra10 : eightNodeType(w), w, w[10]);
      checkNodes(e, elementClass(i), classIndex(i), numNodes);
      // Extra nodes a solid does not use are left out of the grid; they may be 0 but never another
      // number outside the database. Thick shells carry zero words there by construction.
      if (!tetra10 && i < numSolids)
        for (int k : {8, 9})
          if (w[k] != 0 && !validNode(w[k], numNodes)) badNode(elementClass(i), classIndex(i), w[k], numNodes);
      return e;
    };
    buildGrid(*grids_[dim], *elementParts_[dim], nodeMapper_, dim, numSolids + numThickShells, 10,
              gridParser.coordinates(), numDim_, describe);
    return;
  }

  const std::span<const int64_t> solids = gridParser.solidConnectivity();
  const std::span<const int64_t> thickShells = gridParser.thickShellConnectivity();
  // Reads straight from the two spans, with no merged copy, because both classes share the
  // nine-word layout here.
  const auto describe = [&](size_t i) {
    const auto w = i < numSolids ? solids.subspan(i * solidWords, solidWords)
                                 : thickShells.subspan((i - numSolids) * solidWords, solidWords);
    const Element e = fromRecord(eightNodeType(w), w, w[8]);
    checkNodes(e, elementClass(i), classIndex(i), numNodes);
    return e;
  };
  buildGrid(*grids_[dim], *elementParts_[dim], nodeMapper_, dim, numSolids + numThickShells, 8,
            gridParser.coordinates(), numDim_, describe);
}

void Grids::initializeShells_(const d3plot::GridParser& gridParser) {
  constexpr size_t dim = 2;
  elementParts_[dim] = std::make_unique<std::vector<int64_t>>();
  grids_[dim] = std::make_unique<Grid>();
  const uint64_t numNodes = nodeMapper_.numNodes();
  const std::span<const int64_t> shells = gridParser.shellConnectivity();
  const auto describe = [&](size_t i) {
    const auto w = shells.subspan(i * shellWords, shellWords);
    // A triangle repeats its third node as the fourth: 4 7 9 9 becomes a Tria3 with nodes 4 7 9.
    const Element e = fromRecord(w[2] == w[3] ? ElementType::Tria3 : ElementType::Quad4, w, w[4]);
    checkNodes(e, "shell", i, numNodes);
    return e;
  };
  buildGrid(*grids_[dim], *elementParts_[dim], nodeMapper_, dim, shells.size() / shellWords, 4,
            gridParser.coordinates(), numDim_, describe);
}

void Grids::initializeBeamGrid_(const d3plot::GridParser& gridParser) {
  constexpr size_t dim = 1;
  elementParts_[dim] = std::make_unique<std::vector<int64_t>>();
  grids_[dim] = std::make_unique<Grid>();
  const uint64_t numNodes = nodeMapper_.numNodes();
  const std::span<const int64_t> beams = gridParser.beamConnectivity();
  const auto describe = [&](size_t i) {
    const auto w = beams.subspan(i * beamWords, beamWords);
    // Segment2 takes words 0 and 1 as the end nodes. Word 2, the orientation node, is neither
    // checked nor added to the grid.
    const Element e = fromRecord(ElementType::Segment2, w, w[5]);
    checkNodes(e, "beam", i, numNodes);
    return e;
  };
  // The whole records go along as node words because the mapper expects six-word beam records for
  // dimension 1 and would misread a plain node list. They are not empty here, as the constructor
  // requires at least one beam and a matching word count.
  buildGrid(*grids_[dim], *elementParts_[dim], nodeMapper_, dim, beams.size() / beamWords, 2,
            gridParser.coordinates(), numDim_, describe, beams);
}

void Grids::initializeParticles_(const d3plot::GridParser& gridParser, const d3plot::DESGeometryParser& desGeometry) {
  constexpr size_t dim = 0;
  elementParts_[dim] = std::make_unique<std::vector<int64_t>>();
  grids_[dim] = std::make_unique<Grid>();
  const uint64_t numNodes = nodeMapper_.numNodes();
  const auto particles = desGeometry.particles();
  const auto describe = [&](size_t i) {
    Element e;
    e.type = ElementType::Point;
    e.count = 1;
    // A particle is a one-node element, so its connectivity entry is simply the position of its
    // node in the grid.
    e.nodes[0] = particles[i].node;
    e.part = particles[i].partId;
    checkNodes(e, "DES particle", i, numNodes);
    return e;
  };
  buildGrid(*grids_[dim], *elementParts_[dim], nodeMapper_, dim, particles.size(), 1, gridParser.coordinates(),
            numDim_, describe);
}

// A refDim above 3 throws from `at`, while a valid one without a grid gets the error below;
// hasGrid tells beforehand.
kvbase::grid::GridProxy Grids::proxy(size_t refDim) const {
  const Grid* grid = grids_.at(refDim).get();
  if (grid == nullptr)
    throw std::runtime_error("app::Grids::proxy: no grid for refDim=" + std::to_string(refDim));
  kvbase::grid::GridProxy p;
  p.numDim = static_cast<uint64_t>(numDim_);
  p.refDim = refDim;
  p.numElements = grid->elementTypes.size();
  // The node count is not stored but follows from the coordinates: 12 values in three dimensions
  // are 4 nodes.
  p.numNodes = grid->coordinates.size() / static_cast<size_t>(numDim_);
  if (p.numElements > 0) {
    p.coordinates = grid->coordinates.data();
    p.elementTypes = grid->elementTypes.data();
    p.offsets = grid->offsets.data();
    p.connectivity = grid->connectivity.data();
  }
  return p;
}

// Unlike proxy, a missing grid is no error here and counts as 0 parts.
uint64_t Grids::numParts(size_t refDim) const {
  const auto& unique = uniqueParts_.at(refDim);
  return unique ? unique->size() : 0;
}

// Walks grid elements and raw records side by side, which works because buildGrid writes the beams
// in record order.
void Grids::initializeBeams_(std::span<const int64_t> beamRecords) {
  const Grid* grid = grids_[1].get();
  if (grid == nullptr) throw std::runtime_error("app::Grids::initializeBeams_::Proxy for beams not available");
  const size_t numBeams = grid->elementTypes.size();
  const auto dim = static_cast<size_t>(numDim_);

  BeamProperties props;
  for (auto* list : {&props.length, &props.width, &props.height}) list->reserve(numBeams);
  for (auto* list : {&props.type, &props.matid, &props.orientationNode}) list->reserve(numBeams);
  for (size_t i = 0; i < numBeams; ++i) {
    const auto w = beamRecords.subspan(i * beamWords, beamWords);
    // Connectivity already holds 0-based grid positions, so a and b index the grid's coordinates
    // directly, without the n - 1 step database numbers need.
    const auto a = static_cast<size_t>(grid->connectivity[static_cast<size_t>(grid->offsets[i])]);
    const auto b = static_cast<size_t>(grid->connectivity[static_cast<size_t>(grid->offsets[i]) + 1]);
    double sum = 0.0;
    for (size_t c = 0; c < dim; ++c) {
      const double d = grid->coordinates[b * dim + c] - grid->coordinates[a * dim + c];
      sum += d * d;
    }
    // End points (0, 0, 0) and (3, 4, 0) give a length of 5.
    const double length = std::sqrt(sum);
    props.length.push_back(length);

    // Orientation words of 1e9 and above (and negative ones, read unsigned) mark "no orientation node".
    const auto orientation = static_cast<uint64_t>(w[2]);
    props.orientationNode.push_back(orientation >= 1000000000ull ? 1000000000 : static_cast<int64_t>(orientation));
    // Word 3 packs two values: the low six bits are the type and the rest is the width word. For
    // 3202, which is 50 * 64 + 2, the type is 2 and the width word 50.
    props.type.push_back(w[3] & 63);
    const int64_t widthWord = w[3] >> 6;
    // The word divides 100 times the length, so length 5 and width word 50 give 10. Zero is caught
    // first to avoid dividing by it and yields a width of 0.
    props.width.push_back(widthWord == 0 ? 0.0 : length * 100.0 / static_cast<double>(static_cast<uint64_t>(widthWord)));
    props.height.push_back(w[4] == 0 ? 0.0 : length * 100.0 / static_cast<double>(w[4]));
    // The same word that the beam grid stores as the element's part.
    props.matid.push_back(w[5]);
  }
  // Assigned only after the loop, so the optional is either empty or holds complete lists.
  beamProperties_ = std::move(props);
}

}  // namespace app
