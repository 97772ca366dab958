#pragma once
// The files of a d3plot family and the end-of-data markers of its root file.
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "reader/base/diagnostics.hpp"
#include "reader/file_bytes.hpp"

namespace d3plot {

// The value of an end-of-data marker word, exact in both word sizes.
inline constexpr double endOfDataMarker = -999999.0;

// The family of a root path: the root first, then the files named like the root followed by
// ASCII digits only, ordered by the number of that suffix (01 < 02 < ... < 99 < 100). Returns
// an empty vector when the path is not a regular file.
std::vector<std::filesystem::path> scanDirectory(const std::filesystem::path& path);

struct EOFHandler {
  // Ascending word indices of every marker in the file; T is float for 4-byte databases and
  // double for 8-byte ones. The file is scanned in blocks, never held whole.
  template <class T>
  static std::vector<std::int64_t> positions(const std::filesystem::path& path);
};
extern template std::vector<std::int64_t> EOFHandler::positions<float>(const std::filesystem::path&);
extern template std::vector<std::int64_t> EOFHandler::positions<double>(const std::filesystem::path&);

class FileHandler {
 public:
  FileHandler(const std::filesystem::path& path, std::uint64_t wordSize);

  const std::filesystem::path& file(std::size_t i) const { return files_.at(i); }
  std::uint64_t fileSize(std::size_t i) const { return fileSizes_.at(i); }
  std::uint64_t rootSize() const { return fileSizes_.at(0); }
  const std::filesystem::path& rootFile() const { return files_.at(0); }
  std::size_t numFiles() const { return files_.size(); }
  const std::vector<std::filesystem::path>& files() const { return files_; }
  std::int64_t eof0() const { return eof0_; }
  std::int64_t eof1() const { return eof1_; }

  // The family as the solver writes it: continuation k (named with two digits up to 99, then
  // 100, 101, ...) follows k - 1 with none missing or named twice, and no file but the last is
  // empty. A hole would silently drop the states of the missing or empty file, so it fails,
  // naming that file; an empty last file (left by a solver that stopped while opening it) holds
  // no state and is a warning to `diagnostics`. A name of the family that is not a regular file
  // (a FIFO, a folder, a device, a link to nothing) fails as well, naming it and what it is.
  void requireComplete(kvbase::utility::Diagnostics& diagnostics) const;

  void print(std::ostream& os) const;

 private:
  std::vector<std::filesystem::path> files_;
  std::vector<std::uint64_t> fileSizes_;
  // Entries named root + digits that are not regular files, with what each is.
  std::vector<std::pair<std::filesystem::path, std::string>> notRegular_;
  std::int64_t eof0_ = -1;
  std::int64_t eof1_ = -1;
};

std::ostream& operator<<(std::ostream& os, const FileHandler& handler);

}  // namespace d3plot
