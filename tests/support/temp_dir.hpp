#pragma once
// A temporary directory that is removed with everything in it when the guard goes out of scope.
#include <filesystem>
#include <string>

namespace mirovell::test {

class TempDir {
 public:
  // Creates a fresh directory below the system's temporary directory; prefix names the test.
  explicit TempDir(const std::string& prefix = "mirovell");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace mirovell::test
