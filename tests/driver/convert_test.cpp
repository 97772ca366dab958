// Converts the solver's own databases in every export mode and checks the output against the
// words of the database, read independently of the converter.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/process.hpp"
#include "reader/base/diagnostics.hpp"
#include "tests/driver/d3plot_oracle.hpp"
#include "tests/driver/output_check.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path dataDir = MIROVELL_SHARED_DATA_DIR;

app::AnnotationInfo testInfo() { return {"mirovell-test", "testhost", "tester", "today"}; }

// A copy of the real database in `folder` (but its file `except`) in the new folder `into`.
void copyDatabase(const std::string& folder, const fs::path& into, const fs::path& except = {}) {
  fs::create_directories(into);
  for (const auto& e : fs::directory_iterator(dataDir / folder))
    if (e.path().filename() != except) fs::copy_file(e.path(), into / e.path().filename());
}

bool near(double a, double b, double rel = 1e-5) {
  return std::fabs(a - b) <= rel * std::max({std::fabs(a), std::fabs(b), 1e-30});
}

// Every DataItem of a document names a dataset of the declared size and of the declared type.
void checkItem(const fs::path& dir, const outcheck::Item& item, const std::string& what) {
  SCOPED_TRACE(what + " " + item.ref);
  outcheck::Resolved r;
  ASSERT_NO_THROW(r = outcheck::resolve(dir, item.ref));
  EXPECT_EQ(r.count, item.count());
  EXPECT_EQ(outcheck::typeMismatch(item, r), "");
  if (item.numberType.empty()) {
    // A reader takes an undeclared item as 4-byte floats.
    EXPECT_EQ(r.typeClass, H5T_FLOAT);
    EXPECT_EQ(r.typeSize, 4u);
    return;
  }
  const std::size_t precision = item.precision.empty() ? 4 : std::stoul(item.precision);
  EXPECT_EQ(r.typeSize, precision);
  if (item.numberType == "Float") {
    EXPECT_EQ(r.typeClass, H5T_FLOAT);
  } else if (item.numberType == "Int") {
    EXPECT_EQ(r.typeClass, H5T_INTEGER);
    EXPECT_EQ(r.sign, H5T_SGN_2);
  } else if (item.numberType == "UInt") {
    EXPECT_EQ(r.typeClass, H5T_INTEGER);
    EXPECT_EQ(r.sign, H5T_SGN_NONE);
  } else {
    ADD_FAILURE() << "unknown NumberType " << item.numberType;
  }
}

void checkAllItems(const fs::path& dir, const outcheck::Document& doc) {
  for (std::size_t s = 0; s < doc.steps.size(); ++s) {
    const auto& step = doc.steps[s];
    checkItem(dir, step.topology, "step " + std::to_string(s) + " topology");
    checkItem(dir, step.geometry, "step " + std::to_string(s) + " geometry");
    for (const auto& a : step.attributes) checkItem(dir, a.item, "step " + std::to_string(s) + " " + a.name);
  }
}

// XDMF documents below `dir` (the conversion's output directory).
std::set<std::string> xdmfFiles(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".xdmf") names.insert(e.path().filename().string());
  return names;
}

struct RealDb {
  const char* folder;
  const char* root;
  const char* refusal;  // nullptr: converted; otherwise a text the error must contain
};

// What the converter does with each database of the shared data: every database it does not
// refuse is converted; the refused ones name their reason.
const RealDb realDatabases[] = {
    {"ansys_solid", "d3plot", nullptr},
    {"ansys_beam_solid", "d3plot", nullptr},
    {"fehm_d3plot_d3part", "d3plot", nullptr},
    {"lasso_beamip", "d3plot", nullptr},
    {"lasso_node_temperature", "d3plot", nullptr},
    {"lasso_simple", "d3plot", nullptr},
    {"lasso_solid_int", "d3plot", nullptr},
    // Hand-edited upstream: continuations 01, 02, 10, 11, 12, 22, 100. The states of the files the
    // numbers skip are missing, which the family's numbering shows.
    {"lasso_order_gaps", "d3plot", "/lasso_order_gaps/d3plot03': '"},
    {"fehm_d3plot_d3part", "d3part", "Input (INUM = 5) is not a valid d3plot file. Contact "},
    {"lasso_sph_r712", "d3plot", "AddressHandler::sizeNMSPH:Not fully implemented!"},
    {"lasso_sph_r712_histvar2", "d3plot", "AddressHandler::sizeNMSPH:Not fully implemented!"},
    {"lasso_sph_r931", "d3plot", "AddressHandler::sizeNMSPH:Not fully implemented!"},
    {"lasso_sph_r931_histvar2", "d3plot", "AddressHandler::sizeNMSPH:Not fully implemented!"},
    {"lasso_sph_r1221", "d3plot", "AddressHandler::sizeNMSPH:Not fully implemented!"},
    {"lasso_sph_r1221_histvar2", "d3plot", "AddressHandler::sizeNMSPH:Not fully implemented!"},
    {"ansys_birdstrike_sph_incomplete", "d3plot", "AddressHandler::sizeNMSPH:Not fully implemented!"},
};

enum class Mode { Default, Split, SingleStep, Stride };
const char* modeName(Mode m) {
  switch (m) {
    case Mode::Default: return "default";
    case Mode::Split: return "split";
    case Mode::SingleStep: return "single";
    case Mode::Stride: return "stride";
  }
  return "?";
}

struct Case {
  RealDb db;
  Mode mode;
};

std::vector<Case> acceptedCases() {
  std::vector<Case> cases;
  for (const RealDb& db : realDatabases) {
    if (db.refusal != nullptr) continue;
    for (Mode m : {Mode::Default, Mode::Split, Mode::SingleStep, Mode::Stride}) cases.push_back({db, m});
  }
  return cases;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = std::string(info.param.db.folder) + "_" + info.param.db.root + "_" + modeName(info.param.mode);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// The first nodal section of a state: name, components.
struct NodalField {
  std::string name;
  int components;
};
NodalField firstNodalField(const oracle::Database& db) {
  if (db.IU != 0) return {"DeformedState", 3};
  if (db.IT != 0) return {"Temperature", 1};
  if (db.IV != 0) return {db.NGLBV >= 6 ? "Velocity" : "Heat flux", 3};
  return {"Acceleration", 3};
}

// The field each element class begins its words with: the stress of the first layer, or with
// several integration points the average of the points' stresses (the points' own fields are
// removed by default).
struct ElementField {
  std::string name;
  int components;
  int64_t start;          // first word of the class's section within a state
  int64_t stride;         // words per element
  int64_t points;         // integration points averaged
  int64_t wordsPerPoint;  // words between the points' stresses
};
std::optional<ElementField> firstElementField(const oracle::Database& db, int refDim) {
  if (db.NGLBV <= 6) return std::nullopt;  // no element data is written
  auto on = [](int64_t flag) { return flag == 999 || flag == 1000 ? 1 : 0; };
  switch (refDim) {
    case 3: {
      const int64_t w = 6 * on(db.IOSHL[0]) + on(db.IOSHL[1]) + db.NEIPH;
      const int64_t g = db.NV3D < 8 * w ? 1 : db.NV3D / w;
      return ElementField{g > 1 ? "AVR_Stress" : "Stress", 6, db.solidStart(), db.NV3D, g, w};
    }
    case 2: {
      int64_t ip = db.MAXINT < 0 ? -db.MAXINT : db.MAXINT;
      if (db.MAXINT < -10000) ip -= 10000;
      if (ip == 3 || ip == 0) return ElementField{"Stress(mid)", 6, db.shellStart(), db.NV2D, 1, 0};
      const int64_t w = 6 * (db.IOSHL[0] == 1000) + (db.IOSHL[1] == 1000) + db.NEIPS;
      return ElementField{"AVR_Stress", 6, db.shellStart(), db.NV2D, ip, w};
    }
    case 1: return ElementField{"Axial force", 1, db.beamStart(), db.NV1D, 1, 0};
    default: return std::nullopt;
  }
}

// The expected value of component j of element e at state s.
double elementValue(const oracle::Database& db, const ElementField& f, std::size_t s, int64_t e, int j) {
  double sum = 0;
  for (int64_t k = 0; k < f.points; ++k) sum += db.stateWord(s, f.start + e * f.stride + k * f.wordsPerPoint + j);
  return f.points > 1 ? sum / static_cast<double>(f.points) : sum;
}

class RealConversion : public ::testing::TestWithParam<Case> {};

TEST_P(RealConversion, OutputMatchesDatabaseWords) {
  if (!fs::exists(dataDir)) GTEST_SKIP() << "shared data folder " << dataDir << " is absent";
  const Case c = GetParam();
  const fs::path root = dataDir / c.db.folder / c.db.root;
  const oracle::Database db(root);
  const uint64_t numStates = db.states.size();
  ASSERT_GT(numStates, 0u);

  mirovell::test::TempDir tmp("convert");
  app::ConverterArguments args;
  args.d3plotname = root;
  args.outbasename = tmp / "run";
  std::vector<uint64_t> indices;
  switch (c.mode) {
    case Mode::Default:
      for (uint64_t i = 0; i < numStates; ++i) indices.push_back(i);
      break;
    case Mode::Split:
      args.split = true;
      for (uint64_t i = 0; i < numStates; ++i) indices.push_back(i);
      break;
    case Mode::SingleStep:
      // A single step after the range start: its static data must be written, not linked.
      args.timeStep = static_cast<int32_t>(numStates - 1);
      indices.push_back(numStates - 1);
      break;
    case Mode::Stride:
      // A begin past the last state is refused: a database of one state strides from its only one.
      args.beginStep = numStates > 1 ? 1 : 0;
      args.incrementStep = 3;
      for (uint64_t i = numStates > 1 ? 1 : 0; i < numStates; i += 3) indices.push_back(i);
      break;
  }
  // One state, or one asked for, is written without a step of its own.
  const bool temporal = c.mode != Mode::SingleStep && numStates > 1;
  if (!temporal) indices = {indices.back()};

  std::ostringstream report;
  uint64_t n = 0;
  ASSERT_NO_THROW(n = app::process(root, testInfo(), args, report)) << report.str();
  EXPECT_EQ(n, numStates);
  EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0) << "HDF5 objects left open";
  EXPECT_NE(report.str().find("  -- max. no. of states found:   " + std::to_string(numStates) + "\n"),
            std::string::npos);
  EXPECT_NE(report.str().find("  -- actual no. of states found: " + std::to_string(indices.size()) + "\n"),
            std::string::npos)
      << report.str();

  std::set<std::string> expectedDocs;
  for (int refDim = 1; refDim <= 3; ++refDim)
    if (oracle::expectedGrid(db, refDim).numElements > 0) expectedDocs.insert("run." + std::to_string(refDim) + "3.xdmf");
  EXPECT_EQ(xdmfFiles(tmp.path()), expectedDocs);

  const NodalField nodal = firstNodalField(db);
  for (int refDim = 1; refDim <= 3; ++refDim) {
    const oracle::ExpectedGrid grid = oracle::expectedGrid(db, refDim);
    if (grid.numElements == 0) continue;
    SCOPED_TRACE("grid " + std::to_string(refDim));
    const fs::path docPath = tmp / ("run." + std::to_string(refDim) + "3.xdmf");
    EXPECT_NE(report.str().find("  -- " + docPath.string() + "\n"), std::string::npos);
    outcheck::Document doc;
    ASSERT_NO_THROW(doc = outcheck::parseXdmf(docPath));
    EXPECT_EQ(doc.version, "2.2");
    EXPECT_EQ(doc.temporal, temporal);
    ASSERT_EQ(doc.steps.size(), indices.size());
    checkAllItems(tmp.path(), doc);

    for (std::size_t k = 0; k < indices.size(); ++k) {
      const outcheck::Step& step = doc.steps[k];
      const uint64_t index = indices[k];
      SCOPED_TRACE("state " + std::to_string(index));
      if (temporal) {
        ASSERT_TRUE(step.time.has_value());
        EXPECT_TRUE(near(*step.time, db.states[index].time)) << *step.time << " vs " << db.states[index].time;
        // The step group's own "Time": the global "time" is written (never linked) on every step.
        const outcheck::Attribute* time = step.find("time");
        ASSERT_NE(time, nullptr);
        const auto [h5, timePath] = outcheck::splitRef(tmp.path(), time->item.ref);
        EXPECT_EQ(outcheck::readTime(h5, outcheck::stepGroup(timePath)), db.states[index].time);
        EXPECT_EQ(outcheck::read<double>(tmp.path(), time->item.ref), std::vector<double>{db.states[index].time});
      } else {
        EXPECT_FALSE(step.time.has_value());
      }

      // The grid equals the database's, on every step (later steps reach it through links).
      EXPECT_EQ(step.topologyType, "Mixed");
      EXPECT_EQ(step.numElements, static_cast<uint64_t>(grid.numElements));
      EXPECT_EQ(outcheck::read<uint64_t>(tmp.path(), step.topology.ref), grid.mixed);
      EXPECT_EQ(outcheck::read<double>(tmp.path(), step.geometry.ref), grid.coordinates);

      // Part fields and beam properties are static data of every grid in every mode: written by
      // the first step (a single state's own values), linked by the later ones.
      const outcheck::Attribute* partId = step.find("PartID");
      ASSERT_NE(partId, nullptr);
      EXPECT_EQ(step.find("BEAM_length") != nullptr, refDim == 1);
      if (k == 0) {
        const auto [file, path] = outcheck::splitRef(tmp.path(), partId->item.ref);
        EXPECT_EQ(outcheck::linkType(file, path), H5L_TYPE_HARD) << "part fields of the first step are a link";
        // Every element lies in exactly one part: the indicator fields add up to 1 and each of
        // them marks elements of one user part id.
        const auto ids = outcheck::read<double>(tmp.path(), partId->item.ref);
        ASSERT_EQ(ids.size(), static_cast<std::size_t>(grid.numElements));
        std::vector<double> covered(ids.size(), 0.0);
        for (const auto& a : step.attributes) {
          if (a.name == "PartID" || a.name.rfind("Part", 0) != 0) continue;
          const auto indicator = outcheck::read<double>(tmp.path(), a.item.ref);
          ASSERT_EQ(indicator.size(), ids.size()) << a.name;
          std::set<double> partIds;
          for (std::size_t e = 0; e < ids.size(); ++e) {
            covered[e] += indicator[e];
            if (indicator[e] == 1.0) partIds.insert(ids[e]);
          }
          EXPECT_EQ(partIds.size(), 1u) << a.name;
        }
        EXPECT_EQ(covered, std::vector<double>(ids.size(), 1.0));
      }
      if (refDim == 1) {
        const auto length = outcheck::read<double>(tmp.path(), step.find("BEAM_length")->item.ref);
        ASSERT_EQ(length.size(), static_cast<std::size_t>(grid.numElements));
        for (int64_t e = 0; e < grid.numElements; ++e) {
          double squared = 0;
          for (int k = 0; k < 3; ++k) {
            const double d = db.coordinates[static_cast<std::size_t>((db.beams.at(e, 1) - 1) * 3 + k)] -
                             db.coordinates[static_cast<std::size_t>((db.beams.at(e, 0) - 1) * 3 + k)];
            squared += d * d;
          }
          EXPECT_NEAR(length[static_cast<std::size_t>(e)], std::sqrt(squared), 1e-9 * (1 + std::sqrt(squared)));
        }
      }
      const outcheck::Attribute* ids = step.find("globalDynaNodeIds");
      ASSERT_NE(ids, nullptr);
      EXPECT_EQ(outcheck::read<int64_t>(tmp.path(), ids->item.ref), grid.nodes);
      if (k == 0) {
        const auto [file, path] = outcheck::splitRef(tmp.path(), ids->item.ref);
        EXPECT_EQ(outcheck::linkType(file, path), H5L_TYPE_HARD) << "static data of the first step is a link";
      }

      // Fields: the first and last exported step against the words of the database.
      if (k != 0 && k + 1 != indices.size()) continue;
      const outcheck::Attribute* field = step.find(nodal.name);
      ASSERT_NE(field, nullptr) << nodal.name;
      EXPECT_EQ(field->center, "Node");
      const auto values = outcheck::read<double>(tmp.path(), field->item.ref);
      ASSERT_EQ(values.size(), grid.nodes.size() * static_cast<std::size_t>(nodal.components));
      for (std::size_t p = 0; p < grid.nodes.size(); ++p)
        for (int j = 0; j < nodal.components; ++j)
          ASSERT_EQ(values[p * nodal.components + j],
                    db.stateWord(index, db.nodalStart() + (grid.nodes[p] - 1) * nodal.components + j))
              << nodal.name << " node " << grid.nodes[p];
      if (nodal.name == "DeformedState") {
        const outcheck::Attribute* disp = step.find("Displacement");
        ASSERT_NE(disp, nullptr);
        const auto d = outcheck::read<double>(tmp.path(), disp->item.ref);
        ASSERT_EQ(d.size(), values.size());
        for (std::size_t v = 0; v < d.size(); ++v) ASSERT_EQ(d[v], values[v] - grid.coordinates[v]);
      }

      if (const auto element = firstElementField(db, refDim)) {
        const outcheck::Attribute* cell = step.find(element->name);
        ASSERT_NE(cell, nullptr) << element->name;
        EXPECT_EQ(cell->center, "Cell");
        const auto cv = outcheck::read<double>(tmp.path(), cell->item.ref);
        // A symmetric tensor (the solver's XX YY ZZ XY YZ ZX) is written in full, row by row.
        const bool tensor = element->components == 6;
        const int shown = tensor ? 9 : element->components;
        constexpr int symmetricWord[9] = {0, 3, 5, 3, 1, 4, 5, 4, 2};
        EXPECT_EQ(cell->type, tensor ? "Tensor" : "Scalar");
        ASSERT_EQ(cv.size(), static_cast<std::size_t>(grid.numElements * shown));
        for (int64_t e = 0; e < grid.numElements; ++e)
          for (int j = 0; j < shown; ++j)
            ASSERT_EQ(cv[static_cast<std::size_t>(e * shown + j)],
                      elementValue(db, *element, index, e, tensor ? symmetricWord[j] : j))
                << element->name << " element " << e << " component " << j;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SharedData, RealConversion, ::testing::ValuesIn(acceptedCases()), caseName);

// A thermal run with one global word: the word is the first of the model's layout, not the mass
// of its part.
TEST(RealConversionGlobals, ShortBlockWordsCarryTheModelsNames) {
  if (!fs::exists(dataDir)) GTEST_SKIP() << "shared data folder " << dataDir << " is absent";
  const fs::path root = dataDir / "lasso_node_temperature" / "d3plot";
  const oracle::Database db(root);
  ASSERT_EQ(db.NGLBV, 1);
  mirovell::test::TempDir tmp("globals");
  app::ConverterArguments args;
  args.outbasename = tmp / "run";
  std::ostringstream report;
  ASSERT_NO_THROW(app::process(root, testInfo(), args, report));
  const outcheck::Document doc = outcheck::parseXdmf(tmp / *xdmfFiles(tmp.path()).begin());
  ASSERT_EQ(doc.steps.size(), db.states.size());
  for (std::size_t s = 0; s < doc.steps.size(); ++s) {
    std::vector<std::string> globals;
    for (const auto& a : doc.steps[s].attributes)
      if (a.center == "Grid") globals.push_back(a.name);
    EXPECT_EQ(globals, (std::vector<std::string>{"time", "kinetic energy(PART_ALL)"}));
    const outcheck::Attribute* word = doc.steps[s].find("kinetic energy(PART_ALL)");
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(outcheck::read<double>(tmp.path(), word->item.ref), std::vector<double>{db.stateWord(s, 1)});
  }
}

// Global variables: the per-part values stand where the solver stores them (all internal
// energies, all kinetic energies, velocities, masses, hourglass energies) and add up to the
// model's totals.
TEST(RealConversionGlobals, PartValuesComeFromTheirWordsAndAddUp) {
  if (!fs::exists(dataDir)) GTEST_SKIP() << "shared data folder " << dataDir << " is absent";
  for (const char* folder : {"ansys_solid", "ansys_beam_solid", "fehm_d3plot_d3part", "lasso_beamip", "lasso_simple",
                             "lasso_solid_int"}) {
    SCOPED_TRACE(folder);
    const fs::path root = dataDir / folder / "d3plot";
    const oracle::Database db(root);
    const int64_t parts = db.NUMMAT8 + db.NUMMAT2 + db.NUMMAT4 + db.NUMMATT;
    ASSERT_EQ(db.NGLBV, 6 + 7 * parts);
    mirovell::test::TempDir tmp("globals");
    app::ConverterArguments args;
    args.outbasename = tmp / "run";
    std::ostringstream report;
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(app::process(root, testInfo(), args, report));
    // The layout explains every global value: no warning.
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("(WW) app::exportGlobalVars"), std::string::npos);
    const fs::path docPath = *xdmfFiles(tmp.path()).begin();
    const outcheck::Document doc = outcheck::parseXdmf(tmp / docPath);
    ASSERT_EQ(doc.steps.size(), db.states.size());
    for (std::size_t s = 0; s < doc.steps.size(); ++s) {
      const auto& step = doc.steps[s];
      auto value = [&](const std::string& name) {
        const outcheck::Attribute* a = step.find(name);
        if (a == nullptr) throw std::runtime_error("no global " + name);
        EXPECT_EQ(a->center, "Grid");
        const auto v = outcheck::read<double>(tmp.path(), a->item.ref);
        return v;
      };
      auto g = [&](int64_t i) { return db.stateWord(s, 1 + i); };
      EXPECT_EQ(value("time").at(0), db.states[s].time);
      EXPECT_EQ(value("kinetic energy(PART_ALL)").at(0), g(0));
      EXPECT_EQ(value("internal energy(PART_ALL)").at(0), g(1));
      EXPECT_EQ(value("total energy(PART_ALL)").at(0), g(2));
      EXPECT_EQ(value("rigid body velocity(PART_ALL)"), (std::vector<double>{g(3), g(4), g(5)}));
      double internal = 0, kinetic = 0;
      for (int64_t i = 0; i < parts; ++i) {
        const std::string p = "(PART_" + std::to_string(i) + ")";
        const double ie = g(6 + i), ke = g(6 + parts + i), hg = g(6 + 6 * parts + i);
        EXPECT_EQ(value("internal energy" + p).at(0), ie);
        EXPECT_EQ(value("kinetic energy" + p).at(0), ke);
        EXPECT_EQ(value("total energy" + p).at(0), ie + ke + hg);
        EXPECT_EQ(value("rigid body velocity" + p),
                  (std::vector<double>{g(6 + 2 * parts + 3 * i), g(7 + 2 * parts + 3 * i), g(8 + 2 * parts + 3 * i)}));
        EXPECT_EQ(value("mass" + p).at(0), g(6 + 5 * parts + i));
        internal += ie;
        kinetic += ke;
      }
      // Within the single-precision sums of the solver, relative to the model's energy (the first
      // state holds only round-off, 2e-20).
      const double scale = std::max({std::fabs(g(0)), std::fabs(g(1)), std::fabs(g(2))});
      EXPECT_LE(std::fabs(internal - g(1)), 1e-3 * scale + 1e-15) << internal << " vs " << g(1);
      // With more than one part the kinetic energies add up too (a single part's kinetic energy
      // is taken from its mean velocity and differs from the model's).
      if (parts > 1) {
        EXPECT_LE(std::fabs(kinetic - g(0)), 1e-3 * scale + 1e-15) << kinetic << " vs " << g(0);
      }
    }
  }
}

class RealRefusal : public ::testing::TestWithParam<RealDb> {};

TEST_P(RealRefusal, NamesTheReasonAndLeavesReadableOutput) {
  if (!fs::exists(dataDir)) GTEST_SKIP() << "shared data folder " << dataDir << " is absent";
  const RealDb db = GetParam();
  mirovell::test::TempDir tmp("refusal");
  app::ConverterArguments args;
  args.outbasename = tmp / "run";
  std::ostringstream report;
  try {
    app::process(dataDir / db.folder / db.root, testInfo(), args, report);
    ADD_FAILURE() << "converted a database that must be refused";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(db.refusal), std::string::npos) << e.what();
  }
  EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0) << "HDF5 objects left open";
  // Whatever was written before the refusal is a complete document.
  for (const std::string& name : xdmfFiles(tmp.path())) {
    outcheck::Document doc;
    EXPECT_NO_THROW(doc = outcheck::parseXdmf(tmp / name)) << name;
    checkAllItems(tmp.path(), doc);
  }
}

std::vector<RealDb> refusedDatabases() {
  std::vector<RealDb> v;
  for (const RealDb& db : realDatabases)
    if (db.refusal != nullptr) v.push_back(db);
  return v;
}
INSTANTIATE_TEST_SUITE_P(SharedData, RealRefusal, ::testing::ValuesIn(refusedDatabases()),
                         [](const ::testing::TestParamInfo<RealDb>& info) {
                           std::string name = std::string(info.param.folder) + "_" + info.param.root;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// --- a family with a hole ---------------------------------------------------------------------

// Collects the warnings of a run.
struct Warnings final : kvbase::utility::Diagnostics {
  void warning(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

// A conversion of the copied database `db/d3plot` onto `out/run` (a dry run when `dry`): its error
// ("" when it succeeded), its warnings and its report.
struct Outcome {
  std::string error;
  Warnings warnings;
  std::string report;
};

Outcome convertCopy(const fs::path& db, const fs::path& out, bool dry = false) {
  fs::create_directories(out);
  app::ConverterArguments args;
  args.dry = dry;
  args.outbasename = out / "run";
  std::ostringstream report;
  const std::atomic<bool> never{false};
  Outcome run;
  try {
    app::process(db / "d3plot", testInfo(), args, report, never, run.warnings);
  } catch (const std::exception& e) {
    run.error = e.what();
  }
  run.report = report.str();
  return run;
}

// "{d}" in a text stands for the folder of the copied database.
std::string inFolder(std::string text, const fs::path& dir) {
  for (std::size_t at; (at = text.find("{d}")) != std::string::npos;) text.replace(at, 3, dir.string());
  return text;
}

struct HoleCase {
  const char* name;
  const char* folder;
  const char* file;     // the family file taken away or emptied
  bool remove;          // removed, otherwise emptied (as a solver that stopped while opening it leaves it)
  const char* error;    // "" when converted
  const char* warning;  // "" when there is none
  uint64_t states;      // states converted
};

class FamilyWithAHole : public ::testing::TestWithParam<HoleCase> {};

// A missing or empty family file would drop its states silently: the run is refused before any
// output, naming the file, in a dry run too. An empty last file is a warning, and the states before
// it convert.
TEST_P(FamilyWithAHole, IsRefusedNamingTheFileOrConvertsTheStatesBeforeAnEmptyLastFile) {
  const HoleCase& c = GetParam();
  if (!fs::exists(dataDir / c.folder)) GTEST_SKIP() << "shared data folder " << dataDir / c.folder << " is absent";
  mirovell::test::TempDir tmp("hole");
  const fs::path db = tmp / "db";
  copyDatabase(c.folder, db);
  if (c.remove)
    fs::remove(db / c.file);
  else
    fs::resize_file(db / c.file, 0);
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "conversion");
    const fs::path out = tmp / (dry ? "out-dry" : "out");
    const auto [error, warnings, report] = convertCopy(db, out, dry);
    // A database without states is refused by the conversion only: a dry run counts 0.
    const bool noStates = std::string(c.error).rfind("app::convert3d:", 0) == 0;
    EXPECT_EQ(error, noStates && dry ? "" : inFolder(c.error, db)) << report;
    if (*c.warning)
      EXPECT_EQ(warnings.texts, std::vector<std::string>{inFolder(c.warning, db)});
    else
      EXPECT_TRUE(warnings.texts.empty()) << warnings.texts.front();
    if (!error.empty()) {
      EXPECT_TRUE(fs::is_empty(out)) << "output written before the refusal";
      continue;
    }
    if (dry) {
      EXPECT_NE(report.find("  -- max. no. of states found:   " + std::to_string(c.states) + "\n"),
                std::string::npos)
          << report;
      continue;
    }
    EXPECT_NE(report.find("  -- actual no. of states found: " + std::to_string(c.states) + "\n"),
              std::string::npos)
        << report;
    const std::set<std::string> documents = xdmfFiles(out);
    EXPECT_FALSE(documents.empty());
    for (const std::string& name : documents) {
      outcheck::Document doc;
      ASSERT_NO_THROW(doc = outcheck::parseXdmf(out / name)) << name;
      EXPECT_EQ(doc.steps.size(), c.states) << name;
      checkAllItems(out, doc);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    SharedData, FamilyWithAHole,
    ::testing::Values(
        HoleCase{"beam_solid_without_its_first_continuation", "ansys_beam_solid", "d3plot01", true,
                 "FileHandler::requireComplete: the family of '{d}/d3plot' lacks '{d}/d3plot01': '{d}/d3plot02' "
                 "follows '{d}/d3plot', so the states of the missing file would be left out. Abort!",
                 "", 0},
        HoleCase{"beam_solid_with_an_empty_first_continuation", "ansys_beam_solid", "d3plot01", false,
                 "FileHandler::requireComplete: '{d}/d3plot01' is empty (0 bytes), but '{d}/d3plot02' follows it in "
                 "the family of '{d}/d3plot', so the states of the empty file would be left out. Abort!",
                 "", 0},
        HoleCase{"beam_solid_with_an_empty_last_file", "ansys_beam_solid", "d3plot02", false, "",
                 "FileHandler::requireComplete: '{d}/d3plot02', the last file of the family of '{d}/d3plot', is "
                 "empty (0 bytes), as a solver that stopped while opening it leaves it: it holds no state",
                 11},
        HoleCase{"fehm_without_its_first_continuation", "fehm_d3plot_d3part", "d3plot01", true,
                 "FileHandler::requireComplete: the family of '{d}/d3plot' lacks '{d}/d3plot01': '{d}/d3plot02' "
                 "follows '{d}/d3plot', so the states of the missing file would be left out. Abort!",
                 "", 0},
        HoleCase{"fehm_with_an_empty_first_continuation", "fehm_d3plot_d3part", "d3plot01", false,
                 "FileHandler::requireComplete: '{d}/d3plot01' is empty (0 bytes), but '{d}/d3plot02' follows it in "
                 "the family of '{d}/d3plot', so the states of the empty file would be left out. Abort!",
                 "", 0},
        // Its only state is in d3plot01: nothing is left to convert, and both texts name the file.
        HoleCase{"simple_with_an_empty_last_file", "lasso_simple", "d3plot01", false,
                 "app::convert3d: The database holds no time states. Nothing to convert. Abort! (no whole state in "
                 "'{d}/d3plot' (192512 bytes), '{d}/d3plot01' (0 bytes))",
                 "FileHandler::requireComplete: '{d}/d3plot01', the last file of the family of '{d}/d3plot', is "
                 "empty (0 bytes), as a solver that stopped while opening it leaves it: it holds no state",
                 0}),
    [](const ::testing::TestParamInfo<HoleCase>& info) { return std::string(info.param.name); });

struct CutCase {
  const char* name;
  const char* folder;
  const char* file;    // a family file before the last, cut to `bytes`
  uintmax_t bytes;
};

class FamilyFileCutShort : public ::testing::TestWithParam<CutCase> {};

// A family file before the last that was cut short (a copy that stopped, a full disk) drops the
// states it lacks from the middle of the time series, as an empty one does: the run is refused
// before any output, naming the file, instead of converting the states around the hole.
TEST_P(FamilyFileCutShort, IsRefusedNamingTheFile) {
  const CutCase& c = GetParam();
  if (!fs::exists(dataDir / c.folder)) GTEST_SKIP() << "shared data folder " << dataDir / c.folder << " is absent";
  mirovell::test::TempDir tmp("cut");
  const fs::path db = tmp / "db";
  copyDatabase(c.folder, db);
  fs::resize_file(db / c.file, c.bytes);
  const fs::path out = tmp / "out";
  const auto [error, warnings, report] = convertCopy(db, out);
  EXPECT_NE(error.find((db / c.file).string()), std::string::npos)
      << "error: " << error << "\nwarnings: " << (warnings.texts.empty() ? "" : warnings.texts.front()) << "\n"
      << report;
  EXPECT_TRUE(fs::is_empty(out)) << "output written for a family with a hole";
}

INSTANTIATE_TEST_SUITE_P(
    SharedData, FamilyFileCutShort,
    ::testing::Values(CutCase{"beam_solid_first_continuation_half_way_into_its_second_state", "ansys_beam_solid",
                              "d3plot01", 500000},
                      CutCase{"beam_solid_first_continuation_without_a_whole_state", "ansys_beam_solid", "d3plot01",
                              100},
                      CutCase{"solid_int_fifth_continuation_one_block_long", "lasso_solid_int", "d3plot05", 4096}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

struct FifoCase {
  const char* name;
  const char* file;  // a family file of lasso_solid_int replaced by a FIFO
};

class FamilyFileReplacedByAFifo : public ::testing::TestWithParam<FifoCase> {};

// A named pipe in the place of a family file holds no states that can be read (opening it would
// wait for a writer): the run is refused before any output, naming it and what it is, instead of
// passing over it (as the last file) or calling it missing (in the middle).
TEST_P(FamilyFileReplacedByAFifo, IsRefusedNamingItAndWhatItIs) {
  const FifoCase& c = GetParam();
  if (!fs::exists(dataDir / "lasso_solid_int")) GTEST_SKIP() << "shared data folder lasso_solid_int is absent";
  mirovell::test::TempDir tmp("fifo");
  const fs::path db = tmp / "db";
  copyDatabase("lasso_solid_int", db, c.file);
  ASSERT_EQ(::mkfifo((db / c.file).c_str(), 0644), 0) << std::strerror(errno);
  const fs::path out = tmp / "out";
  const auto [error, warnings, report] = convertCopy(db, out);
  EXPECT_NE(error.find("FileHandler::requireComplete: '" + (db / c.file).string() +
                       "' is a named pipe (FIFO), not a regular file"),
            std::string::npos)
      << "error: " << error;
  EXPECT_TRUE(fs::is_empty(out)) << "output written for a family with a FIFO";
}

INSTANTIATE_TEST_SUITE_P(SharedData, FamilyFileReplacedByAFifo,
                         ::testing::Values(FifoCase{"last_file", "d3plot22"}, FifoCase{"fifth_continuation", "d3plot05"}),
                         [](const ::testing::TestParamInfo<FifoCase>& info) { return std::string(info.param.name); });

// The verbose report of a real database prints every reader's report.
TEST(RealConversionVerbose, PrintsTheReadersReports) {
  if (!fs::exists(dataDir)) GTEST_SKIP() << "shared data folder " << dataDir << " is absent";
  mirovell::test::TempDir tmp("verbose");
  app::ConverterArguments args;
  args.verbose = true;
  args.outbasename = tmp / "run";
  std::ostringstream report;
  ASSERT_NO_THROW(app::process(dataDir / "ansys_beam_solid" / "d3plot", testInfo(), args, report));
  const std::string text = report.str();
  std::size_t at = 0;
  for (const char* piece : {"H E A D E R   D A T A", "E X T R A   H E A D E R   D A T A", "FileHandler: ",
                            "Title/Part/Contact information:", "LS-DYNA files: ", "LS-DYNA file information: ",
                            "NARBSData: ", "Part-Info: ", "numRbs (calculated) = 0\n", "Additional ASCII Data: \n  -- NONE\n\n",
                            "State information:\n  -- max. no. of states found:   12\n", "  -- state range: [0:11]\n",
                            "Output written to: \n"}) {
    const std::size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " (in order)\n" << text;
    at = found;
  }
}

// A dry run reads everything, writes nothing and reports the number of states.
TEST(RealConversionDry, WritesNothing) {
  if (!fs::exists(dataDir)) GTEST_SKIP() << "shared data folder " << dataDir << " is absent";
  for (const RealDb& entry : realDatabases) {
    if (entry.refusal != nullptr) continue;
    SCOPED_TRACE(entry.folder);
    const fs::path root = dataDir / entry.folder / entry.root;
    const oracle::Database db(root);
    mirovell::test::TempDir tmp("dry");
    app::ConverterArguments args;
    args.dry = true;
    args.outbasename = tmp / "run";
    std::ostringstream report;
    EXPECT_EQ(app::process(root, testInfo(), args, report), db.states.size());
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    const std::string text = report.str();
    // The states the reader of the tests finds, with the times of the first and the last.
    std::ostringstream states;
    states << "State information:\n  -- max. no. of states found:   " << db.states.size() << "\n";
    if (!db.states.empty())
      states << "  -- time range: [" << db.states.front().time << ", " << db.states.back().time << "]\n";
    states << "\nNo output generated!\n";
    ASSERT_GE(text.size(), states.str().size());
    EXPECT_EQ(text.substr(text.size() - states.str().size()), states.str());
  }
}

}  // namespace
