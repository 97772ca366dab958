#pragma once
// Test helpers of the writer tests: a small mixed grid, HDF5 read-back
// through the C library and XDMF documents parsed by Python's XML parser.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <vector>

#include "reader/base/grid.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xdmf_document.hpp"
#include "writer/h5_id.hpp"

namespace writer_test {

namespace fs = std::filesystem;
using halvor::io::h5::H5Id;

using mirovell::test::TempDir;

// A grid that owns its arrays and hands out a descriptor of them.
struct TestGrid {
  uint64_t numDim = 3;
  uint64_t refDim = 3;
  std::vector<double> coordinates;
  std::vector<uint64_t> types;
  std::vector<int64_t> offsets;
  std::vector<int64_t> connectivity;

  void add(kvbase::grid::ElementType type, std::vector<int64_t> nodes) {
    types.push_back(kvbase::grid::code(type));
    offsets.push_back(static_cast<int64_t>(connectivity.size()));
    connectivity.insert(connectivity.end(), nodes.begin(), nodes.end());
  }
  uint64_t numNodes() const { return coordinates.size() / numDim; }
  kvbase::grid::GridProxy proxy() const {
    return {numDim,       refDim,        types.size(),   numNodes(), coordinates.data(),
            types.data(), offsets.data(), connectivity.data()};
  }
};

// One hexahedron (nodes 0-7), a point (8), a segment (8, 9), a triangle (9, 10, 11) and a
// quadrilateral (8, 9, 10, 11); coordinates k*0.5 + node.
inline TestGrid mixedGrid(uint64_t refDim = 3) {
  using kvbase::grid::ElementType;
  TestGrid g;
  g.refDim = refDim;
  for (int n = 0; n < 12; ++n)
    for (int k = 0; k < 3; ++k) g.coordinates.push_back(n + k * 0.5);
  g.add(ElementType::Hexa8, {0, 1, 2, 3, 4, 5, 6, 7});
  g.add(ElementType::Point, {8});
  g.add(ElementType::Segment2, {8, 9});
  g.add(ElementType::Tria3, {9, 10, 11});
  g.add(ElementType::Quad4, {8, 9, 10, 11});
  return g;
}

inline H5Id openRead(const fs::path& file) {
  H5Id id(H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!id) throw std::runtime_error("cannot open " + file.string());
  return id;
}

// Whether every component of `path` exists (following links only where HDF5 must).
inline bool exists(hid_t file, const std::string& path) {
  std::string prefix;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t next = path.find('/', pos + 1);
    prefix = path.substr(0, next);
    if (prefix != "/" && H5Lexists(file, prefix.c_str(), H5P_DEFAULT) <= 0) return false;
    if (next == std::string::npos) break;
    pos = next;
  }
  return true;
}

inline H5L_type_t linkType(hid_t file, const std::string& path) {
  H5L_info_t info;
  if (H5Lget_info(file, path.c_str(), &info, H5P_DEFAULT) < 0) throw std::runtime_error("no link " + path);
  return info.type;
}

inline std::string softValue(hid_t file, const std::string& path) {
  H5L_info_t info;
  if (H5Lget_info(file, path.c_str(), &info, H5P_DEFAULT) < 0 || info.type != H5L_TYPE_SOFT)
    throw std::runtime_error("no soft link " + path);
  std::string buf(info.u.val_size, '\0');
  H5Lget_val(file, path.c_str(), buf.data(), buf.size(), H5P_DEFAULT);
  return std::string(buf.c_str());
}

// File and object of an external link.
inline std::pair<std::string, std::string> externalTarget(hid_t file, const std::string& path) {
  H5L_info_t info;
  if (H5Lget_info(file, path.c_str(), &info, H5P_DEFAULT) < 0 || info.type != H5L_TYPE_EXTERNAL)
    throw std::runtime_error("no external link " + path);
  std::vector<char> buf(info.u.val_size);
  H5Lget_val(file, path.c_str(), buf.data(), buf.size(), H5P_DEFAULT);
  const char* f = nullptr;
  const char* o = nullptr;
  unsigned flags = 0;
  H5Lunpack_elink_val(buf.data(), buf.size(), &flags, &f, &o);
  return {f, o};
}

struct DatasetInfo {
  std::vector<hsize_t> dims;
  H5T_class_t typeClass = H5T_NO_CLASS;
  size_t typeSize = 0;
  H5T_sign_t sign = H5T_SGN_ERROR;
  H5T_order_t order = H5T_ORDER_ERROR;
};

inline DatasetInfo datasetInfo(hid_t file, const std::string& path) {
  H5Id set(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose);
  if (!set) throw std::runtime_error("no dataset " + path);
  H5Id space(H5Dget_space(set.get()), H5Sclose);
  H5Id type(H5Dget_type(set.get()), H5Tclose);
  DatasetInfo info;
  info.dims.resize(static_cast<size_t>(H5Sget_simple_extent_ndims(space.get())));
  H5Sget_simple_extent_dims(space.get(), info.dims.data(), nullptr);
  info.typeClass = H5Tget_class(type.get());
  info.typeSize = H5Tget_size(type.get());
  info.order = H5Tget_order(type.get());
  if (info.typeClass == H5T_INTEGER) info.sign = H5Tget_sign(type.get());
  return info;
}

template <class T>
hid_t nativeType() {
  if constexpr (std::is_same_v<T, int32_t>) return H5T_NATIVE_INT;
  if constexpr (std::is_same_v<T, float>) return H5T_NATIVE_FLOAT;
  if constexpr (std::is_same_v<T, double>) return H5T_NATIVE_DOUBLE;
  if constexpr (std::is_same_v<T, int64_t>) return H5T_NATIVE_LLONG;
  if constexpr (std::is_same_v<T, uint64_t>) return H5T_NATIVE_ULLONG;
}

template <class T>
std::vector<T> readDataset(hid_t file, const std::string& path) {
  H5Id set(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose);
  if (!set) throw std::runtime_error("no dataset " + path);
  H5Id space(H5Dget_space(set.get()), H5Sclose);
  std::vector<T> values(static_cast<size_t>(H5Sget_simple_extent_npoints(space.get())));
  if (!values.empty() && H5Dread(set.get(), nativeType<T>(), H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
    throw std::runtime_error("cannot read " + path);
  return values;
}

// The texts of a fixed-length string attribute and the string size.
inline std::vector<std::string> stringAttribute(hid_t file, const std::string& object, const std::string& name,
                                                size_t* size = nullptr) {
  H5Id attr(H5Aopen_by_name(file, object.c_str(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  if (!attr) throw std::runtime_error("no attribute " + object + "@" + name);
  H5Id type(H5Aget_type(attr.get()), H5Tclose);
  H5Id space(H5Aget_space(attr.get()), H5Sclose);
  const size_t length = H5Tget_size(type.get());
  const auto n = static_cast<size_t>(H5Sget_simple_extent_npoints(space.get()));
  std::string buffer(n * length, '\0');
  H5Aread(attr.get(), type.get(), buffer.data());
  if (size) *size = length;
  std::vector<std::string> texts;
  for (size_t i = 0; i < n; ++i) texts.push_back(buffer.substr(i * length, length));
  return texts;
}

inline double doubleAttribute(hid_t file, const std::string& object, const std::string& name) {
  H5Id attr(H5Aopen_by_name(file, object.c_str(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  if (!attr) throw std::runtime_error("no attribute " + object + "@" + name);
  double v = 0;
  H5Aread(attr.get(), H5T_NATIVE_DOUBLE, &v);
  return v;
}

// HDF5 objects of any file still open in this process.
inline ssize_t openHdf5Objects() { return H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL); }

// What `body` did in a forked child whose files may not grow beyond `limit` bytes: its error text
// (empty when it returned), then "|" and the HDF5 objects open once it returned.
inline std::string inLimitedChild(uint64_t limit, const std::function<void()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit fsize{limit, limit};
    setrlimit(RLIMIT_FSIZE, &fsize);
    std::string result;
    try {
      body();
    } catch (const std::exception& e) {
      result = e.what();
    }
    result += "|" + std::to_string(openHdf5Objects());
    if (write(fds[1], result.data(), result.size()) < 0) _exit(3);
    H5close();  // as the exit handler: a file left open would crash here
    _exit(0);
  }
  close(fds[1]);
  std::string result;
  char buffer[4096];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended with status " + std::to_string(status);
  return result;
}

// ---- XDMF ----

// The document's element tree as parsed by Python's XML parser: {tag, attrib, text, children}.
inline nlohmann::json parseXdmf(const fs::path& file) { return mirovell::test::xdmfTree(file); }

inline void collect(const nlohmann::json& e, const std::string& tag, std::vector<nlohmann::json>& out) {
  if (e["tag"] == tag) out.push_back(e);
  for (const auto& c : e["children"]) collect(c, tag, out);
}
inline std::vector<nlohmann::json> elements(const nlohmann::json& doc, const std::string& tag) {
  std::vector<nlohmann::json> out;
  collect(doc, tag, out);
  return out;
}
inline std::vector<nlohmann::json> children(const nlohmann::json& e, const std::string& tag) {
  std::vector<nlohmann::json> out;
  for (const auto& c : e["children"])
    if (c["tag"] == tag) out.push_back(c);
  return out;
}
inline std::string attr(const nlohmann::json& e, const std::string& name) {
  return e["attrib"].contains(name) ? e["attrib"][name].get<std::string>() : std::string("<absent>");
}

// Checks that a DataItem names, in the document's directory, a dataset reached through hard
// links only (the XDMF 2 reader cannot open a path ending in a link), with the declared
// dimensions, number type and precision. Returns "file:path".
inline std::string checkDataItem(const nlohmann::json& item, const fs::path& dir) {
  EXPECT_EQ(attr(item, "Format"), "HDF");
  const std::string text = item["text"];
  const auto colon = text.find(':');
  EXPECT_NE(colon, std::string::npos) << text;
  if (colon == std::string::npos) return text;
  const std::string file = text.substr(0, colon), path = text.substr(colon + 1);
  EXPECT_EQ(fs::path(file).filename().string(), file) << "DataItem file names a directory: " << text;
  H5Id f = openRead(dir / file);
  for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    const std::string prefix = path.substr(0, pos);
    EXPECT_TRUE(exists(f.get(), prefix)) << text;
    if (!exists(f.get(), prefix)) return text;
    EXPECT_EQ(linkType(f.get(), prefix), H5L_TYPE_HARD) << prefix << " of " << text << " is a link";
    if (pos == std::string::npos) break;
  }
  DatasetInfo info = datasetInfo(f.get(), path);
  std::vector<hsize_t> declared;
  std::istringstream dims(attr(item, "Dimensions"));
  for (hsize_t d; dims >> d;) declared.push_back(d);
  EXPECT_EQ(declared, info.dims) << text;
  const std::string numberType = attr(item, "NumberType");
  if (info.typeClass == H5T_INTEGER) {
    // Every reader takes the declared type: a signed declaration of unsigned data would turn
    // large values negative.
    EXPECT_EQ(numberType, info.sign == H5T_SGN_NONE ? "UInt" : "Int") << text;
  } else if (info.typeClass == H5T_FLOAT) {
    EXPECT_EQ(numberType, "Float") << text;
  } else {
    ADD_FAILURE() << "unexpected type class of " << text;
  }
  EXPECT_EQ(attr(item, "Precision"), std::to_string(info.typeSize)) << text;
  return text;
}

// checkDataItem on every DataItem of the document; returns their texts in document order.
inline std::vector<std::string> checkAllDataItems(const nlohmann::json& doc, const fs::path& dir) {
  std::vector<std::string> texts;
  for (const auto& item : elements(doc, "DataItem")) texts.push_back(checkDataItem(item, dir));
  return texts;
}

}  // namespace writer_test
