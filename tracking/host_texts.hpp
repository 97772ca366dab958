#pragma once
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace app {

// "<system> v<release> [build: <version>], <architecture>" from uname(2), the architecture
// named as the usage service knows it ("x64 (AMD or Intel)", "x86", "ARM", "Intel Itanium-based",
// else "Unknown architecture"). Empty (with a "uname" line on the error stream) when uname fails.
std::string osDescription();
std::string_view architectureText(std::string_view machine);

// The machine's serial number from the firmware tables, or empty (it is often absent or
// readable by root only).
std::string biosSerialNumber();
// The first non-empty of: the firmware serial number, /etc/machine-id, /var/lib/dbus/machine-id;
// else "0". Never fails.
std::string machineId();
// The same over a given list of files (each read up to its first line break).
std::string machineIdFrom(std::span<const std::filesystem::path> sources);

// Lower-case hexadecimal HMAC-SHA-256 of message under key; throws "HMAC was not successful".
std::string hmacSha256Hex(std::string_view message, std::string_view key);

}  // namespace app
