#pragma once
// The multi-solver blocks of the root file: found after the user numbering section, checked for
// their family and created in file order. Every state holds the words of every block in block
// order, after the structural words; the block list is what sizes and reads them.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "reader/base/diagnostics.hpp"
#include "reader/em/multi_solver_data.hpp"

namespace d3plot {

class FileHandler;
class AddressHandler;
class WordCursor;
struct NARBSHeader;

// The block object of one EM block whose header words start at the cursor's position (after the
// flag word). `block` names the block in messages; the block reports what it passes over to
// `diagnostics`, which must outlive it.
std::unique_ptr<MultiSolverData> CreateEMData(
    std::int64_t wordSize, const MultiSolverInfo& info, WordCursor& words, const std::string& block = "multi-solver block",
    kvbase::utility::Diagnostics& diagnostics = kvbase::utility::standardDiagnostics());

class MultiSolverParser {
 public:
  using Blocks = std::vector<std::unique_ptr<MultiSolverData>>;

  // Reads the NCFDV2 blocks that follow the grid and user numbering sections of the root file.
  // Keeps none of its arguments but `diagnostics`, to which the blocks report what they pass over
  // and which must outlive the parser. A flag or header that would run past the end of the root file is
  // refused naming the block; so is a second boundary-element block, whose output would share the
  // first one's files.
  MultiSolverParser(const FileHandler& fileHandler, const AddressHandler& addressHandler, const NARBSHeader& narbs,
                    kvbase::utility::Diagnostics& diagnostics = kvbase::utility::standardDiagnostics());

  Blocks::const_iterator begin() const { return blocks_.begin(); }
  Blocks::const_iterator end() const { return blocks_.end(); }
  bool empty() const { return blocks_.empty(); }
  std::size_t size() const { return blocks_.size(); }
  std::int64_t wordSize() const { return wordSize_; }

  // Words of every block in one state.
  std::int64_t stateSize() const;

 private:
  void parseForFlag_(WordCursor& words, std::int64_t index, const std::string& root);

  std::int64_t wordSize_;
  kvbase::utility::Diagnostics* diagnostics_;
  Blocks blocks_;
};

// "No. of multi solver blocks: " and the count, then every block's print.
std::ostream& operator<<(std::ostream& out, const MultiSolverParser& parser);

}  // namespace d3plot
