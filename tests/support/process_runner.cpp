/*
 * Runs one program to its end with its standard streams on files in a temporary directory. The
 * parent writes the input, forks, lets whileRunning act on the child, then polls until the child
 * ends or the time limit passes. The output files are read last, into the result, because they are
 * removed when the function returns.
 */
#include "tests/support/process_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/ordinary_user.hpp"
#include "tests/support/temp_dir.hpp"

namespace mirovell::test {

namespace {
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  // Files rather than pipes: a chatty child can never block on a full pipe.
  TempDir io("process");
  const auto inPath = io / "stdin", outPath = io / "stdout", errPath = io / "stderr";
  std::ofstream(inPath, std::ios::binary) << options.input;

  std::vector<std::string> argvText{program.string()};
  argvText.insert(argvText.end(), args.begin(), args.end());

  if (options.ordinaryUser) {
    (void)ordinaryUser();  // looked up before the fork
    // The build tree may lie below a folder only its owner can enter: the ordinary user runs a copy
    // (the programs need no file of the build tree beside them).
    const std::filesystem::path copy = io / program.filename();
    std::filesystem::copy_file(program, copy);
    argvText[0] = copy.string();
    // Comes after the input file and the copy are written, so that both change owner together with
    // the directory.
    handToOrdinaryUser(io.path());
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("runProcess: fork failed");
  if (pid == 0) {
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The user changes before chdir, so a working directory closed to that user ends in status 126
    // instead of being entered with root's rights.
    if (options.ordinaryUser && !becomeOrdinaryUser()) _exit(126);
    if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(126);
    for (const auto& [k, v] : options.environment) setenv(k.c_str(), v.c_str(), 1);
    for (const auto& k : options.unset) unsetenv(k.c_str());
    for (int sig : options.ignoredSignals) signal(sig, SIG_IGN);
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    // execv does not search PATH, so program must be a path, and a relative one is resolved from
    // workDir. Status 127 marks a failed start, 126 a failed preparation.
    execv(argv[0], argv.data());
    _exit(127);
  }

  if (options.whileRunning) {
    try {
      options.whileRunning(pid);
    } catch (...) {
      // The child is killed and reaped before the exception goes on; otherwise it would run on
      // while its files are removed.
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      throw;
    }
  }

  ProcessResult result;
  // The limit starts only now, so time spent in whileRunning does not count towards it.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    result.status = 128 + result.signal;
  }
  result.out = slurp(outPath);
  result.err = slurp(errPath);
  return result;
}

}  // namespace mirovell::test
