#include "tracking/hidden_file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "reader/base/run_info.hpp"
#include "tracking/secure_buffer.hpp"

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

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

// Creates every missing directory of `dir` with mode 0700, as the XDG base directories ask.
void createPrivateDirectories(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::filesystem::filesystem_error("create_directories", dir,
                                              std::error_code(errno, std::generic_category()));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw std::filesystem::filesystem_error("create_directories", dir,
                                            std::make_error_code(std::errc::not_a_directory));
  // The store's own folder is private even when something else created it first.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::chmod(dir.c_str(), 0700);
}

void warn(const std::string& text) { std::cerr << "(WW) " << text << std::endl; }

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

HiddenFileHandler::HiddenFileHandler(std::filesystem::path file) : path_(std::move(file)) {
  createPrivateDirectories(path_.parent_path());
  initialize_();
}

void HiddenFileHandler::replaceWithFresh_() {
  std::error_code ec;
  const bool removed = std::filesystem::remove(path_, ec);
  if (ec) throw std::filesystem::filesystem_error("remove", path_, ec);
  if (!removed) throw std::runtime_error("HiddenFileHandler::cannot delete file");
  writeToFile_(makeFreshRecord());
}

void HiddenFileHandler::initialize_() {
  std::error_code ec;
  (void)std::filesystem::status(path_, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) throw std::filesystem::filesystem_error("exists", path_, ec);
    writeToFile_(makeFreshRecord());
    return;
  }
  bool keep = false;
  try {
    const auto record = readFromFile_();
    // A version that does not decrypt (another client secret, a damaged byte) makes the
    // file as unreadable as one that does not parse.
    const auto stored = ssl.decrypt(record.versionStr, clientSecret());
    keep = stored && *stored == version;
  } catch (const std::exception&) {
    keep = false;
  }
  if (!keep) replaceWithFresh_();
}

HiddenRecord HiddenFileHandler::readFromFile_() const {
  const auto size = std::filesystem::file_size(path_);
  if (size > maxFileSize)
    throw std::runtime_error(fmt::format("HiddenFileHandler::readFromFile_::File of {} bytes is too large", size));
  std::ifstream in(path_, std::ios::binary);
  if (!in) throw std::runtime_error("HiddenFileHandler::readFromFile_::File not found");
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
  if (static_cast<std::uintmax_t>(in.gcount()) != size)
    throw std::runtime_error(fmt::format("HiddenFileHandler::readFromFile_::Read {} of {} bytes", in.gcount(), size));
  return json::from_bson(buffer, true, true).get<HiddenRecord>();
}

void HiddenFileHandler::writeToFile_(const HiddenRecord& record) const {
  const auto bytes = json::to_bson(json(record));
  auto pattern = path_.string() + ".XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    warn(fmt::format("HiddenFileHandler::writeToFile_: cannot create a file beside '{}': {}", path_.string(),
                     std::strerror(errno)));
    return;
  }
  auto fail = [&](const char* what) {
    const int err = errno;
    ::close(fd);
    ::unlink(pattern.c_str());
    warn(fmt::format("HiddenFileHandler::writeToFile_: cannot {} '{}': {}", what, path_.string(),
                     std::strerror(err)));
  };
  if (::fchmod(fd, 0600) != 0) return fail("protect");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("flush");
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(pattern.c_str());
    warn(fmt::format("HiddenFileHandler::writeToFile_: cannot close '{}': {}", path_.string(), std::strerror(err)));
    return;
  }
  if (::rename(pattern.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    ::unlink(pattern.c_str());
    warn(fmt::format("HiddenFileHandler::writeToFile_: cannot replace '{}': {}", path_.string(), std::strerror(err)));
  }
}

bool HiddenFileHandler::hasCookie() const { return readFromFile_().cookie.has_value(); }

Cookie HiddenFileHandler::cookie() const {
  auto record = readFromFile_();
  if (!record.cookie) throw std::runtime_error("HiddenFileHandler::cookie()::Cookie unavailable");
  return *record.cookie;
}

void HiddenFileHandler::setCookie(const Cookie& cookie) {
  auto record = readFromFile_();
  record.cookie = cookie;
  writeToFile_(record);
}

void HiddenFileHandler::removeCookie() {
  auto record = readFromFile_();
  record.cookie.reset();
  writeToFile_(record);
}

Cookie storedCookie() { return HiddenFileHandler::instance().cookie(); }
void storeCookie(const Cookie& cookie) { HiddenFileHandler::instance().setCookie(cookie); }
bool hasStoredCookie() { return HiddenFileHandler::instance().hasCookie(); }

}  // namespace app
