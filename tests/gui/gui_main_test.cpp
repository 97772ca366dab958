// The graphical program's start: consent message boxes answered as a user would, the stored
// answer, the splash screen, the window, a failing per-user store, and a window that cannot be
// created (the real executable without the QML modules it needs).
#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QQuickWindow>
#include <QSplashScreen>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <functional>

#include "gui/application.hpp"
#include "gui/usage.hpp"
#include "gui_test_support.hpp"
#include "tracking/hidden_file.hpp"

// Runs the program's whole start through runApplication inside the test process, one start per
// test. A BoxAnswerer has to exist before each call, because a message box blocks its caller and
// the answerer's timer is what presses the buttons meanwhile. The callback passed to
// runApplication receives the engine after the window is loaded; it inspects the window or
// schedules the end of the event loop. The tests share one private home and run in declaration
// order, so the consent one test stores is the starting point of the next. The last test starts
// the real executable as a child process instead.
Q_IMPORT_QML_PLUGIN(KORVANE_QmlPlugin)

namespace {

// A made-up client secret of the required 44 characters; the store encrypts with it.
constexpr const char* testSecret = "bWtpc6ZjiRahX2UwQLViw6Zrj9ItaqI9HPObMcH1ZMU=";

// Holds copies rather than the box itself, because the checks run after runApplication has
// returned, when the box may be gone.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  // Stays NoButton when the box has no default button.
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Answers the message boxes that appear, one answer per box, in order, and records them.
class BoxAnswerer : public QObject {
 public:
  // The timer also fires in the nested event loop that a modal box runs, so a box is answered
  // while the code that opened it is still waiting.
  explicit BoxAnswerer(QList<int> answers) : answers_(std::move(answers)) {
    connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start(50);
  }
  // Boxes beyond the prepared answers are recorded too, so a test notices an unexpected box by the
  // count.
  QList<SeenBox> seen;

 private:
  // Records the box before answering it, since the answer closes it.
  void poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A box just answered can still be the active modal widget at the next tick; without the
    // comparison with last_ it would be recorded twice and use up the answer meant for the next
    // box.
    if (!box || !box->isVisible() || box == last_) return;
    last_ = box;
    SeenBox s{box->windowTitle(), box->text(), box->icon(), box->standardButtons(), QMessageBox::NoButton};
    if (box->defaultButton()) s.defaultButton = box->standardButton(box->defaultButton());
    seen << s;
    // When the list is used up, Ok is tried, so an unexpected box closes instead of blocking the
    // test for good.
    const int answer = answers_.isEmpty() ? QMessageBox::Ok : answers_.takeFirst();
    // No StandardButton has the value -1, so it can stand in the list for closing the box. A
    // button the box does not have ends in reject() as well.
    if (answer == -1)
      box->reject();  // closed without a button
    else if (QAbstractButton* b = box->button(QMessageBox::StandardButton(answer)))
      b->click();
    else
      box->reject();
  }

  QList<int> answers_;
  QTimer timer_;
  // Used for comparison and never dereferenced, so it may outlive the box it points to.
  QMessageBox* last_ = nullptr;
};

// Ends the event loop once the window is up and showing.
void closeWindowSoon(QQmlApplicationEngine& engine) {
  // The zero timer puts the work off until the event loop runs, because exit() has no effect
  // before that. The engine is captured by reference and must still exist then.
  QTimer::singleShot(0, [&engine] {
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (window) {
      QTest::qWaitForWindowExposed(window);
      window->close();
    }
    // Called even when there is no window, so that a failed load ends the test instead of hanging
    // it.
    QCoreApplication::exit(0);
  });
}

// Keeps "nothing stored" (no value) apart from a stored refusal (a cookie whose consent is false).
std::optional<app::Cookie> storedCookie() {
  if (!app::hasStoredCookie()) return std::nullopt;
  return app::storedCookie();
}

}  // namespace

// The order of the slots is part of the test: the first start stores a yes that the next two rely
// on, and noStoresTheRefusalAndEndsWithStatus1 leaves the refusal that aStoredRefusalAsksAgain
// begins with.
class MainTest : public QObject {
  Q_OBJECT

  guitest::PrivateHome* home_;

 public:
  explicit MainTest(guitest::PrivateHome* home) : home_(home) {}

 private slots:
  // First: the per-user store cannot even be created. The user sees why, and the status is 1.
  void storeFailureEndsInAMessageBox() {
    // A plain file stands where a parent folder is needed, so creating blocker/data fails whatever
    // the user's permissions are.
    QFile blocker(home_->path("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QByteArray good = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home_->path("blocker/data").toLocal8Bit());
    BoxAnswerer answer({QMessageBox::Ok});
    bool windowSeen = false;
    const int status = d3plot::gui::runApplication([&](QQmlApplicationEngine&) { windowSeen = true; });
    // Restored before the first check, because a failing check returns at once and would leave the
    // later tests with the broken path.
    qputenv("XDG_DATA_HOME", good);
    QCOMPARE(status, 1);
    QVERIFY(!windowSeen);
    QCOMPARE(answer.seen.size(), 1);
    QCOMPARE(answer.seen[0].icon, QMessageBox::Critical);
    QVERIFY2(answer.seen[0].text.contains("create_directories"), qPrintable(answer.seen[0].text));
  }

  void firstStartAsksAndYesOpensTheWindow() {
    QVERIFY(!storedCookie().has_value());
    BoxAnswerer answer({QMessageBox::Yes});
    QString title;
    bool splashUp = false;
    QString splashMessage;
    QSize splashSize;
    const int status = d3plot::gui::runApplication([&](QQmlApplicationEngine& engine) {
      title = engine.rootObjects().value(0)->property("title").toString();
      // The splash screen is a widget beside the QML window, so it is looked up among the
      // application's top-level widgets.
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* splash = qobject_cast<QSplashScreen*>(w)) {
          splashUp = w->isVisible();
          splashMessage = splash->message();
          splashSize = splash->pixmap().size();
        }
      closeWindowSoon(engine);
    });
    QCOMPARE(status, 0);
    QCOMPARE(title, QString("KORVANE - MIROVELL"));
    QVERIFY(splashUp);
    QCOMPARE(splashMessage, QString("MIROVELL, Version 0.10.0"));
    QCOMPARE(splashSize, QSize(333, 400));
    QCOMPARE(answer.seen.size(), 1);
    const SeenBox& box = answer.seen[0];
    QCOMPARE(box.title, QString("Privacy Notice"));
    QCOMPARE(box.text, d3plot::gui::privacyQuestion());
    QCOMPARE(box.text.split('\n').size(), 3);
    QVERIFY(box.text.endsWith("By continuing, you agree to this data collection. Do you accept?"));
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.defaultButton, QMessageBox::Yes);
    const auto cookie = storedCookie();
    QVERIFY(cookie && cookie->consent && !cookie->token);
    QCOMPARE(QCoreApplication::applicationName(), QString("MIROVELL"));
    QCOMPARE(QCoreApplication::applicationVersion(), QString("0.10.0"));
    QCOMPARE(QCoreApplication::organizationName(), QString("KORVANE"));
  }

  void storedConsentAsksNothing() {
    // With no answers prepared, a box that appears anyway is closed and counted, and the check on
    // the count fails.
    BoxAnswerer answer({});
    const int status = d3plot::gui::runApplication(closeWindowSoon);
    QCOMPARE(status, 0);
    QCOMPARE(answer.seen.size(), 0);
  }

  void splashClosesAfterTheWindowIsUp() {
    // Both flags start with the opposite of the expected value, so a timer that never fires fails
    // the test. Together they place the closing of the splash between 1000 and 1400 ms after the
    // callback.
    QSplashScreen* splash = nullptr;
    bool visibleAt1s = false;
    bool visibleAt1400ms = true;
    const int status = d3plot::gui::runApplication([&](QQmlApplicationEngine&) {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<QSplashScreen*>(w)) splash = s;
      QTimer::singleShot(1000, [&] { visibleAt1s = splash && splash->isVisible(); });
      QTimer::singleShot(1400, [&] {
        visibleAt1400ms = splash && splash->isVisible();
        QCoreApplication::exit(0);
      });
    });
    QCOMPARE(status, 0);
    QVERIFY(splash);
    QVERIFY(visibleAt1s);
    QVERIFY(!visibleAt1400ms);
  }

  void noStoresTheRefusalAndEndsWithStatus1() {
    // The earlier tests left a stored yes, with which no question would appear.
    app::HiddenFileHandler::instance().removeCookie();
    BoxAnswerer answer({QMessageBox::No, QMessageBox::Ok});
    bool windowSeen = false;
    const int status = d3plot::gui::runApplication([&](QQmlApplicationEngine&) { windowSeen = true; });
    QCOMPARE(status, 1);
    QVERIFY(!windowSeen);
    QCOMPARE(answer.seen.size(), 2);
    const SeenBox& declined = answer.seen[1];
    QCOMPARE(declined.title, QString("Privacy Notice"));
    QCOMPARE(declined.text, QString("Consent was declined. Converter is aborted."));
    QCOMPARE(declined.icon, QMessageBox::Warning);
    QCOMPARE(declined.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(declined.defaultButton, QMessageBox::Ok);
    const auto cookie = storedCookie();
    QVERIFY(cookie && !cookie->consent);
  }

  void aStoredRefusalAsksAgain() {
    BoxAnswerer answer({QMessageBox::Yes});
    QCOMPARE(d3plot::gui::runApplication(closeWindowSoon), 0);
    QCOMPARE(answer.seen.size(), 1);
    QCOMPARE(answer.seen[0].icon, QMessageBox::Question);
    QVERIFY(storedCookie()->consent);
  }

  void closingTheQuestionCountsAsNo() {
    app::HiddenFileHandler::instance().removeCookie();
    BoxAnswerer answer({-1, QMessageBox::Ok});
    QCOMPARE(d3plot::gui::runApplication(closeWindowSoon), 1);
    QCOMPARE(answer.seen.size(), 2);
    QVERIFY(!storedCookie()->consent);
    // Leaves a consent behind for the next test, whose child process would otherwise wait at a
    // question that nobody answers.
    d3plot::gui::usage::storeConsent(true);
  }

  // The real program where the QML modules cannot be found (its own qt.conf points the import
  // path at nothing): it says why and ends with status 1 instead of running without a window.
  void aWindowThatCannotBeCreatedEndsWithStatus1() {
    QVERIFY(storedCookie()->consent);
    // Qt reads qt.conf from the executable's own folder, so the program is copied and only the
    // copy is affected.
    const QString dir = home_->path("bare");
    QDir().mkpath(dir);
    QVERIFY(QFile::copy(MIROVELL_GUI_EXECUTABLE, dir + "/MIROVELL-GUI"));
    QFile conf(dir + "/qt.conf");
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // The plugin path stays real because the platform plugin must still load; the QML import path
    // alone leads nowhere.
    conf.write("[Paths]\nPlugins = " + QLibraryInfo::path(QLibraryInfo::PluginsPath).toUtf8() +
               "\nQmlImports = " + home_->path("no-qml-modules").toUtf8() + "\n");
    conf.close();
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.start(dir + "/MIROVELL-GUI", {});
    QVERIFY(program.waitForStarted());
    QVERIFY2(program.waitForFinished(60000), "the program kept running without a window");
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QVERIFY2(err.contains("(EE) The window could not be created from qrc:///qml/MainWindow.qml"), qPrintable(err));
    QVERIFY2(err.contains("QtQuick"), qPrintable(err));
  }
};

int main(int argc, char** argv) {
  // Created before the application object and destroyed after it, so the private home covers the
  // whole run.
  guitest::PrivateHome home;
  qputenv("MIROVELL_CLIENT_SECRET", testSecret);
  QApplication app(argc, argv);
  // Each test ends the program's event loop itself; a quit posted by the closing window would
  // otherwise end the next test's first message box at once.
  QApplication::setQuitOnLastWindowClosed(false);
  MainTest test(&home);
  return QTest::qExec(&test, argc, argv);
}
#include "gui_main_test.moc"
