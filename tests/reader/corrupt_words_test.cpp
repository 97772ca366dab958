// Every static reader on root files of real databases with one word overwritten: each either
// reads or refuses with an exception; none crashes, hangs or allocates beyond the file (the
// sanitizer build checks the memory accesses).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "reader/address_handler.hpp"
#include "reader/control_words.hpp"
#include "reader/family_files.hpp"
#include "reader/geometry.hpp"
#include "reader/narbs.hpp"
#include "reader/titles.hpp"
#include "tests/support/d3plot_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Runs the static readers in the conversion's order; returns the number that succeeded.
int readAll(const fs::path& root) {
  int ok = 0;
  try {
    const d3plot::HeaderParser parser(root);
    ++ok;
    const d3plot::FileHandler files(root, static_cast<std::uint64_t>(parser.wordSize()));
    ++ok;
    try {
      const d3plot::TitleHandler titles(files, parser.wordSize());
      ++ok;
    } catch (const std::exception&) {
    }
    const d3plot::AddressHandler address(parser);
    (void)address.sizeStateBlock();
    std::unique_ptr<d3plot::NARBSData> narbs;
    if (parser.header().NARBS != 0) narbs = std::make_unique<d3plot::NARBSData>(root, address);
    ++ok;
    if (parser.header().NEL8 < 0) d3plot::ExtraSolidNodes extra(root, address, narbs.get());
    const d3plot::GridParser grid(files, address);
    (void)grid.numAllNodes();
    ++ok;
  } catch (const std::exception&) {
  }
  return ok;
}

struct Case {
  const char* folder;
  int wordSize;
};
class CorruptWords : public ::testing::TestWithParam<Case> {};

TEST_P(CorruptWords, EveryStaticWordWithHostileValues) {
  const fs::path source = fs::path(MIROVELL_SHARED_DATA_DIR) / GetParam().folder / "d3plot";
  if (!fs::exists(source)) GTEST_SKIP() << "shared data folder " << MIROVELL_SHARED_DATA_DIR << " is absent";
  mirovell::test::TempDir dir("corrupt");
  const fs::path root = dir / "d3plot";
  fs::copy_file(source, root);
  fs::permissions(root, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(readAll(root), 5);
  const int ws = GetParam().wordSize;
  const std::int64_t eof1 = d3plot::FileHandler(root, static_cast<std::uint64_t>(ws)).eof1();
  const std::int64_t hostile[] = {-1, 0, 7, 1 << 30, ws == 4 ? INT32_MIN : INT64_MIN, ws == 4 ? INT32_MAX : INT64_MAX};
  const auto original = d3plot::readFileSection(root, 0, static_cast<std::int64_t>(fs::file_size(root)), "root");
  for (std::int64_t word = 10; word <= eof1 + 1; ++word) {
    if (word >= 13 && word <= 14) continue;  // release and version only decide the word size
    for (std::int64_t value : hostile) {
      mirovell::test::overwriteInt(root, ws, word, value);
      readAll(root);
    }
    // Restore the word.
    std::int64_t back = 0;
    std::memcpy(&back, original.data() + word * ws, static_cast<std::size_t>(ws));
    if (ws == 4) back = static_cast<std::int32_t>(back);
    mirovell::test::overwriteInt(root, ws, word, back);
  }
  EXPECT_EQ(readAll(root), 5);
}

INSTANTIATE_TEST_SUITE_P(SharedData, CorruptWords,
                         ::testing::Values(Case{"lasso_beamip", 4}, Case{"lasso_solid_int", 4},
                                           Case{"fehm_d3plot_d3part", 8}),
                         [](const auto& info) { return std::string(info.param.folder); });

}  // namespace
