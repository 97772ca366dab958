#pragma once
// The add-on's input files (the parameter file and the spcforc file), opened so that a FIFO does
// not hold the run for ever: a FIFO nobody writes to is waited on in short slices that look at the
// run's cancellation flag, which the first Ctrl-C, `kill` or closed terminal sets.
#include <atomic>
#include <filesystem>
#include <istream>
#include <memory>
#include <stdexcept>

namespace ascii {

// The run's flag ended a wait for an input file: the run stops as at any other point ("Cancelled").
class InputCancelled : public std::runtime_error {
 public:
  InputCancelled() : std::runtime_error("Cancelled") {}
};

// Opens `file` for reading. A FIFO (also a pipe given as /dev/fd/N, as `<(...)` does) is waited on
// until a writer has written or gone, and reads then as a file would; a set `cancelFlag` ends the
// wait with InputCancelled. Returns no stream, with `error` set to the errno, when the file does not
// open or is a folder (EISDIR).
std::unique_ptr<std::istream> openInputFile(const std::filesystem::path& file, const std::atomic<bool>& cancelFlag,
                                            int& error);

}  // namespace ascii
