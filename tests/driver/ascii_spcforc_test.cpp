/*
 * Feeds text to app::Spcforc and checks the force tables, times and warnings that come out. A
 * header line opens a block for one output time, node lines fill its table, and a blank or short
 * line, or the next header, closes it. Tables are keyed by the file's node number less one, and
 * warnings with "node-id" print that key too. Faults come in two grades: a bad header or a missing
 * force key makes the file unusable, while an unreadable node line is skipped with a warning.
 * Lookups pair timeAtOrBefore(), which picks a stored time, with view(), which needs exactly that
 * time.
 */
#include "driver/ascii/spcforc.hpp"
#include "tests/support/case_names.hpp"
#include "tests/support/error_capture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using mirovell::test::CerrCapture;

// The parser together with what was seen right after its construction. Warnings printed by later
// calls are not in here, because the capture ends with parse().
struct Parsed {
  std::unique_ptr<app::Spcforc> spcforc;
  bool ok;
  std::string warnings;
  std::vector<double> times;
};

// The stream dies when this returns, while the tests go on using the tables. The constructor must
// therefore have read the whole input and may not keep reading from the stream later.
Parsed parse(const std::string& text) {
  std::istringstream in(text);
  CerrCapture err;
  auto spcforc = std::make_unique<app::Spcforc>(in);
  Parsed result{nullptr, spcforc->ok(), err.text(), {}};
  for (const auto& block : spcforc->blocks()) result.times.push_back(block.time);
  result.spcforc = std::move(spcforc);
  return result;
}

using Force = std::array<double, 3>;

// The preset -7 appears in no expected force, so a lookup that reports success without writing its
// output still fails the comparison in the caller.
Force force(const app::ForceTable& table, int64_t key) {
  Force out{-7.0, -7.0, -7.0};
  EXPECT_TRUE(app::forceOf(table, key, out)) << "key " << key;
  return out;
}

// As the solver writes it: a title, blank lines, and per output time a header with the phrase at
// the second character, node lines and a resultant line that ends the block.
const std::string solverFile =
    " S P C   F O R C E   O U T P U T\n"
    "\n"
    " ls-dyna R13.1.1   date 12/17/2026    time 21:04:11\n"
    "\n"
    " single point constraint forces\n"
    "\n"
    " output at time =  0.00000E+00\n"
    " node=       1 local x,y,z forces =   0.0000E+00  0.0000E+00  0.0000E+00 setid        0\n"
    " node=       4 local x,y,z forces =   0.0000E+00  0.0000E+00  0.0000E+00 setid        0\n"
    "              force resultants   =   0.0000E+00  0.0000E+00  0.0000E+00\n"
    "\n"
    " output at time =  1.00000E-03\n"
    " node=       1 local x,y,z forces =  -1.2500E+02  3.5000E+01  0.0000E+00 setid        0\n"
    " node=       4 local x,y,z forces =   2.5000E+01 -4.0000E+00  1.0000E+00 setid        0\n"
    " node=      17 local x,y,z forces =   1.0000E+00  2.0000E+00  3.0000E+00 setid        2\n"
    "              force resultants   =  -9.9000E+01  3.3000E+01  4.0000E+00\n"
    "\n"
    " output at time =  2.00000E-03\n"
    " node=       1 local x,y,z forces =  -2.5000E+02  7.0000E+01 -1.5000E-01 setid        0\n"
    " node=       4 local x,y,z forces =   5.0000E+01 -8.0000E+00  2.0000E+00 setid        0\n"
    "              force resultants   =  -2.0000E+02  6.2000E+01  1.8500E+00\n";

}  // namespace

TEST(Spcforc, SolverFileGivesOneTablePerOutputTime) {
  Parsed p = parse(solverFile);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.warnings, "");
  EXPECT_EQ(p.times, (std::vector<double>{0.0, 1.0e-3, 2.0e-3}));
  const app::ForceTable& t0 = p.spcforc->view(0.0);
  EXPECT_EQ(t0.size(), 2u);
  EXPECT_EQ(force(t0, 0), (Force{0.0, 0.0, 0.0}));
  const app::ForceTable& t1 = p.spcforc->view(1.0e-3);
  EXPECT_EQ(t1.size(), 3u);
  EXPECT_EQ(force(t1, 0), (Force{-125.0, 35.0, 0.0}));
  EXPECT_EQ(force(t1, 3), (Force{25.0, -4.0, 1.0}));
  EXPECT_EQ(force(t1, 16), (Force{1.0, 2.0, 3.0}));  // node=17 is key 16
  const app::ForceTable& t2 = p.spcforc->view(2.0e-3);
  EXPECT_EQ(force(t2, 0), (Force{-250.0, 70.0, -0.15}));
  // Node 17 is listed at 1.0e-3 but not at 2.0e-3. Tables do not inherit from earlier blocks, and
  // a failed lookup leaves the caller's array as it was, which lets callers preload a default.
  Force untouched{9.0, 9.0, 9.0};
  EXPECT_FALSE(app::forceOf(t2, 16, untouched));
  EXPECT_EQ(untouched, (Force{9.0, 9.0, 9.0}));
}

// Needs a stable sort: the two blocks at 2.0 stay in file order, and view(2.0) returns the earlier
// one, with forces 2 2 2 and not 3 3 3.
TEST(Spcforc, BlocksAreSortedByTimeAndEqualTimesKeepFileOrder) {
  Parsed p = parse(
      " output at time =  2.0\n node= 1 local x,y,z forces = 2 2 2\n\n"
      " output at time =  1.0\n node= 1 local x,y,z forces = 1 1 1\n\n"
      " output at time =  2.0\n node= 1 local x,y,z forces = 3 3 3\n");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.times, (std::vector<double>{1.0, 2.0, 2.0}));
  EXPECT_EQ(force(p.spcforc->view(2.0), 0), (Force{2.0, 2.0, 2.0}));
}

struct HeaderCase {
  const char* name;
  const char* line;
  std::vector<double> times;
};

class SpcforcHeader : public ::testing::TestWithParam<HeaderCase> {};

// A line that misses the phrase is not an error. The file then has no block, its node line is
// ignored and ok() stays true, so the expected time list is empty.
TEST_P(SpcforcHeader, OnlyThePhraseAtTheSecondCharacterOpensABlock) {
  Parsed p = parse(std::string(GetParam().line) + "\n node= 3 local x,y,z forces = 1 2 3\n");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.times, GetParam().times);
}

// The time is the number after the last equals sign, so "5 = 2.5E+00" gives 2.5. Conversion stops
// at the first character that does not belong to the number, which is why "(cycle 12)" does no
// harm.
INSTANTIATE_TEST_SUITE_P(
    Spcforc, SpcforcHeader,
    ::testing::Values(HeaderCase{"SecondCharacter", " output at time = 1.00000E-03", {0.001}},
                      HeaderCase{"FirstCharacter", "output at time = 1.00000E-03", {}},
                      HeaderCase{"ThirdCharacter", "  output at time = 1.00000E-03", {}},
                      HeaderCase{"TimeAfterLastEquals", " output at time = 5 = 2.5E+00", {2.5}},
                      HeaderCase{"TrailingTextIgnored", " output at time = 3.0 (cycle 12)", {3.0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  const char* text;
  const char* warning;
};

class SpcforcFailure : public ::testing::TestWithParam<FailureCase> {};

// No partial result survives. In LocalNodeWithoutForceKey the line of node 1 was good, yet the
// block list ends up empty.
TEST_P(SpcforcFailure, MakesTheFileUnusable) {
  Parsed p = parse(GetParam().text);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.warnings, GetParam().warning);
  EXPECT_TRUE(p.times.empty());
}

// The bare "stod" is the what() text that libstdc++ gives to the exceptions of std::stod, both for
// text that is no number and for a value beyond double. "nan" converts without an exception, so it
// needs the separate finite check; a NaN time would also break the ordering of blocks.
INSTANTIATE_TEST_SUITE_P(
    Spcforc, SpcforcFailure,
    ::testing::Values(
        FailureCase{"HeaderWithoutEquals", " output at time 1.0\n",
                    "(WW) Spcforc::Spcforc::getTime_: Cannot extract time value!\n"},
        FailureCase{"TimeNotANumber", " output at time = soon\n", "(WW) Spcforc::stod\n"},
        FailureCase{"TimeOutOfRange", " output at time = 1.0E+999\n", "(WW) Spcforc::stod\n"},
        FailureCase{"TimeNotFinite", " output at time = nan\n",
                    "(WW) Spcforc::Spcforc::getTime_: Time value is not finite!\n"},
        FailureCase{"LocalNodeWithoutForceKey",
                    " output at time = 0.0\n node= 1 local x,y,z forces = 1 2 3\n"
                    " node= 2 local x,y,z moments = 1 2 3\n",
                    "(WW) Spcforc::Spcforc::parseNodeSet_:Cannot find force-key!\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Spcforc, DuplicateNodeKeepsTheFirstValuesAndWarnsWithTheKey) {
  Parsed p = parse(
      " output at time = 0.0\n"
      " node=      17 local x,y,z forces =  1.0 2.0 3.0\n"
      " node=      17 local x,y,z forces =  4.0 5.0 6.0\n");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.warnings, "(WW) Spcforc::node-id 16: Duplicate. Node not inserted.\n");
  EXPECT_EQ(force(p.spcforc->view(0.0), 16), (Force{1.0, 2.0, 3.0}));
}

TEST(Spcforc, NodeOutsideTheLocalSystemIsSkippedAndParsingGoesOn) {
  Parsed p = parse(
      " output at time = 0.0\n"
      " node=      17 global x,y,z forces =  1.0 2.0 3.0\n"
      " node=      18 local x,y,z forces =  4.0 5.0 6.0\n");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.warnings, "(WW) Spcforc::skip node-id 16. Only x,y,z coordinate system is supported.\n");
  const app::ForceTable& t = p.spcforc->view(0.0);
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(force(t, 17), (Force{4.0, 5.0, 6.0}));
}

// Line numbers count from 1 and include the header. Of the eight node lines six are skipped and
// two are stored, under keys 0 and 5. Node 0 is refused because it would give key -1. Note the
// contrast with headers: 1.0E+999 as a force costs one line, as a time it costs the file.
TEST(Spcforc, MalformedNodeLinesAreSkippedWithTheirLineNumbers) {
  Parsed p = parse(
      " output at time = 0.0\n"                                // line 1
      " node=       1 local x,y,z forces =  1.0 2.0 3.0\n"     // line 2
      " node=  ****** local x,y,z forces =  1.0 2.0 3.0\n"     // line 3: node number overflowed the field
      " node=       3 local x,y,z forces =  1.0 2.0\n"         // line 4: two values
      " node=       4 local x,y,z forces =  1.0 abc 3.0\n"     // line 5
      " node=       0 local x,y,z forces =  1.0 2.0 3.0\n"     // line 6: no such node
      " node=99999999999999999999 local x,y,z forces = 1 2 3\n"  // line 7: beyond 64 bits
      " node=       5 local x,y,z forces =  1.0E+999 2.0 3.0\n"  // line 8: beyond double
      " node=       6 local x,y,z forces =  4.0 5.0 6.0\n");   // line 9
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.warnings,
            "(WW) Spcforc::line 3: Cannot read the node number. Line skipped.\n"
            "(WW) Spcforc::line 4: Cannot read three force values. Line skipped.\n"
            "(WW) Spcforc::line 5: Cannot read three force values. Line skipped.\n"
            "(WW) Spcforc::line 6: Cannot read the node number. Line skipped.\n"
            "(WW) Spcforc::line 7: Cannot read the node number. Line skipped.\n"
            "(WW) Spcforc::line 8: Cannot read three force values. Line skipped.\n");
  const app::ForceTable& t = p.spcforc->view(0.0);
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(force(t, 0), (Force{1.0, 2.0, 3.0}));
  EXPECT_EQ(force(t, 5), (Force{4.0, 5.0, 6.0}));
}

// The four-character line "node" closes the first block just as the empty line closes the second.
// Nodes 2 and 4 then stand outside a block and are dropped, which leaves one entry per table.
TEST(Spcforc, BlankOrShortLineEndsABlock) {
  Parsed p = parse(
      " output at time = 0.0\n"
      " node= 1 local x,y,z forces = 1 2 3\n"
      "node\n"
      " node= 2 local x,y,z forces = 1 2 3\n"
      " output at time = 1.0\n"
      " node= 3 local x,y,z forces = 1 2 3\n"
      "\n"
      " node= 4 local x,y,z forces = 1 2 3\n");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.spcforc->view(0.0).size(), 1u);
  EXPECT_EQ(p.spcforc->view(1.0).size(), 1u);
  EXPECT_EQ(force(p.spcforc->view(1.0), 2), (Force{1.0, 2.0, 3.0}));
}

// The header at 2.0e-3 is followed at once by another one. Its block is kept with an empty table,
// so a lookup there finds no forces instead of falling back to 1.0e-3.
TEST(Spcforc, HeaderDirectlyAfterNodeLinesOpensTheNextBlock) {
  Parsed p = parse(
      " output at time =  0.00000E+00\n"
      " node=       1 local x,y,z forces =  1.0 1.0 1.0\n"
      " output at time =  1.00000E-03\n"
      " node=       1 local x,y,z forces =  2.0 2.0 2.0\n"
      " output at time =  2.00000E-03\n"
      " output at time =  3.00000E-03\n"
      " node=       1 local x,y,z forces =  4.0 4.0 4.0");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.times, (std::vector<double>{0.0, 1.0e-3, 2.0e-3, 3.0e-3}));
  EXPECT_EQ(force(p.spcforc->view(1.0e-3), 0), (Force{2.0, 2.0, 2.0}));
  EXPECT_TRUE(p.spcforc->view(2.0e-3).empty());
  EXPECT_EQ(force(p.spcforc->view(3.0e-3), 0), (Force{4.0, 4.0, 4.0}));  // last line without a line end
}

TEST(Spcforc, FileWithoutBlocksIsUsableWithOneWarning) {
  Parsed p = parse(" S P C   F O R C E   O U T P U T\n\n node= 1 local x,y,z forces = 1 2 3\n");
  EXPECT_TRUE(p.ok);
  EXPECT_TRUE(p.times.empty());
  EXPECT_EQ(p.warnings,
            "(WW) Spcforc::No block ' output at time = ...' found. No SPCFORC field will be added.\n");
  EXPECT_TRUE(parse("").ok);
}

// Fortran drops the letter E when the exponent needs three digits, so 1.2345-101 means
// 1.2345e-101. A sign can also start the next value when fields touch: in -1.0E+00-2.0E+00 the
// first number already has its exponent, so the second minus begins -2.0. Carriage returns must
// disturb neither the last field nor the time in the header.
TEST(Spcforc, FortranThreeDigitExponentsAndCarriageReturns) {
  Parsed p = parse(
      " output at time =  1.00000E-03\r\n"
      " node=   2 local x,y,z forces =  1.2345-101 -2.5000+101 +3.0E+00 setid 0\r\n"
      " node=   3 local x,y,z forces =  -1.0E+00-2.0E+00 -3\r\n"
      "\r\n"
      " output at time =  2.00000E-03\r\n");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.warnings, "");
  EXPECT_EQ(p.times, (std::vector<double>{1.0e-3, 2.0e-3}));
  EXPECT_EQ(force(p.spcforc->view(1.0e-3), 1), (Force{1.2345e-101, -2.5e101, 3.0}));
  EXPECT_EQ(force(p.spcforc->view(1.0e-3), 2), (Force{-1.0, -2.0, -3.0}));
}

struct TimeCase {
  double state;
  double valid;
};

class SpcforcTime : public ::testing::TestWithParam<TimeCase> {};

// Whatever timeAtOrBefore() returns has to be accepted by view(), which compares exactly. The
// result must therefore be a stored time and not a computed one.
TEST_P(SpcforcTime, TableValidAtATime) {
  Parsed p = parse(solverFile);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.spcforc->timeAtOrBefore(GetParam().state), GetParam().valid);
  EXPECT_NO_THROW(p.spcforc->view(p.spcforc->timeAtOrBefore(GetParam().state)));
}

// A state between two blocks takes the earlier one, so 1.5e-3 gives 1.0e-3. Before the first block
// the first time is used (-1.0 gives 0.0), and past the end the last one stays valid (1.0 gives
// 2.0e-3).
INSTANTIATE_TEST_SUITE_P(Spcforc, SpcforcTime,
                         ::testing::Values(TimeCase{-1.0, 0.0}, TimeCase{0.0, 0.0}, TimeCase{5.0e-4, 0.0},
                                           TimeCase{1.0e-3, 1.0e-3}, TimeCase{1.5e-3, 1.0e-3},
                                           TimeCase{2.0e-3, 2.0e-3}, TimeCase{1.0, 2.0e-3}),
                         [](const auto& info) { return "state_time_" + mirovell::test::realCaseName(info.param.state); });

// There is no interpolation and no nearest match in view(). Without blocks timeAtOrBefore() has
// nothing to return and throws even though ok() is true, so callers must check blocks() first.
TEST(Spcforc, ViewNeedsAnExactTimeAndEmptyFileHasNoTime) {
  Parsed p = parse(solverFile);
  ASSERT_TRUE(p.ok);
  try {
    p.spcforc->view(5.0e-4);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Spcforc::view::Cannot find time.");
  }
  Parsed empty = parse("\n");
  ASSERT_TRUE(empty.ok);
  EXPECT_THROW(empty.spcforc->timeAtOrBefore(0.0), std::runtime_error);
}

TEST(Spcforc, GetTimeReadsAfterTheLastEquals) {
  EXPECT_EQ(app::Spcforc::getTime_(" output at time =  1.00000E-03"), 1.0e-3);
  EXPECT_EQ(app::Spcforc::getTime_("a = b =   -2.5e+01xyz"), -25.0);
  EXPECT_THROW(app::Spcforc::getTime_("no equals"), std::runtime_error);
  EXPECT_THROW(app::Spcforc::getTime_("x = "), std::invalid_argument);
}
