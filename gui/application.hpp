#pragma once
#include <QQmlApplicationEngine>
#include <QString>

#include <functional>
#include <ostream>

namespace d3plot::gui {

// Where the window is loaded from, and the import path of the module it uses.
inline constexpr const char* mainWindowUrl = "qrc:///qml/MainWindow.qml";
inline constexpr const char* moduleImportPath = "qrc:/qt/qml";

// Texts of the consent message boxes.
QString privacyQuestion();
inline constexpr const char* privacyTitle = "Privacy Notice";
inline constexpr const char* consentDeclinedText = "Consent was declined. Converter is aborted.";

// The progress log of main: a stream that drops what it is given.
std::ostream& startLog();

// Asks for consent in a message box unless a "yes" is stored, and stores the answer (yes or
// no). On "no" shows the refusal box. Returns whether the program may go on. Throws what the
// per-user store throws.
bool consentGiven();

// Gives the application its name, display name, version, organisation and domain (which also
// locate the Qt settings store) and the window icon.
void setApplicationIdentity();

// Prepares an engine the way the program does (style, import path); used by the tests too.
void prepareEngine(QQmlApplicationEngine& engine);

// The whole graphical program on an existing QApplication: splash, consent, identity, window,
// event loop. `windowLoaded` (for the end-to-end test) runs once the window exists.
int runApplication(const std::function<void(QQmlApplicationEngine&)>& windowLoaded = {});

}  // namespace d3plot::gui
