#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "reader/base/diagnostics.hpp"

namespace d3plot {
class TitleHandler;
class NARBSData;
}  // namespace d3plot

namespace app {

class Grids;

// Part number (the material number of the element records) -> (name, user part id).
using PartMap = std::map<int64_t, std::pair<std::string, int64_t>>;

struct PartField {
  std::string name;
  std::vector<double> values;
};

// One part title of the title section, in file order.
struct PartTitle {
  int64_t id;
  std::string title;
};

// The material lists of the user numbering section, each NMMAT long: NORDER holds the user id of
// part p at p - 1; NSRMU holds the user ids ascending and NSRMP the part number of each of them.
struct UserPartNumbering {
  std::span<const int64_t> NORDER;
  std::span<const int64_t> NSRMU;
  std::span<const int64_t> NSRMP;
};

// Per reference dimension the part fields of a grid ("PartID" with each element's user part id, then one
// 0/1 field per distinct part of the grid) and one part map shared by all dimensions.
//
// The part fields are made when they are asked for: an indicator field costs one double per element, and
// with hundreds of parts and millions of elements holding them all would take gigabytes. The conversion
// writes the indicators from the runs of each part's elements (partIndices), not from such lists.
class PartsHandler {
 public:
  // A part title that names no part of the database is left out with a warning to `diagnostics`.
  PartsHandler(const d3plot::TitleHandler& titleHandler, const Grids& grids, kvbase::utility::Diagnostics& diagnostics = kvbase::utility::standardDiagnostics());
  PartsHandler(const d3plot::TitleHandler& titleHandler, const Grids& grids, const d3plot::NARBSData& narbsData,
               kvbase::utility::Diagnostics& diagnostics = kvbase::utility::standardDiagnostics());
  // The same from plain lists: the part titles in file order, the part number of every element per
  // reference dimension (empty where there is no grid) and, when the database has one, its user numbering.
  PartsHandler(std::span<const PartTitle> titles, const std::array<std::span<const int64_t>, 4>& elementParts,
               const std::optional<UserPartNumbering>& numbering, kvbase::utility::Diagnostics& diagnostics = kvbase::utility::standardDiagnostics());
  PartsHandler(const PartsHandler&) = delete;
  PartsHandler& operator=(const PartsHandler&) = delete;

  bool has(size_t dim) const { return dims_.at(dim) != nullptr; }
  // Number of part fields: the distinct part numbers of the grid plus 1.
  uint64_t size(size_t dim) const;
  const std::string& name(size_t dim, size_t i) const;
  // Made on each call; field 0 is "PartID", field k the indicator of the k-th smallest part number.
  std::vector<double> data(size_t dim, size_t i) const;
  // Per element: the index k - 1 of the indicator field k that is 1 there.
  std::span<const uint32_t> partIndices(size_t dim) const;
  PartField field(size_t dim, size_t i) const { return PartField{name(dim, i), data(dim, i)}; }
  const PartMap& partMap() const { return partMap_; }

 private:
  // What the part fields of one dimension are made from, at 4 bytes per element.
  struct DimParts {
    std::vector<std::string> names;          // "PartID", then one per distinct part
    std::vector<double> userIds;             // user part id of each distinct part
    std::vector<uint32_t> elementPartIndex;  // per element: index of its part among the distinct parts
  };
  void initForDim_(size_t dim, std::span<const int64_t> elementParts);
  const DimParts& dimParts_(size_t dim, const char* function) const;
  int64_t userId_(int64_t part, size_t dim, bool ofElement) const;

  std::array<std::unique_ptr<DimParts>, 4> dims_;
  PartMap partMap_;
  // Part number -> name, for the parts that have a title.
  std::map<int64_t, std::string> titleNames_;
  // User part id of part p at p - 1; empty without user numbering (the part number is then the user id).
  std::vector<int64_t> userIds_;
  bool hasNumbering_ = false;
};

// "Part-Info: " and one line per entry of the part map.
std::ostream& printPartInfo(std::ostream& out, const PartMap& partMap);

// The name of the first field of every dimension, "PartID".
const std::string& partIdFieldName();

}  // namespace app
