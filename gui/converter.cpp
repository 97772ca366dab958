#include "gui/converter.hpp"

#include <QDir>
#include <QFileInfo>
#include <QCursor>
#include <QGuiApplication>
#include <QQmlEngine>

#include <future>
#include <sstream>

#include "driver/ascii/parameters.hpp"
#include "driver/ascii/parser.hpp"
#include "driver/output_files.hpp"
#include "driver/process.hpp"
#include "gui/app_settings.hpp"
#include "gui/log_diagnostics.hpp"
#include "gui/paths.hpp"
#include "gui/usage.hpp"
#include "mirovell/build_settings.hpp"
#include "tracking/own_files.hpp"

namespace d3plot::gui {

namespace {

constexpr const char* programName = "MIROVELL";
constexpr const char* cancelledText = "Process has been cancelled!";

// The wait cursor for the length of one slot.
class WaitCursor {
 public:
  WaitCursor() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
      active_ = true;
    }
  }
  ~WaitCursor() {
    if (active_) QGuiApplication::restoreOverrideCursor();
  }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  bool active_ = false;
};

std::string utf8(const QString& s) { return s.toStdString(); }

// Why a relative path from a dialog is refused: it would be read in the program's working
// folder, which the user never sees.
QString relativePathReason(const QString& path) {
  return "\"" + path + "\" is a relative path, which would be taken in the program's working folder. "
         "Choose it in the dialog's list, or type its full path.";
}

// The JSON file a dialog's `url` names (a folder picked: the template's usual name inside it),
// or empty text with the reason in `why`: a JSON file is never one nobody chose.
QString jsonPathOf(const QUrl& url, QString& why) {
  const QString path = localPathOf(url);
  if (path.isEmpty()) {
    why = url.isEmpty() ? QString("No JSON file was chosen.")
                        : "No JSON file was chosen: " + url.toString() + " is no local file.";
    return {};
  }
  if (QDir::isRelativePath(path)) {
    why = "No JSON file was chosen: " + relativePathReason(path);
    return {};
  }
  return QFileInfo(path).isDir() ? QDir(path).filePath("ls-dyna-ascii.json") : path;
}

std::string exceptionText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "UNKNOWN ERROR";
  }
}

}  // namespace

app::AnnotationInfo makeGuiAnnotationInfo() { return app::makeAnnotationInfo(programName); }

Converter::Converter(QObject* parent) : QObject(parent), options_(new ConverterOptions()) {
  refreshTimer_.setInterval(refreshMs);
  connect(&refreshTimer_, &QTimer::timeout, this, &Converter::refresh_);
}

// A window closed during a conversion has cancelled it and waited already; this is the safety
// net for every other way out, so that no worker outlives the buffers it writes.
Converter::~Converter() {
  cancel_ = true;
  waitForRun();
  delete options_;
}

QString Converter::log() const { return QString::fromStdString(log_.text()); }
QString Converter::err() const { return QString::fromStdString(err_.text()); }

ConverterOptions* Converter::options() {
  QQmlEngine::setObjectOwnership(options_, QQmlEngine::CppOwnership);
  return options_;
}

void Converter::writeErr_(const QString& line) {
  err_ << utf8(line) << std::endl;
  emit errChanged();
}

void Converter::writeLog_(const QString& line) { log_ << utf8(line) << std::endl; }

void Converter::writeFailure_(const QString& text) {
  const QString reason = QString::fromStdString(exceptionText(std::current_exception()));
  writeErr_(text);
  writeErr_(reason);
  writeLog_(text);
  writeLog_(reason);
  emit logChanged();
}

void Converter::clearBuffers_() {
  log_.reset();
  err_.reset();
  emit errChanged();
  emit logChanged();
}

void Converter::setValid_(bool valid) {
  if (valid_ == valid) return;
  valid_ = valid;
  emit validChanged();
}

QString Converter::baseNameProblem(const QString& fullName) const {
  // A long name (pasted by mistake, say) is shown shortened in the middle: the line stays short
  // enough to be read under the field.
  const QString name = fullName.size() <= maxShownNameLength
                           ? fullName
                           : fullName.left(maxShownNameLength / 2 - 1) + QChar(0x2026) +
                                 fullName.right(maxShownNameLength / 2 - 1);
  // Both separators: on Windows either one makes a path, and a name holding a backslash here
  // would be read as one there by whoever opens the XDMF file.
  if (fullName.contains('/') || fullName.contains('\\'))
    return "The output name \"" + name +
           "\" holds a path separator ('/' or '\\'): it names the output files inside the export folder. "
           "Choose the folder with \"Export to...\".";
  if (fullName == "." || fullName == "..")
    return "The output name \"" + name + "\" names a folder: give a name for the output files.";
  // Files named " .h5" and " .xdmf" would be written, which nobody finds in a listing. Spaces
  // around a name that has more than spaces are kept: they are the user's.
  if (!fullName.isEmpty() && fullName.trimmed().isEmpty())
    return "The output name \"" + name + "\" is only spaces: give a name for the output files.";
  return {};
}

QString Converter::templateProblem(const QString& path) const {
  if (path.isEmpty()) return {};
  try {
    std::optional<std::string> part;
    if (!file_.isEmpty()) part = app::partOfDatabase(toPath(path), toPath(file_));
    // Nor a file the usage statistics rely on: a template there would make the next start ask for
    // consent again, or fail to log in.
    for (const app::TrackingFile& own : app::trackingFiles())
      if (!part && app::sameFile(toPath(path), own.path)) part = own.what;
    if (part) return "The JSON template '" + path + "' is " + QString::fromStdString(*part) + ": it is not written.";
  } catch (const std::exception& e) {
    // A path that cannot be compared is not written either: what stopped the comparison is said.
    return "The JSON template '" + path + "' could not be compared with the input database: " +
           QString::fromStdString(e.what());
  }
  return {};
}

QStringList Converter::problems_() const {
  QStringList lines;
  const QFileInfo file(file_);
  if (!file.exists() || !file.isFile()) lines << file_ + " is not accessible";
  const QFileInfo dir(destination_);
  if (!dir.exists() || !dir.isDir()) lines << destination_ + " is not accesible";
  if (!dir.exists() || !dir.isWritable()) lines << destination_ + " is not writable";
  if (baseName_.isEmpty()) lines << "Base name is empty";
  if (loadFailed_) lines << file_ + " could not be loaded: load it again, or another database, with \"Load...\"";
  const QString name = baseNameProblem(baseName_);
  if (!name.isEmpty()) lines << name;
  return lines;
}

bool Converter::validate_(const QString& said) {
  const QStringList lines = problems_();
  for (const QString& line : lines)
    if (line != said) writeErr_(line);
  setValid_(lines.isEmpty());
  return lines.isEmpty();
}

void Converter::recheck() {
  if (refuseWhileRunning_()) return;
  guarded_([&]() -> bool {
    setValid_(problems_().isEmpty());
    return true;
  });
}

bool Converter::setFileUrl(const QUrl& fileUrl) {
  if (refuseWhileRunning_()) return false;
  return guarded_([&]() -> bool {
    err_.reset();
    emit errChanged();
    const QString path = localPathOf(fileUrl);
    const QFileInfo info(path);
    const bool relative = QDir::isRelativePath(path) && !path.isEmpty();
    bool ok = false;
    loadFailed_ = false;
    if (!relative && info.exists() && info.isFile()) {
      file_ = path;
      emit fileChanged();
      // Name and folder follow the database unless the user chose them, so a second
      // database does not write under the first one's name.
      if (baseNameFollowsFile_ || baseName_.isEmpty()) {
        baseName_ = info.baseName();
        baseNameFollowsFile_ = true;
        emit baseNameChanged();
      }
      if (destinationFollowsFile_ || destination_.isEmpty()) {
        destination_ = info.absolutePath();
        destinationFollowsFile_ = true;
        emit destinationChanged();
      }
      ok = true;
    } else {
      writeErr_("File " + path + " not valid" + (relative ? ": " + relativePathReason(path) : QString()));
      file_.clear();
      emit fileChanged();
    }
    validate_();
    return ok;
  });
}

void Converter::setJson_(const QString& path) {
  json_ = path;
  emit jsonChanged();
}

QString Converter::chosenJson_(const QUrl& url) {
  err_.reset();
  emit errChanged();
  QString why;
  const QString path = jsonPathOf(url, why);
  if (path.isEmpty()) writeErr_(why);
  return path;
}

bool Converter::setJsonUrl(const QUrl& jsonUrl) {
  if (refuseWhileRunning_()) return false;
  return guarded_([&]() -> bool {
    const QString path = chosenJson_(jsonUrl);
    if (path.isEmpty()) return false;
    setJson_(path);
    return true;
  });
}

bool Converter::openParameterFile(const QUrl& url) {
  if (refuseWhileRunning_()) return false;
  return guarded_([&]() -> bool {
    const QString path = chosenJson_(url);
    if (path.isEmpty()) return false;
    // A name typed in the dialog's location bar is not checked by the dialog in the folder it shows.
    if (!QFileInfo(path).isFile()) {
      writeErr_(path + " is no file: choose the parameter file in the dialog's list, or type its full path.");
      return false;
    }
    setJson_(path);
    return true;
  });
}

QString Converter::templatePath(const QUrl& target) const {
  QString why;
  return jsonPathOf(target, why);
}

bool Converter::setDestinationUrl(const QUrl& dirUrl) {
  if (refuseWhileRunning_()) return false;
  return guarded_([&]() -> bool {
    err_.reset();
    emit errChanged();
    QString path = localPathOf(dirUrl);
    bool ok = false;
    QFileInfo info(path);
    // The line of validate_ that says the same as the one written here.
    QString said;
    if (!path.isEmpty() && QDir::isRelativePath(path)) {
      writeErr_("Could not find " + path + ": " + relativePathReason(path));
    } else if (path.isEmpty() || !info.exists()) {
      writeErr_("Could not find " + path);
    } else {
      if (!info.isDir()) path = info.absolutePath();
      // A folder that cannot be written is kept as the choice all the same (the inputs stay
      // invalid): made writable later, it is taken by the next check without being chosen anew.
      destination_ = path;
      destinationFollowsFile_ =
          !file_.isEmpty() && QFileInfo(path).absoluteFilePath() == QFileInfo(file_).absolutePath();
      emit destinationChanged();
      ok = QFileInfo(path).isWritable();
      if (!ok) {
        writeErr_("Destination directory " + path + " is not writable.");
        said = path + " is not writable";
      }
    }
    validate_(said);
    return ok;
  });
}

bool Converter::setBaseName(const QString& baseName) {
  if (refuseWhileRunning_()) return false;
  return guarded_([&]() -> bool {
    err_.reset();
    emit errChanged();
    const QString own = file_.isEmpty() ? QString() : QFileInfo(file_).baseName();
    // The window hands the field's text over whenever editing ends: the database's own name
    // given back keeps the name following the database.
    baseName_ = baseName.isEmpty() ? own : baseName;
    baseNameFollowsFile_ = baseName.isEmpty() || baseName == own;
    emit baseNameChanged();
    validate_();
    return true;
  });
}

void Converter::loadHeader_() {
  app::ConverterArguments args = options_->toArguments();
  args.dry = true;
  args.d3plotname = toPath(file_);
  const std::atomic<bool> cancel{false};
  app::printBanner(log_, programName) << std::endl;
  // The header read runs on this thread; its warnings go to the log like a conversion's.
  std::atomic<int> done{0}, total{0};
  LogDiagnostics diagnostics(log_, done, total);
  const uint64_t states = app::process(toPath(file_), makeGuiAnnotationInfo(), args, log_, cancel, diagnostics);
  const int count = states > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(states);
  if (count != timeSteps_) {
    timeSteps_ = count;
    emit timeStepsChanged();
  }
  if (args.verbose) {
    log_ << "Number of time steps: " << count << std::endl;
    emit logChanged();
  }
}

bool Converter::load() {
  if (refuseWhileRunning_()) return false;
  const WaitCursor cursor;
  return guarded_([&]() -> bool {
    clearBuffers_();
    if (file_.isEmpty()) {
      writeErr_("No file selected.");
      return false;
    }
    bool read = false;
    loadFailed_ = false;
    try {
      loadHeader_();
      writeLog_("Header of " + file_ + " parsed");
      emit logChanged();
      read = true;
    } catch (...) {
      writeFailure_("The file could not get loaded. An error occured.");
    }
    validate_();
    // Kept, so that a later check (recheck, run) does not take the database for a good one.
    if (!read) {
      loadFailed_ = true;
      setValid_(false);
    }
    return read;
  });
}

bool Converter::generate() {
  if (refuseWhileRunning_()) return false;
  const WaitCursor cursor;
  return guarded_([&]() -> bool {
    clearBuffers_();
    // Without a chosen file the core would write its default name into the working folder.
    if (json_.isEmpty()) {
      writeErr_("No file was chosen for the JSON template.");
      return false;
    }
    // Nor over the database it is meant for.
    if (const QString problem = templateProblem(json_); !problem.isEmpty()) {
      writeErr_(problem);
      return false;
    }
    return writeTemplate_(json_);
  });
}

Converter::TemplateResult Converter::generateTemplate(const QUrl& target, bool overwrite) {
  if (refuseWhileRunning_()) return TemplateRefused;
  const WaitCursor cursor;
  TemplateResult result = TemplateRefused;
  guarded_([&]() -> bool {
    const QString path = chosenJson_(target);
    if (path.isEmpty()) return false;
    // A file of the loaded database is refused before any question about writing over it.
    if (const QString problem = templateProblem(path); !problem.isEmpty()) {
      writeErr_(problem);
      return false;
    }
    // A parameter file edited by hand is written over only after the user said so.
    if (!overwrite && QFileInfo(path).isFile()) {
      result = TemplateExists;
      return false;
    }
    clearBuffers_();
    if (!writeTemplate_(path)) return false;
    // Only now: a template that could not be written leaves the parameter file chosen before.
    setJson_(path);
    result = TemplateWritten;
    return true;
  });
  return result;
}

bool Converter::writeTemplate_(const QString& path) {
  const std::filesystem::path target = toPath(path);
  try {
    std::ostringstream quoted;
    quoted << target;
    writeLog_("# " + currentTimeStamp());
    writeLog_("# Generating JSON-template '" + path + "'");
    log_ << "# Addon '" << quoted.str() << "'" << std::endl;
    log_ << std::endl;
    emit logChanged();
    app::generateParameterFile(log_, target);
    emit logChanged();
    return true;
  } catch (...) {
    writeFailure_(QString("An error unknown error occured. Contact ") + mirovell::build::vendorContactEmail +
                  " to resolve the error.");
    return false;
  }
}

void Converter::runWorker_(const std::filesystem::path& file, const app::ConverterArguments& args, bool verbose,
                           const std::atomic<bool>& cancel) {
  const app::AnnotationInfo info = makeGuiAnnotationInfo();
  app::printBanner(log_, programName) << std::endl;
  log_ << "# Converting " << utf8(toQString(file)) << std::endl;
  if (verbose) log_ << "Options: " << args << std::endl;
  log_ << std::endl;
  LogDiagnostics diagnostics(log_, workerDone_, workerTotal_);
  app::process(file, info, args, log_, cancel, diagnostics);
}

// What the worker needs, copied on the GUI thread before it starts: the worker never reads
// the object's members, which the window may change meanwhile.
struct Converter::Job {
  std::filesystem::path file;
  app::ConverterArguments args;
  QString json;
};

// On the worker thread: no signal is emitted from here (the refresh timer and finishRun_ tell
// the window), and only the locked buffers are written.
void Converter::runSteps_(const Job& job) {
  usage::beginRun();
  // A cancel during the login ends the run before the database is opened.
  if (cancel_.load()) throw std::runtime_error("Cancelled");

  writeLog_("# " + currentTimeStamp());
  app::ConverterArguments args = job.args;
  if (args.addon) {
    writeLog_("# Checking ASCII data");
    std::atomic<int> done{0}, total{0};
    LogDiagnostics diagnostics(log_, done, total);
    // Read once for the run, the check here and the conversion alike: a FIFO gives its text once,
    // and a wait for its writer ends with Cancel.
    args.addonReading = std::make_shared<const app::ParameterFileReading>(app::readParameterFile(*args.addon, cancel_));
    const ascii::Parser parser(*args.addonReading, cancel_, diagnostics);
    log_ << "  File to be loaded for 'spcforc': " << parser.parameters().spcforc.file << std::endl;
    if (!parser.ok()) {
      writeLog_("  JSON parameter file for ASCII parsing '" + job.json + "' is in bad shape. ");
      writeLog_("  Conversion continues without ASCII-data.");
    }
  }
  runWorker_(job.file, args, args.verbose, cancel_);
}

bool Converter::runJob_(const Job& job) {
  const app::Stopwatch clock;
  try {
    runSteps_(job);
  } catch (...) {
    const std::string what = exceptionText(std::current_exception());
    // A service that could not be reached would only fail the record as well, after its time-outs.
    bool unreachable = false;
    try {
      throw;
    } catch (const usage::ServiceUnreachable&) {
      unreachable = true;
    } catch (...) {
    }
    std::ostringstream text;
    if (cancel_.load())
      text << cancelledText << std::endl;
    else
      text << "An error occurred. Contact " << mirovell::build::vendorContactEmail << " to resolve the error."
           << std::endl
           << what << std::endl;
    if (usage::trackerExists() && !unreachable) {
      try {
        usage::report(clock, what);
      } catch (...) {
        text << "(WW) The usage record could not be posted: " << exceptionText(std::current_exception())
             << std::endl;
      }
    }
    err_ << text.str();
    log_ << text.str();
    return false;
  }
  // The files are complete at this point: a record that cannot be posted is only a warning.
  try {
    usage::report(clock, "Success");
  } catch (...) {
    const std::string warning = "(WW) The usage record could not be posted: " + exceptionText(std::current_exception());
    err_ << warning << std::endl;
    log_ << warning << std::endl;
  }
  return true;
}

bool Converter::run() {
  return guarded_([&]() -> bool {
    if (refuseWhileRunning_()) return false;
    clearBuffers_();
    if (!validate_()) return false;
    Job job{toPath(file_), options_->toArguments(), json_};
    job.args.d3plotname = job.file;
    job.args.outbasename = toPath(QDir(destination_).absoluteFilePath(baseName_));

    if (cancel_.exchange(false)) emit cancelRequestedChanged();
    workerDone_ = 0;
    workerTotal_ = 0;
    statesDone_ = 0;
    statesTotal_ = 0;
    emit progressChanged();
    shownLogSize_ = log_.size();
    worker_ = std::thread([this, job = std::move(job)] {
      bool ok = false;
      try {
        ok = runJob_(job);
      } catch (...) {
        // runJob_ catches what the conversion throws; only a failing buffer write is left.
      }
      QMetaObject::invokeMethod(this, [this, ok] { finishRun_(ok); }, Qt::QueuedConnection);
    });
    running_ = true;
    emit runningChanged();
    refreshTimer_.start();
    return true;
  });
}

void Converter::refresh_() {
  const std::size_t size = log_.size();
  if (size != shownLogSize_) {
    shownLogSize_ = size;
    emit logChanged();
  }
  const int done = workerDone_.load();
  const int total = workerTotal_.load();
  if (done != statesDone_ || total != statesTotal_) {
    statesDone_ = done;
    statesTotal_ = total;
    emit progressChanged();
  }
}

void Converter::finishRun_(bool success) {
  if (worker_.joinable()) worker_.join();
  refreshTimer_.stop();
  refresh_();
  emit logChanged();
  emit errChanged();
  running_ = false;
  emit runningChanged();
  emit runFinished(success);
}

void Converter::cancel() {
  if (!running_) return;
  if (!cancel_.exchange(true)) emit cancelRequestedChanged();
}

void Converter::waitForRun() {
  if (worker_.joinable()) worker_.join();
}

QStringList Converter::existingOutputs() const {
  // A dry run writes nothing, so it writes over nothing either.
  if (destination_.isEmpty() || baseName_.isEmpty() || options_->dry()) return {};
  // The base as the conversion takes it (a folder, an extension ".h5"), and the files the
  // conversion names on it: the ones it would write over or remove.
  const std::filesystem::path base =
      app::outputBase(toPath(QDir(destination_).absoluteFilePath(baseName_)), toPath(file_));
  QStringList found;
  for (const std::filesystem::path& file : app::staleOutputs(base, {})) found << toQString(file.filename());
  return found;
}

bool Converter::updateAvailable() {
  if (refuseWhileRunning_()) return false;
  log_.reset();
  err_.reset();
  return false;
}

}  // namespace d3plot::gui
