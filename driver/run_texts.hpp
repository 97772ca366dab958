#pragma once
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace app {

// Build constants; both front ends carry the same values.
inline constexpr std::string_view version = "0.10.0";
inline constexpr std::string_view branch = "dev/staging";
inline constexpr std::string_view commit = "4455764";
// "Mmm dd yyyy" and "hh:mm:ss" of this build.
std::string_view buildDate();
std::string_view buildTime();

// Run information: stored in every HDF5 annotation group and XDMF domain name.
struct AnnotationInfo {
  std::string application;
  std::string hostname;
  std::string user;
  std::string creationDate;
};

std::ostream& printBanner(std::ostream& out, std::string_view programName);
std::ostream& printBoxRow(std::ostream& out, std::string_view row);
std::string versionString(const std::filesystem::path& programName);
AnnotationInfo makeAnnotationInfo(const std::filesystem::path& programName);

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  void restart() { start_ = std::chrono::steady_clock::now(); }
  double elapsed() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count() /
           1e9;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace app
