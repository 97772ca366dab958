/*
 * Supplies the checked word reading and counting that solver blocks share. HeaderWords takes
 * integers, reals and lists from a cursor over the root file's header and refuses a list before
 * allocating it if too few words are left. The free functions handle the states: variableWords
 * predicts how many words the output variables occupy, and readVariables consumes them. Both get
 * their sizes from components and wordsOf, which keeps prediction and reading in step. Errors name
 * the block or the caller and are thrown as exceptions.
 */
#include "reader/em/block_words.hpp"

#include <cstring>
#include <memory>
#include <limits>
#include <stdexcept>

namespace d3plot::em::blockio {

namespace {
std::string str(std::int64_t v) { return std::to_string(v); }
}  // namespace

// The multiplication is tested for overflow before its result is compared, so a huge count cannot
// wrap to a small one. With n = 10, perItem = 5 and 40 words left, 50 > 40 throws; n = 0 needs no
// words and passes.
void HeaderWords::require_(std::int64_t n, std::int64_t perItem, const char* what) const {
  std::int64_t words = 0;
  if (n < 0 || perItem < 0 || __builtin_mul_overflow(n, perItem, &words) || words > cursor_.left()) {
    throw std::runtime_error("d3plot::MultiSolverParser: " + block_ + ": " + what + " (" + str(n) +
                             (perItem == 1 ? "" : " x " + str(perItem)) + " words at word " +
                             str(cursor_.position()) + ") would run past the end of the root file (" +
                             str(cursor_.left()) + " words left)");
  }
}

std::int64_t HeaderWords::integer(const char* what) {
  require_(1, 1, what);
  return cursor_.wordSize() == 4 ? cursor_.nextInt<Words4>(what) : cursor_.nextInt<Words8>(what);
}

double HeaderWords::real(const char* what) {
  require_(1, 1, what);
  return cursor_.wordSize() == 4 ? cursor_.nextReal<Words4>(what) : cursor_.nextReal<Words8>(what);
}

// Zero is a valid length. The message uses position() - 1 because integer has already moved the
// cursor past the offending word.
std::int64_t HeaderWords::count(const char* what) {
  const std::int64_t n = integer(what);
  if (n < 0) {
    throw std::length_error("d3plot::MultiSolverParser: " + block_ + ": " + what + " = " + str(n) +
                            " at word " + str(cursor_.position() - 1) + " cannot be a length");
  }
  return n;
}

std::vector<std::int64_t> HeaderWords::integers(std::int64_t n, const char* what, std::int64_t perItem) {
  // Must come before reserve: a damaged count then ends in a clear message rather than an enormous
  // allocation. It also ensures that n * perItem below cannot overflow.
  require_(n, perItem, what);
  std::vector<std::int64_t> out;
  out.reserve(static_cast<std::size_t>(n * perItem));
  // Items stay contiguous, so value k of item i is at i * perItem + k.
  for (std::int64_t i = 0; i < n * perItem; ++i) out.push_back(integer(what));
  return out;
}

std::vector<double> HeaderWords::reals(std::int64_t n, const char* what, std::int64_t perItem) {
  require_(n, perItem, what);
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(n * perItem));
  for (std::int64_t i = 0; i < n * perItem; ++i) out.push_back(real(what));
  return out;
}

// The ids are checked after the whole list is read, so on failure the cursor is already past them.
std::vector<MultiSolverData::VariableId> HeaderWords::variableIds(std::int64_t n) {
  auto ids = integers(n, "the output variable ids");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Ids outside 0..1999 are neither scalars nor vectors: the state size would count one
    // component and reading would take three, shifting every later word of the state.
    if (ids[i] < 0 || ids[i] > 1999) {
      throw std::runtime_error("d3plot::MultiSolverParser: " + block_ + ": output variable " + str(ids[i]) +
                               " (index " + std::to_string(i) +
                               ") is neither a scalar nor a vector id (0 to 1999), so its words in a "
                               "state cannot be counted");
    }
  }
  return ids;
}

// Anything that is not a vector counts as one component, which is right only for ids that
// variableIds has accepted.
std::int64_t components(MultiSolverData::VariableId id) {
  return halvor::io::d3plot::lsdyna::isVector(id) ? 3 : 1;
}

// Appends to values rather than replacing them. sizeof(T) doubles as the file's word size, so T
// must match it, and count must not be negative; the callers here obtain it from wordsOf.
template <class T>
void readWords(std::istream& in, std::vector<T>& values, std::int64_t count, const std::string& who,
               const std::string& what) {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  const std::size_t first = values.size();
  values.resize(first + static_cast<std::size_t>(count));
  const auto bytes = static_cast<std::streamsize>(count * static_cast<std::int64_t>(sizeof(T)));
  // Taken before the read, because tellg returns -1 once a short read has set the fail bit.
  const auto at = in.tellg();
  // The words lie in file order and the format is little-endian, as is every platform we build on.
  in.read(reinterpret_cast<char*>(values.data() + first), bytes);
  if (in.gcount() != bytes) {
    const std::streamsize got = in.gcount();
    // Clears the end-of-file and fail bits so that a caller who catches the exception can still
    // seek in the stream.
    in.clear();
    // Division drops a partial word: 10 bytes of 4-byte words are reported as 2.
    throw std::runtime_error(who + ": the state ends after " + str(got / static_cast<std::streamsize>(sizeof(T))) +
                             " of the " + str(count) + " words of " + what +
                             (at >= 0 ? " (from byte " + str(static_cast<std::int64_t>(at)) + ")" : std::string()));
  }
}

// The template bodies are visible only in this source file, so float and double are instantiated
// here for other sources to link against.
template void readWords<float>(std::istream&, std::vector<float>&, std::int64_t, const std::string&,
                               const std::string&);
template void readWords<double>(std::istream&, std::vector<double>&, std::int64_t, const std::string&,
                                const std::string&);

void skipWords(std::istream& in, std::int64_t count, std::int64_t wordSize, const std::string& who,
               const std::string& what) {
  // Read rather than seek: a seek past the end of a file succeeds and would hide a cut state.
  char buffer[4096];
  // Here wordsOf serves as a checked product that yields bytes, so left and total are byte counts.
  std::int64_t left = wordsOf(count, wordSize, who);
  const std::int64_t total = left;
  while (left > 0) {
    // Goes in chunks of at most one buffer: 10000 bytes take reads of 4096, 4096 and 1808.
    const auto n = static_cast<std::streamsize>(std::min<std::int64_t>(left, sizeof buffer));
    in.read(buffer, n);
    if (in.gcount() != n) {
      const std::int64_t got = total - left + in.gcount();
      in.clear();
      throw std::runtime_error(who + ": the state ends after " + str(got / wordSize) + " of the " + str(count) +
                               " words of " + what);
    }
    left -= n;
  }
}

// Prepares the description only. values stays empty until readWords grows it, and c is the number
// of components per entry.
template <class T>
::d3plot::detail::Field_<T> blockField(std::string name, Center center, std::int64_t refDim, std::int64_t c) {
  ::d3plot::detail::Field_<T> f;
  f.center = center;
  f.name = std::move(name);
  f.refDim = refDim;
  f.spaceDim = 3;
  f.shapeRank = 1;
  f.shape = {c};
  return f;
}

template ::d3plot::detail::Field_<float> blockField<float>(std::string, Center, std::int64_t, std::int64_t);
template ::d3plot::detail::Field_<double> blockField<double>(std::string, Center, std::int64_t, std::int64_t);

// The start value lets a caller include words that precede the variables. With before = 12,
// perComponent = 4 and one vector the result is 24.
std::int64_t variableWords(const Variables& variables, const std::string& who, std::int64_t before) {
  std::int64_t words = before;
  for (const auto id : variables.ids) {
    words = addCounts(words, wordsOf(components(id), variables.perComponent, who), who);
  }
  return words;
}

template <class T>
void readVariables(std::istream& in, const Variables& variables, ::d3plot::detail::State_<T>& state, FieldsTo to,
                   const std::string& who, kvbase::utility::Diagnostics* unnamed) {
  for (const auto id : variables.ids) {
    const std::int64_t c = components(id);
    const std::int64_t count = wordsOf(c, variables.perComponent, who);
    std::string name;
    try {
      // Looked up before any word is read, so that a failure leaves the stream at the variable's
      // first word and its full length can be skipped.
      name = halvor::io::d3plot::lsdyna::variableName(id);
    } catch (const std::exception& e) {
      // Without a diagnostics object the lookup error goes on to the caller; with one it is noted
      // and the variable is left out.
      if (unnamed == nullptr) throw;
      unnamed->note(e.what());
      // The words of an unnamed variable still have to be consumed, or the next variable would
      // start inside them.
      skipWords(in, count, static_cast<std::int64_t>(sizeof(T)), who, "output variable " + std::to_string(id));
      continue;
    }
    auto field = blockField<T>(name, variables.center, variables.refDim, c);
    readWords(in, field.values, count, who, name);
    if (to == FieldsTo::State) {
      state.addField(std::move(field));
    } else {
      state.blockOutputFields.push_back(std::make_shared<::d3plot::detail::Field_<T>>(std::move(field)));
    }
  }
}

template void readVariables<float>(std::istream&, const Variables&, ::d3plot::detail::State_<float>&, FieldsTo,
                                   const std::string&, kvbase::utility::Diagnostics*);
template void readVariables<double>(std::istream&, const Variables&, ::d3plot::detail::State_<double>&, FieldsTo,
                                    const std::string&, kvbase::utility::Diagnostics*);

// Pads labels to width but never shortens them. An id whose name lookup throws ends the printing
// with that exception.
std::ostream& printVariables(std::ostream& out, std::size_t width, std::int64_t numOutputVars,
                             const std::vector<MultiSolverData::VariableId>& ids) {
  const auto label = [width](std::string text) {
    if (text.size() < width) text.resize(width, ' ');
    return text + "= ";
  };
  out << label("numOutputVars") << numOutputVars << std::endl;
  out << label("ids");
  for (const auto id : ids) out << std::endl << "\t" << halvor::io::d3plot::lsdyna::variableName(id) << " ";
  return out;
}

std::int64_t wordsOf(std::int64_t a, std::int64_t b, const std::string& who) {
  std::int64_t r = 0;
  // Signs are tested separately because overflow detection misses them: -2 x -3 would pass as 6.
  if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &r)) {
    throw std::runtime_error(who + ": " + str(a) + " x " + str(b) + " words cannot be part of a state");
  }
  return r;
}

// Refuses negative operands too, so a running total that starts at 0 or above can never shrink.
std::int64_t addCounts(std::int64_t a, std::int64_t b, const std::string& who) {
  std::int64_t r = 0;
  if (a < 0 || b < 0 || __builtin_add_overflow(a, b, &r)) {
    throw std::runtime_error(who + ": " + str(a) + " + " + str(b) + " words cannot be counted");
  }
  return r;
}

}  // namespace d3plot::em::blockio
