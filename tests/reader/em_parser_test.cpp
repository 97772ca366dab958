// The multi-solver parser on written databases: blocks found after the grid and user numbering
// sections, in file order, in both word sizes; refused families, flags and headers.
#include "reader/em/multi_solver_parser.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "mirovell/build_settings.hpp"
#include "reader/address_handler.hpp"
#include "reader/control_words.hpp"
#include "reader/em/bem.hpp"
#include "reader/em/femster_node.hpp"
#include "reader/em/generic.hpp"
#include "reader/family_files.hpp"
#include "reader/narbs.hpp"
#include "reader/state_parser.hpp"
#include "tests/support/em_blocks.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/support/temp_dir.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace fs = std::filesystem;
using mirovell::test::EmBemBlock;
using mirovell::test::EmBlock;
using mirovell::test::EmFemsterNodeBlock;
using mirovell::test::EmGenericBlock;
using mirovell::test::I;
using mirovell::test::RawBlock;
using mirovell::test::TempDir;

// The chain of readers a parser needs, built from one root file. Members are initialized in the
// order they are declared, and that order matters: files needs the word size from header, address
// needs header, and narbs needs address. Moving a member up would use another before it is
// constructed.
struct Readers {
  d3plot::HeaderParser header;
  d3plot::FileHandler files;
  d3plot::AddressHandler address;
  d3plot::NARBSData narbs;
  explicit Readers(const fs::path& root)
      : header(root),
        files(root, static_cast<std::uint64_t>(header.wordSize())),
        address(header),
        narbs(root, address) {}
  // Builds a new parser on each call, and the blocks are read during its construction. Tests
  // therefore wrap this call in errorOf, while most open the Readers outside it so that an error
  // from an earlier reader is not taken for the expected one.
  d3plot::MultiSolverParser parser() const { return d3plot::MultiSolverParser(files, address, narbs.header()); }
};

using mirovell::test::errorOf;

// A square of four nodes with a triangle and a quad, like the surface of the block tests. With
// sizePerComponent equal to the node count, a state takes 12 displacement words and 3 x 4 words
// for id 1018.
EmBemBlock surface() {
  EmBemBlock b;
  b.sizePerComponent = 4;
  b.userNodeNumbers = {11, 12, 13, 14};
  b.coordinates = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  b.elements = {1, 2, 3, 3, 1, 2, 3, 4, 1, 2};
  b.ids = {1018};
  return b;
}

class Parser : public ::testing::TestWithParam<int> {
 protected:
  // Writes a cube model with the blocks behind its numbering sections and returns the root file. A
  // negative ncfdv2 means that the count set for the blocks is kept; 0 or more replaces it, so the
  // header can announce a number of blocks that differs from what was written.
  fs::path write(const std::vector<EmBlock>& blocks, std::int64_t ncfdv2 = -1) {
    auto d = mirovell::test::cubeModelWithNumbering(GetParam());
    mirovell::test::addEmBlocks(d, blocks);
    // Has to follow addEmBlocks, so that the override is the last value given to the count.
    if (ncfdv2 >= 0) d.control.NCFDV2 = ncfdv2;
    written_ = mirovell::test::writeD3plot(dir_.path(), d);
    return written_.root();
  }
  TempDir dir_{"em-parser"};
  // Kept as a member because some tests change the file later and need afterGeometryWord to find
  // the first block flag.
  mirovell::test::WrittenD3plot written_;
};

TEST_P(Parser, BlocksInFileOrder) {
  const EmBlock generic = EmGenericBlock{.flag = 9, .sizePerComponent = 8, .numNodes = 8, .numElements = 1,
                                         .ids = {1008, 33}};
  const EmBlock node = EmFemsterNodeBlock{.numNodes = 8, .nodeList = {7, 9}, .ids = {32}};
  // Three kinds of block with different lengths stand one behind the other. A wrong size() in one
  // would make the parser take some other word for the next flag.
  const Readers r(write({generic, surface(), node}));
  const auto parser = r.parser();
  ASSERT_EQ(parser.size(), 3u);
  auto it = parser.begin();
  EXPECT_NE(dynamic_cast<const d3plot::em::MultiSolverDataGeneric*>(it->get()), nullptr);
  EXPECT_EQ((*it)->outputVar(0), 1008);
  ++it;
  const auto* bem = dynamic_cast<const d3plot::em::MultiSolverDataBem*>(it->get());
  ASSERT_NE(bem, nullptr);
  // The second flag lies size() + 1 words after the first: its header is read in place.
  EXPECT_EQ(bem->userNodeNumbers, (std::vector<std::int64_t>{11, 12, 13, 14}));
  EXPECT_EQ(bem->nodalCoordinates[6], 1.0);
  ++it;
  const auto* femster = dynamic_cast<const d3plot::em::MultiSolverDataFemsterNode*>(it->get());
  ASSERT_NE(femster, nullptr);
  EXPECT_EQ(femster->node_list, (std::vector<std::int64_t>{7, 9}));
  // The parser adds up its blocks: 3 x 8 + 8 = 32 for the generic one, 12 + 12 = 24 for the
  // surface and 8 for the node block, 64 words in total.
  EXPECT_EQ(parser.stateSize(), mirovell::test::emStateWords(generic) + mirovell::test::emStateWords(surface()) +
                                    mirovell::test::emStateWords(node));

  std::ostringstream out;
  out << parser;
  const std::string text = out.str();
  // rfind with position 0 can match only at the start of the text, so this checks the prefix.
  EXPECT_EQ(text.rfind("No. of multi solver blocks: 3\n", 0), 0u) << text;
  EXPECT_NE(text.find("EM_FEMSTER_SOLID_CENTROID"), std::string::npos);
  EXPECT_NE(text.find("EM_FEMSTER_BEM"), std::string::npos);
  EXPECT_NE(text.find("node_list        = 7 9 \n"), std::string::npos);
}

TEST_P(Parser, NoBlocks) {
  // A database without blocks is valid: the parser is empty and adds no words to a state, so no
  // caller has to treat this case as an error.
  const Readers r(write({}));
  const auto parser = r.parser();
  EXPECT_TRUE(parser.empty());
  EXPECT_EQ(parser.stateSize(), 0);
  std::ostringstream out;
  out << parser;
  EXPECT_EQ(out.str(), "No. of multi solver blocks: 0\n");
}

TEST_P(Parser, OtherFamilyRefusedNamingIt) {
  // RawBlock writes a flag and words that the typed blocks do not offer. Flag 2 is a known mesh of
  // the CESE family, so the refusal comes from the family and names it.
  const Readers r(write({RawBlock{2, {I(0), I(0)}}}));
  EXPECT_EQ(errorOf([&] { r.parser(); }),
            std::string("d3plot::MultiSolverParser::parseForFlag_: Flag 'CESE' is not yet supported! Contact ") +
                mirovell::build::vendorContactEmail + " for more information.");
}

TEST_P(Parser, UnknownFlags) {
  {
    // Flag 21 has a mesh id and gets as far as the factory, which rejects it. Flag 35, below,
    // fails one step earlier, in the lookup of the mesh id, hence the different message.
    const Readers r(write({RawBlock{21, {}}}));
    EXPECT_EQ(errorOf([&] { r.parser(); }), "d3plot::CreateEMData: Flag '21' is unknown in this context");
  }
  {
    // A second directory, because dir_ already holds the database written for flag 21.
    TempDir other("em-parser-35");
    auto d = mirovell::test::cubeModelWithNumbering(GetParam());
    mirovell::test::addEmBlocks(d, {RawBlock{35, {}}});
    const Readers r(mirovell::test::writeD3plot(other.path(), d).root());
    EXPECT_EQ(errorOf([&] { r.parser(); }), "d3plot::getMeshIdFromInt::Cannot determine lsdyna flag");
  }
}

TEST_P(Parser, FlagAfterTheMarkerIsNoFlag) {
  // NCFDV2 announces a second block; what follows the first is the end-of-data marker, which is
  // no known flag.
  const Readers r(write({surface()}, 2));
  // The parser follows the announced count: after the first block it moves on by size() + 1 words
  // and reads the marker as a flag. The flag lookup is what stops it.
  EXPECT_EQ(errorOf([&] { r.parser(); }), "d3plot::getMeshIdFromInt::Cannot determine lsdyna flag");
}

TEST_P(Parser, RootCutAfterOpeningRefused) {
  const EmBlock node = EmFemsterNodeBlock{.numNodes = 8, .nodeList = {7, 9}, .ids = {32}};
  const auto root = write({node});
  const Readers r(root);
  // The cut is made after Readers has opened the intact file, so the earlier sections are read
  // without trouble. The length in bytes is the word index times the word size, which ends the
  // file right before the first block flag.
  mirovell::test::truncateFile(root, static_cast<std::uint64_t>(written_.afterGeometryWord * GetParam()));
  const std::string e = errorOf([&] { r.parser(); });
  EXPECT_NE(e.find("the multi-solver blocks"), std::string::npos) << e;
  EXPECT_NE(e.find(root.string()), std::string::npos) << e;
}

TEST_P(Parser, HeaderPastTheEndOfTheRootFileRefused) {
  // The node list length points far past the end of the root file.
  const Readers r(write({EmFemsterNodeBlock{.numNodes = 8, .ids = {}, .nodeListSizeWord = 1000000}}));
  // The block reader knows just its own lists; the message also has to carry the number of the
  // block, counted from 1, its mesh name and the word of its flag, so that the place in the file
  // can be found.
  const std::string e = errorOf([&] { r.parser(); });
  EXPECT_NE(e.find("d3plot::MultiSolverParser: multi-solver block 1 (EM_FEMSTER_NODE, flag at word"), std::string::npos)
      << e;
  EXPECT_NE(e.find("node_list (1000000 words at word"), std::string::npos) << e;
  EXPECT_NE(e.find("would run past the end of the root file"), std::string::npos) << e;
}

TEST_P(Parser, SecondBoundaryElementBlockRefused) {
  // The same block is accepted when it appears once, so the refusal depends on a surface having
  // been read before it and is reported for block 2.
  const Readers r(write({surface(), surface()}));
  const std::string e = errorOf([&] { r.parser(); });
  EXPECT_NE(e.find("multi-solver block 2 (EM_FEMSTER_BEM"), std::string::npos) << e;
  EXPECT_NE(e.find("second boundary-element block"), std::string::npos) << e;
}

TEST_P(Parser, NegativeBlockCountRefused) {
  const Readers r(write({}, 0));
  // NCFDV2 < 0 cannot be written through addEmBlocks; the header is checked directly.
  (void)r;
  // The control words are set by hand, since write() takes a negative count to mean that no
  // override is wanted.
  auto d = mirovell::test::cubeModelWithNumbering(GetParam());
  d.control.NCFDV1 = 67108864;
  d.control.NCFDV2 = -1;
  TempDir other("em-parser-neg");
  const auto root = mirovell::test::writeD3plot(other.path(), d).root();
  // Readers is built inside the lambda, so the message is caught whichever of the two steps
  // rejects the count.
  const std::string e = errorOf([&] { Readers(root).parser(); });
  EXPECT_NE(e.find("NCFDV2 = -1"), std::string::npos) << e;
}

TEST_P(Parser, HostileHeaderWordsReadOrRefusedNeverCrash) {
  const EmBlock generic = EmGenericBlock{.flag = 6, .sizePerComponent = 8, .numNodes = 8, .numElements = 1,
                                         .numIntegPoints = 8, .ids = {1008, 33}};
  const EmBlock node = EmFemsterNodeBlock{.numNodes = 8, .nodeList = {7, 9}, .ids = {32}};
  const std::vector<EmBlock> blocks{generic, surface(), node};
  std::int64_t words = 0;
  // The 1 is the flag word, which emHeaderWords leaves out. Flags are overwritten too, so the loop
  // below covers the blocks from the first flag to the last id: 8 + 35 + 7 = 50 words.
  for (const auto& b : blocks) words += 1 + mirovell::test::emHeaderWords(b);
  // One state: the cube's 73 structural words, then the block words.
  std::int64_t blockWords = 0;
  // The state must be long enough for the unchanged blocks, so that a copy whose header is still
  // accepted goes on to a real state read.
  for (const auto& b : blocks) blockWords += mirovell::test::emStateWords(b);
  auto d = mirovell::test::cubeModelWithNumbering(GetParam());
  mirovell::test::addEmBlocks(d, blocks);
  d.numStates = 1;
  d.statesPerFile = {1};
  d.state = mirovell::test::withBlockWords(
      [](std::int64_t, mirovell::test::StateSink& sink) {
        for (int j = 0; j < 73; ++j) sink.real(j);
      },
      [blockWords](std::int64_t) { return std::vector<double>(static_cast<std::size_t>(blockWords), 1.5); });
  written_ = mirovell::test::writeD3plot(dir_.path(), d);
  const auto root = written_.root();
  const std::vector<std::int64_t> nodes{1, 2, 3, 4, 5, 6, 7, 8};
  // Negative, zero and small counts, an id just past the accepted range, and large values up to
  // both limits of a 32-bit integer, which still fit a word of size 4.
  const std::vector<std::int64_t> hostile{-1, 0, 3, 2000, 1 << 30, 2147483647, -2147483647 - 1};
  std::int64_t refused = 0;
  for (std::int64_t w = 0; w < words; ++w) {
    const std::int64_t at = written_.afterGeometryWord + w;
    for (const std::int64_t v : hostile) {
      // A fresh copy for each pair of word and value, so exactly one word differs from the valid
      // file and changes do not add up. That makes 50 x 7 = 350 databases for one word size.
      TempDir copyDir("em-hostile");
      const fs::path copy = copyDir / "d3plot";
      fs::copy_file(root, copy);
      mirovell::test::overwriteInt(copy, GetParam(), at, v);
      // Reading through and throwing a std::exception are both accepted outcomes; a crash would
      // end the test program. Printing and state parsing are included because a changed count may
      // pass the header checks and matter only there.
      try {
        const Readers r(copy);
        const auto parser = r.parser();
        std::ostringstream out;
        out << parser;
        d3plot::StateParser states(r.files, r.address, const_cast<d3plot::MultiSolverParser*>(&parser));
        // A changed block alters the expected length of a state, so the reader may find none;
        // there is then nothing to parse.
        if (states.numStates() > 0) (void)states.parse(states.findFile(0), nodes);
      } catch (const std::exception&) {
        ++refused;
      }
    }
  }
  // Keeps the loop from passing without effect: if no change were refused, the overwritten words
  // would probably not be the ones the parser reads.
  EXPECT_GT(refused, 0);
}

INSTANTIATE_TEST_SUITE_P(WordSizes, Parser, ::testing::Values(4, 8),
                         [](const auto& info) { return "words" + std::to_string(info.param); });

}  // namespace
