/*
 * Loads the DES particles of a root file and stores their values as columns. DESGeometryParser
 * validates the control block, then reads a two-word header, a reference list and one five-word
 * record per particle. DESPersistentState splits those records into four columns. DESState
 * allocates one byte column per state variable, sized from the same kind of control block, and is
 * then filled one particle at a time. Within either column type, an index means the same particle
 * in each column, so columns may only grow together.
 */
#include "reader/des_particles.hpp"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "reader/address_handler.hpp"
#include "reader/des_control.hpp"
#include "reader/file_bytes.hpp"
#include "reader/word_cursor.hpp"

namespace d3plot {

DESGeometryParser::DESGeometryParser(std::int64_t wordOffset, const std::filesystem::path& rootFile,
                                     const AddressHandler& address) {
  wordSize_ = address.wordSize();
  const auto& des = address.desHandler();
  if (!des) throw std::runtime_error("DESGeometryParser::parse_:Invalid DESHandler");
  if (des->numControlBlocks() > 1) {
    throw std::runtime_error("DESGeometryParser::parse_:More than one control block detected (not supported)");
  }
  if (des->numControlBlocks() == 0) {
    throw std::runtime_error("DESGeometryParser::parse_: the DES control data holds no control block (NDEDB = 0), "
                             "but NPEFG = " + std::to_string(address.header().NPEFG) + " announces DES particles");
  }
  const auto& block = des->controlBlock(0);
  // parse_ reads a fixed record of five words per particle, so other counts would shift the words
  // that follow. A block with NGEV = 6, for example, ends here with an exception instead of
  // misread radii.
  const std::pair<const char*, std::pair<std::int64_t, std::int64_t>> checks[] = {
      {"NPEGP", {block.NDEGP, 1}}, {"NGPV", {block.NGPV, 2}}, {"NGEV", {block.NGEV, 5}}};
  for (const auto& [label, values] : checks) {
    if (values.first != values.second) {
      throw std::runtime_error(std::string("DESGeometryParser::parse_:") + label + " = '" +
                               std::to_string(values.first) + "' cannot be handled currently");
    }
  }
  openForReading(rootFile, "d3plot::HeaderParser::parseDesData_:Could not open file!");
  // The lambda receives an object of the chosen word type, and decltype turns it into the template
  // argument of parse_.
  withWordSize(wordSize_, "DESGeometryParser::parse_", [&](auto w) { parse_<decltype(w)>(wordOffset, rootFile, block); });
}

template <class W>
void DESGeometryParser::parse_(std::int64_t wordOffset, const std::filesystem::path& rootFile,
                               const DESControlBlock& block) {
  const char* who = "DESGeometryParser::parse_";
  // Integer division drops a trailing partial word: 1003 bytes of 4-byte words count as 250 words.
  const std::uint64_t fileWords = fileSizeOf(rootFile) / static_cast<std::uint64_t>(W::size);
  if (wordOffset < 0 || static_cast<std::uint64_t>(wordOffset) > fileWords) {
    throw std::runtime_error(std::string(who) + ": the DES geometry starts at word " + std::to_string(wordOffset) +
                             ", beyond the end of '" + rootFile.string() + "' (" + std::to_string(fileWords) + " words)");
  }
  const std::int64_t room = static_cast<std::int64_t>(fileWords) - wordOffset;
  const std::string where = "the DES geometry of '" + rootFile.string() + "'";
  checkCount(who, "header words", 2, 1, room, where);
  // The two header words are read on their own because the second one, n, decides how long the
  // main read has to be.
  const auto head = readFileSection(rootFile, wordOffset * W::size, 2 * W::size, "the DES geometry header");
  WordCursor h(head, where, W::size, wordOffset);
  leadingWord_ = h.template nextInt<W>();
  const std::int64_t n = h.template nextInt<W>();
  checkCount(who, "n", n, 1, room - 2, where);
  // The particle records get what the header and the n references leave over. With room = 100 and
  // n = 10 that is 88 words, enough for 17 records of 5 words.
  checkCount(who, "NDEGE", block.NDEGE, 5, room - 2 - n, where);
  const auto bytes = readFileSection(rootFile, (wordOffset + 2) * W::size, (n + 5 * block.NDEGE) * W::size,
                                     "the DES geometry");
  WordCursor c(bytes, where, W::size, wordOffset + 2);
  references_.resize(static_cast<std::size_t>(n));
  for (auto& r : references_) r = c.template nextInt<W>();
  particles_.resize(static_cast<std::size_t>(block.NDEGE));
  for (auto& p : particles_) {
    p.node = c.template nextInt<W>();
    p.partId = c.template nextInt<W>();
    p.radius = c.template nextReal<W>();
    p.mass = c.template nextReal<W>();
    p.inertia = c.template nextReal<W>();
  }
}

// All four columns are filled in one pass in file order, so entry i of each belongs to particle i
// of the geometry.
DESPersistentState::DESPersistentState(const DESGeometryParser& geometry) {
  const auto particles = geometry.particles();
  partId_.reserve(particles.size());
  radius_.reserve(particles.size());
  mass_.reserve(particles.size());
  inertia_.reserve(particles.size());
  for (const auto& p : particles) {
    partId_.push_back(p.partId);
    radius_.push_back(p.radius);
    mass_.push_back(p.mass);
    inertia_.push_back(p.inertia);
  }
}

DESState::DESState(std::int64_t wordSize, const DESControlBlock& block) : wordSize_(wordSize) {
  if (wordSize != 4 && wordSize != 8) {
    throw std::runtime_error("DESState::DESState: invalid word size " + std::to_string(wordSize));
  }
  const std::int64_t numVars = block.NSEV;
  const std::int64_t particles = block.NDESE;
  // At least one variable is required because appendParticle and numParticles take the capacity
  // from column 0.
  if (numVars <= 0) throw std::runtime_error("DESState::DESState:numVarsPerParticle must be >=1");
  if (particles < 0) throw std::runtime_error("DESState::DESState::numParticles must be >= 0");
  // Columns get their full size at once: NSEV = 3, NDESE = 10 and 4-byte words give three zeroed
  // columns of 40 bytes.
  blocks_.assign(static_cast<std::size_t>(numVars),
                 std::vector<std::byte>(static_cast<std::size_t>(detail::checkedMul("DESState::DESState", "particle bytes", particles, wordSize)), std::byte{0}));
  initializeHeader_(block);
}

void DESState::initializeHeader_(const DESControlBlock& block) {
  const std::int64_t total = static_cast<std::int64_t>(block.variables.size());
  // State variables come last in the descriptor list. With NGPV = 2, NGEV = 5, NSPV = 0 and NSEV =
  // 3 they start at index 7, and the list must hold 10 entries for names_ and formats_ to line up
  // with blocks_.
  const std::int64_t first = block.NGPV + block.NGEV + block.NSPV;
  if (total - first != static_cast<std::int64_t>(blocks_.size())) {
    throw std::runtime_error(
        "DESState::initializeHeader_:Inconsistent size detected:size(dataBlocks) != numVarsPerParticle (" +
        std::to_string(total) + "!=" + std::to_string(blocks_.size()) + ")");
  }
  for (std::int64_t k = first; k < total; ++k) {
    const auto& v = block.variables[static_cast<std::size_t>(k)];
    names_.push_back(v.name);
    formats_.push_back(v.F);
  }
}

void DESState::appendParticle(std::span<const std::byte> particle) {
  const std::size_t need = blocks_.size() * static_cast<std::size_t>(wordSize_);
  if (particle.size() != need) {
    throw std::runtime_error("DESState::appendParticle: a particle has " + std::to_string(blocks_.size()) +
                             " words (" + std::to_string(need) + " bytes), got " + std::to_string(particle.size()) +
                             " bytes");
  }
  // filled_ is a byte offset within a column, not a particle count. With NDESE = 0 the columns are
  // empty and the first append is already refused.
  if (static_cast<std::size_t>(filled_) + static_cast<std::size_t>(wordSize_) > blocks_[0].size()) {
    throw std::runtime_error("DESState::appendParticle: the state already holds all NDESE = " +
                             std::to_string(numParticles()) + " particles");
  }
  // Transposes the record: with 4-byte words and filled_ = 8, bytes 4 to 7 of the particle land at
  // offset 8 of column 1.
  for (std::size_t v = 0; v < blocks_.size(); ++v) {
    std::memcpy(blocks_[v].data() + filled_, particle.data() + v * static_cast<std::size_t>(wordSize_),
                static_cast<std::size_t>(wordSize_));
  }
  // Advanced once per particle, after the last column is written, since the columns share this
  // offset.
  filled_ += wordSize_;
}

// Gives the capacity fixed at construction, not the number of particles appended so far.
std::int64_t DESState::numParticles() const {
  return static_cast<std::int64_t>(blocks_.at(0).size()) / wordSize_;
}

std::int64_t DESState::varLength(std::size_t i) const {
  return static_cast<std::int64_t>(blocks_.at(i).size()) / wordSize_;
}

}  // namespace d3plot
