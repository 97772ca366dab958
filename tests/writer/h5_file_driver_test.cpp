// The exporter's file driver: files the same as HDF5's own driver writes, and a write that fails
// (a file-size limit in a forked child, SIGXFSZ ignored: EFBIG) named with its file and reason,
// with no identifier left open and the file put back as the last closed step left it.
#include "writer/h5_file_driver.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/case_names.hpp"
#include "tests/writer/writer_support.hpp"
#include "writer/h5_exporter.hpp"

using namespace halvor::io;
using namespace writer_test;

namespace {

std::string readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

app::AnnotationInfo annotation() { return {"mirovell-test", "host", "user", "Thu Dec 17 21:00:00 2026"}; }

// An exporter of the conversion's one-file layout with the field "big" of `values` values.
struct Steps {
  explicit Steps(const fs::path& base) : base(base), exporter(3) {
    exporter.setStepPrefix("d3plot_stp");
    exporter.setNumberOfSteps(9);
  }
  void write(uint64_t step, uint64_t values) {
    exporter.annotate(base, step, annotation());
    if (step == 0)
      exporter.writeGrid(base, grid.proxy(), step, 0.0);
    else
      exporter.linkToGrid(base, grid.proxy(), step, 0.1 * static_cast<double>(step), 0);
    std::vector<double> v(values, 1.5);
    exporter.writeGlobalVars(base, step, "/d3plot_stp00" + std::to_string(step) + "/big", AttributeKind::Scalar,
                             v.data(), v.size());
    exporter.closeFile();
  }
  fs::path base;
  TestGrid grid = mixedGrid();
  h5::Exporter exporter;
};

}  // namespace

TEST(H5FileDriver, WritesWhatHdf5sOwnDriverWrites) {
  TempDir dir;
  const auto write = [&](const fs::path& name, hid_t fapl) {
    H5Id f(H5Fcreate(name.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl), H5Fclose);
    H5Id gcpl(H5Pcreate(H5P_GROUP_CREATE), H5Pclose);
    H5Pset_obj_track_times(gcpl.get(), false);  // no clock in the bytes
    H5Id dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    H5Pset_obj_track_times(dcpl.get(), false);
    const std::vector<double> values(5000, 2.5);
    for (int i = 0; i < 40; ++i) {
      H5Id g(H5Gcreate2(f.get(), ("g" + std::to_string(i)).c_str(), H5P_DEFAULT, gcpl.get(), H5P_DEFAULT), H5Gclose);
      hsize_t n = values.size() / static_cast<hsize_t>(i + 1);
      H5Id s(H5Screate_simple(1, &n, nullptr), H5Sclose);
      H5Id d(H5Dcreate2(g.get(), "d", H5T_IEEE_F64LE, s.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT), H5Dclose);
      ASSERT_GE(H5Dwrite(d.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
    }
  };
  h5::FileStatus status;
  H5Id guarded = h5::guardedFileAccess(status);
  write(dir / "guarded.h5", guarded.get());
  write(dir / "sec2.h5", H5P_DEFAULT);
  EXPECT_EQ(status.error, 0);
  EXPECT_EQ(readBytes(dir / "guarded.h5"), readBytes(dir / "sec2.h5"));
  EXPECT_EQ(openHdf5Objects(), 0);
}

// The driver and its access list to HDF5's own driver are made again once the library was closed
// and opened anew, which ends every identifier and hands the same numbers out again: the files are
// still written through the guarded driver, byte for byte as HDF5's own driver writes them.
TEST(H5FileDriver, IsMadeAgainAfterTheLibraryWasClosed) {
  TempDir dir;
  const std::vector<int> values(1000, 7);
  const auto write = [&](const fs::path& name, hid_t fapl) {
    H5Id f(H5Fcreate(name.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl), H5Fclose);
    hsize_t n = values.size();
    H5Id s(H5Screate_simple(1, &n, nullptr), H5Sclose);
    H5Id d(H5Dcreate2(f.get(), "d", H5T_STD_I32LE, s.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose);
    EXPECT_GE(H5Dwrite(d.get(), H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    write(dir / "sec2.h5", H5P_DEFAULT);
    {
      // Lists of the program's own, one more each round: the guarded list then takes the number
      // the driver's list to HDF5's own driver had in the round before.
      std::vector<H5Id> own;
      for (int i = 0; i < round; ++i) own.emplace_back(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
      h5::FileStatus status;
      H5Id guarded = h5::guardedFileAccess(status);
      EXPECT_NE(H5Pget_driver(guarded.get()), H5FD_SEC2);
      write(dir / "guarded.h5", guarded.get());
      EXPECT_EQ(status.error, 0);
      // Only the guarded driver reports the size a file had when it was opened for writing.
      H5Id again(H5Fopen((dir / "guarded.h5").c_str(), H5F_ACC_RDWR, guarded.get()), H5Fclose);
      ASSERT_TRUE(again.valid());
      EXPECT_EQ(status.sizeAtOpen, fs::file_size(dir / "guarded.h5"));
    }
    EXPECT_EQ(readBytes(dir / "guarded.h5"), readBytes(dir / "sec2.h5"));
    EXPECT_EQ(openHdf5Objects(), 0);
    ASSERT_GE(H5close(), 0);
    ASSERT_GE(H5open(), 0);
  }
}

struct FailingStep {
  const char* name;
  uint64_t values;    // values of the step that fails
  uint64_t headroom;  // bytes the limit leaves beyond the file of the steps before it
};
class H5FileDriverLimit : public ::testing::TestWithParam<FailingStep> {};

// The step fails in its data (a dataset far beyond the limit) or at its close (a dataset that fits,
// its metadata does not): either way the error names the file and the reason, nothing stays open,
// and the file holds the steps before it, byte for byte.
TEST_P(H5FileDriverLimit, PutsTheFileBackAsTheLastStepLeftIt) {
  TempDir dir;
  const fs::path file = dir / "run.h5";
  // The size of the two steps before the failing one (the same in every run).
  ASSERT_EQ(inLimitedChild(1 << 30,
                           [&] {
                             Steps steps(dir / "run");
                             steps.write(0, 100);
                             steps.write(1, 100);
                           }),
            "|0");
  const uint64_t limit = fs::file_size(file) + GetParam().headroom;
  const std::string failed = inLimitedChild(limit, [&] {
    Steps steps(dir / "run");
    steps.write(0, 100);
    steps.write(1, 100);
    fs::copy_file(file, dir / "before.h5", fs::copy_options::overwrite_existing);
    steps.write(2, GetParam().values);
  });
  const auto bar = failed.rfind('|');
  ASSERT_NE(bar, std::string::npos) << failed;
  EXPECT_EQ(failed.substr(bar), "|0") << "HDF5 objects left open";
  const std::string error = failed.substr(0, bar);
  EXPECT_NE(error.find("'" + file.string() + "'"), std::string::npos) << error;
  EXPECT_TRUE(error.ends_with(": " + std::string(std::strerror(EFBIG)))) << error;
  EXPECT_EQ(readBytes(file), readBytes(dir / "before.h5"));
  H5Id f = openRead(file);
  ASSERT_TRUE(f.valid());
  EXPECT_TRUE(exists(f.get(), "/d3plot_stp001/big"));
  EXPECT_FALSE(exists(f.get(), "/d3plot_stp002"));
}

INSTANTIATE_TEST_SUITE_P(Writer, H5FileDriverLimit,
                         ::testing::Values(FailingStep{"in_the_data", 100000, 4096},
                                           FailingStep{"at_the_close", 100, 900}),
                         mirovell::test::CaseNames{});

TEST(H5FileDriver, AFileCreatedForAStepThatFailsIsRemoved) {
  TempDir dir;
  const std::string result = inLimitedChild(4096, [&] {
    h5::Exporter e(9);
    e.setStepPrefix("d3plot_stp");
    e.setNumberOfSteps(9);
    TestGrid grid = mixedGrid();
    std::vector<double> v(100000, 1.0);
    try {
      e.writeGrid(dir / "run", grid.proxy(), 3, 0.0);
      e.writeGlobalVars(dir / "run", 3, "/d3plot_stp000/big", AttributeKind::Scalar, v.data(), v.size());
      e.closeFile();
    } catch (const std::exception& error) {
      if (!e.files().empty()) throw std::runtime_error("still listed: " + e.files().front().string());
      throw;
    }
  });
  EXPECT_TRUE(result.find(std::string(std::strerror(EFBIG)) + "|0") != std::string::npos) << result;
  EXPECT_FALSE(fs::exists(dir / "run_d3plot_stp003.h5"));
}
