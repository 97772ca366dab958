/*
 * Checks how app::PartsHandler combines element part numbers, part titles and an optional user
 * numbering into a part map and cell fields: field 0 holds the user id per element, each later
 * field marks the elements of one used part. Small handmade inputs pin down naming, id lookup,
 * errors and memory use. For real databases, RawDatabase decodes the bytes itself and supplies
 * both the handler's input and the expected values, with the solver deck as a second witness.
 * ReaderParts then builds the handler through the reader, and the two handlers are compared.
 */
#include "driver/parts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/grids.hpp"
#include "reader/address_handler.hpp"
#include "reader/control_words.hpp"
#include "reader/family_files.hpp"
#include "reader/geometry.hpp"
#include "reader/narbs.hpp"
#include "reader/titles.hpp"
#include "tests/support/d3plot_writer.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using Dims = std::array<std::span<const int64_t>, 4>;
using Numbering = std::optional<app::UserPartNumbering>;

using mirovell::test::errorOf;

// Collects the names in field order, so one comparison pins both which fields exist and their
// sequence. size(dim) throws for a dimension without elements, so dim must be one the test has
// filled.
std::vector<std::string> names(const app::PartsHandler& parts, size_t dim) {
  std::vector<std::string> out;
  for (size_t i = 0; i < parts.size(dim); ++i) out.push_back(parts.name(dim, i));
  return out;
}

using Entry = std::pair<std::string, int64_t>;

// Element part numbers for one reference dimension, none for the others.
Dims only(size_t dim, std::span<const int64_t> parts) {
  // The other spans stay empty, which the handler takes as a dimension without data. A span only
  // views its vector, so the part list must outlive the call.
  Dims dims;
  dims[dim] = parts;
  return dims;
}

// Title 2 is empty and no shell uses part 2, which separates two results: part 2 is in the part
// map under the bare name Part2 but gets no field.
const std::vector<app::PartTitle> hoodDoor{{1, "Hood"}, {2, ""}, {3, "Door"}};
const std::vector<int64_t> shellParts{1, 3, 3, 1, 3};

}  // namespace

// The shells use parts 1 and 3, so there are three fields: PartID, then one per used part in
// ascending part number. Field 2 therefore belongs to part 3. Without user numbering the id of a
// part is its part number.
TEST(PartsHandler, TitlesWithoutUserNumbering) {
  app::PartsHandler parts(hoodDoor, only(2, shellParts), std::nullopt);
  EXPECT_EQ(parts.partMap(), (app::PartMap{{1, {"Part1(Hood)", 1}}, {2, {"Part2", 2}}, {3, {"Part3(Door)", 3}}}));
  EXPECT_TRUE(parts.has(2));
  EXPECT_FALSE(parts.has(0));
  EXPECT_FALSE(parts.has(1));
  EXPECT_FALSE(parts.has(3));
  EXPECT_EQ(parts.size(2), 3u);
  EXPECT_EQ(names(parts, 2), (std::vector<std::string>{"PartID", "Part1(Hood)", "Part3(Door)"}));
  EXPECT_EQ(parts.data(2, 0), (std::vector<double>{1.0, 3.0, 3.0, 1.0, 3.0}));
  EXPECT_EQ(parts.data(2, 1), (std::vector<double>{1.0, 0.0, 0.0, 1.0, 0.0}));
  EXPECT_EQ(parts.data(2, 2), (std::vector<double>{0.0, 1.0, 1.0, 0.0, 1.0}));
  const app::PartField field = parts.field(2, 2);
  EXPECT_EQ(field.name, "Part3(Door)");
  EXPECT_EQ(field.values, parts.data(2, 2));
  // Field k is 1 where the element's part index is k - 1.
  const auto indices = parts.partIndices(2);
  // Indices count used parts only: part 1 is 0 and part 3 is 1, because the unused part 2 takes no
  // index.
  EXPECT_EQ(std::vector<uint32_t>(indices.begin(), indices.end()), (std::vector<uint32_t>{0, 1, 1, 0, 1}));
}

TEST(PartsHandler, UserNumberingGivesTheUserIds) {
  const std::vector<int64_t> order{101, 102, 103}, sorted{101, 102, 103}, pointers{1, 2, 3};
  app::PartsHandler parts(hoodDoor, only(2, shellParts), app::UserPartNumbering{order, sorted, pointers});
  EXPECT_EQ(parts.partMap(),
            (app::PartMap{{1, {"Part1(Hood)", 101}}, {2, {"Part2", 102}}, {3, {"Part3(Door)", 103}}}));
  EXPECT_EQ(parts.data(2, 0), (std::vector<double>{101.0, 103.0, 103.0, 101.0, 103.0}));
}

// The solver numbers parts in input order; NORDER gives the user id of each part number, NSRMU the same
// ids sorted. Where the two orders differ the user id must come from NORDER (or NSRMU through NSRMP),
// never from NSRMU at the part number. This is the layout of the lasso SPH databases: the SPH part 101 is
// part 1, the generated null shells (user id 1) are part 2.
struct Layout {
  std::string label;
  std::vector<app::PartTitle> titles;
  bool withOrder;  // false: only NSRMU and NSRMP are given
};

class PartsHandlerLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(PartsHandlerLayout, UnsortedUserIdsAreMappedThroughTheOrder) {
  // The pointers tie the sorted list to the part numbers: sorted[0] = 1 belongs to part 2 and
  // sorted[1] = 101 to part 1. A shell of part 2 must therefore show 1; reading the sorted list at
  // part 2 would give 101.
  const std::vector<int64_t> order{101, 1}, sorted{1, 101}, pointers{2, 1};
  const std::vector<int64_t> shells{2};
  const auto& c = GetParam();
  // An empty order span stands for a missing list, so the user id has to be found through the
  // sorted list and the pointers, with the same result.
  app::UserPartNumbering numbering{c.withOrder ? std::span<const int64_t>(order) : std::span<const int64_t>(), sorted,
                                   pointers};
  app::PartsHandler parts(c.titles, only(2, shells), numbering);
  EXPECT_EQ(parts.partMap(), (app::PartMap{{1, {"Part1", 101}}, {2, {"Part2(null shells for visualization)", 1}}}));
  EXPECT_EQ(names(parts, 2), (std::vector<std::string>{"PartID", "Part2(null shells for visualization)"}));
  EXPECT_EQ(parts.data(2, 0), (std::vector<double>{1.0}));
  EXPECT_EQ(parts.data(2, 1), (std::vector<double>{1.0}));
}

INSTANTIATE_TEST_SUITE_P(
    PartsHandler, PartsHandlerLayout,
    ::testing::Values(
        // R7.1.2 and R9.3.1 store the user ids as title ids
        Layout{"TitleIdsAreUserIds", {{101, ""}, {1, "null shells for visualization"}}, true},
        // R12.2.1 stores the part numbers
        Layout{"TitleIdsArePartNumbers", {{1, ""}, {2, "null shells for visualization"}}, true},
        Layout{"OnlySortedListAndPointers", {{101, ""}, {1, "null shells for visualization"}}, false}),
    [](const auto& info) { return info.param.label; });

// Id 1 fits both readings, but 101 is no part number in 1..2, so the whole list is read as user
// ids: title 1 goes to part 2 and title 101 to part 1. The number in a name is the title's
// position in the list, hence Part2(sph) for part 1.
TEST(PartsHandler, TitlesOutOfPartOrderAreReadAsOneKindOfId) {
  const std::vector<int64_t> order{101, 1}, sorted{1, 101}, pointers{2, 1}, shells{2, 1};
  const app::UserPartNumbering numbering{order, sorted, pointers};
  // user ids in ascending order rather than in part order: 1 is then not part 1 but the user id of part 2
  const std::vector<app::PartTitle> byUserId{{1, "null shells"}, {101, "sph"}};
  app::PartsHandler users(byUserId, only(2, shells), numbering);
  EXPECT_EQ(users.partMap(), (app::PartMap{{1, {"Part2(sph)", 101}}, {2, {"Part1(null shells)", 1}}}));
  // part numbers in descending order
  const std::vector<app::PartTitle> byPart{{2, "null shells"}, {1, "sph"}};
  // Id 2 is no user id here, so this list holds part numbers, and title 2 names part 2 although it
  // comes first.
  app::PartsHandler parts(byPart, only(2, shells), numbering);
  EXPECT_EQ(parts.partMap(), (app::PartMap{{1, {"Part2(sph)", 101}}, {2, {"Part1(null shells)", 1}}}));
  EXPECT_EQ(parts.data(2, 0), (std::vector<double>{1.0, 101.0}));
}

// A title id can be far larger than the number of parts, so it cannot serve as a list position; it
// has to be looked up among the user ids, which gives part 1. The map key stays 1 and 1000000
// appears only as the id.
TEST(PartsHandler, LargeUserIdsAsTitleIdsDoNotFail) {
  // R9 databases: one part titled with its user id 1000000, NSRMU = NORDER = {1000000}
  const std::vector<app::PartTitle> titles{{1000000, "Profil_Shells"}};
  const std::vector<int64_t> ids{1000000}, pointers{1}, shells{1, 1, 1};
  app::PartsHandler parts(titles, only(2, shells), app::UserPartNumbering{ids, ids, pointers});
  EXPECT_EQ(parts.partMap(), (app::PartMap{{1, {"Part1(Profil_Shells)", 1000000}}}));
  EXPECT_EQ(parts.data(2, 0), (std::vector<double>(3, 1000000.0)));
  EXPECT_EQ(parts.name(2, 1), "Part1(Profil_Shells)");
}

// Part 7 has no title and enters the map because an element uses it.
TEST(PartsHandler, UntitledPartIsNamedAfterItsNumberAndJoinsTheMap) {
  const std::vector<int64_t> shells{1, 7};
  app::PartsHandler parts(hoodDoor, only(2, shells), std::nullopt);
  EXPECT_EQ(names(parts, 2), (std::vector<std::string>{"PartID", "Part1(Hood)", "Part7"}));
  EXPECT_EQ(parts.partMap().at(7), (Entry{"Part7", 7}));
  EXPECT_EQ(parts.data(2, 0), (std::vector<double>{1.0, 7.0}));
}

TEST(PartsHandler, DuplicateTitleIdsKeepTheFirstName) {
  const std::vector<app::PartTitle> titles{{1, "First"}, {1, "Second"}};
  const std::vector<int64_t> shells{1};
  app::PartsHandler parts(titles, only(2, shells), std::nullopt);
  EXPECT_EQ(parts.partMap(), (app::PartMap{{1, {"Part1(First)", 1}}}));
  EXPECT_EQ(parts.name(2, 1), "Part1(First)");
}

// A titled part is numbered by its place in the title list, an untitled one by its part number:
// part 7 is second in the list and becomes Part2(Seven), while part 6 stays Part6. Ids 5 and 7 are
// not among the user ids 11..17 and so are part numbers; part 5 gets users[4] = 15.
TEST(PartsHandler, NamesFollowTheTitlePosition) {
  const std::vector<app::PartTitle> titles{{5, "Five"}, {7, "Seven"}};
  const std::vector<int64_t> users{11, 12, 13, 14, 15, 16, 17}, pointers{1, 2, 3, 4, 5, 6, 7};
  const std::vector<int64_t> solids{5, 6, 7};
  app::PartsHandler parts(titles, only(3, solids), app::UserPartNumbering{users, users, pointers});
  EXPECT_EQ(names(parts, 3), (std::vector<std::string>{"PartID", "Part1(Five)", "Part6", "Part2(Seven)"}));
  EXPECT_EQ(parts.data(3, 0), (std::vector<double>{15.0, 16.0, 17.0}));
  EXPECT_EQ(parts.partMap(), (app::PartMap{{5, {"Part1(Five)", 15}}, {6, {"Part6", 16}}, {7, {"Part2(Seven)", 17}}}));
}

// The fields follow ascending part numbers, not first appearance, which would put part 2 first.
TEST(PartsHandler, NeitherTitlesNorUserNumbering) {
  const std::vector<int64_t> solids{2, 1, 2};
  app::PartsHandler parts({}, only(3, solids), std::nullopt);
  EXPECT_EQ(parts.partMap(), (app::PartMap{{1, {"Part1", 1}}, {2, {"Part2", 2}}}));
  EXPECT_EQ(names(parts, 3), (std::vector<std::string>{"PartID", "Part1", "Part2"}));
  EXPECT_EQ(parts.data(3, 0), (std::vector<double>{2.0, 1.0, 2.0}));
}

// A numbering whose lists are all empty counts as none: part 4 keeps the id 4 instead of being
// refused as outside an empty range.
TEST(PartsHandler, UserNumberingWithoutMaterialListsNumbersNoParts) {
  const std::vector<int64_t> shells{4};
  app::PartsHandler parts({}, only(2, shells), app::UserPartNumbering{});
  EXPECT_EQ(parts.data(2, 0), (std::vector<double>{4.0}));
}

TEST(PartsHandler, TitleOfNoPartIsLeftOutWithAWarning) {
  // id 9 is neither a part number (1..2) nor a user id (101, 102)
  const std::vector<app::PartTitle> titles{{9, "Ghost"}, {102, "Real"}};
  const std::vector<int64_t> users{101, 102}, pointers{1, 2}, shells{2};
  // Capturing starts before the constructor because the warning is written while the handler is
  // built.
  testing::internal::CaptureStderr();
  app::PartsHandler parts(titles, only(2, shells), app::UserPartNumbering{users, users, pointers});
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_EQ(warning,
            "(WW) PartsHandler: the part title 'Ghost' with id 9 belongs to no part of the database and is left out\n");
  // Part 1 has neither a title nor an element, so it stays out of the map although the numbering
  // lists its user id 101.
  EXPECT_EQ(parts.partMap(), (app::PartMap{{2, {"Part2(Real)", 102}}}));
}

// Part numbers count from 1 and index the numbering lists, so the upper bound is the list length,
// here 2. Zero is refused even without a user numbering.
TEST(PartsHandler, ElementPartOutsideTheUserNumberingFails) {
  const std::vector<int64_t> users{101, 102}, pointers{1, 2}, beams{1, 3};
  EXPECT_EQ(errorOf([&] { app::PartsHandler({}, only(1, beams), app::UserPartNumbering{users, users, pointers}); }),
            "PartsHandler::initForDim_: part number 3 of refDim=1 lies outside 1..2 of the user numbering");
  const std::vector<int64_t> zero{0};
  EXPECT_EQ(errorOf([&] { app::PartsHandler({}, only(0, zero), std::nullopt); }),
            "PartsHandler::initForDim_: part number 0 of refDim=0 is not positive");
}

// No dimension has elements here, so the pointer list is checked on its own, before any part is
// looked up. The entry number in the message counts from 0: pointers[1] = 3 exceeds the two parts.
TEST(PartsHandler, InconsistentPointerListFails) {
  const std::vector<int64_t> users{101, 102}, pointers{1, 3};
  EXPECT_EQ(errorOf([&] { app::PartsHandler({}, Dims(), app::UserPartNumbering{{}, users, pointers}); }),
            "PartsHandler::PartsHandler: NSRMP entry 1 = 3 is not a part number 1..2");
}

// Two kinds of misuse are told apart: a dimension in 0..3 without elements gives a message naming
// the accessor and the dimension, while dimension 4 or a field number equal to the size, here 3,
// gives std::out_of_range.
TEST(PartsHandler, AccessorErrors) {
  app::PartsHandler parts(hoodDoor, only(2, shellParts), std::nullopt);
  EXPECT_EQ(errorOf([&] { (void)parts.size(3); }), "PartsHandler::size(): No data available for dim = 3");
  EXPECT_EQ(errorOf([&] { (void)parts.name(0, 0); }), "PartsHandler::name(): No data available for dim = 0");
  EXPECT_EQ(errorOf([&] { (void)parts.data(1, 0); }), "PartsHandler::data(): No data available for dim = 1");
  EXPECT_EQ(errorOf([&] { (void)parts.partIndices(3); }),
            "PartsHandler::partIndices(): No data available for dim = 3");
  EXPECT_THROW((void)parts.name(2, 3), std::out_of_range);
  EXPECT_THROW((void)parts.data(2, 3), std::out_of_range);
  EXPECT_THROW((void)parts.has(4), std::out_of_range);
  EXPECT_THROW((void)parts.size(4), std::out_of_range);
}

TEST(PartsHandler, PrintPartInfo) {
  app::PartsHandler parts(hoodDoor, only(2, shellParts), std::nullopt);
  std::ostringstream out;
  app::printPartInfo(out, parts.partMap());
  EXPECT_EQ(out.str(),
            "Part-Info: \n"
            "  -- Internal part id: 1, Name: Part1(Hood), Part id: 1\n"
            "  -- Internal part id: 2, Name: Part2, Part id: 2\n"
            "  -- Internal part id: 3, Name: Part3(Door), Part id: 3\n");
}

namespace {
// Resident memory of this process in bytes.
size_t residentBytes() {
  // The second number in statm is the resident size in pages, counted here as 4096 bytes each.
  // Where the file cannot be opened both counts keep their 0.
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}
}  // namespace

TEST(PartsHandler, IndicatorFieldsAreMadeWhenAskedFor) {
  // 400 parts over 2 million solids: all indicator fields at once would be 6.4 GB.
  constexpr size_t numElements = 2'000'000, numParts = 400;
  std::vector<int64_t> solids(numElements);
  for (size_t e = 0; e < numElements; ++e) solids[e] = static_cast<int64_t>(e % numParts) + 1;
  // Measured after the part list is filled, so its 16 MB do not count as growth of the handler.
  const size_t before = residentBytes();
  app::PartsHandler parts({}, only(3, solids), std::nullopt);
  const size_t grown = residentBytes() - before;
  // One field of doubles takes 2,000,000 x 8 bytes = 16 MB, so the limit of 64 MiB has room for
  // four at most, far from the 400 indicator fields.
  EXPECT_LT(grown, 64u << 20) << "the handler holds " << grown << " bytes";
  ASSERT_EQ(parts.size(3), numParts + 1);
  // First, a middle and the last part. Parts 1 to 400 all have elements, so field k belongs to
  // part k, and each part has 2,000,000 / 400 = 5000 elements.
  for (size_t k : {1u, 200u, 400u}) {
    const auto values = parts.data(3, k);
    ASSERT_EQ(values.size(), numElements);
    size_t ones = 0;
    for (size_t e = 0; e < numElements; ++e) {
      const bool mine = solids[e] == static_cast<int64_t>(k);
      ASSERT_EQ(values[e], mine ? 1.0 : 0.0) << "field " << k << " element " << e;
      ones += mine;
    }
    EXPECT_EQ(ones, numElements / numParts);
  }
}

// ---------------------------------------------------------------------------------------------------
// The part map of the real databases.
//
// The user numbering's material lists and the title section are read here straight from the bytes,
// independently of the reader, so that the databases the reader refuses (SPH particles) can be checked
// too; the solver input decks next to some databases say which user part id and title each part has.
namespace {

namespace fs = std::filesystem;

// Loads a d3plot root file and decodes it in the constructor. Each section starts where the one
// before it ends, so a wrong count or record width would shift everything read after it.
class RawDatabase {
 public:
  explicit RawDatabase(const fs::path& root) {
    std::ifstream in(root, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    float version4 = 0;
    // The word size must be settled before word() is first called. Bytes 56 to 59 are word 14 in a
    // file of 4-byte words, but half of word 7 in a file of 8-byte words; a float outside the
    // range selects 8.
    std::memcpy(&version4, bytes_.data() + 14 * 4, 4);
    ws_ = version4 > 900.0f && version4 < 1000.0f ? 4 : 8;
    const int64_t numnp = word(16), nel8 = std::abs(word(23)), nel2 = word(28), nel4 = word(31), nelt = word(40);
    nmsph = word(37);
    int64_t g = word(57) != 0 ? 128 : 64;
    if (nmsph != 0) g += word(g);  // the SPH flag block begins with its own length
    int64_t a = g + 3 * numnp;
    // The element tables follow the coordinates (three words per node) in this order: solids,
    // thick shells, beams, shells. The part number is the last word of a record. Thick shells are
    // appended to the solids in dimension 3.
    for (auto [count, width, partWord, dim] : {std::array<int64_t, 4>{nel8, 9, 8, 3}, {nelt, 9, 8, 3},
                                               {nel2, 6, 5, 1}, {nel4, 5, 4, 2}}) {
      for (int64_t i = 0; i < count; ++i) elementParts[static_cast<size_t>(dim)].push_back(word(a + i * width + partWord));
      a += count * width;
    }
    int64_t n = 0;
    if (word(39) != 0) {
      // A negative first word marks the header of 16 entries, which carries its own part count in
      // entry 15; with the header of 10 entries the count is control word 51.
      const int64_t b = a;
      const int64_t entries = word(b) < 0 ? 16 : 10;
      const int64_t nmmat = entries == 16 ? word(b + 15) : word(51);
      int64_t l = b + entries;
      // Header entries 5 to 9 are the lengths of five lists stored back to back. Only the shells'
      // user ids (k = 8) are kept, but l must pass all five to reach the part lists.
      for (int k = 5; k < 10; ++k) {
        std::vector<int64_t>& list = k == 8 ? NUSERS : scratch_;
        list.clear();
        for (int64_t i = 0; i < word(b + k); ++i) list.push_back(word(l + i));
        l += word(b + k);
      }
      for (auto* list : {&NORDER, &NSRMU, &NSRMP}) {
        for (int64_t i = 0; i < nmmat; ++i) list->push_back(word(l + i));
        l += nmmat;
      }
      n = l - b;
    }
    // Two words per particle, the second being its part number. Without a user numbering n is 0
    // and the pairs follow the element tables directly.
    for (int64_t i = 0; i < nmsph; ++i) sphMaterials.push_back(word(a + n + 2 * i + 1));

    // The titles lie between the first two words equal to -999999.0. The search stops at two, so
    // the same value further on does not matter; with fewer than two, at() throws.
    std::vector<int64_t> markers;
    for (int64_t i = 0; i < static_cast<int64_t>(bytes_.size()) / ws_ && markers.size() < 2; ++i)
      if (real(i) == -999999.0) markers.push_back(i);
    // Walks the title blocks by their id. 90000 is followed by one text of 72 bytes, which is 18
    // or 9 words. 90001 and 90002 have a count and then, per entry, an id word and 72 bytes, 19 or
    // 10 words; only the entries of 90001 are kept. The length of an unknown block cannot be told,
    // so the walk ends with an exception.
    for (int64_t k = markers.at(0) + 1; k + 1 < markers.at(1);) {
      const int64_t id = word(k++);
      if (id == 90000) {
        k += 72 / ws_;
      } else if (id == 90001 || id == 90002) {
        const int64_t count = word(k++);
        for (int64_t i = 0; i < count; ++i, k += 1 + 72 / ws_) {
          std::string text(bytes_.data() + (k + 1) * ws_, 72);
          // For a text of blanks find_last_not_of returns npos, and npos + 1 is 0, so the whole
          // text is erased and the title is empty.
          text.erase(text.find_last_not_of(' ') + 1);
          text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
          if (id == 90001) titles.push_back(app::PartTitle{word(k), text});
        }
      } else {
        throw std::runtime_error("unknown title block " + std::to_string(id));
      }
    }
  }

  int64_t nmsph = 0;
  std::array<std::vector<int64_t>, 4> elementParts;
  // NUSERS has the user id of each shell in element order. The other three have one entry per
  // part, and NORDER[NSRMP[j] - 1] equals NSRMU[j]; they stay empty in a file without user
  // numbering.
  std::vector<int64_t> NUSERS, NORDER, NSRMU, NSRMP;
  std::vector<int64_t> sphMaterials;  // the part number of every SPH particle
  std::vector<app::PartTitle> titles;

  // Where the file has no part lists the numbering stays unset. The spans view this object's
  // vectors, and the tests keep it alive as long as the handler.
  std::unique_ptr<app::PartsHandler> parts() const {
    std::array<std::span<const int64_t>, 4> dims;
    for (size_t d = 0; d < 4; ++d) dims[d] = elementParts[d];
    std::optional<app::UserPartNumbering> numbering;
    if (!NORDER.empty()) numbering = app::UserPartNumbering{NORDER, NSRMU, NSRMP};
    return std::make_unique<app::PartsHandler>(titles, dims, numbering);
  }

 private:
  // Word i as a signed integer; 4-byte values are widened with their sign, which the checks for
  // negative words rely on. The caller must keep i inside the file.
  int64_t word(int64_t i) const {
    if (ws_ == 4) {
      int32_t v;
      std::memcpy(&v, bytes_.data() + i * 4, 4);
      return v;
    }
    int64_t v;
    std::memcpy(&v, bytes_.data() + i * 8, 8);
    return v;
  }
  double real(int64_t i) const {
    if (ws_ == 4) {
      float v;
      std::memcpy(&v, bytes_.data() + i * 4, 4);
      return v;
    }
    double v;
    std::memcpy(&v, bytes_.data() + i * 8, 8);
    return v;
  }
  std::vector<char> bytes_;
  int ws_ = 4;
  std::vector<int64_t> scratch_;
};

// *PART cards (user id and title) and the part of every shell element of a keyword deck.
struct Deck {
  std::vector<std::pair<int64_t, std::string>> parts;
  std::map<int64_t, int64_t> shellPart;

  explicit Deck(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    // Lines starting with $ are dropped first, so that the lines after a keyword are its data
    // cards. A carriage return left in place would make the exact comparison with *PART fail.
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] != '$') lines.push_back(line);
    }
    for (size_t i = 0; i + 2 < lines.size(); ++i) {
      if (lines[i] == "*PART") {
        std::string title = lines[i + 1];
        title.erase(title.find_last_not_of(' ') + 1);
        title.erase(0, std::min(title.find_first_not_of(' '), title.size()));
        // The user id stands in the first 10 columns of the card after the title; stoll skips
        // leading blanks and throws where there is no number.
        parts.emplace_back(std::stoll(lines[i + 2].substr(0, 10)), title);
      } else if (lines[i].rfind("*ELEMENT_SHELL", 0) == 0) {
        std::istringstream card(lines[i + 1]);
        int64_t eid = 0, pid = 0;
        card >> eid >> pid;
        shellPart[eid] = pid;
      }
    }
  }
};

// Valid only where title i belongs to part i + 1, so that title position and part number coincide;
// the test below asserts this before it calls the function.
std::string expectedName(const std::vector<app::PartTitle>& titles, int64_t part) {
  const std::string& title = titles.at(static_cast<size_t>(part - 1)).title;
  return "Part" + std::to_string(part) + (title.empty() ? "" : "(" + title + ")");
}

// The folder names double as test names, so they may hold only letters, digits and underscores. An
// absent folder is skipped at run time.
const std::vector<std::string> allDatabases{
    "lasso_simple",    "lasso_beamip",           "lasso_node_temperature", "lasso_solid_int",
    "lasso_order_gaps", "lasso_sph_r712",        "lasso_sph_r712_histvar2", "lasso_sph_r931",
    "lasso_sph_r931_histvar2", "lasso_sph_r1221", "lasso_sph_r1221_histvar2", "fehm_d3plot_d3part",
    "ansys_solid",     "ansys_beam_solid",       "ansys_birdstrike_sph_incomplete"};

}  // namespace

class RealDatabaseParts : public ::testing::TestWithParam<std::string> {};

// What the databases show: the titles come in part-number order, one per part, and their ids are either
// the part numbers or the user ids (depending on the release); NORDER holds the user id of each part
// number and NSRMU/NSRMP say the same sorted. The user id of part p is NORDER[p - 1], which differs from
// NSRMU[p - 1] wherever the user ids were not given in ascending order.
TEST_P(RealDatabaseParts, UserIdsAndNamesFollowThePartNumbers) {
  const fs::path folder = fs::path(MIROVELL_SHARED_DATA_DIR) / GetParam();
  if (!fs::exists(folder / "d3plot")) GTEST_SKIP() << "no shared data at " << folder;
  const RawDatabase db(folder / "d3plot");

  // The expectations further down take the name from titles[p - 1] and the user id from NORDER[p -
  // 1]. That holds only with one title per part, in part order, and with lists that agree, so this
  // is asserted first.
  ASSERT_FALSE(db.NORDER.empty());
  ASSERT_EQ(db.NSRMU.size(), db.NORDER.size());
  ASSERT_TRUE(std::is_sorted(db.NSRMU.begin(), db.NSRMU.end()));
  for (size_t j = 0; j < db.NSRMU.size(); ++j)
    ASSERT_EQ(db.NORDER.at(static_cast<size_t>(db.NSRMP[j] - 1)), db.NSRMU[j]) << "NSRMU entry " << j;
  ASSERT_EQ(db.titles.size(), db.NORDER.size());
  for (size_t i = 0; i < db.titles.size(); ++i)
    ASSERT_TRUE(db.titles[i].id == static_cast<int64_t>(i + 1) || db.titles[i].id == db.NORDER[i]) << "title " << i;

  const auto parts = db.parts();
  EXPECT_EQ(parts->partMap().size(), db.titles.size());
  for (const auto& [part, entry] : parts->partMap()) {
    EXPECT_EQ(entry.first, expectedName(db.titles, part));
    EXPECT_EQ(entry.second, db.NORDER.at(static_cast<size_t>(part - 1)));
  }
  for (size_t dim = 0; dim < 4; ++dim) {
    const auto& elementParts = db.elementParts[dim];
    ASSERT_EQ(parts->has(dim), !elementParts.empty());
    if (elementParts.empty()) continue;
    const auto partIds = parts->data(dim, 0);
    ASSERT_EQ(partIds.size(), elementParts.size());
    for (size_t e = 0; e < elementParts.size(); ++e)
      ASSERT_EQ(partIds[e], double(db.NORDER.at(static_cast<size_t>(elementParts[e] - 1)))) << "element " << e;
    // The set sorts the used part numbers, which is the order of the fields after PartID.
    std::set<int64_t> unique(elementParts.begin(), elementParts.end());
    ASSERT_EQ(parts->size(dim), unique.size() + 1);
    size_t k = 1;
    for (int64_t p : unique) EXPECT_EQ(parts->name(dim, k++), expectedName(db.titles, p));
  }

  // The solver input, where the folder has it.
  for (const char* deckName : {"sph_test.k", "input.k"}) {
    if (!fs::exists(folder / deckName)) continue;
    const Deck deck(folder / deckName);
    ASSERT_FALSE(deck.parts.empty());
    for (const auto& [userId, title] : deck.parts) {
      // A deck knows parts by user id, so the entry is searched by that id; its name must then
      // carry the part number, which is the map key.
      const auto it = std::find_if(parts->partMap().begin(), parts->partMap().end(),
                                   [&](const auto& e) { return e.second.second == userId; });
      ASSERT_NE(it, parts->partMap().end()) << "user part " << userId;
      EXPECT_EQ(it->second.first, "Part" + std::to_string(it->first) + (title.empty() ? "" : "(" + title + ")"));
    }
    // the SPH particles carry their part number; the deck gives the user id of their part
    ASSERT_EQ(db.sphMaterials.size(), static_cast<size_t>(db.nmsph));
    // One particle is enough, since the deck must name a single SPH part below. Without particles
    // at() throws, so a folder with one of these decks needs an SPH database.
    const int64_t sphPart = db.sphMaterials.at(0);
    std::set<int64_t> sphDeckParts;
    // The deck is read a second time because Deck keeps no SPH cards. After the keyword and any $
    // lines, the first card gives the node id and the part id.
    std::ifstream in(folder / deckName);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("*ELEMENT_SPH", 0) == 0) {
        while (std::getline(in, line) && line.rfind("$", 0) == 0) {
        }
        std::istringstream card(line);
        int64_t nid = 0, pid = 0;
        card >> nid >> pid;
        sphDeckParts.insert(pid);
      }
    ASSERT_EQ(sphDeckParts.size(), 1u);
    EXPECT_EQ(parts->partMap().at(sphPart).second, *sphDeckParts.begin());
    // each shell's PartID is the part of that shell's user element id in the deck
    if (!deck.shellPart.empty()) {
      const auto partIds = parts->data(2, 0);
      ASSERT_EQ(db.NUSERS.size(), partIds.size());
      for (size_t e = 0; e < partIds.size(); ++e)
        ASSERT_EQ(partIds[e], double(deck.shellPart.at(db.NUSERS[e]))) << "shell " << db.NUSERS[e];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PartsHandler, RealDatabaseParts, ::testing::ValuesIn(allDatabases),
                         [](const auto& info) { return info.param; });

// The handler made from the reader's objects, for the databases the static readers accept, says the
// same as the one made from the independent reading above.
namespace {
struct ReaderParts {
  explicit ReaderParts(const fs::path& root)
      : parser(root), files(root, static_cast<uint64_t>(parser.wordSize())), address(parser),
        titles(files, parser.wordSize()) {
    // With NARBS = 0 there is no user numbering to read, and the handler is built by the
    // constructor that takes none.
    if (parser.header().NARBS != 0) narbs = std::make_unique<d3plot::NARBSData>(root, address);
    geometry = std::make_unique<d3plot::GridParser>(files, address);
    grids = std::make_unique<app::Grids>(parser.header(), *geometry, nullptr, nullptr);
    parts = narbs ? std::make_unique<app::PartsHandler>(titles, *grids, *narbs)
                  : std::make_unique<app::PartsHandler>(titles, *grids);
  }
  // Members are initialised in this order, and files, address and titles are built from those
  // before them, so the order must stay. Destruction runs backwards: the handler goes before the
  // objects it was made from.
  d3plot::HeaderParser parser;
  d3plot::FileHandler files;
  d3plot::AddressHandler address;
  d3plot::TitleHandler titles;
  std::unique_ptr<d3plot::NARBSData> narbs;
  std::unique_ptr<d3plot::GridParser> geometry;
  std::unique_ptr<app::Grids> grids;
  std::unique_ptr<app::PartsHandler> parts;
};
}  // namespace

TEST_P(RealDatabaseParts, ReaderBuiltHandlerAgrees) {
  const fs::path root = fs::path(MIROVELL_SHARED_DATA_DIR) / GetParam() / "d3plot";
  if (!fs::exists(root)) GTEST_SKIP() << "no shared data at " << root;
  const RawDatabase db(root);
  // The reader refuses databases with SPH particles, so this error is the whole expectation for
  // them; their part map is checked from the raw bytes in the test above.
  if (db.nmsph != 0) {
    EXPECT_EQ(errorOf([&] { ReaderParts r(root); }), "AddressHandler::sizeNMSPH:Not fully implemented!");
    return;
  }
  const ReaderParts r(root);
  const auto expected = db.parts();
  EXPECT_EQ(r.parts->partMap(), expected->partMap());
  for (size_t dim = 0; dim < 4; ++dim) {
    ASSERT_EQ(r.parts->has(dim), expected->has(dim));
    if (!expected->has(dim)) continue;
    ASSERT_EQ(r.parts->size(dim), expected->size(dim));
    for (size_t i = 0; i < expected->size(dim); ++i) {
      EXPECT_EQ(r.parts->name(dim, i), expected->name(dim, i));
      EXPECT_EQ(r.parts->data(dim, i), expected->data(dim, i));
    }
  }
}

// The first example once more, through a written database and the reader.
TEST(PartsHandler, FromAWrittenDatabase) {
  namespace t = mirovell::test;
  for (bool withNumbering : {false, true}) {
    t::D3plotDescription d;
    for (int i = 1; i <= 5; ++i) d.coordinates.insert(d.coordinates.end(), {double(i), 0.0, 0.0});
    // Five words per shell, four nodes and the part number: the first shell is of part 1, the
    // second of part 3, and part 2 has no element.
    d.shells = {1, 2, 3, 4, 1, 2, 3, 4, 5, 3};
    d.control.NMMAT = 3;
    d.titles.parts = std::vector<t::TitleEntry>{{1, "Hood"}, {2, ""}, {3, "Door"}};
    if (withNumbering) {
      t::UserNumbering u;
      // A negative first entry selects the longer header, the same sign RawDatabase tests.
      u.header[0] = -1;
      u.nodes = {11, 12, 13, 14, 15};
      u.shells = {21, 22};
      u.order = {101, 102, 103};
      u.materials = {101, 102, 103};
      u.materialsPerm = {1, 2, 3};
      d.userNumbering = t::userNumberingWords(u);
    }
    t::syncCounts(d);
    t::TempDir dir("parts_test");
    const auto written = t::writeD3plot(dir.path(), d);
    const ReaderParts r(written.root());
    // User ids here are the part numbers plus 100, or the part numbers themselves without the
    // numbering, so one set of expectations serves both runs.
    const int64_t base = withNumbering ? 100 : 0;
    EXPECT_EQ(r.parts->partMap(), (app::PartMap{{1, {"Part1(Hood)", base + 1}},
                                                {2, {"Part2", base + 2}},
                                                {3, {"Part3(Door)", base + 3}}}));
    EXPECT_EQ(names(*r.parts, 2), (std::vector<std::string>{"PartID", "Part1(Hood)", "Part3(Door)"}));
    EXPECT_EQ(r.parts->data(2, 0), (std::vector<double>{double(base + 1), double(base + 3)}));
    EXPECT_EQ(r.parts->data(2, 2), (std::vector<double>{0.0, 1.0}));
  }
}
