#include "driver/ascii/state_hook.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "driver/ascii/parser.hpp"

namespace app {

AsciiStateHook::AsciiStateHook(const std::unique_ptr<ascii::Parser>& parser, std::vector<int64_t> userNodeNumbers)
    : parser_(parser), userNodeNumbers_(std::move(userNodeNumbers)) {}

void AsciiStateHook::apply(const kvbase::grid::GridProxy& grid, const NodeMapper::View& view,
                           d3plot::detail::State_<double>& state, uint64_t step) {
  if (!parser_ || !parser_->spcforc()) return;
  // Constraint forces belong to the solid grid only; particles, beams and shells never get them.
  if (grid.numDim != 3 || grid.refDim != 3) return;
  const Spcforc& spcforc = *parser_->spcforc();
  // A file without blocks has been reported when it was read.
  if (spcforc.blocks().empty()) return;

  if (view.nodes.size() != grid.numNodes)
    throw std::runtime_error(fmt::format("AsciiStateHook::apply: the node map holds {} nodes, the grid {}",
                                         view.nodes.size(), grid.numNodes));

  const double valid = spcforc.timeAtOrBefore(state.time);
  const ForceTable& table = spcforc.view(valid);

  d3plot::detail::Field_<double> field;
  field.center = d3plot::Center::Node;
  field.name = "SPCFORC";
  field.refDim = 3;
  field.spaceDim = 3;
  field.shapeRank = 1;
  field.shape = {3};
  field.values.assign(grid.numNodes * 3, 0.0);

  if (!lastTime_ || valid > *lastTime_) {
    const std::array<double, 3>& fallback = parser_->parameters().spcforc.default_force;
    for (size_t k = 0; k < view.nodes.size(); ++k) {
      const int64_t node = view.nodes[k];  // 1-based database node
      int64_t number = node;
      if (!userNodeNumbers_.empty()) {
        if (node < 1 || static_cast<uint64_t>(node) > userNodeNumbers_.size())
          throw std::runtime_error(fmt::format(
              "AsciiStateHook::apply: node {} has no user number (the user numbering lists {} nodes)", node,
              userNodeNumbers_.size()));
        number = userNodeNumbers_[node - 1];
      }
      std::array<double, 3> force;
      // The file keys its tables by the solver's node number minus one; numbers below 1 are never listed.
      if (number < 1 || !forceOf(table, number - 1, force)) force = fallback;
      std::copy(force.begin(), force.end(), field.values.begin() + 3 * k);
    }
    // Later states link here only once the values are complete.
    lastTime_ = valid;
    lastStep_ = step;
  } else {
    field.link.to(lastStep_);
  }
  state.addField(std::move(field));
}

}  // namespace app
