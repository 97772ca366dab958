#pragma once
// Bounds-checked reading of d3plot words from a byte buffer, and the two word pairs of the
// format. Every section reader takes its words through a WordCursor, so a count that runs
// past its section fails with the section's name and the room there is instead of reading
// past a buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

namespace d3plot {

// Single precision databases: 32-bit integers and IEEE singles.
struct Words4 {
  using Int = std::int32_t;
  using Real = float;
  static constexpr std::int64_t size = 4;
};
// Double precision databases: 64-bit integers and IEEE doubles.
struct Words8 {
  using Int = std::int64_t;
  using Real = double;
  static constexpr std::int64_t size = 8;
};

// Calls f(Words4{}) or f(Words8{}) for the word size; this is the one place a reader turns
// the database's word size into a word pair.
template <class F>
decltype(auto) withWordSize(std::int64_t wordSize, const char* who, F&& f) {
  if (wordSize == 4) return std::forward<F>(f)(Words4{});
  if (wordSize == 8) return std::forward<F>(f)(Words8{});
  throw std::runtime_error(std::string(who) + ": invalid word size " + std::to_string(wordSize) +
                           " (expected 4 or 8)");
}

// Throws unless 0 <= value and value words (times perItem) fit into the room left. Used for
// every count word before anything is allocated from it.
void checkCount(const char* who, const char* countName, std::int64_t value, std::int64_t perItem,
                std::int64_t roomWords, const std::string& where);

class WordCursor {
 public:
  // bytes: the words of a section; name: what the section is, for messages (e.g. "grid section
  // of '/x/d3plot'"); firstWord: word index in its file of bytes[0], so positions and messages
  // use file word indices.
  WordCursor(std::span<const std::byte> bytes, std::string name, std::int64_t wordSize,
             std::int64_t firstWord = 0)
      : bytes_(bytes), name_(std::move(name)), wordSize_(wordSize), firstWord_(firstWord) {}

  std::int64_t wordSize() const { return wordSize_; }
  const std::string& name() const { return name_; }
  // File word index of the next word.
  std::int64_t position() const { return firstWord_ + static_cast<std::int64_t>(pos_) / wordSize_; }
  // Whole words left in the buffer.
  std::int64_t left() const {
    return static_cast<std::int64_t>(bytes_.size() - pos_) / wordSize_;
  }
  // Throws unless n words are left.
  void require(std::int64_t n, const char* what) const {
    if (n < 0 || n > left()) {
      throw std::runtime_error("d3plot::WordCursor: " + std::string(what) + " needs " +
                               std::to_string(n) + " words at word " + std::to_string(position()) +
                               " of " + name_ + ", " + std::to_string(left()) + " left");
    }
  }
  void seek(std::int64_t fileWord) {
    const std::int64_t rel = fileWord - firstWord_;
    if (rel < 0 || rel > static_cast<std::int64_t>(bytes_.size()) / wordSize_) {
      throw std::runtime_error("d3plot::WordCursor::seek: word " + std::to_string(fileWord) +
                               " lies outside " + name_ + " (words " + std::to_string(firstWord_) +
                               " to " +
                               std::to_string(firstWord_ + static_cast<std::int64_t>(bytes_.size()) / wordSize_) +
                               ")");
    }
    pos_ = static_cast<std::size_t>(rel * wordSize_);
  }
  void skip(std::int64_t n, const char* what = "skip") {
    require(n, what);
    pos_ += static_cast<std::size_t>(n * wordSize_);
  }
  // The raw bytes of the next n words.
  std::span<const std::byte> take(std::int64_t n, const char* what = "take") {
    require(n, what);
    auto s = bytes_.subspan(pos_, static_cast<std::size_t>(n * wordSize_));
    pos_ += s.size();
    return s;
  }
  // One raw word of type T (sizeof(T) must be the word size).
  template <class T>
  T next(const char* what = "word") {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    require(1, what);
    if (static_cast<std::int64_t>(sizeof(T)) != wordSize_) {
      throw std::logic_error("d3plot::WordCursor::next: word type does not match word size of " + name_);
    }
    T w;
    std::memcpy(&w, bytes_.data() + pos_, sizeof w);
    pos_ += sizeof w;
    return w;
  }
  // An integer word widened to 64 bits (sign-extended from 4-byte words).
  template <class W>
  std::int64_t nextInt(const char* what = "integer word") {
    return static_cast<std::int64_t>(next<typename W::Int>(what));
  }
  // A real word widened to double.
  template <class W>
  double nextReal(const char* what = "real word") {
    return static_cast<double>(next<typename W::Real>(what));
  }

 private:
  std::span<const std::byte> bytes_;
  std::string name_;
  std::int64_t wordSize_;
  std::int64_t firstWord_;
  std::size_t pos_ = 0;
};

// Reads word i of a raw word buffer (no cursor state); i is checked.
template <class T>
T wordAt(std::span<const std::byte> bytes, std::size_t i) {
  if ((i + 1) * sizeof(T) > bytes.size()) {
    throw std::out_of_range("d3plot::wordAt: word " + std::to_string(i) + " beyond " +
                            std::to_string(bytes.size() / sizeof(T)) + " words");
  }
  T w;
  std::memcpy(&w, bytes.data() + i * sizeof(T), sizeof w);
  return w;
}

}  // namespace d3plot
