/*
 * Hands the eight lists of a parsed user numbering section to the exporter through one
 * UserNumberingLists value, filled name by name; narbs is const and stays unchanged.
 */
#include "reader/narbs_export.hpp"

#include "writer/user_numbering_export.hpp"

namespace d3plot {

void exportLists(const NARBSData& narbs, halvor::io::xdmf::Exporter& exporter) {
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

}  // namespace d3plot
