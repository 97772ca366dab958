#pragma once
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "tracking/hidden_file.hpp"

namespace app {

// The privacy notice (twelve lines, the last without a line break) and the dialogue's texts.
std::string_view privacyNotice();
inline constexpr std::string_view consentPrompt = "Do you accept? (yes/no): ";
inline constexpr std::string_view consentInvalidAnswer = "Invalid input. Please enter 'yes' or 'no'";
inline constexpr std::string_view consentDeclined = "Consent was declined. Converter is aborted.";

// The refusal: what() is consentDeclined. The console's main writes a line break, the text and
// a line break to its error stream and ends with status 1.
class ConsentDeclined : public std::runtime_error {
 public:
  ConsentDeclined();
};

// The console program's gate, called first thing by its main with its standard streams:
// returns when a "yes" is stored or given (and then stored); otherwise throws ConsentDeclined.
// A stored "no" (from the graphical program) is removed so that the next run asks again.
// Errors of the store pass through as exceptions.
void requireConsent(std::istream& in, std::ostream& out, std::ostream& err);
void consentGate(std::istream& in, std::ostream& out, std::ostream& err);

// Asks until the answer is exactly "yes" or "no". None when the input has ended first
// (nothing more can be read): the gate then declines without storing anything.
std::optional<Cookie> askConsent(std::istream& in, std::ostream& out, std::ostream& err);

// Throws ConsentDeclined.
[[noreturn]] void declineConsent();

}  // namespace app
