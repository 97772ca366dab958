#include "console/interrupt.hpp"

#include <signal.h>

#include <csignal>
#include <stdexcept>
#include <string>

namespace app {
namespace {

// A signal handler may touch only lock-free atomics and sig_atomic_t objects.
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> cancelRequested{false};
volatile std::sig_atomic_t firstSignal = 0;

// SIGHUP: the terminal the run was started from was closed, which must not cut a document short.
constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[std::size(handledSignals)];

extern "C" void onInterrupt(int sig) {
  if (cancelRequested.load()) {
    // The second signal: the default action, which ends the process. The signal is blocked while
    // this handler runs, so it is delivered as soon as the handler returns.
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  firstSignal = sig;
  cancelRequested.store(true);
}

}  // namespace

InterruptScope::InterruptScope() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  // One handler at a time, whichever of the signals comes; interrupted reads and writes go on.
  sigemptyset(&action.sa_mask);
  for (int sig : handledSignals) sigaddset(&action.sa_mask, sig);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(handledSignals); ++i) {
    const int sig = handledSignals[i];
    if (sigaction(sig, &action, &previous[i]) != 0) {
      while (i-- > 0) sigaction(handledSignals[i], &previous[i], nullptr);
      throw std::runtime_error("app::InterruptScope: cannot install the handler of signal " + std::to_string(sig));
    }
  }
}

InterruptScope::~InterruptScope() {
  for (std::size_t i = 0; i < std::size(handledSignals); ++i) sigaction(handledSignals[i], &previous[i], nullptr);
}

const std::atomic<bool>& InterruptScope::cancelFlag() { return cancelRequested; }

int InterruptScope::signalReceived() { return firstSignal; }

}  // namespace app
