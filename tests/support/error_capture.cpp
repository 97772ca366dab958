/*
 * Turns exceptions and std::cerr output into strings for tests to compare; nested captures must
 * end in reverse order of their start.
 */
#include "tests/support/error_capture.hpp"

#include <exception>
#include <iostream>

namespace mirovell::test {

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::string(noError);
}

CerrCapture::CerrCapture() : previous_(std::cerr.rdbuf(buffer_.rdbuf())) {}

CerrCapture::~CerrCapture() { std::cerr.rdbuf(previous_); }

}  // namespace mirovell::test
