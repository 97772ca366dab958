#pragma once
// Raw byte access to the files of a d3plot family.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace d3plot {

// ZERO-FILLING reader: count bytes from the start of the file; bytes that cannot be read (a
// missing or short file) stay zero. Only the control-word read relies on this: a short root
// file then fails the plausibility test instead of the read.
std::vector<std::byte> readFileBytes(const std::filesystem::path& path, std::uint64_t count);

// ZERO-FILLING reader: count bytes from byte offset (64-bit, so sections beyond 2 GiB are
// addressed); bytes past the end of the file stay zero. Section readers use readFileSection.
std::vector<std::byte> readFileBytesAt(const std::filesystem::path& path, std::int64_t offset,
                                       std::int64_t count);

// Checked reader: count bytes from byte offset. Fails, naming the section, the file and the
// sizes, when the file does not open or the range does not lie inside the file; nothing is
// allocated before the range is known to fit.
std::vector<std::byte> readFileSection(const std::filesystem::path& path, std::int64_t offset,
                                       std::int64_t count, const std::string& section);

// The check of readFileSection alone: fails as it does when the range does not lie inside the
// file, for readers that reserve room for a section before reading it in parts.
void checkFileSection(const std::filesystem::path& path, std::int64_t offset, std::int64_t count,
                      const std::string& section);

// The file opened for binary reading. A file that does not open fails with `failure`, then the
// path in single quotes and the system's reason: "<failure> '<path>': No such file or directory".
std::ifstream openForReading(const std::filesystem::path& path, const std::string& failure);

// The system's reason why `path` did not open, from the errno value the failed open left (0 when
// it left none: then from the file's status).
std::string openFailureReason(const std::filesystem::path& path, int error);

// Size of a file in bytes; fails with a text naming the file.
std::uint64_t fileSizeOf(const std::filesystem::path& path);

}  // namespace d3plot
