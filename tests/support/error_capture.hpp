#pragma once
// What code under test reports: the text of the exception it throws, and what it writes to the
// error stream.
#include <functional>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>

namespace mirovell::test {

// What errorOf returns when the call throws nothing.
inline constexpr std::string_view noError = "(no error)";

// The what() text of the std::exception that f throws, or noError when f returns normally.
std::string errorOf(const std::function<void()>& f);

// Collects what is written to std::cerr while it lives, and puts the stream's buffer back.
class CerrCapture {
 public:
  CerrCapture();
  ~CerrCapture();
  CerrCapture(const CerrCapture&) = delete;
  CerrCapture& operator=(const CerrCapture&) = delete;

  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* previous_;
};

}  // namespace mirovell::test
