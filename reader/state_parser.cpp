#include "reader/state_parser.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <compare>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>
#include <future>
#include <optional>
#include <system_error>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "reader/address_handler.hpp"
#include "reader/control_word_rules.hpp"
#include "reader/control_words.hpp"
#include "reader/file_bytes.hpp"
#include "reader/des_control.hpp"
#include "reader/em/multi_solver_parser.hpp"
#include "reader/family_files.hpp"
#include "reader/word_cursor.hpp"

namespace d3plot {

// Words are copied into the value lists byte for byte: the format is little-endian.
static_assert(std::endian::native == std::endian::little);

namespace {

std::string str(std::int64_t v) { return std::to_string(v); }

std::int64_t addWords(std::int64_t a, std::int64_t b, const char* what) {
  std::int64_t r = 0;
  if (b < 0 || __builtin_add_overflow(a, b, &r)) {
    throw std::runtime_error(std::string("d3plot::StateParser: ") + what + " of " + str(b) +
                             " words cannot be part of a state");
  }
  return r;
}

std::int64_t mulWords(std::int64_t a, std::int64_t b, const char* what) {
  std::int64_t r = 0;
  if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &r)) {
    throw std::runtime_error(std::string("d3plot::StateParser: ") + what + " (" + str(a) + " x " +
                             str(b) + " words) cannot be part of a state");
  }
  return r;
}

// The NEIPB word of the extra control words: beam history variables per integration point.
std::int64_t beamHistoryWords(const std::unique_ptr<ExtraHeaderData>& extra) {
  return extra ? extra->NEIPB : 0;
}

// The words of a section read as doubles: `columns` consecutive words of type T at the start of
// every row, row after row, where `rowAt(r)` is the first byte of row r (the words may lie
// unaligned in the read buffer). Handed to vector::insert as a range, it lets the vector make
// each double from its word in place, so that no value list is first filled with zeros and then
// overwritten. Steps go word by word without a division; only jumps compute the row.
template <class T, class RowAt>
class WordsAsDoubles {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = double;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = double;

  WordsAsDoubles() = default;
  WordsAsDoubles(RowAt rowAt, std::size_t columns, std::size_t index) : rowAt_(rowAt), columns_(columns) {
    seek_(index);
  }

  double operator*() const {
    T v;
    std::memcpy(&v, rowAt_(row_) + column_ * sizeof(T), sizeof(T));
    return static_cast<double>(v);
  }
  double operator[](difference_type n) const { return *(*this + n); }

  WordsAsDoubles& operator++() {
    ++index_;
    if (++column_ == columns_) {
      column_ = 0;
      ++row_;
    }
    return *this;
  }
  WordsAsDoubles operator++(int) {
    WordsAsDoubles before = *this;
    ++*this;
    return before;
  }
  WordsAsDoubles& operator--() {
    seek_(index_ - 1);
    return *this;
  }
  WordsAsDoubles operator--(int) {
    WordsAsDoubles before = *this;
    --*this;
    return before;
  }
  WordsAsDoubles& operator+=(difference_type n) {
    seek_(static_cast<std::size_t>(static_cast<difference_type>(index_) + n));
    return *this;
  }
  WordsAsDoubles& operator-=(difference_type n) { return *this += -n; }
  friend WordsAsDoubles operator+(WordsAsDoubles i, difference_type n) { return i += n; }
  friend WordsAsDoubles operator+(difference_type n, WordsAsDoubles i) { return i += n; }
  friend WordsAsDoubles operator-(WordsAsDoubles i, difference_type n) { return i -= n; }
  friend difference_type operator-(const WordsAsDoubles& a, const WordsAsDoubles& b) {
    return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
  }
  friend bool operator==(const WordsAsDoubles& a, const WordsAsDoubles& b) { return a.index_ == b.index_; }
  friend auto operator<=>(const WordsAsDoubles& a, const WordsAsDoubles& b) { return a.index_ <=> b.index_; }

 private:
  void seek_(std::size_t index) {
    index_ = index;
    row_ = columns_ == 0 ? 0 : index / columns_;
    column_ = columns_ == 0 ? 0 : index % columns_;
  }

  RowAt rowAt_{};
  std::size_t columns_ = 0;
  std::size_t index_ = 0;
  std::size_t row_ = 0;
  std::size_t column_ = 0;
};

// Rows that follow each other `stride` bytes apart.
struct StridedRows {
  const std::byte* first = nullptr;
  std::size_t stride = 0;
  const std::byte* operator()(std::size_t r) const { return first + r * stride; }
};

// Row p is the node nodes[p] of a node-major block of `bytes` per node that begins with node
// `firstNode`.
struct NodeRows {
  const std::byte* block = nullptr;
  const std::int64_t* nodes = nullptr;
  std::int64_t firstNode = 1;
  std::size_t bytes = 0;
  const std::byte* operator()(std::size_t p) const {
    return block + static_cast<std::size_t>(nodes[p] - firstNode) * bytes;
  }
};

// Appends the first `columns` words of `rows` rows to `out`, each made a double in place.
template <class T, class RowAt>
void appendWords(std::vector<double>& out, RowAt rowAt, std::size_t rows, std::size_t columns) {
  using Words = WordsAsDoubles<T, RowAt>;
  out.insert(out.end(), Words(rowAt, columns, 0), Words(rowAt, columns, rows * columns));
}

// The first and the last database node of a grid's nodes (1-based); no nodes read no node.
std::pair<std::int64_t, std::int64_t> nodeRange(std::span<const std::int64_t> nodes) {
  if (nodes.empty()) return {1, 0};
  const auto [lo, hi] = std::minmax_element(nodes.begin(), nodes.end());
  return {*lo, *hi};
}

// Copies the c components of every grid node out of a node-major block of c words per node
// that begins with node `first` (1-based) and holds every node of the grid.
template <class T>
std::vector<double> cutToView(std::span<const std::byte> block, std::int64_t c, std::span<const std::int64_t> nodes,
                              std::int64_t first = 1) {
  const auto components = static_cast<std::size_t>(c);
  std::vector<double> out;
  out.reserve(nodes.size() * components);
  appendWords<T>(out, NodeRows{block.data(), nodes.data(), first, components * sizeof(T)}, nodes.size(), components);
  return out;
}

detail::Field_<double> newField(const std::string& name, Center center, std::int64_t refDim, std::int64_t c) {
  detail::Field_<double> f;
  f.center = center;
  f.name = name;
  f.refDim = refDim;
  f.spaceDim = 3;
  f.shapeRank = 1;
  f.shape = {c};
  return f;
}

}  // namespace

// Reads the structural sections of one state in file order, each into one buffer that the next
// section reuses: a state is never held in its file precision as a whole. A section of which
// only a part is needed (the nodes of a small grid) is read in that part, one that is not needed
// at all is skipped.
class SectionReader {
 public:
  SectionReader(std::istream& in, std::int64_t wordSize, std::int64_t offset, std::int64_t stateId,
                const std::filesystem::path& file)
      : in_(in), wordSize_(wordSize), offset_(offset), position_(offset), stateId_(stateId), file_(file) {}

  // The next n words.
  std::span<const std::byte> take(std::int64_t n) { return takePart(n, 0, n); }

  // Words [first, first + n) of the next `total` words; the others are passed over.
  std::span<const std::byte> takePart(std::int64_t total, std::int64_t first, std::int64_t n) {
    const auto bytes = peek(first, n);
    consumed_ += total;
    return bytes;
  }

  // Words [first, first + n) counted from the next word, which stays the next word.
  std::span<const std::byte> peek(std::int64_t first, std::int64_t n) {
    const std::int64_t at = offset_ + (consumed_ + first) * wordSize_;
    const std::int64_t bytes = n * wordSize_;
    if (bytes > 0) {
      if (position_ != at) {
        in_.seekg(at);
        if (!in_) {
          throw std::runtime_error("d3plot::StateParser::parse: cannot seek to byte " + str(at) + " of '" +
                                   file_.string() + "' for state " + str(stateId_));
        }
      }
      if (static_cast<std::size_t>(bytes) > capacity_) {
        buffer_.reset();
        buffer_.reset(new std::byte[static_cast<std::size_t>(bytes)]);
        capacity_ = static_cast<std::size_t>(bytes);
      }
      detail::readStateBytes(in_, buffer_.get(), bytes, at, "state data", stateId_, file_);
      position_ = at + bytes;
    }
    return {buffer_.get(), static_cast<std::size_t>(std::max<std::int64_t>(bytes, 0))};
  }

  void skip(std::int64_t n) { consumed_ += n; }

  template <class T>
  T next() {
    const auto b = take(1);
    T v;
    std::memcpy(&v, b.data(), sizeof(T));
    return v;
  }

  std::int64_t consumed() const { return consumed_; }

 private:
  std::istream& in_;
  std::int64_t wordSize_;
  std::int64_t offset_;
  std::int64_t position_;
  std::int64_t stateId_;
  const std::filesystem::path& file_;
  std::int64_t consumed_ = 0;
  std::unique_ptr<std::byte[]> buffer_;
  std::size_t capacity_ = 0;
};

// A state read on a thread of its own while the caller exports the one before it.
struct StateParser::ReadAhead {
  std::int64_t stateId = -1;
  std::optional<std::int64_t> elementsOf;
  std::vector<std::int64_t> nodes;  // the grid's nodes it is cut to; outlives the read below
  std::future<detail::State_<double>> result;
};

namespace {
// Every element of a class holds its words in each state, so words per element beyond the
// largest file of the family come from a corrupt control word; the layout would otherwise name
// a field for each of them.
void checkWordsPerElement(const HeaderData& h, const FileHandler& files, std::int64_t wordSize) {
  std::size_t largest = 0;
  for (std::size_t i = 1; i < files.numFiles(); ++i)
    if (files.fileSize(i) > files.fileSize(largest)) largest = i;
  const auto room = static_cast<std::int64_t>(files.fileSize(largest) / static_cast<std::uint64_t>(wordSize));
  struct Row { const char* name; std::int64_t words; std::int64_t count; const char* element; };
  const Row rows[] = {{"NV3D", h.NV3D, h.numSolids(), "solid"},
                      {"NV3DT", h.NV3DT, h.numThickShells(), "thick shell"},
                      {"NV1D", h.NV1D, h.numBeams(), "beam"},
                      {"NV2D", h.NV2D, h.numShells(), "shell"}};
  for (const Row& r : rows) {
    if (r.count != 0 && r.words > room) {
      throw std::runtime_error("d3plot::StateParser::StateParser: " + std::string(r.name) + " = " + str(r.words) +
                               " words per " + r.element + " do not fit in the largest file of the family ('" +
                               files.file(largest).string() + "', " + str(room) + " words)");
    }
  }
}
}  // namespace

StateParser::~StateParser() = default;

StateParser::StateParser(const FileHandler& fileHandler, const AddressHandler& addressHandler,
                         const MultiSolverParser* multiSolverParser, kvbase::utility::Diagnostics& diagnostics)
    : wordSize_(addressHandler.wordSize()),
      fileHandler_(fileHandler),
      addressHandler_(addressHandler),
      multiSolverParser_(multiSolverParser) {
  const HeaderData& h = addressHandler_.header();
  if (multiSolverParser_ == nullptr && h.hasMultiSolverData() && h.numMultiSolverBlocks() != 0) {
    throw std::runtime_error("d3plot::StateParser::StateParser: the control words announce " +
                             str(h.numMultiSolverBlocks()) +
                             " multi-solver blocks (NCFDV2), whose words every state holds, but no "
                             "multi-solver parser was given to read them");
  }
  if (h.NUMNP < 0 || h.NGLBV < 0) {
    throw std::runtime_error("d3plot::StateParser::StateParser: NUMNP = " + str(h.NUMNP) +
                             " and NGLBV = " + str(h.NGLBV) + " cannot describe a state");
  }

  nodal_ = detail::nodalLayout(h);
  if (h.NGLBV > 6) {
    checkWordsPerElement(h, fileHandler_, wordSize_);
    elements_ = detail::elementLayouts(h, beamHistoryWords(addressHandler_.extraHeader()));
  }
  // The section sizes count the deletion words whatever NGLBV is, so they are read whatever it is.
  deletion_ = detail::deletionLayouts(h);

  std::int64_t words = addWords(1, h.NGLBV, "the global variables");
  words = addWords(words, mulWords(h.NUMNP, detail::nodalWordsPerNode(nodal_), "the nodal data"), "the nodal data");
  for (const auto& s : elements_) words = addWords(words, s.words(), "the element data");
  for (const auto& s : deletion_) words = addWords(words, s.words(), "a deletion table");
  structuralWords_ = words;

  if (const auto& des = addressHandler_.desHandler()) {
    if (des->numControlBlocks() != 1) {
      throw std::runtime_error("StateParser::parseDES_:More than one state block is currently not supported!");
    }
    const auto& block = des->controlBlock(0);
    desWords_ = mulWords(block.NDESE, block.NSEV, "the DES state words");
    words = addWords(words, desWords_, "the DES state words");
  }

  // The index below divides the files by the state size of the section sizes; the layout read
  // here must fill exactly that size, or every state after the first would be misread.
  const std::int64_t expected = addressHandler_.sizeStateBlock();
  if (words != expected) {
    throw std::runtime_error("d3plot::StateParser::StateParser: the state layout read from the control "
                             "words holds " + str(words) + " words, but the section sizes give " +
                             str(expected) + " words per state");
  }
  // A state without nodal or element values is a time word and a few global values: every few
  // words behind the markers would count as a state of its own (a file of 1 MB gives a hundred
  // thousand steps, each writing its grid's data), so such control words are taken as corrupt.
  if (words - 1 - h.NGLBV == 0 && multiSolverWords_() == 0) {
    throw std::runtime_error("d3plot::StateParser::StateParser: states of " + str(words) +
                             " words hold no nodal or element values (NGLBV = " + str(h.NGLBV) +
                             "; IU, IV, IA and IT = 0 or NUMNP = 0; no element, deletion, DES or multi-solver "
                             "words)");
  }

  if (wordSize_ != 4 && wordSize_ != 8) {
    throw std::runtime_error("d3plot::StateParser::StateParser: invalid word size " + str(wordSize_));
  }
  const std::int64_t eof1 = fileHandler_.eof1();
  index_.emplace(fileHandler_.files(), sizesOf_(), mulWords(eof1 + 1, wordSize_, "the static sections"),
                 wordSize_, stateBytes_(), diagnostics);
}

std::vector<std::uint64_t> StateParser::sizesOf_() const {
  std::vector<std::uint64_t> sizes;
  sizes.reserve(fileHandler_.numFiles());
  for (std::size_t i = 0; i < fileHandler_.numFiles(); ++i) sizes.push_back(fileHandler_.fileSize(i));
  return sizes;
}

std::int64_t StateParser::multiSolverWords_() const {
  return multiSolverParser_ != nullptr ? multiSolverParser_->stateSize() : 0;
}

std::int64_t StateParser::stateBytes_() const {
  const std::int64_t words = addWords(addressHandler_.sizeStateBlock(), multiSolverWords_(), "the multi-solver words");
  return mulWords(words, wordSize_, "a state in bytes");
}

bool StateParser::findFile_(std::int64_t stateId, std::uint64_t& fileIndex, std::int64_t& localIndex) const {
  return index_->find(stateId, fileIndex, localIndex);
}

StateLocation StateParser::findFile(std::int64_t stateId) const {
  StateLocation loc;
  loc.valid = findFile_(stateId, loc.fileIndex, loc.localIndex);
  return loc;
}

detail::State_<double> StateParser::parse(const StateLocation& location, std::span<const std::int64_t> nodes) const {
  const detail::StateIndex& index = *index_;
  if (location.fileIndex >= index.numFiles() || location.localIndex < 0 ||
      location.localIndex >= index.statesInFile(location.fileIndex)) {
    throw std::runtime_error("d3plot::StateParser::parse: file " + std::to_string(location.fileIndex) +
                             ", state " + str(location.localIndex) + " names no state of the family (" +
                             str(index.numStates()) + " states in " + std::to_string(index.numFiles()) +
                             " files)");
  }
  const std::int64_t stateId = index.firstState()[location.fileIndex] + location.localIndex;

  // Node numbers outside the database would address words of another node or of nothing.
  const std::int64_t numnp = addressHandler_.header().NUMNP;
  for (std::size_t p = 0; p < nodes.size(); ++p) {
    if (nodes[p] < 1 || nodes[p] > numnp) {
      throw std::runtime_error("d3plot::StateParser::restrictToView_: node " + str(nodes[p]) +
                               " at position " + std::to_string(p) + " of the grid lies outside 1.." +
                               str(numnp));
    }
  }

  // A state read ahead for this grid is taken; one read for another state or grid is dropped.
  std::optional<detail::State_<double>> state;
  if (readAhead_) {
    const bool same = readAhead_->stateId == stateId && readAhead_->elementsOf == elementsOf_ &&
                      std::equal(nodes.begin(), nodes.end(), readAhead_->nodes.begin(),
                                 readAhead_->nodes.end());
    std::unique_ptr<ReadAhead> taken = std::move(readAhead_);
    if (same) state = taken->result.get();  // a failed read fails here, as it would have unread
  }
  const std::int64_t previous = lastRequested_;
  lastRequested_ = stateId;
  if (previous >= 0 && stateId > previous) startReadAhead_(stateId + (stateId - previous), nodes);
  if (!state) state = readState_(location, nodes, elementsOf_);
  return std::move(*state);
}

void StateParser::startReadAhead_(std::int64_t stateId, std::span<const std::int64_t> nodes) const {
  // Only the structural words are read ahead: the multi-solver blocks and the DES columns keep
  // state of their own between reads.
  if (multiSolverParser_ != nullptr || addressHandler_.desHandler()) return;
  if (stateId >= index_->numStates()) return;
  StateLocation location;
  location.valid = index_->find(stateId, location.fileIndex, location.localIndex);
  if (!location.valid) return;
  auto ahead = std::make_unique<ReadAhead>();
  ahead->stateId = stateId;
  ahead->elementsOf = elementsOf_;
  // The nodes are copied: the read outlives this call and perhaps the caller's map.
  ahead->nodes.assign(nodes.begin(), nodes.end());
  const std::vector<std::int64_t>* own = &ahead->nodes;
  try {
    ahead->result = std::async(std::launch::async, [this, location, own, elementsOf = elementsOf_] {
      return readState_(location, std::span<const std::int64_t>(*own), elementsOf);
    });
  } catch (const std::system_error&) {
    return;  // no thread to spare: the state is read when it is asked for
  }
  readAhead_ = std::move(ahead);
}

detail::State_<double> StateParser::readState_(const StateLocation& location, std::span<const std::int64_t> nodes,
                                               std::optional<std::int64_t> elementsOf) const {
  const detail::StateIndex& index = *index_;
  const std::int64_t stateId = index.firstState()[location.fileIndex] + location.localIndex;
  const std::filesystem::path& file = fileHandler_.file(location.fileIndex);
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    const int error = errno;
    throw std::runtime_error("d3plot::StateParser::parse: cannot open '" + file.string() + "' to read state " +
                             str(stateId) + ": " + openFailureReason(file, error));
  }
  const std::int64_t offset = index.firstByte(location.fileIndex) + location.localIndex * index.stateBytes();
  return withWordSize(wordSize_, "d3plot::StateParser::parse", [&](auto w) {
    return read_<decltype(w)>(in, stateId, file, offset, nodes, elementsOf);
  });
}

namespace detail {

void readStateBytes(std::istream& in, std::byte* out, std::int64_t n, std::int64_t offset, const char* what,
                    std::int64_t stateId, const std::filesystem::path& file) {
  if (n == 0) return;
  in.read(reinterpret_cast<char*>(out), n);
  if (in.gcount() != n) {
    throw std::runtime_error("d3plot::StateParser::parse: state " + str(stateId) + " needs " + str(n) +
                             " bytes of " + what + " at byte " + str(offset) + " of '" + file.string() +
                             "', but only " + str(static_cast<std::int64_t>(in.gcount())) + " could be read");
  }
}

}  // namespace detail

template <class W>
detail::State_<double> StateParser::read_(std::istream& in, std::int64_t stateId, const std::filesystem::path& file,
                                          std::int64_t offset, std::span<const std::int64_t> nodes,
                                          std::optional<std::int64_t> elementsOf) const {
  using T = typename W::Real;
  in.seekg(offset);
  if (!in) {
    throw std::runtime_error("d3plot::StateParser::parse: cannot seek to byte " + str(offset) + " of '" +
                             file.string() + "' for state " + str(stateId));
  }
  // A state the file no longer holds in full is refused before any of it is read.
  const std::int64_t structuralBytes = structuralWords_ * W::size;
  std::error_code error;
  const auto fileBytes = std::filesystem::file_size(file, error);
  if (!error && static_cast<std::int64_t>(fileBytes) - offset < structuralBytes) {
    const std::int64_t available = std::max<std::int64_t>(static_cast<std::int64_t>(fileBytes) - offset, 0);
    throw std::runtime_error("d3plot::StateParser::parse: state " + str(stateId) + " needs " + str(structuralBytes) +
                             " bytes of state data at byte " + str(offset) + " of '" + file.string() +
                             "', but only " + str(available) + " could be read");
  }
  // The structural words are widened section by section straight from the read buffer: a
  // 4-byte state is never held in single precision beside its double copy.
  detail::State_<double> state;
  {
    SectionReader words(in, W::size, offset, stateId, file);
    parseStateBlock_<W>(words, nodes, state, elementsOf);
    if (words.consumed() != structuralWords_) {
      throw std::logic_error("d3plot::StateParser::parse: the state layout left " +
                             str(structuralWords_ - words.consumed()) + " words of state " + str(stateId) + " unread");
    }
  }
  const std::int64_t multiSolverWords = multiSolverWords_();
  if ((multiSolverParser_ != nullptr && multiSolverWords != 0) || addressHandler_.desHandler()) {
    in.seekg(offset + structuralBytes);
    if (!in) {
      throw std::runtime_error("d3plot::StateParser::parse: cannot seek to byte " + str(offset + structuralBytes) +
                               " of '" + file.string() + "' for state " + str(stateId));
    }
  }
  if (multiSolverParser_ != nullptr && multiSolverWords != 0) {
    // The blocks read their own precision; their fields follow the structural ones, in order.
    detail::State_<T> blocks;
    parseMultiSolver_<W>(in, blocks, multiSolverWords, stateId, file, offset + structuralWords_ * W::size);
    detail::State_<double> wide;
    if constexpr (std::is_same_v<T, float>) {
      wide = blocks.toDouble();
    } else {
      wide = std::move(blocks);
    }
    for (auto& f : wide.fields) state.fields.push_back(std::move(f));
    for (auto& f : wide.blockOutputFields) state.blockOutputFields.push_back(std::move(f));
  }
  if (addressHandler_.desHandler()) {
    parseDES_(in, state.desState, stateId, file, offset + (structuralWords_ + multiSolverWords) * W::size);
  }
  return state;
}

template <class W>
void StateParser::parseStateBlock_(SectionReader& words, std::span<const std::int64_t> nodes,
                                   detail::State_<double>& state, std::optional<std::int64_t> elementsOf) const {
  using T = typename W::Real;
  const HeaderData& h = addressHandler_.header();
  state.time = static_cast<double>(words.next<T>());
  const auto globals = words.take(h.NGLBV);
  state.globals.clear();
  appendWords<T>(state.globals, StridedRows{globals.data(), sizeof(T)}, static_cast<std::size_t>(h.NGLBV), 1);
  parseNodalData_<W>(words, nodes, state);
  parseElementData_<W>(words, state, elementsOf);
  parseElementDeletionTable_<W>(words, nodes, state, elementsOf);
}

template <class W>
void StateParser::parseNodalData_(SectionReader& words, std::span<const std::int64_t> nodes,
                                  detail::State_<double>& state) const {
  using T = typename W::Real;
  const std::int64_t numnp = addressHandler_.header().NUMNP;
  const auto [first, last] = nodeRange(nodes);
  for (const auto& f : nodal_) {
    // Only the words from the grid's first to its last node are read.
    const auto block = words.takePart(numnp * f.components, (first - 1) * f.components,
                                      (last - first + 1) * f.components);
    auto field = newField(f.name, Center::Node, 0, f.components);
    field.values = cutToView<T>(block, f.components, nodes, first);
    state.addField(std::move(field));
  }
}

template <class W>
void StateParser::parseElementData_(SectionReader& words, detail::State_<double>& state,
                                    std::optional<std::int64_t> elementsOf) const {
  using T = typename W::Real;
  for (const auto& section : elements_) {
    if (elementsOf && section.refDim != *elementsOf) {
      words.skip(section.words());
      continue;
    }
    // The class is split per element, a run of whole elements at a time: a field list can
    // only shift words inside its own class, never into the next section, and the read buffer
    // stays small however many elements there are.
    const std::int64_t perElement = section.wordsPerEntity();
    const auto count = static_cast<std::size_t>(section.count);
    std::vector<detail::Field_<double>> fields;
    for (const auto& f : section.fields) {
      fields.push_back(newField(f.name, Center::Cell, section.refDim, f.components));
      fields.back().values.reserve(count * static_cast<std::size_t>(f.components));
    }
    const std::size_t stride = static_cast<std::size_t>(perElement) * sizeof(T);
    const std::size_t run = perElement > 0 ? std::max<std::size_t>(1, (std::size_t{1} << 20) / static_cast<std::size_t>(perElement))
                                           : count;
    for (std::size_t first = 0; first < count && perElement > 0; first += run) {
      const std::size_t n = std::min(run, count - first);
      const auto block = words.peek(static_cast<std::int64_t>(first) * perElement,
                                    static_cast<std::int64_t>(n) * perElement);
      std::size_t offset = 0;
      for (std::size_t k = 0; k < fields.size(); ++k) {
        // The runs come in element order, so each field's values grow in order.
        const auto components = static_cast<std::size_t>(section.fields[k].components);
        appendWords<T>(fields[k].values, StridedRows{block.data() + offset * sizeof(T), stride}, n, components);
        offset += components;
      }
    }
    words.skip(section.words());
    for (auto& field : fields) state.addField(std::move(field));
  }
}

template <class W>
void StateParser::parseElementDeletionTable_(SectionReader& words, std::span<const std::int64_t> nodes,
                                             detail::State_<double>& state,
                                             std::optional<std::int64_t> elementsOf) const {
  using T = typename W::Real;
  for (const auto& table : deletion_) {
    if (elementsOf && table.center == Center::Cell && table.refDim != *elementsOf) {
      words.skip(table.words());
      continue;
    }
    const auto& f = table.fields.front();
    auto field = newField(f.name, table.center, table.refDim, 1);
    if (table.center == Center::Node) {
      // Cut like every nodal field, so that value k belongs to grid node k.
      const auto [first, last] = nodeRange(nodes);
      const auto block = words.takePart(table.words(), first - 1, last - first + 1);
      field.values = cutToView<T>(block, 1, nodes, first);
    } else {
      const auto block = words.take(table.words());
      const auto count = static_cast<std::size_t>(table.count);
      field.values.reserve(count);
      appendWords<T>(field.values, StridedRows{block.data(), sizeof(T)}, std::min(count, block.size() / sizeof(T)), 1);
      field.values.resize(count);
    }
    state.addField(std::move(field));
  }
}

template <class W>
void StateParser::parseMultiSolver_(std::istream& in, detail::State_<typename W::Real>& state, std::int64_t words,
                                    std::int64_t stateId, const std::filesystem::path& file,
                                    std::int64_t offset) const {
  if (multiSolverParser_ == nullptr || words == 0) return;
  // One checked read for the words of every block, so that a state cut inside them is refused
  // naming the state and the file; the blocks then read their words from this copy in order.
  std::string bytes(static_cast<std::size_t>(words * W::size), '\0');
  detail::readStateBytes(in, reinterpret_cast<std::byte*>(bytes.data()), static_cast<std::int64_t>(bytes.size()),
                         offset, "multi-solver data", stateId, file);
  std::istringstream blockWords(std::move(bytes));
  std::int64_t expected = 0;
  for (const auto& block : *multiSolverParser_) {
    block->parse(blockWords, state);
    // The state size counts stateSize() words per block: a block reading any other number
    // would shift every later block.
    expected += block->stateSize();
    if (static_cast<std::int64_t>(blockWords.tellg()) != expected * W::size) {
      throw std::logic_error("d3plot::StateParser::parseMultiSolver_: a multi-solver block of state " + str(stateId) +
                             " read " + str(static_cast<std::int64_t>(blockWords.tellg()) / W::size) +
                             " words where the blocks so far count " + str(expected));
    }
  }
}

}  // namespace d3plot
