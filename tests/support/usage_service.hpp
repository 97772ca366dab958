#pragma once
// Starts the stand-in usage-statistics service (tools/usage-service/usage_service.py) on
// loopback for one test and points this process at it.
//
//   auto why = mirovell::test::UsageService::missingTools();
//   if (why) GTEST_SKIP() << *why;                       // python3 or openssl absent
//   mirovell::test::UsageService service(tempDir);       // starts, waits until it listens,
//                                                        // sets MIROVELL_SERVICE_URL, _USER,
//                                                        // _PASSWORD, MIROVELL_CLIENT_SECRET
//                                                        // and MIROVELL_SERVICE_CA (setenv)
//   ... run the code under test (or a child program: it inherits the environment) ...
//   service.records();                                   // usage records posted, one JSON text each
//   // the destructor stops the service (SIGTERM, then SIGKILL after 5 s)
//
// The client secret and password are made up by the first service a process starts and
// reused by later ones (they are passed on through the environment, never on a command
// line), because the tracking code places the secret in its locked page once per process.
// Every service stops by itself after `maxLifetime` seconds, and when the test process dies.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace mirovell::test {

struct UsageServiceOptions {
  std::string latest = "0.10.0";       // what GET /mirovell/v1/latest answers
  int tokenLifetime = 3600;            // seconds; short ones test renewal
  std::vector<std::string> faults;     // see usage_service.py --help (e.g. "entry-401")
  double delay = 0;                    // seconds every answer waits before it is sent
  std::string user = "mirovell-tester";
  double maxLifetime = 300;
  std::chrono::seconds startTimeout{30};
};

class UsageService {
 public:
  // Why the service cannot run here ("python3 not found on PATH", ...), or none.
  static std::optional<std::string> missingTools();
  static std::filesystem::path script();

  // workDir: an existing folder for the settings, record, request-log and output files and
  // the certificate (kept after stop, so that a stopped service still has a valid CA setting).
  explicit UsageService(const std::filesystem::path& workDir, const UsageServiceOptions& options = {});
  ~UsageService();
  UsageService(const UsageService&) = delete;
  UsageService& operator=(const UsageService&) = delete;

  // SIGTERM, wait up to 5 s, then SIGKILL. Idempotent. The settings stay in the environment.
  void stop();
  bool running() const { return pid_ > 0; }

  const std::string& url() const { return settings_.at("MIROVELL_SERVICE_URL"); }
  std::filesystem::path caFile() const { return settings_.at("MIROVELL_SERVICE_CA"); }
  const std::map<std::string, std::string>& settings() const { return settings_; }
  // The settings file as the service wrote it (shell assignments); gone once it stops.
  const std::filesystem::path& envFile() const { return envFile_; }
  // Sets the five variables in this process's environment (done by the constructor).
  void applyEnvironment() const;

  // Each usage record the service accepted, as the JSON text it received, in order.
  std::vector<std::string> records() const;
  // One JSON object per request: {"method": ..., "path": ..., "status": ...}.
  std::vector<std::string> requestLog() const;
  // The service's own standard output and error.
  std::string output() const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path envFile_;
  std::filesystem::path records_;
  std::filesystem::path log_;
  std::filesystem::path output_;
  std::map<std::string, std::string> settings_;
  pid_t pid_ = -1;
};

}  // namespace mirovell::test
