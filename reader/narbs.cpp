/*
 * Parses the user numbering section of the root file into a header and eight lists of 64-bit
 * integers, and can print a summary. The constructor finds the start word, and read_ works in
 * strict order: a ten-word header, six more words if the first one asks for them, a check of the
 * list lengths, then one read for all lists. header_ drives the later steps, and size_ tells a
 * reader of the data that follows how far the section reaches.
 */
#include "reader/narbs.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "reader/address_handler.hpp"
#include "reader/file_bytes.hpp"
#include "reader/word_cursor.hpp"

namespace d3plot {

NARBSData::NARBSData(const std::filesystem::path& rootFile, const AddressHandler& address) {
  wordSize_ = address.wordSize();
  const auto& h = address.header();
  // Default for the ten-word header, which has no NMMAT of its own; the sixth extra word of a
  // longer header replaces it.
  header_.NMMAT = h.NMMAT;
  const std::int64_t start = detail::checkedAdd("NARBSData::NARBSData", "user numbering offset",
                                                address.geometryOffset(rootFile), address.sizeGridSection());
  withWordSize(wordSize_, "NARBSData::NARBSData", [&](auto w) { read_<decltype(w)>(rootFile, start, h.NARBS); });
}

template <class W>
void NARBSData::read_(const std::filesystem::path& rootFile, std::int64_t start, std::int64_t sectionWords) {
  const char* who = "NARBSData::NARBSData";
  const std::uint64_t fileWords = fileSizeOf(rootFile) / static_cast<std::uint64_t>(W::size);
  const std::string where = "the user numbering section of '" + rootFile.string() + "'";
  // start may equal fileWords here; what matters is that fileWords - start below cannot be
  // negative.
  if (start < 0 || static_cast<std::uint64_t>(start) > fileWords) {
    throw std::runtime_error(std::string(who) + ": the user numbering section starts at word " + std::to_string(start) +
                             ", beyond the end of '" + rootFile.string() + "' (" + std::to_string(fileWords) + " words)");
  }
  // The section is NARBS words long and must lie inside the file.
  const std::int64_t room = std::min<std::int64_t>(sectionWords, static_cast<std::int64_t>(fileWords) - start);
  checkCount(who, "NARBS", sectionWords, 1, static_cast<std::int64_t>(fileWords) - start, where);
  if (room < 10) {
    throw std::runtime_error(std::string(who) + ": the user numbering section of '" + rootFile.string() +
                             "' holds " + std::to_string(room) + " words, fewer than its 10-word header");
  }
  // start lies within the whole words of the file, so start * W::size is at most the file size and
  // cannot overflow.
  const auto first = readFileSection(rootFile, start * W::size, 10 * W::size, "the user numbering header");
  WordCursor c(first, where, W::size, start);
  auto& hd = header_;
  // The pointers stand in file order, one word each; reordering them would put values in the wrong
  // fields.
  for (std::int64_t* v : {&hd.NSORT, &hd.NSRH, &hd.NSRB, &hd.NSRS, &hd.NSRT, &hd.NSORTD, &hd.NSORTH, &hd.NSORTB,
                          &hd.NSORTS, &hd.NSORTT}) {
    *v = c.template nextInt<W>("user numbering header");
  }
  hd.numEntries = 10;
  // A negative NSORT marks the 16-word header; the sign is kept in header_.
  if (hd.NSORT < 0) {
    hd.numEntries = 16;
    checkCount(who, "header words", 16, 1, room, where);
    const auto more = readFileSection(rootFile, (start + 10) * W::size, 6 * W::size, "the user numbering header");
    WordCursor m(more, where, W::size, start + 10);
    for (std::int64_t* v : {&hd.NSRMA, &hd.NSRMU, &hd.NSRMP, &hd.NSRTM, &hd.NUMRBS, &hd.NMMAT}) {
      *v = m.template nextInt<W>("user numbering header");
    }
    // The rigid bodies are counted in the global variables of every state.
    checkCount(who, "NUMRBS", hd.NUMRBS, 0, 0, where);
  }
  // Every length is checked against the room left before anything is allocated.
  std::int64_t left = room - hd.numEntries;
  // Parallel to targets below: entry k is the length of list k. NMMAT appears three times because
  // NORDER, NSRMU and NSRMP each have that length.
  const std::pair<const char*, std::int64_t> lengths[] = {
      {"NSORTD", hd.NSORTD}, {"NSORTH", hd.NSORTH}, {"NSORTB", hd.NSORTB}, {"NSORTS", hd.NSORTS},
      {"NSORTT", hd.NSORTT}, {"NMMAT", hd.NMMAT},   {"NMMAT", hd.NMMAT},   {"NMMAT", hd.NMMAT}};
  // Each length uses up part of left. With room 100 and 16 header words, 84 remain; lengths 40,
  // 20, 0, 0, 0 leave 24, which three lists of 8 fill exactly, while an NMMAT of 9 is refused at
  // the third.
  for (const auto& [name, n] : lengths) {
    checkCount(who, name, n, 1, left, where);
    left -= n;
  }
  // The loop has bounded this sum by room, so it cannot overflow.
  listWords_ = hd.NSORTD + hd.NSORTH + hd.NSORTB + hd.NSORTS + hd.NSORTT + 3 * hd.NMMAT;
  size_ = listWords_ + hd.numEntries;
  const auto bytes = readFileSection(rootFile, (start + hd.numEntries) * W::size, listWords_ * W::size,
                                     "the user numbering lists");
  WordCursor lists(bytes, where, W::size, start + hd.numEntries);
  std::vector<std::int64_t>* targets[] = {&NUSERN_, &NUSERH_, &NUSERB_, &NUSERS_,
                                          &NUSERT_, &NORDER_, &NSRMU_,  &NSRMP_};
  for (std::size_t k = 0; k < 8; ++k) {
    auto& v = *targets[k];
    v.resize(static_cast<std::size_t>(lengths[k].second));
    for (auto& x : v) x = lists.template nextInt<W>("user numbering list");
  }
}

void NARBSData::print(std::ostream& os) const {
  const auto& h = header_;
  os << "NARBSData: \n";
  // After a ten-word header, NSRMA to NUMRBS print as 0, their defaults.
  os << "numEntries = " << h.numEntries << "\n"
     << "NSORT      = " << h.NSORT << "\n"
     << "NSRH       = " << h.NSRH << "\n"
     << "NSRB       = " << h.NSRB << "\n"
     << "NSRS       = " << h.NSRS << "\n"
     << "NSRT       = " << h.NSRT << "\n"
     << "NSORTD     = " << h.NSORTD << "\n"
     << "NSORTH     = " << h.NSORTH << "\n"
     << "NSORTB     = " << h.NSORTB << "\n"
     << "NSORTS     = " << h.NSORTS << "\n"
     << "NSORTT     = " << h.NSORTT << "\n"
     << "NSRMA      = " << h.NSRMA << "\n"
     << "NSRMU      = " << h.NSRMU << "\n"
     << "NSRMP      = " << h.NSRMP << "\n"
     << "NSRTM      = " << h.NSRTM << "\n"
     << "NUMRBS     = " << h.NUMRBS << "\n"
     << "NMMAT      = " << h.NMMAT << "\n";
  os << "\n";
  const std::pair<const char*, const std::vector<std::int64_t>*> lists[] = {
      {"NUSERN: size = ", &NUSERN_}, {"NUSERH: size = ", &NUSERH_}, {"NUSERB: size = ", &NUSERB_},
      {"NUSERS: size = ", &NUSERS_}, {"NUSERT: size = ", &NUSERT_}, {"NORDER: size = ", &NORDER_},
      {"NSRMU:  size = ", &NSRMU_},  {"NSRMP:  size = ", &NSRMP_}};
  for (const auto& [label, v] : lists) {
    // is_sorted accepts equal neighbours and an empty list, so both print 1.
    os << label << v->size() << ", isSorted = " << (std::is_sorted(v->begin(), v->end()) ? 1 : 0) << "\n";
  }
}

std::ostream& operator<<(std::ostream& os, const NARBSData& data) {
  data.print(os);
  return os;
}

}  // namespace d3plot
