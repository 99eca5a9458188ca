// The one conversion of a double to a 32-bit integer used throughout figure
// rendering: truncation toward zero that is defined for every double.
#pragma once

#include <cmath>
#include <cstdint>

namespace qel {

// Truncates toward zero; NaN gives 0 and values beyond the int32 range give
// its nearest end, so damaged counts, codes and coordinates can never reach
// an undefined cast.
constexpr int32_t TruncateToInt32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}
static_assert(TruncateToInt32(-2.7) == -2 && TruncateToInt32(1e300) == INT32_MAX);
static_assert(TruncateToInt32(-1e300) == INT32_MIN && TruncateToInt32(2147483646.9) == 2147483646);

// Pixel coordinates are handed to outputs as whole device positions only
// within +-2^30, which leaves room for sums of two of them in an int32.
inline constexpr double kPixelLimit = 1073741824.0;

// A pixel coordinate as a whole number: false for NaN (the caller drops the
// point), else the truncated value clamped to +-2^30.
constexpr bool CheckedPixel(double v, int32_t* out) {
  if (!(v == v)) return false;
  if (v > kPixelLimit) v = kPixelLimit;
  if (v < -kPixelLimit) v = -kPixelLimit;
  *out = static_cast<int32_t>(v);
  return true;
}
// The same for a count of device pixels: NaN and negative values give 0.
constexpr int32_t CheckedPixelCount(double v) {
  if (!(v > 0)) return 0;
  if (v > kPixelLimit) return static_cast<int32_t>(kPixelLimit);
  return static_cast<int32_t>(v);
}
static_assert(CheckedPixelCount(1e300) == 1073741824 && CheckedPixelCount(-3) == 0);

}  // namespace qel
