/*
 * Tests the consent question at two levels: askConsent called directly on string streams, and the
 * whole gate run in a child program whose store lies in a temporary folder. The gate tests also
 * open that store from this process, to prepare it before a run or to see what a run left behind.
 * Parent and child are given the same client secret and configuration folder for this.
 */
#include "tracking/consent.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tracking/secure_buffer.hpp"
#include "tests/support/process_runner.hpp"
#include "tracking_test_support.hpp"

namespace {

TRACKING_TEST_PRINT_ROWS_BY_NAME

using tracking_test::EnvGuard;

// What one question prints. No line break follows the prompt, so the next output continues on its
// line, as in the expected "[gate passed]" texts below.
std::string noticeBlock() { return std::string(app::privacyNotice()) + "\n\n" + "Do you accept? (yes/no): "; }

TEST(ConsentNotice, HasTwelveLinesAndEightyColumnBox) {
  const std::string notice(app::privacyNotice());
  std::vector<std::string> lines;
  std::stringstream in(notice);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Stops the test here on a wrong count, since the checks below index up to lines[11].
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(notice.back(), '.');  // no line break of its own
  EXPECT_EQ(lines[0], "+" + std::string(78, '-') + "+");
  // 16 characters of title, 63 blanks and the closing bar make the 80 columns.
  EXPECT_EQ(lines[1], "| PRIVACY NOTICE" + std::string(63, ' ') + "|");
  EXPECT_EQ(lines[1].size(), 80u);
  EXPECT_EQ(lines[2], lines[0]);
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "This application collects and stores metadata for statistical purposes.");
  EXPECT_EQ(lines[5], "The collected data may include your IP address, date and time of usage,");
  EXPECT_EQ(lines[6], "and approximate geolocation. Some of this data is stored locally in your home");
  EXPECT_EQ(lines[7], "directory, while some is transmitted to our servers.");
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "No contents or other information of the files you convert are ever transmitted.");
  EXPECT_EQ(lines[10], "");
  EXPECT_EQ(lines[11], "By continuing, you agree to this data collection.");
}

struct Dialogue {
  const char* name;
  std::string input;
  std::optional<bool> answer;  // none: input ended
  // One more than invalid in each row below, because an invalid answer brings back the whole
  // notice and not just the prompt.
  int notices;                 // how often the notice was shown
  int invalid;                 // how many invalid-answer lines went to the error stream
};
class ConsentDialogue : public ::testing::TestWithParam<Dialogue> {};

TEST_P(ConsentDialogue, AnswersAndRepeats) {
  const auto& c = GetParam();
  std::istringstream in(c.input);
  std::ostringstream out, err;
  const auto cookie = app::askConsent(in, out, err);
  // A "no" still yields a cookie, with consent false; no cookie at all means that the input ended
  // without a valid answer.
  if (c.answer) {
    ASSERT_TRUE(cookie.has_value());
    EXPECT_EQ(cookie->consent, *c.answer);
    EXPECT_FALSE(cookie->token.has_value());
  } else {
    EXPECT_FALSE(cookie.has_value());
  }
  std::string expectedOut;
  for (int i = 0; i < c.notices; ++i) expectedOut += noticeBlock();
  // When input ends at the prompt, askConsent itself finishes the open line.
  if (!c.answer) expectedOut += "\n";
  EXPECT_EQ(out.str(), expectedOut);
  std::string expectedErr;
  for (int i = 0; i < c.invalid; ++i) expectedErr += "Invalid input. Please enter 'yes' or 'no'\n";
  EXPECT_EQ(err.str(), expectedErr);
}

// Answers must match exactly, so "Yes", "yes " and "yes\r" are all invalid. In
// carriage_return_then_yes, "yes\r" and "foo" are refused before "yes" counts: three notices, two
// error lines. The two long rows check that an overlong line is one invalid answer: if its tail
// were read as a new line, the "yes" after 300 blanks could be accepted, or the 100000 letters
// could give several error lines.
INSTANTIATE_TEST_SUITE_P(
    Consent, ConsentDialogue,
    ::testing::Values(Dialogue{"yes", "yes\n", true, 1, 0}, Dialogue{"no", "no\n", false, 1, 0},
                      Dialogue{"capital_then_yes", "Yes\nyes\n", true, 2, 1},
                      Dialogue{"trailing_blank_then_no", "yes \nno\n", false, 2, 1},
                      Dialogue{"carriage_return_then_yes", "yes\r\nfoo\nyes\n", true, 3, 2},
                      Dialogue{"last_line_without_break", "yes", true, 1, 0},
                      Dialogue{"empty_input", "", std::nullopt, 1, 0},
                      Dialogue{"end_after_invalid", "maybe\n", std::nullopt, 2, 1},
                      Dialogue{"very_long_line_then_yes", std::string(100000, 'y') + "\nyes\n", true, 2, 1},
                      Dialogue{"yes_beyond_long_prefix", std::string(300, ' ') + "yes\n", std::nullopt, 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole gate, through a program's standard input, as the console runs it.
class ConsentGate : public ::testing::Test {
 protected:
  // The child finds this file through XDG_DATA_HOME, while store() is given the path directly, so
  // the folders here must match those the program uses below its data folder.
  std::filesystem::path storeFile() const { return dir.path() / "data" / "KORVANE" / "MIROVELL" / "mirovell.dat"; }
  mirovell::test::ProcessResult run(const std::string& input) {
    return mirovell::test::runProcess(TRACKING_CONSENT_PROBE, {},
                                      {.input = input,
                                       .environment = {{"XDG_DATA_HOME", (dir.path() / "data").string()},
                                                       {"XDG_CONFIG_HOME", dir.path().string()},
                                                       {"MIROVELL_CLIENT_SECRET", tracking_test::testSecret}},
                                       .timeout = std::chrono::seconds(30)});
  }
  // The store as the gate sees it, opened in this process.
  app::HiddenFileHandler store() { return app::HiddenFileHandler(storeFile()); }

  // Must stay ahead of the guards: members are initialised in order of declaration, and xdg takes
  // its value from dir.
  tracking_test::TempDir dir;
  EnvGuard xdg{"XDG_CONFIG_HOME", dir.path().string()};
  EnvGuard secret{"MIROVELL_CLIENT_SECRET", tracking_test::testSecret};
};

// The leading break comes from the probe, which ends the open prompt line before it prints the
// message, and it goes to the error stream. That is why the expected standard output after a "no"
// stops at the prompt.
const std::string refusal = "\nConsent was declined. Converter is aborted.\n";

TEST_F(ConsentGate, YesIsStoredAndTheRunGoesOn) {
  const auto r = run("yes\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, noticeBlock() + "[gate passed]\n");
  EXPECT_EQ(r.err, "");
  // A new handler reads the file, so this shows what the child left on disk: consent given, and no
  // token yet.
  EXPECT_EQ(store().cookie(), (app::Cookie{true, std::nullopt}));
}

TEST_F(ConsentGate, NoIsRefusedAndNotStored) {
  const auto r = run("no\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, noticeBlock());
  EXPECT_EQ(r.err, refusal);
  EXPECT_FALSE(store().hasCookie());
}

TEST_F(ConsentGate, InvalidAnswersAskAgain) {
  const auto r = run("Yes\nyes \nyes\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, noticeBlock() + noticeBlock() + noticeBlock() + "[gate passed]\n");
  EXPECT_EQ(r.err, "Invalid input. Please enter 'yes' or 'no'\nInvalid input. Please enter 'yes' or 'no'\n");
}

TEST_F(ConsentGate, EndOfInputIsARefusal) {
  const auto r = run("");
  // Shows that the gate gave up by itself at the end of input instead of asking until the time
  // limit killed it.
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1);
  // This break is written by askConsent to standard output; the one that begins the refusal is
  // separate and goes to the error stream.
  EXPECT_EQ(r.out, noticeBlock() + "\n");
  EXPECT_EQ(r.err, refusal);
  EXPECT_FALSE(store().hasCookie());
  const auto afterInvalid = run("perhaps\n");
  EXPECT_EQ(afterInvalid.status, 1);
  EXPECT_EQ(afterInvalid.err, "Invalid input. Please enter 'yes' or 'no'\n" + refusal);
}

// A stored "no" refuses one run without a question and is removed by that same run. The next run
// therefore finds no cookie and asks, and the same input that was left unread the first time now
// passes the gate.
TEST_F(ConsentGate, StoredNoIsRemovedAndAskedAgainNextTime) {
  store().setCookie(app::Cookie{false, std::nullopt});
  const auto r = run("yes\n");  // not read: no question this time
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, refusal);
  EXPECT_FALSE(store().hasCookie());
  const auto next = run("yes\n");
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.out, noticeBlock() + "[gate passed]\n");
}

TEST_F(ConsentGate, StoredYesPassesWithoutWriting) {
  const auto token = app::ssl.encrypt("a.b.c", tracking_test::testSecret);
  store().setCookie(app::Cookie{true, token});
  // Time and content are both compared: the time shows a rewrite with identical bytes, the content
  // a change too quick for the file's timestamp to show.
  const auto before = std::filesystem::last_write_time(storeFile());
  std::ifstream in(storeFile(), std::ios::binary);
  const std::string bytesBefore{std::istreambuf_iterator<char>(in), {}};
  // With empty input any question would end in a refusal, so status 0 also shows that nothing was
  // asked.
  const auto r = run("");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[gate passed]\n");
  std::ifstream again(storeFile(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), bytesBefore);
  EXPECT_EQ(std::filesystem::last_write_time(storeFile()), before);
}

// The stored consent is a yes under version 0.9.0. If the gate honoured it, the run would pass
// with status 0 and no notice; instead the question appears and the "no" decides.
TEST_F(ConsentGate, StoreOfAnotherVersionAsksAgain) {
  // No handler has opened the store in this test, so its folder may not exist yet.
  std::filesystem::create_directories(storeFile().parent_path());
  const nlohmann::json record{{"versionStr", app::ssl.encrypt("0.9.0", tracking_test::testSecret)},
                              {"cookie", {{"consent", true}, {"token", nullptr}}},
                              {"gtcAcceptance", nullptr}};
  const auto b = nlohmann::json::to_bson(record);
  // The stream is a temporary that closes at the end of this statement, so the child sees the
  // complete record.
  std::ofstream(storeFile(), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  const auto r = run("no\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, noticeBlock());
}

TEST_F(ConsentGate, StoreErrorsReachTheCaller) {
  // run() would set the secret for the child, so the call is written out here. The fixture's guard
  // has also put the secret into this process's environment, hence the explicit unset.
  const auto r = mirovell::test::runProcess(TRACKING_CONSENT_PROBE, {},
                                            {.input = "yes\n",
                                             .environment = {{"XDG_DATA_HOME", (dir.path() / "data").string()},
                                                             {"XDG_CONFIG_HOME", dir.path().string()}},
                                             .unset = {"MIROVELL_CLIENT_SECRET"},
                                             .timeout = std::chrono::seconds(30)});
  EXPECT_EQ(r.status, 1);
  // A declined consent ends with status 1 too, so only the message shows that the settings error
  // got through to the probe's general handler.
  EXPECT_NE(r.err.find("(EE) An error occured: service settings: MIROVELL_CLIENT_SECRET is not set"),
            std::string::npos)
      << r.err;
}

}  // namespace
