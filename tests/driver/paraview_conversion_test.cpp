// Converted real databases opened with ParaView's three XDMF readers ("XDMF Reader" of the XDMF 2
// library, "Xdmf3ReaderT" and "Xdmf3ReaderS" of the XDMF 3 library) where ParaView is installed
// (Debian package paraview, pvpython); skipped, saying so, where it is not. Every step must load
// with its grid and arrays and without a reader error on standard error, and at the first and the
// last state what the reader shows (tensor components, beam fields, part fields) must equal the
// words of the database, read independently of the converter. A synthetic model of many elements
// in several parts shows the part fields stored chunked (only the chunks holding a 1 written) read
// by every reader as the parts' elements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/synthetic_model.hpp"
#include "driver/process.hpp"
#include "tests/driver/d3plot_oracle.hpp"
#include "tests/driver/output_check.hpp"
#include "tests/support/paraview.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path dataDir = MIROVELL_SHARED_DATA_DIR;

using mirovell::test::findParaView;

// One element field as the solver stores it: `components` words at `offset` of each element
// record, at `points` integration points `pointStride` words apart (their mean is the AVR_ field
// the conversion writes).
struct ElementField {
  int refDim;
  const char* name;
  int offset;
  int components;  // 1, or 6 for a symmetric tensor in the solver's order XX YY ZZ XY YZ ZX
  int points = 1;
  int pointStride = 0;
};

struct Case {
  const char* folder;
  bool split;
  const char* reader;
  std::vector<ElementField> fields;
  bool lastStateOnly = false;  // the last state alone: a static document without steps
  bool synthetic = false;      // the synthetic model below instead of a folder of the shared data
};

// Ten solid parts of 3200 solids each (two layers of the block), one shell and one beam part, three
// states: the solid parts' fields are chunked, the others contiguous.
bench::ModelSize syntheticSize() {
  bench::ModelSize size;
  size.nx = 40;
  size.ny = 40;
  size.nz = 20;
  size.solidParts = 10;
  size.states = 3;
  size.statesPerFile = 2;
  return size;
}

// The storage layout of the dataset each part indicator ("Part...", not "PartID") of the document's
// first step names.
std::map<std::string, H5D_layout_t> partLayouts(const fs::path& dir, const fs::path& document) {
  std::map<std::string, H5D_layout_t> layouts;
  const outcheck::Document doc = outcheck::parseXdmf(document);
  for (const auto& a : doc.steps.at(0).attributes) {
    if (a.name.rfind("Part", 0) != 0 || a.name == "PartID") continue;
    const auto [file, path] = outcheck::splitRef(dir, a.item.ref);
    outcheck::Id f(H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    outcheck::Id d(H5Dopen2(f.get(), path.c_str(), H5P_DEFAULT), H5Dclose);
    outcheck::Id create(H5Dget_create_plist(d.get()), H5Pclose);
    layouts[a.name] = H5Pget_layout(create.get());
  }
  return layouts;
}

// Row-major 3x3 entry k of a symmetric tensor taken from the solver's six words.
constexpr int symmetricWord[9] = {0, 3, 5, 3, 1, 4, 5, 4, 2};

int64_t recordWidth(const oracle::Database& db, int refDim) {
  return refDim == 3 ? db.NV3D : refDim == 2 ? db.NV2D : db.NV1D;
}
int64_t sectionStart(const oracle::Database& db, int refDim) {
  return refDim == 3 ? db.solidStart() : refDim == 2 ? db.shellStart() : db.beamStart();
}
const oracle::Records& records(const oracle::Database& db, int refDim) {
  return refDim == 3 ? db.solids : refDim == 2 ? db.shells : db.beams;
}

// What the database says an element field shows: components x elements values.
std::vector<double> expectedValues(const oracle::Database& db, std::size_t state, const ElementField& f) {
  const int64_t count = records(db, f.refDim).count, width = recordWidth(db, f.refDim);
  const int shown = f.components == 6 ? 9 : f.components;
  std::vector<double> out;
  for (int64_t e = 0; e < count; ++e) {
    for (int c = 0; c < shown; ++c) {
      const int word = f.components == 6 ? symmetricWord[c] : c;
      double sum = 0;
      for (int p = 0; p < f.points; ++p)
        sum += db.stateWord(state, sectionStart(db, f.refDim) + e * width + f.offset + p * f.pointStride + word);
      out.push_back(sum / f.points);
    }
  }
  return out;
}

bool near(double a, double b) { return a == b || std::fabs(a - b) <= 1e-12 * std::max(std::fabs(a), std::fabs(b)); }

const json& shown(const json& step, const std::string& name) {
  static const json none;
  if (!step.contains("values") || !step["values"].contains(name)) return none;
  return step["values"][name];
}

void expectField(const oracle::Database& db, std::size_t state, const json& step, const ElementField& f) {
  SCOPED_TRACE(f.name);
  const json& a = shown(step, f.name);
  ASSERT_FALSE(a.is_null()) << "the reader shows no array " << f.name;
  EXPECT_EQ(a["center"], "cell");
  EXPECT_EQ(a["components"], f.components == 6 ? 9 : f.components);
  const auto values = a["data"].get<std::vector<double>>();
  const std::vector<double> expected = expectedValues(db, state, f);
  ASSERT_EQ(values.size(), expected.size());
  std::size_t wrong = 0, first = 0;
  for (std::size_t k = 0; k < values.size(); ++k)
    if (!near(values[k], expected[k]) && wrong++ == 0) first = k;
  EXPECT_EQ(wrong, 0u) << "first at value " << first << ": shown " << values[first] << ", database "
                       << expected[first];
}

// The part fields: "PartID" and one 0/1 field per part ("Part..."). Every indicator marks exactly
// the elements of one material of the element records, the indicators cover every element once,
// and "PartID" is one id per material, different for different materials.
void expectPartFields(const oracle::Database& db, int refDim, const json& step) {
  const oracle::Records& rec = records(db, refDim);
  std::vector<int64_t> material(static_cast<std::size_t>(rec.count));
  for (int64_t e = 0; e < rec.count; ++e) material[static_cast<std::size_t>(e)] = rec.at(e, rec.width - 1);
  const json& partId = shown(step, "PartID");
  ASSERT_FALSE(partId.is_null()) << "the reader shows no PartID";
  const auto ids = partId["data"].get<std::vector<double>>();
  ASSERT_EQ(ids.size(), material.size());
  std::map<int64_t, double> idOfMaterial;
  for (std::size_t e = 0; e < ids.size(); ++e) {
    const auto [it, added] = idOfMaterial.emplace(material[e], ids[e]);
    EXPECT_EQ(it->second, ids[e]) << "element " << e << " of material " << material[e];
  }
  std::set<double> distinct;
  for (const auto& [m, id] : idOfMaterial) distinct.insert(id);
  EXPECT_EQ(distinct.size(), idOfMaterial.size()) << "two materials share a PartID";

  std::vector<int> cover(material.size(), 0);
  std::set<int64_t> marked;
  for (const auto& [name, a] : step["values"].items()) {
    if (name.rfind("Part", 0) != 0 || name == "PartID" || a["center"] != "cell") continue;
    SCOPED_TRACE(name);
    const auto values = a["data"].get<std::vector<double>>();
    ASSERT_EQ(values.size(), material.size());
    std::set<int64_t> materials;
    for (std::size_t e = 0; e < values.size(); ++e) {
      EXPECT_TRUE(values[e] == 0.0 || values[e] == 1.0) << values[e];
      if (values[e] == 1.0) {
        materials.insert(material[e]);
        ++cover[e];
      }
    }
    ASSERT_EQ(materials.size(), 1u) << "an indicator must mark the elements of one material";
    const int64_t m = *materials.begin();
    EXPECT_TRUE(marked.insert(m).second) << "material " << m << " marked twice";
    for (std::size_t e = 0; e < values.size(); ++e) EXPECT_EQ(values[e] == 1.0, material[e] == m) << e;
  }
  EXPECT_EQ(marked.size(), idOfMaterial.size());
  EXPECT_TRUE(std::all_of(cover.begin(), cover.end(), [](int c) { return c == 1; }));
}

class ParaViewConversion : public ::testing::TestWithParam<Case> {};

TEST_P(ParaViewConversion, EveryReaderShowsTheDatabasesValues) {
  const fs::path paraview = findParaView();
  if (paraview.empty()) GTEST_SKIP() << "ParaView (pvpython or pvbatch) is not installed";
  const Case& c = GetParam();
  if (!c.synthetic && !fs::exists(dataDir)) GTEST_SKIP() << "shared data folder " << dataDir << " is absent";
  mirovell::test::TempDir tmp("paraview");
  fs::path root = dataDir / c.folder / "d3plot";
  if (c.synthetic) {
    fs::create_directories(tmp / "db");
    root = bench::writeSyntheticModel(tmp / "db", syntheticSize()).root();
  }
  const oracle::Database db(root);
  ASSERT_FALSE(db.states.empty());
  app::ConverterArguments args;
  args.split = c.split;
  if (c.lastStateOnly) args.timeStep = static_cast<int32_t>(db.states.size() - 1);
  args.outbasename = tmp / "run";
  std::ostringstream report;
  ASSERT_NO_THROW(app::process(root, {"mirovell-test", "host", "user", "today"}, args, report));

  // The states each document holds, in order.
  std::vector<std::size_t> states;
  for (std::size_t s = c.lastStateOnly ? db.states.size() - 1 : 0; s < db.states.size(); ++s) states.push_back(s);
  std::set<int> checkedFields;
  for (int refDim = 1; refDim <= 3; ++refDim) {
    if (oracle::expectedGrid(db, refDim).numElements == 0) continue;
    const fs::path doc = tmp / ("run." + std::to_string(refDim) + "3.xdmf");
    SCOPED_TRACE(doc.string());
    ASSERT_TRUE(fs::exists(doc));
    const auto r = mirovell::test::checkWithParaView(paraview, c.reader, doc);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("XDMF Error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ERR|"), std::string::npos) << r.err;
    const json& result = r.result;
    ASSERT_TRUE(result.contains("steps")) << r.out;
    ASSERT_EQ(result["steps"].size(), states.size());
    if (c.synthetic) {
      // The solid parts lie in layers: their fields are chunked; the one part of the shells and of
      // the beams fills its grid and stays contiguous.
      const auto layouts = partLayouts(tmp.path(), doc);
      EXPECT_EQ(layouts.size(), refDim == 3 ? 10u : 1u);
      for (const auto& [name, layout] : layouts) EXPECT_EQ(layout, refDim == 3 ? H5D_CHUNKED : H5D_CONTIGUOUS) << name;
    }
    const auto grid = oracle::expectedGrid(db, refDim);
    for (std::size_t k = 0; k < states.size(); ++k) {
      const json& step = result["steps"][k];
      SCOPED_TRACE("state " + std::to_string(states[k]));
      EXPECT_EQ(step["cells"].get<int64_t>(), grid.numElements);
      EXPECT_EQ(step["points"].get<std::size_t>(), grid.nodes.size());
      const auto point = step["point"].get<std::vector<std::string>>();
      const auto cell = step["cell"].get<std::vector<std::string>>();
      EXPECT_NE(std::find(point.begin(), point.end(), "globalDynaNodeIds"), point.end()) << step.dump();
      EXPECT_NE(std::find(point.begin(), point.end(), db.IU != 0 ? "DeformedState" : "Temperature"), point.end());
      EXPECT_NE(std::find(cell.begin(), cell.end(), "PartID"), cell.end());
      if (k != 0 && k + 1 != states.size()) continue;
      ASSERT_TRUE(step.contains("values")) << "no values at step " << k;
      expectPartFields(db, refDim, step);
      for (std::size_t f = 0; f < c.fields.size(); ++f) {
        if (c.fields[f].refDim != refDim) continue;
        expectField(db, states[k], step, c.fields[f]);
        checkedFields.insert(static_cast<int>(f));
      }
    }
  }
  EXPECT_EQ(checkedFields.size(), c.fields.size()) << "a field of the case has no grid";
}

// Solid records of the ansys and fehm databases: 6 stress words, plastic strain, and with NEIPH = 6
// the six true-strain words. Shell records of fehm (three layers, strains): stress of the mid layer
// at 0, outer strain at 38. Beam records: six resultants, then five words per integration point.
const std::vector<ElementField> ansysSolid{{3, "Stress", 0, 6}, {3, "PlasticStrain", 6, 1}};
const std::vector<ElementField> ansysBeamSolid{
    {3, "Stress", 0, 6},          {3, "TrueStrain(NEIPH)", 7, 6},          {1, "Axial force", 0, 1},
    {1, "AVR_Axial stress", 6, 1, 3, 5}, {1, "AVR_RS shear stress", 7, 1, 3, 5}, {1, "AVR_TR shear stress", 8, 1, 3, 5}};
const std::vector<ElementField> fehm{
    {3, "Stress", 0, 6}, {3, "TrueStrain(NEIPH)", 7, 6}, {2, "Stress(mid)", 0, 6}, {2, "Strain(outer)", 38, 6}};
const std::vector<ElementField> beamip{{1, "Axial force", 0, 1}, {1, "AVR_Axial stress", 6, 1, 4, 5}};
// lasso_simple: one state; its shell layers hold 19 history words after stress and plastic strain.
const std::vector<ElementField> lassoSimple{{2, "Stress(mid)", 0, 6}};
// The synthetic model: six stresses and the plastic strain per solid, six resultants per beam.
const std::vector<ElementField> synthetic{{3, "Stress", 0, 6}, {3, "PlasticStrain", 6, 1}, {1, "Axial force", 0, 1}};

INSTANTIATE_TEST_SUITE_P(
    SharedData, ParaViewConversion,
    ::testing::Values(Case{"ansys_solid", false, "XDMFReader", ansysSolid},
                      Case{"ansys_solid", true, "XDMFReader", ansysSolid},
                      Case{"ansys_solid", false, "Xdmf3ReaderT", ansysSolid},
                      Case{"ansys_solid", false, "Xdmf3ReaderS", ansysSolid},
                      Case{"ansys_beam_solid", false, "XDMFReader", ansysBeamSolid},
                      Case{"ansys_beam_solid", true, "Xdmf3ReaderT", ansysBeamSolid},
                      Case{"ansys_beam_solid", false, "Xdmf3ReaderS", ansysBeamSolid},
                      Case{"fehm_d3plot_d3part", true, "XDMFReader", fehm},
                      Case{"fehm_d3plot_d3part", false, "Xdmf3ReaderT", fehm},
                      Case{"fehm_d3plot_d3part", false, "Xdmf3ReaderS", fehm},
                      Case{"lasso_beamip", false, "XDMFReader", beamip},
                      Case{"ansys_beam_solid", false, "Xdmf3ReaderS", ansysBeamSolid, true},
                      Case{"lasso_simple", false, "XDMFReader", lassoSimple},
                      Case{"lasso_node_temperature", true, "Xdmf3ReaderT", {}},
                      Case{"synthetic_parts", false, "XDMFReader", synthetic, false, true},
                      Case{"synthetic_parts", true, "XDMFReader", synthetic, false, true},
                      Case{"synthetic_parts", false, "Xdmf3ReaderT", synthetic, false, true},
                      Case{"synthetic_parts", true, "Xdmf3ReaderS", synthetic, false, true}),
    [](const ::testing::TestParamInfo<Case>& info) {
      return std::string(info.param.folder) + (info.param.split ? "_split_" : "_single_") + info.param.reader +
             (info.param.lastStateOnly ? "_lastState" : "");
    });

}  // namespace
