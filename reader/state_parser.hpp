#pragma once
// The time states of a d3plot family: how many there are, where each lies, and reading one
// state into the result model. The structural words of a state (time, globals, nodal, element
// and deletion data) are read section by section in file order, as the layout the control words
// give splits them, and widened to double on the way; the multi-solver words and the DES words
// follow in the same stream.
#include <cstdint>
#include <iosfwd>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "reader/base/diagnostics.hpp"
#include "reader/result_model.hpp"
#include "reader/state_index.hpp"
#include "reader/state_layout.hpp"

namespace d3plot {

class FileHandler;
class AddressHandler;
class MultiSolverParser;
class DESGeometryParser;
class DESPersistentState;
class WordCursor;
class SectionReader;

namespace detail {
// Reads exactly n bytes from the stream or fails naming what was read, the state, the byte
// offset and the file: a state that ends early is refused, never filled with zeros.
void readStateBytes(std::istream& in, std::byte* out, std::int64_t n, std::int64_t offset, const char* what,
                    std::int64_t stateId, const std::filesystem::path& file);
}  // namespace detail

struct StateLocation {
  std::uint64_t fileIndex = 0;  // 0 is the root file
  std::int64_t localIndex = 0;  // the state's index inside that file
  bool valid = false;
};

class StateParser {
 public:
  // The handlers and the multi-solver parser must outlive the parser; multiSolverParser is the
  // parser the caller holds, or nullptr when the database has no multi-solver blocks. Builds the
  // state index and the state layout; a layout whose word counts disagree with the control words
  // or with the state size of the section sizes is refused here, before any state is read.
  // Warnings of the state index go to `diagnostics`.
  StateParser(const FileHandler& fileHandler, const AddressHandler& addressHandler,
              const MultiSolverParser* multiSolverParser = nullptr,
              kvbase::utility::Diagnostics& diagnostics = kvbase::utility::standardDiagnostics());
  ~StateParser();
  StateParser(const StateParser&) = delete;
  StateParser& operator=(const StateParser&) = delete;

  // Keeps the per-particle columns of the DES geometry for every later state; an empty holder
  // changes nothing. The states read afterwards refer to these columns: the parser must outlive
  // every use of their DES columns.
  void addDES(const std::unique_ptr<DESGeometryParser>& desGeometryParser);

  std::int64_t numStates() const { return index_->numStates(); }
  StateLocation findFile(std::int64_t stateId) const;
  bool findFile_(std::int64_t stateId, std::uint64_t& fileIndex, std::int64_t& localIndex) const;

  // Reads the state at the location; every nodal field is cut to `nodes` (the 1-based database
  // node numbers of the grid being exported, in grid order). A file that does not open, a state beyond the end of its file
  // or a short read fails with a text naming the file and the state index.
  detail::State_<double> parse(const StateLocation& location, std::span<const std::int64_t> nodes) const;

  // With a reference dimension, the states read afterwards hold the element results and the
  // element deletion flags of that dimension only (a grid exports no others); the words of the
  // other element classes are still counted and checked. std::nullopt reads every class again.
  void onlyElementsOf(std::optional<std::int64_t> refDim) { elementsOf_ = refDim; }

  std::int64_t wordSize() const { return wordSize_; }
  const detail::StateIndex& index() const { return *index_; }

 private:
  std::int64_t stateBytes_() const;
  std::vector<std::uint64_t> sizesOf_() const;
  // Words of every multi-solver block in one state.
  std::int64_t multiSolverWords_() const;

  template <class W>
  void parseStateBlock_(SectionReader& words, std::span<const std::int64_t> nodes, detail::State_<double>& state,
                        std::optional<std::int64_t> elementsOf) const;
  template <class W>
  void parseNodalData_(SectionReader& words, std::span<const std::int64_t> nodes, detail::State_<double>& state) const;
  template <class W>
  void parseElementData_(SectionReader& words, detail::State_<double>& state, std::optional<std::int64_t> elementsOf) const;
  template <class W>
  void parseElementDeletionTable_(SectionReader& words, std::span<const std::int64_t> nodes,
                                  detail::State_<double>& state, std::optional<std::int64_t> elementsOf) const;
  // The words of every multi-solver block (`words` in all, at byte `offset` of `file`), in block order.
  template <class W>
  void parseMultiSolver_(std::istream& in, detail::State_<typename W::Real>& state, std::int64_t words,
                         std::int64_t stateId, const std::filesystem::path& file, std::int64_t offset) const;
  // The DES words of one state, read at the stream's position (offset in bytes, for messages).
  void parseDES_(std::istream& in, DESStatePtr& desState, std::int64_t stateId,
                 const std::filesystem::path& file, std::int64_t offset) const;
  template <class W>
  detail::State_<double> read_(std::istream& in, std::int64_t stateId, const std::filesystem::path& file,
                               std::int64_t offset, std::span<const std::int64_t> nodes,
                               std::optional<std::int64_t> elementsOf) const;

  std::int64_t wordSize_;
  const FileHandler& fileHandler_;
  const AddressHandler& addressHandler_;
  const MultiSolverParser* multiSolverParser_;
  // Bound with its deleter in addDES, so holders of a parser need not see the DES types.
  std::unique_ptr<DESPersistentState, void (*)(DESPersistentState*)> desPersistentState_{nullptr, nullptr};

  std::vector<detail::LayoutField> nodal_;
  std::vector<detail::SectionLayout> elements_;   // only when NGLBV > 6
  std::vector<detail::SectionLayout> deletion_;
  std::int64_t structuralWords_ = 0;  // time to deletion tables
  std::int64_t desWords_ = 0;
  std::optional<detail::StateIndex> index_;  // built last, from the layout's state size

  // Reading ahead: once states are asked for in rising order, the next one of the same stride is
  // read on another thread while the caller exports the current one. Destroyed first, so a read
  // still running ends before the members it uses.
  struct ReadAhead;
  void startReadAhead_(std::int64_t stateId, std::span<const std::int64_t> nodes) const;
  detail::State_<double> readState_(const StateLocation& location, std::span<const std::int64_t> nodes,
                                    std::optional<std::int64_t> elementsOf) const;
  mutable std::int64_t lastRequested_ = -1;
  std::optional<std::int64_t> elementsOf_;
  mutable std::unique_ptr<ReadAhead> readAhead_;
};

}  // namespace d3plot
