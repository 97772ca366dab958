#pragma once
#include <exception>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QStringList>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <thread>

#include "driver/converter_arguments.hpp"
#include "driver/run_texts.hpp"
#include "gui/converter_options.hpp"
#include "gui/locked_text_buffer.hpp"

namespace d3plot::gui {

// Run information of the graphical program's conversions.
app::AnnotationInfo makeGuiAnnotationInfo();

// The window's bridge to the converter core. Every slot returns whether it succeeded; a failure
// leaves its reason in `err`, reports go to `log`, and no exception ever leaves a slot.
//
// A conversion runs on a worker thread of its own, login and usage records included, so the
// window keeps repainting: `run` only starts it, and `runFinished` tells the window how it
// ended. While it runs the inputs are locked (the slots that change them, load or convert
// refuse), `cancel` raises the flag the conversion reads, and the report reaches `log` as it is
// written. Only the worker writes the buffers while it runs; the GUI thread only reads them.
class Converter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString log READ log NOTIFY logChanged)
  Q_PROPERTY(QString err READ err NOTIFY errChanged)
  Q_PROPERTY(d3plot::gui::ConverterOptions* options READ options NOTIFY optionsChanged)
  Q_PROPERTY(QString file MEMBER file_ NOTIFY fileChanged)
  Q_PROPERTY(QString json MEMBER json_ NOTIFY jsonChanged)
  Q_PROPERTY(QString destination MEMBER destination_ NOTIFY destinationChanged)
  Q_PROPERTY(QString baseName MEMBER baseName_ NOTIFY baseNameChanged)
  Q_PROPERTY(bool valid MEMBER valid_ NOTIFY validChanged)
  Q_PROPERTY(int timeSteps MEMBER timeSteps_ NOTIFY timeStepsChanged)
  Q_PROPERTY(QString eMail MEMBER eMail_ NOTIFY eMailChanged)
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)
  Q_PROPERTY(bool cancelRequested READ cancelRequested NOTIFY cancelRequestedChanged)
  Q_PROPERTY(int statesDone READ statesDone NOTIFY progressChanged)
  Q_PROPERTY(int statesTotal READ statesTotal NOTIFY progressChanged)

 public:
  explicit Converter(QObject* parent = nullptr);
  ~Converter() override;

  QString log() const;
  QString err() const;
  ConverterOptions* options();

  QString file() const { return file_; }
  QString json() const { return json_; }
  QString destination() const { return destination_; }
  QString baseName() const { return baseName_; }
  bool valid() const { return valid_; }
  int timeSteps() const { return timeSteps_; }
  bool running() const { return running_; }
  bool cancelRequested() const { return cancel_.load(); }
  int statesDone() const { return statesDone_; }
  int statesTotal() const { return statesTotal_; }

  // What generateTemplate did with its target.
  enum TemplateResult { TemplateWritten, TemplateRefused, TemplateExists };
  Q_ENUM(TemplateResult)

  // How often the window is told about new report text and progress while a conversion runs.
  static constexpr int refreshMs = 100;
  // The longest output name shown whole in the text of baseNameProblem.
  static constexpr int maxShownNameLength = 40;

 public slots:
  bool setFileUrl(const QUrl& fileUrl);
  bool setJsonUrl(const QUrl& jsonUrl);
  bool setDestinationUrl(const QUrl& dirUrl);
  bool setBaseName(const QString& baseName);
  bool load();
  // Starts a conversion on the worker thread; false (with the reason in err) when the inputs
  // are not valid or a conversion is already running.
  bool run();
  // Writes the template to the parameter file chosen before (`json`).
  bool generate();
  // The template dialog's choice in one call: `target` as a dialog hands it over (a folder: the
  // template's usual name inside it) is checked, and the template is written there. Refused, with
  // the reason in err, when it names no local file by its full path, names a file of the loaded
  // database, or cannot be written; a file that is there is written over only with `overwrite`,
  // else nothing is written and TemplateExists says so (the window asks, then calls again). The
  // parameter file becomes the target only once the template is written there.
  TemplateResult generateTemplate(const QUrl& target, bool overwrite);
  // The parameter file from the open dialog: taken only when `url` names a file that is there;
  // otherwise the reason goes to err and the parameter file stays as it was.
  bool openParameterFile(const QUrl& url);
  bool updateAvailable();
  // Recomputes `valid` from the inputs as they are now (a folder made writable since it was
  // chosen, or no longer writable), without touching err or the log; nothing while a run goes on.
  void recheck();
  // Raises the running conversion's cancellation flag; it stops at its next reading point.
  void cancel();
  // Blocks until the worker has ended (nothing when none runs); the window's close uses
  // `cancel` and waits for `runFinished` instead, this is for callers without an event loop.
  void waitForRun();
  // The files of the current output base that a conversion would write over or remove as an
  // earlier run's (file names only, sorted); none for a dry run, which writes nothing.
  QStringList existingOutputs() const;
  // Why `name` cannot be an output name (it is a file name inside the destination, never a
  // path), or empty text when it can; empty text for an empty name too, which falls back to the
  // database's own name.
  // A name longer than maxShownNameLength is shortened in the middle in that text.
  Q_INVOKABLE QString baseNameProblem(const QString& name) const;
  // Why a JSON template must not be written to `path` (a file of the loaded database, under any
  // name), or empty text when it may: `generate` and `generateTemplate` refuse with this text,
  // the latter before it says that a file is there to be written over.
  Q_INVOKABLE QString templateProblem(const QString& path) const;
  // The file a template target names, as generateTemplate takes it (for the window's question
  // before writing over it), or empty text when it names none.
  Q_INVOKABLE QString templatePath(const QUrl& target) const;

 signals:
  void logChanged();
  void errChanged();
  void optionsChanged();
  void fileChanged();
  void jsonChanged();
  void destinationChanged();
  void baseNameChanged();
  void validChanged();
  void timeStepsChanged();
  void eMailChanged();
  void monitorError();
  void runningChanged();
  void cancelRequestedChanged();
  void progressChanged();
  // A conversion started by `run` has ended: true when it succeeded. The window then reads err
  // (and `cancelRequested` to tell a cancelled run from a failed one).
  void runFinished(bool success);

 private:
  // Writes the problems of the inputs to err, but for `said`, a line the caller has put in its
  // own words already.
  bool validate_(const QString& said = {});
  // The lines of validate_, without writing them anywhere.
  QStringList problems_() const;
  void loadHeader_();
  void setJson_(const QString& path);
  // The JSON file a dialog's choice names, after err was emptied; empty text, with the reason in
  // err, when it names none.
  QString chosenJson_(const QUrl& url);
  // Writes the template to `path`, which has been checked; its report is the log, a failure's
  // reason err.
  bool writeTemplate_(const QString& path);
  struct Job;
  void runWorker_(const std::filesystem::path& file, const app::ConverterArguments& args, bool verbose,
                  const std::atomic<bool>& cancel);
  bool runJob_(const Job& job);
  void finishRun_(bool success);
  void refresh_();
  void clearBuffers_();
  void writeErr_(const QString& line);
  // Runs a slot's body; whatever it throws ends in the err buffer and a false result, so no
  // exception ever reaches QML.
  template <class Body>
  bool guarded_(Body&& body) noexcept {
    try {
      return body();
    } catch (const std::exception& e) {
      writeErr_(QString::fromStdString(e.what()));
    } catch (...) {
      writeErr_("Unknown error");
    }
    return false;
  }
  void writeLog_(const QString& line);
  // Inside a handler: `text` and the current exception's text under it, in the err buffer and the log.
  void writeFailure_(const QString& text);
  void setValid_(bool valid);
  void runSteps_(const Job& job);
  // A slot that would change the inputs or the buffers while a conversion runs does nothing.
  bool refuseWhileRunning_() const { return running_; }

  QString file_;
  QString json_;
  QString destination_;
  QString baseName_;
  bool valid_ = false;
  int timeSteps_ = 0;
  QString eMail_;
  LockedTextStream log_;
  LockedTextStream err_;
  ConverterOptions* options_;

  // The running conversion. The worker reads only its own copy of the inputs (Job), writes
  // only the two locked buffers and the atomics below, and tells the GUI thread that it has
  // ended through a queued call.
  std::thread worker_;
  bool running_ = false;
  // Whether name and folder are still the loaded database's own (the user has not chosen them).
  bool baseNameFollowsFile_ = true;
  bool destinationFollowsFile_ = true;
  // The last load of file_ failed: the inputs stay invalid until it is loaded or chosen anew.
  bool loadFailed_ = false;
  std::atomic<bool> cancel_{false};
  std::atomic<int> workerDone_{0};
  std::atomic<int> workerTotal_{0};
  int statesDone_ = 0;
  int statesTotal_ = 0;
  std::size_t shownLogSize_ = 0;
  QTimer refreshTimer_;
};

}  // namespace d3plot::gui
