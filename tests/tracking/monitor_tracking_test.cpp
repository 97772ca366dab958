#include "tracking/monitor_tracking.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "service_fixture.hpp"
#include "tracking/host_texts.hpp"
#include "tracking/secure_buffer.hpp"
#include "tests/support/error_capture.hpp"

namespace {
// The build's commit and branch as the usage record names them: commit[branch].
std::string gitrev() { return std::string(app::commit) + "[" + std::string(app::branch) + "]"; }
}  // namespace

namespace {

TRACKING_TEST_PRINT_ROWS_BY_NAME

using nlohmann::json;
using tracking_test::EnvGuard;

using mirovell::test::errorOf;

// ---- expiry of a token: no service, no process-wide state ----

struct Expiry {
  const char* name;
  json payload;  // "NOW" in a string is replaced by the current time
  std::int64_t margin;
  bool expiring;
};
class TokenExpiry : public ::testing::TestWithParam<Expiry> {};

TEST_P(TokenExpiry, ComparesRemainingSecondsWithMargin) {
  EXPECT_EQ(app::tokenExpiresWithin(tracking_test::makeJwt(GetParam().payload), GetParam().margin),
            GetParam().expiring);
}

const auto now = tracking_test::nowSeconds();
INSTANTIATE_TEST_SUITE_P(
    Tracker, TokenExpiry,
    ::testing::Values(Expiry{"two_minutes_left", json{{"exp", now + 120}}, 60, false},
                      Expiry{"thirty_seconds_left", json{{"exp", now + 30}}, 60, true},
                      Expiry{"just_expired", json{{"exp", now}}, 1, true},
                      Expiry{"long_expired", json{{"exp", now - 3600}}, 0, true},
                      Expiry{"float_exp", json{{"exp", static_cast<double>(now) + 7200.5}}, 60, false},
                      // Far beyond any date: clamped instead of overflowing the tick count.
                      Expiry{"huge_float", json{{"exp", 1e300}}, 60, false},
                      Expiry{"huge_negative_float", json{{"exp", -1e300}}, 0, true},
                      Expiry{"largest_unsigned", json{{"exp", std::numeric_limits<std::uint64_t>::max()}}, 60, false},
                      Expiry{"largest_signed", json{{"exp", std::numeric_limits<std::int64_t>::max()}}, 60, false},
                      Expiry{"smallest_signed", json{{"exp", std::numeric_limits<std::int64_t>::min()}}, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tracker, PayloadWithoutExp) {
  const std::string message = "MonitorTrackingImpl::sendToDB_::Could not find 'exp' in payload";
  EXPECT_EQ(errorOf([] { (void)app::tokenExpiresWithin(tracking_test::makeJwt(json{{"sub", "x"}}), 5); }), message);
  EXPECT_EQ(errorOf([] { (void)app::tokenExpiresWithin(tracking_test::makeJwt(json::array({1, 2})), 5); }), message);
  EXPECT_EQ(errorOf([] { (void)app::tokenExpiresWithin(tracking_test::makeJwt(json{{"exp", "soon"}}), 5); }),
            "[json.exception.type_error.302] type must be number, but is string");
  const auto notJson = tracking_test::base64Url("{}") + "." + tracking_test::base64Url("not json") + ".s";
  EXPECT_EQ(errorOf([&] { (void)app::tokenExpiresWithin(notJson, 5); }).rfind("[json.exception.parse_error", 0), 0u);
  EXPECT_EQ(errorOf([] { (void)app::tokenExpiresWithin("nodots", 5); }), "SSL::decodeJWT:Invalid JWT format");
}

TEST(Tracker, JsonFormsKeepOptionalPartsAsNull) {
  app::HostInfo empty;
  EXPECT_EQ(json(empty).dump(), R"({"geo_info":null,"host_by_address":null,"ip_address":""})");
  const auto read = json::parse(R"({"ip_address":"1.2.3.4","geo_info":{"asn":3.9,"city":null}})").get<app::HostInfo>();
  EXPECT_EQ(read.ip_address, "1.2.3.4");
  EXPECT_FALSE(read.host_by_address.has_value());
  ASSERT_TRUE(read.geo_info.has_value());
  EXPECT_EQ(read.geo_info->asn, 3);
  EXPECT_FALSE(read.geo_info->city.has_value());
  EXPECT_FALSE(read.geo_info->region.has_value());
  EXPECT_EQ(errorOf([] { (void)json::parse(R"({"geo_info":{"asn":1e12},"ip_address":""})").get<app::HostInfo>(); })
                .rfind("[json.exception.out_of_range.406]", 0),
            0u);
  EXPECT_EQ(errorOf([] { (void)json::parse(R"({"geo_info":null})").get<app::HostInfo>(); }),
            "[json.exception.out_of_range.403] key 'ip_address' not found");
  EXPECT_EQ(errorOf([] { (void)json::parse(R"({"ip_address":7})").get<app::HostInfo>(); }),
            "[json.exception.type_error.302] type must be string, but is number");
}

// What a failed run posts: the error's kind, never a path or a file name of the user.
struct ExitText {
  const char* name;
  const char* in;
  const char* posted;
};
class PostedExitMessage : public ::testing::TestWithParam<ExitText> {};

TEST_P(PostedExitMessage, KeepsTheKindWithoutPaths) {
  EXPECT_EQ(app::exitMessageWithoutPaths(GetParam().in), GetParam().posted);
}

INSTANTIATE_TEST_SUITE_P(
    Tracker, PostedExitMessage,
    ::testing::Values(
        ExitText{"success", "Success", "Success"}, ExitText{"cancelled", "Cancelled", "Cancelled"},
        ExitText{"quoted_path", "H5Fcreate: cannot create (file '/home/ana/Project-Falcon/out.h5'): Permission denied",
                 "H5Fcreate: cannot create"},
        ExitText{"bare_path", "d3plot::WordCursor::take: need 4 words at word 100 of /data/run1/d3plot01, 3 left",
                 "d3plot::WordCursor::take: need 4 words at word 100 of"},
        ExitText{"bare_file_name", "main: cannot write falcon_run.h5: disk full", "main: cannot write"},
        ExitText{"bracketed_path", "filesystem error: cannot remove: Permission denied [/a/b]",
                 "filesystem error: cannot remove: Permission denied"},
        ExitText{"windows_path", "cannot open C:\\Users\\ana\\x.d3plot", "cannot open"},
        ExitText{"no_names", "Input (INUM = 5) is not a valid d3plot file. Contact support@korvane.example for further information.",
                 "Input (INUM = 5) is not a valid d3plot file. Contact support@korvane.example for further information."},
        ExitText{"library_error", "[json.exception.parse_error.101] parse error at line 1, column 1",
                 "[json.exception.parse_error.101] parse error at line 1, column 1"},
        ExitText{"version_numbers", "version 0.10.0 expected", "version 0.10.0 expected"},
        ExitText{"only_a_path", "/home/ana/secret.d3plot", "error"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the tracker against the stand-in service ----

// The store, the secret page and the holder belong to the process; ctest runs every test of
// this suite in its own process. Run by hand, the suite runs its first test and skips the rest.
class TrackerTest : public tracking_test::ServiceTest {
 protected:
  void SetUp() override {
    static int used = 0;
    if (used++ > 0) GTEST_SKIP() << "needs a process of its own (ctest gives it one; or use --gtest_filter)";
    ServiceTest::SetUp();
  }
  void startWithConsent(mirovell::test::UsageServiceOptions options = {}) {
    start(options);
    if (!service) return;
    app::storeCookie(app::Cookie{true, std::nullopt});
  }
  std::string secret() const { return service->settings().at("MIROVELL_CLIENT_SECRET"); }
  std::string tokenFromService() {
    app::TokenRoute route(service->url(), "mirovell/v1", service->caFile());
    return route.requestToken("mirovell", secret());
  }
  std::string storedToken() const {
    const auto cookie = app::storedCookie();
    if (!cookie.token) return "<none>";
    return app::ssl.decrypt(*cookie.token, secret()).value_or("<undecryptable>");
  }
};

#define START_OR_SKIP(...)           \
  startWithConsent(__VA_ARGS__);     \
  if (IsSkipped() || !service) return

TEST_F(TrackerTest, LoginKeepsTheTokenInPageAndStore) {
  START_OR_SKIP();
  const auto before = tracking_test::nowSeconds();
  app::MonitorTrackingImpl tracker("mirovell");
  const auto after = tracking_test::nowSeconds();
  EXPECT_EQ(count("POST", "/token"), 1);
  ASSERT_TRUE(app::cachedToken().has_value());
  EXPECT_EQ(storedToken(), *app::cachedToken());
  EXPECT_TRUE(app::storedCookie().consent);
  EXPECT_EQ(tracker.versionInfo().version, "0.10.0");
  EXPECT_EQ(tracker.versionInfo().gitrev, gitrev());
  const auto& rt = tracker.runtimeData();
  EXPECT_EQ(rt.appname, "mirovell");
  EXPECT_EQ(rt.uname, app::osDescription());
  EXPECT_EQ(rt.uuid, app::hmacSha256Hex(app::machineId(), secret()));
  EXPECT_GE(rt.timestamp_utc, before);
  EXPECT_LE(rt.timestamp_utc, after);
  EXPECT_EQ(rt.host_info, app::HostInfo{});
  // At rest the token and the secret exist only encrypted.
  std::ifstream in(app::HiddenFileHandler::defaultPath(), std::ios::binary);
  const std::string stored{std::istreambuf_iterator<char>(in), {}};
  ASSERT_FALSE(stored.empty());
  const std::string token(*app::cachedToken());
  EXPECT_EQ(stored.find(token.substr(0, 20)), std::string::npos);
  EXPECT_EQ(stored.find(token.substr(token.size() - 20)), std::string::npos);
  EXPECT_EQ(stored.find(secret()), std::string::npos);
}

TEST_F(TrackerTest, StoredTokenWithTimeLeftIsReused) {
  START_OR_SKIP();
  const auto token = tokenFromService();
  app::storeCookie(app::Cookie{true, app::ssl.encrypt(token, secret())});
  app::MonitorTrackingImpl tracker("mirovell");
  EXPECT_EQ(count("POST", "/token"), 1);  // only the one above
  EXPECT_EQ(*app::cachedToken(), token);
}

TEST_F(TrackerTest, StoredTokenExpiringWithinAMinuteIsRenewed) {
  START_OR_SKIP({.tokenLifetime = 30});
  const auto token = tokenFromService();
  const auto encrypted = app::ssl.encrypt(token, secret());
  app::storeCookie(app::Cookie{true, encrypted});
  app::MonitorTrackingImpl tracker("mirovell");
  EXPECT_EQ(count("POST", "/token"), 2);
  const auto cookie = app::storedCookie();
  EXPECT_TRUE(cookie.consent);
  ASSERT_TRUE(cookie.token.has_value());
  EXPECT_NE(*cookie.token, encrypted);
  EXPECT_EQ(storedToken(), *app::cachedToken());
}

TEST_F(TrackerTest, UndecryptableStoredTokenMeansLoggingInAgain) {
  START_OR_SKIP();
  const auto token = tokenFromService();
  app::storeCookie(app::Cookie{true, app::ssl.encrypt(token, "another secret of forty-four characters.....")});
  app::MonitorTrackingImpl tracker("mirovell");
  EXPECT_EQ(count("POST", "/token"), 2);
  EXPECT_EQ(storedToken(), *app::cachedToken());
}

TEST_F(TrackerTest, ShortLivedTokenIsRenewedBeforeARecord) {
  START_OR_SKIP({.tokenLifetime = 8});
  // The tracker's clock runs 4 s ahead once the first record is out.
  std::atomic<int> ahead{0};
  app::MonitorTrackingImpl tracker("mirovell",
                                   [&] { return std::chrono::system_clock::now() + std::chrono::seconds(ahead.load()); });
  tracker.sendToDB({0.5, "first"});
  EXPECT_EQ(count("POST", "/token"), 1);
  const std::string first(*app::cachedToken());
  // Under 5 seconds left: the next record logs in again first.
  ahead = 4;
  tracker.sendToDB({4.5, "second"});
  EXPECT_EQ(count("POST", "/token"), 2);
  EXPECT_NE(*app::cachedToken(), first);
  EXPECT_EQ(storedToken(), *app::cachedToken());
  ASSERT_EQ(service->records().size(), 2u);
  EXPECT_EQ(count("POST", "/mirovell/v1/create_entry"), 2);
}

TEST_F(TrackerTest, StoredTokenWithAHeaderLineIsNotSent) {
  START_OR_SKIP();
  const auto injected = tracking_test::makeJwt({{"exp", tracking_test::nowSeconds() + 3600}}) + "\r\nX-Injected: yes";
  app::storeCookie(app::Cookie{true, app::ssl.encrypt(injected, secret())});
  app::MonitorTrackingImpl tracker("mirovell");
  EXPECT_EQ(count("POST", "/token"), 1);  // logged in again instead
  ASSERT_TRUE(app::cachedToken().has_value());
  EXPECT_TRUE(app::isBearerToken(*app::cachedToken()));
  tracker.trackHostInfo();
  EXPECT_EQ(count("GET", "/mirovell/v1/hostinfo"), 1);
}

// The graphical program posts from a worker thread while its window may start the next run:
// calls from several threads run one at a time and each record arrives.
TEST_F(TrackerTest, RecordsFromSeveralThreads) {
  START_OR_SKIP();
  app::MonitorTrackingImpl tracker("mirovell");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      try {
        if (i % 2 == 0) tracker.trackHostInfo();
        tracker.sendToDB({1.0 + i, "Success"});
      } catch (const std::exception&) {
        ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(service->records().size(), 4u);
}

TEST_F(TrackerTest, FailedRunPostsNoPath) {
  START_OR_SKIP();
  app::MonitorTrackingImpl tracker("mirovell");
  tracker.sendToDB({1.0, "H5Fcreate: cannot create (file '/home/ana/Project-Falcon/out.h5'): Permission denied"});
  const auto records = service->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(json::parse(records[0])["runtime_data"]["exit_message"], "H5Fcreate: cannot create");
  EXPECT_EQ(records[0].find("Project-Falcon"), std::string::npos) << records[0];
}

// Every answer delayed: the run's service time stays within its budget (lowered here from
// its 20 s), and once the budget is spent the next request fails at once.
TEST_F(TrackerTest, SlowServiceIsBoundedByTheRunsBudget) {
  START_OR_SKIP({.delay = 1.0});
  app::restartServiceBudget(std::chrono::milliseconds(2500));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(errorOf([] { app::MonitorTrackingImpl tracker("mirovell"); }),
            "Requests::post::Error code(=28): Timeout was reached (the usage service used up its time of 2.5 s for "
            "this run)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3500));
  const auto again = std::chrono::steady_clock::now();
  EXPECT_EQ(errorOf([] { app::MonitorTrackingImpl tracker("mirovell"); }),
            "Requests::head::The usage service used up its time of 2.5 s for this run");
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(500));
  app::restartServiceBudget();
}

TEST_F(TrackerTest, FloatingExpIsAccepted) {
  START_OR_SKIP({.faults = {"token-exp-float"}});
  app::MonitorTrackingImpl tracker("mirovell");
  tracker.sendToDB({1.0, "Success"});
  EXPECT_EQ(service->records().size(), 1u);
}

TEST_F(TrackerTest, HostInfoIsReadWithItsOptionalParts) {
  START_OR_SKIP();
  app::MonitorTrackingImpl tracker("mirovell");
  tracker.trackHostInfo();
  const auto& info = tracker.runtimeData().host_info;
  EXPECT_EQ(info.ip_address, "127.0.0.1");
  ASSERT_TRUE(info.host_by_address.has_value());
  EXPECT_EQ(info.host_by_address->primary_domain, "localhost");
  EXPECT_EQ(info.host_by_address->aliases, std::vector<std::string>{});
  EXPECT_FALSE(info.host_by_address->fqdn.has_value());
  EXPECT_EQ(info.host_by_address->ip_list, std::vector<std::string>{"127.0.0.1"});
  ASSERT_TRUE(info.geo_info.has_value());
  EXPECT_FALSE(info.geo_info->city.has_value());    // null
  EXPECT_FALSE(info.geo_info->region.has_value());  // absent
  EXPECT_EQ(info.geo_info->country_iso_code, "ZZ");
  EXPECT_EQ(info.geo_info->asn, 64512);
  EXPECT_EQ(count("GET", "/mirovell/v1/hostinfo"), 1);
}

TEST_F(TrackerTest, MinimalHostInfo) {
  START_OR_SKIP({.faults = {"hostinfo-minimal"}});
  app::MonitorTrackingImpl tracker("mirovell");
  tracker.trackHostInfo();
  EXPECT_EQ(tracker.runtimeData().host_info, (app::HostInfo{"127.0.0.1", std::nullopt, std::nullopt}));
}

struct Fault {
  const char* name;
  const char* fault;
  const char* message;  // exact, or the start of it when it ends in "*"
};
class TrackerFault : public TrackerTest, public ::testing::WithParamInterface<Fault> {};

void expectMessage(const std::string& text, const std::string& expected) {
  if (!expected.empty() && expected.back() == '*')
    EXPECT_EQ(text.rfind(expected.substr(0, expected.size() - 1), 0), 0u) << text;
  else
    EXPECT_EQ(text, expected);
}

TEST_P(TrackerFault, HostInfoFails) {
  START_OR_SKIP({.faults = {GetParam().fault}});
  app::MonitorTrackingImpl tracker("mirovell");
  expectMessage(errorOf([&] { tracker.trackHostInfo(); }), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(HostInfo, TrackerFault,
                         ::testing::Values(Fault{"no_ip", "hostinfo-no-ip",
                                                 "[json.exception.out_of_range.403] key 'ip_address' not found"},
                                           Fault{"html", "hostinfo-500", "Requests::get::HTTP status 500 (Internal Server Error)"},
                                           Fault{"json_error", "hostinfo-500-json",
                                                 "Requests::get::HTTP status 500 (Internal Server Error)"},
                                           Fault{"nested_too_deep", "hostinfo-deep",
                                                 "Route::fetchHostInfo: the service's answer is nested deeper than 16 levels"},
                                           Fault{"too_large", "hostinfo-huge",
                                                 "Requests::get::Error code(=23): Failed writing received data to disk/application (an answer "
                                                 "larger than 262144 bytes)"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrackerTest, RecordEqualsWhatWasSent) {
  START_OR_SKIP();
  app::MonitorTrackingImpl tracker("mirovell");
  tracker.trackHostInfo();
  tracker.sendToDB({12.345678901234567, "Success \xc3\xa4"});
  const auto records = service->records();
  ASSERT_EQ(records.size(), 1u);
  const auto& rt = tracker.runtimeData();
  const app::UsageEntry sent{app::RunData{"0.10.0", gitrev(), rt.uname, rt.appname, rt.timestamp_utc,
                                          12.345678901234567, "Success \xc3\xa4", rt.uuid},
                             rt.host_info};
  EXPECT_EQ(records[0], json(sent).dump());
  // Keys in ascending order, compact, UTF-8 as it is.
  EXPECT_EQ(records[0].rfind(R"({"host_info":{"geo_info":{"asn":64512,)", 0), 0u) << records[0];
  const auto runtime = records[0].find(R"("runtime_data":{"appname":"mirovell","exit_message":"Success ä","gitrev":")" + gitrev() +
                                       R"(","runtime_in_sec":12.345678901234567,"timestamp_utc":)");
  EXPECT_NE(runtime, std::string::npos) << records[0];
}

TEST_F(TrackerTest, RecordWithoutHostReport) {
  START_OR_SKIP();
  app::MonitorTrackingImpl tracker("console.exe");
  app::Stopwatch stopwatch;
  app::reportEvent(stopwatch, tracker, "(some error)");
  const auto records = service->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].rfind(R"x({"host_info":{"geo_info":null,"host_by_address":null,"ip_address":""},"runtime_data":{"appname":"console.exe","exit_message":"(some error)",)x", 0),
            0u)
      << records[0];
  const auto entry = json::parse(records[0]);
  EXPECT_GT(entry["runtime_data"]["runtime_in_sec"].get<double>(), 0.0);
}

class RecordFault : public TrackerTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(RecordFault, FailsTheRecord) {
  START_OR_SKIP({.faults = {GetParam().fault}});
  app::MonitorTrackingImpl tracker("mirovell");
  expectMessage(errorOf([&] { tracker.sendToDB({1.23456789, "Success"}); }), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Record, RecordFault,
    ::testing::Values(Fault{"rounded_echo", "echo-rounded", "sendToSB failed"},
                      Fault{"echo_without_host_info", "echo-no-hostinfo",
                            "[json.exception.out_of_range.403] key 'host_info' not found"},
                      Fault{"unauthorised", "entry-401", "Requests::post::HTTP status 401 (Unauthorized)"},
                      Fault{"server_error", "entry-500", "Requests::post::HTTP status 500 (Internal Server Error)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrackerTest, ExitMessageThatIsNotUtf8IsNotSent) {
  START_OR_SKIP();
  app::MonitorTrackingImpl tracker("mirovell");
  expectMessage(errorOf([&] { tracker.sendToDB({1.0, "caf\xe9"}); }), "[json.exception.type_error.316]*");
  EXPECT_EQ(count("POST", "/mirovell/v1/create_entry"), 0);
}

// Construction failures: each leaves no tracker, and nothing stored.
class ConstructionFault : public TrackerTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(ConstructionFault, LeavesNoTrackerAndNoToken) {
  START_OR_SKIP({.faults = {GetParam().fault}});
  expectMessage(errorOf([] { app::MonitorTrackingImpl tracker("mirovell"); }), GetParam().message);
  EXPECT_FALSE(app::cachedToken().has_value());
  EXPECT_FALSE(app::storedCookie().token.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Construction, ConstructionFault,
    ::testing::Values(Fault{"token_without_exp", "token-no-exp",
                            "MonitorTrackingImpl::sendToDB_::Could not find 'exp' in payload"},
                      Fault{"token_not_jwt", "token-not-jwt", "SSL::decodeJWT:Invalid JWT format"},
                      Fault{"login_html", "token-html", "Requests::post::HTTP status 500 (Internal Server Error)"},
                      Fault{"login_refused_with_a_token", "token-401", "Requests::post::HTTP status 401 (Unauthorized)"},
                      Fault{"login_rate_limited", "token-429", "Requests::post::HTTP status 429 (Too Many Requests)"},
                      Fault{"token_with_a_header_line", "token-injected",
                            "TokenRoute::requestToken: the access token holds characters that a bearer token cannot hold"},
                      Fault{"token_already_expired", "token-expired",
                            "MonitorTrackingImpl: the service's new token has already expired (twice); check the clocks"},
                      Fault{"api_missing", "head-api-404", "Route::testConnection_ failed for '*"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrackerTest, WrongPassword) {
  START_OR_SKIP();
  EnvGuard wrong("MIROVELL_SERVICE_PASSWORD", "wrong");
  EXPECT_EQ(errorOf([] { app::MonitorTrackingImpl tracker("mirovell"); }),
            "Requests::post::HTTP status 401 (Unauthorized)");
  EXPECT_FALSE(app::storedCookie().token.has_value());
}

TEST_F(TrackerTest, NoConsentRecord) {
  START_SERVICE();
  EXPECT_EQ(errorOf([] { app::MonitorTrackingImpl tracker("mirovell"); }),
            "HiddenFileHandler::cookie()::Cookie unavailable");
  EXPECT_EQ(count("POST", "/token"), 0);
}

TEST_F(TrackerTest, WrongCa) {
  START_OR_SKIP();
  const auto otherDir = dir.path() / "other-ca";
  std::filesystem::create_directories(otherDir);
  ASSERT_EQ(std::system(("python3 '" + mirovell::test::UsageService::script().string() + "' --make-cert '" +
                         otherDir.string() + "'")
                            .c_str()),
            0);
  EnvGuard ca("MIROVELL_SERVICE_CA", (otherDir / "cert.pem").string());
  EXPECT_EQ(errorOf([] { app::MonitorTrackingImpl tracker("mirovell"); }),
            "Requests::head::Error code(=60): SSL peer certificate or SSH remote key was not OK");
}

TEST_F(TrackerTest, HolderRetriesAfterAFailedConstruction) {
  START_OR_SKIP();
  service->stop();  // the settings still point at it
  EXPECT_EQ(errorOf([] { (void)app::createUsageTracker("mirovell"); }),
            "Requests::head::Error code(=7): Couldn't connect to server");
  EXPECT_EQ(app::usageTracker(), nullptr);
  service = std::make_unique<mirovell::test::UsageService>(dir.path());
  auto& tracker = app::createUsageTracker("mirovell");
  EXPECT_EQ(&app::createUsageTracker("other"), &tracker);
  EXPECT_EQ(app::usageTracker(), &tracker);
  EXPECT_EQ(tracker.runtimeData().appname, "mirovell");
  tracker.sendToDB({2.0, "Success"});
  EXPECT_EQ(service->records().size(), 1u);
}

}  // namespace
