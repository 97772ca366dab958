/*
 * Checks the element table, the text for an unknown element code and the helpers that work on a
 * GridProxy, using small grids built by hand whose sizes can be counted from the arrays.
 */
#include "reader/base/grid.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using namespace kvbase::grid;

TEST(Grid, ElementTableMatchesCodes) {
  for (size_t i = 0; i < elementInfo.size(); ++i) EXPECT_EQ(code(elementInfo[i].type), i);
  EXPECT_EQ(elementApply(ElementType::Hexa8), 8);
  EXPECT_EQ(elementApply(ElementType::Pyramid13), 13);
  std::ostringstream out;
  out << ElementType::Tetra10;
  EXPECT_EQ(out.str(), "Tetra10");
}

TEST(Grid, UnknownElementTypeNamesTheCode) {
  try {
    elementApply(19);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "kvbase::grid::operator<<:'19' Unknown element type!");
  }
}

TEST(Grid, MixedConnectivityCountsPolyNodeWords) {
  std::vector<uint64_t> types{code(ElementType::Point), code(ElementType::Segment2), code(ElementType::Hexa8)};
  std::vector<int64_t> offsets{0, 1, 3};
  // The offsets are where each element starts: 1, 2 and 8 node ids make the 11 entries.
  std::vector<int64_t> conn{0, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7};
  std::vector<double> coords(24, 0.0);
  GridProxy g{3, 3, 3, 8, coords.data(), types.data(), offsets.data(), conn.data()};
  EXPECT_EQ(mixedConnectivitySize(g), 16u);
  auto hexa = elementNodes(2, g);
  ASSERT_EQ(hexa.size(), 8u);
  // The hexahedron starts at offset 3, so its last node is conn[10].
  EXPECT_EQ(hexa[7], 7);
  EXPECT_FALSE(isEmpty(g));
}

TEST(Grid, EmptyDescriptorAndIds) {
  GridProxy empty{3, 2, 0, 0, nullptr, nullptr, nullptr, nullptr};
  EXPECT_TRUE(isEmpty(empty));
  EXPECT_EQ(mixedConnectivitySize(empty), 0u);
  // The second field comes first in the id, then the first field.
  EXPECT_EQ(gridId(empty), "23");
  EXPECT_EQ(gridId(GridProxy{3, 0}), "03");
}
