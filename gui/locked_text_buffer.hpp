#pragma once
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace d3plot::gui {

// A text stream buffer whose every write and read takes one lock, so the window may read the
// report while the conversion worker is still writing it. Unbuffered on purpose: each character
// lands in the text at once, and the text is always the whole report so far.
class LockedTextBuffer : public std::streambuf {
 public:
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return text_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    text_.clear();
  }

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    std::lock_guard lock(mutex_);
    text_.push_back(traits_type::to_char_type(ch));
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    text_.append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// An output stream over its own LockedTextBuffer.
class LockedTextStream : public std::ostream {
 public:
  LockedTextStream() : std::ostream(&buffer_) {}
  std::string text() const { return buffer_.text(); }
  std::size_t size() const { return buffer_.size(); }
  // Appends `text` in one locked step, bypassing the stream: for a second thread (the
  // conversion's diagnostics) that must not share the stream object with the report's writer.
  void append(const std::string& text) { buffer_.sputn(text.data(), static_cast<std::streamsize>(text.size())); }
  // Empties the text and resets the stream's error state and formatting flags.
  void reset() {
    buffer_.clear();
    clear();
    flags(std::ios_base::dec | std::ios_base::skipws);
  }

 private:
  LockedTextBuffer buffer_;
};

}  // namespace d3plot::gui
