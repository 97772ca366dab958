#pragma once
// Section sizes and offsets of a d3plot database, in words of its word size, computed from the
// control words on every call.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>

#include "reader/control_words.hpp"

namespace d3plot {

class DESHandler;
struct NARBSHeader;

class AddressHandler {
 public:
  // The referenced objects and holders are owned by the HeaderParser, which outlives this.
  AddressHandler(const HeaderData& header, const std::unique_ptr<ExtraHeaderData>& extraHeader,
                 const std::unique_ptr<DESHandler>& desHandler);
  explicit AddressHandler(const HeaderParser& parser)
      : AddressHandler(parser.header(), parser.extraHeader(), parser.desHandler()) {}

  const HeaderData& header() const { return header_; }
  const std::unique_ptr<ExtraHeaderData>& extraHeader() const { return extraHeader_; }
  const std::unique_ptr<DESHandler>& desHandler() const { return desHandler_; }

  std::int64_t wordSize() const { return header_.wordSize; }
  // First word of the grid section; reads the material-type count from the root file when
  // the database has that section.
  std::int64_t geometryOffset(const std::filesystem::path& rootFile) const;
  std::int64_t sizeCoordinates() const;
  std::int64_t sizeConnectivityNEL8() const;
  std::int64_t sizeConnectivityNELT() const;
  std::int64_t sizeConnectivityNEL2() const;
  std::int64_t sizeConnectivityNEL4() const;
  std::int64_t sizeGridSection() const;
  std::int64_t sizeNARBS(const NARBSHeader& narbs) const;
  std::int64_t sizeNND() const;
  std::int64_t sizeENN() const;
  std::int64_t sizeStateBlock() const;

  std::int64_t sizeHeader() const { return 64; }
  std::int64_t sizeFluidMaterial() const;
  std::int64_t sizeNMSPH() const;
  std::int64_t sizeNPEFG() const;
  std::int64_t sizeNEL8() const { return sizeConnectivityNEL8(); }
  std::int64_t sizeTHERMDATA() const;
  std::int64_t sizeTIME() const { return 1; }

  void print(std::ostream& os) const;

 private:
  const HeaderData& header_;
  const std::unique_ptr<ExtraHeaderData>& extraHeader_;
  const std::unique_ptr<DESHandler>& desHandler_;
};

std::ostream& operator<<(std::ostream& os, const AddressHandler& handler);

namespace detail {
// Word-count arithmetic that refuses negative counts and overflow instead of wrapping; the
// texts name the count so a corrupt control word is identified.
std::int64_t countOf(const char* who, const char* name, std::int64_t value);
std::int64_t checkedMul(const char* who, const char* what, std::int64_t a, std::int64_t b);
std::int64_t checkedAdd(const char* who, const char* what, std::int64_t a, std::int64_t b);
}  // namespace detail

}  // namespace d3plot
