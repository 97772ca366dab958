/*
 * Turns time values and arbitrary bytes into text that XML documents and HDF5 names can carry.
 * xmlEscape and objectName both run through clean, which walks the input one UTF-8 sequence at a
 * time, and each passes its own rule for ASCII bytes. timeText chooses between float and double
 * and leaves the digits to shortest.
 */
#include "writer/text.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace halvor::io {

namespace {

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when it is broken.
size_t utf8Length(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  if (b < 0x80) return 1;
  size_t n;
  // These bound the second byte only. Narrowing them refuses overlong forms (E0 80, F0 80) and
  // code points above 10FFFF (F4 90); the lead bytes C0, C1 and F5 upwards match no branch and
  // give 0.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no UTF-16 surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

bool xmlControl(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// Appends s with control characters and broken UTF-8 replaced; `escape` handles the ASCII rest.
template <class Escape>
std::string clean(std::string_view s, Escape escape) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8Length(s, i);
    if (n == 0) {
      // One byte is skipped, not a whole sequence, so decoding resumes at the next possible start:
      // a cut-off E2 82 at the end becomes two underscores.
      out += '_';
      ++i;
    } else if (n > 1) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      escape(out, s[i]);
      ++i;
    }
  }
  return out;
}

template <class F>
std::string shortest(F value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) throw std::runtime_error("halvor::io::timeText: cannot format time value");
  return std::string(buf, end);
}

}  // namespace

std::string timeText(double value, TimePrecision precision) {
  if (!std::isfinite(value)) throw std::runtime_error("halvor::io::timeText: time value is not finite");
  bool single = precision == TimePrecision::Single;
  if (precision == TimePrecision::Auto) {
    // The float 0.1 widened to double is 0.10000000149011612; it survives the round trip and so
    // prints as 0.1, not with all those digits.
    float f = static_cast<float>(value);
    single = std::isfinite(f) && static_cast<double>(f) == value;
  }
  return single ? shortest(static_cast<float>(value)) : shortest(value);
}

std::string xmlEscape(std::string_view text) {
  return clean(text, [](std::string& out, char c) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += xmlControl(static_cast<unsigned char>(c)) ? '_' : c;
    }
  });
}

std::string objectName(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  std::string out = clean(name, [](std::string& o, char c) {
    o += (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '_' : c;
  });
  if (out == ".") return "_";
  return out;
}

}  // namespace halvor::io
