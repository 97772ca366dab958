/*
 * Lays out the 70-character banner box and forms the version text and run information.
 * printBanner() sends its lines through printBoxRow(), which pads each one to the closing bar, and
 * makeAnnotationInfo() embeds the result of versionString().
 */
#include "driver/run_texts.hpp"

#include <fmt/format.h>

#include "reader/base/utility.hpp"

namespace app {

namespace {
constexpr size_t rowWidth = 67;  // between "| " and the closing "|" of a 70-character line
}  // namespace

std::ostream& printBoxRow(std::ostream& out, std::string_view row) {
  out << fmt::format("| {:<s}", row);
  // A row longer than the box (only a long program name makes one) is written without fill.
  size_t fill = row.size() < rowWidth ? rowWidth - row.size() : 0;
  // The row of 13 dashes gets 54 blanks, which makes its bar the 70th character.
  out << fmt::format("{:>s}\n", std::string(fill, ' ') + "|");
  return out;
}

std::ostream& printBanner(std::ostream& out, std::string_view programName) {
  // 68 dashes and two corners match the width of a row, 2 + 67 + 1; a change to one needs the
  // other.
  const std::string border = fmt::format("+{}+\n", std::string(68, '-'));
  out << border;
  const std::string rows[] = {
      " ",
      "K O R V A N E",
      "-------------",
      " ",
      fmt::format("{:<17s}:: {}", "Program", programName),
      fmt::format("{:<17s}:: convert d3plot to h5/xdmf", "Purpose"),
      fmt::format("{:<17s}:: v{} [{}]", "Build", version, commit),
      fmt::format("{:<17s}:: {},{}", "Date", buildDate(), buildTime()),
      " ",
  };
  for (const auto& row : rows) printBoxRow(out, row);
  out << border;
  return out;
}

// The form is name(vVERSION[BRANCH.COMMIT]), with the path as passed in, folders included.
std::string versionString(const std::filesystem::path& programName) {
  return programName.string() + "(v" + std::string(version) + "[" + std::string(branch) + "." +
         std::string(commit) + "])";
}

AnnotationInfo makeAnnotationInfo(const std::filesystem::path& programName) {
  return AnnotationInfo{versionString(programName), kvbase::utility::hostname(), kvbase::utility::username(),
                        kvbase::utility::dateTime()};
}

}  // namespace app
