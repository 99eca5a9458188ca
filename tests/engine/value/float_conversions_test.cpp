// Conversions of doubles defined for every value: truncation to 64-bit
// integers and rounding to single precision.
#include "engine/value/float_conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qel {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kMinInt64 = std::numeric_limits<int64_t>::min();

TEST(FloatConversionsTest, TruncationWrapsThroughTheOutOfRangePattern) {
  struct Case {
    double x;
    int64_t signedBits;
    uint64_t unsignedBits;
  };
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

// Conversions without range checking kept the out-of-range pattern 2^63
// for 2^64 and 1e20; they keep the low 64 bits of the whole number. NaN and
// the infinities gave 2^63, so int64 and uint64 conversions made -2^63 and
// 2^63 where every narrower class made 0: they give 0 in every class.
TEST(FloatConversionsTest, LowBitsOfTheTruncationForEveryFiniteValue) {
  struct Case {
    double x;
    uint64_t bits;
  };
  const Case cases[] = {
      {2.9, 2},
      {-2.9, 0xFFFFFFFFFFFFFFFEu},
      {0x1p63, uint64_t{1} << 63},
      {-0x1p63, uint64_t{1} << 63},
      {0x1p64 - 0x1p11, 0xFFFFFFFFFFFFF800u},
      {0x1p64, 0},
      {0x1p64 + 0x1p12, 0x1000},
      {-0x1p64 - 0x1p12, 0xFFFFFFFFFFFFF000u},
      {1e20, 7766279631452241920u},
      {-1e20, 0 - uint64_t{7766279631452241920u}},
      {0x1p200, 0},
      {std::numeric_limits<double>::max(), 0},
      {std::numeric_limits<double>::infinity(), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TruncateToLowBits(c.x), c.bits) << c.x;
}

TEST(FloatConversionsTest, SingleRoundingOverflowsFromTheTieOn) {
  const float kMaxSingle = std::numeric_limits<float>::max();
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
