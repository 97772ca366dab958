#pragma once
// The vocabulary of the multi-solver blocks: the solver meshes a block names and the output
// variables it lists. Blocks name their fields after the variables and count one component for
// a scalar id and three for a vector id.
//
// Code inside namespace halvor::io that means the reader's namespace must write ::d3plot, since
// the inner namespace below is also called d3plot.
#include <cstdint>
#include <iosfwd>
#include <string>

namespace halvor::io::d3plot::lsdyna {

// The solver mesh of a multi-solver block, 0 to 46.
enum class SolverMeshIdentifier : std::int32_t {
  FEM_Q1Q0_INS_CFD = 0, CESE_CFD_NODE, CESE_CFD_ELEMENT, CESE_CFD_ELEMENT_TS, RADFLOW_FULL, RADFLOW_NODE,
  EM_FEMSTER_SOLID_INTEG_PTS, EM_FEMSTER_TSHELL_INTEG_PTS, EM_FEMSTER_SHELL_INTEG_PTS,
  EM_FEMSTER_SOLID_CENTROID, EM_FEMSTER_TSHELL_CENTROID, EM_FEMSTER_SHELL_CENTROID, EM_FEMSTER_AIR,
  RECT_AIR_EM_NODE, EM_FEMSTER_BEM, PFEM_IF, PFEM_IF_SURFACE, STOCHASTIC_PARTICLES, CESE, CESE_SURFACE, EM,
  EM_SURFACE, EM_FEMSTER_SOLIDSHELL, EM_FEMSTER_NODE, CESE2D, CESE2D_SURFACE, CESE2DAXI, CESE2DAXI_SURFACE,
  CESE_SURFACE_CFD_ELEMENT, CESE2D_CFD_ELEMENT, CESE2D_SURFACE_CFD_ELEMENT, CESE2DAXI_CFD_ELEMENT,
  CESE2DAXI_SURFACE_CFD_ELEMENT, MECH_SURFACE, MECH2D_SURFACE, DUALCESE3D, DUALCESE3D_SURFACE, DUALCESE2D,
  DUALCESE2D_SURFACE, DUALCESE2DAXI, DUALCESE2DAXI_SURFACE, DUALCESE3D_ADAPT, DUALCESE3D_SURF_ADAPT,
  DUALCESE2D_ADAPT, DUALCESE2D_SURF_ADAPT, DUALCESE2DAXI_ADAPT, DUALCESE2DAXI_SURF_ADAP
};

// An output variable as a block header stores it: 0-899 multi-solver scalars, 900-999 solver
// scalars, 1000-1899 multi-solver vectors, 1900-1999 solver vectors.
using VariableId = std::int64_t;

// The solver's own variables (the "LSDYNA_" names).
enum class Scalar : std::int32_t { Temperature = 900 };
enum class Vector : std::int32_t { Displacement = 1900, Velocity = 1901, Acceleration = 1902 };

// 0..46, else throws "halvor::io::d3plot::lsdyna::Int2Id:Cannot identify id from flag '<n>'".
SolverMeshIdentifier Int2Id(std::int64_t value);
// 900, else throws "halvor::io::d3plot::lsdyna::Int2Scalar: Unknown flag '<n>'!".
Scalar Int2Scalar(std::int64_t value);
// 1900..1902, else throws "halvor::io::d3plot::lsdyna::Int2Vector: Unknown flag '<n>'!".
Vector Int2Vector(std::int64_t value);

std::ostream& writeSolverMeshIdentifier(std::ostream& out, SolverMeshIdentifier id);
std::ostream& writeScalar(std::ostream& out, Scalar id);
std::ostream& writeVector(std::ostream& out, Vector id);
std::ostream& operator<<(std::ostream& out, SolverMeshIdentifier id);

// Scalars up to 999 and vectors from 1000 to 1999; negative ids are neither.
bool isScalar(VariableId id);
bool isVector(VariableId id);

// The variable's name. Ids without a name in 0..1999 throw the validator's message; ids of 2000
// and above and negative ids have an empty name. (A VariableId is a plain integer, so its name is
// written through this function rather than an operator<< that would clash with the stream's.)
std::string variableName(VariableId id);

namespace extra {

// The multi-solver variables (the "D3PL_" names).
enum class Scalar : std::int32_t {};
enum class Vector : std::int32_t {};

// 0..95, 100, 125, else throws "halvor::io::d3plot::lsdyna::extra::Int2Scalar: Unknown flag '<n>'!".
Scalar Int2Scalar(std::int64_t value);
// 1000..1041, 1046, else throws "halvor::io::d3plot::lsdyna::Int2Vector: Unknown flag '<n>'!".
Vector Int2Vector(std::int64_t value);

std::ostream& writeScalar(std::ostream& out, Scalar id);
std::ostream& writeVector(std::ostream& out, Vector id);

}  // namespace extra

}  // namespace halvor::io::d3plot::lsdyna
