#include <QApplication>
#include <QtQml/QQmlExtensionPlugin>

#include <csignal>
#include <iostream>

#include "gui/application.hpp"
#include "tracking/warnings.hpp"

// The module is linked statically; its types and files register through its plugin object.
Q_IMPORT_QML_PLUGIN(KORVANE_QmlPlugin)

int main(int argc, char** argv) {
  // A write beyond the file-size limit fails with EFBIG, which the conversion reports with the file.
  std::signal(SIGXFSZ, SIG_IGN);
  d3plot::gui::startLog() << "# Start application" << std::endl;
  app::setWarningSink([](std::string_view text) { std::cerr << "(WW) " << text << std::endl; });
  QApplication app(argc, argv);
  return d3plot::gui::runApplication();
}
