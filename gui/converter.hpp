#pragma once
#include <exception>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <filesystem>

#include "driver/converter_arguments.hpp"
#include "driver/run_texts.hpp"
#include "gui/converter_options.hpp"
#include "gui/locked_text_buffer.hpp"

namespace d3plot::gui {

// Run information of the graphical program's conversions.
app::AnnotationInfo makeGuiAnnotationInfo();

// The window's bridge to the converter core. Every slot returns whether it succeeded; a failure
// leaves its reason in `err`, reports go to `log`, and no exception ever leaves a slot.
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

 public slots:
  bool setFileUrl(const QUrl& fileUrl);
  bool setJsonUrl(const QUrl& jsonUrl);
  bool setDestinationUrl(const QUrl& dirUrl);
  bool setBaseName(const QString& baseName);
  bool load();
  bool run();
  bool generate();
  bool updateAvailable();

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

 private:
  bool validate_();
  void loadHeader_();
  void runWorker_(const std::filesystem::path& file, const app::ConverterArguments& args, bool verbose,
                  const std::atomic<bool>& cancel);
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
  void setValid_(bool valid);
  void runSteps_(std::atomic<bool>& cancel);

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
};

}  // namespace d3plot::gui
