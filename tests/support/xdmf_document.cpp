/*
 * Turns an XDMF file into plain structs by running a Python script that prints the element tree as
 * JSON and then walking that tree. xdmfTree runs the script and parses its output; xdmfDocument
 * hands the tree to the recursive visit, which fills the result. One Target shared by the whole
 * walk remembers which kind of element the next DataItem belongs to.
 */
#include "tests/support/xdmf_document.hpp"

#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace mirovell::test {
namespace {

// Closes the pipe when reading throws; the normal path releases the pointer first, because it
// needs the status that pclose returns.
struct PipeCloser {
  void operator()(std::FILE* f) const { pclose(f); }
};

std::string attribute(const nlohmann::json& e, const char* name) {
  const auto& a = e["attrib"];
  return a.contains(name) ? a[name].get<std::string>() : std::string();
}

enum class Target { None, Topology, Geometry, Attribute };

// Visits the elements in document order, as a streaming reader would meet their start tags.
void visit(const nlohmann::json& e, XdmfDocument& doc, Target& target) {
  const std::string tag = e["tag"];
  // Elements attach to the step added last, so one that comes before any uniform grid throws
  // instead of touching an empty vector.
  auto lastStep = [&](const char* what) -> XdmfStep& {
    if (doc.steps.empty()) throw std::runtime_error(std::string(what) + " outside a grid");
    return doc.steps.back();
  };
  if (tag == "Xdmf") {
    doc.version = attribute(e, "Version");
  } else if (tag == "Grid") {
    // A collection only groups other grids and adds no step.
    if (attribute(e, "GridType") == "Collection") {
      doc.temporal = attribute(e, "CollectionType") == "Temporal";
    } else {
      doc.steps.emplace_back();
    }
  } else if (tag == "Time") {
    lastStep("Time").time = std::stod(attribute(e, "Value"));
  } else if (tag == "Topology") {
    XdmfStep& step = lastStep("Topology");
    step.topologyType = attribute(e, "TopologyType");
    step.numElements = std::stoull(attribute(e, "NumberOfElements"));
    target = Target::Topology;
  } else if (tag == "Geometry") {
    lastStep("Geometry").geometryType = attribute(e, "GeometryType");
    target = Target::Geometry;
  } else if (tag == "Attribute") {
    lastStep("Attribute").attributes.push_back(
        {attribute(e, "Name"), attribute(e, "Center"), attribute(e, "AttributeType"), {}});
    target = Target::Attribute;
  } else if (tag == "DataItem") {
    XdmfItem item;
    std::istringstream dims(attribute(e, "Dimensions"));
    // Stops at the first text that is not a number: "100 3" gives {100, 3}. A missing attribute
    // gives no dims, for which count() returns 1.
    for (std::uint64_t d; dims >> d;) item.dims.push_back(d);
    item.numberType = attribute(e, "NumberType");
    item.precision = attribute(e, "Precision");
    if (attribute(e, "Format") != "HDF") throw std::runtime_error("DataItem not in HDF format");
    item.ref = e["text"].get<std::string>();
    switch (target) {
      case Target::Topology: doc.steps.back().topology = item; break;
      case Target::Geometry: doc.steps.back().geometry = item; break;
      case Target::Attribute: doc.steps.back().attributes.back().item = item; break;
      case Target::None: throw std::runtime_error("DataItem outside an item");
    }
    // Uses up the target, so a second DataItem under the same element throws.
    target = Target::None;
  }
  for (const auto& child : e["children"]) visit(child, doc, target);
}

}  // namespace

nlohmann::json xdmfTree(const std::filesystem::path& file) {
  // Joining the error stream to the output puts the parser's message into the exception below.
  const std::string cmd =
      std::string(MIROVELL_PYTHON3) + " '" + MIROVELL_XDMF_TO_JSON + "' '" + file.string() + "' 2>&1";
  std::unique_ptr<std::FILE, PipeCloser> pipe(popen(cmd.c_str(), "r"));
  if (!pipe) throw std::runtime_error("cannot run " + cmd);
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
  const int status = pclose(pipe.release());
  if (status != 0) throw std::runtime_error("XML parser rejected " + file.string() + ": " + out);
  return nlohmann::json::parse(out);
}

XdmfDocument xdmfDocument(const std::filesystem::path& file) {
  XdmfDocument doc;
  Target target = Target::None;
  visit(xdmfTree(file), doc, target);
  return doc;
}

}  // namespace mirovell::test
