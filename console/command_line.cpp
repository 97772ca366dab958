#include "console/command_line.hpp"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <stdexcept>

#include "driver/report_texts.hpp"
#include "driver/run_texts.hpp"

namespace app {

namespace {

// Joins the library's help pieces without re-wrapping the description and the footer, so the
// banner box and the termination line keep their layout.
class Formatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    std::ostringstream out;
    out << make_description(app);
    out << make_usage(app, name);
    out << make_positionals(app);
    out << make_groups(app, mode);
    out << make_subcommands(app, mode);
    // One empty line before the termination line and one after it.
    out << '\n' << make_footer(app) << '\n';
    return out.str();
  }
};

// The check of a whole-number option of at least `least`: a smaller number is a validation error
// "the <what> must be <least> or more, got <value>"; a number beyond the field's range is the
// library's conversion error (its status and text, "Could not convert: <option> = <value>") with
// the range the option takes after it, as the library alone names no range.
CLI::Validator wholeNumberFrom(int least, const std::string& what, const std::string& option) {
  static_assert(std::is_same_v<decltype(ConverterArguments::beginStep), std::int32_t> &&
                std::is_same_v<decltype(ConverterArguments::endStep), std::int32_t> &&
                std::is_same_v<decltype(ConverterArguments::incrementStep), std::int32_t>);
  return CLI::Validator(
      [=](std::string& value) -> std::string {
        long long number = 0;
        if (!CLI::detail::lexical_cast(value, number)) return {};  // no number: the library says so
        if (number < least) return "the " + what + " must be " + std::to_string(least) + " or more, got " + value;
        std::int32_t field = 0;
        if (!CLI::detail::lexical_cast(value, field))
          throw CLI::ConversionError("Could not convert: " + option + " = " + value + " (the " + what + " must be " +
                                     std::to_string(least) + " to " +
                                     std::to_string(std::numeric_limits<std::int32_t>::max()) + ")");
        return {};
      },
      "");
}

}  // namespace

CommandLineParser::CommandLineParser() = default;
CommandLineParser::~CommandLineParser() = default;

CLI::App& CommandLineParser::app() {
  if (!app_) throw std::runtime_error("app::CommandLineParser::CLI::App not available");
  return *app_;
}

void CommandLineParser::makeApp_(const std::filesystem::path& programName) {
  std::ostringstream banner;
  printBanner(banner, programName.string());
  app_.reset();
  app_ = std::make_unique<CLI::App>(banner.str(), "");
  app_->formatter(std::make_shared<Formatter>());
  std::ostringstream footer;
  printTermination(footer);
  app_->footer(footer.str());
}

ConverterArguments CommandLineParser::parse(const std::filesystem::path& programName, int argc,
                                            const char* const* argv) {
  if (!app_) makeApp_(programName);
  args_ = ConverterArguments{};
  d3plotname_.clear();
  ConverterArguments& a = args_;
  CLI::App& cli = *app_;

  // Paths go through text options: argv is already UTF-8 here, so every byte arrives unchanged.
  auto path = [](std::optional<std::filesystem::path>& target) {
    return [&target](const std::string& value) { target = std::filesystem::path(value); };
  };

  cli.add_option("d3plot-file", d3plotname_, "The d3plot database that will be converted")->type_name("TEXT");
  cli.add_flag("-d,--dry", a.dry, "Dry run, no hdf5 file generated. Useful to determine max. no. of states [false]");
  cli.add_flag("-v,--verbose", a.verbose, "Turn on verbosity output");
  cli.add_flag("-s,--split", a.split, "Split output into one h5-file per time step");
  cli.add_flag("-u,--updateCheck", a.updateCheck, "Additionally check for updates during run");
  // State numbers count from 0 and strides from 1: a smaller number is no state or stride and is
  // refused here, saying so (the library's own range check names a range up to the largest
  // double, 309 digits long).
  cli.add_option("-b,--beginStep", a.beginStep, "Output time range. Begin 't0' of range {t0,tend} [0]")
      ->type_name("INT")
      ->check(wholeNumberFrom(0, "step", "--beginStep"));
  cli.add_option("-e,--endStep", a.endStep, "Output time range. End 'tend' of range {t0,tend} [maxNumStates-1]")
      ->type_name("INT")
      ->check(wholeNumberFrom(0, "step", "--endStep"));
  // A stride of 0 would never advance and a negative one would run away from the range.
  cli.add_option("-i,--incrementStep", a.incrementStep, "A stride size for the time range [1]")
      ->type_name("INT")
      ->check(wholeNumberFrom(1, "stride", "--incrementStep"));
  cli.add_flag("-p,--postprocess", a.postprocess,
               "If turned on, min/max/average values of fields defined\n"
               "at Gaussian points will be evaluated and exported [true]");
  cli.add_flag("-k,--keepGpFields", a.keepGpFields, "Keep fields defined at Gaussian points. Delete otherwise [false]");
  cli.add_option_function<std::string>("-o,--outfile", path(a.outbasename),
                                       "Set output filename without extension [<file>]")
      ->type_name("TEXT");
  cli.add_option_function<std::string>("-a,--addon", path(a.addon),
                                       "Parse add. ASCII data with settings from parameter file arg []")
      ->type_name("TEXT");
  cli.add_flag("-g,--generate", a.generate, "Generate default parameter file and exit [false]");
  cli.add_option_function<std::string>("-l,--logfile", path(a.logfile), "Redirect output to given logfile []")
      ->type_name("TEXT");

  cli.parse(argc, argv);
  a.d3plotname = d3plotname_;
  a.timeStep = -1;
  return a;
}

}  // namespace app
