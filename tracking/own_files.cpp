#include "tracking/own_files.hpp"

#include <exception>

#include "tracking/hidden_file.hpp"
#include "tracking/service_settings.hpp"

namespace app {

std::vector<TrackingFile> trackingFiles() {
  std::vector<TrackingFile> files;
  // Each place is found out on its own: a settings file that cannot be read does not hide the store.
  try {
    const std::filesystem::path store = HiddenFileHandler::defaultPath();
    files.push_back({store, "the per-user store of the usage statistics"});
    files.push_back({HiddenFileHandler::lockPathOf(store), "the lock file of the per-user store of the usage statistics"});
  } catch (const std::exception&) {
  }
  try {
    files.push_back({serviceSettingsPath(), "the settings file of the usage-statistics service"});
  } catch (const std::exception&) {
  }
  try {
    if (auto ca = serviceCaFileSetting()) files.push_back({*ca, "the CA file of the usage-statistics service"});
  } catch (const std::exception&) {
  }
  return files;
}

}  // namespace app
