#pragma once
// Reading back what a conversion wrote: XDMF documents parsed as XML (tests/support/xdmf_document.hpp)
// and the HDF5 datasets their DataItems name, opened with the HDF5 library.
#include <hdf5.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/xdmf_document.hpp"

namespace outcheck {

namespace fs = std::filesystem;

using Item = mirovell::test::XdmfItem;
using Attribute = mirovell::test::XdmfAttribute;
using Step = mirovell::test::XdmfStep;
using Document = mirovell::test::XdmfDocument;

// Throws std::runtime_error with the parser's message when the document is not well-formed XML.
inline Document parseXdmf(const fs::path& file) { return mirovell::test::xdmfDocument(file); }

// A small owner of one HDF5 identifier.
class Id {
 public:
  Id(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  ~Id() {
    if (id_ >= 0) close_(id_);
  }
  Id(const Id&) = delete;
  Id& operator=(const Id&) = delete;
  hid_t get() const { return id_; }
  bool ok() const { return id_ >= 0; }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

struct Resolved {
  uint64_t count = 0;
  H5T_class_t typeClass = H5T_NO_CLASS;
  size_t typeSize = 0;
  H5T_sign_t sign = H5T_SGN_ERROR;
};

inline std::pair<fs::path, std::string> splitRef(const fs::path& dir, const std::string& ref) {
  const auto colon = ref.find(':');
  if (colon == std::string::npos) throw std::runtime_error("DataItem without ':' " + ref);
  return {dir / ref.substr(0, colon), ref.substr(colon + 1)};
}

// Opens the dataset a DataItem names (following soft and external links) and reports its size
// and type; throws when it does not resolve.
inline Resolved resolve(const fs::path& dir, const std::string& ref) {
  const auto [file, path] = splitRef(dir, ref);
  Id f(H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!f.ok()) throw std::runtime_error("cannot open " + file.string());
  Id d(H5Dopen2(f.get(), path.c_str(), H5P_DEFAULT), H5Dclose);
  if (!d.ok()) throw std::runtime_error("cannot open dataset " + ref);
  Id space(H5Dget_space(d.get()), H5Sclose);
  Id type(H5Dget_type(d.get()), H5Tclose);
  Resolved r;
  r.count = static_cast<uint64_t>(H5Sget_simple_extent_npoints(space.get()));
  r.typeClass = H5Tget_class(type.get());
  r.typeSize = H5Tget_size(type.get());
  if (r.typeClass == H5T_INTEGER) r.sign = H5Tget_sign(type.get());
  return r;
}

// Empty when the DataItem declares the type its dataset has; otherwise what differs. A reader
// takes an undeclared item as 4-byte floats.
inline std::string typeMismatch(const Item& item, const Resolved& r) {
  const std::string number = item.numberType.empty() ? "Float" : item.numberType;
  const std::size_t precision = item.precision.empty() ? 4 : std::stoul(item.precision);
  std::string has;
  if (r.typeClass == H5T_FLOAT)
    has = "Float";
  else if (r.typeClass == H5T_INTEGER)
    has = r.sign == H5T_SGN_NONE ? "UInt" : "Int";
  else
    has = "class " + std::to_string(static_cast<int>(r.typeClass));
  if (number == has && precision == r.typeSize) return {};
  return "declared " + number + " of " + std::to_string(precision) + " bytes, the dataset holds " + has + " of " +
         std::to_string(r.typeSize) + " bytes";
}

// Empty when every data item of `doc` (whose files lie in `dir`) resolves to a dataset of the size
// it declares; otherwise a line for each that does not.
inline std::string unresolvedItems(const fs::path& dir, const Document& doc) {
  std::string problems;
  for (const Step& step : doc.steps) {
    std::vector<const Item*> items{&step.topology, &step.geometry};
    for (const Attribute& a : step.attributes) items.push_back(&a.item);
    for (const Item* item : items) {
      try {
        const Resolved r = resolve(dir, item->ref);
        if (r.count != item->count())
          problems += item->ref + ": " + std::to_string(r.count) + " values, " + std::to_string(item->count()) +
                      " declared\n";
      } catch (const std::exception& e) {
        problems += item->ref + ": " + e.what() + "\n";
      }
    }
  }
  return problems;
}

template <class T>
hid_t memType();
template <>
inline hid_t memType<double>() { return H5T_NATIVE_DOUBLE; }
template <>
inline hid_t memType<uint64_t>() { return H5T_NATIVE_UINT64; }
template <>
inline hid_t memType<int64_t>() { return H5T_NATIVE_INT64; }

template <class T>
std::vector<T> read(const fs::path& dir, const std::string& ref) {
  const auto [file, path] = splitRef(dir, ref);
  Id f(H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!f.ok()) throw std::runtime_error("cannot open " + file.string());
  Id d(H5Dopen2(f.get(), path.c_str(), H5P_DEFAULT), H5Dclose);
  if (!d.ok()) throw std::runtime_error("cannot open dataset " + ref);
  Id space(H5Dget_space(d.get()), H5Sclose);
  std::vector<T> values(static_cast<size_t>(H5Sget_simple_extent_npoints(space.get())));
  if (H5Dread(d.get(), memType<T>(), H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
    throw std::runtime_error("cannot read " + ref);
  return values;
}

// The double attribute "Time" of the group `group` of `file`.
inline double readTime(const fs::path& file, const std::string& group) {
  Id f(H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!f.ok()) throw std::runtime_error("cannot open " + file.string());
  Id a(H5Aopen_by_name(f.get(), group.c_str(), "Time", H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  if (!a.ok()) throw std::runtime_error("no Time on " + group);
  double t = 0;
  if (H5Aread(a.get(), H5T_NATIVE_DOUBLE, &t) < 0) throw std::runtime_error("cannot read Time");
  return t;
}

// The kind of link `path` is in `file`: H5L_TYPE_HARD, H5L_TYPE_SOFT or H5L_TYPE_EXTERNAL.
inline H5L_type_t linkType(const fs::path& file, const std::string& path) {
  Id f(H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!f.ok()) throw std::runtime_error("cannot open " + file.string());
  H5L_info_t info;
  if (H5Lget_info(f.get(), path.c_str(), &info, H5P_DEFAULT) < 0) throw std::runtime_error("no link " + path);
  return info.type;
}

// The step group of a DataItem's path: its first component.
inline std::string stepGroup(const std::string& datasetPath) {
  const auto second = datasetPath.find('/', 1);
  return datasetPath.substr(0, second);
}

}  // namespace outcheck
