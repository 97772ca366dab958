/*
 * Loads the run, part and contact titles of the root file in the constructor; afterwards they are
 * only handed out or printed. The constructor picks the word pair, and initialize_ reads the bytes
 * from the first end-of-data marker through the second and walks them as a chain of blocks, each
 * led by an identifier word that decides which member it fills. A kind of block that does not
 * occur leaves its pointer null, which the counts report as 0 and print shows as (NONE).
 */
#include "reader/titles.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <string_view>

#include "reader/base/utility.hpp"
#include "reader/family_files.hpp"
#include "reader/word_cursor.hpp"

namespace d3plot {
namespace {

constexpr std::int64_t titleBytes = 72;

// The text fields have a fixed length, hence the view with an explicit size; the result is a
// string of its own that outlives the section buffer.
std::string textOf(std::span<const std::byte> bytes) {
  return kvbase::utility::trim(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Digits of the largest id, so that the printed ids line up: 7 and 120 give 3. A missing list or
// ids of 0 give 1. The cast ranks a negative id as the largest, so -1 gives 20.
std::size_t idWidth(const std::vector<TitleEntry>* entries) {
  std::uint64_t largest = 0;
  if (entries) {
    for (const auto& e : *entries) largest = std::max(largest, static_cast<std::uint64_t>(e.id));
  }
  return largest == 0 ? 1 : std::to_string(largest).size();
}

void printEntries(std::ostream& os, const char* label, const std::vector<TitleEntry>* entries) {
  os << label;
  if (!entries || entries->empty()) {
    os << "(NONE)\n";
    return;
  }
  os << "\n";
  const std::size_t width = idWidth(entries);
  for (const auto& e : *entries) os << fmt::format("     [mat-id:{:>{}}] ", e.id, width) << e.title << "\n";
}

}  // namespace

TitleHandler::TitleHandler(const FileHandler& files, std::int64_t wordSize) {
  if (wordSize == 4) initialize_<Words4>(files);
  else initialize_<Words8>(files);
}

template <class W>
void TitleHandler::initialize_(const FileHandler& files) {
  const std::int64_t eof0 = files.eof0();
  const std::int64_t eof1 = files.eof1();
  const std::int64_t words = eof1 - eof0;  // the section ends at the second marker (relative word)
  const std::string name = "the title section of '" + files.rootFile().string() + "'";
  // The words from the first marker up to and including the second: a block that runs past
  // the second marker is refused below rather than read from the states.
  const auto bytes = readFileSection(files.rootFile(), eof0 * W::size, (words + 1) * W::size, "the title section");
  WordCursor c(bytes, name, W::size, 0);
  c.skip(1, "the first end-of-data marker");
  // 18 words of 4 bytes or 9 words of 8; with its id, a part or contact record takes 19 or 10
  // words.
  constexpr std::int64_t textWords = titleBytes / W::size;
  // Room is counted up to the second marker, not to the end of the buffer, which holds that marker
  // too. Both callers come here right after the identifier is read, so position - 1 is the
  // identifier's word.
  const auto roomTo = [&](std::int64_t needed, std::int64_t id) {
    const std::int64_t room = words - c.position();
    if (needed > room) {
      throw std::runtime_error("TitleHandler::initialize_: block " + std::to_string(id) + " at word " +
                               std::to_string(eof0 + c.position() - 1) + " needs " + std::to_string(needed) +
                               " words, but only " + std::to_string(room) +
                               " are left before the second end-of-data marker of '" + files.rootFile().string() +
                               "'");
    }
  };
  auto readEntries = [&](std::int64_t id) {
    roomTo(1, id);
    const std::int64_t n = c.nextInt<W>("title count");
    if (n < 0) {
      throw std::runtime_error("TitleHandler::initialize_: count " + std::to_string(n) + " of block " +
                               std::to_string(id) + " is negative in " + name);
    }
    const std::int64_t room = words - c.position();
    // Dividing the room keeps n times the record length from overflowing, and the check must
    // precede the reserve, which trusts n. With 4-byte words and 40 words of room, 40 / 19 allows
    // 2 records.
    if (n > room / (1 + textWords)) {
      throw std::runtime_error("TitleHandler::initialize_: count " + std::to_string(n) + " of block " +
                               std::to_string(id) + " runs past the second end-of-data marker of '" +
                               files.rootFile().string() + "': " + std::to_string(room) + " words left for " +
                               std::to_string(1 + textWords) + "-word records");
    }
    auto entries = std::make_unique<std::vector<TitleEntry>>();
    entries->reserve(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) {
      TitleEntry e;
      e.id = c.nextInt<W>("title id");
      e.title = textOf(c.take(textWords, "title text"));
      entries->push_back(std::move(e));
    }
    return entries;
  };

  std::int64_t id = c.nextInt<W>("title identifier");
  for (;;) {
    switch (id) {
      case 90000:
        roomTo(textWords, id);
        headerTitle_ = std::make_unique<std::string>(textOf(c.take(textWords, "header title")));
        break;
      case 90001:
        partTitles_ = readEntries(id);
        break;
      case 90002:
        contactTitles_ = readEntries(id);
        break;
      default:
        throw std::runtime_error("TitleHandler::initialize_: Unknown identifier '" + std::to_string(id) + "'.");
    }
    // After the last block k equals words and the identifier read next is the second marker: an
    // 8-byte section with only a header title has words = 11 and k = 11. The loop then ends before
    // the switch can refuse the marker as unknown.
    const std::int64_t k = c.position();
    id = c.nextInt<W>("title identifier");
    if (!(k + 1 < words)) break;
  }
}

const std::vector<TitleEntry>& TitleHandler::parts_() const {
  if (!partTitles_) throw std::runtime_error("TitleHandler::partTitleAt: No part titles available");
  return *partTitles_;
}
const std::vector<TitleEntry>& TitleHandler::contacts_() const {
  if (!contactTitles_) throw std::runtime_error("TitleHandler::contactTitleAt: No contact titles available");
  return *contactTitles_;
}
// The indexed getters fail in two ways: std::runtime_error when the block is absent,
// std::out_of_range from at when the index is past the list.
std::int64_t TitleHandler::partIdAt(std::size_t i) const { return parts_().at(i).id; }
const std::string& TitleHandler::partTitleAt(std::size_t i) const { return parts_().at(i).title; }
std::int64_t TitleHandler::contactIdAt(std::size_t i) const { return contacts_().at(i).id; }
const std::string& TitleHandler::contactTitleAt(std::size_t i) const { return contacts_().at(i).title; }

void TitleHandler::print(std::ostream& os) const {
  os << "Title/Part/Contact information:\n";
  os << "  -- Header: " << (headerTitle_ ? *headerTitle_ : std::string("(NONE)")) << "\n";
  printEntries(os, "  -- Parts: ", partTitles_.get());
  printEntries(os, "  -- Contacts: ", contactTitles_.get());
}

std::ostream& operator<<(std::ostream& os, const TitleHandler& titles) {
  titles.print(os);
  return os;
}

}  // namespace d3plot
