/*
 * Turns part titles, element part lists and an optional user numbering into named part fields per
 * dimension and one shared part map. The two constructors that take readers flatten their input
 * into plain lists and delegate to the third, which does the work in a fixed order: user ids
 * first, then titles, then the dimensions, since each step reads what the one before it stored.
 * Each dimension keeps only names, user ids and a compact part index per element. The accessors
 * expand these on request and change nothing.
 */
#include "driver/parts.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "driver/grids.hpp"
#include "reader/narbs.hpp"
#include "reader/titles.hpp"

namespace app {

namespace {

std::vector<PartTitle> partTitles(const d3plot::TitleHandler& titleHandler) {
  std::vector<PartTitle> titles;
  const auto count = static_cast<size_t>(titleHandler.numPartTitles());
  titles.reserve(count);
  for (size_t i = 0; i < count; ++i) titles.push_back(PartTitle{titleHandler.partIdAt(i), titleHandler.partTitleAt(i)});
  return titles;
}

// The spans view the lists held by the grids. A dimension without a list keeps an empty span,
// which later leaves that dimension without part fields.
std::array<std::span<const int64_t>, 4> elementPartsOf(const Grids& grids) {
  std::array<std::span<const int64_t>, 4> parts;
  for (size_t d = 0; d < parts.size(); ++d)
    if (const auto* list = grids.elementParts(d)) parts[d] = *list;
  return parts;
}

UserPartNumbering numberingOf(const d3plot::NARBSData& narbs) {
  return UserPartNumbering{narbs.NORDER(), narbs.NSRMU(), narbs.NSRMP()};
}

// The part number each title belongs to, 0 where none fits.
//
// The title section does not say what its ids are: databases of older releases store the user part ids
// (R7.1 to R9.3 here: 101 and 1, 1000 to 4000, 1000000), newer ones the part numbers (R12, R14: 1, 2, 3
// next to user ids 101, 102, 201). In both the titles come in part-number order, so when every id agrees
// with its position read either way, title i belongs to part i + 1. Otherwise the whole list is read one
// way: as part numbers when every id is one, else as user ids when every id is one, else id by id.
std::vector<int64_t> placeTitles(std::span<const PartTitle> titles, const std::vector<int64_t>& userIds,
                                 bool hasNumbering) {
  // 0 can stand for "no part" because part numbers start at 1.
  std::vector<int64_t> placed(titles.size(), 0);
  // The positional reading goes first because the other readings can swap parts. With user ids {2,
  // 1} and title ids 2, 1, both ids are also valid part numbers and would give parts 2, 1; by
  // position they give 1, 2.
  const auto positional = [&](size_t i) {
    // More titles than numbered parts rules out the positional reading for the whole list.
    if (hasNumbering && i >= userIds.size()) return false;
    return titles[i].id == static_cast<int64_t>(i + 1) || (hasNumbering && titles[i].id == userIds[i]);
  };
  bool allPositional = true;
  for (size_t i = 0; i < titles.size() && allPositional; ++i) allPositional = positional(i);
  if (allPositional) {
    for (size_t i = 0; i < titles.size(); ++i) placed[i] = static_cast<int64_t>(i + 1);
    return placed;
  }

  // Without user numbering the part numbers are the user ids.
  const auto asPart = [&](int64_t id) -> int64_t {
    // The test for id >= 1 comes before the cast, so a negative id cannot wrap to a large unsigned
    // number.
    return id >= 1 && (!hasNumbering || static_cast<uint64_t>(id) <= userIds.size()) ? id : 0;
  };
  std::unordered_map<int64_t, int64_t> partOfUserId;
  // Runs from the last part to the first so that, when two parts share a user id, the lowest part
  // number is stored last and wins: {7, 7} maps 7 to part 1.
  for (size_t p = userIds.size(); p-- > 0;) partOfUserId[userIds[p]] = static_cast<int64_t>(p + 1);
  const auto asUserId = [&](int64_t id) -> int64_t {
    const auto it = partOfUserId.find(id);
    return it != partOfUserId.end() ? it->second : 0;
  };
  const bool allParts = std::all_of(titles.begin(), titles.end(), [&](const PartTitle& t) { return asPart(t.id) != 0; });
  const bool allUserIds =
      std::all_of(titles.begin(), titles.end(), [&](const PartTitle& t) { return asUserId(t.id) != 0; });
  for (size_t i = 0; i < titles.size(); ++i) {
    const int64_t id = titles[i].id;
    // With user ids {10, 20, 30} and title ids 2, 10, 99 neither reading fits the whole list, so
    // each id is tried as a part number first and then as a user id: the parts are 2, 1 and 0
    // (none).
    if (allParts) placed[i] = asPart(id);
    else if (allUserIds) placed[i] = asUserId(id);
    else placed[i] = asPart(id) != 0 ? asPart(id) : asUserId(id);
  }
  return placed;
}

}  // namespace

const std::string& partIdFieldName() {
  static const std::string name = "PartID";
  return name;
}

PartsHandler::PartsHandler(const d3plot::TitleHandler& titleHandler, const Grids& grids,
                           kvbase::utility::Diagnostics& diagnostics)
    : PartsHandler(partTitles(titleHandler), elementPartsOf(grids), std::nullopt, diagnostics) {}

PartsHandler::PartsHandler(const d3plot::TitleHandler& titleHandler, const Grids& grids,
                           const d3plot::NARBSData& narbsData, kvbase::utility::Diagnostics& diagnostics)
    : PartsHandler(partTitles(titleHandler), elementPartsOf(grids), numberingOf(narbsData), diagnostics) {}

PartsHandler::PartsHandler(std::span<const PartTitle> titles, const std::array<std::span<const int64_t>, 4>& elementParts,
                           const std::optional<UserPartNumbering>& numbering,
                           kvbase::utility::Diagnostics& diagnostics) {
  // A user numbering without material lists (a 10-word header and NMMAT 0) numbers no parts.
  if (numbering && (!numbering->NORDER.empty() || !numbering->NSRMU.empty())) {
    // Stays false for empty material lists; otherwise userId_ would check parts against an empty
    // range and reject every one.
    hasNumbering_ = true;
    if (!numbering->NORDER.empty()) {
      userIds_.assign(numbering->NORDER.begin(), numbering->NORDER.end());
    } else {
      // NSRMU sorted with NSRMP pointing back at the part numbers says the same as NORDER.
      if (numbering->NSRMU.size() != numbering->NSRMP.size())
        throw std::runtime_error("PartsHandler::PartsHandler: the user numbering has " +
                                 std::to_string(numbering->NSRMU.size()) + " NSRMU but " +
                                 std::to_string(numbering->NSRMP.size()) + " NSRMP entries");
      // Inverts the sorted lists: NSRMU {1, 101} with NSRMP {2, 1} gives {101, 1}, so part 1 has
      // user id 101.
      userIds_.assign(numbering->NSRMU.size(), 0);
      for (size_t j = 0; j < numbering->NSRMU.size(); ++j) {
        const int64_t p = numbering->NSRMP[j];
        if (p < 1 || static_cast<uint64_t>(p) > userIds_.size())
          throw std::runtime_error("PartsHandler::PartsHandler: NSRMP entry " + std::to_string(j) + " = " +
                                   std::to_string(p) + " is not a part number 1.." + std::to_string(userIds_.size()));
        userIds_[static_cast<size_t>(p - 1)] = numbering->NSRMU[j];
      }
    }
  }

  // Needs userIds_ and hasNumbering_ in their final state.
  const std::vector<int64_t> placed = placeTitles(titles, userIds_, hasNumbering_);
  for (size_t i = 0; i < titles.size(); ++i) {
    if (placed[i] == 0) {
      diagnostics.warning("PartsHandler: the part title '" + titles[i].title + "' with id " +
                          std::to_string(titles[i].id) + " belongs to no part of the database and is left out");
      continue;
    }
    // Names follow the title's position; a part keeps the first title that names it.
    std::string name = "Part" + std::to_string(i + 1);
    if (!titles[i].title.empty()) name += "(" + titles[i].title + ")";
    // A placed number is at least 1 and inside any user numbering, so userId_ does not throw here.
    // Titled parts enter the map even when no element uses them.
    if (titleNames_.emplace(placed[i], name).second)
      partMap_.emplace(placed[i], std::make_pair(name, userId_(placed[i], 0, false)));
  }

  // Runs after the titles because the field names are taken from titleNames_.
  for (size_t dim : {3u, 2u, 1u, 0u}) initForDim_(dim, elementParts[dim]);
}

// Without a numbering any positive part number is its own user id; with one, the part must lie in
// 1..userIds_.size(). Anything else throws; dim and ofElement only shape the message.
int64_t PartsHandler::userId_(int64_t part, size_t dim, bool ofElement) const {
  if (!hasNumbering_) {
    if (part >= 1) return part;
    throw std::runtime_error("PartsHandler::initForDim_: part number " + std::to_string(part) + " of refDim=" +
                             std::to_string(dim) + " is not positive");
  }
  if (part >= 1 && static_cast<uint64_t>(part) <= userIds_.size()) return userIds_[static_cast<size_t>(part - 1)];
  throw std::runtime_error("PartsHandler::initForDim_: part number " + std::to_string(part) +
                           (ofElement ? " of refDim=" + std::to_string(dim) : std::string(" of a part title")) +
                           " lies outside 1.." + std::to_string(userIds_.size()) + " of the user numbering");
}

// Reduces the element list to its sorted distinct parts and an index into them. Untitled parts {5,
// 2, 5} give the names PartID, Part2, Part5 and the indices {1, 0, 1}. An empty list leaves the
// dimension unset, so has() reports false.
void PartsHandler::initForDim_(size_t dim, std::span<const int64_t> elementParts) {
  if (elementParts.empty()) return;
  std::vector<int64_t> unique(elementParts.begin(), elementParts.end());
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  // Keeps every index within the 32 bits stored per element.
  if (unique.size() >= std::numeric_limits<uint32_t>::max())
    throw std::runtime_error("PartsHandler::initForDim_: too many parts for refDim=" + std::to_string(dim));

  auto parts = std::make_unique<DimParts>();
  parts->names.reserve(unique.size() + 1);
  parts->userIds.reserve(unique.size());
  parts->names.push_back(partIdFieldName());
  for (int64_t u : unique) {
    const int64_t user = userId_(u, dim, true);
    auto title = titleNames_.find(u);
    std::string name = title != titleNames_.end() ? title->second : "Part" + std::to_string(u);
    // Parts without a title still belong in the map, with the user id their elements carry.
    partMap_.emplace(u, std::make_pair(name, user));
    // The move must follow the partMap_ insertion, which copies the name.
    parts->names.push_back(std::move(name));
    parts->userIds.push_back(static_cast<double>(user));
  }
  // Every element's part is in the sorted list, so the binary search lands exactly on it.
  parts->elementPartIndex.reserve(elementParts.size());
  for (int64_t p : elementParts)
    parts->elementPartIndex.push_back(
        static_cast<uint32_t>(std::lower_bound(unique.begin(), unique.end(), p) - unique.begin()));
  dims_[dim] = std::move(parts);
}

// A dimension above 3 throws std::out_of_range from at(); a valid one without elements throws the
// error naming the calling accessor.
const PartsHandler::DimParts& PartsHandler::dimParts_(size_t dim, const char* function) const {
  const auto& parts = dims_.at(dim);
  if (!parts)
    throw std::runtime_error(std::string("PartsHandler::") + function + "(): No data available for dim = " +
                             std::to_string(dim));
  return *parts;
}

uint64_t PartsHandler::size(size_t dim) const { return dimParts_(dim, "size").names.size(); }

const std::string& PartsHandler::name(size_t dim, size_t i) const { return dimParts_(dim, "name").names.at(i); }

// For the elements {5, 2, 5} without a user numbering, field 0 is {5, 2, 5}, field 1 (part 2) is
// {0, 1, 0} and field 2 (part 5) is {1, 0, 1}. The names.at(i) call is there for its range check:
// without it, a field number that is too large would return all zeros.
std::vector<double> PartsHandler::data(size_t dim, size_t i) const {
  const DimParts& parts = dimParts_(dim, "data");
  (void)parts.names.at(i);
  std::vector<double> values;
  values.reserve(parts.elementPartIndex.size());
  if (i == 0) {
    for (uint32_t k : parts.elementPartIndex) values.push_back(parts.userIds[k]);
  } else {
    // Field 0 is PartID, so indicator fields sit one above their part index.
    const auto wanted = static_cast<uint32_t>(i - 1);
    for (uint32_t k : parts.elementPartIndex) values.push_back(k == wanted ? 1.0 : 0.0);
  }
  return values;
}

// The span views this handler's own storage and must not outlive it.
std::span<const uint32_t> PartsHandler::partIndices(size_t dim) const {
  return dimParts_(dim, "partIndices").elementPartIndex;
}

// Lines come out in ascending part number, the order of the map; an empty map prints just the
// heading.
std::ostream& printPartInfo(std::ostream& out, const PartMap& partMap) {
  out << "Part-Info: " << std::endl;
  for (const auto& [part, entry] : partMap)
    out << "  -- Internal part id: " << part << ", Name: " << entry.first << ", Part id: " << entry.second
        << std::endl;
  return out;
}

}  // namespace app
