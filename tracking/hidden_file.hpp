#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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

// The per-user store "mirovell.dat" under $XDG_DATA_HOME/KORVANE/MIROVELL (folders 0700, file
// 0600), shared by every run of both programs of the user, also runs at the same time.
//
// The two data folders (KORVANE and KORVANE/MIROVELL) are opened without following links and
// refused, by name, when one is a symbolic link, is not owned by the user or can be written by
// other users; the store's own folder is made private (0700) through its descriptor. The
// handler keeps that folder open and does everything relative to it.
//
// Every change is a read-modify-write under an advisory lock (flock on "mirovell.dat.lock"
// beside the store), and the file is replaced by renaming a complete new file over it, so a
// reader sees either the old or the new file, whole. A file it cannot read (not BSON, nested
// deeper than the record, a missing or mistyped key), from another version, or whose values do
// not decrypt under the client secret is replaced by a fresh one at start; a file open to other
// users is made 0600 through its descriptor.
class HiddenFileHandler {
 public:
  // The process's store at the default place; created on first use, retried after a throw.
  static HiddenFileHandler& instance();
  // $XDG_DATA_HOME when absolute, else $HOME/.local/share, else the account's home +
  // /.local/share; then KORVANE/MIROVELL/mirovell.dat. Throws when no home is known.
  static std::filesystem::path defaultPath();

  // A store at another place (tests, tools); runs the same start-up check. The file's folder
  // and the folder above it are the data folders.
  explicit HiddenFileHandler(std::filesystem::path file);
  HiddenFileHandler(HiddenFileHandler&&) noexcept;
  ~HiddenFileHandler();

  const std::filesystem::path& path() const { return path_; }
  // The lock file beside the store (kept: removing it would let two runs lock two files).
  std::filesystem::path lockPath() const { return lockPathOf(path_); }
  static std::filesystem::path lockPathOf(const std::filesystem::path& store);

  bool hasCookie() const;
  Cookie cookie() const;
  // The stored cookie or none, from one read.
  std::optional<Cookie> findCookie() const;
  void setCookie(const Cookie& cookie);
  // Replaces the stored cookie's token and keeps its consent, in one locked read-modify-write;
  // throws "HiddenFileHandler::cookie()::Cookie unavailable" when no cookie is stored.
  void setCookieToken(const EncryptedData& token);
  void removeCookie();

  HiddenRecord readFromFile_() const;
  // Reports a failure as a warning (the warning sink) and returns false; the old file stays whole.
  bool writeToFile_(const HiddenRecord& record) const;

  // Largest file the store reads; a bigger one is not a store.
  static constexpr std::uintmax_t maxFileSize = 1024 * 1024;
  // Documents nested deeper than the record's own four levels (record, cookie, token, byte
  // array) are not a store; the limit also keeps the BSON reader's recursion shallow.
  static constexpr int maxNesting = 4;

 private:
  class Lock;
  void initialize_();
  std::filesystem::path path_;
  std::string name_;
  struct Folder;
  std::unique_ptr<Folder> folder_;
};

// The forwarders the consent gate, the graphical program and the usage tracker use.
Cookie storedCookie();
void storeCookie(const Cookie& cookie);
bool hasStoredCookie();
// The stored cookie's new token, its consent kept (HiddenFileHandler::setCookieToken).
void storeCookieToken(const EncryptedData& token);

}  // namespace app
