/*
 * Checks how many words the sections of a d3plot file take, from the control header to one state,
 * and which headers are refused. Some tests write a small file with writeD3plot, parse its header
 * and ask for the geometry offset, which also reads counts from the file. Others set header fields
 * in an Owned and call the size methods directly, without a file. Sizes are in words, so most
 * expectations do not depend on the word size. Most refusals are compared with the full message
 * through errorOf, so rewording a message in the reader breaks these tests.
 */
#include "reader/address_handler.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "reader/des_control.hpp"
#include "reader/narbs.hpp"
#include "tests/support/case_names.hpp"
#include "tests/support/d3plot_writer.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/support/temp_dir.hpp"

using namespace mirovell::test;

namespace {

using mirovell::test::errorOf;

// A header with its holders, as the parser would own them.
struct Owned {
  // Declared before address, which is built from these three members and keeps looking at them:
  // tests change header or fill extra afterwards and expect the next size call to see it. Keep
  // address last, and do not copy or move an Owned, or its address would still look at the old
  // members.
  d3plot::HeaderData header{4};
  std::unique_ptr<d3plot::ExtraHeaderData> extra;
  std::unique_ptr<d3plot::DESHandler> des;
  d3plot::AddressHandler address{header, extra, des};
};

TEST(AddressHandler, GeometryOffsetFollowsControlExtraAndDesWords) {
  TempDir dir("address");
  for (int ws : {4, 8}) {
    D3plotDescription d;
    d.wordSize = ws;
    auto w = writeD3plot(dir.path(), d);
    EXPECT_EQ(d3plot::AddressHandler(d3plot::HeaderParser(w.root())).geometryOffset(w.root()), 64);
    d.control.EXTRA = 64;
    w = writeD3plot(dir.path(), d);
    EXPECT_EQ(d3plot::AddressHandler(d3plot::HeaderParser(w.root())).geometryOffset(w.root()), 128);
    // From here the offset has three parts: 64 control words, 64 extra words and the DES
    // description. The block lists 2 + 5 + 0 + 3 = 10 variables, so flags and names need ten
    // entries.
    d.control.NPEFG = 1000000;
    DESBlock b;
    b.NGPV = 2; b.NGEV = 5; b.NSPV = 0; b.NSEV = 3;
    b.flags.assign(10, 2);
    b.names.assign(10, "v");
    d.desControl = desControlWords(1, {b});
    w = writeD3plot(dir.path(), d);
    const d3plot::HeaderParser parser(w.root());
    // Ten variables give 99 words here, and three give 36 in DesStateWordsAndBlockCount: 9 words
    // per variable plus 9 fixed ones.
    EXPECT_EQ(d3plot::AddressHandler(parser).geometryOffset(w.root()), 128 + 99);
    // The writer records where it really put the geometry, so the computed offset is checked
    // against the file as well as against the constant.
    EXPECT_EQ(w.geometryWord, 128 + 99);
  }
}

TEST(AddressHandler, MaterialTypeSectionCountsItsWords) {
  TempDir dir("address");
  D3plotDescription d;
  d.control.NDIM = 7;
  d.control.EXTRA = 64;
  d.materialTypes = materialTypeWords(0, {1, 2, 3, 4, 5});
  const auto w = writeD3plot(dir.path(), d);
  const d3plot::HeaderParser parser(w.root());
  // After 128 header words come two count words and one word for each of the five material types,
  // so 135 in all.
  EXPECT_EQ(d3plot::AddressHandler(parser).geometryOffset(w.root()), 128 + 2 + 5);
  // The count word of a truncated file is refused, not read as zero.
  truncateFile(w.root(), 128 * 4 + 4);
  // The parser read its header before the cut, so only the section read can fail. The section
  // starts at byte 128 x 4 = 512; its first word survives and NUMMAT, the second, would start
  // exactly at the new end, 516.
  EXPECT_EQ(errorOf([&] { d3plot::AddressHandler(parser).geometryOffset(w.root()); }),
            "d3plot::readFileSection: the material-type count NUMMAT needs bytes 516 to 520 of '" +
                w.root().string() + "', but the file has 516 bytes");
}

TEST(AddressHandler, RefusesFluidAndSphSections) {
  TempDir dir("address");
  const auto w = writeD3plot(dir.path(), D3plotDescription{});
  Owned o;
  o.header.IALEMAT = 1;
  EXPECT_EQ(errorOf([&] { o.address.geometryOffset(w.root()); }), "AddressHandler::sizeFluidMaterial:Not fully implemented!");
  // Cleared so that the fluid refusal, which comes first, does not hide the one for NMSPH.
  o.header.IALEMAT = 0;
  o.header.NMSPH = 25;
  EXPECT_EQ(errorOf([&] { o.address.geometryOffset(w.root()); }), "AddressHandler::sizeNMSPH:Not fully implemented!");
  EXPECT_EQ(errorOf([&] { o.address.sizeENN(); }), "AddressHandler::sizeENN:Particle data not supported");
  std::ostringstream os;
  // print writes each label before it computes the value, so the stream ends at the label of the
  // size that threw.
  EXPECT_EQ(errorOf([&] { o.address.print(os); }), "AddressHandler::sizeNMSPH:Not fully implemented!");
  EXPECT_EQ(os.str(),
            "AddressHandler:\n  -- wordSize()             = 4\n  -- sizeHeader()           = 64\n"
            "  -- sizeFluidMaterial()    = 0\n  -- sizeNMSPH()            = ");
}

TEST(AddressHandler, GridSectionSizes) {
  Owned o;
  o.header.NUMNP = 10;
  // A negative solid count is taken by its magnitude: 5 solids x 9 words = 45. The total below is
  // 30 + 45 + 18 + 18 + 20 = 131.
  o.header.NEL8 = -5;
  o.header.NELT = 2;
  o.header.NEL2 = 3;
  o.header.NEL4 = 4;
  EXPECT_EQ(o.address.sizeCoordinates(), 30);
  EXPECT_EQ(o.address.sizeConnectivityNEL8(), 45);
  EXPECT_EQ(o.address.sizeConnectivityNELT(), 18);
  EXPECT_EQ(o.address.sizeConnectivityNEL2(), 18);
  EXPECT_EQ(o.address.sizeConnectivityNEL4(), 20);
  EXPECT_EQ(o.address.sizeGridSection(), 131);
  o.header.NDIM = 2;
  EXPECT_EQ(o.address.sizeCoordinates(), 20);
}

struct NndCase { std::int64_t IT, IU, IV, IA, words; };
class NodalWords : public ::testing::TestWithParam<NndCase> {};
// With 10 nodes, a set vector flag adds 30 words. For IT = 12 with all three flags: 90 for the
// vectors, 4 x 10 for the temperatures and 10 for mass scaling, 140 in all.
TEST_P(NodalWords, PerState) {
  Owned o;
  o.header.NUMNP = 10;
  o.header.IT = GetParam().IT;
  o.header.IU = GetParam().IU;
  o.header.IV = GetParam().IV;
  o.header.IA = GetParam().IA;
  EXPECT_EQ(o.address.sizeNND(), GetParam().words);
}
// IT mod 10 gives the temperature words (0, 1, 4, 6); IT >= 10 adds one mass-scaling word.
INSTANTIATE_TEST_SUITE_P(TemperatureCodes, NodalWords,
                         ::testing::Values(NndCase{0, 1, 1, 1, 90}, NndCase{1, 1, 1, 1, 100},
                                           NndCase{2, 1, 1, 1, 130}, NndCase{3, 1, 1, 1, 150},
                                           NndCase{10, 1, 1, 1, 100}, NndCase{11, 1, 1, 1, 110},
                                           NndCase{12, 1, 1, 1, 140}, NndCase{1, 0, 1, 0, 40},
                                           // IU, IV and IA are flags: any other value than 0 is one vector
                                           NndCase{0, 2, 5, 0, 60}),
                         [](const auto& info) {
      // The name spells out all four flags because googletest needs a unique name for each case,
      // and several cases share the same word count.
      const NndCase& c = info.param;
      return "IT" + mirovell::test::caseName(c.IT) + "_IU" + mirovell::test::caseName(c.IU) + "_IV" + mirovell::test::caseName(c.IV) + "_IA" + mirovell::test::caseName(c.IA);
    });

// The nodal words are counted by the state reader's layout, which refuses the temperature codes it
// does not know: the section sizes never count a state the reader would split otherwise.
TEST(AddressHandler, UnknownTemperatureCodesAreRefused) {
  Owned o;
  o.header.NUMNP = 10;
  // The values fail for different reasons: 5 has an unknown last digit, -1 is negative, and 20 has
  // a valid last digit but is past the upper bound.
  for (std::int64_t it : {5, -1, 20}) {
    o.header.IT = it;
    EXPECT_EQ(errorOf([&] { o.address.sizeNND(); }),
              "d3plot::StateParser::parseNodalData_: temperature flag IT = " + std::to_string(it) +
                  " is not supported (IT mod 10 must be 0 to 3 and IT below 20)");
  }
}

// The sum is one time word, the globals, the nodal words, the element words and the deletion
// words. Fields are changed step by step on the same header, so each expectation builds on the
// settings before it.
TEST(AddressHandler, StateBlock) {
  Owned o;
  auto& h = o.header;
  h.NUMNP = 10;
  h.IU = h.IV = h.IA = 1;
  h.NGLBV = 6;
  h.MAXINT = -3;  // MDLOPT 1
  h.NEL4 = 4;
  h.NV2D = 10;
  // No element words with NGLBV <= 6, but the deletion words count.
  EXPECT_EQ(o.address.sizeStateBlock(), 1 + 6 + 90 + 10);
  h.NGLBV = 7;
  EXPECT_EQ(o.address.sizeENN(), 40);
  EXPECT_EQ(o.address.sizeStateBlock(), 1 + 7 + 90 + 40 + 10);
  // Deletion words now follow the elements instead of the 10 nodes: 2 solids + 4 shells + 1 beam =
  // 7. The positive MAXINT further down removes them and leaves the rest unchanged.
  h.MAXINT = -10003;  // MDLOPT 2: one word per element
  h.NEL8 = -2;
  h.NV3D = 7;
  h.IOSHL = {1000, 1000, 0, 0};
  h.NEL2 = 1;
  h.NV1D = 6;
  EXPECT_EQ(o.address.sizeENN(), 2 * 7 + 40 + 6);
  EXPECT_EQ(o.address.sizeStateBlock(), 1 + 7 + 90 + 60 + 7);
  h.MAXINT = 3;
  EXPECT_EQ(o.address.sizeStateBlock(), 1 + 7 + 90 + 60);
}

TEST(AddressHandler, DesStateWordsAndBlockCount) {
  TempDir dir("address");
  D3plotDescription d;
  d.control.NPEFG = 1000000;
  DESBlock b;
  b.NDESE = 4; b.NGPV = 0; b.NGEV = 0; b.NSPV = 0; b.NSEV = 3;
  b.flags.assign(3, 2);
  b.names.assign(3, "v");
  d.desControl = desControlWords(1, {b});
  auto w = writeD3plot(dir.path(), d);
  {
    const d3plot::HeaderParser parser(w.root());
    const d3plot::AddressHandler a(parser);
    // The DES part is 4 elements x 3 state variables = 12 words. The printed total of 13 adds the
    // time word, which also shows that this file has no nodal words.
    EXPECT_EQ(a.sizeStateBlock(), 1 + 0 + 90 * 0 + a.sizeNND() + 12);
    std::ostringstream os;
    a.print(os);
    EXPECT_NE(os.str().find("  -- sizeNPEFG()            = 36\n"), std::string::npos);
    EXPECT_NE(os.str().find("  -- sizeStateBlock()       = 13\n===="), std::string::npos) << os.str();
    EXPECT_NE(os.str().find("DESHandler <END>\n"), std::string::npos);
  }
  // Two blocks can be described in the file and parsed; the refusal comes when the state size is
  // asked for.
  d.desControl = desControlWords(1, {b, b});
  w = writeD3plot(dir.path(), d);
  const d3plot::HeaderParser parser(w.root());
  EXPECT_EQ(errorOf([&] { d3plot::AddressHandler(parser).sizeStateBlock(); }),
            "AddressHandler::sizeStateBlock:Only 1 DES State block is currently supported");
}

TEST(AddressHandler, MultiSolverWordsThatWouldNotBeCountedAreRefused) {
  Owned o;
  o.header.NCFDV1 = 67108864;
  o.header.NARBS = 0;
  EXPECT_EQ(errorOf([&] { o.address.sizeStateBlock(); }),
            "AddressHandler::sizeStateBlock: NCFDV1 = 67108864 announces multi-solver data, but without a user "
            "numbering section (NARBS = 0) its blocks are not read and their words in every state cannot be counted");
  // The same NCFDV1 is accepted once NARBS is not zero, while the value 5 below is refused even
  // then.
  o.header.NARBS = 10;
  EXPECT_NO_THROW(o.address.sizeStateBlock());
  o.header.NCFDV1 = 5;
  EXPECT_EQ(errorOf([&] { o.address.sizeStateBlock(); }),
            "AddressHandler::sizeStateBlock: NCFDV1 = 5 announces state words that cannot be counted");
}

TEST(AddressHandler, CorruptCountsAreRefusedNotWrapped) {
  Owned o;
  o.header.NUMNP = -4;
  EXPECT_EQ(errorOf([&] { o.address.sizeCoordinates(); }), "AddressHandler::sizeCoordinates: count NUMNP = -4 is negative");
  o.header.NUMNP = 1;
  // Unchecked, 5 x 2^62 would wrap in 64 bits to 2^62, a positive number that looks like a valid
  // count.
  o.header.NEL4 = std::int64_t{1} << 62;
  EXPECT_EQ(errorOf([&] { o.address.sizeConnectivityNEL4(); }),
            "AddressHandler::sizeConnectivityNEL4: shell words (5 x 4611686018427387904) exceeds any file");
  o.header.NEL4 = 1;
  // The magnitude of INT64_MIN does not fit in 64 bits, so taking the absolute value of the solid
  // count needs its own guard.
  o.header.NEL8 = INT64_MIN;
  EXPECT_THROW(o.address.sizeGridSection(), std::runtime_error);
  o.header.NEL8 = 0;
  o.header.IU = o.header.IV = o.header.IA = 1;
  o.header.NUMNP = std::int64_t{1} << 62;
  EXPECT_EQ(errorOf([&] { o.address.sizeNND(); }),
            "AddressHandler::sizeNND: nodal words (9 x 4611686018427387904) exceeds any file");
  // Back to a small node count, so that the shells cause the throw. NGLBV must be above 6 or the
  // element words would not be counted, and 4 x 2^62 = 2^64 would wrap to zero and go unnoticed.
  o.header.NUMNP = 1;
  o.header.NGLBV = 7;
  o.header.NV2D = std::int64_t{1} << 62;
  o.header.NEL4 = 4;
  EXPECT_THROW(o.address.sizeStateBlock(), std::runtime_error);
}

TEST(AddressHandler, SizeNarbsAndThermalPrintValue) {
  Owned o;
  d3plot::NARBSHeader n;
  n.numEntries = 10;
  n.NMMAT = 4;
  EXPECT_EQ(o.address.sizeNARBS(n), 0);  // NARBS = 0
  o.header.NARBS = 22;
  EXPECT_EQ(o.address.sizeNARBS(n), 22);
  // Filled after address was built, so the holder has to be looked up at call time. The result is
  // NT3D times the magnitude of NEL8: 3 x 4 = 12.
  o.extra = std::make_unique<d3plot::ExtraHeaderData>();
  o.extra->NT3D = 3;
  o.header.NEL8 = -4;
  EXPECT_EQ(o.address.sizeTHERMDATA(), 12);
}

// Pins the complete text, including column alignment and line order. The grid section is 2 nodes x
// 3 + 1 shell x 5 = 11 words, and with no other data a state is just its time word.
TEST(AddressHandler, Print) {
  Owned o;
  o.header.NUMNP = 2;
  o.header.NEL4 = 1;
  std::ostringstream os;
  os << o.address;
  EXPECT_EQ(os.str(),
            "AddressHandler:\n"
            "  -- wordSize()             = 4\n"
            "  -- sizeHeader()           = 64\n"
            "  -- sizeFluidMaterial()    = 0\n"
            "  -- sizeNMSPH()            = 0\n"
            "  -- sizeNPEFG()            = 0\n"
            "  -- sizeNEL8()             = 0\n"
            "  -- sizeNND()              = 0\n"
            "  -- sizeENN()              = 0\n"
            "  -- sizeTHERMDATA()        = 0\n"
            "  -- sizeTIME()             = 1\n"
            "  -- sizeCoordinates()      = 6\n"
            "  -- sizeConnectivityNEL8() = 0\n"
            "  -- sizeConnectivityNELT() = 0\n"
            "  -- sizeConnectivityNEL2() = 0\n"
            "  -- sizeConnectivityNEL4() = 5\n"
            "  -- sizeGridSection()      = 11\n"
            "  -- sizeStateBlock()       = 1\n");
}

}  // namespace
