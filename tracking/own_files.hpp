#pragma once
// The files of the usage statistics that the user's runs rely on and that no report, template or
// output of a run may replace: a store overwritten by a report asks for consent again, a settings
// or CA file overwritten stops every later login.
#include <filesystem>
#include <string>
#include <vector>

namespace app {

struct TrackingFile {
  std::filesystem::path path;
  std::string what;  // to follow "is ", e.g. "the per-user store of the usage statistics"
};

// The per-user store and its lock file, the settings file and the service's CA file
// (MIROVELL_SERVICE_CA), where each is known: a path that cannot be found out (no home, an
// unusable settings file, no CA set) is left out. The paths are as the programs open them; compare
// them as files.
std::vector<TrackingFile> trackingFiles();

}  // namespace app
