#pragma once
// What every multi-solver block shares: the solver families, the flag word's meaning and the
// block interface the state reader and the conversion use without knowing a block's class. A
// block that has output of its own (the boundary-element surface) only describes its data; the
// conversion writes it.
#include <cstdint>
#include <iosfwd>

#include "reader/em/variable_ids.hpp"
#include "reader/result_model.hpp"

namespace d3plot {

enum class MultiSolverFamily : std::int32_t { CFD = 0, CESE, RADFLOW, EM, PFEM, STOCHASTIC, MECH_SURFACE };
// The family's name; "UNKNOWN FAMILY" for any other value.
std::ostream& operator<<(std::ostream& out, MultiSolverFamily family);

struct MultiSolverInfo {
  MultiSolverFamily family = MultiSolverFamily::CFD;
  halvor::io::d3plot::lsdyna::SolverMeshIdentifier solverMeshId{};
};
// An empty line, "MultiSolverInfo:", dashes, the family and the solver mesh name.
std::ostream& operator<<(std::ostream& out, const MultiSolverInfo& info);

// The family and solver mesh of a block's flag word (0..34); throws
// "d3plot::getMeshIdFromInt::Cannot determine lsdyna flag" for any other flag.
MultiSolverInfo getMeshIdFromInt(std::int64_t flag);

// One multi-solver block of the root file.
class MultiSolverData {
 public:
  using VariableId = halvor::io::d3plot::lsdyna::VariableId;

  virtual ~MultiSolverData() = default;
  MultiSolverData(const MultiSolverData&) = delete;
  MultiSolverData& operator=(const MultiSolverData&) = delete;

  virtual MultiSolverInfo info() const = 0;
  // Labelled dump of the block header.
  virtual std::ostream& print(std::ostream& out) const = 0;
  // Header words after the flag word.
  virtual std::int64_t size() const = 0;
  // Words the block occupies in every state; parse consumes exactly this many.
  virtual std::int64_t stateSize() const = 0;
  virtual std::int64_t numOutputVars() const = 0;
  // Throws std::out_of_range for an index past the list.
  virtual VariableId outputVar(std::uint64_t index) const = 0;
  // Reads the block's words of one state from the stream's position and appends its fields.
  // A stream that ends early is refused.
  virtual void parse(std::istream& in, detail::State_<double>& state) const = 0;
  virtual void parse(std::istream& in, detail::State_<float>& state) const = 0;

 protected:
  MultiSolverData() = default;
};

}  // namespace d3plot
