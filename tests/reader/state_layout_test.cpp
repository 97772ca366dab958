/*
 * Checks which fields a d3plot state section is cut into, in which order, and how many words each
 * entity takes. The tests fill a HeaderData by hand, call a layout function of d3plot::detail and
 * compare the field names, component counts and entity counts it returns; no file is written or
 * read. The other half is refusal: a word count per entity (NV3D, NV3DT, NV1D, NV2D) has to agree
 * with what the flags and extra-value counts add up to, and errorOf hands back the error text for
 * comparison. Field names and messages are compared literally, so rewording either in the reader
 * breaks tests here.
 */
#include "reader/state_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mirovell/build_settings.hpp"
#include "tests/support/error_capture.hpp"

namespace {

using d3plot::HeaderData;
using d3plot::detail::LayoutField;
using d3plot::detail::SectionLayout;

// Keeps the order of the fields, so comparing its result with a list checks the sequence as well
// as the set of names.
std::vector<std::string> names(const std::vector<LayoutField>& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(f.name);
  return out;
}

using mirovell::test::errorOf;

// Turns on the four output flags and leaves the other control words at their defaults, so a test
// sets only the counts it is about. With these flags an integration point holds 6 stress words and
// 1 plastic strain, the 7 that recurs in the sums below.
HeaderData allFlags() {
  HeaderData h;
  h.IOSHL = {1000, 1000, 1000, 1000};
  return h;
}

// ---- nodal sections -------------------------------------------------------------------------

struct NodalCase {
  // Becomes the last part of the test name, so it has to be unique within the suite and made of
  // letters, digits and underscores.
  const char* label;
  std::int64_t IU, IT, IV, IA, NGLBV;
  std::vector<std::string> names;
  // The sum of the components of the expected fields, stated separately because names alone would
  // not show a field of the wrong width.
  std::int64_t wordsPerNode;
};

class Nodal : public ::testing::TestWithParam<NodalCase> {};

TEST_P(Nodal, FieldsInFileOrder) {
  const auto& c = GetParam();
  HeaderData h;
  h.IU = c.IU;
  h.IT = c.IT;
  h.IV = c.IV;
  h.IA = c.IA;
  h.NGLBV = c.NGLBV;
  const auto layout = d3plot::detail::nodalLayout(h);
  EXPECT_EQ(names(layout), c.names);
  std::int64_t words = 0;
  // For temperature_and_flux this adds 3 + 1 + 3 + 3 + 3 = 13. A wrong width here would shift the
  // sections that follow the nodal data in a state.
  for (const auto& f : layout) words += f.components;
  EXPECT_EQ(words, c.wordsPerNode);
}

// IT is read by digits. The units digit picks the thermal fields: 1 gives a temperature (1 word),
// 2 adds a flux (1 + 3), 3 has three temperatures and a flux (3 + 3). The tens digit adds one
// mass-scaling word, so IT = 11 gives 1 + 1 words. NGLBV only changes a name: below 6 the words
// that IV announces are called "Heat flux" instead of "Velocity".
INSTANTIATE_TEST_SUITE_P(
    Flags, Nodal,
    ::testing::Values(
        NodalCase{"none", 0, 0, 0, 0, 7, {}, 0},
        NodalCase{"all_no_temperature", 1, 0, 1, 1, 7, {"DeformedState", "Velocity", "Acceleration"}, 9},
        NodalCase{"velocity_at_six_globals", 0, 0, 1, 0, 6, {"Velocity"}, 3},
        NodalCase{"heat_flux_below_six_globals", 0, 0, 1, 0, 5, {"Heat flux"}, 3},
        // thermal-only run as in lasso_node_temperature: IT = 1, IU = 0
        NodalCase{"temperature_without_coordinates", 0, 1, 1, 0, 1, {"Temperature", "Heat flux"}, 4},
        NodalCase{"temperature_and_flux", 1, 2, 1, 1, 7,
                  {"DeformedState", "Temperature", "Nodal heat flux", "Velocity", "Acceleration"}, 13},
        NodalCase{"three_layers", 1, 3, 0, 0, 7, {"DeformedState", "Temperature(layers)", "Nodal heat flux"}, 9},
        // mass scaling only, as in lasso_solid_int: one word per node, not ten
        NodalCase{"mass_scaling", 1, 10, 1, 1, 34, {"DeformedState", "Mass scaling", "Velocity", "Acceleration"}, 10},
        NodalCase{"temperature_and_mass_scaling", 1, 11, 1, 1, 34,
                  {"DeformedState", "Temperature", "Mass scaling", "Velocity", "Acceleration"}, 11},
        NodalCase{"flags_are_flags", 2, 0, 5, 0, 7, {"DeformedState", "Velocity"}, 6}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Nodal, UnknownTemperatureFlagsAreRefused) {
  // 4, 9 and 14 have a units digit above 3. 20 has a valid units digit and is refused only for
  // reaching 20, and -1 covers the negative side.
  for (std::int64_t it : {4, 9, 14, 20, -1}) {
    HeaderData h;
    h.IT = it;
    EXPECT_NE(errorOf([&] { d3plot::detail::nodalLayout(h); })
                  .find("d3plot::StateParser::parseNodalData_: temperature flag IT = " + std::to_string(it)),
              std::string::npos)
        << it;
  }
}

// ---- solids ---------------------------------------------------------------------------------

TEST(Solids, OnePointWithoutPrefix) {
  // NV3D = 7 is exactly one point of 6 + 1 words, and a single point gets no "GP0_" prefix. The
  // section has 4 x 7 = 28 words.
  HeaderData h = allFlags();
  h.NEL8 = -4;  // the sign only marks extra nodes
  h.NV3D = 7;
  const auto s = d3plot::detail::solidLayout(h);
  EXPECT_EQ(names(s.fields), (std::vector<std::string>{"Stress", "PlasticStrain"}));
  EXPECT_EQ(s.count, 4);
  EXPECT_EQ(s.refDim, 3);
  EXPECT_EQ(s.center, d3plot::Center::Cell);
  EXPECT_EQ(s.wordsPerEntity(), 7);
  EXPECT_EQ(s.words(), 28);
}

// Exactly six extra values form one tensor field of 6 components, giving 6 + 1 + 6 = 13 words.
// Other counts become separate history variables, as the test with NEIPH = 1 shows for a single
// value.
TEST(Solids, SixExtraValuesAreTheTrueStrain) {
  HeaderData h = allFlags();
  h.NEL8 = 1;
  h.NEIPH = 6;
  h.NV3D = 13;
  const auto s = d3plot::detail::solidLayout(h);
  EXPECT_EQ(names(s.fields), (std::vector<std::string>{"Stress", "PlasticStrain", "TrueStrain(NEIPH)"}));
  EXPECT_EQ(s.fields[2].components, 6);
}

TEST(Solids, EightPointsWithPrefixes) {
  HeaderData h = allFlags();
  h.NEL8 = 2;
  h.NEIPH = 6;
  // Eight points of 13 words are 104 words. With three fields per point, field i of point p sits
  // at index 3p + i, so the last one is 3 x 7 + 2 = 23.
  h.NV3D = 8 * 13;
  const auto s = d3plot::detail::solidLayout(h);
  ASSERT_EQ(s.fields.size(), 24u);
  EXPECT_EQ(s.fields[0].name, "GP0_Stress");
  EXPECT_EQ(s.fields[2].name, "GP0_TrueStrain(NEIPH)");
  EXPECT_EQ(s.fields[23].name, "GP7_TrueStrain(NEIPH)");
  EXPECT_EQ(s.wordsPerEntity(), 104);
}

TEST(Solids, OneExtraValuePerPointIsReadAsOneWord) {
  // lasso_solid_int: NEIPH = 1, NV3D = 64 = 8 points x (6 + 1 + 1) words.
  HeaderData h = allFlags();
  h.NEL8 = 16;
  h.NEIPH = 1;
  h.NV3D = 64;
  const auto s = d3plot::detail::solidLayout(h);
  ASSERT_EQ(s.fields.size(), 24u);
  EXPECT_EQ(names(s.fields)[0], "GP0_Stress");
  EXPECT_EQ(names(s.fields)[1], "GP0_PlasticStrain");
  EXPECT_EQ(names(s.fields)[2], "GP0_History var(1)");
  // The history variable is numbered from 1 while the point prefix counts from 0.
  EXPECT_EQ(names(s.fields)[23], "GP7_History var(1)");
  EXPECT_EQ(s.wordsPerEntity(), 64);
}

// For solids the first IOSHL entry governs the stress and the second the plastic strain. A flag
// that is off removes the field and its words, so one point shrinks from 7 words to 1 or to 6.
TEST(Solids, StressNotWrittenMakesNoField) {
  HeaderData h;
  h.IOSHL = {0, 1000, 0, 0};
  h.NEL8 = 1;
  h.NV3D = 1;
  const auto s = d3plot::detail::solidLayout(h);
  EXPECT_EQ(names(s.fields), (std::vector<std::string>{"PlasticStrain"}));
  // For solids 999 in the first entry still means that the stress is written. Shells read the same
  // number as not written (see Shells, FlagsOffNameNoField), so the two sections cannot share one
  // test of the flag.
  h.IOSHL = {999, 0, 0, 0};
  h.NV3D = 6;
  EXPECT_EQ(names(d3plot::detail::solidLayout(h).fields), (std::vector<std::string>{"Stress"}));
}

// With the flags at zero a solid has no values. Three such solids are valid as long as NV3D is 0
// too; five words that belong to no field are refused instead of skipped.
TEST(Solids, NoValuesAtAll) {
  HeaderData h;
  h.NEL8 = 3;
  h.NV3D = 0;
  const auto s = d3plot::detail::solidLayout(h);
  EXPECT_TRUE(s.fields.empty());
  EXPECT_EQ(s.words(), 0);
  h.NV3D = 5;
  EXPECT_EQ(errorOf([&] { d3plot::detail::solidLayout(h); }),
            "d3plot::StateParser::parseElementNEL8Data_: NV3D = 5 words per solid, but a solid has no "
            "values (IOSOL(0) = 0, IOSOL(1) = 0, NEIPH = 0)");
}

// 6 and 8 miss one point of 7 words by one. 14 is a multiple of 7 but would mean two points, and
// the reader takes either one point or at least eight. 57 and 62 exceed 8 x 7 = 56 without
// reaching the next multiple, 63.
TEST(Solids, LayoutsOfOtherWordCountsAreRefused) {
  HeaderData h = allFlags();
  h.NEL8 = 1;
  for (std::int64_t nv3d : {6, 8, 14, 57, 62}) {
    h.NV3D = nv3d;
    const auto e = errorOf([&] { d3plot::detail::solidLayout(h); });
    EXPECT_NE(e.find("NV3D = " + std::to_string(nv3d) + " words per solid do not match the solid layout of 7 words"),
              std::string::npos)
        << e;
  }
}

// ---- thick shells ---------------------------------------------------------------------------

TEST(ThickShells, ThreeLayersWithAndWithoutStrains) {
  // Three layers of 6 + 1 words and one energy density give 3 x 7 + 1 = 22. The layers come in the
  // order mid, inner, outer.
  HeaderData h = allFlags();
  h.NELT = 2;
  h.NV3DT = 22;
  auto s = d3plot::detail::thickShellLayout(h);
  EXPECT_EQ(names(s.fields),
            (std::vector<std::string>{"Stress(mid)", "EffPlasticStrain(mid)", "Stress(inner)",
                                      "EffPlasticStrain(inner)", "Stress(outer)", "EffPlasticStrain(outer)",
                                      "StrainEnergyDensity"}));
  EXPECT_EQ(s.wordsPerEntity(), 22);
  EXPECT_EQ(s.refDim, 3);
  // Two strain tensors add 12 words, 22 + 12 = 34. They are placed before the energy density,
  // which moves from index 6 to index 8, so the word count alone decides what field 6 is.
  h.NV3DT = 34;
  s = d3plot::detail::thickShellLayout(h);
  EXPECT_EQ(s.fields.size(), 9u);
  EXPECT_EQ(s.fields[6].name, "Strain(inner)");
  EXPECT_EQ(s.fields[7].name, "Strain(outer)");
  EXPECT_EQ(s.wordsPerEntity(), 34);
}

TEST(ThickShells, RefusedLayouts) {
  HeaderData h = allFlags();
  h.NELT = 1;
  h.NV3DT = 23;
  EXPECT_EQ(errorOf([&] { d3plot::detail::thickShellLayout(h); }),
            "d3plot::StateParser::parseElementNELTData_: NV3DT = 23 words per thick shell do not match the "
            "thick-shell layout of 22 words (34 with strains)");
  // The word count is valid again, so that NEIPS is the only reason left for a refusal.
  h.NV3DT = 22;
  h.NEIPS = 2;
  EXPECT_EQ(errorOf([&] { d3plot::detail::thickShellLayout(h); }),
            std::string("d3plot::StateParser::parseElementData_: NEIPS != 0 is not yet supported. Contact ") +
                mirovell::build::vendorContactEmail);
}

// Solids and thick shells share one grid: a field is told to be a thick-shell field by its name
// alone, for every field either layout and deletion table can give.
TEST(ThickShells, FieldsAreToldFromSolidFieldsByName) {
  // The name test separates only thick shells from solids. Shells also name a field "Stress(mid)",
  // so it cannot tell a thick shell from a shell; refDim does that.
  HeaderData h = allFlags();
  h.NELT = 1;
  h.NEL8 = 1;
  h.MAXINT = -10003;  // element deletion tables
  for (std::int64_t words : {22, 34}) {
    h.NV3DT = words;
    for (const auto& f : d3plot::detail::thickShellLayout(h).fields)
      EXPECT_TRUE(d3plot::detail::isThickShellField(f.name)) << f.name;
  }
  for (std::int64_t neiph : {0, 2, 6}) {
    h.NEIPH = neiph;
    for (std::int64_t points : {1, 8}) {
      // Runs through one and eight points for each NEIPH, for example 1 x 9 and 8 x 9 words for
      // NEIPH = 2. This covers plain and prefixed names, and both history variables and the true
      // strain.
      h.NV3D = points * (7 + neiph);
      for (const auto& f : d3plot::detail::solidLayout(h).fields)
        EXPECT_FALSE(d3plot::detail::isThickShellField(f.name)) << f.name;
    }
  }
  std::vector<std::string> tables;
  for (const auto& t : d3plot::detail::deletionLayouts(h)) {
    tables.push_back(t.fields.front().name);
    EXPECT_EQ(d3plot::detail::isThickShellField(t.fields.front().name), t.fields.front().name == "NELT_DELETION_TABLE");
  }
  // Without this check the loop would also pass if the thick-shell table were missing from the
  // result.
  EXPECT_NE(std::find(tables.begin(), tables.end(), "NELT_DELETION_TABLE"), tables.end());
}

// ---- beams ----------------------------------------------------------------------------------

TEST(Beams, ResultantsOnly) {
  // The six resultants use up the whole NV1D = 6, so there are zero integration points and no "GP"
  // field.
  HeaderData h;
  h.NEL2 = 3;
  h.NV1D = 6;
  const auto s = d3plot::detail::beamLayout(h, 0);
  EXPECT_EQ(names(s.fields), (std::vector<std::string>{"Axial force", "S shear resultant", "T shear resultant",
                                                       "S bending moment", "T bending moment",
                                                       "Torsional resultant"}));
  EXPECT_EQ(s.refDim, 1);
}

// 11 words are 6 resultants and one point of 5. Unlike a solid, a beam prefixes even a single
// point.
TEST(Beams, OnePointAlwaysPrefixed) {
  HeaderData h;
  h.NEL2 = 1;
  h.NV1D = 11;
  const auto s = d3plot::detail::beamLayout(h, 0);
  ASSERT_EQ(s.fields.size(), 11u);
  // Word 0 of a point is its axial stress, words 1 and 2 its shear stresses.
  EXPECT_EQ(s.fields[6].name, "GP0_Axial stress");
  EXPECT_EQ(s.fields[7].name, "GP0_RS shear stress");
  EXPECT_EQ(s.fields[8].name, "GP0_TR shear stress");
  EXPECT_EQ(s.fields[9].name, "GP0_Plastic strain");
  EXPECT_EQ(s.fields[10].name, "GP0_Axial strain");
}

TEST(Beams, HistoryVariablesOfTheExtraControlWords) {
  // ansys_beam_solid: NEIPB = 10, NV1D = 81 = 6 + 5 x 3 + (3 + 3) x 10.
  HeaderData h;
  // The point count follows from the words: 81 - 6 - 3 x 10 = 45 remain, and a point takes 5 + 10
  // = 15, so there are 3 points. Fields 0 to 20 are the resultants and point values, 21 to 50 the
  // 30 variables with two indices, 51 to 80 the 30 variables of the points.
  h.NEL2 = 1;
  h.NV1D = 81;
  const auto s = d3plot::detail::beamLayout(h, 10);
  EXPECT_EQ(s.wordsPerEntity(), 81);
  EXPECT_EQ(s.fields[20].name, "GP2_Axial strain");
  EXPECT_EQ(s.fields[21].name, "History var(1)(1)");
  EXPECT_EQ(s.fields[50].name, "History var(10)(3)");
  EXPECT_EQ(s.fields[51].name, "GP0_History var(1)");
  EXPECT_EQ(s.fields[80].name, "GP2_History var(10)");
}

// 13 leaves 7 words after the resultants, which is not a multiple of 5. The other three do not
// even hold the six resultants.
TEST(Beams, NoWholeNumberOfPointsIsRefused) {
  for (std::int64_t nv1d : {13, 5, 0, -4}) {
    HeaderData h;
    h.NEL2 = 1;
    h.NV1D = nv1d;
    EXPECT_EQ(errorOf([&] { d3plot::detail::beamLayout(h, 0); }),
              "d3plot::StateParser::parseElementNEL2Data_: Could not compute the no. of Gaussian points")
        << nv1d;
  }
  HeaderData h;
  h.NEL2 = 1;
  h.NV1D = 30;  // below 6 + 3 x NEIPB: a negative point count
  EXPECT_NE(errorOf([&] { d3plot::detail::beamLayout(h, 10); }).find("Could not compute"), std::string::npos);
}

// ---- shells ---------------------------------------------------------------------------------

TEST(Shells, ThreeLayers) {
  // These four MAXINT values mean the same three layers: 0 stands for three, and the sign and the
  // offset of 10000 only select a deletion table (see Deletion, TablesByOption).
  for (std::int64_t maxint : {3, 0, -3, -10003}) {
    HeaderData h = allFlags();
    h.NEL4 = 5;
    h.MAXINT = maxint;
    // 3 layers x 7 words, 8 resultants, then thickness, two element values and the internal
    // energy: 21 + 8 + 4 = 33.
    h.NV2D = 33;
    const auto s = d3plot::detail::shellLayout(h);
    EXPECT_EQ(names(s.fields),
              (std::vector<std::string>{"Stress(mid)", "PlasticStrain(mid)", "Stress(inner)",
                                        "PlasticStrain(inner)", "Stress(outer)", "PlasticStrain(outer)", "Mx",
                                        "My", "Mxy", "Qx", "Qy", "Nx", "Ny", "Nxy", "Thickness",
                                        "Element dep. var(1)", "Element dep. var(2)", "Internal energy"}))
        << maxint;
    EXPECT_EQ(s.wordsPerEntity(), 33);
    EXPECT_EQ(s.refDim, 2);
    // The two strain tensors (12 words) go in front of the internal energy, not after it, so the
    // energy stays the last field and moves from index 17 to 19.
    h.NV2D = 45;
    const auto t = d3plot::detail::shellLayout(h);
    ASSERT_EQ(t.fields.size(), 20u);
    EXPECT_EQ(t.fields[17].name, "Strain(inner)");
    EXPECT_EQ(t.fields[18].name, "Strain(outer)");
    EXPECT_EQ(t.fields[19].name, "Internal energy");
  }
}

// Only three points get layer names; two points are prefixed "GP0_" and "GP1_". The 12 words after
// the points are the 8 resultants and the group of 4.
TEST(Shells, TwoPoints) {
  HeaderData h = allFlags();
  h.NEL4 = 1;
  h.MAXINT = 2;
  h.NV2D = 7 * 2 + 12;
  const auto s = d3plot::detail::shellLayout(h);
  EXPECT_EQ(s.fields[0].name, "GP0_Stress");
  EXPECT_EQ(s.fields[3].name, "GP1_PlasticStrain");
  EXPECT_EQ(s.fields.back().name, "Internal energy");
  EXPECT_EQ(s.wordsPerEntity(), 26);
}

TEST(Shells, FivePointsWithHistoryVariables) {
  // lasso_solid_int: MAXINT = -10005, NEIPS = 1, NV2D = 52 = 5 x 8 + 8 + 4.
  HeaderData h = allFlags();
  h.NEL4 = 16;
  // -10005 gives five points once sign and offset are dropped. Each point has three fields, so the
  // points fill indices 0 to 14 and the resultants start at 15.
  h.MAXINT = -10005;
  h.NEIPS = 1;
  h.NV2D = 52;
  const auto s = d3plot::detail::shellLayout(h);
  EXPECT_EQ(s.wordsPerEntity(), 52);
  EXPECT_EQ(s.fields[2].name, "GP0_History var(1)");
  EXPECT_EQ(s.fields[14].name, "GP4_History var(1)");
  EXPECT_EQ(s.fields[15].name, "Mx");
  // five points with one strain tensor each
  h.NV2D = 52 + 30;
  const auto t = d3plot::detail::shellLayout(h);
  EXPECT_EQ(t.wordsPerEntity(), 82);
  EXPECT_EQ(t.fields[26].name, "GP0_Strain");
}

TEST(Shells, HistoryVariablesPerLayer) {
  // lasso_simple: three layers, NEIPS = 19, strains, NV2D = 102.
  HeaderData h = allFlags();
  h.NEL4 = 1;
  h.MAXINT = -10003;
  h.NEIPS = 19;
  // 3 x (7 + 19) + 12 + 12 = 102, the last 12 being strains. A layer has 2 + 19 = 21 fields, so
  // the next one starts at index 21.
  h.NV2D = 102;
  const auto s = d3plot::detail::shellLayout(h);
  EXPECT_EQ(s.wordsPerEntity(), 102);
  EXPECT_EQ(s.fields[2].name, "History var(1)(mid)");
  EXPECT_EQ(s.fields[20].name, "History var(19)(mid)");
  EXPECT_EQ(s.fields[21].name, "Stress(inner)");
}

TEST(Shells, FlagsOffNameNoField) {
  // lasso_node_temperature: IOSHL all 999, NV2D = 0, MAXINT = 0.
  HeaderData h;
  h.IOSHL = {999, 999, 999, 999};
  h.NEL4 = 2075;
  // Shells are present but take no words, which is valid when the flags name no field.
  h.NV2D = 0;
  const auto s = d3plot::detail::shellLayout(h);
  EXPECT_TRUE(s.fields.empty());
  EXPECT_EQ(s.words(), 0);
  // stresses only, without resultants and the thickness group
  h.IOSHL = {1000, 0, 0, 0};
  // Three layers of 6 stress words, with nothing between or after them.
  h.NV2D = 18;
  EXPECT_EQ(names(d3plot::detail::shellLayout(h).fields),
            (std::vector<std::string>{"Stress(mid)", "Stress(inner)", "Stress(outer)"}));
}

TEST(Shells, OtherWordCountsAreRefusedNamingBothNumbers) {
  HeaderData h = allFlags();
  h.NEL4 = 1;
  h.MAXINT = 3;
  // One word more than the valid 33 and well short of 45, so neither form of the layout fits.
  h.NV2D = 34;
  EXPECT_EQ(errorOf([&] { d3plot::detail::shellLayout(h); }),
            "d3plot::StateParser::parseElementNEL4Data_: NV2D = 34 words per shell do not match the shell "
            "layout of 33 words (45 with strains) for 3 integration points, NEIPS = 0 and IOSHL = 1000, "
            "1000, 1000, 1000");
}

// ---- corrupt per-point counts ---------------------------------------------------------------

// A corrupt NEIPH, NEIPS, MAXINT or NEIPB is refused by its word count before a field is named
// for each of its values (2^40 names would exhaust the memory), and never overflows.
TEST(CorruptCounts, RefusedBeforeTheirFieldsAreNamed) {
  // Starts from word counts that are valid for one solid, shell and beam. The counts that each
  // call reads are then damaged in turn; a leftover bad NEIPH does not disturb the shell calls.
  HeaderData h = allFlags();
  h.NEL8 = h.NEL4 = h.NEL2 = 1;
  h.NV3D = 7;
  h.NV2D = 33;
  h.NV1D = 6;
  h.MAXINT = 3;
  // 2^40 + 7 = 1099511627783 still fits a 64-bit count, so the message can name the sum.
  h.NEIPH = std::int64_t{1} << 40;
  EXPECT_NE(errorOf([&] { d3plot::detail::solidLayout(h); })
                .find("NV3D = 7 words per solid do not match the solid layout of 1099511627783 words per integration point"),
            std::string::npos);
  // Adding 7 to the largest 64-bit value would overflow, so this refusal has its own wording and
  // names no sum.
  h.NEIPH = INT64_MAX;
  EXPECT_EQ(errorOf([&] { d3plot::detail::solidLayout(h); }),
            "d3plot::StateParser::parseElementNEL8Data_: NEIPH = 9223372036854775807 extra values per integration "
            "point do not fit NV3D = 7");

  // 67108864 x 7 + 12 = 469762060, and 12 more with strains. The sum fits, so it is printed.
  h.MAXINT = 67108864;
  EXPECT_EQ(errorOf([&] { d3plot::detail::shellLayout(h); }),
            "d3plot::StateParser::parseElementNEL4Data_: NV2D = 33 words per shell do not match the shell layout of "
            "469762060 words (469762072 with strains) for 67108864 integration points, NEIPS = 0 and IOSHL = 1000, "
            "1000, 1000, 1000");
  h.MAXINT = 3;
  // 3 x (7 + NEIPS) does not fit a 64-bit count, so the message replaces the number with words.
  h.NEIPS = INT64_MAX;
  EXPECT_EQ(errorOf([&] { d3plot::detail::shellLayout(h); }),
            "d3plot::StateParser::parseElementNEL4Data_: NV2D = 33 words per shell do not match the shell layout of "
            "more words than a count holds for 3 integration points, NEIPS = 9223372036854775807 and IOSHL = 1000, "
            "1000, 1000, 1000");

  // Only the first pair spells out its type; the list takes its element type from it, because bare
  // braces have none to deduce. The extremes would overflow in 3 x NEIPB or in NV1D - 6 if these
  // were computed unchecked.
  for (const auto& [nv1d, neipb] : {std::pair<std::int64_t, std::int64_t>{6, INT64_MAX},
                                    {INT64_MIN, 0}, {INT64_MAX, INT64_MAX}, {6, INT64_MIN}}) {
    h.NV1D = nv1d;
    EXPECT_EQ(errorOf([&] { d3plot::detail::beamLayout(h, neipb); }),
              "d3plot::StateParser::parseElementNEL2Data_: Could not compute the no. of Gaussian points")
        << nv1d << " " << neipb;
  }
}

// ---- element sections and deletion tables ---------------------------------------------------

TEST(Elements, SectionsInFileOrderAndOnlyWithElements) {
  HeaderData h = allFlags();
  h.NEL8 = 1;
  h.NV3D = 7;
  h.NEL4 = 2;
  h.NV2D = 33;
  h.NV1D = 13;  // not a whole beam layout, but there are no beams
  h.NEIPS = 0;
  auto sections = d3plot::detail::elementLayouts(h, 0);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].what, "solids");
  EXPECT_EQ(sections[1].what, "shells");
  // Beams and thick shells now lie between solids and shells. NV1D has to become valid in the same
  // step, since it is checked as soon as there is a beam.
  h.NEL2 = 1;
  h.NV1D = 6;
  h.NELT = 1;
  h.NV3DT = 22;
  sections = d3plot::detail::elementLayouts(h, 0);
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[1].what, "thick shells");
  EXPECT_EQ(sections[2].what, "beams");
}

// NEIPS is shared by shells and thick shells, but only thick shells refuse a nonzero value. Here
// it is valid for the shell: 3 x (7 + 1) + 12 = 36.
TEST(Elements, ThickShellNeipsIsNotCheckedWithoutThickShells) {
  HeaderData h = allFlags();
  h.NEIPS = 1;
  h.NEL4 = 1;
  h.MAXINT = 3;
  h.NV2D = 36;
  EXPECT_EQ(d3plot::detail::elementLayouts(h, 0).size(), 1u);
}

// The particle count alone causes the refusal; the header has no elements of another kind.
TEST(Elements, SphParticlesAreRefused) {
  HeaderData h;
  h.NMSPH = 25;
  EXPECT_EQ(errorOf([&] { d3plot::detail::elementLayouts(h, 0); }),
            std::string("d3plot::StateParser::parseElementData_:\n NMSPH data found. However, processing this "
                        "data is not supported yet.\n Contact ") +
                mirovell::build::vendorContactEmail + " for further support");
}

// MAXINT carries the option: positive means no table, -3 one value per node, -10003 one value per
// element. Element types without elements get no table, and the negative NEL8 counts as 2.
TEST(Deletion, TablesByOption) {
  HeaderData h;
  h.NUMNP = 10;
  h.NEL8 = -2;
  h.NEL4 = 3;
  h.MAXINT = 3;
  EXPECT_TRUE(d3plot::detail::deletionLayouts(h).empty());
  h.MAXINT = -3;
  auto t = d3plot::detail::deletionLayouts(h);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].fields[0].name, "NODAL_DELETION_TABLE");
  EXPECT_EQ(t[0].center, d3plot::Center::Node);
  EXPECT_EQ(t[0].count, 10);
  h.MAXINT = -10003;
  t = d3plot::detail::deletionLayouts(h);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].fields[0].name, "NEL8_DELETION_TABLE");
  EXPECT_EQ(t[0].count, 2);
  EXPECT_EQ(t[0].refDim, 3);
  EXPECT_EQ(t[1].fields[0].name, "NEL4_DELETION_TABLE");
  EXPECT_EQ(t[1].refDim, 2);
  // The tables do not follow the order of the element data: the shell table comes before the beam
  // table, while beams precede shells in elementLayouts.
  h.NELT = 4;
  h.NEL2 = 5;
  t = d3plot::detail::deletionLayouts(h);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[1].fields[0].name, "NELT_DELETION_TABLE");
  EXPECT_EQ(t[2].fields[0].name, "NEL4_DELETION_TABLE");
  EXPECT_EQ(t[3].fields[0].name, "NEL2_DELETION_TABLE");
  EXPECT_EQ(t[3].refDim, 1);
  EXPECT_EQ(t[3].count, 5);
}

TEST(Sections, NegativeOrHugeCountsAreRefused) {
  SectionLayout s;
  s.what = "shells";
  s.fields.push_back({"Stress", 6});
  s.count = -1;
  EXPECT_THROW(s.words(), std::runtime_error);
  // 2^62 entities of 6 words exceed the 64-bit range, so words() has to refuse before a wrapped
  // product could pass as a small size.
  s.count = std::int64_t{1} << 62;
  EXPECT_THROW(s.words(), std::runtime_error);
}

TEST(Prefix, GaussPointPrefix) {
  EXPECT_EQ(d3plot::detail::gpPrefix(0), "GP0_");
  EXPECT_EQ(d3plot::detail::gpPrefix(12), "GP12_");
}

}  // namespace
