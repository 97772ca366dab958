/*
 * Writes the boundary-element surfaces of a parser's blocks, each through an exporter of its own.
 * MultiSolverExport picks the blocks with such a surface once, in its constructor, and passes the
 * later calls on to one BemExport per block. setContext has to come first, because it builds the
 * grid lists and the exporter that applyContext needs. The first state exported writes the grid
 * and the part fields; later states link to that step and add only their surface fields. finish or
 * abandon then ends the document, and both do nothing when none was started.
 */
#include "driver/em_export.hpp"

#include <algorithm>
#include <ostream>
#include <span>
#include <stdexcept>

#include "driver/output_files.hpp"
#include "reader/em/multi_solver_parser.hpp"

namespace app {

namespace {

using d3plot::Center;
using halvor::io::AttributeKind;

// The surface's fields are named after the block's variables; "PartID" names the part fields of
// every grid of the conversion.
constexpr const char* partIdName = "PartID";

}  // namespace

// All four pointers are tested before the first is dereferenced. The two callbacks may be empty
// and are copied as they are; proxy_ tests them before handing them on.
ExportContext::ExportContext(const ExportContext& other) {
  const auto missing = [](const char* part) {
    return std::runtime_error(std::string("app::ExportContext::ExportContext: cannot copy an export context "
                                          "without ") + part);
  };
  if (!other.outputBase) throw missing("outputBase");
  if (!other.mode) throw missing("mode");
  if (!other.annotationInfo) throw missing("annotationInfo");
  if (!other.partMap) throw missing("partMap");
  outputBase = std::make_unique<std::string>(*other.outputBase);
  mode = std::make_unique<halvor::io::ExportMode>(*other.mode);
  annotationInfo = std::make_unique<AnnotationInfo>(*other.annotationInfo);
  partMap = std::make_unique<PartMap>(*other.partMap);
  replaced = other.replaced;
  earlierPermissions = other.earlierPermissions;
}

BemExport::~BemExport() = default;

void BemExport::setContext(const std::unique_ptr<ExportContext>& context) {
  if (!context) {
    throw std::runtime_error("halvor::io::d3plot::em::MultiSolverDataBem::setContext: no export context given");
  }
  // The copy is refused before anything is replaced when the context is incomplete.
  auto copy = std::make_unique<ExportContext>(*context);
  // The old exporter points into the old grid: it goes first.
  exporter_.reset();
  // Both records belong to the old document. A kept gridStep_ would make the first new state link
  // to a grid the new document does not hold, and kept exportedSteps_ would skip states it still
  // lacks.
  gridStep_.reset();
  exportedSteps_.clear();
  // The suffix goes onto this copy only, so the caller's base stays unchanged and a second call
  // does not append it twice.
  context_ = std::move(copy);
  *context_->outputBase += bemSuffix;
  // Has to exist before proxy_ runs, which takes pointers into its lists and throws without it.
  gridData_ = std::make_unique<d3plot::em::MultiSolverDataBem::GridData>(block_.surfaceGrid());
  proxy_(*context_->outputBase, *context_->outputBase);
}

// The exporter is set up in a local and moved into the member last. If a step here throws,
// exporter_ stays empty and applyContext refuses to run.
void BemExport::proxy_(const std::string& xdmfBase, const std::string& h5Base) {
  exporter_.reset();
  auto exporter = std::make_unique<halvor::io::xdmf::Exporter>(std::filesystem::path(xdmfBase),
                                                               std::filesystem::path(h5Base), *context_->mode);
  if (!gridData_) {
    throw std::runtime_error("halvor::io::d3plot::MultiSolverDataBem::proxy_: gridData has not been created!");
  }
  // The proxy carries bare pointers into block_ and gridData_, so neither list may be resized or
  // freed while the exporter is in use.
  kvbase::grid::GridProxy proxy;
  proxy.numDim = 3;
  proxy.refDim = 2;
  proxy.numElements = gridData_->elementTypes.size();
  // Coordinates lie as x, y, z per node: 12 values make 4 nodes.
  proxy.numNodes = block_.nodalCoordinates.size() / 3;
  proxy.coordinates = block_.nodalCoordinates.data();
  proxy.elementTypes = gridData_->elementTypes.data();
  proxy.offsets = gridData_->offsets.data();
  proxy.connectivity = gridData_->connectivity.data();
  exporter->setProxy(proxy);
  exporter->setAnnotation(*context_->annotationInfo);
  if (context_->replaced) exporter->setOnReplaced(context_->replaced);
  if (context_->earlierPermissions) exporter->setEarlierPermissions(context_->earlierPermissions);
  exporter_ = std::move(exporter);
}

void BemExport::applyContext(std::uint64_t step, const d3plot::detail::State_<double>& state) {
  if (!exporter_) {
    throw std::runtime_error(
        "halvor::io::d3plot::em::MultiSolverDataBem::applyContext: Exporter has not been initialized!");
  }
  // The surface belongs to none of the conversion's grids: each state goes into the document once,
  // however often it is handed over.
  if (exportedSteps_.contains(step)) return;
  exporter_->setStep(step, static_cast<double>(state.time));
  // gridStep_ is set only after the grid and the part fields are written, so a failure in between
  // never leaves a step to link to that lacks them.
  if (!gridStep_) {
    exporter_->writeGrid();
    writePartFields_(std::nullopt);
    gridStep_ = exporter_->step();
  } else {
    exporter_->linkToGrid(*gridStep_);
    writePartFields_(*gridStep_);
  }
  exportState_(state);
  exporter_->closeStep();
  // Entered last: a state that threw on the way does not count as exported.
  exportedSteps_.insert(step);
}

// Without linkStep the fields are written, with it they are linked to that step. Both ways take
// the names from the same map, so a linked name always matches a written one.
void BemExport::writePartFields_(std::optional<std::uint64_t> linkStep) {
  const auto& partMap = *context_->partMap;
  if (linkStep) {
    exporter_->linkField(partIdName, Center::Cell, AttributeKind::Scalar, *linkStep);
    for (const auto& [part, entry] : partMap) {
      exporter_->linkField(entry.first, Center::Cell, AttributeKind::Scalar, *linkStep);
    }
    return;
  }
  // One field per part of the map, in its order (a part without surface elements gives zeros):
  // each element's part is 1 in the field at the part's position.
  std::vector<std::int64_t> parts;
  // The map's keys ascend, so this list is sorted, as lower_bound below requires, and a part's
  // index here equals its position in the map. With parts 2, 5 and 9, an element of part 5 gets
  // fieldOf 1.
  parts.reserve(partMap.size());
  for (const auto& [part, entry] : partMap) parts.push_back(part);
  const auto e = static_cast<std::size_t>(block_.numElements);
  std::vector<double> values(e);
  std::vector<std::uint32_t> fieldOf(e);
  for (std::size_t i = 0; i < e; ++i) {
    const std::int64_t part = block_.partOf(i);
    const auto found = partMap.find(part);
    // Thrown before any part field is written. The test also ensures that lower_bound below hits
    // the part itself, not the next larger one.
    if (found == partMap.end()) {
      throw std::out_of_range("d3plot::em::MultiSolverDataBem::writePartFields_: surface element " +
                              std::to_string(i + 1) + " of " + block_.block() + " belongs to part " +
                              std::to_string(part) + ", which the part map does not hold");
    }
    // "PartID" shows the user part id from the map entry, not the key the element was looked up
    // by.
    values[i] = static_cast<double>(found->second.second);
    fieldOf[i] = static_cast<std::uint32_t>(std::lower_bound(parts.begin(), parts.end(), part) - parts.begin());
  }
  exporter_->writeField(partIdName, Center::Cell, AttributeKind::Scalar, std::span<const double>(values));
  const halvor::io::h5::IndicatorRuns runs(fieldOf, parts.size());
  std::size_t field = 0;
  // field counts along in map order, the order of parts, so each name meets the indicator of its
  // own part.
  for (const auto& [part, entry] : partMap) exporter_->writeIndicatorField(entry.first, Center::Cell, runs.ones(field++));
}

void BemExport::exportState_(const d3plot::detail::State_<double>& state) {
  for (const auto& f : state.blockOutputFields) {
    // The text may stand anywhere in the name; the state's other block fields are passed over.
    if (f->name.find("D3PL_Surface") == std::string::npos) continue;
    AttributeKind kind{};
    // The component count alone decides the kind: 6 gives Tensor6, 9 a full Tensor, and a count
    // such as 2 stops the export.
    switch (f->components()) {
      case 1: kind = AttributeKind::Scalar; break;
      case 3: kind = AttributeKind::Vector; break;
      case 6: kind = AttributeKind::Tensor6; break;
      case 9: kind = AttributeKind::Tensor; break;
      default:
        throw std::runtime_error("halvor::io::d3plot::em::MultiSolverDataBem::exportState_:Unknwon dimension(=" +
                                 std::to_string(f->components()) + ") occured!");
    }
    if (f->values.empty()) throw std::runtime_error("xdmf::Exporter::writeField: No data provided");
    // The span overload refuses a list shorter than the surface needs.
    exporter_->writeField(f->name, f->center, kind, std::span<const double>(f->values));
  }
}

void BemExport::finish() {
  if (exporter_ && exporter_->documentStarted()) exporter_->finish();
}

void BemExport::abandon() noexcept {
  if (exporter_ && exporter_->documentStarted()) exporter_->abandon();
}

std::vector<std::filesystem::path> BemExport::writtenFiles() const {
  std::vector<std::filesystem::path> files;
  // Before setContext there is no exporter, and the list is empty.
  if (!exporter_) return files;
  // A document given up after an error is not there.
  if (exporter_->documentWritten() || exporter_->documentOpen()) files.push_back(exporter_->filename());
  // begin and end come from two calls, which relies on files() returning a reference to one
  // container.
  files.insert(files.end(), exporter_->files().begin(), exporter_->files().end());
  return files;
}

std::ostream& BemExport::printOutputFiles(std::ostream& out) const {
  for (const auto& file : writtenFiles()) out << "  -- " << file.string() << std::endl;
  return out;
}

MultiSolverExport::MultiSolverExport(const d3plot::MultiSolverParser& blocks) {
  for (const auto& block : blocks) {
    // The cast gives null for other kinds of block, which get no output here.
    if (const auto* bem = dynamic_cast<const d3plot::em::MultiSolverDataBem*>(block.get())) {
      outputs_.push_back(std::make_unique<BemExport>(*bem));
    }
  }
}

void MultiSolverExport::setContext(const std::unique_ptr<ExportContext>& context) {
  for (auto& output : outputs_) output->setContext(context);
}

void MultiSolverExport::applyContext(std::uint64_t step, const d3plot::detail::State_<double>& state) {
  for (auto& output : outputs_) output->applyContext(step, state);
}

void MultiSolverExport::finish() {
  for (auto& output : outputs_) output->finish();
}

// Since no output's abandon can throw, the loop reaches all of them, whereas in finish an
// exception ends the loop at the output that raised it.
void MultiSolverExport::abandon() noexcept {
  for (auto& output : outputs_) output->abandon();
}

std::vector<std::filesystem::path> MultiSolverExport::writtenFiles() const {
  std::vector<std::filesystem::path> files;
  for (const auto& output : outputs_) {
    // Kept in a local because writtenFiles returns a new vector each time, and both iterators must
    // come from the same one.
    const auto own = output->writtenFiles();
    files.insert(files.end(), own.begin(), own.end());
  }
  return files;
}

std::ostream& MultiSolverExport::printOutputFiles(std::ostream& out) const {
  for (const auto& output : outputs_) output->printOutputFiles(out);
  return out;
}

}  // namespace app
