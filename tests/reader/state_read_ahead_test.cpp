// Reading states ahead on another thread, reading only a grid's element classes and only its node
// range: every state must come out as a single read of the whole state gives it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "reader/address_handler.hpp"
#include "reader/control_words.hpp"
#include "reader/family_files.hpp"
#include "reader/state_parser.hpp"
#include "tests/support/d3plot_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using d3plot::Center;
using d3plot::detail::State_;

// The cube (8 nodes, one solid, beam and shell) with every result section: 1 time word, 7 globals,
// 9 words per node, 7 solid, 6 beam and 33 shell words and the three element deletion flags.
constexpr std::int64_t stateWords = 1 + 7 + 8 * 9 + 7 + 6 + 33 + 3;

double valueAt(std::int64_t state, std::int64_t word) {
  return word == 0 ? static_cast<double>(state + 1) : 1000.0 * static_cast<double>(state) + static_cast<double>(word) + 0.5;
}

fs::path writeCube(const fs::path& dir, int wordSize, std::vector<std::int64_t> perFile) {
  auto d = mirovell::test::cubeModel(wordSize);
  d.control.NGLBV = 7;
  d.control.IOSHL = {1000, 1000, 1000, 1000};
  d.control.MAXINT = -10003;
  d.control.NV3D = 7;
  d.control.NV1D = 6;
  d.control.NV2D = 33;
  std::int64_t n = 0;
  for (auto k : perFile) n += k;
  d.numStates = n;
  d.statesPerFile = std::move(perFile);
  d.stateWords = stateWords;
  d.state = [](std::int64_t i, mirovell::test::StateSink& sink) {
    for (std::int64_t j = 0; j < stateWords; ++j) sink.real(valueAt(i, j));
  };
  return mirovell::test::writeD3plot(dir, d).root();
}

struct Readers {
  d3plot::HeaderParser header;
  d3plot::FileHandler files;
  d3plot::AddressHandler address;
  explicit Readers(const fs::path& root)
      : header(root), files(root, static_cast<std::uint64_t>(header.wordSize())), address(header) {}
};

std::span<const std::int64_t> viewOf(const std::vector<std::int64_t>& nodes) { return nodes; }

// Time, globals and every field (name, centre, dimension, shape and values) agree.
void expectSameState(const State_<double>& a, const State_<double>& b, const std::string& where) {
  EXPECT_EQ(a.time, b.time) << where;
  EXPECT_EQ(a.globals, b.globals) << where;
  ASSERT_EQ(a.fields.size(), b.fields.size()) << where;
  for (std::size_t k = 0; k < a.fields.size(); ++k) {
    EXPECT_EQ(a.fields[k]->name, b.fields[k]->name) << where;
    EXPECT_EQ(a.fields[k]->center, b.fields[k]->center) << where;
    EXPECT_EQ(a.fields[k]->refDim, b.fields[k]->refDim) << where;
    EXPECT_EQ(a.fields[k]->shape, b.fields[k]->shape) << where;
    EXPECT_EQ(a.fields[k]->values, b.fields[k]->values) << where << " field " << a.fields[k]->name;
  }
}

// Each state read by a parser that has read nothing before: nothing can have been read ahead.
State_<double> singleRead(const Readers& r, std::int64_t id, std::span<const std::int64_t> view,
                          std::optional<std::int64_t> elementsOf = std::nullopt) {
  d3plot::StateParser parser(r.files, r.address);
  parser.onlyElementsOf(elementsOf);
  return parser.parse(parser.findFile(id), view);
}

class StateReadAheadTest : public ::testing::TestWithParam<int> {
 protected:
  mirovell::test::TempDir dir;
};

TEST_P(StateReadAheadTest, RisingStridesAndGridChangesGiveTheStatesOfSingleReads) {
  Readers r(writeCube(dir.path(), GetParam(), {0, 3, 3, 3}));
  d3plot::StateParser parser(r.files, r.address);
  ASSERT_EQ(parser.numStates(), 9);
  const std::vector<std::int64_t> all{1, 2, 3, 4, 5, 6, 7, 8}, top{5, 6, 7, 8}, edge{1, 2};
  // Two grid passes over every state, one with stride 3 and one going back to an earlier state:
  // each read ahead is either taken or dropped, never handed out for another state or grid.
  struct Read {
    std::int64_t id;
    const std::vector<std::int64_t>* nodes;
  };
  std::vector<Read> reads;
  for (std::int64_t i = 0; i < 9; ++i) reads.push_back({i, &all});
  for (std::int64_t i = 0; i < 9; ++i) reads.push_back({i, &top});
  for (std::int64_t i = 0; i < 9; i += 3) reads.push_back({i, &edge});
  reads.push_back({4, &edge});
  reads.push_back({2, &all});
  for (const auto& read : reads) {
    const auto view = viewOf(*read.nodes);
    expectSameState(parser.parse(parser.findFile(read.id), view), singleRead(r, read.id, view),
                    "state " + std::to_string(read.id) + " of a grid of " + std::to_string(read.nodes->size()) +
                        " nodes");
  }
}

TEST_P(StateReadAheadTest, OneDimensionReadsItsOwnElementClassAndTheNodeRange) {
  Readers r(writeCube(dir.path(), GetParam(), {0, 2}));
  const std::vector<std::int64_t> nodes{3, 6};
  const auto view = viewOf(nodes);
  const State_<double> whole = singleRead(r, 1, view);
  for (std::int64_t refDim : {1, 2, 3}) {
    d3plot::StateParser parser(r.files, r.address);
    parser.onlyElementsOf(refDim);
    // Rising reads, so the second state comes from a read ahead under the same restriction.
    parser.parse(parser.findFile(0), view);
    const State_<double> part = parser.parse(parser.findFile(1), view);
    // The restricted state is the whole state without the element fields of other dimensions.
    State_<double> expected;
    expected.time = whole.time;
    expected.globals = whole.globals;
    for (const auto& f : whole.fields)
      if (f->center != Center::Cell || f->refDim == refDim) expected.fields.push_back(f);
    EXPECT_LT(expected.fields.size(), whole.fields.size());
    expectSameState(part, expected, "refDim " + std::to_string(refDim));
    // Reading every class again gives the whole state.
    parser.onlyElementsOf(std::nullopt);
    expectSameState(parser.parse(parser.findFile(1), view), whole, "every class after refDim " + std::to_string(refDim));
  }
  // The nodal values of the two nodes are their own words, read from the range 3..6 only.
  const auto& f = *whole.fields.front();
  ASSERT_EQ(f.name, "DeformedState");
  ASSERT_EQ(f.values.size(), 6u);
  EXPECT_EQ(f.values[0], valueAt(1, 8 + 2 * 3));
  EXPECT_EQ(f.values[3], valueAt(1, 8 + 5 * 3));
}

TEST_P(StateReadAheadTest, StateCutShortFailsOnlyWhenAskedFor) {
  const int ws = GetParam();
  Readers r(writeCube(dir.path(), ws, {0, 3}));
  d3plot::StateParser parser(r.files, r.address);
  ASSERT_EQ(parser.numStates(), 3);
  const fs::path file = r.files.file(1);
  // The file shrinks under the reader: the last state ends 5 words early.
  mirovell::test::truncateFile(file, static_cast<std::uint64_t>((3 * stateWords - 5) * ws));
  const std::vector<std::int64_t> nodes{1};
  const auto view = viewOf(nodes);
  EXPECT_EQ(parser.parse(parser.findFile(0), view).time, 1.0);
  // Reading state 1 starts reading state 2 ahead, which fails; state 1 itself is sound.
  EXPECT_EQ(parser.parse(parser.findFile(1), view).time, 2.0);
  const std::int64_t need = stateWords * ws;
  try {
    parser.parse(parser.findFile(2), view);
    ADD_FAILURE() << "a state cut short was read";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "d3plot::StateParser::parse: state 2 needs " + std::to_string(need) +
                                         " bytes of state data at byte " + std::to_string(2 * need) + " of '" +
                                         file.string() + "', but only " + std::to_string(need - 5 * ws) +
                                         " could be read");
  }
  // The parser still reads the sound states afterwards.
  EXPECT_EQ(parser.parse(parser.findFile(0), view).time, 1.0);
}

INSTANTIATE_TEST_SUITE_P(WordSizes, StateReadAheadTest, ::testing::Values(4, 8),
                         [](const auto& info) { return "words" + std::to_string(info.param); });

}  // namespace
