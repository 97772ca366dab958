// The real MIROVELL-GUI executable on an X display (run under xvfb-run): its consent message
// box answered with the keyboard as a user would (xdotool), the stored answer, and the window
// that opens after a "yes".
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <optional>

#include "gui_test_support.hpp"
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
  QCoreApplication app(argc, argv);
  ProgramTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "gui_program_xvfb_test.moc"
