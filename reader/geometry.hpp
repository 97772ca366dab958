#pragma once
// The grid section of the root file (node coordinates and the connectivities of solids, thick
// shells, beams and shells) and the extra nodes of solids that carry two more nodes each.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace d3plot {

class FileHandler;
class AddressHandler;
class NARBSData;

class GridParser {
 public:
  // Reads the grid section, and only it, from the root file.
  GridParser(const FileHandler& files, const AddressHandler& address);

  std::int64_t wordSize() const { return wordSize_; }
  std::int64_t numDim() const { return numDim_; }
  // numDim values per node.
  const std::vector<double>& coordinates() const { return coordinates_; }
  // 9 words per solid: 8 node numbers and the material number.
  const std::vector<std::int64_t>& solidConnectivity() const { return solids_; }
  // 9 words per thick shell.
  const std::vector<std::int64_t>& thickShellConnectivity() const { return thickShells_; }
  // 6 words per beam: the end nodes first, the material number last.
  const std::vector<std::int64_t>& beamConnectivity() const { return beams_; }
  // 5 words per shell: 4 node numbers and the material number.
  const std::vector<std::int64_t>& shellConnectivity() const { return shells_; }
  std::int64_t numAllNodes() const;

 private:
  template <class W>
  void read_(const FileHandler& files, const AddressHandler& address);

  std::int64_t wordSize_ = 0;
  std::int64_t numDim_ = 0;
  std::vector<double> coordinates_;
  std::vector<std::int64_t> solids_, thickShells_, beams_, shells_;
};

class ExtraSolidNodes {
 public:
  // narbs: the user numbering section, or null when the database has none.
  ExtraSolidNodes(const std::filesystem::path& rootFile, const AddressHandler& address, const NARBSData* narbs);

  std::int64_t wordSize() const { return wordSize_; }
  // Two node numbers per solid, in solid order.
  const std::vector<std::int64_t>& nodes() const { return nodes_; }

 private:
  std::int64_t wordSize_ = 0;
  std::vector<std::int64_t> nodes_;
};

}  // namespace d3plot
