#pragma once
// DES particles: the geometry section (one record per particle), the per-particle columns that
// do not change between states, and one state's particle values.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace d3plot {

class AddressHandler;
struct DESControlBlock;

struct DESParticle {
  std::int64_t node = 0;
  std::int64_t partId = 0;
  double radius = 0.0;
  double mass = 0.0;
  double inertia = 0.0;
};

class DESGeometryParser {
 public:
  // wordOffset: geometryOffset + sizeGridSection + sizeNARBS of the root file.
  DESGeometryParser(std::int64_t wordOffset, const std::filesystem::path& rootFile, const AddressHandler& address);

  std::int64_t wordSize() const { return wordSize_; }
  std::int64_t leadingWord() const { return leadingWord_; }
  const std::vector<std::int64_t>& references() const { return references_; }
  std::span<const DESParticle> particles() const { return particles_; }

 private:
  template <class W>
  void parse_(std::int64_t wordOffset, const std::filesystem::path& rootFile, const DESControlBlock& block);

  std::int64_t wordSize_ = 0;
  std::int64_t leadingWord_ = -1;
  std::vector<std::int64_t> references_;
  std::vector<DESParticle> particles_;
};

class DESPersistentState {
 public:
  explicit DESPersistentState(const DESGeometryParser& geometry);

  std::span<const std::int64_t> partId() const { return partId_; }
  std::span<const double> radius() const { return radius_; }
  std::span<const double> mass() const { return mass_; }
  std::span<const double> inertia() const { return inertia_; }

 private:
  std::vector<std::int64_t> partId_;
  std::vector<double> radius_, mass_, inertia_;
};

class DESState {
 public:
  DESState(std::int64_t wordSize, const DESControlBlock& block);

  // One particle: one word per state variable, in variable order (numVarsPerParticle words).
  // Refused beyond the NDESE particles the blocks hold.
  void appendParticle(std::span<const std::byte> particle);

  std::int64_t wordSize() const { return wordSize_; }
  const std::vector<std::byte>& data(std::size_t i) const { return blocks_.at(i); }
  std::int64_t numParticles() const;
  std::int64_t numVarsPerParticle() const { return static_cast<std::int64_t>(blocks_.size()); }
  std::int64_t varLength(std::size_t i) const;
  const std::string& name(std::size_t i) const { return names_.at(i); }
  std::uint8_t format(std::size_t i) const { return formats_.at(i); }
  // Particles appended so far.
  std::int64_t numAppended() const { return filled_ / wordSize_; }

  // Views of the persistent columns, which must outlive the state.
  std::span<const std::int64_t> partId() const { return partId_; }
  std::span<const double> radius() const { return radius_; }
  std::span<const double> mass() const { return mass_; }
  std::span<const double> inertia() const { return inertia_; }
  void setPartId(std::span<const std::int64_t> v) { partId_ = v; }
  void setRadius(std::span<const double> v) { radius_ = v; }
  void setMass(std::span<const double> v) { mass_ = v; }
  void setInertia(std::span<const double> v) { inertia_ = v; }

 private:
  void initializeHeader_(const DESControlBlock& block);

  std::int64_t wordSize_ = 0;
  std::vector<std::vector<std::byte>> blocks_;
  std::vector<std::string> names_;
  std::vector<std::uint8_t> formats_;
  std::int64_t filled_ = 0;
  std::span<const std::int64_t> partId_;
  std::span<const double> radius_, mass_, inertia_;
};

}  // namespace d3plot
