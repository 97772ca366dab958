/*
 * Drives the exporter through its call sequence and checks both outputs: the XDMF document, parsed
 * into JSON, and the HDF5 data, read back through the C library. The usual order is setProxy, then
 * for each step setStep, writeGrid or linkToGrid, the fields and closeStep, and at the end finish.
 * checkAllDataItems joins the two sides by opening the dataset behind every DataItem and comparing
 * its size and type. Other tests pin exact error texts, or break the sequence and look at which
 * files and steps remain. Each test works in its own temporary directory.
 */
#include "writer/xdmf_exporter.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include "tests/support/error_capture.hpp"
#include "tests/writer/writer_support.hpp"

using namespace halvor::io;
using namespace writer_test;
using nlohmann::json;

namespace {

using mirovell::test::errorOf;

// Fixed texts keep the Domain line the same from run to run, so whole documents can be compared
// byte for byte.
app::AnnotationInfo annotationInfo() { return {"mirovell 0.10.0", "host-a", "user-b", "Thu Dec 17 21:00:00 2026"}; }

// The largest step sets how many digits step names are padded to: 120 gives d3plot_stp003, while 9
// gives d3plot_stp2.
void configure(xdmf::Exporter& e, uint64_t largestStep = 120) {
  e.setStepPrefix("d3plot_stp");
  e.setNumberOfSteps(largestStep);
  e.setAnnotation(annotationInfo());
}

// A file that cannot be opened reads as an empty string, so a comparison with text that is not
// empty also shows that the file exists.
std::string readText(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The Attribute elements of a grid by name.
std::map<std::string, json> attributes(const json& grid) {
  // Two attributes of the same name would fall together here, the later one winning; callers
  // compare the map's size where that matters.
  std::map<std::string, json> out;
  for (const auto& a : children(grid, "Attribute")) out[attr(a, "Name")] = a;
  return out;
}
// Throws when the element has no DataItem, which fails the test at that point.
std::string itemText(const json& element) { return children(element, "DataItem").at(0)["text"]; }

struct ModeCase {
  const char* name;
  uint8_t mode;
};
std::string modeName(const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; }

// One grid converted the way the conversion does it: the grid, the part field, the node ids and
// beam-like properties on the first step and linked afterwards; results written on every step.
struct Conversion {
  // The members cover four number types: double, int64, int32 and float. Each must appear in the
  // document with its own NumberType and Precision.
  TestGrid grid = mixedGrid();
  std::vector<double> part{100, 200, 100, 300, 200};
  std::vector<int64_t> nodeIds;
  std::vector<int32_t> flags{1, 0, 1, 0, 1};
  std::vector<float> radius;
  // Six components for each of the five cells, all 0.5 + step, so a value read back tells which
  // step it came from: 4.5 is step 4.
  std::vector<double> stress(uint64_t step) const { return std::vector<double>(5 * 6, 0.5 + step); }
  std::vector<double> displacement(uint64_t step) const {
    std::vector<double> d(12 * 3);
    // The factor step + 1 keeps step 0 from being all zeros. Component 10, for example, is 0.1 at
    // step 0 and 0.5 at step 4.
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<double>(i) * 0.01 * static_cast<double>(step + 1);
    return d;
  }
  Conversion() {
    for (int64_t i = 0; i < 12; ++i) nodeIds.push_back(1000 + i);
    for (int i = 0; i < 12; ++i) radius.push_back(0.25f * static_cast<float>(i));
  }

  // Plays one whole step, from setStep to closeStep. The step equal to first stores the grid and
  // the constant fields; any other step links to it, so first has to be exported before the rest.
  void step(xdmf::Exporter& e, uint64_t i, uint64_t first, double time) {
    e.setStep(i, time);
    if (i == first) {
      e.writeGrid();
      e.writeField("PartID", Center::Cell, AttributeKind::Scalar, part.data());
      e.writeField("globalDynaNodeIds", Center::Node, AttributeKind::Scalar, nodeIds.data());
      e.writeField("BEAM_type", Center::Cell, AttributeKind::Scalar, flags.data());
      e.writeField("Radius", Center::Node, AttributeKind::Scalar, radius.data());
    } else {
      e.linkToGrid(first);
      e.linkField("PartID", Center::Cell, AttributeKind::Scalar, first);
      e.linkField("globalDynaNodeIds", Center::Node, AttributeKind::Scalar, first);
      e.linkField("BEAM_type", Center::Cell, AttributeKind::Scalar, first);
      e.linkField("Radius", Center::Node, AttributeKind::Scalar, first);
    }
    auto d = displacement(i);
    auto s = stress(i);
    // The span overload knows its length and is checked against the grid; the pointer overload
    // used for the stress relies on the caller for 30 values.
    e.writeField("Displacement", Center::Node, AttributeKind::Vector, std::span<const double>(d));
    e.writeField("Stress", Center::Cell, AttributeKind::Tensor6, s.data());
    // One array serves both calls: the scalar takes element 0 and the vector the next three. The
    // count of 1 means one tuple, not one number, so the vector call covers three doubles.
    const double globals[4] = {time, 1.0, 2.0, 3.0};
    e.writeGlobalVars("time", AttributeKind::Scalar, globals, 1);
    e.writeGlobalVars("momentum", AttributeKind::Vector, globals + 1, 1);
    e.closeStep();
  }
};

}  // namespace

class XdmfModes : public ::testing::TestWithParam<ModeCase> {};

// Runs the same conversion in each mode. The document is first checked by rules common to all
// modes, then the HDF5 side is checked by the rules of its file layout.
TEST_P(XdmfModes, WritesDocumentsWhoseEveryDataItemResolves) {
  const ExportMode mode = ExportMode::normalised(GetParam().mode);
  TempDir dir;
  Conversion conv;
  // Numbering starts at 3, so a link that wrongly assumed step 0 would find nothing. The last two
  // times differ only in the eighth significant digit and must keep separate texts.
  const std::vector<std::pair<uint64_t, double>> steps{{3, 0.0}, {4, 0.001}, {5, 0.0010000001}};
  fs::path document;
  {
    xdmf::Exporter e(dir / "run", GetParam().mode);
    configure(e);
    e.setProxy(conv.grid.proxy());
    if (mode.isTemporal()) {
      for (auto [i, t] : steps) conv.step(e, i, 3, t);
    } else {
      conv.step(e, 3, 3, 0.5);  // setStep does nothing in Static mode: step 0 at time 0
    }
    document = e.filename();
    e.unsetProxy();
    e.finish();
    // The exporter still exists here: it is finish that has to close the HDF5 files, not the
    // destructor.
    EXPECT_EQ(openHdf5Objects(), 0);
  }
  EXPECT_EQ(document, dir / "run.33.xdmf");
  const json doc = parseXdmf(document);
  EXPECT_EQ(doc["tag"], "Xdmf");
  EXPECT_EQ(attr(doc, "Version"), "2.2");
  const json domain = children(doc, "Domain").at(0);
  EXPECT_EQ(attr(domain, "Name"),
            "Creator:mirovell 0.10.0,Host:host-a,User:user-b,date/time:Thu Dec 17 21:00:00 2026");
  const json top = children(domain, "Grid").at(0);
  // The texts come in document order, so the first one is the connectivity of the first step,
  // which the checks at the end rely on.
  const std::vector<std::string> items = checkAllDataItems(doc, dir.path());

  // Temporal documents nest their steps in a collection, while a static document has its only grid
  // at the top. Gathering both into one list lets the checks below serve every mode.
  std::vector<json> stepGrids;
  if (mode.isTemporal()) {
    EXPECT_EQ(attr(top, "GridType"), "Collection");
    EXPECT_EQ(attr(top, "CollectionType"), "Temporal");
    stepGrids = children(top, "Grid");
    ASSERT_EQ(stepGrids.size(), 3u);
    const char* times[] = {"0", "0.001", "0.0010000001"};
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(attr(children(stepGrids[k], "Time").at(0), "Value"), times[k]);
  } else {
    EXPECT_EQ(attr(top, "GridType"), "<absent>");
    EXPECT_TRUE(elements(doc, "Time").empty());
    stepGrids = {top};
  }
  for (const json& g : stepGrids) {
    const json topology = children(g, "Topology").at(0);
    EXPECT_EQ(attr(topology, "TopologyType"), "Mixed");
    EXPECT_EQ(attr(topology, "NumberOfElements"), "5");
    const json conn = children(topology, "DataItem").at(0);
    EXPECT_EQ(attr(conn, "NumberType"), "UInt");
    EXPECT_EQ(attr(conn, "Precision"), "8");
    // In a mixed topology each cell stores its type code before its nodes, and the point and the
    // segment also store a node count. That makes 9 for the hexahedron, 3 for the point, 4 for the
    // segment, 4 for the triangle and 5 for the quadrilateral: 25.
    EXPECT_EQ(attr(conn, "Dimensions"), "25");
    const json geometry = children(g, "Geometry").at(0);
    EXPECT_EQ(attr(geometry, "GeometryType"), "XYZ");
    const json xyz = children(geometry, "DataItem").at(0);
    EXPECT_EQ(attr(xyz, "NumberType"), "Float");
    EXPECT_EQ(attr(xyz, "Precision"), "8");
    EXPECT_EQ(attr(xyz, "Dimensions"), "12 3");
    auto a = attributes(g);
    // Columns are name, center, attribute type, number type, precision and dimensions. Dimensions
    // are flat value counts: 36 is 12 nodes times 3 components, 30 is 5 cells times 6.
    const std::tuple<const char*, const char*, const char*, const char*, const char*, const char*> expected[] = {
        {"PartID", "Cell", "Scalar", "Float", "8", "5"},
        {"globalDynaNodeIds", "Node", "Scalar", "Int", "8", "12"},
        {"BEAM_type", "Cell", "Scalar", "Int", "4", "5"},
        {"Radius", "Node", "Scalar", "Float", "4", "12"},
        {"Displacement", "Node", "Vector", "Float", "8", "36"},
        {"Stress", "Cell", "Tensor6", "Float", "8", "30"},
        {"time", "Grid", "Scalar", "Float", "8", "1"},
        {"momentum", "Grid", "Vector", "Float", "8", "3"},
    };
    // Comparing the size first catches an attribute too many, which the lookups by name below
    // would not notice.
    ASSERT_EQ(a.size(), std::size(expected));
    for (const auto& [name, center, type, number, precision, dims] : expected) {
      SCOPED_TRACE(name);
      const json& at = a.at(name);
      EXPECT_EQ(attr(at, "Center"), center);
      EXPECT_EQ(attr(at, "AttributeType"), type);
      const json item = children(at, "DataItem").at(0);
      EXPECT_EQ(attr(item, "NumberType"), number);
      EXPECT_EQ(attr(item, "Precision"), precision);
      EXPECT_EQ(attr(item, "Dimensions"), dims);
    }
  }
  // Linked data: the DataItems of later steps name the datasets written at the first step.
  for (size_t k = 1; k < stepGrids.size(); ++k) {
    auto first = attributes(stepGrids[0]), later = attributes(stepGrids[k]);
    for (const char* linked : {"PartID", "globalDynaNodeIds", "BEAM_type", "Radius"})
      EXPECT_EQ(itemText(later.at(linked)), itemText(first.at(linked))) << linked;
    // Results are written at every step, so their DataItems must not point back at the first step
    // as the linked ones do.
    EXPECT_NE(itemText(later.at("Displacement")), itemText(first.at("Displacement")));
    EXPECT_EQ(itemText(children(stepGrids[k], "Topology").at(0)), itemText(children(stepGrids[0], "Topology").at(0)));
  }

  // HDF5 side: links as specified, values through them.
  if (mode.isTemporal() && mode.isSingleFile()) {
    // With one file for all steps, a link is a soft link from one step's group to another's.
    H5Id f = openRead(dir / "run.h5");
    EXPECT_EQ(softValue(f.get(), "/d3plot_stp005/grid33"), "/d3plot_stp003/grid33");
    EXPECT_EQ(softValue(f.get(), "/d3plot_stp004/fields33/node/scalar/globalDynaNodeIds"),
              "/d3plot_stp003/fields33/node/scalar/globalDynaNodeIds");
    // Reading by the path in step 5 follows the soft link, so this also proves that its target
    // exists.
    EXPECT_EQ(readDataset<int64_t>(f.get(), "/d3plot_stp005/fields33/node/scalar/globalDynaNodeIds"), conv.nodeIds);
    EXPECT_EQ(readDataset<double>(f.get(), "/d3plot_stp004/fields33/node/vector/Displacement"), conv.displacement(4));
    EXPECT_EQ(doubleAttribute(f.get(), "/d3plot_stp004", "Time"), 0.001);
    EXPECT_EQ(items.front(), "run.h5:/d3plot_stp003/grid33/connectivity");
  } else if (mode.isMultiFile()) {
    H5Id f = openRead(dir / "run_d3plot_stp005.h5");
    // With a file for each step, the step number moves into the file name and the group is
    // d3plot_stp000 in all of them. The link's file name has no directory, so the files can be
    // moved together.
    EXPECT_EQ(externalTarget(f.get(), "/d3plot_stp000/grid33"),
              (std::pair<std::string, std::string>{"run_d3plot_stp003.h5", "/d3plot_stp000/grid33"}));
    EXPECT_EQ(externalTarget(f.get(), "/d3plot_stp000/fields33/cell/scalar/PartID"),
              (std::pair<std::string, std::string>{"run_d3plot_stp003.h5", "/d3plot_stp000/fields33/cell/scalar/PartID"}));
    EXPECT_EQ(readDataset<double>(f.get(), "/d3plot_stp000/fields33/cell/scalar/PartID"), conv.part);
    EXPECT_EQ(readDataset<double>(f.get(), "/d3plot_stp000/fields33/cell/tensor6/Stress"), conv.stress(5));
    EXPECT_TRUE(exists(f.get(), "/annotation"));
    EXPECT_EQ(items.front(), "run_d3plot_stp003.h5:/d3plot_stp000/grid33/connectivity");
    for (uint64_t s : {3, 4, 5})
      EXPECT_TRUE(fs::exists(dir / ("run_d3plot_stp00" + std::to_string(s) + ".h5")));
    EXPECT_FALSE(fs::exists(dir / "run.h5"));
  } else {
    H5Id f = openRead(dir / "run.h5");
    EXPECT_EQ(doubleAttribute(f.get(), "/d3plot_stp000", "Time"), 0.0);
    // The step is filed under 0, but Conversion computed its values from the 3 it was given, hence
    // stress(3).
    EXPECT_EQ(readDataset<double>(f.get(), "/d3plot_stp000/fields33/cell/tensor6/Stress"), conv.stress(3));
    EXPECT_EQ(items.front(), "run.h5:/d3plot_stp000/grid33/connectivity");
  }
}

INSTANTIATE_TEST_SUITE_P(Writer, XdmfModes,
                         ::testing::Values(ModeCase{"StaticSingleFile", 4 | 2}, ModeCase{"TemporalSingleFile", 1 | 2},
                                           ModeCase{"TemporalMultiFile", 1 | 8}),
                         modeName);

// Compares the complete text, so a change in line order, attribute order or line breaks shows up
// here even if the XML stays equivalent.
TEST(XdmfExporter, DocumentLinesFollowTheLayout) {
  TempDir dir;
  TestGrid g = mixedGrid();
  std::vector<double> v(5, 1.0);
  {
    // Mode 1 names no file layout and gets the single file run.h5. No prefix is set either, so the
    // groups take the default name step0.
    xdmf::Exporter e(dir / "run", 1);
    e.setAnnotation(annotationInfo());
    e.setProxy(g.proxy());
    e.setStep(0, 0.000123456789);
    e.writeGrid();
    e.writeField("p", Center::Cell, AttributeKind::Scalar, v.data());
    e.closeStep();
    e.finish();
  }
  EXPECT_EQ(readText(dir / "run.33.xdmf"),
            "<?xml version=\"1.0\" ?>\n"
            "<!DOCTYPE Xdmf SYSTEM \"Xdmf.dtd\" []>\n"
            "<Xdmf Version=\"2.2\" xmlns:xi=\"http://www.w3.org/2001/XInclude\">\n"
            "<Domain Name=\"Creator:mirovell 0.10.0,Host:host-a,User:user-b,date/time:Thu Dec 17 21:00:00 2026\">\n"
            "<Grid GridType=\"Collection\" CollectionType=\"Temporal\">\n"
            "<Grid>\n"
            "<Time Value=\"0.000123456789\"/>\n"
            "<Topology TopologyType=\"Mixed\" NumberOfElements=\"5\">\n"
            "<DataItem Format=\"HDF\" NumberType=\"UInt\" Precision=\"8\" Dimensions=\"25\">\n"
            "run.h5:/step0/grid33/connectivity\n"
            "</DataItem>\n"
            "</Topology>\n"
            "<Geometry GeometryType=\"XYZ\">\n"
            "<DataItem Format=\"HDF\" NumberType=\"Float\" Precision=\"8\" Dimensions=\"12 3\">\n"
            "run.h5:/step0/grid33/coordinates\n"
            "</DataItem>\n"
            "</Geometry>\n"
            "<Attribute Center=\"Cell\" AttributeType=\"Scalar\" Name=\"p\">\n"
            "<DataItem Format=\"HDF\" NumberType=\"Float\" Precision=\"8\" Dimensions=\"5\">\n"
            "run.h5:/step0/fields33/cell/scalar/p\n"
            "</DataItem>\n"
            "</Attribute>\n"
            "</Grid>\n"
            "</Grid>\n"
            "</Domain>\n"
            "</Xdmf>\n");
}

TEST(XdmfExporter, AChainOfLinksResolvesToTheWrittenDataset) {
  TempDir dir;
  TestGrid g = mixedGrid();
  std::vector<double> f(12 * 3, 2.0);
  {
    xdmf::Exporter e(dir / "run", 1 | 8);
    configure(e, 9);
    e.setProxy(g.proxy());
    e.setStep(0, 0.0);
    e.writeGrid();
    e.writeField("SPCFORC", Center::Node, AttributeKind::Vector, f.data());
    // No closeStep comes before this: starting a step closes the one that is open.
    e.setStep(1, 1.0);
    e.linkToGrid(0);
    e.linkField("SPCFORC", Center::Node, AttributeKind::Vector, 0);
    e.setStep(2, 2.0);
    e.linkToGrid(1);  // the grid of step 1 is itself a link
    e.linkField("SPCFORC", Center::Node, AttributeKind::Vector, 1);
    e.closeStep();
    e.finish();
  }
  const json doc = parseXdmf(dir / "run.33.xdmf");
  const auto texts = checkAllDataItems(doc, dir.path());
  // Three steps with three items each: connectivity, coordinates and SPCFORC.
  ASSERT_EQ(texts.size(), 9u);
  // Item j of each later step must equal item j of step 0. The document always names the dataset
  // that was written, however many links lie between.
  for (size_t k = 1; k < 3; ++k)
    for (size_t j = 0; j < 3; ++j) EXPECT_EQ(texts[k * 3 + j], texts[j]);
  H5Id s2 = openRead(dir / "run_d3plot_stp2.h5");
  // The HDF5 link, in contrast, points to the step it was given, which is step 1. The read below
  // therefore passes through two files to reach the data of step 0.
  EXPECT_EQ(externalTarget(s2.get(), "/d3plot_stp0/fields33/node/vector/SPCFORC").first, "run_d3plot_stp1.h5");
  EXPECT_EQ(readDataset<double>(s2.get(), "/d3plot_stp0/fields33/node/vector/SPCFORC"), f);
}

TEST(XdmfExporter, NamesAndTextsAreEscapedAndKeptConsistent) {
  TempDir dir;
  TestGrid g = mixedGrid();
  std::vector<double> v(5, 3.0);
  // The title mixes characters that XML has to escape with a slash, which would split an HDF5
  // path.
  const std::string title = "Shell <&> \"top\"/bottom";
  {
    // The same kind of characters in the base name carry over into the DataItem texts, because
    // those name the HDF5 file. In static mode no setStep is needed before writeGrid.
    xdmf::Exporter e(dir / "r&d <\"1\">", 4);
    e.setAnnotation({"a&b<c>\"d'", "h", "u", "d"});
    e.setProxy(g.proxy());
    e.writeGrid();
    e.writeField(title, Center::Cell, AttributeKind::Scalar, v.data());
    // The length of 8 includes the NUL and the four letters after it; the field must end up being
    // called just cut.
    e.writeField(std::string("cut\0here", 8), Center::Cell, AttributeKind::Scalar, v.data());
    const double x = 1.0;
    e.writeGlobalVars("a/b & c", AttributeKind::Scalar, &x, 1);
    e.finish();
  }
  const json doc = parseXdmf(dir / "r&d <\"1\">.33.xdmf");
  // The parser has already undone the escaping, so the original characters are expected here.
  EXPECT_EQ(attr(children(doc, "Domain").at(0), "Name"), "Creator:a&b<c>\"d',Host:h,User:u,date/time:d");
  auto a = attributes(elements(doc, "Grid").at(0));
  ASSERT_TRUE(a.count("Shell <&> \"top\"_bottom"));
  ASSERT_TRUE(a.count("cut"));
  ASSERT_TRUE(a.count("a_b & c"));
  // The attribute's name and the dataset's name must be the same cleaned text, with the slash
  // replaced and the markup kept.
  EXPECT_EQ(itemText(a.at("Shell <&> \"top\"_bottom")),
            "r&d <\"1\">.h5:/step0/fields33/cell/scalar/Shell <&> \"top\"_bottom");
  checkAllDataItems(doc, dir.path());
  H5Id f = openRead(dir / "r&d <\"1\">.h5");
  EXPECT_EQ(readDataset<double>(f.get(), "/step0/fields33/cell/scalar/Shell <&> \"top\"_bottom"), v);
  EXPECT_TRUE(exists(f.get(), "/step0/fields33/grid/scalar/a_b & c"));
}

TEST(XdmfExporter, SinglePrecisionTimesKeepTheirShortText) {
  TempDir dir;
  TestGrid g = mixedGrid();
  {
    xdmf::Exporter e(dir / "run", 1);
    e.setTimePrecision(TimePrecision::Single);
    e.setProxy(g.proxy());
    // The middle time is the very next float after 0.001, the hardest neighbour to tell apart in
    // single precision.
    const float times[] = {0.001f, std::nextafter(0.001f, 1.0f), 0.002f};
    for (uint64_t i = 0; i < 3; ++i) {
      e.setStep(i, static_cast<double>(times[i]));
      i == 0 ? e.writeGrid() : e.linkToGrid(0);
    }
    e.finish();
  }
  const auto times = elements(parseXdmf(dir / "run.33.xdmf"), "Time");
  ASSERT_EQ(times.size(), 3u);
  EXPECT_EQ(attr(times[0], "Value"), "0.001");
  // The next float after 0.001: a text of its own that reads back as exactly that float.
  const std::string next = attr(times[1], "Value");
  EXPECT_NE(next, "0.001");
  // The widened value is about 0.00100000016. A text such as 0.0010000002 takes 12 characters and
  // is enough to identify the float; the full text of the double would be longer.
  EXPECT_LE(next.size(), 12u);
  EXPECT_EQ(std::strtof(next.c_str(), nullptr), std::nextafter(0.001f, 1.0f));
  EXPECT_EQ(attr(times[2], "Value"), "0.002");
}

TEST(XdmfExporter, ANameWrittenTwiceInAStepIsAnError) {
  TempDir dir;
  TestGrid g = mixedGrid();
  // Holds 36 values, enough for the vector attempt as well, so only the name can be the reason for
  // a refusal.
  std::vector<double> v(12 * 3, 1.0);
  xdmf::Exporter e(dir / "run", 1);
  e.setProxy(g.proxy());
  e.setStep(0, 0.0);
  e.writeGrid();
  e.writeField("x", Center::Node, AttributeKind::Scalar, v.data());
  const std::string twice = "'x' is written twice at step 0 of grid 33";
  EXPECT_EQ(errorOf([&] { e.writeField("x", Center::Node, AttributeKind::Scalar, v.data()); }),
            "halvor::io::xdmf::Exporter::writeField: " + twice);
  // A different attribute type does not make the name free: within a step it has to be unique
  // among the node arrays.
  EXPECT_EQ(errorOf([&] { e.writeField("x", Center::Node, AttributeKind::Vector, v.data()); }),
            "halvor::io::xdmf::Exporter::writeField: " + twice);
  // Links take up names just as written fields do.
  EXPECT_EQ(errorOf([&] { e.linkField("x", Center::Node, AttributeKind::Scalar, 0); }),
            "halvor::io::xdmf::Exporter::linkField: " + twice);
  EXPECT_NO_THROW(e.writeField("x", Center::Cell, AttributeKind::Scalar, v.data()));  // cell arrays are apart
  const double one = 1.0;
  e.writeGlobalVars("g", AttributeKind::Scalar, &one, 1);
  EXPECT_EQ(errorOf([&] { e.writeGlobalVars("g", AttributeKind::Scalar, &one, 1); }),
            "halvor::io::xdmf::Exporter::writeGlobalVars: 'g' is written twice at step 0 of grid 33");
  e.setStep(1, 1.0);  // a new step starts a new list
  e.linkToGrid(0);
  EXPECT_NO_THROW(e.linkField("x", Center::Node, AttributeKind::Scalar, 0));
  e.closeStep();
  e.finish();
  const json doc = parseXdmf(dir / "run.33.xdmf");
  EXPECT_EQ(elements(doc, "Attribute").size(), 4u);  // x node, x cell, g; x linked
  checkAllDataItems(doc, dir.path());
}

// The global values of a state in one call: the document and the HDF5 datasets are those of one
// call per value; a name that comes twice in the call fails before anything is written and
// leaves every name of the call free.
TEST(XdmfExporter, GlobalValuesOfOneCallAreThoseOfOneCallEach) {
  // Both variants use the base name run, each in a directory of its own, because the DataItems
  // name run.h5 and the two documents are compared as text.
  TempDir dir;
  TestGrid g = mixedGrid();
  const double t = 0.25, e1 = 3.5, v1[3] = {1, 2, 3}, e2 = -4;
  const std::vector<h5::GlobalValues> values{{"time", AttributeKind::Scalar, &t, 1},
                                             {"energy(PART_0)", AttributeKind::Scalar, &e1, 1},
                                             {"velocity(PART_0)", AttributeKind::Vector, v1, 1},
                                             {"energy(PART_1)", AttributeKind::Scalar, &e2, 1}};
  for (const bool together : {false, true}) {
    const fs::path out = dir / (together ? "together" : "apart");
    fs::create_directories(out);
    xdmf::Exporter e(out / "run", ExportMode::Temporal | ExportMode::SingleFile);
    // Also sets the fixed annotation; a creation time of its own in each document would make them
    // differ.
    configure(e);
    e.setProxy(g.proxy());
    e.setStep(0, 0.0);
    e.writeGrid();
    if (together) {
      // The repeated name is refused for the call as a whole, and the exporter must still accept
      // the valid list right afterwards.
      const std::vector<h5::GlobalValues> twice{{"a", AttributeKind::Scalar, &t, 1}, {"a", AttributeKind::Scalar, &t, 1}};
      EXPECT_EQ(errorOf([&] { e.writeGlobalVars(twice); }),
                "halvor::io::xdmf::Exporter::writeGlobalVars: 'a' is written twice at step 0 of grid 33");
      e.writeGlobalVars(values);
    } else {
      for (const auto& v : values) e.writeGlobalVars(v.path, v.kind, v.values, v.count);
    }
    e.closeStep();
    e.finish();
    EXPECT_EQ(openHdf5Objects(), 0);
  }
  EXPECT_EQ(readText(dir / "together" / "run.33.xdmf"), readText(dir / "apart" / "run.33.xdmf"));
  H5Id f = openRead(dir / "together" / "run.h5");
  // Nothing of the refused call reached the file, not even the first of its two values.
  EXPECT_FALSE(exists(f.get(), "/d3plot_stp000/fields33/grid/scalar/a"));
  EXPECT_EQ(readDataset<double>(f.get(), "/d3plot_stp000/fields33/grid/scalar/energy(PART_1)"), std::vector<double>{-4});
  EXPECT_EQ(readDataset<double>(f.get(), "/d3plot_stp000/fields33/grid/vector/velocity(PART_0)"),
            (std::vector<double>{1, 2, 3}));
  checkAllDataItems(parseXdmf(dir / "together" / "run.33.xdmf"), dir / "together");
}

TEST(XdmfExporter, LinksNeedTheirTarget) {
  TempDir dir;
  TestGrid g = mixedGrid();
  std::vector<double> v(12, 1.0);
  xdmf::Exporter e(dir / "run", 1);
  e.setProxy(g.proxy());
  // Numbering starts at 1, so step 0 never exists and cannot be a target.
  e.setStep(1, 0.0);
  EXPECT_EQ(errorOf([&] { e.linkToGrid(0); }),
            "halvor::io::xdmf::Exporter::linkToGrid(): no grid33 was written at step 0 to link to");
  // The refused link has left the step without a grid, so the grid can still be written.
  e.writeGrid();
  e.writeField("a", Center::Node, AttributeKind::Scalar, v.data());
  e.setStep(2, 1.0);
  e.linkToGrid(1);
  EXPECT_EQ(errorOf([&] { e.linkField("b", Center::Node, AttributeKind::Scalar, 1); }),
            "halvor::io::xdmf::Exporter::linkField: no node scalar field 'b' at step 1 to link to");
  // Node and cell fields are looked up apart: a exists at step 1, but only on the nodes.
  EXPECT_EQ(errorOf([&] { e.linkField("a", Center::Cell, AttributeKind::Scalar, 1); }),
            "halvor::io::xdmf::Exporter::linkField: no cell scalar field 'a' at step 1 to link to");
  // Step 2 is the current step and has no field a yet, so it cannot serve as its own source.
  EXPECT_EQ(errorOf([&] { e.linkField("a", Center::Node, AttributeKind::Scalar, 2); }),
            "halvor::io::xdmf::Exporter::linkField: no node scalar field 'a' at step 2 to link to");
  // After three refusals the step still takes a valid link, and the final check shows that the
  // refused ones left no broken DataItem.
  e.linkField("a", Center::Node, AttributeKind::Scalar, 1);
  e.closeStep();
  e.finish();
  checkAllDataItems(parseXdmf(dir / "run.33.xdmf"), dir.path());
}

TEST(XdmfExporter, StepsNeedTheirGridFirstAndOnce) {
  TempDir dir;
  TestGrid g = mixedGrid();
  // One value per node: right for a scalar on the twelve nodes, too few for a vector.
  std::vector<double> v(12, 1.0);
  xdmf::Exporter e(dir / "run", 1);
  e.setProxy(g.proxy());
  e.setStep(0, 0.0);
  EXPECT_EQ(errorOf([&] { e.writeField("a", Center::Node, AttributeKind::Scalar, v.data()); }),
            "halvor::io::xdmf::Exporter::writeField: 'a': write or link the grid of step 0 first");
  e.writeGrid();
  EXPECT_EQ(errorOf([&] { e.writeGrid(); }),
            "halvor::io::xdmf::Exporter::writeGrid(): step 0 holds its grid33 already; start the next step first");
  // A step takes exactly one grid, whether written or linked, so a link after a write is refused
  // just like a second write.
  EXPECT_EQ(errorOf([&] { e.linkToGrid(0); }),
            "halvor::io::xdmf::Exporter::linkToGrid(): step 0 holds its grid33 already; start the next step first");
  // The cast selects the overload for double; a bare nullptr has no element type to choose by.
  EXPECT_EQ(errorOf([&] { e.writeField("null", Center::Node, AttributeKind::Scalar, static_cast<const double*>(nullptr)); }),
            "Exporter::writeOrLinkField_: The impossible happened!");
  EXPECT_EQ(errorOf([&] { e.writeField("", Center::Node, AttributeKind::Scalar, v.data()); }),
            "halvor::io::xdmf::Exporter::writeField: a field needs a name (given: '')");
  // The length is checked only because a span is passed: a vector on 12 nodes needs 12 * 3 = 36
  // values and gets 12.
  EXPECT_EQ(errorOf([&] { e.writeField("short", Center::Node, AttributeKind::Vector, std::span<const double>(v)); }),
            "halvor::io::xdmf::Exporter::writeField: 'short' has 12 values, the grid needs 36");
  // The step is still open and holds only its grid; finish closes it and the document stays valid.
  e.finish();
  checkAllDataItems(parseXdmf(dir / "run.33.xdmf"), dir.path());
}

TEST(XdmfExporter, ErrorTextsOfTheCallSequence) {
  TempDir dir;
  TestGrid g = mixedGrid();
  std::vector<double> v(12, 1.0);
  // Contradictory bits are refused on construction: temporal with static here, single file with
  // multiple files in the next check.
  EXPECT_EQ(errorOf([&] { xdmf::Exporter(dir / "run", 1 | 4); }),
            "halvor::io::xdmf::Exporter::Exporter():Invalid (contradictory) mode detected");
  EXPECT_EQ(errorOf([&] { xdmf::Exporter(dir / "run", 2 | 8); }),
            "halvor::io::xdmf::Exporter::Exporter():Invalid (contradictory) mode detected");
  xdmf::Exporter e(dir / "run", 0);
  // Mode 0 is filled in with the defaults: 6 is static (4) plus single file (2).
  EXPECT_EQ(e.mode().value(), 6);
  // The document's name includes the grid's dimensions, so there is none until setProxy has been
  // called.
  EXPECT_EQ(errorOf([&] { e.filename(); }), "halvor::io::xdmf::Exporter::filename(): Filename has not been set!");
  EXPECT_EQ(errorOf([&] { e.finish(); }), "halvor::io::xdmf::Exporter::finish(): Filename not defined!");
  EXPECT_EQ(errorOf([&] { e.writeGrid(); }),
            "halvor::io::xdmf::Exporter::writeGrid(): Grid is not initialized. Call 'setProxy' method first!");
  EXPECT_EQ(errorOf([&] { e.linkToGrid(0); }),
            "halvor::io::xdmf::Exporter::linkToGrid(): Some former grid must be active. Call 'setProxy' method "
            "first!");
  EXPECT_EQ(errorOf([&] { e.writeField("a", Center::Node, AttributeKind::Scalar, v.data()); }),
            "halvor::io::xdmf::Exporter::writeField: proxy is not set. Abort!");
  EXPECT_EQ(errorOf([&] { e.linkField("a", Center::Node, AttributeKind::Scalar, 0); }),
            "halvor::io::xdmf::Exporter::writeField: proxy is not set. Abort!");
  EXPECT_EQ(errorOf([&] { e.writeGlobalVars("a", AttributeKind::Scalar, v.data(), 1); }),
            "halvor::io::xdmf::Exporter::writeGlobalVars: No grid proxy defined!");
  e.setProxy(g.proxy());
  // Even the same grid is refused while one is set; unsetProxy has to come between two calls of
  // setProxy.
  EXPECT_EQ(errorOf([&] { e.setProxy(g.proxy()); }),
            "halvor::io::xdmf::Exporter::setProxy: Proxy is currently locked. Free it using the 'unsetProxy' method "
            "first!");
  e.unsetProxy();
  EXPECT_NO_THROW(e.setProxy(g.proxy()));
  EXPECT_EQ(e.filename(), dir / "run.33.xdmf");
  // This is the base path as given, without the .h5 ending or the step part that the actual files
  // get.
  EXPECT_EQ(e.h5Filename(), dir / "run");
}

TEST(XdmfExporter, AnXdmfFileThatCannotBeOpenedIsReported) {
  TempDir dir;
  TestGrid g = mixedGrid();
  std::vector<double> v(12, 1.0);
  {
    // The first path is the document's base and the second the HDF5 base. Only the document's
    // directory is missing, so the HDF5 file opens and the document does not.
    xdmf::Exporter e(dir / "missing" / "run", dir / "run", 1);
    e.setProxy(g.proxy());
    e.setStep(0, 0.0);
    EXPECT_EQ(errorOf([&] { e.writeGrid(); }), "halvor::io::xdmf::Exporter::writeGrid(): Unable to open file '" +
                                                   (dir / "missing" / "run.33.xdmf").string() +
                                                   "'.: " + std::strerror(ENOENT));
    EXPECT_EQ(openHdf5Objects(), 1);  // the HDF5 data stays; the step's file is closed at the step's end
  }
  EXPECT_EQ(openHdf5Objects(), 0);
  const fs::path doc = dir / "run.33.xdmf";
  // A second HDF5 base keeps this exporter away from the file of the previous one.
  xdmf::Exporter e(dir / "run", dir / "run2", 1);
  e.setProxy(g.proxy());
  e.setStep(0, 0.0);
  e.writeGrid();
  // A directory takes the document's name while it is written beside it: the document is
  // complete but cannot take its name, and neither it nor its temporary is left.
  fs::create_directory(doc);
  e.writeField("a", Center::Node, AttributeKind::Scalar, v.data());
  e.closeStep();
  // The error comes only from finish, because that is when the complete document takes its final
  // name.
  EXPECT_EQ(errorOf([&] { e.finish(); }),
            "halvor::io::xdmf::Exporter: cannot write file '" + doc.string() + "': " + std::strerror(EISDIR));
  EXPECT_FALSE(e.documentWritten());
  EXPECT_TRUE(fs::is_directory(doc));
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  // A directory there before the document starts is refused at once.
  xdmf::Exporter late(dir / "run", dir / "run3", 1);
  late.setProxy(g.proxy());
  late.setStep(0, 0.0);
  EXPECT_EQ(errorOf([&] { late.writeGrid(); }),
            "halvor::io::xdmf::Exporter::writeGrid(): Unable to open file '" + doc.string() + "'.: " + std::strerror(EISDIR));
}

// A step the conversion did not complete is left out: the document lists the steps closed before
// it, and only those, whether the exporter is released or abandon is called.
TEST(XdmfExporter, ReleasingAnExporterWithAStepOpenLeavesThatStepOut) {
  TempDir dir;
  TestGrid g = mixedGrid();
  std::vector<double> v(12, 1.0);
  {
    // With a file for each step, the unfinished step 1 has an HDF5 file of its own that can be
    // removed without touching step 0.
    xdmf::Exporter e(dir / "run", 1 | 8);
    e.setProxy(g.proxy());
    e.setStep(0, 0.0);
    e.writeGrid();
    e.closeStep();
    e.setStep(1, 0.5);
    e.linkToGrid(0);
    e.writeField("a", Center::Node, AttributeKind::Scalar, v.data());
    // the conversion stops here on an error: no closeStep, no finish
  }
  EXPECT_EQ(openHdf5Objects(), 0);
  const json doc = parseXdmf(dir / "run.33.xdmf");
  EXPECT_EQ(elements(doc, "Time").size(), 1u);
  // The only field belonged to the step that was dropped, so no attribute may remain.
  EXPECT_EQ(elements(doc, "Attribute").size(), 0u);
  checkAllDataItems(doc, dir.path());
  // The HDF5 file created for the step left out held nothing else and is gone; the closed step's
  // file stays.
  std::vector<std::string> h5Files;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().extension() != ".h5") continue;
    h5Files.push_back(entry.path().filename().string());
    // Opening each remaining file shows that it was left in a readable state.
    EXPECT_TRUE(openRead(entry.path()).valid()) << entry.path();
  }
  EXPECT_EQ(h5Files, std::vector<std::string>{"run_step0.h5"});
}

// A document whose name the file system refuses (one more than its longest file name, while the
// HDF5 file's shorter name fits, as only one file for all steps allows): the error names the
// document and the reason, and the HDF5 file created for the step that no document lists is
// removed.
TEST(XdmfExporter, ADocumentNameTooLongLeavesNoFile) {
  TempDir dir;
  TestGrid g = mixedGrid();
  const long nameMax = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  // Guards the subtraction below: pathconf returns -1 when it gives no limit, and the unsigned
  // difference would then become huge.
  ASSERT_GT(nameMax, 20);
  // With a limit of 255 the base gets 255 - 7 = 248 characters. Adding .33.xdmf gives 256, one too
  // many, while adding .h5 gives 251 and fits.
  const fs::path base = dir / std::string(static_cast<std::size_t>(nameMax) - std::string(".33.xdm").size(), 'x');
  {
    xdmf::Exporter e(base, 1 | 2);
    e.setProxy(g.proxy());
    e.setStep(0, 0.0);
    EXPECT_EQ(errorOf([&] { e.writeGrid(); }), "halvor::io::xdmf::Exporter::writeGrid(): Unable to open file '" +
                                                   base.string() + ".33.xdmf'.: " + std::strerror(ENAMETOOLONG));
    // At the time of the error the HDF5 file already exists, so abandon has something to remove.
    EXPECT_TRUE(fs::exists(base.string() + ".h5"));
    e.abandon();
    EXPECT_EQ(openHdf5Objects(), 0);
  }
  EXPECT_TRUE(fs::is_empty(dir.path())) << fs::directory_iterator(dir.path())->path();
}

TEST(XdmfExporter, AbandonKeepsTheClosedStepsOnly) {
  TempDir dir;
  TestGrid g = mixedGrid();
  std::vector<double> v(12, 1.0);
  xdmf::Exporter e(dir / "run", 1 | 2);
  configure(e, 2);
  e.setProxy(g.proxy());
  for (uint64_t i = 0; i < 2; ++i) {
    e.setStep(i, 0.5 * static_cast<double>(i));
    i == 0 ? e.writeGrid() : e.linkToGrid(0);
    e.writeField("a", Center::Node, AttributeKind::Scalar, v.data());
    e.closeStep();
  }
  // Until it is complete the document is written beside its name.
  EXPECT_FALSE(fs::exists(dir / "run.33.xdmf"));
  std::vector<fs::path> partial;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().extension() == ".part") partial.push_back(entry.path());
  // An assertion rather than an expectation, because the next lines use the first entry.
  ASSERT_EQ(partial.size(), 1u);
  // No longer than the document's own name, so any name the file system takes has a temporary.
  EXPECT_EQ(partial[0].filename().string(), "run.33.part");
  // Taken while both steps are closed and the third has not begun, so it is exactly what must
  // survive the cut.
  const std::string twoSteps = readText(partial[0]);
  e.setStep(2, 1.0);
  e.linkToGrid(0);
  e.writeField("a", Center::Node, AttributeKind::Scalar, v.data());
  // The third step already has a grid and a field, but it was never closed and has to disappear
  // from the document.
  e.abandon();
  EXPECT_TRUE(e.finished());
  EXPECT_EQ(openHdf5Objects(), 0);
  const std::string text = readText(dir / "run.33.xdmf");
  // The two closed steps stand as they were written, then the document end.
  EXPECT_EQ(text, twoSteps + "</Grid>\n</Domain>\n</Xdmf>\n");
  const json doc = parseXdmf(dir / "run.33.xdmf");
  EXPECT_EQ(elements(doc, "Time").size(), 2u);
  checkAllDataItems(doc, dir.path());
  // Both calls are allowed after the end and must not change the file, so cleanup code can call
  // them without asking whether the document is finished.
  e.abandon();  // a finished document stays as it is
  e.finish();
  EXPECT_EQ(readText(dir / "run.33.xdmf"), text);
}

// A document whose only step was cut describes nothing (and ParaView's XDMF 2 reader crashes on
// an empty temporal collection): none is left, nor its temporary.
TEST(XdmfExporter, AbandonAfterTheFirstStepWasCutLeavesNoDocument) {
  TempDir dir;
  TestGrid g = mixedGrid();
  std::vector<double> v(12, 1.0);
  {
    xdmf::Exporter e(dir / "run", 1 | 2);
    e.setProxy(g.proxy());
    e.setStep(0, 0.0);
    e.writeGrid();
    e.writeField("a", Center::Node, AttributeKind::Scalar, v.data());
    // The step has a grid and a field but was never closed. No closed step refers to run.h5, so
    // that file goes as well and the directory ends up empty.
    e.abandon();
    EXPECT_FALSE(e.documentWritten());
  }
  EXPECT_EQ(openHdf5Objects(), 0);
  EXPECT_TRUE(fs::is_empty(dir.path())) << fs::directory_iterator(dir.path())->path();
}

TEST(XdmfExporter, FinishClosesAnOpenStepAndCountsClosedSteps) {
  TempDir dir;
  TestGrid g = mixedGrid();
  xdmf::Exporter e(dir / "run", 1);
  e.setProxy(g.proxy());
  e.setStep(4, 0.0);
  EXPECT_EQ(e.stepsClosed(), 0u);
  e.writeGrid();
  e.setStep(5, 1.0);  // closes step 4
  EXPECT_EQ(e.stepsClosed(), 1u);
  e.linkToGrid(4);
  e.finish();
  // The count belongs to the document being written and returns to zero when that document is
  // finished.
  EXPECT_EQ(e.stepsClosed(), 0u);
  EXPECT_TRUE(e.finished());
  const json doc = parseXdmf(dir / "run.33.xdmf");
  // Walks from the Domain to the collection to its steps: step 4, closed by setStep, and step 5,
  // closed by finish.
  EXPECT_EQ(children(children(children(doc, "Domain").at(0), "Grid").at(0), "Grid").size(), 2u);
  e.finish();  // a second finish leaves the completed document alone
  EXPECT_NO_THROW(parseXdmf(dir / "run.33.xdmf"));
}

TEST(XdmfExporter, TwoGridsGiveTwoDocuments) {
  TempDir dir;
  TestGrid solids = mixedGrid(3), beams;
  beams.refDim = 1;
  // Three nodes on the x axis, one unit apart, give two segments of length 1, as stated in len.
  beams.coordinates = {0, 0, 0, 1, 0, 0, 2, 0, 0};
  beams.add(kvbase::grid::ElementType::Segment2, {0, 1});
  beams.add(kvbase::grid::ElementType::Segment2, {1, 2});
  std::vector<double> len{1.0, 1.0};
  std::vector<fs::path> names;
  {
    xdmf::Exporter e(dir / "run", 1 | 2);
    configure(e, 2);
    for (const TestGrid* g : {&beams, &solids}) {
      e.setProxy(g->proxy());
      for (uint64_t i = 0; i < 3; ++i) {
        // Both grids use the same step numbers in the same file. They do not collide because grid
        // and field groups carry the grid's dimensions, such as grid13 and grid33.
        e.setStep(i, 0.1 * static_cast<double>(i));
        // Step 0 is searched for a grid of the same dimensions, so each grid links to its own
        // first step.
        i == 0 ? e.writeGrid() : e.linkToGrid(0);
        if (g == &beams) i == 0 ? e.writeField("BEAM_length", Center::Cell, AttributeKind::Scalar, len.data())
                                : e.linkField("BEAM_length", Center::Cell, AttributeKind::Scalar, 0);
        e.closeStep();
      }
      names.push_back(e.filename());
      // Releasing the grid before finish is allowed: the document is still completed after the
      // proxy is gone.
      e.unsetProxy();
      e.finish();
    }
  }
  EXPECT_EQ(names, (std::vector<fs::path>{dir / "run.13.xdmf", dir / "run.33.xdmf"}));
  for (const auto& n : names) {
    const json doc = parseXdmf(n);
    EXPECT_EQ(elements(doc, "Time").size(), 3u);
    checkAllDataItems(doc, dir.path());
  }
  H5Id f = openRead(dir / "run.h5");
  EXPECT_TRUE(exists(f.get(), "/d3plot_stp0/grid13/connectivity"));
  EXPECT_TRUE(exists(f.get(), "/d3plot_stp0/grid33/connectivity"));
  // The link stays inside the fields of its own grid, fields13.
  EXPECT_EQ(softValue(f.get(), "/d3plot_stp2/fields13/cell/scalar/BEAM_length"),
            "/d3plot_stp0/fields13/cell/scalar/BEAM_length");
}

TEST(XdmfExporter, AGridWithoutStepsStillGetsAWellFormedDocument) {
  TempDir dir;
  TestGrid g = mixedGrid();
  {
    // The old file must be replaced, not kept or appended to, although no step is ever written.
    std::ofstream old(dir / "run.33.xdmf");
    old << "left over from an earlier run";
  }
  xdmf::Exporter e(dir / "run", 1);
  e.setProxy(g.proxy());
  e.unsetProxy();
  e.finish();
  const json doc = parseXdmf(dir / "run.33.xdmf");
  EXPECT_TRUE(elements(doc, "DataItem").empty());
  // The one Grid is the empty collection itself. Here finish was called and a document is
  // expected, unlike after abandon with no closed step.
  EXPECT_EQ(elements(doc, "Grid").size(), 1u);
}

// Without setProxy there is no document name, and nothing was written, so the destructor must
// neither fail nor create a file.
TEST(XdmfExporter, AnExporterWithoutGridIsReleasedQuietly) {
  TempDir dir;
  { xdmf::Exporter e(dir / "run", 1); }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(XdmfExporter, DefaultAnnotationNamesTheExporter) {
  TempDir dir;
  xdmf::Exporter e(dir / "run", 0);
  EXPECT_EQ(e.annotation().application, "halvor::io::xdmf::Exporter");
  // Host name and creation date depend on the machine and the moment, so they are only required to
  // be present.
  EXPECT_FALSE(e.annotation().hostname.empty());
  EXPECT_FALSE(e.annotation().creationDate.empty());
}

// The boundary-element block exports a state once per grid of the conversion: the same step
// comes again as a step of its own, links to itself, and writes its fields again. Nothing that
// exists is replaced and the document stays valid.
TEST(XdmfExporter, AStepExportedAgainKeepsItsData) {
  TempDir dir;
  // A reference dimension of 2 gives the id 23 in the file and group names below, although the
  // cells are the same as before.
  TestGrid g = mixedGrid(2);
  std::vector<double> first(12 * 3, 1.0), again(12 * 3, 9.0), part(5, 7.0);
  {
    xdmf::Exporter e(dir / "run_bem", 1 | 2);
    e.setProxy(g.proxy());
    for (int pass = 0; pass < 2; ++pass) {
      e.setStep(4, 0.5);
      // Zero closed steps marks the first pass. On the second pass the count is 1, although the
      // step number is 4 again.
      if (e.stepsClosed() == 0) {
        e.writeGrid();
        e.writeField("PartID", Center::Cell, AttributeKind::Scalar, part.data());
      } else {
        // The target is the step's own number, so the link would point to itself if it were really
        // created.
        e.linkToGrid(4);
        e.linkField("PartID", Center::Cell, AttributeKind::Scalar, 4);
      }
      e.writeField("D3PL_Surface_Displacement", Center::Node, AttributeKind::Vector,
                   pass == 0 ? first.data() : again.data());
      e.closeStep();
    }
  }
  const json doc = parseXdmf(dir / "run_bem.23.xdmf");
  // The document lists both passes as steps, even though they share one group in the HDF5 file.
  EXPECT_EQ(elements(doc, "Time").size(), 2u);
  checkAllDataItems(doc, dir.path());
  H5Id f = openRead(dir / "run_bem.h5");
  // The group must still be the original; a soft link put in its place would refer to itself and
  // lose the grid.
  EXPECT_EQ(linkType(f.get(), "/step4/grid23"), H5L_TYPE_HARD);
  // The second pass offered 9.0 everywhere, but the values of the first pass stay.
  EXPECT_EQ(readDataset<double>(f.get(), "/step4/fields23/node/vector/D3PL_Surface_Displacement"), first);
  EXPECT_EQ(readDataset<double>(f.get(), "/step4/fields23/cell/scalar/PartID"), part);
}

// The document's own writes fail (a file-size limit in a forked child) at every kind of place:
// in a step's grid lines, in its items, at its end and at the document's end. Whatever is left is
// well-formed, lists whole steps only, every one of them resolves, and no temporary stays.
TEST(XdmfExporter, ADocumentWriteThatFailsLeavesWholeStepsOrNoDocument) {
  TempDir probe;
  Conversion conv;
  TestGrid g = mixedGrid();
  // Thirty steps into one file each. Annotation, times and values are fixed and the DataItems hold
  // no directory, so every run aims at the same document bytes and sizes measured once hold for
  // all runs.
  const auto run = [&](const fs::path& dir) {
    xdmf::Exporter e(dir / "run", ExportMode::Temporal | ExportMode::MultiFile);
    configure(e, 99);
    e.setProxy(g.proxy());
    for (uint64_t i = 0; i < 30; ++i) conv.step(e, i, 0, 0.5 * static_cast<double>(i));
    e.finish();
  };
  // A limit of 1 GiB is never reached, so this run gives the reference. The result |0 means no
  // error text and no HDF5 object left open.
  ASSERT_EQ(inLimitedChild(1 << 30, [&] { run(probe.path()); }), "|0");
  const uintmax_t whole = fs::file_size(probe / "run.33.xdmf");
  uintmax_t largestStepFile = 0;
  for (const auto& entry : fs::directory_iterator(probe.path()))
    if (entry.path().extension() == ".h5") largestStepFile = std::max(largestStepFile, entry.file_size());
  // The last five steps' lines, at a stride that is no divisor of a line; the step files stay
  // below every limit, so the document is the file that meets it.
  const uintmax_t from = whole - whole / 6;
  // Without this a step's HDF5 file could hit the limit first, and the sweep would test the wrong
  // file.
  ASSERT_LT(largestStepFile, from);
  // Where the complete document's steps end.
  const std::string complete = readText(probe / "run.33.xdmf");
  std::vector<uintmax_t> stepEnds;
  // The closing tag with its line break has 8 characters, so at + 8 is the offset just behind a
  // step. The collection closes with the same tag and adds the last entry.
  for (auto at = complete.find("</Grid>\n"); at != std::string::npos; at = complete.find("</Grid>\n", at + 1))
    stepEnds.push_back(at + 8);
  std::vector<uintmax_t> limits;
  // Each limit stops the document at a different byte, so the failure falls on different kinds of
  // lines.
  for (uintmax_t limit = from; limit < whole; limit += 173) limits.push_back(limit);
  limits.push_back(whole - 1);  // in the document's last line
  limits.push_back(whole);      // it fits
  std::set<std::size_t> stepsLeft;
  for (const uintmax_t limit : limits) {
    TempDir dir;
    const std::string result = inLimitedChild(limit, [&] { run(dir.path()); });
    if (limit < whole) {
      // The error must end with the system's reason for a file that is too large, followed by |0:
      // even after the failure no HDF5 object is open.
      EXPECT_TRUE(result.ends_with(": " + std::string(std::strerror(EFBIG)) + "|0")) << limit << ": " << result;
      EXPECT_NE(result.find("'" + (dir / "run.33.xdmf").string() + "'"), std::string::npos) << result;
    }
    for (const auto& entry : fs::directory_iterator(dir.path()))
      EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    // Having no document is acceptable only if a whole step ends just below the limit. The closing
    // lines take 26 bytes (8 + 10 + 8), and the 64 allowed here covers them.
    if (!fs::exists(dir / "run.33.xdmf")) {
      // Cutting the failed step makes room for the document's end, unless the limit leaves less
      // than that end after the last whole step.
      EXPECT_TRUE(std::any_of(stepEnds.begin(), stepEnds.end(),
                              [&](uintmax_t end) { return end <= limit && limit < end + 64; }))
          << "no document left at " << limit << ": " << result;
      stepsLeft.insert(0);
      continue;
    }
    json doc;
    ASSERT_NO_THROW(doc = parseXdmf(dir / "run.33.xdmf")) << limit;
    checkAllDataItems(doc, dir.path());  // every DataItem opens, with its size and type
    // Each step has one Time and the collection has none, so this counts the steps.
    const auto grids = elements(doc, "Time");
    stepsLeft.insert(grids.size());
    // A whole step holds its grid and all eight items.
    EXPECT_EQ(elements(doc, "Attribute").size(), 8 * grids.size()) << limit;
  }
  // The sweep met documents of several lengths, and one it could not complete.
  EXPECT_GE(stepsLeft.size(), 3u);
  EXPECT_TRUE(stepsLeft.contains(0));
}

// A part's field written as an indicator (its ranges of ones) is named in the document exactly as
// the same field written from its values, and reads back as those values: on a grid too small to
// be chunked (the mixed grid's cells) and on one large enough (a grid of many points, by node).
TEST(XdmfExporter, AnIndicatorFieldIsDocumentedAsTheFieldOfItsValues) {
  TempDir dir;
  TestGrid cells = mixedGrid();
  TestGrid points;
  points.refDim = 0;
  // Three chunks' worth of points, so that the node field is large enough for chunked storage.
  const uint64_t numPoints = 3 * h5::indicatorChunkValues;
  points.coordinates.assign(3 * numPoints, 0.5);
  for (uint64_t n = 0; n < numPoints; ++n) points.add(kvbase::grid::ElementType::Point, {static_cast<int64_t>(n)});
  // Holds the same field in both forms. Ranges include their start and exclude their end: {1, 3}
  // and {4, 5} mark cells 1, 2 and 4, giving 0, 1, 1, 0, 1. The grid is held by reference and has
  // to outlive the entry.
  struct Marked {
    const TestGrid& grid;
    Center center;
    std::vector<h5::IndexRange> ones;
    std::vector<double> values;
  };
  std::vector<double> nodeValues(numPoints, 0.0);
  std::fill(nodeValues.begin() + 10, nodeValues.begin() + 20, 1.0);
  const Marked marked[] = {{cells, Center::Cell, {{1, 3}, {4, 5}}, {0, 1, 1, 0, 1}},
                           {points, Center::Node, {{10, 20}}, nodeValues}};
  // Makes sure that the two cases really take different storage paths; otherwise the test could
  // pass without reaching chunked data.
  ASSERT_FALSE(h5::indicatorStoredChunked(marked[0].ones, 5));
  ASSERT_TRUE(h5::indicatorStoredChunked(marked[1].ones, numPoints));
  for (const bool indicator : {false, true}) {
    const fs::path out = dir / (indicator ? "indicator" : "values");
    fs::create_directories(out);
    xdmf::Exporter e(out / "run", ExportMode::Temporal | ExportMode::SingleFile);
    configure(e);
    for (const Marked& m : marked) {
      e.setProxy(m.grid.proxy());
      for (uint64_t step = 0; step < 2; ++step) {
        e.setStep(step, 0.5 * static_cast<double>(step));
        // Linking comes first because it is the same for both variants: a linked indicator is
        // treated as an ordinary scalar field.
        if (step > 0) {
          e.linkToGrid(0);
          e.linkField("Part1(left)", m.center, AttributeKind::Scalar, 0);
        } else if (indicator) {
          e.writeGrid();
          e.writeIndicatorField("Part1(left)", m.center, m.ones);
        } else {
          e.writeGrid();
          e.writeField("Part1(left)", m.center, AttributeKind::Scalar, m.values.data());
        }
        e.closeStep();
      }
      // Each grid gets its own document from the same exporter, so the document is finished and
      // the proxy released before the next grid is set.
      e.finish();
      e.unsetProxy();
    }
  }
  H5Id f = openRead(dir / "indicator" / "run.h5");
  for (const Marked& m : marked) {
    const std::string document = "run." + kvbase::grid::gridId(m.grid.proxy()) + ".xdmf";
    // Both runs use the base name run and the same annotation, so the documents must match byte
    // for byte, whichever way the field was stored.
    EXPECT_EQ(readText(dir / "indicator" / document), readText(dir / "values" / document)) << document;
    const json doc = parseXdmf(dir / "indicator" / document);
    const auto items = checkAllDataItems(doc, dir / "indicator");
    for (const auto& grid : elements(doc, "Grid")) {
      // The search also returns the enclosing collection, which has no Time of its own and no
      // field to read.
      if (children(grid, "Time").empty()) continue;
      const std::string text = itemText(attributes(grid).at("Part1(left)"));
      // The part after the colon is the dataset's path. At step 1 it names the dataset of step 0,
      // so both steps must give the same values.
      EXPECT_EQ(readDataset<double>(f.get(), text.substr(text.find(':') + 1)), m.values) << text;
    }
  }
}
