#include "driver/ascii/parser.hpp"

#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace ascii {

Parser::Parser(const std::filesystem::path& parameterFile, kvbase::utility::Diagnostics& diagnostics) {
  // The skipped data are named by the parameter file that asked for them.
  const std::string skipped =
      "ascii::Parser: ascii data will be skipped! (parameter file '" + parameterFile.string() + "')";
  try {
    initalize_(parameterFile, diagnostics);
  } catch (const std::exception& e) {
    diagnostics.warning(std::string("ascii::Parser: ") + e.what());
    diagnostics.warning(skipped);
  } catch (...) {
    diagnostics.warning("ascii::Parser: An unknown error occurred.");
    diagnostics.warning(skipped);
  }
}

void Parser::initalize_(const std::filesystem::path& parameterFile, kvbase::utility::Diagnostics& diagnostics) {
  nlohmann::json value;
  {
    std::ifstream in(parameterFile);
    // A directory opens as a stream here but reads as nothing.
    if (!in || std::filesystem::is_directory(parameterFile))
      throw std::runtime_error("ascii::Parser::initalize_::Cannot read from file!");
    // One value is read; whatever follows it in the file is not looked at.
    in >> value;
  }
  // Only a completely read record replaces the defaults.
  parameters_ = value.get<app::AsciiParameters>();

  const std::string& file = parameters_.spcforc.file;
  // A NUL (JSON "\u0000") would cut the name short and open another file.
  std::ifstream forces;
  if (file.find('\0') == std::string::npos) forces.open(file);
  if (!forces.is_open() || !forces || std::filesystem::is_directory(file)) {
    // The name is shown whole, a NUL as \0.
    std::string shown;
    for (char c : file) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    // No "(WW) " of its own: the constructor's warning carries the prefix once.
    throw std::runtime_error("ascii::Parser::File '" + shown + "' not found!");
  }
  spcforc_ = std::make_unique<app::Spcforc>(forces, diagnostics);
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
