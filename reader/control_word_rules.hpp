#pragma once
// Quantities derived from the control words. Each rule is a stateless callable object, so
// callers write d3plot::numDim(header) and the rules can be handed around as values.
#include <cstdint>
#include <string>

#include "reader/control_words.hpp"

namespace d3plot {

struct NumDim {
  std::int64_t operator()(const HeaderData& h) const { return h.NDIM == 2 ? 2 : 3; }
};
struct HasMaterialTypes {
  bool operator()(const HeaderData& h) const { return h.NDIM == 5 || h.NDIM == 7; }
};
// i = 0 or 1: 1 when IOSHL(i+1) is 999 or 1000.
struct IOSOL_ {
  std::int64_t operator()(const HeaderData& h, std::int64_t i) const;
};
// i = 0 .. 3: 1 when IOSHL(i+1) is exactly 1000.
struct IOSHL_ {
  std::int64_t operator()(const HeaderData& h, std::int64_t i) const;
};
struct NumIntegrationPoints {
  std::int64_t operator()(const HeaderData& h) const;
};
// Deletion option: 0 none, 1 nodes, 2 elements.
struct MDLOPT_ {
  std::int64_t operator()(const HeaderData& h) const;
};
struct ValuesPerSolid {
  std::int64_t operator()(const HeaderData& h) const;
};
struct ValuesPerThickShell {
  std::int64_t operator()(const HeaderData& h) const { return h.NV3DT; }
};
struct NumNodes {
  std::int64_t operator()(const HeaderData& h) const { return h.NUMNP; }
};
struct NEIPB_ {
  std::int64_t operator()(const HeaderData& h) const;
};
struct NUMRBS_ {
  std::int64_t operator()(const HeaderData& h) const;
};
// ISTRN has one variant for thick shells and one for shells, chosen by a tag.
struct ThickShellsTag {};
struct ShellsTag {};
inline constexpr ThickShellsTag forThickShells{};
inline constexpr ShellsTag forShells{};
struct ISTRN_ {
  std::int64_t operator()(const HeaderData& h, ThickShellsTag) const;
  std::int64_t operator()(const HeaderData& h, ShellsTag) const;
};
struct PrecisionName {
  std::string operator()(const HeaderData& h) const;
};
// ctime text of the run time without trailing white space; the decimal value when the C
// library cannot convert it.
struct CreationDate {
  std::string operator()(const HeaderData& h) const;
};

inline constexpr NumDim numDim{};
inline constexpr HasMaterialTypes hasMaterialTypes{};
inline constexpr IOSOL_ IOSOL{};
inline constexpr IOSHL_ IOSHL{};
inline constexpr NumIntegrationPoints numIntegrationPoints{};
inline constexpr MDLOPT_ MDLOPT{};
inline constexpr ValuesPerSolid valuesPerSolid{};
inline constexpr ValuesPerThickShell valuesPerThickShell{};
inline constexpr NumNodes numNodes{};
inline constexpr NEIPB_ NEIPB{};
inline constexpr NUMRBS_ NUMRBS{};
inline constexpr ISTRN_ ISTRN{};
inline constexpr PrecisionName precisionName{};
inline constexpr CreationDate creationDate{};

}  // namespace d3plot
