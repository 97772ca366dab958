#pragma once
#include <string>
#include <string_view>

namespace kvbase::utility {

// The computer's name; throws when the system cannot give it.
std::string hostname();
// The account name of the effective user, or "UNKNOWN_USER".
std::string username();
// The current local date and time in the "%c" form of the classic locale.
std::string dateTime();

std::string trim(std::string_view text);
std::string trimRight(std::string_view text);

}  // namespace kvbase::utility
