#pragma once
// The exporter the conversion drives: it holds the current grid and step, forwards every write to
// the HDF5 part and appends the matching elements to the grid's XDMF 2.2 document
// (xdmfBase + "." + grid id + ".xdmf").
//
// Per grid: setProxy; per step setStep, writeGrid (first step) or linkToGrid (later steps),
// writeField / linkField / writeGlobalVars, closeStep; then filename, unsetProxy, finish.
// In Static mode there is one step (index 0, time 0) and no setStep/closeStep.
//
// A document is written under a temporary name beside it (temporaryName: no longer than the
// document's own, so any name that fits the file system has a temporary that fits) and takes its
// own name only when it is complete: a document that cannot be written whole never stands, empty
// or cut, where the document goes. A document replacing an earlier one keeps its permission bits.
// A step is ended in the document only after its HDF5 file was closed without error.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "reader/base/grid.hpp"
#include "reader/base/run_info.hpp"
#include "writer/export_mode.hpp"
#include "writer/h5_exporter.hpp"
#include "writer/text.hpp"

namespace halvor::io::xdmf {

// Where a document "<base>.<grid id>.xdmf" is written until it is complete: "<base>.<grid id>.part".
std::filesystem::path temporaryName(const std::filesystem::path& document);

class Exporter : public h5::Exporter {
 public:
  // Throws "halvor::io::xdmf::Exporter::Exporter():Invalid (contradictory) mode detected".
  Exporter(path xdmfBase, path h5Base, ExportMode mode);
  // One base for both the XDMF and the HDF5 file names.
  Exporter(const path& base, ExportMode mode);
  // Completes a started document without a step left open (see abandon); never throws.
  ~Exporter() override;

  // Configuration, before the first grid.
  void setStepPrefix(const std::string& prefix) { h5::Exporter::setStepPrefix(prefix); }
  void setNumberOfSteps(uint64_t largestStep) { h5::Exporter::setNumberOfSteps(largestStep); }
  void setAnnotation(const app::AnnotationInfo& annotation) { annotation_ = annotation; }
  const app::AnnotationInfo& annotation() const { return annotation_; }
  // Where a document replaces one that an earlier run left and that was removed meanwhile: the
  // permission bits that document had, if known. A document that is still there gives its own.
  void setEarlierPermissions(std::function<std::optional<mode_t>(const path&)> earlier) {
    earlierPermissions_ = std::move(earlier);
  }
  // The precision of the database's times (Auto: single when a time is exactly a float).
  void setTimePrecision(TimePrecision precision) { timePrecision_ = precision; }
  const path& h5Filename() const { return h5Base_; }
  ExportMode mode() const { return h5::Exporter::mode(); }

  // The grid: its arrays stay the caller's and must outlive the use until unsetProxy.
  void setProxy(const GridProxy& proxy);
  void unsetProxy();
  bool hasProxy() const { return proxy_.has_value(); }

  // Temporal mode: closes an open step and starts step `step` at `time`. Static mode: nothing.
  void setStep(uint64_t step, double time);
  uint64_t step() const { return step_; }
  double time() const { return time_; }

  // The current grid at the current step, or a link to the grid written at `target`.
  void writeGrid();
  void linkToGrid(uint64_t target);

  // A field of the current grid and step: entity count (nodes for Center::Node, elements
  // otherwise) x attributeDim(kind) values, written with one H5Dwrite from `values`.
  void writeField(const std::string& name, Center center, AttributeKind kind, const int32_t* values);
  void writeField(const std::string& name, Center center, AttributeKind kind, const float* values);
  void writeField(const std::string& name, Center center, AttributeKind kind, const double* values);
  void writeField(const std::string& name, Center center, AttributeKind kind, const int64_t* values);
  // The same, refusing a list shorter than the grid needs.
  void writeField(const std::string& name, Center center, AttributeKind kind, std::span<const int32_t> values);
  void writeField(const std::string& name, Center center, AttributeKind kind, std::span<const float> values);
  void writeField(const std::string& name, Center center, AttributeKind kind, std::span<const double> values);
  void writeField(const std::string& name, Center center, AttributeKind kind, std::span<const int64_t> values);
  // A scalar of doubles that is 1 on `ones` (ascending, disjoint ranges of the grid's nodes or
  // elements) and 0 elsewhere, such as a part's field: for every reader the same as writeField of
  // those values, stored as indicator_field.hpp describes.
  void writeIndicatorField(const std::string& name, Center center, std::span<const h5::IndexRange> ones);
  // The field as a link to the field of that name written (or linked) at step `target`.
  void linkField(const std::string& name, Center center, AttributeKind kind, uint64_t target);
  // count x attributeDim(kind) doubles not attached to nodes or cells (XDMF centre "Grid").
  void writeGlobalVars(const std::string& name, AttributeKind kind, const double* values, uint64_t count);
  // The same for each of `values` (each path a name), in order, with the HDF5 groups opened and the
  // document written once for all of them.
  void writeGlobalVars(std::span<const h5::GlobalValues> values);

  // Temporal mode: ends the open step's XDMF grid. Always closes the step's HDF5 file.
  void closeStep();
  // Steps closed in the current document; the boundary-element block decides write or link by it.
  unsigned stepsClosed() const { return stepsClosed_; }

  // The current XDMF document; throws when no grid has been set yet.
  const path& filename() const;
  // Ends the current document (closing an open step first) and gives it its name. Throws, naming
  // the document and the system's reason, when it cannot be written; the temporary is removed.
  void finish();
  // Ends the current document after an error: a step that was not closed is left out of it (its
  // HDF5 data stays, unreferenced, or is taken back where its writing failed), so the document
  // lists the completed steps only; the HDF5 file is closed. A document that cannot be completed
  // is not left at all. Never throws.
  void abandon() noexcept;
  // Whether the current grid's document has been ended (completed or given up).
  bool finished() const { return document_ == Document::Written || document_ == Document::Dropped; }
  // Whether the current grid's document has been written to (started or finished).
  bool documentStarted() const { return document_ != Document::None; }
  // Whether the current grid's document was completed under its own name.
  bool documentWritten() const { return document_ == Document::Written; }
  // Whether the current grid's document is being written (started, not yet completed).
  bool documentOpen() const {
    return document_ == Document::Open || document_ == Document::Pending || document_ == Document::Damaged;
  }

 private:
  struct DataRef {
    std::string file;  // file name without directory
    std::string path;  // dataset (or grid group) path inside it
    const char* numberType = "";
    int precision = 0;
    uint64_t size = 0;
  };
  // The current grid's document. Its temporary holds, in order, the header, the steps whose data
  // are on disk, and (Pending, Damaged) the lines after stepStart_: the open step, or in Static
  // mode the one grid, which stand only once their HDF5 file has been closed without error.
  enum class Document {
    None,     // nothing written for the grid yet
    Open,     // nothing pending: every step in it is complete
    Pending,  // lines after stepStart_ wait for their data
    Damaged,  // a write of the pending lines or of their data failed: they are to be cut off
    Written,  // completed under its own name
    Dropped,  // ended without a document: it could not be completed, or would describe nothing
  };

  path xdmfFileName_(const GridProxy& proxy) const;
  std::string h5ref_(uint64_t step) const;
  std::string domainName_() const;
  std::string header_() const;
  uint64_t entities_(Center center) const;
  void writeGridOrLink_(std::optional<uint64_t> target);
  template <class T>
  void writeTypedField_(const std::string& name, Center center, AttributeKind kind, const T* values);
  // Lists the field just written to the HDF5 file in the data and names of the step and the document.
  void recordField_(const std::string& name, Center center, AttributeKind kind, const char* numberType, int precision);
  template <class T>
  void writeCheckedField_(const std::string& name, Center center, AttributeKind kind, std::span<const T> values);
  std::string claimName_(const std::string& name, char center, const char* operation);
  void appendItem_(const std::string& name, const std::string& center, AttributeKind kind, const DataRef& ref,
                   const std::string& openFailure);
  static std::string itemText_(const std::string& name, const std::string& center, AttributeKind kind,
                               const DataRef& ref);
  void writeText_(const std::string& text, bool truncate, const std::string& openFailure);
  // Cuts the document back to stepStart_ (the end of its last complete step): Open, or Dropped
  // when it cannot be cut.
  void cutPending_() noexcept;
  // Runs `write`, an operation on the pending lines or their data: a failure damages them.
  template <class Write>
  void guarded_(Write write);
  // Closes the temporary and gives it the document's name; throws on failure.
  void publish_(const std::string& failure);
  // Closes and removes the temporary, if any.
  void discard_() noexcept;

  path xdmfBase_;
  path h5Base_;
  std::optional<path> xdmfFile_;
  app::AnnotationInfo annotation_;
  uint64_t step_ = 0;
  double time_ = 0.0;
  Document document_ = Document::None;
  bool stepHasGrid_ = false;  // the current step has its grid description
  std::uintmax_t stepStart_ = 0;  // size of the document before the pending lines
  std::optional<path> temporary_;  // where the document is written until it is complete
  int fd_ = -1;                    // the temporary, open for writing
  std::uintmax_t size_ = 0;        // bytes written to it
  unsigned stepsClosed_ = 0;
  std::optional<GridProxy> proxy_;
  std::function<std::optional<mode_t>(const path&)> earlierPermissions_;
  TimePrecision timePrecision_ = TimePrecision::Auto;
  // Names of the current step's items, by centre ('n', 'c', 'g'): readers key arrays by name.
  std::set<std::pair<char, std::string>> names_;
  // Every grid and field written or linked, by "file:path", with the dataset holding its data:
  // XDMF names that dataset itself, since the XDMF 2 reader cannot open a DataItem whose path
  // ends in a link to a dataset.
  std::map<std::string, DataRef> data_;
};

}  // namespace halvor::io::xdmf
