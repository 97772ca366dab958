#pragma once
// The user numbering lists of a database (NUSERN ... NSRMP) copied into the result: each
// non-empty list becomes a 64-bit dataset below "/narbs" of the HDF5 file of step 0.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "writer/xdmf_exporter.hpp"

namespace halvor::io {

// The eight lists in the order of the database section.
inline constexpr std::array<std::string_view, 8> userNumberingListNames{
    "NUSERN", "NUSERH", "NUSERB", "NUSERS", "NUSERT", "NORDER", "NSRMU", "NSRMP"};

struct UserNumberingLists {
  std::span<const int64_t> NUSERN, NUSERH, NUSERB, NUSERS, NUSERT, NORDER, NSRMU, NSRMP;

  // In the order of userNumberingListNames.
  std::array<std::span<const int64_t>, 8> inOrder() const {
    return {NUSERN, NUSERH, NUSERB, NUSERS, NUSERT, NORDER, NSRMU, NSRMP};
  }
};

// Writes "/narbs/<name>" for every non-empty list into the exporter's step-0 file; with all
// lists empty nothing is written. Writer failures propagate unchanged.
void exportUserNumberingLists(xdmf::Exporter& exporter, const UserNumberingLists& lists);

}  // namespace halvor::io
