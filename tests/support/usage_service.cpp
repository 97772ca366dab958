#include "tests/support/usage_service.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

namespace mirovell::test {
namespace {

// Searches the PATH directories as execvp will do for python3, so that a missing tool is reported
// before anything is started. Empty entries are skipped.
bool onPath(const char* program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const auto candidate = std::filesystem::path(dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A file that does not exist yet gives an empty list: the stream fails to open and the loop body
// is not entered. So records() can be called before the first record is written.
std::vector<std::string> lines(const std::filesystem::path& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

// Reads "export NAME='value'" lines.
std::map<std::string, std::string> readEnvFile(const std::filesystem::path& path) {
  std::map<std::string, std::string> out;
  for (auto line : lines(path)) {
    if (line.rfind("export ", 0) == 0) line.erase(0, 7);
    // The split is at the first equals sign, so a value may contain more of them: export A='x=y'
    // gives the name A and the value x=y. One outer pair of quotes is removed, and nothing inside
    // is unescaped.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
    out[line.substr(0, eq)] = value;
  }
  return out;
}

}  // namespace

std::optional<std::string> UsageService::missingTools() {
  if (!onPath("python3")) return "python3 not found on PATH: the stand-in usage service cannot run";
  if (!onPath("openssl")) return "openssl not found on PATH: the stand-in usage service cannot make its certificate";
  if (!std::filesystem::exists(script())) return "stand-in usage service not found at " + script().string();
  return std::nullopt;
}

std::filesystem::path UsageService::script() {
  // An empty variable counts as unset. The default path takes three parent steps from this source
  // file: to tests/support, to tests, to the root of the tree.
  if (const char* over = std::getenv("MIROVELL_USAGE_SERVICE_SCRIPT"); over != nullptr && over[0] != '\0')
    return over;
  // This file lives in tests/support/ of the source tree.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "tools" / "usage-service" /
         "usage_service.py";
}

UsageService::UsageService(const std::filesystem::path& workDir, const UsageServiceOptions& options)
    : dir_(workDir),
      envFile_(workDir / "usage-service.env"),
      records_(workDir / "usage-records.jsonl"),
      log_(workDir / "usage-requests.jsonl"),
      output_(workDir / "usage-service.out") {
  if (auto why = missingTools()) throw std::runtime_error(*why);
  // A file left by an earlier service in the same folder would end the wait below at once, with
  // settings that no longer apply.
  std::filesystem::remove(envFile_);
  std::vector<std::string> args{"python3",
                                script().string(),
                                "--env-file",
                                envFile_.string(),
                                "--records",
                                records_.string(),
                                "--log",
                                log_.string(),
                                "--latest",
                                options.latest,
                                "--user",
                                options.user,
                                "--token-lifetime",
                                std::to_string(options.tokenLifetime),
                                "--state-dir",
                                (workDir / "usage-service-state").string(),
                                "--max-lifetime",
                                fmt::format("{}", options.maxLifetime)};
  if (options.delay > 0) {
    args.push_back("--delay");
    args.push_back(std::to_string(options.delay));
  }
  for (const auto& fault : options.faults) {
    args.push_back("--fault");
    args.push_back(fault);
  }
  // The pointers lead into args, which must not change from here on. The list is built before the
  // fork because a child of a threaded process should not allocate: another thread may have held
  // the heap's lock.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // O_CLOEXEC closes this descriptor at exec, while the copies dup2 makes as 1 and 2 do not
  // inherit the flag and stay open for the service.
  const int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) throw std::runtime_error("UsageService: cannot create " + output_.string());
  const pid_t parent = ::getpid();
  // On Linux the death signal requested in the child is tied to the thread that forks, so build
  // this object on a thread that lives as long as the service is needed.
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(out);
    throw std::runtime_error(fmt::format("UsageService: fork failed: {}", std::strerror(errno)));
  }
  if (pid_ == 0) {
    // Stop with the test process, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have ended before prctl took effect, and then no signal would come. A parent
    // id other than the one noted before the fork shows this.
    if (::getppid() != parent) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out);

  const auto deadline = std::chrono::steady_clock::now() + options.startTimeout;
  // Existence is all that is waited for, so the service must put the file in place complete; a
  // file read half written would fail the check of names below.
  while (!std::filesystem::exists(envFile_)) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("UsageService: the stand-in service ended before it listened:\n" + output());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // A constructor that throws gets no destructor call, so the child has to be stopped here,
      // and likewise when a setting is missing.
      stop();
      throw std::runtime_error("UsageService: the stand-in service did not listen in time:\n" + output());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  settings_ = readEnvFile(envFile_);
  for (const char* name : {"MIROVELL_SERVICE_URL", "MIROVELL_SERVICE_USER", "MIROVELL_SERVICE_PASSWORD",
                           "MIROVELL_CLIENT_SECRET", "MIROVELL_SERVICE_CA"})
    if (!settings_.count(name)) {
      stop();
      throw std::runtime_error(fmt::format("UsageService: {} lacks {}", envFile_.string(), name));
    }
  applyEnvironment();
}

UsageService::~UsageService() { stop(); }

void UsageService::stop() {
  // Lets stop() be called again, as the destructor does after an explicit call. It also matters
  // for kill, where 0 or -1 would address a group of processes instead of one.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  // 0 means that the child still runs; its id, or an error, ends the loop. After five seconds
  // SIGKILL follows, which a process cannot ignore.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

// Replaces values already set and does not restore them, so they outlast stop(). Programs started
// afterwards inherit them. No other thread should use the environment meanwhile, as setenv may
// move it.
void UsageService::applyEnvironment() const {
  for (const auto& [name, value] : settings_) ::setenv(name.c_str(), value.c_str(), 1);
}

std::vector<std::string> UsageService::records() const { return lines(records_); }
std::vector<std::string> UsageService::requestLog() const { return lines(log_); }

std::string UsageService::output() const {
  std::ifstream in(output_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace mirovell::test
