#include "tracking/requests.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tracking/secure_buffer.hpp"

namespace app {
namespace {

struct EasyCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  // Header lines carry the bearer token: wiped before libcurl frees them.
  void operator()(curl_slist* l) const {
    for (curl_slist* p = l; p != nullptr; p = p->next) OPENSSL_cleanse(p->data, std::strlen(p->data));
    curl_slist_free_all(l);
  }
};

size_t collectBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (body->size() + n > Requests::maxBodySize) return 0;  // libcurl turns this into a write error
  // Answers carry tokens: grow by hand so that no unwiped copy is left in freed memory.
  if (body->size() + n > body->capacity()) {
    std::string grown;
    grown.reserve(std::max(2 * body->capacity(), body->size() + n));
    grown.append(*body);
    wipeText(*body);
    body->swap(grown);
  }
  body->append(data, n);
  return n;
}

// The time the usage service may take of one run, all requests together.
struct Budget {
  std::mutex mutex;
  std::chrono::milliseconds total = serviceTimeBudget;
  std::chrono::steady_clock::duration used{};
};
Budget& budget() {
  static Budget b;
  return b;
}

std::chrono::milliseconds remainingBudget() {
  auto& b = budget();
  std::lock_guard lock(b.mutex);
  return std::chrono::duration_cast<std::chrono::milliseconds>(b.total - b.used);
}

void chargeBudget(std::chrono::steady_clock::duration spent) {
  auto& b = budget();
  std::lock_guard lock(b.mutex);
  b.used += spent;
}

double budgetSeconds() {
  auto& b = budget();
  std::lock_guard lock(b.mutex);
  return std::chrono::duration<double>(b.total).count();
}

struct StatusText {
  long status;
  const char* text;
};
constexpr std::array statusTexts{
    StatusText{400, "Bad Request"},       StatusText{401, "Unauthorized"},
    StatusText{403, "Forbidden"},         StatusText{404, "Not Found"},
    StatusText{405, "Method Not Allowed"}, StatusText{413, "Content Too Large"},
    StatusText{415, "Unsupported Media Type"}, StatusText{422, "Unprocessable Content"},
    StatusText{429, "Too Many Requests"}, StatusText{500, "Internal Server Error"},
    StatusText{502, "Bad Gateway"},       StatusText{503, "Service Unavailable"},
    StatusText{504, "Gateway Timeout"},
};

std::string statusName(long status) {
  for (const auto& s : statusTexts)
    if (s.status == status) return fmt::format("{} ({})", status, s.text);
  return std::to_string(status);
}

// Every option is checked: a handle that silently kept a default (no TLS minimum, no time-out)
// would be a different client.
template <class Value>
void setOption(CURL* h, CURLoption option, Value value, const char* name, const char* where) {
  const CURLcode code = curl_easy_setopt(h, option, value);
  if (code != CURLE_OK)
    throw std::runtime_error(fmt::format("Requests::{}::cannot set {}: {}", where, name, curl_easy_strerror(code)));
}
#define MIROVELL_SET(h, option, value, where) setOption(h, option, value, #option, where)

}  // namespace

void restartServiceBudget(std::chrono::milliseconds total) {
  auto& b = budget();
  std::lock_guard lock(b.mutex);
  b.total = total;
  b.used = {};
}

struct Requests::Impl {
  std::unique_ptr<CURL, EasyCleanup> handle;
  std::string caFile;  // libcurl keeps its own copy; kept here to re-set it after nothing
};

Requests::Requests(std::optional<std::filesystem::path> caFile) : impl_(std::make_unique<Impl>()) {
  impl_->handle.reset(curl_easy_init());
  CURL* h = impl_->handle.get();
  if (h == nullptr) return;  // every request then fails with libcurl's bad-argument code
  constexpr const char* where = "Requests";
  MIROVELL_SET(h, CURLOPT_TIMEOUT, 10L, where);
  MIROVELL_SET(h, CURLOPT_CONNECTTIMEOUT, 5L, where);
  // Time-outs through signals are not safe with threads (the graphical program has several).
  MIROVELL_SET(h, CURLOPT_NOSIGNAL, 1L, where);
  // The service carries credentials: https only, TLS 1.2 or later, verified peer and host, no
  // redirects.
  MIROVELL_SET(h, CURLOPT_PROTOCOLS_STR, "https", where);
  MIROVELL_SET(h, CURLOPT_REDIR_PROTOCOLS_STR, "https", where);
  MIROVELL_SET(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2), where);
  MIROVELL_SET(h, CURLOPT_FOLLOWLOCATION, 0L, where);
  MIROVELL_SET(h, CURLOPT_SSL_VERIFYPEER, 1L, where);
  MIROVELL_SET(h, CURLOPT_SSL_VERIFYHOST, 2L, where);
  if (caFile) {
    impl_->caFile = caFile->string();
    MIROVELL_SET(h, CURLOPT_CAINFO, impl_->caFile.c_str(), where);
  }
}

Requests::~Requests() = default;

namespace {

enum class Kind { Get, Head, Post };
constexpr const char* kindName(Kind k) { return k == Kind::Get ? "get" : k == Kind::Head ? "head" : "post"; }

std::string perform(CURL* h, Kind kind, const std::string& url, const char* body, const Requests::Headers& headers) {
  const char* const name = kindName(kind);
  std::string collected;
  std::unique_ptr<curl_slist, SlistFree> list;
  CURLcode code = CURLE_BAD_FUNCTION_ARGUMENT;
  // The header list is built before any option is set, so a failure here leaves nothing behind.
  if (headers) {
    for (const auto& line : *headers) {
      curl_slist* grown = curl_slist_append(list.get(), line.c_str());
      if (grown == nullptr) throw std::bad_alloc();
      (void)list.release();
      list.reset(grown);
    }
  }
  const auto left = remainingBudget();
  if (left <= std::chrono::milliseconds(0))
    throw std::runtime_error(fmt::format("Requests::{}::The usage service used up its time of {:g} s for this run",
                                         name, budgetSeconds()));
  const long timeoutMs = std::min<long>(10000, static_cast<long>(left.count()));
  long status = 0;
  if (h != nullptr) {
    // Set and reset under one check: the first failing option is reported after the handle is
    // left clean again.
    CURLcode setCode = CURLE_OK;
    const char* failed = nullptr;
    auto set = [&](CURLoption option, auto value, const char* optionName) {
      const CURLcode c = curl_easy_setopt(h, option, value);
      if (c != CURLE_OK && setCode == CURLE_OK) {
        setCode = c;
        failed = optionName;
      }
    };
    set(CURLOPT_TIMEOUT_MS, timeoutMs, "CURLOPT_TIMEOUT_MS");
    set(CURLOPT_CONNECTTIMEOUT_MS, std::min(5000L, timeoutMs), "CURLOPT_CONNECTTIMEOUT_MS");
    set(CURLOPT_URL, url.c_str(), "CURLOPT_URL");
    switch (kind) {
      case Kind::Get: set(CURLOPT_HTTPGET, 1L, "CURLOPT_HTTPGET"); break;
      case Kind::Head: set(CURLOPT_NOBODY, 1L, "CURLOPT_NOBODY"); break;
      case Kind::Post: set(CURLOPT_POSTFIELDS, body, "CURLOPT_POSTFIELDS"); break;
    }
    if (kind != Kind::Head) {
      set(CURLOPT_WRITEFUNCTION, &collectBody, "CURLOPT_WRITEFUNCTION");
      set(CURLOPT_WRITEDATA, &collected, "CURLOPT_WRITEDATA");
    }
    if (list) set(CURLOPT_HTTPHEADER, list.get(), "CURLOPT_HTTPHEADER");
    const auto started = std::chrono::steady_clock::now();
    if (setCode == CURLE_OK) code = curl_easy_perform(h);
    chargeBudget(std::chrono::steady_clock::now() - started);
    if (code == CURLE_OK && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
    // Leave the handle with nothing of this request, whatever happened.
    set(CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr), "CURLOPT_HTTPHEADER");
    list.reset();
    set(CURLOPT_WRITEDATA, static_cast<void*>(nullptr), "CURLOPT_WRITEDATA");
    set(CURLOPT_WRITEFUNCTION, static_cast<curl_write_callback>(nullptr), "CURLOPT_WRITEFUNCTION");
    switch (kind) {
      case Kind::Get: set(CURLOPT_HTTPGET, 0L, "CURLOPT_HTTPGET"); break;
      case Kind::Head: set(CURLOPT_NOBODY, 0L, "CURLOPT_NOBODY"); break;
      case Kind::Post: set(CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr), "CURLOPT_POSTFIELDS"); break;
    }
    set(CURLOPT_URL, static_cast<const char*>(nullptr), "CURLOPT_URL");
    if (setCode != CURLE_OK) {
      wipeText(collected);
      throw std::runtime_error(
          fmt::format("Requests::{}::cannot set {}: {}", name, failed, curl_easy_strerror(setCode)));
    }
  }
  if (code != CURLE_OK) {
    wipeText(collected);
    // A time-out cut short by the run's budget says so: the service was not given its 10 s.
    const bool budgetCut = code == CURLE_OPERATION_TIMEDOUT && timeoutMs < 10000;
    // The body sink refuses only an answer beyond the size limit.
    const std::string why = budgetCut ? fmt::format(" (the usage service used up its time of {:g} s for this run)",
                                                    budgetSeconds())
                            : code == CURLE_WRITE_ERROR
                                ? fmt::format(" (an answer larger than {} bytes)", Requests::maxBodySize)
                                : std::string();
    throw std::runtime_error(fmt::format("Requests::{}::Error code(={}): {}{}", name, static_cast<int>(code),
                                         curl_easy_strerror(code), why));
  }
  if (kind == Kind::Head) return std::to_string(status);
  // An error answer is not the answer asked for, whatever its body holds (a 401 carrying a
  // token is no login).
  if (status < 200 || status > 299) {
    wipeText(collected);
    throw std::runtime_error(fmt::format("Requests::{}::HTTP status {}", name, statusName(status)));
  }
  return collected;
}

}  // namespace

std::string Requests::get(const std::string& url, const Headers& headers) {
  return perform(impl_->handle.get(), Kind::Get, url, nullptr, headers);
}

std::string Requests::head(const std::string& url, const Headers& headers) {
  return perform(impl_->handle.get(), Kind::Head, url, nullptr, headers);
}

std::string Requests::post(const std::string& url, const std::string& body, const Headers& headers) {
  return perform(impl_->handle.get(), Kind::Post, url, body.c_str(), headers);
}

std::string Requests::post(const std::string& url, const char* body, const Headers& headers) {
  return perform(impl_->handle.get(), Kind::Post, url, body, headers);
}

std::string Requests::escape(const std::string& text) {
  std::string out;
  appendEscaped(out, text);
  return out;
}

template <class Text>
void Requests::appendEscaped(Text& out, std::string_view text) {
  char* escaped = curl_easy_escape(impl_->handle.get(), text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) return;
  const std::size_t length = std::strlen(escaped);
  out.append(escaped, length);
  OPENSSL_cleanse(escaped, length);  // the login form escapes the password and the secret
  curl_free(escaped);
}
template void Requests::appendEscaped(std::string&, std::string_view);
template void Requests::appendEscaped(std::pmr::string&, std::string_view);

Route::Route(std::string base, std::string path, std::optional<std::filesystem::path> caFile)
    : requests_(std::move(caFile)), base_(std::move(base)) {
  testConnection_(base_);
  if (!path.empty()) {
    url_ = base_ + "/" + path;
    testConnection_(url_);
  } else {
    url_ = base_;
  }
}

void Route::testConnection_(const std::string& address) {
  const auto status = requests_.head(address + "/", Requests::Headers{{"accept: application/json"}});
  if (status != "200")
    throw std::runtime_error("Route::testConnection_ failed for '" + address + "'. response = " + status);
}

TokenRoute::TokenRoute(std::string base, std::string path, std::optional<std::filesystem::path> caFile)
    : Route(std::move(base), std::move(path), std::move(caFile)), tokenUrl_(this->base() + "/" + "token") {}

bool isBearerToken(std::string_view token) {
  // RFC 6750: b64token = 1*( ALPHA / DIGIT / "-" / "." / "_" / "~" / "+" / "/" ) *"="
  const auto body = token.substr(0, token.find_last_not_of('=') + 1);
  if (body.empty() || body.size() == token.size() + 1) return false;
  return std::all_of(body.begin(), body.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '+' || c == '/';
  });
}

void checkAnswerNesting(std::string_view text, const char* who) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxAnswerNesting)
        throw std::runtime_error(fmt::format("{}: the service's answer is nested deeper than {} levels", who,
                                             maxAnswerNesting));
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

nlohmann::json parseAnswer(std::string_view text, const char* who) {
  checkAnswerNesting(text, who);
  return nlohmann::json::parse(text);
}

std::string TokenRoute::requestToken(const std::string& clientIdText, std::string_view clientSecretText) {
  const auto settings = serviceSettings();
  // The form holds the password and the client secret: it is built in the locked page, in
  // one piece (no growth leaves copies behind), and wiped when the scratch ends.
  SecretScratch scratch;
  std::pmr::string form(scratch.resource());
  try {
    form.reserve(SecretScratch::size - 64);
    form += "grant_type=password&username=";
    requests_.appendEscaped(form, settings.user);
    form += "&password=";
    requests_.appendEscaped(form, settings.password);
    form += "&scope=&client_id=";
    requests_.appendEscaped(form, clientIdText);
    form += "&client_secret=";
    requests_.appendEscaped(form, clientSecretText);
  } catch (const std::bad_alloc&) {
    throw std::runtime_error(fmt::format("TokenRoute::requestToken: the login form is longer than its {} bytes in "
                                         "the secret page",
                                         SecretScratch::size - 64));
  }
  auto answer = requests_.post(tokenUrl_, form.c_str(), Requests::Headers{{"accept: application/json"}});
  nlohmann::json json;  // declared before the wipe, so it still exists when the wipe runs
  struct Wipe {
    std::string& text;
    nlohmann::json* json;
    ~Wipe() {
      wipeText(text);
      if (json != nullptr && json->is_object())
        for (auto& [key, value] : json->items())
          if (value.is_string()) wipeText(value.get_ref<std::string&>());
    }
  } wipe{answer, &json};
  json = parseAnswer(answer, "TokenRoute::requestToken");
  (void)json.at("token_type").get<std::string>();  // before the token is copied out
  std::string token = json.at("access_token").get<std::string>();
  if (!isBearerToken(token)) {
    wipeText(token);
    throw std::runtime_error("TokenRoute::requestToken: the access token holds characters that a bearer token cannot hold");
  }
  return token;
}

LatestRoute::LatestRoute(std::string base, std::string path, std::optional<std::filesystem::path> caFile)
    : Route(std::move(base), std::move(path), std::move(caFile)), latestUrl_(this->url() + "/" + "latest") {}

}  // namespace app
