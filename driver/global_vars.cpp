#include "driver/global_vars.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "writer/xdmf_exporter.hpp"

namespace app {
namespace {

using Kind = halvor::io::AttributeKind;

struct Item {
  std::string name;
  Kind kind;
  std::vector<double> values;
};

std::string partName(const char* quantity, uint64_t i) { return std::string(quantity) + "(PART_" + std::to_string(i) + ")"; }
std::string rbsName(const char* quantity, uint64_t j) { return std::string(quantity) + "(RBS_" + std::to_string(j) + ")"; }

// A block of at most six words holds the first words of the model's own layout, as far as it
// goes: the three energies, then the velocity. Such a block has no per-part values (a thermal run
// with one global word would otherwise show it as the mass of part 0).
std::vector<Item> shortBlockItems(std::span<const double> g) {
  static constexpr std::array<const char*, 3> energies{"kinetic energy(PART_ALL)", "internal energy(PART_ALL)",
                                                       "total energy(PART_ALL)"};
  static constexpr std::array<const char*, 3> velocity{"x velocity(PART_ALL)", "y velocity(PART_ALL)",
                                                       "z velocity(PART_ALL)"};
  std::vector<Item> items;
  for (std::size_t k = 0; k < energies.size() && k < g.size(); ++k)
    items.push_back({energies[k], Kind::Scalar, {g[k]}});
  if (g.size() >= 6) {
    items.push_back({"rigid body velocity(PART_ALL)", Kind::Vector, {g[3], g[4], g[5]}});
  } else {
    for (std::size_t k = 3; k < g.size(); ++k) items.push_back({velocity[k - 3], Kind::Scalar, {g[k]}});
  }
  return items;
}

// The solver stores the per-part values by quantity, not by part: the internal energies of all
// parts, then their kinetic energies, their velocities (x, y, z of each part), their masses and
// their hourglass energies (checked against the databases of several releases: the part kinetic
// energies add up to the model's). No per-part total energy is stored; it is the sum of the three
// energies, as the model's total is.
std::vector<Item> layoutItems(std::span<const double> g, uint64_t numParts, uint64_t numRbs, int64_t NGLBV) {
  if (NGLBV <= 6) {
    const auto words = static_cast<std::size_t>(std::max<int64_t>(NGLBV, 0));
    return shortBlockItems(g.first(std::min(g.size(), words)));
  }
  std::vector<Item> items;
  const uint64_t n = numParts;
  items.push_back({"kinetic energy(PART_ALL)", Kind::Scalar, {g[0]}});
  items.push_back({"internal energy(PART_ALL)", Kind::Scalar, {g[1]}});
  items.push_back({"total energy(PART_ALL)", Kind::Scalar, {g[2]}});
  items.push_back({"rigid body velocity(PART_ALL)", Kind::Vector, {g[3], g[4], g[5]}});
  for (uint64_t i = 0; i < n; ++i) {
    const double internal = g[6 + i];
    const double kinetic = g[6 + n + i];
    const uint64_t v = 6 + 2 * n + 3 * i;
    const double mass = g[6 + 5 * n + i];
    const double hourglass = g[6 + 6 * n + i];
    items.push_back({partName("kinetic energy", i), Kind::Scalar, {kinetic}});
    items.push_back({partName("internal energy", i), Kind::Scalar, {internal}});
    items.push_back({partName("total energy", i), Kind::Scalar, {internal + kinetic + hourglass}});
    items.push_back({partName("rigid body velocity", i), Kind::Vector, {g[v], g[v + 1], g[v + 2]}});
    items.push_back({partName("mass", i), Kind::Scalar, {mass}});
  }
  for (uint64_t j = 0; j < numRbs; ++j) {
    const uint64_t r = 6 + 7 * n + 7 * j;
    items.push_back({rbsName("kinetic energy", j), Kind::Scalar, {g[r]}});
    items.push_back({rbsName("internal energy", j), Kind::Scalar, {g[r + 1]}});
    items.push_back({rbsName("total energy", j), Kind::Scalar, {g[r + 2]}});
    items.push_back({rbsName("rigid body velocity", j), Kind::Vector, {g[r + 3], g[r + 4], g[r + 5]}});
    items.push_back({rbsName("mass", j), Kind::Scalar, {g[r + 6]}});
  }
  return items;
}

}  // namespace

uint64_t expectedGlobalVarsSize(uint64_t numParts, uint64_t numRbs, int64_t NGLBV) {
  // A short block is named word by word, whatever the number of parts.
  if (NGLBV <= 6) return static_cast<uint64_t>(std::max<int64_t>(NGLBV, 0));
  // A count from a corrupt word must not wrap around to a size that a state happens to hold.
  uint64_t sum = 0, words = 0;
  if (__builtin_add_overflow(numParts, numRbs, &sum)) return UINT64_MAX;
  if (__builtin_mul_overflow(sum, uint64_t{7}, &words) || words > UINT64_MAX - 6) return UINT64_MAX;
  return words + 6;
}

namespace {
void refuseSize(uint64_t size, uint64_t expected) {
  throw std::runtime_error(std::string("app::exportGlobalVars:") +
                           "Cannot export global variables. Size of global variables(=" + std::to_string(size) +
                           ") does not match the expected size(=" + std::to_string(expected) + ")");
}
}  // namespace

void checkGlobalVarsLayout(uint64_t numGlobals, uint64_t numParts, uint64_t numRbs, int64_t NGLBV,
                           kvbase::utility::Diagnostics& diagnostics) {
  const uint64_t expected = expectedGlobalVarsSize(numParts, numRbs, NGLBV);
  if (numGlobals < expected) refuseSize(numGlobals, expected);
  if (numGlobals > expected)
    diagnostics.warning("app::exportGlobalVars: NGLBV(=" + std::to_string(numGlobals) +
                        ") holds more values than the layout of " + std::to_string(numParts) + " parts and " +
                        std::to_string(numRbs) + " rigid bodies explains(=" + std::to_string(expected) +
                        "). The further values are not exported.");
}

void exportGlobalVars(halvor::io::xdmf::Exporter& exporter, const d3plot::detail::State_<double>& state,
                      uint64_t numParts, uint64_t numRbs, int64_t NGLBV) {
  const uint64_t expected = expectedGlobalVarsSize(numParts, numRbs, NGLBV);
  if (state.globals.size() < expected) refuseSize(state.globals.size(), expected);
  const std::vector<Item> items = layoutItems(state.globals, numParts, numRbs, NGLBV);
  const double time = state.time;
  // All in one call: a model with many parts has thousands of values at every state.
  std::vector<halvor::io::h5::GlobalValues> values;
  values.reserve(items.size() + 1);
  values.push_back({"time", Kind::Scalar, &time, 1});
  for (const Item& item : items) values.push_back({item.name, item.kind, item.values.data(), 1});
  exporter.writeGlobalVars(values);
}

}  // namespace app
