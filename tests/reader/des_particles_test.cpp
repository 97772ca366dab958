/*
 * Follows DES particles from the geometry section of a written database into the columns and
 * per-variable blocks the reader keeps. desModel adds control data and particle records to a cube
 * model; HeaderParser, AddressHandler and DESGeometryParser then read it back in that order, each
 * needing the one before, and DESPersistentState takes its columns from the parsed geometry.
 * DESState needs no file: it gets a control block from stateBlock and particles as raw bytes. The
 * remaining tests spoil one count or block at a time and compare the text of the refusal.
 */
#include "reader/des_particles.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "reader/address_handler.hpp"
#include "reader/control_words.hpp"
#include "reader/des_control.hpp"
#include "tests/support/case_names.hpp"
#include "tests/support/d3plot_writer.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/support/temp_dir.hpp"

using namespace mirovell::test;

namespace {

using mirovell::test::errorOf;

// Builds a block that the geometry parser accepts: NDEGP = 1, NGPV = 2 and NGEV = 5 are the values
// it insists on, so callers vary only the particle counts and the number of state variables.
DESBlock geometryBlock(std::int64_t ndege, std::int64_t ndese, std::int64_t nsev) {
  DESBlock b;
  b.NDEGP = 1; b.NDEGE = ndege; b.NDESP = 0; b.NDESE = ndese;
  b.NGPV = 2; b.NGEV = 5; b.NSPV = 0; b.NSEV = nsev;
  // The 7 is NGPV + NGEV with NSPV = 0. It has to follow those counts, because flags and names
  // need one entry for each announced variable.
  const std::int64_t n = 7 + nsev;
  for (std::int64_t k = 0; k < n; ++k) {
    // For k = 7 this gives 12 + 10 - 9 = 13 and for k = 8 it gives 12 - 9 = 3, alternating from
    // there on.
    b.flags.push_back(k < 7 ? 2 : 12 + static_cast<std::int64_t>(k % 2) * 10 - 9);  // 2, then 3 and 13
    b.names.push_back("v" + std::to_string(k));
  }
  return b;
}

// A DES database: control data after the control words, the geometry after the grid.
D3plotDescription desModel(int ws, const DESBlock& block, int version = 1) {
  auto d = cubeModel(ws);
  // The version stands in the millions; the digits below stay 0, as a nonzero NPARTGAS would be
  // refused.
  d.control.NPEFG = version * 1000000;
  d.desControl = desControlWords(version, {block});
  // A leading word, the number of references, then the references themselves. The particles start
  // right behind them, so a wrong number would shift every particle.
  d.afterGeometry = {I(-7), I(2), I(11), I(12)};
  for (std::int64_t p = 0; p < block.NDEGE; ++p) {
    // Five words per particle, as NGEV = 5 says: node, part, radius, mass and inertia. Radius and
    // part depend on p, so a record read from the wrong place is noticed.
    append(d.afterGeometry, {I(p + 1), I(100 + p), R(0.5 + static_cast<double>(p)), R(2.0), R(0.125)});
  }
  return d;
}

class DesGeometryBothSizes : public ::testing::TestWithParam<int> {};

TEST_P(DesGeometryBothSizes, ParticlesAfterTheGridSection) {
  TempDir dir("des");
  const auto d = desModel(GetParam(), geometryBlock(3, 3, 2));
  const auto w = writeD3plot(dir.path(), d);
  const d3plot::HeaderParser parser(w.root());
  const d3plot::AddressHandler address(parser);
  const std::int64_t offset = address.geometryOffset(w.root()) + address.sizeGridSection();
  // The reader computes this place from the file and the writer noted it while writing, so the two
  // have to agree before the particles can be found.
  EXPECT_EQ(offset, w.afterGeometryWord);
  const d3plot::DESGeometryParser geometry(offset, w.root(), address);
  EXPECT_EQ(geometry.wordSize(), GetParam());
  EXPECT_EQ(geometry.leadingWord(), -7);
  EXPECT_EQ(geometry.references(), (std::vector<std::int64_t>{11, 12}));
  ASSERT_EQ(geometry.particles().size(), 3u);
  EXPECT_EQ(geometry.particles()[2].node, 3);
  EXPECT_EQ(geometry.particles()[2].partId, 102);
  EXPECT_EQ(geometry.particles()[2].radius, 2.5);
  EXPECT_EQ(geometry.particles()[0].inertia, 0.125);

  const d3plot::DESPersistentState persistent(geometry);
  // Copied into a vector so that it can be compared with a list of values.
  EXPECT_EQ(std::vector<std::int64_t>(persistent.partId().begin(), persistent.partId().end()),
            (std::vector<std::int64_t>{100, 101, 102}));
  EXPECT_EQ(persistent.radius()[1], 1.5);
  EXPECT_EQ(persistent.mass()[1], 2.0);
  EXPECT_EQ(persistent.inertia().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(WordSizes, DesGeometryBothSizes, ::testing::Values(4, 8),
                         mirovell::test::wordSizeNames);

TEST(DesGeometry, SinglePrecisionRadiusIsWidenedAndDoubleKept) {
  TempDir dir("des");
  for (int ws : {4, 8}) {
    auto d = desModel(ws, geometryBlock(1, 0, 1));
    // The second word sets the number of references to 0, so the only particle starts at word 2
    // and its radius is the first real.
    d.afterGeometry = {I(0), I(0), I(1), I(1), R(0.1), R(1.0), R(1.0)};
    const auto w = writeD3plot(dir.path(), d);
    const d3plot::HeaderParser parser(w.root());
    const d3plot::AddressHandler address(parser);
    const d3plot::DESGeometryParser g(w.afterGeometryWord, w.root(), address);
    // 0.1 has no exact binary form, and the float nearest to it differs from the nearest double. A
    // 4-byte file must therefore give the widened 0.1f, and an 8-byte file must not pass through
    // float on the way.
    EXPECT_EQ(g.particles()[0].radius, ws == 4 ? static_cast<double>(0.1f) : 0.1);
  }
}

// The member pointer lets each case change a single count of an otherwise accepted block, so the
// message can be traced to that count.
struct BlockCheck { const char* name; std::int64_t DESBlock::*field; std::int64_t value; const char* text; };
class DesGeometryChecks : public ::testing::TestWithParam<BlockCheck> {};

TEST_P(DesGeometryChecks, RefuseBlocksItCannotHandle) {
  TempDir dir("des");
  auto block = geometryBlock(1, 0, 1);
  block.*(GetParam().field) = GetParam().value;
  // Taken after the change, because a new NGPV or NGEV changes the number of variables: NGPV = 3
  // gives 3 + 5 + 0 + 1 = 9. Flags and names are then resized to match, so that the control data
  // itself stays readable and the geometry parser is the one to refuse.
  const std::int64_t n = block.NGPV + block.NGEV + block.NSPV + block.NSEV;
  block.flags.assign(static_cast<std::size_t>(n), 2);
  block.names.assign(static_cast<std::size_t>(n), "v");
  const auto w = writeD3plot(dir.path(), desModel(4, block));
  const d3plot::HeaderParser parser(w.root());
  const d3plot::AddressHandler address(parser);
  EXPECT_EQ(errorOf([&] { d3plot::DESGeometryParser(w.afterGeometryWord, w.root(), address); }), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, DesGeometryChecks,
    ::testing::Values(BlockCheck{"Ndegp", &DESBlock::NDEGP, 2, "DESGeometryParser::parse_:NPEGP = '2' cannot be handled currently"},
                      BlockCheck{"Ngpv", &DESBlock::NGPV, 3, "DESGeometryParser::parse_:NGPV = '3' cannot be handled currently"},
                      BlockCheck{"Ngev", &DESBlock::NGEV, 4, "DESGeometryParser::parse_:NGEV = '4' cannot be handled currently"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DesGeometry, NoHandlerTwoBlocksAndCorruptCounts) {
  TempDir dir("des");
  {
    const auto w = writeD3plot(dir.path(), cubeModel(4));
    const d3plot::HeaderParser parser(w.root());
    // The plain cube model has no DES control data, so the parser has no handler to work with and
    // the offset 64 plays no part.
    EXPECT_EQ(errorOf([&] { d3plot::DESGeometryParser(64, w.root(), d3plot::AddressHandler(parser)); }),
              "DESGeometryParser::parse_:Invalid DESHandler");
  }
  {
    auto d = desModel(4, geometryBlock(1, 0, 1));
    // Replaces only the control data, which now announces NDEDB = 2.
    d.desControl = desControlWords(1, {geometryBlock(1, 0, 1), geometryBlock(1, 0, 1)});
    const auto w = writeD3plot(dir.path(), d);
    const d3plot::HeaderParser parser(w.root());
    EXPECT_EQ(errorOf([&] { d3plot::DESGeometryParser(64, w.root(), d3plot::AddressHandler(parser)); }),
              "DESGeometryParser::parse_:More than one control block detected (not supported)");
  }
  {
    auto d = desModel(4, geometryBlock(1, 0, 1));
    d.desControl = desControlWords(1, {});
    const auto w = writeD3plot(dir.path(), d);
    const d3plot::HeaderParser parser(w.root());
    // No block at all is named, not left to the container's range check.
    EXPECT_EQ(errorOf([&] { d3plot::DESGeometryParser(64, w.root(), d3plot::AddressHandler(parser)); }),
              "DESGeometryParser::parse_: the DES control data holds no control block (NDEDB = 0), but NPEFG = " +
                  std::to_string(d.control.NPEFG) + " announces DES particles");
  }
  {
    auto d = desModel(4, geometryBlock(1, 0, 1));
    // Swapped in after desModel has run, so the file still holds one particle record while the
    // control data claims a million.
    d.desControl = desControlWords(1, {geometryBlock(1000000, 0, 1)});  // far more than the file holds
    const auto w = writeD3plot(dir.path(), d);
    const d3plot::HeaderParser parser(w.root());
    const auto text = errorOf([&] { d3plot::DESGeometryParser(w.afterGeometryWord, w.root(), d3plot::AddressHandler(parser)); });
    // 1000000 particles of 5 words need 5000000. Only the start of the message is compared, since
    // the rest contains the temporary path.
    EXPECT_EQ(text.rfind("DESGeometryParser::parse_: count NDEGE = 1000000 needs 5000000 words, but the DES geometry of '", 0), 0u) << text;
  }
  {
    auto d = desModel(4, geometryBlock(1, 0, 1));
    // Word 1 is the number of references. It comes from the file like the other counts and must be
    // refused before it is used as a length.
    d.afterGeometry[1] = I(-3);
    const auto w = writeD3plot(dir.path(), d);
    const d3plot::HeaderParser parser(w.root());
    EXPECT_EQ(errorOf([&] { d3plot::DESGeometryParser(w.afterGeometryWord, w.root(), d3plot::AddressHandler(parser)); }),
              "DESGeometryParser::parse_: count n = -3 is negative in the DES geometry of '" + w.root().string() + "'");
  }
}

// A control block made directly, without a file, with one geometry variable ahead of the nsev
// state variables. DESState has to skip that first entry, which is why its variable 0 is s0 and
// not geo.
d3plot::DESControlBlock stateBlock(std::int64_t ndese, std::int64_t nsev) {
  d3plot::DESControlBlock b;
  b.NDESE = ndese;
  b.NGPV = 1;
  b.NSEV = nsev;
  b.variables.emplace_back(2, "geo_____");
  // The last digit of the flag is the format: 1 is INTEGER for the first state variable, and 12
  // ends in 2, REAL, for the others.
  for (std::int64_t k = 0; k < nsev; ++k) b.variables.emplace_back(k == 0 ? 1 : 12, "s" + std::to_string(k) + "______");
  return b;
}

// Gives the values as the raw bytes of a particle record, so T must have the state's word size.
template <class T>
std::vector<std::byte> bytesOf(std::initializer_list<T> values) {
  std::vector<std::byte> out(values.size() * sizeof(T));
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

TEST(DesState, ParticlesGoToOneBlockPerVariable) {
  const auto block = stateBlock(2, 3);
  d3plot::DESState state(4, block);
  EXPECT_EQ(state.wordSize(), 4);
  EXPECT_EQ(state.numVarsPerParticle(), 3);
  EXPECT_EQ(state.numParticles(), 2);
  EXPECT_EQ(state.name(0), "s0______");
  EXPECT_EQ(state.format(0), static_cast<std::uint8_t>(d3plot::DESFlag_F::INTEGER));
  EXPECT_EQ(state.format(1), static_cast<std::uint8_t>(d3plot::DESFlag_F::REAL));
  // Each call brings one value for every variable, and the state sorts them by variable: after (1,
  // 2, 3) and (4, 5, 6), block 1 holds 2 and 5.
  state.appendParticle(bytesOf<float>({1.0f, 2.0f, 3.0f}));
  state.appendParticle(bytesOf<float>({4.0f, 5.0f, 6.0f}));
  EXPECT_EQ(state.numAppended(), 2);
  EXPECT_EQ(state.varLength(1), 2);
  float v[2];
  std::memcpy(v, state.data(1).data(), sizeof v);
  EXPECT_EQ(v[0], 2.0f);
  EXPECT_EQ(v[1], 5.0f);
  // Beyond NDESE particles the state refuses instead of writing past its blocks.
  EXPECT_EQ(errorOf([&] { state.appendParticle(bytesOf<float>({7.0f, 8.0f, 9.0f})); }),
            "DESState::appendParticle: the state already holds all NDESE = 2 particles");
  // The state is already full here, yet the message is about the size, so the size is checked
  // before the room.
  EXPECT_EQ(errorOf([&] { state.appendParticle(bytesOf<float>({7.0f})); }),
            "DESState::appendParticle: a particle has 3 words (12 bytes), got 4 bytes");
  // The three variables have the indices 0 to 2, so 3 is the first one out of range.
  EXPECT_THROW(state.data(3), std::out_of_range);
  EXPECT_THROW(state.name(3), std::out_of_range);
  EXPECT_THROW(state.format(3), std::out_of_range);
  EXPECT_THROW(state.varLength(3), std::out_of_range);
}

TEST(DesState, EmptyStateAndViews) {
  d3plot::DESState state(8, stateBlock(0, 1));
  EXPECT_EQ(state.numParticles(), 0);
  // With NDESE = 0 the variable still has its block, only without bytes, so asking for it does not
  // throw.
  EXPECT_TRUE(state.data(0).empty());
  const std::vector<std::int64_t> parts{5};
  const std::vector<double> radius{0.5};
  state.setPartId(parts);
  state.setRadius(radius);
  state.setMass(radius);
  state.setInertia(radius);
  // The same address shows that the state keeps a view and not a copy, so the vector must outlive
  // the state.
  EXPECT_EQ(state.partId().data(), parts.data());
  EXPECT_EQ(state.radius()[0], 0.5);
  EXPECT_EQ(state.mass().size(), 1u);
  EXPECT_EQ(state.inertia().size(), 1u);
}

TEST(DesState, Refusals) {
  EXPECT_EQ(errorOf([] { d3plot::DESState(4, stateBlock(1, 0)); }), "DESState::DESState:numVarsPerParticle must be >=1");
  EXPECT_EQ(errorOf([] { d3plot::DESState(4, stateBlock(-1, 1)); }), "DESState::DESState::numParticles must be >= 0");
  auto b = stateBlock(1, 2);
  // The block still announces NSEV = 2 but is one variable short, which must be refused rather
  // than read past the end of the list.
  b.variables.pop_back();
  EXPECT_EQ(errorOf([&] { d3plot::DESState(4, b); }),
            "DESState::initializeHeader_:Inconsistent size detected:size(dataBlocks) != numVarsPerParticle (2!=2)");
}

}  // namespace
