#pragma once
// Texts the writer puts into XML and HDF5 names.
#include <string>
#include <string_view>

namespace halvor::io {

// How many significant digits a time needs: the database's own precision decides, so that
// close times stay apart and 0.001 stays 0.001.
enum class TimePrecision {
  Auto,    // single when the value is exactly a float, else double
  Single,  // the value came from a 4-byte word
  Double,  // the value came from an 8-byte word
};

// The shortest decimal text that reads back as the same value at the given precision.
std::string timeText(double value, TimePrecision precision = TimePrecision::Auto);

// An XML attribute value or text: &, <, >, " and ' escaped; bytes that XML 1.0 cannot carry
// (control characters, broken UTF-8) become '_'.
std::string xmlEscape(std::string_view text);

// A name as it is stored in HDF5 and referenced from XDMF: ends at a NUL; "/" (the HDF5 path
// separator), control characters and broken UTF-8 become '_'; "." (which HDF5 takes as the
// group itself) becomes "_". May be empty.
std::string objectName(std::string_view name);

}  // namespace halvor::io
