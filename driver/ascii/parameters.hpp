#pragma once
#include <array>
#include <atomic>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace app {

// Settings of the spcforc reader. The "acomment" texts only explain the keys to whoever edits the
// file; they are read and written but never used.
struct SpcforcParameters {
  std::string file_acomment =
      "The forces will be read from this input file (absolute path; backspaces and whitespaces must be "
      "escaped with a backspace, i.e. '\\')";
  std::string file = "SPCFORCE";
  std::string default_force_acomment =
      "The spcforces are typically only a subset of nodal values. Define an extension (arbitrary, but "
      "constant) for all other nodes here.";
  // Force of every node that the spcforc file does not list (x, y, z).
  std::array<double, 3> default_force{0.0, 0.0, 0.0};

  friend bool operator==(const SpcforcParameters&, const SpcforcParameters&) = default;
};

// The ASCII add-on's parameter file.
struct AsciiParameters {
  std::string acomment =
      "THESE PARAMETERS ARE USED TO INCLUDE DATA FROM ADDITIONAL ASCII-FILES THAT ARE NOT PART OF "
      "LS-DYNA'S D3PLOT-BINARIES. CURRENTLY, ONLY 'SPCFORCE'-FILES ARE PROCESSED, BUT THE INTERFACE IS "
      "INTENDED TO DEAL WITH OTHER FILES, TOO. THE 'ACOMMENT'-FIELD IS WHAT IT IS...JUST A COMMENT.";
  SpcforcParameters spcforc;

  friend bool operator==(const AsciiParameters&, const AsciiParameters&) = default;
};

// JSON form. Reading requires every key and raises the JSON library's out-of-range error for a
// missing key and its type error for a value of the wrong kind; "dim" is written but never read.
void to_json(nlohmann::json& j, const SpcforcParameters& p);
void from_json(const nlohmann::json& j, SpcforcParameters& p);
void to_json(nlohmann::json& j, const AsciiParameters& p);
void from_json(const nlohmann::json& j, AsciiParameters& p);

// The template's name when no add-on path is given (in the current directory).
inline constexpr const char* defaultParameterFileName = "default.ascii.parameter.json";

// The add-on parameter file as one run reads it, once: the checks of the run's files and the
// add-on itself take the parameters from this one reading, so that a file that can be read only
// once (a pipe, `-a <(...)`) serves them all.
struct ParameterFileReading {
  std::filesystem::path file;
  std::optional<AsciiParameters> parameters;  // none when the file could not be read completely
  std::string problem;                        // then why, as the add-on's warning gives it
  bool cancelled = false;                     // the run's flag ended a wait for the file's writer
};

// Reads the first JSON value of `file` (whatever follows it is not looked at) with every key
// present. A FIFO is waited on until a writer comes (see openInputFile); a set `cancelFlag` ends
// that wait and the reading is `cancelled`. Never throws.
ParameterFileReading readParameterFile(const std::filesystem::path& file, const std::atomic<bool>& cancelFlag);

// The spcforc file the reading names; no value when it has no parameters or the name is empty or
// holds a NUL, which the add-on then skips.
std::optional<std::filesystem::path> spcforcFileNamedBy(const ParameterFileReading& reading);

// The same for the parameter file at `parameterFile`, read here. A file that is not a regular one
// (a FIFO, a pipe) is not read, since reading it would take its text from the run: no value.
std::optional<std::filesystem::path> spcforcFileNamedBy(const std::filesystem::path& parameterFile);

// Where the template goes: `path`, or defaultParameterFileName (in the current directory) when it
// is unset.
std::filesystem::path parameterTemplateTarget(const std::optional<std::filesystem::path>& path);

// The default parameters as the template's JSON text (4-blank indentation, sorted keys, no final
// line end).
std::string parameterTemplateText();

// Writes the template to `path`, or to defaultParameterFileName when it is unset, overwriting a
// file already there, and reports the target on `out`. A target that cannot be created or written
// throws std::runtime_error naming it, and nothing is reported then; a FIFO nobody reads is refused
// at once ("No such device or address") instead of holding the run.
void generateParameterFile(std::ostream& out, const std::optional<std::filesystem::path>& path);

}  // namespace app
