// The console program: consent, usage tracking, command line, report stream, conversion or
// template, termination line, usage record and exit status, all on the main thread.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "console/command_line.hpp"
#include "console/interrupt.hpp"
#include "console/log_file.hpp"
#include "driver/ascii/parameters.hpp"
#include "driver/output_files.hpp"
#include "driver/process.hpp"
#include "driver/report_texts.hpp"
#include "driver/run_texts.hpp"
#include "mirovell/build_settings.hpp"
#include "tracking/cipher.hpp"
#include "tracking/consent.hpp"
#include "tracking/latest_version.hpp"
#include "tracking/monitor_tracking.hpp"
#include "tracking/warnings.hpp"

namespace {

namespace fs = std::filesystem;

void printUpdateNotice() {
  app::Version latest = app::queryLatestVersion();
  const std::string own(app::programVersion());
  if (latest.olderThanProgram()) {
    std::cout << "It seems you are running a developer version" " ('" << own << "')." << std::endl;
    std::cout << "Your version is ahead of the officially " "available version ('" << latest.toString()
              << "'). Enjoy!" << std::endl;
  } else if (!latest.sameAsProgram()) {
    std::cout << "A newer version ('" << latest.toString() << "') is available. Please visit "
              << mirovell::build::vendorWebAddress << " for further information" << std::endl;
  } else {
    std::cout << "All good. You are running the latest version" " ('" << own << "')." << std::endl;
  }
}

// A log file that would overwrite a file the run reads or writes (the database, the add-on's
// files, the output), or that cannot be created, would silently lose the report, the input or the
// output: each is refused before anything is written.
std::unique_ptr<app::LogFile> openLogFile(const fs::path& logfile, const app::ConverterArguments& args) {
  if (const auto part = app::partInRun(logfile, args))
    throw std::runtime_error("main: the log file '" + logfile.string() + "' is " + *part);
  return std::make_unique<app::LogFile>(logfile);
}

// The template replaces an earlier one but no file of the database it was given with, nor the log.
void requireTemplateTarget(const app::ConverterArguments& args) {
  const fs::path target = app::parameterTemplateTarget(args.addon);
  std::optional<std::string> part = app::partOfDatabase(target, args.d3plotname);
  if (!part && args.logfile && app::sameFile(target, *args.logfile)) part = "the log file";
  if (part) throw std::runtime_error("main: the parameter template '" + target.string() + "' is " + *part);
}

void runConversion(const app::ConverterArguments& args, std::ostream& report, const fs::path& programName,
                   const fs::path& d3plotname) {
  app::printOptions(report, args);
  app::AnnotationInfo info = app::makeAnnotationInfo(programName);
  app::process(d3plotname, info, args, report, app::InterruptScope::cancelFlag());
}

// A run stopped by SIGINT, SIGTERM or SIGHUP ends with the shell's status for that signal.
int failureStatus() {
  const int sig = app::InterruptScope::signalReceived();
  return sig != 0 ? 128 + sig : 1;
}

// A usage post that fails while an error is being reported must not end the process abnormally.
void postFailure(const app::Stopwatch& watch, const std::string& message) {
  app::MonitorTrackingImpl* tracker = app::usageTracker();
  if (!tracker) return;
  try {
    app::reportEvent(watch, *tracker, message);
  } catch (const std::exception& e) {
    std::cerr << "(WW) The usage record could not be posted: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "(WW) The usage record could not be posted." << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A reader of the report that goes away (`| head`, a log FIFO closed) makes the next write fail
  // with EPIPE, which the report's checks name, instead of ending the process without a word.
  std::signal(SIGPIPE, SIG_IGN);
  app::Stopwatch watch;
  app::CommandLineParser parser;
  app::setWarningSink([](std::string_view text) { std::cerr << "(WW) " << text << std::endl; });
  try {
    app::requireConsent(std::cin, std::cout, std::cerr);

    const fs::path programName = fs::path(argc > 0 && argv[0] ? argv[0] : "mirovell").filename();

    app::MonitorTrackingImpl& tracker = app::createUsageTracker(programName);
    watch.restart();
    tracker.trackHostInfo();

    app::ConverterArguments args = parser.parse(programName, argc, argv);

    if (args.updateCheck) {
      printUpdateNotice();
      return 0;
    }
    if (args.d3plotname.empty()) {
      std::cerr << "No d3plot database file provided." << " Rerun with -h, --help for help" << std::endl;
      return 1;
    }

    if (args.generate) requireTemplateTarget(args);
    // A conversion answers its first signal from before its report begins: stopped at any moment,
    // it ends the report the same way.
    std::optional<app::InterruptScope> interrupts;
    if (!args.generate) interrupts.emplace();

    std::unique_ptr<app::LogFile> logfile;
    if (args.logfile) logfile = openLogFile(*args.logfile, args);
    std::ostream& report = logfile ? logfile->stream() : std::cout;

    app::printBanner(report, programName.string());
    if (args.generate)
      app::generateParameterFile(report, args.addon);
    else
      runConversion(args, report, programName, args.d3plotname);
    interrupts.reset();

    report << std::endl;
    app::printTermination(report);
    report << std::endl;
    // The report the user asked for is the run's result: a report the file did not take whole is
    // a failed run.
    if (logfile) {
      logfile->close();
      logfile.reset();
    } else if (!std::cout.flush()) {
      const int error = errno;
      throw std::runtime_error(std::string("main: the report could not be written completely to standard output") +
                               (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
    }

    // The output is complete at this point: a failed post must not turn a good result into a
    // failure that scripts would discard or re-run.
    try {
      app::reportEvent(watch, tracker, "Success");
    } catch (const std::exception& e) {
      std::cerr << "(WW) The usage record could not be posted: " << e.what() << std::endl;
    }
    return 0;
  } catch (const CLI::ParseError& e) {
    return parser.app().exit(e, std::cout, std::cerr);
  } catch (const app::ConsentDeclined& e) {
    std::cerr << std::endl << e.what() << std::endl;
    return 1;
  } catch (const app::OpenSslError& e) {
    // libcrypto itself failed: its error queue, and the status of an abort (-1), no record.
    std::cerr << e.what() << std::flush;
    return -1;
  } catch (const std::exception& e) {
    postFailure(watch, e.what());
    std::cerr << "(EE) An error occured: " << e.what() << std::endl;
    return failureStatus();
  } catch (...) {
    postFailure(watch, "UNKNOWN ERROR");
    std::cerr << "(EE) Some unknown error occured!" << std::endl;
    return failureStatus();
  }
}
