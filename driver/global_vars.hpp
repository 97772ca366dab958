#pragma once
// Global variables of a state: energies, velocities and masses of the whole model, of every part
// and of every rigid body, written as grid-centred items of the current step.
#include <cstdint>
#include <string>

#include "reader/base/diagnostics.hpp"
#include "reader/result_model.hpp"

namespace halvor::io::xdmf {
class Exporter;
}

namespace app {

// Number of global values the layout explains: NGLBV itself for NGLBV <= 6 (a short block holds
// the model's energies and velocity, as many words as it has), otherwise 7 x (numParts + numRbs) + 6.
uint64_t expectedGlobalVarsSize(uint64_t numParts, uint64_t numRbs, int64_t NGLBV);

// Checked once before a conversion writes anything, since every state holds NGLBV values:
// refuses a layout that needs more values than that (every state would fail after the grids had
// been written) and warns `diagnostics` when the states hold more than the layout explains.
void checkGlobalVarsLayout(uint64_t numGlobals, uint64_t numParts, uint64_t numRbs, int64_t NGLBV,
                           kvbase::utility::Diagnostics& diagnostics = kvbase::utility::standardDiagnostics());

// Writes "time" and the items of the global-variable layout of `state`. A state with fewer global
// values than the layout explains is refused before anything is written; further values (the
// solver writes more than the layout explains in some releases) are not exported.
void exportGlobalVars(halvor::io::xdmf::Exporter& exporter, const d3plot::detail::State_<double>& state,
                      uint64_t numParts, uint64_t numRbs, int64_t NGLBV);

}  // namespace app
