/*
 * Gathers the reader's eight numbering lists into one struct, each under its own name, and hands
 * that to the writer in a single call, which does the output.
 */
#include "driver/user_numbering.hpp"

#include "writer/user_numbering_export.hpp"

namespace app {

void exportLists(const d3plot::NARBSData& narbs, halvor::io::xdmf::Exporter& exporter) {
  halvor::io::UserNumberingLists lists;
  lists.NUSERN = narbs.NUSERN();
  lists.NUSERH = narbs.NUSERH();
  lists.NUSERB = narbs.NUSERB();
  lists.NUSERS = narbs.NUSERS();
  lists.NUSERT = narbs.NUSERT();
  lists.NORDER = narbs.NORDER();
  lists.NSRMU = narbs.NSRMU();
  lists.NSRMP = narbs.NSRMP();
  halvor::io::exportUserNumberingLists(exporter, lists);
}

}  // namespace app
