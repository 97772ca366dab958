#pragma once
#include <cstdint>
#include <optional>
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

  // Random bytes, key derivation and encryption end the process on an OpenSSL failure:
  // they fail only when the library itself is broken.
  std::vector<std::uint8_t> randomBytes16() const;
  std::vector<std::uint8_t> deriveKey(std::string_view passphrase, const std::vector<std::uint8_t>& salt) const;
  EncryptedData encrypt(std::string_view text, std::string_view passphrase) const;
  // None when the data does not decrypt under the passphrase (another secret, a damaged byte,
  // a salt or IV of the wrong length): the caller treats the value as unreadable.
  std::optional<std::string> decrypt(const EncryptedData& data, std::string_view passphrase) const;

  [[noreturn]] static void opensslFatal();
};

// The process's one cipher object.
inline const SSL ssl{};

}  // namespace app
