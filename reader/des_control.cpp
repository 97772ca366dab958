/*
 * Decodes the DES control data from a stream that the caller has positioned at its first word. The
 * DESHandler constructor takes the version from NPEFG, and read_ then loads NDEDB and, block by
 * block, a header, the variable flags and the variable names. StreamWords hands out the words and
 * tracks how many are left, which bounds the counts found in the data. DESVariable splits a flag
 * word into its decimal digits. Unsupported versions and data that end too early lead to an
 * exception.
 */
#include "reader/des_control.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "reader/word_cursor.hpp"

namespace d3plot {
namespace {

struct FName { DESFlag_F value; const char* name; };
constexpr std::array fNames{
    FName{DESFlag_F::INTEGER, "INTEGER"},       FName{DESFlag_F::REAL, "REAL"},
    FName{DESFlag_F::COMPLEX, "COMPLEX"},       FName{DESFlag_F::INTEGER_ARRAY, "INTEGER_ARRAY"},
    FName{DESFlag_F::REAL_ARRAY, "REAL_ARRAY"}, FName{DESFlag_F::COMPLEX_ARRAY, "COMPLEX_ARRAY"},
    FName{DESFlag_F::COMBINED, "COMBINED"},     FName{DESFlag_F::NOT_SET, "NOT_SET"},
};
struct TName { DESFlag_T value; const char* name; };
constexpr std::array tNames{
    TName{DESFlag_T::SCALAR, "SCALAR"},             TName{DESFlag_T::GLOBAL_VECTOR, "GLOBAL_VECTOR"},
    TName{DESFlag_T::GLOBAL_TENSOR, "GLOBAL_TENSOR"}, TName{DESFlag_T::LOCAL_VECTOR, "LOCAL_VECTOR"},
    TName{DESFlag_T::LOCAL_TENSOR, "LOCAL_TENSOR"}, TName{DESFlag_T::ARRAY_DATA, "ARRAY_DATA"},
    TName{DESFlag_T::NOT_SET, "NOT_SET"},
};

// Reads n words of the control data from the stream, refusing to run past its end.
class StreamWords {
 public:
  // Measures the data by seeking to the end and back, so the stream must be seekable. tellg gives
  // -1 on failure, which is refused before a length is computed.
  StreamWords(std::istream& in, std::int64_t wordSize) : in_(in), wordSize_(wordSize) {
    start_ = in_.tellg();
    in_.seekg(0, std::ios::end);
    const auto end = in_.tellg();
    in_.seekg(start_);
    if (start_ < 0 || end < 0 || !in_) {
      throw std::runtime_error("DESHandler::DESHandler: the DES control data cannot be read");
    }
    // Only whole words count: 10 remaining bytes are two 4-byte words. A start beyond the end
    // gives 0.
    leftWords_ = std::max<std::int64_t>(0, (static_cast<std::int64_t>(end) - static_cast<std::int64_t>(start_)) / wordSize_);
  }
  std::int64_t left() const { return leftWords_; }
  std::vector<std::byte> take(std::int64_t n, const char* what) {
    // Checked before the buffer is allocated, so a corrupt count cannot ask for an enormous one.
    // Zero words are valid and give an empty buffer.
    if (n < 0 || n > leftWords_) {
      throw std::runtime_error("DESHandler::DESHandler: " + std::string(what) + " needs " +
                               std::to_string(n) + " words of DES control data, " +
                               std::to_string(leftWords_) + " left in the root file");
    }
    std::vector<std::byte> bytes(static_cast<std::size_t>(n * wordSize_));
    in_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<std::size_t>(in_.gcount()) != bytes.size()) {
      throw std::runtime_error("DESHandler::DESHandler: short read of the DES control data");
    }
    leftWords_ -= n;
    read_ += n;
    return bytes;
  }
  std::int64_t wordsRead() const { return read_; }

 private:
  std::istream& in_;
  std::int64_t wordSize_;
  std::istream::pos_type start_;
  std::int64_t leftWords_ = 0;
  std::int64_t read_ = 0;
};

}  // namespace

// The flag may be a digit cast to the enum with no enumerator behind it; the text after the loop
// covers that.
std::string toString(DESFlag_F f) {
  for (const auto& n : fNames) if (n.value == f) return n.name;
  return "DESFlag_F::UNKNOWN";
}
std::string toString(DESFlag_T t) {
  for (const auto& n : tNames) if (n.value == t) return n.name;
  return "DESFlag_T::UNKNOWN";
}

// Reads the flag as decimal digits, lowest first: one for F, one for T, one for C, up to three for
// GGG, the rest for UNUSED. 1234567 gives F 7, T 6, C 5, GGG 234 and UNUSED 1. The sign is
// dropped, and a field whose digits are missing is not assigned here.
DESVariable::DESVariable(std::int64_t f, std::string n) : flag(f), name(std::move(n)) {
  // Negating in unsigned arithmetic also works for the most negative value, whose magnitude a
  // signed word cannot hold.
  std::uint64_t v = f < 0 ? 0 - static_cast<std::uint64_t>(f) : static_cast<std::uint64_t>(f);
  std::vector<std::int64_t> d;
  while (v > 0) {
    d.push_back(static_cast<std::int64_t>(v % 10));
    v /= 10;
  }
  if (d.empty()) {
    throw std::out_of_range("DESVariable::DESVariable: flag word 0 of variable '" + name +
                            "' has no digit to decode");
  }
  F = static_cast<std::uint8_t>(d[0]);
  if (d.size() > 1) T = static_cast<std::uint8_t>(d[1]);
  if (d.size() > 2) C = d[2];
  if (d.size() > 3) {
    // Cleared first because the loop adds to it. Digits 4, 3, 2, lowest first, become 4 + 30 + 200
    // = 234.
    GGG = 0;
    std::int64_t scale = 1;
    for (std::size_t i = 3; i < d.size() && i < 6; ++i, scale *= 10) GGG += d[i] * scale;
  }
  if (d.size() > 6) {
    UNUSED = 0;
    std::int64_t scale = 1;
    for (std::size_t i = 6; i < d.size(); ++i, scale *= 10) UNUSED += d[i] * scale;
  }
}

void DESVariable::print(std::ostream& os) const {
  os << fmt::format("{:>8s}: F:{:>14s}, T:{:>14s}, C:{:>2d}, GGG:{:>3d}, [UNUSED: {:>5d}] | F:{:d}",
                    name, toString(static_cast<DESFlag_F>(F)), toString(static_cast<DESFlag_T>(T)),
                    C, GGG, UNUSED, flag);
}

void DESControlBlock::print(std::ostream& os) const {
  os << fmt::format("NDEGP: {:>8d}\n", NDEGP) << fmt::format("NDEGE: {:>8d}\n", NDEGE)
     << fmt::format("NDESP: {:>8d}\n", NDESP) << fmt::format("NDESE: {:>8d}\n", NDESE)
     << fmt::format("NGPV : {:>8d}\n", NGPV) << fmt::format("NGEV : {:>8d}\n", NGEV)
     << fmt::format("NSPV : {:>8d}\n", NSPV) << fmt::format("NSEV : {:>8d}\n", NSEV)
     << fmt::format("BDID : {:>8d}\n", BDID);
  for (const auto& v : variables) {
    v.print(os);
    os << "\n";
  }
}

DESHandler::DESHandler(std::int64_t wordSize, std::int64_t NPEFG, std::istream& in)
    : wordSize_(wordSize), NPEFG_(NPEFG) {
  VERSION_ = NPEFG / 1000000;
  // For NPEFG 2001000 the version is 2001000 / 1000000 = 2, NPARTGAS is 0 and SUBVER is 2001 -
  // 2000 = 1. Values below 1000000, negative ones included, have no supported version and stop
  // here.
  if (VERSION_ != 1 && VERSION_ != 2) {
    throw std::runtime_error("DESHandler::DESHandler:version '" + std::to_string(VERSION_) +
                             "' not supported!");
  }
  NPARTGAS_ = NPEFG % 1000;
  if (NPARTGAS_ != 0) throw std::runtime_error("DESHandler::DESHandler::airbags are not supported currently!");
  SUBVER_ = NPEFG / 1000 - VERSION_ * 1000;
  if (wordSize != 4 && wordSize != 8) throw std::runtime_error("DESHandler::DESHandler::invalid word size!");
  if (wordSize == 4) read_<Words4>(in); else read_<Words8>(in);
}

template <class W>
void DESHandler::read_(std::istream& in) {
  StreamWords words(in, W::size);
  auto intsOf = [&](std::int64_t n, const char* what) {
    const auto bytes = words.take(n, what);
    WordCursor c(bytes, "DES control data", W::size);
    std::vector<std::int64_t> out;
    out.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) out.push_back(c.template nextInt<W>());
    return out;
  };
  const std::int64_t NDEDB = intsOf(1, "NDEDB")[0];
  // Of the 16 words of a version 2 header the first nine are used; the rest are still read so that
  // the stream moves on to the flags.
  const std::int64_t headerWords = VERSION_ == 1 ? 8 : 16;
  checkCount("DESHandler::DESHandler", "NDEDB", NDEDB, headerWords, words.left(),
             "the DES control data");
  blocks_.reserve(static_cast<std::size_t>(NDEDB));
  for (std::int64_t b = 0; b < NDEDB; ++b) {
    const auto h = intsOf(headerWords, "a DES block header");
    DESControlBlock block;
    block.NDEGP = h[0]; block.NDEGE = h[1]; block.NDESP = h[2]; block.NDESE = h[3];
    block.NGPV = h[4]; block.NGEV = h[5]; block.NSPV = h[6]; block.NSEV = h[7];
    if (VERSION_ == 2) block.BDID = h[8];
    const std::pair<const char*, std::int64_t> counts[] = {
        {"NGPV", block.NGPV}, {"NGEV", block.NGEV}, {"NSPV", block.NSPV}, {"NSEV", block.NSEV}};
    // The four counts share the words left, so each is checked against what the earlier ones leave
    // over: with 100 words left and NGPV 4, the bound passed for NGEV is 100 - 36 = 64.
    std::int64_t n = 0;
    for (const auto& [countName, value] : counts) {
      // Each variable has a flag word and eight name words.
      checkCount("DESHandler::DESHandler", countName, value, 9, words.left() - 9 * n,
                 "the DES control data");
      n += value;
    }
    // The flags of the whole block precede its names, so both are read in bulk and paired by index
    // afterwards.
    const auto flags = intsOf(n, "the DES variable flags");
    const auto nameBytes = words.take(8 * n, "the DES variable names");
    WordCursor names(nameBytes, "DES variable names", W::size);
    block.variables.reserve(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) {
      // A name takes eight words with one character in each. Spaces become underscores, padding
      // included, so the name keeps its 8 characters.
      std::string name(8, ' ');
      for (std::size_t j = 0; j < 8; ++j) {
        // The character is the lowest byte of its word (little-endian).
        const auto word = names.take(1, "a DES variable name");
        name[j] = static_cast<char>(word[0]);
        if (name[j] == ' ') name[j] = '_';
      }
      block.variables.emplace_back(flags[static_cast<std::size_t>(k)], std::move(name));
    }
    blocks_.push_back(std::move(block));
  }
  // NDEDB itself is counted too: version 1 with one block of 3 variables gives 1 + 8 + 3 + 24 = 36
  // words.
  sizeNPEFG_ = words.wordsRead();
}

void DESHandler::print(std::ostream& os) const {
  os << "====================================================================\n"
     << "DESHandler <BEGIN>\n"
     << "--------------------------------------------------------------------\n";
  os << fmt::format("NPEFG   : {:>8d}\n", NPEFG_) << fmt::format("VERSION : {:>8d}\n", VERSION_)
     << fmt::format("NPARTGAS: {:>8d}\n", NPARTGAS_) << fmt::format("SUBVER  : {:>8d}\n", SUBVER_)
     << fmt::format("NDEDB   : {:>8d}\n", blocks_.size());
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    os << fmt::format("[DES CONTROL BLOCK {:>2d} <BEGIN>]\n", i);
    blocks_[i].print(os);
    os << fmt::format("[DES CONTROL BLOCK {:>2d} <END>]\n", i);
  }
  os << "--------------------------------------------------------------------\n"
     << "DESHandler <END>\n"
     << "====================================================================\n";
}

std::ostream& operator<<(std::ostream& os, const DESVariable& v) { v.print(os); return os; }
std::ostream& operator<<(std::ostream& os, const DESControlBlock& b) { b.print(os); return os; }
std::ostream& operator<<(std::ostream& os, const DESHandler& h) { h.print(os); return os; }

}  // namespace d3plot
