// The boundary-element block's own output, written by the conversion from what the block
// describes: HDF5 read back with the library, the "_bem" XDMF document parsed as XML.
#include "driver/em_export.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "reader/address_handler.hpp"
#include "reader/control_words.hpp"
#include "reader/em/bem.hpp"
#include "reader/family_files.hpp"
#include "reader/narbs.hpp"
#include "reader/em/multi_solver_parser.hpp"
#include "reader/word_cursor.hpp"
#include "tests/support/em_blocks.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/writer/writer_support.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace fs = std::filesystem;
using d3plot::Center;
using d3plot::detail::Field_;
using d3plot::detail::State_;
using halvor::io::ExportMode;
using writer_test::attr;
using writer_test::children;
using writer_test::elements;
using writer_test::openRead;
using writer_test::readDataset;

// The surface: a triangle (1, 2, 3) of part 2 and a quadrilateral (2, 3, 4, 1) of part 1.
mirovell::test::EmBemBlock surface(std::vector<std::int64_t> ids = {1018, 1013}) {
  mirovell::test::EmBemBlock b;
  // Four matches the number of nodes, so each component has one value per node: a vector field
  // takes 4 x 3 = 12 words of a state. CellFieldsAndMultiFile sets it to 2, the number of
  // elements, to get cell fields instead.
  b.sizePerComponent = 4;
  b.userNodeNumbers = {11, 12, 13, 14};
  b.coordinates = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  // Five words per element, four node indices and then the part. The triangle repeats its third
  // node to fill the fourth place. The parts come in the order 2, 1, which the expected PartID
  // values {200, 100} depend on.
  b.elements = {1, 2, 3, 3, 2, 2, 3, 4, 1, 1};
  // The order of the ids is the order of the variables in a state after the displacement: 1018
  // takes words 12 to 23 and reads back as the surface current, 1013 takes the 12 words after it.
  b.ids = std::move(ids);
  return b;
}

// The block read from its header words, and its output.
struct Block {
  std::vector<std::byte> bytes;
  // Held by pointer, so the block keeps its address when a Block is moved. It is declared before
  // the exporter built from it and is therefore destroyed after it.
  std::unique_ptr<d3plot::MultiSolverData> data;
  std::unique_ptr<app::BemExport> out;
  // The cast is to a reference, so a block of another type ends the test with std::bad_cast rather
  // than a null pointer.
  const d3plot::em::MultiSolverDataBem& bem() const { return dynamic_cast<const d3plot::em::MultiSolverDataBem&>(*data); }
};

// Goes through the real header parsing: the description is encoded as 8-byte words and read back
// by the factory, so the exporter sees a block as a database would give it.
Block build(const mirovell::test::EmBemBlock& b) {
  Block out;
  out.bytes = mirovell::test::encodeWords(mirovell::test::emBlockWords(b), 8);
  d3plot::WordCursor words(out.bytes, "bem", 8);
  // The mesh id reaches the factory as an argument of its own, 14, and the cursor is handed over
  // one word into the block.
  words.skip(1);
  // The label "bem" comes back in messages about this block, as in "surface element 1 of bem" in
  // Refusals.
  out.data = d3plot::CreateEMData(8, d3plot::getMeshIdFromInt(14), words, "bem");
  out.out = std::make_unique<app::BemExport>(out.bem());
  return out;
}

// Fills all four members, since copying a context that lacks one of them throws. Tests that need
// an incomplete or different context change the result before they pass it to setContext.
std::unique_ptr<app::ExportContext> context(const fs::path& base, ExportMode mode) {
  auto c = std::make_unique<app::ExportContext>();
  c->outputBase = std::make_unique<std::string>(base.string());
  c->mode = std::make_unique<ExportMode>(mode);
  c->annotationInfo = std::make_unique<app::AnnotationInfo>(app::AnnotationInfo{"mirovell 0.10.0", "host", "me", "now"});
  // The key is the part number stored with the surface elements. The value holds the name of the
  // part's indicator field and the id written to PartID, so an element of part 2 gets 200.
  c->partMap = std::make_unique<app::ExportContext::PartMap>(
      app::ExportContext::PartMap{{1, {"Part1(shell)", 100}}, {2, {"Part2", 200}}});
  return c;
}

// The state a read of the block gives: displacement, then the block's variables, kept apart
// from the state's fields; plus one field of the main grids.
State_<double> state(const d3plot::MultiSolverData& block, double time, double base) {
  // Each word is the base plus its position, so a value read back tells which state and which word
  // it came from: 512 is word 12 of the state with base 500.
  std::vector<double> words;
  for (std::int64_t i = 0; i < block.stateSize(); ++i) words.push_back(base + static_cast<double>(i));
  // The raw doubles serve as the state's bytes, which fits the word size of 8 that build() gives
  // the block.
  std::string bytes(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(double));
  std::istringstream in(bytes);
  State_<double> s;
  s.time = time;
  block.parse(in, s);
  Field_<double> f;
  f.name = "D3PL_Surface_structural";  // a main-grid field, whatever its name
  f.center = Center::Node;
  f.shape = {1};
  f.values = {1, 2, 3, 4};
  // Added through addField, this one belongs to the state's ordinary fields and not to
  // blockOutputFields. The exporter has to tell them apart by that, because the name also starts
  // with D3PL_Surface.
  s.addField(std::move(f));
  return s;
}

std::vector<double> range(double first, int n) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(first + i);
  return v;
}

using mirovell::test::errorOf;

TEST(BemExport, TemporalStepsWriteThenLinkGridAndParts) {
  writer_test::TempDir dir;
  const fs::path xdmf = dir / "run_bem.23.xdmf";
  std::string listed;
  {
    // The inner scope releases the exporter before anything is read back, so that the HDF5 file is
    // closed and the XDMF document has its closing text.
    auto b = build(surface());
    b.out->setContext(context(dir / "run", ExportMode::Temporal | ExportMode::SingleFile));
    // The conversion calls applyContext for every state of every grid (here two grids).
    for (int pass = 0; pass < 2; ++pass) {
      // Starting at 4 shows that the group names follow the step passed in and not a count of
      // calls. Step 4 gets time 1 and base 400, step 5 gets time 1.25 and base 500.
      for (std::uint64_t step : {4u, 5u}) {
        auto s = state(*b.data, 0.25 * static_cast<double>(step), 100.0 * static_cast<double>(step));
        b.out->applyContext(step, s);
      }
    }
    std::ostringstream out;
    b.out->printOutputFiles(out);
    listed = out.str();
  }
  EXPECT_EQ(listed, "  -- " + xdmf.string() + "\n  -- " + (dir / "run_bem").string() + ".h5\n");

  auto f = openRead(dir / "run_bem.h5");
  EXPECT_EQ(readDataset<double>(f.get(), "/step4/grid23/coordinates"),
            (std::vector<double>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}));
  // The surface's grid does not change between states, so the first exported step stores it and
  // the later one holds only a soft link to it.
  EXPECT_EQ(writer_test::linkType(f.get(), "/step5/grid23"), H5L_TYPE_SOFT);
  EXPECT_EQ(readDataset<double>(f.get(), "/step4/fields23/cell/scalar/PartID"), (std::vector<double>{200, 100}));
  EXPECT_EQ(readDataset<double>(f.get(), "/step4/fields23/cell/scalar/Part1(shell)"), (std::vector<double>{0, 1}));
  EXPECT_EQ(readDataset<double>(f.get(), "/step4/fields23/cell/scalar/Part2"), (std::vector<double>{1, 0}));
  EXPECT_EQ(readDataset<double>(f.get(), "/step5/fields23/cell/scalar/PartID"), (std::vector<double>{200, 100}));
  // Displacement: the first 12 words of each state; the surface current the next 12.
  EXPECT_EQ(readDataset<double>(f.get(), "/step4/fields23/node/vector/D3PL_Surface_Displacement"), range(400, 12));
  // State 5 starts at 500 and its displacement fills words 0 to 11, so the current begins at 512.
  EXPECT_EQ(readDataset<double>(f.get(), "/step5/fields23/node/vector/D3PL_Surface_current"), range(512, 12));
  // Only surface fields: neither the block's current density nor a field of the main grids.
  EXPECT_FALSE(writer_test::exists(f.get(), "/step4/fields23/node/vector/D3PL_Current_density_BEM"));
  EXPECT_FALSE(writer_test::exists(f.get(), "/step4/fields23/node/scalar/D3PL_Surface_structural"));

  const auto doc = writer_test::parseXdmf(xdmf);
  const auto grids = elements(doc, "Grid");
  std::vector<std::string> times;
  for (const auto& g : grids) {
    for (const auto& t : children(g, "Time")) times.push_back(attr(t, "Value"));
  }
  // Every step once, though the conversion passed twice.
  EXPECT_EQ(times, (std::vector<std::string>{"1", "1.25"}));
  for (const auto& item : elements(doc, "DataItem")) writer_test::checkDataItem(item, dir.path());
}

// A surface of many elements: every part field equals "PartID == id" element by element, and the
// field of a part of the model without surface elements stores no chunk at all.
TEST(BemExport, PartFieldsOfALargeSurfaceAreThePartIdsElementByElement) {
  writer_test::TempDir dir;
  mirovell::test::EmBemBlock b = surface();
  b.elements.clear();
  // Runs of 30 elements of part 1 and 20 of part 2, repeated four times. The part changes inside
  // the data again and again, which a field filled by one range per part would get wrong.
  for (std::int64_t e = 0; e < 200; ++e) b.elements.insert(b.elements.end(), {2, 3, 4, 1, e % 50 < 30 ? 1 : 2});
  auto block = build(b);
  auto c = context(dir / "run", ExportMode::Temporal | ExportMode::SingleFile);
  (*c->partMap)[3] = {"Part3(elsewhere)", 300};
  block.out->setContext(c);
  auto s = state(*block.data, 0.5, 0.0);
  block.out->applyContext(0, s);
  // finish() completes the output while the exporter is still alive; the other tests leave this to
  // its destructor.
  block.out->finish();
  auto f = openRead(dir / "run_bem.h5");
  const std::string fields = "/step0/fields23/cell/scalar/";
  const auto ids = readDataset<double>(f.get(), fields + "PartID");
  ASSERT_EQ(ids.size(), 200u);
  for (std::size_t e = 0; e < ids.size(); ++e) EXPECT_EQ(ids[e], e % 50 < 30 ? 100.0 : 200.0) << e;
  for (const auto& [name, id] : {std::pair{"Part1(shell)", 100.0}, {"Part2", 200.0}, {"Part3(elsewhere)", 300.0}}) {
    const auto values = readDataset<double>(f.get(), fields + name);
    // For the part without elements these zeros are HDF5's fill value, returned for chunks that
    // were never written.
    ASSERT_EQ(values.size(), ids.size()) << name;
    for (std::size_t e = 0; e < ids.size(); ++e) EXPECT_EQ(values[e], ids[e] == id ? 1.0 : 0.0) << name << " " << e;
  }
  const writer_test::H5Id set(H5Dopen2(f.get(), (fields + "Part3(elsewhere)").c_str(), H5P_DEFAULT), H5Dclose);
  const writer_test::H5Id create(H5Dget_create_plist(set.get()), H5Pclose);
  // The layout is checked along with the size: chunked storage is what lets a dataset of 200
  // elements exist without any space allocated to it.
  EXPECT_EQ(H5Pget_layout(create.get()), H5D_CHUNKED);
  EXPECT_EQ(H5Dget_storage_size(set.get()), 0u);
}

TEST(BemExport, CellFieldsAndMultiFile) {
  writer_test::TempDir dir;
  auto blk = surface({1020});
  // The displacement stays on the nodes and still takes 12 words, so the force, 2 elements x 3
  // components, is words 12 to 17: 12 to 17 in the first state and 62 to 67 in the second, whose
  // base is 50.
  blk.sizePerComponent = 2;  // one value per element
  {
    auto b = build(blk);
    b.out->setContext(context(dir / "out", ExportMode::Temporal | ExportMode::MultiFile));
    auto s = state(*b.data, 1.0, 0.0);
    b.out->applyContext(0, s);
    auto s1 = state(*b.data, 2.0, 50.0);
    b.out->applyContext(1, s1);
  }
  const auto doc = writer_test::parseXdmf(dir / "out_bem.23.xdmf");
  for (const auto& item : elements(doc, "DataItem")) writer_test::checkDataItem(item, dir.path());
  bool found = false;
  // Looks through every HDF5 file in the folder, so the test does not depend on how the steps are
  // named or spread over files.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path().extension() != ".h5") continue;
    auto f = openRead(e.path());
    for (const char* step : {"/step0", "/step1"}) {
      const std::string p = std::string(step) + "/fields23/cell/vector/D3PL_Surface_Lorentz_force";
      // A file may reach a step through a link, so values are compared only where the step's group
      // is really stored. The existence test comes first, which keeps the link query from running
      // on a missing path.
      if (writer_test::exists(f.get(), p) && writer_test::linkType(f.get(), step) == H5L_TYPE_HARD) {
        const auto v = readDataset<double>(f.get(), p);
        EXPECT_TRUE(v == range(12, 6) || v == range(62, 6)) << p;
        found = true;
      }
    }
  }
  // Without this the test would pass when no file holds the field, since the loop would then
  // compare nothing.
  EXPECT_TRUE(found);
}

TEST(BemExport, SingleStatePathWritesTheStaticDocument) {
  writer_test::TempDir dir;
  {
    auto b = build(surface());
    b.out->setContext(context(dir / "one", ExportMode::Static | ExportMode::SingleFile));
    auto s = state(*b.data, 0.0, 7.0);
    b.out->applyContext(0, s);
  }
  auto f = openRead(dir / "one_bem.h5");
  const auto doc = writer_test::parseXdmf(dir / "one_bem.23.xdmf");
  const auto items = elements(doc, "DataItem");
  // An empty list would make the loop below pass without checking anything.
  ASSERT_FALSE(items.empty());
  for (const auto& item : items) writer_test::checkDataItem(item, dir.path());
  bool displacement = false;
  for (const auto& a : elements(doc, "Attribute")) displacement |= attr(a, "Name") == "D3PL_Surface_Displacement";
  EXPECT_TRUE(displacement);
}

TEST(BemExport, NoStateExportedNoDocumentWritten) {
  writer_test::TempDir dir;
  {
    auto b = build(surface());
    b.out->setContext(context(dir / "none", ExportMode::Temporal | ExportMode::SingleFile));
  }
  // Releasing the exporter writes no closing text for a document that was never started.
  EXPECT_FALSE(fs::exists(dir / "none_bem.23.xdmf"));
}

TEST(BemExport, Refusals) {
  writer_test::TempDir dir;
  auto b = build(surface());
  auto s = state(*b.data, 0.0, 0.0);
  // A state offered before setContext is an error, while printing the file list at that point is
  // allowed and gives nothing.
  EXPECT_EQ(errorOf([&] { b.out->applyContext(0, s); }),
            "halvor::io::d3plot::em::MultiSolverDataBem::applyContext: Exporter has not been initialized!");
  std::ostringstream none;
  b.out->printOutputFiles(none);
  EXPECT_EQ(none.str(), "");

  auto incomplete = context(dir / "x", ExportMode::Temporal | ExportMode::SingleFile);
  incomplete->annotationInfo.reset();
  // The message comes from the copy constructor of ExportContext: setContext takes a copy, and an
  // incomplete context is refused there, before any export starts.
  EXPECT_EQ(errorOf([&] { b.out->setContext(incomplete); }),
            "app::ExportContext::ExportContext: cannot copy an export context without annotationInfo");

  // A refused context leaves an earlier one in place.
  b.out->setContext(context(dir / "kept", ExportMode::Temporal | ExportMode::SingleFile));
  EXPECT_THROW(b.out->setContext(incomplete), std::runtime_error);
  std::ostringstream kept;
  b.out->printOutputFiles(kept);
  // Nothing exported yet: no file is written, so none is named.
  EXPECT_EQ(kept.str(), "");
  auto first = state(*b.data, 0.0, 0.0);
  // This export also proves that the context set before the refusal is still usable: the files
  // named afterwards carry its base, "kept".
  b.out->applyContext(0, first);
  std::ostringstream keptAfterExport;
  b.out->printOutputFiles(keptAfterExport);
  EXPECT_EQ(keptAfterExport.str(), "  -- " + (dir / "kept_bem.23.xdmf").string() + "\n  -- " +
                                       (dir / "kept_bem.h5").string() + "\n");

  auto unknownPart = context(dir / "y", ExportMode::Temporal | ExportMode::SingleFile);
  // Part 2 is the part of the first surface element, and the message counts elements from 1.
  unknownPart->partMap->erase(2);
  b.out->setContext(unknownPart);
  // Step 0 was already exported under the previous context, yet it is processed again here: a new
  // context starts its own record of exported steps.
  EXPECT_EQ(errorOf([&] { b.out->applyContext(0, s); }),
            "d3plot::em::MultiSolverDataBem::writePartFields_: surface element 1 of bem belongs to part 2, which "
            "the part map does not hold");
}

TEST(BemExport, SurfaceFieldOfUnknownShapeRefused) {
  writer_test::TempDir dir;
  auto b = build(surface());
  b.out->setContext(context(dir / "z", ExportMode::Temporal | ExportMode::SingleFile));
  auto s = state(*b.data, 0.0, 0.0);
  // Index 0 is the displacement and index 1 the first variable of the block, the surface current.
  // Two components make neither a scalar nor a vector with three, so the export has to refuse the
  // field.
  s.blockOutputFields[1]->shape = {2};
  EXPECT_EQ(errorOf([&] { b.out->applyContext(0, s); }),
            "halvor::io::d3plot::em::MultiSolverDataBem::exportState_:Unknwon dimension(=2) occured!");
}

TEST(ExportContext, CopyIsDeepAndNeedsEveryPart) {
  app::ExportContext full;
  full.outputBase = std::make_unique<std::string>("out/run");
  full.mode = std::make_unique<halvor::io::ExportMode>(halvor::io::ExportMode::Temporal);
  full.annotationInfo = std::make_unique<app::AnnotationInfo>(app::AnnotationInfo{"app", "host", "user", "date"});
  full.partMap = std::make_unique<app::ExportContext::PartMap>(app::ExportContext::PartMap{{1, {"P", 100}}});
  app::ExportContext copy(full);
  // Different addresses with equal contents show that the copy owns its data, so changing or
  // releasing one context leaves the other alone.
  EXPECT_NE(copy.outputBase.get(), full.outputBase.get());
  EXPECT_EQ(*copy.outputBase, "out/run");
  EXPECT_EQ(*copy.mode, halvor::io::ExportMode::Temporal);
  EXPECT_EQ(copy.annotationInfo->hostname, "host");
  EXPECT_EQ(copy.partMap->at(1).second, 100);

  // Each name is both the label of the case and the last word of the expected message, so it must
  // match the member that its function resets.
  const std::vector<std::pair<const char*, std::function<void(app::ExportContext&)>>> drops{
      {"outputBase", [](auto& c) { c.outputBase.reset(); }},
      {"mode", [](auto& c) { c.mode.reset(); }},
      {"annotationInfo", [](auto& c) { c.annotationInfo.reset(); }},
      {"partMap", [](auto& c) { c.partMap.reset(); }}};
  for (const auto& [name, drop] : drops) {
    // Every round starts from a new copy of the complete context, so exactly one member is missing
    // when the second copy is tried.
    app::ExportContext partial(full);
    drop(partial);
    EXPECT_EQ(errorOf([&] { app::ExportContext c(partial); }),
              std::string("app::ExportContext::ExportContext: cannot copy an export context without ") + name);
  }
  // With all members missing only the exception type is checked, not which member the message
  // names.
  const app::ExportContext empty;
  EXPECT_THROW(app::ExportContext c(empty), std::runtime_error);
}


// The output of a parser's blocks: only the boundary-element surface has files of its own.
class MultiSolverOutput : public ::testing::TestWithParam<bool> {};

TEST_P(MultiSolverOutput, OnlyTheSurfaceHasOutputOfItsOwn) {
  const bool withSurface = GetParam();
  writer_test::TempDir dir;
  std::vector<mirovell::test::EmBlock> blocks{mirovell::test::EmGenericBlock{
      .flag = 9, .sizePerComponent = 8, .numNodes = 8, .numElements = 1, .ids = {1008}}};
  if (withSurface) blocks.push_back(surface());
  auto d = mirovell::test::cubeModelWithNumbering(8);
  mirovell::test::addEmBlocks(d, blocks);
  // The blocks are described ahead of the states, so a database without any state is enough to
  // build the parser.
  d.numStates = 0;
  fs::create_directories(dir.path() / "db");
  const fs::path root = mirovell::test::writeD3plot(dir.path() / "db", d).root();
  // The readers build on each other in this order: the header gives the word size for the file
  // handler and the layout for the addresses, and the parser needs both of these and the numbering
  // header.
  const d3plot::HeaderParser header(root);
  const d3plot::FileHandler files(root, static_cast<std::uint64_t>(header.wordSize()));
  const d3plot::AddressHandler address(header);
  const d3plot::NARBSData narbs(root, address);
  const d3plot::MultiSolverParser parser(files, address, narbs.header());
  // The parser counts every block, one or two here, while empty() below depends only on whether
  // there is a surface among them.
  ASSERT_EQ(parser.size(), blocks.size());

  std::ostringstream listed;
  {
    // The output is destroyed at the end of this scope, so the last check also covers what its
    // destructor might write.
    app::MultiSolverExport output(parser);
    EXPECT_EQ(output.empty(), !withSurface);
    auto c = context(dir / "run", ExportMode::Temporal | ExportMode::SingleFile);
    (*c->partMap)[3] = {"Part3", 300};
    output.setContext(c);
    output.printOutputFiles(listed);
    // Without an exported state nothing is written, so nothing is listed.
    EXPECT_TRUE(output.writtenFiles().empty());
  }
  EXPECT_EQ(listed.str(), "");
  // Without an exported state no document is started.
  EXPECT_FALSE(fs::exists(dir / "run_bem.23.xdmf"));
}

INSTANTIATE_TEST_SUITE_P(Blocks, MultiSolverOutput, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "generic_and_surface" : "generic_only"; });

}  // namespace
