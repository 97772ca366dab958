/*
 * Looks up element types by code and sizes the mixed-topology stream, with elementName as the
 * shared range check.
 */
#include "reader/base/grid.hpp"

#include <stdexcept>

namespace kvbase::grid {

// The code is unsigned, so a negative number cast to it becomes huge and is refused too.
std::string_view elementName(uint64_t code) {
  if (code >= elementInfo.size())
    throw std::runtime_error("kvbase::grid::operator<<:'" + std::to_string(code) + "' Unknown element type!");
  return elementInfo[code].name;
}

std::ostream& operator<<(std::ostream& out, ElementType type) { return out << elementName(code(type)); }

int elementApply(uint64_t code) {
  elementName(code);  // the unknown-type error names the code
  return elementInfo[code].nodes;
}

uint64_t mixedConnectivitySize(const GridProxy& g) {
  if (g.numElements == 0) return 0;
  uint64_t sum = 0;
  for (uint64_t i = 0; i < g.numElements; ++i) {
    uint64_t t = g.elementTypes[i];
    sum += static_cast<uint64_t>(elementApply(t));
    if (carriesNodeCount(t)) sum += 1;
  }
  // Adds the type words: one Hexa8 and one Segment2 give 8 + (2 + 1) + 2 = 13.
  return sum + g.numElements;
}

std::string gridId(const GridProxy& g) { return std::to_string(g.refDim) + std::to_string(g.numDim); }

}  // namespace kvbase::grid
