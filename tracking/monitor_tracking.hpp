#pragma once
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "reader/base/run_info.hpp"
#include "tracking/hidden_file.hpp"
#include "tracking/requests.hpp"

namespace app {

struct VersionInfo {
  std::string version;  // "0.10.0"
  std::string gitrev;   // commit[branch]
};

// What the service sees of the caller. JSON: every key of an optional part is written (null
// for none); reading takes an absent or null optional part as none, and a missing required
// key ("ip_address") throws the JSON library's out-of-range error naming it.
struct DomainInfo {
  std::optional<std::string> primary_domain;
  std::optional<std::vector<std::string>> aliases;
  std::optional<std::string> fqdn;
  std::optional<std::vector<std::string>> ip_list;
  bool operator==(const DomainInfo&) const = default;
};

struct GeoInfo {
  std::optional<std::string> city;
  std::optional<std::string> region;
  std::optional<std::string> country_name;
  std::optional<std::string> country_iso_code;
  std::optional<std::string> location;
  std::optional<std::string> postal;
  std::optional<std::string> timezone;
  std::optional<std::int32_t> asn;
  std::optional<std::string> organization;
  bool operator==(const GeoInfo&) const = default;
};

struct HostInfo {
  std::string ip_address;
  std::optional<DomainInfo> host_by_address;
  std::optional<GeoInfo> geo_info;
  bool operator==(const HostInfo&) const = default;
};

struct RuntimeData {
  std::string uname;
  std::string appname;
  std::string uuid;
  std::int64_t timestamp_utc = 0;  // whole seconds since 1970, taken after the login
  HostInfo host_info;
};

// The argument of one usage record.
struct ExitInfo {
  double runtime_in_sec = 0.0;
  std::string exit_message;
};

// The "runtime_data" object of a usage record.
struct RunData {
  std::string version;
  std::string gitrev;
  std::string uname;
  std::string appname;
  std::int64_t timestamp_utc = 0;
  double runtime_in_sec = 0.0;
  std::string exit_message;
  std::string uuid;
  bool operator==(const RunData&) const = default;  // doubles compare exactly; NaN never matches
};

struct UsageEntry {
  RunData runtime_data;
  HostInfo host_info;
};

void to_json(nlohmann::json& j, const DomainInfo& v);
void from_json(const nlohmann::json& j, DomainInfo& v);
void to_json(nlohmann::json& j, const GeoInfo& v);
void from_json(const nlohmann::json& j, GeoInfo& v);
void to_json(nlohmann::json& j, const HostInfo& v);
void from_json(const nlohmann::json& j, HostInfo& v);
void to_json(nlohmann::json& j, const RunData& v);
void from_json(const nlohmann::json& j, RunData& v);
void to_json(nlohmann::json& j, const UsageEntry& v);
void from_json(const nlohmann::json& j, UsageEntry& v);

// The process-wide usage tracker: logs in to the usage-statistics service (password grant),
// keeps the access token in the secret page and, encrypted, in the per-user store, reports
// what the service sees of the caller and posts one usage record per run or conversion.
// Every failure is an exception; nothing is retried or queued. Its operations may be called
// from any thread; they run one at a time.
class MonitorTrackingImpl {
 public:
  // The wall clock that token expiry is measured against (tests move it).
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Tests the service (two HEAD requests), makes sure a token valid for 60 more seconds is
  // held (logging in when needed; needs a stored consent record), then takes the start time,
  // the system text and the anonymised machine identifier.
  explicit MonitorTrackingImpl(const std::filesystem::path& appname, Clock clock = {});
  MonitorTrackingImpl(const MonitorTrackingImpl&) = delete;
  MonitorTrackingImpl& operator=(const MonitorTrackingImpl&) = delete;

  void trackHostInfo();
  // Throws "sendToSB failed" when the service's echo of the run data differs.
  void sendToDB(const ExitInfo& exitInfo);

  const VersionInfo& versionInfo() const { return versionInfo_; }
  const RuntimeData& runtimeData() const { return runtime_; }

 private:
  MonitorTrackingImpl(const std::filesystem::path& appname, Clock clock, const ServiceSettings& settings);
  void ensureToken_(std::int64_t margin);
  void refresh_();
  void sendToDB_(const ExitInfo& exitInfo);
  std::chrono::system_clock::time_point now_() const;

  std::mutex mutex_;  // one operation at a time: the token slot and the host info are shared
  Clock clock_;
  VersionInfo versionInfo_;
  RuntimeData runtime_;
  TokenRoute route_;
};

// True when the token's "exp" lies less than margin seconds ahead (an expired token too).
// Throws "MonitorTrackingImpl::sendToDB_::Could not find 'exp' in payload" without "exp".
bool tokenExpiresWithin(std::string_view token, std::int64_t margin,
                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The exit message as it is posted: the kind of the error without the paths and file names
// behind it: the text up to the first quote, slash, backslash or word shaped like a file name
// ("out.h5"), less a parenthesis or bracket left open by that cut and trailing blanks and
// punctuation, at most 200 bytes. Texts without names ("Success", "Cancelled") stay whole.
std::string exitMessageWithoutPaths(std::string_view text);

// Posts a usage record with the stopwatch's elapsed seconds and label as exit message.
void reportEvent(const Stopwatch& stopwatch, MonitorTrackingImpl& tracker, const std::string& label);

// The process-wide holder. createUsageTracker builds the tracker on its first successful call
// and returns the same one afterwards; a construction that threw leaves the holder empty, and
// the next call tries again. usageTracker is null until then. Released at process exit.
MonitorTrackingImpl& createUsageTracker(const std::filesystem::path& appname);
MonitorTrackingImpl* usageTracker() noexcept;

}  // namespace app
