// The real MIROVELL-GUI executable on an X display (run under xvfb-run): its consent message
// box answered with the keyboard as a user would (xdotool), the stored answer, the window that
// opens after a "yes", and one conversion of a real database clicked through the window with
// screenshots of the screen (tests/gui/screenshots/program-*.png in the build folder).
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <optional>

#include "gui_test_support.hpp"
#include "tests/support/usage_service.hpp"
#include "tracking/hidden_file.hpp"

namespace {

constexpr const char* testSecret = "bWlyb3ZlbGwtZ3VpLXRlc3Qtc2VjcmV0LTAxMjM0NTY=";

// Runs xdotool with a time limit; its standard output, or none when it failed or timed out.
std::optional<QString> xdotool(const QStringList& args, int ms = 20000) {
  QProcess p;
  p.start("xdotool", args);
  if (!p.waitForStarted()) return std::nullopt;
  if (!p.waitForFinished(ms)) {
    p.kill();
    p.waitForFinished();
    return std::nullopt;
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
  return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// Waits for a visible window with exactly this title and gives it the keyboard focus.
std::optional<QString> waitForWindow(const QString& title) {
  auto id = xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + QRegularExpression::escape(title) + "$"});
  if (!id || id->isEmpty()) return std::nullopt;
  const QString first = id->split('\n').first();
  xdotool({"windowfocus", "--sync", first}, 5000);
  return first;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Geometry> windowGeometry(const QString& id) {
  const auto out = xdotool({"getwindowgeometry", "--shell", id});
  if (!out) return std::nullopt;
  Geometry g;
  for (const QString& line : out->split('\n')) {
    const QString value = line.section('=', 1);
    if (line.startsWith("X=")) g.x = value.toInt();
    if (line.startsWith("Y=")) g.y = value.toInt();
    if (line.startsWith("WIDTH=")) g.width = value.toInt();
    if (line.startsWith("HEIGHT=")) g.height = value.toInt();
  }
  return g;
}

// Clicks (or double-clicks) at a point of the window, in window coordinates.
void clickAt(const Geometry& g, int x, int y, bool twice = false) {
  QStringList args{"mousemove", "--sync", QString::number(g.x + x), QString::number(g.y + y), "click"};
  if (twice) args << "--repeat" << "2" << "--delay" << "120";
  args << "1";
  xdotool(args);
  QTest::qWait(700);
}

QString shotDir() { return QString::fromUtf8(MIROVELL_BINARY_DIR) + "/tests/gui/screenshots"; }

// The window's part of the X screen, as the user sees it.
bool screenshot(const Geometry& g, const QString& name) {
  QDir().mkpath(shotDir());
  const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0, g.x, g.y, g.width, g.height);
  return !screen.isNull() && screen.save(shotDir() + "/program-" + name + ".png");
}

std::optional<app::Cookie> storedCookie() {
  if (!app::hasStoredCookie()) return std::nullopt;
  return app::storedCookie();
}

}  // namespace

class ProgramTest : public QObject {
  Q_OBJECT

  QProcess program_;

  void start() {
    program_.setProgram(MIROVELL_GUI_EXECUTABLE);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    program_.setProcessEnvironment(env);
    program_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program_.start();
    QVERIFY(program_.waitForStarted());
  }

 private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) QSKIP("xdotool not installed");
    if (qEnvironmentVariableIsEmpty("DISPLAY")) QSKIP("no X display: run under xvfb-run");
  }

  void noShowsTheDeclineBoxAndEndsWithStatus1() {
    QVERIFY(!storedCookie());
    start();
    QVERIFY2(waitForWindow("Privacy Notice"), "no consent question");
    xdotool({"key", "Escape"});  // closing the question counts as "No"
    QTest::qWait(500);
    QCOMPARE(program_.state(), QProcess::Running);  // the refusal box is up
    QVERIFY2(waitForWindow("Privacy Notice"), "no refusal box");
    xdotool({"key", "Return"});
    QVERIFY(program_.waitForFinished(20000));
    QCOMPARE(program_.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program_.exitCode(), 1);
    const auto cookie = storedCookie();
    QVERIFY(cookie && !cookie->consent);
  }

  void yesStoresTheConsentAndOpensTheWindow() {
    start();
    QVERIFY2(waitForWindow("Privacy Notice"), "no consent question after a stored refusal");
    xdotool({"key", "Return"});  // Yes is the default button
    QVERIFY2(waitForWindow("KORVANE - MIROVELL"), "no main window");
    const auto cookie = storedCookie();
    QVERIFY(cookie && cookie->consent);
    QCOMPARE(program_.state(), QProcess::Running);
    program_.terminate();
    QVERIFY(program_.waitForFinished(20000));
  }

  void aStoredYesOpensTheWindowWithoutAQuestion() {
    start();
    QVERIFY2(waitForWindow("KORVANE - MIROVELL"), "no main window");
    QVERIFY(!xdotool({"search", "--onlyvisible", "--name", "^Privacy Notice$"}, 2000).has_value());
    program_.terminate();
    QVERIFY(program_.waitForFinished(20000));
  }

  // The real program, started the way a user starts it, converts a real database: every step is
  // a click on the window or its file dialogs, at the places the window's layout gives them
  // (a first start on this screen opens the window at 0, 0 with 1200 x 800).
  void convertsADatabaseClickedThroughTheWindow() {
    const QString data = QString::fromUtf8(MIROVELL_SHARED_DATA_DIR) + "/ansys_solid";
    if (!QFileInfo(data).isDir()) QSKIP(qPrintable("shared databases not found at " + data));
    if (auto why = mirovell::test::UsageService::missingTools()) QSKIP(why->c_str());
    QVERIFY(storedCookie()->consent);
    const QString documents = qEnvironmentVariable("XDG_CONFIG_HOME") + "/../documents";
    const QString input = QDir(documents).absoluteFilePath("input");
    const QString output = QDir(documents).absoluteFilePath("output");
    QDir().mkpath(input);
    QDir().mkpath(output);
    for (const QString& f : QDir(data).entryList(QDir::Files)) QVERIFY(QFile::copy(data + "/" + f, input + "/" + f));
    QDir().mkpath(documents + "/../service");
    mirovell::test::UsageService service((documents + "/../service").toStdString());

    start();
    const auto id = waitForWindow("KORVANE - MIROVELL");
    QVERIFY2(id, "no main window");
    QTest::qWait(1500);  // the splash screen closes
    const auto g = windowGeometry(*id);
    QVERIFY(g);
    QCOMPARE(g->width, 1200);
    QCOMPARE(g->height, 800);

    clickAt(*g, 33, 435);  // "Show log"
    QVERIFY(screenshot(*g, "before"));
    clickAt(*g, 80, 82);  // "Load..."; the dialog opens in the documents folder
    clickAt(*g, 360, 276, true);  // into "input"
    clickAt(*g, 360, 276);  // "d3plot"
    QVERIFY(screenshot(*g, "load-dialog"));
    clickAt(*g, 761, 576);  // "Open": the header is read
    QTest::qWait(1500);
    QVERIFY(screenshot(*g, "loaded"));
    clickAt(*g, 80, 150);  // "Export to..."
    clickAt(*g, 360, 315);  // "output"
    clickAt(*g, 761, 576);  // "Open"
    QVERIFY(screenshot(*g, "ready"));
    clickAt(*g, 80, 470);  // "Convert"

    QElapsedTimer waited;
    waited.start();
    while (service.records().empty() && waited.elapsed() < 120000) QTest::qWait(200);
    QCOMPARE(service.records().size(), size_t(1));
    QVERIFY(QString::fromStdString(service.records()[0]).contains("\"exit_message\":\"Success\""));
    QTest::qWait(1000);
    QVERIFY(screenshot(*g, "after"));
    QVERIFY(QFileInfo(output + "/d3plot.h5").isFile());
    QVERIFY(!QDir(output).entryList({"d3plot*.xdmf"}, QDir::Files).isEmpty());
    QCOMPARE(program_.state(), QProcess::Running);
    program_.terminate();
    QVERIFY(program_.waitForFinished(20000));
  }

  void cleanup() {
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished();
    }
  }
};

int main(int argc, char** argv) {
  guitest::PrivateHome home;
  qputenv("MIROVELL_CLIENT_SECRET", testSecret);
  QGuiApplication app(argc, argv);  // on the same display, for the screenshots
  ProgramTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "gui_program_xvfb_test.moc"
