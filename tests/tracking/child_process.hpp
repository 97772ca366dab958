#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tracking_test {

struct ChildResult {
  int status = -1;  // exit status, or -1 when killed / timed out
  bool timedOut = false;
  std::string out;
  std::string err;
};

// Runs program with args, its standard input read from `input`, environment = this process's
// plus `env` (an empty value unsets a variable); killed after `limit`.
ChildResult runChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::string& input, const std::map<std::string, std::string>& env,
                     const std::filesystem::path& workDir, std::chrono::seconds limit = std::chrono::seconds(30));

}  // namespace tracking_test
