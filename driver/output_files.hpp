#pragma once
// The names of a conversion's output files: where the output base comes from, whether its folder
// can take the output, which files of that base an earlier run left behind, and which files a run
// reads or writes, so that a front end's own file (the log, the parameter template) is none of them.
//
// On an output base B the conversion names these files, in B's folder:
//   B + ".h5"                                    the HDF5 file of a run into one file
//   B + "_d3plot_stp" + digits + ".h5"           the HDF5 files of a run with one file per step
//   B + "." + digits + ".xdmf"                   one XDMF document per grid (digits: the grid id)
// and the same three for the boundary-element surface on the base B + "_bem", whose per-step
// files are named B + "_bem_step" + digits + ".h5". A document is written as B + "." + digits +
// ".part" until it is complete (earlier versions wrote B + "." + digits + ".xdmf." + process id
// + ".part"): such a file found later was left by a run that was killed. While a conversion runs,
// it holds the base through the lock file "." + B + ".lock" beside it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "driver/converter_arguments.hpp"
#include "reader/base/diagnostics.hpp"
#include "writer/export_mode.hpp"

namespace app {

// The prefix of the conversion's step names (groups, and files of the one-file-per-step layout).
inline constexpr const char* stepPrefix = "d3plot_stp";
// Appended to the output base for the boundary-element surface's own output.
inline constexpr const char* bemSuffix = "_bem";
// The step prefix of the boundary-element surface's exporter (the writer's default).
inline constexpr const char* bemStepPrefix = halvor::io::defaultStepPrefix;

// What a file of the base's folder is to a conversion onto `base`, by its name.
enum class OutputName { None, Hdf5, Document, Temporary };
OutputName outputNameKind(const std::string& name, const std::filesystem::path& base);

// The lock file a conversion onto `base` holds while it runs.
std::filesystem::path lockFileName(const std::filesystem::path& base);

// The output base of a conversion of `d3plotname`. Unset: the database path without its
// extension. A base that names an existing folder (or ends in a separator) stands for that folder
// with the database's own name in it; a base ending in ".h5" or ".xdmf" loses that extension.
std::filesystem::path outputBase(const std::optional<std::filesystem::path>& outbasename,
                                 const std::filesystem::path& d3plotname);

// Throws, naming the folder and the system's reason, when the folder of `base` does not exist, is
// no folder, or cannot be written by this process.
void requireWritableFolder(const std::filesystem::path& base);

// Throws, saying why, when the name of `base` (its last component, which every data reference of
// the documents begins with: "B.h5:/...") is one the documents cannot carry so that XDMF readers
// find the file: a ':' (readers end the file's name at the first one), bytes that are not UTF-8,
// or a control character.
void requireNameDocumentsCarry(const std::filesystem::path& base);

// Throws, naming both, when a file in the folder of `base` that the conversion onto `base` names
// (see above) is, by name or as the same file, one the run reads: a file of the database family,
// the add-on parameter file or the spcforc file it names. Converting would replace the input.
void requireOutputsApartFromInputs(const std::filesystem::path& base, const ConverterArguments& args);

// The regular files in the folder of `base` that a conversion onto `base` names (see above) and
// that are not among `written`, sorted. Symbolic links, folders and files of any other name are
// never among them.
std::vector<std::filesystem::path> staleOutputs(const std::filesystem::path& base,
                                                const std::vector<std::filesystem::path>& written);

// Removes the stale outputs of `base` and returns those removed. A file that cannot be removed
// is a warning naming it and the reason; it is not returned.
std::vector<std::filesystem::path> removeStaleOutputs(const std::filesystem::path& base,
                                                      const std::vector<std::filesystem::path>& written,
                                                      kvbase::utility::Diagnostics& diagnostics);

// The same for the XDMF documents among the stale outputs only: those of an earlier run, which
// point into HDF5 files this run is about to replace.
std::vector<std::filesystem::path> removeStaleDocuments(const std::filesystem::path& base,
                                                        const std::vector<std::filesystem::path>& written,
                                                        kvbase::utility::Diagnostics& diagnostics);

// Whether `a` and `b` name one file: the same device and inode where both exist (links, hard
// links and ".." all lead there); otherwise, where neither exists, the same absolute path once the
// existing part of it is canonical and a link that points nowhere is followed (writing through it
// creates the file it points at). A file that exists is never one that does not.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// What `file` is of the database family of the root `d3plotname`, to follow "is ": "the input
// database itself" for the root, "file 'd3plot01' of the input database" for a file the reader's
// family scan finds, "named as a continuation file of the input database ('d3plot' and digits),
// which the reader would take as one" for a file that is not there yet but would join the family
// (the root's name and digits, in the root's folder); no value otherwise. A root given through a
// symbolic link counts twice: the family of the link's name and that of the file it resolves to
// (a link "myroot" to "db/d3plot" makes "db/d3plot01" a file of the database).
std::optional<std::string> partOfDatabase(const std::filesystem::path& file, const std::filesystem::path& d3plotname);

// What `file` is to the run that `args` describes, to follow "is ", or no value when the run
// neither reads nor writes it. A conversion (also a dry run) reads the database family (see
// partOfDatabase), "the add-on parameter file" and "the spcforc file the add-on parameter file
// names"; with `verbose` it may write "the file of rejected control words a verbose run writes
// beside the database" (the root + "_dbg.txt"); unless it is a dry run it writes and removes the
// files of its output base (see above), in any layout: "an output file of this run", and holds
// "the lock file through which this run holds its output". A run with
// `generate` reads nothing but writes "the parameter template" (the add-on path or the default
// name); the database it names still counts as read.
std::optional<std::string> partInRun(const std::filesystem::path& file, const ConverterArguments& args);

}  // namespace app
