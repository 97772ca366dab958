#include "console/log_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "reader/base/unique_fd.hpp"

namespace app {

// Collects the report and writes it to the file descriptor on every flush or when full. The
// first failed write is kept with its errno; everything after it is refused, so the stream goes
// bad and nothing is written past a gap.
class LogFile::Buffer final : public std::streambuf {
 public:
  explicit Buffer(UniqueFd fd) : fd_(std::move(fd)), bytes_(64 * 1024) {
    setp(bytes_.data(), bytes_.data() + bytes_.size());
  }

  // An error path ends the report here: what was buffered still reaches the file.
  ~Buffer() override { drain(); }

  // Flushes and closes; the errno of the first failure, 0 when all of it was written.
  int close() {
    drain();
    if (fd_ && ::close(fd_.release()) != 0 && error_ == 0) error_ = errno;
    return error_;
  }

 protected:
  int_type overflow(int_type ch) override {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    return ch;
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const char* at = pbase();
    const char* const end = pptr();
    while (fd_ && error_ == 0 && at < end) {
      const ssize_t n = ::write(fd_.get(), at, static_cast<std::size_t>(end - at));
      if (n > 0) {
        at += n;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A standard output another program set non-blocking (a full pipe): wait until it takes more.
        pollfd ready{fd_.get(), POLLOUT, 0};
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR) error_ = errno;
      } else {
        error_ = n < 0 ? errno : ENOSPC;  // a write of nothing: the device took no more
      }
    }
    setp(bytes_.data(), bytes_.data() + bytes_.size());
    return error_ == 0;
  }

  UniqueFd fd_;
  std::vector<char> bytes_;
  int error_ = 0;
};

LogFile::LogFile(const std::filesystem::path& path) : path_(path) {
  // Opened without waiting: a FIFO nobody reads is refused ("No such device or address") instead
  // of holding the run at its start; the writes themselves wait as usual.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666));
  const int flags = fd ? ::fcntl(fd.get(), F_GETFL) : -1;
  if (!fd || flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0)
    throw std::runtime_error("main: cannot open the log file '" + path.string() + "' for writing: " +
                             std::strerror(errno));
  buffer_ = std::make_unique<Buffer>(std::move(fd));
  stream_ = std::make_unique<std::ostream>(buffer_.get());
}

LogFile::LogFile(StandardOutput) {
  // A copy that closes on exec; closing it checks the last writes without closing the process's own.
  UniqueFd fd(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
  if (!fd)
    throw std::runtime_error(std::string("main: the report could not be written completely to standard output: ") +
                             std::strerror(errno));
  buffer_ = std::make_unique<Buffer>(std::move(fd));
  stream_ = std::make_unique<std::ostream>(buffer_.get());
  // What the program printed before (the consent question) goes first; a part of it lost there
  // is a report lost as well.
  lostBefore_ = !std::cout.flush();
}

std::unique_ptr<LogFile> LogFile::standardOutput() { return std::unique_ptr<LogFile>(new LogFile(StandardOutput{})); }

LogFile::~LogFile() = default;

std::ostream& LogFile::stream() { return *stream_; }

void LogFile::close() {
  const bool bad = !stream_->flush();
  const int error = buffer_->close();
  if (error == 0 && !bad && !lostBefore_) return;
  // Lost only before this stream took over, where std::cout keeps no reason: none is given.
  if (path_.empty())
    throw std::runtime_error(std::string("main: the report could not be written completely to standard output") +
                             (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
  throw std::runtime_error("The log file could not be written completely. ('" + path_.string() +
                           "': " + std::strerror(error != 0 ? error : EIO) + ")");
}

}  // namespace app
