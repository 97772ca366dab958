/*
 * Checks how DES control data is decoded, from the single NPEFG code down to the digits of a
 * variable's flag. The tests build the words in memory, turn them into a stream of 4- or 8-byte
 * integers with streamOf and pass it to a DESHandler, which takes the block count first and then
 * the header and variables of one block after another. DESVariable is also tested alone, since its
 * flag packs several fields into one decimal number. Refusals are compared by their full text, so
 * a changed wording in the reader fails here.
 */
#include "reader/des_control.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "tests/support/case_names.hpp"
#include "tests/support/d3plot_writer.hpp"
#include "tests/support/error_capture.hpp"

namespace {

using mirovell::test::DESBlock;
using mirovell::test::Words;

using mirovell::test::errorOf;

// The words as raw bytes of the word size, in a stream.
std::istringstream streamOf(const Words& words, int wordSize) {
  // Only integer words can be given, as std::get throws on a real one. Values are written in the
  // machine's own byte order, and for 4-byte words they have to fit 32 bits or the cast changes
  // them.
  std::string bytes;
  for (const auto& w : words) {
    const std::int64_t v = std::get<mirovell::test::IntWord>(w).value;
    if (wordSize == 4) {
      const auto x = static_cast<std::int32_t>(v);
      bytes.append(reinterpret_cast<const char*>(&x), 4);
    } else {
      bytes.append(reinterpret_cast<const char*>(&v), 8);
    }
  }
  return std::istringstream(bytes);
}

// A null error means the code is accepted and version and subver are compared; otherwise only the
// message is compared.
struct NpefgCase { std::int64_t NPEFG; std::int64_t version, subver; const char* error; };
class Npefg : public ::testing::TestWithParam<NpefgCase> {};
TEST_P(Npefg, DecodesTheCode) {
  // The single word is NDEDB = 0, so an accepted code yields no control block and a size of one
  // word.
  auto in = streamOf({mirovell::test::I(0)}, 4);
  if (GetParam().error) {
    EXPECT_EQ(errorOf([&] { d3plot::DESHandler(4, GetParam().NPEFG, in); }), GetParam().error);
    return;
  }
  const d3plot::DESHandler h(4, GetParam().NPEFG, in);
  EXPECT_EQ(h.VERSION(), GetParam().version);
  EXPECT_EQ(h.SUBVER(), GetParam().subver);
  EXPECT_EQ(h.NPARTGAS(), 0);
  EXPECT_EQ(h.numControlBlocks(), 0u);
  EXPECT_EQ(h.sizeNPEFG(), 1);
}
// NPEFG is split in decimal: 2003000 gives version 2 and subversion 3, and the digits below 1000
// are NPARTGAS, which must be 0. The code 5 breaks both rules but is reported for version 0, so
// the version has to be checked before the airbags.
INSTANTIATE_TEST_SUITE_P(
    Codes, Npefg,
    ::testing::Values(NpefgCase{1000000, 1, 0, nullptr}, NpefgCase{2003000, 2, 3, nullptr},
                      NpefgCase{1000005, 0, 0, "DESHandler::DESHandler::airbags are not supported currently!"},
                      NpefgCase{3000000, 0, 0, "DESHandler::DESHandler:version '3' not supported!"},
                      NpefgCase{5, 0, 0, "DESHandler::DESHandler:version '0' not supported!"}),
                         [](const auto& info) { return "NPEFG" + mirovell::test::caseName(info.param.NPEFG); });

// The NPEFG code is a valid one, so the refusal can only come from the word size.
TEST(DESHandler, InvalidWordSize) {
  auto in = streamOf({mirovell::test::I(0)}, 4);
  EXPECT_EQ(errorOf([&] { d3plot::DESHandler(2, 1000000, in); }), "DESHandler::DESHandler::invalid word size!");
}

// The expected fields of one flag. A digit the flag does not have is reported as 255 for T, but as
// -1 for C, GGG and UNUSED.
struct FlagCase { std::int64_t flag; int F, T; std::int64_t C, GGG, UNUSED; const char* fName; const char* tName; };
class Flags : public ::testing::TestWithParam<FlagCase> {};
TEST_P(Flags, DecodeDigits) {
  const d3plot::DESVariable v(GetParam().flag, "x");
  EXPECT_EQ(v.F, GetParam().F);
  EXPECT_EQ(v.T, GetParam().T);
  EXPECT_EQ(v.C, GetParam().C);
  EXPECT_EQ(v.GGG, GetParam().GGG);
  EXPECT_EQ(v.UNUSED, GetParam().UNUSED);
  EXPECT_EQ(d3plot::toString(static_cast<d3plot::DESFlag_F>(v.F)), GetParam().fName);
  EXPECT_EQ(d3plot::toString(static_cast<d3plot::DESFlag_T>(v.T)), GetParam().tName);
}
// Digits are taken from the right: one each for F, T and C, three for GGG, and the rest for
// UNUSED, so 1234567 gives 7, 6, 5, 234 and 1. The sign of -12 is dropped, the 0 in 4012 is a real
// C and not a missing one, and the last flag needs more than 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Decoding, Flags,
    ::testing::Values(FlagCase{2, 2, 255, -1, -1, -1, "REAL", "NOT_SET"},
                      FlagCase{612, 2, 1, 6, -1, -1, "REAL", "GLOBAL_VECTOR"},
                      FlagCase{1234567, 7, 6, 5, 234, 1, "COMPLEX_ARRAY", "DESFlag_T::UNKNOWN"},
                      FlagCase{-12, 2, 1, -1, -1, -1, "REAL", "GLOBAL_VECTOR"},
                      FlagCase{4012, 2, 1, 0, 4, -1, "REAL", "GLOBAL_VECTOR"},
                      FlagCase{98765432109, 9, 0, 1, 432, 98765, "DESFlag_F::UNKNOWN", "SCALAR"}),
                         [](const auto& info) { return "flag" + mirovell::test::caseName(info.param.flag); });

// F is the one field that must be present. Zero supplies no digit for it and throws, while a
// single digit such as 2 is enough.
TEST(DESVariable, FlagZeroHasNoDigit) {
  EXPECT_THROW(d3plot::DESVariable(0, "x"), std::out_of_range);
}

TEST(DESVariable, Print) {
  std::ostringstream os;
  os << d3plot::DESVariable(612, "Vel_____");
  // The F at the end of the line is the whole raw flag, whereas the first F is the name of its
  // last digit.
  EXPECT_EQ(os.str(), "Vel_____: F:          REAL, T: GLOBAL_VECTOR, C: 6, GGG: -1, [UNUSED:    -1] | F:612");
}

class DESControl : public ::testing::TestWithParam<int> {};

TEST_P(DESControl, VersionOneBlockSizeAndNames) {
  DESBlock b;
  b.NDEGP = 1; b.NDEGE = 4; b.NDESP = 0; b.NDESE = 4;
  b.NGPV = 2; b.NGEV = 5; b.NSPV = 0; b.NSEV = 3;
  for (int i = 0; i < 10; ++i) {
    // The flags alternate between 2, which has no T digit, and 12, where T is 1. The ten entries
    // match the 2 + 5 + 0 + 3 variables announced by the counts.
    b.flags.push_back(2 + 10 * (i % 2));
    b.names.push_back("Vel");
  }
  auto in = streamOf(mirovell::test::desControlWords(1, {b}), GetParam());
  const d3plot::DESHandler h(GetParam(), 1000000, in);
  // One word for NDEDB, 8 for the block's counts, and 9 for each of the 10 variables, a flag and
  // eight name characters at one word each: 1 + 8 + 90 = 99.
  EXPECT_EQ(h.sizeNPEFG(), 99);
  ASSERT_EQ(h.numControlBlocks(), 1u);
  const auto& block = h.controlBlock(0);
  EXPECT_EQ(block.NDEGE, 4);
  EXPECT_EQ(block.NSEV, 3);
  // A version 1 header carries no BDID, so the field stays at -1.
  EXPECT_EQ(block.BDID, -1);
  ASSERT_EQ(block.variables.size(), 10u);
  EXPECT_EQ(block.variables[0].name, "Vel_____");
  EXPECT_EQ(block.variables[1].flag, 12);
  EXPECT_THROW(h.controlBlock(1), std::out_of_range);
}

TEST_P(DESControl, VersionTwoSkipsSevenHeaderWords) {
  DESBlock b;
  b.NGPV = 1; b.NGEV = 0; b.NSPV = 0; b.NSEV = 0;
  b.BDID = 42;
  b.flags = {2};
  b.names = {"r"};
  auto words = mirovell::test::desControlWords(2, {b, b});
  auto in = streamOf(words, GetParam());
  const d3plot::DESHandler h(GetParam(), 2000000, in);
  // A version 2 header has 16 words: the 8 counts, BDID and the 7 that are skipped. The second
  // block shows that the skip is right, since a wrong length would make its BDID and name come
  // from other words.
  EXPECT_EQ(h.sizeNPEFG(), 1 + 2 * (16 + 9));
  ASSERT_EQ(h.numControlBlocks(), 2u);
  EXPECT_EQ(h.controlBlock(1).BDID, 42);
  EXPECT_EQ(h.controlBlock(1).variables.at(0).name, "r_______");
}

TEST_P(DESControl, CountsBeyondTheDataAreRefusedBeforeAllocation) {
  using mirovell::test::I;
  // NDEDB far larger than the data can hold.
  auto in1 = streamOf({I(1000000000)}, GetParam());
  // Each block needs at least its 8 header words, and nothing follows the count here. The product
  // 8000000000 exceeds 32 bits, so the check has to calculate in 64 bits even for 4-byte files.
  EXPECT_EQ(errorOf([&] { d3plot::DESHandler(GetParam(), 1000000, in1); }),
            "DESHandler::DESHandler: count NDEDB = 1000000000 needs 8000000000 words, but the DES control data "
            "has room for 0");
  auto in2 = streamOf({I(-1)}, GetParam());
  EXPECT_EQ(errorOf([&] { d3plot::DESHandler(GetParam(), 1000000, in2); }),
            "DESHandler::DESHandler: count NDEDB = -1 is negative in the DES control data");
  // A variable count that runs past the end of the data.
  auto in3 = streamOf({I(1), I(1), I(0), I(0), I(0), I(2), I(0), I(0), I(0), I(2), I(2)}, GetParam());
  // After NDEDB and the 8 counts two words are left, but two variables need 2 * 9 = 18.
  EXPECT_EQ(errorOf([&] { d3plot::DESHandler(GetParam(), 1000000, in3); }),
            "DESHandler::DESHandler: count NGPV = 2 needs 18 words, but the DES control data has room for 2");
  auto in4 = streamOf({I(1), I(1), I(0), I(0), I(0), I(-4), I(0), I(0), I(0)}, GetParam());
  EXPECT_EQ(errorOf([&] { d3plot::DESHandler(GetParam(), 1000000, in4); }),
            "DESHandler::DESHandler: count NGPV = -4 is negative in the DES control data");
}

INSTANTIATE_TEST_SUITE_P(WordSizes, DESControl, ::testing::Values(4, 8),
                         mirovell::test::wordSizeNames);

TEST(DESHandler, Print) {
  DESBlock b;
  b.NGPV = 1; b.NGEV = 0; b.NSPV = 0; b.NSEV = 0;
  b.NDEGE = 3;
  b.flags = {2};
  b.names = {"rad"};
  auto in = streamOf(mirovell::test::desControlWords(1, {b}), 4);
  const d3plot::DESHandler h(4, 1000000, in);
  std::ostringstream os;
  os << h;
  // The whole text is compared, so padding counts too: C is printed two characters wide, which
  // leaves no blank before -1.
  EXPECT_EQ(os.str(),
            "====================================================================\n"
            "DESHandler <BEGIN>\n"
            "--------------------------------------------------------------------\n"
            "NPEFG   :  1000000\nVERSION :        1\nNPARTGAS:        0\nSUBVER  :        0\nNDEDB   :        1\n"
            "[DES CONTROL BLOCK  0 <BEGIN>]\n"
            "NDEGP:        1\nNDEGE:        3\nNDESP:        0\nNDESE:        0\nNGPV :        1\nNGEV :        0\n"
            "NSPV :        0\nNSEV :        0\nBDID :       -1\n"
            "rad_____: F:          REAL, T:       NOT_SET, C:-1, GGG: -1, [UNUSED:    -1] | F:2\n"
            "[DES CONTROL BLOCK  0 <END>]\n"
            "--------------------------------------------------------------------\n"
            "DESHandler <END>\n"
            "====================================================================\n");
}

}  // namespace
