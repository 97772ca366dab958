#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace app {

// Per reference dimension (0 particles, 1 beams, 2 shells, 3 solids with thick shells): the database
// node numbers a grid uses and the inverse map from a database node number to the grid's node position.
// The state reader cuts every nodal field down to `nodes`, so nodal values and grid nodes share one order.
class NodeMapper {
 public:
  // Read-only pair of one built map; refers into the mapper and is valid while the mapper lives.
  struct View {
    std::span<const int64_t> nodes;       // distinct 1-based database node numbers, ascending
    std::span<const int64_t> localIndex;  // entry n-1: position of node n in `nodes`, or -1
  };

  explicit NodeMapper(uint64_t numNodes);
  NodeMapper(const NodeMapper&) = delete;
  NodeMapper& operator=(const NodeMapper&) = delete;

  // Builds the map of refDim from `words` and returns its view. For refDim 1 the words are whole
  // six-word beam records (only the two end nodes are taken); otherwise every word is a node number.
  // Every node number taken must lie in 1..numNodes.
  View view(size_t refDim, std::span<const int64_t> words);
  // The view of a map that is already built.
  View view(size_t refDim) const;

  uint64_t numNodes() const { return numNodes_; }

 private:
  struct Map {
    std::vector<int64_t> nodes;
    std::vector<int64_t> localIndex;
  };
  void initialize_(size_t refDim, std::span<const int64_t> words);

  uint64_t numNodes_;
  std::array<Map, 4> maps_;
};

}  // namespace app
