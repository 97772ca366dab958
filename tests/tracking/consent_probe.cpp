// Runs the console consent gate as the console program does, then says that the run went on.
#include <exception>
#include <iostream>

#include "tracking/consent.hpp"

int main() {
  try {
    app::requireConsent(std::cin, std::cout, std::cerr);
  } catch (const app::ConsentDeclined& e) {
    std::cerr << std::endl << e.what() << std::endl;
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "(EE) An error occured: " << e.what() << std::endl;
    return 1;
  }
  std::cout << "[gate passed]" << std::endl;
  return 0;
}
