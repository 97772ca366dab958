#pragma once
#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>
#include <string_view>

#include "driver/converter_arguments.hpp"

namespace app {

// Texts of the console report that both front ends may print: the options summary that opens a
// conversion's report, the closing "N O R M A L   T E R M I N A T I O N" line and the program's
// version text used by the update notices.

// "Options:" block, one flushed line each, ending with an empty line.
std::ostream& printOptions(std::ostream& out, const ConverterArguments& args);

// The termination line for the current local time, without a line end.
std::ostream& printTermination(std::ostream& out);

// The termination line for a given local calendar time (70 characters).
std::string terminationLine(const std::tm& local);

// Decimal text of `value`, with a leading "0" for 0..9.
std::string twoDigits(int64_t value);

// "0.10.0"; a view of a constant, no copy.
std::string_view programVersion();

}  // namespace app
