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
#include "driver/process.hpp"
#include "gui/app_settings.hpp"
#include "gui/paths.hpp"
#include "gui/usage.hpp"
#include "mirovell/build_settings.hpp"

namespace d3plot::gui {

namespace {

constexpr const char* programName = "MIROVELL";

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

Converter::Converter(QObject* parent) : QObject(parent), options_(new ConverterOptions()) {}

Converter::~Converter() { delete options_; }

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

bool Converter::validate_() {
  bool ok = true;
  const QFileInfo file(file_);
  if (!file.exists() || !file.isFile()) {
    writeErr_(file_ + " is not accessible");
    ok = false;
  }
  const QFileInfo dir(destination_);
  if (!dir.exists() || !dir.isDir()) {
    writeErr_(destination_ + " is not accesible");
    ok = false;
  }
  if (!dir.exists() || !dir.isWritable()) {
    writeErr_(destination_ + " is not writable");
    ok = false;
  }
  if (baseName_.isEmpty()) {
    writeErr_("Base name is empty");
    ok = false;
  }
  setValid_(ok);
  return ok;
}

bool Converter::setFileUrl(const QUrl& fileUrl) {
  return guarded_([&]() -> bool {
    err_.reset();
    emit errChanged();
    const QString path = fileUrl.toLocalFile();
    const QFileInfo info(path);
    bool ok = false;
    if (info.exists() && info.isFile()) {
      file_ = path;
      emit fileChanged();
      if (baseName_.isEmpty()) {
        baseName_ = info.baseName();
        emit baseNameChanged();
      }
      if (destination_.isEmpty()) {
        destination_ = info.absolutePath();
        emit destinationChanged();
      }
      ok = true;
    } else {
      writeErr_("File " + path + " not valid");
      file_.clear();
      emit fileChanged();
    }
    validate_();
    return ok;
  });
}

bool Converter::setJsonUrl(const QUrl& jsonUrl) {
  return guarded_([&]() -> bool {
    err_.reset();
    emit errChanged();
    QString path = jsonUrl.toLocalFile();
    // A folder picked for the template: the template goes inside it under its usual name.
    if (!path.isEmpty() && QFileInfo(path).isDir()) path = QDir(path).filePath("ls-dyna-ascii.json");
    json_ = path;
    emit jsonChanged();
    return true;
  });
}

bool Converter::setDestinationUrl(const QUrl& dirUrl) {
  return guarded_([&]() -> bool {
    err_.reset();
    emit errChanged();
    QString path = dirUrl.toLocalFile();
    bool ok = false;
    QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
      writeErr_("Could not find " + path);
    } else {
      if (!info.isDir()) path = info.absolutePath();
      if (QFileInfo(path).isWritable()) {
        destination_ = path;
        emit destinationChanged();
        ok = true;
      } else {
        writeErr_("Destination directory " + path + " is not writable.");
      }
    }
    validate_();
    return ok;
  });
}

bool Converter::setBaseName(const QString& baseName) {
  return guarded_([&]() -> bool {
    err_.reset();
    emit errChanged();
    if (!baseName.isEmpty())
      baseName_ = baseName;
    else if (!file_.isEmpty())
      baseName_ = QFileInfo(file_).baseName();
    else
      baseName_.clear();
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
  const uint64_t states = app::process(toPath(file_), makeGuiAnnotationInfo(), args, log_, cancel);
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
  const WaitCursor cursor;
  return guarded_([&]() -> bool {
    clearBuffers_();
    if (file_.isEmpty()) {
      writeErr_("No file selected.");
      return false;
    }
    bool read = false;
    try {
      loadHeader_();
      writeLog_("Header of " + file_ + " parsed");
      emit logChanged();
      read = true;
    } catch (...) {
      const QString text = "The file could not get loaded. An error occured.";
      writeErr_(text);
      writeLog_(text);
      // The reason stays in the log for whoever opens it; the dialog keeps the short text.
      log_ << exceptionText(std::current_exception()) << std::endl;
      emit logChanged();
    }
    validate_();
    if (!read) setValid_(false);
    return read;
  });
}

bool Converter::generate() {
  const WaitCursor cursor;
  return guarded_([&]() -> bool {
    clearBuffers_();
    app::ConverterArguments args = options_->toArguments();
    args.generate = true;
    args.addon.reset();
    if (!json_.isEmpty()) args.addon = toPath(json_);
    const std::filesystem::path target = args.addon ? *args.addon : std::filesystem::path(app::defaultParameterFileName);
    try {
      std::ostringstream quoted;
      quoted << target;
      writeLog_("# " + currentTimeStamp());
      writeLog_("# Generating JSON-template '" + json_ + "'");
      log_ << "# Addon '" << quoted.str() << "'" << std::endl;
      log_ << std::endl;
      emit logChanged();
      app::generateParameterFile(log_, args.addon);
      emit logChanged();
      return true;
    } catch (...) {
      const QString text = QString("An error unknown error occured. Contact ") + mirovell::build::vendorContactEmail +
                           " to resolve the error.";
      writeErr_(text);
      writeLog_(text);
      log_ << exceptionText(std::current_exception()) << std::endl;
      emit logChanged();
      return false;
    }
    return false;
  });
}

void Converter::runWorker_(const std::filesystem::path& file, const app::ConverterArguments& args, bool verbose,
                           const std::atomic<bool>& cancel) {
  const app::AnnotationInfo info = makeGuiAnnotationInfo();
  app::printBanner(log_, programName) << std::endl;
  log_ << "# Converting " << utf8(toQString(file)) << std::endl;
  if (verbose) log_ << "Options: " << args << std::endl;
  log_ << std::endl;
  app::process(file, info, args, log_, cancel);
}

void Converter::runSteps_(std::atomic<bool>& cancel) {
  usage::beginRun();

  app::ConverterArguments args = options_->toArguments();
  args.d3plotname = toPath(file_);
  writeLog_("# " + currentTimeStamp());
  emit logChanged();

  if (args.addon) {
    writeLog_("# Checking ASCII data");
    const ascii::Parser parser(*args.addon);
    log_ << "  File to be loaded for 'spcforc': " << parser.parameters().spcforc.file << std::endl;
    if (!parser.ok()) {
      writeLog_("  JSON parameter file for ASCII parsing '" + json_ + "' is in bad shape. ");
      writeLog_("  Conversion continues without ASCII-data.");
    }
    emit logChanged();
  }

  args.outbasename = toPath(QDir(destination_).absoluteFilePath(baseName_));

  const std::filesystem::path file = toPath(file_);
  // The worker is the only writer of the log while it runs; the window is told about the new
  // text from this thread once the worker has ended, never from the worker itself.
  auto worker = std::async(std::launch::async, [this, &file, &args, &cancel] {
    runWorker_(file, args, args.verbose, cancel);
  });
  worker.wait();
  emit logChanged();
  worker.get();
}

bool Converter::run() {
  const WaitCursor cursor;
  return guarded_([&]() -> bool {
    clearBuffers_();
    if (!validate_()) return false;
    std::atomic<bool> cancel{false};
    const app::Stopwatch clock;
    try {
      runSteps_(cancel);
    } catch (...) {
      const std::string what = exceptionText(std::current_exception());
      std::ostringstream text;
      text << "An error ocurred. Contact " << mirovell::build::vendorContactEmail << " to resolve the error."
           << std::endl
           << what << std::endl;
      cancel = true;
      if (usage::trackerExists()) {
        try {
          usage::report(clock, what);
        } catch (...) {
          text << "(WW) The usage record could not be posted: " << exceptionText(std::current_exception())
               << std::endl;
        }
      }
      err_ << text.str();
      log_ << text.str();
      emit errChanged();
      emit logChanged();
      return false;
    }
    // The files are complete at this point: a record that cannot be posted is only a warning.
    try {
      usage::report(clock, "Success");
    } catch (...) {
      const QString warning = "(WW) The usage record could not be posted: " +
                              QString::fromStdString(exceptionText(std::current_exception()));
      writeErr_(warning);
      writeLog_(warning);
      emit logChanged();
    }
    return true;
  });
}

bool Converter::updateAvailable() {
  log_.reset();
  err_.reset();
  return false;
}

}  // namespace d3plot::gui
