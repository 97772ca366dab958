/*
 * Builds the list of multi-solver blocks from the root file and answers questions about them as a
 * whole. The constructor finds the first block's word, then parseForFlag_ runs once per block: it
 * reads the flag, has CreateEMData construct the matching class from the words that follow, and
 * checks where the cursor stopped. Blocks lie back to back with no table of offsets, so each one
 * must be read completely before the next can be found.
 */
#include "reader/em/multi_solver_parser.hpp"

#include <ostream>
#include <sstream>
#include <stdexcept>

#include "mirovell/build_settings.hpp"
#include "reader/address_handler.hpp"
#include "reader/em/bem.hpp"
#include "reader/em/block_words.hpp"
#include "reader/em/femster_node.hpp"
#include "reader/em/generic.hpp"
#include "reader/family_files.hpp"
#include "reader/file_bytes.hpp"
#include "reader/narbs.hpp"
#include "reader/word_cursor.hpp"

namespace d3plot {

namespace {
using halvor::io::d3plot::lsdyna::SolverMeshIdentifier;
std::string str(std::int64_t v) { return std::to_string(v); }
}  // namespace

// Expects the cursor just after the flag word, as the constructors chosen here read on from there.
// The bool tells the generic block whether its header has a numIntegPoints word. Being of the EM
// family is not enough to be accepted: flags 20 to 22 belong to it but end in the default branch.
std::unique_ptr<MultiSolverData> CreateEMData(std::int64_t wordSize, const MultiSolverInfo& info, WordCursor& words,
                                              const std::string& block, kvbase::utility::Diagnostics& diagnostics) {
  const auto id = static_cast<std::int64_t>(info.solverMeshId);
  switch (id) {
    case 6: case 7: case 8:
      return std::make_unique<em::MultiSolverDataGeneric>(wordSize, info, words, true, block, diagnostics);
    case 9: case 10: case 11:
      return std::make_unique<em::MultiSolverDataGeneric>(wordSize, info, words, false, block, diagnostics);
    case 12: throw std::runtime_error("CreateEMData::createAir_: Not yet implemented!");
    case 13: throw std::runtime_error("CreateEMData::createAirNode_: Not yet implemented!");
    case 14: return std::make_unique<em::MultiSolverDataBem>(wordSize, info, words, block);
    case 23: return std::make_unique<em::MultiSolverDataFemsterNode>(wordSize, info, words, block, diagnostics);
    default:
      throw std::runtime_error("d3plot::CreateEMData: Flag '" + str(id) + "' is unknown in this context");
  }
}

// The address of the diagnostics sink is kept and the sink is handed on to the generic and node
// blocks, which keep it for their later parse calls, so it must outlive them.
MultiSolverParser::MultiSolverParser(const FileHandler& fileHandler, const AddressHandler& addressHandler,
                                     const NARBSHeader& narbs, kvbase::utility::Diagnostics& diagnostics)
    : wordSize_(addressHandler.wordSize()), diagnostics_(&diagnostics) {
  const std::int64_t n = addressHandler.header().numMultiSolverBlocks();
  if (n < 0) {
    throw std::length_error("d3plot::MultiSolverParser::MultiSolverParser: NCFDV2 = " + str(n) +
                            " cannot be a number of multi-solver blocks");
  }
  // Without blocks the root file is not read at all.
  if (n == 0) return;
  // The callback does nothing, so the call serves only for what it makes of wordSize_ itself. It
  // comes before the reading because parseForFlag_ takes every size other than 4 as 8-byte words.
  withWordSize(wordSize_, "d3plot::MultiSolverParser::MultiSolverParser", [](auto) {});
  const auto& root = fileHandler.rootFile();
  // A checked read: a root file that shrank since the family was opened is refused, not zero-filled.
  const std::vector<std::byte> bytes = readFileSection(root, 0, static_cast<std::int64_t>(fileHandler.rootSize()),
                                                       "the multi-solver blocks");
  // The blocks follow the geometry, the NARBS words and the grid section, counted in words: 100 +
  // 20 + 5000 would put the first flag at word 5120.
  const std::int64_t first =
      addressHandler.geometryOffset(root) + addressHandler.sizeNARBS(narbs) + addressHandler.sizeGridSection();
  WordCursor words(bytes, "the multi-solver blocks of '" + root.string() + "'", wordSize_);
  // A start exactly at the end passes this test; parseForFlag_ then refuses it because no flag
  // word is left.
  if (first < 0 || first > words.left()) {
    throw std::runtime_error("d3plot::MultiSolverParser::MultiSolverParser: the multi-solver blocks would start at "
                             "word " + str(first) + ", past the end of the root file '" + root.string() + "' (" +
                             str(words.left()) + " words)");
  }
  words.seek(first);
  // Each block holds at least its flag word, so the count is bounded by the words left.
  blocks_.reserve(static_cast<std::size_t>(std::min(n, words.left())));
  for (std::int64_t i = 0; i < n; ++i) parseForFlag_(words, i, root.string());
}

// Reads one block and leaves the cursor on the next block's flag. The index serves only the
// messages, where it counts from one.
void MultiSolverParser::parseForFlag_(WordCursor& words, std::int64_t index, const std::string& root) {
  const std::int64_t at = words.position();
  // A provisional name for errors up to the flag; it is replaced below once the flag has given the
  // mesh name.
  std::string block = "multi-solver block " + str(index + 1) + " (at word " + str(at) + " of '" + root + "')";
  if (words.left() < 1) {
    throw std::runtime_error("d3plot::MultiSolverParser::parseForFlag_: the flag word of " + block +
                             " lies past the end of the root file");
  }
  const std::int64_t flag = wordSize_ == 4 ? words.nextInt<Words4>("flag") : words.nextInt<Words8>("flag");
  const MultiSolverInfo info = getMeshIdFromInt(flag);
  // A block of another family cannot be skipped, since its header length is not known here and the
  // next flag could not be found. One such block therefore ends the whole parse.
  if (info.family != MultiSolverFamily::EM) {
    std::ostringstream family;
    family << info.family;
    throw std::runtime_error("d3plot::MultiSolverParser::parseForFlag_: Flag '" + family.str() +
                             "' is not yet supported! Contact " + std::string(mirovell::build::vendorContactEmail) +
                             " for more information.");
  }
  std::ostringstream name;
  name << info.solverMeshId;
  block = "multi-solver block " + str(index + 1) + " (" + name.str() + ", flag at word " + str(at) + " of '" + root +
          "')";
  auto data = CreateEMData(wordSize_, info, words, block, *diagnostics_);
  // Compared with the blocks already accepted; the new one is not yet in blocks_, so it cannot
  // match itself.
  if (info.solverMeshId == SolverMeshIdentifier::EM_FEMSTER_BEM) {
    for (const auto& b : blocks_) {
      if (b->info().solverMeshId == SolverMeshIdentifier::EM_FEMSTER_BEM) {
        throw std::runtime_error("d3plot::MultiSolverParser::parseForFlag_: " + block +
                                 " is a second boundary-element block; its output would overwrite the first "
                                 "one's files");
      }
    }
  }
  // The block's own count of header words decides where the next flag lies; it must be where
  // the block's reading stopped.
  if (words.position() != at + 1 + data->size()) {
    throw std::logic_error("d3plot::MultiSolverParser::parseForFlag_: " + block + " read " +
                           str(words.position() - at - 1) + " header words but counts " + str(data->size()));
  }
  blocks_.push_back(std::move(data));
}

// Words that all blocks together take in one state: blocks of 400 and 2400 words give 2800, and a
// node block with an empty node list adds 0.
std::int64_t MultiSolverParser::stateSize() const {
  std::int64_t words = 0;
  for (const auto& b : blocks_) {
    words = em::blockio::addCounts(words, b->stateSize(), "d3plot::MultiSolverParser::stateSize");
  }
  return words;
}

// Blocks print in file order, each followed by a line break.
std::ostream& operator<<(std::ostream& out, const MultiSolverParser& parser) {
  out << "No. of multi solver blocks: " << parser.size() << std::endl;
  for (const auto& b : parser) b->print(out) << std::endl;
  return out;
}

}  // namespace d3plot
