/*
 * Collects the texts that identify the host in a usage record: a system description, a machine
 * identifier and the keyed hash that stands in for it. The tracker passes machineId's result to
 * hmacSha256Hex under the client secret, so the raw identifier is not posted. An unreadable source
 * counts as empty and the next one is tried, while a failed hash throws.
 */
#include "tracking/host_texts.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/utsname.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "tracking/warnings.hpp"

namespace app {
namespace {

struct Architecture {
  std::string_view machine;  // uname's machine field
  std::string_view text;
};
// aarch64 stays "Unknown architecture", as ARM64 does for the service.
inline constexpr std::array architectures{
    Architecture{"i386", "x86"},         Architecture{"i486", "x86"},
    Architecture{"i586", "x86"},         Architecture{"i686", "x86"},
    Architecture{"armv7l", "ARM"},       Architecture{"armv6l", "ARM"},
    Architecture{"ia64", "Intel Itanium-based"}, Architecture{"x86_64", "x64 (AMD or Intel)"},
};

constexpr std::string_view firmwareSerial = "/sys/class/dmi/id/product_serial";

// The first line of a small file; empty when it cannot be read.
std::string firstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::string line;
  // The size is tested before get, so a longer line is cut at 256 bytes without consuming more.
  char c;
  while (line.size() < 256 && in.get(c) && c != '\n') line.push_back(c);
  return line;
}

}  // namespace

std::string_view architectureText(std::string_view machine) {
  for (const auto& a : architectures)
    if (a.machine == machine) return a.text;
  return "Unknown architecture";
}

std::string osDescription() {
  utsname u{};
  if (::uname(&u) != 0) {
    warn(fmt::format("uname: {}", std::strerror(errno)));
    return {};
  }
  // With sysname "Linux", release "6.1.0" and machine "x86_64" the text starts "Linux v6.1.0" and
  // ends "x64 (AMD or Intel)".
  return fmt::format("{} v{} [build: {}], {}", u.sysname, u.release, u.version, architectureText(u.machine));
}

std::string biosSerialNumber() { return firstLine(std::filesystem::path(firmwareSerial)); }

std::string machineIdFrom(std::span<const std::filesystem::path> sources) {
  // The order decides the identifier: changing it would give the same machine another uuid.
  for (const auto& source : sources)
    if (auto id = firstLine(source); !id.empty()) return id;
  return "0";
}

std::string machineId() {
  static const std::array<std::filesystem::path, 3> sources{
      std::filesystem::path(firmwareSerial), "/etc/machine-id", "/var/lib/dbus/machine-id"};
  return machineIdFrom(sources);
}

std::string hmacSha256Hex(std::string_view message, std::string_view key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length) == nullptr)
    throw std::runtime_error("HMAC was not successful");
  std::string hex;
  hex.reserve(2 * length);
  // Zero padding keeps two digits per byte (10 becomes "0a"), so the 32 digest bytes give 64
  // characters.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace app
