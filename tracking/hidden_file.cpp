#include "tracking/hidden_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "reader/base/run_info.hpp"
#include "reader/base/unique_fd.hpp"
#include "tracking/secure_buffer.hpp"
#include "tracking/service_settings.hpp"
#include "reader/base/unique_fd.hpp"
#include "tracking/warnings.hpp"

namespace app {

using nlohmann::json;

namespace {

std::vector<std::uint8_t> bytesFrom(const json& j, const char* key) {
  const auto& array = j.at(key);
  if (!array.is_array())
    throw json::type_error::create(302, fmt::format("type must be array, but is {}", array.type_name()), &array);
  std::vector<std::uint8_t> out;
  out.reserve(array.size());
  for (const auto& v : array) {
    if (!v.is_number_integer())
      throw json::type_error::create(302, fmt::format("type must be number, but is {}", v.type_name()), &v);
    const auto n = v.get<std::int64_t>();
    if (n < 0 || n > 255)
      throw json::out_of_range::create(406, fmt::format("byte value {} of '{}' is outside 0 to 255", n, key), &v);
    out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

template <class T>
std::optional<T> optionalFrom(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->template get<T>();
}

template <class T>
json optionalTo(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

namespace fs = std::filesystem;

std::error_code errnoCode(int err) { return {err, std::generic_category()}; }

[[noreturn]] void refuseFolder(const fs::path& folder, const std::string& why) {
  throw std::runtime_error(fmt::format("HiddenFileHandler: refusing the data folder '{}': {}", folder.string(), why));
}

// Creates (0700) every missing folder of `dir` and opens it. Links are followed here: the base
// ($XDG_DATA_HOME or ~/.local/share) is the user's choice and may well be one.
UniqueFd openBase(const fs::path& dir) {
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      throw fs::filesystem_error("create_directories", dir, errnoCode(errno));
  }
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw fs::filesystem_error("create_directories", dir, errnoCode(errno));
  return fd;
}

// Opens (creating it 0700 when missing) one data folder below `parent` without following a
// link, and refuses it unless it is a folder of this user that no other user can write to.
UniqueFd openDataFolder(int parent, const fs::path& folder, bool makePrivate) {
  const auto name = folder.filename();
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
    throw fs::filesystem_error("create_directories", folder, errnoCode(errno));
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      refuseFolder(folder, "it is a symbolic link");
    if (err == ENOTDIR) refuseFolder(folder, "it is not a folder");
    throw fs::filesystem_error("create_directories", folder, errnoCode(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw fs::filesystem_error("create_directories", folder, errnoCode(errno));
  if (st.st_uid != ::geteuid())
    refuseFolder(folder, fmt::format("it belongs to user id {}, not to this user ({})", st.st_uid, ::geteuid()));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    refuseFolder(folder, fmt::format("other users can write to it (mode {:04o})", st.st_mode & 07777));
  // The store's own folder is private even when something else created it first; changed
  // through the descriptor, so never through a link.
  if (makePrivate && (st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
    refuseFolder(folder, fmt::format("its mode {:04o} cannot be made 0700: {}", st.st_mode & 07777,
                                     std::strerror(errno)));
  return fd;
}

// Counts nesting while the BSON reader walks a document; stops it past the limit, before its
// recursion goes deeper. Everything else is accepted here and checked by the real read.
class NestingCheck : public nlohmann::json_sax<json> {
 public:
  bool tooDeep = false;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool enter() {
    tooDeep = ++depth_ > HiddenFileHandler::maxNesting;
    return !tooDeep;
  }
  bool leave() {
    --depth_;
    return true;
  }
  int depth_ = 0;
};

HiddenRecord parseRecord(const std::vector<std::uint8_t>& bytes) {
  NestingCheck check;
  if (!json::sax_parse(bytes, &check, json::input_format_t::bson, true) && check.tooDeep)
    throw std::runtime_error(fmt::format("HiddenFileHandler::readFromFile_::Documents nested deeper than {} levels",
                                         HiddenFileHandler::maxNesting));
  // A parse error found by the check is raised here, as the library's own error.
  return json::from_bson(bytes, true, true).get<HiddenRecord>();
}

// The whole file, through the one descriptor it was opened with.
std::vector<std::uint8_t> readAll(int fd, const fs::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw fs::filesystem_error("file_size", path, errnoCode(errno));
  if (!S_ISREG(st.st_mode))
    throw std::runtime_error(fmt::format("HiddenFileHandler::readFromFile_::'{}' is not a regular file", path.string()));
  std::vector<std::uint8_t> buffer;
  std::array<std::uint8_t, 16384> chunk;
  for (;;) {
    const auto n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw fs::filesystem_error("read", path, errnoCode(errno));
    if (n == 0) break;
    buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
    if (buffer.size() > HiddenFileHandler::maxFileSize)
      throw std::runtime_error(fmt::format("HiddenFileHandler::readFromFile_::File of more than {} bytes is too large",
                                           HiddenFileHandler::maxFileSize));
  }
  return buffer;
}

// O_NONBLOCK: a FIFO put in the store's place must not block the open.
constexpr int readFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

}  // namespace

void to_json(json& j, const EncryptedData& d) {
  j = json::object();
  j["message"] = d.message;
  j["salt"] = d.salt;
  j["iv"] = d.iv;
}

void from_json(const json& j, EncryptedData& d) {
  d.message = bytesFrom(j, "message");
  d.salt = bytesFrom(j, "salt");
  d.iv = bytesFrom(j, "iv");
}

void to_json(json& j, const Cookie& c) {
  j = json::object();
  j["consent"] = c.consent;
  j["token"] = optionalTo(c.token);
}

void from_json(const json& j, Cookie& c) {
  c.consent = j.at("consent").get<bool>();
  c.token = optionalFrom<EncryptedData>(j, "token");
}

void to_json(json& j, const GtcAcceptance& g) { j = json{{"accept", g.accept}}; }

void from_json(const json& j, GtcAcceptance& g) { g.accept = j.at("accept").get<EncryptedData>(); }

void to_json(json& j, const HiddenRecord& r) {
  j = json::object();
  j["versionStr"] = r.versionStr;
  j["cookie"] = optionalTo(r.cookie);
  j["gtcAcceptance"] = optionalTo(r.gtcAcceptance);
}

void from_json(const json& j, HiddenRecord& r) {
  r.versionStr = j.at("versionStr").get<EncryptedData>();
  r.cookie = optionalFrom<Cookie>(j, "cookie");
  r.gtcAcceptance = optionalFrom<GtcAcceptance>(j, "gtcAcceptance");
}

HiddenRecord makeFreshRecord() {
  HiddenRecord r;
  r.versionStr = ssl.encrypt(version, clientSecret());
  return r;
}

struct HiddenFileHandler::Folder {
  UniqueFd dir;  // the store's folder, verified when it was opened
};

// Held around every read-modify-write: an exclusive flock on the lock file beside the store.
// Each lock opens the file itself, so it also excludes other threads of this process.
class HiddenFileHandler::Lock {
 public:
  explicit Lock(const HiddenFileHandler& store) {
    const std::string name = store.lockPath().filename().string();
    fd_ = UniqueFd(::openat(store.folder_->dir.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_)
      throw std::runtime_error(fmt::format("HiddenFileHandler: cannot open the lock file '{}': {}",
                                           store.lockPath().string(), std::strerror(errno)));
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR)
        throw std::runtime_error(fmt::format("HiddenFileHandler: cannot lock '{}': {}", store.lockPath().string(),
                                             std::strerror(errno)));
    }
  }

 private:
  UniqueFd fd_;  // closing it releases the lock
};

std::filesystem::path HiddenFileHandler::defaultPath() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const auto home = homeDirectory();
    if (home.empty())
      throw std::runtime_error("HiddenFileHandler: neither XDG_DATA_HOME nor a home directory is known");
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / "KORVANE" / "MIROVELL" / "mirovell.dat";
}

HiddenFileHandler& HiddenFileHandler::instance() {
  static HiddenFileHandler handler(defaultPath());
  return handler;
}

HiddenFileHandler::HiddenFileHandler(std::filesystem::path file)
    : path_(std::move(file)), name_(path_.filename().string()), folder_(std::make_unique<Folder>()) {
  const auto own = path_.parent_path();
  const auto outer = own.parent_path();
  const auto base = openBase(outer.parent_path());
  const auto outerFd = openDataFolder(base.get(), outer, false);
  folder_->dir = openDataFolder(outerFd.get(), own, true);
  initialize_();
}

HiddenFileHandler::HiddenFileHandler(HiddenFileHandler&&) noexcept = default;
HiddenFileHandler::~HiddenFileHandler() = default;

std::filesystem::path HiddenFileHandler::lockPathOf(const std::filesystem::path& store) {
  return store.parent_path() / (store.filename().string() + ".lock");
}

void HiddenFileHandler::initialize_() {
  Lock lock(*this);
  UniqueFd fd(::openat(folder_->dir.get(), name_.c_str(), readFlags));
  if (!fd && errno != ELOOP) {  // a link in the store's place is replaced, never followed
    if (errno != ENOENT) throw fs::filesystem_error("exists", path_, errnoCode(errno));
    if (!writeToFile_(makeFreshRecord()))
      throw std::runtime_error(fmt::format("HiddenFileHandler: cannot create the store '{}'", path_.string()));
    return;
  }
  bool keep = false;
  if (fd) {
    try {
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) throw fs::filesystem_error("exists", path_, errnoCode(errno));
      // A file of another user in this folder is not this user's store.
      const bool own = S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
      const bool madePrivate = own && ((st.st_mode & 077) == 0 || ::fchmod(fd.get(), 0600) == 0);
      const auto record = parseRecord(readAll(fd.get(), path_));
      // A version that does not decrypt (another client secret, a damaged byte) makes the
      // file as unreadable as one that does not parse.
      const auto stored = ssl.decrypt(record.versionStr, clientSecret());
      keep = own && madePrivate && stored && *stored == version;
    } catch (const std::exception&) {
      keep = false;
    }
  }
  if (!keep && !writeToFile_(makeFreshRecord()))
    throw std::runtime_error(fmt::format("HiddenFileHandler: cannot replace the unusable store '{}'", path_.string()));
}

HiddenRecord HiddenFileHandler::readFromFile_() const {
  UniqueFd fd(::openat(folder_->dir.get(), name_.c_str(), readFlags));
  if (!fd) {
    if (errno == ENOENT) throw fs::filesystem_error("file_size", path_, errnoCode(errno));
    throw std::runtime_error(fmt::format("HiddenFileHandler::readFromFile_::Cannot open '{}': {}", path_.string(),
                                         std::strerror(errno)));
  }
  return parseRecord(readAll(fd.get(), path_));
}

bool HiddenFileHandler::writeToFile_(const HiddenRecord& record) const {
  const auto bytes = json::to_bson(json(record));
  const int dir = folder_->dir.get();
  // A name of its own beside the store; O_EXCL makes a name that is taken fail, not shared.
  static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::string temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    temp = name_ + ".";
    for (int i = 0; i < 8; ++i) temp += letters[random() % letters.size()];
    fd = UniqueFd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) {
    warn(fmt::format("HiddenFileHandler::writeToFile_: cannot create a file beside '{}': {}", path_.string(),
                     std::strerror(errno)));
    return false;
  }
  auto fail = [&](const char* what, int err) {
    fd.reset();
    ::unlinkat(dir, temp.c_str(), 0);
    warn(fmt::format("HiddenFileHandler::writeToFile_: cannot {} '{}': {}", what, path_.string(), std::strerror(err)));
    return false;
  };
  if (::fchmod(fd.get(), 0600) != 0) return fail("protect", errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write", n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail("flush", errno);
  if (::close(fd.release()) != 0) {
    const int err = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    warn(fmt::format("HiddenFileHandler::writeToFile_: cannot close '{}': {}", path_.string(), std::strerror(err)));
    return false;
  }
  // Renamed over the old file: a reader, also one in another process, sees the old or the new
  // file whole, and there is no moment without a store.
  if (::renameat(dir, temp.c_str(), dir, name_.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    warn(fmt::format("HiddenFileHandler::writeToFile_: cannot replace '{}': {}", path_.string(), std::strerror(err)));
    return false;
  }
  ::fsync(dir);  // the rename itself reaches the disk; a failure here loses nothing written
  return true;
}

bool HiddenFileHandler::hasCookie() const { return readFromFile_().cookie.has_value(); }

std::optional<Cookie> HiddenFileHandler::findCookie() const { return readFromFile_().cookie; }

Cookie HiddenFileHandler::cookie() const {
  auto record = readFromFile_();
  if (!record.cookie) throw std::runtime_error("HiddenFileHandler::cookie()::Cookie unavailable");
  return *record.cookie;
}

void HiddenFileHandler::setCookie(const Cookie& cookie) {
  Lock lock(*this);
  auto record = readFromFile_();
  record.cookie = cookie;
  writeToFile_(record);
}

void HiddenFileHandler::setCookieToken(const EncryptedData& token) {
  Lock lock(*this);
  auto record = readFromFile_();
  if (!record.cookie) throw std::runtime_error("HiddenFileHandler::cookie()::Cookie unavailable");
  record.cookie->token = token;
  writeToFile_(record);
}

void HiddenFileHandler::removeCookie() {
  Lock lock(*this);
  auto record = readFromFile_();
  record.cookie.reset();
  writeToFile_(record);
}

Cookie storedCookie() { return HiddenFileHandler::instance().cookie(); }
void storeCookie(const Cookie& cookie) { HiddenFileHandler::instance().setCookie(cookie); }
bool hasStoredCookie() { return HiddenFileHandler::instance().hasCookie(); }
void storeCookieToken(const EncryptedData& token) { HiddenFileHandler::instance().setCookieToken(token); }

}  // namespace app
