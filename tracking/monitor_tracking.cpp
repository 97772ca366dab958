#include "tracking/monitor_tracking.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <nlohmann/json.hpp>

#include "tracking/cipher.hpp"
#include "tracking/host_texts.hpp"
#include "tracking/secure_buffer.hpp"

namespace app {

using nlohmann::json;

namespace {

// "Any number accepted": an integer as it is, a floating value truncated toward zero; a
// value the target type cannot hold is an error rather than a wrapped number.
template <class Int>
Int integerFrom(const json& v, const char* key) {
  if (!v.is_number())
    throw json::type_error::create(302, fmt::format("type must be number, but is {}", v.type_name()), &v);
  constexpr auto lo = std::numeric_limits<Int>::min();
  constexpr auto hi = std::numeric_limits<Int>::max();
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    if (!(d >= static_cast<double>(lo) && d < -static_cast<double>(lo)))
      throw json::out_of_range::create(406, fmt::format("value of '{}' does not fit its integer type", key), &v);
    return static_cast<Int>(d);
  }
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi))
      throw json::out_of_range::create(406, fmt::format("value of '{}' does not fit its integer type", key), &v);
    return static_cast<Int>(u);
  }
  const auto i = v.get<std::int64_t>();
  if (i < lo || i > hi)
    throw json::out_of_range::create(406, fmt::format("value of '{}' does not fit its integer type", key), &v);
  return static_cast<Int>(i);
}

template <class T>
void readOptional(const json& j, const char* key, std::optional<T>& out) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    out.reset();
    return;
  }
  if constexpr (std::is_same_v<T, std::int32_t>)
    out = integerFrom<std::int32_t>(*it, key);
  else
    out = it->template get<T>();
}

template <class T>
json optionalJson(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

const json& objectOf(const json& j) {
  if (!j.is_object())
    throw json::type_error::create(302, fmt::format("type must be object, but is {}", j.type_name()), &j);
  return j;
}

std::int64_t ticksOf(std::chrono::system_clock::time_point t) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(t.time_since_epoch()).count();
}

// "exp" comes from the server: far beyond any real date it is clamped, so that converting it
// to 100-nanosecond ticks cannot overflow (about the year 30000 either way).
constexpr std::int64_t expLimit = 900'000'000'000;

std::int64_t expSeconds(const json& exp) {
  if (!exp.is_number())
    throw json::type_error::create(302, fmt::format("type must be number, but is {}", exp.type_name()), &exp);
  if (exp.is_number_float()) {
    const double d = std::trunc(exp.get<double>());
    return d > static_cast<double>(expLimit) ? expLimit : d < -static_cast<double>(expLimit) ? -expLimit
                                                                                            : static_cast<std::int64_t>(d);
  }
  if (exp.is_number_unsigned()) {
    const auto u = exp.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(expLimit) ? expLimit : static_cast<std::int64_t>(u);
  }
  return std::clamp(exp.get<std::int64_t>(), -expLimit, expLimit);
}

const Requests::Headers jsonAccept{{"accept: application/json"}};

}  // namespace

void to_json(json& j, const DomainInfo& v) {
  j = json::object();
  j["primary_domain"] = optionalJson(v.primary_domain);
  j["aliases"] = optionalJson(v.aliases);
  j["fqdn"] = optionalJson(v.fqdn);
  j["ip_list"] = optionalJson(v.ip_list);
}

void from_json(const json& j, DomainInfo& v) {
  objectOf(j);
  readOptional(j, "primary_domain", v.primary_domain);
  readOptional(j, "aliases", v.aliases);
  readOptional(j, "fqdn", v.fqdn);
  readOptional(j, "ip_list", v.ip_list);
}

void to_json(json& j, const GeoInfo& v) {
  j = json::object();
  j["city"] = optionalJson(v.city);
  j["region"] = optionalJson(v.region);
  j["country_name"] = optionalJson(v.country_name);
  j["country_iso_code"] = optionalJson(v.country_iso_code);
  j["location"] = optionalJson(v.location);
  j["postal"] = optionalJson(v.postal);
  j["timezone"] = optionalJson(v.timezone);
  j["asn"] = optionalJson(v.asn);
  j["organization"] = optionalJson(v.organization);
}

void from_json(const json& j, GeoInfo& v) {
  objectOf(j);
  readOptional(j, "city", v.city);
  readOptional(j, "region", v.region);
  readOptional(j, "country_name", v.country_name);
  readOptional(j, "country_iso_code", v.country_iso_code);
  readOptional(j, "location", v.location);
  readOptional(j, "postal", v.postal);
  readOptional(j, "timezone", v.timezone);
  readOptional(j, "asn", v.asn);
  readOptional(j, "organization", v.organization);
}

void to_json(json& j, const HostInfo& v) {
  j = json::object();
  j["ip_address"] = v.ip_address;
  j["host_by_address"] = optionalJson(v.host_by_address);
  j["geo_info"] = optionalJson(v.geo_info);
}

void from_json(const json& j, HostInfo& v) {
  objectOf(j);
  v.ip_address = j.at("ip_address").get<std::string>();
  readOptional(j, "host_by_address", v.host_by_address);
  readOptional(j, "geo_info", v.geo_info);
}

void to_json(json& j, const RunData& v) {
  j = json::object();
  j["version"] = v.version;
  j["gitrev"] = v.gitrev;
  j["uname"] = v.uname;
  j["appname"] = v.appname;
  j["timestamp_utc"] = v.timestamp_utc;
  j["runtime_in_sec"] = v.runtime_in_sec;
  j["exit_message"] = v.exit_message;
  j["uuid"] = v.uuid;
}

void from_json(const json& j, RunData& v) {
  objectOf(j);
  v.version = j.at("version").get<std::string>();
  v.gitrev = j.at("gitrev").get<std::string>();
  v.uname = j.at("uname").get<std::string>();
  v.appname = j.at("appname").get<std::string>();
  v.timestamp_utc = integerFrom<std::int64_t>(j.at("timestamp_utc"), "timestamp_utc");
  const auto& runtime = j.at("runtime_in_sec");
  if (!runtime.is_number())
    throw json::type_error::create(302, fmt::format("type must be number, but is {}", runtime.type_name()), &runtime);
  v.runtime_in_sec = runtime.get<double>();
  v.exit_message = j.at("exit_message").get<std::string>();
  v.uuid = j.at("uuid").get<std::string>();
}

void to_json(json& j, const UsageEntry& v) {
  j = json::object();
  j["runtime_data"] = v.runtime_data;
  j["host_info"] = v.host_info;
}

void from_json(const json& j, UsageEntry& v) {
  objectOf(j);
  v.runtime_data = j.at("runtime_data").get<RunData>();
  v.host_info = j.at("host_info").get<HostInfo>();
}

namespace {
// The header lines of a request with the bearer token; the lines are wiped when it is done.
struct BearerHeaders {
  Requests::Headers lines;
  BearerHeaders(std::string_view token, std::initializer_list<const char*> more) : lines(std::vector<std::string>{}) {
    std::string auth;
    auth.reserve(sizeof "Authorization: Bearer " + token.size());
    auth.append("Authorization: Bearer ").append(token);
    lines->push_back(std::move(auth));
    for (const char* line : more) lines->emplace_back(line);
  }
  ~BearerHeaders() { wipeText(lines->front()); }
};
}  // namespace

HostInfo Route::fetchHostInfo(std::string_view token) {
  const BearerHeaders headers(token, {"accept: application/json"});
  const auto answer = requests_.get(url() + "/hostinfo", headers.lines);
  return parseAnswer(answer, "Route::fetchHostInfo").get<HostInfo>();
}

void Route::createEntry(std::string_view token, const UsageEntry& entry) {
  const auto body = json(entry).dump();
  const BearerHeaders headers(token, {"accept: application/json", "Content-Type: application/json"});
  const auto answer = requests_.post(url() + "/create_entry", body, headers.lines);
  const auto echo = parseAnswer(answer, "Route::createEntry").get<UsageEntry>();
  if (!(echo.runtime_data == entry.runtime_data)) throw std::runtime_error("sendToSB failed");
}

bool tokenExpiresWithin(std::string_view token, std::int64_t margin, std::chrono::system_clock::time_point now) {
  const auto payload = json::parse(ssl.decodeJWT(token).second);
  if (!payload.is_object() || !payload.contains("exp"))
    throw std::runtime_error("MonitorTrackingImpl::sendToDB_::Could not find 'exp' in payload");
  const std::int64_t exp = expSeconds(payload["exp"]);
  const std::int64_t remaining = (exp * 10'000'000 - ticksOf(now)) / 10'000'000;
  return remaining < margin;
}

namespace {
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// "out.h5", "model.d3plot": a dot between letters or digits, and a letter after the last dot
// (version numbers such as 0.10.0 are no file names).
bool looksLikeFileName(std::string_view word) {
  const auto dot = word.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= word.size() || !isAlnum(word[dot - 1]))
    return false;
  const auto extension = word.substr(dot + 1);
  return std::all_of(extension.begin(), extension.end(), isAlnum) &&
         std::any_of(extension.begin(), extension.end(), [](char c) { return !(c >= '0' && c <= '9'); });
}
}  // namespace

std::string exitMessageWithoutPaths(std::string_view text) {
  // Names and paths stand in quotes or contain a slash.
  std::size_t cut = std::min(text.find_first_of("'\"`/\\"), text.size());
  // A bare file name ends the kind too (an e-mail address is the vendor's, not the user's).
  for (std::size_t start = 0; start < cut;) {
    const auto end = std::min(text.find_first_of(" \t\n", start), text.size());
    auto word = text.substr(start, end - start);
    while (!word.empty() && std::string_view(",;:)]").find(word.back()) != std::string_view::npos)
      word.remove_suffix(1);
    while (!word.empty() && (word.front() == '(' || word.front() == '[')) word.remove_prefix(1);
    if (word.find('@') == std::string_view::npos && looksLikeFileName(word)) {
      cut = start;
      break;
    }
    start = end + 1;
  }
  std::string_view kind = text.substr(0, cut);
  // A parenthesis or bracket opened before the cut and not closed held what was cut.
  for (const auto [open, close] : {std::pair{'(', ')'}, std::pair{'[', ']'}}) {
    int depth = 0;
    std::size_t lastOpen = std::string_view::npos;
    for (std::size_t i = 0; i < kind.size(); ++i) {
      if (kind[i] == open && depth++ == 0) lastOpen = i;
      if (kind[i] == close && depth > 0) --depth;
    }
    if (depth > 0) kind = kind.substr(0, lastOpen);
  }
  constexpr std::size_t maxLength = 200;
  if (kind.size() > maxLength) {
    kind = kind.substr(0, maxLength);
    // Not in the middle of a UTF-8 sequence.
    while (!kind.empty() && (static_cast<unsigned char>(kind.back()) & 0xC0) == 0x80) kind.remove_suffix(1);
    if (!kind.empty() && static_cast<unsigned char>(kind.back()) >= 0xC0) kind.remove_suffix(1);
  }
  while (!kind.empty() && std::string_view(" \t\n,;:=-").find(kind.back()) != std::string_view::npos)
    kind.remove_suffix(1);
  return kind.empty() ? std::string("error") : std::string(kind);
}

MonitorTrackingImpl::MonitorTrackingImpl(const std::filesystem::path& appname, Clock clock)
    : MonitorTrackingImpl(appname, std::move(clock), serviceSettings()) {}

MonitorTrackingImpl::MonitorTrackingImpl(const std::filesystem::path& appname, Clock clock,
                                         const ServiceSettings& settings)
    : clock_(std::move(clock)),
      versionInfo_{std::string(version), fmt::format("{}[{}]", commit, branch)},
      route_(settings.url, apiPath, settings.caFile) {
  ensureToken_(60);
  runtime_.timestamp_utc = ticksOf(now_()) / 10'000'000;
  runtime_.uname = osDescription();
  runtime_.appname = appname.string();
  runtime_.uuid = hmacSha256Hex(machineId(), clientSecret());
}

std::chrono::system_clock::time_point MonitorTrackingImpl::now_() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

void MonitorTrackingImpl::ensureToken_(std::int64_t margin) {
  if (const auto cached = cachedToken()) {
    if (tokenExpiresWithin(*cached, margin, now_())) refresh_();
    return;
  }
  const auto cookie = storedCookie();
  if (cookie.token) {
    // A stored token that does not decrypt, or decrypts to something that is no bearer token
    // or has no readable expiry (another client secret, a damaged store), is no token: log in
    // again.
    auto stored = ssl.decrypt(*cookie.token, clientSecret());
    bool usable = false;
    if (stored) {
      try {
        usable = isBearerToken(*stored) && !tokenExpiresWithin(*stored, margin, now_());
      } catch (const std::exception&) {
        usable = false;
      }
      if (usable) storeToken(*stored);
      wipeText(*stored);
    }
    if (usable) return;
  }
  refresh_();
}

void MonitorTrackingImpl::refresh_() {
  // A token that has already expired when it arrives (a service clock that is off, a cached
  // answer) is never stored: one more login, then an error.
  std::string fresh;
  for (int attempt = 0;; ++attempt) {
    fresh = route_.requestToken(clientId, clientSecret());
    // Check the new token before anything is stored: one that does not fit the page or has no
    // readable expiry must not replace the working state (it would fail every later start).
    if (fresh.size() > SecureBuffer::maxTokenLength) {
      const auto size = fresh.size();
      wipeText(fresh);
      throw std::length_error(fmt::format(
          "MonitorTrackingImpl: the service's token of {} characters does not fit its slot of {}", size,
          SecureBuffer::maxTokenLength));
    }
    bool expired = false;
    try {
      expired = tokenExpiresWithin(fresh, 1, now_());
    } catch (...) {
      wipeText(fresh);
      throw;
    }
    if (!expired) break;
    wipeText(fresh);
    if (attempt == 1)
      throw std::runtime_error("MonitorTrackingImpl: the service's new token has already expired (twice); check the clocks");
  }
  try {
    storeCookieToken(ssl.encrypt(fresh, clientSecret()));
    storeToken(fresh);
  } catch (...) {
    wipeText(fresh);
    throw;
  }
  wipeText(fresh);
}

void MonitorTrackingImpl::trackHostInfo() {
  std::lock_guard lock(mutex_);
  ensureToken_(5);
  const auto token = cachedToken();
  if (!token) throw std::runtime_error("MonitorTrackingImpl::trackHostInfo::No token available!");
  runtime_.host_info = route_.fetchHostInfo(*token);
}

void MonitorTrackingImpl::sendToDB(const ExitInfo& exitInfo) {
  std::lock_guard lock(mutex_);
  sendToDB_(exitInfo);
}

void MonitorTrackingImpl::sendToDB_(const ExitInfo& exitInfo) {
  UsageEntry entry;
  // The consent text promises that nothing of the user's files is transmitted: an error's
  // paths and file names stay here.
  entry.runtime_data = RunData{versionInfo_.version, versionInfo_.gitrev, runtime_.uname,
                               runtime_.appname,     runtime_.timestamp_utc, exitInfo.runtime_in_sec,
                               exitMessageWithoutPaths(exitInfo.exit_message), runtime_.uuid};
  entry.host_info = runtime_.host_info;
  ensureToken_(5);
  const auto token = cachedToken();
  if (!token) throw std::runtime_error("MonitorTrackingImpl::sendToDB_::Token not available");
  route_.createEntry(*token, entry);
}

void reportEvent(const Stopwatch& stopwatch, MonitorTrackingImpl& tracker, const std::string& label) {
  tracker.sendToDB(ExitInfo{stopwatch.elapsed(), label});
}

namespace {
// A mutex and a null check rather than a once-flag: after a throwing call_once, GCC's library
// can hang the next call, and a failed login must be retryable.
std::mutex holderMutex;
std::unique_ptr<MonitorTrackingImpl> holder;
}  // namespace

MonitorTrackingImpl& createUsageTracker(const std::filesystem::path& appname) {
  std::lock_guard lock(holderMutex);
  if (!holder) holder = std::make_unique<MonitorTrackingImpl>(appname);
  return *holder;
}

MonitorTrackingImpl* usageTracker() noexcept {
  std::lock_guard lock(holderMutex);
  return holder.get();
}

}  // namespace app
