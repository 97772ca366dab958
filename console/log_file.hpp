#pragma once
// The report file of `-l`: an output stream over a file that remembers why a write failed, so
// that a report lost to a full disk is an error naming the file and the system's reason instead
// of a run that looks complete.
#include <filesystem>
#include <memory>
#include <ostream>

namespace app {

class LogFile {
 public:
  // Creates or empties `path`; throws "main: cannot open the log file '<path>' for writing:
  // <reason>" when it cannot.
  explicit LogFile(const std::filesystem::path& path);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  std::ostream& stream();

  // Writes what is buffered and closes the file. Throws "The log file could not be written
  // completely. ('<path>': <reason>)" when any part of the report did not reach the file.
  void close();

 private:
  class Buffer;
  std::filesystem::path path_;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

}  // namespace app
