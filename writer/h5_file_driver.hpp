#pragma once
// The file driver every HDF5 file of the exporter is opened with: HDF5's own POSIX driver (sec2)
// underneath, so the files are the same byte for byte, with two additions for a write that fails
// (a full disk, a file-size limit):
//
// - After the first failed write or truncation every further write is dropped and reported as
//   done. HDF5 1.10 keeps a file's identifier after a close that failed, with the file's memory
//   already released, and closes it again when the library ends: a crash at exit. Closing the
//   file after a failure therefore always succeeds.
// - The file is put back as it was when it was opened: the bytes it had then that were written
//   over are saved before the first write over them and restored, and the file is cut to its size
//   at opening. A step whose writing failed leaves the steps before it readable, instead of a file
//   whose metadata points at blocks that were never written.
//
// What happened is reported in a FileStatus the caller owns.
#include <hdf5.h>

#include <cstdint>

#include "writer/h5_id.hpp"

namespace halvor::io::h5 {

struct FileStatus {
  // Set by the caller around the file's close: a failure met there is recorded and reported to
  // HDF5 as done, so that the close completes (see above).
  bool closing = false;
  int error = 0;                 // errno of the first failed write, truncation or close; 0: none
  bool restored = false;         // after a failure: the file is back as it was when it was opened
  std::uintmax_t sizeAtOpen = 0;  // the file's size when it was opened (0 for a created file)
};

// A file-access property list for the driver; `status` must outlive every file opened with it and
// is reset when a file is opened.
H5Id guardedFileAccess(FileStatus& status);

}  // namespace halvor::io::h5
