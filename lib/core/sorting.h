// The sort built-in and the family of in-place sorts that sort, unique,
// orderfields and the linear-algebra built-ins share. Every routine sorts
// the data where they lie, in O(n log n) comparisons (quicksort on a
// median of three, heapsort when the partitions stay unbalanced, insertion
// sort on short runs), with no memory of its own; callers supply scratch.
// Ties are broken by a companion or by position wherever the order must be
// reproducible, which also makes those sorts stable.
#pragma once

#include <cstdint>
#include <utility>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"
#include "engine/value/value_model.h"

namespace qel {

// A comparison of the elements with indices a and b: negative when a comes
// first, positive when it comes after b, 0 when they are equal.
using SortCompareFn = int (*)(int32_t a, int32_t b, const void* context);

// Context of the typed comparison callbacks; element k is read at k * stride.
struct TypedSortContext {
  const void* data;  // the elements (real parts for complex singles)
  const void* imag;  // imaginary parts of complex singles, else null
  uint8_t ascending; // set for ascending sorts; turns the NaN rule of singles
  int32_t stride;    // in elements
};

// Context of CompareListStrings: element i is the char array in the list
// record at origin + offsets[i].
struct ListStringSortContext {
  const Cell* origin;
  const int32_t* offsets;
};

// Cells of element i's list record, its header included.
inline int64_t ListRecordCellsAt(const ListStringSortContext& context, int32_t i) {
  const auto* record = reinterpret_cast<const ListElementHeader*>(context.origin + context.offsets[i]);
  return kListRecordHeaderCells + int64_t{record->cells};
}

// The sorts. Doubles are addressed at k * stride (negative strides walk
// backwards from the given start). NaNs go after every number in both
// directions.

// Plain keys.
void ShellSortDoubles(double* data, int32_t n, int32_t stride, bool descending);
// Keys with a companion at the same positions; equal keys (NaNs included)
// ordered by ascending companion, so positions as companion keep ties in
// their input order.
void ShellSortDoublePairs(double* data, double* companion, int32_t n, int32_t stride,
                          bool descending);
// Complex keys by squared magnitude (in extended precision, so no square
// overflows), then absolute real part, then imaginary part, all in the
// sort's direction; elements with a NaN part last. An optional companion
// moves along (its doubles moved as bit patterns) and breaks the remaining
// ties by ascending value.
void ShellSortComplex(double* re, double* im, double* companion, int32_t n, int32_t stride,
                      bool descending);
// Writes 0..n-1 into the permutation and sorts it by compare, negated for a
// descending sort; equal keys stay in ascending index order either way.
void ShellSortIndexByCallback(int32_t n, SortCompareFn compare, int32_t* permutation,
                              const void* context, bool descending);
// Ascending keys with a 32-bit companion at the same positions.
void ShellSortDoublesWithIndex(double* data, int32_t* indices, int32_t n, int32_t stride);
// Keys at unit stride with two or three companion arrays at the stride;
// equal keys ordered by ascending third companion when it is given.
void ShellSortDoublesWithRows(double* keys, double* companion1, double* companion2,
                              double* companion3, int32_t n, int32_t stride, bool descending);

// Comparison callbacks for ShellSortIndexByCallback, each reading element
// index * stride of a TypedSortContext; they return -1, 0 or 1.
int CompareUint8Elements(int32_t a, int32_t b, const void* context);
int CompareUint16Elements(int32_t a, int32_t b, const void* context);
int CompareUint32Elements(int32_t a, int32_t b, const void* context);
int CompareUint64Elements(int32_t a, int32_t b, const void* context);
int CompareInt8Elements(int32_t a, int32_t b, const void* context);
int CompareInt16Elements(int32_t a, int32_t b, const void* context);
int CompareInt32Elements(int32_t a, int32_t b, const void* context);
int CompareInt64Elements(int32_t a, int32_t b, const void* context);
// Singles, complex singles by re^2 + im^2 rounded to single. A NaN is
// greater than every number for an ascending context and smaller for a
// descending one, so that after the sort's negation NaNs end last either
// way; two NaNs are equal.
int CompareSingleElements(int32_t a, int32_t b, const void* context);
// Texts of a ListStringSortContext: 16-bit units compared unsigned at the
// first difference, a proper prefix first.
int CompareListStrings(int32_t a, int32_t b, const void* context);

// Orders the texts of the list or cell array on top (kWrongType when an
// element is no char array): pushes a scratch int32 row of 2 * count, the
// offsets of the records from the first one and then the permutation that
// sorts them (ties in input order), and points the context at the records. The
// list lies at depth 1 afterwards; on failure nothing is pushed.
[[nodiscard]] int PushListStringOrder(EngineContext* ctx, bool descending, int32_t* count,
                                      ListStringSortContext* context,
                                      const int32_t** permutation);

// The callback for integer, char or logical elements of a size and
// signedness; null for a size other than 1, 2, 4 or 8.
SortCompareFn IntegerElementComparator(int32_t elementSize, bool isUnsigned);

// sort (nin 1 to 3 arguments, nout 0 to 2 outputs): arrays of every numeric,
// char and logical class along a dimension, with an optional "ascend" or
// "descend" mode, and lists and cell arrays of strings. Two outputs give
// the 1-based positions below the sorted value. kWrongTypeRetry for objects,
// kWrongType for other kinds and non-text list elements, kUnknownOpt for
// another mode, kBadDim, kTooManyArgin, kIllegal; kStackOverflow,
// kDataOverflow. The arguments stay on every failure.
[[nodiscard]] int SortArray(EngineContext* ctx, int32_t nin, int32_t nout);

int SortArrayHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

inline constexpr CoreHandlerRow kSortingHandlerRows[] = {
    {kOpSort, SortArrayHandler, 0},
};

// The engine of the family: sorts positions 0..n-1 given less(i, j) (a
// strict weak order on the elements at those positions) and swap(i, j).
// Quicksort with a median of three, heapsort below a depth of 2 log2 n,
// insertion sort on runs of at most 16.
template <typename Less, typename Swap>
void SortPositions(int64_t n, Less less, Swap swap);

namespace sort_detail {

inline constexpr int64_t kInsertionRun = 16;  // shorter runs are insertion-sorted

template <typename Less, typename Swap>
void InsertionSort(int64_t lo, int64_t hi, Less& less, Swap& swap) {
  for (int64_t i = lo + 1; i < hi; ++i) {
    for (int64_t j = i; j > lo && less(j, j - 1); --j) swap(j, j - 1);
  }
}

template <typename Less, typename Swap>
void SiftDown(int64_t lo, int64_t root, int64_t n, Less& less, Swap& swap) {
  for (;;) {
    int64_t child = 2 * root + 1;
    if (child >= n) return;
    if (child + 1 < n && less(lo + child, lo + child + 1)) ++child;
    if (!less(lo + root, lo + child)) return;
    swap(lo + root, lo + child);
    root = child;
  }
}

template <typename Less, typename Swap>
void HeapSort(int64_t lo, int64_t hi, Less& less, Swap& swap) {
  int64_t n = hi - lo;
  for (int64_t i = n / 2; i-- > 0;) SiftDown(lo, i, n, less, swap);
  for (int64_t end = n - 1; end > 0; --end) {
    swap(lo, lo + end);
    SiftDown(lo, 0, end, less, swap);
  }
}

// Partitions [lo, hi) around the median of its first, middle and last
// elements; returns the pivot's final position. Both scans stop at elements
// equal to the pivot, so runs of equal keys split evenly.
template <typename Less, typename Swap>
int64_t Partition(int64_t lo, int64_t hi, Less& less, Swap& swap) {
  int64_t mid = lo + (hi - lo) / 2;
  int64_t last = hi - 1;
  if (less(mid, lo)) swap(mid, lo);
  if (less(last, mid)) {
    swap(last, mid);
    if (less(mid, lo)) swap(mid, lo);
  }
  swap(lo, mid);  // the pivot waits at lo while the rest is partitioned
  int64_t i = lo + 1;
  int64_t j = last;
  for (;;) {
    while (i <= j && less(i, lo)) ++i;
    while (i <= j && less(lo, j)) --j;
    if (i >= j) break;
    swap(i, j);
    ++i;
    --j;
  }
  swap(lo, j);
  return j;
}

template <typename Less, typename Swap>
void IntroSort(int64_t lo, int64_t hi, int32_t depth, Less& less, Swap& swap) {
  while (hi - lo > kInsertionRun) {
    if (depth == 0) {
      HeapSort(lo, hi, less, swap);
      return;
    }
    --depth;
    int64_t p = Partition(lo, hi, less, swap);
    // Recursing into the smaller side bounds the recursion by log2 n.
    if (p - lo < hi - p - 1) {
      IntroSort(lo, p, depth, less, swap);
      lo = p + 1;
    } else {
      IntroSort(p + 1, hi, depth, less, swap);
      hi = p;
    }
  }
  InsertionSort(lo, hi, less, swap);
}

}  // namespace sort_detail

template <typename Less, typename Swap>
void SortPositions(int64_t n, Less less, Swap swap) {
  if (n < 2) return;
  int32_t depth = 0;
  for (int64_t m = n; m > 1; m >>= 1) depth += 2;
  sort_detail::IntroSort(0, n, depth, less, swap);
}

}  // namespace qel
