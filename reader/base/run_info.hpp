#pragma once
// What a run knows about the program and itself, shared by the writer (annotation), the
// conversion, both front ends and the usage tracker: the build constants, the run information
// stored with every result, and the run clock.
#include <chrono>
#include <string>
#include <string_view>

namespace app {

// Build constants, fixed when the build is configured (the version from the project, branch and
// commit from its git checkout, "unknown" outside one); both front ends carry the same values.
extern const std::string_view version;
extern const std::string_view branch;
extern const std::string_view commit;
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
