// The element loop of the two-operand element-wise operations: a scalar
// operand is applied to every element of the other, each broadcast pattern
// in its own tight loop.
#pragma once

#include <cstdint>

namespace qel {

// out[k] = op(a[k], b[k]) for k < n, where an operand whose array flag is
// false is read at its only element for every k. out may be exactly a or b
// (a result written over an operand): each element is read before it is
// written.
template <typename A, typename R, typename Op>
inline void ForEachPair(const A* a, bool aArray, const A* b, bool bArray, R* out, int64_t n,
                        Op op) {
  if (aArray && bArray) {
    for (int64_t k = 0; k < n; ++k) out[k] = op(a[k], b[k]);
  } else if (aArray) {
    const A y = b[0];
    for (int64_t k = 0; k < n; ++k) out[k] = op(a[k], y);
  } else if (bArray) {
    const A x = a[0];
    for (int64_t k = 0; k < n; ++k) out[k] = op(x, b[k]);
  } else if (n > 0) {
    out[0] = op(a[0], b[0]);
  }
}

}  // namespace qel
