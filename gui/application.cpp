/*
 * Runs the graphical program from splash screen to event loop. runApplication shows the splash,
 * has consentGiven settle the privacy question, then sets the application identity, prepares the
 * QML engine and loads the window; each stage must succeed before the next begins, and a failure
 * returns a non-zero status without entering the event loop. Progress lines go to a stream that
 * discards them, while failures go to stderr and in some cases to a message box as well.
 */
#include "gui/application.hpp"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QQuickStyle>
#include <QSplashScreen>
#include <QTimer>
#include <QVersionNumber>

#include <iostream>
#include <sstream>
#include <streambuf>

#include "driver/run_texts.hpp"
#include "gui/usage.hpp"
#include "mirovell/build_settings.hpp"
#include "tracking/cipher.hpp"

namespace d3plot::gui {

namespace {

// Accepts every character and keeps none.
class NullBuffer : public std::streambuf {
 protected:
  // not_eof turns an end-of-file argument into another value, so the result never signals failure
  // and the stream stays in a good state.
  int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

NullBuffer nullBuffer;
// Must stay below nullBuffer: objects of one source file are constructed in order of definition,
// and the stream keeps a pointer to the buffer.
std::ostream nullStream(&nullBuffer);

// Parsing keeps only the leading numeric segments, so a text such as "1.2.3-beta" would become
// "1.2.3".
QString versionText() { return QVersionNumber::fromString(QString::fromUtf8(app::version)).toString(); }

void showDeclined() {
  QMessageBox box;
  box.setWindowTitle(privacyTitle);
  box.setIcon(QMessageBox::Warning);
  box.setText(consentDeclinedText);
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.exec();
}

void showStartError(const QString& text) {
  QMessageBox box;
  box.setWindowTitle(privacyTitle);
  box.setIcon(QMessageBox::Critical);
  // Exception text may hold angle brackets, which the default automatic format could take for rich
  // text.
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

}  // namespace

std::ostream& startLog() { return nullStream; }

QString privacyQuestion() {
  return QStringLiteral(
      "This application collects and stores metadata for statistical purposes. The collected data may include your "
      "IP address, date and time of usage, and approximate geolocation. Some of this data is stored locally in your "
      "home directory, while some is transmitted to our servers.\n"
      "No contents or other information of the files you convert are ever transmitted.\n"
      "By continuing, you agree to this data collection. Do you accept?");
}

bool consentGiven() {
  if (usage::storedConsent()) return true;
  QMessageBox box;
  box.setWindowTitle(privacyTitle);
  box.setIcon(QMessageBox::Question);
  box.setText(privacyQuestion());
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::Yes);
  // Only Yes counts: closing the box or pressing Escape yields No, the sole rejecting button, and
  // is stored as a refusal.
  const bool consent = box.exec() == QMessageBox::Yes;
  usage::storeConsent(consent);
  if (!consent) showDeclined();
  return consent;
}

void setApplicationIdentity() {
  QCoreApplication::setApplicationName("MIROVELL");
  QCoreApplication::setApplicationVersion(versionText());
  QCoreApplication::setOrganizationName("KORVANE");
  QCoreApplication::setOrganizationDomain(QString::fromUtf8(mirovell::build::organisationDomain));
  // Without a GUI application object the names above are still set, but the window properties and
  // icon are skipped.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  QGuiApplication::setApplicationDisplayName("MIROVELL");
  QGuiApplication::setDesktopFileName("mirovell-gui");
  QIcon icon;
  // One file per size, for example MIROVELL_Icon_256.png, lets Qt pick the closest fit.
  for (int size : {256, 128, 96, 64, 48, 32, 16}) icon.addFile(QString(":/images/MIROVELL_Icon_%1.png").arg(size));
  QGuiApplication::setWindowIcon(icon);
}

void prepareEngine(QQmlApplicationEngine& engine) {
  // The style can be chosen once per process, before the first engine loads Qt Quick Controls.
  static const bool styled = [] {
    QQuickStyle::setStyle("Fusion");
    return true;
  }();
  Q_UNUSED(styled);
  engine.addImportPath(moduleImportPath);
}

int runApplication(const std::function<void(QQmlApplicationEngine&)>& windowLoaded) {
  std::ostream& log = startLog();
  log << "# Load splash screen" << std::endl;
  const QPixmap pixmap(":/images/MIROVELL_Splash.jpg");
  QSplashScreen splash(pixmap);
  splash.showMessage("MIROVELL, Version " + versionText(), Qt::AlignLeft | Qt::AlignBottom, Qt::white);
  splash.show();

  log << "# Start banner" << std::endl;
  std::ostringstream banner;
  app::printBanner(banner, "MIROVELL");
  log << banner.str();

  log << "# Consent" << std::endl;
  try {
    if (!consentGiven()) return 1;
  } catch (const app::OpenSslError& e) {
    std::cerr << e.what() << std::flush;  // libcrypto's own error queue; the status of an abort
    return -1;
  } catch (const std::exception& e) {
    std::cerr << "(EE) An error occured: " << e.what() << std::endl;
    showStartError(QString::fromLocal8Bit(e.what()));
    return 1;
  } catch (...) {
    std::cerr << "(EE) Some unknown error occured!" << std::endl;
    showStartError("Some unknown error occurred!");
    return 1;
  }

  log << "# App settings" << std::endl;
  // Must precede the engine, because settings objects created by QML find their store through
  // these names.
  setApplicationIdentity();

  log << "# QML engine" << std::endl;
  QQmlApplicationEngine engine;
  prepareEngine(engine);
  engine.load(QUrl(mainWindowUrl));
  if (engine.rootObjects().isEmpty()) {
    // The engine has printed the QML errors; without a window there is nothing to run.
    std::cerr << "(EE) The window could not be created from " << mainWindowUrl << std::endl;
    return 1;
  }
  // The default argument is an empty function, and calling that would throw.
  if (windowLoaded) windowLoaded(engine);

  // Fires only once the event loop runs; with the splash as context, the call is dropped if the
  // splash is destroyed earlier.
  QTimer::singleShot(1200, &splash, &QWidget::close);
  return QApplication::exec();
}

}  // namespace d3plot::gui
