#include "writer/h5_exporter.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

#include "mirovell/build_settings.hpp"
#include "tests/support/case_names.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/writer/writer_support.hpp"

using namespace halvor::io;
using namespace writer_test;
using kvbase::grid::ElementType;

namespace {

app::AnnotationInfo annotationInfo() { return {"mirovell 0.10.0", "host-a", "user-b", "Thu Dec 17 21:00:00 2026"}; }

using mirovell::test::errorOf;

constexpr uint8_t staticSingle = 6, temporalSingle = 3, temporalMulti = 9;

// A configured exporter with the conversion's step names.
struct Configured {
  explicit Configured(uint8_t mode) : exporter(mode) {
    exporter.setStepPrefix("d3plot_stp");
    exporter.setNumberOfSteps(120);
  }
  h5::Exporter exporter;
};

}  // namespace

struct NamingCase {
  const char* base;
  uint8_t mode;
  uint64_t step;
  const char* file;
  const char* group;
};
class StepFileNaming : public ::testing::TestWithParam<NamingCase> {};
TEST_P(StepFileNaming, FollowsTheMode) {
  Configured c(GetParam().mode);
  EXPECT_EQ(c.exporter.stepFileName(GetParam().base, GetParam().step).string(), GetParam().file);
  EXPECT_EQ(c.exporter.stepGroupPath(GetParam().step), GetParam().group);
}
INSTANTIATE_TEST_SUITE_P(
    Writer, StepFileNaming,
    ::testing::Values(NamingCase{"out/run", staticSingle, 0, "out/run.h5", "/d3plot_stp000"},
                      NamingCase{"out/run", temporalSingle, 7, "out/run.h5", "/d3plot_stp007"},
                      NamingCase{"out/run.v2", temporalSingle, 7, "out/run.v2.h5", "/d3plot_stp007"},
                      NamingCase{"out/run.v2_bem", temporalSingle, 7, "out/run.v2_bem.h5", "/d3plot_stp007"},
                      NamingCase{"out/y.33", staticSingle, 0, "out/y.33.h5", "/d3plot_stp000"},
                      NamingCase{"out/run.", staticSingle, 0, "out/run..h5", "/d3plot_stp000"},
                      NamingCase{"out/run", temporalMulti, 4, "out/run_d3plot_stp004.h5", "/d3plot_stp000"},
                      NamingCase{"out/run.v2", temporalMulti, 5, "out/run.v2_d3plot_stp005.h5", "/d3plot_stp000"}),
                         [](const auto& info) {
      const NamingCase& c = info.param;
      return mirovell::test::caseName(c.base) + "_mode" + mirovell::test::caseName(c.mode) + "_step" + mirovell::test::caseName(static_cast<std::int64_t>(c.step));
    });

TEST(H5Exporter, UnconfiguredStepsAreNamedWithoutPadding) {
  h5::Exporter e(temporalMulti);
  EXPECT_EQ(e.stepFileName("out/run", 12).string(), "out/run_step12.h5");
  EXPECT_EQ(e.stepGroupPath(12), "/step0");
  h5::Exporter s(temporalSingle);
  EXPECT_EQ(s.stepGroupPath(12), "/step12");
}

TEST(H5Exporter, WritesTheMixedConnectivityAndCoordinates) {
  TempDir dir;
  TestGrid g = mixedGrid();
  {
    Configured c(staticSingle);
    c.exporter.writeGrid(dir / "run", g.proxy(), 0, 0.0);
    c.exporter.closeFile();
  }
  H5Id f = openRead(dir / "run.h5");
  EXPECT_EQ(readDataset<uint64_t>(f.get(), "/d3plot_stp000/grid33/connectivity"),
            (std::vector<uint64_t>{9, 0, 1, 2, 3, 4, 5, 6, 7, 1, 1, 8, 2, 2, 8, 9, 4, 9, 10, 11, 5, 8, 9, 10, 11}));
  DatasetInfo conn = datasetInfo(f.get(), "/d3plot_stp000/grid33/connectivity");
  EXPECT_EQ(conn.dims, (std::vector<hsize_t>{kvbase::grid::mixedConnectivitySize(g.proxy())}));
  EXPECT_EQ(conn.typeClass, H5T_INTEGER);
  EXPECT_EQ(conn.typeSize, 8u);
  EXPECT_EQ(conn.sign, H5T_SGN_NONE);
  EXPECT_EQ(conn.order, H5T_ORDER_LE);
  DatasetInfo xyz = datasetInfo(f.get(), "/d3plot_stp000/grid33/coordinates");
  EXPECT_EQ(xyz.dims, (std::vector<hsize_t>{12, 3}));
  EXPECT_EQ(xyz.typeClass, H5T_FLOAT);
  EXPECT_EQ(xyz.typeSize, 8u);
  EXPECT_EQ(readDataset<double>(f.get(), "/d3plot_stp000/grid33/coordinates"), g.coordinates);
  EXPECT_EQ(doubleAttribute(f.get(), "/d3plot_stp000", "Time"), 0.0);
}

struct CodeCase {
  ElementType type;
  uint64_t code;
};
class XdmfElementCodes : public ::testing::TestWithParam<CodeCase> {};
TEST_P(XdmfElementCodes, StartEveryElement) {
  TempDir dir;
  TestGrid g;
  const int n = kvbase::grid::elementApply(GetParam().type);
  std::vector<int64_t> nodes(static_cast<size_t>(n));
  std::iota(nodes.begin(), nodes.end(), 0);
  g.coordinates.assign(static_cast<size_t>(3 * n), 1.0);
  g.add(GetParam().type, nodes);
  {
    Configured c(staticSingle);
    c.exporter.writeGrid(dir / "run", g.proxy(), 0, 0.0);
  }
  H5Id f = openRead(dir / "run.h5");
  std::vector<uint64_t> expected{GetParam().code};
  if (GetParam().code <= 2) expected.push_back(static_cast<uint64_t>(n));  // poly-vertex and poly-line
  expected.insert(expected.end(), nodes.begin(), nodes.end());
  EXPECT_EQ(readDataset<uint64_t>(f.get(), "/d3plot_stp000/grid33/connectivity"), expected);
  // The size the grid announces and the stream the writer builds count the node-count word alike.
  EXPECT_EQ(kvbase::grid::mixedConnectivitySize(g.proxy()), expected.size());
}
INSTANTIATE_TEST_SUITE_P(
    Writer, XdmfElementCodes,
    ::testing::Values(CodeCase{ElementType::Point, 1}, CodeCase{ElementType::Segment2, 2},
                      CodeCase{ElementType::Segment3, 34}, CodeCase{ElementType::Tria3, 4},
                      CodeCase{ElementType::Tria6, 36}, CodeCase{ElementType::Quad4, 5},
                      CodeCase{ElementType::Quad8, 37}, CodeCase{ElementType::Quad9, 35},
                      CodeCase{ElementType::Tetra4, 6}, CodeCase{ElementType::Tetra10, 38},
                      CodeCase{ElementType::Hexa8, 9}, CodeCase{ElementType::Hexa20, 48},
                      CodeCase{ElementType::Prism6, 8}, CodeCase{ElementType::Prism15, 40},
                      CodeCase{ElementType::Pyramid5, 7}, CodeCase{ElementType::Pyramid13, 39}),
                         [](const auto& info) { return mirovell::test::caseName(kvbase::grid::elementName(kvbase::grid::code(info.param.type))); });

class InexpressibleElement : public ::testing::TestWithParam<ElementType> {};
TEST_P(InexpressibleElement, IsAnErrorNamingTheTypeBeforeTheFileIsTouched) {
  TempDir dir;
  TestGrid g;
  const int n = kvbase::grid::elementApply(GetParam());
  std::vector<int64_t> nodes(static_cast<size_t>(n));
  std::iota(nodes.begin(), nodes.end(), 0);
  g.coordinates.assign(static_cast<size_t>(3 * n), 0.0);
  g.add(ElementType::Tria3, {0, 1, 2});
  g.add(GetParam(), nodes);
  const std::string name(kvbase::grid::elementName(kvbase::grid::code(GetParam())));
  const std::string text = "halvor::io::h5::Exporter::vtuType_:: Unknown element type '" + name + "'!";
  try {
    halvor::io::h5::requireExpressible(g.proxy());
    ADD_FAILURE() << "requireExpressible accepted " << name;
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), text);
  }
  try {
    Configured c(staticSingle);
    c.exporter.writeGrid(dir / "run", g.proxy(), 0, 0.0);
    ADD_FAILURE() << "writeGrid wrote " << name;
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), text);
  }
  EXPECT_FALSE(fs::exists(dir / "run.h5"));  // refused before the file was touched
  EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0) << "HDF5 objects left open";
}

TEST(H5Exporter, ExpressibleElementsPassTheCheck) {
  EXPECT_NO_THROW(halvor::io::h5::requireExpressible(mixedGrid().proxy()));
}
INSTANTIATE_TEST_SUITE_P(Writer, InexpressibleElement,
                         ::testing::Values(ElementType::Segment4, ElementType::Tria10, ElementType::Quad16),
                         [](const auto& info) { return mirovell::test::caseName(kvbase::grid::elementName(kvbase::grid::code(info.param))); });

TEST(H5Exporter, AGridWithoutElementsWritesNothing) {
  TempDir dir;
  Configured c(staticSingle);
  c.exporter.writeGrid(dir / "run", kvbase::grid::GridProxy{3, 3, 0, 0}, 0, 0.0);
  c.exporter.closeFile();
  EXPECT_FALSE(fs::exists(dir / "run.h5"));
}

TEST(H5Exporter, TwoDimensionalCoordinatesGetAZeroThirdColumn) {
  TempDir dir;
  TestGrid g;
  g.numDim = 2;
  g.refDim = 2;
  g.coordinates = {0, 0, 1, 0, 1, 1};
  g.add(ElementType::Tria3, {0, 1, 2});
  {
    Configured c(staticSingle);
    c.exporter.writeGrid(dir / "run", g.proxy(), 0, 0.0);
  }
  H5Id f = openRead(dir / "run.h5");
  EXPECT_EQ(readDataset<double>(f.get(), "/d3plot_stp000/grid22/coordinates"),
            (std::vector<double>{0, 0, 0, 1, 0, 0, 1, 1, 0}));
}

TEST(H5Exporter, RefusesANodeOutsideTheGridAndLeavesNothingOpen) {
  TempDir dir;
  TestGrid g = mixedGrid();
  g.connectivity.back() = 12;
  Configured c(staticSingle);
  EXPECT_EQ(errorOf([&] { c.exporter.writeGrid(dir / "run", g.proxy(), 0, 0.0); }),
            "halvor::io::h5::Exporter::writeConnectivity_: element 4 refers to node 12, but the grid has 12 nodes");
  EXPECT_EQ(openHdf5Objects(), 0);
}

TEST(H5Exporter, WritingAGridTwiceFails) {
  TempDir dir;
  TestGrid g = mixedGrid();
  Configured c(temporalSingle);
  c.exporter.writeGrid(dir / "run", g.proxy(), 1, 0.5);
  EXPECT_EQ(errorOf([&] { c.exporter.writeGrid(dir / "run", g.proxy(), 1, 0.5); }),
            "halvor::io::h5::Exporter::writeGrid: '/d3plot_stp001/grid33' exists already");
  EXPECT_EQ(openHdf5Objects(), 0);  // the failed step's file is closed
}

TEST(H5Exporter, AnnotatesEveryFileOnceWithBlankPaddedTexts) {
  TempDir dir;
  {
    Configured c(temporalMulti);
    c.exporter.annotate(dir / "run", 4, annotationInfo());
    app::AnnotationInfo other{"other", "other", "other", "other"};
    c.exporter.annotate(dir / "run", 4, other);  // kept: the first annotation stays
    c.exporter.annotate(dir / "run", 5, other);
  }
  H5Id f = openRead(dir / "run_d3plot_stp004.h5");
  const std::pair<const char*, std::string> expected[] = {
      {"producer", "KORVANE GMBH"},
      {"mailto", mirovell::build::vendorContactEmail},
      {"www", mirovell::build::vendorWebAddress},
      {"application", "mirovell 0.10.0"},
      {"hostname", "host-a"},
      {"user", "user-b"},
      {"creation date", "Thu Dec 17 21:00:00 2026"},
  };
  for (const auto& [name, text] : expected) {
    size_t size = 0;
    EXPECT_EQ(stringAttribute(f.get(), "/annotation", name, &size), std::vector<std::string>{text}) << name;
    EXPECT_EQ(size, text.size()) << name;
  }
  H5Id g = openRead(dir / "run_d3plot_stp005.h5");
  EXPECT_EQ(stringAttribute(g.get(), "/annotation", "user"), std::vector<std::string>{"other"});
}

TEST(H5Exporter, AnEmptyAnnotationTextIsStoredAsOneBlank) {
  TempDir dir;
  {
    Configured c(staticSingle);
    c.exporter.annotate(dir / "run", 0, app::AnnotationInfo{"app", "", "user", ""});
  }
  H5Id f = openRead(dir / "run.h5");
  size_t size = 0;
  EXPECT_EQ(stringAttribute(f.get(), "/annotation", "hostname", &size), std::vector<std::string>{" "});
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(stringAttribute(f.get(), "/annotation", "creation date"), std::vector<std::string>{" "});
}

TEST(H5Exporter, StringAttributesOfSeveralTextsArePaddedToTheLongest) {
  TempDir dir;
  {
    H5Id f(H5Fcreate((dir / "a.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    h5::writeAttribute_(f.get(), "texts", {"ab", "", "abcd"});
    h5::writeAttribute_(f.get(), "texts", {"replaced?"});  // an existing attribute stays
  }
  H5Id f = openRead(dir / "a.h5");
  size_t size = 0;
  EXPECT_EQ(stringAttribute(f.get(), "/", "texts", &size), (std::vector<std::string>{"ab  ", "    ", "abcd"}));
  EXPECT_EQ(size, 4u);
}

TEST(H5Exporter, TheFirstTimeOfAStepGroupStays) {
  TempDir dir;
  TestGrid g = mixedGrid();
  {
    Configured c(temporalSingle);
    c.exporter.writeGrid(dir / "run", g.proxy(), 2, 0.25);
    c.exporter.linkToGrid(dir / "run", g.proxy(), 2, 0.75, 2);  // same step, exists: nothing changes
  }
  H5Id f = openRead(dir / "run.h5");
  EXPECT_EQ(doubleAttribute(f.get(), "/d3plot_stp002", "Time"), 0.25);
  EXPECT_EQ(linkType(f.get(), "/d3plot_stp002/grid33"), H5L_TYPE_HARD);
}

TEST(H5Exporter, ALeftoverFileIsTruncatedOnFirstUse) {
  TempDir dir;
  {
    H5Id f(H5Fcreate((dir / "run.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    H5Id g(H5Gcreate2(f.get(), "old", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
  }
  TestGrid grid = mixedGrid();
  {
    Configured c(temporalSingle);
    c.exporter.writeGrid(dir / "run", grid.proxy(), 0, 0.0);
    c.exporter.closeFile();
    c.exporter.linkToGrid(dir / "run", grid.proxy(), 1, 1.0, 0);  // reopened, not truncated again
    EXPECT_EQ(c.exporter.files(), std::vector<fs::path>{dir / "run.h5"});
  }
  H5Id f = openRead(dir / "run.h5");
  EXPECT_FALSE(exists(f.get(), "/old"));
  EXPECT_TRUE(exists(f.get(), "/d3plot_stp000/grid33/coordinates"));
  EXPECT_EQ(softValue(f.get(), "/d3plot_stp001/grid33"), "/d3plot_stp000/grid33");
}

TEST(H5Exporter, SoftGridLinkInOneFile) {
  TempDir dir;
  TestGrid g = mixedGrid();
  {
    Configured c(temporalSingle);
    c.exporter.writeGrid(dir / "run", g.proxy(), 2, 0.2);
    c.exporter.linkToGrid(dir / "run", g.proxy(), 5, 0.5, 2);
  }
  H5Id f = openRead(dir / "run.h5");
  EXPECT_EQ(softValue(f.get(), "/d3plot_stp005/grid33"), "/d3plot_stp002/grid33");
  EXPECT_EQ(readDataset<double>(f.get(), "/d3plot_stp005/grid33/coordinates"), g.coordinates);
  EXPECT_EQ(doubleAttribute(f.get(), "/d3plot_stp005", "Time"), 0.5);
}

TEST(H5Exporter, ExternalGridLinkAcrossStepFiles) {
  TempDir dir;
  TestGrid g = mixedGrid();
  {
    Configured c(temporalMulti);
    c.exporter.writeGrid(dir / "run", g.proxy(), 2, 0.2);
    c.exporter.closeFile();
    c.exporter.linkToGrid(dir / "run", g.proxy(), 5, 0.5, 2);
    c.exporter.closeFile();
  }
  H5Id f = openRead(dir / "run_d3plot_stp005.h5");
  EXPECT_EQ(externalTarget(f.get(), "/d3plot_stp000/grid33"),
            (std::pair<std::string, std::string>{"run_d3plot_stp002.h5", "/d3plot_stp000/grid33"}));
  EXPECT_EQ(doubleAttribute(f.get(), "/d3plot_stp000", "Time"), 0.5);
  // The link names its file without a directory: HDF5 finds it beside the linking file.
  EXPECT_EQ(readDataset<double>(f.get(), "/d3plot_stp000/grid33/coordinates"), g.coordinates);
}

template <class T>
class H5Fields : public ::testing::Test {};
using ValueTypes = ::testing::Types<int32_t, float, double, int64_t>;
TYPED_TEST_SUITE(H5Fields, ValueTypes);

TYPED_TEST(H5Fields, AreOneDatasetOfTheirFileType) {
  using T = TypeParam;
  TempDir dir;
  TestGrid g = mixedGrid();
  std::vector<T> nodal(12 * 3), cell(5);
  for (size_t i = 0; i < nodal.size(); ++i) nodal[i] = static_cast<T>(i) - 7;
  for (size_t i = 0; i < cell.size(); ++i) cell[i] = static_cast<T>(i * 3);
  {
    Configured c(temporalSingle);
    c.exporter.writeGrid(dir / "run", g.proxy(), 0, 0.0);
    c.exporter.writeField(dir / "run", g.proxy(), 0, "Velocity", Center::Node, AttributeKind::Vector, nodal.data(), 12);
    c.exporter.writeField(dir / "run", g.proxy(), 0, "Part", Center::Cell, AttributeKind::Scalar, cell.data(), 5);
  }
  H5Id f = openRead(dir / "run.h5");
  const std::string vec = "/d3plot_stp000/fields33/node/vector/Velocity";
  DatasetInfo info = datasetInfo(f.get(), vec);
  EXPECT_EQ(info.dims, std::vector<hsize_t>{36});
  EXPECT_EQ(info.typeSize, sizeof(T));
  EXPECT_EQ(info.typeClass, std::is_integral_v<T> ? H5T_INTEGER : H5T_FLOAT);
  EXPECT_EQ(info.order, H5T_ORDER_LE);
  if (std::is_integral_v<T>) {
    EXPECT_EQ(info.sign, H5T_SGN_2);
  }
  EXPECT_EQ(readDataset<T>(f.get(), vec), nodal);
  EXPECT_EQ(readDataset<T>(f.get(), "/d3plot_stp000/fields33/cell/scalar/Part"), cell);
  EXPECT_EQ(stringAttribute(f.get(), "/d3plot_stp000/fields33/node/vector", "StorageDescription"),
            std::vector<std::string>{"[V_X, V_Y, V_Z]"});
  EXPECT_LE(H5Aexists_by_name(f.get(), "/d3plot_stp000/fields33/cell/scalar", "StorageDescription", H5P_DEFAULT), 0);
}

TEST(H5Exporter, TensorStorageDescriptionsNameTheStoredOrder) {
  TempDir dir;
  TestGrid g = mixedGrid();
  std::vector<double> t6(5 * 6, 1.0), t9(5 * 9, 2.0);
  {
    Configured c(staticSingle);
    c.exporter.writeGrid(dir / "run", g.proxy(), 0, 0.0);
    c.exporter.writeField(dir / "run", g.proxy(), 0, "Stress", Center::Cell, AttributeKind::Tensor6, t6.data(), 5);
    c.exporter.writeField(dir / "run", g.proxy(), 0, "F", Center::Cell, AttributeKind::Tensor, t9.data(), 5);
  }
  H5Id f = openRead(dir / "run.h5");
  EXPECT_EQ(stringAttribute(f.get(), "/d3plot_stp000/fields33/cell/tensor6", "StorageDescription"),
            std::vector<std::string>{"[T_XX T_YY T_ZZ T_XY T_YZ T_ZX]"});
  EXPECT_EQ(stringAttribute(f.get(), "/d3plot_stp000/fields33/cell/tensor", "StorageDescription"),
            std::vector<std::string>{"[T_XX T_XY T_XZ T_YX T_YY T_YZ T_ZX T_ZY T_ZZ]"});
  EXPECT_EQ(readDataset<double>(f.get(), "/d3plot_stp000/fields33/cell/tensor6/Stress").size(), 30u);
}

TEST(H5Exporter, FieldLinksAreSoftInOneFileAndExternalAcrossFiles) {
  TempDir dir;
  TestGrid g = mixedGrid();
  std::vector<double> part{1, 2, 3, 4, 5};
  for (uint8_t mode : {temporalSingle, temporalMulti}) {
    SCOPED_TRACE(int(mode));
    const fs::path base = dir / ("run" + std::to_string(mode));
    {
      Configured c(mode);
      c.exporter.writeGrid(base, g.proxy(), 1, 0.1);
      c.exporter.writeField(base, g.proxy(), 1, "PartID", Center::Cell, AttributeKind::Scalar, part.data(), 5);
      c.exporter.closeFile();
      c.exporter.linkToGrid(base, g.proxy(), 3, 0.3, 1);
      c.exporter.linkField(base, g.proxy(), 3, "PartID", Center::Cell, AttributeKind::Scalar, 1, 5);
      c.exporter.closeFile();
    }
    if (mode == temporalSingle) {
      H5Id f = openRead(base.string() + ".h5");
      EXPECT_EQ(softValue(f.get(), "/d3plot_stp003/fields33/cell/scalar/PartID"),
                "/d3plot_stp001/fields33/cell/scalar/PartID");
      EXPECT_EQ(readDataset<double>(f.get(), "/d3plot_stp003/fields33/cell/scalar/PartID"), part);
    } else {
      H5Id f = openRead(base.string() + "_d3plot_stp003.h5");
      EXPECT_EQ(externalTarget(f.get(), "/d3plot_stp000/fields33/cell/scalar/PartID"),
                (std::pair<std::string, std::string>{"run9_d3plot_stp001.h5",
                                                     "/d3plot_stp000/fields33/cell/scalar/PartID"}));
      EXPECT_EQ(readDataset<double>(f.get(), "/d3plot_stp000/fields33/cell/scalar/PartID"), part);
    }
  }
}

TEST(H5Exporter, AFieldNeedsItsStepGroup) {
  TempDir dir;
  TestGrid g = mixedGrid();
  std::vector<double> v(5, 0.0);
  Configured c(temporalSingle);
  c.exporter.writeGrid(dir / "run", g.proxy(), 0, 0.0);
  EXPECT_EQ(errorOf([&] {
              c.exporter.writeField(dir / "run", g.proxy(), 1, "x", Center::Cell, AttributeKind::Scalar, v.data(), 5);
            }),
            "h5:Exporter::writeField: Cannot check existance of fieldid");
  EXPECT_EQ(openHdf5Objects(), 0);
}

TEST(H5Exporter, FieldNamesKeepToWhatHdf5CanHold) {
  TempDir dir;
  TestGrid g = mixedGrid();
  std::vector<double> v(5, 1.0);
  {
    Configured c(staticSingle);
    c.exporter.writeGrid(dir / "run", g.proxy(), 0, 0.0);
    c.exporter.writeField(dir / "run", g.proxy(), 0, std::string("Stress/Strain\0junk", 18), Center::Cell,
                          AttributeKind::Scalar, v.data(), 5);
    EXPECT_EQ(errorOf([&] {
                c.exporter.writeField(dir / "run", g.proxy(), 0, std::string("\0x", 2), Center::Cell,
                                      AttributeKind::Scalar, v.data(), 5);
              }),
              "halvor::io::h5::Exporter::writeField_: a field needs a name");
  }
  H5Id f = openRead(dir / "run.h5");
  EXPECT_TRUE(exists(f.get(), "/d3plot_stp000/fields33/cell/scalar/Stress_Strain"));
}

TEST(H5Exporter, GlobalVariablesGoBelowTheGridGroupOfFields) {
  TempDir dir;
  TestGrid g = mixedGrid();
  const double t = 0.002, v[3] = {1, 2, 3};
  Configured c(temporalSingle);
  c.exporter.writeGrid(dir / "run", g.proxy(), 2, 0.002);
  c.exporter.writeGlobalVars(dir / "run", 2, "/d3plot_stp002/fields33/grid/scalar/time", AttributeKind::Scalar, &t, 1);
  c.exporter.writeGlobalVars(dir / "run", 2, "/d3plot_stp002/fields33/grid/vector/momentum", AttributeKind::Vector, v, 1);
  EXPECT_EQ(errorOf([&] {
              c.exporter.writeGlobalVars(dir / "run", 2, "/d3plot_stp002/fields33/grid/scalar/time",
                                         AttributeKind::Scalar, &t, 1);
            }),
            "halvor::io::Exporter::writeGlobalVarsForGroup_: Cannot create dataset ('time' exists already)");
  EXPECT_EQ(openHdf5Objects(), 0);  // the groups opened on the way and the file are closed
  c.exporter.closeFile();
  H5Id f = openRead(dir / "run.h5");
  EXPECT_EQ(readDataset<double>(f.get(), "/d3plot_stp002/fields33/grid/scalar/time"), std::vector<double>{t});
  EXPECT_EQ(readDataset<double>(f.get(), "/d3plot_stp002/fields33/grid/vector/momentum"),
            (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(datasetInfo(f.get(), "/d3plot_stp002/fields33/grid/scalar/time").typeSize, 8u);
}

TEST(H5Exporter, RawListsGoToTheFileOfStepZero) {
  TempDir dir;
  const int64_t nodes[] = {101, -1, 4000000000LL}, solids[] = {7};
  {
    Configured c(temporalMulti);
    c.exporter.writeRawList(dir / "run", "/narbs/NUSERN", nodes, 3);
    c.exporter.writeRawList(dir / "run", "/narbs/NUSERH", solids, 1);
    EXPECT_EQ(errorOf([&] { c.exporter.writeRawList(dir / "run", "/narbs/NUSERH", solids, 1); }),
              "halvor::io::Exporter::writeRawListForGroup_: Cannot create dataset ('NUSERH' exists already)");
    EXPECT_EQ(openHdf5Objects(), 0);
  }
  H5Id f = openRead(dir / "run_d3plot_stp000.h5");
  EXPECT_EQ(readDataset<int64_t>(f.get(), "/narbs/NUSERN"), (std::vector<int64_t>{101, -1, 4000000000LL}));
  EXPECT_EQ(readDataset<int64_t>(f.get(), "/narbs/NUSERH"), std::vector<int64_t>{7});
  DatasetInfo info = datasetInfo(f.get(), "/narbs/NUSERN");
  EXPECT_EQ(info.typeSize, 8u);
  EXPECT_EQ(info.sign, H5T_SGN_2);
}

TEST(H5Exporter, TwoExportersOnOneFileAreRefused) {
  TempDir dir;
  TestGrid g = mixedGrid();
  {
    Configured main(temporalSingle);
    main.exporter.writeGrid(dir / "run.v2", g.proxy(), 0, 0.0);
    // The same base spelled another way.
    Configured bem(temporalSingle);
    EXPECT_EQ(errorOf([&] { bem.exporter.writeGrid(dir / "." / "run.v2", g.proxy(), 0, 0.0); }),
              "halvor::io::h5::Exporter::openFile_: '" + (dir / "." / "run.v2.h5").string() +
                  "' is already written by another exporter; each output needs a base name of its own");
    main.exporter.linkToGrid(dir / "run.v2", g.proxy(), 1, 1.0, 0);
  }
  H5Id f = openRead(dir / "run.v2.h5");  // the first exporter's output is whole
  EXPECT_TRUE(exists(f.get(), "/d3plot_stp000/grid33/connectivity"));
  EXPECT_EQ(softValue(f.get(), "/d3plot_stp001/grid33"), "/d3plot_stp000/grid33");
  f.close("close");
  // Once the first exporter is gone, the file may be written again.
  Configured later(temporalSingle);
  EXPECT_NO_THROW(later.exporter.writeGrid(dir / "run.v2", g.proxy(), 0, 0.0));
}

TEST(H5Exporter, KeepsTheStepFileOpenUntilTheStepEnds) {
  TempDir dir;
  TestGrid g = mixedGrid();
  std::vector<double> v(12, 1.0);
  Configured c(temporalMulti);
  c.exporter.writeGrid(dir / "run", g.proxy(), 0, 0.0);
  c.exporter.writeField(dir / "run", g.proxy(), 0, "a", Center::Node, AttributeKind::Scalar, v.data(), 12);
  EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE), 1);
  EXPECT_EQ(openHdf5Objects(), 1);  // the file only: every group, dataset and attribute is closed
  c.exporter.linkToGrid(dir / "run", g.proxy(), 1, 1.0, 0);  // the next step's file replaces it
  EXPECT_EQ(openHdf5Objects(), 1);
  c.exporter.closeFile();
  EXPECT_EQ(openHdf5Objects(), 0);
  H5Id f = openRead(dir / "run_d3plot_stp000.h5");
  EXPECT_EQ(readDataset<double>(f.get(), "/d3plot_stp000/fields33/node/scalar/a"), v);
}

struct UnopenableFile {
  const char* name;
  int reason;  // errno of the system's reason, after the text
  std::function<void(const fs::path& dir)> prepare;
};
class H5ExporterOpenFailure : public ::testing::TestWithParam<UnopenableFile> {};
// The text names the file and the reason HDF5 was given by the system; nothing stays open.
TEST_P(H5ExporterOpenFailure, NamesTheFileAndTheReason) {
  TempDir dir;
  GetParam().prepare(dir.path());
  TestGrid g = mixedGrid();
  Configured c(staticSingle);
  EXPECT_EQ(errorOf([&] { c.exporter.writeGrid(dir / "out" / "run", g.proxy(), 0, 0.0); }),
            "halvor::io::h5::Exporter::openFile_: Operation failed! (file '" + (dir / "out" / "run.h5").string() +
                "'): " + std::strerror(GetParam().reason));
  EXPECT_EQ(openHdf5Objects(), 0);
  EXPECT_TRUE(c.exporter.files().empty());
}
INSTANTIATE_TEST_SUITE_P(
    Writer, H5ExporterOpenFailure,
    ::testing::Values(UnopenableFile{"missing_folder", ENOENT, [](const fs::path&) {}},
                      UnopenableFile{"folder_in_its_place", EISDIR,
                                     [](const fs::path& dir) { fs::create_directories(dir / "out" / "run.h5"); }}),
    mirovell::test::CaseNames{});
