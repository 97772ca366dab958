#pragma once
// The writer's vocabulary: how a conversion is laid out on disk (ExportMode), how steps are named
// (StepNamer), and how a field is attached and shaped (Center, AttributeKind).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reader/base/center.hpp"

namespace halvor::io {

// One byte of bits. Temporal/Static and SingleFile/MultiFile are the two pairs; a mode holding
// both bits of a pair is contradictory.
class ExportMode {
 public:
  static const ExportMode Temporal;
  static const ExportMode SingleFile;
  static const ExportMode Static;
  static const ExportMode MultiFile;

  constexpr ExportMode() = default;
  // Taken unchanged.
  constexpr ExportMode(uint8_t bits) : bits_(bits) {}  // NOLINT: a mode is its byte
  // Adds SingleFile when neither file bit is set and Static when neither time bit is set; never
  // removes a bit, so a contradictory byte stays contradictory.
  static constexpr ExportMode normalised(uint8_t bits) {
    if ((bits & (2 | 8)) == 0) bits |= 2;
    if ((bits & (1 | 4)) == 0) bits |= 4;
    return ExportMode(bits);
  }

  constexpr uint8_t value() const { return bits_; }
  constexpr bool isTemporal() const { return bits_ & 1; }
  constexpr bool isSingleFile() const { return bits_ & 2; }
  constexpr bool isStatic() const { return bits_ & 4; }
  constexpr bool isMultiFile() const { return bits_ & 8; }
  constexpr bool isContradictory() const {
    return (isTemporal() && isStatic()) || (isSingleFile() && isMultiFile());
  }
  friend constexpr ExportMode operator|(ExportMode a, ExportMode b) {
    return ExportMode(static_cast<uint8_t>(a.bits_ | b.bits_));
  }
  friend constexpr bool operator==(ExportMode a, ExportMode b) = default;

 private:
  uint8_t bits_ = 0;
};

inline constexpr ExportMode ExportMode::Temporal{1};
inline constexpr ExportMode ExportMode::SingleFile{2};
inline constexpr ExportMode ExportMode::Static{4};
inline constexpr ExportMode ExportMode::MultiFile{8};

// The step prefix of an exporter that is given none.
inline constexpr const char* defaultStepPrefix = "step";

// Names steps as prefix + index, the index zero-padded to the width of the largest step number
// once that is known.
class StepNamer {
 public:
  std::string prefix() const { return prefix_; }
  void setPrefix(std::string prefix) { prefix_ = std::move(prefix); }
  // n is the largest step number that will be named; the width is its digit count.
  void setMaxDigits(uint64_t n);
  std::optional<unsigned> maxDigits() const { return maxDigits_; }
  std::string indexText(int32_t i) const;
  std::string indexText(uint64_t i) const;
  // prefix + indexText(i)
  std::string name(uint64_t i) const { return prefix_ + indexText(i); }

 private:
  std::string prefix_ = defaultStepPrefix;
  std::optional<unsigned> maxDigits_;
};

enum class AttributeKind : int32_t { Scalar = 0, Vector = 1, Tensor6 = 2, Tensor = 3 };

// "scalar", "vector", "tensor6", "tensor"; throws "attributeName::Unknown attribute" otherwise.
std::string attributeName(AttributeKind kind);
// 1, 3, 6, 9; throws "attributeDim::Unknown attribute" otherwise.
int attributeDim(AttributeKind kind);

// The entities a field is attached to: the base's enumeration (Node 0, Cell 1) that the result
// model uses too, so a field's centre passes to the writer unchanged.
using Center = ::d3plot::Center;

// "node", "cell", and "UNKNOWN" for any other code.
std::string centerName(Center center);

}  // namespace halvor::io
