/*
 * Keeps the window, converter and user settings in three objects and moves them to and from a
 * QSettings store, and offers the front end helpers for paths, folders, window placement and
 * program texts. Two tables tie each stored key to its member, default, preset and change signal,
 * so load(), save() and applyPresets_() are loops over the same rows. The objects hold the working
 * values: changes to them reach the store only through save(). The store's current group is shared
 * state, so each method that opens a group closes it before it returns.
 */
#include "gui/app_settings.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QQmlEngine>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "gui/paths.hpp"
#include "mirovell/build_settings.hpp"

namespace d3plot::gui {

namespace {

// Group and key names are the addresses of the stored values. After a rename load() no longer
// finds what was saved before and takes the defaults.
constexpr const char* windowGroup = "MainWindowSetting";
constexpr const char* converterGroup = "ConverterSetting";
constexpr const char* userGroup = "UserSetting";

// One row per stored window value: key, member, default when the key is missing, preset.
struct IntKey {
  const char* key;
  int settings::MainWindow::*member;
  int fallback;
  int preset;
  void (settings::MainWindow::*changed)();
};
// The first number serves a missing or unreadable key, the second applyPresets_(): without a
// stored width load() gives 1200, while clear() leaves 700. hasStoredGeometry() repeats the first
// four keys as literals, so a rename has to be made there too.
constexpr IntKey windowKeys[] = {
    {"width", &settings::MainWindow::width_, 1200, 700, &settings::MainWindow::widthChanged},
    {"height", &settings::MainWindow::height_, 800, 600, &settings::MainWindow::heightChanged},
    {"x", &settings::MainWindow::x_, 0, 100, &settings::MainWindow::xChanged},
    {"y", &settings::MainWindow::y_, 0, 50, &settings::MainWindow::yChanged},
    {"visibility", &settings::MainWindow::visibility_, 2, 2, &settings::MainWindow::visibilityChanged},
};

struct BoolKey {
  const char* key;
  bool settings::ConverterSetting::*member;
  bool fallback;
  bool hasPreset;  // reporting and checkUpdate keep their value through clear()
  // Not read when hasPreset is false.
  bool preset;
  void (settings::ConverterSetting::*changed)();
};
using CS = settings::ConverterSetting;
constexpr BoolKey converterKeys[] = {
    {"verbose", &CS::verbose_, false, true, false, &CS::verboseChanged},
    {"dry", &CS::dry_, false, true, false, &CS::dryChanged},
    {"split", &CS::split_, false, true, false, &CS::splitChanged},
    {"postProcess", &CS::postProcess_, true, true, true, &CS::postProcessChanged},
    {"gPoints", &CS::gPoints_, false, true, false, &CS::gPointsChanged},
    {"showLog", &CS::showLog_, false, true, false, &CS::showLogChanged},
    {"reporting", &CS::reporting_, false, false, false, &CS::reportingChanged},
    {"checkUpdate", &CS::checkUpdate_, false, false, false, &CS::checkUpdateChanged},
};

constexpr const char* mailKey = "mail";

// The store holds text (INI file here); a value that does not read as the key's type is taken as
// missing, so a damaged entry gives the table's default rather than 0 or true.
int readInt(const QSettings& s, const char* key, int fallback) {
  // toInt() reports through ok whether the whole text is a number: "800" gives 800, "800px" the
  // fallback.
  bool ok = false;
  const int v = s.value(key, fallback).toInt(&ok);
  return ok ? v : fallback;
}

bool readBool(const QSettings& s, const char* key, bool fallback) {
  // A missing key returns the fallback itself, already a bool. Text is compared by hand because
  // QVariant::toBool() takes nearly any non-empty text as true; here " TRUE " gives true and "yes"
  // the fallback.
  const QVariant v = s.value(key, fallback);
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  const QString t = v.toString().trimmed().toLower();
  if (t == "true" || t == "1") return true;
  if (t == "false" || t == "0") return false;
  return fallback;
}

QString withScheme(const char* address) {
  const QString a = QString::fromUtf8(address);
  // The build settings may carry the scheme already; never write it twice.
  if (a.startsWith("https://") || a.startsWith("http://")) return a;
  return "https://" + a;
}

}  // namespace

QString currentTimeStamp() { return QDateTime::currentDateTime().toString(Qt::TextDate); }

// The order matters: load() sets every value the presets set, so stored values and table defaults
// win, and the presets show only after clear().
AppSettings::AppSettings(QObject* parent) : QObject(parent) {
  window_ = new settings::MainWindow();
  converter_ = new settings::ConverterSetting();
  user_ = new settings::UserSetting();
  applyPresets_();
  load();
}

// The three objects were created without a parent, so no QObject tree deletes them.
AppSettings::~AppSettings() {
  delete user_;
  delete converter_;
  delete window_;
}

void AppSettings::applyPresets_() {
  for (const IntKey& k : windowKeys) {
    window_->*k.member = k.preset;
    // The parentheses are needed because a call binds tighter than ->*; emit itself expands to
    // nothing.
    emit(window_->*k.changed)();
  }
  for (const BoolKey& k : converterKeys) {
    if (!k.hasPreset) continue;
    converter_->*k.member = k.preset;
    emit(converter_->*k.changed)();
  }
  user_->mail_.clear();
  emit user_->mailChanged();
}

// QML may take ownership of a parentless object that an invokable method returns, and its garbage
// collector would then delete what the destructor deletes again. Marking the object as owned by
// C++ prevents this; converter() and user() do the same.
settings::MainWindow* AppSettings::mainWindow() {
  QQmlEngine::setObjectOwnership(window_, QQmlEngine::CppOwnership);
  return window_;
}
settings::ConverterSetting* AppSettings::converter() {
  QQmlEngine::setObjectOwnership(converter_, QQmlEngine::CppOwnership);
  return converter_;
}
settings::UserSetting* AppSettings::user() {
  QQmlEngine::setObjectOwnership(user_, QQmlEngine::CppOwnership);
  return user_;
}

// Empties the whole store, including entries made through set(), and puts the presets in the
// objects. Nothing is written back until save(), which also stores the reporting and checkUpdate
// values that were kept.
void AppSettings::clear() {
  settings_.clear();
  applyPresets_();
}

// Assigns the members directly and, unlike applyPresets_(), emits no change signals. Each
// endGroup() must come before the next beginGroup(), since groups nest and the converter keys
// would otherwise be looked up below the window group.
void AppSettings::load() {
  settings_.beginGroup(windowGroup);
  for (const IntKey& k : windowKeys) window_->*k.member = readInt(settings_, k.key, k.fallback);
  settings_.endGroup();
  settings_.beginGroup(converterGroup);
  for (const BoolKey& k : converterKeys) converter_->*k.member = readBool(settings_, k.key, k.fallback);
  settings_.endGroup();
  settings_.beginGroup(userGroup);
  user_->mail_ = settings_.value(mailKey, QString()).toString();
  settings_.endGroup();
}

void AppSettings::save() {
  settings_.beginGroup(windowGroup);
  for (const IntKey& k : windowKeys) settings_.setValue(k.key, window_->*k.member);
  settings_.endGroup();
  settings_.beginGroup(converterGroup);
  for (const BoolKey& k : converterKeys) settings_.setValue(k.key, converter_->*k.member);
  settings_.endGroup();
  settings_.beginGroup(userGroup);
  settings_.setValue(mailKey, user_->mail_);
  settings_.endGroup();
  // Writes the file now instead of leaving it to a later event loop pass or the end of the
  // program.
  settings_.sync();
  qDebug().noquote() << "Settings for " + settings_.applicationName() + ", settings saved to " +
                            settings_.fileName();
}

void AppSettings::set(const QString& key, const QVariant& value) { settings_.setValue(key, value); }

// Changes the store only. For a key of the tables the object keeps its old value, and the next
// save() writes that over the one set here.
void AppSettings::set(const QString& group, const QString& key, const QVariant& value) {
  settings_.beginGroup(group);
  settings_.setValue(key, value);
  settings_.endGroup();
}

QVariant AppSettings::get(const QString& key, const QVariant& defaultValue) {
  return settings_.value(key, defaultValue);
}

QVariant AppSettings::get(const QString& group, const QString& key, const QVariant& defaultValue) {
  settings_.beginGroup(group);
  QVariant v = settings_.value(key, defaultValue);
  settings_.endGroup();
  return v;
}

QString AppSettings::getLocalFileName(const QUrl& url) const { return localPathOf(url); }

// Holds for files only: an existing folder gives false and is the business of folderExists().
bool AppSettings::pathExists(const QString& path) const { return QFileInfo(path).isFile(); }

// Tells a saved placement from the defaults, which the members alone cannot show: after load() a
// missing x reads as 0, just like a stored 0. One missing key of the four counts as no placement.
bool AppSettings::hasStoredGeometry() {
  settings_.beginGroup(windowGroup);
  const bool stored = settings_.contains(QStringLiteral("x")) && settings_.contains(QStringLiteral("y")) &&
                      settings_.contains(QStringLiteral("width")) && settings_.contains(QStringLiteral("height"));
  settings_.endGroup();
  return stored;
}

bool AppSettings::folderExists(const QString& path) const { return !path.isEmpty() && QFileInfo(path).isDir(); }

QUrl AppSettings::localFileUrl(const QString& path) const { return QUrl::fromLocalFile(path); }

// "/data/run" gives "/data". The result is empty for an empty or relative path, for the root and
// where the parent does not exist.
QString AppSettings::parentFolder(const QString& path) const {
  if (path.isEmpty() || QDir::isRelativePath(path)) return {};
  QDir dir(path);
  if (dir.isRoot() || !dir.cdUp()) return {};
  return dir.path();
}

// Resolves only a relative path against an absolute folder; in every other case, an empty path
// included, the url comes back as given.
QUrl AppSettings::urlInFolder(const QUrl& url, const QUrl& folder) const {
  const QString path = localPathOf(url);
  const QString base = localPathOf(folder);
  if (path.isEmpty() || !QDir::isRelativePath(path) || base.isEmpty() || QDir::isRelativePath(base)) return url;
  return QUrl::fromLocalFile(d3plot::gui::pathInFolder(path, base));
}

QString AppSettings::pathInFolder(const QString& path, const QString& folder) const {
  if (QDir::isRelativePath(folder)) return path;
  // The qualified name is needed: a plain pathInFolder would find this member first and call
  // itself without end.
  return d3plot::gui::pathInFolder(path, folder);
}

// Returns an empty rectangle when the stored size is below the minimum, so the caller must test
// for it. Example: 1200x800 stored at (1500, 0), a minimum of 700x600, a title bar of 30 and a
// 1920x1080 screen at the origin. The area starts at y = 30 and is 1050 high, the size stays, x
// drops to 1920 - 1200 = 720 and y rises to 30.
QRect AppSettings::fitGeometry(const QRect& stored, const QSize& minimum, int titleBar, const QRect& available) {
  if (stored.width() < minimum.width() || stored.height() < minimum.height()) return {};
  const QRect area = available.adjusted(0, titleBar, 0, 0);
  const int width = qMax(minimum.width(), qMin(stored.width(), area.width()));
  const int height = qMax(minimum.height(), qMin(stored.height(), area.height()));
  // Right and bottom edges first, then left and top: a window larger than the screen (its
  // minimum) keeps its title bar and left edge on it.
  const int x = qMax(area.left(), qMin(stored.x(), area.left() + area.width() - width));
  // The edge is top plus height because QRect::bottom() lies one less than that.
  const int y = qMax(area.top(), qMin(stored.y(), area.top() + area.height() - height));
  return {x, y, width, height};
}

QRect AppSettings::fittedGeometry(const QRect& stored, const QSize& minimum, int titleBar) const {
  // No screen holds the stored corner when, say, its monitor has been unplugged; the window is
  // then fitted to the primary screen.
  QScreen* screen = QGuiApplication::screenAt(stored.topLeft());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  return fitGeometry(stored, minimum, titleBar, screen->availableGeometry());
}

// Returns an empty text on success and otherwise the message to show. The name is trimmed first
// and must be a single path component, so at most one folder is made, directly in an existing
// parent.
QString AppSettings::createFolder(const QString& parent, const QString& name) const {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("The folder name is empty.");
  if (trimmed.contains('/') || trimmed == "." || trimmed == "..")
    return QStringLiteral("\"%1\" is not a folder name.").arg(trimmed);
  if (!QFileInfo(parent).isDir()) return QStringLiteral("%1 is not a folder.").arg(parent);
  const QString path = QDir(parent).filePath(trimmed);
  if (QFileInfo::exists(path)) return QStringLiteral("%1 exists already.").arg(path);
  const QByteArray native = QFile::encodeName(path);
  // The system call leaves its reason in errno for the message. It also refuses a path that came
  // into being after the check above. The process's umask narrows the mode 0777.
  if (::mkdir(native.constData(), 0777) != 0)
    return QStringLiteral("%1 could not be created: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
  return {};
}

QString AppSettings::timeStamp() const { return currentTimeStamp(); }
QString AppSettings::appName() const { return QCoreApplication::applicationName(); }
QString AppSettings::appVersion() const { return QCoreApplication::applicationVersion(); }
QString AppSettings::appDomain() const { return QCoreApplication::organizationDomain(); }
// A fixed text, unlike the neighbouring getters that ask QCoreApplication.
QString AppSettings::appOrganization() const { return QStringLiteral("KORVANE"); }
QString AppSettings::appWeb() const { return withScheme(mirovell::build::productPageAddress); }
QString AppSettings::organizationWeb() const { return withScheme(mirovell::build::vendorWebAddress); }
QString AppSettings::hiddenModeWord() const { return QString::fromUtf8(mirovell::build::dryRunWord); }
QString AppSettings::contactEmail() const { return QString::fromUtf8(mirovell::build::vendorContactEmail); }
// The order is name, street, city, country. QStringLiteral works at compile time, so the four
// macros must expand to string literals.
QStringList AppSettings::vendorAddress() const {
  return {QStringLiteral(MIROVELL_VENDOR_NAME), QStringLiteral(MIROVELL_VENDOR_STREET),
          QStringLiteral(MIROVELL_VENDOR_CITY), QStringLiteral(MIROVELL_VENDOR_COUNTRY)};
}

}  // namespace d3plot::gui
