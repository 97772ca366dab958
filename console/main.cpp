// The console program: consent, usage tracking, command line, report stream, conversion or
// template, termination line, usage record and exit status, all on the main thread.
#include <CLI/CLI.hpp>

#include <fcntl.h>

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
#include "tracking/own_files.hpp"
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

// What `file` is of the files the usage statistics rely on (see trackingFiles), to follow "is ".
std::optional<std::string> trackingPart(const fs::path& file) {
  for (const app::TrackingFile& own : app::trackingFiles())
    if (app::sameFile(file, own.path)) return own.what;
  return std::nullopt;
}

// A log file that would overwrite a file the run reads or writes (the database, the add-on's
// files, the output) or one the usage statistics rely on, or that cannot be created, would
// silently lose the report, the input, the output or the user's settings: each is refused before
// anything is written.
std::unique_ptr<app::LogFile> openLogFile(const fs::path& logfile, const app::ConverterArguments& args) {
  std::optional<std::string> part = app::partInRun(logfile, args);
  if (!part) part = trackingPart(logfile);
  if (part) throw std::runtime_error("main: the log file '" + logfile.string() + "' is " + *part);
  return std::make_unique<app::LogFile>(logfile);
}

// The template replaces an earlier one but no file of the database it was given with, nor the
// log, nor a file of the usage statistics.
void requireTemplateTarget(const app::ConverterArguments& args) {
  const fs::path target = app::parameterTemplateTarget(args.addon);
  std::optional<std::string> part = app::partOfDatabase(target, args.d3plotname);
  if (!part && args.logfile && app::sameFile(target, *args.logfile)) part = "the log file";
  if (!part) part = trackingPart(target);
  if (part) throw std::runtime_error("main: the parameter template '" + target.string() + "' is " + *part);
}

void runConversion(const app::ConverterArguments& args, std::ostream& report, const fs::path& programName,
                   const fs::path& d3plotname) {
  app::printOptions(report, args);
  app::AnnotationInfo info = app::makeAnnotationInfo(programName);
  app::process(d3plotname, info, args, report, app::InterruptScope::cancelFlag());
}

// A standard stream that was closed at start (`>&-`, `2>&-`) would be taken by the next file the
// program opens (the store, the service's socket, an output file), and the report or a warning
// would be written into that file: each is held by /dev/null instead. Returns the errno of a
// failure, 0 when every stream is open; `outputClosed` says whether standard output was closed.
int holdClosedStandardStreams(bool& outputClosed) {
  outputClosed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor, as those below it are open: this one.
    const int held = ::open("/dev/null", O_RDWR);
    if (held != fd) return held < 0 ? errno : EBADF;
    if (fd == STDOUT_FILENO) outputClosed = true;
  }
  return 0;
}

// The report on standard output; one that was closed at start takes nothing.
std::unique_ptr<app::LogFile> openStandardOutput(bool closed) {
  if (closed)
    throw std::runtime_error(std::string("main: the report could not be written completely to standard output: ") +
                             std::strerror(EBADF));
  return app::LogFile::standardOutput();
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
  bool outputClosed = false;
  if (const int error = holdClosedStandardStreams(outputClosed); error != 0) {
    std::cerr << "(EE) An error occured: main: a closed standard stream cannot be held by /dev/null: "
              << std::strerror(error) << std::endl;
    return 1;
  }
  // A reader of the report that goes away (`| head`, a log FIFO closed) makes the next write fail
  // with EPIPE, which the report's checks name, instead of ending the process without a word.
  std::signal(SIGPIPE, SIG_IGN);
  // A write beyond the file-size limit (`ulimit -f`) fails with EFBIG, which the output's and the
  // report's checks name with the file, instead of ending the process in the middle of a document.
  std::signal(SIGXFSZ, SIG_IGN);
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

    // The check of the log path needs the spcforc file the add-on parameter file names: the file is
    // read here, once, and the conversion takes the same reading (a pipe gives its text only once).
    if (args.logfile && args.addon && !args.generate)
      args.addonReading = std::make_shared<const app::ParameterFileReading>(
          app::readParameterFile(*args.addon, app::InterruptScope::cancelFlag()));
    // The report goes to the log file or to standard output, each through a stream that keeps the
    // reason of a failed write.
    std::unique_ptr<app::LogFile> reportFile =
        args.logfile ? openLogFile(*args.logfile, args) : openStandardOutput(outputClosed);
    std::ostream& report = reportFile->stream();

    app::printBanner(report, programName.string());
    if (args.generate)
      app::generateParameterFile(report, args.addon);
    else
      runConversion(args, report, programName, args.d3plotname);
    interrupts.reset();

    report << std::endl;
    app::printTermination(report);
    report << std::endl;
    // The report the user asked for is the run's result: a report the file or standard output did
    // not take whole is a failed run.
    reportFile->close();
    reportFile.reset();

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
