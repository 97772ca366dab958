#include "writer/h5_exporter.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "mirovell/build_settings.hpp"
#include "writer/h5_error.hpp"
#include "writer/h5_file_driver.hpp"
#include "writer/text.hpp"

namespace halvor::io::h5 {

namespace {

using kvbase::grid::ElementType;

struct XdmfCode {
  ElementType type;
  int code;  // 0: XDMF 2 has no mixed-topology code for the type
};
// Indexed by the element type code.
constexpr std::array xdmfCodes{
    XdmfCode{ElementType::Point, 1},      XdmfCode{ElementType::Segment2, 2},  XdmfCode{ElementType::Segment3, 34},
    XdmfCode{ElementType::Segment4, 0},   XdmfCode{ElementType::Tria3, 4},     XdmfCode{ElementType::Tria6, 36},
    XdmfCode{ElementType::Tria10, 0},     XdmfCode{ElementType::Quad4, 5},     XdmfCode{ElementType::Quad8, 37},
    XdmfCode{ElementType::Quad9, 35},     XdmfCode{ElementType::Quad16, 0},    XdmfCode{ElementType::Tetra4, 6},
    XdmfCode{ElementType::Tetra10, 38},   XdmfCode{ElementType::Hexa8, 9},     XdmfCode{ElementType::Hexa20, 48},
    XdmfCode{ElementType::Prism6, 8},     XdmfCode{ElementType::Prism15, 40},  XdmfCode{ElementType::Pyramid5, 7},
    XdmfCode{ElementType::Pyramid13, 39},
};
static_assert(xdmfCodes.size() == kvbase::grid::elementInfo.size());

struct StorageDescription {
  int components;
  const char* text;
};
// The six tensor components are stored in the solver's order XX, YY, ZZ, XY, YZ, ZX.
constexpr std::array storageDescriptions{
    StorageDescription{3, "[V_X, V_Y, V_Z]"},
    StorageDescription{6, "[T_XX T_YY T_ZZ T_XY T_YZ T_ZX]"},
    StorageDescription{9, "[T_XX T_XY T_XZ T_YX T_YY T_YZ T_ZX T_ZY T_ZZ]"},
};

// Files claimed by live exporters of this process: two exporters on one file would truncate
// each other's output.
struct Registry {
  std::mutex mutex;
  std::map<std::filesystem::path, const Exporter*> owners;
};
Registry& registry() {
  static Registry r;
  return r;
}

std::filesystem::path registryKey(const std::filesystem::path& name) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(name, ec);
  if (ec) return name.lexically_normal();
  auto canon = std::filesystem::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : canon;
}

void fail(const std::string& text) { throw std::runtime_error(text); }

// `name` in `loc` as a link to the object at `objectPath`: a soft link when all steps share one file,
// otherwise an external link into the step file `objectFile`.
void createLink(hid_t loc, const std::string& name, bool singleFile, const std::string& objectFile,
                const std::string& objectPath, const std::string& softFailure, const std::string& externalFailure) {
  const herr_t status =
      singleFile ? H5Lcreate_soft(objectPath.c_str(), loc, name.c_str(), H5P_DEFAULT, H5P_DEFAULT)
                 : H5Lcreate_external(objectFile.c_str(), objectPath.c_str(), loc, name.c_str(), H5P_DEFAULT,
                                      H5P_DEFAULT);
  if (status < 0) failAt(loc, singleFile ? softFailure : externalFailure);
}

// Opens `name` below `loc`, creating it when absent.
H5Id openOrCreateGroup(hid_t loc, const std::string& name, const std::string& existsFailure,
                       const std::string& createFailure) {
  htri_t exists = H5Lexists(loc, name.c_str(), H5P_DEFAULT);
  if (exists < 0) failAt(loc, existsFailure);
  H5Id group = groupId(exists > 0 ? H5Gopen2(loc, name.c_str(), H5P_DEFAULT)
                                  : H5Gcreate2(loc, name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  if (!group) failAt(loc, createFailure);
  return group;
}

void writeTimeAttribute_(hid_t group, double time) {
  htri_t exists = H5Aexists(group, "Time");
  if (exists < 0) failAt(group, "halvor::io::h5::Exporter:writeTimeAttribute_: H5Aexists has thrown an error");
  if (exists > 0) return;  // the first time written for a step group stays
  const std::string where = "halvor::io::h5::Exporter::writeTimeAttribute_:";
  hsize_t dims[1] = {1};
  H5Id space = spaceId(H5Screate_simple(1, dims, nullptr));
  if (!space) failAt(group, where + " Cannot create dataspace");
  H5Id attr = attributeId(H5Acreate2(group, "Time", H5T_IEEE_F64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT));
  if (!attr) failAt(group, where + " Cannot create attribute");
  if (H5Awrite(attr.get(), H5T_NATIVE_DOUBLE, &time) < 0) failAt(group, where + " Cannot write attribute");
  attr.close(where + " Cannot close attribute");
  space.close(where + " Cannot close dataspace");
}

// Splits a dataset path at "/"; a leading separator gives no component.
std::vector<std::string> splitPath(const std::string& p) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : p) {
    if (c == '/') {
      if (!cur.empty()) parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return parts;
}

// Opens or creates every group of `parts` but the last, starting at `file`.
std::vector<H5Id> openGroupChain(hid_t file, const std::vector<std::string>& parts, const std::string& where) {
  std::vector<H5Id> stack;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    hid_t loc = stack.empty() ? file : stack.back().get();
    std::string failure = where + "Cannot process directory '" + parts[i] + "'.";
    stack.push_back(openOrCreateGroup(loc, parts[i], failure, failure));
  }
  return stack;
}

void closeGroupChain(std::vector<H5Id>& stack, const std::string& where) {
  while (!stack.empty()) {
    std::string level = std::to_string(stack.size() - 1);
    stack.back().close(where + "Cannot close group at level '" + level + "'.");
    stack.pop_back();
  }
}

std::string unexpressibleText(uint64_t type) {
  return "halvor::io::h5::Exporter::vtuType_:: Unknown element type '" + std::string(kvbase::grid::elementName(type)) +
         "'!";
}

std::vector<uint64_t> connectivityStream(const kvbase::grid::GridProxy& g) {
  const uint64_t n = kvbase::grid::mixedConnectivitySize(g);
  std::vector<uint64_t> stream;
  stream.reserve(n);
  for (uint64_t i = 0; i < g.numElements; ++i) {
    const uint64_t type = kvbase::grid::elementType(i, g);
    const int code = xdmfElementCode(type);
    if (code == 0) fail(unexpressibleText(type));
    auto nodes = kvbase::grid::elementNodes(i, g);
    stream.push_back(static_cast<uint64_t>(code));
    if (kvbase::grid::carriesNodeCount(type)) stream.push_back(nodes.size());
    for (int64_t node : nodes) {
      if (node < 0 || static_cast<uint64_t>(node) >= g.numNodes)
        fail("halvor::io::h5::Exporter::writeConnectivity_: element " + std::to_string(i) + " refers to node " +
             std::to_string(node) + ", but the grid has " + std::to_string(g.numNodes) + " nodes");
      stream.push_back(static_cast<uint64_t>(node));
    }
  }
  return stream;
}

void writeConnectivity_(hid_t group, const std::vector<uint64_t>& stream) {
  hsize_t dims[1] = {stream.size()};
  H5Id space = spaceId(H5Screate_simple(1, dims, nullptr));
  H5Id set = datasetId(space ? H5Dcreate2(group, "connectivity", H5T_STD_U64LE, space.get(), H5P_DEFAULT,
                                          H5P_DEFAULT, H5P_DEFAULT)
                             : H5I_INVALID_HID);
  if (!set || H5Dwrite(set.get(), H5T_NATIVE_ULLONG, H5S_ALL, H5S_ALL, H5P_DEFAULT, stream.data()) < 0)
    failAt(group, "h5::Exporter::writeConnectivity_: Cannot write connectivity");
  set.close("h5::Exporter::writeConnectivity_: Cannot close connectivity");
  space.close("h5::Exporter::writeConnectivity_: Cannot close dataspace");
}

void writeCoordinates_(hid_t group, const kvbase::grid::GridProxy& g) {
  const uint64_t m = g.numNodes;
  const double* data = g.coordinates;
  std::vector<double> padded;
  if (g.numDim != 3) {
    // Models of fewer dimensions get zero in the missing columns.
    padded.assign(m * 3, 0.0);
    const uint64_t d = std::min<uint64_t>(g.numDim, 3);
    for (uint64_t j = 0; j < m; ++j)
      for (uint64_t k = 0; k < d; ++k) padded[j * 3 + k] = g.coordinates[j * g.numDim + k];
    data = padded.data();
  }
  hsize_t dims[2] = {m, 3};
  H5Id space = spaceId(H5Screate_simple(2, dims, nullptr));
  H5Id set = datasetId(space ? H5Dcreate2(group, "coordinates", H5T_IEEE_F64LE, space.get(), H5P_DEFAULT,
                                          H5P_DEFAULT, H5P_DEFAULT)
                             : H5I_INVALID_HID);
  if (!set || (m > 0 && H5Dwrite(set.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0))
    failAt(group, "h5::Exporter::writeCoordinates_: Cannot write coords");
  set.close("h5::Exporter::writeCoordinates_: Cannot close dataset");
  space.close("h5::Exporter::writeCoordinates_: Cannot close dataspace");
}

void checkGrid(const kvbase::grid::GridProxy& g, const char* where) {
  if (!g.elementTypes || !g.offsets || !g.connectivity)
    fail(std::string(where) + ": the grid has " + std::to_string(g.numElements) + " elements but no element arrays");
  if (g.numNodes > 0 && !g.coordinates)
    fail(std::string(where) + ": the grid has " + std::to_string(g.numNodes) + " nodes but no coordinates");
}

void writeField_(hid_t group, const std::string& name, const void* values, uint64_t n, hid_t fileType,
                 hid_t memType) {
  htri_t exists = H5Lexists(group, name.c_str(), H5P_DEFAULT);
  if (exists < 0)
    failAt(group, "halvor::io::h5::Exporter::writeField_: Cannot determine whether dataset '" + name + "' already exists");
  if (exists > 0) return;
  hsize_t dims[1] = {n};
  H5Id space = spaceId(H5Screate_simple(1, dims, nullptr));
  H5Id set = datasetId(space ? H5Dcreate2(group, name.c_str(), fileType, space.get(), H5P_DEFAULT, H5P_DEFAULT,
                                          H5P_DEFAULT)
                             : H5I_INVALID_HID);
  if (!set) failAt(group, "h5::Exporter: Field '" + name + "' already exists. Abort");
  if (n > 0 && H5Dwrite(set.get(), memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) < 0)
    failAt(group, "h5::Exporter::writeField_: Cannot write field data");
  set.close("h5::Exporter::writeField_: Cannot close dataset");
  space.close("h5::Exporter::writeField_: Cannot close dataspace");
}

void writeGlobalVarsForGroup_(hid_t group, const std::string& name, AttributeKind kind, const double* values,
                              uint64_t count) {
  const std::string where = "halvor::io::Exporter::writeGlobalVarsForGroup_:";
  const uint64_t n = count * static_cast<uint64_t>(attributeDim(kind));
  hsize_t dims[1] = {n};
  H5Id space = spaceId(H5Screate_simple(1, dims, nullptr));
  if (!space) failAt(group, where + " Cannot create dataspace");
  // Asked only when the creation fails: a lookup in a group of thousands of values costs as much
  // as the creation.
  H5Id set = datasetId(
      H5Dcreate2(group, name.c_str(), H5T_IEEE_F64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  if (!set && H5Lexists(group, name.c_str(), H5P_DEFAULT) != 0)
    fail(where + " Cannot create dataset ('" + name + "' exists already)");
  if (!set) failAt(group, where + " Cannot create dataset");
  if (n > 0 && H5Dwrite(set.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) < 0)
    failAt(group, where + " Cannot write dataset");
  set.close(where + " Cannot close dataset");
  space.close(where + " Cannot close dataspace");
}

void writeRawListForGroup_(hid_t group, const std::string& name, const int64_t* values, uint64_t count) {
  const std::string where = "halvor::io::Exporter::writeRawListForGroup_:";
  htri_t exists = H5Lexists(group, name.c_str(), H5P_DEFAULT);
  if (exists != 0) fail(where + " Cannot create dataset ('" + name + "' exists already)");
  hsize_t dims[1] = {count};
  H5Id space = spaceId(H5Screate_simple(1, dims, nullptr));
  if (!space) failAt(group, "halvor::io::h5::Exporter::writeRawListForGroup_: Cannot create data space");
  H5Id set = datasetId(
      H5Dcreate2(group, name.c_str(), H5T_STD_I64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  if (!set) failAt(group, where + " Cannot create dataset");
  if (count > 0 && H5Dwrite(set.get(), H5T_NATIVE_LLONG, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) < 0)
    failAt(group, where + " Cannot write dataset");
  set.close(where + " Cannot close dataset");
  space.close("halvor::io::Exporter::writeRawListForGroup__: Cannot close dataspace");
}

}  // namespace

H5Id stringType(size_t length) {
  H5Id type = typeId(H5Tcopy(H5T_C_S1));
  if (!type || H5Tset_size(type.get(), std::max<size_t>(length, 1)) < 0)
    fail("halvor::io::h5::TypeTraits::memType:Cannot set size of data type");
  return type;
}

int xdmfElementCode(uint64_t elementType) {
  kvbase::grid::elementName(elementType);  // names the code when it is unknown
  return xdmfCodes[elementType].code;
}

void requireExpressible(const kvbase::grid::GridProxy& grid) {
  for (uint64_t i = 0; i < grid.numElements; ++i) {
    const uint64_t type = kvbase::grid::elementType(i, grid);
    if (xdmfElementCode(type) == 0) fail(unexpressibleText(type));
  }
}

void writeAttribute_(hid_t object, const std::string& name, const std::vector<std::string>& texts) {
  const std::string where = "halvor::io::h5::Exporter::writeAttribute_:";
  htri_t exists = H5Aexists(object, name.c_str());
  if (exists < 0) failAt(object, where + " Cannot check existence of attribute");
  if (exists > 0) return;  // an existing attribute is never replaced
  size_t length = 1;       // an empty text still needs a one-byte string type
  for (const auto& t : texts) length = std::max(length, t.size());
  std::string buffer(texts.size() * length, ' ');
  for (size_t i = 0; i < texts.size(); ++i) buffer.replace(i * length, texts[i].size(), texts[i]);
  hsize_t dims[1] = {texts.size()};
  H5Id space = spaceId(H5Screate_simple(1, dims, nullptr));
  if (!space) failAt(object, where + " Cannot create dataspace");
  H5Id type = stringType(length);
  const std::string whereType = "halvor::io::h5::Exporter::writeAttributeForType_:";
  H5Id attr = attributeId(H5Acreate2(object, name.c_str(), type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT));
  if (!attr) failAt(object, whereType + " Cannot create attribute");
  if (H5Awrite(attr.get(), type.get(), buffer.data()) < 0) failAt(object, whereType + " Cannot write attribute");
  attr.close(whereType + " Cannot close attribute");
  type.close(whereType + " Cannot close data type");
  space.close(where + " Cannot close dataspace");
}

// Drops the kept file when an operation leaves by an exception, so that a failed write leaves
// no file open.
struct Exporter::FileGuard_ {
  explicit FileGuard_(Exporter& e) : exporter(e) {}
  ~FileGuard_() {
    if (std::uncaught_exceptions() > exceptions) exporter.dropFile_();
  }
  Exporter& exporter;
  int exceptions = std::uncaught_exceptions();
};

Exporter::Exporter(ExportMode mode) : mode_(ExportMode::normalised(mode.value())) {
  // Every failing call raises an error of ours naming the operation and the file; HDF5's own
  // error-stack dump on standard error would only bury that message.
  // The setting belongs to the calling thread (the library is built thread-safe), and each
  // conversion of the graphical program runs on a thread of its own.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

Exporter::~Exporter() {
  dropFile_();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.owners, [this](const auto& entry) { return entry.second == this; });
}

std::filesystem::path singleFileName(const std::filesystem::path& base) {
  // The whole base, as the documents and step files keep it: bases that differ after a dot
  // ("a.v2", "a.v3") must not share one file.
  return std::filesystem::path(base.native() + ".h5");
}

Exporter::path Exporter::stepFileName(const path& base, uint64_t step) const {
  if (mode_.isMultiFile()) return path(base.native() + "_" + stepNamer_.prefix() + stepNamer_.indexText(step) + ".h5");
  return singleFileName(base);
}

std::string Exporter::stepGroupPath(uint64_t step) const {
  if (mode_.isMultiFile()) return "/" + stepNamer_.prefix() + stepNamer_.indexText(int32_t{0});
  return "/" + stepNamer_.prefix() + stepNamer_.indexText(step);
}

std::string Exporter::gridGroupName(const GridProxy& proxy) { return "grid" + kvbase::grid::gridId(proxy); }
std::string Exporter::fieldsGroupName(const GridProxy& proxy) { return "fields" + kvbase::grid::gridId(proxy); }

std::string Exporter::fieldPath(const GridProxy& proxy, uint64_t step, std::string_view name, Center center,
                                AttributeKind kind) const {
  return stepGroupPath(step) + "/" + fieldsGroupName(proxy) + "/" + centerName(center) + "/" + attributeName(kind) +
         "/" + objectName(name);
}

void Exporter::claim_(const path& name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto [it, inserted] = r.owners.emplace(registryKey(name), this);
  if (!inserted && it->second != this)
    fail("halvor::io::h5::Exporter::openFile_: '" + name.string() +
         "' is already written by another exporter; each output needs a base name of its own");
}

namespace {

std::string openFailure(const std::filesystem::path& name) {
  return "halvor::io::h5::Exporter::openFile_: Operation failed! (file '" + name.string() + "')";
}

// What stands under a name the exporter is about to create a file at, and how to put it back when
// the create fails. A regular file with no other name is emptied in place by the create, once its
// rights and its lock have been checked here (HDF5 empties it before it takes its lock); anything
// else is moved out of the way only once it is known the file could be written, and comes back if
// the create fails.
class Replacement {
 public:
  explicit Replacement(const std::filesystem::path& name) : name_(name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return;
    existed_ = true;
    if (S_ISLNK(st.st_mode)) {
      // A link of the file's name is replaced, not written through: emptying the file it leads to
      // would destroy data outside the output, which a failed run could not put back.
      std::error_code ec;
      linkTarget_ = std::filesystem::read_symlink(name, ec);
      if (ec || ::unlink(name.c_str()) != 0) fail_(ec ? ec.value() : errno);
      moved_ = true;
    } else if (S_ISDIR(st.st_mode)) {
      fail_(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
      throw std::runtime_error(openFailure(name) + ": it is not a regular file");
    } else {
      // One this process may not write is refused as the create would refuse it, before anything
      // changes.
      held_ = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (held_ < 0) fail_(errno);
      if (st.st_nlink > 1) {
        // A file of several names (a backup made with hard links): this name gets a new file with
        // the same permissions, and the others keep the earlier data.
        mode_ = st.st_mode & 0777;
        if (::unlink(name.c_str()) != 0) fail_(errno);
        moved_ = true;
      } else {
        // HDF5 empties the file before it takes its lock: a file a viewer has open (HDF5 locks it
        // while it reads) would be emptied under it and the create fail after all.
        requireUnlocked_();
        ::close(std::exchange(held_, -1));
      }
    }
  }
  ~Replacement() {
    if (held_ >= 0) ::close(held_);
  }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  bool existed() const { return existed_; }
  // Whether the earlier file stays whole whatever the create does.
  bool moved() const { return moved_; }

  // After the create: the new file takes the permissions of the earlier one it stands in for.
  void keepPermissions() const noexcept {
    if (mode_) (void)::chmod(name_.c_str(), *mode_);
  }

  // After a failed create (and the removal of what it made): the earlier file's name comes back.
  void putBack() noexcept {
    if (!moved_) return;
    std::error_code ec;
    if (linkTarget_) {
      std::filesystem::create_symlink(*linkTarget_, name_, ec);
    } else if (held_ >= 0) {
      const std::string fd = "/proc/self/fd/" + std::to_string(held_);
      if (::linkat(AT_FDCWD, fd.c_str(), AT_FDCWD, name_.c_str(), AT_SYMLINK_FOLLOW) != 0) ec.assign(errno, std::generic_category());
    }
    moved_ = false;
    if (ec) restoreError_ = ec.message();
  }
  const std::string& restoreError() const { return restoreError_; }

 private:
  [[noreturn]] void fail_(int error) {
    if (held_ >= 0) ::close(std::exchange(held_, -1));
    throw std::runtime_error(openFailure(name_) + ": " + std::generic_category().message(error));
  }

  // As HDF5 locks a file it creates (unless its locking is turned off).
  void requireUnlocked_() {
    const char* setting = std::getenv("HDF5_USE_FILE_LOCKING");
    if (setting && std::string_view(setting) == "FALSE") return;
    if (::flock(held_, LOCK_EX | LOCK_NB) == 0) return;
    const int error = errno;
    if (error != EWOULDBLOCK) return;  // a file system without locks: HDF5 finds its own way
    ::close(std::exchange(held_, -1));
    throw std::runtime_error(openFailure(name_) + ": unable to lock the file, which another program has open (" +
                             std::generic_category().message(error) + ")");
  }

  std::filesystem::path name_;
  bool existed_ = false;
  bool moved_ = false;
  std::optional<std::filesystem::path> linkTarget_;
  int held_ = -1;
  std::optional<mode_t> mode_;
  std::string restoreError_;
};

}  // namespace

hid_t Exporter::openFile_(const path& base, uint64_t step) {
  path name = stepFileName(base, step);
  if (keptFile_ && keptName_ == name) return keptFile_.get();
  closeFile();
  auto pos = std::lower_bound(files_.begin(), files_.end(), name);
  const bool created = pos == files_.end() || *pos != name;
  if (created) claim_(name);
  std::optional<Replacement> replacement;
  if (created) replacement.emplace(name);
  H5Id access = guardedFileAccess(keptStatus_);
  H5Id file = fileId(created ? H5Fcreate(name.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access.get())
                             : H5Fopen(name.c_str(), H5F_ACC_RDWR, access.get()));
  // An earlier file emptied in place is gone, even when the create failed after emptying it.
  const bool emptied = created && replacement->existed() && !replacement->moved() && (file || keptStatus_.error != 0);
  if (!file) {
    // The driver's errno is the system's own reason (a full disk fails the first write).
    std::string reason =
        keptStatus_.error != 0 ? std::generic_category().message(keptStatus_.error) : errorStackReason();
    // A file the failed create made, or emptied before its first write failed, holds nothing; one
    // it could not open is left as it was.
    std::error_code ec;
    if (created && (!replacement->existed() || replacement->moved() || keptStatus_.error != 0) &&
        std::filesystem::is_regular_file(std::filesystem::symlink_status(name, ec)))
      std::filesystem::remove(name, ec);
    if (created) {
      replacement->putBack();
      if (!replacement->restoreError().empty())
        reason += "; the earlier file could not be put back under its name: " + replacement->restoreError();
    }
    if (emptied && replaced_) replaced_(name);
    throw std::runtime_error(withCause(openFailure(name), "", reason));
  }
  if (created) {
    files_.insert(pos, name);
    replacement->keepPermissions();
  }
  access.close("halvor::io::h5::Exporter::openFile_: Cannot close the file access list");
  keptName_ = std::move(name);
  keptFile_ = std::move(file);
  keptCreated_ = created;
  if (created && replacement->existed() && replaced_) replaced_(keptName_);
  return keptFile_.get();
}

void Exporter::closeFile() {
  if (!keptFile_) return;
  const path name = std::exchange(keptName_, path());
  const std::string text = "halvor::io::h5::Exporter::closeFile: Cannot close file '" + name.string() + "'";
  keptStatus_.closing = true;
  try {
    keptFile_.close(text);
  } catch (...) {
    settle_(name);
    throw;
  }
  if (keptStatus_.error != 0) {
    // HDF5 took the failure for done (see h5_file_driver.hpp); the file is back as it was opened.
    std::string reason = std::generic_category().message(keptStatus_.error);
    if (!keptStatus_.restored) reason += "; the file could not be put back as it was before";
    settle_(name);
    throw std::runtime_error(text + ": " + reason);
  }
  keptCreated_ = false;
}

void Exporter::dropFile_() noexcept {
  if (!keptFile_) return;
  const path name = std::exchange(keptName_, path());
  keptStatus_.closing = true;
  keptFile_ = H5Id();
  settle_(name);
}

void Exporter::discardFile_() noexcept {
  if (!keptFile_) return;
  const path name = std::exchange(keptName_, path());
  keptStatus_.closing = true;
  keptFile_ = H5Id();
  if (std::exchange(keptCreated_, false)) removeCreated_(name);
}

void Exporter::settle_(const path& name) noexcept {
  const bool created = std::exchange(keptCreated_, false);
  if (keptStatus_.error == 0 || !created) return;
  removeCreated_(name);
}

void Exporter::removeCreated_(const path& name) noexcept {
  std::error_code ec;
  std::filesystem::remove(name, ec);
  auto pos = std::lower_bound(files_.begin(), files_.end(), name);
  if (!ec && pos != files_.end() && *pos == name) files_.erase(pos);
}

void Exporter::annotate(const path& base, uint64_t step, const app::AnnotationInfo& annotation) {
  FileGuard_ guard(*this);
  hid_t file = openFile_(base, step);
  htri_t exists = H5Lexists(file, "annotation", H5P_DEFAULT);
  if (exists < 0) failAt(file, "halvor::io::h5::Exporter:writeGrid: Call 'H5Lexists' failed!");
  if (exists > 0) return;
  const std::string failure = "halvor::io::h5::Exporter::annotate: Cannot create annotation group";
  H5Id group = groupId(H5Gcreate2(file, "annotation", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  if (!group) failAt(file, failure);
  const std::pair<const char*, std::string> texts[] = {
      {"producer", "KORVANE GMBH"},
      {"mailto", mirovell::build::vendorContactEmail},
      {"www", mirovell::build::vendorWebAddress},
      {"application", annotation.application},
      {"hostname", annotation.hostname},
      {"user", annotation.user},
      {"creation date", annotation.creationDate},
  };
  for (const auto& [name, text] : texts) writeAttribute_(group.get(), name, {text});
  group.close(failure);
}

void Exporter::writeGrid(const path& base, const GridProxy& proxy, uint64_t step, double time) {
  if (kvbase::grid::isEmpty(proxy)) return;
  checkGrid(proxy, "halvor::io::h5::Exporter::writeGrid");
  // Built before anything is opened: an element XDMF cannot express ends the program before
  // the file is touched.
  const std::vector<uint64_t> stream = connectivityStream(proxy);
  FileGuard_ guard(*this);
  hid_t file = openFile_(base, step);
  const std::string stepGroup = stepGroupPath(step);
  H5Id sg = openOrCreateGroup(file, stepGroup, "halvor::io::h5::Exporter:writeGrid: Call 'H5Lexists' failed!",
                              "halvor::io::h5::Exporter::writeGrid: Cannot create group '" + stepGroup + "'");
  writeTimeAttribute_(sg.get(), time);
  const std::string name = gridGroupName(proxy);
  if (H5Lexists(sg.get(), name.c_str(), H5P_DEFAULT) != 0)
    fail("halvor::io::h5::Exporter::writeGrid: '" + stepGroup + "/" + name + "' exists already");
  H5Id grid = groupId(H5Gcreate2(sg.get(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  if (!grid) failAt(sg.get(), "h5::Exporter::writeConnectivity_: Cannot write connectivity");
  writeConnectivity_(grid.get(), stream);
  writeCoordinates_(grid.get(), proxy);
  grid.close("h5:Exporter::writeGrid: Cannot close grid");
  sg.close("h5:Exporter::writeGrid: Cannot close stepid");
}

void Exporter::linkToGrid(const path& base, const GridProxy& proxy, uint64_t step, double time, uint64_t target) {
  FileGuard_ guard(*this);
  const bool singleFile = mode_.isSingleFile();
  // The target's names are computed first: a step number beyond the width fails before writing.
  const std::string name = gridGroupName(proxy);
  const std::string value = stepGroupPath(target) + "/" + name;
  const std::string targetFile = stepFileName(base, target).filename().string();
  hid_t file = openFile_(base, step);
  const std::string stepGroup = stepGroupPath(step);
  H5Id sg = openOrCreateGroup(file, stepGroup, "halvor::io::h5::Exporter:softLinkToGrid_ Call 'H5Lexists' failed!",
                              "halvor::io::h5::Exporter::softLinkToGrid_: Cannot create group '" + stepGroup + "'");
  writeTimeAttribute_(sg.get(), time);
  htri_t exists = H5Lexists(sg.get(), name.c_str(), H5P_DEFAULT);
  if (exists < 0) failAt(sg.get(), "halvor::io::h5::Exporter::softLinkToGrid_: Cannot determinte whether link exists!");
  if (exists == 0) {
    createLink(sg.get(), name, singleFile, targetFile, value, "h5:Exporter::softLinkToGrid_: Link creation failed.",
               "h5:Exporter::externalLinkToGrid_: Link creation failed.");
  }
  sg.close("halvor::io::h5::Exporter::softLinkToGrid_: Cannot close group");
}

void Exporter::linkField(const path& base, const GridProxy& proxy, uint64_t step, const std::string& name,
                         Center center, AttributeKind kind, uint64_t target, uint64_t entityCount) {
  writeOrLinkField_(base, proxy, step, name, center, kind, {}, target, entityCount);
}

void Exporter::writeValues_(const path& base, const GridProxy& proxy, uint64_t step, const std::string& name,
                            Center center, AttributeKind kind, const void* values, hid_t fileType, hid_t memType,
                            uint64_t entityCount) {
  if (!values && entityCount > 0) fail("Exporter::writeOrLinkField_: The impossible happened!");
  writeOrLinkField_(
      base, proxy, step, name, center, kind,
      [&](hid_t group, const std::string& dataset, uint64_t count) {
        writeField_(group, dataset, values, count, fileType, memType);
      },
      std::nullopt, entityCount);
}

void Exporter::writeIndicatorField(const path& base, const GridProxy& proxy, uint64_t step, const std::string& name,
                                   Center center, std::span<const IndexRange> ones, uint64_t entityCount) {
  writeOrLinkField_(
      base, proxy, step, name, center, AttributeKind::Scalar,
      [&](hid_t group, const std::string& dataset, uint64_t count) { writeIndicatorDataset(group, dataset, ones, count); },
      std::nullopt, entityCount);
}

void Exporter::writeOrLinkField_(const path& base, const GridProxy& proxy, uint64_t step, const std::string& rawName,
                                 Center center, AttributeKind kind, const DatasetWrite_& write,
                                 std::optional<uint64_t> target, uint64_t entityCount) {
  const std::string name = objectName(rawName);
  if (name.empty()) fail("halvor::io::h5::Exporter::writeField_: a field needs a name");
  const uint64_t components = static_cast<uint64_t>(attributeDim(kind));
  std::string linkValue, linkFile;
  if (target) {
    linkValue = fieldPath(proxy, *target, name, center, kind);
    linkFile = stepFileName(base, *target).filename().string();
  }
  FileGuard_ guard(*this);
  hid_t file = openFile_(base, step);
  const std::string stepGroup = stepGroupPath(step);
  const std::string noFields = "h5:Exporter::writeField: Cannot check existance of fieldid";
  // The step group comes from the grid write or link of the same step.
  const htri_t hasStep = H5Lexists(file, stepGroup.c_str(), H5P_DEFAULT);
  if (hasStep < 0) failAt(file, noFields);
  if (hasStep == 0) fail(noFields);
  H5Id sg = groupId(H5Gopen2(file, stepGroup.c_str(), H5P_DEFAULT));
  if (!sg) failAt(file, noFields);
  H5Id fg = openOrCreateGroup(sg.get(), fieldsGroupName(proxy), noFields, noFields);
  const std::string noCenter = "h5:Exporter::writeField: Cannot check existance of entity_gid";
  H5Id cg = openOrCreateGroup(fg.get(), centerName(center), noCenter, noCenter);
  const std::string noKind = "h5:Exporter::writeField: Cannot check existance of attr_gid";
  H5Id kg = openOrCreateGroup(cg.get(), attributeName(kind), noKind, noKind);
  for (const auto& d : storageDescriptions)
    if (static_cast<uint64_t>(d.components) == components) writeAttribute_(kg.get(), "StorageDescription", {d.text});
  if (!target) {
    write(kg.get(), name, entityCount * components);
  } else if (H5Lexists(kg.get(), name.c_str(), H5P_DEFAULT) == 0) {
    createLink(kg.get(), name, mode_.isSingleFile(), linkFile, linkValue,
               "h5::Exporter::writeOrLinkField_: Soft-Link creation failed",
               "h5::Exporter::writeOrLinkField_: External-Link creation failed");
  }
  kg.close("h5::writeField: Cannot close attr_gid");
  cg.close("h5::writeField: Cannot close entity_gid");
  fg.close("h5::writeField: Cannot close fieldid");
  sg.close("h5::writeField: Cannot close stepid");
}

void Exporter::writeGlobalVars(const path& base, uint64_t step, const std::string& datasetPath, AttributeKind kind,
                               const double* values, uint64_t count) {
  const GlobalValues one{datasetPath, kind, values, count};
  writeGlobalVars(base, step, std::span<const GlobalValues>(&one, 1));
}

void Exporter::writeGlobalVars(const path& base, uint64_t step, std::span<const GlobalValues> values) {
  std::vector<std::vector<std::string>> parts;
  parts.reserve(values.size());
  for (const GlobalValues& v : values) {
    parts.push_back(splitPath(v.path));
    if (parts.back().empty()) fail("halvor::io::h5::Exporter::writeGlobalVars: empty dataset path");
    if (!v.values && v.count > 0) fail("halvor::io::h5::Exporter::writeGlobalVars: no values for '" + v.path + "'");
  }
  FileGuard_ guard(*this);
  hid_t file = openFile_(base, step);
  // The groups of each parent path, opened when first needed.
  std::map<std::vector<std::string>, std::vector<H5Id>> chains;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::vector<std::string> parent(parts[i].begin(), parts[i].end() - 1);
    auto chain = chains.find(parent);
    if (chain == chains.end())
      chain = chains.emplace(parent, openGroupChain(file, parts[i], "halvor::io::h5::Exporter:writeGlobalVars:")).first;
    writeGlobalVarsForGroup_(chain->second.empty() ? file : chain->second.back().get(), parts[i].back(),
                             values[i].kind, values[i].values, values[i].count);
  }
  for (auto& [parent, groups] : chains) closeGroupChain(groups, "halvor::io::h5::Exporter::writeGlobalVars:");
}

void Exporter::writeRawList(const path& base, const std::string& datasetPath, const int64_t* values, uint64_t count) {
  const std::vector<std::string> parts = splitPath(datasetPath);
  if (parts.empty()) fail("halvor::io::h5::Exporter::writeRawList: empty dataset path");
  if (!values && count > 0) fail("halvor::io::h5::Exporter::writeRawList: no values for '" + datasetPath + "'");
  FileGuard_ guard(*this);
  hid_t file = openFile_(base, 0);
  std::vector<H5Id> groups = openGroupChain(file, parts, "halvor::io::h5::Exporter:writeRawList:");
  writeRawListForGroup_(groups.empty() ? file : groups.back().get(), parts.back(), values, count);
  closeGroupChain(groups, "halvor::io::h5::Exporter::writeRawList:");
}

}  // namespace halvor::io::h5
