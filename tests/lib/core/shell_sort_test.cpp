// Shell sorts of 32-bit integers.
#include "lib/core/shell_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace qel {
namespace {

// Checks the two integer shell sorts on pseudo-random data from fixed seeds. The plain sort must
// agree with std::sort, and the pair sort must carry each companion along with its key.
TEST(ShellSortTest, SortsIntegersOfEverySize) {
  std::mt19937 random(7);
  for (int32_t n : {0, 1, 2, 3, 4, 5, 13, 14, 40, 41, 1000}) {
    std::vector<int32_t> values(n);
    for (int32_t& v : values) v = static_cast<int32_t>(random());
    // Reading values[3] needs at least four elements. The two extremes catch a comparison done by
    // subtraction, which would overflow, and the copy forces a duplicate.
    if (n > 3) {
      values[0] = std::numeric_limits<int32_t>::min();
      values[1] = std::numeric_limits<int32_t>::max();
      values[2] = values[3];
    }
    std::vector<int32_t> expect = values;
    std::sort(expect.begin(), expect.end());
    ShellSortInts(values.data(), n);
    EXPECT_EQ(values, expect) << n;
  }
}

TEST(ShellSortTest, PairsMoveCompanionsWithTheirKeys) {
  std::mt19937 random(11);
  for (int32_t n : {0, 1, 2, 7, 100, 1001}) {
    std::vector<int32_t> keys(n);
    std::vector<int32_t> companion(n);
    for (int32_t k = 0; k < n; ++k) {
      keys[k] = static_cast<int32_t>(random() % 50) - 25;
      companion[k] = k;
    }
    std::vector<int32_t> original = keys;
    ShellSortIntPairs(keys.data(), companion.data(), n);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    std::vector<int32_t> seen(n, 0);
    // The companion holds the original index, so it must lead back to the same key. The range
    // checks come first because it is used as a subscript, and the counts prove that no index was
    // lost or repeated.
    for (int32_t k = 0; k < n; ++k) {
      ASSERT_GE(companion[k], 0);
      ASSERT_LT(companion[k], n);
      EXPECT_EQ(original[companion[k]], keys[k]);
      ++seen[companion[k]];
    }
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int32_t s) { return s == 1; }));
  }
}

}  // namespace
}  // namespace qel
