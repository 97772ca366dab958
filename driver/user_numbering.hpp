#pragma once
// The user numbering lists copied into the result: every non-empty list of NARBSData becomes a
// 64-bit dataset "/narbs/<name>" in the HDF5 file of step 0.
#include "reader/narbs.hpp"
#include "writer/xdmf_exporter.hpp"

namespace app {

// Called once, right after the exporter has been created and configured. Writer failures
// propagate unchanged.
void exportLists(const d3plot::NARBSData& narbs, halvor::io::xdmf::Exporter& exporter);

}  // namespace app
