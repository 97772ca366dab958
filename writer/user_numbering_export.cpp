/*
 * Pairs the lists with their names by position and hands each non-empty one to the exporter as a
 * raw list below "/narbs".
 */
#include "writer/user_numbering_export.hpp"

#include <string>

namespace halvor::io {

void exportUserNumberingLists(xdmf::Exporter& exporter, const UserNumberingLists& lists) {
  const auto spans = lists.inOrder();
  for (size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].empty()) continue;
    exporter.writeRawList(exporter.h5Filename(), "/narbs/" + std::string(userNumberingListNames[i]), spans[i].data(),
                          spans[i].size());
  }
}

}  // namespace halvor::io
