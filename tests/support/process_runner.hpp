#pragma once
// Runs a program as a child process, as a user would: given arguments, standard input, working
// directory and extra environment; captures standard output, standard error and the status.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mirovell::test {

struct ProcessResult {
  int status = -1;        // exit status; 128 + signal when the child was killed by one
  int signal = 0;         // the signal that killed the child, 0 when it exited
  bool timedOut = false;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string input;                                  // written to standard input, then closed
  std::filesystem::path workDir;                      // empty: the current directory
  std::map<std::string, std::string> environment;     // set (or replaced) in the child
  std::vector<std::string> unset;                     // removed from the child's environment
  std::chrono::seconds timeout{300};
  // The child runs a copy of the program as ordinaryUser() (see ordinary_user.hpp); files it is
  // to read must be where that user may read them.
  bool ordinaryUser = false;
  // Ignored in the child from its start, as `nohup` (SIGHUP) or a script's background job (SIGINT)
  // leaves them: the program inherits the disposition through exec.
  std::vector<int> ignoredSignals;
  // Called here once the child runs, with its process id; the child is waited for when it returns.
  // A test watches the child's files and sends it signals from here.
  std::function<void(int pid)> whileRunning;
};

ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

}  // namespace mirovell::test
