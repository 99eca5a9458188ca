// How many elements the colon range start:step:stop has: the one count that
// the colon operator and range loops share, so that a loop runs over exactly
// the values of the same range.
#pragma once

#include <cmath>

namespace qel {

// The count is lifted by 1000 double spacings before it is truncated, so
// that 0:0.1:0.3, whose quotient is a rounding error below 4, has 4 elements.
inline constexpr long double kRangeCountLift = 1.0L + 1000.0L * 0x1p-52L;
static_assert(sizeof(long double) > sizeof(double), "the count needs extended precision");

// q = (stop - start + step) / step in extended precision: a zero step gives
// an infinity of the stop's side of the start, or NaN when they are equal.
inline long double RangeQuotient(double start, double stop, double step) {
  return (static_cast<long double>(stop) - start + step) / step;
}

// The element count of a quotient: floor(q lifted), rounded to double before
// the floor; 0 for NaN and for counts below 1. An infinite q stays infinite,
// so a caller compares the count with its limit before converting it.
inline double RangeCountOf(long double q) {
  const double lifted = static_cast<double>(q * kRangeCountLift);
  return lifted >= 1.0 ? std::floor(lifted) : 0.0;
}

}  // namespace qel
