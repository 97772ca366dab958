#include "tracking/requests.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace app {
namespace {

struct EasyCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

size_t collectBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (body->size() + n > Requests::maxBodySize) return 0;  // libcurl turns this into a write error
  body->append(data, n);
  return n;
}

}  // namespace

struct Requests::Impl {
  std::unique_ptr<CURL, EasyCleanup> handle;
  std::string caFile;  // libcurl keeps its own copy; kept here to re-set it after nothing
};

Requests::Requests(std::optional<std::filesystem::path> caFile) : impl_(std::make_unique<Impl>()) {
  impl_->handle.reset(curl_easy_init());
  CURL* h = impl_->handle.get();
  if (h == nullptr) return;  // every request then fails with libcurl's bad-argument code
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 5L);
  // Time-outs through signals are not safe with threads (the graphical program has several).
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The service carries credentials: https only, verified peer and host, no redirects.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (caFile) {
    impl_->caFile = caFile->string();
    curl_easy_setopt(h, CURLOPT_CAINFO, impl_->caFile.c_str());
  }
}

Requests::~Requests() = default;

namespace {

enum class Kind { Get, Head, Post };
constexpr const char* kindName(Kind k) { return k == Kind::Get ? "get" : k == Kind::Head ? "head" : "post"; }

std::string perform(CURL* h, Kind kind, const std::string& url, const std::string* body,
                    const Requests::Headers& headers) {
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
  if (h != nullptr) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    switch (kind) {
      case Kind::Get: curl_easy_setopt(h, CURLOPT_HTTPGET, 1L); break;
      case Kind::Head: curl_easy_setopt(h, CURLOPT_NOBODY, 1L); break;
      case Kind::Post: curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->c_str()); break;
    }
    if (kind != Kind::Head) {
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collectBody);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &collected);
    }
    if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    code = curl_easy_perform(h);
    // Leave the handle with nothing of this request, whatever happened.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    list.reset();
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, nullptr);
    switch (kind) {
      case Kind::Get: curl_easy_setopt(h, CURLOPT_HTTPGET, 0L); break;
      case Kind::Head: curl_easy_setopt(h, CURLOPT_NOBODY, 0L); break;
      case Kind::Post: curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr); break;
    }
    curl_easy_setopt(h, CURLOPT_URL, nullptr);
  }
  if (code != CURLE_OK)
    throw std::runtime_error(fmt::format("Requests::{}::Error code(={}): {}", kindName(kind), static_cast<int>(code),
                                         curl_easy_strerror(code)));
  if (kind == Kind::Head) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return std::to_string(status);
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
  return perform(impl_->handle.get(), Kind::Post, url, &body, headers);
}

std::string Requests::escape(const std::string& text) {
  char* escaped = curl_easy_escape(impl_->handle.get(), text.c_str(), static_cast<int>(text.size()));
  if (escaped == nullptr) return {};
  std::string out(escaped);
  OPENSSL_cleanse(escaped, out.size());  // the login form escapes the password and the secret
  curl_free(escaped);
  return out;
}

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

namespace {
// Wipes a text that held a password or secret before its memory is returned.
struct TextWipe {
  std::string& text;
  ~TextWipe() { OPENSSL_cleanse(text.data(), text.size()); }
};
}  // namespace

std::string TokenRoute::requestToken(const std::string& clientIdText, std::string_view clientSecretText) {
  const auto settings = serviceSettings();
  std::string secret(clientSecretText);
  TextWipe secretWipe{secret};
  std::string form = "grant_type=password&username=" + requests_.escape(settings.user) +
                     "&password=" + requests_.escape(settings.password) + "&scope=&client_id=" +
                     requests_.escape(clientIdText) + "&client_secret=" + requests_.escape(secret);
  TextWipe formWipe{form};
  const auto answer = requests_.post(tokenUrl_, form, Requests::Headers{{"accept: application/json"}});
  const auto json = nlohmann::json::parse(answer);
  const auto token = json.at("access_token").get<std::string>();
  (void)json.at("token_type").get<std::string>();
  return token;
}

LatestRoute::LatestRoute(std::string base, std::string path, std::optional<std::filesystem::path> caFile)
    : Route(std::move(base), std::move(path), std::move(caFile)), latestUrl_(this->url() + "/" + "latest") {}

}  // namespace app
