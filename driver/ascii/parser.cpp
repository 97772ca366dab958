#include "driver/ascii/parser.hpp"

#include <exception>
#include <stdexcept>
#include <string>

#include "driver/ascii/input_file.hpp"

namespace ascii {

namespace {
const std::atomic<bool> neverCancelled{false};
}  // namespace

Parser::Parser(const std::filesystem::path& parameterFile, kvbase::utility::Diagnostics& diagnostics)
    : Parser(app::readParameterFile(parameterFile, neverCancelled), neverCancelled, diagnostics) {}

Parser::Parser(const app::ParameterFileReading& reading, const std::atomic<bool>& cancelFlag,
               kvbase::utility::Diagnostics& diagnostics) {
  // The skipped data are named by the parameter file that asked for them.
  const std::string skipped =
      "ascii::Parser: ascii data will be skipped! (parameter file '" + reading.file.string() + "')";
  try {
    initalize_(reading, cancelFlag, diagnostics);
  } catch (const InputCancelled&) {
    throw;  // the run stops; the add-on has nothing to warn about
  } catch (const std::exception& e) {
    diagnostics.warning(std::string("ascii::Parser: ") + e.what());
    diagnostics.warning(skipped);
  } catch (...) {
    diagnostics.warning("ascii::Parser: An unknown error occurred.");
    diagnostics.warning(skipped);
  }
}

void Parser::initalize_(const app::ParameterFileReading& reading, const std::atomic<bool>& cancelFlag,
                        kvbase::utility::Diagnostics& diagnostics) {
  if (reading.cancelled) throw InputCancelled();
  if (!reading.parameters) throw std::runtime_error(reading.problem);
  // Only a completely read record replaces the defaults.
  parameters_ = *reading.parameters;

  const std::string& file = parameters_.spcforc.file;
  // A NUL (JSON "\u0000") would cut the name short and open another file.
  int error = 0;
  std::unique_ptr<std::istream> forces;
  if (file.find('\0') == std::string::npos) forces = openInputFile(file, cancelFlag, error);
  if (!forces || !*forces) {
    // The name is shown whole, a NUL as \0.
    std::string shown;
    for (char c : file) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    // No "(WW) " of its own: the constructor's warning carries the prefix once.
    throw std::runtime_error("ascii::Parser::File '" + shown + "' not found!");
  }
  spcforc_ = std::make_unique<app::Spcforc>(*forces, diagnostics);
  // A spcforc file that cannot be used has already said why.
  if (!spcforc_->ok()) {
    spcforc_.reset();
    return;
  }
  ok_ = true;
}

std::ostream& Parser::printSummary(std::ostream& out) const {
  return out << "  -- spcforc: " << parameters_.spcforc.file;
}

}  // namespace ascii
