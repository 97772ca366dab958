#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace app {

struct ParameterFileReading;  // driver/ascii/parameters.hpp

// The argument record of one conversion: filled by the console command line or by the graphical
// program's converter options; `process` is the only reader of the conversion fields.
struct ConverterArguments {
  std::filesystem::path d3plotname;
  bool verbose = false;
  std::optional<std::filesystem::path> addon;
  bool generate = false;
  bool dry = false;
  bool split = false;
  bool updateCheck = false;
  int32_t timeStep = -1;   // negative: the range below
  int32_t beginStep = 0;
  int32_t endStep = -1;    // negative: the last state
  int32_t incrementStep = 1;
  bool postprocess = true;
  bool keepGpFields = false;
  std::optional<std::filesystem::path> outbasename;
  std::optional<std::filesystem::path> logfile;
  // The add-on parameter file as this run read it, once, by whoever needed it first (the
  // console's check of its log path, or `process`); unset until then.
  std::shared_ptr<const ParameterFileReading> addonReading;
};

}  // namespace app
