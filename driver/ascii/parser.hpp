#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <ostream>

#include "driver/ascii/parameters.hpp"
#include "driver/ascii/spcforc.hpp"
#include "reader/base/diagnostics.hpp"

namespace ascii {

// The ASCII add-on: takes the JSON parameter file and reads the spcforc file it names. Throws only
// InputCancelled (the run's flag ended a wait for a FIFO's writer): every problem is a warning to
// the conversion's diagnostics and leaves ok() false, so that the conversion goes on without the
// add-on.
class Parser {
 public:
  // The parameter file as the run read it (app::readParameterFile).
  Parser(const app::ParameterFileReading& reading, const std::atomic<bool>& cancelFlag,
         kvbase::utility::Diagnostics& diagnostics = kvbase::utility::standardDiagnostics());
  // Reads the parameter file itself, with no flag to end a wait.
  explicit Parser(const std::filesystem::path& parameterFile, kvbase::utility::Diagnostics& diagnostics = kvbase::utility::standardDiagnostics());
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // The parameter file was read and the spcforc file opened and parsed.
  bool ok() const { return ok_; }
  // The defaults until the parameter file has been read completely.
  const app::AsciiParameters& parameters() const { return parameters_; }
  // Present only when ok().
  const std::unique_ptr<app::Spcforc>& spcforc() const { return spcforc_; }

  // "  -- spcforc: " and the spcforc file name, without a line end.
  std::ostream& printSummary(std::ostream& out) const;

 private:
  void initalize_(const app::ParameterFileReading& reading, const std::atomic<bool>& cancelFlag,
                  kvbase::utility::Diagnostics& diagnostics);

  bool ok_ = false;
  app::AsciiParameters parameters_;
  std::unique_ptr<app::Spcforc> spcforc_;
};

}  // namespace ascii
