#pragma once
// Test-support writer of electromagnetic multi-solver blocks (not part of the product).
//
// The blocks are header words in the root file, placed through D3plotDescription::afterGeometry
// (after the grid and user numbering sections), and words in every state after the structural
// words, appended by a StateWriter that wraps the structural one. The layouts follow the solver's
// format; sizes are computed here from the format, independently of the reader.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "tests/support/d3plot_writer.hpp"

namespace mirovell::test {

// Flags 6-8 (integration points: numIntegPoints is written) and 9-11 (centroids).
struct EmGenericBlock {
  std::int64_t flag = 9;
  std::int64_t sizePerComponent = 0;
  std::int64_t numNodes = 0;
  std::int64_t numElements = 0;
  std::int64_t numIntegPoints = 0;        // written for flags 6-8 only
  std::vector<std::int64_t> ids;
  std::optional<std::int64_t> countWord;  // replaces the id count (for corrupt headers)
};

// Flag 23.
struct EmFemsterNodeBlock {
  std::int64_t numNodes = 0;
  std::vector<std::int64_t> nodeList;
  std::vector<std::int64_t> ids;
  std::optional<std::int64_t> nodeListSizeWord;  // replaces the node list length (and writes no list)
};

// Flag 14. Node and element counts follow from the lists unless replaced.
struct EmBemBlock {
  std::int64_t sizePerComponent = 0;
  std::int64_t numIntegPoints = 0;
  std::int64_t numBemParts = 0;
  std::int64_t flagWord = 0;                 // bemFlag is its low three bits
  std::vector<std::int64_t> userNodeNumbers;  // one per node
  std::vector<double> coordinates;            // x, y, z per node
  std::vector<std::int64_t> elements;         // q1, q2, q3, q4, part per element
  Words flagSections;                         // edge/domain sections of bemFlag[1]/[2], verbatim
  std::vector<std::int64_t> ids;
  std::optional<std::int64_t> numNodesWord, numElementsWord;
  std::int64_t numNodes() const { return static_cast<std::int64_t>(coordinates.size()) / 3; }
  std::int64_t numElements() const { return static_cast<std::int64_t>(elements.size()) / 5; }
};

// A block of another family (CESE, PFEM ...) or an unused EM flag: the flag word and raw words.
struct RawBlock {
  std::int64_t flag = 0;
  Words header;
};

using EmBlock = std::variant<EmGenericBlock, EmFemsterNodeBlock, EmBemBlock, RawBlock>;

// The flag word followed by the block's header words.
Words emBlockWords(const EmBlock& block);
// Header words after the flag word, as the format counts them.
std::int64_t emHeaderWords(const EmBlock& block);
// Words of the block in one state; 0 for a raw block.
std::int64_t emStateWords(const EmBlock& block);

// Sets NCFDV1 = 67108864 (multi-solver data) and NCFDV2 = the number of blocks, and appends the
// blocks to afterGeometry. The reader only reads blocks of a database with a user numbering
// section; cubeModelWithNumbering gives one.
void addEmBlocks(D3plotDescription& d, const std::vector<EmBlock>& blocks);

// The cube model with a user numbering section (user node ids 101..108, element ids from 201,
// part user ids 1001, 1002, 1003 for parts 1, 2, 3), counts synced.
D3plotDescription cubeModelWithNumbering(int wordSize);

// The words as a database stores them (little-endian integers and reals of the word size), for
// reading a block header from memory.
std::vector<std::byte> encodeWords(const Words& words, int wordSize);

// Every state: the structural words of `structural`, then `blockWords(index)` as reals.
StateWriter withBlockWords(StateWriter structural, std::function<std::vector<double>(std::int64_t)> blockWords);

}  // namespace mirovell::test
