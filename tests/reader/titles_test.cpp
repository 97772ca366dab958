/*
 * Checks how a title section is read back, in 4-byte and in 8-byte words. A test fills in a Titles
 * value, has the writer put it on disk, opens the root file through a FileHandler and builds a
 * TitleHandler from that. Well-formed sections are checked through the accessors and the printed
 * text. Malformed ones, given as raw words or left empty, are checked by the error raised while
 * the handler is constructed.
 */
#include "reader/titles.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <sstream>

#include "reader/family_files.hpp"
#include "tests/support/case_names.hpp"
#include "tests/support/d3plot_writer.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/support/temp_dir.hpp"

using namespace mirovell::test;

namespace {

using mirovell::test::errorOf;

class TitlesBothSizes : public ::testing::TestWithParam<int> {
 protected:
  // Leaves everything but the word size and the titles at its default, so the root file holds 64
  // control words, the first marker at word 64, the title section and the second marker.
  WrittenD3plot write(const TempDir& dir, const Titles& titles) {
    D3plotDescription d;
    d.wordSize = GetParam();
    d.titles = titles;
    return writeD3plot(dir.path(), d);
  }
};

TEST_P(TitlesBothSizes, HeaderPartsAndContactsWithTrimmedTexts) {
  TempDir dir("titles");
  Titles t;
  t.header = "  run title\t";
  // The second title is 72 blanks, which fills its record exactly; trimming must leave an empty
  // string while the entry and its id 120 remain.
  t.parts = std::vector<TitleEntry>{{7, "seven  "}, {120, std::string(72, ' ')}, {35, " thirty five"}};
  t.contacts = std::vector<TitleEntry>{{3, "contact"}};
  const auto w = write(dir, t);
  const d3plot::FileHandler files(w.root(), static_cast<std::uint64_t>(GetParam()));
  const d3plot::TitleHandler titles(files, GetParam());
  ASSERT_NE(titles.headerTitle(), nullptr);
  EXPECT_EQ(*titles.headerTitle(), "run title");
  ASSERT_EQ(titles.numPartTitles(), 3u);
  EXPECT_EQ(titles.partIdAt(1), 120);
  EXPECT_EQ(titles.partTitleAt(1), "");
  EXPECT_EQ(titles.partTitleAt(2), "thirty five");
  EXPECT_EQ(titles.contactIdAt(0), 3);
  EXPECT_EQ(titles.contactTitleAt(0), "contact");
  EXPECT_THROW(titles.partIdAt(3), std::out_of_range);
  std::ostringstream os;
  os << titles;
  // Ids are right-aligned to the widest one in their own block: three columns for the parts
  // because of 120, one for the single contact.
  EXPECT_EQ(os.str(),
            "Title/Part/Contact information:\n"
            "  -- Header: run title\n"
            "  -- Parts: \n"
            "     [mat-id:  7] seven\n"
            "     [mat-id:120] \n"
            "     [mat-id: 35] thirty five\n"
            "  -- Contacts: \n"
            "     [mat-id:3] contact\n");
}

TEST_P(TitlesBothSizes, OnlyAHeaderBlock) {
  TempDir dir("titles");
  Titles t;
  t.header = "only";
  const auto w = write(dir, t);
  const d3plot::FileHandler files(w.root(), static_cast<std::uint64_t>(GetParam()));
  const d3plot::TitleHandler titles(files, GetParam());
  EXPECT_EQ(titles.numPartTitles(), 0u);
  EXPECT_EQ(errorOf([&] { titles.partIdAt(0); }), "TitleHandler::partTitleAt: No part titles available");
  EXPECT_EQ(errorOf([&] { titles.partTitleAt(0); }), "TitleHandler::partTitleAt: No part titles available");
  EXPECT_EQ(errorOf([&] { titles.contactIdAt(0); }), "TitleHandler::contactTitleAt: No contact titles available");
  std::ostringstream os;
  titles.print(os);
  EXPECT_EQ(os.str(), "Title/Part/Contact information:\n  -- Header: only\n  -- Parts: (NONE)\n  -- Contacts: (NONE)\n");
}

TEST_P(TitlesBothSizes, PartBlockBeforeHeaderAsTheSolverWritesIt) {
  TempDir dir("titles");
  const std::int64_t textWords = 72 / GetParam();
  Titles t;
  // Raw words are needed because the writer puts the header first when it builds the section from
  // the fields. The header text is 72 blanks, so the title must come back empty and not as a null
  // pointer.
  t.raw = Words{I(90001), I(1), I(1), Text{"part", textWords}, I(90000), Text{"", textWords}};
  const auto w = write(dir, t);
  const d3plot::FileHandler files(w.root(), static_cast<std::uint64_t>(GetParam()));
  const d3plot::TitleHandler titles(files, GetParam());
  EXPECT_EQ(titles.partTitleAt(0), "part");
  ASSERT_NE(titles.headerTitle(), nullptr);
  EXPECT_EQ(*titles.headerTitle(), "");
}

TEST_P(TitlesBothSizes, ABlockAppearingTwiceReplacesTheFirst) {
  TempDir dir("titles");
  const std::int64_t textWords = 72 / GetParam();
  Titles t;
  // One entry is followed by a block of two. Appending would give three titles with "b" at index
  // 1; replacing gives two with "c" there.
  t.raw = Words{I(90001), I(1), I(1), Text{"a", textWords}, I(90001), I(2), I(2), Text{"b", textWords}, I(3),
                Text{"c", textWords}};
  const auto w = write(dir, t);
  // The FileHandler is a temporary that is gone when this statement ends, so the checks below also
  // require the titles to be held independently of it.
  const d3plot::TitleHandler titles(d3plot::FileHandler(w.root(), static_cast<std::uint64_t>(GetParam())), GetParam());
  ASSERT_EQ(titles.numPartTitles(), 2u);
  EXPECT_EQ(titles.partTitleAt(1), "c");
}

// One row of the table of bad sections. The words come from a function because the length of a
// 72-byte text, 18 or 9 words, depends on the word size the test runs with.
struct Malformed {
  const char* name;
  Words (*words)(std::int64_t textWords);
  const char* expected;  // before the root path, or the start of the text when suffix is null
  const char* suffix;
};
class TitlesMalformed : public ::testing::TestWithParam<std::tuple<int, Malformed>> {};

TEST_P(TitlesMalformed, AreRefusedWithTheirReason) {
  const int ws = std::get<0>(GetParam());
  const auto& m = std::get<1>(GetParam());
  TempDir dir("titles");
  D3plotDescription d;
  d.wordSize = ws;
  d.titles.raw = m.words(72 / ws);
  const auto w = writeD3plot(dir.path(), d);
  const d3plot::FileHandler files(w.root(), static_cast<std::uint64_t>(ws));
  const auto text = errorOf([&] { d3plot::TitleHandler t(files, ws); });
  // The root path is not known when the table is built, so it is inserted here between the two
  // halves of the message.
  if (m.suffix) {
    EXPECT_EQ(text, m.expected + w.root().string() + m.suffix);
  } else {
    EXPECT_EQ(text.rfind(m.expected, 0), 0u) << text;  // the exact texts are checked below
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sections, TitlesMalformed,
    ::testing::Combine(
        ::testing::Values(4, 8),
        ::testing::Values(
            Malformed{"UnknownIdentifier", [](std::int64_t) { return Words{I(90003)}; },
                      "TitleHandler::initialize_: Unknown identifier '90003'.", nullptr},
            Malformed{"CountRunsPastTheSecondMarker",
                      [](std::int64_t tw) { return Words{I(90001), I(2), I(1), Text{"x", tw}}; },
                      "TitleHandler::initialize_: count 2 of block 90001 runs past the second end-of-data marker of '",
                      nullptr},
            Malformed{"NegativeCount", [](std::int64_t) { return Words{I(90002), I(-1), I(0)}; },
                      "TitleHandler::initialize_: count -1 of block 90002 is negative in the title section of '",
                      "'"},
            Malformed{"HeaderTextCutByTheMarker", [](std::int64_t) { return Words{I(90000), I(0)}; },
                      "TitleHandler::initialize_: block 90000 at word ", nullptr})),
    [](const auto& info) {
      return std::string(std::get<1>(info.param).name) + "_" + std::to_string(std::get<0>(info.param));
    });

// Cases whose text depends on the word size are checked here.
TEST(TitlesMalformedText, EmptySectionAndCutBlocks) {
  TempDir dir("titles");
  for (int ws : {4, 8}) {
    D3plotDescription d;
    d.wordSize = ws;
    // No block is set, so the second marker directly follows the first and is read where a block
    // identifier belongs. Each write in this loop replaces the same root file, so a handler is
    // tried before the next write.
    const auto w = writeD3plot(dir.path(), d);
    const d3plot::FileHandler files(w.root(), static_cast<std::uint64_t>(ws));
    // The second marker read as an integer word.
    const std::int64_t marker = ws == 4 ? std::int64_t{std::bit_cast<std::int32_t>(-999999.0f)}
                                        : std::bit_cast<std::int64_t>(-999999.0);
    EXPECT_EQ(errorOf([&] { d3plot::TitleHandler t(files, ws); }),
              "TitleHandler::initialize_: Unknown identifier '" + std::to_string(marker) + "'.");

    const std::int64_t tw = 72 / ws;
    // A record is an id and its text, 1 + 18 = 19 words at 4 bytes or 1 + 9 = 10 at 8. The block
    // announces two records but holds one, so 19 words are left for 19-word records.
    d.titles.raw = Words{I(90001), I(2), I(1), Text{"x", tw}};
    const auto w2 = writeD3plot(dir.path(), d);
    const d3plot::FileHandler files2(w2.root(), static_cast<std::uint64_t>(ws));
    EXPECT_EQ(errorOf([&] { d3plot::TitleHandler t(files2, ws); }),
              "TitleHandler::initialize_: count 2 of block 90001 runs past the second end-of-data marker of '" +
                  w2.root().string() + "': " + std::to_string(1 + tw) + " words left for " + std::to_string(1 + tw) +
                  "-word records");

    // The first marker is at word 64, so the identifier is at word 65. Its text needs 18 or 9
    // words, but the single zero at word 66 is followed by the second marker.
    d.titles.raw = Words{I(90000), I(0)};
    const auto w3 = writeD3plot(dir.path(), d);
    const d3plot::FileHandler files3(w3.root(), static_cast<std::uint64_t>(ws));
    EXPECT_EQ(errorOf([&] { d3plot::TitleHandler t(files3, ws); }),
              "TitleHandler::initialize_: block 90000 at word " + std::to_string(w3.eof0 + 1) + " needs " +
                  std::to_string(tw) + " words, but only 1 are left before the second end-of-data marker of '" +
                  w3.root().string() + "'");
  }
}

INSTANTIATE_TEST_SUITE_P(WordSizes, TitlesBothSizes, ::testing::Values(4, 8),
                         mirovell::test::wordSizeNames);

}  // namespace
