/*
 * Runs the HTTP client against a local TLS service and compares exact results: the status text,
 * the body or the whole exception message. Service tests begin with START_SERVICE, which can be
 * given named faults, and hand the service's CA file to the client. Constructing a Route already
 * sends HEAD requests, so failure tests wrap the constructor itself; TokenRoute adds the login
 * POST to /token. The service's request log and count() show what really reached it.
 */
#include "tracking/requests.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "service_fixture.hpp"
#include "tracking/secure_buffer.hpp"
#include "tests/support/error_capture.hpp"

namespace {

using tracking_test::EnvGuard;

class RequestsTest : public tracking_test::ServiceTest {};

using mirovell::test::errorOf;

TEST(Requests, EscapePercentEncodesReservedCharacters) {
  app::Requests r;
  EXPECT_EQ(r.escape("a+b/c=d"), "a%2Bb%2Fc%3Dd");
  // A space becomes %20 rather than "+", and a percent sign is itself encoded, so text that
  // already looks escaped gets escaped again.
  EXPECT_EQ(r.escape("p&ss word%"), "p%26ss%20word%25");
  EXPECT_EQ(r.escape("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(r.escape(""), "");
}

TEST(Requests, PlainHttpIsRefused) {
  app::Requests r;
  // Code 1 is libcurl's unsupported-protocol error. It is raised before any connection is tried,
  // so nothing has to listen on port 9.
  EXPECT_EQ(errorOf([&] { (void)r.head("http://127.0.0.1:9/"); }),
            "Requests::head::Error code(=1): Unsupported protocol");
  EXPECT_EQ(errorOf([&] { (void)r.get("ftp://127.0.0.1:9/"); }), "Requests::get::Error code(=1): Unsupported protocol");
}

// head() returns an error status as text, here "404", whereas get() and post() throw on one. Route
// relies on this to build its own message from the response.
TEST_F(RequestsTest, HeadAnswersStatusText) {
  START_SERVICE();
  app::Requests r(service->caFile());
  EXPECT_EQ(r.head(service->url() + "/"), "200");
  EXPECT_EQ(r.head(service->url() + "/mirovell/v1/"), "200");
  EXPECT_EQ(r.head(service->url() + "/nothing"), "404");
}

TEST_F(RequestsTest, RouteTestsRootAndApi) {
  START_SERVICE();
  app::Route route(service->url(), "mirovell/v1", service->caFile());
  // The probe goes to the API path with a trailing slash, but url() is reported without it.
  EXPECT_EQ(route.url(), service->url() + "/mirovell/v1");
  EXPECT_EQ(count("HEAD", "/"), 1);
  EXPECT_EQ(count("HEAD", "/mirovell/v1/"), 1);
}

// With no API path the root and the API are the same address, so a second probe would only repeat
// the first.
TEST_F(RequestsTest, EmptyPathTestsOnce) {
  START_SERVICE();
  app::Route route(service->url(), "", service->caFile());
  EXPECT_EQ(route.url(), service->url());
  EXPECT_EQ(service->requestLog().size(), 1u);
}

TEST_F(RequestsTest, ApiAnswering404FailsTheRoute) {
  START_SERVICE({.faults = {"head-api-404"}});
  EXPECT_EQ(errorOf([&] { app::Route r(service->url(), "mirovell/v1", service->caFile()); }),
            "Route::testConnection_ failed for '" + service->url() + "/mirovell/v1'. response = 404");
}

// The 302 counts as a failed root probe. The zero count shows that construction stops there,
// before the API is probed.
TEST_F(RequestsTest, RedirectIsNotFollowed) {
  START_SERVICE({.faults = {"head-redirect"}});
  EXPECT_EQ(errorOf([&] { app::Route r(service->url(), "mirovell/v1", service->caFile()); }),
            "Route::testConnection_ failed for '" + service->url() + "'. response = 302");
  EXPECT_EQ(count("HEAD", "/mirovell/v1/"), 0);
}

TEST_F(RequestsTest, ServiceDownIsARequestError) {
  START_SERVICE();
  const auto url = service->url();
  service->stop();
  const auto text = errorOf([&] { app::Route r(url, "mirovell/v1", service->caFile()); });
  // Without any answer there is no status to judge, so head()'s own exception passes through Route
  // unchanged, without the "testConnection_ failed" text.
  EXPECT_EQ(text, "Requests::head::Error code(=7): Couldn't connect to server");
}

TEST_F(RequestsTest, CertificateFromAnotherCaIsRefused) {
  START_SERVICE();
  // A second certificate that did not sign the service's.
  const auto otherDir = dir.path() / "other-ca";
  std::filesystem::create_directories(otherDir);
  // Asserted because the next check needs a readable cert.pem; without one the request would fail
  // for a different reason than an untrusted issuer.
  ASSERT_EQ(std::system(("python3 '" + mirovell::test::UsageService::script().string() + "' --make-cert '" +
                         otherDir.string() + "'")
                            .c_str()),
            0);
  const auto text = errorOf([&] { app::Route r(service->url(), "mirovell/v1", otherDir / "cert.pem"); });
  EXPECT_EQ(text, "Requests::head::Error code(=60): SSL peer certificate or SSH remote key was not OK");
  // Nor does the system's store know it.
  EXPECT_EQ(errorOf([&] { app::Route r(service->url(), "mirovell/v1"); }), text);
}

TEST_F(RequestsTest, HostNameFromTheCertificateIsAccepted) {
  START_SERVICE();
  auto url = service->url();
  url.replace(url.find("127.0.0.1"), 9, "localhost");
  app::Requests r(service->caFile());
  EXPECT_EQ(r.head(url + "/"), "200");
}

TEST_F(RequestsTest, ErrorStatusOfGetIsNamed) {
  START_SERVICE({.faults = {"latest-500"}});
  app::Requests r(service->caFile());
  EXPECT_EQ(errorOf([&] { (void)r.get(service->url() + "/mirovell/v1/latest?osname=linux&platform=x86_64"); }),
            "Requests::get::HTTP status 500 (Internal Server Error)");
}

// One Requests object serves the whole test, so a method, body or header left from one call could
// spoil the next.
TEST_F(RequestsTest, HandleIsCleanAfterAFailedRequest) {
  START_SERVICE();
  app::Requests r(service->caFile());
  EXPECT_THROW((void)r.get("https://127.0.0.1:1/", app::Requests::Headers{{"X-Left: over"}}), std::runtime_error);
  // A POST after a GET and a failure sends exactly its own body, as a POST.
  // (The service answers a form without its fields with 422.)
  EXPECT_EQ(errorOf([&] {
              (void)r.post(service->url() + "/token", "grant_type=password",
                           app::Requests::Headers{{"accept: application/json"}});
            }),
            "Requests::post::HTTP status 422 (Unprocessable Content)");
  // A HEAD after the POST is a HEAD again, and a GET a GET.
  EXPECT_EQ(r.head(service->url() + "/"), "200");
  EXPECT_EQ(r.get(service->url() + "/mirovell/v1/latest"), R"({"version":"0.10.0"})");
  // No token is sent with this request, hence the 401.
  EXPECT_EQ(errorOf([&] { (void)r.get(service->url() + "/mirovell/v1/hostinfo"); }),
            "Requests::get::HTTP status 401 (Unauthorized)");
}

TEST_F(RequestsTest, LoginFormEscapesEveryValue) {
  START_SERVICE();  // the service's password holds "&", "+", "=" and "%"
  // The login is only a real test of escaping if the password holds an "&": sent raw, "p&ss" would
  // end the password field after "p".
  ASSERT_NE(service->settings().at("MIROVELL_SERVICE_PASSWORD").find('&'), std::string::npos);
  app::TokenRoute route(service->url(), "mirovell/v1", service->caFile());
  EXPECT_EQ(route.tokenUrl(), service->url() + "/token");
  const auto token = route.requestToken("mirovell", service->settings().at("MIROVELL_CLIENT_SECRET"));
  // Two dots separate the three parts of a JWT, as in "a.b.c".
  EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2);
  EXPECT_EQ(count("POST", "/token"), 1);
}

TEST_F(RequestsTest, WrongPasswordIsRefusedWithItsStatus) {
  START_SERVICE();
  // requestToken() is given no password, so the wrong one reaches it through the environment; the
  // service is already running with its own.
  EnvGuard wrong("MIROVELL_SERVICE_PASSWORD", "not-the-password");
  app::TokenRoute route(service->url(), "mirovell/v1", service->caFile());
  EXPECT_EQ(errorOf([&] { (void)route.requestToken("mirovell", service->settings().at("MIROVELL_CLIENT_SECRET")); }),
            "Requests::post::HTTP status 401 (Unauthorized)");
}

// The status is checked before the body is read as JSON, so an HTML error page is reported as a
// 500 and not as a parse error.
TEST_F(RequestsTest, LoginAnsweredWithHtmlNamesItsStatus) {
  START_SERVICE({.faults = {"token-html"}});
  app::TokenRoute route(service->url(), "mirovell/v1", service->caFile());
  EXPECT_EQ(errorOf([&] { (void)route.requestToken("mirovell", service->settings().at("MIROVELL_CLIENT_SECRET")); }),
            "Requests::post::HTTP status 500 (Internal Server Error)");
}

}  // namespace
