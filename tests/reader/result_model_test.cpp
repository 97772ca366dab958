#include "reader/result_model.hpp"
#include "tests/support/case_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using d3plot::Center;
using d3plot::FieldSelector;
using d3plot::Link;
using d3plot::detail::Field_;
using d3plot::detail::State_;

// Builds a field with one-dimensional shape {components} and an inactive link. The values are
// stored entity by entity, so {1, 5, -2, 4} with two components describes two cells. Nothing here
// requires the number of values to be a multiple of components, and the selection tests make use
// of that.
template <class T>
Field_<T> makeField(std::string name, Center center, std::int64_t refDim, std::int64_t components,
                    std::vector<T> values) {
  Field_<T> f;
  f.center = center;
  f.name = std::move(name);
  f.refDim = refDim;
  f.spaceDim = 3;
  f.shapeRank = 1;
  f.shape = {components};
  f.values = std::move(values);
  return f;
}

std::vector<std::string> names(const State_<double>& s) {
  std::vector<std::string> out;
  for (const auto& f : s.fields) out.push_back(f->name);
  return out;
}

std::vector<std::string> names(const FieldSelector& sel) {
  std::vector<std::string> out;
  for (const auto& f : sel) out.push_back(f->name);
  return out;
}

// Returns the first field of that name. Where a name occurs twice, as after grouping in two
// dimensions, the later one cannot be reached this way. The reference is valid as long as the
// field exists.
const Field_<double>& field(const State_<double>& s, const std::string& name) {
  for (const auto& f : s.fields) {
    if (f->name == name) return *f;
  }
  throw std::runtime_error("no field " + name);
}

TEST(Link, NewLinkIsInactiveAndTargetThrows) {
  Link l;
  EXPECT_FALSE(l.active());
  // The exception is caught by hand because the message is checked too, and EXPECT_THROW compares
  // just the type. FAIL returns from the test, so a missing exception cannot pass unnoticed.
  try {
    (void)l.target();
    FAIL() << "target() on an inactive link did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Link::target(): Link is not active!");
  }
}

TEST(Link, ToSetsTargetAndRefusesSecondTarget) {
  Link l;
  l.to(7);
  EXPECT_TRUE(l.active());
  EXPECT_EQ(l.target(), 7u);
  try {
    // A refused call must leave the link as it was, which is why the target is still 7 afterwards.
    // Changing the target takes a reset first.
    l.to(9);
    FAIL() << "to() on an active link did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Link::to()::Target exists. Call reset() first.");
  }
  EXPECT_EQ(l.target(), 7u);
  l.reset();
  EXPECT_FALSE(l.active());
  l.to(9);
  EXPECT_EQ(l.target(), 9u);
}

TEST(Link, IsTriviallyCopyable) { EXPECT_TRUE(std::is_trivially_copyable_v<Link>); }

// The default shape is empty, and addField refuses a field in that condition, so a shape has to be
// set before a field is handed over. The numeric values and the one-byte size of Center are fixed
// here as well.
TEST(Field, DefaultFieldHasZerosAndInactiveLink) {
  Field_<double> f;
  EXPECT_EQ(f.center, Center::Node);
  EXPECT_TRUE(f.name.empty());
  EXPECT_EQ(f.refDim, 0);
  EXPECT_EQ(f.spaceDim, 0);
  EXPECT_EQ(f.shapeRank, 0);
  EXPECT_TRUE(f.shape.empty());
  EXPECT_TRUE(f.values.empty());
  EXPECT_FALSE(f.link.active());
  EXPECT_EQ(static_cast<int>(Center::Node), 0);
  EXPECT_EQ(static_cast<int>(Center::Cell), 1);
  EXPECT_EQ(sizeof(Center), 1u);
}

TEST(State, AddFieldMovesValuesAndKeepsOrder) {
  State_<double> s;
  auto f = makeField<double>("A", Center::Node, 0, 1, {1, 2, 3});
  // Taken before the move: a moved vector keeps its buffer, so an equal address afterwards shows
  // that the values were not copied.
  const double* data = f.values.data();
  s.addField(std::move(f));
  s.addField(makeField<double>("B", Center::Cell, 3, 1, {4}));
  ASSERT_EQ(s.fields.size(), 2u);
  EXPECT_EQ(s.fields[0]->values.data(), data);  // moved, not copied
  EXPECT_EQ(names(s), (std::vector<std::string>{"A", "B"}));
}

// The refusal comes before the field is stored, so the state stays empty.
TEST(State, AddFieldRefusesFieldWithoutShape) {
  State_<double> s;
  Field_<double> f;
  f.name = "NoShape";
  EXPECT_THROW(s.addField(std::move(f)), std::invalid_argument);
  EXPECT_TRUE(s.fields.empty());
}

// The test is a case-sensitive comparison of the first two characters. A bare "GP" passes it
// although it has no base name, and grouping then throws on such a name.
TEST(State, IsGpField) {
  EXPECT_TRUE(State_<double>::isGpField("GP0_Stress"));
  EXPECT_TRUE(State_<double>::isGpField("GP"));
  EXPECT_FALSE(State_<double>::isGpField("G"));
  EXPECT_FALSE(State_<double>::isGpField(""));
  EXPECT_FALSE(State_<double>::isGpField("gp0_Stress"));
  EXPECT_FALSE(State_<double>::isGpField("AVR_Stress"));
}

// With no fields, grouping, postprocessing, removal and selection are all valid calls that do
// nothing.
TEST(State, EmptyStateHasNothingToGroupSelectOrRemove) {
  State_<double> s;
  EXPECT_TRUE(s.baseGpName_().empty());
  s.postprocessGpFields();
  EXPECT_TRUE(s.fields.empty());
  s.removeGpFields();
  EXPECT_TRUE(s.fields.empty());
  FieldSelector sel(3, 10, 10, s);
  EXPECT_TRUE(sel.empty());
}

// The base name is what follows the underscore, so the number after GP plays no part in it. Keys
// compare by refDim, then spaceDim, then name, which puts refDim 1 first here even though its
// field was added fourth. Members keep their order in the state, and Thickness joins no group
// because it lacks the prefix.
TEST(State, BaseGpNameGroupsByRefDimSpaceDimAndBaseName) {
  State_<double> s;
  s.addField(makeField<double>("GP0_Stress", Center::Cell, 3, 1, {1}));
  s.addField(makeField<double>("GP0_Stress", Center::Cell, 2, 1, {1}));
  s.addField(makeField<double>("GP1_Stress", Center::Cell, 3, 1, {2}));
  s.addField(makeField<double>("GP12_RS shear stress", Center::Cell, 1, 1, {2}));
  s.addField(makeField<double>("Thickness", Center::Cell, 2, 1, {2}));
  const auto groups = s.baseGpName_();
  ASSERT_EQ(groups.size(), 3u);
  auto it = groups.begin();
  EXPECT_EQ(it->first, (State_<double>::GpKey{1, 3, "RS shear stress"}));
  ++it;
  EXPECT_EQ(it->first, (State_<double>::GpKey{2, 3, "Stress"}));
  ++it;
  EXPECT_EQ(it->first, (State_<double>::GpKey{3, 3, "Stress"}));
  ASSERT_EQ(it->second.size(), 2u);
  EXPECT_EQ(it->second[0]->name, "GP0_Stress");
  EXPECT_EQ(it->second[1]->name, "GP1_Stress");
}

class BadGpName : public ::testing::TestWithParam<std::string> {};

TEST_P(BadGpName, PostprocessingThrowsAndLeavesStateUnchanged) {
  State_<double> s;
  // A well-formed field comes first, so an implementation that appended results while still
  // grouping would leave more than two fields behind.
  s.addField(makeField<double>("GP0_Stress", Center::Cell, 3, 1, {1}));
  s.addField(makeField<double>(GetParam(), Center::Cell, 3, 1, {1}));
  try {
    s.postprocessGpFields();
    FAIL() << "no exception for " << GetParam();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "d3plot::detail:State_::baseGpName_: '_' not found. Cannot proceed!");
  }
  EXPECT_EQ(s.fields.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Names, BadGpName, ::testing::Values("GP", "GPX", "GPXY"),
                         mirovell::test::CaseNames{});

TEST(State, UnderscoreAtIndexTwoIsFound) {
  // "GP_" has its underscore at index 2 and an empty base name; "GP_X" gives "X".
  State_<double> s;
  // No digit has to stand between GP and the underscore. A search that started at index 3 would
  // miss this one and throw.
  s.addField(makeField<double>("GP_X", Center::Cell, 3, 1, {1}));
  const auto groups = s.baseGpName_();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(std::get<2>(groups.begin()->first), "X");
}

// Statistics are taken value by value across the members of a group, with components kept apart.
// For Stress, {1, 5, -2, 4} and {3, 1, -4, 8} average to {2, 3, -3, 6}, with minimum {1, 1, -4, 4}
// and maximum {3, 5, -2, 8}. All averages are appended first, then all minima, then all maxima;
// within each block PlasticStrain precedes Stress, because groups follow key order and not the
// order of insertion.
TEST(State, PostprocessingAppendsAverageMinimumMaximumInGroupOrder) {
  State_<double> s;
  s.addField(makeField<double>("Other", Center::Cell, 3, 1, {0, 0}));
  s.addField(makeField<double>("GP0_Stress", Center::Cell, 3, 2, {1, 5, -2, 4}));
  s.addField(makeField<double>("GP0_PlasticStrain", Center::Cell, 3, 1, {1, 2}));
  s.addField(makeField<double>("GP1_Stress", Center::Cell, 3, 2, {3, 1, -4, 8}));
  s.addField(makeField<double>("GP1_PlasticStrain", Center::Cell, 3, 1, {3, 0}));
  s.postprocessGpFields();
  EXPECT_EQ(names(s), (std::vector<std::string>{
                          "Other", "GP0_Stress", "GP0_PlasticStrain", "GP1_Stress",
                          "GP1_PlasticStrain", "AVR_PlasticStrain", "AVR_Stress",
                          "MIN_PlasticStrain", "MIN_Stress", "MAX_PlasticStrain", "MAX_Stress"}));
  EXPECT_EQ(field(s, "AVR_Stress").values, (std::vector<double>{2, 3, -3, 6}));
  EXPECT_EQ(field(s, "MIN_Stress").values, (std::vector<double>{1, 1, -4, 4}));
  EXPECT_EQ(field(s, "MAX_Stress").values, (std::vector<double>{3, 5, -2, 8}));
  EXPECT_EQ(field(s, "AVR_PlasticStrain").values, (std::vector<double>{2, 1}));
  const auto& avr = field(s, "AVR_Stress");
  EXPECT_EQ(avr.center, Center::Cell);
  EXPECT_EQ(avr.refDim, 3);
  EXPECT_EQ(avr.spaceDim, 3);
  EXPECT_EQ(avr.shapeRank, 1);
  EXPECT_EQ(avr.shape, (std::vector<std::int64_t>{2}));
  EXPECT_FALSE(avr.link.active());

  // Removal takes away just the GP fields. The appended statistics no longer carry that prefix, so
  // they survive, and the remaining fields keep their order.
  s.removeGpFields();
  EXPECT_EQ(names(s), (std::vector<std::string>{"Other", "AVR_PlasticStrain", "AVR_Stress",
                                                "MIN_PlasticStrain", "MIN_Stress",
                                                "MAX_PlasticStrain", "MAX_Stress"}));
}

TEST(State, SameBaseNameInTwoDimensionsGivesTwoGroups) {
  State_<double> s;
  s.addField(makeField<double>("GP0_Stress", Center::Cell, 3, 1, {1}));
  // This field has two values and the one above has one. That is allowed because the different
  // refDim puts them in separate groups; within one group, unequal lengths are refused.
  s.addField(makeField<double>("GP0_Stress", Center::Cell, 2, 1, {2, 3}));
  s.postprocessGpFields();
  // Counted in a loop because the names now occur twice and field() would find only the first of
  // each.
  int avr = 0, mn = 0, mx = 0;
  for (const auto& f : s.fields) {
    avr += f->name == "AVR_Stress";
    mn += f->name == "MIN_Stress";
    mx += f->name == "MAX_Stress";
  }
  EXPECT_EQ(avr, 2);
  EXPECT_EQ(mn, 2);
  EXPECT_EQ(mx, 2);
  // Group order: refDim 2 before 3.
  EXPECT_EQ(s.fields[2]->refDim, 2);
  EXPECT_EQ(s.fields[3]->refDim, 3);
}

// The numbering need not start at 0, and with a single member the average, minimum and maximum all
// equal its values.
TEST(State, GroupOfOneEqualsItsMember) {
  State_<double> s;
  s.addField(makeField<double>("GP3_Strain", Center::Cell, 2, 1, {1.5, -2.5, 7}));
  s.postprocessGpFields();
  for (const char* n : {"AVR_Strain", "MIN_Strain", "MAX_Strain"}) {
    EXPECT_EQ(field(s, n).values, (std::vector<double>{1.5, -2.5, 7})) << n;
  }
}

// The second member has one value against two in the first. Lengths must be compared before
// results are appended, otherwise the state would be left half processed.
TEST(State, GroupMemberOfOtherLengthIsRefusedBeforeAnythingIsAppended) {
  State_<double> s;
  s.addField(makeField<double>("GP0_Stress", Center::Cell, 3, 1, {1, 2}));
  s.addField(makeField<double>("GP1_Stress", Center::Cell, 3, 1, {1}));
  EXPECT_THROW(s.postprocessGpFields(), std::runtime_error);
  EXPECT_EQ(s.fields.size(), 2u);
}

// Conversion widens the numbers and carries over names, shapes and links. The link target is an
// index and passes through unchanged.
TEST(State, ToDoubleKeepsContentAndActiveLink) {
  State_<float> s;
  s.time = 0.25f;
  s.globals = {1.5f, -2.0f};
  auto f = makeField<float>("Velocity", Center::Node, 0, 3, {1, 2, 3, 4, 5, 6});
  f.link.to(4);
  s.addField(std::move(f));
  s.addField(makeField<float>("Stress", Center::Cell, 3, 1, {0.1f}));
  const State_<double> d = s.toDouble();
  EXPECT_EQ(d.time, 0.25);
  EXPECT_EQ(d.globals, (std::vector<double>{1.5, -2.0}));
  ASSERT_EQ(d.fields.size(), 2u);
  EXPECT_EQ(d.fields[0]->name, "Velocity");
  EXPECT_EQ(d.fields[0]->shape, (std::vector<std::int64_t>{3}));
  EXPECT_EQ(d.fields[0]->values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  ASSERT_TRUE(d.fields[0]->link.active());
  EXPECT_EQ(d.fields[0]->link.target(), 4u);
  EXPECT_FALSE(d.fields[1]->link.active());
  // 0.1f is not the double 0.1, so the expected value is the widened float; comparing with 0.1
  // would fail.
  EXPECT_EQ(d.fields[1]->values[0], static_cast<double>(0.1f));
  EXPECT_EQ(d.fields[1]->center, Center::Cell);
  EXPECT_EQ(d.fields[1]->refDim, 3);
  EXPECT_FALSE(d.desState);
  EXPECT_TRUE(s.fields.empty());  // consumed
}

TEST(State, ToDoubleMovesDesStateOut) {
  // The holder's deleter is bound where the DES state is created; a counter stands in for one.
  static int destroyed = 0;
  // The counter is static so that the deleter can use it without a capture. It therefore outlives
  // one run of the test and is set back here in case the test is repeated.
  destroyed = 0;
  State_<float> s;
  // Serves only as a non-null address; no DESState is ever constructed in it, and the deleter does
  // nothing but count.
  alignas(8) static unsigned char storage[8];
  s.desState = d3plot::DESStatePtr(reinterpret_cast<d3plot::DESState*>(storage),
                                   d3plot::DESStateDeleter{[](d3plot::DESState*) { ++destroyed; }});
  {
    // Ownership passes to d, so the deleter must not run during the conversion and must run
    // exactly once when d leaves this block. A count of 2 would mean that both states still owned
    // the object.
    State_<double> d = s.toDouble();
    EXPECT_FALSE(s.desState);
    EXPECT_TRUE(d.desState);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

// The field to build and whether the grid should take it; values is the total number of values,
// not the number per entity.
struct SelectCase {
  const char* label;
  Center center;
  std::int64_t refDim;
  std::int64_t components;
  std::size_t values;
  bool selected;
};

class Selection : public ::testing::TestWithParam<SelectCase> {};

// The grid has refDim 2, two nodes and three elements. A nodal field fits with components * 2
// values whatever its refDim, a cell field with components * 3 values and refDim 2.
TEST_P(Selection, AgainstGridOfTwoNodesAndThreeShells) {
  const auto& c = GetParam();
  State_<double> s;
  s.addField(makeField<double>(c.label, c.center, c.refDim, c.components,
                               std::vector<double>(c.values, 1.0)));
  FieldSelector sel(2, 2, 3, s);
  EXPECT_EQ(sel.size(), c.selected ? 1u : 0u) << c.label;
  EXPECT_EQ(sel.refDim(), 2);
  EXPECT_EQ(sel.numNodes(), 2);
  EXPECT_EQ(sel.numElements(), 3);
}

// node_exact has 3 * 2 = 6 values and is taken although its refDim is 0; cell_exact has 6 * 3 =
// 18. The length has to match exactly, so one value too many is refused like one too few.
// zero_components would satisfy 0 = 0 * 3 and must be refused all the same.
INSTANTIATE_TEST_SUITE_P(
    Rules, Selection,
    ::testing::Values(
        SelectCase{"node_exact", Center::Node, 0, 3, 6, true},
        SelectCase{"node_refdim_ignored", Center::Node, 2, 1, 2, true},
        // nodal fields are cut to the grid's nodes, so more values mean another grid's field
        SelectCase{"node_more", Center::Node, 0, 1, 5, false},
        SelectCase{"node_fewer", Center::Node, 0, 3, 3, false},
        SelectCase{"cell_exact", Center::Cell, 2, 6, 18, true},
        SelectCase{"cell_other_dim", Center::Cell, 3, 6, 18, false},
        SelectCase{"cell_more", Center::Cell, 2, 1, 4, false},
        SelectCase{"cell_fewer", Center::Cell, 2, 1, 2, false},
        SelectCase{"zero_components", Center::Cell, 2, 0, 0, false},
        SelectCase{"not_a_multiple", Center::Cell, 2, 2, 7, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Selection, UnknownCenterIsNotSelected) {
  State_<double> s;
  // Three values of one component fit a grid of three nodes and three elements, and refDim matches
  // too, so the unknown center is the sole reason to refuse the field.
  auto f = makeField<double>("X", static_cast<Center>(7), 2, 1, {1, 1, 1});
  s.addField(std::move(f));
  FieldSelector sel(2, 3, 3, s);
  EXPECT_TRUE(sel.empty());
}

TEST(Selection, KeepsStateOrderAndSharesFields) {
  State_<double> s;
  s.addField(makeField<double>("Velocity", Center::Node, 0, 3, std::vector<double>(6, 0.0)));
  // One value fits the single element of the grid, so this field is left out purely because of its
  // refDim of 3.
  s.addField(makeField<double>("Solid", Center::Cell, 3, 1, {1}));
  s.addField(makeField<double>("Stress", Center::Cell, 2, 6, std::vector<double>(6, 0.0)));
  s.addField(makeField<double>("Temperature", Center::Node, 0, 1, {1, 2}));
  FieldSelector sel(2, 2, 1, s);
  EXPECT_EQ(names(sel), (std::vector<std::string>{"Velocity", "Stress", "Temperature"}));
  EXPECT_EQ(sel.begin()->get(), s.fields[0].get());
  // One reference is held by the state and one by the selector, so both see the same field object.
  EXPECT_EQ(s.fields[0].use_count(), 2);
}

}  // namespace
