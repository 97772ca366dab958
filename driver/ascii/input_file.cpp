#include "driver/ascii/input_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ext/stdio_filebuf.h>

#include "reader/base/unique_fd.hpp"

namespace ascii {
namespace {

// A stream that owns the buffer over the descriptor; the buffer closes the descriptor.
class FileStream final : public std::istream {
 public:
  explicit FileStream(int fd) : std::istream(nullptr), buffer_(fd, std::ios::in) { rdbuf(&buffer_); }
  // The buffer took the descriptor (and closes it).
  bool isOpen() const { return buffer_.is_open(); }

 private:
  __gnu_cxx::stdio_filebuf<char> buffer_;
};

// The longest the wait goes without looking at the flag; a signal ends the slice at once.
constexpr int waitSliceMs = 200;

// Until the FIFO has something to read or its writer went: a blocking open or read would restart
// after the signal handler and wait on.
bool waitForWriter(int fd, const std::atomic<bool>& cancelFlag, int& error) {
  for (;;) {
    if (cancelFlag.load()) throw InputCancelled();
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, waitSliceMs);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) {
      error = errno;
      return false;
    }
  }
}

}  // namespace

std::unique_ptr<std::istream> openInputFile(const std::filesystem::path& file, const std::atomic<bool>& cancelFlag,
                                            int& error) {
  error = 0;
  // Without waiting for a writer: Linux opens a FIFO for reading at once then.
  app::UniqueFd opened(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!opened) {
    error = errno;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(opened.get(), &st) != 0) {
    error = errno;
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
    return nullptr;
  }
  if (S_ISFIFO(st.st_mode) && !waitForWriter(opened.get(), cancelFlag, error)) return nullptr;
  const int flags = ::fcntl(opened.get(), F_GETFL);
  if (flags < 0 || ::fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
    error = errno;
    return nullptr;
  }
  auto stream = std::make_unique<FileStream>(opened.get());
  if (!stream->isOpen()) {
    error = errno != 0 ? errno : EIO;
    return nullptr;
  }
  (void)opened.release();  // the stream's buffer closes it
  return stream;
}

}  // namespace ascii
