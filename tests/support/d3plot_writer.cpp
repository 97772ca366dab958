/*
 * Writes d3plot families from a description and builds the word lists for their free-form
 * sections. writeD3plot picks the word types by size; write then checks how the states are spread
 * over the files, streams the sections in layout order and notes word positions on the way. State
 * words come from the caller's callback through a FileSink, which forwards them to the WordFile
 * and counts them. Control words are written as given, so for matching counts syncCounts has to
 * run after the arrays are filled and before writing.
 */
#include "tests/support/d3plot_writer.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace mirovell::test {
namespace {

struct Words4 { using Int = std::int32_t; using Real = float; };
struct Words8 { using Int = std::int64_t; using Real = double; };

// A buffered, streaming word file; counts the words it wrote.
template <class W>
class WordFile {
 public:
  explicit WordFile(const std::filesystem::path& path) : path_(path), out_(path, std::ios::binary | std::ios::trunc) {
    if (!out_) throw std::runtime_error("writeD3plot: cannot create '" + path.string() + "'");
    // A buffer below 1 MiB takes at most 1 MiB more in one round of reals() before it is flushed,
    // so this capacity is not outgrown there.
    buffer_.reserve(2 * bufferBytes);
  }
  // Does not flush: words still in the buffer reach the file only through close(), which must be
  // called once writing has succeeded.
  ~WordFile() = default;

  std::int64_t words() const { return words_; }

  // With 4-byte words 2147483648 is refused; with 8-byte words the check cannot fail. Reals get no
  // such check and are rounded to float in a 4-byte file.
  void integer(std::int64_t v) {
    if (v < std::numeric_limits<typename W::Int>::min() || v > std::numeric_limits<typename W::Int>::max()) {
      throw std::runtime_error("writeD3plot: integer " + std::to_string(v) + " does not fit a " +
                               std::to_string(sizeof(typename W::Int)) + "-byte word (word " +
                               std::to_string(words_) + " of '" + path_.string() + "')");
    }
    put(static_cast<typename W::Int>(v));
  }
  void real(double v) { put(static_cast<typename W::Real>(v)); }
  void reals(std::span<const double> values) {
    constexpr std::size_t size = sizeof(typename W::Real);
    while (!values.empty()) {
      const std::size_t n = std::min(values.size(), bufferBytes / size);
      const std::size_t old = buffer_.size();
      buffer_.resize(old + n * size);
      char* out = buffer_.data() + old;
      for (std::size_t i = 0; i < n; ++i, out += size) {
        const auto r = static_cast<typename W::Real>(values[i]);
        std::memcpy(out, &r, size);
      }
      words_ += static_cast<std::int64_t>(n);
      values = values.subspan(n);
      if (buffer_.size() >= bufferBytes) flush();
    }
  }
  void text(const std::string& t, std::int64_t nWords) {
    const std::size_t bytes = static_cast<std::size_t>(nWords) * sizeof(typename W::Int);
    if (t.size() > bytes) {
      throw std::runtime_error("writeD3plot: text '" + t + "' is longer than " + std::to_string(bytes) + " bytes");
    }
    std::string padded = t;
    padded.resize(bytes, ' ');
    raw(padded.data(), bytes);
    // raw() does not count, unlike put(), so the words are added here.
    words_ += nWords;
  }
  void word(const Word& w) {
    if (auto* i = std::get_if<IntWord>(&w)) integer(i->value);
    else if (auto* r = std::get_if<RealWord>(&w)) real(r->value);
    else { const auto& t = std::get<Text>(w); text(t.text, t.words); }
  }
  void words(const Words& ws) { for (const auto& w : ws) word(w); }
  void integers(const std::vector<std::int64_t>& v) { for (auto x : v) integer(x); }
  void padTo(std::int64_t multiple) {
    // Zero means no padding and must not reach the modulo. With 100 words and a multiple of 64, 28
    // zero words follow; a file of 0 words stays empty.
    if (multiple <= 0) return;
    while (words_ % multiple != 0) put(typename W::Int{0});
  }
  void close() {
    flush();
    out_.close();
    // Tested after close() because the stream hands over its own last bytes there, and a failure
    // shows up in its state.
    if (!out_) throw std::runtime_error("writeD3plot: cannot finish '" + path_.string() + "'");
  }

 private:
  static constexpr std::size_t bufferBytes = std::size_t{1} << 20;
  template <class T>
  void put(T v) {
    raw(&v, sizeof v);
    ++words_;
  }
  void raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const char*>(p);
    buffer_.insert(buffer_.end(), b, b + n);
    if (buffer_.size() >= bufferBytes) flush();
  }
  void flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    if (!out_) throw std::runtime_error("writeD3plot: write to '" + path_.string() + "' failed");
    buffer_.clear();
  }

  std::filesystem::path path_;
  std::ofstream out_;
  std::vector<char> buffer_;
  std::int64_t words_ = 0;
};

// One sink serves one state, so count is that state's length in words. It refers to the file and
// must not outlive it.
template <class W>
class FileSink : public StateSink {
 public:
  explicit FileSink(WordFile<W>& f) : f_(f) {}
  void real(double v) override { f_.real(v); ++count; }
  void integer(std::int64_t v) override { f_.integer(v); ++count; }
  void reals(std::span<const double> values) override {
    f_.reals(values);
    count += static_cast<std::int64_t>(values.size());
  }
  std::int64_t count = 0;
 private:
  WordFile<W>& f_;
};

template <class W>
void writeControl(WordFile<W>& f, const ControlWords& c) {
  f.text(c.title, 10);
  f.integer(c.runtime);
  f.integer(c.INUM);
  f.integer(c.sourceVersion);
  {
    // Word 13: four release characters, NUL-padded to a whole word.
    std::string r = c.releaseNumber.substr(0, 4);
    r.resize(4, '\0');
    typename W::Int w{};
    // The bytes go through w and back to memory unchanged, so "R14" keeps its order in the file;
    // the zeroed w supplies the other half of an 8-byte word.
    std::memcpy(&w, r.data(), 4);
    f.integer(static_cast<std::int64_t>(w));
  }
  f.real(c.version);
  const std::int64_t words[] = {
      c.NDIM, c.NUMNP, c.ICODE, c.NGLBV, c.IT, c.IU, c.IV, c.IA, c.NEL8, c.NUMMAT8, c.NUMDS,
      c.NUMST, c.NV3D, c.NEL2, c.NUMMAT2, c.NV1D, c.NEL4, c.NUMMAT4, c.NV2D, c.NEIPH, c.NEIPS,
      c.MAXINT, c.NMSPH, c.NGPSPH, c.NARBS, c.NELT, c.NUMMATT, c.NV3DT, c.IOSHL[0], c.IOSHL[1],
      c.IOSHL[2], c.IOSHL[3], c.IALEMAT, c.NCFDV1, c.NCFDV2, c.NADAPT, c.NMMAT, c.NUMFLUID,
      c.INN, c.NPEFG, c.NEL48, c.IDTDT, c.EXTRA, c.WORDS[0], c.WORDS[1], c.WORDS[2],
      c.WORDS[3], c.WORDS[4], c.WORDS[5]};
  // Catches a dropped or added entry but not two swapped ones; the order of the array is the order
  // in the file.
  static_assert(std::size(words) == 49);
  for (auto w : words) f.integer(w);
}

template <class W>
void writeTitles(WordFile<W>& f, const Titles& t) {
  if (t.raw) {
    f.words(*t.raw);
    return;
  }
  if (t.header) {
    f.integer(90000);
    f.text(*t.header, 72 / static_cast<std::int64_t>(sizeof(typename W::Int)));
  }
  // An empty list still writes the identifier and a count of 0, while an unset one writes nothing.
  // A record takes 19 words at 4 bytes and 10 at 8.
  const auto block = [&](std::int64_t id, const std::vector<TitleEntry>& entries) {
    f.integer(id);
    f.integer(static_cast<std::int64_t>(entries.size()));
    for (const auto& e : entries) {
      f.integer(e.id);
      f.text(e.title, 72 / static_cast<std::int64_t>(sizeof(typename W::Int)));
    }
  };
  if (t.parts) block(90001, *t.parts);
  if (t.contacts) block(90002, *t.contacts);
}

// k must be at least 1: file 0 is the root, and k - 1 would wrap. A short suffix list falls back
// to the number, so with one suffix given file 2 gets "02".
std::string suffixOf(const D3plotDescription& d, std::size_t k) {
  if (k - 1 < d.familySuffixes.size()) return d.familySuffixes[k - 1];
  return (k < 10 ? "0" : "") + std::to_string(k);
}

template <class W>
WrittenD3plot write(const std::filesystem::path& dir, const D3plotDescription& d) {
  WrittenD3plot out;
  std::vector<std::int64_t> perFile = d.statesPerFile;
  if (perFile.empty()) {
    perFile.assign(static_cast<std::size_t>(d.numStates) + 1, 1);
    perFile[0] = 0;
  }
  std::int64_t total = 0;
  for (auto n : perFile) {
    // Refused one by one, because {3, -1} would otherwise pass as two states. These checks run
    // before a file is created.
    if (n < 0) throw std::invalid_argument("writeD3plot: negative entry in statesPerFile");
    total += n;
  }
  if (total != d.numStates) {
    throw std::invalid_argument("writeD3plot: statesPerFile holds " + std::to_string(total) +
                                " states, numStates is " + std::to_string(d.numStates));
  }
  if (d.numStates > 0 && !d.state) throw std::invalid_argument("writeD3plot: states without a state writer");

  // Runs on across the files, so writeStates has to be called in family order.
  std::int64_t index = 0;
  const auto writeStates = [&](WordFile<W>& f, std::int64_t n) {
    for (std::int64_t s = 0; s < n; ++s, ++index) {
      FileSink<W> sink(f);
      d.state(index, sink);
      if (d.stateWords > 0 && sink.count != d.stateWords) {
        throw std::runtime_error("writeD3plot: state " + std::to_string(index) + " has " +
                                 std::to_string(sink.count) + " words, expected " +
                                 std::to_string(d.stateWords));
      }
      if (out.stateWords == 0) out.stateWords = sink.count;
    }
    // A file without states gets no marker here; a root without states ends with the one at eof1,
    // apart from padding.
    if (n > 0 && d.endMarkers) f.real(endMarker);
    f.padTo(d.padToWords);
  };

  const auto rootPath = dir / d.rootName;
  out.files.push_back(rootPath);
  {
    WordFile<W> f(rootPath);
    writeControl(f, d.control);
    if (d.control.EXTRA != 0) for (auto w : d.extraWords) f.integer(w);
    f.words(d.desControl);
    f.words(d.materialTypes);
    // Positions are taken right before a section is written, so an empty section has the same
    // position as whatever follows it.
    out.geometryWord = f.words();
    f.reals(d.coordinates);
    f.integers(d.solids);
    f.integers(d.thickShells);
    f.integers(d.beams);
    f.integers(d.shells);
    out.gridWords = f.words() - out.geometryWord;
    out.userNumberingWord = f.words();
    f.words(d.userNumbering);
    out.extraSolidNodesWord = f.words();
    f.integers(d.extraSolidNodes);
    out.afterGeometryWord = f.words();
    f.words(d.afterGeometry);
    // This is the marker's own index: titles start at eof0 + 1, and states in the root at eof1 +
    // 1.
    out.eof0 = f.words();
    f.real(endMarker);
    writeTitles(f, d.titles);
    out.eof1 = f.words();
    f.real(endMarker);
    writeStates(f, perFile[0]);
    f.close();
  }
  for (std::size_t k = 1; k < perFile.size(); ++k) {
    const auto path = dir / (d.rootName + suffixOf(d, k));
    out.files.push_back(path);
    WordFile<W> f(path);
    writeStates(f, perFile[k]);
    f.close();
  }
  return out;
}

}  // namespace

void append(Words& a, const Words& b) { a.insert(a.end(), b.begin(), b.end()); }

WrittenD3plot writeD3plot(const std::filesystem::path& dir, const D3plotDescription& d) {
  if (d.wordSize == 4) return write<Words4>(dir, d);
  if (d.wordSize == 8) return write<Words8>(dir, d);
  throw std::invalid_argument("writeD3plot: word size " + std::to_string(d.wordSize) + " is not 4 or 8");
}

void syncCounts(D3plotDescription& d) {
  auto& c = d.control;
  // Values of NDIM other than 2 mean three coordinates per node, as with the default 4: 24
  // coordinates give 8 nodes.
  const std::int64_t numDim = c.NDIM == 2 ? 2 : 3;
  c.NUMNP = static_cast<std::int64_t>(d.coordinates.size()) / numDim;
  const std::int64_t solids = static_cast<std::int64_t>(d.solids.size()) / 9;
  c.NEL8 = d.extraSolidNodes.empty() ? solids : -solids;
  c.NELT = static_cast<std::int64_t>(d.thickShells.size()) / 9;
  c.NEL2 = static_cast<std::int64_t>(d.beams.size()) / 6;
  c.NEL4 = static_cast<std::int64_t>(d.shells.size()) / 5;
  c.NARBS = static_cast<std::int64_t>(d.userNumbering.size());
}

// The returned function owns the arrays, so it may outlive the caller's data. An index past the
// last array throws std::out_of_range; numStates has to be set separately.
StateWriter statesFromArrays(std::vector<std::vector<double>> values) {
  return [values = std::move(values)](std::int64_t i, StateSink& sink) {
    sink.reals(values.at(static_cast<std::size_t>(i)));
  };
}

// Flag and name lists are written at their own length and are not compared with the counts. A
// version 1 block with two variables takes 8 + 2 + 16 = 26 words.
Words desControlWords(int version, const std::vector<DESBlock>& blocks) {
  Words w{I(static_cast<std::int64_t>(blocks.size()))};
  for (const auto& b : blocks) {
    for (auto v : {b.NDEGP, b.NDEGE, b.NDESP, b.NDESE, b.NGPV, b.NGEV, b.NSPV, b.NSEV}) w.push_back(I(v));
    if (version == 2) {
      w.push_back(I(b.BDID));
      for (int k = 0; k < 7; ++k) w.push_back(I(0));
    }
    for (auto f : b.flags) w.push_back(I(f));
    for (const auto& name : b.names) {
      std::string n = name;
      n.resize(8, ' ');
      for (char ch : n) w.push_back(I(static_cast<unsigned char>(ch)));
    }
  }
  return w;
}

Words materialTypeWords(std::int64_t firstWord, const std::vector<std::int64_t>& types) {
  Words w{I(firstWord), I(static_cast<std::int64_t>(types.size()))};
  for (auto t : types) w.push_back(I(t));
  return w;
}

// Works on a copy of the header, whose sign in word 0 decides between 10 and 16 words. The last
// three lists are written even after a short header if they hold entries. The cube's numbering
// gives 16 + 20 = 36 words.
Words userNumberingWords(const UserNumbering& u) {
  auto h = u.header;
  const bool sixteen = h[0] < 0;
  h[5] = static_cast<std::int64_t>(u.nodes.size());
  h[6] = static_cast<std::int64_t>(u.solids.size());
  h[7] = static_cast<std::int64_t>(u.beams.size());
  h[8] = static_cast<std::int64_t>(u.shells.size());
  h[9] = static_cast<std::int64_t>(u.thickShells.size());
  if (sixteen) h[15] = static_cast<std::int64_t>(u.materials.size());
  Words w;
  for (std::size_t i = 0; i < (sixteen ? 16u : 10u); ++i) w.push_back(I(h[i]));
  for (const auto* list : {&u.nodes, &u.solids, &u.beams, &u.shells, &u.thickShells, &u.order,
                           &u.materials, &u.materialsPerm}) {
    for (auto v : *list) w.push_back(I(v));
  }
  return w;
}

// The grid section comes to 24 + 9 + 6 + 5 = 44 words. Run syncCounts again after adding user
// numbering or extra nodes, as the call here sees neither.
D3plotDescription cubeModel(int wordSize) {
  D3plotDescription d;
  d.wordSize = wordSize;
  d.coordinates = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  d.solids = {1, 2, 3, 4, 5, 6, 7, 8, 1};
  d.beams = {1, 2, 0, 0, 0, 2};
  d.shells = {1, 2, 3, 4, 3};
  d.control.NUMMAT8 = 1;
  d.control.NUMMAT2 = 1;
  d.control.NUMMAT4 = 1;
  d.control.NMMAT = 3;
  d.titles.header = "cube";
  d.titles.parts = std::vector<TitleEntry>{{1, "solid part"}, {2, "beam part"}, {3, "shell part"}};
  syncCounts(d);
  return d;
}

UserNumbering cubeUserNumbering(std::vector<std::int64_t> nodes) {
  UserNumbering u;
  u.header[0] = -1;
  u.nodes = std::move(nodes);
  u.solids = {1};
  u.beams = {1};
  u.shells = {1};
  u.order = {1, 2, 3};
  u.materials = {1, 2, 3};
  u.materialsPerm = {1, 2, 3};
  return u;
}

// Sets control words but no states. A matching state has 1 + 27 + 72 + 7 + 6 + 33 = 146 words; the
// 3 in NGLBV equals the NMMAT of cubeModel.
void setCubeResultSections(D3plotDescription& d) {
  d.control.IOSHL = {1000, 1000, 1000, 1000};
  d.control.MAXINT = 3;
  d.control.NV3D = 7;
  d.control.NV1D = 6;
  d.control.NV2D = 33;
  d.control.NGLBV = 6 + 7 * 3;
}

namespace {
void overwriteBytes(const std::filesystem::path& file, std::int64_t offset, const void* p, std::size_t n) {
  // Opening for reading as well as writing keeps the existing content; the file must already
  // exist.
  std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
  if (!f) throw std::runtime_error("overwrite: cannot open '" + file.string() + "'");
  f.seekp(offset);
  f.write(static_cast<const char*>(p), static_cast<std::streamsize>(n));
  if (!f) throw std::runtime_error("overwrite: cannot write '" + file.string() + "'");
}
}  // namespace

// The word index counts from the start of this one file: word 64 is byte 256 at 4 bytes and byte
// 512 at 8. Sizes other than 4 are treated as 8.
void overwriteInt(const std::filesystem::path& file, int wordSize, std::int64_t word, std::int64_t value) {
  if (wordSize == 4) {
    const auto v = static_cast<std::int32_t>(value);
    overwriteBytes(file, word * 4, &v, 4);
  } else {
    overwriteBytes(file, word * 8, &value, 8);
  }
}

void overwriteReal(const std::filesystem::path& file, int wordSize, std::int64_t word, double value) {
  if (wordSize == 4) {
    const auto v = static_cast<float>(value);
    overwriteBytes(file, word * 4, &v, 4);
  } else {
    overwriteBytes(file, word * 8, &value, 8);
  }
}

// Takes bytes, so a word position must be multiplied by the word size first. A size above the
// current one lengthens the file.
void truncateFile(const std::filesystem::path& file, std::uint64_t bytes) {
  std::filesystem::resize_file(file, bytes);
}

}  // namespace mirovell::test
