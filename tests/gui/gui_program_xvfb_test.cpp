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

QString shotDir() { return QString::fromUtf8(MIROVELL_BINARY_DIR) + "/tests/gui/screenshots"; }

// The window's part of the X screen, as the user sees it.
QImage grab(const Geometry& g) {
  return QGuiApplication::primaryScreen()->grabWindow(0, g.x, g.y, g.width, g.height).toImage();
}

bool screenshot(const Geometry& g, const QString& name) {
  QDir().mkpath(shotDir());
  const QImage image = grab(g);
  return !image.isNull() && image.save(shotDir() + "/program-" + name + ".png");
}

// Waits until the window shows something other than `before` and has stopped changing (two
// grabs in a row alike): the program has reacted to the last input and drawn the result.
bool waitForChange(const Geometry& g, const QImage& before, int ms = 30000) {
  QElapsedTimer t;
  t.start();
  QImage last = grab(g);
  while (t.elapsed() < ms) {
    QTest::qWait(100);
    const QImage now = grab(g);
    if (now != before && now == last) return true;
    last = now;
  }
  return false;
}

// Types a key or key combination into the focused window, then waits for the window to react.
bool key(const Geometry& g, const QString& keys) {
  const QImage before = grab(g);
  return xdotool({"key", "--clearmodifiers", keys}).has_value() && waitForChange(g, before);
}

bool type(const QString& text) { return xdotool({"type", "--delay", "20", text}).has_value(); }

// The program's visible top-level windows (the search also names the screen's root window,
// which is left out).
int visibleWindows(qint64 pid) {
  const auto out = xdotool({"search", "--onlyvisible", "--pid", QString::number(pid), "--name", ".*"}, 5000);
  int count = 0;
  for (const QString& id : out.value_or("").split('\n', Qt::SkipEmptyParts)) {
    const auto g = windowGeometry(id);
    const QSize screen = QGuiApplication::primaryScreen()->size();
    if (g && !(g->x == 0 && g->y == 0 && g->width == screen.width() && g->height == screen.height())) ++count;
  }
  return count;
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
    const QString question = *xdotool({"search", "--onlyvisible", "--name", "^Privacy Notice$"});
    xdotool({"key", "Escape"});  // closing the question counts as "No"
    // The refusal box replaces the question (a window of its own), and the program runs on.
    QTRY_VERIFY_WITH_TIMEOUT(xdotool({"search", "--onlyvisible", "--name", "^Privacy Notice$"}).value_or("") != question,
                             20000);
    QCOMPARE(program_.state(), QProcess::Running);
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

  // The real program, started the way a user starts it, converts a real database with the
  // keyboard: Ctrl+O and a typed path in the load dialog, Ctrl+E and a typed folder in the export
  // dialog, Ctrl+Enter to convert. Every step waits for the window to show its reaction.
  void convertsADatabaseWithTheKeyboard() {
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
    // The splash screen closes: the window is the program's only one.
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(program_.processId()), 1, 20000);
    const auto g = windowGeometry(*id);
    QVERIFY(g);
    // A first start opens centred on the 1600 x 1000 screen.
    QCOMPARE(QRect(g->x, g->y, g->width, g->height), QRect(800 - 208, 500 - 335, 416, 670));
    xdotool({"windowfocus", "--sync", *id}, 5000);
    QVERIFY(screenshot(*g, "before"));

    QVERIFY2(key(*g, "ctrl+o"), "no load dialog");
    QVERIFY2(key(*g, "ctrl+l"), "no path field in the load dialog");
    QVERIFY(type(input + "/d3plot"));
    QVERIFY(screenshot(*g, "load-dialog"));
    QVERIFY2(key(*g, "Return"), "the file was not taken");
    QVERIFY(screenshot(*g, "loaded"));

    QVERIFY2(key(*g, "ctrl+e"), "no export dialog");
    QVERIFY(xdotool({"key", "--clearmodifiers", "ctrl+a"}));
    QVERIFY(type(output));
    QVERIFY2(key(*g, "Return"), "the typed folder was not shown");
    QVERIFY(screenshot(*g, "export-dialog"));
    QVERIFY2(key(*g, "Return"), "the folder was not chosen");
    QVERIFY(screenshot(*g, "ready"));

    QVERIFY(key(*g, "ctrl+Return"));
    QTRY_COMPARE_WITH_TIMEOUT(service.records().size(), size_t(1), 120000);
    QVERIFY(QString::fromStdString(service.records()[0]).contains("\"exit_message\":\"Success\""));
    // The success message is up.
    QVERIFY(waitForChange(*g, QImage(), 20000));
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
