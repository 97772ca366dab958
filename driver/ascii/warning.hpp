#pragma once
#include <iostream>
#include <string_view>

namespace app::detail {

// Problems of the ASCII add-on never stop a conversion: they are reported on the error stream.
inline void asciiWarning(std::string_view text) { std::cerr << "(WW) " << text << '\n' << std::flush; }

}  // namespace app::detail
