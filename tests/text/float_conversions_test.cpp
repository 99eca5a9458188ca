// Conversions of doubles defined for every value: truncation to 64-bit
// integers and rounding to single precision.
#include "text/float_conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qel {
namespace {

// Checks conversions of doubles at the edges where a plain C++ cast is undefined, such as values
// out of range and NaN. Each row of the first test goes through both integer truncations; the
// second test probes both sides of the point where singles overflow.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kMinInt64 = std::numeric_limits<int64_t>::min();

TEST(FloatConversionsTest, TruncationWrapsThroughTheOutOfRangePattern) {
  struct Case {
    double x;
    int64_t signedBits;
    uint64_t unsignedBits;
  };
  // The largest double below 2^64 still fits the unsigned result, while the signed one already
  // gives the minimum. From 2^64 on, both give just the top bit.
  const Case cases[] = {
      {2.9, 2, 2},
      {-2.9, -2, 0xFFFFFFFFFFFFFFFEu},
      {-0.5, 0, 0},
      {0x1p62, int64_t{1} << 62, uint64_t{1} << 62},
      {0x1p63, kMinInt64, uint64_t{1} << 63},
      {0x1p64 - 0x1p11, kMinInt64, 0xFFFFFFFFFFFFF800u},
      {0x1p64, kMinInt64, uint64_t{1} << 63},
      {-0x1p63, kMinInt64, uint64_t{1} << 63},
      {kInf, kMinInt64, uint64_t{1} << 63},
      {-kInf, kMinInt64, uint64_t{1} << 63},
      {kNaN, kMinInt64, uint64_t{1} << 63},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TruncateToInt64(c.x), c.signedBits) << c.x;
    EXPECT_EQ(TruncateToUint64Bits(c.x), c.unsignedBits) << c.x;
  }
}

TEST(FloatConversionsTest, SingleRoundingOverflowsFromTheTieOn) {
  const float kMaxSingle = std::numeric_limits<float>::max();
  // The largest single is 2^128 - 2^104 and its spacing 2^104, so the tie is 2^128 - 2^103. Ties
  // go to even, which here means up to infinity.
  const double tie = 0x1p128 - 0x1p103;  // the largest single plus half its spacing
  EXPECT_EQ(RoundToSingle(std::nextafter(tie, 0.0)), kMaxSingle);
  EXPECT_EQ(RoundToSingle(tie), std::numeric_limits<float>::infinity());
  EXPECT_EQ(RoundToSingle(-tie), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(RoundToSingle(1e300), std::numeric_limits<float>::infinity());
  EXPECT_EQ(RoundToSingle(0.1), 0.1f);
  EXPECT_TRUE(std::isnan(RoundToSingle(kNaN)));
}

}  // namespace
}  // namespace qel
