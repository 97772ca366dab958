#include "tracking/secure_buffer.hpp"

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "tracking/service_settings.hpp"
#include "tracking/warnings.hpp"

namespace app {

SecureBuffer::SecureBuffer() {
  void* p = ::mmap(nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error(fmt::format("SecureBuffer::mmap failed: {}", std::strerror(errno)));
  // Through the system call itself: AddressSanitizer replaces mlock with a no-op, and the
  // sanitizer build must keep the page locked too. A user whose locked-memory limit is too
  // small still runs: the page is then only kept out of dumps and wiped.
  locked_ = ::syscall(SYS_mlock, p, pageSize) == 0;
  if (!locked_) {
    const int err = errno;
    rlimit limit{};
    const auto bytes = ::getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? fmt::format("{} bytes", limit.rlim_cur)
                           : std::string("unknown");
    warn(fmt::format("SecureBuffer: the secret page could not be locked in memory (mlock: {}; locked-memory limit "
                     "{}, {} needed); it is still kept out of core dumps and wiped at exit",
                     std::strerror(err), bytes, pageSize));
  }
  // A core dump must not carry the secret or the token either; kernels without the advice
  // still have the non-dumpable process below, so a refusal here is not fatal.
  ::madvise(p, pageSize, MADV_DONTDUMP);
  // While the page holds secrets, no core dump at all: the login form, the answers of the
  // service and the library's own buffers pass through ordinary memory for a moment. This
  // also keeps other processes of the user from attaching to this one.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  page_ = static_cast<std::byte*>(p);
  arena_ = new std::pmr::monotonic_buffer_resource(page_ + arenaOffset, pageSize - arenaOffset,
                                                   std::pmr::null_memory_resource());
}

SecureBuffer::~SecureBuffer() {
  // OPENSSL_cleanse is a wipe the optimiser may not drop although the page is freed next.
  OPENSSL_cleanse(page_, pageSize);
  if (locked_) ::syscall(SYS_munlock, page_, pageSize);
  ::munmap(page_, pageSize);
  delete arena_;
  // The secrets are gone; tools that inspect the process at exit (leak checkers) work again.
  ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

SecureBuffer& SecureBuffer::instance() {
  // A function-local static: thread-safe creation, retried after a throw, destroyed at exit.
  static SecureBuffer buffer;
  return buffer;
}

std::pmr::memory_resource* SecureBuffer::resource() { return arena_; }

namespace {
std::mutex scratchMutex;
}  // namespace

SecretScratch::SecretScratch() : lock_(scratchMutex) {
  // Taken from the arena once and reused by every user, so repeated logins do not use it up.
  static std::byte* const area =
      static_cast<std::byte*>(SecureBuffer::instance().resource()->allocate(SecretScratch::size, 16));
  area_ = area;
  resource_.emplace(area_, size, std::pmr::null_memory_resource());
}

SecretScratch::~SecretScratch() {
  resource_.reset();
  OPENSSL_cleanse(area_, size);
}

namespace {

constexpr std::size_t scratchSize = maxSettingsFileSize + 1024;

struct Slots {
  bool tokenStored = false;
  char* secret;
  char* token;
  Slots() {
    auto& page = SecureBuffer::instance();
    secret = reinterpret_cast<char*>(page.data() + SecureBuffer::secretOffset);
    token = reinterpret_cast<char*>(page.data() + SecureBuffer::tokenOffset);
    // The secret is read through a fixed slice of the arena, reused by every attempt, so a
    // failed attempt (setting missing) does not use up the arena.
    static std::byte* const scratchArea = static_cast<std::byte*>(page.resource()->allocate(scratchSize, 16));
    std::pmr::monotonic_buffer_resource scratch(scratchArea, scratchSize, std::pmr::null_memory_resource());
    readClientSecret(std::span<char, clientSecretLength>(secret, clientSecretLength), &scratch);
  }
};

Slots& slots() {
  static Slots s;
  return s;
}

}  // namespace

void wipeText(std::string& text) {
  OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

std::string_view clientSecret() { return {slots().secret, clientSecretLength}; }

void storeToken(std::string_view token) {
  auto& s = slots();
  if (token.size() > SecureBuffer::maxTokenLength)
    throw std::length_error(fmt::format("storeToken: a token of {} characters does not fit its slot of {}",
                                        token.size(), SecureBuffer::maxTokenLength));
  if (token.find('\0') != std::string_view::npos)
    throw std::invalid_argument("storeToken: a token must not hold a zero byte");
  std::memcpy(s.token, token.data(), token.size());
  // Zero the rest of the slot so no tail of a longer earlier token stays behind.
  std::memset(s.token + token.size(), 0, SecureBuffer::maxTokenLength + 1 - token.size());
  s.tokenStored = true;
}

std::optional<std::string_view> cachedToken() {
  auto& s = slots();
  if (!s.tokenStored) return std::nullopt;
  return std::string_view(s.token);
}

}  // namespace app
