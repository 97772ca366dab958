/*
 * Checks how numeric ids become the names of variables and solver meshes, and what happens to ids
 * without a name. A variable id ends in one of three ways: a name with a scalar or vector class,
 * an exception from the validator of its range, or, outside the ranges, an empty name and no
 * class. Two sets of tables share the work, and the ids around 900 and 1900 belong to a different
 * set than those below them. Validators turn integers into enum values and writers turn enum
 * values into text; the two are tested apart, because a cast can bring a writer a value that no
 * validator has seen.
 */
#include "reader/em/variable_ids.hpp"
#include "tests/support/case_names.hpp"
#include "tests/support/error_capture.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

namespace {

namespace lsdyna = halvor::io::d3plot::lsdyna;
using lsdyna::SolverMeshIdentifier;

// Goes through the validator and the stream operator, so one call covers both steps. An id outside
// 0 to 46 throws in Int2Id before anything is printed.
std::string meshName(std::int64_t v) {
  std::ostringstream out;
  out << lsdyna::Int2Id(v);
  return out.str();
}

using mirovell::test::errorOf;

struct Named {
  std::int64_t id;
  const char* name;
  int components;  // 1 scalar, 3 vector
};

class VariableNames : public ::testing::TestWithParam<Named> {};

TEST_P(VariableNames, NameAndComponentClass) {
  const Named& c = GetParam();
  EXPECT_EQ(lsdyna::variableName(c.id), c.name);
  // Both predicates are checked for each id, so an id that counted as scalar and vector at once
  // would fail.
  EXPECT_EQ(lsdyna::isScalar(c.id), c.components == 1);
  EXPECT_EQ(lsdyna::isVector(c.id), c.components == 3);
}

// The ends of every run and of every decade row of the tables, and the single rows.
INSTANTIATE_TEST_SUITE_P(
    Ids, VariableNames,
    ::testing::Values(Named{0, "D3PL_Pressure_INS", 1}, Named{19, "D3PL_VolFractSpec10_INS", 1},
                      Named{20, "D3PL_Density_CESE", 1}, Named{29, "D3PL_Total_energy_TS_CESE", 1},
                      Named{32, "D3PL_Scalar_potential", 1}, Named{33, "D3PL_Electrical_conductivity", 1},
                      Named{39, "D3PL_eps_PFEM", 1}, Named{49, "D3PL_LEVELSET_PFEM", 1},
                      Named{59, "D3PL_RAND_r10_EM", 1}, Named{69, "D3PL_ALPHA_PFEM", 1},
                      Named{79, "D3PL_HCCAVG_PFEM", 1}, Named{89, "D3PL_Tot_energy_DUALCESE", 1},
                      Named{95, "D3PL_MassFlowRate_DUALCES", 1}, Named{100, "D3PL_Ohm_heating_power_vol", 1},
                      Named{125, "D3PL_UNKNOWN125", 1}, Named{900, "LSDYNA_Temperature", 1},
                      Named{1000, "D3PL_Velocity_INS", 3}, Named{1008, "D3PL_Current_density_FEM", 3},
                      Named{1009, "D3PL_Electric_field_FEM", 3}, Named{1018, "D3PL_Surface_current", 3},
                      Named{1019, "D3PL_Surface_magnetic_field", 3}, Named{1020, "D3PL_Surface_Lorentz_force", 3},
                      Named{1029, "D3PL_Shear_vect_PFEM", 3}, Named{1039, "D3PL_Vorticity_DUALCESE", 3},
                      Named{1041, "D3PL_dragforce_DUALCESE", 3}, Named{1046, "D3PL_UNKNOWN1046", 3},
                      Named{1900, "LSDYNA_Displacement", 3}, Named{1901, "LSDYNA_Velocity", 3},
                      Named{1902, "LSDYNA_Acceleration", 3}),
                         mirovell::test::CaseNames{});

// An id that falls inside a range but has no row in its table, with the exact text of the
// exception it causes.
struct Unnamed {
  std::int64_t id;
  const char* message;
};

class UnnamedIds : public ::testing::TestWithParam<Unnamed> {};

// Such an id must throw rather than give an empty name; the empty name is kept for ids outside the
// ranges.
TEST_P(UnnamedIds, FailWithTheValidatorsMessage) {
  EXPECT_EQ(errorOf([] { lsdyna::variableName(GetParam().id); }), GetParam().message);
}

// The ids sit at the edges of the gaps: 96 follows the last named 95, 124 precedes 125, and 1042
// to 1045 lie between 1041 and 1046. The namespace in the message shows which validator answered:
// 899 still goes to the extra scalars, 901 to the solver's own.
INSTANTIATE_TEST_SUITE_P(
    Ids, UnnamedIds,
    ::testing::Values(
        Unnamed{96, "halvor::io::d3plot::lsdyna::extra::Int2Scalar: Unknown flag '96'!"},
        Unnamed{97, "halvor::io::d3plot::lsdyna::extra::Int2Scalar: Unknown flag '97'!"},
        Unnamed{124, "halvor::io::d3plot::lsdyna::extra::Int2Scalar: Unknown flag '124'!"},
        Unnamed{899, "halvor::io::d3plot::lsdyna::extra::Int2Scalar: Unknown flag '899'!"},
        Unnamed{901, "halvor::io::d3plot::lsdyna::Int2Scalar: Unknown flag '901'!"},
        Unnamed{1042, "halvor::io::d3plot::lsdyna::Int2Vector: Unknown flag '1042'!"},
        Unnamed{1045, "halvor::io::d3plot::lsdyna::Int2Vector: Unknown flag '1045'!"},
        Unnamed{1903, "halvor::io::d3plot::lsdyna::Int2Vector: Unknown flag '1903'!"}),
                         [](const auto& info) { return "id" + mirovell::test::caseName(info.param.id); });

// No exception here, unlike for the gaps: callers get an empty name, and both predicates are
// false. Negative ids are treated like those from 2000 on.
TEST(VariableIds, OutsideEveryRangeHaveNoNameAndNoClass) {
  for (std::int64_t id : {2000, 2899, 2900, 5000, -1, -1000}) {
    EXPECT_EQ(lsdyna::variableName(id), "") << id;
    EXPECT_FALSE(lsdyna::isScalar(id)) << id;
    EXPECT_FALSE(lsdyna::isVector(id)) << id;
  }
}

// Names are pinned to numbers at both ends and at points between. An enumerator inserted in the
// middle would shift the later ones and break these pairs.
TEST(SolverMeshIdentifiers, NamesInValueOrder) {
  EXPECT_EQ(meshName(0), "FEM_Q1Q0_INS_CFD");
  EXPECT_EQ(meshName(6), "EM_FEMSTER_SOLID_INTEG_PTS");
  EXPECT_EQ(meshName(14), "EM_FEMSTER_BEM");
  EXPECT_EQ(meshName(23), "EM_FEMSTER_NODE");
  EXPECT_EQ(meshName(34), "MECH2D_SURFACE");
  EXPECT_EQ(meshName(46), "DUALCESE2DAXI_SURF_ADAP");
  EXPECT_EQ(static_cast<int>(SolverMeshIdentifier::EM_FEMSTER_NODE), 23);
  EXPECT_EQ(static_cast<int>(SolverMeshIdentifier::DUALCESE2DAXI_SURF_ADAP), 46);
}

// 47 and -1 are the nearest values outside the valid range.
TEST(SolverMeshIdentifiers, OutsideZeroToFortySixRefused) {
  EXPECT_EQ(errorOf([] { lsdyna::Int2Id(47); }),
            "halvor::io::d3plot::lsdyna::Int2Id:Cannot identify id from flag '47'");
  EXPECT_EQ(errorOf([] { lsdyna::Int2Id(-1); }),
            "halvor::io::d3plot::lsdyna::Int2Id:Cannot identify id from flag '-1'");
  std::ostringstream out;
  // The cast goes around Int2Id, so the writer has to refuse the value by itself.
  EXPECT_EQ(errorOf([&] { lsdyna::writeSolverMeshIdentifier(out, static_cast<SolverMeshIdentifier>(47)); }),
            "halvor::io::d3plot::lsdyna::writeSolverMeshIdentifier: Unknown solverMeshIdentifier!");
}

TEST(Writers, UnvalidatedValuesRefused) {
  std::ostringstream out;
  EXPECT_EQ(errorOf([&] { lsdyna::extra::writeScalar(out, static_cast<lsdyna::extra::Scalar>(96)); }),
            "halvor::io::d3plot::lsdyna::extra::writeScalar: Unknown scalar!");
  EXPECT_EQ(errorOf([&] { lsdyna::extra::writeVector(out, static_cast<lsdyna::extra::Vector>(1042)); }),
            "halvor::io::d3plot::lsdyna::extra::writeVector: Unknown vector!");
  EXPECT_EQ(errorOf([&] { lsdyna::writeScalar(out, static_cast<lsdyna::Scalar>(901)); }),
            "halvor::io::d3plot::lsdyna::writeScalar: Unknown scalar!");
  EXPECT_EQ(errorOf([&] { lsdyna::writeVector(out, static_cast<lsdyna::Vector>(1903)); }),
            "halvor::io::d3plot::lsdyna::writeVector: Unknown vector!");
  // A refused value must leave the stream untouched: the four failed calls above wrote nothing,
  // not even part of a name.
  EXPECT_EQ(out.str(), "");
  lsdyna::writeVector(out, lsdyna::Int2Vector(1901));
  lsdyna::extra::writeScalar(out, lsdyna::extra::Int2Scalar(125));
  // The writers add no separator, so the two names run together.
  EXPECT_EQ(out.str(), "LSDYNA_VelocityD3PL_UNKNOWN125");
}

// 32 is a valid scalar and 1900 a valid vector, but each belongs to the other set of tables.
// variableName has to choose the validator by range; calling the wrong one throws.
TEST(Validators, SolverValidatorsAcceptOnlyTheirIds) {
  EXPECT_EQ(errorOf([] { lsdyna::Int2Scalar(32); }), "halvor::io::d3plot::lsdyna::Int2Scalar: Unknown flag '32'!");
  EXPECT_EQ(errorOf([] { lsdyna::extra::Int2Vector(1900); }),
            "halvor::io::d3plot::lsdyna::Int2Vector: Unknown flag '1900'!");
  // The enum value keeps the number of its id, so it can be cast back without a table.
  EXPECT_EQ(static_cast<int>(lsdyna::extra::Int2Scalar(100)), 100);
}

}  // namespace
