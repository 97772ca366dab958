/*
 * Turns the text of a spcforc stream into time-ordered force tables and answers lookups by time
 * and node. The constructor does all the reading: it looks for a header line, takes the time from
 * it, lets parseNodeSet_ fill a table and then looks again at the line that ended the block.
 * Unusable node lines are skipped with a warning, while a bad header time or a missing force key
 * discards the whole file. The lookups use binary search and so rely on the sort at the end of the
 * constructor; after that the blocks no longer change.
 */
#include "driver/ascii/spcforc.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace app {
namespace {

// These keys are matched literally, blanks and case included: "node=" has no blank before its
// sign, "forces =" has one.
constexpr std::string_view blockPhrase = "output at time";
constexpr std::string_view nodeKey = "node=";
constexpr std::string_view localSystem = "local x,y,z";
constexpr std::string_view forceKey = "forces =";

// The solver writes " output at time = ..." with the phrase at the second character; the phrase
// anywhere else does not open a block.
bool opensBlock(const std::string& line) { return line.find(blockPhrase) == 1; }

const char* skipBlanks(const char* p, const char* end) {
  while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')) ++p;
  return p;
}

// std::from_chars accepts neither leading blanks nor a plus sign, so both are passed over first.
// On success `p` stands behind the last digit; text without digits or a number beyond int64_t
// gives no value.
std::optional<int64_t> readInteger(const char*& p, const char* end) {
  p = skipBlanks(p, end);
  if (p != end && *p == '+') ++p;
  int64_t value = 0;
  auto [next, error] = std::from_chars(p, end, value);
  if (error != std::errc()) return std::nullopt;
  p = next;
  return value;
}

// One real number as Fortran's E format writes it. A three-digit exponent drops the 'E'
// ("1.2345-101"); read naively that would be two numbers, 1.2345 and -101. A value beyond the range
// of double counts as unreadable.
std::optional<double> readReal(const char*& p, const char* end) {
  p = skipBlanks(p, end);
  if (p != end && *p == '+') ++p;
  const char* start = p;
  double value = 0.0;
  auto [next, error] = std::from_chars(start, end, value);
  if (error != std::errc()) return std::nullopt;
  const bool hasExponent = std::string_view(start, next - start).find_first_of("eE") != std::string_view::npos;
  // A sign directly behind a number without an exponent starts the exponent if digits follow:
  // "1.2345-101" is rebuilt as "1.2345E-101". In "1.0E+00-2.0E+00" the first number has its
  // exponent, so the minus is left for the next call.
  if (!hasExponent && next != end && (*next == '+' || *next == '-')) {
    const char* digits = next + 1;
    const char* after = digits;
    while (after != end && std::isdigit(static_cast<unsigned char>(*after))) ++after;
    if (after != digits) {
      std::string joined(start, next);
      joined += 'E';
      joined.append(next, after);
      auto [done, joinedError] = std::from_chars(joined.data(), joined.data() + joined.size(), value);
      if (joinedError != std::errc() || done != joined.data() + joined.size()) return std::nullopt;
      next = after;
    }
  }
  p = next;
  return value;
}

}  // namespace

// `out` stays untouched when the key is missing, so the caller has to supply its own default then.
bool forceOf(const ForceTable& table, int64_t key, std::array<double, 3>& out) {
  auto it = table.find(key);
  if (it == table.end()) return false;
  out = it->second;
  return true;
}

Spcforc::Spcforc(std::istream& in, kvbase::utility::Diagnostics& diagnostics) {
  try {
    std::string line;
    std::optional<std::string> pending;
    for (;;) {
      // A line handed back by parseNodeSet_ goes before new input. It was counted when first read,
      // so the line numbers in messages stay right.
      if (pending) {
        line = std::move(*pending);
        pending.reset();
      } else if (!readLine_(in, line)) {
        break;
      }
      if (!opensBlock(line)) continue;
      double time = getTime_(line);
      auto table = std::make_unique<ForceTable>();
      // The line that ends a block may be the next block's header: it is examined again.
      pending = parseNodeSet_(in, *table, diagnostics);
      blocks_.push_back(Block{time, std::move(table)});
    }
    // The loop ends on a read error just as at the end of input; without this check a partly read
    // file would pass as complete.
    if (in.bad()) throw std::runtime_error(fmt::format("Cannot read the file after line {}!", lineNumber_));
    std::stable_sort(blocks_.begin(), blocks_.end(),
                     [](const Block& a, const Block& b) { return a.time < b.time; });
    if (blocks_.empty())
      diagnostics.warning("Spcforc::No block ' output at time = ...' found. No SPCFORC field will be added.");
    // A file without blocks still counts as usable; AsciiStateHook then adds no field.
    ok_ = true;
  } catch (const std::exception& e) {
    // Blocks read before the error are dropped too, so a failed file never offers part of its
    // times.
    blocks_.clear();
    diagnostics.warning(std::string("Spcforc::") + e.what());
  } catch (...) {
    blocks_.clear();
    diagnostics.warning("Spcforc::An unknown error occurred!");
  }
}

bool Spcforc::readLine_(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  ++lineNumber_;
  // Files written on Windows keep their carriage returns when read here.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// std::stod throws when no number follows the sign, and the constructor then rejects the file.
// Text behind the number is ignored.
double Spcforc::getTime_(const std::string& line) {
  auto pos = line.rfind('=');
  if (pos == std::string::npos) throw std::runtime_error("Spcforc::getTime_: Cannot extract time value!");
  double time = std::stod(line.substr(pos + 1));
  // A NaN would break the ordering of the blocks.
  if (!std::isfinite(time)) throw std::runtime_error("Spcforc::getTime_: Time value is not finite!");
  return time;
}

std::optional<std::string> Spcforc::parseNodeSet_(std::istream& in, ForceTable& table,
                                                  kvbase::utility::Diagnostics& diagnostics) {
  std::string line;
  while (readLine_(in, line)) {
    auto node = line.find(nodeKey);
    // An empty line ends the block too; node lines after it are passed over until the next header.
    if (line.size() < 5 || node == std::string::npos) return line;

    const char* p = line.data() + node + nodeKey.size();
    const char* end = line.data() + line.size();
    auto number = readInteger(p, end);
    // Solver node numbers start at 1; anything else cannot be paired with a node.
    if (!number || *number < 1) {
      diagnostics.warning(
          fmt::format("Spcforc::line {}: Cannot read the node number. Line skipped.", lineNumber_));
      continue;
    }
    const int64_t key = *number - 1;

    if (line.find(localSystem) == std::string::npos) {
      diagnostics.warning(
          fmt::format("Spcforc::skip node-id {}. Only x,y,z coordinate system is supported.", key));
      continue;
    }
    auto forces = line.find(forceKey);
    // Unlike the skipped lines above, this error leaves the loop and discards the whole file.
    if (forces == std::string::npos) throw std::runtime_error("Spcforc::parseNodeSet_:Cannot find force-key!");

    p = line.data() + forces + forceKey.size();
    std::array<double, 3> force{};
    bool complete = true;
    for (double& component : force) {
      auto value = readReal(p, end);
      if (!value) {
        complete = false;
        break;
      }
      component = *value;
    }
    // The table is only touched once all three components are read, so no node gets a partial
    // force.
    if (!complete) {
      diagnostics.warning(
          fmt::format("Spcforc::line {}: Cannot read three force values. Line skipped.", lineNumber_));
      continue;
    }
    // emplace does not overwrite: the first force listed for a node stays.
    if (!table.emplace(key, force).second)
      diagnostics.warning(fmt::format("Spcforc::node-id {}: Duplicate. Node not inserted.", key));
  }
  return std::nullopt;
}

double Spcforc::timeAtOrBefore(double t) const {
  if (blocks_.empty()) throw std::runtime_error("Spcforc::timeAtOrBefore: No force table was read.");
  // lower_bound finds the first block not earlier than t. With times 0, 1 and 2, t = 1.5 finds 2
  // and steps back to 1, t = 5 finds the end and gives 2, and t = -1 finds the first block and
  // gives 0.
  auto p = std::lower_bound(blocks_.begin(), blocks_.end(), t,
                            [](const Block& b, double value) { return b.time < value; });
  if (p != blocks_.end() && p->time == t) return t;
  if (p == blocks_.begin()) return blocks_.front().time;
  return std::prev(p)->time;
}

// The exact comparison suits times obtained from timeAtOrBefore, which returns a stored time; any
// other value throws. Among blocks of equal time the first in the file is taken. The reference is
// valid as long as this object lives.
const ForceTable& Spcforc::view(double t) const {
  auto p = std::lower_bound(blocks_.begin(), blocks_.end(), t,
                            [](const Block& b, double value) { return b.time < value; });
  if (p == blocks_.end() || p->time != t) throw std::runtime_error("Spcforc::view::Cannot find time.");
  return *p->table;
}

}  // namespace app
