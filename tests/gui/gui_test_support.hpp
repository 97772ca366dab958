#pragma once
// Shared pieces of the graphical program's tests: a private home for settings and the per-user
// store, a collector of Qt warnings, and the QML module's registration.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdlib>
#include <mutex>

namespace guitest {

// Points every per-user location (settings, data, runtime) into a temporary folder that is
// removed with the object. Must exist before the application object is made.
class PrivateHome {
 public:
  PrivateHome() {
    for (const char* sub : {"config", "data", "runtime", "documents"}) QDir(dir_.path()).mkpath(sub);
    QFile::setPermissions(path("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_CONFIG_HOME", path("config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", path("data").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", path("runtime").toLocal8Bit());
    // The documents folder, where the window's file dialogs start.
    QFile dirs(path("config/user-dirs.dirs"));
    if (dirs.open(QIODevice::WriteOnly)) dirs.write("XDG_DOCUMENTS_DIR=\"" + path("documents").toLocal8Bit() + "\"\n");
  }
  QString path(const QString& sub = {}) const { return sub.isEmpty() ? dir_.path() : dir_.filePath(sub); }

 private:
  QTemporaryDir dir_;
};

// Collects every warning and error message that Qt (and QML) reports while it lives.
class WarningCollector {
 public:
  WarningCollector() {
    instance() = this;
    previous_ = qInstallMessageHandler(&WarningCollector::handle);
  }
  ~WarningCollector() {
    qInstallMessageHandler(previous_);
    instance() = nullptr;
  }
  QStringList take() {
    std::lock_guard lock(mutex_);
    QStringList out = messages_;
    messages_.clear();
    return out;
  }

 private:
  static WarningCollector*& instance() {
    static WarningCollector* current = nullptr;
    return current;
  }
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    WarningCollector* self = instance();
    if (self && type != QtDebugMsg && type != QtInfoMsg) {
      std::lock_guard lock(self->mutex_);
      self->messages_ << text;
    }
    if (self && self->previous_) self->previous_(type, context, text);
  }

  std::mutex mutex_;
  QStringList messages_;
  QtMessageHandler previous_ = nullptr;
};

}  // namespace guitest
