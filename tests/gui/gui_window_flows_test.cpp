// The main window driven as a user drives it, with the mouse and the keyboard on its real items
// and dialogs (Qt's own file dialogs included), each step waiting for what it expects: the
// template written where the save dialog was told, the parameter file taken from the open
// dialog, the log pane showing the end of the log, an output name that holds a path refused
// under its field, Enter in the boxes, the inputs checked again when the window comes back into
// use, and the minimum size holding every control. Screenshots go to tests/gui/screenshots in
// the build folder.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

#include <unistd.h>

#include "gui/application.hpp"
#include "gui/converter.hpp"
#include "gui/usage.hpp"
#include "gui_test_support.hpp"
#include "readable_output.hpp"
#include "tests/support/ordinary_user.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/usage_service.hpp"

Q_IMPORT_QML_PLUGIN(KORVANE_QmlPlugin)

using d3plot::gui::Converter;

namespace {

QString dataDir() { return QString::fromUtf8(MIROVELL_SHARED_DATA_DIR); }
QString shotDir() { return QString::fromUtf8(MIROVELL_BINARY_DIR) + "/tests/gui/screenshots"; }

// A copy of a real database in a writable folder (the shared data are read-only).
QString copyDatabase(const QString& name, const QString& into) {
  const QDir from(dataDir() + "/" + name);
  QDir().mkpath(into);
  for (const QString& f : from.entryList(QDir::Files)) QFile::copy(from.filePath(f), into + "/" + f);
  return into + "/d3plot";
}

// The visible item under `root` whose type name holds `typeFragment` and whose text (or file
// name, for the entries of a file dialog) is `text`.
QQuickItem* itemWithText(QQuickItem* root, const QString& text, const char* typeFragment) {
  if (!root || !root->isVisible()) return nullptr;
  const QString shown = root->property("fileName").isValid() ? root->property("fileName").toString()
                                                              : root->property("text").toString();
  if (shown == text && QString(root->metaObject()->className()).contains(typeFragment)) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* found = itemWithText(child, text, typeFragment)) return found;
  return nullptr;
}

QQuickItem* namedItem(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* found = namedItem(child, name)) return found;
  return nullptr;
}

QString dialogText(QObject* dialog) {
  return dialog->property("contentItem").value<QObject*>()->property("text").toString();
}

// Whether the log view shows the end of its text: scrolled to the end, and the last line's
// rectangle inside the part shown.
bool showsTheEnd(QQuickItem* view, QQuickItem* text, QString& why) {
  auto* flickable = view->property("contentItem").value<QQuickItem*>();
  const double y = flickable->property("contentY").toDouble();
  const double contentHeight = flickable->property("contentHeight").toDouble();
  const double height = flickable->height();
  QRectF last;
  QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, last),
                            Q_ARG(int, text->property("length").toInt()));
  why = QString("contentY %1, contentHeight %2, height %3, last line at %4..%5")
            .arg(y).arg(contentHeight).arg(height).arg(last.top()).arg(last.bottom());
  return height > 0 && qAbs(y - qMax(0.0, contentHeight - height)) < 1.5 && last.top() >= y - 0.5 &&
         last.bottom() <= y + height + 0.5;
}

// How many pixels of the scene's `rect` are as dark as text (the log's black on its grey).
int textPixels(const QImage& image, const QRect& rect) {
  int dark = 0;
  for (int y = rect.top(); y <= rect.bottom() && y < image.height(); ++y)
    for (int x = rect.left(); x <= rect.right() && x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 90) ++dark;
  return dark;
}

// Whether the log view draws its text: the window as drawn holds text in the view's part.
bool drawsText(QQuickWindow* window, QQuickItem* view, QString& why) {
  auto* flickable = view->property("contentItem").value<QQuickItem*>();
  const QRect area = flickable->mapRectToScene(QRectF(0, 0, flickable->width(), flickable->height())).toRect();
  const QImage image = window->grabWindow();
  const qreal ratio = image.devicePixelRatio();
  const QRect pixels(QPoint(int(area.left() * ratio), int(area.top() * ratio)),
                     QPoint(int(area.right() * ratio), int(area.bottom() * ratio)));
  const int dark = textPixels(image, pixels);
  why = QString("%1 text pixels in the log view at %2,%3 %4x%5").arg(dark).arg(area.x()).arg(area.y())
            .arg(area.width()).arg(area.height());
  return area.width() > 100 && dark > 500;
}

}  // namespace

class WindowFlowsTest : public QObject {
  Q_OBJECT

  guitest::PrivateHome* home_;
  std::unique_ptr<guitest::WarningCollector> warnings_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  std::unique_ptr<mirovell::test::UsageService> service_;
  QQuickWindow* window_ = nullptr;
  Converter* converter_ = nullptr;
  QTemporaryDir work_;

  QString documents(const QString& sub = {}) const { return home_->path(sub.isEmpty() ? "documents" : "documents/" + sub); }
  QQuickItem* item(const char* name) {
    QQuickItem* it = window_->findChild<QQuickItem*>(name);
    if (!it) it = namedItem(window_->contentItem(), name);
    if (!it) qFatal("no item named %s in the window", name);
    return it;
  }
  QObject* object(const char* name) {
    QObject* o = window_->findChild<QObject*>(name);
    if (!o) qFatal("no object named %s in the window", name);
    return o;
  }
  // The item named `name` in the header, content or footer of the dialog `dialog` (Qt's own
  // dialogs hold items of the same names).
  QQuickItem* dialogItem(const char* dialog, const char* name) {
    QObject* d = object(dialog);
    for (const char* part : {"header", "contentItem", "footer"})
      if (QQuickItem* found = namedItem(d->property(part).value<QQuickItem*>(), name)) return found;
    qFatal("no item named %s in %s", name, dialog);
  }
  void click(QQuickItem* it) {
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier,
                      it->mapToScene(QPointF(it->width() / 2, it->height() / 2)).toPoint());
  }
  void doubleClick(QQuickItem* it) {
    QTest::mouseDClick(window_, Qt::LeftButton, Qt::NoModifier,
                       it->mapToScene(QPointF(it->width() / 2, it->height() / 2)).toPoint());
  }
  // Open and done opening: Qt's file dialogs, which are no popups, have no "opened".
  bool opened(const char* dialog) {
    QObject* d = object(dialog);
    const char* state = d->property("opened").isValid() ? "opened" : "visible";
    return QTest::qWaitFor([d, state] { return d->property(state).toBool(); }, 10000);
  }
  bool closed(const char* dialog) {
    QObject* d = object(dialog);
    return QTest::qWaitFor([d] { return !d->property("visible").toBool(); }, 10000);
  }
  // Types into the item that has the keyboard focus, replacing what it holds (Latin-1 text).
  void typeOver(const QString& text) {
    QTest::keyClick(window_, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window_, Qt::Key_Backspace);
    for (const char c : text.toLatin1()) QTest::keyClick(window_, c);
  }
  void shoot(const QString& name) {
    QDir().mkpath(shotDir());
    QVERIFY(window_->grabWindow().save(shotDir() + "/" + name + ".png"));
  }
  void setShowLog(bool shown) {
    const char* tab = shown ? "expandButton" : "shrinkButton";
    if (item("showLogBox")->property("checked").toBool() == shown && !item(tab)->isVisible()) return;
    QTRY_VERIFY(item(tab)->isVisible());
    click(item(tab));
    QTRY_COMPARE(item("logPanel")->isVisible(), shown);
    QTRY_COMPARE(window_->width(), shown ? 900 : 416);
  }
  // A database the window has loaded: the shared one when it is there.
  std::optional<QString> loadDatabase(const QString& into) {
    if (!QFileInfo(dataDir()).isDir()) return std::nullopt;
    const QString file = copyDatabase("ansys_solid", into);
    QVariant ok;
    QMetaObject::invokeMethod(window_, "load", Q_RETURN_ARG(QVariant, ok), Q_ARG(QVariant, QUrl::fromLocalFile(file)));
    if (!ok.toBool()) qWarning("load failed: %s", qPrintable(converter_->err()));
    return ok.toBool() ? std::optional<QString>(file) : std::nullopt;
  }
  // Presses Convert for a conversion into `out` (a new folder) and waits for its end; true when
  // the message box said it succeeded (and was closed).
  bool convertInto(const QString& out) {
    if (!QDir().mkpath(out) || !converter_->setDestinationUrl(QUrl::fromLocalFile(out))) return false;
    if (!QTest::qWaitFor([&] { return item("convertButton")->isEnabled(); }, 5000)) return false;
    click(item("convertButton"));
    if (!QTest::qWaitFor([&] { return !converter_->running() && (object("messageDialog")->property("opened").toBool() ||
                                                                  object("errorDialog")->property("opened").toBool() ||
                                                                  object("overwriteDialog")->property("opened").toBool()); },
                         120000))
      return false;
    if (!object("messageDialog")->property("opened").toBool()) {
      qWarning("the conversion into %s failed: %s", qPrintable(out), qPrintable(converter_->err()));
      return false;
    }
    QTest::keyClick(window_, Qt::Key_Return);
    return closed("messageDialog");
  }
  // Clicks the up arrow of a spin box `times` times.
  void stepUp(QQuickItem* spinBox, int times) {
    auto* up = spinBox->property("up").value<QObject*>()->property("indicator").value<QQuickItem*>();
    for (int i = 0; i < times; ++i) click(up);
  }
  // Runs this test program again as an ordinary user with only the test function `function` (and
  // the check that Qt warned of nothing), in a home of that user's own: root writes into every
  // folder, so a folder that cannot be written is one only to another user. The child's failures
  // are this test's.
  void runAsOrdinaryUser(const char* function) {
    mirovell::test::TempDir home("gui-flows-home");
    mirovell::test::handToOrdinaryUser(home.path());
    mirovell::test::ProcessOptions options;
    options.ordinaryUser = true;
    options.workDir = home.path();
    options.environment = {{"HOME", home.path().string()}};
    const mirovell::test::ProcessResult result =
        mirovell::test::runProcess(QCoreApplication::applicationFilePath().toStdString(), {function, "noWarnings"}, options);
    // 127: the program could not be started as that user (a folder on its path closed to others).
    QVERIFY2(result.status == 0, ("status " + std::to_string(result.status) + "\n" + result.out + result.err).c_str());
    for (const QString& step : {QString(function), QString("noWarnings")})
      QVERIFY2(QString::fromStdString(result.out).contains("PASS   : WindowFlowsTest::" + step + "()"), result.out.c_str());
  }

 public:
  explicit WindowFlowsTest(guitest::PrivateHome* home) : home_(home) {}

 private slots:
  void initTestCase() {
    QVERIFY(work_.isValid());
    warnings_ = std::make_unique<guitest::WarningCollector>();
    if (!mirovell::test::UsageService::missingTools()) {
      QDir().mkpath(work_.filePath("service"));
      service_ = std::make_unique<mirovell::test::UsageService>(work_.filePath("service").toStdString());
    }
    d3plot::gui::usage::storeConsent(true);
    engine_ = std::make_unique<QQmlApplicationEngine>();
    d3plot::gui::prepareEngine(*engine_);
    engine_->load(QUrl(d3plot::gui::mainWindowUrl));
    QCOMPARE(engine_->rootObjects().size(), 1);
    window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
    QVERIFY(window_);
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    converter_ = window_->findChild<Converter*>("converter");
    QVERIFY(converter_);
  }

  // "Generate JSON": a folder chosen in Qt's save dialog, a name typed, Open pressed: the
  // template is in that folder under that name, the box and the log name it, and nothing is
  // written to the working folder.
  void templateGoesWhereTheDialogSays_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("pressReturn");
    // The first goes from the documents folder into "templates"; the others start there.
    QTest::newRow("name with suffix") << "template.json" << "template.json" << true;
    QTest::newRow("suffix added, Open clicked") << "mine" << "mine.json" << false;
    QTest::newRow("space in the name") << "two words.json" << "two words.json" << true;
  }
  void templateGoesWhereTheDialogSays() {
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QFETCH(bool, pressReturn);
    QVERIFY(QDir().mkpath(documents("templates")));
    const QString target = documents("templates/" + written);
    QFile::remove(target);
    const QStringList before = QDir::current().entryList(QDir::Files);

    if (!item("asciiBox")->property("checked").toBool()) click(item("asciiBox"));
    QTRY_VERIFY(item("generateButton")->isVisible());
    click(item("generateButton"));
    QVERIFY(opened("templateDialog"));
    QObject* dialog = object("templateDialog");
    // Into the folder as a user goes there: a double click on its entry.
    if (dialog->property("currentFolder").toUrl() != QUrl::fromLocalFile(documents("templates"))) {
      QQuickItem* entry = nullptr;
      QVERIFY(QTest::qWaitFor([&] { return (entry = itemWithText(window_->contentItem(), "templates", "Delegate")); }, 10000));
      doubleClick(entry);
      QTRY_COMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(documents("templates")));
    }
    QQuickItem* field = namedItem(window_->contentItem(), "fileNameTextField");
    QVERIFY(field && field->isVisible());
    click(field);
    QTRY_VERIFY(field->hasActiveFocus());
    typeOver(typed);
    QCOMPARE(field->property("text").toString(), typed);
    QQuickItem* accept = itemWithText(window_->contentItem(), "Open", "Button");
    QVERIFY(accept);
    // Qt's dialog takes the typed name when its editing ends: by Return, or when the click on
    // Open takes the focus.
    if (pressReturn) QTest::keyClick(window_, Qt::Key_Return);
    QTRY_VERIFY(accept->isEnabled());
    click(accept);

    QVERIFY2(opened("messageDialog"), qPrintable(converter_->err()));
    QCOMPARE(dialogText(object("messageDialog")),
             "Template JSON file for parsing ASCII data has been written to " + target + ".");
    QFile file(target);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(target));
    QVERIFY(QJsonDocument::fromJson(file.readAll()).object().contains("spcforc"));
    QCOMPARE(converter_->json(), target);
    QVERIFY(converter_->log().contains("# Generating JSON-template '" + target + "'\n"));
    QCOMPARE(QDir::current().entryList(QDir::Files), before);
    // Return closes the box.
    QTest::keyClick(window_, Qt::Key_Return);
    QVERIFY(closed("messageDialog"));
  }

  // Opened again, the save dialog is in the folder of the last template (not in the working
  // folder, where Qt's dialog would go), and proposes the usual name of a template.
  void templateDialogOpensWhereTheLastTemplateIs() {
    click(item("generateButton"));
    QVERIFY(opened("templateDialog"));
    QObject* dialog = object("templateDialog");
    QCOMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(documents("templates")));
    QQuickItem* field = namedItem(window_->contentItem(), "fileNameTextField");
    QCOMPARE(field->property("text").toString(), QString("ls-dyna-ascii.json"));
    QMetaObject::invokeMethod(dialog, "reject");
    QVERIFY(closed("templateDialog"));
  }

  // A file that exists (a parameter file edited by hand) is written over only after a Yes:
  // Enter answers No and keeps it.
  void templateOverAnExistingFileAsks() {
    const QString target = documents("templates/own-params.json");
    const QByteArray own = "{\"spcforc\": {\"file\": \"MINE\"}}";
    {
      QFile f(target);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(own);
    }
    const QString before = converter_->json();
    for (const bool yes : {false, true}) {
      click(item("generateButton"));
      QVERIFY(opened("templateDialog"));
      QQuickItem* field = namedItem(window_->contentItem(), "fileNameTextField");
      click(field);
      QTRY_VERIFY(field->hasActiveFocus());
      typeOver("own-params.json");
      QTest::keyClick(window_, Qt::Key_Return);
      QQuickItem* accept = itemWithText(window_->contentItem(), "Open", "Button");
      QVERIFY(accept);
      QTRY_VERIFY(accept->isEnabled());
      click(accept);
      QVERIFY(opened("templateOverwriteDialog"));
      QCOMPARE(dialogText(object("templateOverwriteDialog")),
               target + " exists already.\n\nWrite the JSON template over it?");
      QCOMPARE(converter_->json(), before);
      if (yes) {
        QQuickItem* button = itemWithText(window_->contentItem(), "Yes", "Button");
        QVERIFY(button);
        click(button);
      } else {
        QTest::keyClick(window_, Qt::Key_Return);
      }
      QVERIFY(closed("templateOverwriteDialog"));
      QFile f(target);
      QVERIFY(f.open(QIODevice::ReadOnly));
      if (!yes) {
        QCOMPARE(f.readAll(), own);
        QTest::qWait(100);
        QVERIFY(!object("messageDialog")->property("visible").toBool());
        QCOMPARE(converter_->json(), before);
        continue;
      }
      QCOMPARE(QJsonDocument::fromJson(f.readAll()).object()["spcforc"].toObject()["file"].toString(),
               QString("SPCFORCE"));
      QVERIFY(opened("messageDialog"));
      QCOMPARE(dialogText(object("messageDialog")),
               "Template JSON file for parsing ASCII data has been written to " + target + ".");
      QCOMPARE(converter_->json(), target);
      QTest::keyClick(window_, Qt::Key_Return);
      QVERIFY(closed("messageDialog"));
    }
  }

  // A file name the dialog could not hand over is refused with a box, and nothing is written.
  void templateWithoutAFileIsRefused() {
    const QString before = converter_->json();
    QVariant ok;
    QMetaObject::invokeMethod(window_, "generate", Q_RETURN_ARG(QVariant, ok), Q_ARG(QVariant, QUrl()),
                              Q_ARG(QVariant, false));
    QVERIFY(!ok.toBool());
    QVERIFY(opened("errorDialog"));
    QCOMPARE(dialogText(object("errorDialog")), QString("No JSON file was chosen.\n"));
    QCOMPARE(converter_->json(), before);
    QVERIFY(!QFileInfo::exists("default.ascii.parameter.json"));
    QTest::keyClick(window_, Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(closed("errorDialog"));
    // The converter on its own refuses a template without a file as well.
    Converter bare;
    QVERIFY(!bare.generate());
    QCOMPARE(bare.err(), QString("No file was chosen for the JSON template.\n"));
  }

  // "ASCII...": a file clicked in Qt's open dialog becomes the parameter file of the conversion.
  void parameterFileFromTheOpenDialog() {
    const QString params = documents("params/own.json");
    QVERIFY(QDir().mkpath(documents("params")));
    {
      QFile f(params);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("{}");
    }
    converter_->setProperty("json", "");
    click(item("asciiButton"));
    QVERIFY(opened("jsonDialog"));
    QObject* dialog = object("jsonDialog");
    // Without a parameter file yet, the dialog starts in the documents folder.
    QCOMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(documents()));
    QQuickItem* entry = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (entry = itemWithText(window_->contentItem(), "params", "Delegate")); }, 10000));
    doubleClick(entry);
    QVERIFY(QTest::qWaitFor([&] { return (entry = itemWithText(window_->contentItem(), "own.json", "Delegate")); }, 10000));
    click(entry);
    QQuickItem* accept = itemWithText(window_->contentItem(), "Open", "Button");
    QVERIFY(accept);
    QTRY_VERIFY(accept->isEnabled());
    click(accept);
    QVERIFY(closed("jsonDialog"));
    QCOMPARE(converter_->json(), params);
    QCOMPARE(converter_->options()->addon(), params);
    QCOMPARE(item("jsonLabel")->property("text").toString(), params);
    click(item("asciiBox"));
    QTRY_COMPARE(converter_->options()->addon(), QString());
  }

  // The log pane shows the end of the log: opened after a conversion in the compact window, and
  // while text is added to it.
  void logPaneShowsTheEnd_data() {
    QTest::addColumn<bool>("showLogChecked");
    // Compact with "Show log" off, and compact with it on (the pane there, but of no width).
    QTest::newRow("log closed") << false;
    QTest::newRow("show log on, window compact") << true;
  }
  void logPaneShowsTheEnd() {
    QFETCH(bool, showLogChecked);
    QString why;
    setShowLog(false);
    if (showLogChecked) {
      click(item("showLogBox"));
      QTRY_VERIFY(item("showLogBox")->property("checked").toBool());
      QCOMPARE(window_->width(), 416);
    }
    converter_->options()->setVerbose(true);
    const auto file = loadDatabase(work_.filePath("log-db"));
    if (!file) QSKIP("shared databases not found");
    const QString out = work_.filePath(showLogChecked ? "log-out-shown" : "log-out-closed");
    QVERIFY(QDir().mkpath(out));
    QVERIFY(converter_->setDestinationUrl(QUrl::fromLocalFile(out)));
    if (service_) {
      QTRY_VERIFY(item("convertButton")->isEnabled());
      click(item("convertButton"));
      QVERIFY(QTest::qWaitFor([&] { return converter_->property("running").toBool() == false &&
                                           (object("messageDialog")->property("opened").toBool() ||
                                            object("errorDialog")->property("opened").toBool() ||
                                            object("overwriteDialog")->property("opened").toBool()); },
                              120000));
      QVERIFY2(object("messageDialog")->property("opened").toBool(), qPrintable(converter_->err()));
      QQuickItem* ok = itemWithText(window_->contentItem(), "OK", "Button");
      QVERIFY(ok);
      click(ok);
      QVERIFY(closed("messageDialog"));
    }
    QQuickItem* view = item("logView");
    QQuickItem* text = item("logText");
    QCOMPARE(text->property("text").toString(), converter_->log());
    setShowLog(true);
    QTRY_VERIFY2(showsTheEnd(view, text, why), qPrintable(why));
    QTRY_VERIFY2(drawsText(window_, view, why), qPrintable(why));
    auto* flickable = view->property("contentItem").value<QQuickItem*>();
    QVERIFY2(flickable->property("contentHeight").toDouble() > flickable->height(),
             "the log is too short to tell the end from the start");
    shoot("log-pane-opened");
    // Scrolled up by the user, then text is added: the end again.
    flickable->setProperty("contentY", 0);
    QVERIFY(!showsTheEnd(view, text, why));
    QVariant ok;
    QMetaObject::invokeMethod(window_, "load", Q_RETURN_ARG(QVariant, ok), Q_ARG(QVariant, QUrl::fromLocalFile(*file)));
    QVERIFY(ok.toBool());
    QTRY_VERIFY2(showsTheEnd(view, text, why), qPrintable(why));
    QTRY_VERIFY2(drawsText(window_, view, why), qPrintable(why));
    // Closed, text added, opened again.
    setShowLog(false);
    QMetaObject::invokeMethod(window_, "load", Q_RETURN_ARG(QVariant, ok), Q_ARG(QVariant, QUrl::fromLocalFile(*file)));
    setShowLog(true);
    QTRY_VERIFY2(showsTheEnd(view, text, why), qPrintable(why));
    QTRY_VERIFY2(drawsText(window_, view, why), qPrintable(why));
    setShowLog(false);
    converter_->options()->setVerbose(false);
  }

  // An output name that holds a path is refused under the field while it is there: Convert is
  // disabled, and the converter refuses to run.
  void outputNameWithAPath_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("refused");
    QTest::newRow("parent folder") << "../escape" << true;
    QTest::newRow("sub folder") << "sub/name" << true;
    QTest::newRow("absolute") << "/tmp/name" << true;
    QTest::newRow("backslash") << "..\\escape" << true;
    QTest::newRow("dot") << "." << true;
    QTest::newRow("dot dot") << ".." << true;
    QTest::newRow("dots inside") << "a..b.c" << false;
    QTest::newRow("leading dots") << "..name" << false;
  }
  void outputNameWithAPath() {
    QFETCH(QString, name);
    QFETCH(bool, refused);
    const QString root = work_.filePath("names");
    QVERIFY(QDir().mkpath(root + "/in"));
    QVERIFY(QDir().mkpath(root + "/out"));
    {
      QFile f(root + "/in/model");
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("bytes");
    }
    QVERIFY(converter_->setFileUrl(QUrl::fromLocalFile(root + "/in/model")));
    QVERIFY(converter_->setDestinationUrl(QUrl::fromLocalFile(root + "/out")));
    QTRY_VERIFY(item("convertButton")->isEnabled());

    QQuickItem* field = item("outputName");
    QQuickItem* problem = item("outputNameProblem");
    // The next row starts with a usable name again, whatever fails here.
    const auto restore = qScopeGuard([&] {
      field->setProperty("text", "model");
      converter_->setBaseName("model");
    });
    click(field);
    QTRY_VERIFY(field->hasActiveFocus());
    typeOver(name);
    QCOMPARE(field->property("text").toString(), name);
    // While it is typed, before editing ends.
    QCOMPARE(problem->isVisible(), refused);
    QCOMPARE(item("convertButton")->isEnabled(), !refused);
    QTest::keyClick(window_, Qt::Key_Return);
    QCOMPARE(converter_->baseName(), name);
    QCOMPARE(converter_->valid(), !refused);
    QCOMPARE(item("convertButton")->isEnabled(), !refused);
    if (refused) {
      const QString text = problem->property("text").toString();
      QVERIFY2(text.startsWith("The output name \"" + name + "\""), qPrintable(text));
      QVERIFY(text.contains(name.contains('/') || name.contains('\\') ? "path separator" : "names a folder"));
      // The line lies inside the window, under the field, once the layout has placed it.
      const auto scene = [](QQuickItem* it) { return it->mapRectToScene(QRectF(0, 0, it->width(), it->height())); };
      QTRY_VERIFY(scene(problem).top() >= scene(field).bottom() && scene(problem).height() > 0);
      QVERIFY(scene(problem).bottom() <= window_->height());
      shoot("output-name-refused");
      // Ctrl+Return does not start it either, and the converter refuses on its own.
      QTest::keyClick(window_, Qt::Key_Return, Qt::ControlModifier);
      QVERIFY(!converter_->running());
      QVERIFY(!converter_->run());
      QVERIFY2(converter_->err().contains(text), qPrintable(converter_->err()));
      QVERIFY(!converter_->running());
      QCOMPARE(QDir(root).entryList(QDir::Files), QStringList());
      QCOMPARE(QDir(root + "/out").entryList(QDir::Files), QStringList());
    } else {
      QVERIFY(!problem->isVisible());
    }
    typeOver("model");
    QTest::keyClick(window_, Qt::Key_Return);
    QTRY_VERIFY(!problem->isVisible());
    QVERIFY(item("convertButton")->isEnabled());
  }

  // Enter presses the default button: OK in the message and error boxes, No in the question
  // before output is written over, which then starts nothing.
  void enterPressesTheDefaultButton_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("accepts");
    QTest::newRow("message, Return") << "messageDialog" << int(Qt::Key_Return) << true;
    QTest::newRow("message, keypad Enter") << "messageDialog" << int(Qt::Key_Enter) << true;
    QTest::newRow("error, Return") << "errorDialog" << int(Qt::Key_Return) << true;
    QTest::newRow("error, keypad Enter") << "errorDialog" << int(Qt::Key_Enter) << true;
    QTest::newRow("overwrite, Return") << "overwriteDialog" << int(Qt::Key_Return) << false;
    QTest::newRow("overwrite, keypad Enter") << "overwriteDialog" << int(Qt::Key_Enter) << false;
  }
  void enterPressesTheDefaultButton() {
    QFETCH(QString, dialog);
    QFETCH(int, key);
    QFETCH(bool, accepts);
    const QByteArray name = dialog.toUtf8();
    QObject* box = object(name.constData());
    QSignalSpy accepted(box, SIGNAL(accepted()));
    QSignalSpy rejected(box, SIGNAL(rejected()));
    QSignalSpy running(converter_, &Converter::runningChanged);
    if (dialog == "overwriteDialog") {
      // Output of the same name in the export folder: Convert asks first.
      const QString root = work_.filePath("overwrite");
      QVERIFY(QDir().mkpath(root));
      {
        QFile f(root + "/model");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("bytes");
        QFile h5(root + "/model.h5");
        QVERIFY(h5.open(QIODevice::WriteOnly));
        h5.write("earlier output");
      }
      QVERIFY(converter_->setFileUrl(QUrl::fromLocalFile(root + "/model")));
      QVERIFY(converter_->setDestinationUrl(QUrl::fromLocalFile(root)));
      QVERIFY(converter_->setBaseName("model"));
      QTRY_VERIFY(item("convertButton")->isEnabled());
      click(item("convertButton"));
    } else if (dialog == "messageDialog") {
      QMetaObject::invokeMethod(window_, "showMessage", Q_ARG(QVariant, "A message."));
    } else {
      QMetaObject::invokeMethod(window_, "showError");
    }
    QVERIFY(opened(name.constData()));
    auto* footer = box->property("footer").value<QObject*>();
    QVERIFY(footer);
    const QString defaultText = accepts ? (dialog == "overwriteDialog" ? "Yes" : "OK") : "No";
    QQuickItem* defaultButton = itemWithText(window_->contentItem(), defaultText, "Button");
    QVERIFY(defaultButton);
    QVERIFY(defaultButton->property("highlighted").toBool());
    shoot(dialog + "-default-button");
    QTest::keyClick(window_, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QVERIFY(closed(name.constData()));
    QCOMPARE(accepted.count(), accepts ? 1 : 0);
    QCOMPARE(rejected.count(), accepts ? 0 : 1);
    if (dialog == "overwriteDialog") {
      QTest::qWait(200);
      QCOMPARE(running.count(), 0);
      QFile h5(work_.filePath("overwrite/model.h5"));
      QVERIFY(h5.open(QIODevice::ReadOnly));
      QCOMPARE(h5.readAll(), QByteArray("earlier output"));
    }
  }

  // The export folder is checked again at Convert and when the window comes back into use, not
  // only when it is chosen: gone after the choice, Convert reports it; back again, Convert is
  // enabled once the window is active again, without choosing the folder anew.
  void exportFolderCheckedAgain() {
    const QString root = work_.filePath("recheck");
    QVERIFY(QDir().mkpath(root + "/out"));
    {
      QFile f(root + "/model");
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("bytes");
    }
    QVERIFY(converter_->setFileUrl(QUrl::fromLocalFile(root + "/model")));
    QVERIFY(converter_->setBaseName("model"));
    QVERIFY(converter_->setDestinationUrl(QUrl::fromLocalFile(root + "/out")));
    QTRY_VERIFY(item("convertButton")->isEnabled());
    // No field is being edited (its end would check the inputs before the click arrives).
    QMetaObject::invokeMethod(item("loadButton"), "forceActiveFocus");

    // Gone after the choice: Convert says so in the error box, and is disabled then.
    QVERIFY(QDir(root).rename("out", "moved"));
    click(item("convertButton"));
    QVERIFY(opened("errorDialog"));
    QCOMPARE(dialogText(object("errorDialog")), root + "/out is not accesible\n" + root + "/out is not writable\n");
    QTest::keyClick(window_, Qt::Key_Return);
    QVERIFY(closed("errorDialog"));
    QVERIFY(!item("convertButton")->isEnabled());

    // Back again: another window in front, then this one again.
    QVERIFY(QDir(root).rename("moved", "out"));
    QWindow other;
    other.resize(100, 100);
    other.show();
    other.requestActivate();
    // An X server without a window manager may not hand the focus back and forth.
    if (!QTest::qWaitFor([&] { return !window_->isActive(); }, 5000))
      QSKIP("the platform does not move the activation between windows");
    QVERIFY(!item("convertButton")->isEnabled());
    window_->requestActivate();
    if (!QTest::qWaitForWindowActive(window_)) QSKIP("the platform does not activate the window again");
    QTRY_VERIFY(item("convertButton")->isEnabled());
    QCOMPARE(converter_->destination(), root + "/out");
    other.close();
  }

  // An export folder chosen while it cannot be written: the box says so once, in the window's own
  // words; the folder stays the choice, and once writable it is taken by the next check without
  // being chosen anew. As root, the test program runs this step again as an ordinary user.
  void lockedExportFolderIsTakenOnceWritable() {
    if (geteuid() == 0) {
      runAsOrdinaryUser("lockedExportFolderIsTakenOnceWritable");
      return;
    }
    const QString root = work_.filePath("locked-choice");
    prepareNameTest(root);
    // No field is being edited (its end would check the inputs before the click arrives).
    QMetaObject::invokeMethod(item("loadButton"), "forceActiveFocus");
    const QString locked = root + "/locked";
    QVERIFY(QDir().mkpath(locked));
    QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QVariant ok;
    QMetaObject::invokeMethod(window_, "setDir", Q_RETURN_ARG(QVariant, ok), Q_ARG(QVariant, QUrl::fromLocalFile(locked)));
    QVERIFY(!ok.toBool());
    QVERIFY(opened("errorDialog"));
    QCOMPARE(dialogText(object("errorDialog")), "Destination directory " + locked + " is not writable.\n");
    QTest::keyClick(window_, Qt::Key_Return);
    QVERIFY(closed("errorDialog"));
    QCOMPARE(converter_->destination(), locked);
    QCOMPARE(item("destinationLabel")->property("text").toString(), locked);
    QVERIFY(!item("convertButton")->isEnabled());
    // Convert names it too, once.
    QVERIFY(!converter_->run());
    QCOMPARE(converter_->err(), locked + " is not writable\n");
    QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // What the window does when it is activated.
    QMetaObject::invokeMethod(converter_, "recheck");
    QTRY_VERIFY(item("convertButton")->isEnabled());
    QCOMPARE(converter_->destination(), locked);
  }

  // "Limit time steps" unticked converts every state, whatever the boxes hold; ticked again, the
  // range the boxes show. A real database of 22 states, the first box moved to 5 by its arrow.
  void unlimitedRangeConvertsEveryState() {
    if (!service_) QSKIP("the stand-in usage service cannot run here");
    const auto file = loadDatabase(work_.filePath("range-db"));
    if (!file) QSKIP("shared databases not found");
    QCOMPARE(converter_->timeSteps(), 22);
    QQuickItem* box = item("limitBox");
    QQuickItem* first = item("firstStep");
    QQuickItem* last = item("lastStep");
    QVERIFY(!box->property("checked").toBool());
    click(box);
    QTRY_VERIFY(first->isVisible() && last->isVisible());
    QCOMPARE(last->property("value").toInt(), 21);
    stepUp(first, 5);
    QCOMPARE(first->property("value").toInt(), 5);
    QCOMPARE(converter_->options()->beginStep(), 5);
    QCOMPARE(converter_->options()->endStep(), 21);
    shoot("range-limited");

    click(box);
    QTRY_VERIFY(!first->isVisible());
    QCOMPARE(converter_->options()->beginStep(), 0);
    QCOMPARE(converter_->options()->endStep(), -1);
    const QString all = work_.filePath("range-all");
    QVERIFY(convertInto(all));
    QVERIFY2(converter_->log().contains("  -- state range: [0:21]\n"), qPrintable(converter_->log()));
    QString why;
    QCOMPARE(guitest::readableSteps(all, "d3plot", why), 22);

    // Ticked again: both boxes' values, as they still show them.
    click(box);
    QTRY_VERIFY(first->isVisible());
    QCOMPARE(first->property("value").toInt(), 5);
    QCOMPARE(converter_->options()->beginStep(), 5);
    QCOMPARE(converter_->options()->endStep(), 21);
    const QString limited = work_.filePath("range-limited");
    QVERIFY(convertInto(limited));
    QVERIFY2(converter_->log().contains("  -- state range: [5:21]\n"), qPrintable(converter_->log()));
    QCOMPARE(guitest::readableSteps(limited, "d3plot", why), 17);
    // The limited run's states are the full run's from state 5 on: the full one holds states 0 to 4.
    const auto times = [](const QString& dir) {
      std::vector<double> t;
      for (const outcheck::Step& step : outcheck::parseXdmf((dir + "/" + QDir(dir).entryList({"d3plot.*.xdmf"}).first()).toStdString()).steps)
        t.push_back(step.time.value_or(-1));
      return t;
    };
    const std::vector<double> full = times(all);
    QCOMPARE(std::vector<double>(full.begin() + 5, full.end()), times(limited));
    QCOMPARE(full.front(), 0.0);
    QVERIFY(full[4] < full[5]);
    click(box);
    QTRY_VERIFY(!first->isVisible());
    QCOMPARE(converter_->options()->beginStep(), 0);
  }

  // At its minimum size, with every optional control shown, every control lies inside the
  // window; a resize below the minimum is taken back.
  void minimumSizeHoldsEveryControl() {
    setShowLog(false);
    if (!item("asciiBox")->property("checked").toBool()) click(item("asciiBox"));
    if (!item("limitBox")->property("checked").toBool()) click(item("limitBox"));
    item("outputName")->setProperty("text", "../escape");
    QTRY_VERIFY(item("outputNameProblem")->isVisible());
    const int neededHeight = window_->property("neededHeight").toInt();
    QVERIFY(neededHeight > 300);
    QCOMPARE(window_->minimumHeight(), qMax(670, neededHeight));
    QCOMPARE(window_->minimumWidth(), 416);

    window_->resize(300, 300);
    QTRY_COMPARE(window_->size(), window_->minimumSize());
    QTest::qWait(100);
    QCOMPARE(window_->size(), window_->minimumSize());
    const QRectF inside(0, 0, window_->width(), window_->height());
    for (const char* name : {"loadButton", "fileLabel", "asciiButton", "jsonLabel", "exportButton", "destinationLabel",
                             "outputName", "outputNameProblem", "asciiBox", "generateButton", "verboseBox", "splitBox",
                             "postProcessBox", "gPointsBox", "limitBox", "firstStep", "lastStep", "showLogBox",
                             "convertButton", "expandButton"}) {
      QQuickItem* it = item(name);
      QVERIFY2(it->isVisible(), name);
      const QRectF r = it->mapRectToScene(QRectF(0, 0, it->width(), it->height()));
      QVERIFY2(r.width() > 0 && r.height() > 0 && inside.contains(r),
               qPrintable(QString("%1 at %2,%3 %4x%5 in %6x%7").arg(name).arg(r.x()).arg(r.y()).arg(r.width())
                              .arg(r.height()).arg(inside.width()).arg(inside.height())));
    }
    shoot("minimum-size");
    item("outputName")->setProperty("text", "model");
    click(item("limitBox"));
    click(item("asciiBox"));
  }

  // A name typed into the location bar of Qt's save dialog (Ctrl+L) arrives relative: the
  // template goes into the folder the dialog shows, never into the working folder, and the box
  // names it in full. Also after a folder was typed there first (the bar, hidden again, keeps
  // the keyboard, so the name typed next goes through it too).
  void templateNameTypedInTheLocationBar_data() {
    QTest::addColumn<QString>("folderFirst");  // typed into the bar before the name, or empty
    QTest::addColumn<QString>("typed");
    QTest::newRow("name") << QString() << "viabar.json";
    QTest::newRow("folder, then name") << "elsewhere" << "later.json";
  }
  void templateNameTypedInTheLocationBar() {
    QFETCH(QString, folderFirst);
    QFETCH(QString, typed);
    QVERIFY(QDir().mkpath(documents("templates")));
    QVERIFY(QDir().mkpath(documents("elsewhere")));
    const QString target = documents((folderFirst.isEmpty() ? "templates/" : folderFirst + "/") + typed);
    QFile::remove(target);
    converter_->setProperty("json", documents("templates/template.json"));
    const QStringList before = QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    if (!item("asciiBox")->property("checked").toBool()) click(item("asciiBox"));
    QTRY_VERIFY(item("generateButton")->isVisible());
    click(item("generateButton"));
    QVERIFY(opened("templateDialog"));
    QObject* dialog = object("templateDialog");
    QCOMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(documents("templates")));
    QTest::keyClick(window_, Qt::Key_L, Qt::ControlModifier);
    if (!folderFirst.isEmpty()) {
      typeOver(documents(folderFirst));
      QTest::keyClick(window_, Qt::Key_Return);
      QTRY_COMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(documents(folderFirst)));
    }
    typeOver(typed);
    QTest::keyClick(window_, Qt::Key_Return);
    // Where the name went to the dialog's own field instead, Open takes it.
    if (!QTest::qWaitFor([&] { return !dialog->property("visible").toBool(); }, 1000)) {
      QQuickItem* accept = itemWithText(window_->contentItem(), "Open", "Button");
      QVERIFY(accept);
      click(accept);
    }
    QVERIFY2(opened("messageDialog"), qPrintable(converter_->err()));
    QCOMPARE(dialogText(object("messageDialog")),
             "Template JSON file for parsing ASCII data has been written to " + target + ".");
    QVERIFY2(QFileInfo(target).isFile(), qPrintable(target));
    QCOMPARE(converter_->json(), target);
    QCOMPARE(item("jsonLabel")->property("text").toString(), target);
    QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    QTest::keyClick(window_, Qt::Key_Return);
    QVERIFY(closed("messageDialog"));
  }

  // "ASCII...": a name typed into the location bar is the file of that name in the folder the
  // dialog shows, not the working folder's; where that folder has none, a box says so and the
  // earlier parameter file stays.
  void parameterFileTypedInTheLocationBar_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("inFolder");  // whether the dialog's folder has it (the working folder has both)
    QTest::newRow("in both folders") << "params.json" << true;
    QTest::newRow("only in the working folder") << "cwd-only.json" << false;
  }
  void parameterFileTypedInTheLocationBar() {
    QFETCH(QString, typed);
    QFETCH(bool, inFolder);
    QVERIFY(QDir().mkpath(documents("params")));
    const QString earlier = documents("params/own.json");
    for (const QString& file : {earlier, QDir::current().filePath("params.json"), QDir::current().filePath("cwd-only.json"),
                                documents("params/params.json")}) {
      QFile f(file);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("{}");
    }
    if (!item("asciiBox")->property("checked").toBool()) click(item("asciiBox"));
    QVariant ok;
    QMetaObject::invokeMethod(window_, "json", Q_RETURN_ARG(QVariant, ok), Q_ARG(QVariant, QUrl::fromLocalFile(earlier)));
    QVERIFY(ok.toBool());
    click(item("asciiButton"));
    QVERIFY(opened("jsonDialog"));
    QObject* dialog = object("jsonDialog");
    QCOMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(documents("params")));
    QTest::keyClick(window_, Qt::Key_L, Qt::ControlModifier);
    typeOver(typed);
    QTest::keyClick(window_, Qt::Key_Return);
    QVERIFY(closed("jsonDialog"));
    const QString inDialogsFolder = documents("params/" + typed);
    if (inFolder) {
      QCOMPARE(converter_->json(), inDialogsFolder);
      QCOMPARE(converter_->options()->addon(), inDialogsFolder);
    } else {
      QVERIFY(opened("errorDialog"));
      QCOMPARE(dialogText(object("errorDialog")),
               inDialogsFolder + " is no file: choose the parameter file in the dialog's list, or type its full path.\n");
      QTest::keyClick(window_, Qt::Key_Return);
      QVERIFY(closed("errorDialog"));
      QCOMPARE(converter_->json(), earlier);
      QCOMPARE(converter_->options()->addon(), earlier);
    }
    QCOMPARE(item("jsonLabel")->property("text").toString(), converter_->json());
  }

  // "Load...": a relative path typed into the location bar is read in the folder the dialog
  // shows: the file there is loaded (here one that is no database, so the box says why), and
  // where that folder has none the box names the full path looked for; the working folder's file
  // of that name is never taken.
  void databaseTypedInTheLocationBar_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("inFolder");  // whether the dialog's folder has it (the working folder has both)
    QTest::newRow("in both folders") << "model" << true;
    QTest::newRow("only in the working folder") << "cwd-only" << false;
  }
  void databaseTypedInTheLocationBar() {
    QFETCH(QString, typed);
    QFETCH(bool, inFolder);
    QVERIFY(QDir().mkpath(documents("db")));
    for (const QString& file : {documents("db/model"), QDir::current().filePath("model"), QDir::current().filePath("cwd-only")}) {
      QFile f(file);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("not a database");
    }
    // The dialog opens in the folder of the database chosen last.
    QVERIFY(converter_->setFileUrl(QUrl::fromLocalFile(documents("db/model"))));
    QObject* dialog = object("loadDialog");
    QTest::keyClick(window_, Qt::Key_O, Qt::ControlModifier);
    QVERIFY(opened("loadDialog"));
    QTRY_COMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(documents("db")));
    QTest::keyClick(window_, Qt::Key_L, Qt::ControlModifier);
    typeOver(typed);
    QTest::keyClick(window_, Qt::Key_Return);
    QVERIFY(closed("loadDialog"));
    QVERIFY(opened("errorDialog"));
    const QString text = dialogText(object("errorDialog"));
    const QString looked = documents("db/" + typed);
    if (inFolder) {
      QVERIFY2(text.startsWith("The file could not get loaded. An error occured.\n"), qPrintable(text));
      QCOMPARE(converter_->file(), looked);
    } else {
      QVERIFY2(text.startsWith("File " + looked + " not valid\n"), qPrintable(text));
      QCOMPARE(converter_->file(), QString());
    }
    QTest::keyClick(window_, Qt::Key_Return);
    QVERIFY(closed("errorDialog"));
  }

  // "Export to...": a relative path typed into the path field is a folder inside the one shown,
  // and Enter on it again chooses it; the working folder's folder of that name is not taken.
  void exportFolderTypedRelative() {
    QVERIFY(QDir().mkpath(documents("exports/rel")));
    QVERIFY(QDir().mkpath(QDir::current().filePath("rel")));
    QVERIFY(converter_->setDestinationUrl(QUrl::fromLocalFile(documents("exports"))));
    click(item("exportButton"));
    QVERIFY(opened("exportDialog"));
    QQuickItem* field = item("pathField");
    QTRY_VERIFY(field->hasActiveFocus());
    typeOver("rel");
    QTest::keyClick(window_, Qt::Key_Return);
    QTRY_COMPARE(object("exportDialog")->property("currentFolder").toUrl(), QUrl::fromLocalFile(documents("exports/rel")));
    QCOMPARE(field->property("text").toString(), documents("exports/rel"));
    QTest::keyClick(window_, Qt::Key_Return);
    QVERIFY(closed("exportDialog"));
    QCOMPARE(converter_->destination(), documents("exports/rel"));
    QCOMPARE(item("destinationLabel")->property("text").toString(), documents("exports/rel"));
    // Up and over, relative as well; a folder that is not there is said in the dialog.
    click(item("exportButton"));
    QVERIFY(opened("exportDialog"));
    QTRY_VERIFY(field->hasActiveFocus());
    typeOver("../nowhere");
    QTest::keyClick(window_, Qt::Key_Return);
    QTRY_COMPARE(item("problemLabel")->property("text").toString(),
                 documents("exports/rel") + "/../nowhere is not a folder.");
    QMetaObject::invokeMethod(object("exportDialog"), "reject");
    QVERIFY(closed("exportDialog"));
    QCOMPARE(converter_->destination(), documents("exports/rel"));
  }

  // The window's inputs for the name tests: a file (not read), an export folder, a name.
  void prepareNameTest(const QString& root) {
    QVERIFY(QDir().mkpath(root + "/out"));
    {
      QFile f(root + "/model");
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("bytes");
    }
    QVERIFY(converter_->setFileUrl(QUrl::fromLocalFile(root + "/model")));
    QVERIFY(converter_->setDestinationUrl(QUrl::fromLocalFile(root + "/out")));
    QTRY_VERIFY(item("convertButton")->isEnabled());
  }

  // Ctrl+Enter while the output name is still being typed: the name in the field is the one
  // checked for files to write over and converted under, not the one accepted before.
  void ctrlEnterTakesTheNameInTheField() {
    const QString root = work_.filePath("ctrl-enter");
    prepareNameTest(root);
    for (const char* name : {"/out/other.h5", "/out/model.h5"}) {
      QFile h5(root + name);
      QVERIFY(h5.open(QIODevice::WriteOnly));
      h5.write("earlier output");
    }
    QQuickItem* field = item("outputName");
    click(field);
    QTRY_VERIFY(field->hasActiveFocus());
    typeOver("good");
    QTest::keyClick(window_, Qt::Key_Return);
    QCOMPARE(converter_->baseName(), QString("good"));
    typeOver("other");
    QVERIFY(field->hasActiveFocus());
    QTest::keyClick(window_, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(converter_->baseName(), QString("other"));
    QVERIFY(opened("overwriteDialog"));
    QCOMPARE(dialogText(object("overwriteDialog")),
             root + "/out already holds output files named other:\nother.h5\n\nConvert and overwrite them?");
    QTest::keyClick(window_, Qt::Key_Return);
    QVERIFY(closed("overwriteDialog"));
    QVERIFY(!converter_->running());
    // Emptied, the field gives the database's own name back at Ctrl+Enter.
    click(field);
    typeOver("");
    QTest::keyClick(window_, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(converter_->baseName(), QString("model"));
    QVERIFY(opened("overwriteDialog"));
    QVERIFY(dialogText(object("overwriteDialog")).startsWith(root + "/out already holds output files named model:\n"));
    QTest::keyClick(window_, Qt::Key_Return);
    QVERIFY(closed("overwriteDialog"));
    QTRY_COMPARE(field->property("text").toString(), QString("model"));
    QVERIFY(!converter_->running());
    QCOMPARE(QDir(root + "/out").entryList(QDir::Files), QStringList({"model.h5", "other.h5"}));
  }

  // A refused name corrected in the field: Convert follows the field's text at once, without
  // Enter or Tab.
  void correctedNameEnablesConvertAtOnce() {
    prepareNameTest(work_.filePath("corrected"));
    QQuickItem* field = item("outputName");
    click(field);
    QTRY_VERIFY(field->hasActiveFocus());
    typeOver("../escape");
    QTest::keyClick(window_, Qt::Key_Return);
    QVERIFY(item("outputNameProblem")->isVisible());
    QVERIFY(!converter_->valid());
    QVERIFY(!item("convertButton")->isEnabled());
    typeOver("good");
    QVERIFY(field->hasActiveFocus());
    QVERIFY(!item("outputNameProblem")->isVisible());
    QCOMPARE(converter_->baseName(), QString("good"));
    QVERIFY(converter_->valid());
    QVERIFY(item("convertButton")->isEnabled());
    // While a refused one is typed, the converter keeps the last usable name.
    typeOver("sub/x");
    QVERIFY(!item("convertButton")->isEnabled());
    QCOMPARE(converter_->baseName(), QString("sub"));
    typeOver("model");
    QTest::keyClick(window_, Qt::Key_Return);
  }

  // A template that cannot be written (its folder lies below a file) is said in the box, and the
  // parameter file chosen before stays the one shown and used.
  void failedTemplateKeepsTheParameterFile() {
    const QString earlier = documents("params/kept.json");
    QVERIFY(QDir().mkpath(documents("params")));
    {
      QFile f(earlier);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("{}");
    }
    if (!item("asciiBox")->property("checked").toBool()) click(item("asciiBox"));
    QVariant ok;
    QMetaObject::invokeMethod(window_, "json", Q_RETURN_ARG(QVariant, ok), Q_ARG(QVariant, QUrl::fromLocalFile(earlier)));
    QVERIFY(ok.toBool());
    const QString blocker = work_.filePath("blocker");
    {
      QFile f(blocker);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("a file, not a folder");
    }
    QMetaObject::invokeMethod(window_, "generate", Q_RETURN_ARG(QVariant, ok),
                              Q_ARG(QVariant, QUrl::fromLocalFile(blocker + "/t.json")), Q_ARG(QVariant, false));
    QVERIFY(!ok.toBool());
    QVERIFY(opened("errorDialog"));
    const QString text = dialogText(object("errorDialog"));
    QVERIFY2(text.contains(blocker + "/t.json"), qPrintable(text));
    QTest::keyClick(window_, Qt::Key_Return);
    QVERIFY(closed("errorDialog"));
    QCOMPARE(converter_->json(), earlier);
    QCOMPARE(converter_->options()->addon(), earlier);
    QCOMPARE(item("jsonLabel")->property("text").toString(), earlier);
    QVERIFY(!QFileInfo::exists(blocker + "/t.json"));
  }

  // The export folder back while the window stays active: Convert is enabled again by itself
  // (the window checks again every second while the inputs are found wanting).
  void folderBackWhileTheWindowStaysActive() {
    const QString root = work_.filePath("back");
    prepareNameTest(root);
    QMetaObject::invokeMethod(item("loadButton"), "forceActiveFocus");
    QVERIFY(QDir(root).rename("out", "moved"));
    converter_->recheck();
    QVERIFY(!item("convertButton")->isEnabled());
    const bool active = window_->isActive();
    QVERIFY(QDir(root).rename("moved", "out"));
    QTRY_VERIFY_WITH_TIMEOUT(item("convertButton")->isEnabled(), 3000);
    QCOMPARE(window_->isActive(), active);
    QCOMPARE(converter_->destination(), root + "/out");
    QVERIFY(!object("recheckTimer")->property("running").toBool());
  }

  // A very long name pasted into the field: the problem line shows it shortened, whole, in at
  // most four lines, and the window's minimum size and size stay what a short refused name gives.
  void longNameKeepsTheWindowSize() {
    setShowLog(false);
    QQuickItem* field = item("outputName");
    QQuickItem* problem = item("outputNameProblem");
    click(field);
    QTRY_VERIFY(field->hasActiveFocus());
    typeOver("../x");
    QTRY_VERIFY(problem->isVisible());
    const int minimum = window_->minimumHeight();
    const int height = window_->height();
    QString name;
    for (int i = 0; name.size() < 1200; ++i) name += QString("part%1/").arg(i);
    QGuiApplication::clipboard()->setText(name);
    QTest::keyClick(window_, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window_, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(field->property("text").toString(), name);
    QTRY_VERIFY(problem->isVisible());
    const QString text = problem->property("text").toString();
    QVERIFY2(text.size() < 300 && text.contains(QChar(0x2026)), qPrintable(text));
    // Whole, once laid out: what to do is read to its end.
    QTRY_VERIFY(problem->property("lineCount").toInt() <= 4 && !problem->property("truncated").toBool());
    QVERIFY(text.endsWith("Choose the folder with \"Export to...\"."));
    QTest::qWait(100);
    QCOMPARE(window_->minimumHeight(), minimum);
    QCOMPARE(window_->height(), height);
    shoot("long-name-refused");
    typeOver("model");
    QTest::keyClick(window_, Qt::Key_Return);
    QTRY_VERIFY(!problem->isVisible());
    QCOMPARE(window_->height(), height);
  }

  // "Export to..." without an export folder (a fresh start, or the folder removed): the dialog
  // shows the documents folder, or the home folder where there is none, lists its folders, goes
  // up from it, and reads a typed name and makes a new folder in it, never in the working folder.
  void exportDialogWithoutAnExportFolder_data() {
    QTest::addColumn<bool>("withDocuments");
    QTest::newRow("documents folder") << true;
    QTest::newRow("no documents folder: home") << false;
  }
  void exportDialogWithoutAnExportFolder() {
    QFETCH(bool, withDocuments);
    const QByteArray home = qgetenv("HOME");
    const QString ownHome = work_.filePath("home");
    const QString start = withDocuments ? documents() : ownHome;
    QVERIFY(QDir().mkpath(start + "/listed/inside"));
    QDir(start + "/zz").removeRecursively();
    if (!withDocuments) {
      qputenv("HOME", ownHome.toLocal8Bit());
      QVERIFY(QDir().rename(documents(), documents() + "-away"));
    }
    const auto restore = qScopeGuard([&] {
      if (!withDocuments) {
        qputenv("HOME", home);
        QDir().rename(documents() + "-away", documents());
      }
    });
    const QStringList before = QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    converter_->setProperty("destination", "");
    QObject* dialog = object("exportDialog");
    click(item("exportButton"));
    QVERIFY(opened("exportDialog"));
    QCOMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(start));
    QCOMPARE(dialogItem("exportDialog", "choiceLabel")->property("text").toString(), "Export to: " + start);
    QCOMPARE(dialogItem("exportDialog", "pathField")->property("text").toString(), start);
    QVERIFY(QTest::qWaitFor([&] { return itemWithText(window_->contentItem(), "listed", "ItemDelegate"); }, 10000));
    QTRY_VERIFY(dialogItem("exportDialog", "upButton")->isEnabled());
    // A name typed is a folder inside the one shown.
    QQuickItem* field = dialogItem("exportDialog", "pathField");
    QTRY_VERIFY(field->hasActiveFocus());
    typeOver("listed");
    QTest::keyClick(window_, Qt::Key_Return);
    QTRY_COMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(start + "/listed"));
    click(dialogItem("exportDialog", "upButton"));
    QTRY_COMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(start));
    // A new folder is made inside the one shown.
    click(dialogItem("exportDialog", "newFolderButton"));
    QTRY_VERIFY(dialogItem("exportDialog", "newFolderName")->hasActiveFocus());
    typeOver("zz");
    QCOMPARE(dialogItem("exportDialog", "newFolderName")->property("text").toString(), QString("zz"));
    QTest::keyClick(window_, Qt::Key_Return);
    QCOMPARE(dialogItem("exportDialog", "problemLabel")->property("text").toString(), QString());
    QTRY_COMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(start + "/zz"));
    QVERIFY(QFileInfo(start + "/zz").isDir());
    click(item("exportOpenButton"));
    QVERIFY(closed("exportDialog"));
    QCOMPARE(converter_->destination(), start + "/zz");
    QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
  }

  // On an account without a documents folder (a server's, a container's, a new user's) the file
  // dialogs open in the home folder and list it, as "Export to..." does (above); the template
  // name proposed there is written there. The database dialog was left in the documents folder.
  void fileDialogsWithoutADocumentsFolder_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("dialog");
    QTest::newRow("Load...") << "loadButton" << "loadDialog";
    QTest::newRow("ASCII...") << "asciiButton" << "jsonDialog";
    QTest::newRow("Generate JSON") << "generateButton" << "templateDialog";
  }
  void fileDialogsWithoutADocumentsFolder() {
    QFETCH(QString, button);
    QFETCH(QString, dialog);
    converter_->setProperty("file", "");
    converter_->setProperty("json", "");
    object("loadDialog")->setProperty("currentFolder", QUrl::fromLocalFile(documents()));
    const QByteArray home = qgetenv("HOME");
    const QString ownHome = work_.filePath("bare-home");
    QVERIFY(QDir().mkpath(ownHome + "/listed"));
    QFile::remove(ownHome + "/ls-dyna-ascii.json");
    qputenv("HOME", ownHome.toLocal8Bit());
    QVERIFY(QDir().rename(documents(), documents() + "-away"));
    const auto restore = qScopeGuard([&] {
      qputenv("HOME", home);
      QDir().rename(documents() + "-away", documents());
    });
    const QStringList before = QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    if (!item("asciiBox")->property("checked").toBool()) click(item("asciiBox"));
    const QByteArray name = dialog.toUtf8();
    QTRY_VERIFY(item(button.toUtf8().constData())->isVisible());
    click(item(button.toUtf8().constData()));
    QVERIFY(opened(name.constData()));
    QCOMPARE(object(name.constData())->property("currentFolder").toUrl(), QUrl::fromLocalFile(ownHome));
    QVERIFY(QTest::qWaitFor([&] { return itemWithText(window_->contentItem(), "listed", "Delegate"); }, 10000));
    shoot("no-documents-" + dialog);
    if (dialog != "templateDialog") {
      QMetaObject::invokeMethod(object(name.constData()), "reject");
      QVERIFY(closed(name.constData()));
      return;
    }
    QCOMPARE(namedItem(window_->contentItem(), "fileNameTextField")->property("text").toString(),
             QString("ls-dyna-ascii.json"));
    QQuickItem* accept = itemWithText(window_->contentItem(), "Open", "Button");
    QVERIFY(accept);
    QTRY_VERIFY(accept->isEnabled());
    click(accept);
    QVERIFY2(opened("messageDialog"), qPrintable(converter_->err()));
    const QString target = ownHome + "/ls-dyna-ascii.json";
    QCOMPARE(dialogText(object("messageDialog")),
             "Template JSON file for parsing ASCII data has been written to " + target + ".");
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(file.readAll()).object()["spcforc"].toObject()["file"].toString(),
             QString("SPCFORCE"));
    QCOMPARE(converter_->json(), target);
    QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    QTest::keyClick(window_, Qt::Key_Return);
    QVERIFY(closed("messageDialog"));
  }

  // A path typed in the export dialog's field and Open pressed without Enter: Open reads it as
  // Enter does (a relative one in the folder shown) and takes it; one that names no folder is
  // said in the dialog, which stays open with the export folder unchanged.
  void exportOpenTakesTheTypedPath_data() {
    QTest::addColumn<QString>("typed");   // "@" stands for the test's working folder
    QTest::addColumn<QString>("chosen");  // empty: refused
    QTest::newRow("absolute") << "@/typed/out" << "@/typed/out";
    QTest::newRow("relative") << "rel2" << "@/shown/rel2";
    QTest::newRow("no folder") << "@/typed/missing" << "";
  }
  void exportOpenTakesTheTypedPath() {
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    const QString root = work_.filePath("open-typed");
    typed.replace("@", root);
    chosen.replace("@", root);
    QVERIFY(QDir().mkpath(root + "/typed/out"));
    QVERIFY(QDir().mkpath(root + "/shown/rel2"));
    QVERIFY(converter_->setDestinationUrl(QUrl::fromLocalFile(root + "/shown")));
    click(item("exportButton"));
    QVERIFY(opened("exportDialog"));
    QTRY_VERIFY(item("pathField")->hasActiveFocus());
    typeOver(typed);
    click(item("exportOpenButton"));
    if (chosen.isEmpty()) {
      QTRY_COMPARE(item("problemLabel")->property("text").toString(), typed + " is not a folder.");
      QTest::qWait(100);
      QVERIFY(object("exportDialog")->property("visible").toBool());
      QMetaObject::invokeMethod(object("exportDialog"), "reject");
      QVERIFY(closed("exportDialog"));
      QCOMPARE(converter_->destination(), root + "/shown");
      return;
    }
    QVERIFY(closed("exportDialog"));
    QCOMPARE(converter_->destination(), chosen);
    QCOMPARE(item("destinationLabel")->property("text").toString(), chosen);
  }

  // An output name of spaces only names no file anyone sees: refused under the field like "."
  // and "..", Convert stays disabled; spaces around a name are the user's and stay.
  void outputNameOfSpacesIsRefused_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("refused");
    QTest::newRow("one space") << " " << true;
    QTest::newRow("three spaces") << "   " << true;
    QTest::newRow("spaces around a name") << " run " << false;
  }
  void outputNameOfSpacesIsRefused() {
    QFETCH(QString, typed);
    QFETCH(bool, refused);
    prepareNameTest(work_.filePath("spaces"));
    QQuickItem* field = item("outputName");
    click(field);
    QTRY_VERIFY(field->hasActiveFocus());
    typeOver(typed);
    QTest::keyClick(window_, Qt::Key_Return);
    QCOMPARE(item("outputNameProblem")->isVisible(), refused);
    QCOMPARE(item("convertButton")->isEnabled(), !refused);
    if (refused) {
      QCOMPARE(item("outputNameProblem")->property("text").toString(),
               "The output name \"" + typed + "\" is only spaces: give a name for the output files.");
      QVERIFY(!converter_->valid());
      QVERIFY(!converter_->run());
    } else {
      QCOMPARE(converter_->baseName(), typed);
    }
    typeOver("model");
    QTest::keyClick(window_, Qt::Key_Return);
    QTRY_VERIFY(item("convertButton")->isEnabled());
  }

  // The parameter file beside "ASCII..." is the one the conversion reads while "ASCII parsing"
  // is ticked: after untick and tick again, and after a template was generated; unticked, none.
  void asciiLabelIsTheFileUsed() {
    QVERIFY(QDir().mkpath(documents("params")));
    const QString chosen = documents("params/x.json");
    {
      QFile f(chosen);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("{}");
    }
    const QString generated = documents("params/t.json");
    QFile::remove(generated);
    if (!item("asciiBox")->property("checked").toBool()) click(item("asciiBox"));
    QVariant ok;
    QMetaObject::invokeMethod(window_, "json", Q_RETURN_ARG(QVariant, ok), Q_ARG(QVariant, QUrl::fromLocalFile(chosen)));
    QVERIFY(ok.toBool());
    QCOMPARE(converter_->options()->addon(), chosen);
    click(item("asciiBox"));
    QTRY_VERIFY(!item("asciiBox")->property("checked").toBool());
    QCOMPARE(converter_->options()->addon(), QString());
    QVERIFY(!converter_->options()->toArguments().addon.has_value());
    QVERIFY(!item("jsonLabel")->isEnabled());
    click(item("asciiBox"));
    QTRY_VERIFY(item("asciiBox")->property("checked").toBool());
    QVERIFY(item("jsonLabel")->isEnabled());
    QCOMPARE(item("jsonLabel")->property("text").toString(), chosen);
    QCOMPARE(converter_->options()->addon(), chosen);
    QCOMPARE(QString::fromStdString(converter_->options()->toArguments().addon->string()), chosen);
    // A template generated becomes the file shown, and so the one read.
    QMetaObject::invokeMethod(window_, "generate", Q_RETURN_ARG(QVariant, ok),
                              Q_ARG(QVariant, QUrl::fromLocalFile(generated)), Q_ARG(QVariant, false));
    QVERIFY2(ok.toBool(), qPrintable(converter_->err()));
    QVERIFY(opened("messageDialog"));
    QTest::keyClick(window_, Qt::Key_Return);
    QVERIFY(closed("messageDialog"));
    QCOMPARE(item("jsonLabel")->property("text").toString(), generated);
    QCOMPARE(converter_->options()->addon(), generated);
  }

  // "Generate JSON" onto a file of the loaded database, named in the save dialog: refused at
  // once, without first asking whether to write over it; the file and the parameter file stay.
  void templateOntoTheDatabaseIsRefusedFirst() {
    const QString db = work_.filePath("tpl-db");
    QVERIFY(QDir().mkpath(db));
    for (const char* name : {"run.d3", "run.d301"}) {
      QFile f(db + "/" + name);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(64, 'd'));
    }
    QVERIFY(converter_->setFileUrl(QUrl::fromLocalFile(db + "/run.d3")));
    // The save dialog opens in the folder of the parameter file, here the database's.
    const QString earlier = db + "/params.json";
    {
      QFile f(earlier);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("{}");
    }
    if (!item("asciiBox")->property("checked").toBool()) click(item("asciiBox"));
    QVariant ok;
    QMetaObject::invokeMethod(window_, "json", Q_RETURN_ARG(QVariant, ok), Q_ARG(QVariant, QUrl::fromLocalFile(earlier)));
    QVERIFY(ok.toBool());
    click(item("generateButton"));
    QVERIFY(opened("templateDialog"));
    QCOMPARE(object("templateDialog")->property("currentFolder").toUrl(), QUrl::fromLocalFile(db));
    QQuickItem* field = namedItem(window_->contentItem(), "fileNameTextField");
    QVERIFY(field && field->isVisible());
    click(field);
    QTRY_VERIFY(field->hasActiveFocus());
    typeOver("run.d301");
    QTest::keyClick(window_, Qt::Key_Return);
    QQuickItem* accept = itemWithText(window_->contentItem(), "Open", "Button");
    QVERIFY(accept);
    QTRY_VERIFY(accept->isEnabled());
    click(accept);
    QVERIFY(opened("errorDialog"));
    QCOMPARE(dialogText(object("errorDialog")),
             "The JSON template '" + db + "/run.d301' is file 'run.d301' of the input database: it is not written.\n");
    QVERIFY(!object("templateOverwriteDialog")->property("visible").toBool());
    QTest::keyClick(window_, Qt::Key_Return);
    QVERIFY(closed("errorDialog"));
    QTest::qWait(100);
    QVERIFY(!object("templateOverwriteDialog")->property("visible").toBool());
    QCOMPARE(converter_->json(), earlier);
    QCOMPARE(converter_->options()->addon(), earlier);
    QFile f(db + "/run.d301");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray(64, 'd'));
    converter_->setProperty("file", "");
  }

  void noWarnings() { QCOMPARE(warnings_->take(), QStringList()); }

  void cleanupTestCase() {
    engine_.reset();
    service_.reset();
  }
};

int main(int argc, char** argv) {
  guitest::PrivateHome home;
  QApplication app(argc, argv);
  d3plot::gui::setApplicationIdentity();
  // The working folder is the test's own: a template written there by mistake is seen.
  QTemporaryDir cwd;
  QDir::setCurrent(cwd.path());
  WindowFlowsTest test(&home);
  return QTest::qExec(&test, argc, argv);
}
#include "gui_window_flows_test.moc"
