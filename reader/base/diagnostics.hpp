#pragma once
// Where a conversion's warnings and progress go: the console prints them, the window shows them.
#include <cstdint>
#include <string>

namespace kvbase::utility {

// The conversion hands one sink down to every reader and driver piece that reports something
// without stopping the run. Calls may come from the conversion's state-reading thread as well as
// from the thread that called `process`; `process` serialises them, so an implementation never
// sees two calls at once. A sink must not throw: a warning is never a reason to stop a run.
class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  // A problem that does not stop the conversion; `text` is the line without the "(WW) " prefix
  // and without a line end.
  virtual void warning(const std::string& text) = 0;
  // An informational line of the readers (an output variable of a multi-solver block that cannot
  // be read), without a line end.
  virtual void note(const std::string& /*text*/) {}
  // The export's progress: `done` of `total` units. One unit is one state index of the range on
  // one grid's pass (every grid reads the range again), so total = indices of the range x grids
  // (a single-state export counts 1 per grid). A unit counts as done when its index has been
  // exported or passed over (an end-of-data marker, a state in a file after the marker), so a run
  // that finishes ends with done == total. Called once with done 0 before the first state and
  // after every unit.
  virtual void progress(std::uint64_t /*done*/, std::uint64_t /*total*/) {}

 protected:
  Diagnostics() = default;
  Diagnostics(const Diagnostics&) = default;
  Diagnostics& operator=(const Diagnostics&) = default;
};

// The console's sink: a warning is "(WW) " + text + a line end on the error stream, flushed; a
// note is the text and a line end on standard output, flushed; progress is not shown. Thread-safe.
Diagnostics& standardDiagnostics();

}  // namespace kvbase::utility
