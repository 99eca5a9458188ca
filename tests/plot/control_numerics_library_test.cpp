// The record list of the control-design conversions and margins: order and
// argument counts are stored in compiled code, so they are pinned here.
#include "plot/control_numerics_library.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

TEST(ControlNumericsLibraryTest, RecordOrderAndCountsArePinned) {
  struct Row {
    const char* name;
    int narginMin, narginMax, nargoutMin, nargoutMax;
  };
  const Row rows[] = {
      {"c2dm", 3, 6, 1, 4},  {"d2cm", 3, 6, 1, 4},   {"ss2tf", 4, 5, 1, 2},
      {"tf2ss", 2, 2, 1, 4}, {"zp2ss", 3, 3, 1, 4},  {"margin", 2, 3, 1, 4},
      {"dmargin", 2, 4, 1, 4},
  };
  ASSERT_EQ(std::size(rows), kControlNumericsRecordCount);
  for (size_t k = 0; k < kControlNumericsRecordCount; ++k) {
    const LibraryFunctionRecord& r = kControlNumericsLibraryRecords[k];
    EXPECT_EQ(std::string(r.name), rows[k].name) << k;
    EXPECT_EQ(r.narginMin, rows[k].narginMin) << rows[k].name;
    EXPECT_EQ(r.narginMax, rows[k].narginMax) << rows[k].name;
    EXPECT_EQ(r.nargoutMin, rows[k].nargoutMin) << rows[k].name;
    EXPECT_EQ(r.nargoutMax, rows[k].nargoutMax) << rows[k].name;
    EXPECT_NE(r.function, nullptr) << rows[k].name;
    EXPECT_EQ(r.selector, 0u) << rows[k].name;
    EXPECT_EQ(r.classKey, 0) << rows[k].name;
  }
}

}  // namespace
}  // namespace qel
