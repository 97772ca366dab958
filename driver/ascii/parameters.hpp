#pragma once
#include <array>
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

// The spcforc file that the parameter file at `parameterFile` names, read as ascii::Parser reads it
// (the first JSON value, every key present); no value when the file cannot be read that way or the
// name holds a NUL, which the add-on then skips.
std::optional<std::filesystem::path> spcforcFileNamedBy(const std::filesystem::path& parameterFile);

// Where the template goes: `path`, or defaultParameterFileName (in the current directory) when it
// is unset.
std::filesystem::path parameterTemplateTarget(const std::optional<std::filesystem::path>& path);

// The default parameters as the template's JSON text (4-blank indentation, sorted keys, no final
// line end).
std::string parameterTemplateText();

// Writes the template to `path`, or to defaultParameterFileName when it is unset, overwriting a
// file already there, and reports the target on `out`. A target that cannot be created or written
// throws std::runtime_error naming it, and nothing is reported then.
void generateParameterFile(std::ostream& out, const std::optional<std::filesystem::path>& path);

}  // namespace app
