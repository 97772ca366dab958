#pragma once
// The in-memory form of one time state: its time, global variables, named result fields and the
// DES particle state. The state reader builds one state per call; the multi-solver blocks, the
// ASCII add-on and the Gauss-point post-processing append fields; the state export selects the
// fields that fit a grid. States are built, exported and released one at a time.
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "reader/base/center.hpp"

namespace d3plot {

class DESState;

// A field's reference to the same field of an earlier exported step. While it is active the
// writer references that step's data instead of writing the values again.
class Link {
 public:
  Link() = default;
  bool active() const { return active_; }
  // Throws "Link::target(): Link is not active!" on an inactive link.
  std::uint64_t target() const;
  // Throws "Link::to()::Target exists. Call reset() first." on an active link, which stays as it is.
  void to(std::uint64_t step);
  void reset() { active_ = false; }

 private:
  std::uint64_t step_ = 0;
  bool active_ = false;
};

// Owns a state's DES particle state. The deleter is bound where the state is created, so holders
// of a state need not see the DES types unless they read the particles.
struct DESStateDeleter {
  void (*destroy)(DESState*) = nullptr;
  void operator()(DESState* p) const noexcept {
    if (p != nullptr && destroy != nullptr) destroy(p);
  }
};
using DESStatePtr = std::unique_ptr<DESState, DESStateDeleter>;

namespace detail {

// One named nodal or element field. Values are entity-major: component j of entity i is at
// i * shape[0] + j.
template <class T>
struct Field_ {
  Center center = Center::Node;
  std::string name;
  std::int64_t refDim = 0;     // 0 nodal fields, 1 beams, 2 shells, 3 solids and thick shells
  std::int64_t spaceDim = 0;   // 3 for every field the reader builds
  std::int64_t shapeRank = 0;  // entries of shape; 1 for every field the reader builds
  std::vector<std::int64_t> shape;  // shape[0] is the component count
  std::vector<T> values;
  Link link;

  // shape[0], or 0 for a field without shape entries.
  std::int64_t components() const { return shape.empty() ? 0 : shape.front(); }
};

// One time state. Fields are shared only with a FieldSelector during one export.
template <class T>
struct State_ {
  // Key of a Gauss-point group: refDim, spaceDim, base name (ordered in that order).
  using GpKey = std::tuple<std::int64_t, std::int64_t, std::string>;
  using GpGroups = std::map<GpKey, std::vector<const Field_<T>*>>;

  T time = 0;  // the first word of the state; the marker -999999.0 is kept as it is
  std::vector<T> globals;
  std::vector<std::shared_ptr<Field_<T>>> fields;
  DESStatePtr desState;  // empty when the database has no DES data
  // Fields of a multi-solver block that writes its own grid (the boundary-element surface). They
  // belong to no grid of the conversion, so they are kept apart from `fields` and never selected.
  std::vector<std::shared_ptr<Field_<T>>> blockOutputFields;

  // Moves the field into a new shared object and appends it. A field without a shape entry is
  // refused: selection and export read shape[0] of every field.
  void addField(Field_<T>&& field);

  // The same content over double. Consumes this state: its fields are released as they are
  // widened and its DES state is moved out; time and globals stay.
  State_<double> toDouble()
    requires std::same_as<T, float>;

  // True when the name begins with "GP".
  static bool isGpField(std::string_view name);

  // The Gauss-point fields grouped by (refDim, spaceDim, text after the first '_' at or after
  // index 2). Throws "d3plot::detail:State_::baseGpName_: '_' not found. Cannot proceed!" for a
  // Gauss-point name without such an underscore.
  GpGroups baseGpName_() const;

  // Appends "AVR_", then "MIN_", then "MAX_" + base name of every group, each set in group
  // order. Nothing is appended when a group is refused.
  void postprocessGpFields();

  // Erases every Gauss-point field, keeping the order of the others.
  void removeGpFields();
};

extern template struct Field_<float>;
extern template struct Field_<double>;
extern template struct State_<float>;
extern template struct State_<double>;

}  // namespace detail

// The fields of a state that fit one grid: element fields of the grid's reference dimension with
// shape[0] x numElements values, and nodal fields with shape[0] x numNodes values (nodal fields
// are cut to the grid's nodes by the reader, so the count is exact), in the state's field order.
class FieldSelector {
 public:
  using FieldPtr = std::shared_ptr<detail::Field_<double>>;
  using const_iterator = std::vector<FieldPtr>::const_iterator;

  FieldSelector(std::int64_t refDim, std::int64_t numNodes, std::int64_t numElements,
                const detail::State_<double>& state);

  const_iterator begin() const { return selected_.begin(); }
  const_iterator end() const { return selected_.end(); }
  std::size_t size() const { return selected_.size(); }
  bool empty() const { return selected_.empty(); }

  std::int64_t refDim() const { return refDim_; }
  std::int64_t numNodes() const { return numNodes_; }
  std::int64_t numElements() const { return numElements_; }
  const detail::State_<double>& state() const { return state_; }

 private:
  std::int64_t refDim_;
  std::int64_t numNodes_;
  std::int64_t numElements_;
  const detail::State_<double>& state_;
  std::vector<FieldPtr> selected_;
};

}  // namespace d3plot
