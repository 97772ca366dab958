// The DES particle words of a state: one control block, NDESE particles of NSEV words each,
// behind the structural and multi-solver words.
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

#include "reader/address_handler.hpp"
#include "reader/des_control.hpp"
#include "reader/des_particles.hpp"
#include "reader/state_parser.hpp"

namespace d3plot {

// Fills the DES part of a state from two sources: the particle words of the state itself and the
// values that stay the same from state to state. addDES builds the persistent part from the
// geometry parser, and a null parser leaves what is held unchanged. parseDES_ then appends the
// particles in file order and sets part ids, radius, mass and inertia from that part, so addDES
// must have run first.
void StateParser::addDES(const std::unique_ptr<DESGeometryParser>& desGeometryParser) {
  if (!desGeometryParser) return;
  desPersistentState_ = decltype(desPersistentState_)(new DESPersistentState(*desGeometryParser),
                                                      [](DESPersistentState* p) { delete p; });
}

void StateParser::parseDES_(std::istream& in, DESStatePtr& desState, std::int64_t stateId,
                            const std::filesystem::path& file, std::int64_t offset) const {
  const auto& des = addressHandler_.desHandler();
  // A null handler and a count of zero end in this same error.
  if (!des || des->numControlBlocks() != 1) {
    throw std::runtime_error("StateParser::parseDES_:More than one state block is currently not supported!");
  }
  if (desState) throw std::runtime_error("StateParser::parseDES_:desState already exists. Cannot proceed!");
  const DESControlBlock& block = des->controlBlock(0);
  desState = DESStatePtr(new DESState(wordSize_, block), DESStateDeleter{[](DESState* p) { delete p; }});

  // One read for all particles; a state that ends inside them is refused, not zero-filled.
  const auto perParticle = static_cast<std::size_t>(block.NSEV * wordSize_);
  std::vector<std::byte> bytes(static_cast<std::size_t>(desWords_ * wordSize_));
  detail::readStateBytes(in, bytes.data(), static_cast<std::int64_t>(bytes.size()), offset, "DES particle data",
                         stateId, file);
  // With NSEV = 10 and 4-byte words, particle 2 starts at byte 80; desWords_ must cover NDESE *
  // NSEV words.
  for (std::int64_t i = 0; i < block.NDESE; ++i) {
    desState->appendParticle(
        std::span<const std::byte>(bytes.data() + static_cast<std::size_t>(i) * perParticle, perParticle));
  }
  // desState is already filled here, so a caller that catches this must reset it before trying
  // again.
  if (!desPersistentState_) {
    throw std::runtime_error("StateParser::parseDES_:desPersistentState_ not initialized.call addDES() first");
  }
  desState->setPartId(desPersistentState_->partId());
  desState->setRadius(desPersistentState_->radius());
  desState->setMass(desPersistentState_->mass());
  desState->setInertia(desPersistentState_->inertia());
}

}  // namespace d3plot
