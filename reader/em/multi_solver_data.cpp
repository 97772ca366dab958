/*
 * Translates a block's flag word into its solver family and mesh identifier, and prints both. Two
 * tables carry the mapping: one indexed by flag gives the family, the other indexed by the
 * family's value gives its name. Lookups in either are range-checked first, with an exception for
 * a bad flag and a fallback text for a bad family.
 */
#include "reader/em/multi_solver_data.hpp"

#include <array>
#include <ostream>
#include <stdexcept>
#include <string_view>

namespace d3plot {

namespace {

using halvor::io::d3plot::lsdyna::SolverMeshIdentifier;

// Indexed by the enum's value, so the order must follow MultiSolverFamily.
constexpr std::array<std::string_view, 7> familyNames{"CFD", "CESE", "RADFLOW", "EM",
                                                      "PFEM", "STOCHASTIC", "MECH_SURFACE"};

// The family of flags 0..34; the solver mesh identifier of a flag is the flag itself.
using F = MultiSolverFamily;
// Position is meaning here: entry 17 is STOCHASTIC and entry 23 is EM, so an entry inserted or
// dropped moves the flags after it to other families.
constexpr std::array flagFamilies{
    F::CFD,        F::CESE, F::CESE, F::CESE, F::RADFLOW, F::RADFLOW,                       // 0-5
    F::EM,         F::EM,   F::EM,   F::EM,   F::EM,      F::EM,      F::EM, F::EM, F::EM,  // 6-14
    F::PFEM,       F::PFEM, F::STOCHASTIC, F::CESE, F::CESE,                                // 15-19
    F::EM,         F::EM,   F::EM,   F::EM,                                                 // 20-23
    F::CESE,       F::CESE, F::CESE, F::CESE, F::CESE, F::CESE, F::CESE, F::CESE, F::CESE,  // 24-32
    F::MECH_SURFACE, F::MECH_SURFACE};                                                      // 33-34
// The array's size is deduced from its entries, so this catches a missing or extra one, though not
// two that are swapped.
static_assert(flagFamilies.size() == 35);

}  // namespace

// An enum with a fixed underlying type can hold values without an enumerator, hence the test on
// both ends before indexing.
std::ostream& operator<<(std::ostream& out, MultiSolverFamily family) {
  const auto v = static_cast<std::int32_t>(family);
  if (v < 0 || v >= static_cast<std::int32_t>(familyNames.size())) return out << "UNKNOWN FAMILY";
  return out << familyNames[static_cast<std::size_t>(v)];
}

std::ostream& operator<<(std::ostream& out, const MultiSolverInfo& info) {
  namespace lsdyna = halvor::io::d3plot::lsdyna;
  out << std::endl << "MultiSolverInfo:" << std::endl << "---------------------" << std::endl;
  out << "\tfamily      : " << info.family << std::endl;
  out << "\tsolverMeshId: ";
  lsdyna::writeSolverMeshIdentifier(out, lsdyna::Int2Id(static_cast<std::int64_t>(info.solverMeshId)));
  return out << std::endl;
}

MultiSolverInfo getMeshIdFromInt(std::int64_t flag) {
  if (flag < 0 || flag >= static_cast<std::int64_t>(flagFamilies.size())) {
    throw std::runtime_error("d3plot::getMeshIdFromInt::Cannot determine lsdyna flag");
  }
  return MultiSolverInfo{flagFamilies[static_cast<std::size_t>(flag)],
                         static_cast<SolverMeshIdentifier>(flag)};
}

}  // namespace d3plot
