#pragma once
// Helpers shared by the tracking tests: a temporary folder, environment guards, JWT texts.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "tests/support/temp_dir.hpp"

namespace tracking_test {

using mirovell::test::TempDir;

// Sets (or, with nullopt, unsets) a variable and puts the old value back afterwards.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ~EnvGuard() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::string base64Url(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

// An unsigned token "header.payload.signature" with the given payload.
inline std::string makeJwt(const nlohmann::json& payload) {
  return base64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64Url(payload.dump()) + ".c2lnbmF0dXJl";
}

inline std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// BSON documents nested `levels` deep, {"a": {"a": ... {}}}: 8 bytes a level.
inline std::vector<std::uint8_t> nestedBson(int levels) {
  std::vector<std::uint8_t> out;
  auto put32 = [&](std::int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (int k = levels; k >= 1; --k) {
    put32(5 + 8 * k);
    out.insert(out.end(), {0x03, 'a', 0});
  }
  put32(5);
  out.push_back(0);
  out.insert(out.end(), static_cast<std::size_t>(levels), 0);
  return out;
}

// A fixed 44-character secret for tests that run without the service.
inline constexpr const char* testSecret = "Qm9vdHN0cmFwU2VjcmV0Rm9yVGVzdHNPbmx5MTIzNDU=";

}  // namespace tracking_test

// Test-case tables print as their row's name (gtest calls PrintTo found next to the type).
#define TRACKING_TEST_PRINT_ROWS_BY_NAME                          \
  template <class Row>                                            \
    requires requires(const Row& r) { r.name; }                   \
  [[maybe_unused]] void PrintTo(const Row& row, std::ostream* os) { \
    *os << row.name;                                              \
  }
