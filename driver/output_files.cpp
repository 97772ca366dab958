#include "driver/output_files.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "writer/h5_exporter.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

bool sameLetters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

fs::path folderOf(const fs::path& base) { return base.has_parent_path() ? base.parent_path() : fs::path("."); }

// name == prefix + one or more decimal digits + suffix
bool numbered(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() <= prefix.size() + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the conversion onto `base` names a file `name` in the base's folder.
bool namedByConversion(const std::string& name, const fs::path& base) {
  const fs::path bem(base.native() + bemSuffix);
  const std::string own = base.filename().string();
  const std::string bemOwn = bem.filename().string();
  return name == halvor::io::h5::singleFileName(base).filename().string() ||
         name == halvor::io::h5::singleFileName(bem).filename().string() ||
         numbered(name, own + ".", ".xdmf") || numbered(name, own + "_" + stepPrefix, ".h5") ||
         numbered(name, bemOwn + ".", ".xdmf") || numbered(name, bemOwn + "_" + bemStepPrefix, ".h5");
}

}  // namespace

fs::path outputBase(const std::optional<fs::path>& outbasename, const fs::path& d3plotname) {
  if (!outbasename) return fs::path(d3plotname).replace_extension();
  fs::path base = *outbasename;
  std::error_code ec;
  if (!base.has_filename() || fs::is_directory(base, ec)) {
    // The folder keeps its spelling; the database's own name goes inside it.
    return base / fs::path(d3plotname.filename()).replace_extension();
  }
  const std::string extension = base.extension().string();
  if (sameLetters(extension, ".h5") || sameLetters(extension, ".xdmf")) base.replace_extension();
  return base;
}

void requireWritableFolder(const fs::path& base) {
  const fs::path folder = folderOf(base);
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  int reason = 0;
  if (!fs::exists(status))
    reason = ec ? ec.value() : ENOENT;
  else if (!fs::is_directory(status))
    reason = ENOTDIR;
  else if (::access(folder.c_str(), W_OK | X_OK) != 0)
    reason = errno;
  if (reason != 0)
    throw std::runtime_error("app::process: cannot write the output '" + base.string() + "' into the folder '" +
                             folder.string() + "': " + std::generic_category().message(reason));
}

std::vector<fs::path> staleOutputs(const fs::path& base, const std::vector<fs::path>& written) {
  std::vector<fs::path> stale;
  if (!base.has_filename()) return stale;
  std::set<std::string> kept;
  for (const fs::path& file : written) kept.insert(file.filename().string());
  const fs::path folder = folderOf(base);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    // The entry itself: a symbolic link is not followed and never counts as an output.
    if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
    const std::string name = it->path().filename().string();
    if (kept.contains(name) || !namedByConversion(name, base)) continue;
    stale.push_back(base.has_parent_path() ? base.parent_path() / name : fs::path(name));
  }
  std::ranges::sort(stale);
  return stale;
}

std::vector<fs::path> removeStaleOutputs(const fs::path& base, const std::vector<fs::path>& written,
                                         kvbase::utility::Diagnostics& diagnostics) {
  std::vector<fs::path> removed;
  for (const fs::path& file : staleOutputs(base, written)) {
    std::error_code ec;
    if (fs::remove(file, ec))
      removed.push_back(file);
    else if (ec)
      diagnostics.warning("app::process: the file '" + file.string() + "' of an earlier run could not be removed: " +
                          ec.message());
  }
  return removed;
}

}  // namespace app
