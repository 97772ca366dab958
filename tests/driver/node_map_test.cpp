/*
 * Checks how app::NodeMapper turns 1-based node numbers into two arrays per dimension: the sorted
 * unique nodes, and a table that gives a node's position in that list, or -1. A view call with
 * words builds the maps of its dimension, while a call without words reads what an earlier one
 * built. Each test therefore makes its own mapper, sized by the highest node number it accepts,
 * and builds before it reads.
 */
#include "driver/node_map.hpp"
#include "tests/support/case_names.hpp"
#include "tests/support/error_capture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// std::span has no operator==, so the views are copied into vectors for EXPECT_EQ.
std::vector<int64_t> toVector(std::span<const int64_t> s) { return {s.begin(), s.end()}; }

using mirovell::test::errorOf;

}  // namespace

TEST(NodeMapper, BeamsTakeOnlyTheirEndNodes) {
  app::NodeMapper mapper(20);
  // end nodes 5-9, 9-12, 5-12; orientation nodes 17, 18, 19 and parts 3, 4, 3 must not appear
  const std::vector<int64_t> beams{5, 9, 17, 0, 0, 3, 9, 12, 18, 0, 0, 4, 5, 12, 19, 0, 0, 3};
  auto view = mapper.view(1, beams);
  EXPECT_EQ(toVector(view.nodes), (std::vector<int64_t>{5, 9, 12}));
  ASSERT_EQ(view.localIndex.size(), 20u);
  for (size_t i = 0; i < 20; ++i) {
    // Entry i belongs to node i + 1, so nodes 5, 9 and 12 sit at entries 4, 8 and 11.
    int64_t expected = i == 4 ? 0 : i == 8 ? 1 : i == 11 ? 2 : -1;
    EXPECT_EQ(view.localIndex[i], expected) << "entry " << i;
  }
  auto again = mapper.view(1);
  // Equal addresses show that a later read hands out the stored maps and not a fresh copy.
  EXPECT_EQ(again.nodes.data(), view.nodes.data());
  EXPECT_EQ(again.localIndex.data(), view.localIndex.data());
}

TEST(NodeMapper, OtherDimensionsTakeEveryWordSortedAndUnique) {
  app::NodeMapper mapper(10);
  const std::vector<int64_t> words{7, 3, 3, 10, 1, 7};
  auto view = mapper.view(2, words);
  EXPECT_EQ(toVector(view.nodes), (std::vector<int64_t>{1, 3, 7, 10}));
  EXPECT_EQ(toVector(view.localIndex), (std::vector<int64_t>{0, -1, 1, -1, -1, -1, 2, -1, -1, 3}));
  // the maps of the dimensions are independent
  auto solids = mapper.view(3, std::vector<int64_t>{2});
  EXPECT_EQ(toVector(solids.nodes), (std::vector<int64_t>{2}));
  EXPECT_EQ(toVector(mapper.view(2).nodes), (std::vector<int64_t>{1, 3, 7, 10}));
}

TEST(NodeMapper, BeamWordsNotMultipleOfSixFail) {
  app::NodeMapper mapper(20);
  // 13 words are two beams of six and one left over; node 1 is in range, so only the length can be
  // refused.
  std::vector<int64_t> words(13, 1);
  EXPECT_EQ(errorOf([&] { mapper.view(1, words); }),
            "app::NodeMapper::initialize_:Connectivity for beams must be divisble by 6");
}

TEST(NodeMapper, SecondBuildOfADimensionFails) {
  app::NodeMapper mapper(4);
  mapper.view(2, std::vector<int64_t>{1, 2, 3});
  EXPECT_EQ(errorOf([&] { mapper.view(2, std::vector<int64_t>{4}); }),
            "app::NodeMapper::initialize_:Maps are not empty for refDim=2");
  // The refused second build must not add node 4 or clear the first maps.
  EXPECT_EQ(toVector(mapper.view(2).nodes), (std::vector<int64_t>{1, 2, 3}));
}

TEST(NodeMapper, ViewOfUnbuiltOrEmptyMapFails) {
  app::NodeMapper mapper(4);
  EXPECT_EQ(errorOf([&] { (void)mapper.view(0); }), "app::NodeMapper::view:Maps are empty for refDim=0");
  // An empty list builds nothing, so the error is that of reading an unbuilt map.
  EXPECT_EQ(errorOf([&] { mapper.view(0, std::vector<int64_t>{}); }),
            "app::NodeMapper::view:Maps are empty for refDim=0");
}

TEST(NodeMapper, DimensionOutsideZeroToThreeIsOutOfRange) {
  app::NodeMapper mapper(4);
  EXPECT_THROW((void)mapper.view(4), std::out_of_range);
  EXPECT_THROW(mapper.view(4, std::vector<int64_t>{1}), std::out_of_range);
}

struct BadNode {
  size_t refDim;
  std::vector<int64_t> words;
  // The whole message; its position counts node words only, so 99 at index 7 of the beam words is
  // node word 3.
  std::string text;
};

class NodeMapperBadNode : public ::testing::TestWithParam<BadNode> {};

TEST_P(NodeMapperBadNode, IsRefusedAndLeavesTheMapUnbuilt) {
  const auto& c = GetParam();
  app::NodeMapper mapper(5);
  EXPECT_EQ(errorOf([&] { mapper.view(c.refDim, c.words); }), c.text);
  // Nodes accepted before the bad one, such as 1 and 2 in {1, 2, 0, 3}, must not stay behind.
  EXPECT_THROW((void)mapper.view(c.refDim), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(
    NodeMapper, NodeMapperBadNode,
    ::testing::Values(
        BadNode{2, {1, 2, 0, 3}, "app::NodeMapper::initialize_:Node number 0 (node word 2) is outside 1..5 for refDim=2"},
        BadNode{3, {1, 6}, "app::NodeMapper::initialize_:Node number 6 (node word 1) is outside 1..5 for refDim=3"},
        BadNode{0, {-3}, "app::NodeMapper::initialize_:Node number -3 (node word 0) is outside 1..5 for refDim=0"},
        // the end nodes of the second beam are node words 2 and 3
        BadNode{1, {1, 2, 9, 9, 9, 9, 3, 99, 9, 9, 9, 9},
                "app::NodeMapper::initialize_:Node number 99 (node word 3) is outside 1..5 for refDim=1"}),
                         [](const auto& info) { return "refDim" + std::to_string(info.param.refDim) + "_" + mirovell::test::caseName(::testing::PrintToString(info.param.words)); });
