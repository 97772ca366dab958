/*
 * Builds, for each reference dimension, the sorted list of database nodes in use and its inverse,
 * and hands both out as spans. The building `view` must run once per dimension before the const
 * `view` can serve it, and the stored vectors are not changed afterwards, which keeps the spans
 * valid.
 */
#include "driver/node_map.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace app {

namespace {
constexpr size_t beamRecordWords = 6;
}  // namespace

NodeMapper::NodeMapper(uint64_t numNodes) : numNodes_(numNodes) {}

void NodeMapper::initialize_(size_t refDim, std::span<const int64_t> words) {
  Map& map = maps_.at(refDim);
  // A second build would replace vectors that earlier views still point into, so it is refused.
  if (!map.nodes.empty() || !map.localIndex.empty())
    throw std::runtime_error("app::NodeMapper::initialize_:Maps are not empty for refDim=" + std::to_string(refDim));

  std::vector<int64_t> candidates;
  if (refDim == 1) {
    if (words.size() % beamRecordWords != 0)
      throw std::runtime_error("app::NodeMapper::initialize_:Connectivity for beams must be divisble by 6");
    candidates.reserve(words.size() / beamRecordWords * 2);
    // Words 2 to 5 of a beam record are not end nodes and must stay out of the list.
    for (size_t i = 0; i < words.size(); i += beamRecordWords) {
      candidates.push_back(words[i]);
      candidates.push_back(words[i + 1]);
    }
  } else {
    candidates.assign(words.begin(), words.end());
  }

  // A node number outside the database would index past the inverse map; refuse it before any
  // position is taken from it.
  for (size_t i = 0; i < candidates.size(); ++i) {
    const int64_t n = candidates[i];
    if (n < 1 || static_cast<uint64_t>(n) > numNodes_)
      throw std::runtime_error("app::NodeMapper::initialize_:Node number " + std::to_string(n) +
                               " (node word " + std::to_string(i) + ") is outside 1.." +
                               std::to_string(numNodes_) + " for refDim=" + std::to_string(refDim));
  }

  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  // One entry per database node: with 6 nodes and candidates 2 and 5 it becomes -1 0 -1 -1 1 -1.
  std::vector<int64_t> localIndex(numNodes_, -1);
  for (size_t k = 0; k < candidates.size(); ++k) localIndex[static_cast<size_t>(candidates[k] - 1)] = static_cast<int64_t>(k);

  map.nodes = std::move(candidates);
  map.localIndex = std::move(localIndex);
}

NodeMapper::View NodeMapper::view(size_t refDim, std::span<const int64_t> words) {
  initialize_(refDim, words);
  const Map& map = maps_[refDim];
  // An empty word list gets through initialize_ but leaves no nodes, and is reported here.
  if (map.nodes.empty() || map.localIndex.empty())
    throw std::runtime_error("app::NodeMapper::view:Maps are empty for refDim=" + std::to_string(refDim));
  return View{map.nodes, map.localIndex};
}

NodeMapper::View NodeMapper::view(size_t refDim) const {
  const Map& map = maps_.at(refDim);
  if (map.nodes.empty() || map.localIndex.empty())
    throw std::runtime_error("app::NodeMapper::view:Maps are empty for refDim=" + std::to_string(refDim));
  return View{map.nodes, map.localIndex};
}

}  // namespace app
