/*
 * Checks that the user numbering lists land as 64-bit integers in the narbs group at the root of
 * the HDF5 file. The export needs neither a grid nor a started step, and with multiple files it
 * goes to the file of step 0. Empty lists leave no dataset, and if all are empty no file is made.
 * An export made before the first step shares its file with that step.
 */
#include "writer/user_numbering_export.hpp"

#include <gtest/gtest.h>

#include "tests/writer/writer_support.hpp"

using namespace halvor::io;
using namespace writer_test;

TEST(UserNumberingExport, WritesEveryNonEmptyListBelowNarbsOfStepZero) {
  TempDir dir;
  const std::vector<int64_t> nodes{5, 3, 9}, shells{-1}, nsrmu{101, 102, 103};
  UserNumberingLists lists;
  lists.NUSERN = nodes;
  lists.NUSERS = shells;
  lists.NSRMU = nsrmu;
  {
    xdmf::Exporter e(dir / "run", 1 | 8);
    // The largest step, 20, has two digits, which is why the file read below ends in stp00.
    e.setStepPrefix("d3plot_stp");
    e.setNumberOfSteps(20);
    exportUserNumberingLists(e, lists);
  }
  EXPECT_EQ(openHdf5Objects(), 0);
  H5Id f = openRead(dir / "run_d3plot_stp00.h5");
  EXPECT_EQ(readDataset<int64_t>(f.get(), "/narbs/NUSERN"), nodes);
  EXPECT_EQ(readDataset<int64_t>(f.get(), "/narbs/NUSERS"), shells);
  EXPECT_EQ(readDataset<int64_t>(f.get(), "/narbs/NSRMU"), nsrmu);
  // Eight bytes per value: the ids are stored without narrowing.
  EXPECT_EQ(datasetInfo(f.get(), "/narbs/NSRMU").typeSize, 8u);
  for (const char* absent : {"NUSERH", "NUSERB", "NUSERT", "NORDER", "NSRMP"})
    EXPECT_FALSE(exists(f.get(), std::string("/narbs/") + absent)) << absent;
}

TEST(UserNumberingExport, AllListsEmptyWritesNothing) {
  TempDir dir;
  {
    xdmf::Exporter e(dir / "run", 2);
    exportUserNumberingLists(e, UserNumberingLists{});
  }
  EXPECT_FALSE(fs::exists(dir / "run.h5"));
}

TEST(UserNumberingExport, ListsAndTheFirstStepShareTheFile) {
  TempDir dir;
  TestGrid g = mixedGrid();
  const std::vector<int64_t> all{1, 2};
  // All eight lists are filled, so the loop over userNumberingListNames below must find a dataset
  // for each name.
  UserNumberingLists lists{all, all, all, all, all, all, all, all};
  {
    xdmf::Exporter e(dir / "run", 1 | 2);
    exportUserNumberingLists(e, lists);
    e.setProxy(g.proxy());
    e.setStep(0, 0.0);
    e.writeGrid();  // the file made for the lists is added to, not truncated
    e.closeStep();
    e.finish();
  }
  H5Id f = openRead(dir / "run.h5");
  for (auto name : userNumberingListNames)
    EXPECT_EQ(readDataset<int64_t>(f.get(), "/narbs/" + std::string(name)), all) << name;
  EXPECT_TRUE(exists(f.get(), "/step0/grid33/connectivity"));
}
