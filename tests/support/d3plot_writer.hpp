#pragma once
// Test-support writer of d3plot databases (not part of the product).
//
// A test describes the database in code with a `D3plotDescription` and calls `writeD3plot`,
// which streams the family to disk in 4-byte or 8-byte words (one writer body, templated on
// the word pair). Nothing but one state's words and an output buffer is held in memory, so a
// benchmark can write families of several GB.
//
// Layout written (word indices from 0 at the start of the root file):
//   root:   control words (64) | extra control words (64, when control.EXTRA != 0)
//           | desControl | materialTypes | grid section (coordinates, solids, thick shells,
//           beams, shells) | userNumbering | extraSolidNodes | afterGeometry
//           | marker -999999.0 (eof0) | title section | marker (eof1)
//           | statesPerFile[0] states | marker (when endMarkers and the file holds states)
//   file k: statesPerFile[k] states | marker (when endMarkers and the file holds states)
//   every file is then padded with zero words to a multiple of padToWords (when not 0).
// Family files are named root + familySuffixes[k-1] (default "01", "02", ...).
//
// Sections the reader derives from the control words (counts, NARBS, NEL8 ...) are NOT set
// automatically, so a test can write inconsistent databases; `syncCounts` copies the counts of
// the geometry, user numbering and extra nodes into the control words when a test wants a
// consistent database.
//
// Free-form sections are `Words`: a sequence of integer words `I(v)`, real words `R(v)` and
// texts `Text{"...", n}` (n words of characters, blank-padded). An integer that does not fit
// the word size is refused instead of being truncated.
//
// Extending: add a named field to the description (with a default that writes nothing) and
// write it in `writeD3plot` at its place in the layout; add a builder function below for
// structured sections (see `desControlWords`, `userNumberingWords`).
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace mirovell::test {

struct IntWord { std::int64_t value; };
struct RealWord { double value; };
struct Text {
  std::string text;
  std::int64_t words;  // the text occupies words x wordSize bytes, padded with blanks
};
using Word = std::variant<IntWord, RealWord, Text>;
using Words = std::vector<Word>;
inline Word I(std::int64_t v) { return IntWord{v}; }
inline Word R(double v) { return RealWord{v}; }
// Appends b to a.
void append(Words& a, const Words& b);

inline constexpr double endMarker = -999999.0;

// Words 0-63 of the root file. Defaults: a plausible, empty 3-D model (INUM 1, NDIM 4,
// version 960.0, release "R14").
struct ControlWords {
  std::string title = "mirovell test database";  // words 0-9, blank-padded
  std::int64_t runtime = 1700000000;               // word 10
  std::int64_t INUM = 1;                           // word 11
  std::int64_t sourceVersion = 0;                  // word 12
  std::string releaseNumber = "R14";               // word 13, first four bytes (NUL-padded)
  double version = 960.0;                          // word 14 (a real)
  std::int64_t NDIM = 4, NUMNP = 0, ICODE = 6, NGLBV = 0, IT = 0, IU = 1, IV = 1, IA = 1;  // 15-22
  std::int64_t NEL8 = 0, NUMMAT8 = 0, NUMDS = 0, NUMST = 0, NV3D = 0;                       // 23-27
  std::int64_t NEL2 = 0, NUMMAT2 = 0, NV1D = 0;                                            // 28-30
  std::int64_t NEL4 = 0, NUMMAT4 = 0, NV2D = 0;                                            // 31-33
  std::int64_t NEIPH = 0, NEIPS = 0, MAXINT = 0, NMSPH = 0, NGPSPH = 0, NARBS = 0;         // 34-39
  std::int64_t NELT = 0, NUMMATT = 0, NV3DT = 0;                                           // 40-42
  std::array<std::int64_t, 4> IOSHL{};                                                     // 43-46
  std::int64_t IALEMAT = 0, NCFDV1 = 0, NCFDV2 = 0, NADAPT = 0, NMMAT = 0, NUMFLUID = 0;   // 47-52
  std::int64_t INN = 0, NPEFG = 0, NEL48 = 0, IDTDT = 0, EXTRA = 0;                        // 53-57
  std::array<std::int64_t, 6> WORDS{};                                                     // 58-63
};

struct TitleEntry {
  std::int64_t id;
  std::string title;  // 72 bytes, blank-padded
};

// The title section between the two markers. Blocks are written in the order 90000 (when
// header is set), 90001 (when parts is set), 90002 (when contacts is set); `raw`, when set,
// replaces the whole section (for malformed sections).
struct Titles {
  std::optional<std::string> header;
  std::optional<std::vector<TitleEntry>> parts;
  std::optional<std::vector<TitleEntry>> contacts;
  std::optional<Words> raw;
};

// Receives the words of one state, in file order.
class StateSink {
 public:
  virtual ~StateSink() = default;
  virtual void real(double v) = 0;
  virtual void integer(std::int64_t v) = 0;
  // Many reals at once; the file sink converts them in bulk.
  virtual void reals(std::span<const double> values) { for (double v : values) real(v); }
};
// Writes the words of state `index` (0-based over the whole family).
using StateWriter = std::function<void(std::int64_t index, StateSink& sink)>;

struct D3plotDescription {
  int wordSize = 4;  // 4 or 8
  ControlWords control;
  std::array<std::int64_t, 64> extraWords{};  // written when control.EXTRA != 0
  Words desControl;                           // see desControlWords
  Words materialTypes;                        // the NDIM 5/7 material-type section, verbatim

  // Grid section.
  std::vector<double> coordinates;         // numDim per node
  std::vector<std::int64_t> solids;        // 9 words per solid (8 nodes, material)
  std::vector<std::int64_t> thickShells;   // 9 words per thick shell
  std::vector<std::int64_t> beams;         // 6 words per beam
  std::vector<std::int64_t> shells;        // 5 words per shell

  Words userNumbering;                     // see userNumberingWords
  std::vector<std::int64_t> extraSolidNodes;  // 2 per solid, written when not empty
  Words afterGeometry;                     // DES geometry, multi-solver blocks ...

  Titles titles;

  // States: numStates states, statesPerFile[k] of them in file k (entry 0: the root). When
  // statesPerFile is empty every state goes to its own family file and the root holds none.
  std::int64_t numStates = 0;
  StateWriter state;
  std::vector<std::int64_t> statesPerFile;
  // When > 0, every state must have exactly this many words (the writer fails otherwise).
  std::int64_t stateWords = 0;
  bool endMarkers = true;
  std::int64_t padToWords = 0;

  std::string rootName = "d3plot";
  std::vector<std::string> familySuffixes;  // default "01", "02", ... as needed
};

// Word positions of what was written, for comparing a reader's results.
struct WrittenD3plot {
  std::vector<std::filesystem::path> files;  // root first, in family order
  std::int64_t geometryWord = 0;             // first word of the grid section
  std::int64_t gridWords = 0;                // words of the grid section
  std::int64_t userNumberingWord = 0;        // first word after the grid section
  std::int64_t extraSolidNodesWord = 0;
  std::int64_t afterGeometryWord = 0;
  std::int64_t eof0 = 0;                     // word index of the first marker
  std::int64_t eof1 = 0;                     // word index of the second marker
  std::int64_t stateWords = 0;               // words of the first state (0 without states)
  const std::filesystem::path& root() const { return files.at(0); }
};

// Writes the family into dir; fails on a write error or an inconsistent description.
WrittenD3plot writeD3plot(const std::filesystem::path& dir, const D3plotDescription& d);

// Sets NUMNP (from coordinates and NDIM), NEL8 (negative when extraSolidNodes is not empty),
// NELT, NEL2, NEL4 and NARBS (the length of userNumbering) in the control words.
void syncCounts(D3plotDescription& d);

// States from arrays: state i writes values[i] as reals.
StateWriter statesFromArrays(std::vector<std::vector<double>> values);

// One DES control block (see the DES control data format): counts and one flag and 8-character
// name per variable (NGPV + NGEV + NSPV + NSEV of them).
struct DESBlock {
  std::int64_t NDEGP = 1, NDEGE = 0, NDESP = 0, NDESE = 0, NGPV = 2, NGEV = 5, NSPV = 0, NSEV = 0;
  std::int64_t BDID = 0;  // version 2 only
  std::vector<std::int64_t> flags;
  std::vector<std::string> names;
};
// The DES control data: NDEDB, then per block its 8 (version 1) or 16 (version 2) header words,
// flags and names (each character in the lowest byte of its own word).
Words desControlWords(int version, const std::vector<DESBlock>& blocks);

// The material-type section of NDIM 5 and 7 databases: a first word, the count NUMMAT, then
// one word per material.
Words materialTypeWords(std::int64_t firstWord, const std::vector<std::int64_t>& types);

// The user numbering section: 10 header words (or 16 when NSORT < 0), then the lists
// NUSERN, NUSERH, NUSERB, NUSERS, NUSERT and, with a 16-word header or when materials are
// given, NORDER, NSRMU, NSRMP. Header words not derived from the lists are taken from `header`.
struct UserNumbering {
  std::array<std::int64_t, 16> header{};  // NSORT, NSRH, ... NMMAT; list lengths are overwritten
  std::vector<std::int64_t> nodes, solids, beams, shells, thickShells;
  std::vector<std::int64_t> order, materials, materialsPerm;  // NORDER, NSRMU, NSRMP
};
Words userNumberingWords(const UserNumbering& u);

// A small consistent model: the unit cube's 8 nodes, one solid (material 1), one beam
// (nodes 1-2, material 2) and one shell (nodes 1-4, material 3), part titles for the three
// materials, counts synced, no states and no user numbering.
D3plotDescription cubeModel(int wordSize);

// The cube's user numbering with the 16-word header (NSORT < 0, NUMRBS 0): the given node ids,
// elements and materials numbered as their parts 1..3.
UserNumbering cubeUserNumbering(std::vector<std::int64_t> nodes = {101, 102, 103, 104, 105, 106, 107, 108});
// Stresses, plastic strains, resultants and three shell layers on: per state the time, 27 globals,
// 72 nodal words, 7 solid, 6 beam and 33 shell words.
void setCubeResultSections(D3plotDescription& d);

// Overwrites one word of an existing file in place (for corrupting a written database).
void overwriteInt(const std::filesystem::path& file, int wordSize, std::int64_t word, std::int64_t value);
void overwriteReal(const std::filesystem::path& file, int wordSize, std::int64_t word, double value);
// Cuts a file to the given size in bytes.
void truncateFile(const std::filesystem::path& file, std::uint64_t bytes);

}  // namespace mirovell::test
