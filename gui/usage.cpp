#include "gui/usage.hpp"

#include <stdexcept>

#include "tracking/hidden_file.hpp"
#include "tracking/monitor_tracking.hpp"

namespace d3plot::gui::usage {

void beginRun() { app::createUsageTracker(trackerName).trackHostInfo(); }

bool trackerExists() { return app::usageTracker() != nullptr; }

void report(const app::Stopwatch& clock, const std::string& label) {
  app::MonitorTrackingImpl* tracker = app::usageTracker();
  if (!tracker) throw std::runtime_error("usage::report: no usage tracker");
  app::reportEvent(clock, *tracker, label);
}

bool storedConsent() { return app::hasStoredCookie() && app::storedCookie().consent; }

void storeConsent(bool consent) { app::storeCookie(app::Cookie{consent, std::nullopt}); }

}  // namespace d3plot::gui::usage
