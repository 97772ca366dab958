#pragma once
// A test with the stand-in usage service running on loopback for its length.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/usage_service.hpp"
#include "tracking_test_support.hpp"

// Starts the service, or ends the calling test when it was skipped (tools missing).
#define START_SERVICE(...)      \
  do {                          \
    start(__VA_ARGS__);         \
    if (IsSkipped()) return;    \
  } while (0)

namespace tracking_test {

class ServiceTest : public ::testing::Test {
 protected:
  // Starts the service with these options; skips the test when python3 or openssl is missing.
  void start(mirovell::test::UsageServiceOptions options = {}) {
    if (auto why = mirovell::test::UsageService::missingTools()) GTEST_SKIP() << *why;
    service = std::make_unique<mirovell::test::UsageService>(dir.path(), options);
  }
  void SetUp() override {
    guards.emplace_back(std::make_unique<EnvGuard>("XDG_CONFIG_HOME", dir.path().string()));
    guards.emplace_back(std::make_unique<EnvGuard>("XDG_DATA_HOME", (dir.path() / "data").string()));
    for (const char* name : {"MIROVELL_SERVICE_URL", "MIROVELL_SERVICE_USER", "MIROVELL_SERVICE_PASSWORD",
                             "MIROVELL_SERVICE_CA"})
      guards.emplace_back(std::make_unique<EnvGuard>(name, std::nullopt));
  }
  // Request-log lines whose method and path match.
  int count(const std::string& method, const std::string& path) const {
    int n = 0;
    for (const auto& line : service->requestLog()) {
      const auto j = nlohmann::json::parse(line);
      if (j.value("method", "") == method && j.value("path", "") == path) ++n;
    }
    return n;
  }

  TempDir dir;
  std::vector<std::unique_ptr<EnvGuard>> guards;
  std::unique_ptr<mirovell::test::UsageService> service;
};

}  // namespace tracking_test
