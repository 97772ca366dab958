#pragma once
// Where the time states of a d3plot family lie: how many whole states each family file holds
// and which file and position a global state index names.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "reader/base/diagnostics.hpp"

namespace d3plot::detail {

class StateIndex {
 public:
  // files and sizes: the family in order (index 0 is the root file); rootFirstByte: the byte
  // after the second end-of-data marker of the root file, where its states begin; stateBytes:
  // the size of one state (must be positive).
  //
  // A file holds the whole states that fit between its first state byte and its end, except
  // that its states end at a state whose time word is the end-of-data marker, and at zero words
  // that run to the end of the file (the solver pads its files to whole records). Only the time
  // word of each state is read, plus the padding itself. Bytes that end a file's states without
  // being padding are reported to `diagnostics` (a warning) and not read. A file that ends inside
  // a state (bytes after its last whole state that are neither a marker nor padding) may only be
  // the last one: any other was cut short, its lost states a hole between the states read, and it
  // is refused naming the file, its size and the bytes left over.
  StateIndex(std::span<const std::filesystem::path> files, std::span<const std::uint64_t> sizes,
             std::int64_t rootFirstByte, std::int64_t wordSize, std::int64_t stateBytes,
             kvbase::utility::Diagnostics& diagnostics = kvbase::utility::standardDiagnostics());

  std::int64_t numStates() const { return firstState_.back(); }
  std::size_t numFiles() const { return counts_.size(); }
  std::int64_t statesInFile(std::size_t file) const { return counts_.at(file); }
  // One entry more than files: entry 0 is 0, entry i + 1 is entry i plus the states of file i.
  const std::vector<std::int64_t>& firstState() const { return firstState_; }
  // Byte offset of the first state of the file: rootFirstByte for the root, 0 otherwise.
  std::int64_t firstByte(std::size_t file) const { return file == 0 ? rootFirstByte_ : 0; }
  std::int64_t stateBytes() const { return stateBytes_; }
  // The time word of every state, in state order (read while the states are counted).
  const std::vector<double>& times() const { return times_; }

  // Throws "StateParser::findFile_: stateId(=...) is not lower than the max. no. of states
  // available(=...)" for an index at or beyond the count (and for a negative one); otherwise
  // the file (files without states are skipped) and the state's index inside it.
  bool find(std::int64_t stateId, std::uint64_t& fileIndex, std::int64_t& localIndex) const;

 private:
  std::int64_t rootFirstByte_;
  std::int64_t stateBytes_;
  std::vector<std::int64_t> counts_;
  std::vector<std::int64_t> firstState_;
  std::vector<double> times_;
};

}  // namespace d3plot::detail
