#include "reader/base/diagnostics.hpp"

#include <iostream>
#include <mutex>

namespace kvbase::utility {
namespace {

class StandardDiagnostics final : public Diagnostics {
 public:
  // One lock for both streams, so that a line is never split by a line of another thread.
  void warning(const std::string& text) override {
    const std::lock_guard lock(mutex_);
    std::cerr << "(WW) " << text << '\n' << std::flush;
  }
  void note(const std::string& text) override {
    const std::lock_guard lock(mutex_);
    std::cout << text << '\n' << std::flush;
  }

 private:
  std::mutex mutex_;
};

}  // namespace

Diagnostics& standardDiagnostics() {
  static StandardDiagnostics sink;
  return sink;
}

}  // namespace kvbase::utility
