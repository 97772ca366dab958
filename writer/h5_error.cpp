/*
 * Builds the error texts for failed HDF5 calls. errorStackReason gathers the error stack through
 * collect and prefers a system message quoted in a description to HDF5's own innermost text.
 * failAt joins that reason and the file's name to the caller's text through withCause and throws
 * the result.
 */
#include "writer/h5_error.hpp"

#include <stdexcept>
#include <string_view>
#include <vector>

namespace halvor::io::h5 {

namespace {

struct Entry {
  std::string description;
  std::string major;
  std::string minor;
};

std::string message(hid_t id) {
  char text[256] = {};
  H5E_type_t type{};
  if (H5Eget_msg(id, &type, text, sizeof text) < 0) return {};
  return text;
}

// H5Ewalk2 calls this for each record, and returning 0 keeps the walk going. The texts are copied
// because the record belongs to HDF5.
herr_t collect(unsigned, const H5E_error2_t* error, void* data) {
  auto* entries = static_cast<std::vector<Entry>*>(data);
  entries->push_back({error->desc ? error->desc : "", message(error->maj_num), message(error->min_num)});
  return 0;
}

}  // namespace

std::string systemMessageIn(const std::string& text) {
  // HDF5's POSIX driver writes "..., errno = 28, error message = 'No space left on device', ...".
  constexpr std::string_view key = "error message = '";
  const auto start = text.find(key);
  // Both markers must be present. In the example above the result is the text between the quotes,
  // No space left on device; a missing closing quote gives an empty string.
  if (start == std::string::npos || text.find("errno = ") == std::string::npos) return {};
  const auto from = start + key.size();
  const auto end = text.find('\'', from);
  return end == std::string::npos ? std::string() : text.substr(from, end - from);
}

std::string errorStackReason() {
  std::vector<Entry> entries;
  // Walked from the call we made down to where the failure arose.
  if (H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, collect, &entries) < 0 || entries.empty()) return {};
  // The innermost record comes last, so going backwards finds the system message closest to the
  // failure first.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    std::string system = systemMessageIn(it->description);
    if (!system.empty()) return system;
  }
  const Entry& innermost = entries.back();
  std::string reason = innermost.description;
  if (!innermost.major.empty() || !innermost.minor.empty())
    reason += " (HDF5: " + innermost.major + (innermost.minor.empty() ? "" : ", " + innermost.minor) + ")";
  return reason;
}

std::string fileNameOf(hid_t object) {
  const H5I_type_t type = H5Iget_type(object);
  if (type != H5I_FILE && type != H5I_GROUP && type != H5I_DATASET && type != H5I_ATTR) return {};
  // With a null buffer H5Fget_name returns the length without the terminator, so the second call
  // gets one byte more and resize drops it again.
  const ssize_t length = H5Fget_name(object, nullptr, 0);
  if (length <= 0) return {};
  std::string name(static_cast<size_t>(length) + 1, '\0');
  if (H5Fget_name(object, name.data(), name.size()) < 0) return {};
  name.resize(static_cast<size_t>(length));
  return name;
}

std::string withCause(const std::string& text, const std::string& file, const std::string& reason) {
  std::string result = text;
  // A text that names the file already keeps its own wording.
  if (!file.empty() && text.find("'" + file + "'") == std::string::npos) result += " (file '" + file + "')";
  if (!reason.empty()) result += ": " + reason;
  return result;
}

void failAt(hid_t object, const std::string& text) {
  const std::string reason = errorStackReason();  // read before the name lookup clears the stack
  throw std::runtime_error(withCause(text, fileNameOf(object), reason));
}

}  // namespace halvor::io::h5
