#include "writer/h5_file_driver.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "writer/h5_error.hpp"

namespace halvor::io::h5 {

namespace {

// The driver's property: where the file reports.
struct DriverInfo {
  FileStatus* status;
};

// One open file. HDF5 fills `pub` and hands it back on every call: it must come first.
struct GuardedFile {
  H5FD_t pub;
  H5FD_t* inner = nullptr;  // the sec2 file doing the I/O
  int fd = -1;
  FileStatus* status = nullptr;
  std::uintmax_t sizeAtOpen = 0;
  int error = 0;  // errno of the first failure; from then on writes are dropped
  // The bytes below sizeAtOpen as they were at opening, for every range written over since:
  // start -> bytes, the ranges disjoint.
  std::map<haddr_t, std::vector<unsigned char>> saved;
};

// A call of sec2 through HDF5's interface is an API call of its own, which would print its
// failure when printing is on; the failure stays on the stack for the call that led here.
template <class Call>
auto quietly(Call call) {
  H5E_auto2_t function = nullptr;
  void* data = nullptr;
  H5Eget_auto2(H5E_DEFAULT, &function, &data);
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  auto result = call();
  H5Eset_auto2(H5E_DEFAULT, function, data);
  return result;
}

GuardedFile* guarded(H5FD_t* file) { return reinterpret_cast<GuardedFile*>(file); }
const GuardedFile* guarded(const H5FD_t* file) { return reinterpret_cast<const GuardedFile*>(file); }

// The driver's identifier and the access list to HDF5's own driver, made on first use under one
// lock: conversions on two threads would otherwise both make them (and keep one) or use one while
// the other replaces it. Closing the library (H5close) ends both; the driver's terminate callback,
// which the library calls then, forgets them, and the next use makes them anew. Asking
// H5Iis_valid instead would not do: the library hands the same numbers out again for other
// objects.
std::mutex registration;
std::atomic<hid_t> registeredDriver{H5I_INVALID_HID};
std::atomic<hid_t> sec2List{H5I_INVALID_HID};

herr_t forgetRegistration() {
  registeredDriver.store(H5I_INVALID_HID);
  sec2List.store(H5I_INVALID_HID);
  return 0;
}

hid_t sec2Access() {
  const std::lock_guard lock(registration);
  if (sec2List.load() < 0) {
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    if (fapl >= 0 && H5Pset_fapl_sec2(fapl) < 0) {
      H5Pclose(fapl);
      return H5I_INVALID_HID;
    }
    sec2List.store(fapl);
  }
  return sec2List.load();
}

// The errno of the failure HDF5 just recorded: sec2 names it in its text; errno itself may have
// been changed on the way back.
int recordedErrno(int fallback) {
  int found = 0;
  auto walk = [](unsigned, const H5E_error2_t* e, void* data) -> herr_t {
    const std::string text = e->desc ? e->desc : "";
    const auto at = text.find("errno = ");
    if (at != std::string::npos) *static_cast<int*>(data) = std::atoi(text.c_str() + at + 8);
    return 0;
  };
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, walk, &found);
  if (found > 0) return found;
  return fallback != 0 ? fallback : EIO;
}

// Records the failure and returns what HDF5 is told: the failure, unless the file is being closed.
herr_t recordFailure(GuardedFile& f, int error) {
  if (f.error == 0) f.error = error;
  if (f.status && f.status->error == 0) f.status->error = f.error;
  return f.status && f.status->closing ? 0 : -1;
}

bool readAll(int fd, haddr_t addr, unsigned char* out, size_t size) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(addr));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) {  // past the end: the file was shorter, the bytes were zeros
      std::fill(out, out + size, 0);
      return true;
    }
    out += got;
    addr += static_cast<haddr_t>(got);
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool writeAll(int fd, haddr_t addr, const unsigned char* in, size_t size) {
  while (size > 0) {
    const ssize_t put = ::pwrite(fd, in, size, static_cast<off_t>(addr));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    in += put;
    addr += static_cast<haddr_t>(put);
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Saves what [addr, addr + size) holds below the size at opening and has not been saved yet.
bool saveOriginal(GuardedFile& f, haddr_t addr, size_t size) {
  const haddr_t end = std::min<haddr_t>(addr + size, f.sizeAtOpen);
  haddr_t pos = addr;
  while (pos < end) {
    auto next = f.saved.upper_bound(pos);
    if (next != f.saved.begin()) {
      const auto before = std::prev(next);
      const haddr_t beforeEnd = before->first + before->second.size();
      if (beforeEnd > pos) {
        pos = beforeEnd;
        continue;
      }
    }
    const haddr_t gapEnd = next == f.saved.end() ? end : std::min<haddr_t>(end, next->first);
    std::vector<unsigned char> bytes(gapEnd - pos);
    if (!readAll(f.fd, pos, bytes.data(), bytes.size())) return false;
    f.saved.emplace(pos, std::move(bytes));
    pos = gapEnd;
  }
  return true;
}

// Puts the file back as it was at opening.
bool restore(GuardedFile& f) {
  bool ok = true;
  for (const auto& [addr, bytes] : f.saved) ok = writeAll(f.fd, addr, bytes.data(), bytes.size()) && ok;
  int r;
  do r = ::ftruncate(f.fd, static_cast<off_t>(f.sizeAtOpen));
  while (r < 0 && errno == EINTR);
  return ok && r == 0;
}

H5FD_t* openFile(const char* name, unsigned flags, hid_t fapl, haddr_t maxaddr) {
  const auto* info = static_cast<const DriverInfo*>(H5Pget_driver_info(fapl));
  H5FD_t* inner = quietly([&] { return H5FDopen(name, flags, sec2Access(), maxaddr); });
  if (!inner) return nullptr;  // sec2 has put its reason on the stack
  void* handle = nullptr;
  auto* f = new (std::nothrow) GuardedFile{};
  if (!f || H5FDget_vfd_handle(inner, sec2Access(), &handle) < 0 || !handle) {
    delete f;
    H5FDclose(inner);
    return nullptr;
  }
  f->inner = inner;
  f->fd = *static_cast<int*>(handle);
  f->sizeAtOpen = H5FDget_eof(inner, H5FD_MEM_DEFAULT);
  f->status = info ? info->status : nullptr;
  if (f->status && (flags & H5F_ACC_RDWR)) *f->status = FileStatus{false, 0, false, f->sizeAtOpen};
  return &f->pub;
}

herr_t closeFile(H5FD_t* file) {
  GuardedFile* f = guarded(file);
  if (f->error != 0) {
    const bool restored = restore(*f);
    if (f->status) f->status->restored = restored;
  }
  if (quietly([&] { return H5FDclose(f->inner); }) < 0) (void)recordFailure(*f, recordedErrno(errno));
  delete f;
  // Always done: a failed close would leave HDF5 holding the released file (see the header).
  return 0;
}

int compareFiles(const H5FD_t* a, const H5FD_t* b) { return H5FDcmp(guarded(a)->inner, guarded(b)->inner); }

herr_t query(const H5FD_t* file, unsigned long* flags) {
  if (!file) {
    // Asked before any file is open: sec2's features.
    *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE |
             H5FD_FEAT_AGGREGATE_SMALLDATA | H5FD_FEAT_POSIX_COMPAT_HANDLE | H5FD_FEAT_SUPPORTS_SWMR_IO |
             H5FD_FEAT_DEFAULT_VFD_COMPATIBLE;
    return 0;
  }
  return H5FDquery(guarded(file)->inner, flags) < 0 ? -1 : 0;
}

haddr_t getEoa(const H5FD_t* file, H5FD_mem_t type) { return H5FDget_eoa(guarded(file)->inner, type); }
herr_t setEoa(H5FD_t* file, H5FD_mem_t type, haddr_t addr) { return H5FDset_eoa(guarded(file)->inner, type, addr); }
haddr_t getEof(const H5FD_t* file, H5FD_mem_t type) { return H5FDget_eof(guarded(file)->inner, type); }

herr_t getHandle(H5FD_t* file, hid_t fapl, void** handle) {
  return H5FDget_vfd_handle(guarded(file)->inner, fapl, handle);
}

herr_t readBytes(H5FD_t* file, H5FD_mem_t type, hid_t dxpl, haddr_t addr, size_t size, void* buffer) {
  return H5FDread(guarded(file)->inner, type, dxpl, addr, size, buffer);
}

herr_t writeBytes(H5FD_t* file, H5FD_mem_t type, hid_t dxpl, haddr_t addr, size_t size, const void* buffer) {
  GuardedFile* f = guarded(file);
  if (f->error != 0) return 0;  // the file is put back at closing; nothing more reaches it
  if (!saveOriginal(*f, addr, size)) return recordFailure(*f, errno != 0 ? errno : EIO);
  if (quietly([&] { return H5FDwrite(f->inner, type, dxpl, addr, size, buffer); }) < 0) return recordFailure(*f, recordedErrno(errno));
  return 0;
}

herr_t truncateFile(H5FD_t* file, hid_t dxpl, hbool_t closing) {
  GuardedFile* f = guarded(file);
  if (f->error != 0) return 0;
  // sec2 cuts the file to the end of the allocated space: bytes the file had at opening beyond it
  // (space the library released in this session) are saved first.
  const haddr_t eoa = H5FDget_eoa(f->inner, H5FD_MEM_DEFAULT);
  if (eoa != HADDR_UNDEF && eoa < f->sizeAtOpen && !saveOriginal(*f, eoa, static_cast<size_t>(f->sizeAtOpen - eoa)))
    return recordFailure(*f, errno != 0 ? errno : EIO);
  if (quietly([&] { return H5FDtruncate(f->inner, dxpl, closing); }) < 0) return recordFailure(*f, recordedErrno(errno));
  return 0;
}

herr_t lockFile(H5FD_t* file, hbool_t rw) { return H5FDlock(guarded(file)->inner, rw); }
herr_t unlockFile(H5FD_t* file) { return H5FDunlock(guarded(file)->inner); }

// The class is HDF5 1.10's H5FD_class_t: later versions add members (a class version and value,
// vector and selection I/O, ctl, del) that a driver must set, and name some differently. Each
// member is named, so a member that was renamed or moved stops the build, and the version check
// stops it where members were added; moving to another HDF5 means checking the class against its
// H5FDdevelop.h (or H5FDpublic.h) and sec2's own class.
static_assert(H5_VERS_MAJOR == 1 && H5_VERS_MINOR == 10,
              "mirovell_guarded fills HDF5 1.10's H5FD_class_t: check its members against this HDF5's");

// Every layout-relevant entry as sec2 has it: the same features, free-list map, address limit and
// no driver information in the superblock, so the files do not differ from sec2's.
const H5FD_class_t driverClass = {
    .name = "mirovell_guarded",
    .maxaddr = (static_cast<haddr_t>(1) << (8 * sizeof(off_t) - 1)) - 1,
    .fc_degree = H5F_CLOSE_WEAK,
    .terminate = forgetRegistration,
    .sb_size = nullptr,
    .sb_encode = nullptr,
    .sb_decode = nullptr,
    .fapl_size = sizeof(DriverInfo),
    .fapl_get = nullptr,
    .fapl_copy = nullptr,  // the library copies the bytes
    .fapl_free = nullptr,
    .dxpl_size = 0,
    .dxpl_copy = nullptr,
    .dxpl_free = nullptr,
    .open = openFile,
    .close = closeFile,
    .cmp = compareFiles,
    .query = query,
    .get_type_map = nullptr,
    .alloc = nullptr,
    .free = nullptr,
    .get_eoa = getEoa,
    .set_eoa = setEoa,
    .get_eof = getEof,
    .get_handle = getHandle,
    .read = readBytes,
    .write = writeBytes,
    .flush = nullptr,  // sec2 has none
    .truncate = truncateFile,
    .lock = lockFile,
    .unlock = unlockFile,
    .fl_map = H5FD_FLMAP_DICHOTOMY,
};

hid_t driverId() {
  const std::lock_guard lock(registration);
  if (registeredDriver.load() < 0) registeredDriver.store(H5FDregister(&driverClass));
  return registeredDriver.load();
}

}  // namespace

H5Id guardedFileAccess(FileStatus& status) {
  status = FileStatus{};
  H5Id fapl = H5Id(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
  const DriverInfo info{&status};
  const hid_t driver = driverId();
  if (!fapl || driver < 0 || H5Pset_driver(fapl.get(), driver, &info) < 0)
    throw std::runtime_error(withCause("halvor::io::h5::Exporter::openFile_: cannot set up the file driver", "",
                                       errorStackReason()));
  return fapl;
}

}  // namespace halvor::io::h5
