// DES particle words of the time states (no real database has DES data).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reader/address_handler.hpp"
#include "reader/control_words.hpp"
#include "reader/des_control.hpp"
#include "reader/des_particles.hpp"
#include "reader/family_files.hpp"
#include "reader/state_parser.hpp"
#include "tests/support/d3plot_writer.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using mirovell::test::D3plotDescription;
using mirovell::test::I;
using mirovell::test::R;
using mirovell::test::TempDir;

// Three vectors of three components for each of the 8 nodes, 72 words in all.
constexpr std::int64_t nodalWords = 8 * 9;  // cube model, IU = IV = IA = 1
constexpr std::int64_t variables = 3;       // REAL, INTEGER, REAL per particle

// Each word gets a value that tells its place: word 0 is the time (1 and 2), and word 4 of state 1
// is 104. A read that is off by one word therefore gives a different number.
double structural(std::int64_t state, std::int64_t word) {
  return word == 0 ? static_cast<double>(state + 1) : 100.0 * static_cast<double>(state) + static_cast<double>(word);
}
// Particle p of state s, variable v.
std::int64_t particleWord(std::int64_t s, std::int64_t p, std::int64_t v) { return 1000 * s + 10 * p + v + 1; }

// Writes a two-state database with DES data as it is constructed. The geometry has two particles
// in every case, while the states hold as many as the caller asks for, so that a reader mixing up
// the two counts is noticed.
struct DesModel {
  D3plotDescription d;
  mirovell::test::WrittenD3plot written;
  std::int64_t particles;

  DesModel(const fs::path& dir, int ws, std::int64_t stateParticles) : d(mirovell::test::cubeModel(ws)), particles(stateParticles) {
    // Without global variables the nodal words follow the time directly, which is what the state
    // size and structural() assume.
    d.control.NGLBV = 0;
    d.control.MAXINT = 0;
    d.control.NPEFG = 1000000;
    mirovell::test::DESBlock b;
    b.NDEGP = 1;
    b.NDEGE = 2;
    b.NDESE = stateParticles;
    b.NGPV = 2;
    b.NGEV = 5;
    b.NSEV = variables;
    // Flags and names run in parallel over the three groups sized above: 2 + 5 + 3 = 10. The last
    // three, velocity, contacts and energy, are the state variables, and contacts is the one among
    // them flagged as an integer.
    b.flags = {2, 1, 2, 2, 2, 2, 2, 2, 1, 2};
    b.names = {"gp1", "gp2", "node", "part", "radius", "mass", "inertia", "velocity", "contacts", "energy"};
    d.desControl = mirovell::test::desControlWords(1, {b});
    // DES geometry: leading word, 1 reference, two particles (node, part, radius, mass, inertia)
    d.afterGeometry = {I(7), I(1), I(42), I(1), I(11), R(0.5), R(2.0), R(0.25), I(2), I(12), R(0.75), R(3.0), R(0.5)};
    d.numStates = 2;
    // The root holds no state, so state 0 is in file 1 and state 1 in file 2, each starting at
    // byte 0.
    d.statesPerFile = {0, 1, 1};
    // Has to equal the number of words the function below emits: 1 + 72 + 3 * 3 = 82 for three
    // particles.
    d.stateWords = 1 + nodalWords + stateParticles * variables;
    const std::int64_t n = stateParticles;
    // The kind of each sink call has to match the flags of the state variables: real, integer,
    // real. The particles are written one after another, each with all its variables.
    d.state = [n](std::int64_t s, mirovell::test::StateSink& sink) {
      for (std::int64_t w = 0; w < 1 + nodalWords; ++w) sink.real(structural(s, w));
      for (std::int64_t p = 0; p < n; ++p) {
        sink.real(static_cast<double>(particleWord(s, p, 0)));
        sink.integer(particleWord(s, p, 1));
        sink.real(static_cast<double>(particleWord(s, p, 2)));
      }
    };
    // Comes last, since it writes out the description as filled in above.
    written = mirovell::test::writeD3plot(dir, d);
  }
};

// The member order matters: header is initialised first because files and address are built from
// it, and geometry is made in the body once address exists. desWord is the word at which the DES
// geometry begins.
struct Readers {
  d3plot::HeaderParser header;
  d3plot::FileHandler files;
  d3plot::AddressHandler address;
  std::unique_ptr<d3plot::DESGeometryParser> geometry;
  Readers(const fs::path& root, std::int64_t desWord)
      : header(root), files(root, static_cast<std::uint64_t>(header.wordSize())), address(header) {
    geometry = std::make_unique<d3plot::DESGeometryParser>(desWord, root, address);
  }
};

using mirovell::test::errorOf;

template <class W>
W wordOf(const std::vector<std::byte>& block, std::size_t i) {
  // Copies the bytes unconverted, so W must be the type the word was stored with. i counts words
  // of type W, and the caller keeps it inside the block.
  W w;
  std::memcpy(&w, block.data() + i * sizeof(W), sizeof(W));
  return w;
}

class StateDes : public ::testing::TestWithParam<int> {
 protected:
  TempDir dir{"state_des"};
};

TEST_P(StateDes, ParticleWordsFollowTheStructuralWords) {
  const int ws = GetParam();
  // Three particles in the states against two in the geometry: numParticles() must give 3 and
  // partId() 2 entries.
  DesModel m(dir.path(), ws, 3);
  Readers r(m.written.root(), m.written.afterGeometryWord);
  ASSERT_TRUE(r.address.desHandler());
  d3plot::StateParser parser(r.files, r.address);
  parser.addDES(r.geometry);
  ASSERT_EQ(parser.numStates(), 2);
  const std::vector<std::int64_t> nodes{1, 2};
  const std::span<const std::int64_t> view(nodes);
  for (std::int64_t s = 0; s < 2; ++s) {
    const auto state = parser.parse(parser.findFile(s), view);
    EXPECT_EQ(state.time, structural(s, 0));
    ASSERT_TRUE(state.desState);
    const d3plot::DESState& des = *state.desState;
    EXPECT_EQ(des.wordSize(), ws);
    EXPECT_EQ(des.numParticles(), 3);
    EXPECT_EQ(des.numVarsPerParticle(), variables);
    // State variables are numbered from 0 within their own group, so name(0) is the eighth name of
    // the description, after the 2 + 5 of the other groups.
    EXPECT_EQ(des.name(0), "velocity");
    EXPECT_EQ(des.name(1), "contacts");
    EXPECT_EQ(des.format(1), static_cast<std::uint8_t>(d3plot::DESFlag_F::INTEGER));
    // The file stores particle after particle, but data(v) holds variable v of all particles side
    // by side. In state 1, data(1) must read 1002, 1012, 1022.
    for (std::size_t p = 0; p < 3; ++p) {
      const auto ps = static_cast<std::int64_t>(p);
      if (ws == 4) {
        EXPECT_EQ(wordOf<float>(des.data(0), p), static_cast<float>(particleWord(s, ps, 0)));
        // Reading the word as an integer shows that its bits were kept and not turned into a real.
        EXPECT_EQ(wordOf<std::int32_t>(des.data(1), p), particleWord(s, ps, 1));
        EXPECT_EQ(wordOf<float>(des.data(2), p), static_cast<float>(particleWord(s, ps, 2)));
      } else {
        EXPECT_EQ(wordOf<double>(des.data(0), p), static_cast<double>(particleWord(s, ps, 0)));
        EXPECT_EQ(wordOf<std::int64_t>(des.data(1), p), particleWord(s, ps, 1));
        EXPECT_EQ(wordOf<double>(des.data(2), p), static_cast<double>(particleWord(s, ps, 2)));
      }
    }
    ASSERT_EQ(des.partId().size(), 2u);
    // These values belong to the geometry, not to the state, and are the same in both states: the
    // second particle is part 12 with mass 3.0 and inertia 0.5.
    EXPECT_EQ(des.partId()[1], 12);
    EXPECT_EQ(des.radius()[0], 0.5);
    EXPECT_EQ(des.mass()[1], 3.0);
    EXPECT_EQ(des.inertia()[1], 0.5);
    // the nodal data before the particles is where it belongs
    const auto& x = *state.fields.front();
    EXPECT_EQ(x.name, "DeformedState");
    // Entry 3 is the first component of the second requested node, which is word 4 of the state: 4
    // in state 0 and 104 in state 1.
    EXPECT_EQ(x.values[3], structural(s, 1 + 3));
  }
}

TEST_P(StateDes, NoParticlesInTheStateStillSetsTheColumns) {
  DesModel m(dir.path(), GetParam(), 0);
  Readers r(m.written.root(), m.written.afterGeometryWord);
  d3plot::StateParser parser(r.files, r.address);
  parser.addDES(r.geometry);
  const std::vector<std::int64_t> nodes{1};
  const auto state = parser.parse(parser.findFile(1), nodes);
  ASSERT_TRUE(state.desState);
  // An empty particle block still yields a desState, and it keeps the two particles of the
  // geometry.
  EXPECT_EQ(state.desState->numParticles(), 0);
  EXPECT_EQ(state.desState->radius().size(), 2u);
}

TEST_P(StateDes, WithoutAddDesEveryStateIsRefused) {
  DesModel m(dir.path(), GetParam(), 2);
  Readers r(m.written.root(), m.written.afterGeometryWord);
  d3plot::StateParser parser(r.files, r.address);
  parser.addDES(std::unique_ptr<d3plot::DESGeometryParser>());  // an empty holder changes nothing
  const std::vector<std::int64_t> nodes{1};
  for (std::int64_t s = 0; s < 2; ++s) {
    // Building the parser succeeds without the geometry; the refusal comes when a state is parsed.
    EXPECT_EQ(errorOf([&] { parser.parse(parser.findFile(s), nodes); }),
              "StateParser::parseDES_:desPersistentState_ not initialized.call addDES() first");
  }
}

TEST_P(StateDes, ParticleWordsBeyondTheFileAreRefused) {
  const int ws = GetParam();
  DesModel m(dir.path(), ws, 2);
  Readers r(m.written.root(), m.written.afterGeometryWord);
  d3plot::StateParser parser(r.files, r.address);
  parser.addDES(r.geometry);
  const fs::path last = r.files.file(2);
  const std::int64_t structuralBytes = (1 + nodalWords) * ws;
  // Cut after the parser was built, so that state 1 is still found and the shortage shows while
  // its particles are read. Of the 6 particle words 4 remain: at word size 4 the message must name
  // 24 bytes needed at byte 292 and 16 read.
  mirovell::test::truncateFile(last, static_cast<std::uint64_t>(structuralBytes + 4 * ws));
  const std::vector<std::int64_t> nodes{1};
  EXPECT_EQ(errorOf([&] { parser.parse(parser.findFile(1), nodes); }),
            "d3plot::StateParser::parse: state 1 needs " + std::to_string(2 * variables * ws) +
                " bytes of DES particle data at byte " + std::to_string(structuralBytes) + " of '" + last.string() +
                "', but only " + std::to_string(4 * ws) + " could be read");
}

INSTANTIATE_TEST_SUITE_P(WordSizes, StateDes, ::testing::Values(4, 8),
                         [](const auto& info) { return "ws" + std::to_string(info.param); });

}  // namespace
