/*
 * Checks the rules that derive counts, flags and names from raw control words, using HeaderData
 * objects filled by hand, so no database is read. Each test sets just the words its rule depends
 * on and leaves the others at their constructed values. Rules with several input ranges run as
 * parameter tables, and the rest as single tests that alter one header step by step, so a later
 * check there can depend on words set earlier. Errors are compared through errorOf, which hands
 * back the message of what the callback throws; where the exact text does not matter, only the
 * exception type is checked.
 */
#include "reader/control_word_rules.hpp"

#include <gtest/gtest.h>

#include "mirovell/build_settings.hpp"
#include "tests/support/case_names.hpp"
#include "tests/support/error_capture.hpp"

namespace {

using mirovell::test::errorOf;

struct MaxintCase { std::int64_t MAXINT, points, mdlopt; };
class Maxint : public ::testing::TestWithParam<MaxintCase> {};
TEST_P(Maxint, CodesPointsAndDeletionOption) {
  d3plot::HeaderData h;
  h.MAXINT = GetParam().MAXINT;
  EXPECT_EQ(d3plot::numIntegrationPoints(h), GetParam().points);
  EXPECT_EQ(d3plot::MDLOPT(h), GetParam().mdlopt);
}
// A negative MAXINT also carries the deletion option: -3 gives 3 points and option 1. Below -10000
// the offset comes off as well, so -10003 gives 10003 - 10000 = 3 points and option 2. Exactly
// -10000 still belongs to the first range and means 10000 points.
INSTANTIATE_TEST_SUITE_P(Rules, Maxint,
                         ::testing::Values(MaxintCase{3, 3, 0}, MaxintCase{-3, 3, 1}, MaxintCase{-10003, 3, 2},
                                           MaxintCase{-10000, 10000, 1}, MaxintCase{0, 0, 0}),
                         [](const auto& info) { return "MAXINT_" + mirovell::test::caseName(info.param.MAXINT); });

struct NdimCase { std::int64_t NDIM, dims; bool materialTypes; };
class Ndim : public ::testing::TestWithParam<NdimCase> {};
TEST_P(Ndim, CoordinatesAndMaterialTypes) {
  d3plot::HeaderData h;
  h.NDIM = GetParam().NDIM;
  EXPECT_EQ(d3plot::numDim(h), GetParam().dims);
  EXPECT_EQ(d3plot::hasMaterialTypes(h), GetParam().materialTypes);
}
// NDIM is a code, not the dimension itself: 4, 5 and 7 all mean three dimensions, and of these 5
// and 7 also announce material types.
INSTANTIATE_TEST_SUITE_P(Rules, Ndim,
                         ::testing::Values(NdimCase{4, 3, false}, NdimCase{2, 2, false}, NdimCase{7, 3, true},
                                           NdimCase{5, 3, true}, NdimCase{3, 3, false}),
                         [](const auto& info) { return "NDIM" + mirovell::test::caseName(info.param.NDIM); });

TEST(Rules, IosolAndIoshl) {
  d3plot::HeaderData h;
  // 999 at index 0 counts for IOSOL but not for IOSHL, while 1000 counts for both; 5 gives 0 in
  // IOSHL.
  h.IOSHL = {999, 1000, 1000, 5};
  EXPECT_EQ(d3plot::IOSOL(h, 0), 1);
  EXPECT_EQ(d3plot::IOSHL(h, 0), 0);
  EXPECT_EQ(d3plot::IOSOL(h, 1), 1);
  EXPECT_EQ(d3plot::IOSHL(h, 1), 1);
  EXPECT_EQ(d3plot::IOSHL(h, 2), 1);
  EXPECT_EQ(d3plot::IOSHL(h, 3), 0);
  // IOSOL is defined for indices 0 and 1 alone, so index 2 is refused although IOSHL accepts it.
  EXPECT_EQ(errorOf([&] { d3plot::IOSOL(h, 2); }), "d3plot::IOSOL: No IOSOL for integer '2'.");
  EXPECT_EQ(errorOf([&] { d3plot::IOSOL(h, -1); }), "d3plot::IOSOL: No IOSOL for integer '-1'.");
}

struct SolidCase { std::int64_t ioshl1, ioshl2, NEIPH, NV3D, values; };
class SolidValues : public ::testing::TestWithParam<SolidCase> {};
TEST_P(SolidValues, PerSolid) {
  d3plot::HeaderData h;
  h.IOSHL = {GetParam().ioshl1, GetParam().ioshl2, 0, 0};
  h.NEIPH = GetParam().NEIPH;
  h.NV3D = GetParam().NV3D;
  EXPECT_EQ(d3plot::valuesPerSolid(h), GetParam().values);
}
// One point holds 6 + 1 + NEIPH values when both flags are 1000. NV3D decides between one point
// and eight: 56 = 8 * 7 and, with NEIPH 1, 64 = 8 * 8 are taken as eight points, while 55 falls
// back to the 7 of a single point. With both flags 0 just the NEIPH values remain.
INSTANTIATE_TEST_SUITE_P(Rules, SolidValues,
                         ::testing::Values(SolidCase{1000, 1000, 0, 7, 7}, SolidCase{1000, 1000, 0, 56, 56},
                                           SolidCase{1000, 1000, 0, 55, 7}, SolidCase{0, 0, 2, 2, 2},
                                           SolidCase{1000, 1000, 1, 64, 64}),
                         [](const auto& info) {
      // ioshl2 is not part of the name, so two rows that differ in it alone would get the same
      // test name, which GoogleTest rejects.
      const SolidCase& c = info.param;
      return "IOSHL" + mirovell::test::caseName(c.ioshl1) + "_NEIPH" + mirovell::test::caseName(c.NEIPH) + "_NV3D" + mirovell::test::caseName(c.NV3D);
    });

// A null error means that result is checked; otherwise result is ignored and the message is
// compared.
struct RbsCase { std::int64_t NGLBV, materials; std::int64_t result; const char* error; };
class Numrbs : public ::testing::TestWithParam<RbsCase> {};
TEST_P(Numrbs, FromGlobalCount) {
  d3plot::HeaderData h;
  h.NGLBV = GetParam().NGLBV;
  h.NUMMAT4 = GetParam().materials;
  if (GetParam().error) {
    EXPECT_EQ(errorOf([&] { d3plot::NUMRBS(h); }), GetParam().error);
  } else {
    EXPECT_EQ(d3plot::NUMRBS(h), GetParam().result);
  }
}
// The result is (NGLBV - 6) / 7 less the number of materials: 27 with one material gives 21 / 7 -
// 1 = 2. NGLBV 0 yields 0 without an error. 21 leaves 15, which 7 does not divide, and 13 with
// three materials gives 1 - 3 = -2; both are refused.
INSTANTIATE_TEST_SUITE_P(
    Rules, Numrbs,
    ::testing::Values(RbsCase{6, 0, 0, nullptr}, RbsCase{0, 5, 0, nullptr}, RbsCase{20, 0, 2, nullptr},
                      RbsCase{27, 1, 2, nullptr},
                      RbsCase{21, 0, 0, "d3plot::NUMRBS: inconsistent NGLBV input '(21 - 6)/7' is not an integer"},
                      RbsCase{13, 3, 0,
                              "d3plot::NUMRBS: Cannot determine no. of rigid walls. Inconsistent negative value "
                              "obtained (=-2)"}),
                         [](const auto& info) { return "NGLBV" + mirovell::test::caseName(info.param.NGLBV) + "_materials" + mirovell::test::caseName(info.param.materials); });

TEST(Rules, IstrnForShellsAndThickShells) {
  d3plot::HeaderData h;
  h.MAXINT = 3;
  h.IOSHL = {1000, 1000, 1000, 1000};
  h.NEIPS = 0;
  // q = 3 * (6 + 0 + 1) = 21
  h.NV3DT = 22;
  EXPECT_EQ(d3plot::ISTRN(h, d3plot::forThickShells), 0);
  h.NV3DT = 23;
  EXPECT_EQ(d3plot::ISTRN(h, d3plot::forThickShells), 1);
  // After q, 8 and 4 are taken off, 1 value is left here, too few for strains; the next case
  // leaves 12 and reports them.
  h.NV2D = 21 + 8 + 4 + 1;
  EXPECT_EQ(d3plot::ISTRN(h, d3plot::forShells), 0);
  h.NV2D = 21 + 8 + 4 + 12;
  EXPECT_EQ(d3plot::ISTRN(h, d3plot::forShells), 1);
  h.IDTDT = 100;
  EXPECT_EQ(errorOf([&] { d3plot::ISTRN(h, d3plot::forShells); }),
            "d3plot::ISTRN: IDTDT >= 100. No rule for computing ISTRN");
  EXPECT_EQ(errorOf([&] { d3plot::ISTRN(h, d3plot::forThickShells); }),
            "d3plot::ISTRN: IDTDT >= 100. No rule for computing ISTRN");
}

TEST(Rules, NeipbRefusesExtraWords) {
  d3plot::HeaderData h;
  EXPECT_EQ(d3plot::NEIPB(h), 0);
  h.EXTRA = 64;
  EXPECT_EQ(errorOf([&] { d3plot::NEIPB(h); }),
            std::string("d3plot::NEIPB: Header contains EXTRA data. This is not yet supported. Contact ") +
                mirovell::build::vendorContactEmail + " for further information.");
}

TEST(Rules, CountsAndMultiSolverFlag) {
  d3plot::HeaderData h;
  // A negative NEL8 still stands for its absolute number of solids.
  h.NEL8 = -5;
  h.NELT = 2;
  h.NEL2 = 3;
  h.NEL4 = 4;
  h.NCFDV2 = 6;
  h.NUMNP = 9;
  h.NV3DT = 11;
  EXPECT_EQ(h.numSolids(), 5);
  EXPECT_EQ(h.numThickShells(), 2);
  EXPECT_EQ(h.numBeams(), 3);
  EXPECT_EQ(h.numShells(), 4);
  EXPECT_EQ(h.numMultiSolverBlocks(), 6);
  EXPECT_EQ(d3plot::numNodes(h), 9);
  EXPECT_EQ(d3plot::valuesPerThickShell(h), 11);
  h.NCFDV1 = 67108864;
  EXPECT_TRUE(h.hasMultiSolverData());
  // 67108864 is 2 to the power 26. Adding 1 keeps that bit set, so this case shows that the whole
  // value is compared, not one bit.
  h.NCFDV1 = 67108865;
  EXPECT_FALSE(h.hasMultiSolverData());
}

TEST(Rules, CorruptWordsAreRefusedInsteadOfOverflowing) {
  d3plot::HeaderData h(8);
  // INT64_MIN has no positive counterpart in 64 bits, so negating it must be caught before it
  // happens.
  h.MAXINT = INT64_MIN;
  EXPECT_EQ(errorOf([&] { d3plot::numIntegrationPoints(h); }),
            "d3plot::numIntegrationPoints: control words out of range (0 - -9223372036854775808)");
  h.MAXINT = 3;
  h.NEIPH = INT64_MAX;
  h.IOSHL = {1000, 1000, 0, 0};
  EXPECT_THROW(d3plot::valuesPerSolid(h), std::runtime_error);
  // Here 7 + NEIPH still fits, but eight times that sum does not; the case before already fails in
  // the sum.
  h.NEIPH = INT64_MAX / 4;
  EXPECT_THROW(d3plot::valuesPerSolid(h), std::runtime_error);
  h.NEIPS = INT64_MAX / 2;
  EXPECT_THROW(d3plot::ISTRN(h, d3plot::forShells), std::runtime_error);
  // NEIPS goes back to 0 so that the next error comes from NV2D and not from the product with
  // MAXINT.
  h.NEIPS = 0;
  h.NV2D = INT64_MIN;
  EXPECT_THROW(d3plot::ISTRN(h, d3plot::forShells), std::runtime_error);
  h.NV3DT = INT64_MIN;
  EXPECT_THROW(d3plot::ISTRN(h, d3plot::forThickShells), std::runtime_error);
  // (13 - 6) / 7 = 1 passes the divisibility check, so the failure lies in subtracting the
  // material count.
  h.NGLBV = 13;
  h.NUMMAT8 = INT64_MIN;
  EXPECT_THROW(d3plot::NUMRBS(h), std::runtime_error);
}

TEST(Rules, PrecisionNameAndCreationDate) {
  EXPECT_EQ(d3plot::precisionName(d3plot::HeaderData(4)), "single precision");
  EXPECT_EQ(d3plot::precisionName(d3plot::HeaderData(8)), "double precision");
  d3plot::HeaderData odd(4);
  odd.wordSize = 2;
  EXPECT_EQ(d3plot::precisionName(odd), "UNKNOWN precision");
  d3plot::HeaderData h(4);
  // 31536000 seconds, one year of 365 days after the epoch.
  h.runtime = 86400 * 365;
  const auto date = d3plot::creationDate(h);
  EXPECT_FALSE(date.empty());
  EXPECT_NE(date.back(), '\n');
  EXPECT_NE(date.find("197"), std::string::npos);  // 1971 in any time zone
  // The fallback is the plain number as text, here 2 to the power 62.
  h.runtime = std::int64_t{1} << 62;  // beyond what the C library converts
  EXPECT_EQ(d3plot::creationDate(h), "4611686018427387904");
}

}  // namespace
