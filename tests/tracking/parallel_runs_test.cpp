// Batch jobs start several console runs at once with one home directory: every run must
// succeed whatever the per-user store looked like before, and the store must stay readable.
// Real processes (the run probe: consent gate, tracker, usage record) against the stand-in
// service.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>

#include <nlohmann/json.hpp>

#include "service_fixture.hpp"
#include "tests/support/case_names.hpp"
#include "tests/support/process_runner.hpp"
#include "tracking/cipher.hpp"
#include "tracking/hidden_file.hpp"

namespace {

using nlohmann::json;

constexpr int parallelRuns = 8;
constexpr int rounds = 4;

// The store's bytes before a round; empty: no store at all.
struct StartState {
  const char* name;
  std::function<std::vector<std::uint8_t>(const std::string& secret)> bytes;
};

json record(const app::EncryptedData& version, const json& cookie) {
  return json{{"versionStr", version}, {"cookie", cookie}, {"gtcAcceptance", nullptr}};
}

class ParallelRuns : public tracking_test::ServiceTest, public ::testing::WithParamInterface<StartState> {
 protected:
  std::filesystem::path storeFile() const { return dir.path() / "data" / "KORVANE" / "MIROVELL" / "mirovell.dat"; }
  void prepare(const std::vector<std::uint8_t>& bytes) const {
    std::error_code ec;
    std::filesystem::remove(storeFile(), ec);
    if (bytes.empty()) return;
    std::filesystem::create_directories(storeFile().parent_path());
    std::filesystem::permissions(dir.path() / "data" / "KORVANE", std::filesystem::perms::owner_all);
    std::filesystem::permissions(storeFile().parent_path(), std::filesystem::perms::owner_all);
    std::ofstream(storeFile(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
};

TEST_P(ParallelRuns, EveryRunSucceeds) {
  START_SERVICE();
  const auto secret = service->settings().at("MIROVELL_CLIENT_SECRET");
  for (int round = 0; round < rounds; ++round) {
    prepare(GetParam().bytes(secret));
    std::vector<std::future<mirovell::test::ProcessResult>> runs;
    for (int i = 0; i < parallelRuns; ++i) {
      runs.push_back(std::async(std::launch::async, [] {
        return mirovell::test::runProcess(TRACKING_RUN_PROBE, {},
                                          {.input = "yes\n", .timeout = std::chrono::seconds(60)});
      }));
    }
    for (int i = 0; i < parallelRuns; ++i) {
      const auto r = runs[static_cast<std::size_t>(i)].get();
      EXPECT_EQ(r.status, 0) << "round " << round << ", run " << i << ": " << r.err;
      EXPECT_NE(r.out.find("[run done]"), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find("(EE)"), std::string::npos) << r.err;
    }
    // The store is whole: this version's, with the consent and a token the service issued.
    app::HiddenFileHandler store(storeFile());
    const auto cookie = store.cookie();
    EXPECT_TRUE(cookie.consent);
    ASSERT_TRUE(cookie.token.has_value());
    EXPECT_TRUE(app::ssl.decrypt(*cookie.token, secret).has_value());
  }
  EXPECT_EQ(service->records().size(), static_cast<std::size_t>(rounds * parallelRuns));
  // Nothing but the store and its lock file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(storeFile().parent_path()), {}), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Store, ParallelRuns,
    ::testing::Values(
        StartState{"no_store", [](const std::string&) { return std::vector<std::uint8_t>{}; }},
        StartState{"damaged_store", [](const std::string&) { return std::vector<std::uint8_t>(300, 0x5a); }},
        StartState{"store_of_another_version",
                   [](const std::string& secret) {
                     return json::to_bson(record(app::ssl.encrypt("0.9.0", secret), json{{"consent", true}, {"token", nullptr}}));
                   }},
        StartState{"store_of_another_client_secret",
                   [](const std::string&) {
                     const std::string other(44, 'q');
                     return json::to_bson(record(app::ssl.encrypt("0.10.0", other),
                                                 json{{"consent", true}, {"token", app::ssl.encrypt("a.b.c", other)}}));
                   }},
        StartState{"store_nested_40000_levels", [](const std::string&) { return tracking_test::nestedBson(40000); }}),
    mirovell::test::CaseNames{});

}  // namespace
