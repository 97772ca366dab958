#pragma once
// The report file of `-l`, or standard output: an output stream over a file descriptor that
// remembers why a write failed, so that a report lost to a full disk or a reader that went away
// is an error naming the file and the system's reason instead of a run that looks complete.
#include <filesystem>
#include <memory>
#include <ostream>

namespace app {

class LogFile {
 public:
  // Creates or empties `path`; throws "main: cannot open the log file '<path>' for writing:
  // <reason>" when it cannot.
  explicit LogFile(const std::filesystem::path& path);
  // The report on standard output (through a copy of its descriptor; what std::cout holds is
  // written first). close() throws "main: the report could not be written completely to standard
  // output: <reason>" instead.
  static std::unique_ptr<LogFile> standardOutput();
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  std::ostream& stream();

  // Writes what is buffered and closes the file. Throws "The log file could not be written
  // completely. ('<path>': <reason>)" when any part of the report did not reach the file.
  void close();

 private:
  class Buffer;
  struct StandardOutput {};
  explicit LogFile(StandardOutput);
  std::filesystem::path path_;  // empty: standard output
  bool lostBefore_ = false;     // std::cout did not take what it held
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

}  // namespace app
