/*
 * Implements the work on one time state: adding fields, widening float to double, reducing
 * Gauss-point fields to averages and extremes, and choosing the fields that fit a grid. The
 * reduction starts from baseGpName_, which groups fields by dimensions and base name;
 * postprocessGpFields then reduces each group and appends the results through addField.
 * FieldSelector works on the double state only and shares its fields instead of copying them.
 */
#include "reader/result_model.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace d3plot {

std::uint64_t Link::target() const {
  // reset() clears only active_, so step_ may still hold an old step; this test keeps it from
  // being returned.
  if (!active_) throw std::runtime_error("Link::target(): Link is not active!");
  return step_;
}

void Link::to(std::uint64_t step) {
  if (active_) throw std::runtime_error("Link::to()::Target exists. Call reset() first.");
  step_ = step;
  active_ = true;
}

namespace detail {

template <class T>
void State_<T>::addField(Field_<T>&& field) {
  if (field.shape.empty()) {
    throw std::invalid_argument("d3plot::detail::State_::addField: field '" + field.name +
                                "' has no shape entry");
  }
  fields.push_back(std::make_shared<Field_<T>>(std::move(field)));
}

template <class T>
State_<double> State_<T>::toDouble()
  requires std::same_as<T, float>
{
  State_<double> out;
  out.time = static_cast<double>(time);
  out.globals.assign(globals.begin(), globals.end());
  const auto widen = [](const std::shared_ptr<Field_<T>>& f) {
    Field_<double> d;
    d.center = f->center;
    d.name = f->name;
    d.refDim = f->refDim;
    d.spaceDim = f->spaceDim;
    d.shapeRank = f->shapeRank;
    d.shape = f->shape;
    d.values.assign(f->values.begin(), f->values.end());
    // target() throws on an inactive link, so only an active one is carried over.
    if (f->link.active()) d.link.to(f->link.target());
    return std::make_shared<Field_<double>>(std::move(d));
  };
  // Each float field is released as soon as it is widened, so a state is held about once in
  // each precision during the widening rather than twice in double.
  out.fields.reserve(fields.size());
  for (auto& f : fields) {
    out.fields.push_back(widen(f));
    // Frees the float values unless another owner shares the field; the null pointers left behind
    // are removed by clear() below.
    f.reset();
  }
  fields.clear();
  out.blockOutputFields.reserve(blockOutputFields.size());
  for (auto& f : blockOutputFields) {
    out.blockOutputFields.push_back(widen(f));
    f.reset();
  }
  blockOutputFields.clear();
  out.desState = std::move(desState);
  return out;
}

template <class T>
bool State_<T>::isGpField(std::string_view name) {
  return name.size() >= 2 && name.substr(0, 2) == "GP";
}

template <class T>
typename State_<T>::GpGroups State_<T>::baseGpName_() const {
  GpGroups groups;
  for (const auto& f : fields) {
    if (!isGpField(f->name)) continue;
    // The search starts right after "GP": GP1_stress gives stress, and GP_12_x gives 12_x because
    // the underscore at index 2 counts.
    const auto us = f->name.find('_', 2);
    if (us == std::string::npos) {
      throw std::runtime_error(
          "d3plot::detail:State_::baseGpName_: '_' not found. Cannot proceed!");
    }
    groups[GpKey{f->refDim, f->spaceDim, f->name.substr(us + 1)}].push_back(f.get());
  }
  return groups;
}

namespace {

// Copies the description but neither values nor link, so a derived field starts without an active
// link.
template <class T>
Field_<T> derivedField(const Field_<T>& first, std::string name) {
  Field_<T> out;
  out.center = first.center;
  out.name = std::move(name);
  out.refDim = first.refDim;
  out.spaceDim = first.spaceDim;
  out.shapeRank = first.shapeRank;
  out.shape = first.shape;
  return out;
}

}  // namespace

template <class T>
void State_<T>::postprocessGpFields() {
  const GpGroups groups = baseGpName_();
  // A member of another length would make the reduction read past its values; the reader never
  // builds such a group, so it is refused before anything is appended.
  for (const auto& [key, members] : groups) {
    const auto n = members.front()->values.size();
    for (const auto* m : members) {
      if (m->values.size() != n) {
        throw std::runtime_error("d3plot::detail::State_::postprocessGpFields: field '" + m->name +
                                 "' holds " + std::to_string(m->values.size()) +
                                 " values, but the first field of its group, '" +
                                 members.front()->name + "', holds " + std::to_string(n));
      }
    }
  }

  // Results wait here until all groups are done, so an exception during the arithmetic leaves
  // fields unchanged.
  std::vector<Field_<T>> added;
  added.reserve(3 * groups.size());
  for (const auto& [key, members] : groups) {
    Field_<T> avr = derivedField(*members.front(), "AVR_" + std::get<2>(key));
    avr.values.assign(members.front()->values.size(), T(0));
    for (const auto* m : members) {
      for (std::size_t i = 0; i < avr.values.size(); ++i) avr.values[i] += m->values[i];
    }
    // A group exists only once it has a member, so count is at least 1. Values 1, 2 and 6 average
    // to 9 / 3 = 3.
    const T count = static_cast<T>(members.size());
    for (auto& v : avr.values) v /= count;
    added.push_back(std::move(avr));
  }
  for (const auto& [key, members] : groups) {
    Field_<T> mn = derivedField(*members.front(), "MIN_" + std::get<2>(key));
    mn.values = members.front()->values;
    // Starts at 1 because mn already holds the first member. A NaN in a later member fails the
    // comparison and is skipped; one in the first member stays.
    for (std::size_t k = 1; k < members.size(); ++k) {
      const auto& v = members[k]->values;
      for (std::size_t i = 0; i < mn.values.size(); ++i) {
        if (v[i] < mn.values[i]) mn.values[i] = v[i];
      }
    }
    added.push_back(std::move(mn));
  }
  for (const auto& [key, members] : groups) {
    Field_<T> mx = derivedField(*members.front(), "MAX_" + std::get<2>(key));
    mx.values = members.front()->values;
    for (std::size_t k = 1; k < members.size(); ++k) {
      const auto& v = members[k]->values;
      for (std::size_t i = 0; i < mx.values.size(); ++i) {
        if (v[i] > mx.values[i]) mx.values[i] = v[i];
      }
    }
    added.push_back(std::move(mx));
  }
  for (auto& f : added) addField(std::move(f));
}

// Run it after postprocessGpFields, which needs these fields. Names beginning with AVR_, MIN_ or
// MAX_ do not match, so the derived fields survive.
template <class T>
void State_<T>::removeGpFields() {
  std::erase_if(fields, [](const auto& f) { return isGpField(f->name); });
}

template struct Field_<float>;
template struct Field_<double>;
template struct State_<float>;
template struct State_<double>;

}  // namespace detail

// state_ is a reference, so the state must outlive the selector.
FieldSelector::FieldSelector(std::int64_t refDim, std::int64_t numNodes, std::int64_t numElements,
                             const detail::State_<double>& state)
    : refDim_(refDim), numNodes_(numNodes), numElements_(numElements), state_(state) {
  selected_.reserve(state.fields.size());
  for (const auto& f : state.fields) {
    const std::int64_t c = f->components();
    // A field without components cannot be written; it is never selected.
    if (c <= 0) continue;
    const auto have = static_cast<std::uint64_t>(f->values.size());
    auto fits = [&](std::int64_t entities) {
      if (entities < 0) return false;
      const auto e = static_cast<std::uint64_t>(entities);
      const auto cc = static_cast<std::uint64_t>(c);
      // Dividing avoids the overflow that c * entities could cause: 24 values with 3 components
      // fit 8 entities, and 25 values fit none. With no entities the field must be empty.
      return e == 0 ? have == 0 : (have % cc == 0 && have / cc == e);
    };
    if (f->center == Center::Cell) {
      if (f->refDim == refDim_ && fits(numElements_)) selected_.push_back(f);
    } else if (f->center == Center::Node) {
      if (fits(numNodes_)) selected_.push_back(f);
    }
  }
}

}  // namespace d3plot
