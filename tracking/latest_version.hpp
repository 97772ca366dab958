#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace app {

// A released version: three numbers, 0 until set.
struct Version {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t patch = 0;

  // Reads "<int><any char><int><any char><int>" as a formatted stream would: a part that
  // cannot be read stays 0, and so does every part after it; trailing text is ignored.
  void parse(std::string_view text);
  bool olderThanProgram() const;  // lower than this program's 0.10.0
  bool sameAsProgram() const;
  std::string toString() const;   // "major.minor.patch"
};

// The operating-system and platform names this build sends to the service.
std::string_view latestOsName();
std::string_view latestPlatformName();

// Asks the usage-statistics service (no login, no consent needed) for the latest released
// version. Throws the web client's errors, and the JSON library's when the answer is not JSON
// or "version" is missing or not a text.
Version queryLatestVersion();

}  // namespace app
