// Shell sorts of 32-bit integers.
#include "lib/core/shell_sort.h"

namespace qel {
namespace {

// The largest gap of the sequence below n (1 for n <= 4). Gaps are formed
// in 64 bits: 3h + 1 of a gap just below 2^31 does not fit 32.
int64_t FirstGap(int32_t n) {
  int64_t h = 1;
  while (h < n) h = 3 * h + 1;
  return h;
}

}  // namespace

void ShellSortInts(int32_t* values, int32_t n) {
  for (int64_t h = FirstGap(n); h > 1;) {
    h /= 3;
    for (int64_t i = h; i < n; ++i) {
      int32_t v = values[i];
      int64_t j = i;
      for (; j >= h && values[j - h] > v; j -= h) values[j] = values[j - h];
      values[j] = v;
    }
  }
}

void ShellSortIntPairs(int32_t* keys, int32_t* companion, int32_t n) {
  for (int64_t h = FirstGap(n); h > 1;) {
    h /= 3;
    for (int64_t i = h; i < n; ++i) {
      int32_t key = keys[i];
      int32_t other = companion[i];
      int64_t j = i;
      for (; j >= h && keys[j - h] > key; j -= h) {
        keys[j] = keys[j - h];
        companion[j] = companion[j - h];
      }
      keys[j] = key;
      companion[j] = other;
    }
  }
}

}  // namespace qel
