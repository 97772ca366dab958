#pragma once
#include <QObject>
#include <QRect>
#include <QSize>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace d3plot::gui {

namespace settings {

// Window geometry; `visibility` holds QWindow::Visibility values (2 windowed, 4 maximized).
class MainWindow : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(int width MEMBER width_ NOTIFY widthChanged)
  Q_PROPERTY(int height MEMBER height_ NOTIFY heightChanged)
  Q_PROPERTY(int x MEMBER x_ NOTIFY xChanged)
  Q_PROPERTY(int y MEMBER y_ NOTIFY yChanged)
  Q_PROPERTY(int visibility MEMBER visibility_ NOTIFY visibilityChanged)

 public:
  using QObject::QObject;
  int width_ = 0;
  int height_ = 0;
  int x_ = 0;
  int y_ = 0;
  int visibility_ = 0;

 signals:
  void widthChanged();
  void heightChanged();
  void xChanged();
  void yChanged();
  void visibilityChanged();
};

class ConverterSetting : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(bool verbose MEMBER verbose_ NOTIFY verboseChanged)
  Q_PROPERTY(bool dry MEMBER dry_ NOTIFY dryChanged)
  Q_PROPERTY(bool split MEMBER split_ NOTIFY splitChanged)
  Q_PROPERTY(bool postProcess MEMBER postProcess_ NOTIFY postProcessChanged)
  Q_PROPERTY(bool gPoints MEMBER gPoints_ NOTIFY gPointsChanged)
  Q_PROPERTY(bool showLog MEMBER showLog_ NOTIFY showLogChanged)
  Q_PROPERTY(bool reporting MEMBER reporting_ NOTIFY reportingChanged)
  Q_PROPERTY(bool checkUpdate MEMBER checkUpdate_ NOTIFY checkUpdateChanged)

 public:
  using QObject::QObject;
  bool verbose_ = false;
  bool dry_ = false;
  bool split_ = false;
  bool postProcess_ = false;
  bool gPoints_ = false;
  bool showLog_ = false;
  bool reporting_ = false;
  bool checkUpdate_ = false;

 signals:
  void verboseChanged();
  void dryChanged();
  void splitChanged();
  void postProcessChanged();
  void gPointsChanged();
  void showLogChanged();
  void reportingChanged();
  void checkUpdateChanged();
};

class UserSetting : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(QString mail MEMBER mail_ NOTIFY mailChanged)

 public:
  using QObject::QObject;
  QString mail_;

 signals:
  void mailChanged();
};

}  // namespace settings

// What the program remembers between runs, in the Qt settings store of the organisation and
// application names that main gives (user scope, native format), plus a few application texts.
class AppSettings : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(d3plot::gui::settings::MainWindow* mainWindow READ mainWindow NOTIFY mainWindowChanged)
  Q_PROPERTY(d3plot::gui::settings::ConverterSetting* converter READ converter NOTIFY converterChanged)
  Q_PROPERTY(d3plot::gui::settings::UserSetting* user READ user NOTIFY userChanged)

 public:
  explicit AppSettings(QObject* parent = nullptr);
  ~AppSettings() override;

  settings::MainWindow* mainWindow();
  settings::ConverterSetting* converter();
  settings::UserSetting* user();

 public slots:
  void clear();
  void load();
  void save();
  void set(const QString& key, const QVariant& value);
  void set(const QString& group, const QString& key, const QVariant& value);
  QVariant get(const QString& key, const QVariant& defaultValue);
  QVariant get(const QString& group, const QString& key, const QVariant& defaultValue);
  QString getLocalFileName(const QUrl& url) const;
  bool pathExists(const QString& path) const;
  // Whether the store holds a window geometry of an earlier run (a first start has none and
  // opens centred).
  bool hasStoredGeometry();
  // Folder helpers of the export dialog: whether a path is an existing folder, and a new
  // folder `name` inside `parent`; returns empty text on success, else why it failed.
  bool folderExists(const QString& path) const;
  QUrl localFileUrl(const QString& path) const;
  // The folder above `path` (a local path), or empty text for the root or no path.
  QString parentFolder(const QString& path) const;
  // A path typed into a dialog is read in the folder the dialog shows, never in the program's
  // working folder: `url` (a dialog's choice) with a relative path taken in `folder` (the
  // dialog's folder, a file URL), and `path` (typed) taken in `folder` (a local path). Absolute
  // ones come back as they are.
  QUrl urlInFolder(const QUrl& url, const QUrl& folder) const;
  QString pathInFolder(const QString& path, const QString& folder) const;
  // Where a window of the `stored` geometry goes so that all of it is on the screen it was on
  // (or the primary one), `titleBar` pixels kept free above it for the frame: moved, and shrunk
  // to the screen, never below `minimum`. An empty rectangle when `stored` is smaller than
  // `minimum` (the window then opens at its preset size).
  QRect fittedGeometry(const QRect& stored, const QSize& minimum, int titleBar) const;
  QString createFolder(const QString& parent, const QString& name) const;
  QString timeStamp() const;
  QString appName() const;
  QString appVersion() const;
  QString appDomain() const;
  QString appOrganization() const;
  QString appWeb() const;
  QString organizationWeb() const;
  // Build-time texts of the window: the word that shows the "Dry run" box, and the vendor's
  // contact block of the About dialog (name, street, postcode and city, country; e-mail).
  QString hiddenModeWord() const;
  QStringList vendorAddress() const;
  QString contactEmail() const;

 signals:
  void mainWindowChanged();
  void converterChanged();
  void userChanged();

 private:
  void applyPresets_();

 public:
  // fittedGeometry on a screen whose free area is `available`.
  static QRect fitGeometry(const QRect& stored, const QSize& minimum, int titleBar, const QRect& available);

 private:

  QSettings settings_;
  settings::MainWindow* window_ = nullptr;
  settings::ConverterSetting* converter_ = nullptr;
  settings::UserSetting* user_ = nullptr;
};

// Current local date and time in Qt's text date format; also used by the converter's log.
QString currentTimeStamp();

}  // namespace d3plot::gui
