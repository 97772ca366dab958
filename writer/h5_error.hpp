#pragma once
// The cause of a failed HDF5 call, taken from HDF5's error stack, for the texts of our errors.
// HDF5's own printing of the stack is switched off where the exporter is set up.
#include <hdf5.h>

#include <string>

namespace halvor::io::h5 {

// Why the last HDF5 call failed: the system's message where HDF5 recorded one ("No space left on
// device", "Is a directory"), otherwise HDF5's innermost description with its major and minor
// message. Empty when the stack holds nothing.
std::string errorStackReason();

// The system's message where `text` holds HDF5's "errno = N, error message = '...'", else "".
std::string systemMessageIn(const std::string& text);

// The name of the file `object` (a file, group, dataset or attribute) belongs to; "" for others.
// Clears the error stack: read the reason first.
std::string fileNameOf(hid_t object);

// `text` followed by the file and the reason: "text (file 'NAME'): REASON", leaving out the
// parts that are empty.
std::string withCause(const std::string& text, const std::string& file, const std::string& reason);

// Throws std::runtime_error for a failed HDF5 call on an object of a file: `text`, the file and
// HDF5's reason.
[[noreturn]] void failAt(hid_t object, const std::string& text);

}  // namespace halvor::io::h5
