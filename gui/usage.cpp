#include "gui/usage.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "tracking/hidden_file.hpp"
#include "tracking/monitor_tracking.hpp"
#include "tracking/service_settings.hpp"

namespace d3plot::gui::usage {

namespace {

// libcurl's codes for a service that never answered (as opposed to one that answered wrongly).
inline constexpr std::array unreachableCodes{
    5,   // proxy name not resolved
    6,   // host name not resolved
    7,   // no connection
    28,  // timed out
    35,  // TLS handshake failed
    52,  // connection closed without an answer
    55,  // sending failed
    56,  // receiving failed
};

// The client's failure text is "Requests::<kind>::Error code(=<n>): <libcurl text>"; for a
// service that could not be reached the user is told which service and where, with libcurl's
// reason, instead of the request's internals.
std::optional<std::string> unreachableText(std::string_view what) {
  constexpr std::string_view prefix = "Requests::";
  constexpr std::string_view marker = "::Error code(=";
  if (what.substr(0, prefix.size()) != prefix) return std::nullopt;
  const auto at = what.find(marker, prefix.size());
  if (at == std::string_view::npos) return std::nullopt;
  const char* first = what.data() + at + marker.size();
  const char* last = what.data() + what.size();
  int code = 0;
  const auto [end, ec] = std::from_chars(first, last, code);
  if (ec != std::errc() || end == last || *end != ')') return std::nullopt;
  if (std::find(unreachableCodes.begin(), unreachableCodes.end(), code) == unreachableCodes.end()) return std::nullopt;
  std::string_view reason = std::string_view(end + 1, static_cast<size_t>(last - end - 1));
  if (reason.substr(0, 2) == ": ") reason.remove_prefix(2);
  std::string address = "its address";
  try {
    address = app::serviceSettings().url;
  } catch (const std::exception&) {
    // The settings were read once already to get this far; without them the text stays general.
  }
  std::string text = "The usage-statistics service at " + address + " could not be reached";
  if (!reason.empty()) text += " (" + std::string(reason) + ")";
  text += ". Check the network connection and try again.";
  return text;
}

// Runs a request of the tracker; a service that could not be reached is said so.
template <class Request>
void request(Request&& body) {
  try {
    body();
  } catch (const std::runtime_error& e) {
    if (auto text = unreachableText(e.what())) throw ServiceUnreachable(*text);
    throw;
  }
}

}  // namespace

std::optional<std::string> serviceUnreachableText(const std::string& what) { return unreachableText(what); }

void beginRun() {
  app::restartServiceBudget();  // each conversion may spend the usage service's time of one run
  request([] { app::createUsageTracker(trackerName).trackHostInfo(); });
}

bool trackerExists() { return app::usageTracker() != nullptr; }

void report(const app::Stopwatch& clock, const std::string& label) {
  app::MonitorTrackingImpl* tracker = app::usageTracker();
  if (!tracker) throw std::runtime_error("usage::report: no usage tracker");
  request([&] { app::reportEvent(clock, *tracker, label); });
}

bool storedConsent() { return app::hasStoredCookie() && app::storedCookie().consent; }

void storeConsent(bool consent) { app::storeCookie(app::Cookie{consent, std::nullopt}); }

}  // namespace d3plot::gui::usage
