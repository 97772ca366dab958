#pragma once
#include <cstddef>
#include <filesystem>
#include <memory_resource>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace app {

// Where the usage-statistics service is and how to log in to it. Each value comes from its
// environment variable, else from the per-user settings file, whose lines use the same names
// ("NAME=value", "NAME='value'" or "export NAME='value'"; "#" starts a comment line):
//   MIROVELL_SERVICE_URL       https base address, no trailing slash        (required)
//   MIROVELL_SERVICE_USER      login user name                              (required)
//   MIROVELL_SERVICE_PASSWORD  login password                               (required)
//   MIROVELL_CLIENT_SECRET     44 characters: store passphrase, login client secret and
//                              key of the machine identifier                (required)
//   MIROVELL_SERVICE_CA        PEM file of the CA that signed the service's certificate
//                              (optional: the system's store is used without it)
// The file must be a regular file of the user, not readable by group or others (mode 0600).
// Errors name the setting and never show a password or secret.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t clientSecretLength = 44;
// A settings file is a handful of short lines; anything bigger is not one.
inline constexpr std::size_t maxSettingsFileSize = 16 * 1024;

struct ServiceSettings {
  std::string url;
  std::string user;
  std::string password;  // wiped when the settings are destroyed
  std::optional<std::filesystem::path> caFile;

  ServiceSettings() = default;
  ServiceSettings(const ServiceSettings&) = default;
  ServiceSettings(ServiceSettings&&) = default;
  ServiceSettings& operator=(const ServiceSettings&) = default;
  ServiceSettings& operator=(ServiceSettings&&) = default;
  ~ServiceSettings();
};

// $HOME when absolute, else the account's home directory (getpwuid_r); empty when neither.
std::string homeDirectory();

// $XDG_CONFIG_HOME (when absolute), else $HOME/.config, else the account's home + /.config,
// then KORVANE/MIROVELL/service.conf. Throws SettingsError when no home is known.
std::filesystem::path serviceSettingsPath();

// Reads everything but the client secret.
ServiceSettings serviceSettings();

// The CA file MIROVELL_SERVICE_CA names (the environment, else the settings file), whether or not
// it exists; no value when it is not set. Throws SettingsError when the settings file is unusable.
std::optional<std::filesystem::path> serviceCaFileSetting();

// Writes the client secret into `slot`, taking any scratch memory from `scratch` so that
// no copy of the secret lands on the heap; the scratch bytes are wiped before returning.
void readClientSecret(std::span<char, clientSecretLength> slot, std::pmr::memory_resource* scratch);

}  // namespace app
