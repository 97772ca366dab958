#pragma once
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <ostream>

#include "driver/converter_arguments.hpp"

namespace app {
// One line, no line break: "verbose: 0, d3plotname: \"...\", ..., logfile: \"[UNSET]\"".
std::ostream& operator<<(std::ostream& out, const ConverterArguments& args);
}  // namespace app

namespace d3plot::gui {

// The options the window sets for the next conversion: the argument record exposed field by
// field, plus two flags of the window's own that the record does not carry.
class ConverterOptions : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(bool verbose READ verbose WRITE setVerbose NOTIFY verboseChanged)
  Q_PROPERTY(bool dry READ dry WRITE setDry NOTIFY dryChanged)
  Q_PROPERTY(bool split READ split WRITE setSplit NOTIFY splitChanged)
  Q_PROPERTY(bool postProcess READ postProcess WRITE setPostProcess NOTIFY postProcessChanged)
  Q_PROPERTY(bool gPoints READ gPoints WRITE setGPoints NOTIFY gPointsChanged)
  Q_PROPERTY(int beginStep READ beginStep WRITE setBeginStep NOTIFY beginStepChanged)
  Q_PROPERTY(int endStep READ endStep WRITE setEndStep NOTIFY endStepChanged)
  Q_PROPERTY(bool reporting READ reporting WRITE setReporting NOTIFY reportingChanged)
  Q_PROPERTY(bool checkUpdate READ checkUpdate WRITE setCheckUpdate NOTIFY checkUpdateChanged)
  Q_PROPERTY(QString addon READ addon WRITE setAddon NOTIFY addonChanged)

 public:
  explicit ConverterOptions(QObject* parent = nullptr);

  bool verbose() const { return args_.verbose; }
  bool dry() const { return args_.dry; }
  bool split() const { return args_.split; }
  bool postProcess() const { return args_.postprocess; }
  bool gPoints() const { return args_.keepGpFields; }
  int beginStep() const { return args_.beginStep; }
  int endStep() const { return args_.endStep; }
  bool reporting() const { return reporting_; }
  bool checkUpdate() const { return checkUpdate_; }
  QString addon() const;

  void setVerbose(bool v);
  void setDry(bool v);
  void setSplit(bool v);
  void setPostProcess(bool v);
  void setGPoints(bool v);
  void setBeginStep(int v);
  void setEndStep(int v);
  void setReporting(bool v);
  void setCheckUpdate(bool v);
  // Empty text unsets the add-on; any other text is taken as the path, character for character.
  void setAddon(const QString& path);

  // A copy of the record for one header read, template or conversion.
  app::ConverterArguments toArguments() const { return args_; }

 signals:
  void verboseChanged();
  void dryChanged();
  void splitChanged();
  void timeStepChanged();
  void beginStepChanged();
  void endStepChanged();
  void postProcessChanged();
  void gPointsChanged();
  void reportingChanged();
  void checkUpdateChanged();
  void addonChanged();

 private:
  app::ConverterArguments args_;
  bool reporting_ = false;
  bool checkUpdate_ = false;
};

}  // namespace d3plot::gui
