#pragma once
// The names of a conversion's output files: where the output base comes from, whether its folder
// can take the output, and which files of that base an earlier run left behind.
//
// On an output base B the conversion names these files, in B's folder:
//   B with its extension replaced by ".h5"       the HDF5 file of a run into one file
//   B + "_d3plot_stp" + digits + ".h5"           the HDF5 files of a run with one file per step
//   B + "." + digits + ".xdmf"                   one XDMF document per grid (digits: the grid id)
// and the same three for the boundary-element surface on the base B + "_bem", whose per-step
// files are named B + "_bem_step" + digits + ".h5".
#include <filesystem>
#include <optional>
#include <vector>

#include "reader/base/diagnostics.hpp"
#include "writer/export_mode.hpp"

namespace app {

// The prefix of the conversion's step names (groups, and files of the one-file-per-step layout).
inline constexpr const char* stepPrefix = "d3plot_stp";
// Appended to the output base for the boundary-element surface's own output.
inline constexpr const char* bemSuffix = "_bem";
// The step prefix of the boundary-element surface's exporter (the writer's default).
inline constexpr const char* bemStepPrefix = halvor::io::defaultStepPrefix;

// The output base of a conversion of `d3plotname`. Unset: the database path without its
// extension. A base that names an existing folder (or ends in a separator) stands for that folder
// with the database's own name in it; a base ending in ".h5" or ".xdmf" loses that extension.
std::filesystem::path outputBase(const std::optional<std::filesystem::path>& outbasename,
                                 const std::filesystem::path& d3plotname);

// Throws, naming the folder and the system's reason, when the folder of `base` does not exist, is
// no folder, or cannot be written by this process.
void requireWritableFolder(const std::filesystem::path& base);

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

}  // namespace app
