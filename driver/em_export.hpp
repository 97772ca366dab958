#pragma once
// The output of the multi-solver blocks that have output of their own. Today that is the
// electromagnetic boundary-element surface: its nodes and elements are no part of the
// conversion's grids, so it gets an HDF5 file (or one per step) and an XDMF document of its own,
// grid id 23, under the output base + "_bem", holding for every exported state the surface fields,
// "PartID" and one 0/1 field per part. The block describes the surface; this writes it.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "reader/base/run_info.hpp"
#include "reader/em/bem.hpp"
#include "reader/result_model.hpp"
#include "writer/export_mode.hpp"
#include "writer/xdmf_exporter.hpp"

namespace d3plot {
class MultiSolverParser;
}

namespace app {

// The conversion's output settings, handed to the output of the blocks. The conversion fills all
// four parts; a copy requires all four (output copying a half-filled record would write files
// under an empty name or without run information).
struct ExportContext {
  // Part number -> (name, user part id), ascending by part number; the conversion's part map.
  using PartMap = std::map<std::int64_t, std::pair<std::string, std::int64_t>>;

  ExportContext() = default;
  // Deep copy; throws "app::ExportContext::ExportContext: cannot copy an export context without
  // <part>" naming the first missing part.
  ExportContext(const ExportContext& other);
  ExportContext& operator=(const ExportContext&) = delete;
  ExportContext(ExportContext&&) noexcept = default;
  ExportContext& operator=(ExportContext&&) noexcept = default;

  std::unique_ptr<std::string> outputBase;  // the output base path, as text
  std::unique_ptr<halvor::io::ExportMode> mode;
  std::unique_ptr<AnnotationInfo> annotationInfo;
  std::unique_ptr<PartMap> partMap;
  // Optional: called once the output has replaced a file that was there (see the writer's
  // setOnReplaced).
  std::function<void(const std::filesystem::path&)> replaced;
  // Optional: the permission bits of a document an earlier run left (see the writer's
  // setEarlierPermissions).
  std::function<std::optional<mode_t>(const std::filesystem::path&)> earlierPermissions;
};

// The own output of one boundary-element block. The block must outlive it.
class BemExport {
 public:
  explicit BemExport(const d3plot::em::MultiSolverDataBem& block) : block_(block) {}
  BemExport(const BemExport&) = delete;
  BemExport& operator=(const BemExport&) = delete;
  ~BemExport();

  // Copies the context (all four parts required; an incomplete one is refused before anything is
  // replaced), appends "_bem" to its output base, builds the surface grid and a fresh exporter.
  void setContext(const std::unique_ptr<ExportContext>& context);
  // Exports the surface data of the state at `step`: the first export writes the surface grid and
  // the part fields, later ones link them. A step already exported is not exported again.
  void applyContext(std::uint64_t step, const d3plot::detail::State_<double>& state);
  // Completes the document; throws, naming it and the reason, when it cannot be written.
  void finish();
  // Completes the document with the steps written in full after an error; never throws.
  void abandon() noexcept;
  // The files this output has written: its XDMF document once completed, then its HDF5 files.
  std::vector<std::filesystem::path> writtenFiles() const;
  // "  -- " + each of the written files and a line end; nothing when none was written.
  std::ostream& printOutputFiles(std::ostream& out) const;

 private:
  void proxy_(const std::string& xdmfBase, const std::string& h5Base);
  void writePartFields_(std::optional<std::uint64_t> linkStep);
  void exportState_(const d3plot::detail::State_<double>& state);

  const d3plot::em::MultiSolverDataBem& block_;
  // Destroyed in reverse order: the exporter (which completes a started document) goes before
  // the context and the grid lists it points into.
  std::unique_ptr<ExportContext> context_;
  std::unique_ptr<d3plot::em::MultiSolverDataBem::GridData> gridData_;
  std::unique_ptr<halvor::io::xdmf::Exporter> exporter_;
  std::optional<std::uint64_t> gridStep_;  // the step whose grid and part fields later steps link
  std::set<std::uint64_t> exportedSteps_;
};

// The own output of every block of a parser that has one, in block order; the other blocks hand
// their fields to the state, which the grids export. The parser must outlive it.
class MultiSolverExport {
 public:
  explicit MultiSolverExport(const d3plot::MultiSolverParser& blocks);

  bool empty() const { return outputs_.empty(); }
  // As BemExport's, for every block with output of its own.
  void setContext(const std::unique_ptr<ExportContext>& context);
  void applyContext(std::uint64_t step, const d3plot::detail::State_<double>& state);
  void finish();
  void abandon() noexcept;
  std::vector<std::filesystem::path> writtenFiles() const;
  std::ostream& printOutputFiles(std::ostream& out) const;

 private:
  std::vector<std::unique_ptr<BemExport>> outputs_;
};

}  // namespace app
