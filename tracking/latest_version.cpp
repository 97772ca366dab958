#include "tracking/latest_version.hpp"

#include <sstream>

#include <nlohmann/json.hpp>

#include "reader/base/run_info.hpp"
#include "tracking/requests.hpp"
#include "tracking/service_settings.hpp"

namespace app {
namespace {

// This program's own version as numbers, read once from the build's version text.
Version programVersion() {
  Version v;
  v.parse(version);
  return v;
}

}  // namespace

void Version::parse(std::string_view text) {
  std::istringstream in{std::string(text)};
  char separator = 0;
  std::int32_t value = 0;
  if (!(in >> value)) return;
  major = value;
  if (!(in >> separator >> value)) return;
  minor = value;
  if (!(in >> separator >> value)) return;
  patch = value;
}

bool Version::olderThanProgram() const {
  const auto p = programVersion();
  if (major != p.major) return major < p.major;
  if (minor != p.minor) return minor < p.minor;
  return patch < p.patch;
}

bool Version::sameAsProgram() const {
  const auto p = programVersion();
  return major == p.major && minor == p.minor && patch == p.patch;
}

std::string Version::toString() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string_view latestOsName() { return "linux"; }

std::string_view latestPlatformName() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

std::string LatestRoute::latest(const std::string& osName, const std::string& platform) {
  const auto answer = requests_.get(latestUrl() + "?osname=" + requests_.escape(osName) +
                                        "&platform=" + requests_.escape(platform),
                                    Requests::Headers{{"accept: application/json"}});
  auto json = parseAnswer(answer, "LatestRoute::latest");
  // Non-constant access, as the service's old clients did: a missing key reads as null and
  // then fails as a value of the wrong type.
  return json["version"].get<std::string>();
}

Version queryLatestVersion() {
  const auto settings = serviceSettings();
  LatestRoute route(settings.url, apiPath, settings.caFile);
  Version v;
  v.parse(route.latest(std::string(latestOsName()), std::string(latestPlatformName())));
  return v;
}

}  // namespace app
