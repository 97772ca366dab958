#pragma once
#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "reader/base/diagnostics.hpp"

namespace app {

// The forces of one output time: key = the solver's node number ("node=") minus one.
using ForceTable = std::unordered_map<int64_t, std::array<double, 3>>;

// Copies the force of `key` into `out` and returns true when the table lists the key.
bool forceOf(const ForceTable& table, int64_t key, std::array<double, 3>& out);

// The single-point-constraint forces of LS-DYNA's "spcforc" text file, one table per output time.
// A block starts with a header line " output at time = <t>" and holds the node lines after it:
//   " node=      17 local x,y,z forces =  1.0000E+00  2.0000E+00  3.0000E+00 setid        0"
// and ends at the first line that is not a node line.
class Spcforc {
 public:
  struct Block {
    double time;
    std::unique_ptr<ForceTable> table;
  };

  // Reads the rest of the stream. Never throws: problems are warnings to `diagnostics` (used only
  // while reading), and a file that cannot be used leaves ok() false.
  explicit Spcforc(std::istream& in, kvbase::utility::Diagnostics& diagnostics = kvbase::utility::standardDiagnostics());
  Spcforc(const Spcforc&) = delete;
  Spcforc& operator=(const Spcforc&) = delete;

  bool ok() const { return ok_; }
  // Ascending by time; blocks of equal time keep their file order.
  const std::vector<Block>& blocks() const { return blocks_; }

  // The time of a block header line: the number after its last "=".
  static double getTime_(const std::string& line);

  // The stored time valid at t: t itself when a block has that time, else the latest block time
  // below t, else (t before every block) the first block's time. Needs at least one block.
  double timeAtOrBefore(double t) const;
  // The table whose time equals t exactly.
  const ForceTable& view(double t) const;

 private:
  // Reads node lines into `table` until a line that is not one, and returns that line so that the
  // caller can examine it (it may open the next block); nothing at the end of input.
  std::optional<std::string> parseNodeSet_(std::istream& in, ForceTable& table,
                                          kvbase::utility::Diagnostics& diagnostics);
  bool readLine_(std::istream& in, std::string& line);

  std::vector<Block> blocks_;
  bool ok_ = false;
  uint64_t lineNumber_ = 0;
};

}  // namespace app
