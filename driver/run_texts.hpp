#pragma once
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "reader/base/run_info.hpp"

// The banner, the version text and the run information of both front ends; the build constants,
// AnnotationInfo and Stopwatch they use live in the base.
namespace app {

std::ostream& printBanner(std::ostream& out, std::string_view programName);
std::ostream& printBoxRow(std::ostream& out, std::string_view row);
std::string versionString(const std::filesystem::path& programName);
AnnotationInfo makeAnnotationInfo(const std::filesystem::path& programName);

}  // namespace app
