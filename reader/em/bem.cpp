#include "reader/em/bem.hpp"

#include <ostream>
#include <stdexcept>

#include "mirovell/build_settings.hpp"
#include "reader/base/grid.hpp"
#include "reader/em/block_words.hpp"

namespace d3plot::em {

namespace lsdyna = halvor::io::d3plot::lsdyna;
using halvor::io::AttributeKind;

namespace {
std::string str(std::int64_t v) { return std::to_string(v); }

// The fields of this block are named after its variables; "PartID" names the part fields of
// every grid of the conversion.
constexpr const char* partIdName = "PartID";
}  // namespace

MultiSolverDataBem::MultiSolverDataBem(std::int64_t /*wordSize: the cursor's*/, const MultiSolverInfo& info,
                                       WordCursor& words, const std::string& block)
    : info_(info), block_(block) {
  blockio::HeaderWords header(words, block);
  sizePerComponent = header.count("sizePerComponent");
  numNodes = header.count("numNodes");
  numElements = header.count("numElements");
  numIntegPoints = header.integer("numIntegPoints");
  numBemParts = header.integer("numBemParts");
  bemFlag = static_cast<std::int32_t>(header.integer("bemFlag") & 7);
  userNodeNumbers = header.integers(numNodes, "userNodeNumbers");
  nodalCoordinates = header.reals(numNodes, "nodalCoordinates", 3);
  elementConnectivity = header.integers(numElements, "elementConnectivity", 5);
  if (bemFlagSet(1)) {
    numEdges = header.count("numEdges");
    numEdgeDomains = header.count("numEdgeDomains");
    nodeEdgeConnectivity = header.integers(numEdges, "nodeEdgeConnectivity", 3);
    numEdgesPerDomain = header.integers(numEdgeDomains, "numEdgesPerDomain");
    std::int64_t total = 0;
    for (const auto n : numEdgesPerDomain) {
      if (n < 0) {
        throw std::length_error("d3plot::MultiSolverParser: " + block + ": numEdgesPerDomain holds " + str(n) +
                                ", which cannot be a length");
      }
      total = blockio::addCounts(total, n, "d3plot::MultiSolverParser: " + block + ": edgeDomainList");
    }
    edgeDomainList = header.integers(total, "edgeDomainList");
  }
  if (bemFlagSet(2)) {
    nodeElementConnectivity = header.integers(numElements, "nodeElementConnectivity", 5);
    numNodeDomains = header.integer("numNodeDomains");
    nodeDomainArray = header.integers(numNodes, "nodeDomainArray");
  }
  numOutputVars_ = header.count("numOutputVars");
  ids = header.variableIds(numOutputVars_);

  // The surface grid addresses nodes by these numbers; one outside the block's nodes would make
  // the grid point at coordinates that do not exist.
  for (std::int64_t e = 0; e < numElements; ++e) {
    for (std::int64_t k = 0; k < 4; ++k) {
      const std::int64_t q = elementConnectivity[static_cast<std::size_t>(5 * e + k)];
      if (q < 1 || q > numNodes) {
        throw std::runtime_error("d3plot::MultiSolverParser: " + block + ": surface element " + str(e + 1) +
                                 " names node " + str(q) + " (corner " + str(k + 1) + "), outside 1.." +
                                 str(numNodes));
      }
    }
  }
}

MultiSolverDataBem::~MultiSolverDataBem() = default;

std::int64_t MultiSolverDataBem::size() const {
  auto n = [](const auto& list) { return static_cast<std::int64_t>(list.size()); };
  std::int64_t words = 7 + n(userNodeNumbers) + n(nodalCoordinates) + n(elementConnectivity);
  if (bemFlagSet(1)) words += 2 + n(nodeEdgeConnectivity) + n(numEdgesPerDomain) + n(edgeDomainList);
  if (bemFlagSet(2)) words += 1 + n(nodeElementConnectivity) + n(nodeDomainArray);
  return words + n(ids);
}

std::int64_t MultiSolverDataBem::stateSize() const {
  if (bemFlagSet(1) || bemFlagSet(2)) throw std::runtime_error("MultiSolverDataBem::stateSize(): Not fully implemented!");
  const std::string who = "d3plot::em::MultiSolverDataBem::stateSize";
  std::int64_t words = blockio::wordsOf(3, numNodes, who);
  for (const auto id : ids) {
    words = blockio::addCounts(words, blockio::wordsOf(blockio::components(id), sizePerComponent, who), who);
  }
  return words;
}

template <class T>
void MultiSolverDataBem::parse_(std::istream& in, ::d3plot::detail::State_<T>& state) const {
  const std::string who = "d3plot::em::MultiSolverDataBem::parse";
  auto displacement = blockio::blockField<T>("D3PL_Surface_Displacement", Center::Node, 0, 3);
  blockio::readWords(in, displacement.values, blockio::wordsOf(3, numNodes, who), who, displacement.name);
  state.blockOutputFields.push_back(std::make_shared<::d3plot::detail::Field_<T>>(std::move(displacement)));
  for (int bit : {1, 2}) {
    if (bemFlagSet(bit)) {
      throw std::runtime_error("halvor::io::d3plot::MultiSolverDataBem::parse_:\nCase bemFlag[" + std::to_string(bit) +
                               "] == true not implemented yet!\nContact " +
                               std::string(mirovell::build::vendorContactEmail));
    }
  }
  const bool nodal = sizePerComponent == numNodes;
  for (const auto id : ids) {
    const std::int64_t c = blockio::components(id);
    auto field = blockio::blockField<T>(lsdyna::variableName(id), nodal ? Center::Node : Center::Cell, nodal ? 0 : 2, c);
    blockio::readWords(in, field.values, blockio::wordsOf(c, sizePerComponent, who), who, field.name);
    state.blockOutputFields.push_back(std::make_shared<::d3plot::detail::Field_<T>>(std::move(field)));
  }
}

void MultiSolverDataBem::parse(std::istream& in, ::d3plot::detail::State_<double>& state) const { parse_(in, state); }
void MultiSolverDataBem::parse(std::istream& in, ::d3plot::detail::State_<float>& state) const { parse_(in, state); }

std::ostream& MultiSolverDataBem::print(std::ostream& out) const {
  out << info_ << std::endl;
  out << "sizePerComponent             = " << sizePerComponent << std::endl;
  out << "numNodes                     = " << numNodes << std::endl;
  out << "numElements                  = " << numElements << std::endl;
  out << "numIntegPoints               = " << numIntegPoints << std::endl;
  out << "numBemParts                  = " << numBemParts << std::endl;
  out << "bemFlag                      = " << (bemFlagSet(2) ? '1' : '0') << (bemFlagSet(1) ? '1' : '0')
      << (bemFlagSet(0) ? '1' : '0') << std::endl;
  out << "dim(userNodeNumbers)         = " << userNodeNumbers.size() << std::endl;
  out << "dim(nodalCoordinates)        = " << nodalCoordinates.size() << std::endl;
  out << "dim(elementConnectivity)     = " << elementConnectivity.size() << std::endl;
  if (bemFlagSet(1)) {
    out << "numEdges                     = " << numEdges << std::endl;
    out << "numEdgeDomains               = " << numEdgeDomains << std::endl;
    out << "dim(nodeEdgeConnectivity)    = " << nodeEdgeConnectivity.size() << std::endl;
    out << "dim(numEdgesPerDomain)       = " << numEdgesPerDomain.size() << std::endl;
    out << "dim(edgeDomainList)          = " << edgeDomainList.size() << std::endl;
  }
  if (bemFlagSet(2)) {
    out << "dim(nodeElementConnectivity) = " << nodeElementConnectivity.size() << std::endl;
    out << "numNodeDomains               = " << numNodeDomains << std::endl;
    out << "dim(nodeDomainArray)         = " << nodeDomainArray.size() << std::endl;
  }
  out << "numOutputVars                = " << numOutputVars_ << std::endl;
  out << "ids                          = ";
  for (const auto id : ids) out << std::endl << "\t" << lsdyna::variableName(id) << " ";
  return out << std::endl;
}

MultiSolverDataBem::GridData MultiSolverDataBem::buildGrid(const std::vector<std::int64_t>& rows,
                                                           std::int64_t numElements) {
  using kvbase::grid::ElementType;
  if (numElements < 0 || rows.size() / 5 < static_cast<std::size_t>(numElements)) {
    throw std::logic_error("d3plot::em::MultiSolverDataBem::buildGrid: " + str(numElements) + " elements need " +
                           "5 words each, the connectivity holds " + std::to_string(rows.size()));
  }
  GridData g;
  const auto e = static_cast<std::size_t>(numElements);
  g.elementTypes.reserve(e);
  g.offsets.reserve(e);
  g.connectivity.reserve(4 * e);
  std::int64_t offset = 0;
  for (std::size_t i = 0; i < e; ++i) {
    const std::int64_t* q = rows.data() + 5 * i;
    const bool triangle = q[2] == q[3];
    const int corners = triangle ? 3 : 4;
    g.elementTypes.push_back(kvbase::grid::code(triangle ? ElementType::Tria3 : ElementType::Quad4));
    g.offsets.push_back(offset);
    for (int k = 0; k < corners; ++k) g.connectivity.push_back(q[k] - 1);
    offset += corners;
  }
  return g;
}

void MultiSolverDataBem::setContext(const std::unique_ptr<ExportContext>& context) {
  if (!context) {
    throw std::runtime_error("halvor::io::d3plot::em::MultiSolverDataBem::setContext: no export context given");
  }
  // The copy is refused before anything is replaced when the context is incomplete.
  auto copy = std::make_unique<ExportContext>(*context);
  // The old exporter points into the old grid: it goes first.
  exporter_.reset();
  gridStep_.reset();
  exportedSteps_.clear();
  context_ = std::move(copy);
  *context_->outputBase += "_bem";
  gridData_ = std::make_unique<GridData>(buildGrid(elementConnectivity, numElements));
  proxy_(*context_->outputBase, *context_->outputBase);
}

void MultiSolverDataBem::proxy_(const std::string& xdmfBase, const std::string& h5Base) {
  exporter_.reset();
  auto exporter = std::make_unique<halvor::io::xdmf::Exporter>(std::filesystem::path(xdmfBase),
                                                               std::filesystem::path(h5Base), *context_->mode);
  if (!gridData_) {
    throw std::runtime_error("halvor::io::d3plot::MultiSolverDataBem::proxy_: gridData has not been created!");
  }
  kvbase::grid::GridProxy proxy;
  proxy.numDim = 3;
  proxy.refDim = 2;
  proxy.numElements = gridData_->elementTypes.size();
  proxy.numNodes = nodalCoordinates.size() / 3;
  proxy.coordinates = nodalCoordinates.data();
  proxy.elementTypes = gridData_->elementTypes.data();
  proxy.offsets = gridData_->offsets.data();
  proxy.connectivity = gridData_->connectivity.data();
  exporter->setProxy(proxy);
  exporter->setAnnotation(*context_->annotationInfo);
  exporter_ = std::move(exporter);
}

void MultiSolverDataBem::applyContext(std::uint64_t step, ::d3plot::detail::State_<double>& state) {
  if (!exporter_) {
    throw std::runtime_error(
        "halvor::io::d3plot::em::MultiSolverDataBem::applyContext: Exporter has not been initialized!");
  }
  // The conversion exports grid by grid and calls this for every state of every grid; the
  // surface belongs to none of them, so each state goes into the document once.
  if (exportedSteps_.contains(step)) return;
  exporter_->setStep(step, static_cast<double>(state.time));
  if (!gridStep_) {
    exporter_->writeGrid();
    writePartFields_(std::nullopt);
    gridStep_ = exporter_->step();
  } else {
    exporter_->linkToGrid(*gridStep_);
    writePartFields_(*gridStep_);
  }
  exportState_(state);
  exporter_->closeStep();
  exportedSteps_.insert(step);
}

void MultiSolverDataBem::writePartFields_(std::optional<std::uint64_t> linkStep) {
  const auto& partMap = *context_->partMap;
  if (linkStep) {
    exporter_->linkField(partIdName, Center::Cell, AttributeKind::Scalar, *linkStep);
    for (const auto& [part, entry] : partMap) {
      exporter_->linkField(entry.first, Center::Cell, AttributeKind::Scalar, *linkStep);
    }
    return;
  }
  const auto e = static_cast<std::size_t>(numElements);
  std::vector<double> values(e);
  for (std::size_t i = 0; i < e; ++i) {
    const std::int64_t part = elementConnectivity[5 * i + 4];
    const auto found = partMap.find(part);
    if (found == partMap.end()) {
      throw std::out_of_range("d3plot::em::MultiSolverDataBem::writePartFields_: surface element " +
                              std::to_string(i + 1) + " of " + block_ + " belongs to part " + str(part) +
                              ", which the part map does not hold");
    }
    values[i] = static_cast<double>(found->second.second);
  }
  exporter_->writeField(partIdName, Center::Cell, AttributeKind::Scalar, std::span<const double>(values));
  for (const auto& [part, entry] : partMap) {
    for (std::size_t i = 0; i < e; ++i) values[i] = elementConnectivity[5 * i + 4] == part ? 1.0 : 0.0;
    exporter_->writeField(entry.first, Center::Cell, AttributeKind::Scalar, std::span<const double>(values));
  }
}

void MultiSolverDataBem::exportState_(const ::d3plot::detail::State_<double>& state) {
  for (const auto& f : state.blockOutputFields) {
    if (f->name.find("D3PL_Surface") == std::string::npos) continue;
    AttributeKind kind{};
    switch (f->components()) {
      case 1: kind = AttributeKind::Scalar; break;
      case 3: kind = AttributeKind::Vector; break;
      case 6: kind = AttributeKind::Tensor6; break;
      case 9: kind = AttributeKind::Tensor; break;
      default:
        throw std::runtime_error("halvor::io::d3plot::em::MultiSolverDataBem::exportState_:Unknwon dimension(=" +
                                 str(f->components()) + ") occured!");
    }
    if (f->values.empty()) throw std::runtime_error("xdmf::Exporter::writeField: No data provided");
    // The span overload refuses a list shorter than the surface needs.
    exporter_->writeField(f->name, f->center, kind, std::span<const double>(f->values));
  }
}

std::ostream& MultiSolverDataBem::printOutputFiles(std::ostream& out, const std::string& suffix) const {
  if (!exporter_) return out;
  out << "  -- " << exporter_->filename().string() << std::endl;
  return out << "  -- " << exporter_->h5Filename().string() << suffix << std::endl;
}

}  // namespace d3plot::em
