// The graphical program from start to end on a real X display (run under xvfb-run): the start
// code of MIROVELL-GUI with a stored consent and the stand-in usage service, conversions driven
// through the window with mouse clicks on its named items and its dialogs, every step waiting for
// what it expects to see, and screenshots (tests/gui/screenshots in the build folder) of the
// first window on the screen, the dialogs, a long conversion while the window is resized, its
// cancellation, the question before output is overwritten and the error boxes.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>

#include "bench/synthetic_model.hpp"
#include "gui/application.hpp"
#include "gui/converter.hpp"
#include "gui/usage.hpp"
#include "gui_test_support.hpp"
#include "readable_output.hpp"
#include "tests/driver/output_check.hpp"
#include "tests/support/usage_service.hpp"

Q_IMPORT_QML_PLUGIN(KORVANE_QmlPlugin)

using guitest::readableSteps;

namespace {

QString dataDir() { return QString::fromUtf8(MIROVELL_SHARED_DATA_DIR); }
QString shotDir() { return QString::fromUtf8(MIROVELL_BINARY_DIR) + "/tests/gui/screenshots"; }

// What the driver saw; checked once the program's event loop has ended.
struct Drive {
  QStringList failures;
  QStringList screenshots;
  QString log;
  QString message;
  QString error;
  int timeSteps = -1;
  // Records a failed step; the driver stops at the first one.
  bool check(bool ok, const QString& what) {
    if (!ok) failures << what;
    return ok;
  }
};

bool waitFor(const std::function<bool()>& condition, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > ms) return false;
    QTest::qWait(20);
  }
  return true;
}

// The visible item of the scene whose text is `text` and whose type name holds `typeFragment`,
// such as an entry or a button of a dialog.
QQuickItem* itemWithText(QQuickItem* root, const QString& text, const char* typeFragment) {
  if (!root || !root->isVisible()) return nullptr;
  const QString shown = root->property("fileName").isValid() ? root->property("fileName").toString()
                                                              : root->property("text").toString();
  if (shown == text && QString(root->metaObject()->className()).contains(typeFragment))
    return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* found = itemWithText(child, text, typeFragment)) return found;
  return nullptr;
}
QQuickItem* itemWithText(QQuickWindow* window, const QString& text, const char* typeFragment) {
  return itemWithText(window->contentItem(), text, typeFragment);
}

void click(QQuickWindow* window, QQuickItem* item) {
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

QString dialogText(QObject* dialog) {
  return dialog->property("contentItem").value<QObject*>()->property("text").toString();
}

// Sizes and modification times of the files of a folder, to tell whether anything was written.
std::map<QString, std::pair<qint64, QDateTime>> snapshot(const QString& dir) {
  std::map<QString, std::pair<qint64, QDateTime>> files;
  for (const QFileInfo& f : QDir(dir).entryInfoList(QDir::Files)) files[f.fileName()] = {f.size(), f.lastModified()};
  return files;
}

// Pieces every driver uses: named items, dialogs, screenshots.
class Window {
 public:
  Window(QQuickWindow* window, Drive& drive) : window_(window), drive_(drive) {
    converter = window->findChild<d3plot::gui::Converter*>("converter");
  }
  QQuickItem* item(const char* name) const { return window_->findChild<QQuickItem*>(name); }
  QObject* object(const char* name) const { return window_->findChild<QObject*>(name); }
  QQuickWindow* window() const { return window_; }
  // Clicks the named item once it is shown and enabled (some follow the folder a dialog reads).
  bool click(const char* name) {
    QQuickItem* it = item(name);
    if (!drive_.check(it && waitFor([it] { return it->isVisible() && it->isEnabled(); }),
                      QString(name) + " not there to click"))
      return false;
    ::click(window_, it);
    return true;
  }
  bool opened(const char* dialog, const QString& what) {
    QObject* d = object(dialog);
    return drive_.check(waitFor([&] { return d->property("opened").toBool(); }), what + ": " + dialog + " not opened");
  }
  bool closeDialog(const char* dialog) {
    QObject* d = object(dialog);
    QMetaObject::invokeMethod(d, "close");
    return drive_.check(waitFor([&] { return !d->property("visible").toBool(); }), QString(dialog) + " not closed");
  }
  // The window as the scene graph draws it.
  void shoot(const QString& name) {
    const QString file = shotDir() + "/" + name + ".png";
    QFile::remove(file);
    drive_.check(window_->grabWindow().save(file), "screenshot " + file + " not saved");
    drive_.screenshots << file;
  }
  // The whole X screen, to show where the window sits.
  void shootScreen(const QString& name) {
    const QString file = shotDir() + "/" + name + ".png";
    QFile::remove(file);
    drive_.check(QGuiApplication::primaryScreen()->grabWindow(0).save(file), "screenshot " + file + " not saved");
  }
  bool load(const QString& file) {
    QVariant ok;
    QMetaObject::invokeMethod(window_, "load", Q_RETURN_ARG(QVariant, ok), Q_ARG(QVariant, QUrl::fromLocalFile(file)));
    return ok.toBool();
  }

  d3plot::gui::Converter* converter = nullptr;

 private:
  QQuickWindow* window_;
  Drive& drive_;
};

// Runs the program with `driver` once its window is up, and returns the program's status.
int runProgram(Drive& drive, const std::function<bool(Window&)>& driver) {
  return d3plot::gui::runApplication([&](QQmlApplicationEngine& engine) {
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    QTimer::singleShot(0, [&drive, driver, window] {
      Window w(window, drive);
      if (drive.check(QTest::qWaitForWindowExposed(window), "window not exposed"))
        drive.check(driver(w), "driver stopped early");
      window->close();
    });
  });
}

// The first start's driver: the first window on the screen, the log view, the load and export
// dialogs as a user uses them, one conversion.
bool convertThroughTheDialogs(Window& w, const QString& input, const QString& output, Drive& drive) {
  QQuickWindow* window = w.window();
  auto* converter = w.converter;
  if (!drive.check(!w.item("convertButton")->isEnabled(), "Convert enabled before any input")) return false;
  // A first start (no stored geometry) opens centred on the 1600 x 1000 screen.
  if (!drive.check(window->geometry() == QRect(800 - 208, 500 - 335, 416, 670),
                   QString("first geometry %1,%2 %3x%4").arg(window->x()).arg(window->y()).arg(window->width()).arg(window->height())))
    return false;
  w.shootScreen("first-start-screen");

  if (!w.click("showLogBox")) return false;
  if (!drive.check(waitFor([&] { return w.item("logPanel")->isVisible() && w.item("expandButton")->isVisible(); }),
                   "log panel not shown"))
    return false;
  if (!w.click("expandButton")) return false;
  if (!drive.check(waitFor([&] { return window->width() >= 900 && w.item("shrinkButton")->isVisible(); }),
                   "window not widened for the log"))
    return false;
  w.shoot("before");

  if (!w.click("infoIcon")) return false;
  if (!w.opened("aboutDialog", "info icon")) return false;
  w.shoot("about");
  if (!w.closeDialog("aboutDialog")) return false;

  if (!w.click("loadButton")) return false;
  QObject* load = w.object("loadDialog");
  if (!drive.check(waitFor([&] { return load->property("visible").toBool(); }), "load dialog not opened"))
    return false;
  // As a user would: open the input folder, click the file, press Open.
  QQuickItem* entry = nullptr;
  if (!drive.check(waitFor([&] { return (entry = itemWithText(window, "input", "Delegate")) != nullptr; }),
                   "input folder not listed in the load dialog at " + load->property("currentFolder").toString()))
    return false;
  QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier,
                     entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint());
  if (!drive.check(waitFor([&] { return (entry = itemWithText(window, "d3plot", "Delegate")) != nullptr; }),
                   "d3plot not listed in the load dialog"))
    return false;
  click(window, entry);
  QQuickItem* open = itemWithText(window, "Open", "Button");
  if (!drive.check(open && waitFor([&] { return open->isEnabled(); }), "Open not enabled after picking the file"))
    return false;
  w.shoot("load-dialog");
  click(window, open);
  QObject* error = w.object("errorDialog");
  if (!drive.check(waitFor([&] { return converter->timeSteps() > 0 || error->property("visible").toBool(); }) &&
                       converter->timeSteps() > 0,
                   "database not loaded: " + converter->err()))
    return false;
  drive.timeSteps = converter->timeSteps();
  // Name and folder follow the database.
  if (!drive.check(converter->baseName() == "d3plot" && converter->destination() == input,
                   "output not following the database: " + converter->destination()))
    return false;

  // The export dialog starts in the folder shown (the database's); up one level, the output
  // folder is clicked and taken.
  if (!w.click("exportButton")) return false;
  QObject* folder = w.object("exportDialog");
  if (!w.opened("exportDialog", "Export to...")) return false;
  if (!drive.check(folder->property("currentFolder").toUrl() == QUrl::fromLocalFile(input),
                   "export dialog not in the folder shown: " + folder->property("currentFolder").toString()))
    return false;
  if (!w.click("upButton")) return false;
  const QString outputName = QFileInfo(output).fileName();
  QQuickItem* folderEntry = nullptr;
  if (!drive.check(waitFor([&] { return (folderEntry = itemWithText(window, outputName, "ItemDelegate")) != nullptr; }),
                   outputName + " not listed in the folder dialog at " + folder->property("currentFolder").toString()))
    return false;
  click(window, folderEntry);
  if (!drive.check(waitFor([&] { return folder->property("selectedFolder").toUrl() == QUrl::fromLocalFile(output); }),
                   "output folder not selected: " + folder->property("selectedFolder").toString()))
    return false;
  w.shoot("export-dialog");
  QQuickItem* choose = itemWithText(window, "Open", "Button");
  if (!drive.check(choose && choose->isEnabled(), "no Open button in the export dialog")) return false;
  click(window, choose);
  if (!drive.check(waitFor([&] { return converter->destination() == output; }), "destination not taken"))
    return false;
  if (!drive.check(w.item("convertButton")->isEnabled(), "Convert not enabled with valid inputs")) return false;

  if (!w.click("convertButton")) return false;
  QObject* message = w.object("messageDialog");
  if (!drive.check(waitFor([&] { return message->property("opened").toBool() || error->property("visible").toBool(); },
                           120000) &&
                       message->property("opened").toBool(),
                   "no success message; error: " + converter->err()))
    return false;
  drive.message = dialogText(message);
  drive.log = converter->log();
  w.shoot("after");
  if (!w.closeDialog("messageDialog")) return false;
  w.shoot("after-log");
  return true;
}

// A generated database whose conversion takes several seconds (smaller under the sanitizers).
QString longDatabase(const QString& into) {
  bench::ModelSize size;
#if defined(__SANITIZE_ADDRESS__)
  size.nx = 30;
  size.ny = 30;
  size.nz = 10;
  size.states = 60;
#else
  size.nx = 60;
  size.ny = 60;
  size.nz = 24;
  size.states = 120;
#endif
  size.statesPerFile = 30;
  QDir().mkpath(into);
  return QString::fromStdString(bench::writeSyntheticModel(into.toStdString(), size).root().string());
}

}  // namespace

class EndToEndTest : public QObject {
  Q_OBJECT

  guitest::PrivateHome* home_;
  // One service for the whole process: the usage tracker stays bound to the first it reaches.
  std::unique_ptr<mirovell::test::UsageService> service_;
  QString longDb_;

  QString documents(const QString& sub) const { return home_->path("documents/" + sub); }

 public:
  explicit EndToEndTest(guitest::PrivateHome* home) : home_(home) {}

 private slots:
  void initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    QDir().mkpath(shotDir());
    if (!mirovell::test::UsageService::missingTools()) {
      QDir().mkpath(home_->path("service"));
      mirovell::test::UsageServiceOptions options;
      options.maxLifetime = 900;
      service_ = std::make_unique<mirovell::test::UsageService>(home_->path("service").toStdString(), options);
    }
    d3plot::gui::usage::storeConsent(true);
  }

  void convertsADatabaseThroughTheWindow() {
    if (!QFileInfo(dataDir()).isDir()) QSKIP(qPrintable("shared databases not found at " + dataDir()));
    if (!service_) QSKIP(mirovell::test::UsageService::missingTools()->c_str());
    // Both in the documents folder, where the dialogs start.
    const QString input = documents("input");
    const QString output = documents("output");
    QDir().mkpath(input);
    QDir().mkpath(output);
    for (const QString& f : QDir(dataDir() + "/ansys_solid").entryList(QDir::Files))
      QVERIFY(QFile::copy(dataDir() + "/ansys_solid/" + f, input + "/" + f));

    guitest::WarningCollector warnings;
    Drive drive;
    const auto posted = service_->records().size();
    const int status = runProgram(drive, [&](Window& w) { return convertThroughTheDialogs(w, input, output, drive); });

    QCOMPARE(status, 0);
    QCOMPARE(warnings.take(), QStringList());
    QVERIFY2(drive.failures.isEmpty(), qPrintable(drive.failures.join("; ")));
    QCOMPARE(drive.timeSteps, 22);
    QCOMPARE(drive.message, "Conversion successful. The files have been written to " + output + ".");
    QVERIFY(drive.log.contains("# Converting " + input + "/d3plot\n"));
    QVERIFY(QFileInfo(output + "/d3plot.h5").isFile());
    QString why;
    QVERIFY2(readableSteps(output, "d3plot", why) == 22, qPrintable(why));
    for (const QString& shot : drive.screenshots) {
      const QImage image(shot);
      QVERIFY2(image.width() >= 900 && image.height() >= 670, qPrintable(shot));
    }
    const auto records = service_->records();
    QCOMPARE(records.size(), posted + 1);
    QVERIFY(QString::fromStdString(records.back()).contains("\"exit_message\":\"Success\""));
    // The window stored its settings when it closed.
    QVERIFY(QFileInfo(home_->path("config/KORVANE/MIROVELL.conf")).isFile());
  }

  // A long conversion: the window repaints with progress while it is resized, Cancel stops it
  // with readable output; a second database's conversion into the same folder asks before it
  // writes over the first one's files.
  void longConversionCancelAndOverwriteQuestion() {
    if (!QFileInfo(dataDir()).isDir()) QSKIP(qPrintable("shared databases not found at " + dataDir()));
    if (!service_) QSKIP(mirovell::test::UsageService::missingTools()->c_str());
    longDb_ = longDatabase(documents("long"));
    const QString chosen = documents("long/results");
    const QString second = documents("second");
    QDir().mkpath(second);
    for (const QString& f : QDir(dataDir() + "/ansys_solid").entryList(QDir::Files))
      QVERIFY(QFile::copy(dataDir() + "/ansys_solid/" + f, second + "/" + f));

    guitest::WarningCollector warnings;
    Drive drive;
    std::map<QString, std::pair<qint64, QDateTime>> beforeQuestion;
    std::map<QString, std::pair<qint64, QDateTime>> afterNo;
    int doneBeforeResize = -1, doneAfterResize = -1, total = -1;
    int cancelledSteps = -1, cancelledSolidSteps = -1;
    QString cancelledWhy;
    QSize shotAfterResize;
    const int status = runProgram(drive, [&](Window& w) {
      QQuickWindow* window = w.window();
      auto* c = w.converter;
      if (!drive.check(w.load(longDb_), "long database not loaded: " + c->err())) return false;
      // A new, empty folder made in the export dialog, and taken.
      if (!w.click("exportButton") || !w.opened("exportDialog", "Export to...")) return false;
      if (!w.click("newFolderButton")) return false;
      if (!drive.check(waitFor([&] { return w.item("newFolderName")->isVisible() && w.item("newFolderName")->hasActiveFocus(); }),
                       "no field for the new folder's name"))
        return false;
      for (const char ch : QByteArray("results")) QTest::keyClick(window, ch);
      if (!w.click("createFolderButton")) return false;
      QObject* dialog = w.object("exportDialog");
      if (!drive.check(waitFor([&] {
                         return dialog->property("currentFolder").toUrl() == QUrl::fromLocalFile(chosen) &&
                                w.item("folderList")->property("count").toInt() == 0;
                       }),
                       "not in the new folder: " + dialog->property("currentFolder").toString()))
        return false;
      w.shoot("export-dialog-new-empty-folder");
      QQuickItem* open = itemWithText(window, "Open", "Button");
      if (!drive.check(open && open->isEnabled(), "Open not enabled in an empty folder")) return false;
      click(window, open);
      if (!drive.check(waitFor([&] { return c->destination() == chosen; }), "empty folder not taken: " + c->destination()))
        return false;

      // Convert, and resize the window while the progress bar moves.
      QElapsedTimer converting;
      converting.start();
      if (!w.click("convertButton")) return false;
      if (!drive.check(waitFor([&] { return c->running() && c->statesDone() >= 2; }, 120000),
                       "no progress shown: " + c->err()))
        return false;
      if (!drive.check(!w.item("inputs")->isEnabled() && !w.item("convertButton")->isEnabled() &&
                           w.item("cancelButton")->isVisible() && w.item("progressBar")->isVisible(),
                       "inputs not locked while converting"))
        return false;
      w.shoot("converting");
      doneBeforeResize = c->statesDone();
      total = c->statesTotal();
      // Each size is drawn while the conversion goes on.
      for (const QSize size : {QSize(1000, 700), QSize(1400, 900), QSize(1250, 760)}) {
        const int done = c->statesDone();
        window->resize(size);
        if (!drive.check(waitFor([&] { return window->size() == size && c->statesDone() >= done + 2; }),
                         QString("window not resized to %1x%2 while converting").arg(size.width()).arg(size.height())))
          return false;
        w.shoot(QString("converting-resized-%1x%2").arg(size.width()).arg(size.height()));
        shotAfterResize = QImage(drive.screenshots.last()).size();
      }
      doneAfterResize = c->statesDone();
      if (!drive.check(c->running(), "conversion ended before it could be cancelled")) return false;
      qInfo("%d of %d exported after %lld ms", c->statesDone(), c->statesTotal(), static_cast<long long>(converting.elapsed()));
      if (!w.click("cancelButton")) return false;
      QObject* message = w.object("messageDialog");
      if (!drive.check(waitFor([&] { return message->property("opened").toBool(); }, 120000), "no cancel message: " + c->err()))
        return false;
      drive.message = dialogText(message);
      w.shoot("cancelled");
      cancelledSteps = readableSteps(chosen, "d3plot", cancelledWhy);
      QString noSolids;
      cancelledSolidSteps = readableSteps(chosen, "d3plot", noSolids, "33");
      if (!w.closeDialog("messageDialog")) return false;

      // The second database: the folder stays the one chosen, the name follows the database,
      // which is "d3plot" too: the window asks before writing over the first one's files.
      if (!drive.check(w.load(second + "/d3plot"), "second database not loaded: " + c->err())) return false;
      if (!drive.check(c->destination() == chosen && c->baseName() == "d3plot", "chosen folder not kept"))
        return false;
      beforeQuestion = snapshot(chosen);
      if (!w.click("convertButton")) return false;
      if (!w.opened("overwriteDialog", "Convert over existing files")) return false;
      w.shoot("overwrite-question");
      drive.log = dialogText(w.object("overwriteDialog"));
      QQuickItem* no = itemWithText(window, "No", "Button");
      if (!drive.check(no != nullptr, "no No button")) return false;
      click(window, no);
      if (!drive.check(waitFor([&] { return !w.object("overwriteDialog")->property("visible").toBool(); }),
                       "question not closed"))
        return false;
      if (!drive.check(!c->running(), "converting after No")) return false;
      afterNo = snapshot(chosen);
      // Asked again, and this time Yes.
      if (!w.click("convertButton") || !w.opened("overwriteDialog", "Convert again")) return false;
      QQuickItem* yes = itemWithText(window, "Yes", "Button");
      if (!drive.check(yes != nullptr, "no Yes button")) return false;
      click(window, yes);
      if (!drive.check(waitFor([&] { return message->property("opened").toBool(); }, 120000), "no message after Yes"))
        return false;
      drive.error = dialogText(message);
      return w.closeDialog("messageDialog");
    });

    QCOMPARE(status, 0);
    QCOMPARE(warnings.take(), QStringList());
    QVERIFY2(drive.failures.isEmpty(), qPrintable(drive.failures.join("; ")));
    QVERIFY2(doneAfterResize > doneBeforeResize && doneAfterResize < total,
             qPrintable(QString("%1 %2 %3").arg(doneBeforeResize).arg(doneAfterResize).arg(total)));
    QCOMPARE(shotAfterResize, QSize(1250, 760));
    QCOMPARE(drive.message, QString("Process has been cancelled!\n"));
    // What the cancelled run wrote reads: whole steps only, every DataItem in its HDF5 file; the
    // last grid's document (solids) is missing or cut short.
    QVERIFY2(cancelledSteps >= 1, qPrintable(cancelledWhy));
    QVERIFY2(cancelledSolidSteps < 120, qPrintable(QString::number(cancelledSolidSteps)));
    QVERIFY2(drive.log.contains(chosen) && drive.log.contains("d3plot.h5"), qPrintable(drive.log));
    QVERIFY(!beforeQuestion.empty());
    QVERIFY(afterNo == beforeQuestion);  // No wrote nothing
    QCOMPARE(drive.error, "Conversion successful. The files have been written to " + chosen + ".");
    // The second database's own document (solids, grid 33); the first one's documents of other
    // grids are gone with the run that replaced them.
    QString why;
    QVERIFY2(readableSteps(chosen, "d3plot", why) == 22, qPrintable(why));
    QCOMPARE(QDir(chosen).entryList(QDir::Files, QDir::Name), QStringList({"d3plot.33.xdmf", "d3plot.h5"}));
  }

  // Closing the window during a conversion cancels it and waits for the worker: the program
  // ends normally and what was written is readable.
  void closingDuringAConversionWaitsForIt() {
    if (!service_) QSKIP(mirovell::test::UsageService::missingTools()->c_str());
    if (longDb_.isEmpty()) longDb_ = longDatabase(documents("long"));
    const QString out = documents("closed");
    QDir().mkpath(out);
    Drive drive;
    bool stayedOpen = false;
    const int status = runProgram(drive, [&](Window& w) {
      auto* c = w.converter;
      if (!drive.check(w.load(longDb_), "not loaded: " + c->err())) return false;
      QMetaObject::invokeMethod(w.window(), "setDir", Q_ARG(QVariant, QUrl::fromLocalFile(out)));
      if (!w.click("convertButton")) return false;
      if (!drive.check(waitFor([&] { return c->statesDone() >= 1; }, 120000), "no progress")) return false;
      w.window()->close();
      // The close waits for the worker; the window is still there meanwhile.
      stayedOpen = w.window()->isVisible() && c->cancelRequested();
      w.shoot("closing-while-converting");
      return true;
    });
    QCOMPARE(status, 0);
    QVERIFY2(drive.failures.isEmpty(), qPrintable(drive.failures.join("; ")));
    QVERIFY(stayedOpen);
    QString why;
    const int steps = readableSteps(out, "d3plot", why);
    QVERIFY2(steps >= 1 && steps < 120, qPrintable(why + QString::number(steps)));
  }

  // The error boxes say why: a file that is no database, and the usage service offline.
  void errorBoxesShowTheirCause() {
    if (!QFileInfo(dataDir()).isDir()) QSKIP(qPrintable("shared databases not found at " + dataDir()));
    if (!service_) QSKIP(mirovell::test::UsageService::missingTools()->c_str());
    const QString bad = documents("bad");
    QDir().mkpath(bad);
    {
      QFile f(bad + "/notes.d3plot");
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("this is a text file, not a d3plot database\n");
    }
    const QString offline = documents("offline");
    QDir().mkpath(offline);
    for (const QString& f : QDir(dataDir() + "/ansys_solid").entryList(QDir::Files))
      QVERIFY(QFile::copy(dataDir() + "/ansys_solid/" + f, offline + "/" + f));

    Drive drive;
    QString loadError, offlineError;
    const int status = runProgram(drive, [&](Window& w) {
      QObject* error = w.object("errorDialog");
      w.load(bad + "/notes.d3plot");
      if (!w.opened("errorDialog", "a file that is no database")) return false;
      loadError = dialogText(error);
      w.shoot("error-load");
      if (!w.closeDialog("errorDialog")) return false;

      if (!drive.check(w.load(offline + "/d3plot"), "not loaded: " + w.converter->err())) return false;
      service_->stop();
      if (!w.click("convertButton")) return false;
      if (!w.opened("errorDialog", "offline conversion")) return false;
      offlineError = dialogText(error);
      w.shoot("error-offline");
      return w.closeDialog("errorDialog");
    });
    QCOMPARE(status, 0);
    QVERIFY2(drive.failures.isEmpty(), qPrintable(drive.failures.join("; ")));
    const QStringList lines = loadError.split('\n');
    QCOMPARE(lines.value(0), QString("The file could not get loaded. An error occured."));
    QVERIFY2(lines.value(1).length() > 10, qPrintable(loadError));
    QVERIFY2(offlineError.contains("The usage-statistics service at " + qEnvironmentVariable("MIROVELL_SERVICE_URL") +
                                   " could not be reached"),
             qPrintable(offlineError));
    QVERIFY2(!offlineError.contains("Error code"), qPrintable(offlineError));
  }

  // The next start takes the stored geometry when it fits the screen, moved up or left where its
  // bottom or right part would lie past the screen (the title bar's room kept above it), and
  // stays centred at the preset size when it does not fit at all.
  void restoresTheStoredGeometry_data() {
    QTest::addColumn<QRect>("stored");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("fits") << QRect(50, 40, 700, 700) << QRect(50, 40, 700, 700);
    QTest::newRow("too narrow") << QRect(50, 40, 300, 700) << QRect(1600 / 2 - 208, 1000 / 2 - 335, 416, 670);
    QTest::newRow("off the screen") << QRect(1500, 40, 700, 700) << QRect(1600 / 2 - 208, 1000 / 2 - 335, 416, 670);
    QTest::newRow("bottom past the screen") << QRect(50, 300, 416, 853) << QRect(50, 1000 - 853, 416, 853);
    QTest::newRow("right edge past the screen") << QRect(1100, 40, 700, 700) << QRect(1600 - 700, 40, 700, 700);
    QTest::newRow("as high as the screen, less the title bar") << QRect(50, 100, 700, 980) << QRect(50, 40, 700, 960);
    QTest::newRow("taller than the screen") << QRect(50, 100, 700, 1200) << QRect(1600 / 2 - 208, 1000 / 2 - 335, 416, 670);
  }
  void restoresTheStoredGeometry() {
    QFETCH(QRect, stored);
    QFETCH(QRect, expected);
    if (QGuiApplication::primaryScreen()->size() != QSize(1600, 1000)) QSKIP("needs the 1600 x 1000 Xvfb screen");
    {
      QSettings s("KORVANE", "MIROVELL");
      s.setValue("MainWindowSetting/x", stored.x());
      s.setValue("MainWindowSetting/y", stored.y());
      s.setValue("MainWindowSetting/width", stored.width());
      s.setValue("MainWindowSetting/height", stored.height());
      s.setValue("MainWindowSetting/visibility", 2);
    }
    Drive drive;
    QRect seen;
    const int status = runProgram(drive, [&](Window& w) {
      seen = w.window()->geometry();
      return true;
    });
    QCOMPARE(status, 0);
    QCOMPARE(seen, expected);
  }

  void cleanupTestCase() { service_.reset(); }
};

int main(int argc, char** argv) {
  guitest::PrivateHome home;
  QApplication app(argc, argv);
  EndToEndTest test(&home);
  return QTest::qExec(&test, argc, argv);
}
#include "gui_end_to_end_test.moc"
