/*
 * Lets the program continue only with the user's consent. The gate looks in the store first and
 * opens the dialogue only when no decision is there; the dialogue repeats notice and prompt until
 * it gets a valid answer or the input ends. A refusal and an ended input both leave through the
 * same exception.
 */
#include "tracking/consent.hpp"

#include <istream>
#include <limits>
#include <ostream>
#include <string>

namespace app {

std::string_view privacyNotice() {
  // Built once and kept in a static, so the returned view stays valid after the call.
  static const std::string text = [] {
    const std::string rule = "+" + std::string(78, '-') + "+";
    std::string title = "| PRIVACY NOTICE";
    // The title has 16 characters, so 63 spaces and the closing bar bring it to 80, the width of
    // the rule.
    title += std::string(79 - title.size(), ' ') + "|";
    return rule + "\n" + title + "\n" + rule + "\n" + "\n" +
           "This application collects and stores metadata for statistical purposes.\n"
           "The collected data may include your IP address, date and time of usage,\n"
           "and approximate geolocation. Some of this data is stored locally in your home\n"
           "directory, while some is transmitted to our servers.\n"
           "\n"
           "No contents or other information of the files you convert are ever transmitted.\n"
           "\n"
           "By continuing, you agree to this data collection.";
  }();
  return text;
}

namespace {

// Longer answers are invalid anyway; reading them whole would let a stream without line
// breaks fill memory.
constexpr std::size_t maxAnswerLength = 256;

enum class Line { Read, Ended };

Line readAnswer(std::istream& in, std::string& answer) {
  answer.clear();
  // Tells an empty line, which is an invalid answer, from input that ended before any character. A
  // last line without a line break still counts as read.
  bool any = false;
  for (;;) {
    const auto c = in.get();
    if (c == std::char_traits<char>::eof()) return any ? Line::Read : Line::Ended;
    any = true;
    if (c == '\n') return Line::Read;
    // One byte past the limit marks the answer invalid; the rest of the line is dropped.
    if (answer.size() <= maxAnswerLength) answer.push_back(static_cast<char>(c));
  }
}

}  // namespace

std::optional<Cookie> askConsent(std::istream& in, std::ostream& out, std::ostream& err) {
  std::string answer;
  for (;;) {
    // Catches an invalid last line that had no line break, before the notice is printed again.
    if (in.eof()) return std::nullopt;
    if (in.fail() || in.bad()) {
      // The state must be cleared first, because ignore extracts nothing from a failed stream.
      in.clear();
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      if (in.eof()) return std::nullopt;
    }
    out << privacyNotice() << std::endl << std::endl;
    out << consentPrompt << std::flush;
    if (readAnswer(in, answer) == Line::Ended) {
      out << std::endl;
      return std::nullopt;
    }
    // The match is exact: "Yes" or "yes " is asked again.
    if (answer == "yes") return Cookie{true, std::nullopt};
    if (answer == "no") return Cookie{false, std::nullopt};
    err << consentInvalidAnswer << std::endl;
  }
}

ConsentDeclined::ConsentDeclined() : std::runtime_error(std::string(consentDeclined)) {}

void declineConsent() { throw ConsentDeclined(); }

void consentGate(std::istream& in, std::ostream& out, std::ostream& err) {
  // The first use opens or creates the store and may throw before anything is printed.
  auto& store = HiddenFileHandler::instance();
  // One read: another run may change the store between two.
  if (const auto stored = store.findCookie()) {
    if (stored->consent) return;
    // Must come before the throw, which ends the function.
    store.removeCookie();
    declineConsent();
  }
  const auto answer = askConsent(in, out, err);
  if (!answer || !answer->consent) declineConsent();
  store.setCookie(*answer);
}

void requireConsent(std::istream& in, std::ostream& out, std::ostream& err) { consentGate(in, out, err); }

}  // namespace app
