/*
 * Checks how app::AsciiStateHook turns the force tables of an ascii::Parser into a SPCFORC field
 * on each state of a grid. The hook picks the table valid at the state's time, pairs file nodes
 * with grid nodes and fills the gaps with default_force. It remembers the step at which a table
 * was last written, and while the same table stays valid, later states get a link to that step
 * instead of values. Calls therefore have to come in step order. The helpers build a parser from
 * text and a grid with its node map, without a real database.
 */
#include "driver/ascii/state_hook.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/ascii/parser.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using State = d3plot::detail::State_<double>;

namespace {

using mirovell::test::TempDir;

using mirovell::test::CerrCapture;

// A usable parser over the given spcforc text, written with its parameter file to a temporary
// directory.
std::unique_ptr<ascii::Parser> makeParser(const TempDir& dir, const std::string& spcforc,
                                          std::array<double, 3> defaultForce = {0.0, 0.0, 0.0}) {
  std::ofstream(dir.path() / "spcforc") << spcforc;
  app::AsciiParameters p;
  p.spcforc.file = (dir.path() / "spcforc").string();
  p.spcforc.default_force = defaultForce;
  std::ofstream(dir.path() / "addon.json") << nlohmann::json(p).dump();
  // Keeps expected warnings, such as the one for a file without blocks, out of the test output,
  // and supplies the reason if the parser is not usable.
  CerrCapture quiet;
  auto parser = std::make_unique<ascii::Parser>(dir.path() / "addon.json");
  if (!parser->ok()) throw std::runtime_error("test parser not usable: " + quiet.text());
  return parser;
}

// A grid of the given dimensions whose node k is database node nodes[k]; the hook reads only the
// descriptor's dimensions and node count.
struct TestGrid {
  // nodes holds database node numbers counted from 1. localIndex goes the other way: entry n - 1
  // holds the grid index of database node n, or -1 if the grid lacks it.
  std::vector<int64_t> nodes;
  std::vector<int64_t> localIndex;
  kvbase::grid::GridProxy proxy;
  app::NodeMapper::View view() const { return {nodes, localIndex}; }
};

// For {2, 7, 12} the map of 20 entries gets 0, 1 and 2 at positions 1, 6 and 11 and keeps -1
// elsewhere. A node number outside 1 to databaseNodes makes at() throw. Node numbers should be
// distinct, because a repeated one would overwrite its earlier index.
TestGrid grid(std::vector<int64_t> nodes, uint64_t refDim = 3, uint64_t numDim = 3, int64_t databaseNodes = 20) {
  TestGrid g;
  g.nodes = std::move(nodes);
  g.localIndex.assign(databaseNodes, -1);
  for (size_t k = 0; k < g.nodes.size(); ++k) g.localIndex.at(g.nodes[k] - 1) = static_cast<int64_t>(k);
  g.proxy.numDim = numDim;
  g.proxy.refDim = refDim;
  g.proxy.numNodes = g.nodes.size();
  return g;
}

State state(double time) {
  State s;
  s.time = time;
  return s;
}

// Throws instead of using an expectation, because there would be no field to return. GoogleTest
// reports the exception as a failure of the calling test.
const d3plot::detail::Field_<double>& spcforcField(const State& s) {
  if (s.fields.size() != 1 || s.fields.back()->name != "SPCFORC")
    throw std::runtime_error("state does not hold exactly the SPCFORC field");
  return *s.fields.back();
}

// Blocks at 0.0 and 1.0e-3; the solver numbers its nodes 1, 2, 3 ... (no user numbering).
const std::string twoTimes =
    " S P C   F O R C E   O U T P U T\n"
    "\n"
    " output at time =  0.00000E+00\n"
    " node=       1 local x,y,z forces =   1.0000E+00  2.0000E+00  3.0000E+00 setid        0\n"
    " node=       3 local x,y,z forces =  -1.0000E+00 -2.0000E+00 -3.0000E+00 setid        0\n"
    "              force resultants   =   0.0000E+00  0.0000E+00  0.0000E+00\n"
    "\n"
    " output at time =  1.00000E-03\n"
    " node=       1 local x,y,z forces =   1.1000E+01  1.2000E+01  1.3000E+01 setid        0\n"
    " node=       2 local x,y,z forces =   2.1000E+01  2.2000E+01  2.3000E+01 setid        0\n"
    " node=       7 local x,y,z forces =   7.1000E+01  7.2000E+01  7.3000E+01 setid        0\n"
    "              force resultants   =   1.0300E+02  1.0600E+02  1.0900E+02\n";

}  // namespace

TEST(AsciiStateHook, TablesPerStateAreWrittenOnceAndLinkedWhileUnchanged) {
  TempDir dir;
  auto parser = makeParser(dir, twoTimes, {0.5, 0.5, 0.5});
  app::AsciiStateHook hook(parser);
  TestGrid g = grid({1, 2, 3});

  const std::vector<double> times{0.0, 5.0e-4, 1.0e-3, 2.0e-3};
  std::vector<State> states;
  for (size_t step = 0; step < times.size(); ++step) {
    states.push_back(state(times[step]));
    hook.apply(g.proxy, g.view(), states.back(), step);
  }

  for (const State& s : states) {
    const auto& f = spcforcField(s);
    EXPECT_EQ(f.center, d3plot::Center::Node);
    EXPECT_EQ(f.refDim, 3);
    EXPECT_EQ(f.spaceDim, 3);
    EXPECT_EQ(f.shapeRank, 1);
    EXPECT_EQ(f.shape, std::vector<int64_t>{3});
    EXPECT_EQ(f.values.size(), 9u);
  }
  EXPECT_FALSE(spcforcField(states[0]).link.active());
  // Values are stored node by node, three components each. Node 2 is missing from the table at
  // 0.0, so positions 3 to 5 hold the default 0.5.
  EXPECT_EQ(spcforcField(states[0]).values,
            (std::vector<double>{1.0, 2.0, 3.0, 0.5, 0.5, 0.5, -1.0, -2.0, -3.0}));
  // Time 5.0e-4 still falls under the table at 0.0, so this state links to step 0. A linked field
  // keeps its full shape and nine values, but they are zeros; the forces have to be read from the
  // target.
  ASSERT_TRUE(spcforcField(states[1]).link.active());
  EXPECT_EQ(spcforcField(states[1]).link.target(), 0u);
  EXPECT_EQ(spcforcField(states[1]).values, std::vector<double>(9, 0.0));
  EXPECT_FALSE(spcforcField(states[2]).link.active());
  // Node 7 of the file is not in the grid; node 3 is not in the second table.
  EXPECT_EQ(spcforcField(states[2]).values,
            (std::vector<double>{11.0, 12.0, 13.0, 21.0, 22.0, 23.0, 0.5, 0.5, 0.5}));
  ASSERT_TRUE(spcforcField(states[3]).link.active());
  EXPECT_EQ(spcforcField(states[3]).link.target(), 2u);
}

// The link target is the step number passed to apply(), not a running count: the second call links
// to 4, not to 0. Time -1.0 already uses the table at 0.0, so the state at 0.0 brings no new
// table.
TEST(AsciiStateHook, StateBeforeTheFirstBlockUsesTheFirstTableAndStridesLinkToTheWrittenStep) {
  TempDir dir;
  auto parser = makeParser(dir, twoTimes);
  app::AsciiStateHook hook(parser);
  TestGrid g = grid({1});
  State early = state(-1.0), first = state(0.0), later = state(1.0e-3);
  hook.apply(g.proxy, g.view(), early, 4);
  hook.apply(g.proxy, g.view(), first, 8);
  hook.apply(g.proxy, g.view(), later, 12);
  EXPECT_EQ(spcforcField(early).values, (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(spcforcField(first).link.target(), 4u);
  EXPECT_EQ(spcforcField(later).values, (std::vector<double>{11.0, 12.0, 13.0}));
}

TEST(AsciiStateHook, GridHoldingSomeNodesGetsTheForcesOfItsOwnNodes) {
  TempDir dir;
  auto parser = makeParser(dir, twoTimes, {9.0, 8.0, 7.0});
  app::AsciiStateHook hook(parser);
  // Grid nodes 0, 1, 2 are database nodes 2, 7, 12.
  TestGrid g = grid({2, 7, 12});
  State s = state(1.0e-3);
  hook.apply(g.proxy, g.view(), s, 0);
  EXPECT_EQ(spcforcField(s).values,
            (std::vector<double>{21.0, 22.0, 23.0, 71.0, 72.0, 73.0, 9.0, 8.0, 7.0}));
}

// With a user numbering, the file's 1003 is looked up there and found as the third entry, hence
// database node 3. Without one, as in the tests above, the file's number is the database node
// number itself.
TEST(AsciiStateHook, FileNodeNumbersArePairedThroughTheUserNumbering) {
  TempDir dir;
  auto parser = makeParser(dir,
                           " output at time =  0.00000E+00\n"
                           " node=    1001 local x,y,z forces =  1.0 1.0 1.0\n"
                           " node=    1003 local x,y,z forces =  3.0 3.0 3.0\n"
                           " node=    5000 local x,y,z forces =  5.0 5.0 5.0\n"
                           " node=       2 local x,y,z forces =  2.0 2.0 2.0\n");
  // Database node n carries the user number 1000 + n.
  app::AsciiStateHook hook(parser, {1001, 1002, 1003, 1004});
  TestGrid g = grid({1, 2, 3}, 3, 3, 4);
  State s = state(0.0);
  hook.apply(g.proxy, g.view(), s, 0);
  // Database node 2 is user node 1002, which the file does not list; the file's node 2 is no node here.
  EXPECT_EQ(spcforcField(s).values, (std::vector<double>{1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 3.0, 3.0, 3.0}));
}

TEST(AsciiStateHook, NodeWithoutUserNumberOrViewOfAnotherGridIsAnError) {
  TempDir dir;
  auto parser = makeParser(dir, twoTimes);
  app::AsciiStateHook shortNumbering(parser, {1001, 1002});
  TestGrid g = grid({1, 3});
  State s = state(0.0);
  try {
    // Database node 3 would need a third entry in a numbering of two, so apply() throws and adds
    // no field.
    shortNumbering.apply(g.proxy, g.view(), s, 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "AsciiStateHook::apply: node 3 has no user number (the user numbering lists 2 nodes)");
  }
  // The failed state left nothing behind to link to.
  TestGrid numbered = grid({1, 2});
  // Same time and same table as in the failed call. Had that call been recorded as written, this
  // state would link to step 0, where no field exists.
  State next = state(0.0);
  shortNumbering.apply(numbered.proxy, numbered.view(), next, 1);
  EXPECT_FALSE(spcforcField(next).link.active());
  app::AsciiStateHook hook(parser);
  TestGrid other = grid({1, 2, 3});
  try {
    // The descriptor has two nodes and the map three. The sizes are compared before s is touched,
    // so its field list is still empty after both failures.
    hook.apply(g.proxy, other.view(), s, 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "AsciiStateHook::apply: the node map holds 3 nodes, the grid 2");
  }
  EXPECT_TRUE(s.fields.empty());
}

struct OtherGrid {
  uint64_t refDim;
  uint64_t numDim;
};

class AsciiStateHookOtherGrid : public ::testing::TestWithParam<OtherGrid> {};

// The field goes just to grids with refDim and numDim both 3. A skipped grid must not count as a
// written table, or the solid state at step 1 would link to step 0, which holds no field.
TEST_P(AsciiStateHookOtherGrid, GetsNoFieldAndDoesNotDisturbTheSolidGrid) {
  TempDir dir;
  auto parser = makeParser(dir, twoTimes);
  app::AsciiStateHook hook(parser);
  TestGrid other = grid({1, 2}, GetParam().refDim, GetParam().numDim);
  State s = state(0.0);
  hook.apply(other.proxy, other.view(), s, 0);
  EXPECT_TRUE(s.fields.empty());
  // The first solid state still receives values.
  TestGrid solids = grid({1});
  State solid = state(0.0);
  hook.apply(solids.proxy, solids.view(), solid, 1);
  EXPECT_FALSE(spcforcField(solid).link.active());
}

INSTANTIATE_TEST_SUITE_P(AsciiStateHook, AsciiStateHookOtherGrid,
                         ::testing::Values(OtherGrid{0, 3}, OtherGrid{1, 3}, OtherGrid{2, 3}, OtherGrid{3, 2},
                                           OtherGrid{2, 2}),
                         [](const auto& info) {
                           return "RefDim" + std::to_string(info.param.refDim) + "NumDim" +
                                  std::to_string(info.param.numDim);
                         });

// A null holder and a parser without blocks both mean that there is nothing to add, and neither is
// an error. The hook must test for empty blocks itself, because asking such a file for a time
// throws.
TEST(AsciiStateHook, NoParserOrNoBlocksAddsNothing) {
  TestGrid g = grid({1, 2});
  std::unique_ptr<ascii::Parser> none;
  app::AsciiStateHook withoutParser(none);
  State s = state(0.0);
  withoutParser.apply(g.proxy, g.view(), s, 0);
  EXPECT_TRUE(s.fields.empty());

  TempDir dir;
  auto parser = makeParser(dir, " S P C   F O R C E   O U T P U T\n\n");
  app::AsciiStateHook withoutBlocks(parser);
  for (uint64_t step = 0; step < 3; ++step) {
    CerrCapture err;
    withoutBlocks.apply(g.proxy, g.view(), s, step);
    EXPECT_EQ(err.text(), "");  // the one warning came when the file was read
  }
  EXPECT_TRUE(s.fields.empty());
}

// The hook refers to the caller's unique_ptr and looks into it at each apply(), so a parser made
// after the hook is still picked up. The holder must therefore outlive the hook.
TEST(AsciiStateHook, ReadsTheHolderAtEveryCall) {
  TempDir dir;
  std::unique_ptr<ascii::Parser> holder;
  app::AsciiStateHook hook(holder);
  TestGrid g = grid({1});
  State before = state(0.0);
  hook.apply(g.proxy, g.view(), before, 0);
  EXPECT_TRUE(before.fields.empty());
  holder = makeParser(dir, twoTimes);
  State after = state(0.0);
  hook.apply(g.proxy, g.view(), after, 1);
  EXPECT_EQ(spcforcField(after).values, (std::vector<double>{1.0, 2.0, 3.0}));
}
