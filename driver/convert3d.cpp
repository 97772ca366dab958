#include "driver/convert3d.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/ascii/parser.hpp"
#include "driver/ascii/state_hook.hpp"
#include "driver/global_vars.hpp"
#include "driver/grids.hpp"
#include "driver/parts.hpp"
#include "driver/state_export.hpp"
#include "reader/address_handler.hpp"
#include "reader/control_word_rules.hpp"
#include "reader/control_words.hpp"
#include "reader/des_particles.hpp"
#include "reader/family_files.hpp"
#include "reader/geometry.hpp"
#include "reader/em/multi_solver_parser.hpp"
#include "reader/narbs.hpp"
#include "reader/narbs_export.hpp"
#include "reader/state_parser.hpp"
#include "reader/titles.hpp"
#include "writer/h5_exporter.hpp"
#include "writer/xdmf_exporter.hpp"

namespace app {
namespace {

using halvor::io::ExportMode;
using halvor::io::xdmf::Exporter;
using State = d3plot::detail::State_<double>;

void endLine(std::ostream& out) { out << '\n' << std::flush; }

void checkCancel(const std::atomic<bool>& cancelFlag) {
  if (cancelFlag.load()) throw std::runtime_error("Cancelled");
}

std::filesystem::path outputBase(const ConverterArguments& args, const std::filesystem::path& d3plotname) {
  if (args.outbasename) return *args.outbasename;
  return std::filesystem::path(d3plotname).replace_extension();
}

// The steps a conversion exports, from the argument record and the number of states.
struct Range {
  uint64_t first = 0;
  uint64_t last = 0;
  int64_t stride = 1;
  bool temporal = false;  // the range path; otherwise one state without a step of its own
};

Range rangeRules(const ConverterArguments& args, uint64_t n) {
  if (args.timeStep > 0 && static_cast<uint64_t>(args.timeStep) >= n)
    throw std::runtime_error("Given time step(" + std::to_string(args.timeStep) +
                             ") is greater than no. of detected time steps(" + std::to_string(n) + "). Abort!");
  Range r;
  const uint64_t lastIndex = n - 1;  // wraps to the largest value for n = 0, as the rules expect
  r.first = args.beginStep >= 0 && static_cast<uint64_t>(args.beginStep) <= lastIndex
                ? static_cast<uint64_t>(args.beginStep)
                : 0;
  r.last = args.endStep >= 0 && static_cast<uint64_t>(args.endStep) <= lastIndex
               ? static_cast<uint64_t>(args.endStep)
               : lastIndex;
  r.stride = args.incrementStep;
  if (r.first > r.last) throw std::runtime_error("Inconsistent input: t0 > tend. Abort!");
  // Both are refused before any output: a database without states would otherwise get a grid
  // written before the state lookup fails, and a stride below 1 never reaches the range's end.
  if (n == 0)
    throw std::runtime_error("app::convert3d: The database holds no time states. Nothing to convert. Abort!");
  if (r.stride < 1)
    throw std::runtime_error("Inconsistent input: increment(=" + std::to_string(r.stride) +
                             ") must be at least 1. Abort!");
  r.temporal = args.timeStep < 0 && n > 1;
  return r;
}

// The export's progress: one unit per state index of the range and grid pass.
class ProgressCounter {
 public:
  ProgressCounter(kvbase::utility::Diagnostics& diagnostics, const Range& range, uint64_t grids)
      : diagnostics_(diagnostics),
        total_((range.temporal ? (range.last - range.first) / static_cast<uint64_t>(range.stride) + 1 : 1) * grids) {}
  void start() { diagnostics_.progress(0, total_); }
  void unitDone() { diagnostics_.progress(++done_, total_); }

 private:
  kvbase::utility::Diagnostics& diagnostics_;
  uint64_t total_;
  uint64_t done_ = 0;
};

ExportMode exportMode(const Range& range, bool split) {
  if (!range.temporal) return ExportMode::Static | ExportMode::SingleFile;
  return split ? ExportMode::Temporal | ExportMode::MultiFile : ExportMode::Temporal | ExportMode::SingleFile;
}

// Per grid: the exporter's document is started by the first exported state, which also receives
// the grid and its static data; every later state links to that step.
class GridPass {
 public:
  GridPass(Exporter& exporter, const kvbase::grid::GridProxy& grid) : exporter_(exporter), grid_(grid) {}

  bool started() const { return staticStep_.has_value(); }
  std::optional<uint64_t> staticStep() const { return staticStep_; }

  // Sets the grid on the exporter only when a state is about to be written, so that a grid that
  // exports nothing leaves no document behind.
  void ensureProxy() {
    if (!proxySet_) {
      exporter_.setProxy(grid_);
      proxySet_ = true;
    }
  }
  void markStatic(uint64_t step) { staticStep_ = step; }
  bool proxySet() const { return proxySet_; }

 private:
  Exporter& exporter_;
  const kvbase::grid::GridProxy& grid_;
  std::optional<uint64_t> staticStep_;
  bool proxySet_ = false;
};

}  // namespace

uint64_t convert3d(std::filesystem::path d3plotname, const AnnotationInfo& info, ConverterArguments args,
                   d3plot::HeaderParser& headerParser, std::ostream& report, const std::atomic<bool>& cancelFlag,
                   kvbase::utility::Diagnostics& diagnostics) {
  const d3plot::HeaderData& header = headerParser.header();
  const auto wordSize = static_cast<uint64_t>(headerParser.wordSize());

  // Reading and report.
  d3plot::FileHandler files(d3plotname, wordSize);
  if (args.verbose) {
    report << files;
    endLine(report);
  }
  d3plot::TitleHandler titles(files, wordSize);
  report << titles;
  endLine(report);

  report << "LS-DYNA files: ";
  endLine(report);
  for (std::size_t i = 0; i < files.numFiles(); ++i) {
    report << "  -- " << files.file(i);
    endLine(report);
  }
  endLine(report);
  report << "LS-DYNA file information: ";
  endLine(report);
  report << "  -- Title:         " << headerParser.titleText();
  endLine(report);
  report << "  -- Version:       " << headerParser.versionText();
  endLine(report);
  report << "  -- Creation date: " << d3plot::creationDate(header);
  endLine(report);
  report << "  -- Format:        " << d3plot::precisionName(header);
  endLine(report);
  endLine(report);

  d3plot::AddressHandler addresses(header, headerParser.extraHeader(), headerParser.desHandler());
  if (args.verbose) {
    report << addresses;
    endLine(report);
  }

  std::unique_ptr<d3plot::NARBSData> narbs;
  if (header.NARBS != 0) {
    narbs = std::make_unique<d3plot::NARBSData>(files.rootFile(), addresses);
    if (args.verbose) {
      report << *narbs;
      endLine(report);
    }
  }
  std::unique_ptr<d3plot::ExtraSolidNodes> extraNodes;
  if (header.NEL8 < 0) extraNodes = std::make_unique<d3plot::ExtraSolidNodes>(files.rootFile(), addresses, narbs.get());

  // Held only until the grids have taken their own copies of the geometry.
  std::optional<d3plot::GridParser> gridParser;
  gridParser.emplace(files, addresses);

  std::unique_ptr<d3plot::DESGeometryParser> desGeometry;
  if (headerParser.desHandler()) {
    const int64_t offset = addresses.geometryOffset(files.rootFile()) + addresses.sizeGridSection() +
                           (narbs ? addresses.sizeNARBS(narbs->header()) : 0);
    desGeometry = std::make_unique<d3plot::DESGeometryParser>(offset, files.rootFile(), addresses);
  }

  Grids grids(header, *gridParser, extraNodes, desGeometry);
  gridParser.reset();
  std::vector<kvbase::grid::GridProxy> gridList;
  for (std::size_t refDim = 0; refDim < 4; ++refDim)
    if (grids.hasGrid(refDim)) gridList.push_back(grids.proxy(refDim));

  std::unique_ptr<PartsHandler> parts =
      narbs ? std::make_unique<PartsHandler>(titles, grids, *narbs, diagnostics)
            : std::make_unique<PartsHandler>(titles, grids, diagnostics);
  if (args.verbose) {
    printPartInfo(report, parts->partMap());
    endLine(report);
  }

  std::unique_ptr<d3plot::MultiSolverParser> multiSolver;
  if (header.hasMultiSolverData() && narbs) {
    multiSolver = std::make_unique<d3plot::MultiSolverParser>(files, addresses, narbs->header(), diagnostics);
    if (multiSolver->empty()) {
      multiSolver.reset();
    } else if (args.verbose) {
      report << "Multi-solver data:";
      endLine(report);
      report << *multiSolver;
      endLine(report);
    }
  }

  d3plot::StateParser states(files, addresses, multiSolver.get(), diagnostics);
  states.addDES(desGeometry);
  const auto n = static_cast<uint64_t>(states.numStates());

  if (args.dry) {
    endLine(report);
    report << "No output generated!";
    endLine(report);
    return n;
  }

  // Range and export mode.
  const Range range = rangeRules(args, n);
  // Without elements there is no grid to write: refused before any output, instead of a success
  // whose report lists files that were never written.
  if (gridList.empty())
    throw std::runtime_error("app::convert3d: The database holds no elements (NEL8, NELT, NEL2, NEL4 and the DES "
                             "particles are 0). Nothing to convert. Abort!");
  // An element XDMF cannot describe is refused before the first file exists.
  for (const kvbase::grid::GridProxy& grid : gridList) halvor::io::h5::requireExpressible(grid);
  const ExportMode mode = exportMode(range, args.split);
  const std::filesystem::path base = outputBase(args, d3plotname);

  checkCancel(cancelFlag);

  // The global-variable layout must fit the database before anything is written.
  const uint64_t numParts = parts->partMap().size();
  const auto numRbs = static_cast<uint64_t>(narbs ? narbs->header().NUMRBS : d3plot::NUMRBS(header));
  checkGlobalVarsLayout(static_cast<uint64_t>(std::max<int64_t>(header.NGLBV, 0)), numParts, numRbs, header.NGLBV,
                        diagnostics);

  // Exporter and run-wide data.
  auto exporter = std::make_unique<Exporter>(base, mode);
  exporter->setStepPrefix("d3plot_stp");
  exporter->setNumberOfSteps(range.last);
  exporter->setAnnotation(info);
  StateExporter stateExporter(range.first);

  checkCancel(cancelFlag);

  if (narbs) d3plot::exportLists(*narbs, *exporter);

  if (multiSolver) {
    auto context = std::make_unique<d3plot::ExportContext>();
    context->outputBase = std::make_unique<std::string>(base.string());
    context->mode = std::make_unique<ExportMode>(mode);
    context->annotationInfo = std::make_unique<AnnotationInfo>(info);
    context->partMap = std::make_unique<d3plot::ExportContext::PartMap>(parts->partMap());
    for (auto& block : *multiSolver) block->setContext(context);
    checkCancel(cancelFlag);
  }

  // The user node numbers outlive the numbering lists, which are released here: the add-on's
  // spcforc file names nodes by them.
  std::vector<int64_t> userNodeNumbers;
  if (narbs) userNodeNumbers = narbs->NUSERN();
  narbs.reset();
  if (args.verbose) {
    report << "numRbs (calculated) = " << numRbs;
    endLine(report);
  }

  checkCancel(cancelFlag);

  std::unique_ptr<ascii::Parser> asciiParser;
  if (args.addon) {
    asciiParser = std::make_unique<ascii::Parser>(*args.addon, diagnostics);
    if (!asciiParser->ok()) {
      diagnostics.warning("Skipping ASCII Reading. ASCII parser is in bad shape.");
      asciiParser.reset();
    }
  }
  report << "Additional ASCII Data: ";
  endLine(report);
  if (asciiParser)
    asciiParser->printSummary(report);
  else
    report << "  -- NONE";
  endLine(report);
  endLine(report);
  AsciiStateHook asciiHook(asciiParser, std::move(userNodeNumbers));

  // Grids and states.
  ProgressCounter progress(diagnostics, range, gridList.size());
  progress.start();
  std::vector<std::string> xdmfFiles;
  uint64_t exportedStates = 0;
  bool firstGrid = true;
  for (const kvbase::grid::GridProxy& grid : gridList) {
    checkCancel(cancelFlag);
    const NodeMapper::View view = grids.nodeMapper().view(grid.refDim);
    const auto refDim = static_cast<int64_t>(grid.refDim);
    GridPass pass(*exporter, grid);
    exportedStates = 0;
    // A grid exports the element results of its own dimension only: the others are not read.
    states.onlyElementsOf(refDim);

    // Readies a state read for this grid for export.
    auto prepare = [&](State& state) {
      if (args.postprocess) state.postprocessGpFields();
      if (!args.keepGpFields) state.removeGpFields();
      if (refDim == 3) spreadOverSharedGrid(state, header.numSolids(), header.numThickShells());
    };

    try {
      if (range.temporal) {
        std::optional<std::size_t> markerFile;
        // The step expression counts the index as done on every way out of the body but an error.
        for (uint64_t i = range.first; i <= range.last; i += static_cast<uint64_t>(range.stride), progress.unitDone()) {
          checkCancel(cancelFlag);
          const auto location = states.findFile(static_cast<int64_t>(i));
          if (!location.valid) continue;
          State state = states.parse(location, view);
          if (state.time == d3plot::endOfDataMarker) {
            markerFile = location.fileIndex;
            continue;
          }
          if (markerFile && location.fileIndex == *markerFile) continue;
          ++exportedStates;
          asciiHook.apply(grid, view, state, i);
          prepare(state);
          pass.ensureProxy();
          exporter->setStep(i, state.time);
          if (!pass.started()) {
            // The first exported state holds the static data, whether or not it is the first
            // index of the range: a step that was skipped holds nothing to link to.
            exporter->writeGrid();
            pass.markStatic(i);
            stateExporter.setFirstStep(i);
            writePartFields(*exporter, refDim, parts.get(), std::nullopt);
            if (refDim == 1 && grids.beamProperties())
              stateExporter.exportBeamProperties(*exporter, *grids.beamProperties(), false);
          } else {
            exporter->linkToGrid(*pass.staticStep());
            writePartFields(*exporter, refDim, parts.get(), pass.staticStep());
            if (refDim == 1 && grids.beamProperties())
              stateExporter.exportBeamProperties(*exporter, *grids.beamProperties(), true);
          }
          stateExporter.exportStep(*exporter, grid, state, view, i);
          exportGlobalVars(*exporter, state, numParts, numRbs, header.NGLBV);
          exporter->closeStep();
          // The multi-solver blocks export a state once, on the first grid's pass.
          if (firstGrid) states.applyContext(i, state);
        }
      } else {
        const uint64_t index = args.timeStep >= 0 ? static_cast<uint64_t>(args.timeStep) : 0;
        // Without a step of its own the state is the static data's only holder: nothing links.
        stateExporter.setFirstStep(index);
        pass.ensureProxy();
        exporter->writeGrid();
        pass.markStatic(index);
        const auto location = states.findFile(static_cast<int64_t>(index));
        if (location.valid) {
          State state = states.parse(location, view);
          prepare(state);
          stateExporter.exportStep(*exporter, grid, state, view, index);
          exportGlobalVars(*exporter, state, numParts, numRbs, header.NGLBV);
          exportedStates = 1;
          if (firstGrid) states.applyContext(index, state);
        }
        progress.unitDone();
      }
    } catch (...) {
      // Complete the document of this grid (closing a step left open) and its HDF5 file, so that
      // every step written before the error stays readable; the error itself goes on.
      if (pass.proxySet()) {
        try {
          exporter->finish();
        } catch (...) {
        }
      }
      throw;
    }

    if (pass.proxySet()) {
      xdmfFiles.push_back(exporter->filename().string());
      exporter->unsetProxy();
      exporter->finish();
    }
    firstGrid = false;
  }

  // Summary.
  report << "State information:";
  endLine(report);
  report << "  -- max. no. of states found:   " << n;
  endLine(report);
  report << "  -- actual no. of states found: " << exportedStates;
  endLine(report);
  if (range.temporal) {
    report << "  -- state range: [" << range.first;
    if (range.stride != 1) report << ":" << range.stride;
    report << ":" << range.last << "]";
    endLine(report);
  }
  endLine(report);
  report << "Output written to: ";
  endLine(report);
  for (const std::string& name : xdmfFiles) {
    report << "  -- " << name;
    endLine(report);
  }
  const std::string suffix = exporter->mode().isMultiFile()
                                 ? "_step[" + std::to_string(range.first) + "..." + std::to_string(range.last) + "].h5"
                                 : ".h5";
  report << "  -- " << base.string() << suffix;
  endLine(report);
  if (multiSolver)
    for (auto& block : *multiSolver) block->printOutputFiles(report, suffix);
  return n;
}

}  // namespace app
