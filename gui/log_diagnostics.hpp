#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "gui/locked_text_buffer.hpp"
#include "reader/base/diagnostics.hpp"

namespace d3plot::gui {

// The window's diagnostics sink: warnings ("(WW) " lines) and notes go into the log buffer,
// progress into two counters. Called from the conversion's threads; the log buffer takes its
// own lock and the counters are atomic, and the GUI thread's refresh timer reads both, so
// nothing here touches a Qt object.
class LogDiagnostics final : public kvbase::utility::Diagnostics {
 public:
  LogDiagnostics(LockedTextStream& log, std::atomic<int>& done, std::atomic<int>& total)
      : log_(log), done_(done), total_(total) {}

  void warning(const std::string& text) override { log_.append("(WW) " + text + "\n"); }
  void note(const std::string& text) override { log_.append(text + "\n"); }
  void progress(std::uint64_t done, std::uint64_t total) override {
    // The window counts in int; a range that large is shown in proportion.
    const std::uint64_t scale = total > limit ? total / limit + 1 : 1;
    total_.store(static_cast<int>(total / scale));
    done_.store(static_cast<int>(done / scale));
  }

 private:
  static constexpr std::uint64_t limit = 1u << 30;
  LockedTextStream& log_;
  std::atomic<int>& done_;
  std::atomic<int>& total_;
};

}  // namespace d3plot::gui
