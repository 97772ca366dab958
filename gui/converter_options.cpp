/*
 * Holds the window's conversion options in one argument record and prints such records as a single
 * line of text. The setters share one helper that compares, assigns and then signals, so the
 * record and the QML bindings change together. The add-on is the one option converted on the way,
 * between text and an optional path. A conversion receives a copy of the record, so later setter
 * calls do not reach it.
 */
#include "gui/converter_options.hpp"

#include <filesystem>

#include "gui/paths.hpp"

namespace app {

namespace {
const std::filesystem::path& orUnset(const std::optional<std::filesystem::path>& p) {
  // Static because a reference to it is returned. Only a missing path gives this marker; a path
  // that is present but empty prints as "".
  static const std::filesystem::path unset("[UNSET]");
  return p ? *p : unset;
}
}  // namespace

std::ostream& operator<<(std::ostream& out, const ConverterArguments& a) {
  // Flags as 0/1 whatever the stream's boolalpha state; paths in the quoted form of path's inserter.
  auto flag = [](bool b) { return b ? 1 : 0; };
  return out << "verbose: " << flag(a.verbose) << ", d3plotname: " << a.d3plotname << ", addon: " << orUnset(a.addon)
             << ", generate: " << flag(a.generate) << ", dry: " << flag(a.dry) << ", split: " << flag(a.split)
             << ", timeStep: " << a.timeStep << ", beginStep: " << a.beginStep << ", endStep: " << a.endStep
             << ", incrementStep: " << a.incrementStep << ", postprocess: " << flag(a.postprocess)
             << ", keepGpFields: " << flag(a.keepGpFields) << ", outbasename: " << orUnset(a.outbasename)
             << ", logfile: " << orUnset(a.logfile);
}

}  // namespace app

namespace d3plot::gui {

ConverterOptions::ConverterOptions(QObject* parent) : QObject(parent) {}

namespace {
// Stores the value and tells QML only when it changed, so bindings on an option stay current.
template <class T, class Emit>
void store(T& field, T value, Emit emitChange) {
  // Returning on an equal value also ends the loop when a binding writes back what it has just
  // read. The assignment precedes the signal, so a handler reading the property sees the new
  // value.
  if (field == value) return;
  field = value;
  emitChange();
}
}  // namespace

void ConverterOptions::setVerbose(bool v) { store(args_.verbose, v, [this] { emit verboseChanged(); }); }
void ConverterOptions::setDry(bool v) { store(args_.dry, v, [this] { emit dryChanged(); }); }
void ConverterOptions::setSplit(bool v) { store(args_.split, v, [this] { emit splitChanged(); }); }
void ConverterOptions::setPostProcess(bool v) { store(args_.postprocess, v, [this] { emit postProcessChanged(); }); }
void ConverterOptions::setGPoints(bool v) { store(args_.keepGpFields, v, [this] { emit gPointsChanged(); }); }
void ConverterOptions::setBeginStep(int v) { store(args_.beginStep, int32_t{v}, [this] { emit beginStepChanged(); }); }
void ConverterOptions::setEndStep(int v) { store(args_.endStep, int32_t{v}, [this] { emit endStepChanged(); }); }
void ConverterOptions::setReporting(bool v) { store(reporting_, v, [this] { emit reportingChanged(); }); }
void ConverterOptions::setCheckUpdate(bool v) { store(checkUpdate_, v, [this] { emit checkUpdateChanged(); }); }

QString ConverterOptions::addon() const { return args_.addon ? toQString(*args_.addon) : QString(); }

void ConverterOptions::setAddon(const QString& path) {
  std::optional<std::filesystem::path> next;
  // Empty text leaves `next` without a value, so clearing an add-on that is already unset compares
  // equal and emits nothing.
  if (!path.isEmpty()) next = toPath(path);
  store(args_.addon, next, [this] { emit addonChanged(); });
}

}  // namespace d3plot::gui
