#pragma once
// Control data of discrete-element-sphere (DES) particles: the blocks announced by NPEFG,
// read directly after the control words (and the extra words).
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace d3plot {

enum class DESFlag_F : std::uint8_t {
  INTEGER = 1, REAL = 2, COMPLEX = 3, INTEGER_ARRAY = 5, REAL_ARRAY = 6, COMPLEX_ARRAY = 7,
  COMBINED = 8, NOT_SET = 255
};
enum class DESFlag_T : std::uint8_t {
  SCALAR = 0, GLOBAL_VECTOR = 1, GLOBAL_TENSOR = 3, LOCAL_VECTOR = 5, LOCAL_TENSOR = 7,
  ARRAY_DATA = 8, NOT_SET = 255
};
std::string toString(DESFlag_F f);
std::string toString(DESFlag_T t);

// A variable descriptor decoded from the decimal digits of its flag word.
struct DESVariable {
  // Throws std::out_of_range for a flag of 0 (no digit to take).
  DESVariable(std::int64_t flag, std::string name);

  std::int64_t flag = 0;
  std::uint8_t F = 255;       // a DESFlag_F value: units digit
  std::uint8_t T = 255;       // a DESFlag_T value: tens digit, NOT_SET with one digit
  std::int64_t C = -1;        // hundreds digit
  std::int64_t GGG = -1;      // thousands to hundred-thousands digits
  std::int64_t UNUSED = -1;   // millions and upward
  std::string name;           // 8 characters, blanks replaced by underscores

  void print(std::ostream& os) const;
};

struct DESControlBlock {
  std::int64_t NDEGP = 0, NDEGE = 0, NDESP = 0, NDESE = 0;
  std::int64_t NGPV = 0, NGEV = 0, NSPV = 0, NSEV = 0;
  std::int64_t BDID = -1;  // VERSION 2 only
  // NGPV geometry-particle, NGEV geometry-element, NSPV state-particle, NSEV state-element
  // variables, in this order.
  std::vector<DESVariable> variables;

  void print(std::ostream& os) const;
};

class DESHandler {
 public:
  // in is positioned at the first word of the DES control data.
  DESHandler(std::int64_t wordSize, std::int64_t NPEFG, std::istream& in);

  std::int64_t wordSize() const { return wordSize_; }
  std::int64_t sizeNPEFG() const { return sizeNPEFG_; }
  std::int64_t NPEFG() const { return NPEFG_; }
  std::int64_t VERSION() const { return VERSION_; }
  std::int64_t NPARTGAS() const { return NPARTGAS_; }
  std::int64_t SUBVER() const { return SUBVER_; }
  std::size_t numControlBlocks() const { return blocks_.size(); }
  const DESControlBlock& controlBlock(std::size_t i) const { return blocks_.at(i); }
  const std::vector<DESControlBlock>& controlBlocks() const { return blocks_; }

  void print(std::ostream& os) const;

 private:
  template <class W>
  void read_(std::istream& in);

  std::int64_t wordSize_ = 0;
  std::int64_t sizeNPEFG_ = 0;
  std::int64_t NPEFG_ = 0;
  std::int64_t VERSION_ = 0;
  std::int64_t NPARTGAS_ = 0;
  std::int64_t SUBVER_ = 0;
  std::vector<DESControlBlock> blocks_;
};

std::ostream& operator<<(std::ostream& os, const DESVariable& v);
std::ostream& operator<<(std::ostream& os, const DESControlBlock& b);
std::ostream& operator<<(std::ostream& os, const DESHandler& h);

}  // namespace d3plot
