// State export and global variables through a real exporter, read back from HDF5 and XDMF.
#include "driver/state_export.hpp"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "driver/global_vars.hpp"
#include "driver/grids.hpp"
#include "driver/parts.hpp"
#include "tests/driver/output_check.hpp"
#include "tests/support/temp_dir.hpp"
#include "writer/indicator_field.hpp"
#include "writer/xdmf_exporter.hpp"

namespace {

using d3plot::Center;
using d3plot::detail::Field_;
using d3plot::detail::State_;
using halvor::io::ExportMode;
using halvor::io::xdmf::Exporter;
using kvbase::grid::ElementType;

// Two quadrilaterals over six nodes in the plane z = 0.
struct Plate {
  std::vector<double> coordinates{0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
  std::vector<uint64_t> types{kvbase::grid::code(ElementType::Quad4), kvbase::grid::code(ElementType::Quad4)};
  std::vector<int64_t> offsets{0, 4, 8};
  std::vector<int64_t> connectivity{0, 1, 4, 3, 1, 2, 5, 4};
  std::vector<int64_t> nodes{3, 4, 5, 7, 8, 9};  // database node numbers of the grid nodes
  std::vector<int64_t> localIndex;

  kvbase::grid::GridProxy proxy() const {
    return {3, 2, 2, 6, coordinates.data(), types.data(), offsets.data(), connectivity.data()};
  }
  app::NodeMapper::View view() const { return {nodes, localIndex}; }
};

Field_<double> field(Center center, std::string name, int64_t refDim, int64_t components, std::vector<double> values) {
  Field_<double> f;
  f.center = center;
  f.name = std::move(name);
  f.refDim = refDim;
  f.spaceDim = 3;
  f.shapeRank = 1;
  f.shape = {components};
  f.values = std::move(values);
  return f;
}

struct Output {
  mirovell::test::TempDir dir{"state_export"};
  std::unique_ptr<Exporter> exporter;
  explicit Output(ExportMode mode) {
    exporter = std::make_unique<Exporter>(dir / "run", mode);
    exporter->setStepPrefix("d3plot_stp");
    exporter->setNumberOfSteps(1);
  }
  outcheck::Document finish(const std::string& gridId) {
    exporter.reset();
    return outcheck::parseXdmf(dir / ("run." + gridId + ".xdmf"));
  }
  std::vector<double> values(const outcheck::Step& step, const std::string& name) const {
    const outcheck::Attribute* a = step.find(name);
    if (a == nullptr) throw std::runtime_error("no item " + name);
    return outcheck::read<double>(dir.path(), a->item.ref);
  }
};

TEST(StateExport, FieldsDisplacementAndNodeIdsOfTheFirstStep) {
  Plate plate;
  Output out(ExportMode::Static | ExportMode::SingleFile);
  State_<double> state;
  state.time = 0.5;
  std::vector<double> deformed = plate.coordinates;
  for (std::size_t k = 0; k < deformed.size(); ++k) deformed[k] += 0.125 * static_cast<double>(k);
  state.addField(field(Center::Node, "DeformedState", 0, 3, deformed));
  state.addField(field(Center::Cell, "Stress(mid)", 2, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  state.addField(field(Center::Cell, "Stress", 3, 6, std::vector<double>(12, 1.0)));  // other dimension
  Field_<double> ranked = field(Center::Cell, "Ranked", 2, 2, {1, 2, 3, 4});
  ranked.shapeRank = 2;  // passed over without a word
  state.addField(std::move(ranked));

  out.exporter->setProxy(plate.proxy());
  out.exporter->writeGrid();
  app::StateExporter exporter(0);
  exporter.exportStep(*out.exporter, plate.proxy(), state, plate.view(), 0);
  out.exporter->unsetProxy();
  const outcheck::Document doc = out.finish("23");
  ASSERT_EQ(doc.steps.size(), 1u);
  const auto& step = doc.steps[0];
  std::vector<std::string> names;
  for (const auto& a : step.attributes) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"DeformedState", "Displacement", "Stress(mid)", "globalDynaNodeIds"}));
  EXPECT_EQ(out.values(step, "DeformedState"), deformed);
  const auto displacement = out.values(step, "Displacement");
  ASSERT_EQ(displacement.size(), 18u);
  for (std::size_t k = 0; k < displacement.size(); ++k) EXPECT_EQ(displacement[k], 0.125 * static_cast<double>(k));
  EXPECT_EQ(step.find("Displacement")->type, "Vector");
  // The solver's XX, YY, ZZ, XY, YZ, ZX come out as the full tensor, row by row.
  EXPECT_EQ(step.find("Stress(mid)")->type, "Tensor");
  EXPECT_EQ(out.values(step, "Stress(mid)"),
            (std::vector<double>{1, 4, 6, 4, 2, 5, 6, 5, 3, 7, 10, 12, 10, 8, 11, 12, 11, 9}));
  EXPECT_EQ(step.find("Stress(mid)")->center, "Cell");
  EXPECT_EQ(outcheck::read<int64_t>(out.dir.path(), step.find("globalDynaNodeIds")->item.ref), plate.nodes);
}

TEST(StateExport, DeformedStateEqualToTheCoordinatesGivesZeroDisplacement) {
  Plate plate;
  Output out(ExportMode::Static | ExportMode::SingleFile);
  State_<double> state;
  state.addField(field(Center::Node, "DeformedState", 0, 3, plate.coordinates));
  out.exporter->setProxy(plate.proxy());
  out.exporter->writeGrid();
  app::StateExporter(0).exportState(*out.exporter, plate.proxy(), state);
  const outcheck::Document doc = out.finish("23");
  EXPECT_EQ(out.values(doc.steps[0], "Displacement"), std::vector<double>(18, 0.0));
}

TEST(StateExport, TwoComponentsStopTheExport) {
  Plate plate;
  Output out(ExportMode::Static | ExportMode::SingleFile);
  State_<double> state;
  state.addField(field(Center::Cell, "Pair", 2, 2, {1, 2, 3, 4}));
  out.exporter->setProxy(plate.proxy());
  out.exporter->writeGrid();
  try {
    app::StateExporter(0).exportState(*out.exporter, plate.proxy(), state);
    ADD_FAILURE() << "exported a field of two components";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "exportState():Unknwon dimension(=2) occured!");
  }
}

TEST(StateExport, LaterStepsLinkStaticDataToTheFirstStep) {
  Plate plate;
  Output out(ExportMode::Temporal | ExportMode::SingleFile);
  app::BeamProperties beams;  // two "beams" on the plate grid suffice for the writer
  beams.length = {1.5, 2.5};
  beams.width = {0.1, 0.2};
  beams.height = {0.3, 0.4};
  beams.type = {1, 2};
  beams.matid = {7, 8};
  beams.orientationNode = {1000000000, 3};
  const app::PartTitle titles[] = {{1, "left"}, {2, "right"}};
  const std::vector<int64_t> parts{1, 2};
  const std::array<std::span<const int64_t>, 4> elementParts{{{}, {}, parts, {}}};
  const app::PartsHandler handler(std::span<const app::PartTitle>(titles), elementParts, std::nullopt);

  app::StateExporter exporter(0);
  out.exporter->setProxy(plate.proxy());
  for (uint64_t step = 0; step < 2; ++step) {
    State_<double> state;
    state.time = static_cast<double>(step);
    out.exporter->setStep(step, state.time);
    if (step == 0) {
      out.exporter->writeGrid();
      app::writePartFields(*out.exporter, 2, &handler, std::nullopt);
    } else {
      out.exporter->linkToGrid(0);
      app::writePartFields(*out.exporter, 2, &handler, 0);
    }
    exporter.exportBeamProperties(*out.exporter, beams, step > 0);
    exporter.exportStep(*out.exporter, plate.proxy(), state, plate.view(), step);
    out.exporter->closeStep();
  }
  out.exporter->unsetProxy();
  out.exporter->finish();
  const outcheck::Document doc = out.finish("23");
  ASSERT_EQ(doc.steps.size(), 2u);
  for (const auto& step : doc.steps) {
    EXPECT_EQ(out.values(step, "PartID"), (std::vector<double>{1, 2}));
    EXPECT_EQ(out.values(step, "Part1(left)"), (std::vector<double>{1, 0}));
    EXPECT_EQ(out.values(step, "Part2(right)"), (std::vector<double>{0, 1}));
    EXPECT_EQ(out.values(step, "BEAM_length"), beams.length);
    EXPECT_EQ(out.values(step, "BEAM_height"), beams.height);
    EXPECT_EQ(outcheck::read<int64_t>(out.dir.path(), step.find("BEAM_orientationNode")->item.ref),
              beams.orientationNode);
    EXPECT_EQ(outcheck::read<int64_t>(out.dir.path(), step.find("globalDynaNodeIds")->item.ref), plate.nodes);
  }
  const auto file = out.dir / "run.h5";
  for (const char* item : {"node/scalar/globalDynaNodeIds", "cell/scalar/PartID", "cell/scalar/BEAM_matid"}) {
    EXPECT_EQ(outcheck::linkType(file, std::string("/d3plot_stp0/fields23/") + item), H5L_TYPE_HARD) << item;
    EXPECT_EQ(outcheck::linkType(file, std::string("/d3plot_stp1/fields23/") + item), H5L_TYPE_SOFT) << item;
  }
}

TEST(StateExport, PartFieldsNeedAHandlerWithDataForTheDimension) {
  Plate plate;
  Output out(ExportMode::Static | ExportMode::SingleFile);
  const std::vector<int64_t> parts{1, 1};
  const std::array<std::span<const int64_t>, 4> elementParts{{{}, {}, {}, parts}};
  const app::PartTitle titles[] = {{1, "only"}};
  const app::PartsHandler handler(std::span<const app::PartTitle>(titles), elementParts, std::nullopt);
  out.exporter->setProxy(plate.proxy());
  out.exporter->writeGrid();
  app::writePartFields(*out.exporter, 2, nullptr, std::nullopt);
  app::writePartFields(*out.exporter, 2, &handler, std::nullopt);  // parts of dimension 3 only
  const outcheck::Document doc = out.finish("23");
  EXPECT_TRUE(doc.steps.at(0).attributes.empty());
}

// A line of point elements, many more than a chunk of an indicator field holds.
struct Line {
  explicit Line(uint64_t n) : coordinates(3 * n, 0.0), types(n), offsets(n + 1), connectivity(n) {
    for (uint64_t e = 0; e < n; ++e) {
      coordinates[3 * e] = static_cast<double>(e);
      types[e] = kvbase::grid::code(ElementType::Point);
      offsets[e + 1] = static_cast<int64_t>(e + 1);
      connectivity[e] = static_cast<int64_t>(e);
    }
  }
  std::vector<double> coordinates;
  std::vector<uint64_t> types;
  std::vector<int64_t> offsets, connectivity;
  kvbase::grid::GridProxy proxy() const {
    return {3, 2, types.size(), types.size(), coordinates.data(), types.data(), offsets.data(), connectivity.data()};
  }
};

H5D_layout_t layoutOf(const std::filesystem::path& dir, const std::string& ref) {
  const auto [file, path] = outcheck::splitRef(dir, ref);
  outcheck::Id f(H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  outcheck::Id d(H5Dopen2(f.get(), path.c_str(), H5P_DEFAULT), H5Dclose);
  outcheck::Id create(H5Dget_create_plist(d.get()), H5Pclose);
  return H5Pget_layout(create.get());
}

// Parts of a grid of many elements, most of them lying together, as in crash models: every part
// field equals "PartID == id" element by element. The fields of the parts that lie together are
// chunked (only their chunks stored), the field of a part spread over the whole grid is contiguous.
TEST(StateExport, PartFieldsOfManyElementsAreThePartIdsElementByElement) {
  constexpr uint64_t chunk = halvor::io::h5::indicatorChunkValues;
  const uint64_t n = 5 * chunk + 123;
  const Line line(n);
  std::vector<int64_t> parts(n);
  for (uint64_t e = 0; e < n; ++e)
    parts[e] = e % 1000 == 999 ? 9 : e < 2 * chunk ? 1 : e < 2 * chunk + 500 ? 7 : 3;
  const std::array<std::span<const int64_t>, 4> elementParts{{{}, {}, parts, {}}};
  const app::PartTitle titles[] = {{1, "front"}, {3, "middle"}, {7, "bumper"}, {9, "spread"}};
  const app::PartsHandler handler(std::span<const app::PartTitle>(titles), elementParts, std::nullopt);
  Output out(ExportMode::Static | ExportMode::SingleFile);
  out.exporter->setProxy(line.proxy());
  out.exporter->writeGrid();
  app::writePartFields(*out.exporter, 2, &handler, std::nullopt);
  const outcheck::Document doc = out.finish("23");
  const auto& step = doc.steps.at(0);
  std::vector<std::string> names;
  for (const auto& a : step.attributes) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"PartID", "Part1(front)", "Part2(middle)", "Part3(bumper)",
                                             "Part4(spread)"}));
  const std::vector<double> partIds = out.values(step, "PartID");
  EXPECT_EQ(partIds, std::vector<double>(parts.begin(), parts.end()));
  const std::pair<const char*, int64_t> fields[] = {
      {"Part1(front)", 1}, {"Part2(middle)", 3}, {"Part3(bumper)", 7}, {"Part4(spread)", 9}};
  for (const auto& [name, id] : fields) {
    SCOPED_TRACE(name);
    const std::vector<double> values = out.values(step, name);
    ASSERT_EQ(values.size(), n);
    for (uint64_t e = 0; e < n; ++e) ASSERT_EQ(values[e], partIds[e] == static_cast<double>(id) ? 1.0 : 0.0) << e;
    EXPECT_EQ(step.find(name)->type, "Scalar");
    EXPECT_EQ(step.find(name)->center, "Cell");
    EXPECT_EQ(layoutOf(out.dir.path(), step.find(name)->item.ref), id == 9 ? H5D_CONTIGUOUS : H5D_CHUNKED);
  }
  EXPECT_EQ(layoutOf(out.dir.path(), step.find("PartID")->item.ref), H5D_CONTIGUOUS);
}

// --- solids and thick shells on one grid ---------------------------------------------------

TEST(SharedGrid, SolidAndThickShellFieldsAreSpreadOverTheCombinedElements) {
  State_<double> state;
  state.addField(field(Center::Cell, "Stress", 3, 6, std::vector<double>(12, 1.0)));       // 2 solids
  state.addField(field(Center::Cell, "Stress(mid)", 3, 6, std::vector<double>(6, 2.0)));   // 1 thick shell
  state.addField(field(Center::Cell, "Shell stress", 2, 6, std::vector<double>(6, 3.0)));  // another grid
  state.addField(field(Center::Node, "Velocity", 0, 3, std::vector<double>(6, 4.0)));
  app::spreadOverSharedGrid(state, 2, 1);
  const auto& f = state.fields;
  ASSERT_EQ(f[0]->values.size(), 18u);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(f[0]->values[k], 1.0);
  for (int k = 12; k < 18; ++k) EXPECT_TRUE(std::isnan(f[0]->values[k]));
  ASSERT_EQ(f[1]->values.size(), 18u);
  for (int k = 0; k < 12; ++k) EXPECT_TRUE(std::isnan(f[1]->values[k]));
  for (int k = 12; k < 18; ++k) EXPECT_EQ(f[1]->values[k], 2.0);
  EXPECT_EQ(f[2]->values.size(), 6u);
  EXPECT_EQ(f[3]->values.size(), 6u);
  EXPECT_EQ(f[0]->name, "Stress");
  EXPECT_EQ(f[1]->name, "Stress(mid)");
}

TEST(SharedGrid, EqualCountsAreToldApartByTheThickShellNames) {
  State_<double> state;
  state.addField(field(Center::Cell, "PlasticStrain", 3, 1, {5.0}));
  state.addField(field(Center::Cell, "EffPlasticStrain(mid)", 3, 1, {6.0}));
  state.addField(field(Center::Cell, "NELT_DELETION_TABLE", 3, 1, {7.0}));
  app::spreadOverSharedGrid(state, 1, 1);
  EXPECT_EQ(state.fields[0]->values[0], 5.0);
  EXPECT_TRUE(std::isnan(state.fields[0]->values[1]));
  EXPECT_TRUE(std::isnan(state.fields[1]->values[0]));
  EXPECT_EQ(state.fields[1]->values[1], 6.0);
  EXPECT_EQ(state.fields[2]->values[1], 7.0);
}

TEST(SharedGrid, OneClassAloneIsLeftAsItIs) {
  State_<double> state;
  state.addField(field(Center::Cell, "Stress", 3, 6, std::vector<double>(12, 1.0)));
  app::spreadOverSharedGrid(state, 2, 0);
  app::spreadOverSharedGrid(state, 0, 2);
  EXPECT_EQ(state.fields[0]->values, std::vector<double>(12, 1.0));
}

// --- global variables ----------------------------------------------------------------------

struct GlobalsOut {
  Plate plate;
  Output out{ExportMode::Static | ExportMode::SingleFile};
  GlobalsOut() {
    out.exporter->setProxy(plate.proxy());
    out.exporter->writeGrid();
  }
};

struct ShortBlock {
  const char* name;
  std::vector<double> globals;  // NGLBV is their number
  uint64_t numParts;
  std::vector<std::pair<std::string, std::vector<double>>> items;  // after "time"
};

class ShortGlobalBlock : public ::testing::TestWithParam<ShortBlock> {};

// A block of six words or fewer holds the model's energies and velocity as far as it goes, never
// per-part values, and converts whatever the number of parts.
TEST_P(ShortGlobalBlock, IsNamedByThePlaceOfItsWords) {
  const ShortBlock& c = GetParam();
  GlobalsOut g;
  State_<double> state;
  state.time = 2.5;
  state.globals = c.globals;
  const auto nglbv = static_cast<int64_t>(c.globals.size());
  EXPECT_EQ(app::expectedGlobalVarsSize(c.numParts, 0, nglbv), c.globals.size());
  ASSERT_NO_THROW(app::checkGlobalVarsLayout(c.globals.size(), c.numParts, 0, nglbv));
  app::exportGlobalVars(*g.out.exporter, state, c.numParts, 0, nglbv);
  const outcheck::Document doc = g.out.finish("23");
  std::vector<std::string> names, expected{"time"};
  for (const auto& a : doc.steps[0].attributes) {
    names.push_back(a.name);
    EXPECT_EQ(a.center, "Grid");
  }
  for (const auto& [name, values] : c.items) expected.push_back(name);
  EXPECT_EQ(names, expected);
  EXPECT_EQ(g.out.values(doc.steps[0], "time"), std::vector<double>{2.5});
  for (const auto& [name, values] : c.items) EXPECT_EQ(g.out.values(doc.steps[0], name), values) << name;
}

INSTANTIATE_TEST_SUITE_P(
    GlobalVars, ShortGlobalBlock,
    ::testing::Values(
        // lasso_node_temperature: one global word, more parts than words
        ShortBlock{"OneWordThreeParts", {-3.65e6}, 3, {{"kinetic energy(PART_ALL)", {-3.65e6}}}},
        ShortBlock{"FourWords",
                   {10, 20, 30, 40},
                   1,
                   {{"kinetic energy(PART_ALL)", {10}},
                    {"internal energy(PART_ALL)", {20}},
                    {"total energy(PART_ALL)", {30}},
                    {"x velocity(PART_ALL)", {40}}}},
        ShortBlock{"FiveWords",
                   {10, 20, 30, 40, 50},
                   2,
                   {{"kinetic energy(PART_ALL)", {10}},
                    {"internal energy(PART_ALL)", {20}},
                    {"total energy(PART_ALL)", {30}},
                    {"x velocity(PART_ALL)", {40}},
                    {"y velocity(PART_ALL)", {50}}}},
        ShortBlock{"SixWords",
                   {10, 20, 30, 1, 2, 3},
                   3,
                   {{"kinetic energy(PART_ALL)", {10}},
                    {"internal energy(PART_ALL)", {20}},
                    {"total energy(PART_ALL)", {30}},
                    {"rigid body velocity(PART_ALL)", {1, 2, 3}}}},
        ShortBlock{"NoWords", {}, 4, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GlobalVars, PartValuesAreTakenWhereTheSolverStoresThem) {
  GlobalsOut g;
  State_<double> state;
  state.time = 1.0;
  // Two parts: totals, then internal energies, kinetic energies, velocities, masses, hourglass.
  state.globals = {100, 200, 300, 1, 2, 3,   // KE, IE, TE, velocity
                   21, 22,                   // internal energy of parts 0, 1
                   11, 12,                   // kinetic energy
                   31, 32, 33, 41, 42, 43,   // velocity of part 0, part 1
                   51, 52,                   // mass
                   61, 62};                  // hourglass energy
  app::exportGlobalVars(*g.out.exporter, state, 2, 0, 20);
  const outcheck::Document doc = g.out.finish("23");
  const auto& step = doc.steps[0];
  std::vector<std::string> names;
  for (const auto& a : step.attributes) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "time", "kinetic energy(PART_ALL)", "internal energy(PART_ALL)", "total energy(PART_ALL)",
                       "rigid body velocity(PART_ALL)", "kinetic energy(PART_0)", "internal energy(PART_0)",
                       "total energy(PART_0)", "rigid body velocity(PART_0)", "mass(PART_0)",
                       "kinetic energy(PART_1)", "internal energy(PART_1)", "total energy(PART_1)",
                       "rigid body velocity(PART_1)", "mass(PART_1)"}));
  EXPECT_EQ(g.out.values(step, "kinetic energy(PART_1)"), std::vector<double>{12});
  EXPECT_EQ(g.out.values(step, "internal energy(PART_1)"), std::vector<double>{22});
  EXPECT_EQ(g.out.values(step, "total energy(PART_1)"), std::vector<double>{12 + 22 + 62});
  EXPECT_EQ(g.out.values(step, "rigid body velocity(PART_1)"), (std::vector<double>{41, 42, 43}));
  EXPECT_EQ(g.out.values(step, "mass(PART_0)"), std::vector<double>{51});
  EXPECT_EQ(g.out.values(step, "rigid body velocity(PART_ALL)"), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(step.find("rigid body velocity(PART_ALL)")->type, "Vector");
}

TEST(GlobalVars, RigidBodiesFollowTheParts) {
  GlobalsOut g;
  State_<double> state;
  state.globals.resize(6 + 7 * 2);
  for (std::size_t i = 0; i < state.globals.size(); ++i) state.globals[i] = static_cast<double>(i);
  app::exportGlobalVars(*g.out.exporter, state, 1, 1, 20);
  const outcheck::Document doc = g.out.finish("23");
  EXPECT_EQ(g.out.values(doc.steps[0], "kinetic energy(RBS_0)"), std::vector<double>{13});
  EXPECT_EQ(g.out.values(doc.steps[0], "rigid body velocity(RBS_0)"), (std::vector<double>{16, 17, 18}));
  EXPECT_EQ(g.out.values(doc.steps[0], "mass(RBS_0)"), std::vector<double>{19});
}

TEST(GlobalVars, TooFewValuesAreRefusedBeforeAnythingIsWritten) {
  GlobalsOut g;
  State_<double> state;
  state.globals.resize(19);
  try {
    app::exportGlobalVars(*g.out.exporter, state, 2, 0, 20);
    ADD_FAILURE() << "exported a short global list";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "app::exportGlobalVars:Cannot export global variables. Size of global variables(=19) "
                           "does not match the expected size(=20)");
  }
  const outcheck::Document doc = g.out.finish("23");
  EXPECT_TRUE(doc.steps.at(0).attributes.empty());
}

TEST(GlobalVars, ExpectedSize) {
  EXPECT_EQ(app::expectedGlobalVarsSize(3, 0, 6), 6u);
  EXPECT_EQ(app::expectedGlobalVarsSize(3, 0, 1), 1u);
  EXPECT_EQ(app::expectedGlobalVarsSize(2, 0, 20), 20u);
  EXPECT_EQ(app::expectedGlobalVarsSize(2, 1, 27), 27u);
}

}  // namespace
