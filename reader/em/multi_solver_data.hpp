#pragma once
// What every multi-solver block shares: the solver families, the flag word's meaning, the block
// interface the state reader and the conversion use without knowing a block's class, and the
// output settings the conversion hands to the blocks.
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "reader/base/run_info.hpp"
#include "reader/em/variable_ids.hpp"
#include "reader/result_model.hpp"
#include "writer/export_mode.hpp"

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

// The conversion's output settings, handed to the blocks that write output of their own. The
// conversion fills all four parts; a copy requires all four (a block copying a half-filled
// record would write files under an empty name or without run information).
struct ExportContext {
  // Part number -> (name, user part id), ascending by part number; the conversion's part map.
  using PartMap = std::map<std::int64_t, std::pair<std::string, std::int64_t>>;

  ExportContext() = default;
  // Deep copy; throws "d3plot::ExportContext::ExportContext: cannot copy an export context
  // without <part>" naming the first missing part.
  ExportContext(const ExportContext& other);
  ExportContext& operator=(const ExportContext&) = delete;
  ExportContext(ExportContext&&) noexcept = default;
  ExportContext& operator=(ExportContext&&) noexcept = default;

  std::unique_ptr<std::string> outputBase;  // the output base path, as text
  std::unique_ptr<halvor::io::ExportMode> mode;
  std::unique_ptr<app::AnnotationInfo> annotationInfo;
  std::unique_ptr<PartMap> partMap;
};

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
  // Output of the block's own; the generic and nodal blocks have none.
  virtual void setContext(const std::unique_ptr<ExportContext>& context);
  virtual void applyContext(std::uint64_t step, detail::State_<double>& state);
  virtual std::ostream& printOutputFiles(std::ostream& out, const std::string& suffix) const;

 protected:
  MultiSolverData() = default;
};

}  // namespace d3plot
