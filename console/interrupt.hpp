#pragma once
// Ctrl-C, `kill` and a closed terminal during a conversion: while an InterruptScope lives, the
// first SIGINT, SIGTERM or SIGHUP only sets the conversion's cancellation flag, so the run stops at
// its next reading point with every finished step readable; a second signal ends the process at
// once, as without the scope. SIGINT and SIGHUP that the program was started with ignored (`nohup`,
// a script's background job) stay ignored.
#include <atomic>

namespace app {

class InterruptScope {
 public:
  // Installs the handlers; the dispositions found are restored by the destructor.
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // Set by the first signal; the flag `process` reads.
  static const std::atomic<bool>& cancelFlag();
  // The first signal that arrived, 0 while none did. Kept after the scope ends.
  static int signalReceived();
};

}  // namespace app
