/*
 * Turns step numbers, attribute kinds and centers into the texts and component counts that names
 * and datasets are built from.
 */
#include "writer/export_mode.hpp"

#include <array>
#include <stdexcept>

namespace halvor::io {

namespace {

// Starts at 1 so that 0 counts as one digit; 1000 is divided three times and gives 4.
unsigned digitCount(uint64_t n) {
  unsigned d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

struct KindInfo {
  AttributeKind kind;
  std::string_view name;
  int components;
};
// findKind uses the enum code as the index, so the entries must stay in the order of the codes,
// without gaps.
constexpr std::array kindInfo{
    KindInfo{AttributeKind::Scalar, "scalar", 1},
    KindInfo{AttributeKind::Vector, "vector", 3},
    KindInfo{AttributeKind::Tensor6, "tensor6", 6},
    KindInfo{AttributeKind::Tensor, "tensor", 9},
};

const KindInfo* findKind(AttributeKind kind) {
  auto code = static_cast<int32_t>(kind);
  if (code < 0 || code >= static_cast<int32_t>(kindInfo.size())) return nullptr;
  return &kindInfo[static_cast<size_t>(code)];
}

}  // namespace

void StepNamer::setMaxDigits(uint64_t n) { maxDigits_ = digitCount(n); }

std::string StepNamer::indexText(uint64_t i) const {
  std::string digits = std::to_string(i);
  if (!maxDigits_) return digits;
  // A longer number throws instead of breaking the common width: with maxDigits_ 3, 7 becomes
  // "007" and 1000 is refused.
  if (digits.size() > *maxDigits_) throw std::runtime_error("The no. of digits exceeds maxDigits_");
  return std::string(*maxDigits_ - digits.size(), '0') + digits;
}

std::string StepNamer::indexText(int32_t i) const {
  if (!maxDigits_) return std::to_string(i);
  // Checked before the cast, which would turn -1 into a huge unsigned number.
  if (i < 0) throw std::domain_error("Negative numbers are not allowed");
  return indexText(static_cast<uint64_t>(i));
}

std::string attributeName(AttributeKind kind) {
  const KindInfo* info = findKind(kind);
  if (!info) throw std::runtime_error("attributeName::Unknown attribute");
  return std::string(info->name);
}

int attributeDim(AttributeKind kind) {
  const KindInfo* info = findKind(kind);
  if (!info) throw std::runtime_error("attributeDim::Unknown attribute");
  return info->components;
}

std::string centerName(Center center) {
  switch (center) {
    case Center::Node: return "node";
    case Center::Cell: return "cell";
  }
  return "UNKNOWN";
}

}  // namespace halvor::io
