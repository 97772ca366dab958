#include "driver/ascii/parameters.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace app {
namespace {

using nlohmann::json;

std::string text(const json& j, const char* key) { return j.at(key).get<std::string>(); }

// The library would also turn a boolean into a number; a force must be a JSON number.
double number(const json& j) {
  if (!j.is_number())
    throw json::type_error::create(302, fmt::format("type must be number, but is {}", j.type_name()), &j);
  return j.get<double>();
}

}  // namespace

void to_json(json& j, const SpcforcParameters& p) {
  j = json::object();
  j["dim"] = 3;
  j["file_acomment"] = p.file_acomment;
  j["file"] = p.file;
  j["default_force_acomment"] = p.default_force_acomment;
  j["default_force"] = json::array({p.default_force[0], p.default_force[1], p.default_force[2]});
}

void from_json(const json& j, SpcforcParameters& p) {
  SpcforcParameters read;
  read.file_acomment = text(j, "file_acomment");
  read.file = text(j, "file");
  read.default_force_acomment = text(j, "default_force_acomment");
  const json& force = j.at("default_force");
  if (!force.is_array())
    throw json::type_error::create(302, fmt::format("type must be array, but is {}", force.type_name()),
                                   &force);
  // Elements after the third are ignored; a shorter array fails on the missing index.
  for (size_t i = 0; i < read.default_force.size(); ++i) read.default_force[i] = number(force.at(i));
  p = std::move(read);
}

void to_json(json& j, const AsciiParameters& p) {
  j = json::object();
  j["acomment"] = p.acomment;
  j["spcforc"] = p.spcforc;
}

void from_json(const json& j, AsciiParameters& p) {
  AsciiParameters read;
  read.acomment = text(j, "acomment");
  read.spcforc = j.at("spcforc").get<SpcforcParameters>();
  p = std::move(read);
}

std::string parameterTemplateText() {
  return json(AsciiParameters{}).dump(4, ' ', false, json::error_handler_t::strict);
}

std::optional<std::filesystem::path> spcforcFileNamedBy(const std::filesystem::path& parameterFile) {
  try {
    std::error_code ec;
    if (std::filesystem::is_directory(parameterFile, ec)) return std::nullopt;
    std::ifstream in(parameterFile);
    if (!in) return std::nullopt;
    json value;
    in >> value;
    const std::string file = value.get<AsciiParameters>().spcforc.file;
    if (file.empty() || file.find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::filesystem::path parameterTemplateTarget(const std::optional<std::filesystem::path>& path) {
  return path ? *path : std::filesystem::path(defaultParameterFileName);
}

void generateParameterFile(std::ostream& out, const std::optional<std::filesystem::path>& path) {
  const std::filesystem::path target = parameterTemplateTarget(path);
  const std::string content = parameterTemplateText();

  auto failure = [&target](const char* what) {
    int error = errno;
    std::string reason = error != 0 ? std::string(": ") + std::strerror(error) : std::string();
    return std::runtime_error(fmt::format("generateParameterFile: Cannot {} the parameter template '{}'{}",
                                          what, target.string(), reason));
  };

  // A template the user cannot find must not be reported as written.
  errno = 0;
  std::ofstream file(target, std::ios::out | std::ios::trunc);
  if (!file) throw failure("create");
  file << content;
  file.flush();
  if (!file) throw failure("write");
  file.close();
  if (file.fail()) throw failure("write");

  out << '\n' << std::flush;
  out << "Implement JSON generator!" << '\n' << std::flush;
  out << "  -- output written to: " << target << '\n' << std::flush;
}

}  // namespace app
