#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app {

// AES-256-CBC ciphertext with the PBKDF2 salt of its key and its IV.
struct EncryptedData {
  std::vector<std::uint8_t> message;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> iv;
  bool operator==(const EncryptedData&) const = default;
};

// A failure inside libcrypto itself (no context, a failing init or key derivation): the text is
// OpenSSL's error queue as ERR_print_errors_fp would print it. The programs' main functions
// print it on the error stream and end with status -1.
class OpenSslError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The few libcrypto operations of the tracking code. Stateless; lives in `app` because
// OpenSSL's own headers declare a global type named SSL.
class SSL {
 public:
  // Decodes standard base64 without line breaks, all of it.
  std::vector<std::uint8_t> base64Decode_(std::string_view text) const;
  // "-" -> "+", "_" -> "/", then "=" until the length is a multiple of 4.
  static std::string base64UrlToBase64(std::string_view text);
  // (header, payload) of a JSON Web Token; the signature is neither read nor checked.
  std::pair<std::string, std::string> decodeJWT(std::string_view token) const;

  // Random bytes, key derivation and encryption throw OpenSslError on an OpenSSL failure:
  // they fail only when the library itself is broken.
  std::vector<std::uint8_t> randomBytes16() const;
  std::vector<std::uint8_t> deriveKey(std::string_view passphrase, const std::vector<std::uint8_t>& salt) const;
  EncryptedData encrypt(std::string_view text, std::string_view passphrase) const;
  // None when the data does not decrypt under the passphrase (another secret, a damaged byte,
  // a salt or IV of the wrong length): the caller treats the value as unreadable.
  std::optional<std::string> decrypt(const EncryptedData& data, std::string_view passphrase) const;

  // Throws OpenSslError with the error queue (emptied by reading it).
  [[noreturn]] static void opensslFatal();
};

// The process's one cipher object.
inline const SSL ssl{};

}  // namespace app
