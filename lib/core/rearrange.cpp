// Rearranging and generating arrays. Elements are moved as bytes of their
// element size, so one loop serves every class; list kinds go through their
// element-offset arrays.
#include "lib/core/rearrange.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_element_offsets.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/array_planes.h"
#include "lib/core/dimension_split.h"

namespace qel {
namespace {

// Sizes at or above this are beyond any dimension.
inline constexpr double kDimensionLimit = 2147483648.0;

// Accepts a value whose list flag is set and whose extra field lies from kListPlain to
// kListStructArray. Callers ask this after ReadArrayPlanesAt has refused the value, so a kind that
// fails both tests ends in a wrong-type code before anything has been pushed.
bool IsRearrangeableList(EngineContext* ctx, int32_t depth) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  return IsListKind(d->flags) && d->extra >= kListPlain && d->extra <= kListStructArray;
}

// T fixes the width of an element and says nothing of its class: bits travel through unsigned
// integers, so a double or single keeps its exact pattern, NaNs included. Indices i and j count
// elements of size T, not bytes.
template <typename T>
void SwapElements(uint8_t* plane, int64_t i, int64_t j) {
  T* p = reinterpret_cast<T*>(plane);
  T t = p[i];
  p[i] = p[j];
  p[j] = t;
}

// Reverses every vector of the split in one plane.
void FlipPlane(uint8_t* plane, int32_t size, const DimensionSplit& split) {
  int64_t length = split.length;
  for (int64_t o = 0; o < split.outer; ++o) {
    for (int64_t s = 0; s < split.stride; ++s) {
      // First element of one vector: skip o whole blocks, then s places inside the block. To flip
      // the rows of a 2 x 3 matrix, stride is 3, length 2 and outer 1, so the three vectors start
      // at 0, 1 and 2 and the swaps are 0 with 3, 1 with 4 and 2 with 5. An odd length leaves its
      // middle element alone, because p and q meet there.
      int64_t base = o * split.stride * length + s;
      for (int64_t p = 0, q = length - 1; p < q; ++p, --q) {
        int64_t i = base + p * split.stride;
        int64_t j = base + q * split.stride;
        switch (size) {
          case 1: SwapElements<uint8_t>(plane, i, j); break;
          case 2: SwapElements<uint16_t>(plane, i, j); break;
          case 4: SwapElements<uint32_t>(plane, i, j); break;
          default: SwapElements<uint64_t>(plane, i, j); break;
        }
      }
    }
  }
}

// Flips an array in place along the 0-based dimension.
void FlipArray(const ArrayPlanes& a, int32_t dim) {
  DimensionSplit split = SplitAlongDimension(a.ndims, a.dims, &dim);
  if (split.length < 2) return;
  FlipPlane(a.re, a.elementSize, split);
  // The imaginary plane must get the same split as the real one, or the parts of a complex element
  // would come apart.
  if (a.im != nullptr) FlipPlane(a.im, a.elementSize, split);
}

// Length of the array or list kind at a depth along a 0-based dimension.
int64_t LengthAlong(EngineContext* ctx, int32_t depth, int32_t dim) {
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {0, 0};
  // A value without readable dimensions reports 0, which the caller treats like a length of 1:
  // nothing to flip. A dimension past the last one has length 1, as trailing dimensions do.
  if (GetArgDims(ctx, depth, &ndims, dims, nullptr) != kOk) return 0;
  if (ndims < 2) ndims = 2;
  return dim < ndims ? dims[dim] : 1;
}

// Pushes the list kind at `depth` rearranged: its offset array is pushed,
// replaced on top by `op` (which pushes the rearranged offsets above it or
// changes them in place and reports which), and the elements are gathered
// in the new arrangement. The list stays.
template <typename Op>
[[nodiscard]] int PushRearrangedList(EngineContext* ctx, int32_t depth, Op op) {
  // From here the list lies one deeper than `depth`, under its offset array. That array has the
  // list's shape, so the plane routines written for numeric arrays can rearrange it without
  // knowing about list records.
  if (int rc = MakeListElementOffsets(ctx, depth, false); rc != kOk) return rc;
  ArrayPlanes offsets;
  if (!ReadArrayPlanesAt(ctx, 0, &offsets)) {
    DropValues(ctx, 0, 1);
    return kWrongType;
  }
  bool pushed = false;
  // When op fails it must have left nothing of its own on the stack, since just the offset array
  // is dropped here. When it succeeds, the rearranged offsets have to be on top, either as a new
  // value or as the changed original.
  if (int rc = op(offsets, &pushed); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  // Values now standing above the list: the original offsets, plus the rearranged ones if op
  // pushed them. The list is therefore found at depth + scratch, and the same count is removed
  // afterwards.
  int32_t scratch = pushed ? 2 : 1;
  if (int rc = GatherListElements(ctx, depth + scratch, 0, 0); rc != kOk) {
    DropValues(ctx, 0, scratch);
    return rc;
  }
  // DropValues keeps as many top values as its first number says and removes the second number of
  // values beneath them. Here the gathered list stays and the offset arrays under it go.
  DropValues(ctx, 1, scratch);
  return kOk;
}

// ---------------------------------------------------------------------------
// Rotation.

template <typename T>
void RotatePage(const T* src, T* dst, int64_t rows, int64_t cols, int32_t k) {
  // For the 2 x 3 page 1 2 3 / 4 5 6, k = 1 gives the 3 x 2 page 3 6 / 2 5 / 1 4: element 3 at (0,
  // 2) goes to index (3-1-2)*2 + 0 = 0. k = 3 gives 4 1 / 5 2 / 6 3. The source and destination
  // must be separate buffers, because elements are written out of reading order.
  int64_t n = rows * cols;
  for (int64_t i = 0; i < rows; ++i) {
    for (int64_t j = 0; j < cols; ++j) {
      T x = src[i * cols + j];
      switch (k) {
        case 1: dst[(cols - 1 - j) * rows + i] = x; break;   // (i, j) to (cols-1-j, i)
        case 2: dst[n - 1 - (i * cols + j)] = x; break;       // reversed storage order
        default: dst[j * rows + (rows - 1 - i)] = x; break;   // (i, j) to (j, rows-1-i)
      }
    }
  }
}

void RotatePlane(const uint8_t* src, uint8_t* dst, int32_t size, int64_t rows, int64_t cols,
                 int64_t pages, int32_t k) {
  // Bytes in one page. A quarter turn swaps the sides but keeps the element count, so source and
  // destination pages start at the same offsets.
  int64_t page = rows * cols * size;
  for (int64_t p = 0; p < pages; ++p) {
    const uint8_t* s = src + p * page;
    uint8_t* d = dst + p * page;
    switch (size) {
      case 1: RotatePage(s, d, rows, cols, k); break;
      case 2:
        RotatePage(reinterpret_cast<const uint16_t*>(s), reinterpret_cast<uint16_t*>(d), rows, cols, k);
        break;
      case 4:
        RotatePage(reinterpret_cast<const uint32_t*>(s), reinterpret_cast<uint32_t*>(d), rows, cols, k);
        break;
      default:
        RotatePage(reinterpret_cast<const uint64_t*>(s), reinterpret_cast<uint64_t*>(d), rows, cols, k);
        break;
    }
  }
}

// Pushes a rotated by k quarter turns (1, 2 or 3), page by page.
[[nodiscard]] int PushRotatedArray(EngineContext* ctx, const ArrayPlanes& a, int32_t k) {
  int32_t dims[kMaxDims];
  std::memcpy(dims, a.dims, static_cast<size_t>(a.ndims) * sizeof(int32_t));
  // A half turn keeps the shape, while one or three quarter turns exchange rows and columns.
  // Dimensions from the third on are copied unchanged, since the turn happens within a page.
  if (k != 2) {
    dims[0] = a.dims[1];
    dims[1] = a.dims[0];
  }
  uint8_t* re = nullptr;
  uint8_t* im = nullptr;
  if (int rc = PushArrayLike(ctx, a, a.im != nullptr, a.ndims, dims, &re, &im); rc != kOk) return rc;
  int64_t rows = a.dims[0];
  int64_t cols = a.dims[1];
  // Needs a non-empty array, as zero rows or columns would divide by zero. RotateArray90 returns
  // before this call when the element count is 0.
  int64_t pages = a.count / (rows * cols);
  RotatePlane(a.re, re, a.elementSize, rows, cols, pages, k);
  if (a.im != nullptr) RotatePlane(a.im, im, a.elementSize, rows, cols, pages, k);
  return kOk;
}

// ---------------------------------------------------------------------------
// Tiling.

// Tiles one plane of `src` (dims srcDims) into `dst` with the counts, one
// dimension at a time in storage order: first each line of columns is
// repeated, then each block so far is repeated along the rows, then along
// dimension 3, and so on. Later groups are moved before earlier ones grow
// over them, so the result buffer is the only space needed.
void TilePlane(const uint8_t* src, uint8_t* dst, int32_t size, int32_t nd, const int64_t* srcDims,
               const int64_t* counts, int64_t srcCount) {
  // Columns vary fastest in storage, so dimension 1 is the contiguous line and is widened first.
  // The next division needs srcDims[1] above 0, which PushTiledArray ensures by leaving early for
  // an empty array. Tiling 1 2 / 3 4 by {2, 2} first writes 1 2 1 2 3 4 3 4, then the loop below
  // repeats those eight elements once more.
  int64_t line = srcDims[1] * size;
  int64_t lines = srcCount / srcDims[1];
  int64_t widened = line * counts[1];
  for (int64_t l = 0; l < lines; ++l) {
    uint8_t* out = dst + l * widened;
    for (int64_t r = 0; r < counts[1]; ++r) std::memcpy(out + r * line, src + l * line, static_cast<size_t>(line));
  }
  int64_t total = lines * widened;  // bytes valid so far
  int64_t block = widened;          // bytes of one block of the dimensions done
  for (int32_t m = 1; m < nd; ++m) {
    // Rows (dimension 0) come second in storage order, after the columns already done; from m = 2
    // on, the loop number and the dimension agree.
    int32_t q = m == 1 ? 0 : m;
    int64_t group = srcDims[q] * block;
    int64_t c = counts[q];
    if (c > 1 && group > 0) {
      int64_t groups = total / group;
      // Going from the last group down, group g moves to g * c group lengths from the start, at or
      // beyond its old place, so the groups before it are still intact when their turn comes. For
      // g = 0 source and target are the same address, which memmove allows and memcpy does not.
      for (int64_t g = groups; g-- > 0;) {
        uint8_t* to = dst + g * group * c;
        std::memmove(to, dst + g * group, static_cast<size_t>(group));
        for (int64_t r = 1; r < c; ++r) std::memcpy(to + r * group, to, static_cast<size_t>(group));
      }
      total *= c;
    }
    // The block grows by the dimension's full tiled length even when its count is 1, because the
    // next dimension repeats units that contain this one.
    block = group * c;
  }
}

// Pushes the array tiled by the counts (each at least 1).
[[nodiscard]] int PushTiledArray(EngineContext* ctx, const ArrayPlanes& a, const int64_t* counts,
                                 int32_t ncounts) {
  int32_t nd = a.ndims > ncounts ? a.ndims : ncounts;
  if (nd > kMaxDims) return kOutOfRangeArg;
  int64_t srcDims[kMaxDims];
  int64_t cnt[kMaxDims];
  int32_t dims[kMaxDims];
  for (int32_t i = 0; i < nd; ++i) {
    // The shorter of the two lists is filled up with ones: a 2 x 3 array with counts {1, 1, 4} is
    // treated as 2 x 3 x 1 and becomes 2 x 3 x 4.
    srcDims[i] = i < a.ndims ? a.dims[i] : 1;
    cnt[i] = i < ncounts ? counts[i] : 1;
    int64_t d = srcDims[i] * cnt[i];
    if (srcDims[i] > 0 && d / srcDims[i] != cnt[i]) return kObjTooLarge;
    // Tested before the narrowing below. A side of 65536 tiled 65536 times gives 2^32, which would
    // turn into 0 as a 32-bit dimension.
    if (d > INT32_MAX) return kObjTooLarge;
    dims[i] = static_cast<int32_t>(d);
  }
  uint8_t* re = nullptr;
  uint8_t* im = nullptr;
  if (int rc = PushArrayLike(ctx, a, a.im != nullptr, nd, dims, &re, &im); rc != kOk) return rc;
  // The empty result already has its tiled shape, such as 0 x 6 from 0 x 3 with counts {2, 2};
  // there is nothing to copy, and TilePlane cannot divide by an empty line.
  if (a.count == 0) return kOk;
  TilePlane(a.re, re, a.elementSize, nd, srcDims, cnt, a.count);
  if (a.im != nullptr) TilePlane(a.im, im, a.elementSize, nd, srcDims, cnt, a.count);
  return kOk;
}

// ---------------------------------------------------------------------------
// Argument readers.

// A count or size given as a double: truncated toward zero; NaN is no
// count (102), and sizes beyond any dimension are held at INT32_MAX so that
// the size checks refuse them.
[[nodiscard]] int TruncateCount(double v, int64_t* count) {
  // NaN has to go first: it fails both comparisons below and would reach the integer cast, whose
  // result for NaN is undefined. Of the other values, 2.9 gives 2, -0.5 gives 0 and 3e9 is held at
  // INT32_MAX.
  if (std::isnan(v)) return kNonIntArg;
  if (v >= kDimensionLimit) {
    *count = INT32_MAX;
  } else if (v <= -kDimensionLimit) {
    *count = INT32_MIN;
  } else {
    *count = static_cast<int64_t>(v);
  }
  return kOk;
}

// A size vector (a plain double matrix of 1 to `most` elements) as whole
// dimensions; a single size s means s x s. 46 for another value.
[[nodiscard]] int ReadSizeVector(EngineContext* ctx, int32_t depth, int32_t most, double* sizes,
                                 int32_t* count) {
  int32_t rows = 0;
  int32_t cols = 0;
  double* re = nullptr;
  if (!IsPlainDoubleArg(ctx, depth) || GetRealMatrix(ctx, depth, &rows, &cols, &re, nullptr) != kOk) {
    return kWrongTypeRetry;
  }
  int64_t n = int64_t{rows} * cols;
  // The code reports a mismatch between sizes and subscripts as too few arguments;
  // ConvertIndexToSubscripts turns it into its too-few-outputs counterpart.
  if (n > most) return kTooFewArgin;
  for (int64_t i = 0; i < n; ++i) sizes[i] = std::trunc(re[i]);
  // The count reported can be 2 even when `most` is 1, so the caller's array needs room for two
  // sizes whatever limit it passes.
  if (n == 1) {
    sizes[1] = sizes[0];
    n = 2;
  }
  *count = static_cast<int32_t>(n);
  return kOk;
}

}  // namespace

// Pushes the tiled copy and leaves the value itself at its depth, so callers remove their own
// arguments. One count below 1 makes the entire result empty: a 2 x 3 array with counts {0, 4}
// gives 0 x 0, not 0 x 12. The test runs over the counts first because the tiling code requires
// them to be at least 1.
int PushReplicatedValue(EngineContext* ctx, int32_t depth, const int64_t* counts,
                        int32_t ncounts) {
  bool empty = false;
  for (int32_t i = 0; i < ncounts; ++i) empty = empty || counts[i] < 1;
  ArrayPlanes a;
  if (ReadArrayPlanesAt(ctx, depth, &a)) {
    if (empty) {
      const int32_t zero[2] = {0, 0};
      uint8_t* re = nullptr;
      uint8_t* im = nullptr;
      return PushArrayLike(ctx, a, false, 2, zero, &re, &im);
    }
    return PushTiledArray(ctx, a, counts, ncounts);
  }
  if (!IsRearrangeableList(ctx, depth)) return kWrongType;
  if (empty) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    bool structure = d->extra == kListStruct || d->extra == kListStructArray;
    return structure ? PushEmptyStruct(ctx) : PushEmptyList(ctx);
  }
  // Tiling the offset array repeats offsets, and the gathering step then reads a list element once
  // for each time its offset occurs. List data of varying length thus needs no tiling code of its
  // own.
  return PushRearrangedList(ctx, depth, [&](const ArrayPlanes& offsets, bool* pushed) {
    *pushed = true;
    return PushTiledArray(ctx, offsets, counts, ncounts);
  });
}

// ---------------------------------------------------------------------------
// Flips.

int FlipLeftRight(EngineContext* ctx, int32_t, int32_t nin, int32_t nout) {
  // Struct kinds and numeric arrays go through the general flip with selector 2. A plain list is
  // handled here directly, since its records can be copied in reverse without building an offset
  // array.
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  if (!IsListKind(d->flags) || d->extra != kListPlain) {
    return FlipAlongDimension(ctx, 2, nin, nout);
  }
  // A plain list: the records in reverse order. Record r from the start
  // goes as far from the end.
  int64_t cells = d->cells;
  Cell* source = DataAt(ctx, 0);
  Cell* out = nullptr;
  if (int rc = PushRawValue(ctx, kKindList, cells, kListPlain, &out); rc != kOk) return rc;
  // Records differ in length, so a target is counted from the end of the data. With two records of
  // 3 and 5 cells, the first (at = 0) goes to 8 - 0 - 3 = 5 and the second (at = 3) to 8 - 3 - 5 =
  // 0. Cells inside a record keep their order.
  for (int64_t at = 0; at < cells;) {
    int64_t size = kListRecordHeaderCells +
                   int64_t{reinterpret_cast<const ListElementHeader*>(source + at)->cells};
    std::memcpy(out + cells - at - size, source + at, static_cast<size_t>(size) * sizeof(Cell));
    at += size;
  }
  DropValues(ctx, 1, 1);
  return kOk;
}

int FlipAlongDimension(EngineContext* ctx, int32_t selector, int32_t nin, int32_t) {
  if (int rc = CheckArgTypes(ctx, nin, nullptr); rc != kOk) return rc;
  // Selector 1 flips the rows (flipud), 2 the columns (fliplr), 0 takes the
  // dimension from the second argument (flipdim).
  int32_t depth = 0;
  // For selector 0 this is -1, a placeholder replaced below by the checked 1-based argument less
  // one.
  int32_t dim = selector - 1;
  if (selector == 0) {
    if (nin != 2) return nin < 2 ? kTooFewArgin : kTooManyArgin;
    int32_t value = 0;
    if (int rc = GetIntScalarArg(ctx, 0, false, &value); rc != kOk) return rc;
    if (value < 1) return kBadDim;
    dim = value - 1;
    depth = 1;
  }
  ArrayPlanes a;
  // An array is reversed inside the argument itself, so nothing is pushed and dropping the
  // dimension argument above it, if there is one, uncovers the result.
  if (ReadArrayPlanesAt(ctx, depth, &a)) {
    FlipArray(a, dim);
    DropValues(ctx, 0, depth);
    return kOk;
  }
  if (!IsRearrangeableList(ctx, depth)) return kWrongType;
  // With fewer than two elements along the dimension the list is already its own mirror image, so
  // the offset array and the gathered copy are not made.
  if (LengthAlong(ctx, depth, dim) < 2) {
    DropValues(ctx, 0, depth);
    return kOk;
  }
  if (int rc = PushRearrangedList(ctx, depth,
                                  [&](const ArrayPlanes& offsets, bool* pushed) {
                                    *pushed = false;
                                    FlipArray(offsets, dim);
                                    return kOk;
                                  });
      rc != kOk) {
    return rc;
  }
  DropValues(ctx, 1, depth + 1);
  return kOk;
}

// The array is the deeper argument and the number of turns, when given, is on top; without it k is
// 1. The turns are not read for an empty array, so an unsuitable second argument raises no error
// from the integer reader in that case. Empty arrays and multiples of four turns return the
// argument itself.
int RotateArray90(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin < 1) return kTooFewArgin;
  if (nin > 2) return kTooManyArgin;
  if (int rc = CheckArgTypes(ctx, nin, nullptr); rc != kOk) return rc;
  int32_t depth = nin - 1;
  ArrayPlanes a;
  bool isArray = ReadArrayPlanesAt(ctx, depth, &a);
  if (!isArray && !IsRearrangeableList(ctx, depth)) return kWrongTypeRetry;
  int32_t count = 0;
  if (GetArgDims(ctx, depth, nullptr, nullptr, &count) != kOk) return kWrongTypeRetry;
  int32_t k = 1;
  if (nin == 2 && count > 0) {
    if (int rc = GetIntScalarArg(ctx, 0, false, &k); rc != kOk) return rc;
  }
  k &= 3;  // -1 is three quarter turns
  if (count == 0 || k == 0) {
    DropValues(ctx, 0, depth);
    return kOk;
  }
  int rc = isArray ? PushRotatedArray(ctx, a, k)
                   : PushRearrangedList(ctx, depth, [&](const ArrayPlanes& offsets, bool* pushed) {
                       *pushed = true;
                       return PushRotatedArray(ctx, offsets, k);
                     });
  if (rc != kOk) return rc;
  DropValues(ctx, 1, nin);
  return kOk;
}

// ---------------------------------------------------------------------------
// Diagonals and triangles.

int BuildOrExtractDiagonal(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin < 1) return kTooFewArgin;
  if (nin > 2) return kTooManyArgin;
  if (int rc = CheckArgTypes(ctx, nin, nullptr); rc != kOk) return rc;
  int32_t depth = nin - 1;
  ArrayPlanes a;
  if (!ReadArrayPlanesAt(ctx, depth, &a)) return kWrongType;
  int32_t k = 0;
  if (nin == 2) {
    if (int rc = GetIntScalarArg(ctx, 0, false, &k); rc != kOk) return rc;
  }
  if (a.count == 0) {
    DropValues(ctx, 0, depth);
    return kOk;
  }
  // Widening before the negation matters: the most negative 32-bit integer has no positive
  // counterpart in 32 bits. At most one of the two shifts is above 0.
  int64_t rowShift = k < 0 ? -int64_t{k} : 0;  // row of the diagonal's first element
  int64_t colShift = k > 0 ? int64_t{k} : 0;
  int32_t size = a.elementSize;
  bool complex = a.im != nullptr;
  uint8_t* re = nullptr;
  uint8_t* im = nullptr;
  if (a.ndims == 2 && (a.dims[0] == 1 || a.dims[1] == 1)) {
    // A vector goes on the k-th diagonal of a square matrix.
    int64_t order = a.count + rowShift + colShift;
    if (order > INT32_MAX) return kObjTooLarge;
    int32_t dims[2] = {static_cast<int32_t>(order), static_cast<int32_t>(order)};
    if (int rc = PushArrayLike(ctx, a, complex, 2, dims, &re, &im); rc != kOk) return rc;
    size_t bytes = static_cast<size_t>(order * order * size);
    std::memset(re, 0, bytes);
    if (im != nullptr) std::memset(im, 0, bytes);
    for (int64_t p = 0; p < a.count; ++p) {
      int64_t at = (p + rowShift) * order + (p + colShift);
      std::memcpy(re + at * size, a.re + p * size, static_cast<size_t>(size));
      if (im != nullptr) std::memcpy(im + at * size, a.im + p * size, static_cast<size_t>(size));
    }
  } else {
    // A matrix (the first page of an N-d array) gives its k-th diagonal.
    int64_t rows = a.dims[0];
    int64_t cols = a.dims[1];
    int64_t length = 0;
    // A diagonal outside the matrix keeps length 0 and gives a 0 x 1 result. Inside, the shorter
    // remaining side decides: in a 3 x 5 matrix k = 2 gives min(5 - 2, 3) = 3 elements at 2, 8 and
    // 14, and k = -1 gives min(3 - 1, 5) = 2.
    if (colShift < cols && rowShift < rows) {
      length = k <= 0 ? std::min(rows - rowShift, cols) : std::min(cols - colShift, rows);
    }
    int32_t dims[2] = {static_cast<int32_t>(length), 1};
    if (int rc = PushArrayLike(ctx, a, complex, 2, dims, &re, &im); rc != kOk) return rc;
    for (int64_t p = 0; p < length; ++p) {
      int64_t at = (p + rowShift) * cols + (p + colShift);
      std::memcpy(re + p * size, a.re + at * size, static_cast<size_t>(size));
      if (im != nullptr) std::memcpy(im + p * size, a.im + at * size, static_cast<size_t>(size));
    }
  }
  DropValues(ctx, 1, nin);
  return kOk;
}

// Clears the unwanted part of each row in the argument itself and pushes no result. Selector 'u'
// keeps the upper triangle and any other selector the lower one. A positive k moves the boundary
// to the right, a negative one to the left.
int ExtractTriangle(EngineContext* ctx, int32_t selector, int32_t nin, int32_t) {
  if (nin < 1) return kTooFewArgin;
  if (nin > 2) return kTooManyArgin;
  if (int rc = CheckArgTypes(ctx, nin, nullptr); rc != kOk) return rc;
  int32_t depth = nin - 1;
  ArrayPlanes a;
  if (!ReadArrayPlanesAt(ctx, depth, &a)) return kWrongTypeRetry;
  if (a.ndims > 2) return kBadDim;
  int32_t k = 0;
  if (nin == 2) {
    if (int rc = GetIntScalarArg(ctx, 0, false, &k); rc != kOk) return rc;
  }
  int64_t rows = a.dims[0];
  int64_t cols = a.dims[1];
  int32_t size = a.elementSize;
  for (int64_t i = 0; i < rows; ++i) {
    // triu clears the columns before i + k, tril those from i + k + 1 on.
    int64_t from = 0;
    int64_t to = cols;
    // Both bounds are held within 0 and cols, so a large k of either sign clears a full row or
    // nothing. In row i = 2 with k = 0, the upper form clears columns 0 and 1 and the lower form
    // those from 3 on.
    if (selector == 'u') {
      to = std::min(cols, std::max<int64_t>(0, i + k));
    } else {
      from = std::min(cols, std::max<int64_t>(0, i + 1 + k));
    }
    if (from >= to) continue;
    size_t bytes = static_cast<size_t>((to - from) * size);
    std::memset(a.re + (i * cols + from) * size, 0, bytes);
    if (a.im != nullptr) std::memset(a.im + (i * cols + from) * size, 0, bytes);
  }
  DropValues(ctx, 0, depth);
  return kOk;
}

// ---------------------------------------------------------------------------
// Tiling and grids.

int ReplicateArray(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin < 2) return kTooFewArgin;
  if (nin > 3) return kTooManyArgin;
  int32_t depth = nin - 1;
  ArrayPlanes a;
  if (!ReadArrayPlanesAt(ctx, depth, &a) && !IsRearrangeableList(ctx, depth)) {
    return kWrongTypeRetry;
  }
  for (int32_t d = 0; d < depth; ++d) {
    if (!IsPlainDoubleArg(ctx, d)) return kWrongTypeRetry;
  }
  int64_t counts[kMaxDims];
  int32_t ncounts = 0;
  if (nin == 3) {
    // The row count was pushed before the column count, so it lies at depth 1 and goes into
    // counts[0].
    for (int32_t i = 0; i < 2; ++i) {
      int32_t value = 0;
      if (int rc = GetIntScalarArg(ctx, 1 - i, false, &value); rc != kOk) return rc;
      counts[i] = value;
    }
    ncounts = 2;
  } else {
    int32_t rows = 0;
    int32_t cols = 0;
    double* re = nullptr;
    if (int rc = GetRealMatrix(ctx, 0, &rows, &cols, &re, nullptr); rc != kOk) return rc;
    int64_t n = int64_t{rows} * cols;
    // The upper limit protects the fixed counts array filled below. A lone count n is then
    // doubled, so it tiles n by n.
    if (n == 0 || n > kMaxDims) return kOutOfRangeArg;
    for (int64_t i = 0; i < n; ++i) {
      if (int rc = TruncateCount(re[i], &counts[i]); rc != kOk) return rc;
    }
    ncounts = static_cast<int32_t>(n);
    if (n == 1) {
      counts[1] = counts[0];
      ncounts = 2;
    }
  }
  if (int rc = PushReplicatedValue(ctx, depth, counts, ncounts); rc != kOk) {
    // The tiling helper's wrong-type code is replaced, so this built-in reports an unsuitable type
    // the same way from its first check and from here.
    return rc == kWrongType ? kWrongTypeRetry : rc;
  }
  DropValues(ctx, 1, nin);
  return kOk;
}

// Each grid is made by turning one input into a vector along its own dimension and tiling it along
// the others. A nonzero selector gives the meshgrid form with at most two inputs and outputs;
// selector 0 gives one dimension per input, or per output when a single input serves them all.
int BuildCoordinateGrids(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout) {
  bool mesh = selector != 0;
  if (nin > kMaxDims || nout > kMaxDims) return kOutOfRangeArg;
  if (nin < 1) return kTooFewArgin;
  int32_t outputs = nout < 1 ? 1 : nout;
  if (mesh && (nin > 2 || outputs > 2)) return nin > 2 ? kTooManyArgin : kTooManyArgout;
  int64_t lengths[kMaxDims];
  // Types are checked for every input before the first push, so a wrong one leaves the stack as it
  // came.
  for (int32_t depth = 0; depth < nin; ++depth) {
    ArrayPlanes a;
    if (!ReadArrayPlanesAt(ctx, depth, &a) && !IsRearrangeableList(ctx, depth)) {
      return kWrongTypeRetry;
    }
  }
  // Grid input g lies at inputDepth[g]: meshgrid takes y for the rows and
  // x for the columns; a single input serves every grid.
  int32_t grids = mesh ? 2 : (nin == 1 ? outputs : nin);
  if (!mesh && nin > 1 && nin < outputs) return kTooManyArgout;
  int32_t inputDepth[kMaxDims];
  for (int32_t g = 0; g < grids; ++g) {
    if (nin == 1) {
      inputDepth[g] = 0;
    } else if (mesh) {
      inputDepth[g] = g == 0 ? 0 : 1;
    } else {
      // Arguments were pushed from first to last, so the first lies deepest. In the mesh form
      // above, grid 0 follows the rows and takes y from the top, grid 1 follows the columns and
      // takes x beneath it.
      inputDepth[g] = nin - 1 - g;
    }
    int32_t count = 0;
    if (GetArgDims(ctx, inputDepth[g], nullptr, nullptr, &count) != kOk) return kWrongTypeRetry;
    lengths[g] = count;
  }
  // The grids asked for, the last output first so that the first ends on
  // top: meshgrid's outputs are X (grid 2, along the columns) and Y.
  int32_t order[kMaxDims];
  for (int32_t i = 0; i < outputs; ++i) {
    int32_t output = outputs - 1 - i;
    order[i] = mesh ? 1 - output : output;
  }
  for (int32_t i = 0; i < outputs; ++i) {
    int32_t g = order[i];
    int32_t shape[kMaxDims];
    int64_t counts[kMaxDims];
    // With x of 3 elements and y of 2, X has g = 1, shape {1, 3} and counts {2, 1}, and Y has g =
    // 0, shape {2, 1} and counts {1, 3}; both come out 2 x 3.
    for (int32_t j = 0; j < grids; ++j) {
      shape[j] = j == g ? static_cast<int32_t>(lengths[g]) : 1;
      counts[j] = j == g ? 1 : lengths[j];
    }
    // The i grids already made stand above the inputs, hence the added i. The copy is needed
    // because the reshape changes the top value in place, and an input may serve several grids.
    if (int rc = CopyValuesToTop(ctx, inputDepth[g] + i, 1); rc != kOk) {
      DropValues(ctx, 0, i);
      return rc;
    }
    int rc = ReshapeTopValue(ctx, grids, shape);
    if (rc == kOk) rc = PushReplicatedValue(ctx, 0, counts, grids);
    if (rc != kOk) {
      DropValues(ctx, 0, i + 1);  // the copy and the grids made before
      return rc;
    }
    // Removes the reshaped copy under the new grid, so that the next round again finds exactly one
    // value per finished grid above the inputs.
    DropValues(ctx, 1, 1);
  }
  DropValues(ctx, outputs, nin);
  return kOk;
}

// ---------------------------------------------------------------------------
// Differences and products.

int ComputeDifferences(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin < 1) return kTooFewArgin;
  if (nin > 3) return kTooManyArgin;
  int64_t order = 1;
  if (nin >= 2) {
    int32_t count = 0;
    double* re = nullptr;
    // The order argument comes right after the data, at depth 0 with two arguments and depth 1
    // with three. An empty one leaves the order at 1.
    if (GetDoubleArray(ctx, nin - 2, nullptr, nullptr, &count, &re, nullptr) != kOk) {
      return kWrongTypeRetry;
    }
    if (count > 1) return kBadSize;
    if (count == 1) {
      double v = std::trunc(re[0]);
      if (!(v >= 0)) return kOutOfRangeArg;  // NaN too
      order = v >= kDimensionLimit ? INT32_MAX : static_cast<int64_t>(v);
    }
  }
  int32_t depth = nin - 1;
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {0, 0};
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (GetDoubleArray(ctx, depth, &ndims, dims, &count, &re, &im) != kOk) return kWrongTypeRetry;
  // The -1 leaves the dimension to SplitAlongDimension, which takes dim by address; the value it
  // leaves there picks the result dimension to shorten further down.
  int32_t dim = -1;
  if (nin == 3) {
    int32_t value = 0;
    if (int rc = GetIntScalarArg(ctx, 0, false, &value); rc != kOk) return rc;
    if (value < 1) return kBadDim;
    dim = value - 1;
  }
  if (order == 0) {
    DropValues(ctx, 0, depth);
    return kOk;
  }
  DimensionSplit split = SplitAlongDimension(ndims, dims, &dim);
  int64_t length = split.length;
  // Each pass uses up one element, so nothing remains when the order reaches the length. This also
  // catches an order held at INT32_MAX and keeps `kept` at 1 or more below.
  if (length <= order) {
    if (int rc = PushEmptyMatrix(ctx); rc != kOk) return rc;
    DropValues(ctx, 1, nin);
    return kOk;
  }
  int64_t kept = length - order;
  int32_t resultDims[kMaxDims];
  std::memcpy(resultDims, dims, static_cast<size_t>(ndims) * sizeof(int32_t));
  resultDims[dim] = static_cast<int32_t>(kept);  // dim < ndims: its length is above 1
  double* outRe = nullptr;
  double* outIm = nullptr;
  if (int rc = PushNdDoubleArray(ctx, ndims, resultDims, &outRe, im != nullptr ? &outIm : nullptr);
      rc != kOk) {
    return rc;
  }
  Cell* scratch = nullptr;
  if (int rc = ReserveScratchCells(ctx, static_cast<int32_t>(length), &scratch); rc != kOk) {
    // The result is already on the stack at this point and must go, so that a failed call leaves
    // the arguments as they were.
    DropValues(ctx, 0, 1);
    return rc;
  }
  double* work = reinterpret_cast<double*>(scratch);
  int64_t stride = split.stride;
  for (int plane = 0; plane < (im != nullptr ? 2 : 1); ++plane) {
    const double* x = plane == 0 ? re : im;
    double* y = plane == 0 ? outRe : outIm;
    for (int64_t o = 0; o < split.outer; ++o) {
      for (int64_t s = 0; s < stride; ++s) {
        // Input vectors are `length` long and output vectors `kept`, so the same o and s lead to
        // different starts in the two arrays.
        const double* v = x + o * stride * length + s;
        for (int64_t p = 0; p < length; ++p) work[p] = v[p * stride];
        // The passes overwrite the scratch line from left to right, where work[p + 1] still holds
        // the previous pass. For 1 4 9 16 and order 2, the first pass leaves 3 5 7 and the second
        // 2 2. Working on a copy keeps the argument unchanged.
        for (int64_t pass = 1; pass <= order; ++pass) {
          for (int64_t p = 0; p < length - pass; ++p) work[p] = work[p + 1] - work[p];
        }
        double* w = y + o * stride * kept + s;
        for (int64_t p = 0; p < kept; ++p) w[p * stride] = work[p];
      }
    }
  }
  DropValues(ctx, 1, nin);
  return kOk;
}

// The first argument, at depth 1, supplies the factors, and the second is the block repeated for
// each of them. The result is complex as soon as one argument is, with a missing imaginary plane
// read as 0.
int ComputeKroneckerProduct(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin != 2) return nin < 2 ? kTooFewArgin : kTooManyArgin;
  int32_t m = 0;
  int32_t n = 0;
  int32_t p = 0;
  int32_t q = 0;
  double* ar = nullptr;
  double* ai = nullptr;
  double* br = nullptr;
  double* bi = nullptr;
  if (GetRealMatrix(ctx, 1, &m, &n, &ar, &ai) != kOk || GetRealMatrix(ctx, 0, &p, &q, &br, &bi) != kOk) {
    return kWrongTypeRetry;
  }
  int64_t rows = int64_t{m} * p;
  int64_t cols = int64_t{n} * q;
  bool complex = ai != nullptr || bi != nullptr;
  if (rows * cols > kMaxFloatElements) return kObjTooLarge;
  double* re = nullptr;
  double* im = nullptr;
  if (int rc = PushNewMatrix(ctx, static_cast<int32_t>(rows), static_cast<int32_t>(cols), &re,
                             complex ? &im : nullptr);
      rc != kOk) {
    return rc;
  }
  for (int64_t i = 0; i < m; ++i) {
    for (int64_t j = 0; j < n; ++j) {
      double xr = ar[i * n + j];
      double xi = ai != nullptr ? ai[i * n + j] : 0.0;
      for (int64_t k = 0; k < p; ++k) {
        for (int64_t l = 0; l < q; ++l) {
          double yr = br[k * q + l];
          double yi = bi != nullptr ? bi[k * q + l] : 0.0;
          // Element (i, j) of the first matrix fills the p x q block whose corner is (i * p, j *
          // q). With a 2 x 2 first and a 2 x 3 second matrix cols is 6, and element (1, 0) times
          // element (0, 2) goes to (1*2 + 0)*6 + (0*3 + 2) = 14.
          int64_t at = (i * p + k) * cols + (j * q + l);
          if (complex) {
            re[at] = xr * yr - xi * yi;
            im[at] = xi * yr + xr * yi;
          } else {
            re[at] = xr * yr;
          }
        }
      }
    }
  }
  DropValues(ctx, 1, 2);
  return kOk;
}

// ---------------------------------------------------------------------------
// Subscripts and linear indices, in storage order.

int ConvertSubscriptsToIndex(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (int rc = CheckArgTypes(ctx, nin, nullptr); rc != kOk) return rc;
  if (nin < 2) return kTooFewArgin;
  if (nin > kMaxDims + 1) return kTooManyArgin;
  int32_t subscripts = nin - 1;
  if (!IsPlainDoubleArg(ctx, nin - 1)) return kWrongTypeRetry;
  // A single subscript is already the linear index, so the size argument beneath it is removed and
  // the subscript is returned untouched, without truncation.
  if (subscripts == 1) {
    DropValues(ctx, 1, 1);
    return kOk;
  }
  double sizes[kMaxDims + 1];
  int32_t nsizes = 0;
  if (int rc = ReadSizeVector(ctx, nin - 1, subscripts, sizes, &nsizes); rc != kOk) return rc;
  if (nsizes > subscripts) return kTooFewArgin;
  // Storage strides: the column stride 1, the row stride the column count,
  // then each dimension the product of those before it.
  double strides[kMaxDims];
  auto sizeOf = [&](int32_t i) { return i < nsizes ? sizes[i] : 1.0; };
  // For sizes [2 3 4] the strides are 3 for the row, 1 for the column and 6 for the third
  // dimension, so subscripts (2, 1, 3) give 1 + 1*3 + 0*1 + 2*6 = 16. Sizes that were not given
  // count as 1.
  strides[1] = 1;
  strides[0] = sizeOf(1);
  double step = sizeOf(0) * sizeOf(1);
  for (int32_t i = 2; i < subscripts; ++i) {
    strides[i] = step;
    step *= sizeOf(i);
  }
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {0, 0};
  int32_t count = 0;
  double* re[kMaxDims];
  int32_t arrays[kMaxDims];
  if (int rc = GetElementwiseOperands(ctx, subscripts, &ndims, dims, &count, re, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, arrays);
      rc != kOk) {
    return rc == kWrongType ? kWrongTypeRetry : rc;
  }
  double* out = nullptr;
  if (int rc = PushNdDoubleArray(ctx, ndims, dims, &out, nullptr); rc != kOk) return rc;
  // Operand 0 of the element-wise reader is the deepest: the first subscript.
  for (int32_t e = 0; e < count; ++e) {
    double index = 1;
    for (int32_t s = 0; s < subscripts; ++s) {
      const double* x = re[s];
      // A scalar subscript has one element and is reused for every position of the result;
      // arrays[s] tells the two cases apart.
      double v = std::trunc(arrays[s] != 0 ? x[e] : x[0]);
      index += (v - 1) * strides[s];
    }
    out[e] = index;
  }
  DropValues(ctx, 1, nin);
  return kOk;
}

// The reverse of ConvertSubscriptsToIndex, with the sizes at depth 1 and the index on top. Each
// output has the shape of the index array and is computed independently from the index, at the
// cost of repeating the divisions for each one.
int ConvertIndexToSubscripts(EngineContext* ctx, int32_t, int32_t nin, int32_t nout) {
  if (int rc = CheckArgTypes(ctx, nin, nullptr); rc != kOk) return rc;
  if (nin != 2) return nin < 2 ? kTooFewArgin : kTooManyArgin;
  int32_t outputs = nout < 1 ? 1 : nout;
  if (outputs > kMaxDims) return kTooManyArgout;
  if (!IsPlainDoubleArg(ctx, 1)) return kWrongTypeRetry;
  double sizes[kMaxDims + 1];
  int32_t nsizes = 0;
  if (int rc = ReadSizeVector(ctx, 1, outputs, sizes, &nsizes); rc != kOk) {
    return rc == kTooFewArgin ? kTooFewArgout : rc;
  }
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {0, 0};
  int32_t count = 0;
  double* index = nullptr;
  if (int rc = GetDoubleArray(ctx, 0, &ndims, dims, &count, &index, nullptr); rc != kOk) return rc;
  // Output k (0-based) holds subscript k of the index in an array of the
  // sizes given, whose slowest dimension in storage order takes what the
  // others leave; outputs beyond the sizes are 1.
  for (int32_t k = outputs - 1; k >= 0; --k) {
    double* out = nullptr;
    if (int rc = PushNdDoubleArray(ctx, ndims, dims, &out, nullptr); rc != kOk) {
      DropValues(ctx, 0, outputs - 1 - k);
      return rc;
    }
    for (int32_t e = 0; e < count; ++e) {
      if (k >= nsizes) {
        out[e] = 1;
        continue;
      }
      double rest = std::trunc(index[e]) - 1;
      double subscript = 0;
      // Storage order of the dimensions: 1, 0, 2, 3, ...
      for (int32_t m = 0; m < nsizes; ++m) {
        int32_t q = m == 0 ? 1 : (m == 1 ? 0 : m);
        // For sizes [2 3 4] and index 16, rest starts at 15: the column is fmod(15, 3) = 0, rest
        // becomes 5, the row is fmod(5, 2) = 1, rest becomes 2, and the last dimension takes that
        // 2. Adding one gives subscripts (2, 1, 3).
        double here = m == nsizes - 1 ? rest : std::fmod(rest, sizes[q]);
        if (q == k) {
          subscript = here;
          break;
        }
        rest = std::floor(rest / sizes[q]);
      }
      out[e] = subscript + 1;
    }
  }
  DropValues(ctx, outputs, 2);
  return kOk;
}

}  // namespace qel
