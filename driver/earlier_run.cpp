#include "driver/earlier_run.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "driver/output_files.hpp"
#include "reader/base/unique_fd.hpp"

namespace app {

namespace fs = std::filesystem;

namespace {

std::string systemMessage(int error) { return std::generic_category().message(error); }

// The text of XML character data as a reader sees it (the five entities our documents use).
std::string xmlText(std::string_view text) {
  static constexpr std::pair<std::string_view, char> entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto entity = std::ranges::find_if(entities, [&](const auto& e) { return text.substr(i).starts_with(e.first); });
    if (entity == std::end(entities)) {
      out += text[i];
    } else {
      out += entity->second;
      i += entity->first.size() - 1;
    }
  }
  return out;
}

// The files the data items of an XDMF document name ("file:path" with the file before the first
// colon); no value when the document cannot be read or names none.
std::optional<std::set<std::string>> referencedFiles(const fs::path& document) {
  std::ifstream in(document, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  std::set<std::string> files;
  for (std::size_t at = text.find("<DataItem"); at != std::string::npos; at = text.find("<DataItem", at)) {
    const std::size_t open = text.find('>', at);
    const std::size_t close = text.find("</DataItem>", open);
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    std::string_view item(text.data() + open + 1, close - open - 1);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) item.remove_prefix(1);
    const std::string reference = xmlText(item);
    const std::size_t colon = reference.find(':');
    if (colon == std::string::npos) return std::nullopt;
    files.insert(reference.substr(0, colon));
    at = close;
  }
  if (files.empty()) return std::nullopt;
  return files;
}

}  // namespace

// The advisory lock on the base's lock file. flock belongs to the open file, so it is released
// when the process ends in any way, and a second open of the file (another process, or another
// conversion in this one) cannot take it while it is held.
class EarlierRun::Lock {
 public:
  explicit Lock(const path& base) : file_(lockFileName(base)) {
    // The lock file is removed by the run that holds it, just before it lets go: a run that opened
    // the file before the removal and locks it afterwards holds a file no longer there, and
    // tries again on the one that is.
    for (int attempt = 0;; ++attempt) {
      // Never followed, never written, never waited for: a link, a FIFO or a folder of that name
      // is refused.
      UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
      if (!fd) fail_(base, systemMessage(errno));
      struct stat held {};
      if (::fstat(fd.get(), &held) != 0) fail_(base, systemMessage(errno));
      if (!S_ISREG(held.st_mode)) fail_(base, "it is not a regular file");
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
          throw std::runtime_error("app::process: the output '" + base.string() +
                                   "' is being written by another conversion (it holds '" + file_.string() +
                                   "'); wait until it has ended, or choose another output name");
        fail_(base, systemMessage(errno));
      }
      struct stat named {};
      if (::lstat(file_.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
        fd_ = std::move(fd);
        device_ = held.st_dev;
        inode_ = held.st_ino;
        return;
      }
      if (attempt == 100) fail_(base, "it is removed and made again while this run takes it");
    }
  }

  ~Lock() {
    // Removed while it is held, and only while it is the file this run locked.
    struct stat named {};
    if (::lstat(file_.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_)
      ::unlink(file_.c_str());
  }

  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  [[noreturn]] void fail_(const path& base, const std::string& reason) const {
    throw std::runtime_error("app::process: cannot hold the output '" + base.string() + "' for this run: the lock file '" +
                             file_.string() + "': " + reason);
  }

  path file_;
  UniqueFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

EarlierRun::EarlierRun(const path& base, kvbase::utility::Diagnostics& diagnostics)
    : base_(base), diagnostics_(diagnostics), lock_(std::make_unique<Lock>(base)) {
  // Listed once: with thousands of step files, a listing per replaced file would cost more than
  // the conversion.
  for (const path& file : staleOutputs(base_, {})) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) continue;
    Found entry;
    entry.file = file;
    entry.device = st.st_dev;
    entry.inode = st.st_ino;
    entry.changed = st.st_ctim;
    entry.permissions = st.st_mode & 0777;
    const OutputName kind = outputNameKind(file.filename().string(), base_);
    entry.document = kind == OutputName::Document;
    entry.temporary = kind == OutputName::Temporary;
    if (entry.document) entry.pointsInto = referencedFiles(file);
    found_.push_back(std::move(entry));
  }
}

EarlierRun::~EarlierRun() = default;

std::optional<mode_t> EarlierRun::permissionsOf(const path& file) const {
  const std::string name = file.filename().string();
  for (const Found& f : found_)
    if (f.document && f.file.filename() == name) return f.permissions;
  return std::nullopt;
}

bool EarlierRun::pointsInto_(const Found& document, const std::string& hdf5Name) const {
  return !document.pointsInto || document.pointsInto->contains(hdf5Name);
}

void EarlierRun::remove_(Found& file) {
  if (file.gone) return;
  struct stat st {};
  if (::lstat(file.file.c_str(), &st) != 0) {
    // Removed by someone else: gone all the same.
    file.gone = errno == ENOENT;
    return;
  }
  // A file this run wrote under the name since is not the one found.
  if (st.st_dev != file.device || st.st_ino != file.inode || st.st_ctim.tv_sec != file.changed.tv_sec ||
      st.st_ctim.tv_nsec != file.changed.tv_nsec)
    return;
  if (::unlink(file.file.c_str()) == 0 || errno == ENOENT) {
    file.gone = true;
    return;
  }
  diagnostics_.warning("app::process: the file '" + file.file.string() +
                       "' of an earlier run could not be removed: " + systemMessage(errno));
}

void EarlierRun::replaced(const path& file) {
  const std::string name = file.filename().string();
  for (Found& f : found_)
    if (f.document && pointsInto_(f, name)) remove_(f);
}

std::vector<EarlierRun::path> EarlierRun::settle(const std::vector<path>& written, bool complete) {
  std::set<std::string> writtenNames;
  for (const path& file : written) writtenNames.insert(file.filename().string());
  const auto rewritten = [&](const Found& f) { return writtenNames.contains(f.file.filename().string()); };
  if (complete) {
    for (Found& f : found_)
      if (!rewritten(f)) remove_(f);
  } else {
    // The documents of the earlier run that stand no more (removed, or replaced by this run's)
    // and those that still stand; an HDF5 file only fallen ones pointed into shows nothing now.
    std::vector<const Found*> fallen, standing;
    for (const Found& d : found_)
      if (d.document) (d.gone || rewritten(d) ? fallen : standing).push_back(&d);
    const auto anyInto = [&](const std::vector<const Found*>& documents, const std::string& name) {
      return std::ranges::any_of(documents, [&](const Found* d) { return pointsInto_(*d, name); });
    };
    for (Found& f : found_) {
      if (f.document || f.temporary || rewritten(f)) continue;
      const std::string name = f.file.filename().string();
      if (anyInto(fallen, name) && !anyInto(standing, name)) remove_(f);
    }
  }
  std::vector<path> removed;
  for (const Found& f : found_)
    if (f.gone && !rewritten(f)) removed.push_back(f.file);
  std::ranges::sort(removed);
  return removed;
}

}  // namespace app
