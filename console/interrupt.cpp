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

struct HandledSignal {
  int number;
  // Left ignored when the program starts with it ignored: `nohup` sets SIGHUP aside so that the
  // run outlives its terminal, and a script's background job has SIGINT ignored so that Ctrl-C in
  // the terminal stops the script's foreground only. SIGTERM is a request to this process itself.
  bool keptIgnored;
};
// SIGHUP: the terminal the run was started from was closed, which must not cut a document short.
constexpr HandledSignal handledSignals[] = {{SIGINT, true}, {SIGTERM, false}, {SIGHUP, true}};
struct sigaction previous[std::size(handledSignals)];

extern "C" void onInterrupt(int sig) {
  // One exchange: two signals that arrive together are handled on two threads at once (the mask
  // holds only on the thread that runs the handler), and each must still see the other.
  if (cancelRequested.exchange(true)) {
    // The second signal: the default action, which ends the process. The signal is blocked while
    // this handler runs, so it is delivered as soon as the handler returns.
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  firstSignal = sig;
}

}  // namespace

InterruptScope::InterruptScope() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  // One handler at a time, whichever of the signals comes; interrupted reads and writes go on.
  sigemptyset(&action.sa_mask);
  for (const HandledSignal& handled : handledSignals) sigaddset(&action.sa_mask, handled.number);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(handledSignals); ++i) {
    const int sig = handledSignals[i].number;
    bool installed = sigaction(sig, nullptr, &previous[i]) == 0;
    if (installed && !(handledSignals[i].keptIgnored && previous[i].sa_handler == SIG_IGN))
      installed = sigaction(sig, &action, nullptr) == 0;
    if (!installed) {
      while (i-- > 0) sigaction(handledSignals[i].number, &previous[i], nullptr);
      throw std::runtime_error("app::InterruptScope: cannot install the handler of signal " + std::to_string(sig));
    }
  }
}

InterruptScope::~InterruptScope() {
  for (std::size_t i = 0; i < std::size(handledSignals); ++i)
    sigaction(handledSignals[i].number, &previous[i], nullptr);
}

const std::atomic<bool>& InterruptScope::cancelFlag() { return cancelRequested; }

int InterruptScope::signalReceived() { return firstSignal; }

}  // namespace app
