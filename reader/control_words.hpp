#pragma once
// The control words of a d3plot database (words 0-63 of the root file), the 64 extra control
// words, and the parser that decides the word size.
#include <array>
#include <cstdint>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace d3plot {

class DESHandler;

struct HeaderData {
  explicit HeaderData(std::int64_t ws = 4) : wordSize(ws), title(static_cast<std::size_t>(10 * ws), '\0') {}

  std::int64_t wordSize = 4;
  // The raw bytes of words 0-9 (40 or 80 characters; c_str() adds the terminating NUL).
  std::string title;
  std::int64_t runtime = 0;  // seconds since 1970-01-01
  std::int64_t INUM = 0;
  std::int64_t sourceVersion = 0;
  std::array<char, 5> releaseNumber{};  // the first four bytes of word 13 and a NUL
  double version = 0.0;

  std::int64_t NDIM = 0, NUMNP = 0, ICODE = 0, NGLBV = 0, IT = 0, IU = 0, IV = 0, IA = 0;
  std::int64_t NEL8 = 0, NUMMAT8 = 0, NUMDS = 0, NUMST = 0, NV3D = 0;
  std::int64_t NEL2 = 0, NUMMAT2 = 0, NV1D = 0;
  std::int64_t NEL4 = 0, NUMMAT4 = 0, NV2D = 0;
  std::int64_t NEIPH = 0, NEIPS = 0, MAXINT = 0, NMSPH = 0, NGPSPH = 0, NARBS = 0;
  std::int64_t NELT = 0, NUMMATT = 0, NV3DT = 0;
  std::array<std::int64_t, 4> IOSHL{};
  std::int64_t IALEMAT = 0, NCFDV1 = 0, NCFDV2 = 0, NADAPT = 0, NMMAT = 0, NUMFLUID = 0, INN = 0;
  std::int64_t NPEFG = 0, NEL48 = 0, IDTDT = 0, EXTRA = 0;
  std::array<std::int64_t, 6> WORDS{};

  // Counts: the sign of NEL8 only marks solids with two extra nodes.
  std::int64_t numSolids() const {
    // The most negative 64-bit word has no magnitude; report the largest one, which every
    // size check then refuses.
    if (NEL8 == INT64_MIN) return INT64_MAX;
    return NEL8 < 0 ? -NEL8 : NEL8;
  }
  std::int64_t numThickShells() const { return NELT; }
  std::int64_t numBeams() const { return NEL2; }
  std::int64_t numShells() const { return NEL4; }
  std::int64_t numMultiSolverBlocks() const { return NCFDV2; }
  bool hasMultiSolverData() const { return NCFDV1 == 67108864; }

  void print(std::ostream& os) const;
};

// One control word of the 49 from NDIM (word 15) to the sixth WORDS (word 63), in file order.
// IOSHL and WORDS occupy 4 and 6 consecutive rows of one name.
struct ControlWordRow {
  std::string_view name;
  std::int64_t& (*at)(HeaderData&);
};
extern const std::array<ControlWordRow, 49> controlWordTable;
inline constexpr int firstControlWord = 15;

struct ExtraHeaderData {
  std::int64_t NEL20 = 0, NT3D = 0, NEL27 = 0, NEIPB = 0, NEL21P = 0, NEL15T = 0, SOLENG = 0,
               NEL20T = 0, NEL40P = 0, NEL64 = 0, QUADR = 0, CUBIC = 0, TSHENG = 0, NBRANCH = 0,
               PENOUT = 0, ENGOUT = 0, BEMENG = 0, KINENG = 0;
  std::array<std::int64_t, 46> UNUSED{};

  // Word i (0-63) of the extra block, in file order.
  std::int64_t& word(std::size_t i);
  std::int64_t word(std::size_t i) const { return const_cast<ExtraHeaderData*>(this)->word(i); }
  void print(std::ostream& os) const;
};

// Names of the first 18 extra words in file order; words 18-63 are UNUSED[0..45].
extern const std::array<std::string_view, 18> extraWordNames;

class HeaderParser {
 public:
  // A file whose control words are plausible neither as 4-byte nor as 8-byte words is refused with
  // a text that says why it is no d3plot database; with `dumpRejected` both readings are also
  // written to the path followed by "_dbg.txt", and the text names that file.
  explicit HeaderParser(const std::filesystem::path& path, bool dumpRejected = false);
  ~HeaderParser();
  HeaderParser(const HeaderParser&) = delete;
  HeaderParser& operator=(const HeaderParser&) = delete;

  std::int64_t wordSize() const { return wordSize_; }
  const HeaderData& header() const { return *header_; }
  // The holders stay alive (possibly empty) as long as the parser; AddressHandler keeps
  // references to them.
  const std::unique_ptr<ExtraHeaderData>& extraHeader() const { return extraHeader_; }
  const std::unique_ptr<DESHandler>& desHandler() const { return desHandler_; }

  std::string titleText() const;
  std::string versionText() const;

  void print(std::ostream& os) const;

 private:
  template <class W>
  static HeaderData readHeader_(const std::filesystem::path& path);
  void readExtra_(const std::filesystem::path& path);
  // What a file that failed the plausibility test is, as far as it can be told.
  static std::string whyNotADatabase_(const std::filesystem::path& path);
  static std::optional<std::filesystem::path> rootOfContinuation_(const std::filesystem::path& path);
  void parseDesData_(const std::filesystem::path& path);

  std::int64_t wordSize_ = 0;
  std::unique_ptr<HeaderData> header_;
  std::unique_ptr<ExtraHeaderData> extraHeader_;
  std::unique_ptr<DESHandler> desHandler_;
};

std::ostream& operator<<(std::ostream& os, const HeaderParser& parser);

// The C library's ctime text of a run-time word (with its line end), or the word in decimal
// and a line end when the C library cannot convert it.
std::string runtimeText(std::int64_t runtime);

}  // namespace d3plot
