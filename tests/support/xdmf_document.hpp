#pragma once
// Reading back the XDMF documents a conversion wrote, for checking them: the element tree as
// Python's XML parser (xml.etree) sees it, and the grids, times and DataItems of that tree.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace mirovell::test {

// The document's element tree: {tag, attrib, text (stripped), children}. Throws with the
// parser's message when the document is not well-formed XML.
nlohmann::json xdmfTree(const std::filesystem::path& file);

struct XdmfItem {
  std::vector<std::uint64_t> dims;
  std::string numberType;  // empty when not declared
  std::string precision;
  std::string ref;         // "file.h5:/path"
  std::uint64_t count() const {
    std::uint64_t n = 1;
    for (std::uint64_t d : dims) n *= d;
    return n;
  }
};
struct XdmfAttribute {
  std::string name, center, type;
  XdmfItem item;
};
struct XdmfStep {
  std::optional<double> time;
  std::uint64_t numElements = 0;
  std::string topologyType, geometryType;
  XdmfItem topology, geometry;
  std::vector<XdmfAttribute> attributes;
  const XdmfAttribute* find(const std::string& name) const {
    for (const auto& a : attributes)
      if (a.name == name) return &a;
    return nullptr;
  }
};
struct XdmfDocument {
  std::string version;
  bool temporal = false;
  std::vector<XdmfStep> steps;  // one per uniform grid, in document order
};

// The grids of the document in document order; a DataItem must be in HDF format and belong to a
// Topology, Geometry or Attribute of a grid. Throws naming what is out of place.
XdmfDocument xdmfDocument(const std::filesystem::path& file);

}  // namespace mirovell::test
