// The graphical program from start to end on a real X display (run under xvfb-run): the start
// code of MIROVELL-GUI with a stored consent and the stand-in usage service, one conversion of
// a real database driven through the window with mouse clicks and its file dialogs, and
// screenshots of the window before and after (tests/gui/screenshots in the build folder).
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
#include <memory>

#include "gui/application.hpp"
#include "gui/converter.hpp"
#include "gui/usage.hpp"
#include "gui_test_support.hpp"
#include "tests/support/usage_service.hpp"

Q_IMPORT_QML_PLUGIN(KORVANE_QmlPlugin)

namespace {

QString dataDir() { return QString::fromUtf8(MIROVELL_SHARED_DATA_DIR); }
QString shotDir() { return QString::fromUtf8(MIROVELL_BINARY_DIR) + "/tests/gui/screenshots"; }

// What the driver saw; checked once the program's event loop has ended.
struct Drive {
  QStringList failures;
  QStringList screenshots;
  QString log;
  QString message;
  int timeSteps = -1;
  // Records a failed step; the driver stops at the first one.
  bool check(bool ok, const QString& what) {
    if (!ok) failures << what;
    return ok;
  }
};

bool waitFor(const std::function<bool()>& condition, int ms = 10000) {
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

// Drives the window like a user: show the log, load the database through the load dialog,
// pick the destination through the folder dialog, convert, read the result.
template <class Shoot>
bool runDriver(QQuickWindow* window, const QString& input, const QString& output, Drive& drive, Shoot shoot) {
  auto item = [&](const char* name) { return window->findChild<QQuickItem*>(name); };
  auto object = [&](const char* name) { return window->findChild<QObject*>(name); };
  auto* converter = window->findChild<d3plot::gui::Converter*>("converter");
  if (!drive.check(QTest::qWaitForWindowExposed(window), "window not exposed")) return false;
  if (!drive.check(!item("convertButton")->isEnabled(), "Convert enabled before any input")) return false;
  // An empty settings store on a screen larger than 1200 x 800: the stored defaults pass the
  // geometry rule, so the window opens at 0, 0 with 1200 x 800.
  if (!drive.check(window->geometry() == QRect(0, 0, 1200, 800),
                   QString("first geometry %1,%2 %3x%4").arg(window->x()).arg(window->y()).arg(window->width()).arg(window->height())))
    return false;

  click(window, item("showLogBox"));
  if (!drive.check(waitFor([&] { return item("logPanel")->isVisible(); }), "log panel not shown")) return false;
  if (item("expandButton")->isVisible()) {
    click(window, item("expandButton"));
    if (!drive.check(waitFor([&] { return window->width() >= 900; }), "window not widened for the log")) return false;
  }
  QTest::qWait(300);
  shoot(window, "before");

  click(window, item("infoIcon"));
  QObject* about = object("aboutDialog");
  if (!drive.check(waitFor([&] { return about->property("opened").toBool(); }), "About dialog not opened")) return false;
  QTest::qWait(200);
  shoot(window, "about");
  QMetaObject::invokeMethod(about, "close");
  if (!drive.check(waitFor([&] { return !about->property("visible").toBool(); }), "About dialog not closed"))
    return false;

  click(window, item("loadButton"));
  QObject* load = object("loadDialog");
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
  QTest::qWait(300);
  shoot(window, "load-dialog");
  click(window, open);
  QObject* error = object("errorDialog");
  if (!drive.check(waitFor([&] { return converter->timeSteps() > 0 || error->property("visible").toBool(); }) &&
                       converter->timeSteps() > 0,
                   "database not loaded: " + converter->err()))
    return false;
  drive.timeSteps = converter->timeSteps();

  click(window, item("exportButton"));
  QObject* folder = object("exportDialog");
  if (!drive.check(waitFor([&] { return folder->property("visible").toBool(); }), "export dialog not opened"))
    return false;
  // As a user would: click the output folder in the documents folder, press Open.
  const QString outputName = QFileInfo(output).fileName();
  QQuickItem* folderEntry = nullptr;
  if (!drive.check(waitFor([&] { return (folderEntry = itemWithText(window, outputName, "Delegate")) != nullptr; }),
                   outputName + " not listed in the folder dialog at " + folder->property("currentFolder").toString()))
    return false;
  click(window, folderEntry);
  QQuickItem* choose = nullptr;
  if (!drive.check(waitFor([&] {
                     choose = itemWithText(window, "Open", "Button");
                     return choose && choose->isEnabled() &&
                            folder->property("selectedFolder").toUrl() == QUrl::fromLocalFile(output);
                   }),
                   "output folder not selected: " + folder->property("selectedFolder").toString()))
    return false;
  QTest::qWait(300);
  shoot(window, "export-dialog");
  click(window, choose);
  if (!drive.check(waitFor([&] { return converter->destination() == output; }), "destination not taken"))
    return false;
  if (!drive.check(item("convertButton")->isEnabled(), "Convert not enabled with valid inputs")) return false;

  // The conversion blocks the window until it has ended; the click returns after it.
  click(window, item("convertButton"));
  QObject* message = object("messageDialog");
  if (!drive.check(waitFor([&] { return message->property("opened").toBool() || error->property("visible").toBool(); }) &&
                       message->property("opened").toBool(),
                   "no success message; error: " + converter->err()))
    return false;
  drive.message = message->property("contentItem").value<QObject*>()->property("text").toString();
  drive.log = converter->log();
  QTest::qWait(300);
  shoot(window, "after");
  QMetaObject::invokeMethod(message, "close");
  if (!drive.check(waitFor([&] { return !message->property("visible").toBool(); }), "message not closed")) return false;
  QTest::qWait(300);
  shoot(window, "after-log");
  return true;
}

}  // namespace

class EndToEndTest : public QObject {
  Q_OBJECT

  guitest::PrivateHome* home_;

 public:
  explicit EndToEndTest(guitest::PrivateHome* home) : home_(home) {}

 private slots:
  void convertsADatabaseThroughTheWindow() {
    if (!QFileInfo(dataDir()).isDir()) QSKIP(qPrintable("shared databases not found at " + dataDir()));
    if (auto why = mirovell::test::UsageService::missingTools()) QSKIP(why->c_str());
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));

    QDir().mkpath(home_->path("service"));
    mirovell::test::UsageService service(home_->path("service").toStdString());
    d3plot::gui::usage::storeConsent(true);

    // Both in the documents folder, where the dialogs start.
    const QString input = home_->path("documents/input");
    const QString output = home_->path("documents/output");
    QDir().mkpath(input);
    QDir().mkpath(output);
    for (const QString& f : QDir(dataDir() + "/ansys_solid").entryList(QDir::Files))
      QVERIFY(QFile::copy(dataDir() + "/ansys_solid/" + f, input + "/" + f));
    QDir().mkpath(shotDir());

    guitest::WarningCollector warnings;
    Drive drive;
    auto shoot = [&](QQuickWindow* window, const QString& name) {
      const QString file = shotDir() + "/" + name + ".png";
      QFile::remove(file);
      drive.check(window->grabWindow().save(file), "screenshot " + file + " not saved");
      drive.screenshots << file;
    };

    const int status = d3plot::gui::runApplication([&](QQmlApplicationEngine& engine) {
      // After the splash screen has gone, as a user would start.
      QTimer::singleShot(1500, [&] {
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        drive.check(runDriver(window, input, output, drive, shoot), "driver stopped early");
        window->close();
      });
    });

    QCOMPARE(status, 0);
    QCOMPARE(warnings.take(), QStringList());
    QVERIFY2(drive.failures.isEmpty(), qPrintable(drive.failures.join("; ")));
    QCOMPARE(drive.timeSteps, 22);
    QCOMPARE(drive.message, "Conversion successful. The files have been written to " + output + ".");
    QVERIFY(drive.log.contains("# Converting " + input + "/d3plot\n"));
    QVERIFY(QFileInfo(output + "/d3plot.h5").isFile());
    QVERIFY(!QDir(output).entryList({"d3plot*.xdmf"}, QDir::Files).isEmpty());
    for (const QString& shot : drive.screenshots) {
      const QImage image(shot);
      QVERIFY2(image.width() >= 900 && image.height() >= 670, qPrintable(shot));
    }
    const auto records = service.records();
    QCOMPARE(records.size(), size_t(1));
    QVERIFY(QString::fromStdString(records[0]).contains("\"exit_message\":\"Success\""));
    // The window stored its settings when it closed.
    QVERIFY(QFileInfo(home_->path("config/KORVANE/MIROVELL.conf")).isFile());
  }

  // The next start takes the stored geometry when it fits the screen, and stays centred at the
  // preset size when it does not.
  void restoresTheStoredGeometry_data() {
    QTest::addColumn<QRect>("stored");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("fits") << QRect(50, 40, 700, 700) << QRect(50, 40, 700, 700);
    QTest::newRow("too narrow") << QRect(50, 40, 300, 700) << QRect(1600 / 2 - 208, 1000 / 2 - 335, 416, 670);
    QTest::newRow("off the screen") << QRect(1500, 40, 700, 700) << QRect(1600 / 2 - 208, 1000 / 2 - 335, 416, 670);
  }
  void restoresTheStoredGeometry() {
    QFETCH(QRect, stored);
    QFETCH(QRect, expected);
    if (QGuiApplication::primaryScreen()->size() != QSize(1600, 1000)) QSKIP("needs the 1600 x 1000 Xvfb screen");
    d3plot::gui::usage::storeConsent(true);
    {
      QSettings s("KORVANE", "MIROVELL");
      s.setValue("MainWindowSetting/x", stored.x());
      s.setValue("MainWindowSetting/y", stored.y());
      s.setValue("MainWindowSetting/width", stored.width());
      s.setValue("MainWindowSetting/height", stored.height());
      s.setValue("MainWindowSetting/visibility", 2);
    }
    QRect seen;
    const int status = d3plot::gui::runApplication([&](QQmlApplicationEngine& engine) {
      auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
      QTimer::singleShot(300, [&seen, window] {
        seen = window->geometry();
        window->close();
      });
    });
    QCOMPARE(status, 0);
    QCOMPARE(seen, expected);
  }
};

int main(int argc, char** argv) {
  guitest::PrivateHome home;
  QApplication app(argc, argv);
  EndToEndTest test(&home);
  return QTest::qExec(&test, argc, argv);
}
#include "gui_end_to_end_test.moc"
