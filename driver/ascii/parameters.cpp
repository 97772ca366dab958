/*
 * Converts the add-on's parameter record to and from JSON, reads it from a file, and writes a
 * template filled with the record's defaults. nlohmann::json finds the to_json and from_json
 * overloads by argument-dependent lookup, so the outer record's conversion runs the nested one's.
 * A failed read comes back as text in the returned reading, whereas a failed template write
 * throws.
 */
#include "driver/ascii/parameters.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "driver/ascii/input_file.hpp"
#include "reader/base/unique_fd.hpp"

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
  // Written only: from_json does not look at this key.
  j["dim"] = 3;
  j["file_acomment"] = p.file_acomment;
  j["file"] = p.file;
  j["default_force_acomment"] = p.default_force_acomment;
  j["default_force"] = json::array({p.default_force[0], p.default_force[1], p.default_force[2]});
}

void from_json(const json& j, SpcforcParameters& p) {
  // Filled aside and moved into `p` last, so a missing key or wrong type throws with `p`
  // unchanged.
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
  // Keys come out sorted by name, not in order of assignment, because nlohmann::json keeps objects
  // in an ordered map.
  return json(AsciiParameters{}).dump(4, ' ', false, json::error_handler_t::strict);
}

ParameterFileReading readParameterFile(const std::filesystem::path& file, const std::atomic<bool>& cancelFlag) {
  ParameterFileReading reading;
  reading.file = file;
  // No exception leaves this block; `parameters` is set only when opening, parsing and conversion
  // all succeeded.
  try {
    int error = 0;
    const std::unique_ptr<std::istream> in = ascii::openInputFile(file, cancelFlag, error);
    if (!in || !*in) throw std::runtime_error("ascii::Parser::initalize_::Cannot read from file!");
    json value;
    *in >> value;
    // Only a completely read record counts.
    reading.parameters = value.get<AsciiParameters>();
  } catch (const ascii::InputCancelled& e) {
    // InputCancelled derives from std::runtime_error, so its handler must stay ahead of the
    // std::exception one, which would not set `cancelled`.
    reading.cancelled = true;
    reading.problem = e.what();
  } catch (const std::exception& e) {
    reading.problem = e.what();
  } catch (...) {
    reading.problem = "An unknown error occurred.";
  }
  return reading;
}

std::optional<std::filesystem::path> spcforcFileNamedBy(const ParameterFileReading& reading) {
  if (!reading.parameters) return std::nullopt;
  const std::string& file = reading.parameters->spcforc.file;
  if (file.empty() || file.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(file);
}

std::optional<std::filesystem::path> spcforcFileNamedBy(const std::filesystem::path& parameterFile) {
  std::error_code ec;
  // A FIFO gives its text only once, so reading it here would take it from a later reader; a
  // missing file also ends here, without a throw.
  if (!std::filesystem::is_regular_file(parameterFile, ec)) return std::nullopt;
  const std::atomic<bool> neverCancelled{false};
  return spcforcFileNamedBy(readParameterFile(parameterFile, neverCancelled));
}

std::filesystem::path parameterTemplateTarget(const std::optional<std::filesystem::path>& path) {
  // Shared by main's target check and generateParameterFile, so the path checked is the path
  // written.
  return path ? *path : std::filesystem::path(defaultParameterFileName);
}

void generateParameterFile(std::ostream& out, const std::optional<std::filesystem::path>& path) {
  const std::filesystem::path target = parameterTemplateTarget(path);
  // Built before the open, whose O_TRUNC empties an earlier template.
  const std::string content = parameterTemplateText();

  // Returns the exception for the caller to throw; errno arrives by value, before the string work
  // can change it.
  auto failure = [&target](const char* what, int error) {
    std::string reason = error != 0 ? std::string(": ") + std::strerror(error) : std::string();
    return std::runtime_error(fmt::format("generateParameterFile: Cannot {} the parameter template '{}'{}",
                                          what, target.string(), reason));
  };

  // A template the user cannot find must not be reported as written. Opened without waiting: a
  // FIFO nobody reads is refused (ENXIO) instead of holding the run; the writes then wait as usual.
  UniqueFd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!file) throw failure("create", errno);
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) throw failure("create", errno);
  // A write may take only part: if 100 of 300 bytes go out, the next call starts at offset 100 and
  // asks for 200.
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(file.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw failure("write", n < 0 ? errno : ENOSPC);  // a write of nothing: the device took no more
    done += static_cast<std::size_t>(n);
  }
  // Released first so that the UniqueFd does not close the descriptor again; close itself can
  // still report a failed write.
  if (::close(file.release()) != 0) throw failure("write", errno);

  out << '\n' << std::flush;
  out << "Implement JSON generator!" << '\n' << std::flush;
  out << "  -- output written to: " << target << '\n' << std::flush;
}

}  // namespace app
