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

}  // namespace qel
