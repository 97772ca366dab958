#include "driver/process.hpp"

#include <malloc.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <mirovell/build_settings.hpp>

#include "driver/ascii/parameters.hpp"
#include "driver/convert3d.hpp"
#include "driver/earlier_run.hpp"
#include "driver/output_files.hpp"
#include "reader/control_word_rules.hpp"
#include "reader/control_words.hpp"

namespace app {
namespace {

// States are read ahead on a thread of their own and released on this one. One malloc arena that
// keeps what is freed lets each state reuse the memory of the one before it: an arena per thread
// would keep a further state resident, and memory handed back to the system after every state
// would have to be mapped and cleared again for the next. The usual settings return, with the
// memory kept, when the conversion ends.
struct StateMemory {
  StateMemory() {
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  ~StateMemory() {
    mallopt(M_MMAP_MAX, 65536);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    malloc_trim(0);
  }
  StateMemory(const StateMemory&) = delete;
  StateMemory& operator=(const StateMemory&) = delete;
};

// Hands the caller's sink one call at a time, whichever thread of the conversion makes it.
class SerialDiagnostics final : public kvbase::utility::Diagnostics {
 public:
  explicit SerialDiagnostics(kvbase::utility::Diagnostics& sink) : sink_(sink) {}
  void warning(const std::string& text) override {
    const std::lock_guard lock(mutex_);
    sink_.warning(text);
  }
  void note(const std::string& text) override {
    const std::lock_guard lock(mutex_);
    sink_.note(text);
  }
  void progress(uint64_t done, uint64_t total) override {
    const std::lock_guard lock(mutex_);
    sink_.progress(done, total);
  }

 private:
  kvbase::utility::Diagnostics& sink_;
  std::mutex mutex_;
};

}  // namespace

uint64_t process(std::filesystem::path d3plotname, const AnnotationInfo& info, ConverterArguments args,
                 std::ostream& report) {
  const std::atomic<bool> neverCancelled{false};
  return process(std::move(d3plotname), info, std::move(args), report, neverCancelled);
}

uint64_t process(std::filesystem::path d3plotname, const AnnotationInfo& info, ConverterArguments args,
                 std::ostream& report, const std::atomic<bool>& cancelFlag) {
  return process(std::move(d3plotname), info, std::move(args), report, cancelFlag,
                 kvbase::utility::standardDiagnostics());
}

uint64_t process(std::filesystem::path d3plotname, const AnnotationInfo& info, ConverterArguments args,
                 std::ostream& report, const std::atomic<bool>& cancelFlag, kvbase::utility::Diagnostics& diagnostics) {
  SerialDiagnostics serial(diagnostics);
  // A folder that cannot take the output is refused before the database is read. Without a base
  // of its own the output goes beside the database; a database that is not there is the reader's
  // error to report. The arguments keep the base as given: the conversion takes the base from it
  // once, as the log-file check and the window do (taken twice, '-o results.h5' beside a folder
  // 'results' would write inside that folder, files no check named).
  // The base is held from here to the end of the run, so that a second run onto it is refused at
  // once instead of taking this one's files for an earlier run's.
  std::optional<EarlierRun> earlier;
  if (!args.dry) {
    std::error_code ec;
    if (args.outbasename || std::filesystem::exists(d3plotname, ec)) {
      const std::filesystem::path base = outputBase(args.outbasename, d3plotname);
      requireWritableFolder(base);
      requireNameDocumentsCarry(base);
      // The add-on parameter file is read once for the run: the check below and the add-on take
      // the parameters from that reading, since a pipe (`-a <(...)`) gives its text only once.
      if (args.addon && !(args.addonReading && args.addonReading->file == *args.addon))
        args.addonReading = std::make_shared<const ParameterFileReading>(readParameterFile(*args.addon, cancelFlag));
      ConverterArguments inputs = args;
      inputs.d3plotname = d3plotname;
      requireOutputsApartFromInputs(base, inputs);
      earlier.emplace(base, serial);
    }
  }
  const StateMemory memory;
  // The control words' refusals name the database (convert3d names those of the other readers).
  std::optional<d3plot::HeaderParser> parsed;
  try {
    parsed.emplace(d3plotname, args.verbose);
    const int64_t inum = parsed->header().INUM;
    if (inum != 1)
      throw std::runtime_error("Input (INUM = " + std::to_string(inum) + ") is not a valid d3plot file." +
                               " Contact " + mirovell::build::vendorContactEmail + " for further information.");
    if (args.verbose) {
      parsed->print(report);
      report << '\n' << std::flush;
    }
    if (d3plot::numDim(parsed->header()) == 2)
      throw std::runtime_error(std::string("process::Dim=2 is currently not supported.") + " Contact " +
                               mirovell::build::vendorContactEmail + " for further information!");
  } catch (const std::exception& e) {
    throw std::runtime_error(namingDatabase(e.what(), d3plotname));
  }
  d3plot::HeaderParser& header = *parsed;
  return convert3d(d3plotname, info, std::move(args), header, report, cancelFlag, serial,
                   earlier ? &*earlier : nullptr);
}

}  // namespace app
