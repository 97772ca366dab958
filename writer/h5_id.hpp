#pragma once
// Owner of one HDF5 identifier. The normal path closes explicitly and a failed close throws the
// caller's text with the object's file and HDF5's reason; the destructor only closes on error
// paths and never throws.
#include <hdf5.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "writer/h5_error.hpp"

namespace halvor::io::h5 {

class H5Id {
 public:
  using Closer = herr_t (*)(hid_t);

  H5Id() = default;
  H5Id(hid_t id, Closer close) : id_(id), close_(close) {}
  H5Id(H5Id&& o) noexcept : id_(std::exchange(o.id_, H5I_INVALID_HID)), close_(o.close_) {}
  H5Id& operator=(H5Id&& o) noexcept {
    if (this != &o) {
      release();
      id_ = std::exchange(o.id_, H5I_INVALID_HID);
      close_ = o.close_;
    }
    return *this;
  }
  H5Id(const H5Id&) = delete;
  H5Id& operator=(const H5Id&) = delete;
  ~H5Id() { release(); }

  hid_t get() const { return id_; }
  bool valid() const { return id_ >= 0; }
  explicit operator bool() const { return valid(); }

  void close(const std::string& failureText) {
    if (id_ < 0) return;
    // Named first: a failed close releases the identifier all the same.
    const std::string file = fileNameOf(id_);
    if (close_(std::exchange(id_, H5I_INVALID_HID)) < 0)
      throw std::runtime_error(withCause(failureText, file, errorStackReason()));
  }

 private:
  void release() noexcept {
    if (id_ >= 0 && close_) close_(id_);
    id_ = H5I_INVALID_HID;
  }

  hid_t id_ = H5I_INVALID_HID;
  Closer close_ = nullptr;
};

inline H5Id fileId(hid_t id) { return H5Id(id, H5Fclose); }
inline H5Id groupId(hid_t id) { return H5Id(id, H5Gclose); }
inline H5Id datasetId(hid_t id) { return H5Id(id, H5Dclose); }
inline H5Id spaceId(hid_t id) { return H5Id(id, H5Sclose); }
inline H5Id attributeId(hid_t id) { return H5Id(id, H5Aclose); }
inline H5Id typeId(hid_t id) { return H5Id(id, H5Tclose); }

}  // namespace halvor::io::h5
