#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tracking/service_settings.hpp"

namespace app {

struct HostInfo;
struct UsageEntry;

// The time the usage service may take of one run, all requests of the process together: every
// request gets at most what is left of it (and never more than 10 s), and once it is used up a
// request fails at once. A console run has one budget; the graphical program restarts it for
// each conversion.
inline constexpr std::chrono::seconds serviceTimeBudget{20};
void restartServiceBudget(std::chrono::milliseconds total = serviceTimeBudget);

// A synchronous HTTPS client on one libcurl easy handle. Peer and host verification are always
// on, only https with TLS 1.2 or later is spoken, redirects are not followed, and a transfer
// takes at most 5 s to connect and 10 s in all, within the run's budget. Failures throw
// "Requests::<kind>::Error code(=<n>): <libcurl text>"; a GET or POST answered with a status
// other than 2xx throws "Requests::<kind>::HTTP status <n> (<reason>)", whatever its body.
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
  // body: zero-terminated, sent from where it is (a form in the secret page is not copied).
  std::string post(const std::string& url, const char* body, const Headers& headers = std::nullopt);
  std::string escape(const std::string& text);
  // Appends the escaped text to out (std::string or std::pmr::string); libcurl's copy is wiped.
  template <class Text>
  void appendEscaped(Text& out, std::string_view text);

  // An answer body larger than this fails the request instead of filling memory: the service's
  // answers are a few hundred bytes.
  static constexpr std::size_t maxBodySize = 256 * 1024;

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

  HostInfo fetchHostInfo(std::string_view token);
  // Throws "sendToSB failed" when the service's echo of the run data differs from what was sent.
  void createEntry(std::string_view token, const UsageEntry& entry);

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

// RFC 6750 b64token: letters, digits, "-", ".", "_", "~", "+", "/", then only "=" (at least one
// character before them). Anything else (line breaks, blanks) could end the header it is sent in.
bool isBearerToken(std::string_view token);

// The service's answers are a few levels deep; deeper nesting is refused before parsing.
inline constexpr int maxAnswerNesting = 16;
// Parses an answer of the service; who begins the error of a too-deep answer.
nlohmann::json parseAnswer(std::string_view text, const char* who);

// Service constants: the API path and the login's client identifier.
inline constexpr const char* apiPath = "mirovell/v1";
inline constexpr const char* clientId = "mirovell";

}  // namespace app
