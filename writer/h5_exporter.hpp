#pragma once
// The HDF5 part of the exporter: which file and step group a step goes to, the annotation group,
// grids with their mixed-topology connectivity, grid and field links, fields of four value types,
// global variables and raw 64-bit lists.
//
// Every operation takes the HDF5 base path first. The file of the current step is kept open
// across operations and closed by closeFile() at the end of the step (and whenever another
// file is needed, and on any error), so each finished step is complete on disk. A write that
// fails puts the file back as it was when it was opened (see h5_file_driver.hpp): the steps
// closed before stay readable, and a file created for the failed step is removed.
#include <hdf5.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reader/base/grid.hpp"
#include "reader/base/run_info.hpp"
#include "writer/export_mode.hpp"
#include "writer/h5_file_driver.hpp"
#include "writer/h5_id.hpp"
#include "writer/indicator_field.hpp"

namespace halvor::io::h5 {

// File and memory types of the four field value types, and how XDMF names them.
template <class T>
struct TypeTraits;
template <>
struct TypeTraits<int32_t> {
  static hid_t fileType() { return H5T_STD_I32LE; }
  static hid_t memType() { return H5T_NATIVE_INT; }
  static constexpr const char* numberType = "Int";
  static constexpr int precision = 4;
};
template <>
struct TypeTraits<float> {
  static hid_t fileType() { return H5T_IEEE_F32LE; }
  static hid_t memType() { return H5T_NATIVE_FLOAT; }
  static constexpr const char* numberType = "Float";
  static constexpr int precision = 4;
};
template <>
struct TypeTraits<double> {
  static hid_t fileType() { return H5T_IEEE_F64LE; }
  static hid_t memType() { return H5T_NATIVE_DOUBLE; }
  static constexpr const char* numberType = "Float";
  static constexpr int precision = 8;
};
template <>
struct TypeTraits<int64_t> {
  static hid_t fileType() { return H5T_STD_I64LE; }
  static hid_t memType() { return H5T_NATIVE_LLONG; }
  static constexpr const char* numberType = "Int";
  static constexpr int precision = 8;
};

// A fixed-length string type of `length` bytes (at least one: HDF5 refuses size 0).
H5Id stringType(size_t length);

// XDMF mixed-topology code of an element type code; 0 for the types XDMF 2 cannot express
// (Segment4, Tria10, Quad16).
int xdmfElementCode(uint64_t elementType);
// Throws "halvor::io::h5::Exporter::vtuType_:: Unknown element type '<name>'!" for the first element
// of the grid whose type XDMF cannot express; the conversion asks before it writes anything.
void requireExpressible(const kvbase::grid::GridProxy& grid);

// The name of the one HDF5 file of the SingleFile layout: `base` + ".h5" (the whole base, also
// after a dot in its last component: "out/a.v2" writes "out/a.v2.h5").
std::filesystem::path singleFileName(const std::filesystem::path& base);

// One dataset of count x attributeDim(kind) doubles at `path` for Exporter::writeGlobalVars.
struct GlobalValues {
  std::string path;
  AttributeKind kind = AttributeKind::Scalar;
  const double* values = nullptr;
  uint64_t count = 0;
};

class Exporter {
 public:
  using path = std::filesystem::path;
  using GridProxy = kvbase::grid::GridProxy;

  // mode is normalised (ExportMode::normalised) here.
  explicit Exporter(ExportMode mode);
  virtual ~Exporter();
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;

  ExportMode mode() const { return mode_; }
  void setStepPrefix(const std::string& prefix) { stepNamer_.setPrefix(prefix); }
  // n: the largest step index that will be written.
  void setNumberOfSteps(uint64_t n) { stepNamer_.setMaxDigits(n); }
  // Called with a file's name once a file that was there under that name has been created anew
  // (emptied, or replaced by a new file where it was a link or had other names as well): what
  // pointed into the earlier file now points at other data or none. Nothing that stood under the
  // name is touched before it is known that the new file can be created there.
  void setOnReplaced(std::function<void(const path&)> hook) { replaced_ = std::move(hook); }
  const StepNamer& stepNamer() const { return stepNamer_; }
  // The HDF5 files this exporter has created, sorted.
  const std::vector<path>& files() const { return files_; }

  // SingleFile: base + ".h5"; MultiFile: base + "_" + step name + ".h5".
  path stepFileName(const path& base, uint64_t step) const;
  // "/" + step name; in MultiFile mode every per-step file holds its step under index 0.
  std::string stepGroupPath(uint64_t step) const;
  // "grid" + grid id
  static std::string gridGroupName(const GridProxy& proxy);
  // "fields" + grid id
  static std::string fieldsGroupName(const GridProxy& proxy);
  // Path of a field below its step group's parent: stepGroupPath + "/fields<id>/<centre>/<kind>/<name>".
  std::string fieldPath(const GridProxy& proxy, uint64_t step, std::string_view name, Center center,
                        AttributeKind kind) const;

  // The "annotation" group of the step's file, written once per file.
  void annotate(const path& base, uint64_t step, const app::AnnotationInfo& annotation);
  // The step's grid group with "connectivity" and "coordinates". A grid without elements writes
  // nothing, not even the step group.
  void writeGrid(const path& base, const GridProxy& proxy, uint64_t step, double time);
  // The step's "grid<id>" as a link to the grid written at `target`: soft in SingleFile mode,
  // external in MultiFile mode. An existing member of that name stays.
  void linkToGrid(const path& base, const GridProxy& proxy, uint64_t step, double time, uint64_t target);

  // One dataset of entityCount x components values, written with one H5Dwrite from `values`.
  // The step group must exist (written by the grid write or link of the step). A dataset of
  // that name that exists already stays as it is.
  template <class T>
  void writeField(const path& base, const GridProxy& proxy, uint64_t step, const std::string& name,
                  Center center, AttributeKind kind, const T* values, uint64_t entityCount);
  // A scalar field of entityCount doubles that are 1 on `ones` (ascending, disjoint ranges of
  // entities) and 0 elsewhere, such as a part's field: the same dataset as writeField writes of
  // those values for every reader, stored as indicator_field.hpp describes. A dataset of that name
  // that exists already stays as it is.
  void writeIndicatorField(const path& base, const GridProxy& proxy, uint64_t step, const std::string& name,
                           Center center, std::span<const IndexRange> ones, uint64_t entityCount);
  // The field as a link to the same field at `target`. An existing member of that name stays.
  void linkField(const path& base, const GridProxy& proxy, uint64_t step, const std::string& name, Center center,
                 AttributeKind kind, uint64_t target, uint64_t entityCount);

  // A dataset of count x components doubles at `datasetPath` (groups created as needed) in the
  // step's file. Fails when the dataset exists.
  void writeGlobalVars(const path& base, uint64_t step, const std::string& datasetPath, AttributeKind kind,
                       const double* values, uint64_t count);
  // The same for each of `values`, in order. A model has five such values per part at every step:
  // the groups they go to are opened once for all of them.
  void writeGlobalVars(const path& base, uint64_t step, std::span<const GlobalValues> values);
  // A dataset of `count` 64-bit integers at `datasetPath` in the file of step 0. Fails when the
  // dataset exists.
  void writeRawList(const path& base, const std::string& datasetPath, const int64_t* values, uint64_t count);

  // Closes the kept file: the end of a step. Throws, naming the file and the system's reason, when
  // a write since it was opened failed or HDF5 cannot close it.
  void closeFile();

 protected:
  // The open file of the step, kept by the exporter; the caller must not close it. Creates
  // (truncating) a file on its first use by this exporter and opens it read-write afterwards.
  hid_t openFile_(const path& base, uint64_t step);
  // Closes the kept file without throwing (error paths).
  void dropFile_() noexcept;
  // After the kept file was closed: a file created since it was opened whose writing failed is
  // removed (it holds nothing any document may name).
  void settle_(const path& name) noexcept;
  // Closes the kept file of a step that no document will list (error paths): a file created for
  // that step holds nothing else and is removed.
  void discardFile_() noexcept;

 private:
  struct FileGuard_;
  // Writes a field's dataset `name` of `count` values below the group of its kind.
  using DatasetWrite_ = std::function<void(hid_t group, const std::string& name, uint64_t count)>;
  void writeValues_(const path& base, const GridProxy& proxy, uint64_t step, const std::string& name, Center center,
                    AttributeKind kind, const void* values, hid_t fileType, hid_t memType, uint64_t entityCount);
  // Without `write` the field is linked to `target`.
  void writeOrLinkField_(const path& base, const GridProxy& proxy, uint64_t step, const std::string& name,
                         Center center, AttributeKind kind, const DatasetWrite_& write,
                         std::optional<uint64_t> target, uint64_t entityCount);
  void claim_(const path& name);

  ExportMode mode_;
  std::vector<path> files_;
  StepNamer stepNamer_;
  path keptName_;
  H5Id keptFile_;
  void removeCreated_(const path& name) noexcept;

  std::function<void(const path&)> replaced_;
  FileStatus keptStatus_;     // what the driver saw of the kept file
  bool keptCreated_ = false;  // the kept file was created when it was opened
};

template <class T>
void Exporter::writeField(const path& base, const GridProxy& proxy, uint64_t step, const std::string& name,
                          Center center, AttributeKind kind, const T* values, uint64_t entityCount) {
  writeValues_(base, proxy, step, name, center, kind, values, TypeTraits<T>::fileType(), TypeTraits<T>::memType(),
               entityCount);
}

// Writes a string attribute of n texts (blank-padded to the longest) unless it exists.
void writeAttribute_(hid_t object, const std::string& name, const std::vector<std::string>& texts);

}  // namespace halvor::io::h5
