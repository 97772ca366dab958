#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracking/service_settings.hpp"

namespace app {

struct HostInfo;
struct UsageEntry;

// A synchronous HTTPS client on one libcurl easy handle. Peer and host verification are always
// on, only https is spoken, redirects are not followed, and a transfer takes at most 5 s to
// connect and 10 s in all. Failures throw "Requests::<kind>::Error code(=<n>): <libcurl text>".
class Requests {
 public:
  using Headers = std::optional<std::vector<std::string>>;

  // caFile: the CA the service's certificate is checked against instead of the system store.
  explicit Requests(std::optional<std::filesystem::path> caFile = std::nullopt);
  ~Requests();
  Requests(const Requests&) = delete;
  Requests& operator=(const Requests&) = delete;

  std::string get(const std::string& url, const Headers& headers = std::nullopt);
  // The HTTP status as decimal text; no body is fetched.
  std::string head(const std::string& url, const Headers& headers = std::nullopt);
  std::string post(const std::string& url, const std::string& body, const Headers& headers = std::nullopt);
  std::string escape(const std::string& text);

  // An answer body larger than this fails the request instead of filling memory.
  static constexpr std::size_t maxBodySize = 4 * 1024 * 1024;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The service at `base` (no trailing slash) with its API at base + "/" + path. Construction
// proves that both answer HEAD with 200 and throws otherwise.
class Route {
 public:
  Route(std::string base, std::string path, std::optional<std::filesystem::path> caFile = std::nullopt);
  virtual ~Route() = default;

  const std::string& base() const { return base_; }
  const std::string& url() const { return url_; }

  HostInfo fetchHostInfo(const std::string& token);
  // Throws "sendToSB failed" when the service's echo of the run data differs from what was sent.
  void createEntry(const std::string& token, const UsageEntry& entry);

 protected:
  Requests requests_;

 private:
  void testConnection_(const std::string& address);
  std::string base_;
  std::string url_;
};

// The login, at the service root.
class TokenRoute : public Route {
 public:
  TokenRoute(std::string base, std::string path, std::optional<std::filesystem::path> caFile = std::nullopt);
  const std::string& tokenUrl() const { return tokenUrl_; }
  // The password-grant login with the user and password of the service settings; returns the
  // access token. Every form value is URL-escaped.
  std::string requestToken(const std::string& clientId, std::string_view clientSecret);

 private:
  std::string tokenUrl_;
};

// The latest released version, under the API path.
class LatestRoute : public Route {
 public:
  LatestRoute(std::string base, std::string path, std::optional<std::filesystem::path> caFile = std::nullopt);
  const std::string& latestUrl() const { return latestUrl_; }
  std::string latest(const std::string& osName, const std::string& platform);

 private:
  std::string latestUrl_;
};

// Service constants: the API path and the login's client identifier.
inline constexpr const char* apiPath = "mirovell/v1";
inline constexpr const char* clientId = "mirovell";

}  // namespace app
