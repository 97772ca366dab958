#include "driver/output_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "driver/ascii/parameters.hpp"
#include "reader/family_files.hpp"
#include "writer/h5_exporter.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

bool sameLetters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

fs::path folderOf(const fs::path& base) { return base.has_parent_path() ? base.parent_path() : fs::path("."); }

// name == prefix + one or more decimal digits + suffix
bool numbered(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() <= prefix.size() + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  return allDigits(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// "digits" or "digits-digits": the process id of the run that wrote a document's temporary, and
// its attempt.
bool processTag(std::string_view text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return allDigits(text);
  return allDigits(text.substr(0, dash)) && allDigits(text.substr(dash + 1));
}

// A temporary of a document of `own`: own + "." + digits + ".part", or as earlier versions named
// it, own + "." + digits + ".xdmf." + process tag + ".part".
bool documentTemporary(std::string_view name, const std::string& own) {
  if (numbered(name, own + ".", ".part")) return true;
  if (!name.starts_with(own + ".") || !name.ends_with(".part")) return false;
  const std::string_view rest = name.substr(own.size() + 1, name.size() - own.size() - 1 - 5);
  const std::size_t xdmf = rest.find(".xdmf.");
  return xdmf != std::string_view::npos && allDigits(rest.substr(0, xdmf)) &&
         processTag(rest.substr(xdmf + 6));
}

bool namedByConversion(const std::string& name, const fs::path& base) {
  return outputNameKind(name, base) != OutputName::None;
}

// The absolute path `p` stands for: canonical as far as it exists, lexically normal beyond. A
// link that points nowhere is followed, since a file written through it is created where it points.
fs::path normalised(const fs::path& p) {
  std::error_code ec;
  fs::path at = fs::absolute(p, ec);
  if (ec) at = p;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code canonError;
    fs::path canon = fs::weakly_canonical(at, canonError);
    at = canonError ? at.lexically_normal() : canon;
    std::error_code linkError;
    if (!fs::is_symlink(fs::symlink_status(at, linkError)) || fs::exists(at, linkError)) break;
    const fs::path target = fs::read_symlink(at, linkError);
    if (linkError) break;
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return at;
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The length of the UTF-8 sequence at the start of `text`, or 0 when it is not one (a stray or
// missing continuation byte, an overlong form, a surrogate, a code point past U+10FFFF).
std::size_t utf8Sequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  // The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
  const unsigned char second = byte(1);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second > 0x8F))
    return 0;
  return length;
}

// `name` as an error text shows it: bytes that are no printable UTF-8 as \xHH.
std::string shown(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t n = utf8Sequence(name.substr(i));
    const auto c = static_cast<unsigned char>(name[i]);
    if (n == 0 || (n == 1 && (c < 0x20 || c == 0x7F))) {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += std::string("\\x") + hex[c >> 4] + hex[c & 0xF];
      ++i;
    } else {
      out.append(name.substr(i, n));
      i += n;
    }
  }
  return out;
}

// The spcforc file the run's add-on parameter file names: from the run's one reading of it where
// there is one (a pipe gives its text once), else read here.
std::optional<fs::path> spcforcFileOf(const ConverterArguments& args) {
  if (!args.addon) return std::nullopt;
  if (args.addonReading && args.addonReading->file == *args.addon) return spcforcFileNamedBy(*args.addonReading);
  return spcforcFileNamedBy(*args.addon);
}

}  // namespace

void requireNameDocumentsCarry(const fs::path& base) {
  const std::string name = base.filename().string();
  const auto refuse = [&](const std::string& why) {
    throw std::runtime_error("app::process: the output name '" + shown(name) + "' " + why +
                             "; choose a name without it");
  };
  if (name.find(':') != std::string::npos)
    refuse("holds ':', which XDMF readers take as the end of the HDF5 file's name in the documents' data references");
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t n = utf8Sequence(std::string_view(name).substr(i));
    const auto c = static_cast<unsigned char>(name[i]);
    if (n == 0)
      refuse("holds bytes that are not UTF-8 text (the first at byte " + std::to_string(i + 1) +
             "), which an XML document cannot carry: its data references would name another file");
    if (n == 1 && (c < 0x20 || c == 0x7F))
      refuse("holds a control character (byte " + std::to_string(i + 1) + "), which an XML document cannot carry");
    i += n;
  }
}

OutputName outputNameKind(const std::string& name, const fs::path& base) {
  // The base's own output, then the boundary-element surface's.
  const std::pair<fs::path, const char*> bases[] = {{base, stepPrefix}, {fs::path(base.native() + bemSuffix), bemStepPrefix}};
  for (const auto& [b, steps] : bases) {
    const std::string own = b.filename().string();
    if (name == halvor::io::h5::singleFileName(b).filename().string() || numbered(name, own + "_" + steps, ".h5"))
      return OutputName::Hdf5;
    if (numbered(name, own + ".", ".xdmf")) return OutputName::Document;
    if (documentTemporary(name, own)) return OutputName::Temporary;
  }
  return OutputName::None;
}

fs::path lockFileName(const fs::path& base) {
  return folderOf(base) / ("." + base.filename().string() + ".lock");
}

bool sameFile(const fs::path& a, const fs::path& b) {
  const bool aExists = present(a);
  if (aExists != present(b)) return false;
  if (aExists) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
  }
  return normalised(a) == normalised(b);
}

namespace {

// The roots whose families are the database's: the root as given, and the file it leads to where
// that is a link of another name or folder. The reader scans the family of the name it was given,
// but the files beside the real root named as its continuations are that database's files all the
// same.
std::vector<fs::path> databaseRoots(const fs::path& d3plotname) {
  std::vector<fs::path> roots{d3plotname};
  std::error_code linkError;
  if (fs::is_symlink(fs::symlink_status(d3plotname, linkError))) {
    const fs::path real = fs::canonical(d3plotname, linkError);
    if (!linkError && real.has_filename()) roots.push_back(real);
  }
  return roots;
}

// The continuation files of every root as the reader finds them, each with what it is to the run.
// A root the scan cannot take is the reader's error to report.
std::vector<std::pair<fs::path, std::string>> continuationFiles(const std::vector<fs::path>& roots) {
  std::vector<std::pair<fs::path, std::string>> files;
  for (const fs::path& root : roots) {
    std::vector<fs::path> family;
    try {
      if (present(root)) family = d3plot::scanDirectory(root);
    } catch (const std::exception&) {
      family.clear();
    }
    // The scan lists the root first.
    for (std::size_t i = 1; i < family.size(); ++i)
      files.emplace_back(family[i], "file '" + family[i].filename().string() + "' of the input database");
  }
  return files;
}

}  // namespace

std::optional<std::string> partOfDatabase(const fs::path& file, const fs::path& d3plotname) {
  if (d3plotname.empty() || !d3plotname.has_filename()) return std::nullopt;
  if (sameFile(file, d3plotname)) return "the input database itself";
  const std::vector<fs::path> roots = databaseRoots(d3plotname);
  for (const auto& [member, part] : continuationFiles(roots))
    if (sameFile(file, member)) return part;
  const fs::path at = normalised(file);
  const std::string name = at.filename().string();
  for (const fs::path& root : roots) {
    // A file that is not there yet but would be found by the family scan.
    const std::string rootName = root.filename().string();
    if (at.parent_path() == normalised(folderOf(root)) && name.size() > rootName.size() &&
        name.starts_with(rootName) && allDigits(std::string_view(name).substr(rootName.size()))) {
      if (present(file)) return "file '" + name + "' of the input database";
      return "named as a continuation file of the input database ('" + rootName +
             "' and digits), which the reader would take as one";
    }
  }
  return std::nullopt;
}

std::optional<std::string> partInRun(const fs::path& file, const ConverterArguments& args) {
  if (auto part = partOfDatabase(file, args.d3plotname)) return part;
  if (args.generate) {
    if (sameFile(file, parameterTemplateTarget(args.addon))) return "the parameter template";
    return std::nullopt;
  }
  if (args.addon) {
    if (sameFile(file, *args.addon)) return "the add-on parameter file";
    if (const auto spcforc = spcforcFileOf(args); spcforc && sameFile(file, *spcforc))
      return "the spcforc file the add-on parameter file names";
  }
  // A verbose run writes the rejected readings of a root that is no database beside it, dry or not.
  if (args.verbose && !args.d3plotname.empty() && sameFile(file, fs::path(args.d3plotname.native() + "_dbg.txt")))
    return "the file of rejected control words a verbose run writes beside the database";
  if (args.dry || (args.d3plotname.empty() && !args.outbasename)) return std::nullopt;
  const fs::path base = outputBase(args.outbasename, args.d3plotname);
  if (!base.has_filename()) return std::nullopt;
  const char* const output = "an output file of this run";
  if (sameFile(file, lockFileName(base))) return "the lock file through which this run holds its output";
  // By name: a file the run writes, or removes after it as an earlier run's, whether it is there
  // or not.
  const fs::path at = normalised(file);
  const fs::path folder = normalised(folderOf(base));
  if (at.parent_path() == folder && namedByConversion(at.filename().string(), base)) return output;
  // By identity: a hard link or a link of another name to a file of an output name.
  if (!present(file)) return std::nullopt;
  std::error_code ec;
  for (fs::directory_iterator it(folderOf(base), ec), end; !ec && it != end; it.increment(ec))
    if (namedByConversion(it->path().filename().string(), base) && sameFile(file, it->path())) return output;
  return std::nullopt;
}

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

void requireOutputsApartFromInputs(const fs::path& base, const ConverterArguments& args) {
  if (!base.has_filename()) return;
  // What the run reads, by identity, gathered once: a family of thousands of files is scanned once,
  // not once for every output file an earlier run left.
  std::map<std::pair<dev_t, ino_t>, std::string> inputs;
  const auto add = [&](const fs::path& file, const std::string& part) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) inputs.try_emplace({st.st_dev, st.st_ino}, part);
  };
  if (!args.d3plotname.empty() && args.d3plotname.has_filename()) {
    add(args.d3plotname, "the input database itself");
    for (const auto& [member, part] : continuationFiles(databaseRoots(args.d3plotname))) add(member, part);
  }
  if (args.addon) {
    add(*args.addon, "the add-on parameter file");
    if (const std::optional<fs::path> spcforc = spcforcFileOf(args))
      add(*spcforc, "the spcforc file the add-on parameter file names");
  }
  std::error_code ec;
  for (fs::directory_iterator it(folderOf(base), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!namedByConversion(name, base)) continue;
    const fs::path file = base.has_parent_path() ? base.parent_path() / name : fs::path(name);
    // By identity: a link or a hard link of an output's name leads to the same file. (A name the
    // reader would take into the family, 'a.h5' beside the root 'a.h', is one of the family.)
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) continue;
    const auto found = inputs.find({st.st_dev, st.st_ino});
    if (found != inputs.end())
      throw std::runtime_error("app::process: the output '" + base.string() + "' names the file '" + file.string() +
                               "', which is " + found->second + ": the conversion would write over it");
  }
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

namespace {

std::vector<fs::path> removeFiles(const std::vector<fs::path>& files, kvbase::utility::Diagnostics& diagnostics) {
  std::vector<fs::path> removed;
  for (const fs::path& file : files) {
    std::error_code ec;
    if (fs::remove(file, ec))
      removed.push_back(file);
    else if (ec)
      diagnostics.warning("app::process: the file '" + file.string() + "' of an earlier run could not be removed: " +
                          ec.message());
  }
  return removed;
}

}  // namespace

std::vector<fs::path> removeStaleOutputs(const fs::path& base, const std::vector<fs::path>& written,
                                         kvbase::utility::Diagnostics& diagnostics) {
  return removeFiles(staleOutputs(base, written), diagnostics);
}

std::vector<fs::path> removeStaleDocuments(const fs::path& base, const std::vector<fs::path>& written,
                                           kvbase::utility::Diagnostics& diagnostics) {
  std::vector<fs::path> documents = staleOutputs(base, written);
  std::erase_if(documents, [](const fs::path& file) { return file.extension() != ".xdmf"; });
  return removeFiles(documents, diagnostics);
}

}  // namespace app
