// The records of arrayfun, cellfun, map, apply and fevalx. The built-ins
// themselves call functions through the interpreter and are tested as QEL
// in tests/qel/function_application.qel.
#include "lib/core/function_application.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

namespace qel {
namespace {

TEST(FunctionApplicationTest, RecordsFollowTheTableOrder) {
  const struct {
    const char* name;
    uint8_t narginMin, narginMax, nargoutMin, nargoutMax;
    uintptr_t selector;
  } expected[] = {
      {"arrayfun", 2, 64, 0, 64, 0}, {"cellfun", 2, 64, 0, 1, 'c'}, {"map", 2, 64, 0, 64, 'm'},
      {"apply", 2, 3, 1, 1, 0},      {"fevalx", 2, 6, 0, 5, 0},
  };
  ASSERT_EQ(std::size(kFunctionApplicationLibraryRecords), std::size(expected));
  for (size_t k = 0; k < std::size(expected); ++k) {
    const LibraryFunctionRecord& r = kFunctionApplicationLibraryRecords[k];
    EXPECT_STREQ(r.name, expected[k].name);
    EXPECT_EQ(r.narginMin, expected[k].narginMin) << r.name;
    EXPECT_EQ(r.narginMax, expected[k].narginMax) << r.name;
    EXPECT_EQ(r.nargoutMin, expected[k].nargoutMin) << r.name;
    EXPECT_EQ(r.nargoutMax, expected[k].nargoutMax) << r.name;
    EXPECT_EQ(r.selector, expected[k].selector) << r.name;
  }
}

}  // namespace
}  // namespace qel
