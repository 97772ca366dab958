/*
 * Writes small d3plot databases to a temporary folder, reads them back with the static readers and
 * checks the grids made from them, one per reference dimension: particles 0, beams 1, shells 2,
 * solids and thick shells together 3. A test fills a description; build() writes it, opens it as
 * Static and makes app::Grids. The checks then turn a grid's local node indexes back into database
 * node numbers through the node mapper. Tests in which making the grids must fail do these steps
 * themselves, so that only that call runs inside errorOf. Real databases are compared with their
 * raw connectivity records instead of literal values.
 */
#include "driver/grids.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "reader/address_handler.hpp"
#include "reader/control_words.hpp"
#include "reader/des_particles.hpp"
#include "reader/family_files.hpp"
#include "reader/geometry.hpp"
#include "reader/narbs.hpp"
#include "tests/support/d3plot_writer.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace t = mirovell::test;
using kvbase::grid::ElementType;

namespace {

using mirovell::test::errorOf;

// The static sections of a database, read the way the conversion reads them.
struct Static {
  // The initializers depend on each other: files needs the word size from parser, and address
  // needs its headers. The sections that may be absent are read in the body and stay null when the
  // header does not announce them.
  explicit Static(const fs::path& root)
      : parser(root), files(root, static_cast<uint64_t>(parser.wordSize())),
        address(parser.header(), parser.extraHeader(), parser.desHandler()) {
    const auto& h = parser.header();
    // NARBS comes before the extra solid nodes, whose reader takes it as an argument and gets null
    // when the database has none.
    if (h.NARBS != 0) narbs = std::make_unique<d3plot::NARBSData>(root, address);
    // A negative NEL8 announces solids with two extra node words each.
    if (h.NEL8 < 0) extra = std::make_unique<d3plot::ExtraSolidNodes>(root, address, narbs.get());
    geometry = std::make_unique<d3plot::GridParser>(files, address);
    if (parser.desHandler()) {
      // The particle geometry lies behind the grid section and, if there is one, the NARBS
      // section. Leaving out the NARBS size would make the parser start inside that section.
      const int64_t offset = address.geometryOffset(root) + address.sizeGridSection() +
                             (narbs ? address.sizeNARBS(narbs->header()) : 0);
      des = std::make_unique<d3plot::DESGeometryParser>(offset, root, address);
    }
  }
  // geometry is always there and is dereferenced. extra and des are handed over as the pointers
  // themselves, so that a null one tells Grids that the section is absent.
  std::unique_ptr<app::Grids> grids() const {
    return std::make_unique<app::Grids>(parser.header(), *geometry, extra, des);
  }

  // Members are initialized in the order of declaration, so parser must stay before files and
  // address, which are built from it.
  d3plot::HeaderParser parser;
  d3plot::FileHandler files;
  d3plot::AddressHandler address;
  std::unique_ptr<d3plot::NARBSData> narbs;
  std::unique_ptr<d3plot::ExtraSolidNodes> extra;
  std::unique_ptr<d3plot::GridParser> geometry;
  std::unique_ptr<d3plot::DESGeometryParser> des;
};

// n nodes on the x axis at x = 1 .. n.
std::vector<double> lineOfNodes(int n) {
  // x equals the node number, so a coordinate read back from a grid tells which database node it
  // came from.
  std::vector<double> c;
  for (int i = 1; i <= n; ++i) c.insert(c.end(), {double(i), 0.0, 0.0});
  return c;
}

// A database with nodes but no elements. Each test adds its element lists, and the counts in the
// header follow later from syncCounts.
t::D3plotDescription model(std::vector<double> coordinates) {
  t::D3plotDescription d;
  d.coordinates = std::move(coordinates);
  d.titles.parts = std::vector<t::TitleEntry>{};
  return d;
}

// Members are destroyed in reverse order: grids goes before the readers it was made from, and the
// folder goes last, after everything that was opened in it.
struct Written {
  t::TempDir dir{"grids_test"};
  t::WrittenD3plot files;
  std::unique_ptr<Static> opened;
  std::unique_ptr<app::Grids> grids;
};

// Takes the description by value because syncCounts changes it. The counts must be set before
// writing, as the tests fill only the lists. The result lives on the heap, so its members keep
// their addresses when the pointer is passed on.
std::unique_ptr<Written> build(t::D3plotDescription d) {
  t::syncCounts(d);
  auto w = std::make_unique<Written>();
  w->files = t::writeD3plot(w->dir.path(), d);
  w->opened = std::make_unique<Static>(w->files.root());
  w->grids = w->opened->grids();
  return w;
}

// std::span has no operator==, so the tests compare a copy.
std::vector<int64_t> toVector(std::span<const int64_t> s) { return {s.begin(), s.end()}; }

// The database node numbers of element i of a grid, in written order.
std::vector<int64_t> elementDatabaseNodes(const app::Grids& grids, size_t refDim, size_t i) {
  // The connectivity holds local indexes from 0, and view.nodes turns each into a database number
  // from 1. With nodes {4, 5, 6}, the local pair 1, 2 is the database pair 5, 6.
  const auto proxy = grids.proxy(refDim);
  const auto view = grids.nodeMapper().view(refDim);
  std::vector<int64_t> out;
  for (int64_t local : kvbase::grid::elementNodes(i, proxy)) out.push_back(view.nodes[static_cast<size_t>(local)]);
  return out;
}

ElementType typeOf(const app::Grids& grids, size_t refDim, size_t i) {
  return static_cast<ElementType>(grids.proxy(refDim).elementTypes[i]);
}

}  // namespace

TEST(Grids, ShellWithEqualThirdAndFourthNodeIsTria3) {
  // A shell record has five words, four nodes and the part. The second one, 5 6 2 2 with part 8,
  // repeats its last node and so becomes the triangle 5 6 2. Node 2 is shared with the first
  // shell, which leaves six grid nodes.
  auto d = model(lineOfNodes(6));
  d.shells = {1, 2, 3, 4, 7, 5, 6, 2, 2, 8};
  auto w = build(d);
  const auto& g = *w->grids;
  ASSERT_TRUE(g.hasGrid(2));
  const auto proxy = g.proxy(2);
  EXPECT_EQ(proxy.numElements, 2u);
  EXPECT_EQ(proxy.numNodes, 6u);
  EXPECT_EQ(typeOf(g, 2, 0), ElementType::Quad4);
  EXPECT_EQ(typeOf(g, 2, 1), ElementType::Tria3);
  // One offset more than there are elements: the quad takes entries 0 to 3, the triangle 4 to 6,
  // and 7 is the end.
  EXPECT_EQ(std::vector<int64_t>(proxy.offsets, proxy.offsets + 3), (std::vector<int64_t>{0, 4, 7}));
  EXPECT_EQ(elementDatabaseNodes(g, 2, 1), (std::vector<int64_t>{5, 6, 2}));
  EXPECT_EQ(*g.elementParts(2), (std::vector<int64_t>{7, 8}));
  EXPECT_EQ(*g.uniqueParts(2), (std::vector<int64_t>{7, 8}));
  EXPECT_EQ(g.numParts(2), 2u);
  EXPECT_FALSE(g.hasGrid(3));
  EXPECT_FALSE(g.hasGrid(1));
  // Without a grid, elementParts returns null rather than an empty list, so a caller must check
  // before dereferencing.
  EXPECT_EQ(g.elementParts(3), nullptr);
}

struct SolidCase {
  std::string label;
  std::vector<int64_t> record;  // 8 node words
  ElementType type;
  // Database node numbers in written order, with repeats kept. The pyramid 1 2 3 4 5 5 5 5 is
  // written as the prism 4 3 5 1 2 5: six entries on five distinct nodes.
  std::vector<int64_t> written;
};

class GridsSolid : public ::testing::TestWithParam<SolidCase> {};

TEST_P(GridsSolid, DegenerateRecordsBecomeTheirElementType) {
  const auto& c = GetParam();
  auto d = model(lineOfNodes(8));
  d.solids = c.record;
  // The ninth word of a solid record is its part.
  d.solids.push_back(4);
  auto w = build(d);
  const auto& g = *w->grids;
  EXPECT_EQ(typeOf(g, 3, 0), c.type);
  EXPECT_EQ(elementDatabaseNodes(g, 3, 0), c.written);
  // the grid holds exactly the distinct nodes of the record
  std::set<int64_t> distinct(c.record.begin(), c.record.end());
  // The set is sorted, so this checks the ascending order of the grid's node list as well as its
  // content.
  EXPECT_EQ(toVector(g.nodeMapper().view(3).nodes), std::vector<int64_t>(distinct.begin(), distinct.end()));
  EXPECT_EQ(*g.elementParts(3), (std::vector<int64_t>{4}));
}

// letters a..h stand for the nodes 1..8
INSTANTIATE_TEST_SUITE_P(
    Grids, GridsSolid,
    ::testing::Values(SolidCase{"Hexa8", {1, 2, 3, 4, 5, 6, 7, 8}, ElementType::Hexa8, {1, 2, 3, 4, 5, 6, 7, 8}},
                      SolidCase{"Tetra4", {1, 2, 3, 4, 4, 4, 4, 4}, ElementType::Tetra4, {1, 2, 3, 4}},
                      SolidCase{"Prism6", {1, 2, 3, 4, 5, 5, 6, 6}, ElementType::Prism6, {4, 3, 6, 1, 2, 5}},
                      SolidCase{"PyramidAsPrism6", {1, 2, 3, 4, 5, 5, 5, 5}, ElementType::Prism6, {4, 3, 5, 1, 2, 5}}),
    [](const auto& info) { return info.param.label; });

TEST(Grids, ThickShellsAloneMakeTheSolidGrid) {
  auto d = model(lineOfNodes(10));
  // Same layout as a solid, eight nodes and the part. Nodes 1 and 2 are left out on purpose, so
  // that local indexes and database numbers differ.
  d.thickShells = {3, 4, 5, 6, 7, 8, 9, 10, 2};
  auto w = build(d);
  const auto& g = *w->grids;
  ASSERT_TRUE(g.hasGrid(3));
  EXPECT_EQ(typeOf(g, 3, 0), ElementType::Hexa8);
  EXPECT_EQ(toVector(g.nodeMapper().view(3).nodes), (std::vector<int64_t>{3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(*g.elementParts(3), (std::vector<int64_t>{2}));
  // coordinates of the grid's own nodes only: x = 3 .. 10
  const auto proxy = g.proxy(3);
  ASSERT_EQ(proxy.numNodes, 8u);
  // Local node k is database node k + 3, whose x is also k + 3. Had the coordinates been taken
  // from the start of the database list, the first x would be 1.
  for (size_t k = 0; k < 8; ++k) EXPECT_EQ(proxy.coordinates[3 * k], double(k + 3));
}

TEST(Grids, SolidsComeBeforeThickShells) {
  // Different element types and parts on the two sides show which record came first in the shared
  // grid.
  auto d = model(lineOfNodes(12));
  d.solids = {1, 2, 3, 4, 4, 4, 4, 4, 1};
  d.thickShells = {5, 6, 7, 8, 9, 10, 11, 12, 2};
  auto w = build(d);
  const auto& g = *w->grids;
  EXPECT_EQ(g.proxy(3).numElements, 2u);
  EXPECT_EQ(typeOf(g, 3, 0), ElementType::Tetra4);
  EXPECT_EQ(typeOf(g, 3, 1), ElementType::Hexa8);
  EXPECT_EQ(*g.elementParts(3), (std::vector<int64_t>{1, 2}));
}

TEST(Grids, TenNodeSolidsAndThickShells) {
  auto d = model(lineOfNodes(20));
  // a 10-node tetrahedron, then a hexahedron whose extra words are 0 (not used)
  d.solids = {1, 2, 3, 4, 5, 6, 7, 8, 1, 11, 12, 13, 14, 15, 16, 17, 18, 2};
  // Two words per solid, in the order of the solids: 9 and 10 belong to the first, the zeros to
  // the second, which keeps its eight nodes.
  d.extraSolidNodes = {9, 10, 0, 0};
  d.thickShells = {19, 20, 11, 12, 15, 16, 17, 18, 3};
  auto w = build(d);
  const auto& g = *w->grids;
  ASSERT_EQ(g.proxy(3).numElements, 3u);
  EXPECT_EQ(typeOf(g, 3, 0), ElementType::Tetra10);
  // The last three nodes change places: the record ends 8, 9, 10 but is written 10, 8, 9.
  EXPECT_EQ(elementDatabaseNodes(g, 3, 0), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 10, 8, 9}));
  EXPECT_EQ(typeOf(g, 3, 1), ElementType::Hexa8);
  EXPECT_EQ(typeOf(g, 3, 2), ElementType::Hexa8);
  EXPECT_EQ(elementDatabaseNodes(g, 3, 2), (std::vector<int64_t>{19, 20, 11, 12, 15, 16, 17, 18}));
  const auto nodes = toVector(g.nodeMapper().view(3).nodes);
  // The three elements together use all 20 nodes; the two zero words add none.
  EXPECT_EQ(nodes.size(), 20u);
  EXPECT_EQ(nodes.front(), 1);
  EXPECT_EQ(*g.elementParts(3), (std::vector<int64_t>{1, 2, 3}));
  const auto proxy = g.proxy(3);
  // End of the connectivity: ten entries for the tetrahedron, eight for the hexahedron and eight
  // for the thick shell.
  EXPECT_EQ(proxy.offsets[3], 10 + 8 + 8);
}

TEST(Grids, ExtraNodeListOfTheWrongLengthFails) {
  auto one = model(lineOfNodes(10));
  one.solids = {1, 2, 3, 4, 5, 6, 7, 8, 1};
  one.extraSolidNodes = {9, 10};
  // Copies the one-solid model, then adds a second solid, which gives two valid databases with
  // different list lengths.
  auto two = one;
  two.solids.insert(two.solids.end(), {1, 2, 3, 4, 5, 6, 7, 8, 1});
  two.extraSolidNodes = {9, 10, 9, 10};
  auto a = build(one);
  auto b = build(two);
  // Mixes the two databases: the geometry has two solids, but the extra node list comes from the
  // one with a single solid.
  EXPECT_EQ(errorOf([&] { app::GridTraits::connectivity(*b->opened->geometry, *a->opened->extra); }),
            "(EE) GridTraits::connectivity::numTet10 != numNEL8");
  // With matching lists each record grows from 9 to 11 words. The extra nodes go in before the
  // part, which stays the last word.
  const auto records = app::GridTraits::connectivity(*b->opened->geometry, *b->opened->extra);
  EXPECT_EQ(records, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1}));
}

TEST(Grids, ShellsAndBeamsKeepTheirOwnNodes) {
  auto d = model(lineOfNodes(7));
  d.shells = {1, 2, 3, 4, 1};
  d.beams = {4, 5, 7, 0, 0, 2, 5, 6, 7, 0, 0, 2};  // node 7 is only an orientation node
  auto w = build(d);
  const auto& g = *w->grids;
  EXPECT_EQ(toVector(g.nodeMapper().view(2).nodes), (std::vector<int64_t>{1, 2, 3, 4}));
  // Node 4 belongs to both grids and has its own local index in each: 3 among the shells, 0 among
  // the beams.
  EXPECT_EQ(toVector(g.nodeMapper().view(1).nodes), (std::vector<int64_t>{4, 5, 6}));
  EXPECT_EQ(g.proxy(1).numNodes, 3u);
  EXPECT_EQ(typeOf(g, 1, 1), ElementType::Segment2);
  EXPECT_EQ(elementDatabaseNodes(g, 1, 1), (std::vector<int64_t>{5, 6}));
  EXPECT_EQ(*g.elementParts(1), (std::vector<int64_t>{2, 2}));
  // elementParts has one entry per beam, while numParts counts distinct parts, here only part 2.
  EXPECT_EQ(g.numParts(1), 1u);
}

TEST(Grids, BeamProperties) {
  // nodes 1 (0,0,0), 2 (3,4,0): length 5
  auto d = model({0, 0, 0, 3, 4, 0, 0, 0, 1});
  d.beams = {
      1, 2, 3, 7, 0, 11,                   // w3 < 64: width 0, type 7; w4 = 0: height 0
      1, 2, 2000000000, (5 << 6) | 3, 4, 12,  // width 5*100/5, height 5*100/4, orientation capped
      2, 1, -1, 0, -2, 13,                 // negative orientation: 1e9; negative w4 keeps its sign
  };
  auto w = build(d);
  const auto& props = w->grids->beamProperties();
  ASSERT_TRUE(props.has_value());
  // The third beam runs from node 2 to node 1; its length is positive all the same.
  EXPECT_EQ(props->length, (std::vector<double>{5.0, 5.0, 5.0}));
  // The fourth word holds two values: the low six bits are the type, the rest divides 100 times
  // the length. (5 << 6) | 3 gives type 3 and width 500 / 5 = 100. A divisor of 0 gives width 0,
  // not infinity.
  EXPECT_EQ(props->width, (std::vector<double>{0.0, 100.0, 0.0}));
  // The fifth word is a divisor too: 500 / 4 = 125 and 500 / -2 = -250, while 0 again gives 0.
  EXPECT_EQ(props->height, (std::vector<double>{0.0, 125.0, -250.0}));
  EXPECT_EQ(props->type, (std::vector<int64_t>{7, 3, 0}));
  EXPECT_EQ(props->matid, (std::vector<int64_t>{11, 12, 13}));
  // An orientation number that is negative or above 1000000000 is stored as 1000000000.
  EXPECT_EQ(props->orientationNode, (std::vector<int64_t>{3, 1000000000, 1000000000}));
}

TEST(Grids, WithoutDESThereIsNoParticleGrid) {
  auto w = build(t::cubeModel(4));
  const auto& g = *w->grids;
  EXPECT_FALSE(g.hasGrid(0));
  EXPECT_EQ(g.numParts(0), 0u);
  EXPECT_TRUE(g.hasGrid(1));
  EXPECT_TRUE(g.hasGrid(2));
  EXPECT_TRUE(g.hasGrid(3));
  EXPECT_FALSE(w->grids->beamProperties()->length.empty());
  // The two kinds of refusal differ. A reference dimension beyond 3 is out of range for hasGrid
  // and numParts, which do answer for an empty one. proxy and view also fail for a valid dimension
  // that has no grid.
  EXPECT_THROW((void)g.hasGrid(4), std::out_of_range);
  EXPECT_THROW((void)g.numParts(4), std::out_of_range);
  EXPECT_EQ(errorOf([&] { (void)g.proxy(0); }), "app::Grids::proxy: no grid for refDim=0");
  EXPECT_EQ(errorOf([&] { (void)g.nodeMapper().view(0); }), "app::NodeMapper::view:Maps are empty for refDim=0");
  EXPECT_EQ(g.numDim(), 3);
  EXPECT_FALSE(g.beamProperties()->type.empty());
}

namespace {
// Each pair is the node and part of one particle. The shell uses nodes 1 to 4 only, so particles
// on 5 and 6 do not share its nodes.
t::D3plotDescription desModel(const std::vector<std::pair<int64_t, int64_t>>& particles) {
  auto d = model(lineOfNodes(6));
  d.shells = {1, 2, 3, 4, 1};
  d.control.NPEFG = 1000000;
  t::DESBlock block;
  block.NDEGE = static_cast<int64_t>(particles.size());
  // Runs parallel to names: node and partid have flag 1 and are written below as integers; radius,
  // mass and inertia have flag 2 and are written as reals.
  block.flags = {1, 1, 2, 2, 2, 2, 2};
  block.names = {"node", "partid", "radius", "mass", "inertia", "geo6", "geo7"};
  d.desControl = t::desControlWords(1, {block});
  d.afterGeometry = {t::I(0), t::I(0)};
  for (auto [node, part] : particles)
    t::append(d.afterGeometry, {t::I(node), t::I(part), t::R(0.5), t::R(1.0), t::R(2.0)});
  return d;
}
}  // namespace

TEST(Grids, DESParticlesArePoints) {
  // Two particles sit on node 6, so there are three elements but only two grid nodes.
  auto w = build(desModel({{6, 9}, {5, 9}, {6, 8}}));
  const auto& g = *w->grids;
  ASSERT_TRUE(g.hasGrid(0));
  const auto proxy = g.proxy(0);
  EXPECT_EQ(proxy.numElements, 3u);
  EXPECT_EQ(proxy.numNodes, 2u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(typeOf(g, 0, i), ElementType::Point);
  EXPECT_EQ(elementDatabaseNodes(g, 0, 0), (std::vector<int64_t>{6}));
  EXPECT_EQ(elementDatabaseNodes(g, 0, 1), (std::vector<int64_t>{5}));
  // Parts per element keep the order of the particles, while uniqueParts is sorted.
  EXPECT_EQ(*g.elementParts(0), (std::vector<int64_t>{9, 9, 8}));
  EXPECT_EQ(*g.uniqueParts(0), (std::vector<int64_t>{8, 9}));
  // The first grid node is 5, the lowest number, although the first particle sits on node 6.
  EXPECT_EQ(proxy.coordinates[0], 5.0);
}

TEST(Grids, DESWithoutParticlesFails) {
  // The control block is present with a particle count of 0, so the section is read and the
  // failure comes only when the grids are made.
  auto d = desModel({});
  t::syncCounts(d);
  t::TempDir dir("grids_test");
  const auto files = t::writeD3plot(dir.path(), d);
  Static s(files.root());
  EXPECT_EQ(errorOf([&] { s.grids(); }), "app::NodeMapper::view:Maps are empty for refDim=0");
}

// A node number outside 1..NUMNP names the element class, the element's index within its class and the
// number; it is never used as a position.
struct BadNodeCase {
  std::string label;
  // Adds elements to a model of six nodes, so 1 to 6 are the valid numbers in every case.
  std::function<void(t::D3plotDescription&)> edit;
  std::string text;
};

class GridsBadNode : public ::testing::TestWithParam<BadNodeCase> {};

TEST_P(GridsBadNode, IsRefusedWithItsElement) {
  auto d = model(lineOfNodes(6));
  GetParam().edit(d);
  // Must follow the edit, which changes the lists that the counts are taken from.
  t::syncCounts(d);
  t::TempDir dir("grids_test");
  const auto files = t::writeD3plot(dir.path(), d);
  // Stands outside errorOf: reading must succeed even with the bad number, since the check belongs
  // to the making of the grids.
  Static s(files.root());
  EXPECT_EQ(errorOf([&] { s.grids(); }), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Grids, GridsBadNode,
    ::testing::Values(
        BadNodeCase{"SolidZero",
                    [](auto& d) { d.solids = {1, 2, 3, 4, 5, 6, 6, 6, 1, 1, 2, 3, 4, 0, 0, 0, 0, 1}; },
                    "app::Grids::Grids: solid element index 1 refers to node number 0, which is outside 1..6"},
        BadNodeCase{"ThickShellBeyondNUMNP",
                    [](auto& d) { d.thickShells = {1, 2, 3, 4, 5, 6, 7, 7, 1}; },
                    "app::Grids::Grids: thick shell element index 0 refers to node number 7, which is outside 1..6"},
        BadNodeCase{"ThickShellAfterSolids",
                    [](auto& d) {
                      d.solids = {1, 2, 3, 4, 4, 4, 4, 4, 1};
                      // The bad record is the second thick shell, hence index 1. In the grid it
                      // would be element 2, behind the solid: the message counts within the class.
                      d.thickShells = {1, 2, 3, 4, 5, 6, 1, 1, 1, 1, 2, 3, 4, 5, 6, -4, -4, 1};
                    },
                    "app::Grids::Grids: thick shell element index 1 refers to node number -4, which is outside 1..6"},
        BadNodeCase{"Shell", [](auto& d) { d.shells = {1, 2, 3, 4, 1, 1, 2, 9, 9, 1}; },
                    "app::Grids::Grids: shell element index 1 refers to node number 9, which is outside 1..6"},
        BadNodeCase{"Beam", [](auto& d) { d.beams = {1, 2, 3, 0, 0, 1, 100, 2, 3, 0, 0, 1}; },
                    "app::Grids::Grids: beam element index 1 refers to node number 100, which is outside 1..6"},
        BadNodeCase{"TenNodeExtraWord",
                    [](auto& d) {
                      d.solids = {1, 2, 3, 4, 5, 6, 1, 1, 1};
                      // The eight record words are valid; only the second extra word is out of
                      // range, so the extra words are checked too.
                      d.extraSolidNodes = {2, 1000};
                    },
                    "app::Grids::Grids: solid element index 0 refers to node number 1000, which is outside 1..6"},
        BadNodeCase{"TenNodeUnusedExtraWord",
                    [](auto& d) {
                      d.solids = {1, 2, 3, 4, 5, 6, 6, 6, 1};
                      // Unlike the zeros in TenNodeSolidsAndThickShells, a negative extra word
                      // does not pass as unused.
                      d.extraSolidNodes = {6, -1};
                    },
                    "app::Grids::Grids: solid element index 0 refers to node number -1, which is outside 1..6"},
        BadNodeCase{"DESParticle",
                    [](auto& d) {
                      // Only the DES fields are taken over, without the shell, which leaves the
                      // particles as the only elements.
                      auto des = desModel({{1, 1}, {7, 1}});
                      d.control.NPEFG = des.control.NPEFG;
                      d.desControl = des.desControl;
                      d.afterGeometry = des.afterGeometry;
                    },
                    "app::Grids::Grids: DES particle element index 1 refers to node number 7, which is outside 1..6"}),
    [](const auto& info) { return info.param.label; });

// Every real database the static readers accept: each grid holds exactly the nodes its elements use,
// every connectivity entry indexes the grid's own node list, the coordinates are those of the database
// nodes, and no element loses or gains a node by its type.
class RealDatabaseGrids : public ::testing::TestWithParam<std::string> {};

TEST_P(RealDatabaseGrids, AreCompactAndComplete) {
  const fs::path root = fs::path(MIROVELL_SHARED_DATA_DIR) / GetParam() / "d3plot";
  if (!fs::exists(root)) GTEST_SKIP() << "no shared data at " << root;
  Static s(root);
  auto grids = s.grids();
  const auto& geometry = *s.geometry;
  const auto& h = s.parser.header();
  const std::vector<double>& all = geometry.coordinates();

  // The raw records of each reference dimension, with the node words every record uses.
  struct Raw {
    // A view into the lists of geometry, valid as long as s lives.
    std::span<const int64_t> words;
    size_t width;
    // Leading words that are element nodes. For beams this is 2, because the third word is the
    // orientation node, which does not belong to the grid.
    int nodeWords;
    int partWord;
  };
  // Solids stand before thick shells, as in the grid, because the element index e below runs on
  // from one list to the next.
  std::vector<std::pair<size_t, std::vector<Raw>>> dims{
      {3, {{geometry.solidConnectivity(), 9, 8, 8}, {geometry.thickShellConnectivity(), 9, 8, 8}}},
      {2, {{geometry.shellConnectivity(), 5, 4, 4}}},
      {1, {{geometry.beamConnectivity(), 6, 2, 5}}}};
  // Counts the dimensions that had elements, so that a database read as empty cannot pass without
  // a check.
  int checked = 0;
  for (const auto& [dim, raws] : dims) {
    size_t numRecords = 0;
    for (const auto& r : raws) numRecords += r.words.size() / r.width;
    ASSERT_EQ(grids->hasGrid(dim), numRecords > 0) << "refDim " << dim;
    if (numRecords == 0) continue;
    ++checked;
    const auto proxy = grids->proxy(dim);
    const auto view = grids->nodeMapper().view(dim);
    ASSERT_EQ(proxy.numElements, numRecords);
    ASSERT_EQ(proxy.numNodes, view.nodes.size());
    ASSERT_TRUE(std::is_sorted(view.nodes.begin(), view.nodes.end()));

    std::set<int64_t> recordNodes;
    std::vector<bool> used(proxy.numNodes, false);
    size_t e = 0;
    for (const auto& r : raws) {
      for (size_t i = 0; i < r.words.size() / r.width; ++i, ++e) {
        const auto rec = r.words.subspan(i * r.width, r.width);
        // The set drops repeated nodes, and the number left decides the type: for dimension 3, 4
        // is a tetrahedron, 8 a hexahedron and the rest prisms. 1 2 3 4 5 5 6 6 leaves six, a
        // prism.
        std::set<int64_t> expected(rec.begin(), rec.begin() + r.nodeWords);
        recordNodes.insert(expected.begin(), expected.end());
        const auto type = static_cast<ElementType>(proxy.elementTypes[e]);
        const auto expectedType = dim == 1   ? ElementType::Segment2
                                  : dim == 2 ? (expected.size() == 4 ? ElementType::Quad4 : ElementType::Tria3)
                                  : expected.size() == 4 ? ElementType::Tetra4
                                  : expected.size() == 8 ? ElementType::Hexa8
                                                         : ElementType::Prism6;
        ASSERT_EQ(type, expectedType) << "element " << e;
        std::set<int64_t> written;
        for (int64_t local : kvbase::grid::elementNodes(e, proxy)) {
          ASSERT_GE(local, 0);
          ASSERT_LT(static_cast<uint64_t>(local), proxy.numNodes);
          used[static_cast<size_t>(local)] = true;
          written.insert(view.nodes[static_cast<size_t>(local)]);
        }
        // Compares the nodes as sets, without their order; the written order is what GridsSolid
        // checks.
        ASSERT_EQ(written, expected) << "element " << e << " of refDim " << dim;
        ASSERT_EQ((*grids->elementParts(dim))[e], rec[r.partWord]);
      }
    }
    // Equality with a set also rules out duplicates, which is_sorted alone would let through.
    EXPECT_EQ(std::vector<int64_t>(recordNodes.begin(), recordNodes.end()), toVector(view.nodes));
    EXPECT_TRUE(std::all_of(used.begin(), used.end(), [](bool u) { return u; })) << "unused grid node";
    // Node numbers start at 1 and coordinates come in threes, so node 3 is read from all[6] to
    // all[8].
    for (size_t k = 0; k < view.nodes.size(); ++k)
      for (size_t c = 0; c < 3; ++c)
        ASSERT_EQ(proxy.coordinates[3 * k + c], all[static_cast<size_t>(view.nodes[k] - 1) * 3 + c]);
    // The reverse table: entry n belongs to database node n + 1 and is negative if the grid lacks
    // that node. For grid nodes {4, 5, 6}, entry 3 is 0. Each entry that is not negative must lead
    // back to its own node.
    for (size_t n = 0; n < view.localIndex.size(); ++n) {
      const int64_t local = view.localIndex[n];
      if (local >= 0) {
        ASSERT_EQ(view.nodes[static_cast<size_t>(local)], static_cast<int64_t>(n + 1));
      }
    }
  }
  EXPECT_GT(checked, 0);
  // The properties are absent, not empty, in a database without beams.
  EXPECT_EQ(grids->beamProperties().has_value(), h.NEL2 > 0);
  if (h.NEL2 > 0) {
    const auto& lengths = grids->beamProperties()->length;
    ASSERT_EQ(lengths.size(), static_cast<size_t>(h.NEL2));
    for (double l : lengths) EXPECT_TRUE(std::isfinite(l) && l > 0.0);
  }
}

// The folder name serves as the test name too, so it may contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Grids, RealDatabaseGrids,
                         ::testing::Values("lasso_simple", "lasso_beamip", "lasso_node_temperature", "lasso_solid_int",
                                           "lasso_order_gaps", "fehm_d3plot_d3part", "ansys_solid",
                                           "ansys_beam_solid"),
                         [](const auto& info) { return info.param; });

// Databases with SPH particles (NMSPH not 0) are refused by the static readers, before any grid is made.
TEST(Grids, SphDatabasesAreRefusedBeforeTheGrids) {
  for (const char* name : {"lasso_sph_r712", "lasso_sph_r931", "lasso_sph_r1221", "ansys_birdstrike_sph_incomplete"}) {
    const fs::path root = fs::path(MIROVELL_SHARED_DATA_DIR) / name / "d3plot";
    if (!fs::exists(root)) GTEST_SKIP() << "no shared data at " << root;
    // The error comes from the constructor of Static, so grids() is not reached.
    EXPECT_EQ(errorOf([&] { Static s(root); }), "AddressHandler::sizeNMSPH:Not fully implemented!") << name;
  }
}
