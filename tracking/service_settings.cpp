/*
 * Builds the login settings, the CA path and the client secret from environment variables and one
 * per-user file. SettingsFile checks and parses that file and keeps views into its bytes; lookup
 * tries the environment first and then those views, and required turns an absent or empty value
 * into a SettingsError. Each public reader loads the file afresh and copies what it returns,
 * because the views die with the SettingsFile. A missing file is no error, but a malformed one
 * stops a reader even when the environment holds the value.
 */
#include "tracking/service_settings.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "reader/base/unique_fd.hpp"

namespace app {
namespace {

constexpr std::string_view urlName = "MIROVELL_SERVICE_URL";
constexpr std::string_view userName = "MIROVELL_SERVICE_USER";
constexpr std::string_view passwordName = "MIROVELL_SERVICE_PASSWORD";
constexpr std::string_view secretName = "MIROVELL_CLIENT_SECRET";
constexpr std::string_view caName = "MIROVELL_SERVICE_CA";
constexpr std::array knownNames{urlName, userName, passwordName, secretName, caName};

constexpr std::size_t maxFileSize = maxSettingsFileSize;

// text is a view into the environment or into the SettingsFile's bytes: use it only while that
// object lives and before the environment is changed.
struct Value {
  std::string_view text;
  std::string source;  // "the environment" or the file's path in quotes
};

// Holds the file's bytes (from `scratch`) and the settings found in it; wipes the bytes when done.
class SettingsFile {
 public:
  explicit SettingsFile(std::pmr::memory_resource* scratch) : bytes_(scratch) {}
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;
  // Runs also when load throws, since the object is already constructed. A plain memset just
  // before the memory is freed could be optimised away.
  ~SettingsFile() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

  void load(const std::filesystem::path& path) {
    path_ = path;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
      // Without a file entries_ stays empty and only the environment counts. A symbolic link as
      // the last path component fails through O_NOFOLLOW and reaches the throw.
      if (errno == ENOENT || errno == ENOTDIR) return;
      throw SettingsError(fmt::format("service settings: cannot open '{}': {}", path.string(), std::strerror(errno)));
    }
    // The checks use the open descriptor, not the path, so they hold for the very file that is
    // read even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
      throw SettingsError(fmt::format("service settings: '{}' is not a regular file", path.string()));
    if (st.st_uid != ::geteuid())
      throw SettingsError(fmt::format("service settings: '{}' does not belong to the user", path.string()));
    // One permission bit of group or others is enough: 0640 & 077 is 040 and is refused, 0600 &
    // 077 is 0.
    if ((st.st_mode & 077) != 0)
      throw SettingsError(fmt::format(
          "service settings: '{}' holds secrets but is open to other users (mode {:04o}); make it mode 0600",
          path.string(), st.st_mode & 07777));
    if (static_cast<std::size_t>(st.st_size) > maxFileSize)
      throw SettingsError(fmt::format("service settings: '{}' is {} bytes, more than a settings file can be ({})",
                                      path.string(), st.st_size, maxFileSize));
    // Grown once from empty, so no reallocation leaves an unwiped copy behind.
    bytes_.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // read may deliver less than asked, so reading goes on at got; an interrupted call is
    // repeated, and a file that has shrunk ends the loop early.
    while (got < bytes_.size()) {
      const auto n = ::read(fd.get(), bytes_.data() + got, bytes_.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        throw SettingsError(fmt::format("service settings: cannot read '{}': {}", path.string(), std::strerror(errno)));
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes_.resize(got);
    parse_();
  }

  std::optional<std::string_view> find(std::string_view name) const {
    for (const auto& [key, value] : entries_)
      if (key == name) return value;
    return std::nullopt;
  }
  std::string source() const { return "'" + path_.string() + "'"; }

 private:
  void parse_() {
    const std::string_view all(bytes_.data(), bytes_.size());
    std::size_t lineNo = 0;
    std::size_t pos = 0;
    // pos may equal the size: an empty file, or the end after a last newline, gives one empty
    // line, which is skipped.
    while (pos <= all.size()) {
      auto end = all.find('\n', pos);
      if (end == std::string_view::npos) end = all.size();
      std::string_view line = all.substr(pos, end - pos);
      pos = end + 1;
      ++lineNo;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
      if (line.empty() || line.front() == '#') continue;
      if (line.starts_with("export ")) {
        line.remove_prefix(7);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      }
      const auto eq = line.find('=');
      // Only the line number is reported, since the line itself may hold a secret.
      if (eq == std::string_view::npos || eq == 0)
        throw SettingsError(fmt::format("service settings: line {} of {} is not NAME=value", lineNo, source()));
      // Blanks around '=' are not trimmed: "NAME =x" is looked up with its trailing blank and
      // refused as unknown, and "NAME= x" fails as an unquoted value with blanks.
      const std::string_view key = line.substr(0, eq);
      std::string_view value = line.substr(eq + 1);
      if (std::find(knownNames.begin(), knownNames.end(), key) == knownNames.end())
        throw SettingsError(fmt::format("service settings: unknown setting '{}' in line {} of {}",
                                        key.substr(0, 64), lineNo, source()));
      // Quotes only delimit, there are no escapes: "it's" in double quotes gives it's, and ''
      // gives an empty value. A lone quote, or the same quote inside the value, throws.
      if (!value.empty() && (value.front() == '\'' || value.front() == '"')) {
        const char quote = value.front();
        if (value.size() < 2 || value.back() != quote ||
            value.substr(1, value.size() - 2).find(quote) != std::string_view::npos)
          throw SettingsError(fmt::format("service settings: {} in line {} of {} has unbalanced quotes", key, lineNo,
                                          source()));
        value = value.substr(1, value.size() - 2);
      } else if (value.find_first_of(" \t'\"") != std::string_view::npos) {
        throw SettingsError(fmt::format("service settings: {} in line {} of {} has blanks or quotes; quote the value",
                                        key, lineNo, source()));
      }
      if (find(key))
        throw SettingsError(fmt::format("service settings: {} is set twice in {}", key, source()));
      entries_.emplace_back(key, value);
    }
  }

  std::pmr::vector<char> bytes_;
  std::filesystem::path path_;
  // Views into bytes_, so bytes_ must not change after parse_: call load once per object. Copying
  // is deleted because a copy's views would still point into the source's buffer.
  std::vector<std::pair<std::string_view, std::string_view>> entries_;
};

std::optional<Value> lookup(std::string_view name, const SettingsFile& file) {
  const std::string key(name);
  // An empty variable counts as unset and lets the file's value through.
  if (const char* env = std::getenv(key.c_str()); env != nullptr && env[0] != '\0')
    return Value{env, "the environment"};
  if (auto value = file.find(name)) return Value{*value, file.source()};
  return std::nullopt;
}

// An empty value in the file, as in NAME= or NAME='', is treated like a missing one. path serves
// the message only.
Value required(std::string_view name, const SettingsFile& file, const std::filesystem::path& path) {
  if (auto value = lookup(name, file); value && !value->text.empty()) return *value;
  throw SettingsError(fmt::format("service settings: {} is not set (set the environment variable or add it to '{}')",
                                  name, path.string()));
}

// The cast lets bytes from 0x80 up, such as UTF-8 text, pass: where char is signed, 0xC3 would be
// negative and count as below 0x20.
bool hasControlCharacters(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string checkedUrl(const Value& value) {
  // Trailing slashes go, so host/api// after the scheme becomes host/api. The limit of 8 is the
  // scheme's length: a bare scheme stays whole and fails for its empty authority.
  std::string_view url = value.text;
  while (url.size() > 8 && url.back() == '/') url.remove_suffix(1);
  constexpr std::string_view scheme = "https://";
  const auto hostEnd = url.find('/', scheme.size());
  // Without a path hostEnd is npos, and substr clamps the huge count to the rest. The size test
  // comes first because substr throws when its start lies beyond the end.
  const std::string_view authority =
      url.size() > scheme.size() ? url.substr(scheme.size(), hostEnd - scheme.size()) : std::string_view{};
  // The address is not shown: a malformed one may carry a password in its user part.
  if (!url.starts_with(scheme) || authority.empty() || authority.find('@') != std::string_view::npos ||
      url.find_first_of(" ?#") != std::string_view::npos || hasControlCharacters(url))
    throw SettingsError(fmt::format(
        "service settings: {} (from {}) must be an https:// address without user part, blanks, query or fragment",
        urlName, value.source));
  return std::string(url);
}

}  // namespace

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  // sysconf gives -1 when the system names no limit, and 16384 bytes then serve. An entry too
  // large for the buffer makes getpwuid_r fail, which leads to the empty result.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

ServiceSettings::~ServiceSettings() { OPENSSL_cleanse(password.data(), password.size()); }

std::filesystem::path serviceSettingsPath() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const auto home = homeDirectory();
    if (home.empty()) throw SettingsError("service settings: neither XDG_CONFIG_HOME nor a home directory is known");
    base = std::filesystem::path(home) / ".config";
  }
  return base / "KORVANE" / "MIROVELL" / "service.conf";
}

// Checks the address, user, password and CA file in that order and throws at the first that fails.
// The client secret is not looked up, so its absence is no error here.
ServiceSettings serviceSettings() {
  const auto path = serviceSettingsPath();
  SettingsFile file(std::pmr::get_default_resource());
  file.load(path);
  ServiceSettings settings;
  settings.url = checkedUrl(required(urlName, file, path));

  const auto user = required(userName, file, path);
  if (hasControlCharacters(user.text))
    throw SettingsError(fmt::format("service settings: {} (from {}) holds control characters", userName, user.source));
  settings.user = std::string(user.text);

  const auto password = required(passwordName, file, path);
  if (hasControlCharacters(password.text))
    throw SettingsError(
        fmt::format("service settings: {} (from {}) holds control characters", passwordName, password.source));
  settings.password = std::string(password.text);

  if (auto ca = lookup(caName, file)) {
    const std::filesystem::path caPath(ca->text);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(caPath, ec) || ::access(caPath.c_str(), R_OK) != 0)
      throw SettingsError(fmt::format("service settings: {} (from {}) names '{}', which is not a readable file",
                                      caName, ca->source, caPath.string()));
    settings.caFile = caPath;
  }
  return settings;
}

std::optional<std::filesystem::path> serviceCaFileSetting() {
  SettingsFile file(std::pmr::get_default_resource());
  file.load(serviceSettingsPath());
  if (auto ca = lookup(caName, file); ca && !ca->text.empty()) return std::filesystem::path(ca->text);
  return std::nullopt;
}

void readClientSecret(std::span<char, clientSecretLength> slot, std::pmr::memory_resource* scratch) {
  const auto path = serviceSettingsPath();
  SettingsFile file(scratch);
  file.load(path);
  const auto secret = required(secretName, file, path);
  const bool printable = std::all_of(secret.text.begin(), secret.text.end(),
                                     [](char c) { return c > 0x20 && c < 0x7f; });
  // The exact length must be proven before the copy below, as std::copy does not check the bounds
  // of slot. The message gives only the number of characters found.
  if (secret.text.size() != clientSecretLength || !printable)
    throw SettingsError(fmt::format(
        "service settings: {} (from {}) must be {} printable characters without blanks, found {} characters",
        secretName, secret.source, clientSecretLength, secret.text.size()));
  std::copy(secret.text.begin(), secret.text.end(), slot.begin());
}

}  // namespace app
