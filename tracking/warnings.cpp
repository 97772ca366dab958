/*
 * Keeps one process-wide sink behind a mutex held during the call, so a sink must not itself call
 * warn or setWarningSink.
 */
#include "tracking/warnings.hpp"

#include <mutex>
#include <utility>

namespace app {
namespace {

std::mutex sinkMutex;
WarningSink currentSink;

}  // namespace

WarningSink setWarningSink(WarningSink sink) {
  std::lock_guard lock(sinkMutex);
  return std::exchange(currentSink, std::move(sink));
}

void warn(std::string_view text) {
  std::lock_guard lock(sinkMutex);
  if (currentSink) currentSink(text);
}

}  // namespace app
