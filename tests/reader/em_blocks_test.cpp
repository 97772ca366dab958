// The block classes read from in-memory header words through the factory, in both word sizes.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "reader/base/grid.hpp"
#include "reader/em/bem.hpp"
#include "reader/em/femster_node.hpp"
#include "reader/em/generic.hpp"
#include "reader/em/multi_solver_parser.hpp"
#include "reader/word_cursor.hpp"
#include "tests/support/em_blocks.hpp"
#include "tests/support/error_capture.hpp"

// Blocks are described with designated initializers that leave the other members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using d3plot::Center;
using d3plot::detail::State_;
using mirovell::test::EmBemBlock;
using mirovell::test::EmBlock;
using mirovell::test::EmFemsterNodeBlock;
using mirovell::test::EmGenericBlock;
using mirovell::test::R;
using mirovell::test::Words;

// A block built from its words: the header bytes it was read from stay alive with it.
struct Built {
  std::vector<std::byte> bytes;
  std::unique_ptr<d3plot::MultiSolverData> block;
  // Words consumed after the flag. Tests hold it against block->size(), which leaves out the flag
  // as well, so a mismatch means the constructor read more or fewer words than it reports.
  std::int64_t wordsRead = 0;
};

// Goes through the steps a block in a file needs: encode the words at the given word size, take
// the flag, then let the factory read on from the first header word. A throw from the factory
// passes to the caller, which is how the refusal tests get their message.
Built build(const EmBlock& b, int wordSize) {
  Built out;
  out.bytes = mirovell::test::encodeWords(mirovell::test::emBlockWords(b), wordSize);
  d3plot::WordCursor words(out.bytes, "test block", wordSize);
  // The flag has to be taken before the factory runs, because the factory expects the cursor on
  // the word behind it. The width is a template argument of nextInt, so the run-time word size is
  // turned into a branch here.
  const std::int64_t flag = wordSize == 4 ? words.nextInt<d3plot::Words4>() : words.nextInt<d3plot::Words8>();
  out.block = d3plot::CreateEMData(wordSize, d3plot::getMeshIdFromInt(flag), words, "test block");
  // position() counts from the start of the bytes and includes the flag, hence the minus 1: a
  // cursor at word 7 after a six-word header gives 6.
  out.wordsRead = words.position() - 1;
  return out;
}

using mirovell::test::errorOf;

// The state words as a stream of floats (word size 4) or doubles (8).
std::istringstream stateStream(const std::vector<double>& values, int wordSize) {
  // R marks the words as reals, so that encodeWords writes floating-point values where header
  // words would be integers.
  Words w;
  for (double v : values) w.push_back(R(v));
  const auto bytes = mirovell::test::encodeWords(w, wordSize);
  // The length is passed explicitly because the bytes contain zeros, which would end a C string
  // early. The string owns a copy, so the stream outlives the local byte vector.
  return std::istringstream(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Values rise by 1 from first, so ramp(6, 12) is 12 to 17. As no value repeats, comparing a field
// with a ramp also shows which position in the state it was read from. A count of 0 gives an empty
// vector.
std::vector<double> ramp(std::int64_t n, double first) {
  std::vector<double> v;
  for (std::int64_t i = 0; i < n; ++i) v.push_back(first + static_cast<double>(i));
  return v;
}

// Reads a state through the variant of the word size and returns it over double.
State_<double> parseState(const d3plot::MultiSolverData& block, std::istream& in, int wordSize) {
  // The single-precision state is widened so that tests compare against double for both word
  // sizes. Exact equality holds because the values used, small integers and halves, have exact
  // float representations.
  if (wordSize == 4) {
    State_<float> s;
    block.parse(in, s);
    return s.toDouble();
  }
  State_<double> s;
  block.parse(in, s);
  return s;
}

// Exceptions from print are not caught, so a test can wrap this call in errorOf to look at a
// refused print.
std::string printed(const d3plot::MultiSolverData& block) {
  std::ostringstream out;
  block.print(out);
  return out.str();
}

// f has to return normally, because the capture is closed by the call after it. GoogleTest allows
// one stdout capture at a time, so f must not start another.
std::string captureStdout(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// The parameter is the word size in bytes. The instantiation further down supplies 4 and 8, so a
// TEST_P of this suite runs once per width against the same expected values.
class Blocks : public ::testing::TestWithParam<int> {
 protected:
  int ws() const { return GetParam(); }
};

TEST_P(Blocks, GenericCentroidNodalFields) {
  EmGenericBlock g{.flag = 9, .sizePerComponent = 5, .numNodes = 5, .numElements = 2, .ids = {1008, 33}};
  auto b = build(g, ws());
  // Without an integration-point word the fixed part is four words: sizePerComponent, numNodes,
  // numElements and the id count. The two ids make it 4 + 2 = 6.
  EXPECT_EQ(b.block->size(), 6);
  EXPECT_EQ(b.wordsRead, 6);
  // Id 1008 is counted with three components and id 33 with one, at sizePerComponent = 5 words for
  // a component: 15 + 5 = 20.
  EXPECT_EQ(b.block->stateSize(), 3 * 5 + 5);
  EXPECT_EQ(b.block->numOutputVars(), 2);
  EXPECT_EQ(b.block->outputVar(1), 33);
  // Indices start at 0, so with two variables index 2 is the first one out of range.
  EXPECT_THROW(b.block->outputVar(2), std::out_of_range);
  EXPECT_EQ(b.block->info().family, d3plot::MultiSolverFamily::EM);

  const auto values = ramp(20, 0.5);
  auto in = stateStream(values, ws());
  const auto s = parseState(*b.block, in, ws());
  ASSERT_EQ(s.fields.size(), 2u);
  // sizePerComponent equals numNodes (5), which makes the fields nodal with reference dimension 0.
  // The variables lie in the state in id order: words 0 to 14 belong to 1008 and words 15 to 19 to
  // 33.
  const auto& j = *s.fields[0];
  EXPECT_EQ(j.name, "D3PL_Current_density_FEM");
  EXPECT_EQ(j.center, Center::Node);
  EXPECT_EQ(j.refDim, 0);
  EXPECT_EQ(j.spaceDim, 3);
  EXPECT_EQ(j.shape, (std::vector<std::int64_t>{3}));
  EXPECT_EQ(j.values, std::vector<double>(values.begin(), values.begin() + 15));
  const auto& sigma = *s.fields[1];
  EXPECT_EQ(sigma.name, "D3PL_Electrical_conductivity");
  EXPECT_EQ(sigma.shape, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(sigma.values, std::vector<double>(values.begin() + 15, values.end()));
  EXPECT_TRUE(s.blockOutputFields.empty());
}

TEST_P(Blocks, GenericIntegrationPointsCellFields) {
  EmGenericBlock g{.flag = 6, .sizePerComponent = 16, .numNodes = 12, .numElements = 2, .numIntegPoints = 8,
                   .ids = {32}};
  auto b = build(g, ws());
  // Flag 6 carries one more header word, numIntegPoints, so the fixed part is five words and the
  // single id makes six.
  EXPECT_EQ(b.block->size(), 6);
  EXPECT_EQ(b.wordsRead, 6);
  // sizePerComponent already covers the integration points (2 elements x 8 points = 16). It is
  // multiplied by the one component of id 32 and not by numIntegPoints again.
  EXPECT_EQ(b.block->stateSize(), 16);
  auto in = stateStream(ramp(16, 1), ws());
  const auto s = parseState(*b.block, in, ws());
  ASSERT_EQ(s.fields.size(), 1u);
  EXPECT_EQ(s.fields[0]->center, Center::Cell);
  EXPECT_EQ(s.fields[0]->refDim, 3);
  EXPECT_EQ(s.fields[0]->values.size(), 16u);
  const std::string text = printed(*b.block);
  EXPECT_NE(text.find("numIntegPoints   = 8\n"), std::string::npos) << text;
}

TEST_P(Blocks, GenericShellMeshesGiveShellFields) {
  // The sizes are the same in all six rows, so the reference dimension can come from the flag
  // alone: 2 for flags 8 and 11, 3 for the others.
  for (const auto& [flag, refDim] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {6, 3}, {7, 3}, {8, 2}, {9, 3}, {10, 3}, {11, 2}}) {
    // sizePerComponent = 2 matches numElements and differs from numNodes = 4, which keeps the
    // field from being taken as nodal.
    auto b = build(EmGenericBlock{.flag = flag, .sizePerComponent = 2, .numNodes = 4, .numElements = 2,
                                  .numIntegPoints = 1, .ids = {33}},
                   ws());
    auto in = stateStream({1, 2}, ws());
    const auto s = parseState(*b.block, in, ws());
    ASSERT_EQ(s.fields.size(), 1u);
    EXPECT_EQ(s.fields[0]->center, Center::Cell) << flag;
    EXPECT_EQ(s.fields[0]->refDim, refDim) << flag;
  }
}

TEST_P(Blocks, GenericPrintLayout) {
  EmGenericBlock g{.flag = 9, .sizePerComponent = 4, .numNodes = 4, .numElements = 1, .ids = {1008, 33}};
  auto b = build(g, ws());
  // The layout is compared character by character, including the space after each variable name.
  // Flag 9 has no integration-point word, so -1 is printed for it, and parsedWords is the value of
  // size().
  EXPECT_EQ(printed(*b.block),
            "\nMultiSolverInfo:\n---------------------\n\tfamily      : EM\n\tsolverMeshId: EM_FEMSTER_SOLID_CENTROID\n"
            "\n"
            "sizePerComponent = 4\nnumNodes         = 4\nnumElements      = 1\nnumIntegPoints   = -1\n"
            "numOutputVars    = 2\nids              = \n\tD3PL_Current_density_FEM \n\tD3PL_Electrical_conductivity \n"
            "parsedWords      = 6\n");
}

TEST_P(Blocks, GenericWithoutVariables) {
  // With an id count of 0 the header is just its five fixed words, numIntegPoints among them for
  // flag 8. The state size is 3 x 0 = 0 although sizePerComponent is 3, so an empty stream is
  // enough for parse.
  auto b = build(EmGenericBlock{.flag = 8, .sizePerComponent = 3, .numIntegPoints = 1}, ws());
  EXPECT_EQ(b.block->size(), 5);
  EXPECT_EQ(b.block->stateSize(), 0);
  auto in = stateStream({}, ws());
  EXPECT_TRUE(parseState(*b.block, in, ws()).fields.empty());
  EXPECT_NE(printed(*b.block).find("ids              = \nparsedWords      = 5\n"), std::string::npos);
}

TEST_P(Blocks, GenericUnnamedIdIsPassedOverOnStandardOutput) {
  // Id 96 has no name but is still counted as a scalar, so its two words must be consumed before
  // the next variable. Of the values 10 to 17, it takes 10 and 11, and 1008 gets 12 to 17; without
  // the skip, 1008 would start two words early.
  EmGenericBlock g{.flag = 9, .sizePerComponent = 2, .numNodes = 2, .ids = {96, 1008}};
  auto b = build(g, ws());
  EXPECT_EQ(b.block->stateSize(), 2 + 6);
  auto in = stateStream(ramp(8, 10), ws());
  // Declared outside the lambda so that the parsed state is still there once the capture has
  // ended.
  State_<double> s;
  const std::string out = captureStdout([&] { s = parseState(*b.block, in, ws()); });
  EXPECT_EQ(out, "halvor::io::d3plot::lsdyna::extra::Int2Scalar: Unknown flag '96'!\n");
  ASSERT_EQ(s.fields.size(), 1u);
  EXPECT_EQ(s.fields[0]->name, "D3PL_Current_density_FEM");
  EXPECT_EQ(s.fields[0]->values, ramp(6, 12));
  // The same id stops a verbose print.
  EXPECT_EQ(errorOf([&] { printed(*b.block); }), "halvor::io::d3plot::lsdyna::extra::Int2Scalar: Unknown flag '96'!");
}

TEST_P(Blocks, ShortStateRefusedNamingTheVariable) {
  // One scalar over four nodes needs four words and the stream holds three. The message gives the
  // words found, the words wanted, the variable and the byte at which its data starts.
  auto b = build(EmGenericBlock{.flag = 9, .sizePerComponent = 4, .numNodes = 4, .ids = {33}}, ws());
  auto in = stateStream(ramp(3, 0), ws());
  EXPECT_EQ(errorOf([&] { parseState(*b.block, in, ws()); }),
            "d3plot::em::MultiSolverDataGeneric::parse: the state ends after 3 of the 4 words of "
            "D3PL_Electrical_conductivity (from byte 0)");
}

TEST_P(Blocks, FemsterNode) {
  // The header is numNodes, the list length, two list entries, the id count and one id, six words
  // in total. The state size follows numNodes (4 x 1 component) and not the length of the node
  // list, which is 2.
  EmFemsterNodeBlock f{.numNodes = 4, .nodeList = {7, 9}, .ids = {32}};
  auto b = build(f, ws());
  EXPECT_EQ(b.block->size(), 6);
  EXPECT_EQ(b.wordsRead, 6);
  EXPECT_EQ(b.block->stateSize(), 4);
  auto in = stateStream({1.5, 2.5, 3.5, 4.5}, ws());
  const auto s = parseState(*b.block, in, ws());
  ASSERT_EQ(s.fields.size(), 1u);
  EXPECT_EQ(s.fields[0]->name, "D3PL_Scalar_potential");
  EXPECT_EQ(s.fields[0]->center, Center::Node);
  EXPECT_EQ(s.fields[0]->refDim, 0);
  EXPECT_EQ(s.fields[0]->values, (std::vector<double>{1.5, 2.5, 3.5, 4.5}));
  EXPECT_EQ(printed(*b.block),
            "\nMultiSolverInfo:\n---------------------\n\tfamily      : EM\n\tsolverMeshId: EM_FEMSTER_NODE\n\n"
            "numNodes         = 4\nnode_list_size   = 2\nnode_list        = 7 9 \nnumOutputVars    = 1\n"
            "ids              = \n\tD3PL_Scalar_potential \nparsedWords      = 6\n");
}

TEST_P(Blocks, FemsterNodeEmptyNodeListHasNoStateWordsAndWarns) {
  // The warning is written while the block is constructed, so the capture has to start before
  // build.
  testing::internal::CaptureStderr();
  auto b = build(EmFemsterNodeBlock{.numNodes = 4, .ids = {1008}}, ws());
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_EQ(warning,
            "(WW) d3plot::em::MultiSolverDataFemsterNode: test block has an empty node list (node_list_size = 0): "
            "its 1 output variables have no words in a state and are not read\n");
  // The id still takes up a header word: numNodes, a list length of 0, the id count and the id
  // make 4. Leaving it out would shift the position of the block that follows.
  EXPECT_EQ(b.block->size(), 4);
  EXPECT_EQ(b.block->stateSize(), 0);
  // parse takes exactly stateSize() words: none, and adds nothing.
  auto in = stateStream({42.0}, ws());
  const auto s = parseState(*b.block, in, ws());
  EXPECT_TRUE(s.fields.empty());
  // The stream still stands at its start, so the 42.0 is left for whatever is read next. Parse and
  // stateSize() must agree on this, or later fields would be read from the wrong place.
  EXPECT_EQ(in.tellg(), 0);
}

// nodeListSizeWord replaces the length that would otherwise be derived from nodeList, which lets
// the header announce -1 entries.
TEST_P(Blocks, FemsterNodeNegativeListRefused) {
  EXPECT_EQ(errorOf([&] { build(EmFemsterNodeBlock{.numNodes = 4, .nodeListSizeWord = -1}, ws()); }),
            "CreateEMData::createFemsterNode_: Cannot read nodelist yet(data->nodelist=-1)");
}

TEST_P(Blocks, IdsWithoutComponentCountRefusedAtConstruction) {
  // 2000 is the first id above the accepted range and -1 the first below it. Such an id has no
  // known component count, so neither the state size nor the start of a later variable could be
  // worked out. The refusal therefore comes with the header, before a state is touched. The valid
  // 33 in front shows that the reported index starts at 0.
  for (std::int64_t id : {2000, 2899, 2900, -1}) {
    const std::string expected = "d3plot::MultiSolverParser: test block: output variable " + std::to_string(id) +
                                 " (index 1) is neither a scalar nor a vector id (0 to 1999), so its words in a "
                                 "state cannot be counted";
    EXPECT_EQ(errorOf([&] { build(EmGenericBlock{.flag = 9, .ids = {33, id}}, ws()); }), expected);
    EXPECT_EQ(errorOf([&] { build(EmFemsterNodeBlock{.numNodes = 1, .nodeList = {1}, .ids = {33, id}}, ws()); }),
              expected);
    EmBemBlock bem{.userNodeNumbers = {1}, .coordinates = {0, 0, 0}, .ids = {33, id}};
    EXPECT_EQ(errorOf([&] { build(bem, ws()); }), expected);
  }
}

TEST_P(Blocks, HeaderPastTheEndRefusedNamingTheBlock) {
  // The count announces three ids, the words hold one.
  auto words = mirovell::test::emBlockWords(EmGenericBlock{.flag = 9, .ids = {33}, .countWord = 3});
  const auto bytes = mirovell::test::encodeWords(words, ws());
  d3plot::WordCursor cursor(bytes, "test", ws());
  // Steps over the flag, since the factory is called directly here and not through build.
  cursor.skip(1);
  // Words are counted from 0 with the flag as word 0: three sizes at 1 to 3, the id count at 4, so
  // the ids start at word 5. The block has six words in total, which leaves 1 where 3 are
  // announced.
  EXPECT_EQ(errorOf([&] { d3plot::CreateEMData(ws(), d3plot::getMeshIdFromInt(9), cursor, "block 1"); }),
            "d3plot::MultiSolverParser: block 1: the output variable ids (3 words at word 5) would run past the end "
            "of the root file (1 words left)");
}

TEST_P(Blocks, NegativeCountRefusedWithLengthError) {
  // The type of the exception is checked here because callers can tell a negative count from other
  // refusals by std::length_error.
  EXPECT_THROW(build(EmGenericBlock{.flag = 9, .countWord = -2}, ws()), std::length_error);
}

TEST_P(Blocks, FactoryRows) {
  std::vector<std::byte> none;
  // The cursor has no words at all, so the messages expected below can only appear if the factory
  // decides on the flag before it reads a header word.
  d3plot::WordCursor empty(none, "nothing", ws());
  const auto create = [&](std::int64_t flag) {
    return errorOf([&] { d3plot::CreateEMData(ws(), d3plot::getMeshIdFromInt(flag), empty); });
  };
  EXPECT_EQ(create(12), "CreateEMData::createAir_: Not yet implemented!");
  EXPECT_EQ(create(13), "CreateEMData::createAirNode_: Not yet implemented!");
  // getMeshIdFromInt accepts these three flags; it is the factory that has no block class for
  // them.
  for (int flag : {20, 21, 22}) {
    EXPECT_EQ(create(flag), "d3plot::CreateEMData: Flag '" + std::to_string(flag) + "' is unknown in this context");
  }
  EXPECT_EQ(dynamic_cast<d3plot::em::MultiSolverDataGeneric*>(build(EmGenericBlock{.flag = 7}, ws()).block.get()) !=
                nullptr,
            true);
}

TEST(GenericBlock, SizeOfAMeshTheFactoryNeverGivesIt) {
  // Three sizes of 1 and an id count of 0, without a flag word, because the constructor is called
  // directly. Construction succeeds; size() is what refuses, since the number of fixed header
  // words depends on the mesh id and 14 is none that this class handles.
  const auto bytes = mirovell::test::encodeWords({mirovell::test::I(1), mirovell::test::I(1), mirovell::test::I(1),
                                                  mirovell::test::I(0)},
                                                 8);
  d3plot::WordCursor words(bytes, "generic", 8);
  const d3plot::em::MultiSolverDataGeneric block(8, d3plot::getMeshIdFromInt(14), words, false, "generic");
  EXPECT_EQ(errorOf([&] { block.size(); }),
            "halvor::io::d3plot::em::MultiSolverDataGeneric::size(): Flag'14' invalid in this context!");
}

// The surface of the edge cases: N = 4, E = 2, rows (1, 2, 3, 3, 7) and (2, 3, 4, 1, 7).
EmBemBlock surface() {
  // The nodes are the corners of a unit square at z = 0. The block is returned by value, so a test
  // can change its copy without touching the others.
  EmBemBlock b;
  b.sizePerComponent = 4;
  b.numIntegPoints = 3;
  b.numBemParts = 1;
  b.userNodeNumbers = {11, 12, 13, 14};
  b.coordinates = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  // A row is four one-based corners and a fifth number that does not enter the grid. A triangle is
  // written by repeating its third corner, as in 1, 2, 3, 3.
  b.elements = {1, 2, 3, 3, 7, 2, 3, 4, 1, 7};
  b.ids = {1018};
  return b;
}

// Every block reads its variables through one loop: an id without a name is passed over with a
// note by the blocks whose fields join the state, and stops the surface block's read; it stops
// every block's print.
TEST_P(Blocks, UnnamedVariableInEveryBlockKind) {
  EmBemBlock unnamedSurface = surface();
  unnamedSurface.ids = {96};
  struct Case {
    const char* name;
    EmBlock block;
    // True when parse notes the id on standard output, skips its words and goes on; false when
    // parse throws on it.
    bool passedOver;
  };
  const std::vector<Case> cases{
      {"generic", EmGenericBlock{.flag = 11, .sizePerComponent = 2, .numNodes = 3, .ids = {96, 33}}, true},
      {"femster_node", EmFemsterNodeBlock{.numNodes = 2, .nodeList = {1, 2}, .ids = {96, 33}}, true},
      {"bem", unnamedSurface, false}};
  const std::string unknown = "halvor::io::d3plot::lsdyna::extra::Int2Scalar: Unknown flag '96'!";
  for (const auto& c : cases) {
    auto b = build(c.block, ws());
    // The stream is as long as the block asks for, so a throw below comes from the missing name
    // and not from a short state. It also requires stateSize() to work for an id without a name.
    auto in = stateStream(ramp(b.block->stateSize(), 0), ws());
    if (c.passedOver) {
      // Two variables of one component at two words each. Of the values 0 to 3 the unnamed id uses
      // up 0 and 1, so the named field starts at 2.
      EXPECT_EQ(b.block->stateSize(), 4) << c.name;
      State_<double> s;
      EXPECT_EQ(captureStdout([&] { s = parseState(*b.block, in, ws()); }), unknown + "\n") << c.name;
      ASSERT_EQ(s.fields.size(), 1u) << c.name;
      EXPECT_EQ(s.fields[0]->name, "D3PL_Electrical_conductivity") << c.name;
      EXPECT_EQ(s.fields[0]->values, ramp(2, 2)) << c.name;
    } else {
      EXPECT_EQ(errorOf([&] { parseState(*b.block, in, ws()); }), unknown) << c.name;
    }
    EXPECT_EQ(errorOf([&] { printed(*b.block); }), unknown) << c.name;
  }
}

TEST_P(Blocks, BemHeaderSizesAndGrid) {
  auto b = build(surface(), ws());
  // Five counts and the flag word (6), 4 node numbers, 12 coordinates, 2 rows of 5 connectivity
  // words, the id count and one id: 6 + 4 + 12 + 10 + 1 + 1 = 34.
  EXPECT_EQ(b.block->size(), 34);
  EXPECT_EQ(b.wordsRead, 34);
  // A state starts with a displacement of three components for the 4 nodes (12 words), which has
  // no entry in ids. Id 1018 follows with 3 components x sizePerComponent 4.
  EXPECT_EQ(b.block->stateSize(), 12 + 3 * 4);
  const auto& bem = dynamic_cast<const d3plot::em::MultiSolverDataBem&>(*b.block);
  EXPECT_EQ(bem.userNodeNumbers, (std::vector<std::int64_t>{11, 12, 13, 14}));
  EXPECT_EQ(bem.nodalCoordinates[3], 1.0);
  // Corners become zero-based and the fifth number of a row is dropped. Row 1, 2, 3, 3, 7 has
  // equal third and fourth corners and gives the triangle 0, 1, 2; row 2, 3, 4, 1, 7 gives the
  // quad 1, 2, 3, 0.
  const auto g = d3plot::em::MultiSolverDataBem::buildGrid(bem.elementConnectivity, bem.numElements);
  using kvbase::grid::ElementType;
  EXPECT_EQ(g.elementTypes, (std::vector<std::uint64_t>{code(ElementType::Tria3), code(ElementType::Quad4)}));
  EXPECT_EQ(g.offsets, (std::vector<std::int64_t>{0, 3}));
  EXPECT_EQ(g.connectivity, (std::vector<std::int64_t>{0, 1, 2, 1, 2, 3, 0}));
}

TEST(BemGrid, OffsetsFollowTheNodeCounts) {
  // An offset is the sum of the node counts before the element, and no closing total is appended.
  // Quad then triangle gives 0, 4; two triangles and a quad give 0, 3, 6.
  const auto g1 = d3plot::em::MultiSolverDataBem::buildGrid({1, 2, 3, 4, 1, 1, 2, 3, 3, 1}, 2);
  EXPECT_EQ(g1.offsets, (std::vector<std::int64_t>{0, 4}));
  const auto g2 = d3plot::em::MultiSolverDataBem::buildGrid({1, 2, 3, 3, 1, 1, 2, 3, 3, 1, 1, 2, 3, 4, 1}, 3);
  EXPECT_EQ(g2.offsets, (std::vector<std::int64_t>{0, 3, 6}));
}

TEST_P(Blocks, BemParseKeepsFieldsApartFromTheGrids) {
  auto b = build(surface(), ws());
  // The two ramps start at 100 and 200, so a value shows at once whether it came from the
  // displacement, which is first in the state, or from the output variable behind it.
  std::vector<double> words = ramp(12, 100);
  for (double v : ramp(12, 200)) words.push_back(v);
  auto in = stateStream(words, ws());
  const auto s = parseState(*b.block, in, ws());
  // The surface has nodes and elements of its own, so its fields must not end up among those of
  // the main grid; they go to blockOutputFields.
  EXPECT_TRUE(s.fields.empty());
  ASSERT_EQ(s.blockOutputFields.size(), 2u);
  const auto& u = *s.blockOutputFields[0];
  EXPECT_EQ(u.name, "D3PL_Surface_Displacement");
  EXPECT_EQ(u.center, Center::Node);
  EXPECT_EQ(u.values, ramp(12, 100));
  const auto& j = *s.blockOutputFields[1];
  EXPECT_EQ(j.name, "D3PL_Surface_current");
  EXPECT_EQ(j.center, Center::Node);
  EXPECT_EQ(j.refDim, 0);
  EXPECT_EQ(j.values, ramp(12, 200));
  // sizePerComponent = E: cell fields of reference dimension 2.
  auto cells = surface();
  // Now sizePerComponent equals the 2 elements and no longer the 4 nodes. The state is 12
  // displacement words plus 2 for the scalar 33, so the cell values are words 12 and 13.
  cells.sizePerComponent = 2;
  cells.ids = {33};
  auto c = build(cells, ws());
  auto in2 = stateStream(ramp(14, 0), ws());
  const auto s2 = parseState(*c.block, in2, ws());
  ASSERT_EQ(s2.blockOutputFields.size(), 2u);
  EXPECT_EQ(s2.blockOutputFields[1]->center, Center::Cell);
  EXPECT_EQ(s2.blockOutputFields[1]->refDim, 2);
  EXPECT_EQ(s2.blockOutputFields[1]->values, ramp(2, 12));
}

TEST_P(Blocks, BemFlagNineKeepsTheLowBits) {
  auto blk = surface();
  // 9 is 1001 in binary and its low three bits are 001, which is what the print shows. Neither the
  // bit for 2 nor the bit for 4 is set, so no extra sections are expected and the size stays at
  // 34.
  blk.flagWord = 9;
  auto b = build(blk, ws());
  EXPECT_EQ(b.block->size(), 34);
  EXPECT_EQ(b.block->stateSize(), 24);
  EXPECT_EQ(printed(*b.block),
            "\nMultiSolverInfo:\n---------------------\n\tfamily      : EM\n\tsolverMeshId: EM_FEMSTER_BEM\n\n"
            "sizePerComponent             = 4\nnumNodes                     = 4\nnumElements                  = 2\n"
            "numIntegPoints               = 3\nnumBemParts                  = 1\nbemFlag                      = 001\n"
            "dim(userNodeNumbers)         = 4\ndim(nodalCoordinates)        = 12\n"
            "dim(elementConnectivity)     = 10\nnumOutputVars                = 1\n"
            "ids                          = \n\tD3PL_Surface_current \n");
}

TEST_P(Blocks, BemEdgeSectionsCountedButStatesRefused) {
  auto blk = surface();
  blk.flagWord = 2;
  // K = 2 edges, D = 2 domains with 1 and 2 edges, then the edge lists.
  using mirovell::test::I;
  // In order: the two counts K and D, three words for each of the K edges (6), one edge count for
  // each of the D domains (1 and 2), then 1 + 2 = 3 list entries. The length of the last part is
  // known only after the domain counts have been read.
  blk.flagSections = {I(2), I(2), I(1), I(2), I(3), I(2), I(3), I(4), I(1), I(2), I(5), I(6), I(7)};
  auto b = build(blk, ws());
  EXPECT_EQ(b.block->size(), 34 + 2 + 6 + 2 + 3);
  EXPECT_EQ(b.wordsRead, b.block->size());
  // The header of such a block can be read and printed, but its state length is not worked out, so
  // asking for it throws instead of returning a number that would misplace later reads.
  EXPECT_EQ(errorOf([&] { b.block->stateSize(); }), "MultiSolverDataBem::stateSize(): Not fully implemented!");
  EXPECT_NE(printed(*b.block).find("bemFlag                      = 010\n"), std::string::npos);
}

TEST_P(Blocks, BemNodeDomainSectionsCounted) {
  auto blk = surface();
  blk.flagWord = 4;
  using mirovell::test::I;
  for (int i = 0; i < 10; ++i) blk.flagSections.push_back(I(i));  // nodeElementConnectivity, 5E
  blk.flagSections.push_back(I(1));                              // numNodeDomains
  for (int i = 0; i < 4; ++i) blk.flagSections.push_back(I(1));  // nodeDomainArray, N
  auto b = build(blk, ws());
  // The added sections take their lengths from E = 2 and N = 4 of the header: 5 x 2 connectivity
  // words, one domain count and 4 array words, 49 in total.
  EXPECT_EQ(b.block->size(), 34 + 1 + 10 + 4);
  EXPECT_EQ(b.wordsRead, b.block->size());
  EXPECT_THROW(b.block->stateSize(), std::runtime_error);
}

TEST_P(Blocks, BemSurfaceNodesOutsideTheBlockRefused) {
  // Node numbers are one-based, so with four nodes 0 and 5 lie just outside the range and -3 is a
  // negative one. The check runs at construction, before buildGrid can turn such a number into an
  // index.
  for (std::int64_t bad : {0, 5, -3}) {
    auto blk = surface();
    // Rows are five numbers long, so the second row starts at index 5 and its second corner is at
    // index 6.
    blk.elements[6] = bad;  // element 2, corner 2
    EXPECT_EQ(errorOf([&] { build(blk, ws()); }),
              "d3plot::MultiSolverParser: test block: surface element 2 names node " + std::to_string(bad) +
                  " (corner 2), outside 1..4");
  }
}

TEST_P(Blocks, BemListsPastTheEndRefused) {
  auto blk = surface();
  // Just the count word changes; the block still holds two rows. The list starts at word 23, after
  // the flag, 6 leading words, 4 node numbers and 12 coordinates, and 12 words remain: the 10 of
  // the rows, the id count and the id.
  blk.numElementsWord = 1000;
  EXPECT_EQ(errorOf([&] { build(blk, ws()); }),
            "d3plot::MultiSolverParser: test block: elementConnectivity (1000 x 5 words at word 23) would run past "
            "the end of the root file (12 words left)");
}

// The generator puts the width into the test name, for example
// WordSizes/Blocks.FemsterNode/words4, so a failure shows which word size it belongs to.
INSTANTIATE_TEST_SUITE_P(WordSizes, Blocks, ::testing::Values(4, 8),
                         [](const auto& info) { return "words" + std::to_string(info.param); });

TEST(MultiSolverInfo, FlagsAndPrint) {
  // The accepted flags run from 0 to 34, so 35 and -1 are the nearest values outside on either
  // side.
  EXPECT_EQ(errorOf([] { d3plot::getMeshIdFromInt(35); }), "d3plot::getMeshIdFromInt::Cannot determine lsdyna flag");
  EXPECT_EQ(errorOf([] { d3plot::getMeshIdFromInt(-1); }), "d3plot::getMeshIdFromInt::Cannot determine lsdyna flag");
  using F = d3plot::MultiSolverFamily;
  // Families do not occupy one block of flags each: CESE appears at 3, 19 and 32, and EM at 14 and
  // 23. A range check in place of the lookup would get some of these rows wrong.
  const std::vector<std::pair<int, F>> rows{{0, F::CFD},   {3, F::CESE},  {5, F::RADFLOW},     {14, F::EM},
                                            {16, F::PFEM}, {17, F::STOCHASTIC}, {19, F::CESE},  {23, F::EM},
                                            {32, F::CESE}, {34, F::MECH_SURFACE}};
  for (const auto& [flag, family] : rows) {
    const auto info = d3plot::getMeshIdFromInt(flag);
    EXPECT_EQ(info.family, family) << flag;
    // The enumerator keeps the number of the flag, so the flag can be recovered from the mesh id
    // with a cast.
    EXPECT_EQ(static_cast<int>(info.solverMeshId), flag);
  }
  std::ostringstream out;
  out << d3plot::getMeshIdFromInt(6);
  EXPECT_EQ(out.str(),
            "\nMultiSolverInfo:\n---------------------\n\tfamily      : EM\n\tsolverMeshId: EM_FEMSTER_SOLID_INTEG_PTS\n");
  std::ostringstream unknown;
  // A value with no enumerator prints a fallback text and does not throw, so printing an info
  // stays possible for it.
  unknown << static_cast<F>(7) << "|" << F::MECH_SURFACE;
  EXPECT_EQ(unknown.str(), "UNKNOWN FAMILY|MECH_SURFACE");
}

}  // namespace
