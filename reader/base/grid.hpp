#pragma once
#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace kvbase::grid {

enum class ElementType : uint64_t {
  Point = 0, Segment2, Segment3, Segment4, Tria3, Tria6, Tria10, Quad4, Quad8, Quad9, Quad16,
  Tetra4, Tetra10, Hexa8, Hexa20, Prism6, Prism15, Pyramid5, Pyramid13
};

struct ElementInfo {
  ElementType type;
  std::string_view name;
  int nodes;
};

// Indexed by the element type code.
inline constexpr std::array elementInfo{
    ElementInfo{ElementType::Point, "Point", 1},         ElementInfo{ElementType::Segment2, "Segment2", 2},
    ElementInfo{ElementType::Segment3, "Segment3", 3},   ElementInfo{ElementType::Segment4, "Segment4", 4},
    ElementInfo{ElementType::Tria3, "Tria3", 3},         ElementInfo{ElementType::Tria6, "Tria6", 6},
    ElementInfo{ElementType::Tria10, "Tria10", 10},      ElementInfo{ElementType::Quad4, "Quad4", 4},
    ElementInfo{ElementType::Quad8, "Quad8", 8},         ElementInfo{ElementType::Quad9, "Quad9", 9},
    ElementInfo{ElementType::Quad16, "Quad16", 16},      ElementInfo{ElementType::Tetra4, "Tetra4", 4},
    ElementInfo{ElementType::Tetra10, "Tetra10", 10},    ElementInfo{ElementType::Hexa8, "Hexa8", 8},
    ElementInfo{ElementType::Hexa20, "Hexa20", 20},      ElementInfo{ElementType::Prism6, "Prism6", 6},
    ElementInfo{ElementType::Prism15, "Prism15", 15},    ElementInfo{ElementType::Pyramid5, "Pyramid5", 5},
    ElementInfo{ElementType::Pyramid13, "Pyramid13", 13},
};
static_assert(elementInfo.size() == 19);

constexpr uint64_t code(ElementType t) { return static_cast<uint64_t>(t); }

// A grid handed to the writer without copying its arrays. Owns nothing: the arrays belong to
// whoever built the descriptor and must outlive every copy of it.
struct GridProxy {
  uint64_t numDim = 0;
  uint64_t refDim = 0;
  uint64_t numElements = 0;
  uint64_t numNodes = 0;
  const double* coordinates = nullptr;    // numNodes x numDim
  const uint64_t* elementTypes = nullptr; // numElements codes
  const int64_t* offsets = nullptr;       // numElements starts into connectivity
  const int64_t* connectivity = nullptr;
};

// Writes the type's name; throws for a code outside 0..18.
std::ostream& operator<<(std::ostream& out, ElementType type);
std::string_view elementName(uint64_t code);
// Node count of the type; throws for a code outside 0..18.
int elementApply(uint64_t code);
inline int elementApply(ElementType type) { return elementApply(code(type)); }

inline uint64_t elementType(uint64_t i, const GridProxy& g) { return g.elementTypes[i]; }
inline std::span<const int64_t> elementNodes(uint64_t i, const GridProxy& g) {
  return {g.connectivity + g.offsets[i], static_cast<size_t>(elementApply(g.elementTypes[i]))};
}
inline bool isEmpty(const GridProxy& g) { return g.numElements == 0; }
// Point and Segment2 are written as poly-vertex and poly-line, which carry their node count in the
// XDMF mixed-topology stream.
constexpr bool carriesNodeCount(uint64_t typeCode) {
  return typeCode == code(ElementType::Point) || typeCode == code(ElementType::Segment2);
}
// Length of the XDMF mixed-topology stream: per element one type word and its nodes, plus the node
// count of the types that carry one.
uint64_t mixedConnectivitySize(const GridProxy& g);
// refDim then numDim, e.g. "33" for solids in a 3-D model.
std::string gridId(const GridProxy& g);

}  // namespace kvbase::grid
