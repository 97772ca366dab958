#include "driver/convert3d.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/ascii/parser.hpp"
#include "driver/ascii/state_hook.hpp"
#include "driver/earlier_run.hpp"
#include "driver/em_export.hpp"
#include "driver/global_vars.hpp"
#include "driver/grids.hpp"
#include "driver/output_files.hpp"
#include "driver/parts.hpp"
#include "driver/state_export.hpp"
#include "driver/user_numbering.hpp"
#include "reader/address_handler.hpp"
#include "reader/control_word_rules.hpp"
#include "reader/control_words.hpp"
#include "reader/des_particles.hpp"
#include "reader/family_files.hpp"
#include "reader/geometry.hpp"
#include "reader/em/multi_solver_parser.hpp"
#include "reader/narbs.hpp"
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

// The steps a conversion exports, from the argument record and the number of states.
struct Range {
  uint64_t first = 0;
  uint64_t last = 0;
  int64_t stride = 1;
  bool temporal = false;  // the range path; otherwise one state without a step of its own
  std::optional<int32_t> clampedEnd;  // an end step past the last state, which ends the range instead
};

// The files that hold no state, for the refusal of a database without any.
std::string familyWithoutStates(const d3plot::FileHandler& files) {
  std::string text = " (no whole state in ";
  for (std::size_t i = 0; i < files.numFiles(); ++i) {
    if (i > 0) text += ", ";
    // A family of thousands of files is named by its first and its last.
    if (files.numFiles() > 4 && i == 2) {
      text += "... " + std::to_string(files.numFiles() - 3) + " more, ";
      i = files.numFiles() - 1;
    }
    text += "'" + files.file(i).string() + "' (" + std::to_string(files.fileSize(i)) + " bytes)";
  }
  return text + ")";
}

Range rangeRules(const ConverterArguments& args, uint64_t n, const d3plot::FileHandler& files) {
  if (args.timeStep > 0 && static_cast<uint64_t>(args.timeStep) >= n)
    throw std::runtime_error("Given time step(" + std::to_string(args.timeStep) +
                             ") is greater than no. of detected time steps(" + std::to_string(n) + "). Abort!");
  Range r;
  const uint64_t lastIndex = n - 1;  // wraps to the largest value for n = 0, as the rules expect
  // A range that begins past the last state would silently become the whole database.
  if (args.timeStep < 0 && n > 0 && args.beginStep >= 0 && static_cast<uint64_t>(args.beginStep) > lastIndex)
    throw std::runtime_error("Given begin step(" + std::to_string(args.beginStep) +
                             ") is past the last state: the database holds " + std::to_string(n) +
                             " time steps (0 to " + std::to_string(lastIndex) + "). Abort!");
  if (args.timeStep < 0 && n > 0 && args.endStep >= 0 && static_cast<uint64_t>(args.endStep) > lastIndex)
    r.clampedEnd = args.endStep;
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
    throw std::runtime_error("app::convert3d: The database holds no time states. Nothing to convert. Abort!" +
                             familyWithoutStates(files));
  if (r.stride < 1)
    throw std::runtime_error("Inconsistent input: increment(=" + std::to_string(r.stride) +
                             ") must be at least 1. Abort!");
  r.temporal = args.timeStep < 0 && n > 1;
  return r;
}

// The state indices the range visits: one for a single state.
uint64_t indicesOf(const Range& range) {
  return range.temporal ? (range.last - range.first) / static_cast<uint64_t>(range.stride) + 1 : 1;
}

// The export's progress: one unit per state index of the range and grid pass.
class ProgressCounter {
 public:
  ProgressCounter(kvbase::utility::Diagnostics& diagnostics, const Range& range, uint64_t grids)
      : diagnostics_(diagnostics), total_(indicesOf(range) * grids) {}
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

// Every reader of one database, built in the order the report describes them. The report's lines
// are written as each reader is built, so that a reader that fails leaves the lines of those before it.
class Database {
 public:
  Database(const std::filesystem::path& d3plotname, d3plot::HeaderParser& headerParser, bool verbose,
           std::ostream& report, kvbase::utility::Diagnostics& diagnostics);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const d3plot::HeaderData& header;
  d3plot::FileHandler files;
  d3plot::TitleHandler titles;
  d3plot::AddressHandler addresses;
  std::unique_ptr<d3plot::NARBSData> narbs;  // released once the conversion has taken what it needs
  std::unique_ptr<d3plot::ExtraSolidNodes> extraNodes;
  std::unique_ptr<d3plot::DESGeometryParser> desGeometry;
  std::unique_ptr<Grids> grids;
  std::vector<kvbase::grid::GridProxy> gridList;  // reference dimensions 0 to 3, those with a grid
  std::unique_ptr<PartsHandler> parts;
  std::unique_ptr<d3plot::MultiSolverParser> multiSolver;
  std::unique_ptr<d3plot::StateParser> states;
  uint64_t numStates = 0;

 private:
  // Each returns what the next reader is built on, after writing the report of what came before.
  static const d3plot::FileHandler& reportFiles_(const d3plot::FileHandler& files, bool verbose, std::ostream& report);
  static const d3plot::HeaderData& reportInformation_(const d3plot::TitleHandler& titles,
                                                      const d3plot::FileHandler& files,
                                                      const d3plot::HeaderParser& headerParser, std::ostream& report);
  void openUserNumbering_(bool verbose, std::ostream& report);
  void openGeometry_(const d3plot::HeaderParser& headerParser);
  void openParts_(bool verbose, std::ostream& report, kvbase::utility::Diagnostics& diagnostics);
  void openMultiSolver_(bool verbose, std::ostream& report, kvbase::utility::Diagnostics& diagnostics);
};

// Most readers check words against each other and not against the file they came from: their
// refusals are given the database's name here.
Database::Database(const std::filesystem::path& d3plotname, d3plot::HeaderParser& headerParser, bool verbose,
                   std::ostream& report, kvbase::utility::Diagnostics& diagnostics) try
    : header(headerParser.header()),
      files(d3plotname, static_cast<uint64_t>(headerParser.wordSize())),
      titles(reportFiles_(files, verbose, report), static_cast<int64_t>(headerParser.wordSize())),
      addresses(reportInformation_(titles, files, headerParser, report), headerParser.extraHeader(),
                headerParser.desHandler()) {
  if (verbose) {
    report << addresses;
    endLine(report);
  }
  openUserNumbering_(verbose, report);
  openGeometry_(headerParser);
  openParts_(verbose, report, diagnostics);
  openMultiSolver_(verbose, report, diagnostics);
  // A missing or empty family file would drop its states without a word.
  files.requireComplete(diagnostics);
  states = std::make_unique<d3plot::StateParser>(files, addresses, multiSolver.get(), diagnostics);
  states->addDES(desGeometry);
  numStates = static_cast<uint64_t>(states->numStates());
} catch (const std::exception& e) {
  throw std::runtime_error(namingDatabase(e.what(), d3plotname));
}

const d3plot::FileHandler& Database::reportFiles_(const d3plot::FileHandler& files, bool verbose,
                                                  std::ostream& report) {
  if (verbose) {
    report << files;
    endLine(report);
  }
  return files;
}

const d3plot::HeaderData& Database::reportInformation_(const d3plot::TitleHandler& titles,
                                                       const d3plot::FileHandler& files,
                                                       const d3plot::HeaderParser& headerParser,
                                                       std::ostream& report) {
  const d3plot::HeaderData& header = headerParser.header();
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
  return header;
}

void Database::openUserNumbering_(bool verbose, std::ostream& report) {
  if (header.NARBS == 0) return;
  narbs = std::make_unique<d3plot::NARBSData>(files.rootFile(), addresses);
  if (verbose) {
    report << *narbs;
    endLine(report);
  }
}

void Database::openGeometry_(const d3plot::HeaderParser& headerParser) {
  if (header.NEL8 < 0) extraNodes = std::make_unique<d3plot::ExtraSolidNodes>(files.rootFile(), addresses, narbs.get());
  // Held only until the grids have taken their own copies of the geometry.
  std::optional<d3plot::GridParser> gridParser;
  gridParser.emplace(files, addresses);

  if (headerParser.desHandler()) {
    const int64_t offset = addresses.geometryOffset(files.rootFile()) + addresses.sizeGridSection() +
                           (narbs ? addresses.sizeNARBS(narbs->header()) : 0);
    desGeometry = std::make_unique<d3plot::DESGeometryParser>(offset, files.rootFile(), addresses);
  }

  grids = std::make_unique<Grids>(header, *gridParser, extraNodes, desGeometry);
  gridParser.reset();
  for (std::size_t refDim = 0; refDim < 4; ++refDim)
    if (grids->hasGrid(refDim)) gridList.push_back(grids->proxy(refDim));
}

void Database::openParts_(bool verbose, std::ostream& report, kvbase::utility::Diagnostics& diagnostics) {
  parts = narbs ? std::make_unique<PartsHandler>(titles, *grids, *narbs, diagnostics)
                : std::make_unique<PartsHandler>(titles, *grids, diagnostics);
  if (verbose) {
    printPartInfo(report, parts->partMap());
    endLine(report);
  }
}

void Database::openMultiSolver_(bool verbose, std::ostream& report, kvbase::utility::Diagnostics& diagnostics) {
  // Without a user numbering section the blocks are not read, whatever the control words say.
  if (!header.hasMultiSolverData() || !narbs) return;
  multiSolver = std::make_unique<d3plot::MultiSolverParser>(files, addresses, narbs->header(), diagnostics);
  if (multiSolver->empty()) {
    multiSolver.reset();
  } else if (verbose) {
    report << "Multi-solver data:";
    endLine(report);
    report << *multiSolver;
    endLine(report);
  }
}

// How far the export got, for the report of a run that stops early.
struct ExportProgress {
  std::size_t documentsDone = 0;        // grids whose document was completed
  std::optional<std::string> document;  // the document being written, once it was started
  bool documentLeft = false;            // that document was left, with the steps written in full
  uint64_t statesWritten = 0;           // steps of that document fully written
  std::optional<uint64_t> lastState;    // the last of them, with its time
  double lastTime = 0.0;
};

// What every grid's export shares: the exporter, the arguments and the run-wide counts.
struct ExportRun {
  Exporter& exporter;
  const ConverterArguments& args;
  const Range& range;
  uint64_t numParts = 0;
  uint64_t numRbs = 0;
  MultiSolverExport* blockOutput = nullptr;  // the multi-solver blocks' own output, if any
  const std::atomic<bool>& cancelFlag;
  ExportProgress& progress;
};

// The add-on's parser when one is asked for and usable, and its summary in the report. The
// parameter file is the run's one reading of it where there is one; a set `cancelFlag` ends a
// wait for a FIFO's writer with ascii::InputCancelled.
std::unique_ptr<ascii::Parser> openAddon(const ConverterArguments& args, const std::atomic<bool>& cancelFlag,
                                         std::ostream& report, kvbase::utility::Diagnostics& diagnostics) {
  std::unique_ptr<ascii::Parser> asciiParser;
  if (args.addon) {
    const ParameterFileReading reading = args.addonReading && args.addonReading->file == *args.addon
                                             ? *args.addonReading
                                             : readParameterFile(*args.addon, cancelFlag);
    asciiParser = std::make_unique<ascii::Parser>(reading, cancelFlag, diagnostics);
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
  return asciiParser;
}

// The export of one grid. The grid is set on the exporter only when its first state is about to be
// written, so that a grid that exports nothing leaves no document behind. The first exported state
// receives the grid and its static data (part fields, beam properties, node numbers, DES geometry);
// every later state links to that step.
class GridExport {
 public:
  GridExport(const ExportRun& run, Database& db, const kvbase::grid::GridProxy& grid, bool firstGrid)
      : run_(run),
        db_(db),
        grid_(grid),
        refDim_(static_cast<int64_t>(grid.refDim)),
        view_(db.grids->nodeMapper().view(grid.refDim)),
        firstGrid_(firstGrid),
        stateExporter_(run.range.first) {
    // A grid exports the element results of its own dimension only: the others are not read.
    db_.states->onlyElementsOf(refDim_);
  }

  const NodeMapper::View& view() const { return view_; }
  bool hasDocument() const { return proxySet_; }

  // The grid and its static data at `step` when no step holds them yet; links to the step that holds
  // them from any other step. A single step writes values, never links.
  void staticData(uint64_t step) {
    ensureProxy_();
    if (!staticStep_) {
      run_.exporter.writeGrid();
      staticStep_ = step;
      stateExporter_.setFirstStep(step);
      writePartFields(run_.exporter, refDim_, db_.parts.get(), std::nullopt);
      if (refDim_ == 1 && db_.grids->beamProperties())
        stateExporter_.exportBeamProperties(run_.exporter, *db_.grids->beamProperties(), false);
    } else if (step != *staticStep_) {
      run_.exporter.linkToGrid(*staticStep_);
      writePartFields(run_.exporter, refDim_, db_.parts.get(), staticStep_);
      if (refDim_ == 1 && db_.grids->beamProperties())
        stateExporter_.exportBeamProperties(run_.exporter, *db_.grids->beamProperties(), true);
    }
  }

  // Prepares `state` and writes it as `step`: on the range path in a step of its own, otherwise as
  // the only state of the document. The multi-solver blocks export a state once, on the first grid.
  // A step that stops on the way (cancelled between its parts, or failed) is left out of the document.
  void exportState(uint64_t step, State& state) {
    if (run_.args.postprocess) state.postprocessGpFields();
    if (!run_.args.keepGpFields) state.removeGpFields();
    if (refDim_ == 3) spreadOverSharedGrid(state, db_.header.numSolids(), db_.header.numThickShells());
    // A step of the range stops at the flag; the single state is written whole.
    if (run_.range.temporal) checkCancel(run_.cancelFlag);
    ensureProxy_();
    if (run_.range.temporal) run_.exporter.setStep(step, state.time);
    staticData(step);
    if (run_.range.temporal) checkCancel(run_.cancelFlag);
    stateExporter_.exportStep(run_.exporter, grid_, state, view_, step);
    exportGlobalVars(run_.exporter, state, run_.numParts, run_.numRbs, db_.header.NGLBV);
    if (run_.range.temporal) run_.exporter.closeStep();
    ++run_.progress.statesWritten;
    run_.progress.lastState = step;
    run_.progress.lastTime = state.time;
    if (firstGrid_ && run_.blockOutput) run_.blockOutput->applyContext(step, state);
  }

 private:
  void ensureProxy_() {
    if (!proxySet_) {
      run_.exporter.setProxy(grid_);
      proxySet_ = true;
      run_.progress.document = run_.exporter.filename().string();
    }
  }

  const ExportRun& run_;
  Database& db_;
  const kvbase::grid::GridProxy& grid_;
  int64_t refDim_;
  NodeMapper::View view_;
  bool firstGrid_;
  StateExporter stateExporter_;
  std::optional<uint64_t> staticStep_;
  bool proxySet_ = false;
};

// The range path: every index of the range whose state is found, up to the end-of-data marker of
// its file. Returns the number of states exported.
uint64_t exportRange(GridExport& pass, const ExportRun& run, Database& db, const kvbase::grid::GridProxy& grid,
                     AsciiStateHook& asciiHook, ProgressCounter& progress) {
  uint64_t exported = 0;
  std::optional<std::size_t> markerFile;
  // The step expression counts the index as done on every way out of the body but an error.
  for (uint64_t i = run.range.first; i <= run.range.last;
       i += static_cast<uint64_t>(run.range.stride), progress.unitDone()) {
    checkCancel(run.cancelFlag);
    const auto location = db.states->findFile(static_cast<int64_t>(i));
    if (!location.valid) continue;
    State state = db.states->parse(location, pass.view().nodes);
    if (state.time == d3plot::endOfDataMarker) {
      markerFile = location.fileIndex;
      continue;
    }
    // States behind a marker in the same file are not exported.
    if (markerFile && location.fileIndex == *markerFile) continue;
    ++exported;
    asciiHook.apply(grid, pass.view(), state, i);
    pass.exportState(i, state);
  }
  return exported;
}

// The single-state path: one state without a step of its own, the only holder of the static data,
// which is written before the state is read. The state gets the ASCII add-on's fields as a state of
// the range would. Returns the number of states exported.
uint64_t exportSingle(GridExport& pass, const ConverterArguments& args, Database& db,
                      const kvbase::grid::GridProxy& grid, AsciiStateHook& asciiHook, ProgressCounter& progress) {
  const uint64_t index = args.timeStep >= 0 ? static_cast<uint64_t>(args.timeStep) : 0;
  pass.staticData(index);
  uint64_t exported = 0;
  const auto location = db.states->findFile(static_cast<int64_t>(index));
  if (location.valid) {
    State state = db.states->parse(location, pass.view().nodes);
    asciiHook.apply(grid, pass.view(), state, index);
    pass.exportState(index, state);
    exported = 1;
  }
  progress.unitDone();
  return exported;
}

// The files of an earlier run that this one removed, as the report lists them.
void reportRemoved(std::ostream& report, const std::vector<std::filesystem::path>& removed) {
  if (removed.empty()) return;
  report << "Removed from an earlier run: ";
  endLine(report);
  for (const std::filesystem::path& name : removed) {
    report << "  -- " << name.string();
    endLine(report);
  }
}

// Where a run that stopped got to: every document it names lists the steps written in full, and no
// other; the files it wrote are listed as after a finished run (none when it stopped before its
// output began).
void reportStop(std::ostream& report, const std::string& reason, const ExportProgress& progress,
                std::size_t documents, const Range& range, const std::vector<std::filesystem::path>& written,
                const std::vector<std::filesystem::path>& removed) {
  endLine(report);
  report << "Conversion stopped: " << reason;
  endLine(report);
  report << "  -- documents completed: " << progress.documentsDone << " of " << documents;
  endLine(report);
  // The document being written is named only where it was left, with the steps written in full.
  if (progress.document && progress.documentLeft) {
    report << "  -- stopped in:          " << *progress.document;
    endLine(report);
    report << "  -- states written:      " << progress.statesWritten << " of " << indicesOf(range);
    endLine(report);
    report << "  -- last state written:  ";
    if (progress.lastState)
      report << *progress.lastState << " (time " << progress.lastTime << ")";
    else
      report << "none";
    endLine(report);
  }
  report << "Output written to: ";
  endLine(report);
  for (const std::filesystem::path& name : written) {
    report << "  -- " << name.string();
    endLine(report);
  }
  reportRemoved(report, removed);
}

// A run whose flag was raised before its output began (while the database was read, or before)
// stops there, and its report ends as that of a run stopped later does. A dry run, which writes
// nothing, is not stopped.
void stopIfCancelled(const std::atomic<bool>& cancelFlag, std::ostream& report, const Database& db) {
  if (!cancelFlag.load()) return;
  reportStop(report, "Cancelled", ExportProgress{}, db.gridList.size(), Range{}, {}, {});
  throw std::runtime_error("Cancelled");
}

// Exports every state of the run for one grid and completes its document. Returns the number of
// states exported and appends the grid's XDMF file to `xdmfFiles` when it was written.
uint64_t exportGrid(const ExportRun& run, Database& db, const kvbase::grid::GridProxy& grid, bool firstGrid,
                    AsciiStateHook& asciiHook, ProgressCounter& progress, std::vector<std::string>& xdmfFiles) {
  GridExport pass(run, db, grid, firstGrid);
  run.progress.document.reset();
  run.progress.statesWritten = 0;
  run.progress.lastState.reset();
  uint64_t exported = 0;
  run.progress.documentLeft = false;
  try {
    checkCancel(run.cancelFlag);
    exported = run.range.temporal ? exportRange(pass, run, db, grid, asciiHook, progress)
                                  : exportSingle(pass, run.args, db, grid, asciiHook, progress);
    if (pass.hasDocument()) {
      run.exporter.unsetProxy();
      run.exporter.finish();
      xdmfFiles.push_back(run.exporter.filename().string());
    }
  } catch (...) {
    // Complete the document of this grid without the step in progress, and close its HDF5 file,
    // so that every step written before the error stays readable; the error itself goes on.
    if (pass.hasDocument()) {
      run.exporter.abandon();
      run.progress.documentLeft = run.exporter.documentWritten();
      // A document that could not be completed holds no step.
      if (!run.progress.documentLeft) {
        run.progress.statesWritten = 0;
        run.progress.lastState.reset();
      }
    }
    throw;
  }
  run.progress.document.reset();
  ++run.progress.documentsDone;
  return exported;
}

// The heading of the state information and the number of states the database holds.
void reportStateCount(std::ostream& report, const Database& db) {
  report << "State information:";
  endLine(report);
  report << "  -- max. no. of states found:   " << db.numStates;
  endLine(report);
}

// What a dry run reports of the states: how many the database holds and the times they span.
void reportStatesFound(std::ostream& report, const Database& db) {
  reportStateCount(report, db);
  const std::vector<double>& times = db.states->index().times();
  if (!times.empty()) {
    report << "  -- time range: [" << times.front() << ", " << times.back() << "]";
    endLine(report);
  }
}

// The files of this run: the grids' XDMF documents, the HDF5 files and the multi-solver blocks'
// own output, in the order the report lists them.
std::vector<std::filesystem::path> writtenFiles(const std::vector<std::string>& xdmfFiles, const Exporter& exporter,
                                                const MultiSolverExport* blockOutput) {
  std::vector<std::filesystem::path> files(xdmfFiles.begin(), xdmfFiles.end());
  files.insert(files.end(), exporter.files().begin(), exporter.files().end());
  if (blockOutput) {
    const auto own = blockOutput->writtenFiles();
    files.insert(files.end(), own.begin(), own.end());
  }
  return files;
}

void reportSummary(std::ostream& report, const Database& db, const Range& range, uint64_t exportedStates,
                   const std::vector<std::filesystem::path>& written, const std::vector<std::filesystem::path>& removed) {
  reportStateCount(report, db);
  report << "  -- actual no. of states found: " << exportedStates;
  endLine(report);
  if (range.temporal) {
    report << "  -- state range: [" << range.first;
    if (range.stride != 1) report << ":" << range.stride;
    report << ":" << range.last << "]";
    endLine(report);
  }
  if (range.clampedEnd) {
    report << "  -- end step " << *range.clampedEnd << " is past the last state: the range ends at state "
           << range.last;
    endLine(report);
  }
  endLine(report);
  report << "Output written to: ";
  endLine(report);
  for (const std::filesystem::path& name : written) {
    report << "  -- " << name.string();
    endLine(report);
  }
  reportRemoved(report, removed);
}


// The output of one run: the exporter on the held base (its step names and run information), the
// multi-solver blocks' own output, the documents completed and how far the export got. The
// earlier run's files go as the base's rules say, as this run replaces what they point into and
// when it ends.
class RunOutput {
 public:
  RunOutput(EarlierRun& earlier, ExportMode mode, const Range& range, const AnnotationInfo& info)
      : earlier_(earlier), range_(range), exporter_(earlier.base(), mode) {
    exporter_.setStepPrefix(stepPrefix);
    exporter_.setNumberOfSteps(range.last);
    exporter_.setAnnotation(info);
    exporter_.setOnReplaced(onReplaced());
    exporter_.setEarlierPermissions(earlierPermissions());
  }

  Exporter& exporter() { return exporter_; }
  ExportProgress& progress() { return progress_; }
  std::vector<std::string>& documents() { return documents_; }
  MultiSolverExport* blockOutput() { return blockOutput_.get(); }

  // The output of the multi-solver blocks that have files of their own.
  void openBlockOutput(const d3plot::MultiSolverParser& multiSolver, const PartsHandler& parts) {
    auto context = std::make_unique<ExportContext>();
    context->replaced = onReplaced();
    context->earlierPermissions = earlierPermissions();
    context->outputBase = std::make_unique<std::string>(earlier_.base().string());
    context->mode = std::make_unique<ExportMode>(exporter_.mode());
    context->annotationInfo = std::make_unique<AnnotationInfo>(exporter_.annotation());
    context->partMap = std::make_unique<ExportContext::PartMap>(parts.partMap());
    blockOutput_ = std::make_unique<MultiSolverExport>(multiSolver);
    blockOutput_->setContext(context);
  }

  // The run has finished: the earlier run's files it did not write again go. Returns the files
  // written and those removed.
  std::pair<std::vector<std::filesystem::path>, std::vector<std::filesystem::path>> complete() {
    if (blockOutput_) blockOutput_->finish();
    std::vector<std::filesystem::path> written = writtenFiles(documents_, exporter_, blockOutput_.get());
    std::vector<std::filesystem::path> removed = earlier_.settle(written, true);
    return {std::move(written), std::move(removed)};
  }

  // The run stops: the documents end with the steps written in full (a document that could not be
  // completed is not there), what the earlier run left goes as far as this run replaced it, and the
  // report says where it stopped.
  void stop(std::ostream& report, const std::string& reason, std::size_t grids) noexcept {
    try {
      if (blockOutput_) blockOutput_->abandon();
      std::vector<std::string> left = documents_;
      if (progress_.document && progress_.documentLeft) left.push_back(*progress_.document);
      const std::vector<std::filesystem::path> written = writtenFiles(left, exporter_, blockOutput_.get());
      reportStop(report, reason, progress_, grids, range_, written, earlier_.settle(written, false));
    } catch (...) {
      // The report is the error's, which goes on.
    }
  }

 private:
  std::function<void(const std::filesystem::path&)> onReplaced() {
    return [this](const std::filesystem::path& file) { earlier_.replaced(file); };
  }
  std::function<std::optional<mode_t>(const std::filesystem::path&)> earlierPermissions() {
    return [this](const std::filesystem::path& file) { return earlier_.permissionsOf(file); };
  }

  EarlierRun& earlier_;
  const Range& range_;
  Exporter exporter_;
  std::unique_ptr<MultiSolverExport> blockOutput_;
  std::vector<std::string> documents_;  // the grids' completed documents
  ExportProgress progress_;
};

}  // namespace

std::string namingDatabase(const std::string& text, const std::filesystem::path& root) {
  std::error_code ec;
  // The family's paths begin with the root's path as given, or with its absolute form where the
  // root was given as a bare name.
  for (const std::filesystem::path& p : {root, std::filesystem::absolute(root, ec)})
    if (!p.empty() && text.find("'" + p.string()) != std::string::npos) return text;
  const auto size = std::filesystem::file_size(root, ec);
  return text + " (in '" + root.string() + "'" + (ec ? std::string() : ", " + std::to_string(size) + " bytes") + ")";
}

uint64_t convert3d(std::filesystem::path d3plotname, const AnnotationInfo& info, ConverterArguments args,
                   d3plot::HeaderParser& headerParser, std::ostream& report, const std::atomic<bool>& cancelFlag,
                   kvbase::utility::Diagnostics& diagnostics, EarlierRun* earlier) {
  // Reading and report.
  Database db(d3plotname, headerParser, args.verbose, report, diagnostics);
  const d3plot::HeaderData& header = db.header;
  if (args.dry) {
    reportStatesFound(report, db);
    endLine(report);
    report << "No output generated!";
    endLine(report);
    return db.numStates;
  }
  if (!earlier) throw std::logic_error("app::convert3d: a conversion that writes needs its output base held");

  // Range and export mode.
  const Range range = rangeRules(args, db.numStates, db.files);
  // Without elements there is no grid to write: refused before any output, instead of a success
  // whose report lists files that were never written.
  if (db.gridList.empty())
    throw std::runtime_error("app::convert3d: The database holds no elements (NEL8, NELT, NEL2, NEL4 and the DES "
                             "particles are 0). Nothing to convert. Abort!");
  // An element XDMF cannot describe is refused before the first file exists.
  for (const kvbase::grid::GridProxy& grid : db.gridList) halvor::io::h5::requireExpressible(grid);
  const ExportMode mode = exportMode(range, args.split);

  stopIfCancelled(cancelFlag, report, db);

  // The global-variable layout must fit the database before anything is written.
  const uint64_t numParts = db.parts->partMap().size();
  const auto numRbs = static_cast<uint64_t>(db.narbs ? db.narbs->header().NUMRBS : d3plot::NUMRBS(header));
  checkGlobalVarsLayout(static_cast<uint64_t>(std::max<int64_t>(header.NGLBV, 0)), numParts, numRbs, header.NGLBV,
                        diagnostics);

  // From here on output may exist. A run that stops keeps what it wrote readable and says where it
  // stopped; the error itself goes on.
  RunOutput output(*earlier, mode, range, info);
  uint64_t exportedStates = 0;
  try {
    checkCancel(cancelFlag);

    if (db.narbs) exportLists(*db.narbs, output.exporter());
    if (db.multiSolver) {
      output.openBlockOutput(*db.multiSolver, *db.parts);
      checkCancel(cancelFlag);
    }

    // The user node numbers outlive the numbering lists, which are released here: the add-on's
    // spcforc file names nodes by them.
    std::vector<int64_t> userNodeNumbers;
    if (db.narbs) userNodeNumbers = db.narbs->NUSERN();
    db.narbs.reset();
    if (args.verbose) {
      report << "numRbs (calculated) = " << numRbs;
      endLine(report);
    }

    checkCancel(cancelFlag);

    const std::unique_ptr<ascii::Parser> asciiParser = openAddon(args, cancelFlag, report, diagnostics);
    AsciiStateHook asciiHook(asciiParser, std::move(userNodeNumbers));

    // Grids and states; the count of exported states is that of the last grid.
    const ExportRun run{output.exporter(), args,      range,          numParts,
                        numRbs,            output.blockOutput(), cancelFlag, output.progress()};
    ProgressCounter progress(diagnostics, range, db.gridList.size());
    progress.start();
    bool firstGrid = true;
    for (const kvbase::grid::GridProxy& grid : db.gridList) {
      exportedStates = exportGrid(run, db, grid, firstGrid, asciiHook, progress, output.documents());
      firstGrid = false;
    }
    const auto [written, removed] = output.complete();
    reportSummary(report, db, range, exportedStates, written, removed);
  } catch (const std::exception& e) {
    output.stop(report, e.what(), db.gridList.size());
    throw;
  } catch (...) {
    output.stop(report, "unknown error", db.gridList.size());
    throw;
  }
  return db.numStates;
}

}  // namespace app
