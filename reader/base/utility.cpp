/*
 * Looks up the host name, the effective user and the local time, and strips white space from text.
 * The functions share no state and return their own strings; a failed host lookup throws, while a
 * failed user lookup yields a fixed name.
 */
#include "reader/base/utility.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace kvbase::utility {

namespace {
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
}  // namespace

std::string hostname() {
  // The Windows call takes a buffer of 32767 characters; keep the same bound.
  std::vector<char> buffer(32768, '\0');
  // The last byte is withheld from the call, so the buffer ends in NUL even when the name is cut
  // off.
  if (gethostname(buffer.data(), buffer.size() - 1) != 0)
    throw std::runtime_error("kvbase::utility::hostname: Cannot retrieve hostname!");
  return std::string(buffer.data());
}

std::string username() {
  // getpwuid_r rather than getlogin: a program started without a terminal has no login name.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no limit, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
      result->pw_name == nullptr || result->pw_name[0] == '\0')
    return "UNKNOWN_USER";
  // pw_name points into buffer, so the text is copied out before buffer goes.
  return std::string(result->pw_name);
}

std::string dateTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::put_time(&local, "%c");
  return out.str();
}

std::string trimRight(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && isSpace(text[end - 1])) --end;
  return std::string(text.substr(0, end));
}

std::string trim(std::string_view text) {
  std::string right = trimRight(text);
  size_t begin = 0;
  while (begin < right.size() && isSpace(right[begin])) ++begin;
  return right.substr(begin);
}

}  // namespace kvbase::utility
