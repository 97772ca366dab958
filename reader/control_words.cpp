/*
 * Reads the first 64 words of a file as d3plot control words and finds the word size by trial:
 * readHeader_ interprets them as 4-byte words, then as 8-byte words if IsValidHeader rejects the
 * first reading. Once a reading is accepted, the constructor loads the extra control words and the
 * DES data that its EXTRA and NPEFG words announce, in that order. If both readings fail,
 * whyNotADatabase_ supplies the reason for the exception. Reading and printing share
 * controlWordTable, which maps the file order to the members.
 */
#include "reader/control_words.hpp"

#include <cctype>
#include <cmath>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "reader/base/utility.hpp"
#include "reader/des_control.hpp"
#include "reader/file_bytes.hpp"
#include "reader/word_cursor.hpp"

namespace d3plot {
namespace {

// Turns a member pointer into an ordinary function. The instantiations have the same signature
// whatever member they reach, so a table can hold them as plain function pointers.
template <auto M>
std::int64_t& field(HeaderData& h) {
  return h.*M;
}
// A member pointer cannot name one element of an array member, so the index is a second template
// argument.
template <auto A, std::size_t I>
std::int64_t& element(HeaderData& h) {
  return (h.*A)[I];
}

template <auto M>
std::int64_t& extraField(ExtraHeaderData& h) {
  return h.*M;
}

// The position in this list is the word number in the extra block: ExtraHeaderData::word indexes
// it directly, and extraWordNames must keep the same order for print to label the values
// correctly.
constexpr std::array<std::int64_t& (*)(ExtraHeaderData&), 18> extraFields{
    extraField<&ExtraHeaderData::NEL20>,  extraField<&ExtraHeaderData::NT3D>,
    extraField<&ExtraHeaderData::NEL27>,  extraField<&ExtraHeaderData::NEIPB>,
    extraField<&ExtraHeaderData::NEL21P>, extraField<&ExtraHeaderData::NEL15T>,
    extraField<&ExtraHeaderData::SOLENG>, extraField<&ExtraHeaderData::NEL20T>,
    extraField<&ExtraHeaderData::NEL40P>, extraField<&ExtraHeaderData::NEL64>,
    extraField<&ExtraHeaderData::QUADR>,  extraField<&ExtraHeaderData::CUBIC>,
    extraField<&ExtraHeaderData::TSHENG>, extraField<&ExtraHeaderData::NBRANCH>,
    extraField<&ExtraHeaderData::PENOUT>, extraField<&ExtraHeaderData::ENGOUT>,
    extraField<&ExtraHeaderData::BEMENG>, extraField<&ExtraHeaderData::KINENG>,
};

// The plausibility test that decides the word size.
struct IsValidHeader {
  // Three conditions must hold together, since a wrong word size can meet one of them by chance:
  // at least three of the four release bytes are ASCII letters or digits, INUM lies in 1 to 26 or
  // 1001 to 1026, and the version lies strictly between 900 and 1000.
  bool operator()(const HeaderData& h) const {
    int alnum = 0;
    for (int i = 0; i < 4; ++i) {
      const auto c = static_cast<unsigned char>(h.releaseNumber[static_cast<std::size_t>(i)]);
      if (c < 128 && std::isalnum(c)) ++alnum;
    }
    const bool inumOk = (h.INUM >= 1 && h.INUM <= 26) || (h.INUM >= 1001 && h.INUM <= 1026);
    const bool versionOk = h.version > 900.0 && h.version < 1000.0;  // NaN fails both
    return alnum >= 3 && inumOk && versionOk;
  }
};

const char* precisionText(std::int64_t wordSize) {
  return wordSize == 4 ? "single precision" : wordSize == 8 ? "double precision" : "UNKNOWN precision";
}

// One rejected reading of the control words, for the debug file of the verbose report.
void printAttempt(std::ostream& os, const HeaderData& h) {
  os << "Control words read as " << h.wordSize << "-byte words (not plausible):\n";
  h.print(os);
  os << "\n";
}

}  // namespace

// readHeader_ fills the members by walking the rows and taking one word for each, so the row order
// is the file layout: a row moved, added or dropped shifts the words of the rows after it. Rows
// with equal names must stay adjacent, because HeaderData::print joins them into one line.
const std::array<ControlWordRow, 49> controlWordTable{{
    {"NDIM", field<&HeaderData::NDIM>},       {"NUMNP", field<&HeaderData::NUMNP>},
    {"ICODE", field<&HeaderData::ICODE>},     {"NGLBV", field<&HeaderData::NGLBV>},
    {"IT", field<&HeaderData::IT>},           {"IU", field<&HeaderData::IU>},
    {"IV", field<&HeaderData::IV>},           {"IA", field<&HeaderData::IA>},
    {"NEL8", field<&HeaderData::NEL8>},       {"NUMMAT8", field<&HeaderData::NUMMAT8>},
    {"NUMDS", field<&HeaderData::NUMDS>},     {"NUMST", field<&HeaderData::NUMST>},
    {"NV3D", field<&HeaderData::NV3D>},       {"NEL2", field<&HeaderData::NEL2>},
    {"NUMMAT2", field<&HeaderData::NUMMAT2>}, {"NV1D", field<&HeaderData::NV1D>},
    {"NEL4", field<&HeaderData::NEL4>},       {"NUMMAT4", field<&HeaderData::NUMMAT4>},
    {"NV2D", field<&HeaderData::NV2D>},       {"NEIPH", field<&HeaderData::NEIPH>},
    {"NEIPS", field<&HeaderData::NEIPS>},     {"MAXINT", field<&HeaderData::MAXINT>},
    {"NMSPH", field<&HeaderData::NMSPH>},     {"NGPSPH", field<&HeaderData::NGPSPH>},
    {"NARBS", field<&HeaderData::NARBS>},     {"NELT", field<&HeaderData::NELT>},
    {"NUMMATT", field<&HeaderData::NUMMATT>}, {"NV3DT", field<&HeaderData::NV3DT>},
    {"IOSHL", element<&HeaderData::IOSHL, 0>}, {"IOSHL", element<&HeaderData::IOSHL, 1>},
    {"IOSHL", element<&HeaderData::IOSHL, 2>}, {"IOSHL", element<&HeaderData::IOSHL, 3>},
    {"IALEMAT", field<&HeaderData::IALEMAT>}, {"NCFDV1", field<&HeaderData::NCFDV1>},
    {"NCFDV2", field<&HeaderData::NCFDV2>},   {"NADAPT", field<&HeaderData::NADAPT>},
    {"NMMAT", field<&HeaderData::NMMAT>},     {"NUMFLUID", field<&HeaderData::NUMFLUID>},
    {"INN", field<&HeaderData::INN>},         {"NPEFG", field<&HeaderData::NPEFG>},
    {"NEL48", field<&HeaderData::NEL48>},     {"IDTDT", field<&HeaderData::IDTDT>},
    {"EXTRA", field<&HeaderData::EXTRA>},
    {"WORDS", element<&HeaderData::WORDS, 0>}, {"WORDS", element<&HeaderData::WORDS, 1>},
    {"WORDS", element<&HeaderData::WORDS, 2>}, {"WORDS", element<&HeaderData::WORDS, 3>},
    {"WORDS", element<&HeaderData::WORDS, 4>}, {"WORDS", element<&HeaderData::WORDS, 5>},
}};
static_assert(firstControlWord + 49 == 64);

const std::array<std::string_view, 18> extraWordNames{
    "NEL20", "NT3D", "NEL27", "NEIPB", "NEL21P", "NEL15T", "SOLENG", "NEL20T", "NEL40P",
    "NEL64", "QUADR", "CUBIC", "TSHENG", "NBRANCH", "PENOUT", "ENGOUT", "BEMENG", "KINENG"};
static_assert(extraWordNames.size() + std::tuple_size_v<decltype(ExtraHeaderData::UNUSED)> == 64);

std::string runtimeText(std::int64_t runtime) {
  // localtime_r/asctime_r give ctime's text without its shared static buffer; both return
  // nothing for times the C library cannot express.
  const std::time_t t = static_cast<std::time_t>(runtime);
  std::tm tm{};
  char buffer[64];
  // asctime_r needs at least 26 bytes. The returned pointer refers to the local buffer, and the
  // conversion to std::string copies the text before the buffer disappears.
  if (localtime_r(&t, &tm) != nullptr && asctime_r(&tm, buffer) != nullptr) return buffer;
  return std::to_string(runtime) + "\n";
}

void HeaderData::print(std::ostream& os) const {
  os << "**\n";
  os << "**   D 3 P L O T -- H E A D E R   (" << precisionText(wordSize) << ")\n";
  os << "**\n";
  // c_str ends the output at the first NUL; streaming the string itself would also write NUL bytes
  // held in the raw title.
  os << "title: " << title.c_str() << "\n";
  os << "runtime: " << runtimeText(runtime);
  os << "INUM: " << INUM << "\n";
  os << "sourceVersion: " << sourceVersion << "\n";
  os << "releaseNumber: " << releaseNumber.data() << "\n";
  os << "version: " << version << "\n";
  // The accessors in the table return mutable references, so constness is cast away; the values
  // are only read here.
  auto& self = const_cast<HeaderData&>(*this);
  for (std::size_t i = 0; i < controlWordTable.size();) {
    const auto name = controlWordTable[i].name;
    // Rows of one name form a run printed on one line. At row 28, the first IOSHL, n grows to 4
    // and the outer loop goes on at row 32, IALEMAT.
    std::size_t n = 1;
    while (i + n < controlWordTable.size() && controlWordTable[i + n].name == name) ++n;
    os << name << ": ";
    if (n == 1) {
      os << controlWordTable[i].at(self);
    } else {
      for (std::size_t k = 0; k < n; ++k) os << controlWordTable[i + k].at(self) << " ";
    }
    os << "\n";
    i += n;
  }
}

std::int64_t& ExtraHeaderData::word(std::size_t i) {
  if (i < extraFields.size()) return extraFields[i](*this);
  // Word 18 is UNUSED[0] and word 63 is UNUSED[45]; from 64 on, at throws std::out_of_range.
  return UNUSED.at(i - extraFields.size());
}

void ExtraHeaderData::print(std::ostream& os) const {
  for (std::size_t i = 0; i < 64; ++i) {
    if (i < extraWordNames.size()) {
      std::string label(extraWordNames[i]);
      label.resize(10, ' ');
      os << label << ": " << word(i) << "\n";
    } else {
      const std::size_t k = i - extraWordNames.size();
      os << "UNUSED[" << (k < 10 ? " " : "") << k << "]: " << word(i) << "\n";
    }
  }
}

// The words are consumed strictly in file order: 10 for the title, 3 integers, the release text
// and the version make 15, which brings the cursor to firstControlWord for the table loop. Whether
// the result makes sense is for the caller to judge.
template <class W>
HeaderData HeaderParser::readHeader_(const std::filesystem::path& path) {
  openForReading(path, "d3plot::HeaderParser::Could not open file!");
  // A short file reads as zeros here and then fails the plausibility test.
  const auto bytes = readFileBytes(path, static_cast<std::uint64_t>(64 * W::size));
  WordCursor cursor(bytes, "control words of '" + path.string() + "'", W::size);
  HeaderData h(W::size);
  const auto titleBytes = cursor.take(10);
  h.title.assign(reinterpret_cast<const char*>(titleBytes.data()), titleBytes.size());
  h.runtime = cursor.nextInt<W>();
  h.INUM = cursor.nextInt<W>();
  h.sourceVersion = cursor.nextInt<W>();
  const auto release = cursor.take(1);
  // Four bytes are the whole word at 4 bytes per word and the first half at 8, so the same loop
  // serves both sizes.
  for (std::size_t i = 0; i < 4; ++i) h.releaseNumber[i] = static_cast<char>(release[i]);
  h.releaseNumber[4] = '\0';
  h.version = cursor.nextReal<W>();
  for (const auto& row : controlWordTable) row.at(h) = cursor.nextInt<W>(row.name.data());
  return h;
}

HeaderParser::HeaderParser(const std::filesystem::path& path, bool dumpRejected) {
  // Opening a FIFO would wait for a writer forever and a directory reads as nothing: only a
  // regular file (or a link to one) can be a database. A missing file fails at the open below.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    throw std::runtime_error("d3plot::HeaderParser::HeaderParser: '" + path.string() +
                             "' is not a regular file, so it cannot be a d3plot database");
  }
  const IsValidHeader isValidHeader;
  // Four bytes are tried first, so a file plausible under both sizes counts as a 4-byte one.
  wordSize_ = 4;
  header_ = std::make_unique<HeaderData>(readHeader_<Words4>(path));
  if (!isValidHeader(*header_)) {
    std::ostringstream attempts;
    if (dumpRejected) printAttempt(attempts, *header_);
    wordSize_ = 8;
    header_.reset();
    header_ = std::make_unique<HeaderData>(readHeader_<Words8>(path));
    if (!isValidHeader(*header_)) {
      std::string text = "HeaderParser::HeaderParser::cannot determine word-size. '" + path.string() +
                         "' is not a d3plot database: " + whyNotADatabase_(path) + ".";
      // Nothing is written beside the user's file unless the verbose report asks for it.
      if (dumpRejected) {
        printAttempt(attempts, *header_);
        const std::string dbg = path.string() + "_dbg.txt";
        std::ofstream(dbg, std::ios::trunc) << attempts.str();
        text += " Check file: " + dbg;
      }
      throw std::runtime_error(text);
    }
  }
  // readExtra_ must come first: parseDesData_ looks at extraHeader_ to know whether 64 or 128
  // words lie before the DES data.
  if (header_->EXTRA != 0) readExtra_(path);
  if (header_->NPEFG != 0) parseDesData_(path);
}

// Defined here, where des_control.hpp is included: the class header only forward-declares
// DESHandler, and unique_ptr needs the complete type to delete it.
HeaderParser::~HeaderParser() = default;

std::optional<std::filesystem::path> HeaderParser::rootOfContinuation_(const std::filesystem::path& path) {
  // A continuation file is named as its root file followed by decimal digits. The root itself may
  // end in digits, so every name without some of the trailing digits is a candidate; one whose
  // control words are plausible is the root of the family.
  const std::string name = path.filename().string();
  const IsValidHeader isValidHeader;
  // For d3plot12 this tries d3plot1 and then d3plot. A name made of digits alone runs down to end
  // 0, where the loop stops instead of trying an empty name.
  for (std::size_t end = name.size(); end > 0 && std::isdigit(static_cast<unsigned char>(name[end - 1])) != 0;) {
    --end;
    if (end == 0) break;
    const std::filesystem::path candidate = path.parent_path() / name.substr(0, end);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(candidate, ec)) continue;
    try {
      if (isValidHeader(readHeader_<Words4>(candidate)) || isValidHeader(readHeader_<Words8>(candidate)))
        return candidate;
    } catch (const std::exception&) {
      // A candidate that does not open is no root.
    }
  }
  return std::nullopt;
}

// The first reason that fits wins. The family test comes before the size test, so a short
// continuation file is still reported with its root.
std::string HeaderParser::whyNotADatabase_(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size == 0) return "the file is empty";
  if (const auto root = rootOfContinuation_(path))
    return "it is a continuation file of the d3plot family of '" + root->string() + "'; convert that root file";
  constexpr std::uintmax_t controlBytes = 64 * 4;
  if (!ec && size < controlBytes)
    return "it holds " + std::to_string(size) + " bytes, fewer than the " + std::to_string(controlBytes) +
           " bytes of the control words";
  return "neither as 4-byte nor as 8-byte words do its control words hold a release text, a file type and a "
         "version of a d3plot database";
}

// The extra block directly follows the control words and is as long as they are: bytes 256 to 511
// with 4-byte words, 512 to 1023 with 8-byte words.
void HeaderParser::readExtra_(const std::filesystem::path& path) {
  openForReading(path, "d3plot::HeaderParser::Could not open file!");
  // Unlike the control words, missing extra words are a truncated file, not a wrong guess.
  const auto bytes = readFileSection(path, 64 * wordSize_, 64 * wordSize_, "the extra control words");
  auto extra = std::make_unique<ExtraHeaderData>();
  withWordSize(wordSize_, "d3plot::HeaderParser::readExtra_", [&](auto w) {
    using W = decltype(w);
    WordCursor cursor(bytes, "extra control words of '" + path.string() + "'", W::size, 64);
    for (std::size_t i = 0; i < 64; ++i) extra->word(i) = cursor.nextInt<W>();
  });
  extraHeader_ = std::move(extra);
}

void HeaderParser::parseDesData_(const std::filesystem::path& path) {
  std::ifstream in = openForReading(path, "d3plot::HeaderParser::parseDesData_:Could not open file!");
  // With 4-byte words the data start at byte 256, or at 512 after an extra block; with 8-byte
  // words at 512 or 1024.
  in.seekg(static_cast<std::streamoff>((extraHeader_ ? 128 : 64) * wordSize_), std::ios::beg);
  desHandler_ = std::make_unique<DESHandler>(wordSize_, header_->NPEFG, in);
}

std::string HeaderParser::titleText() const {
  // The cut at the first NUL must come before trimming: NUL is not white space, so trim would stop
  // at NUL bytes at the end of the raw title.
  return kvbase::utility::trim(std::string_view(header_->title.c_str()));
}

std::string HeaderParser::versionText() const {
  return kvbase::utility::trim(std::string_view(header_->releaseNumber.data()));
}

void HeaderParser::print(std::ostream& os) const {
  os << "H E A D E R   D A T A\n";
  os << "---------------------\n";
  header_->print(os);
  os << "\n";
  if (extraHeader_) {
    os << "E X T R A   H E A D E R   D A T A\n";
    os << "---------------------------------\n";
    extraHeader_->print(os);
    os << "\n";
  }
}

std::ostream& operator<<(std::ostream& os, const HeaderParser& parser) {
  parser.print(os);
  return os;
}

}  // namespace d3plot
