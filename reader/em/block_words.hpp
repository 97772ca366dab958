#pragma once
// Reading helpers shared by the block classes: header words through a bounds-checked cursor over
// the root file, and state words from the state reader's stream.
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "reader/base/diagnostics.hpp"
#include "reader/em/multi_solver_data.hpp"
#include "reader/word_cursor.hpp"

namespace d3plot::em::blockio {

// The header words of one block. Integers are widened from the word size, reals to double; a
// count is checked against the words left before anything is allocated from it, so a header
// that would run past the end of the root file is refused naming the block.
class HeaderWords {
 public:
  HeaderWords(WordCursor& cursor, std::string block) : cursor_(cursor), block_(std::move(block)) {}

  const std::string& block() const { return block_; }
  std::int64_t integer(const char* what);
  double real(const char* what);
  // A count word: negative counts are refused with std::length_error naming the block.
  std::int64_t count(const char* what);
  // n integers (n words each of `perItem` integers), after checking they lie in the root file.
  std::vector<std::int64_t> integers(std::int64_t n, const char* what, std::int64_t perItem = 1);
  std::vector<double> reals(std::int64_t n, const char* what, std::int64_t perItem = 1);
  // Output variable ids; ids with no agreed component count (2000 and above, negative) are
  // refused, naming the block, the index and the id.
  std::vector<MultiSolverData::VariableId> variableIds(std::int64_t n);

 private:
  void require_(std::int64_t n, std::int64_t perItem, const char* what) const;

  WordCursor& cursor_;
  std::string block_;
};

// Components of a variable in a state: 1 for a scalar, 3 for a vector. Only ids that passed
// HeaderWords::variableIds reach here, so both tests of the vocabulary agree.
std::int64_t components(MultiSolverData::VariableId id);

// Appends count words of type T from the stream, or fails naming who read them and what. The
// state reader sizes every state from stateSize(), so missing words mean a cut or corrupt file.
template <class T>
void readWords(std::istream& in, std::vector<T>& values, std::int64_t count, const std::string& who,
               const std::string& what);
// Skips count words of wordSize bytes; the same refusal as readWords.
void skipWords(std::istream& in, std::int64_t count, std::int64_t wordSize, const std::string& who,
               const std::string& what);

// A rank-1 field of spatial dimension 3 with c components and no values yet.
template <class T>
::d3plot::detail::Field_<T> blockField(std::string name, Center center, std::int64_t refDim, std::int64_t c);

// The output variables of a block in a state, the one loop every block class shares: in id order,
// c x perComponent words each (c = components(id)), each becoming a field named after its
// variable with the given centre and reference dimension.
struct Variables {
  const std::vector<MultiSolverData::VariableId>& ids;
  std::int64_t perComponent = 0;  // values per component
  Center center = Center::Node;
  std::int64_t refDim = 0;
};

// Where the fields of readVariables go: the state's fields, which the grids export, or the state's
// block output, which belongs to no grid.
enum class FieldsTo { State, BlockOutput };

// `before` + the words of the variables in one state; throws naming who when they cannot be counted.
std::int64_t variableWords(const Variables& variables, const std::string& who, std::int64_t before = 0);

// Reads the variables of one state from the stream's position and appends their fields. A
// variable without a name is passed over with a note to `unnamed` (its words are skipped, the
// others stay readable); without a sink the name's error leaves the read.
template <class T>
void readVariables(std::istream& in, const Variables& variables, ::d3plot::detail::State_<T>& state, FieldsTo to,
                   const std::string& who, kvbase::utility::Diagnostics* unnamed);

// The count line and the ids of a block's print: `label` padded to `width`, "= ", the count; then
// "ids", padded alike, "= ", and for every id a line break, a tab, its name and a blank. Ends after
// the last name, for the caller's closing lines.
std::ostream& printVariables(std::ostream& out, std::size_t width, std::int64_t numOutputVars,
                             const std::vector<MultiSolverData::VariableId>& ids);

// a x b for word counts; throws naming who when the product cannot be a count of words.
std::int64_t wordsOf(std::int64_t a, std::int64_t b, const std::string& who);
std::int64_t addCounts(std::int64_t a, std::int64_t b, const std::string& who);

}  // namespace d3plot::em::blockio
