/*
 * Builds the text that frames a conversion's console report: an options block to open it and a
 * dated line to close it. The printing functions return the caller's stream, so calls can be
 * chained. terminationLine() works only from the calendar time passed in, which keeps its layout
 * independent of the clock that printTermination() reads.
 */
#include "driver/report_texts.hpp"

#include <algorithm>
#include <chrono>

#include "driver/run_texts.hpp"

namespace app {
namespace {

constexpr std::string_view terminationWords = "N O R M A L   T E R M I N A T I O N";
constexpr std::size_t lineWidth = 70;

// The flush lets each line show while the run goes on, even on a buffered stream.
void endLine(std::ostream& out) { out << '\n' << std::flush; }

}  // namespace

std::ostream& printOptions(std::ostream& out, const ConverterArguments& args) {
  out << "Options:";
  endLine(out);
  // A negative timeStep means that no single state was chosen. Begin 0, increment 2 and a negative
  // end print as "[0:2:last]"; an increment of 1 is left out.
  if (args.timeStep < 0) {
    // The range as asked for; the state summary names the states it came to.
    out << "  -- timeSteps:   [" << std::max(args.beginStep, 0);
    if (args.incrementStep != 1) out << ":" << args.incrementStep;
    out << ":";
    if (args.endStep >= 0)
      out << args.endStep;
    else
      out << "last";
    out << "]";
  } else
    out << "  -- timeStep:    " << args.timeStep;
  endLine(out);
  out << "  -- split files: " << (args.split ? "true" : "false");
  endLine(out);
  if (args.dry) {
    out << "  -- dry run";
    endLine(out);
  }
  endLine(out);
  return out;
}

std::string twoDigits(int64_t value) {
  std::string text = std::to_string(value);
  return value <= 9 && value >= 0 ? "0" + text : text;
}

std::string terminationLine(const std::tm& local) {
  const std::string year = std::to_string(local.tm_year + 1900);
  // The year keeps its last two digits: the text from its third character on.
  const std::string date = twoDigits(local.tm_mon + 1) + "/" + twoDigits(local.tm_mday) + "/" +
                           (year.size() > 2 ? year.substr(2) : year);
  const std::string time = twoDigits(local.tm_hour) + ":" + twoDigits(local.tm_min) + ":" + twoDigits(local.tm_sec);
  const std::string stamp = date + " " + time;
  // The words take 35 characters and the usual stamp 17, so 18 blanks fill the line to 70. The
  // comparison below keeps the unsigned difference from wrapping for a longer text.
  const std::size_t used = terminationWords.size() + stamp.size();
  const std::size_t blanks = used < lineWidth ? lineWidth - used : 0;
  return std::string(terminationWords) + std::string(blanks, ' ') + stamp;
}

std::ostream& printTermination(std::ostream& out) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  return out << terminationLine(local);
}

std::string_view programVersion() { return version; }

}  // namespace app
