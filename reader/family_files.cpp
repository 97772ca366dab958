#include "reader/family_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace d3plot {
namespace {

// The digits after the root name, or no value when name is not root + digits.
bool digitSuffix(const std::string& name, const std::string& root, std::string& suffix) {
  if (name.size() < root.size() || name.compare(0, root.size(), root) != 0) return false;
  suffix = name.substr(root.size());
  return std::all_of(suffix.begin(), suffix.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numeric order of digit texts of any length: without leading zeros the shorter text is the
// smaller number; equal numbers ("1", "01") fall back to the text.
bool suffixLess(const std::string& a, const std::string& b) {
  auto strip = [](const std::string& s) {
    const auto first = s.find_first_not_of('0');
    return first == std::string::npos ? std::string() : s.substr(first);
  };
  const std::string sa = strip(a), sb = strip(b);
  if (sa.size() != sb.size()) return sa.size() < sb.size();
  if (sa != sb) return sa < sb;
  if (a.size() != b.size()) return a.size() < b.size();  // the root (empty suffix) first
  return a < b;
}

// The number that the digits of a continuation name, saturated: a suffix too long for 64 bits is
// larger than any place a family can reach.
std::uint64_t suffixNumber(const std::string& digits) {
  std::uint64_t n = 0;
  for (const char c : digits) {
    if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The name the solver gives continuation k of a root: two digits up to 99, then the number.
std::string continuationName(const std::string& root, std::uint64_t k) {
  return root + (k < 100 ? fmt::format("{:02d}", k) : std::to_string(k));
}

// What a directory entry that is not a regular file is, for a refusal that names it.
std::string kindOf(const std::filesystem::directory_entry& entry) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = entry.status(ec);
  if (ec && status.type() != fs::file_type::not_found) return "a file whose type cannot be read (" + ec.message() + ")";
  switch (status.type()) {
    case fs::file_type::not_found: return "a symbolic link to nothing";
    case fs::file_type::directory: return "a folder";
    case fs::file_type::fifo: return "a named pipe (FIFO)";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::character: return "a character device";
    case fs::file_type::block: return "a block device";
    default: return "not a regular file";
  }
}

// The family of a root path (see scanDirectory); entries named like continuations that are not
// regular files go to `others` (when given), with what they are.
std::vector<std::filesystem::path> scanFamily(const std::filesystem::path& path,
                                              std::vector<std::pair<std::filesystem::path, std::string>>* others) {
  namespace fs = std::filesystem;
  if (!fs::exists(path)) {
    throw std::runtime_error("d3plot::scanDirectory: File '" + path.string() + "' not found!");
  }
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = fs::current_path();
  if (!fs::exists(dir) || !fs::is_directory(dir)) {
    throw std::runtime_error("d3plot::scanDirectory: Directory '" + dir.string() + "' does not exist!");
  }
  const std::string root = path.filename().string();
  std::vector<std::pair<std::string, fs::path>> kept;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string suffix;
    if (!digitSuffix(entry.path().filename().string(), root, suffix)) continue;
    std::error_code ec;
    if (!entry.is_regular_file(ec) || ec) {
      // The root itself not being a regular file is the caller's "not a regular file" case.
      if (others != nullptr && !suffix.empty()) others->emplace_back(entry.path(), kindOf(entry));
      continue;
    }
    kept.emplace_back(suffix, entry.path());
  }
  std::sort(kept.begin(), kept.end(),
            [](const auto& a, const auto& b) { return suffixLess(a.first, b.first); });
  std::vector<fs::path> files;
  files.reserve(kept.size());
  for (auto& k : kept) files.push_back(std::move(k.second));
  return files;
}

}  // namespace

std::vector<std::filesystem::path> scanDirectory(const std::filesystem::path& path) {
  return scanFamily(path, nullptr);
}

template <class T>
std::vector<std::int64_t> EOFHandler::positions(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  if (!fs::exists(path)) {
    throw std::runtime_error("EOFHandler::positions:File '" + path.string() + "' does not exist!");
  }
  const std::uint64_t size = fileSizeOf(path);
  if (size % sizeof(T) != 0) {
    throw std::runtime_error("EOFHandler::positions:Inconsistent filesize.Not divisible by word size! ('" +
                             path.string() + "': " + std::to_string(size) + " bytes, word size " +
                             std::to_string(sizeof(T)) + ")");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("EOFHandler::positions:File '" + path.string() + "' cannot be opened!");
  }
  // Root files can hold gigabytes of geometry: scan in blocks of whole words.
  constexpr std::size_t blockWords = (std::size_t{1} << 20) / sizeof(T);
  std::vector<T> block(blockWords);
  const T marker = static_cast<T>(endOfDataMarker);
  std::vector<std::int64_t> found;
  std::uint64_t wordsLeft = size / sizeof(T);
  std::int64_t base = 0;
  while (wordsLeft > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(wordsLeft, blockWords));
    in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(n * sizeof(T)));
    if (static_cast<std::size_t>(in.gcount()) != n * sizeof(T)) {
      throw std::runtime_error("EOFHandler::positions:File '" + path.string() +
                               "' could not be read to its end");
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (block[i] == marker) found.push_back(base + static_cast<std::int64_t>(i));
    }
    base += static_cast<std::int64_t>(n);
    wordsLeft -= n;
  }
  return found;
}
template std::vector<std::int64_t> EOFHandler::positions<float>(const std::filesystem::path&);
template std::vector<std::int64_t> EOFHandler::positions<double>(const std::filesystem::path&);

FileHandler::FileHandler(const std::filesystem::path& path, std::uint64_t wordSize) {
  files_ = scanFamily(path, &notRegular_);
  fileSizes_.reserve(files_.size());
  for (const auto& f : files_) fileSizes_.push_back(std::filesystem::file_size(f));
  if (wordSize != 4 && wordSize != 8) {
    throw std::runtime_error("FileHandler::FileHandler::Unknown word size!");
  }
  // Without a regular root the first continuation would be taken for it.
  if (files_.empty() || files_[0].filename() != path.filename()) {
    throw std::out_of_range("FileHandler::FileHandler: '" + path.string() +
                            "' is not a regular file of a d3plot family");
  }
  const auto found = wordSize == 4 ? EOFHandler::positions<float>(files_[0])
                                   : EOFHandler::positions<double>(files_[0]);
  if (found.size() < 2) {
    throw std::runtime_error("FileHandler::initializeEOF_:Too less eofs found in root! ('" + files_[0].string() +
                             "': " + std::to_string(found.size()) + " end-of-data marker" +
                             (found.size() == 1 ? "" : "s") + " found, 2 needed)");
  }
  eof0_ = found[0];
  eof1_ = found[1];
}

void FileHandler::requireComplete(kvbase::utility::Diagnostics& diagnostics) const {
  const std::string root = files_.at(0).filename().string();
  const std::string family = "the family of '" + files_[0].string() + "'";
  // A FIFO, folder or device named like a continuation takes a place of the family whose states
  // cannot be read (a pipe would not even end): left out, it would be a hole or a missing last
  // file without a word.
  if (!notRegular_.empty()) {
    const auto& [path, kind] = *std::min_element(
        notRegular_.begin(), notRegular_.end(), [&](const auto& a, const auto& b) {
          return suffixLess(a.first.filename().string().substr(root.size()),
                            b.first.filename().string().substr(root.size()));
        });
    throw std::runtime_error("FileHandler::requireComplete: '" + path.string() + "' is " + kind +
                             ", not a regular file, but its name makes it place " +
                             std::to_string(suffixNumber(path.filename().string().substr(root.size()))) + " of " +
                             family + ", so the states of that place would be left out. Abort!");
  }
  std::uint64_t previous = 0;  // the root's place
  for (std::size_t i = 1; i < files_.size(); ++i) {
    const std::uint64_t number = suffixNumber(files_[i].filename().string().substr(root.size()));
    // d3plot1 beside d3plot01 (or d3plot0, d3plot00 beside the root): two files for one place.
    if (number == previous) {
      throw std::runtime_error("FileHandler::requireComplete: '" + files_[i - 1].string() + "' and '" +
                               files_[i].string() + "' both take place " + std::to_string(number) + " of " +
                               family + ": which of them holds its states is unknown. Abort!");
    }
    if (number != i) {
      const std::filesystem::path missing = files_[i].parent_path() / continuationName(root, i);
      throw std::runtime_error("FileHandler::requireComplete: " + family + " lacks '" + missing.string() +
                               "': '" + files_[i].string() + "' follows '" + files_[i - 1].string() +
                               "', so the states of the missing file would be left out. Abort!");
    }
    previous = number;
    if (fileSizes_[i] == 0 && i + 1 < files_.size()) {
      throw std::runtime_error("FileHandler::requireComplete: '" + files_[i].string() + "' is empty (0 bytes), but '" +
                               files_[i + 1].string() + "' follows it in " + family +
                               ", so the states of the empty file would be left out. Abort!");
    }
  }
  if (files_.size() > 1 && fileSizes_.back() == 0) {
    diagnostics.warning("FileHandler::requireComplete: '" + files_.back().string() + "', the last file of " + family +
                        ", is empty (0 bytes), as a solver that stopped while opening it leaves it: it holds no "
                        "state");
  }
}

void FileHandler::print(std::ostream& os) const {
  os << "FileHandler: \n";
  for (std::size_t i = 0; i < files_.size(); ++i) {
    os << fmt::format("\t-- filename: {:>12s}, filesize {:>11d}bytes\n", files_[i].string(),
                      fileSizes_[i]);
  }
  os << fmt::format("\t-- eof word positions in '{}': [{},{}]\n", rootFile().string(), eof0_, eof1_);
}

std::ostream& operator<<(std::ostream& os, const FileHandler& handler) {
  handler.print(os);
  return os;
}

}  // namespace d3plot
