/*
 * Turns texts and numbers into names gtest accepts; both number forms spell a negative sign as
 * "minus", and the real one passes its digits through the text form.
 */
#include "tests/support/case_names.hpp"

#include <charconv>
#include <system_error>

namespace mirovell::test {

std::string caseName(std::string_view text) {
  if (text.empty()) return "empty";
  std::string name(text);
  for (char& c : name) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    // Different texts can end up equal ("a-b" and "a b" both give "a_b"), and gtest refuses
    // duplicate names within a suite.
    if (!keep) c = '_';
  }
  return name;
}

std::string caseName(std::int64_t value) {
  // Negated in unsigned arithmetic, so the smallest value has a name too.
  if (value < 0) return "minus" + std::to_string(0 - static_cast<std::uint64_t>(value));
  return std::to_string(value);
}

std::string realCaseName(double value) {
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value < 0 ? -value : value);
  if (ec != std::errc()) return "unprintable";
  return (value < 0 ? "minus" : "") + caseName(std::string_view(text, static_cast<std::size_t>(end - text)));
}

}  // namespace mirovell::test
