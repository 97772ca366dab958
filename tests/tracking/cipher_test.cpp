#include "tracking/cipher.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "tracking_test_support.hpp"
#include "tests/support/case_names.hpp"

namespace {

TRACKING_TEST_PRINT_ROWS_BY_NAME

using app::ssl;
using app::SSL;

struct UrlCase {
  std::string in;
  std::string out;
};
void PrintTo(const UrlCase& c, std::ostream* os) { *os << '"' << c.in << '"'; }
class Base64Url : public ::testing::TestWithParam<UrlCase> {};

TEST_P(Base64Url, ReplacesMarksAndPads) { EXPECT_EQ(SSL::base64UrlToBase64(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Cipher, Base64Url,
                         ::testing::Values(UrlCase{"ab", "ab=="}, UrlCase{"abc", "abc="}, UrlCase{"abcd", "abcd"},
                                           UrlCase{"a-_b", "a+/b"}, UrlCase{"-_", "+/=="}, UrlCase{"", ""}),
                         [](const auto& info) { return mirovell::test::caseName(info.param.in); });

TEST(Cipher, DecodesBase64) {
  const auto bytes = ssl.base64Decode_("aGVsbG8gd29ybGQ=");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello world");
  EXPECT_TRUE(ssl.base64Decode_("").empty());
}

TEST(Cipher, DecodesWholePayloadBeyondOneKilobyte) {
  // A payload of 3000 bytes: the first 1,024 bytes alone would be cut inside the JSON.
  nlohmann::json payload{{"exp", 123}, {"pad", std::string(3000, 'x')}};
  const auto token = tracking_test::makeJwt(payload);
  const auto [header, body] = ssl.decodeJWT(token);
  EXPECT_EQ(header, R"({"alg":"HS256","typ":"JWT"})");
  EXPECT_EQ(body, payload.dump());
}

TEST(Cipher, DecodeJwtNeedsTwoDots) {
  try {
    (void)ssl.decodeJWT("abc.def");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "SSL::decodeJWT:Invalid JWT format");
  }
  EXPECT_THROW((void)ssl.decodeJWT("nodots"), std::runtime_error);
}

TEST(Cipher, DecodeJwtIgnoresEmptySignature) {
  const auto token = tracking_test::base64Url("{}") + "." + tracking_test::base64Url(R"({"exp":5})") + ".";
  const auto [header, body] = ssl.decodeJWT(token);
  EXPECT_EQ(header, "{}");
  EXPECT_EQ(body, R"({"exp":5})");
}

TEST(Cipher, EncryptionIsSaltedAndPadded) {
  const auto a = ssl.encrypt("0.10.0", tracking_test::testSecret);
  const auto b = ssl.encrypt("0.10.0", tracking_test::testSecret);
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.iv, b.iv);
  EXPECT_NE(a.message, b.message);
  EXPECT_EQ(a.salt.size(), 16u);
  EXPECT_EQ(a.iv.size(), 16u);
  EXPECT_EQ(a.message.size(), 16u);
  EXPECT_EQ(ssl.encrypt("0123456789abcdef", tracking_test::testSecret).message.size(), 32u);
  EXPECT_EQ(ssl.encrypt("", tracking_test::testSecret).message.size(), 16u);
}

TEST(Cipher, RoundTrips) {
  const std::string text = "a token \xc3\xa4 with some length to span blocks .................";
  const auto data = ssl.encrypt(text, tracking_test::testSecret);
  EXPECT_EQ(ssl.decrypt(data, tracking_test::testSecret), text);
}

// A wrong key gives valid padding by chance about once in 256 tries, so the check is that the
// text never comes back, and that a refusal is a value, not the end of the process.
TEST(Cipher, WrongPassphraseNeverGivesTheText) {
  int refused = 0;
  for (int i = 0; i < 8; ++i) {
    const auto data = ssl.encrypt("0.10.0", tracking_test::testSecret);
    const auto plain = ssl.decrypt(data, "another secret of forty-four characters.....");
    EXPECT_NE(plain, std::optional<std::string>("0.10.0"));
    refused += !plain.has_value();
  }
  EXPECT_GT(refused, 0);
}

struct Damage {
  const char* name;
  void (*apply)(app::EncryptedData&);
  bool alwaysRefused;  // false: a random key or block, which pads validly by chance
};
class DamagedCiphertext : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedCiphertext, IsNoValueAndDoesNotEndTheProcess) {
  auto data = ssl.encrypt("0.10.0", tracking_test::testSecret);
  GetParam().apply(data);
  const auto plain = ssl.decrypt(data, tracking_test::testSecret);
  if (GetParam().alwaysRefused) EXPECT_EQ(plain, std::nullopt);
  else EXPECT_NE(plain, std::optional<std::string>("0.10.0"));
  // The refused value leaves nothing in OpenSSL's error queue for the next operation.
  EXPECT_EQ(ssl.decrypt(ssl.encrypt("x", tracking_test::testSecret), tracking_test::testSecret), "x");
}

INSTANTIATE_TEST_SUITE_P(
    Cipher, DamagedCiphertext,
    ::testing::Values(Damage{"last_byte", [](app::EncryptedData& d) { d.message.back() ^= 0x5a; }, false},
                      Damage{"salt", [](app::EncryptedData& d) { d.salt[0] ^= 1; }, false},
                      Damage{"short_iv", [](app::EncryptedData& d) { d.iv.resize(4); }, true},
                      Damage{"long_salt", [](app::EncryptedData& d) { d.salt.push_back(0); }, true},
                      Damage{"empty_message", [](app::EncryptedData& d) { d.message.clear(); }, true},
                      Damage{"partial_block", [](app::EncryptedData& d) { d.message.pop_back(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A libcrypto failure is an exception carrying the error queue; the programs' main functions
// print it and end with status -1 (the console test runs that end of it).
TEST(Cipher, OpensslFailureThrowsTheErrorQueue) {
  ERR_raise_data(ERR_LIB_EVP, EVP_R_BAD_DECRYPT, "probe %d", 7);
  try {
    SSL::opensslFatal();
    FAIL() << "no exception";
  } catch (const app::OpenSslError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("bad decrypt"), std::string::npos) << text;
    EXPECT_NE(text.find("probe 7"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
  }
  EXPECT_EQ(ERR_peek_error(), 0u);  // the queue was read, not left for the next operation
}

}  // namespace
