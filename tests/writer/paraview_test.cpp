// Opens the exporter's documents with ParaView's XDMF readers (XDMF 2 and XDMF 3) when ParaView
// is installed (Debian package paraview, pvpython); skips, saying so, otherwise. Each reader must
// show every step with the values that were written, component by component.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/paraview.hpp"
#include "tests/writer/writer_support.hpp"
#include "writer/xdmf_exporter.hpp"

using namespace halvor::io;
using namespace writer_test;
using nlohmann::json;

namespace {

using mirovell::test::findParaView;

// The mode goes to the Exporter as raw bits and, normalised, decides the number of steps. The name
// ends up in the test's name, so it has to be unique and made of letters, digits and underscores.
struct ReaderCase {
  const char* reader;
  uint8_t mode;
  const char* name;
};

}  // namespace

class ParaViewReaders : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ParaViewReaders, OpenEveryStepWithAllArrays) {
  const fs::path paraview = findParaView();
  if (paraview.empty()) GTEST_SKIP() << "ParaView (pvpython or pvbatch) is not installed";
  const ExportMode mode = ExportMode::normalised(GetParam().mode);
  TempDir dir;
  TestGrid g = mixedGrid();
  // Sized for mixedGrid(): five cells take five part numbers, twelve nodes take 36 displacement
  // components.
  std::vector<double> part{1, 2, 3, 4, 5}, disp(12 * 3, 0.0), stress;
  // A symmetric tensor per cell, written in full, row by row; each cell's differ.
  for (int cell = 0; cell < 5; ++cell)
    for (double v : {1, 4, 6, 4, 2, 5, 6, 5, 3}) stress.push_back(v + 10.0 * cell);
  std::vector<int64_t> ids(12);
  std::iota(ids.begin(), ids.end(), 1000);
  // A document that is not temporal holds a single state, so only the temporal modes get a second
  // and third step to link from.
  const int steps = mode.isTemporal() ? 3 : 1;
  {
    // The exporter lives in its own block so that it is finished and destroyed before ParaView
    // opens its files from another process.
    xdmf::Exporter e(dir / "run", GetParam().mode);
    e.setStepPrefix("d3plot_stp");
    e.setNumberOfSteps(10);
    e.setProxy(g.proxy());
    for (int i = 0; i < steps; ++i) {
      // Close times that six significant digits would merge.
      e.setStep(static_cast<uint64_t>(i), 1.0 + 1e-9 * i);
      // The expected values below use the same product, 0.1 times the step number, so the doubles
      // can be compared exactly.
      for (double& d : disp) d = 0.1 * i;
      if (i == 0) {
        e.writeGrid();
        e.writeField("PartID", Center::Cell, AttributeKind::Scalar, part.data());
        e.writeField("globalDynaNodeIds", Center::Node, AttributeKind::Scalar, ids.data());
      } else {
        // Later steps hold links instead of data, so the reader has to show arrays that were
        // stored at step 0.
        e.linkToGrid(0);
        e.linkField("PartID", Center::Cell, AttributeKind::Scalar, 0);
        e.linkField("globalDynaNodeIds", Center::Node, AttributeKind::Scalar, 0);
      }
      e.writeField("Displacement", Center::Node, AttributeKind::Vector, disp.data());
      e.writeField("Stress", Center::Cell, AttributeKind::Tensor, stress.data());
      e.closeStep();
    }
    e.unsetProxy();
    e.finish();
  }
  // The 33 in the document's name is the grid's reference dimension followed by its space
  // dimension, both 3 here.
  const auto r = mirovell::test::checkWithParaView(paraview, GetParam().reader, dir / "run.33.xdmf");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // An exit status of zero does not rule out messages logged on the way, so the error output is
  // searched too.
  EXPECT_EQ(r.err.find("XDMF Error"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("ERR|"), std::string::npos) << r.err;
  const json& result = r.result;
  ASSERT_TRUE(result.contains("steps")) << r.out;
  ASSERT_EQ(result["steps"].size(), static_cast<size_t>(steps)) << result.dump();
  for (size_t k = 0; k < result["steps"].size(); ++k) {
    const json& s = result["steps"][k];
    SCOPED_TRACE(s.dump());
    EXPECT_EQ(s["points"], 12);
    EXPECT_EQ(s["cells"], 5);
    // The names are expected in sorted order, not in the order written: capitals sort first, so
    // Displacement comes before globalDynaNodeIds.
    EXPECT_EQ(s["point"], (json{"Displacement", "globalDynaNodeIds"}));
    EXPECT_EQ(s["cell"], (json{"PartID", "Stress"}));
    EXPECT_EQ(s["components"]["Displacement"], 3);
    EXPECT_EQ(s["components"]["Stress"], 9);
    // poly-vertex, poly-line, triangle, quadrilateral, hexahedron
    EXPECT_EQ(s["cellTypes"], (json{2, 4, 5, 9, 12}));
    // Values are compared at the first and the last step only: of three steps, k = 1 stops here,
    // while a single step is both first and last.
    if (k != 0 && k + 1 != result["steps"].size()) continue;
    ASSERT_TRUE(s.contains("values"));
    const json& v = s["values"];
    std::vector<double> shownIds;
    for (int64_t id : ids) shownIds.push_back(static_cast<double>(id));
    std::vector<double> shownDisp(12 * 3, 0.1 * static_cast<double>(k));
    EXPECT_EQ(v["Stress"]["data"].get<std::vector<double>>(), stress);
    EXPECT_EQ(v["PartID"]["data"].get<std::vector<double>>(), part);
    EXPECT_EQ(v["globalDynaNodeIds"]["data"].get<std::vector<double>>(), shownIds);
    EXPECT_EQ(v["Displacement"]["data"].get<std::vector<double>>(), shownDisp);
  }
}

// The mode bits are 1 temporal, 2 single file, 4 static and 8 multiple files. Xdmf3ReaderT gets
// the temporal documents and Xdmf3ReaderS the static one, while XDMFReader gets all three kinds.
INSTANTIATE_TEST_SUITE_P(
    Writer, ParaViewReaders,
    ::testing::Values(ReaderCase{"XDMFReader", 1 | 2, "Xdmf2TemporalSingleFile"},
                      ReaderCase{"XDMFReader", 1 | 8, "Xdmf2TemporalMultiFile"},
                      ReaderCase{"XDMFReader", 4 | 2, "Xdmf2StaticSingleFile"},
                      ReaderCase{"Xdmf3ReaderT", 1 | 2, "Xdmf3TemporalSingleFile"},
                      ReaderCase{"Xdmf3ReaderT", 1 | 8, "Xdmf3TemporalMultiFile"},
                      ReaderCase{"Xdmf3ReaderS", 4 | 2, "Xdmf3StaticSingleFile"}),
    [](const auto& info) { return std::string(info.param.name); });
