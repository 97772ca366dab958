/*
 * Reads byte ranges of files in two styles: the zero-filling readers ignore a failed open or a
 * short read, while the checked path turns either into an exception. There fileSizeOf feeds
 * checkFileSection, which must pass before readFileSection allocates its buffer. Both styles share
 * readInto, which needs a freshly opened stream. No state is kept between calls.
 */
#include "reader/file_bytes.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace d3plot {
namespace {

// Reads up to buffer.size() bytes at offset; returns how many were read.
std::size_t readInto(std::ifstream& in, std::int64_t offset, std::vector<std::byte>& buffer) {
  // A newly opened stream already stands at byte 0, so only a positive offset needs a seek; a
  // failed seek leaves the buffer as the caller filled it.
  if (offset > 0) {
    in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!in) return 0;
  }
  in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
  // A short file makes read() fail but keeps what was stored; gcount() gives that number, such as
  // 60 for 100 bytes asked of a 60-byte file.
  return static_cast<std::size_t>(in.gcount());
}

}  // namespace

std::string openFailureReason(const std::filesystem::path& path, int error) {
  std::string reason = error != 0 ? std::strerror(error) : "";
  if (reason.empty()) {
    // The error_code overload reports through ec instead of throwing, so the caller's own message
    // survives.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    reason = ec ? ec.message() : !std::filesystem::exists(status) ? "No such file or directory" : "cannot be opened";
  }
  return reason;
}

std::ifstream openForReading(const std::filesystem::path& path, const std::string& failure) {
  // Clears a value left by an earlier call, which could otherwise be reported as the reason of
  // this open.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (in) return in;
  // The reason of the failed open(2), taken before anything else can change errno.
  const int error = errno;
  throw std::runtime_error(failure + " '" + path.string() + "': " + openFailureReason(path, error));
}

std::vector<std::byte> readFileBytes(const std::filesystem::path& path, std::uint64_t count) {
  std::vector<std::byte> buffer(count, std::byte{0});
  std::ifstream in(path, std::ios::binary);
  if (in) readInto(in, 0, buffer);
  return buffer;
}

std::vector<std::byte> readFileBytesAt(const std::filesystem::path& path, std::int64_t offset,
                                       std::int64_t count) {
  // Tested before the cast below, where -1 would become an enormous size.
  if (offset < 0 || count < 0) {
    throw std::invalid_argument("d3plot::readFileBytesAt: negative offset " + std::to_string(offset) +
                                " or count " + std::to_string(count) + " for '" + path.string() + "'");
  }
  std::vector<std::byte> buffer(static_cast<std::size_t>(count), std::byte{0});
  std::ifstream in(path, std::ios::binary);
  if (in) readInto(in, offset, buffer);
  return buffer;
}

std::uint64_t fileSizeOf(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // On error file_size returns the largest uintmax_t value, so ec must be tested before size is
  // used.
  if (ec) {
    throw std::runtime_error("d3plot::fileSizeOf: cannot get the size of '" + path.string() +
                             "': " + ec.message());
  }
  return size;
}

void checkFileSection(const std::filesystem::path& path, std::int64_t offset, std::int64_t count,
                      const std::string& section) {
  const std::uint64_t size = fileSizeOf(path);
  // The offset is compared first so that size - offset cannot wrap. With 100 bytes, offset 90 and
  // count 20 fail because 20 > 10, while offset 100 with count 0 passes.
  if (offset < 0 || count < 0 || static_cast<std::uint64_t>(offset) > size ||
      static_cast<std::uint64_t>(count) > size - static_cast<std::uint64_t>(offset)) {
    // The end is printed without overflowing whatever a corrupt count holds.
    const std::string end = offset >= 0 && count >= 0
                                ? std::to_string(static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(count))
                                : std::to_string(offset) + " + " + std::to_string(count);
    throw std::runtime_error("d3plot::readFileSection: " + section + " needs bytes " + std::to_string(offset) +
                             " to " + end + " of '" + path.string() + "', but the file has " +
                             std::to_string(size) + " bytes");
  }
}

std::vector<std::byte> readFileSection(const std::filesystem::path& path, std::int64_t offset,
                                       std::int64_t count, const std::string& section) {
  checkFileSection(path, offset, count, section);
  std::vector<std::byte> buffer(static_cast<std::size_t>(count));
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    throw std::runtime_error("d3plot::readFileSection: cannot open '" + path.string() + "' to read " + section +
                             ": " + openFailureReason(path, error));
  }
  // The size was taken before this open, so the file may have shrunk since; a zero count compares
  // 0 with 0 and gives an empty result.
  if (readInto(in, offset, buffer) != buffer.size()) {
    throw std::runtime_error("d3plot::readFileSection: short read of " + section + " from '" +
                             path.string() + "'");
  }
  return buffer;
}

}  // namespace d3plot
