#pragma once
#include <filesystem>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "tracking/cipher.hpp"

namespace app {

// The consent record: the user's answer and the last access token (encrypted).
struct Cookie {
  bool consent = false;
  std::optional<EncryptedData> token;
  bool operator==(const Cookie&) const = default;
};

// Written by neither program; kept unchanged when a file holds it.
struct GtcAcceptance {
  EncryptedData accept;
  bool operator==(const GtcAcceptance&) const = default;
};

struct HiddenRecord {
  std::optional<Cookie> cookie;
  std::optional<GtcAcceptance> gtcAcceptance;
  EncryptedData versionStr;  // the program version, encrypted under the client secret
  bool operator==(const HiddenRecord&) const = default;
};

// The record of a first start: the version only.
HiddenRecord makeFreshRecord();

// JSON forms (BSON in the file): absent optional parts are null; reading takes a missing or
// null optional part as none, and a missing required key or a wrong type throws the JSON
// library's error. Byte arrays must hold integers 0 to 255.
void to_json(nlohmann::json& j, const EncryptedData& d);
void from_json(const nlohmann::json& j, EncryptedData& d);
void to_json(nlohmann::json& j, const Cookie& c);
void from_json(const nlohmann::json& j, Cookie& c);
void to_json(nlohmann::json& j, const GtcAcceptance& g);
void from_json(const nlohmann::json& j, GtcAcceptance& g);
void to_json(nlohmann::json& j, const HiddenRecord& r);
void from_json(const nlohmann::json& j, HiddenRecord& r);

// The per-user store "mirovell.dat" under $XDG_DATA_HOME/KORVANE/MIROVELL (directories 0700,
// file 0600). Every operation reads the whole file; every change rewrites it through a
// temporary file renamed over the old one. A file it cannot read, from another version, or
// whose values do not decrypt under the client secret is replaced by a fresh one at start.
class HiddenFileHandler {
 public:
  // The process's store at the default place; created on first use, retried after a throw.
  static HiddenFileHandler& instance();
  // $XDG_DATA_HOME when absolute, else $HOME/.local/share, else the account's home +
  // /.local/share; then KORVANE/MIROVELL/mirovell.dat. Throws when no home is known.
  static std::filesystem::path defaultPath();

  // A store at another place (tests, tools); runs the same start-up check.
  explicit HiddenFileHandler(std::filesystem::path file);

  const std::filesystem::path& path() const { return path_; }

  bool hasCookie() const;
  Cookie cookie() const;
  void setCookie(const Cookie& cookie);
  void removeCookie();

  HiddenRecord readFromFile_() const;
  // Reports a failure as a "(WW) " warning on the error stream; the old file stays whole.
  void writeToFile_(const HiddenRecord& record) const;

  // Largest file the store reads; a bigger one is not a store.
  static constexpr std::uintmax_t maxFileSize = 1024 * 1024;

 private:
  void initialize_();
  void replaceWithFresh_();
  std::filesystem::path path_;
};

// The forwarders the consent gate, the graphical program and the usage tracker use.
Cookie storedCookie();
void storeCookie(const Cookie& cookie);
bool hasStoredCookie();

}  // namespace app
