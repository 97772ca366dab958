#pragma once
#include <cstddef>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// One 64 KiB page, locked in memory where the locked-memory limit allows (otherwise a warning
// goes to the warning sink and the program goes on), kept out of core dumps, that holds the client secret
// (44 bytes at offset 1031) and the current access token (zero-terminated at offset 2048).
// Its upper half is an arena that never falls back to the heap. The page is wiped, unlocked
// and unmapped at process exit. While it exists the process is not dumpable (PR_SET_DUMPABLE 0).
class SecureBuffer {
 public:
  static constexpr std::size_t pageSize = 65536;
  static constexpr std::size_t secretOffset = 1031;
  static constexpr std::size_t tokenOffset = 2048;
  static constexpr std::size_t arenaOffset = pageSize / 2;
  // The token and its terminator must end before the arena.
  static constexpr std::size_t maxTokenLength = arenaOffset - tokenOffset - 1;

  // Created on first use; a failed creation throws and the next call tries again.
  static SecureBuffer& instance();

  std::pmr::memory_resource* resource();
  std::byte* data() { return page_; }
  // Whether mlock succeeded.
  bool locked() const { return locked_; }

  SecureBuffer(const SecureBuffer&) = delete;
  SecureBuffer& operator=(const SecureBuffer&) = delete;
  ~SecureBuffer();

 private:
  SecureBuffer();
  std::byte* page_ = nullptr;
  std::pmr::monotonic_buffer_resource* arena_ = nullptr;
  bool locked_ = false;
};

// A fixed slice of the page's arena for texts that hold secrets for a moment (the login form):
// one user at a time (a second waits), never the heap, wiped when the scratch ends.
class SecretScratch {
 public:
  static constexpr std::size_t size = 8192;
  SecretScratch();
  ~SecretScratch();
  SecretScratch(const SecretScratch&) = delete;
  SecretScratch& operator=(const SecretScratch&) = delete;
  // Running out throws std::bad_alloc.
  std::pmr::memory_resource* resource() { return &*resource_; }

 private:
  std::unique_lock<std::mutex> lock_;
  std::byte* area_ = nullptr;
  std::optional<std::pmr::monotonic_buffer_resource> resource_;
};

// Overwrites every byte the text's buffer holds (its capacity) with zeros, then empties it.
void wipeText(std::string& text);

// The client secret's slot; the first use of any of these three places the secret there
// (from the service settings) and throws when it is missing or malformed.
std::string_view clientSecret();
// Refuses (std::length_error) a token longer than the slot, or one holding a zero byte, before
// anything is copied.
void storeToken(std::string_view token);
// None until a token was stored.
std::optional<std::string_view> cachedToken();

}  // namespace app
