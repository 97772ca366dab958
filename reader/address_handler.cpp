/*
 * Works out how many words the sections of a database take, so that readers can find the grid, the
 * numbering lists and the states. Nothing is cached: the sizes follow from the referenced header
 * and handlers at each call. Part sizes feed two sums, sizeGridSection for the geometry and
 * sizeStateBlock for one state, while geometryOffset, which alone reads the file, gives the start
 * of the grid. Results are words, so a byte position needs a multiplication by wordSize().
 * Negative header counts, overflow and unsupported data end in a std::runtime_error that names the
 * method.
 */
#include "reader/address_handler.hpp"

#include <stdexcept>
#include <string>

#include "reader/control_word_rules.hpp"
#include "reader/des_control.hpp"
#include "reader/file_bytes.hpp"
#include "reader/narbs.hpp"
#include "reader/state_layout.hpp"
#include "reader/word_cursor.hpp"

namespace d3plot {

namespace detail {

// Hands the value back unchanged, so a check can wrap an operand in place. Zero passes, as an
// absent section has count 0; NUMNP = -1 throws with "count NUMNP = -1 is negative".
std::int64_t countOf(const char* who, const char* name, std::int64_t value) {
  if (value < 0) {
    throw std::runtime_error(std::string(who) + ": count " + name + " = " + std::to_string(value) +
                             " is negative");
  }
  return value;
}

// The builtin reports a product that does not fit 64 bits, where a plain signed multiplication
// would be undefined behaviour. Negative operands are not refused here, which is why callers pass
// header counts through countOf first.
std::int64_t checkedMul(const char* who, const char* what, std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) {
    throw std::runtime_error(std::string(who) + ": " + what + " (" + std::to_string(a) + " x " +
                             std::to_string(b) + ") exceeds any file");
  }
  return r;
}

std::int64_t checkedAdd(const char* who, const char* what, std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) {
    throw std::runtime_error(std::string(who) + ": " + what + " (" + std::to_string(a) + " + " +
                             std::to_string(b) + ") exceeds any file");
  }
  return r;
}

}  // namespace detail

using detail::checkedAdd;
using detail::checkedMul;
using detail::countOf;

// Binds to the holders themselves, not to the objects in them, so an extra header or DES handler
// placed in its holder later is seen by the next call. That is why the methods test for null each
// time.
AddressHandler::AddressHandler(const HeaderData& header, const std::unique_ptr<ExtraHeaderData>& extraHeader,
                               const std::unique_ptr<DESHandler>& desHandler)
    : header_(header), extraHeader_(extraHeader), desHandler_(desHandler) {}

// Can only return 0 or throw, so a call also serves as a check that the database has no such
// section.
std::int64_t AddressHandler::sizeFluidMaterial() const {
  if (header_.IALEMAT != 0) throw std::runtime_error("AddressHandler::sizeFluidMaterial:Not fully implemented!");
  return 0;
}

std::int64_t AddressHandler::sizeNMSPH() const {
  if (header_.NMSPH != 0) throw std::runtime_error("AddressHandler::sizeNMSPH:Not fully implemented!");
  return 0;
}

std::int64_t AddressHandler::sizeNPEFG() const { return desHandler_ ? desHandler_->sizeNPEFG() : 0; }

std::int64_t AddressHandler::sizeTHERMDATA() const {
  if (!extraHeader_) return 0;
  return checkedMul("AddressHandler::sizeTHERMDATA", "|NEL8| x NT3D", header_.numSolids(), extraHeader_->NT3D);
}

std::int64_t AddressHandler::geometryOffset(const std::filesystem::path& rootFile) const {
  // A non-zero EXTRA means a second block of 64 control words follows the first; sizeHeader()
  // stays at 64 either way.
  const std::int64_t controlWords = header_.EXTRA != 0 ? 128 : 64;
  std::int64_t m = 0;
  if (hasMaterialTypes(header_)) {
    // NUMMAT is the second word of its section, so one word is passed over. Without an extra
    // header that is word 65, at byte 260 for 4-byte words or 520 for 8-byte words.
    const std::int64_t word = controlWords + 1;
    const auto bytes = readFileSection(rootFile, word * wordSize(), wordSize(), "the material-type count NUMMAT");
    const std::int64_t numMat = withWordSize(wordSize(), "AddressHandler::geometryOffset", [&](auto w) {
      using W = decltype(w);
      WordCursor c(bytes, "material-type section of '" + rootFile.string() + "'", W::size, word);
      return c.nextInt<W>("NUMMAT");
    });
    // A negative count would move the grid start backwards into the control words.
    countOf("AddressHandler::geometryOffset", "NUMMAT", numMat);
    // Two leading words plus one per material: NUMMAT = 10 gives 12, which puts the grid at word
    // 76 when EXTRA and sizeNPEFG() are 0.
    m = checkedAdd("AddressHandler::geometryOffset", "material-type words", 2, numMat);
  }
  // Both results are dropped because they can only be 0; the calls are here to throw before an
  // offset is returned that leaves out unsupported sections.
  sizeFluidMaterial();
  sizeNMSPH();
  return checkedAdd("AddressHandler::geometryOffset", "geometry offset", controlWords + m, sizeNPEFG());
}

std::int64_t AddressHandler::sizeCoordinates() const {
  return checkedMul("AddressHandler::sizeCoordinates", "coordinate words", numDim(header_),
                    countOf("AddressHandler::sizeCoordinates", "NUMNP", header_.NUMNP));
}
std::int64_t AddressHandler::sizeConnectivityNEL8() const {
  return checkedMul("AddressHandler::sizeConnectivityNEL8", "solid words", 9, header_.numSolids());
}
std::int64_t AddressHandler::sizeConnectivityNELT() const {
  return checkedMul("AddressHandler::sizeConnectivityNELT", "thick-shell words", 9,
                    countOf("AddressHandler::sizeConnectivityNELT", "NELT", header_.NELT));
}
std::int64_t AddressHandler::sizeConnectivityNEL2() const {
  return checkedMul("AddressHandler::sizeConnectivityNEL2", "beam words", 6,
                    countOf("AddressHandler::sizeConnectivityNEL2", "NEL2", header_.NEL2));
}
std::int64_t AddressHandler::sizeConnectivityNEL4() const {
  return checkedMul("AddressHandler::sizeConnectivityNEL4", "shell words", 5,
                    countOf("AddressHandler::sizeConnectivityNEL4", "NEL4", header_.NEL4));
}

std::int64_t AddressHandler::sizeGridSection() const {
  const char* who = "AddressHandler::sizeGridSection";
  std::int64_t s = sizeCoordinates();
  // Each part is checked by itself, but their sum can still overflow. For 1000 nodes in 3-D, 500
  // solids and 200 shells: 3000 + 4500 + 1000 = 8500 words.
  for (std::int64_t part : {sizeConnectivityNEL8(), sizeConnectivityNELT(), sizeConnectivityNEL2(),
                            sizeConnectivityNEL4()}) {
    s = checkedAdd(who, "grid-section words", s, part);
  }
  return s;
}

// Without user numbering the result is 0 and `h` is not looked at. Otherwise the size comes from
// the numbering header, not from the value of NARBS: 16 entries, 1000 nodes, 500 solids, 200
// shells and 4 materials give 16 + 1700 + 12 = 1728.
std::int64_t AddressHandler::sizeNARBS(const NARBSHeader& h) const {
  if (header_.NARBS <= 0) return 0;
  const char* who = "AddressHandler::sizeNARBS";
  std::int64_t s = h.numEntries;
  for (std::int64_t part : {h.NSORTD, h.NSORTH, h.NSORTB, h.NSORTS, h.NSORTT}) s = checkedAdd(who, "list words", s, part);
  return checkedAdd(who, "list words", s, checkedMul(who, "material-list words", 3, h.NMMAT));
}

std::int64_t AddressHandler::sizeNND() const {
  const char* who = "AddressHandler::sizeNND";
  // The state reader's nodal layout is the one list of the nodal fields and their words.
  return checkedMul(who, "nodal words", detail::nodalWordsPerNode(detail::nodalLayout(header_)),
                    countOf(who, "NUMNP", header_.NUMNP));
}

std::int64_t AddressHandler::sizeENN() const {
  const char* who = "AddressHandler::sizeENN";
  // Must come before the sums, which have no term for particles and would give too short a state.
  if (header_.NMSPH > 0) throw std::runtime_error("AddressHandler::sizeENN:Particle data not supported");
  // Values per element times elements, for each element type in turn. With 7 values on 500 solids,
  // 33 on 200 shells and no other elements, the sum is 3500 + 6600 = 10100.
  std::int64_t s = checkedMul(who, "solid words", countOf(who, "values per solid", valuesPerSolid(header_)),
                              header_.numSolids());
  s = checkedAdd(who, "element words", s,
                 checkedMul(who, "thick-shell words", countOf(who, "NV3DT", header_.NV3DT),
                            countOf(who, "NELT", header_.NELT)));
  s = checkedAdd(who, "element words", s,
                 checkedMul(who, "shell words", countOf(who, "NV2D", header_.NV2D), countOf(who, "NEL4", header_.NEL4)));
  s = checkedAdd(who, "element words", s,
                 checkedMul(who, "beam words", countOf(who, "NV1D", header_.NV1D), countOf(who, "NEL2", header_.NEL2)));
  return s;
}

std::int64_t AddressHandler::sizeStateBlock() const {
  const char* who = "AddressHandler::sizeStateBlock";
  // Multi-solver words sit in every state but are counted only through blocks the conversion
  // reads, which it does only for NCFDV1 = 67108864 with a user numbering section; any other
  // announcement would shift every state after the first.
  if (header_.NCFDV1 != 0 && !(header_.hasMultiSolverData() && header_.NARBS != 0)) {
    throw std::runtime_error(std::string(who) + ": NCFDV1 = " + std::to_string(header_.NCFDV1) +
                             (header_.hasMultiSolverData()
                                  ? " announces multi-solver data, but without a user numbering section (NARBS = 0) "
                                    "its blocks are not read and their words in every state cannot be counted"
                                  : " announces state words that cannot be counted"));
  }
  // The leading 1 is the state's time word. With NGLBV = 30, 9000 nodal words, 10100 element words
  // and neither deletion tables nor DES data, a state takes 1 + 30 + 9000 + 10100 = 19131 words.
  std::int64_t words = checkedAdd(who, "state words", 1, countOf(who, "NGLBV", header_.NGLBV));
  words = checkedAdd(who, "state words", words, sizeNND());
  if (header_.NGLBV > 6) words = checkedAdd(who, "state words", words, sizeENN());
  // The deletion tables as the state reader's layout has them.
  for (const auto& table : detail::deletionLayouts(header_)) words = checkedAdd(who, "state words", words, table.words());
  if (desHandler_) {
    // A handler that is present must hold exactly one block; zero blocks are refused as well as
    // several, since only block 0 is counted below.
    if (desHandler_->numControlBlocks() != 1) {
      throw std::runtime_error("AddressHandler::sizeStateBlock:Only 1 DES State block is currently supported");
    }
    const auto& b = desHandler_->controlBlock(0);
    words = checkedAdd(who, "state words", words,
                       checkedMul(who, "DES state words", countOf(who, "NDESE", b.NDESE), countOf(who, "NSEV", b.NSEV)));
  }
  return words;
}

// The sizes are computed while printing, so unsupported data or a bad count throws midway, after
// earlier lines have been written. geometryOffset and sizeNARBS are left out, as they need a root
// file and a numbering header.
void AddressHandler::print(std::ostream& os) const {
  os << "AddressHandler:\n";
  os << "  -- wordSize()             = " << wordSize() << "\n";
  os << "  -- sizeHeader()           = " << sizeHeader() << "\n";
  os << "  -- sizeFluidMaterial()    = " << sizeFluidMaterial() << "\n";
  os << "  -- sizeNMSPH()            = " << sizeNMSPH() << "\n";
  os << "  -- sizeNPEFG()            = " << sizeNPEFG() << "\n";
  os << "  -- sizeNEL8()             = " << sizeNEL8() << "\n";
  os << "  -- sizeNND()              = " << sizeNND() << "\n";
  os << "  -- sizeENN()              = " << sizeENN() << "\n";
  os << "  -- sizeTHERMDATA()        = " << sizeTHERMDATA() << "\n";
  os << "  -- sizeTIME()             = " << sizeTIME() << "\n";
  os << "  -- sizeCoordinates()      = " << sizeCoordinates() << "\n";
  os << "  -- sizeConnectivityNEL8() = " << sizeConnectivityNEL8() << "\n";
  os << "  -- sizeConnectivityNELT() = " << sizeConnectivityNELT() << "\n";
  os << "  -- sizeConnectivityNEL2() = " << sizeConnectivityNEL2() << "\n";
  os << "  -- sizeConnectivityNEL4() = " << sizeConnectivityNEL4() << "\n";
  os << "  -- sizeGridSection()      = " << sizeGridSection() << "\n";
  os << "  -- sizeStateBlock()       = " << sizeStateBlock() << "\n";
  if (desHandler_) desHandler_->print(os);
}

std::ostream& operator<<(std::ostream& os, const AddressHandler& handler) {
  handler.print(os);
  return os;
}

}  // namespace d3plot
