#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "driver/node_map.hpp"
#include "reader/base/grid.hpp"
#include "reader/result_model.hpp"

namespace ascii {
class Parser;
}

namespace app {

// Adds the nodal vector field "SPCFORC" to the states of the solid grid (solids and thick shells):
// for each grid node the force of the spcforc table valid at the state's time, or the configured
// default force for nodes the table does not list. While the valid table stays the same, the field
// links to the step that received its values instead of repeating them.
class AsciiStateHook {
 public:
  // `parser` is the conversion's holder, read at every call; it may be empty, and then nothing is
  // added. `userNodeNumbers` is the database's user node numbering (NUSERN: entry n-1 is the
  // number the solver input gave node n), which the spcforc file uses; empty means node n is
  // numbered n. The holder must outlive the hook.
  explicit AsciiStateHook(const std::unique_ptr<ascii::Parser>& parser,
                          std::vector<int64_t> userNodeNumbers = {});

  // `view` is the grid's node map (grid node k is database node view.nodes[k]); `step` is the
  // index under which the conversion writes this state. Nodes of the file that the grid does not
  // hold are ignored. Throws std::runtime_error when the view does not fit the grid or a grid node
  // has no user number.
  void apply(const kvbase::grid::GridProxy& grid, const NodeMapper::View& view,
             d3plot::detail::State_<double>& state, uint64_t step);

 private:
  const std::unique_ptr<ascii::Parser>& parser_;
  std::vector<int64_t> userNodeNumbers_;
  std::optional<double> lastTime_;
  uint64_t lastStep_ = 0;
};

}  // namespace app
