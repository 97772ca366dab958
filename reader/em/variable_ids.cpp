/*
 * Turns the integer ids found in multi-solver block headers into checked enum values and printable
 * names. The name tables are the one source for both jobs: an id is valid when a lookup finds a
 * non-empty name, so the validators and the writers cannot disagree about what is known.
 * variableName is the entry point for an output variable; it picks the multi-solver or the solver
 * vocabulary by range, passes the id through that vocabulary's validator and streams the name.
 * Mesh ids have no gaps and use a plain bounds check instead. All tables are compile-time
 * constants, so no call depends on an earlier one.
 */
#include "reader/em/variable_ids.hpp"

#include <array>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace halvor::io::d3plot::lsdyna {

namespace {

using namespace std::string_view_literals;

// The position in this array is the flag value, so the order must match SolverMeshIdentifier
// exactly: flag 17 reads STOCHASTIC_PARTICLES here and is the enumerator of the same name there. A
// new mesh goes at the end of both.
constexpr std::array solverMeshNames{
    "FEM_Q1Q0_INS_CFD"sv, "CESE_CFD_NODE"sv, "CESE_CFD_ELEMENT"sv, "CESE_CFD_ELEMENT_TS"sv, "RADFLOW_FULL"sv,
    "RADFLOW_NODE"sv, "EM_FEMSTER_SOLID_INTEG_PTS"sv, "EM_FEMSTER_TSHELL_INTEG_PTS"sv,
    "EM_FEMSTER_SHELL_INTEG_PTS"sv, "EM_FEMSTER_SOLID_CENTROID"sv, "EM_FEMSTER_TSHELL_CENTROID"sv,
    "EM_FEMSTER_SHELL_CENTROID"sv, "EM_FEMSTER_AIR"sv, "RECT_AIR_EM_NODE"sv, "EM_FEMSTER_BEM"sv, "PFEM_IF"sv,
    "PFEM_IF_SURFACE"sv, "STOCHASTIC_PARTICLES"sv, "CESE"sv, "CESE_SURFACE"sv, "EM"sv, "EM_SURFACE"sv,
    "EM_FEMSTER_SOLIDSHELL"sv, "EM_FEMSTER_NODE"sv, "CESE2D"sv, "CESE2D_SURFACE"sv, "CESE2DAXI"sv,
    "CESE2DAXI_SURFACE"sv, "CESE_SURFACE_CFD_ELEMENT"sv, "CESE2D_CFD_ELEMENT"sv, "CESE2D_SURFACE_CFD_ELEMENT"sv,
    "CESE2DAXI_CFD_ELEMENT"sv, "CESE2DAXI_SURFACE_CFD_ELEMENT"sv, "MECH_SURFACE"sv, "MECH2D_SURFACE"sv,
    "DUALCESE3D"sv, "DUALCESE3D_SURFACE"sv, "DUALCESE2D"sv, "DUALCESE2D_SURFACE"sv, "DUALCESE2DAXI"sv,
    "DUALCESE2DAXI_SURFACE"sv, "DUALCESE3D_ADAPT"sv, "DUALCESE3D_SURF_ADAPT"sv, "DUALCESE2D_ADAPT"sv,
    "DUALCESE2D_SURF_ADAPT"sv, "DUALCESE2DAXI_ADAPT"sv, "DUALCESE2DAXI_SURF_ADAP"sv};
// Ties the table to the enumerators 0 to 46. It catches a missing or extra name but not two
// swapped ones.
static_assert(solverMeshNames.size() == 47);

// Multi-solver scalars 0 to 95; ids 100 and 125 follow in their own rows below.
constexpr std::array extraScalarNames{
    "D3PL_Pressure_INS"sv, "D3PL_Temperature_INS"sv, "D3PL_Enstrophy_INS"sv, "D3PL_Helicity_INS"sv,
    "D3PL_Stream_function_INS"sv, "D3PL_Enthalpy_INS"sv, "D3PL_Turbulent_KE_INS"sv, "D3PL_Turbulent_eps_INS"sv,
    "D3PL_Eddy_Viscosity_INS"sv, "D3PL_Density_INS"sv, "D3PL_VolFractSpec1_INS"sv, "D3PL_VolFractSpec2_INS"sv,
    "D3PL_VolFractSpec3_INS"sv, "D3PL_VolFractSpec4_INS"sv, "D3PL_VolFractSpec5_INS"sv,
    "D3PL_VolFractSpec6_INS"sv, "D3PL_VolFractSpec7_INS"sv, "D3PL_VolFractSpec8_INS"sv,
    "D3PL_VolFractSpec9_INS"sv, "D3PL_VolFractSpec10_INS"sv,
    // 20
    "D3PL_Density_CESE"sv, "D3PL_Pressure_CESE"sv, "D3PL_Temperature_CESE"sv, "D3PL_Total_energy_CESE"sv,
    "D3PL_Internal_energy_CESE"sv, "D3PL_Enthalpy_CESE"sv, "D3PL_Entropy_CESE"sv,
    "D3PL_Stream_function_CESE"sv, "D3PL_Density_TS_CESE"sv, "D3PL_Total_energy_TS_CESE"sv,
    // 30
    "D3PL_Temperature_radflow"sv, "D3PL_Intensity_radflow"sv, "D3PL_Scalar_potential"sv,
    "D3PL_Electrical_conductivity"sv, "D3PL_Ohm_heating_power_FEM"sv, "D3PL_Ohm_heating_power_BEM"sv,
    "D3PL_Temperature_PFEM"sv, "D3PL_Pressure_PFEM"sv, "D3PL_K_PFEM"sv, "D3PL_eps_PFEM"sv,
    // 40
    "D3PL_particle_size"sv, "D3PL_particle_temperature"sv, "D3PL_particle_cnt_child_particles"sv,
    "D3PL_Vorticity_PFEM"sv, "D3PL_Cp_PFEM"sv, "D3PL_Qc_PFEM"sv, "D3PL_Shear_PFEM"sv,
    "D3PL_void_fraction_CESE"sv, "D3PL_schlieren_number_CESE"sv, "D3PL_LEVELSET_PFEM"sv,
    // 50
    "D3PL_AVG_PRES_PFEM"sv, "D3PL_TURB_VISC_PFEM"sv, "D3PL_relative_mu"sv, "D3PL_HCC_PFEM"sv,
    "D3PL_heatflux_PFEM"sv, "D3PL_YPLUS_PFEM"sv, "D3PL_UINDEX_PFEM"sv, "D3PL_VISCOUS_PFEM"sv,
    "D3PL_RAND_r0_EM"sv, "D3PL_RAND_r10_EM"sv,
    // 60
    "D3PL_RAND_c10_EM"sv, "D3PL_RAND_soc_EM"sv, "D3PL_RAND_i_EM"sv, "D3PL_RAND_u_EM"sv, "D3PL_RAND_v_EM"sv,
    "D3PL_RAND_vc_EM"sv, "D3PL_RAND_temperature_EM"sv, "D3PL_RAND_P_JHR_EM"sv, "D3PL_RAND_P_dudt_EM"sv,
    "D3PL_ALPHA_PFEM"sv,
    // 70
    "D3PL_CFL_PFEM"sv, "D3PL_CMU_PFEM"sv, "D3PL_TURBINTENS_PFEM"sv, "D3PL_mass_flow_rate_CESE"sv,
    "D3PL_Surf_Pressure_MECH"sv, "D3PL_interface_Temperature_MECH"sv, "D3PL_Surf_solid_Heat_Flux_MECH"sv,
    "D3PL_Surf_fluid_Heat_Flux_MECH"sv, "D3PL_Surf_Net_HeatFluxRate_MECH"sv, "D3PL_HCCAVG_PFEM"sv,
    // 80
    "D3PL_TemperatureAVG_PFEM"sv, "D3PL_HeatfluxAVG_PFEM"sv, "D3PL_WETNESS_PFEM"sv,
    "D3PL_RAND_areaCircuit_EM"sv, "D3PL_RAND_areaCell_EM"sv, "D3PL_PFEM_potential"sv,
    "D3PL_Density_DUALCESE"sv, "D3PL_Pressure_DUALCESE"sv, "D3PL_Temperature_DUALCESE"sv,
    "D3PL_Tot_energy_DUALCESE"sv,
    // 90
    "D3PL_schlieren_no_DUALCESE"sv, "D3PL_void_fract_DUALCESE"sv, "D3PL_Intnl_energy_DUALCESE"sv,
    "D3PL_Enthalpy_DUALCESE"sv, "D3PL_Entropy_DUALCESE"sv, "D3PL_MassFlowRate_DUALCES"sv};
// A dropped name would shift every later scalar down by one id, so the length is pinned: the last
// entry has index 95.
static_assert(extraScalarNames.size() == 96);

// Multi-solver vectors 1000 to 1041; id 1046 follows in its own row below.
constexpr std::array extraVectorNames{
    "D3PL_Velocity_INS"sv, "D3PL_Vorticity_INS"sv, "D3PL_Velocity_CESE"sv, "D3PL_Vorticity_CESE"sv,
    "D3PL_Momentum_CESE"sv, "D3PL_Momentum_TS_CESE"sv, "D3PL_E_field_radflow"sv, "D3PL_H_field_radflow"sv,
    "D3PL_Current_density_FEM"sv, "D3PL_Electric_field_FEM"sv,
    // 1010
    "D3PL_Magnetic_field_FEM"sv, "D3PL_Lorentz_force_FEM"sv, "D3PL_Vector_potential_FEM"sv,
    "D3PL_Current_density_BEM"sv, "D3PL_Electric_field_BEM"sv, "D3PL_Magnetic_field_BEM"sv,
    "D3PL_Lorentz_force_BEM"sv, "D3PL_Vector_potential_BEM"sv, "D3PL_Surface_current"sv,
    "D3PL_Surface_magnetic_field"sv,
    // 1020
    "D3PL_Surface_Lorentz_force"sv, "D3PL_Velocity_PFEM"sv, "D3PL_Vorticity_vect_PFEM"sv,
    "D3PL_particle_velocity"sv, "D3PL_Average_Velocity_PFEM"sv, "D3PL_H_field_BEM"sv,
    "D3PL_magnetization_BEM"sv, "D3PL_NF_Velocity_PFEM"sv, "D3PL_DRAG_PFEM"sv, "D3PL_Shear_vect_PFEM"sv,
    // 1030
    "D3PL_drag_CESE"sv, "D3PL_Surf_Fluid_Force_MECH"sv, "D3PL_Surf_Displacement_MECH"sv,
    "D3PL_Surf_Velocity_MECH"sv, "D3PL_Surf_Acceleration_MECH"sv, "D3PL_RAND_i_vector_EM"sv,
    "D3PL_Shearavg_vect_PFEM"sv, "D3PL_DRAG_element_PFEM"sv, "D3PL_Velocity_DUALCESE"sv,
    "D3PL_Vorticity_DUALCESE"sv,
    // 1040
    "D3PL_Momentum_DUALCESE"sv, "D3PL_dragforce_DUALCESE"sv};
// The first entry is id 1000, so 42 entries end at 1041.
static_assert(extraVectorNames.size() == 42);

// One row for an id that stands apart from a contiguous run, so that the gap before it needs no
// filler entries.
struct NamedId {
  // The full variable id, not an offset from the start of a run.
  std::int64_t id;
  // Views a string literal, so a name returned by lookup stays valid for the whole program. It
  // must not be empty, because lookup reports an unknown id that way.
  std::string_view name;
};
// Known ids past the contiguous runs above.
constexpr std::array extraScalarTail{NamedId{100, "D3PL_Ohm_heating_power_vol"}, NamedId{125, "D3PL_UNKNOWN125"}};
constexpr std::array extraVectorTail{NamedId{1046, "D3PL_UNKNOWN1046"}};
// These ids lie in 900 to 999, which writeVariable sends to the solver's vocabulary. A row added
// to this table is at once accepted by Int2Scalar and printable by writeScalar.
constexpr std::array solverScalars{NamedId{900, "LSDYNA_Temperature"}};
constexpr std::array solverVectors{NamedId{1900, "LSDYNA_Displacement"}, NamedId{1901, "LSDYNA_Velocity"},
                                   NamedId{1902, "LSDYNA_Acceleration"}};

// The name of id in a table that starts with a contiguous run at `first` and ends with single
// rows; empty when the id has none.
template <std::size_t N, std::size_t M>
std::string_view lookup(std::int64_t id, std::int64_t first, const std::array<std::string_view, N>& run,
                        const std::array<NamedId, M>& tail) {
  // The lower bound is tested first, so the difference is never negative when it becomes an index.
  // With first = 1000, id 1021 gives index 21, D3PL_Velocity_PFEM; id 1046 gives 46, which is past
  // the 42 names, and falls through to the tail.
  if (id >= first && id - first < static_cast<std::int64_t>(N)) return run[static_cast<std::size_t>(id - first)];
  for (const auto& row : tail) {
    if (row.id == id) return row.name;
  }
  // Ids in a gap end here, such as 97 among the multi-solver scalars. The callers turn the empty
  // name into their own error.
  return {};
}

// Overload for tables made of single rows only.
template <std::size_t M>
std::string_view lookup(std::int64_t id, const std::array<NamedId, M>& rows) {
  // With a run of length zero the test id - 0 < 0 fails for every id that passes id >= 0, so the
  // empty array is never indexed and only the rows decide.
  return lookup(id, 0, std::array<std::string_view, 0>{}, rows);
}

std::string_view extraScalarName(std::int64_t id) { return lookup(id, 0, extraScalarNames, extraScalarTail); }
std::string_view extraVectorName(std::int64_t id) { return lookup(id, 1000, extraVectorNames, extraVectorTail); }

// Declared noreturn because the validators carry on to their cast right after the check. The
// prefix comes from the caller, so the message names the validator that refused the id.
[[noreturn]] void unknownFlag(const char* prefix, std::int64_t value) {
  throw std::runtime_error(std::string(prefix) + " Unknown flag '" + std::to_string(value) + "'!");
}

// 0 <= id - first <= span, compared unsigned so that a negative id lies in no range.
bool inRange(std::int64_t id, std::int64_t first, std::uint64_t span) {
  // The single comparison covers both ends. For first = 1000 and span = 899, id 1899 gives 899 and
  // is inside, while id 999 wraps round to 2^64 - 1 and is outside. The span is the last offset,
  // not the count, so 899 covers 900 ids.
  return static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(first) <= span;
}

}  // namespace

SolverMeshIdentifier Int2Id(std::int64_t value) {
  if (value < 0 || value >= static_cast<std::int64_t>(solverMeshNames.size())) {
    throw std::runtime_error("halvor::io::d3plot::lsdyna::Int2Id:Cannot identify id from flag '" +
                             std::to_string(value) + "'");
  }
  // The check has to come before this cast: the enum is 32 bits wide, and a large 64-bit flag
  // could otherwise be narrowed to a valid mesh.
  return static_cast<SolverMeshIdentifier>(value);
}

Scalar Int2Scalar(std::int64_t value) {
  // The lookup is used only as a membership test on the full 64-bit value, before the cast narrows
  // it.
  if (lookup(value, solverScalars).empty()) unknownFlag("halvor::io::d3plot::lsdyna::Int2Scalar:", value);
  return static_cast<Scalar>(value);
}

Vector Int2Vector(std::int64_t value) {
  if (lookup(value, solverVectors).empty()) unknownFlag("halvor::io::d3plot::lsdyna::Int2Vector:", value);
  return static_cast<Vector>(value);
}

std::ostream& writeSolverMeshIdentifier(std::ostream& out, SolverMeshIdentifier id) {
  const auto v = static_cast<std::int64_t>(id);
  // Checked again although Int2Id has its own test, because a scoped enum can be cast from any
  // integer and the value is about to index the table.
  if (v < 0 || v >= static_cast<std::int64_t>(solverMeshNames.size())) {
    throw std::runtime_error(
        "halvor::io::d3plot::lsdyna::writeSolverMeshIdentifier: Unknown solverMeshIdentifier!");
  }
  return out << solverMeshNames[static_cast<std::size_t>(v)];
}

std::ostream& operator<<(std::ostream& out, SolverMeshIdentifier id) { return writeSolverMeshIdentifier(out, id); }

std::ostream& writeScalar(std::ostream& out, Scalar id) {
  const auto name = lookup(static_cast<std::int64_t>(id), solverScalars);
  if (name.empty()) throw std::runtime_error("halvor::io::d3plot::lsdyna::writeScalar: Unknown scalar!");
  return out << name;
}

std::ostream& writeVector(std::ostream& out, Vector id) {
  const auto name = lookup(static_cast<std::int64_t>(id), solverVectors);
  if (name.empty()) throw std::runtime_error("halvor::io::d3plot::lsdyna::writeVector: Unknown vector!");
  return out << name;
}

// A negative id becomes a huge unsigned number, so one comparison rejects it along with ids above
// 999.
bool isScalar(VariableId id) { return static_cast<std::uint64_t>(id) <= 999; }
bool isVector(VariableId id) { return inRange(id, 1000, 999); }

namespace {

// One body for variableName: the validator of the id's range, then its writer.
std::ostream& writeVariable(std::ostream& out, VariableId id) {
  // In each thousand the first 900 ids belong to the multi-solver vocabulary and the last 100 to
  // the solver's own. Id 899 is therefore looked up in extra, and id 900 in the solver table.
  const bool multiSolver = inRange(id, 0, 899) || inRange(id, 1000, 899) || inRange(id, 2000, 899);
  if (multiSolver) {
    // Only 0 to 899 can arrive here, since 900 to 999 already failed the test above. An id without
    // a name, such as 97, throws in the validator before anything is written.
    if (inRange(id, 0, 999)) return extra::writeScalar(out, extra::Int2Scalar(id));
    if (inRange(id, 1000, 999)) return extra::writeVector(out, extra::Int2Vector(id));
    return out;  // 2000..2899: a range without names
  }
  // What is left of this range is 900 to 999, and of the next one 1900 to 1999. Id 950 is in range
  // but has no row, so Int2Scalar throws.
  if (inRange(id, 0, 999)) return writeScalar(out, Int2Scalar(id));
  if (inRange(id, 1000, 999)) return writeVector(out, Int2Vector(id));
  // Negative ids and ids from 2900 upwards write nothing, which makes variableName return an empty
  // string.
  return out;
}

}  // namespace

std::string variableName(VariableId id) {
  std::ostringstream text;
  // The text is collected in a local stream, so when a validator throws the caller gets the
  // exception and no partial name.
  writeVariable(text, id);
  return text.str();
}

namespace extra {

Scalar Int2Scalar(std::int64_t value) {
  if (extraScalarName(value).empty()) unknownFlag("halvor::io::d3plot::lsdyna::extra::Int2Scalar:", value);
  // extra::Scalar has no enumerators, but its fixed underlying type lets it hold any 32-bit value,
  // so the name table alone says which values are meaningful.
  return static_cast<Scalar>(value);
}

Vector Int2Vector(std::int64_t value) {
  // The vector validators of both namespaces report under one prefix.
  if (extraVectorName(value).empty()) unknownFlag("halvor::io::d3plot::lsdyna::Int2Vector:", value);
  return static_cast<Vector>(value);
}

std::ostream& writeScalar(std::ostream& out, Scalar id) {
  const auto name = extraScalarName(static_cast<std::int64_t>(id));
  // Reached when a Scalar was made by a direct cast instead of through Int2Scalar.
  if (name.empty()) throw std::runtime_error("halvor::io::d3plot::lsdyna::extra::writeScalar: Unknown scalar!");
  return out << name;
}

std::ostream& writeVector(std::ostream& out, Vector id) {
  const auto name = extraVectorName(static_cast<std::int64_t>(id));
  if (name.empty()) throw std::runtime_error("halvor::io::d3plot::lsdyna::extra::writeVector: Unknown vector!");
  return out << name;
}

}  // namespace extra

}  // namespace halvor::io::d3plot::lsdyna
