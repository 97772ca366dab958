#pragma once
#include <functional>
#include <string_view>

namespace app {

// Where the tracking code's warnings go (a store that could not be rewritten, a secret page
// that could not be locked). The text comes without the "(WW) " prefix and without a line
// break. The console program prints it on its error stream, the graphical program likewise;
// until a program sets a sink, warnings are dropped. The sink may be called from any thread
// that uses the tracking code, one call at a time.
using WarningSink = std::function<void(std::string_view)>;

// Replaces the sink and returns the one it replaces (tests put the old one back).
WarningSink setWarningSink(WarningSink sink);

// Hands one warning to the current sink.
void warn(std::string_view text);

}  // namespace app
