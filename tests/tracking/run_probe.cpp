// One console run without the conversion: the consent gate, the usage tracker with its login
// and host report, and the usage record, as the console program's main does them. Parallel
// copies of it share one per-user store in the tests of parallel runs.
#include <exception>
#include <iostream>

#include "driver/run_texts.hpp"
#include "tracking/cipher.hpp"
#include "tracking/consent.hpp"
#include "tracking/monitor_tracking.hpp"
#include "tracking/warnings.hpp"

int main() {
  app::setWarningSink([](std::string_view text) { std::cerr << "(WW) " << text << std::endl; });
  try {
    app::requireConsent(std::cin, std::cout, std::cerr);
    app::Stopwatch watch;
    auto& tracker = app::createUsageTracker("mirovell");
    tracker.trackHostInfo();
    app::reportEvent(watch, tracker, "Success");
  } catch (const app::ConsentDeclined& e) {
    std::cerr << std::endl << e.what() << std::endl;
    return 1;
  } catch (const app::OpenSslError& e) {
    std::cerr << e.what() << std::flush;
    return -1;
  } catch (const std::exception& e) {
    std::cerr << "(EE) An error occured: " << e.what() << std::endl;
    return 1;
  }
  std::cout << "[run done]" << std::endl;
  return 0;
}
