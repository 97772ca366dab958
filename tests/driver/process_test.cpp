// The conversion entry and body on small databases written by the test writer: refusals, range
// rules, export modes, the report, cancellation and the faults of the conversion body.
#include "driver/process.hpp"
#include "reader/base/diagnostics.hpp"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <mirovell/build_settings.hpp>

#include "tests/driver/output_check.hpp"
#include "tests/support/case_names.hpp"
#include "tests/support/d3plot_writer.hpp"
#include "tests/support/em_blocks.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using mirovell::test::D3plotDescription;
using mirovell::test::StateSink;
using mirovell::test::TempDir;

// Fixed strings for the annotation, so what a conversion is given does not vary with the machine,
// the user or the day the test runs.
app::AnnotationInfo testInfo() { return {"mirovell-test", "testhost", "tester", "today"}; }

// Shared middle part of the refusal messages. It begins with a blank because it is joined straight
// onto the full stop of the sentence before it; the tests add their own ending, which differs in
// punctuation between the two refusals.
const std::string contact = std::string(" Contact ") + mirovell::build::vendorContactEmail;

// The cube of the test writer (one solid, one beam, one shell; optionally one thick shell) with
// stresses on, three shell layers, no deletion table and `numStates` states whose words are
// wordValue(state, word).
struct Cube {
  bool thickShell = false;
  int64_t numStates = 4;
  // Bytes per word of the database: 4 for single precision, 8 for double.
  int wordSize = 4;
  bool ownFiles = false;  // every state in a family file of its own
  // Global words beyond the 6 + 7 per part that the layout explains. They lengthen NGLBV and so
  // push every later section of the state up by the same amount.
  int64_t extraGlobals = 0;
  bool numbering = false;  // a user numbering section (16-word header, no rigid bodies)
  bool surface = false;    // an electromagnetic boundary-element block (one quadrilateral of part 1)

  int64_t parts() const { return thickShell ? 4 : 3; }
  // Six words for the whole model and seven for each part: 27 for the three parts of the plain
  // cube, 34 with the thick shell's part, 30 for three parts and three extra words.
  int64_t NGLBV() const { return 6 + 7 * parts() + extraGlobals; }
  // Word 0 of a state is its time and the globals follow, so the nodal values of the plain cube
  // begin at word 1 + 27 = 28. The later offsets build on this one in file order: solid, thick
  // shell, beam, shell.
  int64_t nodalStart() const { return 1 + NGLBV(); }
  int64_t solidStart() const { return nodalStart() + 72; }
  int64_t thickShellStart() const { return solidStart() + 7; }
  // The thick shell's 22 words lie between solid and beam. Without a thick shell this equals
  // thickShellStart(), 107 in the plain cube, and that offset then names no data of its own.
  int64_t beamStart() const { return thickShellStart() + (thickShell ? 22 : 0); }
  int64_t shellStart() const { return beamStart() + 6; }
  // Length of a state without the boundary-element words: 146 for the plain cube (28 + 72 + 7 + 6
  // + 33), which is 584 bytes in single precision. description() adds the words of the surface
  // block on top.
  int64_t stateWords() const { return shellStart() + 33; }

  // Four surface nodes, one quadrilateral of part 1, the surface current (a vector) per node.
  static mirovell::test::EmBemBlock surfaceBlock() {
    mirovell::test::EmBemBlock b;
    b.sizePerComponent = 4;
    b.numBemParts = 1;
    b.userNodeNumbers = {1, 2, 3, 4};
    b.coordinates = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    b.elements = {1, 2, 3, 4, 1};
    b.ids = {1018};
    return b;
  }
  // Multiples of a quarter are exact in binary, so times can be compared for equality after a trip
  // through single precision, and they print briefly: state 3 gives 0.75.
  static double time(int64_t state) { return 0.25 * static_cast<double>(state); }
  // Exact in single precision: below 2^24.
  static double wordValue(int64_t state, int64_t word) {
    // The value names its own source: 3028 is word 28 of state 3. This stays unique while a state
    // has fewer than 1000 words; the largest state number used here, 399, gives values below
    // 400000.
    return word == 0 ? time(state) : static_cast<double>(state * 1000 + word);
  }

  // Builds the database for the writer from the flags above. The offsets the tests compute with
  // the methods of Cube hold only if this function writes the sections in the same order and with
  // the same lengths, so a change to one side needs the same change on the other.
  D3plotDescription description() const {
    D3plotDescription d =
        surface ? mirovell::test::cubeModelWithNumbering(wordSize) : mirovell::test::cubeModel(wordSize);
    if (thickShell) {
      // Eight node numbers, then the part number. The element reuses the cube's nodes 1 to 8, so
      // the nodal section keeps its 72 words and only the globals and the thick shell's own
      // section grow.
      d.thickShells = {1, 2, 3, 4, 5, 6, 7, 8, 4};
      d.control.NUMMATT = 1;
      d.control.NMMAT = 4;
      d.control.NV3DT = 22;
      d.titles.parts->push_back({4, "thick part"});
      mirovell::test::syncCounts(d);
    }
    if (numbering) {
      d.userNumbering = mirovell::test::userNumberingWords(mirovell::test::cubeUserNumbering());
      mirovell::test::syncCounts(d);
    }
    mirovell::test::setCubeResultSections(d);
    // Taken from the same helper that the offsets use, so the control word and the positions the
    // tests look up cannot drift apart. This is also where extraGlobals enters the database.
    d.control.NGLBV = NGLBV();
    d.numStates = numStates;
    // One entry puts the whole run of states into a single file; with ownFiles the list stays as
    // the model description came.
    if (!ownFiles) d.statesPerFile = {numStates};
    d.stateWords = stateWords();
    // The count is copied into the closure, because the description is often made from a temporary
    // Cube that is gone by the time the writer asks for the states.
    const int64_t words = stateWords();
    d.state = [words](int64_t index, StateSink& sink) {
      for (int64_t w = 0; w < words; ++w) sink.real(wordValue(index, w));
    };
    // The block's words follow the structural ones: the state function is wrapped so that it first
    // writes the plain words, and stateWords grows by the same number. Both must change together,
    // or the states written would not have the length the description declares.
    if (surface) {
      const mirovell::test::EmBemBlock block = surfaceBlock();
      mirovell::test::addEmBlocks(d, {block});
      const int64_t blockWords = mirovell::test::emStateWords(block);
      d.stateWords += blockWords;
      d.state = mirovell::test::withBlockWords(d.state, [blockWords](int64_t index) {
        std::vector<double> v(static_cast<std::size_t>(blockWords));
        // Block words have their own numbering, state * 100 + position in the block, so word 12 of
        // state 3 is 312. A mix-up with structural words, which count in thousands per state,
        // shows in the value.
        for (int64_t k = 0; k < blockWords; ++k) v[static_cast<std::size_t>(k)] = static_cast<double>(index * 100 + k);
        return v;
      });
    }
    return d;
  }
};

// One database and one output folder in a temporary directory, with the arguments and the report
// of the runs made on them. Tests change args between construction and process().
struct Conversion {
  TempDir dir{"process"};
  fs::path root;
  fs::path out;
  app::ConverterArguments args;
  std::ostringstream report;

  // The database goes to "db" and the output to "out", so outputFiles() sees no input files and an
  // empty set really means that the conversion wrote nothing.
  explicit Conversion(const D3plotDescription& d) {
    fs::create_directories(dir / "db");
    fs::create_directories(dir / "out");
    root = mirovell::test::writeD3plot(dir / "db", d).root();
    out = dir / "out";
    args.d3plotname = root;
    args.outbasename = out / "run";
  }
  // The report stream is not cleared between calls: a test that converts twice must empty it
  // itself if it wants the text of the second run alone.
  uint64_t process() { return app::process(root, testInfo(), args, report); }
  uint64_t process(const std::atomic<bool>& cancel) { return app::process(root, testInfo(), args, report, cancel); }
  // A set, so comparisons do not depend on the order in which the file system lists the folder.
  // Directories are listed too, as the iterator does not tell them apart.
  std::set<std::string> outputFiles() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
    return names;
  }
  // Documents are named after the output base and the grid id: "run.13.xdmf" holds the beams,
  // "run.23.xdmf" the shells, "run.33.xdmf" the solids together with thick shells, and
  // "run.03.xdmf" the particles.
  outcheck::Document document(const std::string& gridId) const { return outcheck::parseXdmf(out / ("run." + gridId + ".xdmf")); }
};

// Gives the message of the exception, or mirovell::test::noError when the run went through, so a
// comparison with an expected message also fails for a run that should have been refused and was
// not.
std::string errorOf(Conversion& run) {
  return mirovell::test::errorOf([&] { run.process(); });
}

// Follows each reference of each step into its HDF5 file and compares element count and number
// type with what the document declares. A document can be well-formed and still point at nothing;
// this finds it. A failed ASSERT leaves only this helper, and the calling test goes on.
void expectAllItemsResolve(const fs::path& dir, const outcheck::Document& doc) {
  for (const auto& step : doc.steps) {
    std::vector<const outcheck::Item*> items{&step.topology, &step.geometry};
    for (const auto& a : step.attributes) items.push_back(&a.item);
    for (const outcheck::Item* item : items) {
      outcheck::Resolved r;
      ASSERT_NO_THROW(r = outcheck::resolve(dir, item->ref)) << item->ref;
      EXPECT_EQ(r.count, item->count()) << item->ref;
      EXPECT_EQ(outcheck::typeMismatch(*item, r), "") << item->ref;
    }
  }
}

// Throws for a missing field instead of returning an empty vector, so the test ends with the
// field's name and not with an access to an element that is not there.
std::vector<double> fieldAt(const Conversion& run, const outcheck::Step& step, const std::string& name) {
  const outcheck::Attribute* a = step.find(name);
  if (a == nullptr) throw std::runtime_error("no field " + name);
  return outcheck::read<double>(run.out, a->item.ref);
}

std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines a run that stops early adds to its report, from "Conversion stopped:" on.
std::vector<std::string> stopLines(const std::string& report) {
  // The newline before "Conversion stopped:" is not part of the result, and getline yields no
  // empty last entry for the newline that ends the report. A report without a stop gives an empty
  // list.
  std::vector<std::string> lines;
  const auto at = report.find("Conversion stopped: ");
  if (at == std::string::npos) return lines;
  std::istringstream in(report.substr(at));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// --- entry ---------------------------------------------------------------------------------

TEST(Process, RefusesAnotherFileTypeBeforeTheHeaderPrint) {
  D3plotDescription d = Cube{}.description();
  d.control.INUM = 5;
  Conversion run(d);
  // Verbose asks for the header print. Its absence below therefore shows that the file type is
  // checked first, and not merely that nobody asked for the print.
  run.args.verbose = true;
  EXPECT_EQ(errorOf(run), "Input (INUM = 5) is not a valid d3plot file." + contact + " for further information. (in '" +
                              run.root.string() + "', " + std::to_string(fs::file_size(run.root)) + " bytes)");
  EXPECT_EQ(run.report.str().find("H E A D E R"), std::string::npos);
  EXPECT_TRUE(run.outputFiles().empty());
}

TEST(Process, RefusesTwoDimensionalModelAfterTheHeaderPrint) {
  D3plotDescription d = Cube{}.description();
  d.control.NDIM = 2;
  Conversion run(d);
  run.args.verbose = true;
  EXPECT_EQ(errorOf(run), "process::Dim=2 is currently not supported." + contact + " for further information! (in '" +
                              run.root.string() + "', " + std::to_string(fs::file_size(run.root)) + " bytes)");
  // rfind with position 0 can match only at the very start, so this tests that the report begins
  // with the header and that nothing was printed before it.
  EXPECT_EQ(run.report.str().rfind("H E A D E R   D A T A\n---------------------\n", 0), 0u) << run.report.str();
  EXPECT_TRUE(run.outputFiles().empty());
}

TEST(Process, DryRunCountsStatesAndWritesNothing) {
  Conversion run(Cube{}.description());
  // All three range arguments below would be refused in a real run: begin 7 lies past the four
  // states and after end 3, and an increment of 0 is below the minimum of 1.
  run.args.dry = true;
  run.args.beginStep = 7;  // the range rules do not run on a dry run
  run.args.endStep = 3;
  run.args.incrementStep = 0;
  EXPECT_EQ(run.process(), 4u);
  EXPECT_TRUE(run.outputFiles().empty());
  const std::string text = run.report.str();
  // The closing line has 22 characters with its two newlines, so this compares the end of the
  // report. For a shorter report the subtraction wraps and substr throws, which fails the test as
  // well.
  EXPECT_EQ(text.substr(text.size() - 22), "\nNo output generated!\n");
  std::ostringstream quoted;
  quoted << run.root;  // the standard path inserter: in double quotes
  EXPECT_NE(text.find("LS-DYNA files: \n  -- " + quoted.str() + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("LS-DYNA file information: \n  -- Title:         mirovell test database\n"
                      "  -- Version:       R14\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  -- Format:        single precision\n\n"), std::string::npos);
}

TEST(Process, ReportListsTheFamilyInItsOrderQuoted) {
  Cube cube;
  cube.ownFiles = true;  // the root and d3plot01 .. d3plot04
  Conversion run(cube.description());
  run.args.dry = true;
  ASSERT_EQ(run.process(), 4u);
  std::string expected = "LS-DYNA files: \n";
  // The root file carries no state of its own here, yet it heads the list; the numbered files
  // follow in ascending order.
  for (const char* name : {"d3plot", "d3plot01", "d3plot02", "d3plot03", "d3plot04"}) {
    std::ostringstream quoted;
    quoted << run.root.parent_path() / name;
    expected += "  -- " + quoted.str() + "\n";
  }
  expected += "\nLS-DYNA file information: \n";
  EXPECT_NE(run.report.str().find(expected), std::string::npos) << run.report.str();
}

TEST(Process, FirstFormNeverCancelsAndReturnsTheStateCount) {
  Conversion run(Cube{}.description());
  EXPECT_EQ(run.process(), 4u);
  // Counts the open HDF5 files, datasets, groups, types and attributes of the whole process. A
  // handle that the conversion forgot would make this non-zero and could keep its file open.
  EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0);
}

TEST(Process, SetFlagStopsBeforeAnyOutputButNotADryRun) {
  // Raised before the run begins. The dry run still returns its 4 states, while the real run stops
  // after the file list has been reported and before a file is made.
  const std::atomic<bool> cancel{true};
  {
    Conversion run(Cube{}.description());
    run.args.dry = true;
    EXPECT_EQ(run.process(cancel), 4u);
  }
  Conversion run(Cube{}.description());
  run.args.verbose = true;
  // Written as a try block instead of errorOf(), because only std::runtime_error is caught here:
  // another exception type leaves the test body and fails the test, so the type is tested along
  // with the text.
  try {
    run.process(cancel);
    ADD_FAILURE() << "not cancelled";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cancelled");
  }
  EXPECT_TRUE(run.outputFiles().empty());
  EXPECT_NE(run.report.str().find("LS-DYNA files: "), std::string::npos);
  // The report ends as that of a run stopped later does, with no file written.
  const std::string text = run.report.str();
  // Compares everything from the stop line to the end, so extra lines after the empty file list
  // would fail too. If the stop line is missing, substr gets npos and throws, which also fails the
  // test. The 3 documents are those of beams, shells and solids.
  EXPECT_EQ(text.substr(text.find("\nConversion stopped: ")),
            "\nConversion stopped: Cancelled\n  -- documents completed: 0 of 3\nOutput written to: \n")
      << text;
}

// A report stream that sets the cancellation flag once a text has been written to it.
class CancelOn : public std::stringbuf {
 public:
  CancelOn(std::string text, std::atomic<bool>& flag) : text_(std::move(text)), flag_(flag) {}

 protected:
  // Runs when the stream is flushed, not at each write. The whole text collected so far is
  // searched, so the flag rises at the first flush after the text is complete, even if it was
  // written in pieces. Returning 0 reports success; -1 would put the stream into a failed state.
  int sync() override {
    if (str().find(text_) != std::string::npos) flag_ = true;
    return 0;
  }

 private:
  std::string text_;
  // A reference, so the flag must outlive the buffer. The tests declare the flag first for that
  // reason.
  std::atomic<bool>& flag_;
};

TEST(Process, FlagSetAfterTheReportStopsBeforeTheFirstGrid) {
  Cube cube;
  // The trigger text belongs to the part of the report that deals with the numbering lists. If the
  // text were not reported, the flag would stay down, the run would finish and the failure below
  // would be recorded.
  cube.numbering = true;
  Conversion run(cube.description());
  std::atomic<bool> cancel{false};
  CancelOn buffer("Additional ASCII Data: ", cancel);
  std::ostream report(&buffer);
  try {
    // Called directly and not through run.process(), because the report has to go to the stream
    // with the watching buffer; run.report stays empty.
    app::process(run.root, testInfo(), run.args, report, cancel);
    ADD_FAILURE() << "not cancelled";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cancelled");
  }
  // An HDF5 file may already exist at this point, but no grid has been begun, so there must be no
  // document.
  for (const std::string& name : run.outputFiles()) EXPECT_NE(fs::path(name).extension(), ".xdmf") << name;
  EXPECT_EQ(buffer.str().find("State information:"), std::string::npos);
  // The report ends with the stop lines and the files written (the HDF5 file of the numbering
  // lists, when it was begun).
  std::vector<std::string> expected{"Conversion stopped: Cancelled", "  -- documents completed: 0 of 3",
                                    "Output written to: "};
  // The file names depend on how far the run came, so the expected list is built from what is on
  // disk. The test thus checks that the report and the folder agree.
  for (const std::string& name : run.outputFiles()) expected.push_back("  -- " + (run.out / name).string());
  EXPECT_EQ(stopLines(buffer.str()), expected) << buffer.str();
}

class FlagSetWhileReading : public ::testing::TestWithParam<const char*> {};

// The flag raised while the database is read (as a signal in the first moments of a run raises
// it) stops the run before any output, and the report ends as that of any stopped run.
TEST_P(FlagSetWhileReading, StopsBeforeAnyOutputAndEndsTheReport) {
  Cube cube;
  cube.numbering = true;
  Conversion run(cube.description());
  // An earlier run's output of the base stays whole.
  std::ofstream(run.out / "run.33.xdmf") << "earlier";
  std::atomic<bool> cancel{false};
  CancelOn buffer(GetParam(), cancel);
  std::ostream report(&buffer);
  EXPECT_EQ(mirovell::test::errorOf([&] { app::process(run.root, testInfo(), run.args, report, cancel); }),
            "Cancelled");
  // The run writes nothing of its own and does not touch the old document either: clearing away
  // earlier output must wait until the new run has written a file.
  EXPECT_EQ(run.outputFiles(), std::set<std::string>{"run.33.xdmf"});
  EXPECT_EQ(fileText(run.out / "run.33.xdmf"), "earlier");
  const std::string text = buffer.str();
  ASSERT_NE(text.find(GetParam()), std::string::npos);
  // The trigger was printed, but the later section on the numbering lists was not, so the stop
  // came between the two and not at some later check.
  EXPECT_EQ(text.substr(text.find(GetParam())).find("Additional ASCII Data: "), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.find("\nConversion stopped: ")),
            "\nConversion stopped: Cancelled\n  -- documents completed: 0 of 3\nOutput written to: \n")
      << text;
}

// Three report texts in the order in which they appear, so the flag is raised at three successive
// moments of the opening phase.
INSTANTIATE_TEST_SUITE_P(Process, FlagSetWhileReading,
                         ::testing::Values("LS-DYNA files: ", "LS-DYNA file information: ", "  -- Format:  "),
                         mirovell::test::CaseNames{});

TEST(Process, FlagSetDuringTheStatesLeavesCompleteDocuments) {
  Cube cube;
  // Enough states that the polling thread has a chance to see a few finished steps while the
  // conversion is still running.
  cube.numStates = 400;
  Conversion run(cube.description());
  std::atomic<bool> cancel{false};
  std::string error = "no error";
  // The conversion runs in its own thread so that the flag is raised from outside while states are
  // being written. The string error is written by this thread and must not be read before join(),
  // which also makes the write visible to the test.
  std::thread worker([&] {
    try {
      run.process(cancel);
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  // Set the flag once the first grid's document holds a few finished steps.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const fs::path doc = run.out / "run.13.xdmf";
  // Polls until three closed grids are seen or a minute has passed. A file that does not exist yet
  // reads as empty text and counts as zero. If the time runs out the flag stays down, the
  // conversion finishes and the test is skipped instead of hanging.
  while (!cancel && std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(doc);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t closed = 0;
    // A step's grid ends with "</Grid>"; the step being written may still be left out.
    for (std::size_t at = text.find("</Grid>"); at != std::string::npos; at = text.find("</Grid>", at + 1)) ++closed;
    if (closed >= 3) cancel = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  // How the two threads interleave is not under the test's control, so a conversion that was too
  // quick is no failure. The cases that stop at an exact state are tested through the progress
  // sink further down.
  if (error == "no error") GTEST_SKIP() << "the conversion finished before the flag was set";
  EXPECT_EQ(error, "Cancelled");
  EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0);
  // Every document written so far is complete, whichever grid the flag stopped.
  std::size_t steps = 0;
  for (const char* id : {"13", "23", "33"}) {
    // Grids that the run did not reach have no document, and which ones these are depends on the
    // moment of the stop.
    if (!fs::exists(run.out / ("run." + std::string(id) + ".xdmf"))) continue;
    outcheck::Document document;
    ASSERT_NO_THROW(document = run.document(id)) << id;
    expectAllItemsResolve(run.out, document);
    steps += document.steps.size();
  }
  EXPECT_GE(steps, 3u);
  // Three grids of 400 steps would be 1200. Fewer proves that the run was really cut short.
  EXPECT_LT(steps, 3u * 400u);
  EXPECT_EQ(run.report.str().find("State information:"), std::string::npos);
}

// Sets the cancellation flag, or runs an action, once the export reports `units` state indices done.
struct AtProgress : kvbase::utility::Diagnostics {
  // In the initializer list the names in parentheses are the parameters, so the passed function is
  // moved into the member of the same name.
  AtProgress(uint64_t units, std::function<void()> action) : units(units), action(std::move(action)) {}
  void warning(const std::string& text) override { warnings.push_back(text); }
  // Compares for equality, so the action fires at one count, not from there on. The export reports
  // 0 before its first state, which lets units = 0 act ahead of all output. The action runs inside
  // the call, before the exporter gets control back.
  void progress(uint64_t done, uint64_t /*total*/) override {
    if (done == units) action();
  }
  std::vector<std::string> warnings;
  uint64_t units;
  std::function<void()> action;
};

// Count, completed documents and steps belong together: with 6 states per grid, 9 units are one
// whole grid and 3 steps of the second, so completed is 1, stoppedIn is "23" and written is 3.
struct StopCase {
  const char* name;
  uint64_t units;          // state indices done when the flag is set (6 per grid: 13, 23, 33)
  std::size_t completed;   // documents completed
  const char* stoppedIn;   // grid id of the document cut short, "" when the stop fell between grids
  uint64_t written;        // its steps
  bool split = false;      // one HDF5 file per step
};

class CancelledAt : public ::testing::TestWithParam<StopCase> {};

// The flag is set from the progress sink, so the stop falls at a known state: every document is
// well-formed, lists the steps written in full and no other, and the report says where it stopped.
TEST_P(CancelledAt, LeavesCompleteDocumentsAndReportsWhereItStopped) {
  const StopCase& c = GetParam();
  Cube cube;
  cube.numStates = 6;
  Conversion run(cube.description());
  run.args.split = c.split;
  std::atomic<bool> cancel{false};
  // Raising the flag from within the export takes timing out of the test: the run finds it set at
  // its next check, after exactly c.units indices.
  AtProgress sink(c.units, [&] { cancel = true; });
  EXPECT_EQ(mirovell::test::errorOf([&] { app::process(run.root, testInfo(), run.args, run.report, cancel, sink); }),
            "Cancelled");
  EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0);

  const char* ids[] = {"13", "23", "33"};
  for (std::size_t g = 0; g < 3; ++g) {
    const fs::path file = run.out / ("run." + std::string(ids[g]) + ".xdmf");
    // The conversion to std::string makes this a comparison of text; two char pointers would be
    // compared by address. The empty id of a stop between grids matches none of the three.
    const bool cut = ids[g] == std::string(c.stoppedIn);
    // A grid that is neither finished nor the one cut short was not begun, so not even an empty
    // document may exist for it.
    if (g >= c.completed && !cut) {
      EXPECT_FALSE(fs::exists(file)) << file;
      continue;
    }
    outcheck::Document doc;
    ASSERT_NO_THROW(doc = run.document(ids[g])) << file;
    expectAllItemsResolve(run.out, doc);
    ASSERT_EQ(doc.steps.size(), cut ? c.written : 6u) << file;
    for (std::size_t k = 0; k < doc.steps.size(); ++k) EXPECT_EQ(doc.steps[k].time, Cube::time(int64_t(k))) << k;
  }

  std::vector<std::string> expected{"Conversion stopped: Cancelled",
                                    "  -- documents completed: " + std::to_string(c.completed) + " of 3"};
  // True when the id is not empty. A stop between two grids has no document cut short, and the
  // three lines on where it stopped are left out of the report.
  if (*c.stoppedIn) {
    expected.push_back("  -- stopped in:          " + (run.out / ("run." + std::string(c.stoppedIn) + ".xdmf")).string());
    expected.push_back("  -- states written:      " + std::to_string(c.written) + " of 6");
    std::ostringstream last;
    // The line gives the index of the last state, one less than the count: 3 written steps read "2
    // (time 0.5)". The subtraction is unsigned, which is why zero steps need their own word.
    if (c.written == 0)
      last << "none";
    else
      last << c.written - 1 << " (time " << Cube::time(int64_t(c.written - 1)) << ")";
    expected.push_back("  -- last state written:  " + last.str());
  }
  // Then the files the run wrote, as a finished run lists them: every file of the fresh output
  // folder, the documents first.
  expected.push_back("Output written to: ");
  std::vector<std::string> files;
  for (const char* id : {"13", "23", "33"})
    if (fs::exists(run.out / ("run." + std::string(id) + ".xdmf")))
      files.push_back("  -- " + (run.out / ("run." + std::string(id) + ".xdmf")).string());
  const std::size_t documents = files.size();
  for (const std::string& name : run.outputFiles())
    if (fs::path(name).extension() == ".h5") files.push_back("  -- " + (run.out / name).string());
  // A document refers to data in HDF5 files, so where there is a document at least one such file
  // must be listed as well.
  if (documents > 0) ASSERT_GT(files.size(), documents);
  std::vector<std::string> lines = stopLines(run.report.str());
  ASSERT_GE(lines.size(), expected.size()) << run.report.str();
  // Only the HDF5 names at the end are sorted, to match the sorted set they are compared with. The
  // lines before them, with the documents in grid order, must already be in the right order in the
  // report.
  std::sort(lines.begin() + static_cast<std::ptrdiff_t>(expected.size() + documents), lines.end());
  expected.insert(expected.end(), files.begin(), files.end());
  EXPECT_EQ(lines, expected) << run.report.str();
  EXPECT_EQ(run.report.str().find("State information:"), std::string::npos);
}

// With 6 states a grid ends at 6, 12 and 18 units. The counts 0 and 6 fall on a boundary, so no
// document is cut short; 2, 9 and 17 fall inside a grid, 17 being 12 + 5. The last case repeats 9
// with one file per step.
INSTANTIATE_TEST_SUITE_P(Process, CancelledAt,
                         ::testing::Values(StopCase{"before_the_first_grid", 0, 0, "", 0},
                                           StopCase{"in_the_first_grid", 2, 0, "13", 2},
                                           StopCase{"between_two_grids", 6, 1, "", 0},
                                           StopCase{"in_the_second_grid", 9, 1, "23", 3},
                                           StopCase{"before_the_last_state", 17, 2, "33", 5},
                                           StopCase{"in_the_second_grid_split", 9, 1, "23", 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stopped run into the base of an earlier, complete run: once it has written a file, the earlier
// run's documents would point into an HDF5 file that no longer holds their steps, so they go and
// the report names them; a run stopped before writing anything leaves the earlier output whole.
TEST(Process, AStoppedRerunLeavesNoDocumentOfTheEarlierRun) {
  Cube cube;
  cube.numStates = 6;
  // Zero units stops the second run before it writes anything, two units stops it inside the first
  // grid. These are the two sides of the rule on when earlier output may be removed.
  for (const uint64_t units : {uint64_t{0}, uint64_t{2}}) {
    Conversion run(cube.description());
    run.process();
    const std::set<std::string> earlier = run.outputFiles();
    ASSERT_EQ(earlier, (std::set<std::string>{"run.13.xdmf", "run.23.xdmf", "run.33.xdmf", "run.h5"}));
    const std::string earlierSolids = fileText(run.out / "run.33.xdmf");
    // Empties the text of the complete first run, so the stop lines are looked for in the report
    // of the second run alone.
    run.report.str("");
    std::atomic<bool> cancel{false};
    AtProgress sink(units, [&] { cancel = true; });
    EXPECT_EQ(mirovell::test::errorOf([&] { app::process(run.root, testInfo(), run.args, run.report, cancel, sink); }),
              "Cancelled");
    const std::vector<std::string> lines = stopLines(run.report.str());
    if (units == 0) {
      EXPECT_EQ(run.outputFiles(), earlier) << units;
      EXPECT_EQ(fileText(run.out / "run.33.xdmf"), earlierSolids);
      EXPECT_EQ(lines, (std::vector<std::string>{"Conversion stopped: Cancelled", "  -- documents completed: 0 of 3",
                                                 "Output written to: "}));
      continue;
    }
    // The document of the first grid has been written anew with its two steps. Those of the two
    // grids not reached came from the earlier run and are gone, since run.h5 no longer holds their
    // data.
    EXPECT_EQ(run.outputFiles(), (std::set<std::string>{"run.13.xdmf", "run.h5"})) << units;
    const outcheck::Document doc = run.document("13");
    EXPECT_EQ(doc.steps.size(), 2u);
    expectAllItemsResolve(run.out, doc);
    // One line for the stop, one for the documents, three on the cut document, then a heading with
    // the two files written and a heading with the two files removed: 11.
    ASSERT_EQ(lines.size(), 11u) << run.report.str();
    EXPECT_EQ(lines[5], "Output written to: ");
    EXPECT_EQ(lines[6], "  -- " + (run.out / "run.13.xdmf").string());
    EXPECT_EQ(lines[7], "  -- " + (run.out / "run.h5").string());
    EXPECT_EQ(lines[8], "Removed from an earlier run: ");
    EXPECT_EQ(lines[9], "  -- " + (run.out / "run.23.xdmf").string());
    EXPECT_EQ(lines[10], "  -- " + (run.out / "run.33.xdmf").string());
  }
}

// Any error after output has begun ends the documents in the same way: a family file that is cut
// after the state index was built fails the read of its state.
TEST(Process, AFailedStateLeavesCompleteDocumentsAndReportsWhereItStopped) {
  Cube cube;
  cube.numStates = 6;
  // Each state needs its own file here, so that cutting one file damages a single state and leaves
  // those before it readable.
  cube.ownFiles = true;
  Conversion run(cube.description());
  // This flag stays false. The form of process() that takes a sink also wants a flag, and the stop
  // in this test must come from the read error alone.
  std::atomic<bool> never{false};
  // State k is in family file k + 1. States are read one ahead of the export: the file of state 4
  // is cut before its read begins.
  const fs::path stateFour = run.root.string() + "05";
  ASSERT_TRUE(fs::exists(stateFour));
  // 16 bytes are four words of a state that needs 146, so the read cannot succeed. At two units
  // states 2 and 3 are still to be written, which is why four steps end up in the document and not
  // two.
  AtProgress sink(2, [&] { fs::resize_file(stateFour, 16); });
  const std::string error =
      mirovell::test::errorOf([&] { app::process(run.root, testInfo(), run.args, run.report, never, sink); });
  EXPECT_NE(error.find(stateFour.filename().string()), std::string::npos) << error;
  EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0);
  outcheck::Document doc;
  ASSERT_NO_THROW(doc = run.document("13"));
  expectAllItemsResolve(run.out, doc);
  EXPECT_EQ(doc.steps.size(), 4u);
  EXPECT_FALSE(fs::exists(run.out / "run.23.xdmf"));
  const std::vector<std::string> lines = stopLines(run.report.str());
  ASSERT_EQ(lines.size(), 8u) << run.report.str();
  // The first report line repeats the message of the exception that the caller receives, so the
  // reason can be found in either place.
  EXPECT_EQ(lines[0], "Conversion stopped: " + error);
  EXPECT_EQ(lines[3], "  -- states written:      4 of 6");
  EXPECT_EQ(lines[4], "  -- last state written:  3 (time 0.75)");
  EXPECT_EQ(lines[5], "Output written to: ");
  EXPECT_EQ(lines[6], "  -- " + (run.out / "run.13.xdmf").string());
  EXPECT_EQ(lines[7], "  -- " + (run.out / "run.h5").string());
}

// --- range rules and export modes ----------------------------------------------------------

struct RangeCase {
  const char* name;
  // A timeStep of -1 means that the range counts; 0 or more selects that single state. An end of
  // -1 means the last state.
  int32_t begin, end, stride, timeStep;
  bool split;
  const char* error;  // nullptr: converted
  // The state indices expected in the documents, empty for the refused cases. The position in this
  // list is the step number in the document, the value is the state it must come from.
  std::vector<uint64_t> steps;
  const char* rangeRow;  // nullptr: no range row
  const char* h5Suffix;  // ".h5": one file; "_d3plot_stp": one file per exported step
};

class RangeRules : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeRules, SelectStepsAndMode) {
  const RangeCase& c = GetParam();
  Cube cube;
  cube.numStates = 10;
  Conversion run(cube.description());
  run.args.beginStep = c.begin;
  run.args.endStep = c.end;
  run.args.incrementStep = c.stride;
  run.args.timeStep = c.timeStep;
  run.args.split = c.split;
  if (c.error != nullptr) {
    EXPECT_EQ(errorOf(run), c.error);
    EXPECT_TRUE(run.outputFiles().empty()) << "output written before the refusal";
    return;
  }
  // The return value is the number of states in the database and not of those exported: the case
  // with stride 4 writes 3 steps and still returns 10. The exported number appears in the report,
  // which is checked next.
  ASSERT_EQ(run.process(), 10u);
  const std::string text = run.report.str();
  EXPECT_NE(text.find("  -- actual no. of states found: " + std::to_string(c.steps.size()) + "\n"), std::string::npos)
      << text;
  if (c.rangeRow != nullptr)
    EXPECT_NE(text.find(std::string("  -- state range: [") + c.rangeRow + "]\n"), std::string::npos) << text;
  else
    EXPECT_EQ(text.find("state range"), std::string::npos);
  // An end past the last state is clamped, and the report says so right after the range.
  if (c.end > 9 && c.timeStep < 0)
    EXPECT_NE(text.find(std::string("  -- state range: [") + c.rangeRow + "]\n  -- end step " + std::to_string(c.end) +
                        " is past the last state: the range ends at state 9\n"),
              std::string::npos)
        << text;
  else
    EXPECT_EQ(text.find("is past the last state"), std::string::npos) << text;
  // The report names each HDF5 file written.
  if (std::string(c.h5Suffix) == ".h5") {
    EXPECT_NE(text.find("\n  -- " + (run.out / "run.h5").string() + "\n"), std::string::npos) << text;
  } else {
    for (uint64_t s : c.steps)
      EXPECT_NE(text.find("\n  -- " + (run.out / ("run_d3plot_stp" + std::to_string(s) + ".h5")).string() + "\n"),
                std::string::npos)
          << text;
    // The files must be listed one by one under their real names, not as one pattern standing for
    // the whole series.
    EXPECT_EQ(text.find("_step["), std::string::npos) << text;
  }
  // Grids in order: beams, shells, solids.
  EXPECT_NE(text.find("Output written to: \n  -- " + (run.out / "run.13.xdmf").string() + "\n  -- " +
                      (run.out / "run.23.xdmf").string() + "\n  -- " + (run.out / "run.33.xdmf").string() + "\n"),
            std::string::npos)
      << text;

  for (const char* id : {"13", "23", "33"}) {
    const outcheck::Document doc = run.document(id);
    ASSERT_EQ(doc.steps.size(), c.steps.size());
    // A range gives a document with a time axis even if only one state is left, as in the case
    // "9:9". A state asked for by its index gives a static one, where the time is not looked at.
    EXPECT_EQ(doc.temporal, c.rangeRow != nullptr);
    expectAllItemsResolve(run.out, doc);
    for (std::size_t k = 0; k < c.steps.size(); ++k) {
      const uint64_t s = c.steps[k];
      if (doc.temporal) {
        EXPECT_DOUBLE_EQ(*doc.steps[k].time, Cube::time(static_cast<int64_t>(s)));
      }
      const auto t = fieldAt(run, doc.steps[k], "DeformedState");
      // An ASSERT, because the next check reads the first element. That element is word 28 of the
      // state, so step k = 1 of the stride-4 case must show 4028 and not 1028.
      ASSERT_FALSE(t.empty());
      // The beam grid holds nodes 1 and 2, the others start at node 1 as well.
      EXPECT_EQ(t[0], Cube::wordValue(static_cast<int64_t>(s), Cube{}.nodalStart()));
    }
  }
  if (std::string(c.h5Suffix) != ".h5") {
    for (uint64_t s : c.steps) EXPECT_TRUE(fs::exists(run.out / ("run_d3plot_stp" + std::to_string(s) + ".h5")));
  } else {
    EXPECT_TRUE(fs::exists(run.out / "run.h5"));
  }
}

const std::string noStride = "Inconsistent input: increment(=";

// The range row shows begin and end, with the stride between them when it is not 1: "0:9", but
// "0:4:9". The end is the one asked for after clamping, not the last state hit, so end 9 with
// stride 5 reads "0:5:9" though state 5 is the last. A single time step goes into one plain HDF5
// file even when split is set.
INSTANTIATE_TEST_SUITE_P(
    Process, RangeRules,
    ::testing::Values(
        RangeCase{"all", 0, -1, 1, -1, false, nullptr, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "0:9", ".h5"},
        RangeCase{"split", 0, -1, 1, -1, true, nullptr, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "0:9", "_d3plot_stp"},
        RangeCase{"clamped_end", 2, 100, 1, -1, false, nullptr, {2, 3, 4, 5, 6, 7, 8, 9}, "2:9", ".h5"},
        RangeCase{"begin_beyond", 12, -1, 1, -1, false,
                  "Given begin step(12) is past the last state: the database holds 10 time steps (0 to 9). Abort!", {},
                  nullptr, ""},
        RangeCase{"begin_at_count", 10, 20, 1, -1, false,
                  "Given begin step(10) is past the last state: the database holds 10 time steps (0 to 9). Abort!", {},
                  nullptr, ""},
        RangeCase{"begin_last", 9, -1, 1, -1, false, nullptr, {9}, "9:9", ".h5"},
        RangeCase{"end_last", 0, 9, 5, -1, false, nullptr, {0, 5}, "0:5:9", ".h5"},
        RangeCase{"stride4", 0, -1, 4, -1, false, nullptr, {0, 4, 8}, "0:4:9", ".h5"},
        RangeCase{"stride3_from1", 1, 8, 3, -1, true, nullptr, {1, 4, 7}, "1:3:8", "_d3plot_stp"},
        RangeCase{"time_step_0", 0, -1, 1, 0, true, nullptr, {0}, nullptr, ".h5"},
        RangeCase{"time_step_after_begin", 0, -1, 1, 6, false, nullptr, {6}, nullptr, ".h5"},
        RangeCase{"begin_after_end", 7, 3, 1, -1, false, "Inconsistent input: t0 > tend. Abort!", {}, nullptr, ""},
        RangeCase{"time_step_too_large", 0, -1, 1, 10, false,
                  "Given time step(10) is greater than no. of detected time steps(10). Abort!", {}, nullptr, ""},
        RangeCase{"stride0", 0, -1, 0, -1, false, "Inconsistent input: increment(=0) must be at least 1. Abort!", {},
                  nullptr, ""},
        RangeCase{"stride_negative", 0, -1, -2, -1, false,
                  "Inconsistent input: increment(=-2) must be at least 1. Abort!", {}, nullptr, ""}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// The part fields and beam properties of a grid's first step, by name.
std::map<std::string, std::vector<double>> staticFields(const Conversion& run, const outcheck::Step& step) {
  // Keyed by name, so two steps can be compared as a whole, names and values together, whatever
  // order the documents list their fields in.
  std::map<std::string, std::vector<double>> fields;
  for (const auto& a : step.attributes)
    if (a.name.rfind("Part", 0) == 0 || a.name.rfind("BEAM_", 0) == 0)
      fields[a.name] = outcheck::read<double>(run.out, a.item.ref);
  return fields;
}

TEST(Process, SingleStateDatabaseIsStaticWithTheRangesStaticFields) {
  Cube cube;
  cube.numStates = 1;
  Conversion run(cube.description());
  // Split is asked for on purpose: with a single state it has no effect, and the output is still
  // one file named after the base, without a step number.
  run.args.split = true;
  ASSERT_EQ(run.process(), 1u);
  const std::string text = run.report.str();
  EXPECT_NE(text.find("  -- actual no. of states found: 1\n"), std::string::npos);
  EXPECT_EQ(text.find("state range"), std::string::npos);
  EXPECT_NE(text.find((run.out / "run").string() + ".h5\n"), std::string::npos);
  const outcheck::Document doc = run.document("33");
  EXPECT_FALSE(doc.temporal);
  ASSERT_EQ(doc.steps.size(), 1u);
  ASSERT_NE(doc.steps[0].find("PartID"), nullptr);
  EXPECT_EQ(fieldAt(run, doc.steps[0], "PartID"), std::vector<double>{1.0});
  expectAllItemsResolve(run.out, doc);
}

// A single state, of a one-state database or asked for by its index, holds the same part fields
// and beam properties as the first step of the range, as values of its own.
struct SingleCase {
  const char* name;
  int64_t numStates;
  int32_t timeStep;
};
class ProcessSingleState : public ::testing::TestWithParam<SingleCase> {};

TEST_P(ProcessSingleState, WritesTheStaticFieldsOfTheRange) {
  Cube cube;
  cube.numStates = 4;
  // The reference: an ordinary range over four states, whose first step holds the part fields and
  // beam properties that the single state must reproduce.
  Conversion range(cube.description());
  ASSERT_EQ(range.process(), 4u);
  cube.numStates = GetParam().numStates;
  Conversion single(cube.description());
  single.args.timeStep = GetParam().timeStep;
  // For the time-step cases this is 4 although one state is written, since the return value counts
  // the states of the database.
  ASSERT_EQ(single.process(), static_cast<uint64_t>(GetParam().numStates));
  struct Grid {
    const char* id;
    double part;
    bool beams;
  };
  // The part number each grid's only element belongs to: the solid is part 1, the beam part 2, the
  // shell part 3.
  for (const Grid g : {Grid{"33", 1, false}, Grid{"13", 2, true}, Grid{"23", 3, false}}) {
    SCOPED_TRACE(g.id);
    const outcheck::Document doc = single.document(g.id);
    EXPECT_FALSE(doc.temporal);
    ASSERT_EQ(doc.steps.size(), 1u);
    expectAllItemsResolve(single.out, doc);
    const auto fields = staticFields(single, doc.steps[0]);
    EXPECT_EQ(fields, staticFields(range, range.document(g.id).steps[0]));
    ASSERT_EQ(fields.count("PartID"), 1u);
    EXPECT_EQ(fields.at("PartID"), std::vector<double>{g.part});
    EXPECT_EQ(fields.count("BEAM_length"), g.beams ? 1u : 0u);
    EXPECT_EQ(fields.size(), g.beams ? 8u : 2u);  // PartID, one part indicator, six beam properties
    for (const auto& a : doc.steps[0].attributes) {
      if (fields.count(a.name) == 0) continue;
      const auto [file, path] = outcheck::splitRef(single.out, a.item.ref);
      // A hard link means that the values are stored under this step. A soft link would lead to
      // the group of another state, which a run exporting a single state does not write.
      EXPECT_EQ(outcheck::linkType(file, path), H5L_TYPE_HARD) << a.name << " is a link";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Process, ProcessSingleState,
                         ::testing::Values(SingleCase{"one_state_database", 1, -1},
                                           SingleCase{"time_step_0", 4, 0}, SingleCase{"time_step_3", 4, 3}),
                         [](const ::testing::TestParamInfo<SingleCase>& info) { return std::string(info.param.name); });

// --- faults of the conversion body ---------------------------------------------------------

TEST(ProcessFaults, DatabaseWithoutStatesIsRefusedBeforeOutput) {
  Cube cube;
  cube.numStates = 0;
  Conversion run(cube.description());
  // The refusal names the files that hold no state.
  EXPECT_EQ(errorOf(run), "app::convert3d: The database holds no time states. Nothing to convert. Abort! "
                          "(no whole state in '" + run.root.string() + "' (" + std::to_string(fs::file_size(run.root)) +
                          " bytes))");
  EXPECT_TRUE(run.outputFiles().empty());
  Conversion dry(cube.description());
  dry.args.dry = true;
  // The refusal belongs to the conversion proper. A dry run on the same empty database reports a
  // count of 0 and throws nothing.
  EXPECT_EQ(dry.process(), 0u);
}

TEST(ProcessFaults, SolidAndThickShellFieldsBothReachTheSharedGrid) {
  Cube cube;
  cube.thickShell = true;
  cube.numStates = 2;
  Conversion run(cube.description());
  ASSERT_EQ(run.process(), 2u);
  const outcheck::Document doc = run.document("33");
  ASSERT_EQ(doc.steps.size(), 2u);
  expectAllItemsResolve(run.out, doc);
  for (int64_t s = 0; s < 2; ++s) {
    const auto& step = doc.steps[static_cast<std::size_t>(s)];
    // Solids and thick shells share grid 33, so each field covers both elements. Where a field
    // exists for one kind only, the other element must hold NaN, not zero or a shifted value.
    EXPECT_EQ(step.numElements, 2u);
    // Element 0 is the solid, element 1 the thick shell.
    // Tensors are written in full, row by row, from the solver's XX YY ZZ XY YZ ZX.
    constexpr int symmetricWord[9] = {0, 3, 5, 3, 1, 4, 5, 4, 2};
    const auto stress = fieldAt(run, step, "Stress");
    ASSERT_EQ(stress.size(), 18u);
    for (int j = 0; j < 9; ++j) {
      // The table gives the solver's component for each place of the 3 x 3 tensor. Place 5, row 1
      // and column 2 counted from 0, is YZ, which is word 4; the solid starts at word 107 here, so
      // state 1 must show 1111 there.
      EXPECT_EQ(stress[j], Cube::wordValue(s, cube.solidStart() + symmetricWord[j]));
      EXPECT_TRUE(std::isnan(stress[9 + j]));
    }
    const auto plastic = fieldAt(run, step, "PlasticStrain");
    ASSERT_EQ(plastic.size(), 2u);
    EXPECT_EQ(plastic[0], Cube::wordValue(s, cube.solidStart() + 6));
    // The thick shell's stresses carry the layer in the field name, so they do not fall into the
    // solid's "Stress". The mid layer comes first in its section, hence no offset beyond
    // thickShellStart().
    const auto mid = fieldAt(run, step, "Stress(mid)");
    ASSERT_EQ(mid.size(), 18u);
    for (int j = 0; j < 9; ++j) {
      EXPECT_TRUE(std::isnan(mid[j]));
      EXPECT_EQ(mid[9 + j], Cube::wordValue(s, cube.thickShellStart() + symmetricWord[j]));
    }
    const auto energy = fieldAt(run, step, "StrainEnergyDensity");
    ASSERT_EQ(energy.size(), 2u);
    EXPECT_TRUE(std::isnan(energy[0]));
    // The last of the 22 thick-shell words, number 114 + 21 = 135 of the state. It borders on the
    // beam's section, so a wrong section length would show here.
    EXPECT_EQ(energy[1], Cube::wordValue(s, cube.thickShellStart() + 21));
  }
}

TEST(ProcessFaults, SingleTimeStepAfterRangeStartWritesItsStaticData) {
  Conversion run(Cube{}.description());
  run.args.timeStep = 3;
  // State 3 is neither the first of the database nor the first of the range. Data written once per
  // run, such as the node numbers, must still be placed with the one state that is exported.
  run.args.beginStep = 1;
  ASSERT_EQ(run.process(), 4u);
  const outcheck::Document doc = run.document("33");
  ASSERT_EQ(doc.steps.size(), 1u);
  expectAllItemsResolve(run.out, doc);
  const outcheck::Attribute* ids = doc.steps[0].find("globalDynaNodeIds");
  ASSERT_NE(ids, nullptr);
  EXPECT_EQ(outcheck::read<int64_t>(run.out, ids->item.ref), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(fieldAt(run, doc.steps[0], "DeformedState")[0], Cube::wordValue(3, Cube{}.nodalStart()));
}

TEST(ProcessFaults, MarkerStateAtRangeStartLeavesLaterStepsComplete) {
  Cube cube;
  cube.ownFiles = true;
  cube.numStates = 4;
  D3plotDescription d = cube.description();
  const int64_t words = cube.stateWords();
  d.state = [words](int64_t index, StateSink& sink) {
    // A time of -999999 is the end-of-data marker of the format. It stands here where state 0
    // should begin; since each state has its own file, the files behind it still hold ordinary
    // states.
    for (int64_t w = 0; w < words; ++w) sink.real(w == 0 && index == 0 ? -999999.0 : Cube::wordValue(index, w));
  };
  Conversion run(d);
  const uint64_t n = run.process();
  const outcheck::Document doc = run.document("33");
  ASSERT_FALSE(doc.steps.empty());
  expectAllItemsResolve(run.out, doc);
  // The state with the marker must not be exported, so at most three of the four remain. The test
  // fixes an upper bound and not the exact number.
  EXPECT_LE(doc.steps.size(), 3u);
  for (const auto& step : doc.steps) {
    EXPECT_NE(*step.time, -999999.0);
    // Part and node numbers are normally tied to the start of the range. With that state missing,
    // each step that is exported must still lead to them.
    EXPECT_NE(step.find("PartID"), nullptr);
    EXPECT_NE(step.find("globalDynaNodeIds"), nullptr);
    EXPECT_EQ(outcheck::read<int64_t>(run.out, step.find("globalDynaNodeIds")->item.ref).size(), 8u);
  }
  EXPECT_GE(n, doc.steps.size());
}

TEST(ProcessFaults, ErrorAfterOutputBeganLeavesFinishedStepsReadable) {
  Conversion run(Cube{}.description());
  run.args.split = true;
  // The file of step 2 cannot be created: a directory stands in its place.
  fs::create_directories(run.out / "run_d3plot_stp2.h5");
  const std::string error = errorOf(run);
  EXPECT_NE(error, mirovell::test::noError);
  EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0) << "HDF5 objects left open";
  const outcheck::Document doc = run.document("13");
  // Steps 0 and 1 were finished before the file of step 2 failed, and the document of the first
  // grid lists exactly these two.
  ASSERT_EQ(doc.steps.size(), 2u);
  expectAllItemsResolve(run.out, doc);
  EXPECT_EQ(fieldAt(run, doc.steps[1], "DeformedState")[0], Cube::wordValue(1, Cube{}.nodalStart()));
}

TEST(ProcessFaults, MoreGlobalValuesThanTheLayoutExplainsAreAWarning) {
  Cube cube;
  cube.extraGlobals = 3;
  cube.numbering = true;  // the rigid-body count comes from the numbering header, not from NGLBV
  Conversion run(cube.description());
  ::testing::internal::CaptureStderr();
  const uint64_t n = run.process();
  // Ends the capture before the checks, so that messages of failing checks reach the real error
  // stream.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(n, 4u);
  // Without a sink of the caller's own, warnings go to the error stream with the mark "(WW)". The
  // figures are 6 + 7 * 3 = 27 expected and 27 + 3 = 30 present.
  EXPECT_NE(err.find("(WW) app::exportGlobalVars: NGLBV(=30) holds more values than the layout of 3 parts and 0 "
                     "rigid bodies explains(=27)."),
            std::string::npos)
      << err;
  const outcheck::Document doc = run.document("23");
  ASSERT_EQ(doc.steps.size(), 4u);
  // The surplus words only cause the warning. The values the layout does explain, down to the mass
  // of each part, are still exported.
  EXPECT_NE(doc.steps[3].find("mass(PART_2)"), nullptr);
}

// Keeps what a conversion reports instead of printing it, as the window does.
struct RecordingSink : kvbase::utility::Diagnostics {
  std::vector<std::string> warnings;
  std::vector<std::string> notes;
  std::vector<std::pair<uint64_t, uint64_t>> progressCalls;
  void warning(const std::string& text) override { warnings.push_back(text); }
  void note(const std::string& text) override { notes.push_back(text); }
  void progress(uint64_t done, uint64_t total) override { progressCalls.emplace_back(done, total); }
};

TEST(ProcessDiagnostics, WarningsAndProgressGoToTheCallersSinkAndNotToTheStreams) {
  Cube cube;
  cube.extraGlobals = 3;
  cube.numbering = true;
  Conversion run(cube.description());
  // The closing marker of the root file becomes a word that is neither marker nor padding.
  const fs::path rootFile = run.root;
  // Index of the last 4-byte word, counted from 0. All four states lie in the root file, so this
  // word is the marker that closes them.
  const auto lastWord = static_cast<int64_t>(fs::file_size(rootFile) / 4) - 1;
  mirovell::test::overwriteReal(rootFile, 4, lastWord, 1.0);
  RecordingSink sink;
  const std::atomic<bool> never{false};
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const uint64_t n = app::process(run.root, testInfo(), run.args, run.report, never, sink);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "");
  ASSERT_EQ(n, 4u);
  // The order is fixed: the reader speaks while it indexes the states, the exporter later. A state
  // has 149 words here, 146 plus the three extra globals, so the message must say 596 bytes.
  EXPECT_EQ(sink.warnings,
            (std::vector<std::string>{
                "d3plot::StateParser: '" + rootFile.string() + "' ends with 4 bytes after its last whole state that are "
                "neither an end-of-data marker nor padding (a state needs " + std::to_string(cube.stateWords() * 4) +
                " bytes); they are not read",
                "app::exportGlobalVars: NGLBV(=30) holds more values than the layout of 3 parts and 0 rigid bodies "
                "explains(=27). The further values are not exported."}));
  EXPECT_TRUE(sink.notes.empty());
  // Four states on each of the three grids (solids, beams, shells): 0 first, then one call per state.
  ASSERT_EQ(sink.progressCalls.size(), 13u);
  for (uint64_t i = 0; i < sink.progressCalls.size(); ++i)
    EXPECT_EQ(sink.progressCalls[i], std::make_pair(i, uint64_t{12})) << i;
}

TEST(ProcessDiagnostics, ProgressCountsTheIndicesOfTheRangeOnEveryGrid) {
  Cube cube;
  cube.numStates = 7;
  Conversion run(cube.description());
  run.args.beginStep = 1;
  // The last state is 6, which the stride from 1 does not hit, so three indices remain. The total
  // is 3 * 3 grids = 9 and not 7 * 3 = 21.
  run.args.incrementStep = 2;  // 1, 3, 5
  RecordingSink sink;
  const std::atomic<bool> never{false};
  app::process(run.root, testInfo(), run.args, run.report, never, sink);
  ASSERT_FALSE(sink.progressCalls.empty());
  EXPECT_EQ(sink.progressCalls.front(), std::make_pair(uint64_t{0}, uint64_t{9}));
  EXPECT_EQ(sink.progressCalls.back(), std::make_pair(uint64_t{9}, uint64_t{9}));
  EXPECT_EQ(sink.progressCalls.size(), 10u);
}

TEST(ProcessDiagnostics, ADryRunReportsNoProgress) {
  Conversion run(Cube{}.description());
  run.args.dry = true;
  RecordingSink sink;
  const std::atomic<bool> never{false};
  app::process(run.root, testInfo(), run.args, run.report, never, sink);
  EXPECT_TRUE(sink.progressCalls.empty());
  EXPECT_TRUE(sink.warnings.empty());
}

TEST(ProcessFaults, FewerGlobalValuesThanTheLayoutNeedsAreRefusedBeforeOutput) {
  Cube cube;
  D3plotDescription d = cube.description();
  // Added after description() has set NGLBV for three parts, so titles and globals now disagree:
  // four parts need 6 + 7 * 4 = 34 words where the state has 27. Too many words is a warning; too
  // few is refused, because values would be taken from the wrong place.
  d.titles.parts->push_back({4, "part without elements"});
  Conversion run(d);
  // NUMRBS from the control words: (27 - 6) / 7 - 3 materials = 0; four titled parts need 34.
  EXPECT_EQ(errorOf(run), "app::exportGlobalVars:Cannot export global variables. Size of global variables(=27) does "
                          "not match the expected size(=34)");
  EXPECT_TRUE(run.outputFiles().empty());
}

// --- the boundary-element block's own output ---------------------------------------------

TEST(ProcessSurface, EveryStateIsExportedOnceWhateverTheNumberOfGrids) {
  Cube cube;
  cube.surface = true;
  Conversion run(cube.description());
  ASSERT_EQ(run.process(), 4u);
  const outcheck::Document doc = outcheck::parseXdmf(run.out / "run_bem.23.xdmf");
  EXPECT_TRUE(doc.temporal);
  ASSERT_EQ(doc.steps.size(), 4u);  // three grids, one pass of the block
  expectAllItemsResolve(run.out, doc);
  for (int64_t s = 0; s < 4; ++s) {
    const auto& step = doc.steps[static_cast<std::size_t>(s)];
    EXPECT_DOUBLE_EQ(*step.time, Cube::time(s));
    const auto displacement = fieldAt(run, step, "D3PL_Surface_Displacement");
    ASSERT_EQ(displacement.size(), 12u);
    // Three components for each of the four surface nodes. The displacement fills block words 0 to
    // 11 and the current starts at word 12, so state 3 must give 300 and 312.
    EXPECT_EQ(displacement[0], static_cast<double>(s * 100));
    const auto current = fieldAt(run, step, "D3PL_Surface_current");
    ASSERT_EQ(current.size(), 12u);
    EXPECT_EQ(current[0], static_cast<double>(s * 100 + 12));
  }
  const std::string text = run.report.str();
  EXPECT_NE(text.find("  -- " + (run.out / "run_bem.23.xdmf").string() + "\n"), std::string::npos) << text;
  // The structural grids do not carry the block's own fields.
  EXPECT_EQ(run.document("33").steps[0].find("D3PL_Surface_current"), nullptr);
}

TEST(ProcessSurface, SingleStateIsExportedToo) {
  Cube cube;
  cube.surface = true;
  Conversion run(cube.description());
  run.args.timeStep = 2;
  ASSERT_EQ(run.process(), 4u);
  const outcheck::Document doc = outcheck::parseXdmf(run.out / "run_bem.23.xdmf");
  // The block follows the same rule as the structural grids: a state chosen by its index gives a
  // document without a time axis and with one step, here holding state 2's first block word, 200.
  EXPECT_FALSE(doc.temporal);
  ASSERT_EQ(doc.steps.size(), 1u);
  expectAllItemsResolve(run.out, doc);
  EXPECT_EQ(fieldAt(run, doc.steps[0], "D3PL_Surface_Displacement")[0], 200.0);
}

// --- DES particles --------------------------------------------------------------------------

// The cube with two DES particles (nodes 1 and 2, parts 1 and 2) and three particle variables per
// state: "velocity" (REAL), "contacts" (given flag), "energies" (REAL); names are eight characters.
D3plotDescription particles(int wordSize, int64_t contactsFlag) {
  using mirovell::test::I;
  using mirovell::test::R;
  // Starts from the bare cube model, without the result sections that Cube adds. A state is
  // therefore the time, three globals, 72 nodal words and the particle values.
  D3plotDescription d = mirovell::test::cubeModel(wordSize);
  d.control.NGLBV = 3;  // the three part masses
  d.control.MAXINT = 0;
  d.control.NPEFG = 1000000;
  mirovell::test::DESBlock b;
  b.NDEGP = 1;
  b.NDEGE = 2;
  b.NDESE = 2;
  b.NGPV = 2;
  b.NGEV = 5;
  b.NSEV = 3;
  // One flag per name, in the order of the names below: two general ones, five per particle and
  // three per state. The tests show 2 as REAL and 3 as COMPLEX, while 1 gives integers.
  b.flags = {2, 1, 2, 2, 2, 2, 2, 2, contactsFlag, 2};
  b.names = {"gp1", "gp2", "node", "part", "radius", "mass", "inertia", "velocity", "contacts", "energies"};
  d.desControl = mirovell::test::desControlWords(1, {b});
  // After three leading words come five for each particle, in the order of the names: node, part,
  // radius, mass, inertia. The second particle is thus node 2, part 2, 0.75, 3.0, 0.5.
  d.afterGeometry = {I(7), I(1), I(42), I(1), I(1), R(0.5), R(2.0), R(0.25), I(2), I(2), R(0.75), R(3.0), R(0.5)};
  d.numStates = 3;
  d.statesPerFile = {3};
  // 82 words: time, three globals, 72 nodal values and three variables for each of two particles.
  // The function below must write exactly as many.
  d.stateWords = 1 + 3 + 72 + 2 * 3;
  d.state = [](int64_t s, StateSink& sink) {
    sink.real(Cube::time(s));
    for (int64_t w = 1; w < 1 + 3 + 72; ++w) sink.real(Cube::wordValue(s, w));
    // The values are stored particle by particle, not variable by variable, so the exporter has to
    // pick them apart with a stride of 3. Particle 1 in state 2 holds 211, 212 and 213.
    for (int64_t p = 0; p < 2; ++p) {
      sink.real(static_cast<double>(100 * s + 10 * p + 1));
      // Written as an integer word, since its bits would be read as a different number if it were
      // stored as a real.
      sink.integer(100 * s + 10 * p + 2);
      sink.real(static_cast<double>(100 * s + 10 * p + 3));
    }
  };
  return d;
}

class ProcessParticles : public ::testing::TestWithParam<int> {};

TEST_P(ProcessParticles, GeometryOnceVariablesEveryStepInTheDatabasesWordSize) {
  const int ws = GetParam();
  Conversion run(particles(ws, 1));
  ASSERT_EQ(run.process(), 3u);
  const outcheck::Document doc = run.document("03");
  ASSERT_EQ(doc.steps.size(), 3u);
  expectAllItemsResolve(run.out, doc);
  for (int64_t s = 0; s < 3; ++s) {
    const auto& step = doc.steps[static_cast<std::size_t>(s)];
    EXPECT_EQ(step.numElements, 2u);
    EXPECT_EQ(outcheck::read<int64_t>(run.out, step.find("PartId")->item.ref), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(fieldAt(run, step, "Radius"), (std::vector<double>{0.5, 0.75}));
    EXPECT_EQ(fieldAt(run, step, "Mass"), (std::vector<double>{2.0, 3.0}));
    EXPECT_EQ(fieldAt(run, step, "Inertia"), (std::vector<double>{0.25, 0.5}));
    EXPECT_EQ(fieldAt(run, step, "velocity"), (std::vector<double>{100.0 * s + 1, 100.0 * s + 11}));
    EXPECT_EQ(outcheck::read<int64_t>(run.out, step.find("contacts")->item.ref),
              (std::vector<int64_t>{100 * s + 2, 100 * s + 12}));
    EXPECT_EQ(fieldAt(run, step, "energies"), (std::vector<double>{100.0 * s + 3, 100.0 * s + 13}));
    const auto velocity = outcheck::resolve(run.out, step.find("velocity")->item.ref);
    EXPECT_EQ(velocity.typeClass, H5T_FLOAT);
    // The stored type follows the word size of the database: 4-byte words must not be widened, nor
    // 8-byte words narrowed.
    EXPECT_EQ(velocity.typeSize, static_cast<std::size_t>(ws));
    const auto contacts = outcheck::resolve(run.out, step.find("contacts")->item.ref);
    EXPECT_EQ(contacts.typeClass, H5T_INTEGER);
    EXPECT_EQ(contacts.typeSize, static_cast<std::size_t>(ws));
  }
  const auto file = run.out / "run.h5";
  // The radius is stored once with the first step, and later steps reach it through a soft link.
  // The velocity changes with each state, so step 2 must hold its own values. The values read
  // above cannot show this difference, hence the look at the links.
  EXPECT_EQ(outcheck::linkType(file, "/d3plot_stp0/fields03/node/scalar/Radius"), H5L_TYPE_HARD);
  EXPECT_EQ(outcheck::linkType(file, "/d3plot_stp2/fields03/node/scalar/Radius"), H5L_TYPE_SOFT);
  EXPECT_EQ(outcheck::linkType(file, "/d3plot_stp2/fields03/node/scalar/velocity"), H5L_TYPE_HARD);
}

INSTANTIATE_TEST_SUITE_P(Process, ProcessParticles, ::testing::Values(4, 8),
                         mirovell::test::wordSizeNames);

TEST(ProcessParticlesFault, ComplexVariablesAreRefusedByName) {
  // Flag 3 declares "contacts" as complex. This is found out only while the first step is being
  // exported, so unlike the refusals at the entry the run has already begun and ends with the
  // usual stop lines.
  Conversion run(particles(4, 3));
  EXPECT_EQ(errorOf(run), "app::StateExporter::exportDESVariables_:This data type(=COMPLEX) is currently not supported!");
  EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0);
  // The step that failed was the first: a document would list none, so none is left.
  EXPECT_FALSE(fs::exists(run.out / "run.03.xdmf"));
  EXPECT_NE(run.report.str().find("Conversion stopped: app::StateExporter::exportDESVariables_:"), std::string::npos);
}

}  // namespace
