/*
 * Turns a text and a passphrase into an AES-256-CBC record and back, and decodes base64 and the
 * first two parts of a JSON Web Token. Encryption draws a fresh salt, derives the key from it and
 * the passphrase, then draws a separate IV. Salt and IV travel with the ciphertext, so decryption
 * can derive the same key again. Failures of the cipher library end in opensslFatal, which throws,
 * while data that does not decrypt comes back as an empty optional.
 */
#include "tracking/cipher.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>
#include <memory>
#include <stdexcept>

namespace app {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free_all(b); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The record stores neither this count nor the key length, so changing either makes every record
// already written undecryptable.
constexpr int pbkdf2Iterations = 10000;
constexpr int keyLength = 32;
constexpr std::size_t blockSize = 16;

// Key bytes must not linger in freed heap memory.
struct KeyWipe {
  // A reference, so the guard must be declared after the key vector: locals are destroyed in
  // reverse order, and the wipe then runs before the memory is freed, also when an exception
  // unwinds.
  std::vector<std::uint8_t>& key;
  ~KeyWipe() { OPENSSL_cleanse(key.data(), key.size()); }
};

}  // namespace

std::vector<std::uint8_t> SSL::base64Decode_(std::string_view text) const {
  BIO* filter = BIO_new(BIO_f_base64());
  if (filter == nullptr) throw std::runtime_error("SSL::base64Decode_:Error during base64 decoding");
  BIO* source = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (source == nullptr) {
    // Nothing owns the filter until the chain is built, so this path frees it by hand.
    BIO_free(filter);
    throw std::runtime_error("SSL::base64Decode_:Error during base64 decoding");
  }
  // BIO_push returns the filter as head of the chain: reads through it come out decoded, and
  // freeing it frees the source too.
  std::unique_ptr<BIO, BioFree> chain(BIO_push(filter, source));
  // Without this flag the decoder expects line breaks in its input, which these texts do not have.
  BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
  // Read until the filter is drained: a payload longer than one buffer is still read whole.
  std::vector<std::uint8_t> out;
  std::uint8_t buffer[1024];
  for (;;) {
    const int n = BIO_read(chain.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (BIO_should_retry(chain.get())) continue;
      // An empty source reads as end of data on some versions and as -1 on others.
      if (out.empty() && text.empty()) break;
      throw std::runtime_error("SSL::base64Decode_:Error during base64 decoding");
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

// Base64url in tokens drops the padding that the decoder needs to see whole groups of four: "_-8"
// becomes "/+8=".
std::string SSL::base64UrlToBase64(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

std::pair<std::string, std::string> SSL::decodeJWT(std::string_view token) const {
  const auto first = token.find('.');
  if (first == std::string_view::npos) throw std::runtime_error("SSL::decodeJWT:Invalid JWT format");
  // Both dots are required. In "ab.cd.ef" they stand at 2 and 5, so the payload is the 2
  // characters from index 3.
  const auto second = token.find('.', first + 1);
  if (second == std::string_view::npos) throw std::runtime_error("SSL::decodeJWT:Invalid JWT format");
  auto part = [this](std::string_view p) {
    const auto bytes = base64Decode_(base64UrlToBase64(p));
    return std::string(bytes.begin(), bytes.end());
  };
  return {part(token.substr(0, first)), part(token.substr(first + 1, second - first - 1))};
}

// Sixteen bytes serve both as salt and as IV; the IV must be exactly one cipher block.
std::vector<std::uint8_t> SSL::randomBytes16() const {
  std::vector<std::uint8_t> bytes(16);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) opensslFatal();
  return bytes;
}

std::vector<std::uint8_t> SSL::deriveKey(std::string_view passphrase, const std::vector<std::uint8_t>& salt) const {
  std::vector<std::uint8_t> key(keyLength);
  if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt.data(),
                        static_cast<int>(salt.size()), pbkdf2Iterations, EVP_sha256(), keyLength,
                        key.data()) != 1)
    opensslFatal();
  return key;
}

EncryptedData SSL::encrypt(std::string_view text, std::string_view passphrase) const {
  EncryptedData data;
  data.salt = randomBytes16();
  auto key = deriveKey(passphrase, data.salt);
  KeyWipe wipe{key};
  data.iv = randomBytes16();
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) opensslFatal();
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), data.iv.data()) != 1) opensslFatal();
  // Padding adds 1 to 16 bytes, so one extra block is always enough: 20 bytes of text get a
  // 36-byte buffer, Update writes 16, Final writes 16, and the message is cut to 32.
  data.message.resize(text.size() + static_cast<std::size_t>(EVP_CIPHER_get_block_size(EVP_aes_256_cbc())));
  int written = 0;
  if (EVP_EncryptUpdate(ctx.get(), data.message.data(), &written,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) != 1)
    opensslFatal();
  int last = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), data.message.data() + written, &last) != 1) opensslFatal();
  data.message.resize(static_cast<std::size_t>(written + last));
  return data;
}

std::optional<std::string> SSL::decrypt(const EncryptedData& data, std::string_view passphrase) const {
  // The stored record is outside input: check the shapes before they reach the cipher,
  // which reads exactly 16 IV bytes whatever the vector holds.
  if (data.salt.size() != 16 || data.iv.size() != 16 || data.message.empty() ||
      data.message.size() % blockSize != 0)
    return std::nullopt;
  auto key = deriveKey(passphrase, data.salt);
  KeyWipe wipe{key};
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) opensslFatal();
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), data.iv.data()) != 1) opensslFatal();
  // Update holds back the last block until Final has checked its padding, so a 32-byte message may
  // give 16 bytes and then 4.
  std::string plain(data.message.size() + blockSize, '\0');
  int written = 0;
  int last = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  if (EVP_DecryptUpdate(ctx.get(), out, &written, data.message.data(), static_cast<int>(data.message.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + written, &last) != 1) {
    // A wrong passphrase or damaged ciphertext fails the padding check: not a library fault.
    ERR_clear_error();
    // Update may already have written decrypted blocks before the padding check failed.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  // The tail is wiped before the resize, while it still belongs to the string.
  OPENSSL_cleanse(plain.data() + written + last, plain.size() - static_cast<std::size_t>(written + last));
  plain.resize(static_cast<std::size_t>(written + last));
  return plain;
}

void SSL::opensslFatal() {
  // The same lines ERR_print_errors_fp writes, collected so that main decides where they go.
  std::string queue;
  ERR_print_errors_cb(
      [](const char* text, std::size_t length, void* user) {
        static_cast<std::string*>(user)->append(text, length);
        // A positive result makes OpenSSL go on to the next queued error; zero or less would stop
        // the listing.
        return 1;
      },
      &queue);
  throw OpenSslError(queue);
}

}  // namespace app
