// Indicator fields (1 on given ranges, 0 elsewhere): the runs of several fields found in one pass,
// the dataset read back through the HDF5 library with the values, shape and type of the same field
// written from its values, stored chunked only where that takes fewer bytes than the contiguous
// dataset, and a write that fails named with its file and reason.
#include "writer/indicator_field.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "tests/support/case_names.hpp"
#include "tests/support/error_capture.hpp"
#include "tests/writer/writer_support.hpp"
#include "writer/h5_exporter.hpp"

using namespace halvor::io;
using namespace writer_test;
using h5::IndexRange;
using mirovell::test::errorOf;

namespace {

// Expands half-open ranges into the full field that the tests expect to read back. Each range must
// end within `count`, since std::fill does not check and would write past the vector; no ranges
// give all zeros.
std::vector<double> dense(const std::vector<IndexRange>& ones, uint64_t count) {
  std::vector<double> values(count, 0.0);
  for (const IndexRange& r : ones) std::fill(values.begin() + r.begin, values.begin() + r.end, 1.0);
  return values;
}

// The file `name` with the dataset "/g/d" made by `write` below the group "g".
void writeFile(const fs::path& name, const std::function<void(hid_t group)>& write) {
  H5Id file(H5Fcreate(name.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
  // A failed ASSERT here returns from this helper only, so the calling test goes on and meets the
  // failure again when it opens the file.
  ASSERT_TRUE(file.valid());
  H5Id group(H5Gcreate2(file.get(), "g", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
  ASSERT_TRUE(group.valid());
  // The group and the file close after this call, when their H5Id objects go out of scope, so a
  // test can open the file again as soon as writeFile returns.
  write(group.get());
}

// A field of doubles as every field is written from its values: a contiguous dataset, one write.
void writeContiguous(hid_t group, const std::vector<double>& values) {
  hsize_t dims[1] = {values.size()};
  H5Id space(H5Screate_simple(1, dims, nullptr), H5Sclose);
  H5Id set(H5Dcreate2(group, "d", H5T_IEEE_F64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose);
  ASSERT_TRUE(set.valid());
  // An empty field still gets its dataset, with the extent 0; there is just nothing to write into
  // it.
  if (!values.empty()) {
    ASSERT_GE(H5Dwrite(set.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
  }
}

// How a dataset is stored, as opposed to what it reads as. The defaults are values no expected
// dataset has, so a property that could not be read fails the comparison; `chunk` stays 0 for a
// contiguous dataset.
struct Storage {
  H5D_layout_t layout = H5D_LAYOUT_ERROR;
  hsize_t chunk = 0;
  int filters = -1;
  double fill = -1;
  hsize_t bytes = 0;  // of the data in the file
};

Storage storageOf(hid_t file, const std::string& path) {
  H5Id set(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose);
  if (!set) throw std::runtime_error("no dataset " + path);
  H5Id create(H5Dget_create_plist(set.get()), H5Pclose);
  Storage s;
  s.layout = H5Pget_layout(create.get());
  // Only a chunked layout has a chunk size to ask for. The rank 1 passed here fits the
  // one-dimensional datasets of these tests.
  if (s.layout == H5D_CHUNKED) H5Pget_chunk(create.get(), 1, &s.chunk);
  s.filters = H5Pget_nfilters(create.get());
  H5Pget_fill_value(create.get(), H5T_NATIVE_DOUBLE, &s.fill);
  // This counts the space allocated for the data, without the chunk index or other metadata, and a
  // stored chunk counts whole even if the dataset ends inside it.
  s.bytes = H5Dget_storage_size(set.get());
  return s;
}

constexpr uint64_t chunk = h5::indicatorChunkValues;

// A one at every `step`-th value from `first` on.
std::vector<IndexRange> every(uint64_t step, uint64_t first, uint64_t count) {
  std::vector<IndexRange> ones;
  // With step 1000, first 5 and count 100000 this gives [5, 6), [1005, 1006) and so on up to
  // [99005, 99006), 100 ranges in all.
  for (uint64_t e = first; e < count; e += step) ones.push_back({e, e + 1});
  return ones;
}

}  // namespace

// ---- runs of several fields ----

struct RunsCase {
  const char* name;
  // Entry e is the field that entity e belongs to, so an entity is in exactly one field.
  std::vector<uint32_t> fieldOf;
  std::size_t fields;
  // The expected ranges, one list for each field, in ascending order; a field without entities has
  // an empty list.
  std::vector<std::vector<IndexRange>> ones;
};
class IndicatorRunsOf : public ::testing::TestWithParam<RunsCase> {};

TEST_P(IndicatorRunsOf, AreTheRunsOfEachField) {
  const RunsCase& c = GetParam();
  const h5::IndicatorRuns runs(c.fieldOf, c.fields);
  ASSERT_EQ(runs.size(), c.fields);
  for (std::size_t k = 0; k < c.fields; ++k) {
    // Copied into a vector so that the whole list is compared at once, and printed if it differs.
    const auto ones = runs.ones(k);
    EXPECT_EQ(std::vector<IndexRange>(ones.begin(), ones.end()), c.ones[k]) << "field " << k;
  }
}

// In "alternating" the entities 0 to 3 belong to the fields 1, 0, 1, 0: field 0 gets [1, 2) and
// [3, 4), field 1 gets [0, 1) and [2, 3). Neighbours of the same field join into one range, as in
// "blocks".
INSTANTIATE_TEST_SUITE_P(
    Writer, IndicatorRunsOf,
    ::testing::Values(RunsCase{"no_entities", {}, 2, {{}, {}}},
                      RunsCase{"no_fields", {}, 0, {}},
                      RunsCase{"one_field_everywhere", {0, 0, 0}, 1, {{{0, 3}}}},
                      RunsCase{"blocks", {0, 0, 1, 1, 1, 2}, 3, {{{0, 2}}, {{2, 5}}, {{5, 6}}}},
                      RunsCase{"alternating", {1, 0, 1, 0}, 2, {{{1, 2}, {3, 4}}, {{0, 1}, {2, 3}}}},
                      RunsCase{"a_field_without_entities", {2, 2, 0}, 3, {{{2, 3}}, {}, {{0, 2}}}}),
    mirovell::test::CaseNames{});

TEST(IndicatorRuns, AnEntityOfAFieldBeyondTheCountIsRefused) {
  const std::vector<uint32_t> fieldOf{0, 1, 2};
  EXPECT_EQ(errorOf([&] { h5::IndicatorRuns(fieldOf, 2); }),
            "halvor::io::h5::IndicatorRuns: entity 2 belongs to field 2, but there are 2 fields");
  // The first two entities belong to the fields 0 and 1, so construction succeeds and the error
  // can only come from asking for field 2.
  const h5::IndicatorRuns runs(std::span<const uint32_t>(fieldOf).first(2), 2);
  EXPECT_EQ(errorOf([&] { (void)runs.ones(2); }), "halvor::io::h5::IndicatorRuns::ones: no field 2 of 2");
}

// ---- the dataset ----

struct StorageCase {
  const char* name;
  uint64_t count;
  std::vector<IndexRange> ones;
  bool chunked;
};
class IndicatorDataset : public ::testing::TestWithParam<StorageCase> {};

// What every reader sees is the field written from its values; the file is never larger than the
// one with that field, and smaller wherever the field is chunked.
TEST_P(IndicatorDataset, ReadsAsTheValuesAndTakesNoMoreBytesThanTheContiguousField) {
  const StorageCase& c = GetParam();
  TempDir dir;
  const std::vector<double> values = dense(c.ones, c.count);
  writeFile(dir / "indicator.h5", [&](hid_t group) { h5::writeIndicatorDataset(group, "d", c.ones, c.count); });
  writeFile(dir / "values.h5", [&](hid_t group) { writeContiguous(group, values); });
  // The decision is checked on its own here and again below through the layout in the file, so the
  // predicate and the writer cannot drift apart.
  EXPECT_EQ(h5::indicatorStoredChunked(c.ones, c.count), c.chunked);

  H5Id f = openRead(dir / "indicator.h5");
  const DatasetInfo info = datasetInfo(f.get(), "/g/d");
  EXPECT_EQ(info.dims, (std::vector<hsize_t>{c.count}));
  EXPECT_EQ(info.typeClass, H5T_FLOAT);
  EXPECT_EQ(info.typeSize, 8u);
  EXPECT_EQ(info.order, H5T_ORDER_LE);
  // For a chunked field this also covers the chunks that are not stored: HDF5 fills them in with
  // the fill value on reading.
  EXPECT_EQ(readDataset<double>(f.get(), "/g/d"), values);
  const Storage s = storageOf(f.get(), "/g/d");
  EXPECT_EQ(s.filters, 0);
  if (c.chunked) {
    EXPECT_EQ(s.layout, H5D_CHUNKED);
    // A chunk is cut down to the field where the field is shorter: 100 values, all zeros, make one
    // chunk of 100.
    EXPECT_EQ(s.chunk, std::min(c.count, chunk));
    EXPECT_EQ(s.fill, 0.0);
    // Only the chunks that hold a 1 are stored.
    std::set<uint64_t> chunks;
    // A set, because several ranges can fall into one chunk. The ranges [0, 1), [chunk - 1, chunk
    // + 1) and [6 * chunk + 99, 6 * chunk + 100) touch the chunks 0, 1 and 6, so three whole
    // chunks are expected, the last one included.
    for (const IndexRange& r : c.ones)
      for (uint64_t e = r.begin; e < r.end; ++e) chunks.insert(e / s.chunk);
    EXPECT_EQ(s.bytes, chunks.size() * s.chunk * sizeof(double));
  } else {
    EXPECT_EQ(s.layout, H5D_CONTIGUOUS);
    EXPECT_EQ(s.bytes, c.count * sizeof(double));
  }
  // Whole files are compared, so the chunk index and the other metadata count against the chunked
  // layout. Both files use the same group and dataset names, which leaves the storage of the field
  // as the difference.
  const auto bytes = fs::file_size(dir / "indicator.h5"), contiguous = fs::file_size(dir / "values.h5");
  if (c.chunked)
    EXPECT_LT(bytes, contiguous);
  else
    EXPECT_EQ(bytes, contiguous);
}

// The cases sit on both sides of the choice. All zeros are chunked for 100 values (800 bytes
// saved) but not for 10, where 80 bytes do not pay for the chunk metadata. In
// "a_one_in_every_chunk" the last one lies at 19 * chunk + 7, so the final partial chunk of 5
// values holds none; leaving out those 40 bytes is not worth it either, and the field stays
// contiguous.
INSTANTIATE_TEST_SUITE_P(
    Writer, IndicatorDataset,
    ::testing::Values(
        StorageCase{"empty", 0, {}, false},
        StorageCase{"all_zeros", 100000, {}, true},
        StorageCase{"all_ones", 100000, {{0, 100000}}, false},
        StorageCase{"one_part_in_the_middle", 100000, {{30000, 40000}}, true},
        StorageCase{"runs_across_chunks_and_in_the_last_partial_chunk",
                    6 * chunk + 100,
                    {{0, 1}, {chunk - 1, chunk + 1}, {6 * chunk + 99, 6 * chunk + 100}},
                    true},
        StorageCase{"every_other_chunk", 80 * chunk, {{0, 2}, {2 * chunk, 2 * chunk + 1}, {10 * chunk, 40 * chunk}}, true},
        StorageCase{"all_chunks_but_one", 100 * chunk, {{0, 99 * chunk}}, true},
        StorageCase{"all_chunks_but_one_of_few", 3 * chunk, {{0, 2 * chunk}}, true},
        StorageCase{"a_one_in_every_chunk", 20 * chunk + 5, every(chunk, 7, 20 * chunk + 5), false},
        StorageCase{"scattered", 100000, every(1000, 5, 100000), false},
        StorageCase{"scattered_leaving_out_two_chunks", 100000,
                    {{5, 6}, {9000, 9001}, {20000, 20002}, {33000, 33001}, {41000, 41001}, {50000, 50001},
                     {60000, 60001}, {70000, 70001}, {80000, 80001}, {90000, 90001}, {99999, 100000}},
                    true},
        StorageCase{"exactly_one_chunk_of_ones", chunk, {{0, chunk}}, false},
        StorageCase{"smaller_than_a_chunk", 100, {{10, 20}}, false},
        StorageCase{"smaller_than_a_chunk_all_zeros", 100, {}, true},
        StorageCase{"a_few_values_all_zeros", 10, {}, false}),
    mirovell::test::CaseNames{});

struct BadRanges {
  const char* name;
  std::vector<IndexRange> ones;
  const char* error;
};
class IndicatorRanges : public ::testing::TestWithParam<BadRanges> {};

TEST_P(IndicatorRanges, ThatDoNotFitAreRefusedBeforeTheDatasetIsMade) {
  TempDir dir;
  writeFile(dir / "run.h5", [&](hid_t group) {
    // The count is 10 for every case. The error is caught inside the callback, so the group and
    // the file are still closed in the normal way.
    EXPECT_EQ(errorOf([&] { h5::writeIndicatorDataset(group, "d", GetParam().ones, 10); }), GetParam().error);
  });
  H5Id f = openRead(dir / "run.h5");
  EXPECT_FALSE(exists(f.get(), "/g/d"));
}

// The error gives the zero-based index of the offending range. A reversed range counts as empty,
// and a range that begins before the end of its predecessor is refused whether the two overlap or
// are merely out of order.
INSTANTIATE_TEST_SUITE_P(
    Writer, IndicatorRanges,
    ::testing::Values(BadRanges{"empty", {{0, 2}, {4, 4}},
                                "halvor::io::h5::writeIndicatorDataset: range 1 [4, 4) of 'd' is empty"},
                      BadRanges{"reversed", {{5, 3}}, "halvor::io::h5::writeIndicatorDataset: range 0 [5, 3) of 'd' is empty"},
                      BadRanges{"beyond_the_count", {{0, 2}, {8, 11}},
                                "halvor::io::h5::writeIndicatorDataset: range 1 [8, 11) of 'd' lies beyond the 10 values"},
                      BadRanges{"overlapping", {{0, 5}, {4, 6}},
                                "halvor::io::h5::writeIndicatorDataset: range 1 [4, 6) of 'd' begins before the range "
                                "before it ends (5)"},
                      BadRanges{"out_of_order", {{6, 8}, {1, 2}},
                                "halvor::io::h5::writeIndicatorDataset: range 1 [1, 2) of 'd' begins before the range "
                                "before it ends (8)"}),
    mirovell::test::CaseNames{});

TEST(IndicatorDataset, AnExistingDatasetStays) {
  TempDir dir;
  writeFile(dir / "run.h5", [&](hid_t group) {
    // None of these values is 0 or 1, so any write by the second call would show. That call must
    // also return without an error, since nothing here catches one.
    writeContiguous(group, {2, 3, 4});
    h5::writeIndicatorDataset(group, "d", std::vector<IndexRange>{{0, 1}}, 3);
  });
  H5Id f = openRead(dir / "run.h5");
  EXPECT_EQ(readDataset<double>(f.get(), "/g/d"), (std::vector<double>{2, 3, 4}));
}

// A chunk that cannot be written (a file-size limit: EFBIG, as a full disk gives ENOSPC) fails the
// write with the file and the reason, nothing stays open, and the file is as the step before left it.
TEST(IndicatorDataset, AChunkThatCannotBeWrittenNamesTheFileAndPutsTheFileBack) {
  TempDir dir;
  const fs::path base = dir / "run", file = dir / "run.h5";
  TestGrid grid = mixedGrid();
  // The three arrays are cut together, to one cell with its 8 nodes, and before the proxy is taken
  // from the grid.
  grid.types.resize(1);  // the hexahedron
  grid.offsets.resize(1);
  grid.connectivity.resize(8);
  // These ones fill the chunks 1 and 2 of 40, so the field is chunked and its data is written
  // chunk by chunk.
  const std::vector<IndexRange> ones{{chunk, 3 * chunk}};
  const uint64_t elements = 40 * chunk;
  ASSERT_TRUE(h5::indicatorStoredChunked(ones, elements));
  // The proxy claims more elements than the grid has: the writer needs the count only.
  kvbase::grid::GridProxy proxy = grid.proxy();
  // Writes steps 0 and 1, and on request a step 2. The run without it measures the file; the run
  // with it repeats the same two steps under a limit taken from that size, so both runs must write
  // them alike.
  const auto steps = [&](bool third) {
    h5::Exporter e(3);
    e.setStepPrefix("d3plot_stp");
    e.setNumberOfSteps(100);
    e.writeGrid(base, proxy, 0, 0.0);
    e.writeIndicatorField(base, proxy, 0, "Part1", Center::Cell, ones, elements);
    e.closeFile();
    e.linkToGrid(base, proxy, 1, 0.1, 0);
    e.linkField(base, proxy, 1, "Part1", Center::Cell, AttributeKind::Scalar, 0, elements);
    e.closeFile();
    if (!third) return;
    // Taken after step 1 is closed and before step 2 touches the file: this is the state that the
    // failed step has to restore.
    fs::copy_file(file, dir / "before.h5", fs::copy_options::overwrite_existing);
    e.linkToGrid(base, proxy, 2, 0.2, 0);
    e.writeIndicatorField(base, proxy, 2, "Part2", Center::Cell, ones, elements);
    e.closeFile();
  };
  // The child reports its error text, a bar and the number of HDF5 objects left open; "|0" means
  // no error and nothing open. The limit of 1 GiB is there only to be out of reach.
  ASSERT_EQ(inLimitedChild(1 << 30, [&] { steps(false); }), "|0");
  // Room for the step's metadata, not for its first chunk.
  const uint64_t limit = fs::file_size(file) + chunk * sizeof(double) / 2;
  // One chunk takes chunk * 8 bytes, twice the room that the limit leaves, so the write of "Part2"
  // fails at its first chunk.
  const std::string failed = inLimitedChild(limit, [&] { steps(true); });
  // The last bar is the separator, even if the error text should contain one itself.
  const auto bar = failed.rfind('|');
  ASSERT_NE(bar, std::string::npos) << failed;
  EXPECT_EQ(failed.substr(bar), "|0") << "HDF5 objects left open";
  const std::string error = failed.substr(0, bar);
  // rfind with position 0 matches only at the start, so this checks the beginning of the message;
  // the reason at its end is checked separately.
  EXPECT_EQ(error.rfind("halvor::io::h5::writeIndicatorDataset: Cannot write field data of 'Part2' (file '" +
                            file.string() + "'): ",
                        0),
            0u)
      << error;
  EXPECT_TRUE(error.ends_with(": File too large")) << error;
  std::ifstream now(file, std::ios::binary), before(dir / "before.h5", std::ios::binary);
  std::stringstream nowBytes, beforeBytes;
  nowBytes << now.rdbuf();
  beforeBytes << before.rdbuf();
  // EXPECT_TRUE on the comparison keeps a mismatch from printing both binary files.
  EXPECT_TRUE(nowBytes.str() == beforeBytes.str()) << "the file is not as the step before left it";
  H5Id f = openRead(file);
  // Step 1 only links to the field of step 0, so reading through it checks the link as well as the
  // data.
  EXPECT_EQ(readDataset<double>(f.get(), "/d3plot_stp001/fields33/cell/scalar/Part1"), dense(ones, elements));
  EXPECT_FALSE(exists(f.get(), "/d3plot_stp002"));
}
