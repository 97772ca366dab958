#pragma once
// The entities a field is attached to. The result model tags its fields with it and the writer
// names and prints the same codes, so it lives below both.
#include <cstdint>

namespace d3plot {

enum class Center : std::uint8_t { Node = 0, Cell = 1 };

}  // namespace d3plot
