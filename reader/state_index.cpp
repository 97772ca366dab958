#include "reader/state_index.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "reader/family_files.hpp"
#include "reader/file_bytes.hpp"

namespace d3plot::detail {

namespace {

std::string str(std::int64_t v) { return std::to_string(v); }

class FileReader {
 public:
  FileReader(const std::filesystem::path& path, std::uint64_t size) : path_(path), size_(size) {
    errno = 0;
    in_.open(path, std::ios::binary);
    if (!in_) {
      const int error = errno;
      throw std::runtime_error("d3plot::StateParser: cannot open '" + path.string() + "' to count its states: " +
                               openFailureReason(path, error));
    }
  }

  // Reads n bytes at offset; the index only asks for bytes inside the file's known size, so a
  // short read means the file changed under us.
  void read(std::int64_t offset, char* out, std::int64_t n) {
    in_.clear();
    in_.seekg(offset);
    in_.read(out, n);
    if (in_.gcount() != n) {
      throw std::runtime_error("d3plot::StateParser: cannot read " + str(n) + " bytes at byte " +
                               str(offset) + " of '" + path_.string() + "' (" +
                               std::to_string(size_) + " bytes) while counting its states");
    }
  }

  enum class Word { Marker, Zero, Other };
  // The kind of the word at offset; its value as a real goes to `value` when one is given.
  Word word(std::int64_t offset, std::int64_t wordSize, double* value = nullptr) {
    std::array<char, 8> w{};
    read(offset, w.data(), wordSize);
    bool marker;
    double real;
    if (wordSize == 4) {
      float f;
      std::memcpy(&f, w.data(), 4);
      marker = f == static_cast<float>(endOfDataMarker);
      real = static_cast<double>(f);
    } else {
      double d;
      std::memcpy(&d, w.data(), 8);
      marker = d == endOfDataMarker;
      real = d;
    }
    if (value != nullptr) *value = real;
    if (marker) return Word::Marker;
    return std::all_of(w.begin(), w.end(), [](char c) { return c == 0; }) ? Word::Zero : Word::Other;
  }

  // True when every byte from offset to the end of the file is zero.
  bool zeroToEnd(std::int64_t offset) {
    std::vector<char> buf(std::size_t{1} << 16);
    auto pos = static_cast<std::uint64_t>(offset);
    while (pos < size_) {
      const auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(buf.size(), size_ - pos));
      read(static_cast<std::int64_t>(pos), buf.data(), n);
      if (std::any_of(buf.begin(), buf.begin() + n, [](char c) { return c != 0; })) return false;
      pos += static_cast<std::uint64_t>(n);
    }
    return true;
  }

 private:
  const std::filesystem::path& path_;
  std::uint64_t size_;
  std::ifstream in_;
};

}  // namespace

StateIndex::StateIndex(std::span<const std::filesystem::path> files, std::span<const std::uint64_t> sizes,
                       std::int64_t rootFirstByte, std::int64_t wordSize, std::int64_t stateBytes,
                       kvbase::utility::Diagnostics& diagnostics)
    : rootFirstByte_(rootFirstByte), stateBytes_(stateBytes) {
  if (stateBytes <= 0) {
    throw std::runtime_error("d3plot::StateParser: a state of " + str(stateBytes) +
                             " bytes cannot be located; the state size must be positive");
  }
  if (wordSize != 4 && wordSize != 8) {
    throw std::runtime_error("d3plot::StateParser: invalid word size " + str(wordSize));
  }
  if (files.size() != sizes.size() || files.empty()) {
    throw std::invalid_argument("d3plot::StateParser: the family lists " + std::to_string(files.size()) +
                                " files and " + std::to_string(sizes.size()) + " sizes");
  }
  if (rootFirstByte < 0) {
    throw std::runtime_error("d3plot::StateParser: the states of the root file cannot begin at byte " +
                             str(rootFirstByte));
  }

  counts_.reserve(files.size());
  firstState_.reserve(files.size() + 1);
  firstState_.push_back(0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::int64_t base = firstByte(i);
    const std::uint64_t size = sizes[i];
    const std::int64_t room =
        size > static_cast<std::uint64_t>(base) ? static_cast<std::int64_t>(size - static_cast<std::uint64_t>(base)) : 0;
    const std::int64_t candidates = room / stateBytes;
    const std::int64_t rest = room - candidates * stateBytes;

    std::int64_t count = 0;
    if (room > 0) {
      FileReader file(files[i], size);
      bool ended = false;
      for (; count < candidates; ++count) {
        const std::int64_t at = base + count * stateBytes;
        double time = 0.0;
        const auto w = file.word(at, wordSize, &time);
        if (w == FileReader::Word::Marker || (w == FileReader::Word::Zero && file.zeroToEnd(at))) {
          ended = true;
          // Behind the marker only padding belongs; a marker inside the data (a corrupt time
          // word) would otherwise drop every later state of the file without a word.
          if (w == FileReader::Word::Marker && !file.zeroToEnd(at + wordSize)) {
            diagnostics.warning("d3plot::StateParser: an end-of-data marker at byte " + str(at) + " of '" +
                                files[i].string() + "' ends its states after " + str(count) + " of them, but " +
                                str(static_cast<std::int64_t>(size) - at - wordSize) +
                                " bytes that are not padding follow it; they are not read");
          }
          break;
        }
        times_.push_back(time);
      }
      // Behind the last whole state there may be the marker and the padding; anything else is a
      // state the file ends inside of, which is not read.
      if (!ended && rest > 0) {
        const std::int64_t at = base + count * stateBytes;
        const bool marker = rest >= wordSize && file.word(at, wordSize) == FileReader::Word::Marker;
        if (!marker && !file.zeroToEnd(at)) {
          // Only the last file may end inside a state (a solver stopped while writing it): in
          // any other the states cut off lie between states that are read, a hole in the time
          // series, as in a file that was copied in part or written to a full disk.
          if (i + 1 < files.size()) {
            const std::string held =
                count == 0 ? "holds no whole state, only " + str(rest) + " bytes"
                           : "ends with " + str(rest) + " bytes after its " + str(count) + " whole state" +
                                 (count == 1 ? "" : "s");
            throw std::runtime_error("d3plot::StateParser: '" + files[i].string() + "' (" + std::to_string(size) +
                                     " bytes) " + held +
                                     " that are neither an end-of-data marker nor padding (a state needs " +
                                     str(stateBytes) + " bytes), but '" + files[i + 1].string() +
                                     "' follows it in the family of '" + files[0].string() +
                                     "': the file was cut short, so the states it lacks would be left out. Abort!");
          }
          diagnostics.warning("d3plot::StateParser: '" + files[i].string() + "' ends with " + str(rest) +
                              " bytes after its last whole state that are neither an end-of-data marker nor"
                              " padding (a state needs " + str(stateBytes) + " bytes); they are not read");
        }
      }
    }
    counts_.push_back(count);
    firstState_.push_back(firstState_.back() + count);
  }
}

bool StateIndex::find(std::int64_t stateId, std::uint64_t& fileIndex, std::int64_t& localIndex) const {
  if (stateId < 0) {
    throw std::runtime_error("StateParser::findFile_: stateId(=" + str(stateId) + ") is negative");
  }
  if (stateId >= numStates()) {
    throw std::runtime_error("StateParser::findFile_: stateId(=" + str(stateId) +
                             ") is not lower than the max. no. of states available(=" + str(numStates()) +
                             ")");
  }
  // The first entry greater than the index closes the file that holds it; equal entries of
  // files without states are passed over.
  const auto it = std::upper_bound(firstState_.begin() + 1, firstState_.end(), stateId);
  const auto file = static_cast<std::size_t>(it - firstState_.begin()) - 1;
  fileIndex = file;
  localIndex = stateId - firstState_[file];
  return file < counts_.size() && localIndex < counts_[file];
}

}  // namespace d3plot::detail
