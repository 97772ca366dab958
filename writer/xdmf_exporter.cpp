/*
 * Keeps one XDMF document per grid in step with the HDF5 data it describes. Data goes to the h5
 * base class first, inside guarded_, and the matching lines are then appended to a temporary file
 * by writeText_. document_, stepStart_ and size_ tell which bytes stand and which still wait for
 * their data: closeStep completes the pending lines, and cutPending_ truncates them away after a
 * failure. finish adds the closing tags and publish_ renames the temporary, while abandon ends a
 * document after an error. data_ remembers which dataset holds each item, so that links can name
 * it.
 */
#include "writer/xdmf_exporter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "reader/base/utility.hpp"

namespace halvor::io::xdmf {

namespace {

void fail(const std::string& text) { throw std::runtime_error(text); }

std::string systemMessage(int error) { return std::generic_category().message(error); }

// Shifts ASCII letters by hand, so the result does not depend on the locale.
std::string capitalised(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// The body is an HDF reference of the form "file:path"; it is escaped as a whole because either
// part may hold a character such as &.
std::string dataItem(const std::string& numberType, int precision, const std::string& dimensions,
                     const std::string& file, const std::string& path) {
  return "<DataItem Format=\"HDF\" NumberType=\"" + numberType + "\" Precision=\"" + std::to_string(precision) +
         "\" Dimensions=\"" + dimensions + "\">\n" + xmlEscape(file + ":" + path) + "\n</DataItem>\n";
}

}  // namespace

// The result stays in the document's own directory, so publish_ renames within one directory. The
// extension replaced is the ".xdmf" that xdmfFileName_ appended, so dots in the base or the grid
// id survive.
std::filesystem::path temporaryName(const std::filesystem::path& document) {
  return std::filesystem::path(document).replace_extension(".part");
}

Exporter::Exporter(path xdmfBase, path h5Base, ExportMode mode)
    : h5::Exporter(mode), xdmfBase_(std::move(xdmfBase)), h5Base_(std::move(h5Base)) {
  // The parameter hides the member function of the same name, hence this->.
  if (this->mode().isContradictory())
    fail("halvor::io::xdmf::Exporter::Exporter():Invalid (contradictory) mode detected");
  annotation_ = app::AnnotationInfo{"halvor::io::xdmf::Exporter", kvbase::utility::hostname(),
                                    kvbase::utility::username(), kvbase::utility::dateTime()};
}

Exporter::Exporter(const path& base, ExportMode mode) : Exporter(base, base, mode) {}

Exporter::~Exporter() {
  // Releasing an exporter never fails; an exporter released with its document open stopped on an error.
  if (documentOpen()) abandon();
  // Still needed when no document is open: if the very first write of a document failed, document_
  // is None although a temporary exists.
  discard_();
  dropFile_();
}

Exporter::path Exporter::xdmfFileName_(const GridProxy& proxy) const {
  return path(xdmfBase_.native() + "." + kvbase::grid::gridId(proxy) + ".xdmf");
}

// Drops the directory. The same text is the first part of every key in data_, so writing and
// linking must both build it here.
std::string Exporter::h5ref_(uint64_t step) const { return stepFileName(h5Base_, step).filename().string(); }

std::string Exporter::domainName_() const {
  return "Creator:" + annotation_.application + ",Host:" + annotation_.hostname + ",User:" + annotation_.user +
         ",date/time:" + annotation_.creationDate;
}

// Leaves Xdmf, Domain and one Grid open for finish to close. In Temporal mode that Grid is the
// collection and each step opens its own inside it; in Static mode it is the grid itself.
std::string Exporter::header_() const {
  std::string text =
      "<?xml version=\"1.0\" ?>\n"
      "<!DOCTYPE Xdmf SYSTEM \"Xdmf.dtd\" []>\n"
      "<Xdmf Version=\"2.2\" xmlns:xi=\"http://www.w3.org/2001/XInclude\">\n"
      "<Domain Name=\"" +
      xmlEscape(domainName_()) + "\">\n";
  text += mode().isTemporal() ? "<Grid GridType=\"Collection\" CollectionType=\"Temporal\">\n" : "<Grid>\n";
  return text;
}

// Reads proxy_ unchecked, so callers test it first. Any centre other than Node counts elements.
uint64_t Exporter::entities_(Center center) const {
  return center == Center::Node ? proxy_->numNodes : proxy_->numElements;
}

// With truncate a new temporary is begun; without it the text goes to the end of the one already
// open. size_ grows by the bytes really written, even when a later part fails, and stepStart_ is
// later taken from it.
void Exporter::writeText_(const std::string& text, bool truncate, const std::string& openFailure) {
  if (truncate) {
    discard_();
    std::error_code ec;
    // The temporary would be written in full and then fail to take the name.
    if (std::filesystem::is_directory(*xdmfFile_, ec)) fail(openFailure + ": " + systemMessage(EISDIR));
    path name = temporaryName(*xdmfFile_);
    // One found there was left by a run that was killed: the base is this run's alone.
    ::unlink(name.c_str());
    // O_EXCL makes the open fail if the name has come back since the unlink, so the text never
    // goes into a file this run did not create. temporary_ is set only after success, so discard_
    // cannot remove a foreign file either.
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) fail(openFailure + ": " + systemMessage(errno));
    temporary_ = std::move(name);
    size_ = 0;
  }
  if (fd_ < 0) fail(openFailure);
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    // write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from where the last call stopped.
    const ssize_t put = ::write(fd_, data, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A return of 0 sets no errno, so it is reported as a full device.
      const int error = put < 0 ? errno : ENOSPC;
      if (document_ == Document::Pending) document_ = Document::Damaged;
      fail("halvor::io::xdmf::Exporter: cannot write file '" + xdmfFile_->string() + "': " + systemMessage(error));
    }
    data += put;
    left -= static_cast<size_t>(put);
    size_ += static_cast<std::uintmax_t>(put);
  }
}

void Exporter::cutPending_() noexcept {
  // Both calls are needed, since ftruncate does not move the file offset. With stepStart_ 400 and
  // size_ 650, the next write without the lseek would land at 650 and leave 250 zero bytes in the
  // document.
  if (fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(stepStart_)) == 0 &&
      ::lseek(fd_, static_cast<off_t>(stepStart_), SEEK_SET) >= 0) {
    size_ = stepStart_;
    document_ = Document::Open;
  } else {
    discard_();
    document_ = Document::Dropped;
  }
}

template <class Write>
void Exporter::guarded_(Write write) {
  try {
    write();
  } catch (...) {
    // In any other state there are no pending lines to cut: an HDF5 failure while the document is
    // Open leaves it Open, with its complete steps intact. The exception still reaches the caller.
    if (document_ == Document::Pending) document_ = Document::Damaged;
    throw;
  }
}

void Exporter::publish_(const std::string& failure) {
  // fd_ is emptied first so that discard_, which finish calls after a failure here, cannot close
  // the descriptor a second time. temporary_ is kept until the rename has succeeded, so that
  // discard_ still finds the file to remove.
  const int fd = std::exchange(fd_, -1);
  // A document replacing an earlier one keeps who may read and write it.
  std::optional<mode_t> mode;
  // lstat does not follow a symbolic link: a link at this name is not a regular file, so its
  // target's bits are not taken, and the rename replaces the link itself.
  struct stat earlier {};
  if (::lstat(xdmfFile_->c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode))
    mode = earlier.st_mode & 0777;
  else if (earlierPermissions_)
    mode = earlierPermissions_(*xdmfFile_);
  if (fd >= 0 && mode) (void)::fchmod(fd, *mode);
  // close can report a write error that was delayed until then, so the rename has to wait for its
  // result.
  if (fd >= 0 && ::close(fd) != 0) fail(failure + ": " + systemMessage(errno));
  std::error_code ec;
  std::filesystem::rename(*temporary_, *xdmfFile_, ec);
  if (ec) fail(failure + ": " + ec.message());
  temporary_.reset();
}

// Does nothing when there is no temporary, so it may be called repeatedly. It leaves document_
// alone; a caller that gives the document up sets the state itself.
void Exporter::discard_() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (temporary_) {
    std::error_code ec;
    std::filesystem::remove(*temporary_, ec);
    temporary_.reset();
  }
}

// Forgets the name and state of the previous document, so that one must be ended before. data_ is
// kept, because it serves links to anything written earlier.
void Exporter::setProxy(const GridProxy& proxy) {
  if (proxy_)
    fail("halvor::io::xdmf::Exporter::setProxy: Proxy is currently locked. Free it using the 'unsetProxy' method "
         "first!");
  proxy_ = proxy;
  xdmfFile_ = xdmfFileName_(proxy);
  document_ = Document::None;
  stepHasGrid_ = false;
  names_.clear();
}

// Only the grid is released. The document's name and state stay, so closeStep, filename and finish
// still work afterwards.
void Exporter::unsetProxy() { proxy_.reset(); }

const Exporter::path& Exporter::filename() const {
  if (!xdmfFile_) fail("halvor::io::xdmf::Exporter::filename(): Filename has not been set!");
  return *xdmfFile_;
}

void Exporter::setStep(uint64_t step, double time) {
  if (!mode().isTemporal()) return;
  closeStep();
  step_ = step;
  time_ = time;
  // closeStep returns before clearing these when the old step was cut off or had written nothing,
  // so they are cleared here too.
  stepHasGrid_ = false;
  names_.clear();
}

void Exporter::writeGrid() {
  if (!proxy_)
    fail("halvor::io::xdmf::Exporter::writeGrid(): Grid is not initialized. Call 'setProxy' method first!");
  writeGridOrLink_(std::nullopt);
}

void Exporter::linkToGrid(uint64_t target) {
  if (!proxy_)
    fail("halvor::io::xdmf::Exporter::linkToGrid(): Some former grid must be active. Call 'setProxy' method "
         "first!");
  writeGridOrLink_(target);
}

// Opens a step: the HDF5 grid or link is made first, then recorded in data_, and then the step's
// first lines are written. Field items follow inside the same Grid element, which closeStep or
// finish ends.
void Exporter::writeGridOrLink_(std::optional<uint64_t> target) {
  const GridProxy& g = *proxy_;
  const std::string op = target ? "halvor::io::xdmf::Exporter::linkToGrid():" : "halvor::io::xdmf::Exporter::writeGrid():";
  const std::string gridName = gridGroupName(g);
  if (stepHasGrid_)
    fail(op + " step " + std::to_string(step_) + " holds its " + gridName + " already; start the next step first");
  if (kvbase::grid::isEmpty(g)) fail(op + " " + gridName + " has no elements");
  const std::string key = h5ref_(step_) + ":" + stepGroupPath(step_) + "/" + gridName;
  // For a written grid the source is the grid itself. For a link it is replaced by the target's
  // entry, which already names the origin: if step 1 links to step 0 and step 2 to step 1, the
  // lines of step 2 name the data of step 0.
  DataRef source{h5ref_(step_), stepGroupPath(step_) + "/" + gridName};
  if (target) {
    auto found = data_.find(h5ref_(*target) + ":" + stepGroupPath(*target) + "/" + gridName);
    if (found == data_.end())
      fail(op + " no " + gridName + " was written at step " + std::to_string(*target) + " to link to");
    source = found->second;
  }
  guarded_([&] {
    annotate(h5Base_, step_, annotation_);
    if (target)
      h5::Exporter::linkToGrid(h5Base_, g, step_, time_, *target);
    else
      h5::Exporter::writeGrid(h5Base_, g, step_, time_);
  });
  data_[key] = source;

  std::string text;
  // A step is added to a document that holds complete steps only; one that was damaged has had
  // its step cut off by closeStep.
  const bool start = mode().isStatic() || !documentOpen();
  if (start) text += header_();
  // Taken before the text is written. In a new document it is the header's length, so cutting a
  // failed first step leaves the header; otherwise it is the end of the last complete step.
  stepStart_ = start ? text.size() : size_;
  if (mode().isTemporal()) text += "<Grid>\n<Time Value=\"" + timeText(time_, timePrecision_) + "\"/>\n";
  const std::string grid = source.path;
  text += "<Topology TopologyType=\"Mixed\" NumberOfElements=\"" + std::to_string(g.numElements) + "\">\n";
  // The stream is stored as unsigned 64-bit words (H5T_STD_U64LE); every ParaView XDMF reader
  // takes UInt of precision 8.
  text += dataItem("UInt", 8, std::to_string(kvbase::grid::mixedConnectivitySize(g)), source.file,
                   grid + "/connectivity");
  text += "</Topology>\n<Geometry GeometryType=\"XYZ\">\n";
  text += dataItem("Float", 8, std::to_string(g.numNodes) + " 3", source.file, grid + "/coordinates");
  text += "</Geometry>\n";
  // A step added to a started document is pending from its first byte: a write that fails part way
  // is cut off with it. A document that fails in its first lines is begun anew by finish.
  if (!start) document_ = Document::Pending;
  writeText_(text, start, op + " Unable to open file '" + xdmfFile_->string() + "'.");
  document_ = Document::Pending;
  stepHasGrid_ = true;
  names_.clear();
}

// Checks the name but does not enter it in names_; that is left to the callers. The check uses the
// cleaned name, so "a/b" and "a_b" clash at the same centre.
std::string Exporter::claimName_(const std::string& rawName, char center, const char* operation) {
  std::string name = objectName(rawName);
  if (name.empty()) fail(std::string(operation) + " a field needs a name (given: '" + rawName + "')");
  if (!stepHasGrid_)
    fail(std::string(operation) + " '" + name + "': write or link the grid of step " + std::to_string(step_) +
         " first");
  if (names_.count({center, name}))
    fail(std::string(operation) + " '" + name + "' is written twice at step " + std::to_string(step_) + " of grid " +
         kvbase::grid::gridId(*proxy_));
  return name;
}

// The dimension is the flat number of values, entities times components, unlike the two-number
// shape given for coordinates.
std::string Exporter::itemText_(const std::string& name, const std::string& center, AttributeKind kind,
                                const DataRef& ref) {
  std::string text = "<Attribute Center=\"" + center + "\" AttributeType=\"" + capitalised(attributeName(kind)) +
                     "\" Name=\"" + xmlEscape(name) + "\">\n";
  text += dataItem(ref.numberType, ref.precision, std::to_string(ref.size), ref.file, ref.path);
  text += "</Attribute>\n";
  return text;
}

void Exporter::appendItem_(const std::string& name, const std::string& center, AttributeKind kind,
                           const DataRef& ref, const std::string& openFailure) {
  writeText_(itemText_(name, center, kind, ref), false, openFailure);
}

template <class T>
void Exporter::writeTypedField_(const std::string& rawName, Center center, AttributeKind kind, const T* values) {
  const char* op = "halvor::io::xdmf::Exporter::writeField:";
  if (!proxy_) fail(std::string(op) + " proxy is not set. Abort!");
  // The centre's number becomes a character, which keeps a node field and an element field of the
  // same name apart in names_.
  const std::string name = claimName_(rawName, static_cast<char>('0' + static_cast<int>(center)), op);
  guarded_([&] { h5::Exporter::writeField(h5Base_, *proxy_, step_, name, center, kind, values, entities_(center)); });
  recordField_(name, center, kind, h5::TypeTraits<T>::numberType, h5::TypeTraits<T>::precision);
}

void Exporter::recordField_(const std::string& name, Center center, AttributeKind kind, const char* numberType,
                            int precision) {
  // linkField looks a field up by the same file and path, so both key forms must change together.
  const std::string p = fieldPath(*proxy_, step_, name, center, kind);
  DataRef ref{h5ref_(step_), p, numberType, precision, entities_(center) * static_cast<uint64_t>(attributeDim(kind))};
  data_[ref.file + ":" + p] = ref;
  names_.insert({static_cast<char>('0' + static_cast<int>(center)), name});
  appendItem_(name, capitalised(centerName(center)), kind, ref, "xdmf::Exporter::~Exporter: failed to open file");
}

void Exporter::writeIndicatorField(const std::string& rawName, Center center, std::span<const h5::IndexRange> ones) {
  const char* op = "halvor::io::xdmf::Exporter::writeIndicatorField:";
  if (!proxy_) fail(std::string(op) + " proxy is not set. Abort!");
  const std::string name = claimName_(rawName, static_cast<char>('0' + static_cast<int>(center)), op);
  guarded_([&] { h5::Exporter::writeIndicatorField(h5Base_, *proxy_, step_, name, center, ones, entities_(center)); });
  // Recorded just like a scalar written from doubles, so linkField can target it with
  // AttributeKind::Scalar.
  recordField_(name, center, AttributeKind::Scalar, h5::TypeTraits<double>::numberType,
               h5::TypeTraits<double>::precision);
}

template <class T>
void Exporter::writeCheckedField_(const std::string& name, Center center, AttributeKind kind,
                                  std::span<const T> values) {
  if (!proxy_) fail("halvor::io::xdmf::Exporter::writeField: proxy is not set. Abort!");
  const uint64_t needed = entities_(center) * static_cast<uint64_t>(attributeDim(kind));
  // A longer list passes and its tail is ignored: for 1000 nodes and one component, 999 values
  // throw, while 1200 pass with the last 200 unused.
  if (values.size() < needed)
    fail("halvor::io::xdmf::Exporter::writeField: '" + name + "' has " + std::to_string(values.size()) +
         " values, the grid needs " + std::to_string(needed));
  writeTypedField_(name, center, kind, values.data());
}

void Exporter::writeField(const std::string& n, Center c, AttributeKind k, const int32_t* v) { writeTypedField_(n, c, k, v); }
void Exporter::writeField(const std::string& n, Center c, AttributeKind k, const float* v) { writeTypedField_(n, c, k, v); }
void Exporter::writeField(const std::string& n, Center c, AttributeKind k, const double* v) { writeTypedField_(n, c, k, v); }
void Exporter::writeField(const std::string& n, Center c, AttributeKind k, const int64_t* v) { writeTypedField_(n, c, k, v); }
void Exporter::writeField(const std::string& n, Center c, AttributeKind k, std::span<const int32_t> v) { writeCheckedField_(n, c, k, v); }
void Exporter::writeField(const std::string& n, Center c, AttributeKind k, std::span<const float> v) { writeCheckedField_(n, c, k, v); }
void Exporter::writeField(const std::string& n, Center c, AttributeKind k, std::span<const double> v) { writeCheckedField_(n, c, k, v); }
void Exporter::writeField(const std::string& n, Center c, AttributeKind k, std::span<const int64_t> v) { writeCheckedField_(n, c, k, v); }

// The target is looked up by cleaned name, centre and kind, and nothing is written unless data_
// holds it.
void Exporter::linkField(const std::string& rawName, Center center, AttributeKind kind, uint64_t target) {
  const char* op = "halvor::io::xdmf::Exporter::linkField:";
  if (!proxy_) fail("halvor::io::xdmf::Exporter::writeField: proxy is not set. Abort!");
  const char c = static_cast<char>('0' + static_cast<int>(center));
  const std::string name = claimName_(rawName, c, op);
  const uint64_t entities = entities_(center);
  const uint64_t size = entities * static_cast<uint64_t>(attributeDim(kind));
  auto found = data_.find(h5ref_(target) + ":" + fieldPath(*proxy_, target, name, center, kind));
  if (found == data_.end())
    fail(std::string(op) + " no " + centerName(center) + " " + attributeName(kind) + " field '" + name +
         "' at step " + std::to_string(target) + " to link to");
  const DataRef source = found->second;
  // The grid may have changed its number of entities since the target step: 1000 stored values
  // cannot stand for a scalar on 990 elements.
  if (source.size != size)
    fail(std::string(op) + " '" + name + "' of step " + std::to_string(target) + " holds " +
         std::to_string(source.size) + " values, the grid needs " + std::to_string(size));
  guarded_([&] { h5::Exporter::linkField(h5Base_, *proxy_, step_, name, center, kind, target, entities); });
  // Stores the origin of the data rather than the link, so a later link to this step resolves to
  // the real dataset at once.
  data_[h5ref_(step_) + ":" + fieldPath(*proxy_, step_, name, center, kind)] = source;
  names_.insert({c, name});
  appendItem_(name, capitalised(centerName(center)), kind, source, "xdmf::Exporter::~Exporter: failed to open file");
}

void Exporter::writeGlobalVars(const std::string& rawName, AttributeKind kind, const double* values, uint64_t count) {
  const h5::GlobalValues one{rawName, kind, values, count};
  writeGlobalVars(std::span<const h5::GlobalValues>(&one, 1));
}

void Exporter::writeGlobalVars(std::span<const h5::GlobalValues> values) {
  const char* op = "halvor::io::xdmf::Exporter::writeGlobalVars:";
  if (!proxy_) fail(std::string(op) + " No grid proxy defined!");
  const std::string group = stepGroupPath(step_) + "/" + fieldsGroupName(*proxy_) + "/grid/";
  std::vector<h5::GlobalValues> placed(values.begin(), values.end());
  std::vector<std::string> names;
  try {
    // Each name is claimed in turn, so that the values of one call cannot share a name either.
    for (h5::GlobalValues& v : placed) {
      names.push_back(claimName_(v.path, 'g', op));
      names_.insert({'g', names.back()});
      v.path = group + attributeName(v.kind) + "/" + names.back();
    }
    guarded_([&] { h5::Exporter::writeGlobalVars(h5Base_, step_, placed); });
  } catch (...) {
    // Names are entered before the write here, so a failure has to take them back. A name that
    // claimName_ refused was never added to this list, so an item written earlier in the step
    // keeps its claim.
    for (const std::string& name : names) names_.erase({'g', name});
    throw;
  }
  std::string text;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const DataRef ref{h5ref_(step_), placed[i].path, "Float", 8,
                      placed[i].count * static_cast<uint64_t>(attributeDim(placed[i].kind))};
    text += itemText_(names[i], "Grid", placed[i].kind, ref);
  }
  writeText_(text, false, std::string(op) + " failed to open file");
}

// In Static mode only the HDF5 file is closed, and the lines stay Pending until finish. In
// Temporal mode a call with no pending lines changes nothing in the document.
void Exporter::closeStep() {
  // The step's data are on disk (the HDF5 file closed without error) before the document ends it.
  guarded_([&] { closeFile(); });
  if (!mode().isTemporal()) return;
  // A step whose writing failed is left out, and the document goes on after the steps before it.
  if (document_ == Document::Damaged) cutPending_();
  if (document_ != Document::Pending) return;
  writeText_("</Grid>\n", false,
             "halvor::io::xdmf::Exporter::closeStep(): Unable to open file '" + xdmfFile_->string() + "'.");
  document_ = Document::Open;
  // Counted only once the end tag is written, because abandon uses the count to decide whether the
  // document describes anything.
  ++stepsClosed_;
  stepHasGrid_ = false;
  names_.clear();
}

// For a document already ended this only resets the step's bookkeeping and closes the HDF5 file. A
// normal return does not prove that a document stands, since a dropped one is passed over without
// an exception; documentWritten tells.
void Exporter::finish() {
  if (!xdmfFile_) fail("halvor::io::xdmf::Exporter::finish(): Filename not defined!");
  const std::string openFailure = "halvor::io::xdmf::Exporter::finish(): Unable to open file '" + xdmfFile_->string() + "'.";
  if (!finished()) {
    // The data of a step left open (or of the Static grid) are complete before the document is.
    guarded_([&] { closeFile(); });
    if (document_ == Document::Damaged) cutPending_();
    if (document_ != Document::Dropped) {
      try {
        // A step left open is closed first, so the document stays balanced.
        const bool stepLeftOpen = mode().isTemporal() && document_ == Document::Pending;
        // With a temporal step open, the first end tag closes the step and the second the
        // collection. A Static grid has a single Grid element and needs only the second.
        const std::string end = std::string(stepLeftOpen ? "</Grid>\n" : "") + "</Grid>\n</Domain>\n</Xdmf>\n";
        // A grid without any step still gets a well-formed (empty) document.
        if (documentOpen())
          writeText_(end, false, openFailure);
        else
          writeText_(header_() + end, true, openFailure);
        publish_("halvor::io::xdmf::Exporter: cannot write file '" + xdmfFile_->string() + "'");
      } catch (...) {
        // The document cannot be completed: none is left in its place.
        discard_();
        document_ = Document::Dropped;
        throw;
      }
      document_ = Document::Written;
    }
  }
  stepsClosed_ = 0;
  stepHasGrid_ = false;
  names_.clear();
  closeFile();
}

// After three closed steps and a fourth left open, the fourth is cut off, the state becomes Open,
// and finish completes a document of three steps.
void Exporter::abandon() noexcept {
  if (finished()) {
    dropFile_();
    return;
  }
  // The HDF5 file first: on this path its failure has been reported already. A file still kept
  // belongs to a step that was not closed (closeStep closes it), which no document will list;
  // likewise the Static grid unless its data and lines were written without a failure.
  const bool staticGridWhole = mode().isStatic() && document_ == Document::Pending;
  if (!staticGridWhole) discardFile_();
  try {
    // If closing fails for a Static grid, guarded_ turns Pending into Damaged. The lines are then
    // cut below and the state is no longer Pending, so no document is left.
    guarded_([&] { closeFile(); });
  } catch (...) {
  }
  dropFile_();
  // An open step is left out; so are the Static grid's lines when its writing failed.
  if ((mode().isTemporal() && document_ == Document::Pending) || document_ == Document::Damaged) cutPending_();
  // Nor is a document left that describes no step (or no Static grid): it shows nothing, and
  // ParaView's XDMF 2 reader crashes on an empty temporal collection.
  const bool describesSomething = mode().isTemporal() ? document_ == Document::Open && stepsClosed_ > 0
                                                       : document_ == Document::Pending;
  if (!describesSomething) {
    discard_();
    document_ = Document::Dropped;
  }
  try {
    // Also run for a dropped document, where it only clears the bookkeeping. Without a grid there
    // is no name, and finish would throw.
    if (xdmfFile_) finish();
  } catch (...) {
    // finish has removed what it could not complete.
  }
}

}  // namespace halvor::io::xdmf
