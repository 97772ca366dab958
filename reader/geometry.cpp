/*
 * Loads the mesh from the root file into vectors of double coordinates and 64-bit connectivity
 * words. GridParser turns the word size into a type W, checks that the whole section fits the
 * file, then reads its five blocks in file order through one running word offset. ExtraSolidNodes
 * starts where that section and the optional user numbering section end. Word positions become
 * byte ranges through overflow-checked products, and readChunked holds the raw bytes of one chunk
 * at a time.
 */
#include "reader/geometry.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "reader/address_handler.hpp"
#include "reader/control_word_rules.hpp"
#include "reader/family_files.hpp"
#include "reader/file_bytes.hpp"
#include "reader/narbs.hpp"
#include "reader/word_cursor.hpp"

namespace d3plot {
namespace {

// Reads `words` words from `word` of the root file; a range beyond its end is refused with a
// text naming the part of the section.
std::vector<std::byte> readWords(const std::filesystem::path& root, std::int64_t wordSize, std::int64_t word,
                                 std::int64_t words, const std::string& what) {
  const char* who = "GridParser::GridParser";
  return readFileSection(root, detail::checkedMul(who, "byte offset", word, wordSize),
                         detail::checkedMul(who, "byte count", words, wordSize), what);
}

// Reads `words` words from `word` on in chunks, so a multi-GB section is never held twice (raw
// bytes and widened values); `take` is called once per word with a cursor positioned on it.
template <class F>
void readChunked(const std::filesystem::path& root, std::int64_t wordSize, std::int64_t word, std::int64_t words,
                 const std::string& what, F&& take) {
  // 4,194,304 words, which is 32 MiB for 8-byte words. A block of 10,000,000 words is read as two
  // full chunks and a last one of 1,611,392.
  constexpr std::int64_t chunkWords = std::int64_t{1} << 22;
  while (words > 0) {
    const std::int64_t n = std::min(words, chunkWords);
    const auto bytes = readWords(root, wordSize, word, n, what);
    WordCursor c(bytes, what + " of '" + root.string() + "'", wordSize, word);
    // The loop does not move the cursor itself, so take must read exactly one word per call.
    for (std::int64_t i = 0; i < n; ++i) take(c);
    word += n;
    words -= n;
  }
}

template <class W>
void readInts(const char* who, const std::filesystem::path& root, std::int64_t word, std::int64_t words,
              const std::string& what, std::vector<std::int64_t>& out) {
  // The whole range must lie inside the file before room for it is reserved.
  checkFileSection(root, detail::checkedMul(who, "byte offset", word, W::size),
                   detail::checkedMul(who, "byte count", words, W::size), what);
  out.clear();
  out.reserve(static_cast<std::size_t>(words));
  readChunked(root, W::size, word, words, what, [&](WordCursor& c) { out.push_back(c.template nextInt<W>()); });
}

}  // namespace

GridParser::GridParser(const FileHandler& files, const AddressHandler& address) {
  wordSize_ = address.wordSize();
  numDim_ = d3plot::numDim(address.header());
  // withWordSize passes a tag whose type carries the word size; decltype(w) selects the matching
  // read_.
  withWordSize(wordSize_, "GridParser::GridParser", [&](auto w) { read_<decltype(w)>(files, address); });
}

template <class W>
void GridParser::read_(const FileHandler& files, const AddressHandler& address) {
  const auto& h = address.header();
  const auto& root = files.rootFile();
  std::int64_t a = address.geometryOffset(root);
  if (h.NDIM != 4) {
    throw std::runtime_error("GridParser::readCoordinates_: NDIM = " + std::to_string(h.NDIM) + " is not available");
  }
  // The whole section must lie inside the root file before any part of it is read.
  const std::int64_t S = address.sizeGridSection();
  const std::int64_t end = detail::checkedAdd("GridParser::GridParser", "grid section end", a, S);
  // Integer division drops a partial last word: 1003 bytes hold 250 words of 4 bytes.
  const std::uint64_t rootWords = files.rootSize() / static_cast<std::uint64_t>(W::size);
  // The cast makes a negative end a huge number, so it is refused here as well.
  if (static_cast<std::uint64_t>(end) > rootWords) {
    throw std::runtime_error("GridParser::GridParser: the grid section (words " + std::to_string(a) + " to " +
                             std::to_string(end) + ": NUMNP = " + std::to_string(h.NUMNP) +
                             ", NEL8 = " + std::to_string(h.NEL8) + ", NELT = " + std::to_string(h.NELT) +
                             ", NEL2 = " + std::to_string(h.NEL2) + ", NEL4 = " + std::to_string(h.NEL4) +
                             ") lies beyond the end of '" + root.string() + "' (" + std::to_string(rootWords) +
                             " words)");
  }
  const std::int64_t b = address.sizeCoordinates();
  coordinates_.reserve(static_cast<std::size_t>(b));
  readChunked(root, W::size, a, b, "the node coordinates",
              [&](WordCursor& c) { coordinates_.push_back(c.template nextReal<W>()); });
  // a is the running word offset. Each step adds the size of the block just read, so the order
  // coordinates, solids, thick shells, beams, shells must stay as it is, or later blocks are read
  // from the wrong place.
  a += b;
  readInts<W>("GridParser::GridParser", root, a, address.sizeConnectivityNEL8(), "the solid connectivity", solids_);
  a += address.sizeConnectivityNEL8();
  readInts<W>("GridParser::GridParser", root, a, address.sizeConnectivityNELT(), "the thick-shell connectivity", thickShells_);
  a += address.sizeConnectivityNELT();
  readInts<W>("GridParser::GridParser", root, a, address.sizeConnectivityNEL2(), "the beam connectivity", beams_);
  a += address.sizeConnectivityNEL2();
  readInts<W>("GridParser::GridParser", root, a, address.sizeConnectivityNEL4(), "the shell connectivity", shells_);
}

std::int64_t GridParser::numAllNodes() const {
  // The dimension is tested first because a modulo by zero is undefined. With numDim_ = 3, 12
  // values give 4 nodes and 13 values throw.
  if (numDim_ <= 0 || coordinates_.size() % static_cast<std::size_t>(numDim_) != 0) {
    throw std::runtime_error("GridParser::numAllNodes:Inconsistent size detected!");
  }
  return static_cast<std::int64_t>(coordinates_.size()) / numDim_;
}

ExtraSolidNodes::ExtraSolidNodes(const std::filesystem::path& rootFile, const AddressHandler& address,
                                 const NARBSData* narbs) {
  wordSize_ = address.wordSize();
  const char* who = "ExtraSolidNodes::ExtraSolidNodes";
  const std::int64_t count = detail::checkedMul(who, "extra node words", 2, address.header().numSolids());
  // Adds up what precedes this block: a geometry offset of 64, a grid section of 1000 words and
  // 200 numbering words give word 1264. narbs has to describe the same root file, since its size()
  // shifts the start; null adds 0.
  std::int64_t word = detail::checkedAdd(who, "extra node offset", address.geometryOffset(rootFile),
                                         address.sizeGridSection());
  word = detail::checkedAdd(who, "extra node offset", word, narbs ? narbs->size() : 0);
  withWordSize(wordSize_, who, [&](auto w) {
    using W = decltype(w);
    readInts<W>(who, rootFile, word, count, "the extra solid nodes", nodes_);
  });
}

}  // namespace d3plot
