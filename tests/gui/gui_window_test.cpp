// The main window loaded headless from the program's resources: no QML warnings, the enabling
// rules of its controls, the time-step rule, plain-text display of file texts, and the settings
// it stores when it closes.
#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QSettings>
#include <QTcpServer>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <memory>

#include "gui/application.hpp"
#include "gui/converter.hpp"
#include "gui_test_support.hpp"
#include "mirovell/build_settings.hpp"

Q_IMPORT_QML_PLUGIN(KORVANE_QmlPlugin)

using d3plot::gui::Converter;
using d3plot::gui::ConverterOptions;

class WindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<guitest::WarningCollector> warnings_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow* window_ = nullptr;
  Converter* converter_ = nullptr;
  ConverterOptions* options_ = nullptr;

  QObject* item(const char* name) {
    QObject* o = window_->findChild<QObject*>(name);
    if (!o) qFatal("no object named %s in the window", name);
    return o;
  }
  bool visible(const char* name) { return item(name)->property("visible").toBool(); }
  bool enabled(const char* name) { return item(name)->property("enabled").toBool(); }

 private slots:
  void initTestCase() {
    // After QTest has installed its own handler, which this one forwards to.
    warnings_ = std::make_unique<guitest::WarningCollector>();
    engine_ = std::make_unique<QQmlApplicationEngine>();
    d3plot::gui::prepareEngine(*engine_);
    engine_->load(QUrl(d3plot::gui::mainWindowUrl));
    QCOMPARE(engine_->rootObjects().size(), 1);
    window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
    QVERIFY(window_);
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    converter_ = qobject_cast<Converter*>(item("converter"));
    QVERIFY(converter_);
    options_ = converter_->options();
  }

  void loadsWithoutWarnings() {
    // What the first frame draws (images, text layout) has been loaded by then.
    QSignalSpy frame(window_, &QQuickWindow::frameSwapped);
    window_->update();
    QVERIFY(frame.wait(10000));
    QCOMPARE(warnings_->take(), QStringList());
  }

  void titleAndFirstGeometry() {
    QCOMPARE(window_->title(), QString("KORVANE - MIROVELL"));
    // A first start (no stored geometry) opens centred at the preset size.
    QCOMPARE(window_->width(), 416);
    QCOMPARE(window_->height(), 670);
    const QRect screen = window_->screen()->geometry();
    QCOMPARE(window_->x(), screen.x() + (screen.width() - 416) / 2);
    QCOMPARE(window_->y(), std::max(screen.y() + 40, screen.y() + (screen.height() - 670) / 2));
    QCOMPARE(window_->minimumWidth(), 416);
    QCOMPARE(window_->minimumHeight(), 670);
  }

  void optionsTakeTheStoredConverterSettings() {
    // The empty store's defaults: postProcess on, the others off.
    QCOMPARE(options_->postProcess(), true);
    QCOMPARE(options_->verbose(), false);
    QCOMPARE(item("postProcessBox")->property("checked").toBool(), true);
    // A check box writes the option and follows it.
    item("verboseBox")->setProperty("checked", true);
    QCOMPARE(options_->verbose(), true);
    options_->setVerbose(false);
    QCOMPARE(item("verboseBox")->property("checked").toBool(), false);
  }

  void convertOnlyWhileValid() {
    QVERIFY(!converter_->valid());
    QVERIFY(!enabled("convertRow"));
    QVERIFY(!enabled("convertButton"));
    converter_->setProperty("valid", true);
    QVERIFY(enabled("convertButton"));
    converter_->setProperty("valid", false);
    QVERIFY(!enabled("convertButton"));
  }

  void asciiControlsOnlyWhileAsciiParsing() {
    QCOMPARE(item("asciiBox")->property("checked").toBool(), false);
    QVERIFY(!enabled("asciiButton"));
    QVERIFY(!enabled("jsonLabel"));
    QVERIFY(!visible("generateButton"));
    item("asciiBox")->setProperty("checked", true);
    QVERIFY(enabled("asciiButton"));
    QVERIFY(enabled("jsonLabel"));
    QVERIFY(visible("generateButton"));
    options_->setAddon("/tmp/params.json");
    item("asciiBox")->setProperty("checked", false);
    QVERIFY(!enabled("asciiButton"));
    QVERIFY(!visible("generateButton"));
    QCOMPARE(options_->addon(), QString());
    QVERIFY(!options_->toArguments().addon.has_value());
  }

  void timeStepRule() {
    QObject* box = item("limitBox");
    QObject* first = item("firstStep");
    QObject* last = item("lastStep");
    QVERIFY(!visible("firstStep") && !visible("lastStep"));
    converter_->setProperty("timeSteps", 20);
    QCOMPARE(last->property("value").toInt(), 19);
    QCOMPARE(last->property("to").toInt(), 19);
    QCOMPARE(options_->endStep(), -1);  // unchecked: still the last state
    box->setProperty("checked", true);
    QVERIFY(visible("firstStep") && visible("lastStep"));
    QCOMPARE(options_->endStep(), 19);
    QCOMPARE(first->property("to").toInt(), 19);
    first->setProperty("value", 5);
    QCOMPARE(options_->beginStep(), 5);
    QCOMPARE(last->property("from").toInt(), 5);
    last->setProperty("value", 12);
    QCOMPARE(options_->endStep(), 12);
    QCOMPARE(first->property("to").toInt(), 12);
    // Unchecked, every state, whatever the boxes still hold; checked again, both boxes' values.
    box->setProperty("checked", false);
    QCOMPARE(options_->endStep(), -1);
    QCOMPARE(options_->beginStep(), 0);
    QVERIFY(!visible("firstStep"));
    box->setProperty("checked", true);
    QCOMPARE(options_->beginStep(), 5);
    QCOMPARE(options_->endStep(), 12);
    box->setProperty("checked", false);
    QCOMPARE(options_->beginStep(), 0);
  }

  void dryRunBoxOnlyForTheHiddenWord() {
    QObject* field = item("outputName");
    QVERIFY(!visible("dryBox"));
    field->setProperty("text", QString::fromUtf8(mirovell::build::dryRunWord));
    QVERIFY(visible("dryBox"));
    item("dryBox")->setProperty("checked", true);
    QCOMPARE(options_->dry(), true);
    field->setProperty("text", "other");
    QVERIFY(!visible("dryBox"));
    QCOMPARE(options_->dry(), true);  // a flag that was set stays set
    options_->setDry(false);
  }

  void outputNameRefusesDoubleQuote() {
    QObject* field = item("outputName");
    field->setProperty("text", "");
    QMetaObject::invokeMethod(field, "forceActiveFocus");
    for (char c : std::string("ab\"c d")) QTest::keyClick(window_, c);
    QCOMPARE(field->property("text").toString(), QString("abc d"));
    QTest::keyClick(window_, Qt::Key_Return);
    QCOMPARE(converter_->baseName(), QString("abc d"));
  }

  // The side tab toggles: ">" opens the log view and widens the window, "<" closes it and
  // makes the window compact, and from the compact window ">" is there again.
  void showLogAndWidthButtons() {
    QObject* show = item("showLogBox");
    QVERIFY(!visible("logPanel"));
    QCOMPARE(window_->width(), 416);
    QVERIFY(visible("expandButton"));
    QVERIFY(!visible("shrinkButton"));
    QCOMPARE(item("expandButton")->findChild<QObject*>("chevron")->property("source").toUrl(),
             QUrl("qrc:/images/Next.svg"));
    QCOMPARE(item("shrinkButton")->findChild<QObject*>("chevron")->property("source").toUrl(),
             QUrl("qrc:/images/Previous.svg"));
    struct Step {
      const char* click;
      bool logShown;
      int width;
    };
    for (const Step& step : {Step{"expandButton", true, 900}, Step{"shrinkButton", false, 416},
                             Step{"expandButton", true, 900}, Step{"shrinkButton", false, 416}}) {
      QVERIFY2(visible(step.click), step.click);
      QMetaObject::invokeMethod(item(step.click), "clicked");
      QTRY_COMPARE(window_->width(), step.width);
      QCOMPARE(show->property("checked").toBool(), step.logShown);
      QCOMPARE(visible("logPanel"), step.logShown);
      // The window tells QML about its new width when the platform has resized it.
      QTRY_VERIFY(visible(step.click == std::string("expandButton") ? "shrinkButton" : "expandButton"));
      QVERIFY(visible("expandButton") != visible("shrinkButton"));
    }
    // "Show log" on a narrow window: ">" widens it.
    show->setProperty("checked", true);
    QVERIFY(visible("logPanel"));
    QVERIFY(visible("expandButton"));
    QMetaObject::invokeMethod(item("expandButton"), "clicked");
    QTRY_COMPARE(window_->width(), 900);
    QTRY_VERIFY(visible("shrinkButton"));
    // "Show log" off on a wide window: "<" makes it compact.
    show->setProperty("checked", false);
    QVERIFY(visible("shrinkButton"));
    QMetaObject::invokeMethod(item("shrinkButton"), "clicked");
    QTRY_COMPARE(window_->width(), 416);
    QTRY_VERIFY(visible("expandButton"));
  }

  // Qt's own text fields no longer print their focus changes on the debug channel.
  void noFocusDebugLines() {
    QStringList debug;
    static QStringList* sink = nullptr;
    sink = &debug;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
      if (sink) *sink << text;
    });
    QObject* field = item("outputName");
    QMetaObject::invokeMethod(field, "forceActiveFocus");
    QTRY_VERIFY(field->property("activeFocus").toBool());
    QMetaObject::invokeMethod(item("loadButton"), "forceActiveFocus");
    QTRY_VERIFY(!field->property("activeFocus").toBool());
    qInstallMessageHandler(previous);
    sink = nullptr;
    QVERIFY2(debug.filter("focus").isEmpty(), qPrintable(debug.join("; ")));
  }

  // The export dialog starts in the folder shown, can take a folder that holds nothing, and
  // makes a new folder.
  void exportDialogChoosesEmptyAndNewFolders() {
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath("shown/empty"));
    const QString shown = root.filePath("shown");
    converter_->setProperty("destination", shown);
    QMetaObject::invokeMethod(item("exportButton"), "clicked");
    QObject* dialog = item("exportDialog");
    QTRY_VERIFY(dialog->property("opened").toBool());
    QCOMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(shown));
    // Into the empty folder: Open takes it although nothing inside is highlighted.
    QMetaObject::invokeMethod(dialog, "enterFolder", Q_ARG(QVariant, QUrl::fromLocalFile(shown + "/empty")));
    QCOMPARE(dialog->property("selectedFolder").toUrl(), QUrl::fromLocalFile(shown + "/empty"));
    QTRY_COMPARE(item("folderList")->property("count").toInt(), 0);
    QMetaObject::invokeMethod(dialog, "accept");
    QTRY_COMPARE(converter_->destination(), shown + "/empty");
    QTRY_VERIFY(!dialog->property("visible").toBool());

    // A new folder inside the one shown, then chosen.
    QMetaObject::invokeMethod(item("exportButton"), "clicked");
    QTRY_VERIFY(dialog->property("opened").toBool());
    QCOMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(shown + "/empty"));
    QVariant made;
    QMetaObject::invokeMethod(dialog, "makeFolder", Q_RETURN_ARG(QVariant, made), Q_ARG(QVariant, "new one"));
    QVERIFY(made.toBool());
    QVERIFY(QFileInfo(shown + "/empty/new one").isDir());
    QCOMPARE(dialog->property("selectedFolder").toUrl(), QUrl::fromLocalFile(shown + "/empty/new one"));
    // A name that exists is refused with the reason shown in the dialog.
    QMetaObject::invokeMethod(dialog, "enterFolder", Q_ARG(QVariant, QUrl::fromLocalFile(shown + "/empty")));
    QMetaObject::invokeMethod(dialog, "makeFolder", Q_RETURN_ARG(QVariant, made), Q_ARG(QVariant, "new one"));
    QVERIFY(!made.toBool());
    QCOMPARE(item("problemLabel")->property("text").toString(), shown + "/empty/new one exists already.");
    QVERIFY(visible("problemLabel"));
    QMetaObject::invokeMethod(dialog, "reject");
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QCOMPARE(converter_->destination(), shown + "/empty");
    converter_->setProperty("destination", "");
  }

  // A path or title holding markup is shown as it is and loads nothing.
  void textsFromFilesArePlain() {
    QTcpServer trap;
    QVERIFY(trap.listen(QHostAddress::LocalHost));
    const QString markup =
        QString("<b>bold</b><img src=\"http://127.0.0.1:%1/x.png\"><a href=\"x\">link</a>").arg(trap.serverPort());
    item("showLogBox")->setProperty("checked", true);
    converter_->setProperty("file", markup);
    converter_->setProperty("json", markup);
    converter_->setProperty("destination", markup);
    for (const char* label : {"fileLabel", "jsonLabel", "destinationLabel"}) {
      QCOMPARE(item(label)->property("text").toString(), markup);
      QCOMPARE(item(label)->property("textFormat").toInt(), int(Qt::PlainText));
    }
    QCOMPARE(item("logText")->property("textFormat").toInt(), int(Qt::PlainText));
    converter_->setProperty("file", "");
    QVERIFY(!converter_->setFileUrl(QUrl::fromLocalFile("/nonexistent/" + markup)));
    QMetaObject::invokeMethod(window_, "showError");
    QObject* dialog = item("errorDialog");
    QTRY_VERIFY(dialog->property("opened").toBool());
    auto* body = dialog->property("contentItem").value<QObject*>();
    QVERIFY(body);
    QCOMPARE(body->property("textFormat").toInt(), int(Qt::PlainText));
    QVERIFY(body->property("text").toString().contains(markup));
    // A frame drawn with the dialog up: a remote image would have been requested by then.
    QSignalSpy frame(window_, &QQuickWindow::frameSwapped);
    window_->update();
    QVERIFY(frame.wait(10000));
    QVERIFY(!trap.hasPendingConnections());
    QVERIFY(!trap.waitForNewConnection(200));
    QMetaObject::invokeMethod(dialog, "close");
    QTRY_VERIFY(!dialog->property("visible").toBool());
    item("showLogBox")->setProperty("checked", false);
    converter_->setProperty("json", "");
    converter_->setProperty("destination", "");
  }

  void aboutDialog() {
    QObject* about = item("aboutDialog");
    QMetaObject::invokeMethod(about, "open");
    QTRY_VERIFY(about->property("opened").toBool());
    QCOMPARE(about->property("title").toString(), QString("Information"));
    QCOMPARE(about->property("width").toInt(), 400);
    const QString product = item("productLabel")->property("text").toString();
    QVERIFY(product.contains("converts LS-DYNA d3plot files to XDMF/HDF5"));
    QVERIFY(product.contains("MIROVELL v0.10.0"));
    QVERIFY(item("contactLabel")->property("text").toString().contains(mirovell::build::vendorContactEmail));
    QMetaObject::invokeMethod(about, "close");
    QTRY_VERIFY(!about->property("visible").toBool());
  }

  void noWarningsWhileUsed() { QCOMPARE(warnings_->take(), QStringList()); }

  // Last: closing stores the geometry and the options the window restores next time.
  void closingStoresGeometryAndOptions() {
    options_->setSplit(true);
    options_->setGPoints(true);
    options_->setDry(true);
    window_->setWidth(500);
    QTRY_COMPARE(window_->width(), 500);
    window_->close();
    QSettings s;
    QCOMPARE(s.value("MainWindowSetting/width").toInt(), 500);
    QCOMPARE(s.value("MainWindowSetting/height").toInt(), 670);
    QCOMPARE(s.value("MainWindowSetting/visibility").toInt(), 2);
    QCOMPARE(s.value("ConverterSetting/split").toBool(), true);
    QCOMPARE(s.value("ConverterSetting/gPoints").toBool(), true);
    QCOMPARE(s.value("ConverterSetting/postProcess").toBool(), true);
    QCOMPARE(s.value("ConverterSetting/dry").toBool(), false);  // dry is never stored

    // Closing a maximized window stores only the maximized state; the windowed geometry stays.
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    window_->setVisibility(QWindow::Maximized);
    QTRY_COMPARE(window_->visibility(), QWindow::Maximized);
    window_->close();
    QSettings again;
    QCOMPARE(again.value("MainWindowSetting/visibility").toInt(), 4);
    QCOMPARE(again.value("MainWindowSetting/width").toInt(), 500);
    QCOMPARE(again.value("MainWindowSetting/height").toInt(), 670);
  }

  void cleanupTestCase() {
    engine_.reset();
    QCOMPARE(warnings_->take(), QStringList());
  }
};

int main(int argc, char** argv) {
  guitest::PrivateHome home;
  QApplication app(argc, argv);
  d3plot::gui::setApplicationIdentity();
  WindowTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "gui_window_test.moc"
