#pragma once
// An independent reading of a d3plot database for the conversion tests: the few control words,
// the geometry and the location of every state word, taken straight from the bytes with the
// layout of the LS-DYNA database manual. It shares no code with the converter, so the tests can
// compare the converter's output against the words of the database.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace oracle {

namespace fs = std::filesystem;

inline std::vector<char> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct StateRef {
  std::size_t file = 0;      // family index
  uint64_t byteOffset = 0;   // first byte of the state in that file
  double time = 0;
};

// Element classes with their record widths; node words come first in every record.
struct Records {
  int64_t count = 0;
  int width = 0;
  std::vector<int64_t> words;  // count x width
  int64_t at(int64_t e, int w) const { return words[static_cast<std::size_t>(e * width + w)]; }
};

class Database {
 public:
  explicit Database(const fs::path& root) {
    // The family: the root and the files named like it followed by digits, by suffix number.
    std::vector<std::pair<long, fs::path>> found;
    const std::string name = root.filename().string();
    for (const auto& entry : fs::directory_iterator(root.parent_path())) {
      const std::string n = entry.path().filename().string();
      if (n.rfind(name, 0) != 0) continue;
      const std::string suffix = n.substr(name.size());
      if (!std::all_of(suffix.begin(), suffix.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
      found.emplace_back(suffix.empty() ? -1 : std::stol(suffix), entry.path());
    }
    std::sort(found.begin(), found.end());
    for (auto& f : found) {
      files.push_back(f.second);
      bytes.push_back(slurp(f.second));
    }
    const auto& r = bytes.at(0);
    float v4;
    std::memcpy(&v4, r.data() + 14 * 4, 4);
    ws = (v4 > 900.0f && v4 < 1000.0f) ? 4 : 8;
    auto cw = [&](int i) { return integer(0, i); };
    NDIM = cw(15); NUMNP = cw(16); NGLBV = cw(18); IT = cw(19); IU = cw(20); IV = cw(21); IA = cw(22);
    NEL8 = cw(23); NV3D = cw(27); NEL2 = cw(28); NV1D = cw(30); NEL4 = cw(31); NV2D = cw(33);
    MAXINT = cw(36); NARBS = cw(39); NELT = cw(40); NV3DT = cw(42); EXTRA = cw(57);
    NUMMAT8 = cw(24); NUMMAT2 = cw(29); NUMMAT4 = cw(32); NUMMATT = cw(41);
    NEIPH = cw(34); NEIPS = cw(35);
    for (int k = 0; k < 4; ++k) IOSHL[k] = cw(43 + k);
    INUM = cw(11);
    const int64_t nsol = NEL8 < 0 ? -NEL8 : NEL8;
    int64_t at = EXTRA != 0 ? 128 : 64;
    coordinates.resize(static_cast<std::size_t>(3 * NUMNP));
    for (int64_t i = 0; i < 3 * NUMNP; ++i) coordinates[static_cast<std::size_t>(i)] = real(0, at + i);
    at += 3 * NUMNP;
    auto records = [&](Records& rec, int64_t count, int width) {
      rec.count = count;
      rec.width = width;
      for (int64_t i = 0; i < count * width; ++i) rec.words.push_back(integer(0, at + i));
      at += count * width;
    };
    records(solids, nsol, 9);
    records(thickShells, NELT, 9);
    records(beams, NEL2, 6);
    records(shells, NEL4, 5);

    // States begin after the second end-of-data marker of the root file.
    std::vector<int64_t> markers;
    for (int64_t w = 0; w < static_cast<int64_t>(r.size()) / ws && markers.size() < 2; ++w)
      if (real(0, w) == -999999.0) markers.push_back(w);
    const int64_t mdlopt = MAXINT >= 0 ? 0 : (MAXINT < -10000 ? 2 : 1);
    int64_t words = 1 + NGLBV + NUMNP * ((IT != 0 ? 1 : 0) + 3 * ((IU != 0) + (IV != 0) + (IA != 0)));
    if (NGLBV > 6) {
      words += NV3D * nsol + NV3DT * NELT + NV1D * NEL2 + NV2D * NEL4;
      words += mdlopt == 1 ? NUMNP : mdlopt == 2 ? nsol + NELT + NEL4 + NEL2 : 0;
    }
    stateWords = words;
    const uint64_t stateBytes = static_cast<uint64_t>(words * ws);
    for (std::size_t f = 0; f < files.size(); ++f) {
      uint64_t offset = f == 0 ? static_cast<uint64_t>((markers.at(1) + 1) * ws) : 0;
      while (offset + stateBytes <= bytes[f].size()) {
        const double t = realAtByte(f, offset);
        if (t == -999999.0) break;  // the solver ends the states of a file with a marker
        // ... and pads its files with zero words to whole records.
        const auto& b = bytes[f];
        if (std::all_of(b.begin() + static_cast<std::ptrdiff_t>(offset), b.end(), [](char c) { return c == 0; })) break;
        states.push_back({f, offset, t});
        offset += stateBytes;
      }
    }
  }

  int64_t integer(std::size_t file, int64_t word) const {
    const auto& b = bytes.at(file);
    const auto at = static_cast<std::size_t>(word * ws);
    if (at + static_cast<std::size_t>(ws) > b.size()) throw std::out_of_range("oracle: word past the end");
    if (ws == 4) {
      int32_t v;
      std::memcpy(&v, b.data() + at, 4);
      return v;
    }
    int64_t v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
  }
  double real(std::size_t file, int64_t word) const { return realAtByte(file, static_cast<uint64_t>(word * ws)); }
  double realAtByte(std::size_t file, uint64_t at) const {
    const auto& b = bytes.at(file);
    if (at + static_cast<uint64_t>(ws) > b.size()) throw std::out_of_range("oracle: word past the end");
    if (ws == 4) {
      float v;
      std::memcpy(&v, b.data() + at, 4);
      return v;
    }
    double v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
  }
  // Word w of state s (word 0 is its time).
  double stateWord(std::size_t s, int64_t w) const {
    return realAtByte(states.at(s).file, states.at(s).byteOffset + static_cast<uint64_t>(w * ws));
  }
  int64_t numSolids() const { return NEL8 < 0 ? -NEL8 : NEL8; }
  // First word (within a state) of each section.
  int64_t nodalStart() const { return 1 + NGLBV; }
  int64_t elementStart() const {
    return nodalStart() + NUMNP * ((IT != 0 ? 1 : 0) + 3 * ((IU != 0) + (IV != 0) + (IA != 0)));
  }
  int64_t solidStart() const { return elementStart(); }
  int64_t thickShellStart() const { return solidStart() + NV3D * numSolids(); }
  int64_t beamStart() const { return thickShellStart() + NV3DT * NELT; }
  int64_t shellStart() const { return beamStart() + NV1D * NEL2; }

  std::vector<fs::path> files;
  std::vector<std::vector<char>> bytes;
  int ws = 4;
  int64_t INUM = 0, NDIM = 0, NUMNP = 0, NGLBV = 0, IT = 0, IU = 0, IV = 0, IA = 0, NEL8 = 0, NV3D = 0, NEL2 = 0,
          NV1D = 0, NEL4 = 0, NV2D = 0, MAXINT = 0, NARBS = 0, NELT = 0, NV3DT = 0, EXTRA = 0;
  int64_t NUMMAT8 = 0, NUMMAT2 = 0, NUMMAT4 = 0, NUMMATT = 0, NEIPH = 0, NEIPS = 0;
  int64_t IOSHL[4] = {0, 0, 0, 0};
  std::vector<double> coordinates;
  Records solids, thickShells, beams, shells;
  std::vector<StateRef> states;
  int64_t stateWords = 0;
};

// A compact grid as a viewer sees it: its database nodes ascending and the XDMF mixed stream.
struct ExpectedGrid {
  std::vector<int64_t> nodes;            // 1-based database node numbers
  std::vector<uint64_t> mixed;           // XDMF mixed-topology stream
  std::vector<double> coordinates;       // 3 per grid node
  int64_t numElements = 0;
};

// XDMF mixed-topology codes of the element shapes a d3plot grid can hold.
inline constexpr uint64_t xdmfPolyline = 2, xdmfTriangle = 4, xdmfQuad = 5, xdmfTetra = 6, xdmfWedge = 8,
                          xdmfHexa = 9;

inline ExpectedGrid expectedGrid(const Database& db, int refDim) {
  struct Element {
    uint64_t code;
    std::vector<int64_t> nodes;  // database node numbers in written order
  };
  std::vector<Element> elements;
  auto solidLike = [&](const Records& rec) {
    for (int64_t e = 0; e < rec.count; ++e) {
      int64_t w[8];
      for (int k = 0; k < 8; ++k) w[k] = rec.at(e, k);
      if (w[3] == w[4] && w[4] == w[5] && w[5] == w[6] && w[6] == w[7])
        elements.push_back({xdmfTetra, {w[0], w[1], w[2], w[3]}});
      else if (w[3] != w[4] && w[4] == w[5] && w[6] == w[7])
        elements.push_back({xdmfWedge, {w[3], w[2], w[6], w[0], w[1], w[4]}});
      else
        elements.push_back({xdmfHexa, {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]}});
    }
  };
  if (refDim == 3) {
    solidLike(db.solids);
    solidLike(db.thickShells);
  } else if (refDim == 2) {
    for (int64_t e = 0; e < db.shells.count; ++e) {
      const Records& s = db.shells;
      if (s.at(e, 2) == s.at(e, 3))
        elements.push_back({xdmfTriangle, {s.at(e, 0), s.at(e, 1), s.at(e, 2)}});
      else
        elements.push_back({xdmfQuad, {s.at(e, 0), s.at(e, 1), s.at(e, 2), s.at(e, 3)}});
    }
  } else if (refDim == 1) {
    for (int64_t e = 0; e < db.beams.count; ++e) elements.push_back({xdmfPolyline, {db.beams.at(e, 0), db.beams.at(e, 1)}});
  }
  ExpectedGrid g;
  for (const auto& el : elements) g.nodes.insert(g.nodes.end(), el.nodes.begin(), el.nodes.end());
  std::sort(g.nodes.begin(), g.nodes.end());
  g.nodes.erase(std::unique(g.nodes.begin(), g.nodes.end()), g.nodes.end());
  std::map<int64_t, uint64_t> local;
  for (std::size_t k = 0; k < g.nodes.size(); ++k) local[g.nodes[k]] = k;
  for (const auto& el : elements) {
    g.mixed.push_back(el.code);
    if (el.code == xdmfPolyline) g.mixed.push_back(el.nodes.size());
    for (int64_t n : el.nodes) g.mixed.push_back(local.at(n));
  }
  for (int64_t n : g.nodes)
    for (int k = 0; k < 3; ++k) g.coordinates.push_back(db.coordinates.at(static_cast<std::size_t>((n - 1) * 3 + k)));
  g.numElements = static_cast<int64_t>(elements.size());
  return g;
}

}  // namespace oracle
