#include "driver/user_numbering.hpp"

#include <gtest/gtest.h>

#include "reader/address_handler.hpp"
#include "reader/control_words.hpp"
#include "tests/support/case_names.hpp"
#include "tests/writer/writer_support.hpp"

using namespace writer_test;

namespace {

std::vector<std::pair<const char*, const std::vector<int64_t>*>> listsOf(const d3plot::NARBSData& n) {
  return {{"NUSERN", &n.NUSERN()}, {"NUSERH", &n.NUSERH()}, {"NUSERB", &n.NUSERB()}, {"NUSERS", &n.NUSERS()},
          {"NUSERT", &n.NUSERT()}, {"NORDER", &n.NORDER()}, {"NSRMU", &n.NSRMU()},   {"NSRMP", &n.NSRMP()}};
}

}  // namespace

class UserNumberingReal : public ::testing::TestWithParam<const char*> {};

TEST_P(UserNumberingReal, CopiesEveryNonEmptyListOfTheDatabase) {
  const fs::path root = fs::path(MIROVELL_SHARED_DATA_DIR) / GetParam() / "d3plot";
  if (!fs::exists(root)) GTEST_SKIP() << "shared test databases not present: " << root;
  const d3plot::HeaderParser parser(root);
  const d3plot::NARBSData narbs(root, d3plot::AddressHandler(parser));
  TempDir dir;
  {
    halvor::io::xdmf::Exporter e(dir / "run", 1 | 2);
    e.setStepPrefix("d3plot_stp");
    e.setNumberOfSteps(30);
    app::exportLists(narbs, e);
  }
  H5Id f = openRead(dir / "run.h5");
  size_t written = 0;
  for (const auto& [name, list] : listsOf(narbs)) {
    const std::string path = std::string("/narbs/") + name;
    if (list->empty()) {
      EXPECT_FALSE(exists(f.get(), path)) << name;
      continue;
    }
    ++written;
    EXPECT_EQ(readDataset<int64_t>(f.get(), path), *list) << name;
    EXPECT_EQ(datasetInfo(f.get(), path).typeSize, 8u);
  }
  EXPECT_GT(written, 1u);
  EXPECT_FALSE(narbs.NUSERN().empty());
}

// A single-precision database with a 16-word header and one with 8-byte words.
INSTANTIATE_TEST_SUITE_P(Driver, UserNumberingReal, ::testing::Values("lasso_solid_int", "fehm_d3plot_d3part"),
                         mirovell::test::CaseNames{});
