/*
 * Writes small d3plot families to a temporary directory and checks that StateParser returns each
 * field from the right words of the right state. Model sets the control words, works out the state
 * length from the format and fills each word with a number that encodes its state and position;
 * Readers then opens the family the way the parser needs it. Since valueAt predicts what a word
 * holds, a field read from a wrong offset shows up as a wrong value. Control words have to be
 * changed before Model::write, which fixes both the length and the contents. The remaining tests
 * check refusals: bad layouts at construction, and bad nodes, locations or damaged files when a
 * state is parsed.
 */
#include "reader/state_parser.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "reader/address_handler.hpp"
#include "reader/control_words.hpp"
#include "reader/family_files.hpp"
#include "tests/support/d3plot_writer.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using d3plot::Center;
using d3plot::detail::Field_;
using d3plot::detail::State_;
using mirovell::test::D3plotDescription;
using mirovell::test::TempDir;

// Word j of state i holds a value that names its position; exact in single precision.
double valueAt(std::int64_t state, std::int64_t word) {
  // Word 0 is the time and is a whole number, state 0 having time 1. The other words end in .5:
  // word 80 of state 2 holds 2080.5. States do not overlap as long as they are shorter than 1000
  // words, which a larger model would have to respect.
  return word == 0 ? static_cast<double>(state + 1) : 1000.0 * static_cast<double>(state) + static_cast<double>(word) + 0.5;
}

// The cube model (8 nodes, one solid, one beam, one shell) with every state word given by
// valueAt, in the layout the control words describe. stateWords is computed by the test from
// the format, independently of the reader.
struct Model {
  int wordSize = 4;
  D3plotDescription d;
  // Set by write; zero until then.
  std::int64_t stateWords = 0;
  // States per file, root first: the root holds none, the second file states 0 and 1, the third
  // file state 2.
  std::vector<std::int64_t> perFile{0, 2, 1};

  // Gives each element type its smallest full layout: one solid point (7), beam resultants only
  // (6), three shell layers (33). NGLBV = 7 is the lowest value with element data, and MAXINT =
  // -10003 asks for element deletion tables.
  explicit Model(int ws) : wordSize(ws), d(mirovell::test::cubeModel(ws)) {
    d.control.NGLBV = 7;
    d.control.IOSHL = {1000, 1000, 1000, 1000};
    d.control.MAXINT = -10003;
    d.control.NV3D = 7;
    d.control.NV1D = 6;
    d.control.NV2D = 33;
  }
  std::int64_t perNode() const {
    const auto& c = d.control;
    const std::int64_t itm = c.IT % 10;
    // The units digit of IT gives 0, 1, 1 + 3 or 3 + 3 words, and a tens digit one more for mass
    // scaling. IT = 10 thus adds one word per node although it has no temperature.
    const std::int64_t temp = (itm == 0 ? 0 : itm == 1 ? 1 : itm == 2 ? 4 : 6) + (c.IT >= 10 ? 1 : 0);
    return temp + 3 * ((c.IU != 0) + (c.IV != 0) + (c.IA != 0));
  }
  std::int64_t elementWords() const {
    const auto& c = d.control;
    // Up to six globals mean that no element data is written. For the unchanged model the sum is 7
    // + 6 + 33 = 46.
    return c.NGLBV > 6 ? c.NV3D * c.NEL8 + c.NV3DT * c.NELT + c.NV1D * c.NEL2 + c.NV2D * c.NEL4 : 0;
  }
  std::int64_t deletionWords() const {
    const auto m = d.control.MAXINT;
    const auto& c = d.control;
    // One word per element below -10000, one per node for other negative values (the cube has 8
    // nodes), none otherwise.
    return m >= 0 ? 0 : m < -10000 ? c.NEL8 + c.NELT + c.NEL2 + c.NEL4 : 8;
  }
  fs::path write(const fs::path& dir) {
    // For the unchanged model 1 + 7 + 72 + 46 + 3 = 129: time, globals, nodal data, elements,
    // deletion tables. The length follows the control words even when these are invalid, so a
    // refusal is not caused by a file of the wrong size.
    stateWords = 1 + d.control.NGLBV + 8 * perNode() + elementWords() + deletionWords();
    std::int64_t n = 0;
    for (auto k : perFile) n += k;
    d.numStates = n;
    d.statesPerFile = perFile;
    d.stateWords = stateWords;
    d.padToWords = 512;
    // A local copy lets the writer callback capture a plain number by value instead of a pointer
    // to this Model.
    const std::int64_t words = stateWords;
    d.state = [words](std::int64_t i, mirovell::test::StateSink& sink) {
      for (std::int64_t j = 0; j < words; ++j) sink.real(valueAt(i, j));
    };
    return mirovell::test::writeD3plot(dir, d).root();
  }
};

// The readers the conversion builds before the state parser.
struct Readers {
  // The declaration order matters: members are initialised in this order, and both the file
  // handler and the address handler are built from the finished header.
  d3plot::HeaderParser header;
  d3plot::FileHandler files;
  d3plot::AddressHandler address;
  explicit Readers(const fs::path& root)
      : header(root), files(root, static_cast<std::uint64_t>(header.wordSize())), address(header) {}
};

struct ViewOf {
  std::vector<std::int64_t> nodes;
  // The span points into nodes, so the ViewOf has to outlive the parse call. The tests therefore
  // keep it in a named variable.
  std::span<const std::int64_t> view() const { return nodes; }
};

std::vector<std::string> names(const State_<double>& s) {
  std::vector<std::string> out;
  for (const auto& f : s.fields) out.push_back(f->name);
  return out;
}

const Field_<double>& field(const State_<double>& s, const std::string& name) {
  // Returns the first match. When thick shells and shells both have a "Stress(mid)", that is the
  // thick-shell field, which comes earlier in the state. The reference points into s and is valid
  // only as long as s is.
  for (const auto& f : s.fields) {
    if (f->name == name) return *f;
  }
  throw std::runtime_error("no field " + name);
}

// Expects the nodal field to hold, for view position p, the c words starting at
// first + (node - 1) x c.
void expectNodal(const State_<double>& s, std::int64_t state, const std::string& name, std::int64_t c,
                 std::int64_t first, const std::vector<std::int64_t>& nodes) {
  // Node numbers count from 1 and view positions from 0. For the velocity (first = 32, c = 3),
  // node 5 and component 1 come from word 32 + 4 x 3 + 1 = 45, which in state 1 holds 1045.5.
  const auto& f = field(s, name);
  EXPECT_EQ(f.center, Center::Node) << name;
  EXPECT_EQ(f.refDim, 0) << name;
  EXPECT_EQ(f.spaceDim, 3) << name;
  EXPECT_EQ(f.shapeRank, 1) << name;
  ASSERT_EQ(f.shape, (std::vector<std::int64_t>{c})) << name;
  // Has to stop here on a mismatch, because the loop below indexes values by the expected size.
  ASSERT_EQ(f.values.size(), nodes.size() * static_cast<std::size_t>(c)) << name;
  for (std::size_t p = 0; p < nodes.size(); ++p) {
    for (std::int64_t k = 0; k < c; ++k) {
      EXPECT_EQ(f.values[p * static_cast<std::size_t>(c) + static_cast<std::size_t>(k)],
                valueAt(state, first + (nodes[p] - 1) * c + k))
          << name << " position " << p << " component " << k;
    }
  }
}

// One element: the field holds the c words starting at word.
void expectCell(const State_<double>& s, std::int64_t state, const std::string& name, std::int64_t refDim,
                std::int64_t c, std::int64_t word) {
  const auto& f = field(s, name);
  EXPECT_EQ(f.center, Center::Cell) << name;
  EXPECT_EQ(f.refDim, refDim) << name;
  ASSERT_EQ(f.shape, (std::vector<std::int64_t>{c})) << name;
  // The size check limits this helper to sections with one element. With more, the words of a
  // field lie one element apart and not in one run, as the thick-shell test shows.
  ASSERT_EQ(f.values.size(), static_cast<std::size_t>(c)) << name;
  for (std::int64_t k = 0; k < c; ++k) {
    EXPECT_EQ(f.values[static_cast<std::size_t>(k)], valueAt(state, word + k)) << name << " component " << k;
  }
}

using mirovell::test::errorOf;

// The parameter is the word size in bytes. A fixture object is made for each test, so each one
// writes into its own TempDir.
class StateParserTest : public ::testing::TestWithParam<int> {
 protected:
  TempDir dir{"state_parser"};
};

TEST_P(StateParserTest, ReadsEverySectionAtItsWords) {
  Model m(GetParam());
  const fs::path root = m.write(dir.path());
  // Pins the sum made by Model, so that the literal word numbers below cannot drift from it
  // unnoticed.
  ASSERT_EQ(m.stateWords, 129);
  Readers r(root);
  d3plot::StateParser parser(r.files, r.address);
  EXPECT_EQ(parser.wordSize(), GetParam());
  ASSERT_EQ(parser.numStates(), 3);

  const ViewOf v{{2, 5, 8}};
  // States 0 and 1 come from one file and state 2 from the next, so the loop also checks the step
  // across a file boundary.
  for (std::int64_t i = 0; i < 3; ++i) {
    const auto loc = parser.findFile(i);
    EXPECT_TRUE(loc.valid);
    const State_<double> s = parser.parse(loc, v.view());
    EXPECT_EQ(s.time, static_cast<double>(i + 1));
    ASSERT_EQ(s.globals.size(), 7u);
    // The globals follow the time, from word 1 to word 7; nodal data starts at word 8.
    for (std::size_t g = 0; g < 7; ++g) EXPECT_EQ(s.globals[g], valueAt(i, 1 + static_cast<std::int64_t>(g)));
    EXPECT_FALSE(s.desState);
    EXPECT_EQ(names(s),
              (std::vector<std::string>{
                  "DeformedState", "Velocity", "Acceleration", "Stress", "PlasticStrain", "Axial force",
                  "S shear resultant", "T shear resultant", "S bending moment", "T bending moment",
                  "Torsional resultant", "Stress(mid)", "PlasticStrain(mid)", "Stress(inner)",
                  "PlasticStrain(inner)", "Stress(outer)", "PlasticStrain(outer)", "Mx", "My", "Mxy", "Qx", "Qy",
                  "Nx", "Ny", "Nxy", "Thickness", "Element dep. var(1)", "Element dep. var(2)", "Internal energy",
                  "NEL8_DELETION_TABLE", "NEL4_DELETION_TABLE", "NEL2_DELETION_TABLE"}));
    // Eight nodes with three components take 24 words per section whatever the view holds, so the
    // starts are 8, 32 and 56.
    expectNodal(s, i, "DeformedState", 3, 8, v.nodes);
    expectNodal(s, i, "Velocity", 3, 8 + 24, v.nodes);
    expectNodal(s, i, "Acceleration", 3, 8 + 48, v.nodes);
    // solids from word 80, beams from 87, shells from 93, deletion tables from 126
    expectCell(s, i, "Stress", 3, 6, 80);
    expectCell(s, i, "PlasticStrain", 3, 1, 86);
    expectCell(s, i, "Axial force", 1, 1, 87);
    expectCell(s, i, "Torsional resultant", 1, 1, 92);
    expectCell(s, i, "Stress(mid)", 2, 6, 93);
    // The outer layer is the third: two layers of 7 words and its own 6 stress words precede the
    // strain, 14 + 6 = 20. The resultants follow at 93 + 21 = 114.
    expectCell(s, i, "PlasticStrain(outer)", 2, 1, 93 + 20);
    expectCell(s, i, "Mx", 2, 1, 114);
    expectCell(s, i, "Thickness", 2, 1, 122);
    expectCell(s, i, "Internal energy", 2, 1, 125);
    expectCell(s, i, "NEL8_DELETION_TABLE", 3, 1, 126);
    // In the tables the shell comes before the beam, the reverse of their order in the element
    // data.
    expectCell(s, i, "NEL4_DELETION_TABLE", 2, 1, 127);
    expectCell(s, i, "NEL2_DELETION_TABLE", 1, 1, 128);
  }
}

TEST_P(StateParserTest, NodalFieldsAreCutToTheView) {
  Model m(GetParam());
  Readers r(m.write(dir.path()));
  d3plot::StateParser parser(r.files, r.address);
  // The view leaves out node 2, so the values of node 3 have to move up to position 1: two nodes
  // with 3 components give 6 values.
  const ViewOf two{{1, 3}};
  const auto s = parser.parse(parser.findFile(1), two.view());
  expectNodal(s, 1, "DeformedState", 3, 8, two.nodes);
  ASSERT_EQ(field(s, "DeformedState").values.size(), 6u);

  // An empty view keeps the nodal fields in the list, only without values.
  const ViewOf none{{}};
  const auto e = parser.parse(parser.findFile(0), none.view());
  EXPECT_TRUE(field(e, "DeformedState").values.empty());
  EXPECT_TRUE(field(e, "Velocity").values.empty());
  EXPECT_EQ(field(e, "Stress").values.size(), 6u);  // element fields are not cut
}

TEST_P(StateParserTest, ViewNodeOutsideTheDatabaseIsRefused) {
  Model m(GetParam());
  Readers r(m.write(dir.path()));
  d3plot::StateParser parser(r.files, r.address);
  // 0 and 9 are the first numbers outside 1 to 8 on either side. The bad node stands second, so
  // the message has to report position 1, counted from 0.
  for (std::int64_t bad : {0, 9, -2}) {
    const ViewOf v{{1, bad}};
    EXPECT_EQ(errorOf([&] { parser.parse(parser.findFile(0), v.view()); }),
              "d3plot::StateParser::restrictToView_: node " + std::to_string(bad) +
                  " at position 1 of the grid lies outside 1..8");
  }
}

TEST_P(StateParserTest, SixGlobalsReadNoElementDataButTheDeletionTable) {
  // The section sizes count the deletion words whatever NGLBV is, so they are read.
  Model m(GetParam());
  m.d.control.NGLBV = 6;
  Readers r(m.write(dir.path()));
  // 82 words: time, 6 globals, 72 nodal words and 3 deletion words. The tables follow the nodal
  // data directly, at words 79 to 81.
  ASSERT_EQ(m.stateWords, 1 + 6 + 72 + 3);
  d3plot::StateParser parser(r.files, r.address);
  const ViewOf v{{4}};
  const auto s = parser.parse(parser.findFile(2), v.view());
  EXPECT_EQ(names(s), (std::vector<std::string>{"DeformedState", "Velocity", "Acceleration", "NEL8_DELETION_TABLE",
                                                "NEL4_DELETION_TABLE", "NEL2_DELETION_TABLE"}));
  expectNodal(s, 2, "Acceleration", 3, 7 + 48, v.nodes);
  expectCell(s, 2, "NEL2_DELETION_TABLE", 1, 1, 81);
}

TEST_P(StateParserTest, FewerThanSixGlobalsNameTheThirdSectionHeatFlux) {
  Model m(GetParam());
  m.d.control.NGLBV = 5;
  // Also removes the deletion tables, so only nodal fields remain. The words called "Heat flux"
  // are those that IV announces, in the place where the velocity would be.
  m.d.control.MAXINT = 3;
  Readers r(m.write(dir.path()));
  d3plot::StateParser parser(r.files, r.address);
  const ViewOf v{{1, 2, 3, 4, 5, 6, 7, 8}};
  const auto s = parser.parse(parser.findFile(0), v.view());
  EXPECT_EQ(names(s), (std::vector<std::string>{"DeformedState", "Heat flux", "Acceleration"}));
  expectNodal(s, 0, "Heat flux", 3, 6 + 24, v.nodes);
}

TEST_P(StateParserTest, NodalDeletionTableIsCutToTheView) {
  Model m(GetParam());
  m.d.control.MAXINT = -3;  // MDLOPT 1: one value per node
  Readers r(m.write(dir.path()));
  ASSERT_EQ(m.stateWords, 1 + 7 + 72 + 46 + 8);
  d3plot::StateParser parser(r.files, r.address);
  const ViewOf v{{3, 7}};
  const auto s = parser.parse(parser.findFile(1), v.view());
  // The table starts after the elements, at 1 + 7 + 72 + 46 = 126. It is a node field of one
  // component and so is cut to the view like the coordinates; element tables are not.
  expectNodal(s, 1, "NODAL_DELETION_TABLE", 1, 126, v.nodes);
  EXPECT_EQ(s.fields.back()->name, "NODAL_DELETION_TABLE");
}

TEST_P(StateParserTest, MassScalingWordsKeepTheVelocitiesInPlace) {
  // IT = 10 (lasso_solid_int): one mass-scaling word per node between coordinates and velocities.
  Model m(GetParam());
  // Eight more words per state: coordinates from 8, mass scaling from 32, velocities from 40,
  // accelerations from 64, solids from 88. Missing them would shift what follows by 8 words.
  m.d.control.IT = 10;
  Readers r(m.write(dir.path()));
  d3plot::StateParser parser(r.files, r.address);
  const ViewOf v{{2, 8}};
  const auto s = parser.parse(parser.findFile(0), v.view());
  EXPECT_EQ(names(s)[1], "Mass scaling");
  expectNodal(s, 0, "DeformedState", 3, 8, v.nodes);
  expectNodal(s, 0, "Mass scaling", 1, 8 + 24, v.nodes);
  expectNodal(s, 0, "Velocity", 3, 8 + 32, v.nodes);
  expectNodal(s, 0, "Acceleration", 3, 8 + 56, v.nodes);
  expectCell(s, 0, "Stress", 3, 6, 8 + 80);
}

TEST_P(StateParserTest, TemperaturesWithoutCoordinates) {
  // IT = 1, IU = 0 (lasso_node_temperature).
  Model m(GetParam());
  m.d.control.IT = 1;
  m.d.control.IU = 0;
  m.d.control.IA = 0;
  // With one global the nodal data starts at word 2, and 8 temperatures put the flux at word 10.
  // An NGLBV this low also means that no element data is written.
  m.d.control.NGLBV = 1;
  m.d.control.MAXINT = 0;
  Readers r(m.write(dir.path()));
  d3plot::StateParser parser(r.files, r.address);
  const ViewOf v{{1, 5, 6}};
  const auto s = parser.parse(parser.findFile(2), v.view());
  EXPECT_EQ(names(s), (std::vector<std::string>{"Temperature", "Heat flux"}));
  expectNodal(s, 2, "Temperature", 1, 2, v.nodes);
  expectNodal(s, 2, "Heat flux", 3, 2 + 8, v.nodes);
}

TEST_P(StateParserTest, SolidWithOneExtraValuePerPoint) {
  Model m(GetParam());
  m.d.control.NEIPH = 1;
  // 8 points x (6 + 1 + 1) words. The values of a point lie together, so the same field of the
  // next point is 8 words further on, and the beam starts at 80 + 64 = 144.
  m.d.control.NV3D = 64;
  Readers r(m.write(dir.path()));
  d3plot::StateParser parser(r.files, r.address);
  const ViewOf v{{1}};
  const auto s = parser.parse(parser.findFile(1), v.view());
  for (std::int64_t k = 0; k < 8; ++k) {
    const std::string p = "GP" + std::to_string(k) + "_";
    expectCell(s, 1, p + "Stress", 3, 6, 80 + 8 * k);
    expectCell(s, 1, p + "PlasticStrain", 3, 1, 86 + 8 * k);
    expectCell(s, 1, p + "History var(1)", 3, 1, 87 + 8 * k);
  }
  expectCell(s, 1, "Axial force", 1, 1, 80 + 64);
}

TEST_P(StateParserTest, ThickShellsBetweenSolidsAndBeams) {
  Model m(GetParam());
  // Nine numbers for each of two elements. syncCounts has to run after this change, as it brings
  // NELT in line with the list.
  m.d.thickShells = {1, 2, 3, 4, 5, 6, 7, 8, 1, 8, 7, 6, 5, 4, 3, 2, 1, 1};
  mirovell::test::syncCounts(m.d);
  ASSERT_EQ(m.d.control.NELT, 2);
  m.d.control.NV3DT = 34;
  Readers r(m.write(dir.path()));
  // Two thick shells add 2 x 34 = 68 data words and 2 deletion words.
  ASSERT_EQ(m.stateWords, 129 + 68 + 2);
  d3plot::StateParser parser(r.files, r.address);
  const ViewOf v{{1}};
  const auto s = parser.parse(parser.findFile(2), v.view());
  // solids from word 80, thick shells from 87 (34 words each), beams from 155, shells from 161
  expectCell(s, 2, "PlasticStrain", 3, 1, 86);
  const auto& mid = field(s, "Stress(mid)");
  ASSERT_EQ(mid.values.size(), 12u);
  EXPECT_EQ(mid.refDim, 3);
  EXPECT_EQ(mid.values[0], valueAt(2, 87));
  // values holds the 6 components of the first element and then those of the second, whose words
  // start 34 further on.
  EXPECT_EQ(mid.values[6], valueAt(2, 87 + 34));
  const auto& outer = field(s, "Strain(outer)");
  EXPECT_EQ(outer.refDim, 3);
  // Within an element the inner strain takes words 21 to 26, the outer one 27 to 32 and the energy
  // density word 33. Index 11 is the last component of the second element.
  EXPECT_EQ(outer.values[11], valueAt(2, 87 + 34 + 32));
  EXPECT_EQ(field(s, "StrainEnergyDensity").values[1], valueAt(2, 87 + 34 + 33));
  expectCell(s, 2, "Axial force", 1, 1, 155);
  // thick shells and shells both name their layers "(mid)" ...; their fields differ by refDim
  std::int64_t midFields = 0;
  // Adds 1 for each match, since the comparison converts to 0 or 1.
  for (const auto& f : s.fields) midFields += f->name == "Stress(mid)";
  EXPECT_EQ(midFields, 2);
  // deletion tables: solids, thick shells, shells, beams
  const std::size_t n = s.fields.size();
  EXPECT_EQ(s.fields[n - 4]->name, "NEL8_DELETION_TABLE");
  EXPECT_EQ(s.fields[n - 3]->name, "NELT_DELETION_TABLE");
  // The tables begin at word 194, where the shell data (161 + 33) ends: solid 194, thick shells
  // 195 and 196, shell 197, beam 198.
  EXPECT_EQ(s.fields[n - 3]->values, (std::vector<double>{valueAt(2, 195), valueAt(2, 196)}));
  EXPECT_EQ(s.fields[n - 2]->name, "NEL4_DELETION_TABLE");
  EXPECT_EQ(s.fields[n - 1]->name, "NEL2_DELETION_TABLE");
  EXPECT_EQ(s.fields[n - 1]->values, (std::vector<double>{valueAt(2, 198)}));
}

TEST_P(StateParserTest, OutputsNotWrittenMakeNoFields) {
  Model m(GetParam());
  // Only the plastic strain stays on. The word counts have to shrink with it, to 1 per solid and 1
  // per shell layer, or the layout would be refused.
  m.d.control.IOSHL = {0, 1000, 0, 0};
  m.d.control.NV3D = 1;
  m.d.control.NV2D = 3;
  Readers r(m.write(dir.path()));
  d3plot::StateParser parser(r.files, r.address);
  const ViewOf v{{1}};
  const auto s = parser.parse(parser.findFile(0), v.view());
  for (const auto& f : s.fields) EXPECT_GT(f->shape.at(0), 0) << f->name;
  EXPECT_EQ(names(s), (std::vector<std::string>{"DeformedState", "Velocity", "Acceleration", "PlasticStrain",
                                                "Axial force", "S shear resultant", "T shear resultant",
                                                "S bending moment", "T bending moment", "Torsional resultant",
                                                "PlasticStrain(mid)", "PlasticStrain(inner)", "PlasticStrain(outer)",
                                                "NEL8_DELETION_TABLE", "NEL4_DELETION_TABLE",
                                                "NEL2_DELETION_TABLE"}));
  // 80 nodal, global and time words, 1 solid word and 6 beam words come first; the outer layer is
  // the third shell word.
  expectCell(s, 0, "PlasticStrain(outer)", 2, 1, 80 + 1 + 6 + 2);
}

struct Refusal {
  const char* label;
  // Applied to a valid Model before it is written, so that a case differs from a readable family
  // only in what it names.
  std::function<void(Model&)> change;
  std::string message;
};

class RefusedLayout : public ::testing::TestWithParam<Refusal> {};

// The error has to come from the constructor: a layout that cannot be read is reported before a
// state is asked for. No parse call is made here.
TEST_P(RefusedLayout, AtConstruction) {
  TempDir dir("state_parser");
  Model m(4);
  GetParam().change(m);
  Readers r(m.write(dir.path()));
  EXPECT_EQ(errorOf([&] { d3plot::StateParser parser(r.files, r.address); }), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RefusedLayout,
    ::testing::Values(
        Refusal{"solid_words", [](Model& m) { m.d.control.NV3D = 9; },
                "d3plot::StateParser::parseElementNEL8Data_: NV3D = 9 words per solid do not match the solid "
                "layout of 7 words per integration point (6 x IOSOL(0) = 6, IOSOL(1) = 1, NEIPH = 0): NV3D must "
                "be 7 or a multiple of it of at least 56"},
        Refusal{"shell_words", [](Model& m) { m.d.control.NV2D = 34; },
                "d3plot::StateParser::parseElementNEL4Data_: NV2D = 34 words per shell do not match the shell "
                "layout of 33 words (45 with strains) for 3 integration points, NEIPS = 0 and IOSHL = 1000, "
                "1000, 1000, 1000"},
        Refusal{"beam_points", [](Model& m) { m.d.control.NV1D = 13; },
                "d3plot::StateParser::parseElementNEL2Data_: Could not compute the no. of Gaussian points"},
        Refusal{"multi_solver_words_without_parser",
                [](Model& m) {
                  // The blocks are only announced: Model does not count words for them, so the
                  // written state keeps its usual 129.
                  m.d.control.NCFDV1 = 67108864;
                  m.d.control.NCFDV2 = 2;
                  m.d.control.NARBS = 10;
                },
                "d3plot::StateParser::StateParser: the control words announce 2 multi-solver blocks (NCFDV2), "
                "whose words every state holds, but no multi-solver parser was given to read them"},
        Refusal{"temperature_code", [](Model& m) { m.d.control.IT = 5; },
                "d3plot::StateParser::parseNodalData_: temperature flag IT = 5 is not supported (IT mod 10 must "
                "be 0 to 3 and IT below 20)"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_P(StateParserTest, StateCutShortAfterIndexingIsRefusedNamingFileAndState) {
  Model m(GetParam());
  // Puts two states into the last file, so that one can be damaged while the other still starts at
  // byte 0.
  m.perFile = {0, 1, 2};
  Readers r(m.write(dir.path()));
  d3plot::StateParser parser(r.files, r.address);
  ASSERT_EQ(parser.numStates(), 3);
  const fs::path last = r.files.file(2);
  // the file shrinks under the reader: the last state ends 5 words early
  mirovell::test::truncateFile(last, static_cast<std::uint64_t>((2 * m.stateWords - 5) * GetParam()));
  const ViewOf v{{1}};
  const std::int64_t need = m.stateWords * GetParam();
  EXPECT_EQ(errorOf([&] { parser.parse(parser.findFile(2), v.view()); }),
            "d3plot::StateParser::parse: state 2 needs " + std::to_string(need) + " bytes of state data at byte " +
                std::to_string(need) + " of '" + last.string() + "', but only " +
                std::to_string(need - 5 * GetParam()) + " could be read");
  // State 1 was intact until now; removing its file shows that parse reports a file it can no
  // longer open, with the system's reason.
  fs::remove(last);
  EXPECT_EQ(errorOf([&] { parser.parse(parser.findFile(1), v.view()); }),
            "d3plot::StateParser::parse: cannot open '" + last.string() + "' to read state 1: " + std::strerror(ENOENT));
  // the other file still reads
  EXPECT_EQ(parser.parse(parser.findFile(0), v.view()).time, 1.0);
}

TEST_P(StateParserTest, LocationOutsideTheFamilyIsRefused) {
  Model m(GetParam());
  Readers r(m.write(dir.path()));
  d3plot::StateParser parser(r.files, r.address);
  const ViewOf v{{1}};
  d3plot::StateLocation loc;
  // Built by hand, because findFile would not return a location in the root.
  loc.fileIndex = 0;  // the root holds no state
  loc.localIndex = 0;
  EXPECT_EQ(errorOf([&] { parser.parse(loc, v.view()); }),
            "d3plot::StateParser::parse: file 0, state 0 names no state of the family (3 states in 3 files)");
  // State numbers run from 0 to 2, so 3 is the first one refused.
  EXPECT_EQ(errorOf([&] { parser.findFile(3); }),
            "StateParser::findFile_: stateId(=3) is not lower than the max. no. of states available(=3)");
  std::uint64_t file = 0;
  std::int64_t local = 0;
  // The second file holds states 0 and 1, so state 2 is the first state of file 2, with local
  // index 0.
  EXPECT_TRUE(parser.findFile_(2, file, local));
  EXPECT_EQ(file, 2u);
  EXPECT_EQ(local, 0);
}

// Runs the fixture's tests for single and double precision files. The expected values are the same
// for both because valueAt yields numbers that single precision holds exactly.
INSTANTIATE_TEST_SUITE_P(WordSizes, StateParserTest, ::testing::Values(4, 8),
                         [](const auto& info) { return "ws" + std::to_string(info.param); });

}  // namespace
