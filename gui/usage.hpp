#pragma once
#include <optional>
#include <stdexcept>
#include <string>

#include "driver/run_texts.hpp"

// The graphical program's side of usage tracking and consent, over the process-wide usage
// tracker and per-user store.
namespace d3plot::gui::usage {

// The tracker's program name in the usage records of this program.
inline constexpr const char* trackerName = "mirovellgui";

// The usage-statistics service could not be reached (no connection, unknown host, time-out);
// the text names the service and its address.
class ServiceUnreachable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Creates the process-wide tracker unless it exists (a creation that failed is tried again at
// the next call) and lets it report the host information. Throws what the tracker throws,
// except that a service that cannot be reached throws ServiceUnreachable.
void beginRun();

// The text that replaces a web-client failure of a service that could not be reached (no
// connection, unknown host, time-out); none for any other text.
std::optional<std::string> serviceUnreachableText(const std::string& what);

// Whether the process-wide tracker exists.
bool trackerExists();

// Posts one usage record with the clock's elapsed seconds and `label` as exit message. Throws
// what the tracker throws, a service that cannot be reached as ServiceUnreachable.
void report(const app::Stopwatch& clock, const std::string& label);

// The stored consent: true only for a stored "yes".
bool storedConsent();

// Stores the answer (yes or no) without an access token, replacing any stored record.
void storeConsent(bool consent);

}  // namespace d3plot::gui::usage
