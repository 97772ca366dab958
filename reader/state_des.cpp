#include <istream>
#include <stdexcept>

#include "reader/state_parser.hpp"

namespace d3plot {

// The DES geometry and particle-state types are not part of this build yet; a database with
// DES data is refused when a state is read instead of being exported without its particles.
void StateParser::addDES(const std::unique_ptr<DESGeometryParser>& desGeometryParser) {
  if (!desGeometryParser) return;
  throw std::runtime_error("d3plot::StateParser::addDES: DES particle states cannot be read by this build");
}

void StateParser::parseDES_(std::istream&, DESStatePtr&, std::int64_t stateId, const std::filesystem::path& file,
                            std::int64_t) const {
  throw std::runtime_error("StateParser::parseDES_: the DES words of state " + std::to_string(stateId) + " of '" +
                           file.string() + "' cannot be read by this build");
}

}  // namespace d3plot
