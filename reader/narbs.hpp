#pragma once
// The user numbering section (NARBS): internal node, element and material numbers mapped to
// the numbers of the solver input.
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <vector>

namespace d3plot {

class AddressHandler;

struct NARBSHeader {
  std::int64_t numEntries = 0;  // 10 or 16
  std::int64_t NSORT = 0, NSRH = 0, NSRB = 0, NSRS = 0, NSRT = 0;
  std::int64_t NSORTD = 0, NSORTH = 0, NSORTB = 0, NSORTS = 0, NSORTT = 0;
  std::int64_t NSRMA = 0, NSRMU = 0, NSRMP = 0, NSRTM = 0, NUMRBS = 0, NMMAT = 0;
};

class NARBSData {
 public:
  // Reads the section at AddressHandler::geometryOffset + sizeGridSection of the root file.
  // Refuses negative list lengths and lists that run past the NARBS words of the section or
  // past the end of the file.
  NARBSData(const std::filesystem::path& rootFile, const AddressHandler& address);

  std::int64_t wordSize() const { return wordSize_; }
  const NARBSHeader& header() const { return header_; }
  std::int64_t listWords() const { return listWords_; }
  // Words of the whole section: header and lists.
  std::int64_t size() const { return size_; }

  const std::vector<std::int64_t>& NUSERN() const { return NUSERN_; }
  const std::vector<std::int64_t>& NUSERH() const { return NUSERH_; }
  const std::vector<std::int64_t>& NUSERB() const { return NUSERB_; }
  const std::vector<std::int64_t>& NUSERS() const { return NUSERS_; }
  const std::vector<std::int64_t>& NUSERT() const { return NUSERT_; }
  const std::vector<std::int64_t>& NORDER() const { return NORDER_; }
  const std::vector<std::int64_t>& NSRMU() const { return NSRMU_; }
  const std::vector<std::int64_t>& NSRMP() const { return NSRMP_; }

  void print(std::ostream& os) const;

 private:
  template <class W>
  void read_(const std::filesystem::path& rootFile, std::int64_t start, std::int64_t sectionWords);

  std::int64_t wordSize_ = 0;
  NARBSHeader header_;
  std::int64_t listWords_ = 0;
  std::int64_t size_ = 0;
  std::vector<std::int64_t> NUSERN_, NUSERH_, NUSERB_, NUSERS_, NUSERT_, NORDER_, NSRMU_, NSRMP_;
};

std::ostream& operator<<(std::ostream& os, const NARBSData& data);

}  // namespace d3plot
