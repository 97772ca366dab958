// Databases with multi-solver blocks read through the state reader: every state holds the block
// words after the structural words; the state size counts them, the blocks read them.
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "reader/address_handler.hpp"
#include "reader/control_words.hpp"
#include "reader/em/multi_solver_parser.hpp"
#include "reader/family_files.hpp"
#include "reader/narbs.hpp"
#include "reader/state_parser.hpp"
#include "tests/support/em_blocks.hpp"
#include "tests/support/temp_dir.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace fs = std::filesystem;
using d3plot::detail::State_;
using mirovell::test::EmBemBlock;
using mirovell::test::EmBlock;
using mirovell::test::EmFemsterNodeBlock;
using mirovell::test::EmGenericBlock;
using mirovell::test::TempDir;

// The cube model's structural state: time, then 8 nodes x 9 words (no globals, elements or
// deletion words).
constexpr std::int64_t structuralWords = 1 + 8 * 9;

// Time runs 0.5, 1.0, 1.5 and so on; the other words carry their own position, so word 5 of state
// 2 holds 2005. These values are exact in a 4-byte real too, which lets the tests compare with
// EXPECT_EQ.
double structural(std::int64_t state, std::int64_t word) {
  return word == 0 ? 0.5 * static_cast<double>(state + 1) : 1000.0 * static_cast<double>(state) + static_cast<double>(word);
}
// Negative with a quarter taken off, so a block word cannot equal a structural one: word 24 of
// state 0 is -1024.25. A read that starts one word early or late therefore gives different
// numbers.
double blockWord(std::int64_t state, std::int64_t word) {
  return -1000.0 * static_cast<double>(state + 1) - static_cast<double>(word) - 0.25;
}

// Members are initialized in declaration order and lean on the earlier ones: the header supplies
// the word size for the files, and the block parser takes the files, the addresses and the header
// from narbs. Reordering the fields would hand unbuilt objects to constructors.
struct Readers {
  d3plot::HeaderParser header;
  d3plot::FileHandler files;
  d3plot::AddressHandler address;
  d3plot::NARBSData narbs;
  d3plot::MultiSolverParser blocks;
  explicit Readers(const fs::path& root)
      : header(root),
        files(root, static_cast<std::uint64_t>(header.wordSize())),
        address(header),
        narbs(root, address),
        blocks(files, address, narbs.header()) {}
};

// Four nodes, so a scalar takes 4 state words and a vector 12. Ids 1018 (vector) and 33 (scalar),
// after a displacement that needs no id, make 12 + 12 + 4 = 28 words per state.
EmBemBlock surface() {
  EmBemBlock b;
  b.sizePerComponent = 4;
  b.userNodeNumbers = {11, 12, 13, 14};
  b.coordinates = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  b.elements = {1, 2, 3, 3, 1, 2, 3, 4, 1, 3};
  b.ids = {1018, 33};
  return b;
}

// One family to write: the word size in bytes and the number of states in each file, root first.
// {0, 3} is a root without states followed by one continuation with three.
struct Case {
  int wordSize;
  std::vector<std::int64_t> perFile;
};

class EmStates : public ::testing::TestWithParam<Case> {
 protected:
  // Writes the cube with the blocks and states whose block words are blockWord(state, j).
  fs::path write(const std::vector<EmBlock>& blocks) {
    auto d = mirovell::test::cubeModelWithNumbering(GetParam().wordSize);
    mirovell::test::addEmBlocks(d, blocks);
    // Reset because the loop below adds up the words that one state needs for all the given
    // blocks.
    blockWords_ = 0;
    for (const auto& b : blocks) blockWords_ += mirovell::test::emStateWords(b);
    const std::int64_t words = blockWords_;
    d.statesPerFile = GetParam().perFile;
    d.numStates = std::accumulate(d.statesPerFile.begin(), d.statesPerFile.end(), std::int64_t{0});
    // The declared length has to cover both parts, since the two writers below put out the
    // structural words and then the block words of each state.
    d.stateWords = structuralWords + words;
    d.state = mirovell::test::withBlockWords(
        [](std::int64_t i, mirovell::test::StateSink& sink) {
          for (std::int64_t j = 0; j < structuralWords; ++j) sink.real(structural(i, j));
        },
        [words](std::int64_t i) {
          std::vector<double> v;
          for (std::int64_t j = 0; j < words; ++j) v.push_back(blockWord(i, j));
          return v;
        });
    return mirovell::test::writeD3plot(dir_.path(), d).root();
  }
  std::vector<std::int64_t> nodes_{1, 2, 3, 4, 5, 6, 7, 8};
  std::span<const std::int64_t> view() const { return nodes_; }
  TempDir dir_{"em-states"};
  std::int64_t blockWords_ = 0;
};

// Returns the first field of that name, or null, so absence can be tested too. The pointer does
// not own the field: it is valid only while the parsed state that holds the list lives.
const d3plot::detail::Field_<double>* find(const std::vector<std::shared_ptr<d3plot::detail::Field_<double>>>& fields,
                                           const std::string& name) {
  for (const auto& f : fields) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

std::vector<double> blockRange(std::int64_t state, std::int64_t first, std::int64_t n) {
  std::vector<double> v;
  for (std::int64_t j = first; j < first + n; ++j) v.push_back(blockWord(state, j));
  return v;
}

// Block words follow the order of the blocks: generic 0 to 31 (vector 1008, then scalar 33),
// surface 32 to 59, node block 60 to 67. The node block takes 8 words from numNodes although its
// list names two nodes; the last block, with no node list, takes none.
TEST_P(EmStates, EveryBlockKindReadFromEveryState) {
  const EmBlock generic = EmGenericBlock{.flag = 9, .sizePerComponent = 8, .numNodes = 8, .numElements = 1,
                                         .ids = {1008, 33}};
  const EmBlock node = EmFemsterNodeBlock{.numNodes = 8, .nodeList = {1, 2}, .ids = {32}};
  const EmBlock empty = EmFemsterNodeBlock{.numNodes = 8, .ids = {1009}};
  testing::internal::CaptureStderr();
  const Readers r(write({generic, surface(), node, empty}));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(blockWords_, 32 + (12 + 12 + 4) + 8 + 0);
  d3plot::StateParser states(r.files, r.address, const_cast<d3plot::MultiSolverParser*>(&r.blocks));
  const auto total = std::accumulate(GetParam().perFile.begin(), GetParam().perFile.end(), std::int64_t{0});
  ASSERT_EQ(states.numStates(), total);
  for (std::int64_t i = 0; i < total; ++i) {
    const auto s = states.parse(states.findFile(i), view());
    EXPECT_EQ(s.time, structural(i, 0));
    // The structural words are where they were: the blocks follow them.
    const auto* displacement = find(s.fields, "DeformedState");
    ASSERT_NE(displacement, nullptr);
    EXPECT_EQ(displacement->values.front(), structural(i, 1));
    const auto* j = find(s.fields, "D3PL_Current_density_FEM");
    ASSERT_NE(j, nullptr) << i;
    // Comparing whole vectors checks the length as well: 8 nodes x 3 components from word 0.
    EXPECT_EQ(j->values, blockRange(i, 0, 24));
    const auto* sigma = find(s.fields, "D3PL_Electrical_conductivity");
    ASSERT_NE(sigma, nullptr);
    EXPECT_EQ(sigma->values, blockRange(i, 24, 8));
    const auto* u = find(s.blockOutputFields, "D3PL_Surface_Displacement");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->values, blockRange(i, 32, 12));
    EXPECT_EQ(find(s.blockOutputFields, "D3PL_Surface_current")->values, blockRange(i, 44, 12));
    // The surface's scalar has the same name as the generic block's: it stays with the surface.
    EXPECT_EQ(find(s.blockOutputFields, "D3PL_Electrical_conductivity")->values, blockRange(i, 56, 4));
    EXPECT_EQ(find(s.fields, "D3PL_Scalar_potential")->values, blockRange(i, 60, 8));
    // Id 1009 was given only to the block without a node list, so it must leave no field behind.
    EXPECT_EQ(find(s.fields, "D3PL_Electric_field_FEM"), nullptr);
    EXPECT_EQ(find(s.fields, "D3PL_Surface_current"), nullptr);
  }
}

TEST_P(EmStates, StateCutInsideTheBlockWordsRefused) {
  const EmBlock generic = EmGenericBlock{.flag = 9, .sizePerComponent = 8, .numNodes = 8, .ids = {33}};
  const auto root = write({generic});
  const Readers r(root);
  d3plot::StateParser states(r.files, r.address, const_cast<d3plot::MultiSolverParser*>(&r.blocks));
  // The last file ends three words into the block words of its last state.
  const auto& file = r.files.file(r.files.numFiles() - 1);
  // The state is located while the file is still whole; only the parse below meets the cut.
  const auto last = states.numStates() - 1;
  const auto location = states.findFile(last);
  const std::int64_t ws = GetParam().wordSize;
  // In the root the states begin after the second end marker, in a continuation at byte 0. For {0,
  // 3} with 8-byte words the last state is local index 2: it starts at 2 * 81 * 8 = 1296 and the
  // file is cut at 1296 + 76 * 8 = 1904.
  const std::int64_t stateStart = (location.fileIndex == 0 ? (r.files.eof1() + 1) * ws : 0) +
                                  location.localIndex * (structuralWords + 8) * ws;
  mirovell::test::truncateFile(file, static_cast<std::uint64_t>(stateStart + (structuralWords + 3) * ws));
  try {
    states.parse(location, view());
    FAIL() << "a cut state was read";
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("multi-solver data"), std::string::npos) << text;
    EXPECT_NE(text.find(file.string()), std::string::npos) << text;
  }
}

// The readers themselves can be built on this block. The refusal comes from the StateParser
// constructor, which needs the state size before it can index the states.
TEST_P(EmStates, UnimplementedBoundaryElementStatesStopTheIndex) {
  auto bem = surface();
  bem.flagWord = 2;
  using mirovell::test::I;
  bem.flagSections = {I(0), I(0)};
  const Readers r(write({bem}));
  try {
    d3plot::StateParser states(r.files, r.address, const_cast<d3plot::MultiSolverParser*>(&r.blocks));
    FAIL() << "states of an unread block layout were indexed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "MultiSolverDataBem::stateSize(): Not fully implemented!");
  }
}

// Both word sizes with a single file, states spread over three files, and a root without states.
// The suffix is built from letters, digits and underscores, as GoogleTest requires: words4_1_2_1.
INSTANTIATE_TEST_SUITE_P(Families, EmStates,
                         ::testing::Values(Case{4, {2}}, Case{8, {2}}, Case{4, {1, 2, 1}}, Case{8, {0, 3}}),
                         [](const auto& info) {
                           std::string name = "words" + std::to_string(info.param.wordSize);
                           for (auto n : info.param.perFile) name += "_" + std::to_string(n);
                           return name;
                         });

}  // namespace
