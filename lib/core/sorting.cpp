// The in-place sorts, their comparison callbacks and the sort built-in.
#include "lib/core/sorting.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/float_conversions.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/array_planes.h"
#include "lib/core/dimension_split.h"

namespace qel {
namespace {

// Key order of the double sorts: numbers in the sort's direction, NaN after
// every number whatever the direction.
inline bool DoubleBefore(double x, double y, bool descending) {
  if (descending ? x > y : x < y) return true;
  return std::isnan(y) && !std::isnan(x);
}

// Complex order: a NaN part last; then squared magnitude, absolute real
// part and imaginary part in the sort's direction. Returns -1, 0 or 1.
int CompareComplex(double ar, double ai, double br, double bi, bool descending) {
  bool aNaN = std::isnan(ar) || std::isnan(ai);
  bool bNaN = std::isnan(br) || std::isnan(bi);
  if (aNaN || bNaN) return aNaN == bNaN ? 0 : (aNaN ? 1 : -1);
  long double am = static_cast<long double>(ar) * ar + static_cast<long double>(ai) * ai;
  long double bm = static_cast<long double>(br) * br + static_cast<long double>(bi) * bi;
  int c = am < bm ? -1 : am > bm ? 1 : 0;
  if (c == 0) {
    double x = std::fabs(ar);
    double y = std::fabs(br);
    c = x < y ? -1 : x > y ? 1 : 0;
  }
  if (c == 0) c = ai < bi ? -1 : ai > bi ? 1 : 0;
  return descending ? -c : c;
}

template <typename T>
inline int CompareNumbers(T x, T y) {
  return x < y ? -1 : (y < x ? 1 : 0);
}

template <typename T>
int CompareTypedElements(int32_t a, int32_t b, const void* context) {
  const auto* c = static_cast<const TypedSortContext*>(context);
  const T* d = static_cast<const T*>(c->data);
  return CompareNumbers(d[static_cast<int64_t>(a) * c->stride],
                        d[static_cast<int64_t>(b) * c->stride]);
}

// re^2 + im^2 rounded to single; beyond the single range it is infinite
// (a plain conversion of such a double would be undefined).
float SingleSquaredMagnitude(float re, float im) {
  return RoundToSingle(static_cast<double>(re) * re + static_cast<double>(im) * im);
}

// The units and count of the char array in a list record; false when the
// element is no char array.
bool RecordText(const ListElementHeader* record, const uint16_t** units, int64_t* count) {
  ArrayPlanes a;
  if (!ReadRecordPlanes(const_cast<ListElementHeader*>(record), &a) ||
      a.blockClass != kClassChar) {
    return false;
  }
  *units = reinterpret_cast<const uint16_t*>(a.re);
  *count = a.count;
  return true;
}

// The mode argument at the top: empty or 'a...' ascending, 'd...'
// descending, anything else 108.
[[nodiscard]] int ReadSortMode(EngineContext* ctx, bool* descending) {
  ArrayPlanes mode;
  if (!ReadArrayPlanesAt(ctx, 0, &mode)) return kWrongType;
  if (mode.count == 0) {
    *descending = false;
    return kOk;
  }
  uint16_t first = reinterpret_cast<const uint16_t*>(mode.re)[0];
  if (first == 'a') {
    *descending = false;
    return kOk;
  }
  if (first == 'd') {
    *descending = true;
    return kOk;
  }
  return kUnknownOpt;
}

// Sorts the list or cell array of strings on top into a new plain list; two
// outputs add the 1-based input positions below it.
[[nodiscard]] int SortStringList(EngineContext* ctx, int32_t nout, bool descending) {
  int32_t count = 0;
  ListStringSortContext context{};
  const int32_t* permutation = nullptr;
  if (int rc = PushListStringOrder(ctx, descending, &count, &context, &permutation); rc != kOk) {
    return rc;
  }
  int64_t recordCells = 0;
  for (int32_t i = 0; i < count; ++i) recordCells += ListRecordCellsAt(context, i);
  Cell* out = nullptr;
  if (int rc = PushRawValue(ctx, kKindList, recordCells, kListPlain, &out); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  for (int32_t k = 0; k < count; ++k) {
    int64_t cells = ListRecordCellsAt(context, permutation[k]);
    std::memcpy(out, context.origin + context.offsets[permutation[k]],
                static_cast<size_t>(cells) * sizeof(Cell));
    out += cells;
  }
  if (nout >= 2) {
    double* positions = nullptr;
    if (int rc = PushNewMatrix(ctx, 1, count, &positions, nullptr); rc != kOk) {
      DropValues(ctx, 0, 2);
      return rc;
    }
    for (int32_t k = 0; k < count; ++k) positions[k] = permutation[k] + 1.0;
    DropValues(ctx, 2, 2);
    RollValues(ctx, 2, 1);
    return kOk;
  }
  DropValues(ctx, 1, 2);
  return kOk;
}

// Moves the NaN keys of contiguous data[0, n) behind the others, which keep
// their order; the companion, when given, moves along. Returns the count of
// the other keys.
int64_t MoveNaNsLast(double* data, double* companion, int64_t n) {
  int64_t kept = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (std::isnan(data[i])) continue;
    if (i != kept) {
      std::swap(data[kept], data[i]);
      if (companion != nullptr) std::swap(companion[kept], companion[i]);
    }
    ++kept;
  }
  return kept;
}

// Contiguous keys without NaNs, the direction fixed for the whole sort.
template <bool kDescending>
void SortContiguousKeys(double* data, int64_t n) {
  SortPositions(
      n, [data](int64_t i, int64_t j) { return kDescending ? data[i] > data[j] : data[i] < data[j]; },
      [data](int64_t i, int64_t j) { std::swap(data[i], data[j]); });
}

// The same with a companion that orders equal keys.
template <bool kDescending>
void SortContiguousPairs(double* data, double* companion, int64_t n) {
  SortPositions(
      n,
      [data, companion](int64_t i, int64_t j) {
        const double x = data[i];
        const double y = data[j];
        if (kDescending ? x > y : x < y) return true;
        if (kDescending ? y > x : y < x) return false;
        return companion[i] < companion[j];
      },
      [data, companion](int64_t i, int64_t j) {
        std::swap(data[i], data[j]);
        std::swap(companion[i], companion[j]);
      });
}

// NaN keys, all equal, in ascending companion order.
void SortNaNTailByCompanion(double* keys, double* companion, int64_t n) {
  SortPositions(
      n, [companion](int64_t i, int64_t j) { return companion[i] < companion[j]; },
      [keys, companion](int64_t i, int64_t j) {
        std::swap(keys[i], keys[j]);
        std::swap(companion[i], companion[j]);
      });
}

// Contiguous vectors at least this long are radix-sorted: keys alone in
// place, keys with positions when the free data stack holds the scratch.
constexpr int64_t kRadixSortMinimum = 512;
constexpr int kRadixBits = 11;
constexpr int kRadixPasses = 6;  // 66 bits cover the 64 of a key
constexpr int64_t kRadixBuckets = int64_t{1} << kRadixBits;

// The key that orders doubles as unsigned integers; -0 and 0 are one key.
inline uint64_t RadixKey(double x, bool descending) {
  uint64_t u = std::bit_cast<uint64_t>(x == 0 ? 0.0 : x);
  u = (u >> 63) != 0 ? ~u : u ^ (uint64_t{1} << 63);
  return descending ? ~u : u;
}

// A stable least-significant-digit radix sort of contiguous keys without
// NaNs, in the sort's direction, their companion of positions (whole
// numbers from 1 up) moving along. Equal keys keep their order, as the
// comparison sorts order them by an ascending companion of positions. The
// positions move as 32-bit numbers in the companion's own cells, its two
// halves taking turns, so that `scratch` holds n cells for the keys alone
// (2n while the positions moved as doubles: the descending sort of a long
// vector with its positions then needed more memory than numpy's).
void RadixSortDoubles(double* data, double* companion, int64_t n, bool descending, Cell* scratch) {
  int32_t counts[kRadixPasses][kRadixBuckets] = {};  // n < 2^31
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t key = RadixKey(data[i], descending);
    for (int pass = 0; pass < kRadixPasses; ++pass) {
      ++counts[pass][(key >> (pass * kRadixBits)) & (kRadixBuckets - 1)];
    }
  }
  // The positions, packed into the first half of the companion's bytes:
  // each 32-bit write lands at or below the double it comes from.
  auto* halves = reinterpret_cast<uint32_t*>(companion);
  for (int64_t i = 0; i < n; ++i) {
    const auto position = static_cast<uint32_t>(companion[i]);
    halves[i] = position;
  }
  double* from = data;
  double* to = reinterpret_cast<double*>(scratch);
  uint32_t* fromPositions = halves;
  uint32_t* toPositions = halves + n;
  for (int pass = 0; pass < kRadixPasses; ++pass) {
    int32_t* count = counts[pass];
    const int shift = pass * kRadixBits;
    // A digit all keys share moves nothing.
    if (count[(RadixKey(from[0], descending) >> shift) & (kRadixBuckets - 1)] == n) continue;
    int32_t start = 0;
    for (int64_t b = 0; b < kRadixBuckets; ++b) {
      const int32_t c = count[b];
      count[b] = start;
      start += c;
    }
    for (int64_t i = 0; i < n; ++i) {
      const int64_t at = count[(RadixKey(from[i], descending) >> shift) & (kRadixBuckets - 1)]++;
      to[at] = from[i];
      toPositions[at] = fromPositions[i];
    }
    std::swap(from, to);
    std::swap(fromPositions, toPositions);
  }
  if (from != data) std::memcpy(data, from, static_cast<size_t>(n) * sizeof(double));
  // The positions back to doubles: from the last down when they lie in the
  // first half (each double then lands at or above the numbers not yet
  // read), from the first up when in the second.
  if (fromPositions == halves) {
    for (int64_t i = n - 1; i >= 0; --i) {
      const uint32_t position = halves[i];
      companion[i] = position;
    }
  } else {
    for (int64_t i = 0; i < n; ++i) {
      const uint32_t position = fromPositions[i];
      companion[i] = position;
    }
  }
}

// An in-place most-significant-digit radix sort of contiguous keys without
// NaNs, in the sort's direction, for keys alone (equal keys are equal
// values, -0 and 0 aside): each level distributes a run by one byte of the
// key, short runs go to the comparison sort. `shift` is the byte's first bit.
template <bool kDescending>
void RadixSortKeysInPlace(double* data, int64_t n, int shift) {
  if (n <= 64 || shift < 0) {
    SortContiguousKeys<kDescending>(data, n);
    return;
  }
  auto digit = [shift](double x) { return static_cast<int>((RadixKey(x, kDescending) >> shift) & 255); };
  int64_t count[256] = {};
  for (int64_t i = 0; i < n; ++i) ++count[digit(data[i])];
  if (count[digit(data[0])] == n) {
    RadixSortKeysInPlace<kDescending>(data, n, shift - 8);
    return;
  }
  int64_t start[257];
  start[0] = 0;
  for (int b = 0; b < 256; ++b) start[b + 1] = start[b] + count[b];
  int64_t next[256];
  for (int b = 0; b < 256; ++b) next[b] = start[b];
  for (int b = 0; b < 256; ++b) {
    while (next[b] < start[b + 1]) {
      // Each key goes to the next free place of its bucket; the one there
      // moves on in turn until a key of bucket b comes back.
      double v = data[next[b]];
      for (int d = digit(v); d != b; d = digit(v)) std::swap(v, data[next[d]++]);
      data[next[b]++] = v;
    }
  }
  for (int b = 0; b < 256; ++b) {
    if (count[b] > 1) RadixSortKeysInPlace<kDescending>(data + start[b], count[b], shift - 8);
  }
}

// Sorts each vector along the split of the array on top in place; with
// positions (a double array of the same shape) the 1-based positions move
// along. 12 for an integer size the callbacks do not know; 3 when the
// scratch of the typed sorts does not fit.
[[nodiscard]] int SortArrayVectors(EngineContext* ctx, const ArrayPlanes& a,
                                   const DimensionSplit& split, double* positions,
                                   bool descending) {
  int64_t length = split.length;
  int64_t stride = split.stride;
  if (positions != nullptr) {
    for (int64_t o = 0; o < split.outer; ++o) {
      for (int64_t s = 0; s < stride; ++s) {
        double* p = positions + o * stride * length + s;
        for (int64_t k = 0; k < length; ++k) p[k * stride] = static_cast<double>(k + 1);
      }
    }
  }
  if (length < 2) return kOk;
  int32_t n = static_cast<int32_t>(length);
  int32_t step = static_cast<int32_t>(stride);

  if (IsDoublePlanes(a)) {
    double* re = reinterpret_cast<double*>(a.re);
    double* im = reinterpret_cast<double*>(a.im);
    for (int64_t o = 0; o < split.outer; ++o) {
      for (int64_t s = 0; s < stride; ++s) {
        int64_t start = o * stride * length + s;
        double* companion = positions != nullptr ? positions + start : nullptr;
        Cell* scratch = nullptr;
        if (im == nullptr && stride == 1 && length >= kRadixSortMinimum && companion == nullptr) {
          // Keys alone: NaNs last, the others by the in-place radix sort.
          const int64_t keys = MoveNaNsLast(re + start, nullptr, length);
          if (descending) {
            RadixSortKeysInPlace<true>(re + start, keys, 56);
          } else {
            RadixSortKeysInPlace<false>(re + start, keys, 56);
          }
          continue;
        }
        if (im == nullptr && stride == 1 && length >= kRadixSortMinimum &&
            ReserveScratchCells(ctx, static_cast<int32_t>(length), &scratch) == kOk) {
          // NaNs last, in position order; the other keys by radix.
          const int64_t keys = MoveNaNsLast(re + start, companion, length);
          RadixSortDoubles(re + start, companion, keys, descending, scratch);
          if (companion != nullptr) SortNaNTailByCompanion(re + start + keys, companion + keys, length - keys);
          continue;
        }
        if (im != nullptr) {
          ShellSortComplex(re + start, im + start, companion, n, step, descending);
        } else if (companion != nullptr) {
          ShellSortDoublePairs(re + start, companion, n, step, descending);
        } else {
          ShellSortDoubles(re + start, n, step, descending);
        }
      }
    }
    return kOk;
  }

  SortCompareFn compare = IsSinglePlanes(a) ? CompareSingleElements
                                            : IntegerElementComparator(a.elementSize,
                                                                       IsUnsignedType(a.type));
  if (compare == nullptr) return kIllegal;
  Cell* scratch = nullptr;
  if (int rc = ReserveScratchCells(ctx, 2 * n, &scratch); rc != kOk) return rc;
  int32_t* permutation = reinterpret_cast<int32_t*>(scratch);
  uint8_t* copy = reinterpret_cast<uint8_t*>(scratch + n);
  int32_t size = a.elementSize;
  for (int64_t o = 0; o < split.outer; ++o) {
    for (int64_t s = 0; s < stride; ++s) {
      int64_t start = o * stride * length + s;
      const TypedSortContext context{a.re + start * size,
                                     a.im != nullptr ? a.im + start * size : nullptr,
                                     static_cast<uint8_t>(descending ? 0 : 1), step};
      ShellSortIndexByCallback(n, compare, permutation, &context, descending);
      // Each plane is rearranged through the copy.
      for (uint8_t* plane : {a.re, a.im}) {
        if (plane == nullptr) continue;
        uint8_t* v = plane + start * size;
        for (int32_t k = 0; k < n; ++k) {
          std::memcpy(copy + static_cast<int64_t>(k) * size,
                      v + static_cast<int64_t>(permutation[k]) * stride * size,
                      static_cast<size_t>(size));
        }
        for (int32_t k = 0; k < n; ++k) {
          std::memcpy(v + static_cast<int64_t>(k) * stride * size,
                      copy + static_cast<int64_t>(k) * size, static_cast<size_t>(size));
        }
      }
      if (positions != nullptr) {
        double* p = positions + start;
        for (int32_t k = 0; k < n; ++k) p[k * stride] = permutation[k] + 1.0;
      }
    }
  }
  return kOk;
}

}  // namespace

void ShellSortDoubles(double* data, int32_t n, int32_t stride, bool descending) {
  if (stride == 1) {
    // The NaNs go last once, and the comparisons are plain ones.
    const int64_t keys = MoveNaNsLast(data, nullptr, n);
    if (descending) {
      SortContiguousKeys<true>(data, keys);
    } else {
      SortContiguousKeys<false>(data, keys);
    }
    return;
  }
  const int64_t s = stride;
  SortPositions(
      n, [&](int64_t i, int64_t j) { return DoubleBefore(data[i * s], data[j * s], descending); },
      [&](int64_t i, int64_t j) { std::swap(data[i * s], data[j * s]); });
}

void ShellSortDoublePairs(double* data, double* companion, int32_t n, int32_t stride,
                          bool descending) {
  if (stride == 1) {
    const int64_t keys = MoveNaNsLast(data, companion, n);
    if (descending) {
      SortContiguousPairs<true>(data, companion, keys);
    } else {
      SortContiguousPairs<false>(data, companion, keys);
    }
    SortNaNTailByCompanion(data + keys, companion + keys, n - keys);
    return;
  }
  const int64_t s = stride;
  SortPositions(
      n,
      [&](int64_t i, int64_t j) {
        double x = data[i * s];
        double y = data[j * s];
        if (DoubleBefore(x, y, descending)) return true;
        if (DoubleBefore(y, x, descending)) return false;
        return companion[i * s] < companion[j * s];
      },
      [&](int64_t i, int64_t j) {
        std::swap(data[i * s], data[j * s]);
        std::swap(companion[i * s], companion[j * s]);
      });
}

void ShellSortComplex(double* re, double* im, double* companion, int32_t n, int32_t stride,
                      bool descending) {
  const int64_t s = stride;
  SortPositions(
      n,
      [&](int64_t i, int64_t j) {
        int c = CompareComplex(re[i * s], im[i * s], re[j * s], im[j * s], descending);
        if (c != 0 || companion == nullptr) return c < 0;
        return companion[i * s] < companion[j * s];
      },
      [&](int64_t i, int64_t j) {
        std::swap(re[i * s], re[j * s]);
        std::swap(im[i * s], im[j * s]);
        if (companion != nullptr) {
          uint64_t x;
          uint64_t y;
          std::memcpy(&x, companion + i * s, 8);
          std::memcpy(&y, companion + j * s, 8);
          std::memcpy(companion + i * s, &y, 8);
          std::memcpy(companion + j * s, &x, 8);
        }
      });
}

void ShellSortIndexByCallback(int32_t n, SortCompareFn compare, int32_t* permutation,
                              const void* context, bool descending) {
  for (int32_t k = 0; k < n; ++k) permutation[k] = k;
  SortPositions(
      n,
      [&](int64_t i, int64_t j) {
        int32_t a = permutation[i];
        int32_t b = permutation[j];
        int c = compare(a, b, context);
        if (descending) c = -c;
        return c < 0 || (c == 0 && a < b);
      },
      [&](int64_t i, int64_t j) { std::swap(permutation[i], permutation[j]); });
}

void ShellSortDoublesWithIndex(double* data, int32_t* indices, int32_t n, int32_t stride) {
  const int64_t s = stride;
  SortPositions(
      n, [&](int64_t i, int64_t j) { return DoubleBefore(data[i * s], data[j * s], false); },
      [&](int64_t i, int64_t j) {
        std::swap(data[i * s], data[j * s]);
        std::swap(indices[i * s], indices[j * s]);
      });
}

void ShellSortDoublesWithRows(double* keys, double* companion1, double* companion2,
                              double* companion3, int32_t n, int32_t stride, bool descending) {
  const int64_t s = stride;
  SortPositions(
      n,
      [&](int64_t i, int64_t j) {
        if (DoubleBefore(keys[i], keys[j], descending)) return true;
        if (DoubleBefore(keys[j], keys[i], descending) || companion3 == nullptr) return false;
        return companion3[i * s] < companion3[j * s];
      },
      [&](int64_t i, int64_t j) {
        std::swap(keys[i], keys[j]);
        std::swap(companion1[i * s], companion1[j * s]);
        std::swap(companion2[i * s], companion2[j * s]);
        if (companion3 != nullptr) std::swap(companion3[i * s], companion3[j * s]);
      });
}

int CompareUint8Elements(int32_t a, int32_t b, const void* context) {
  return CompareTypedElements<uint8_t>(a, b, context);
}
int CompareUint16Elements(int32_t a, int32_t b, const void* context) {
  return CompareTypedElements<uint16_t>(a, b, context);
}
int CompareUint32Elements(int32_t a, int32_t b, const void* context) {
  return CompareTypedElements<uint32_t>(a, b, context);
}
int CompareUint64Elements(int32_t a, int32_t b, const void* context) {
  return CompareTypedElements<uint64_t>(a, b, context);
}
int CompareInt8Elements(int32_t a, int32_t b, const void* context) {
  return CompareTypedElements<int8_t>(a, b, context);
}
int CompareInt16Elements(int32_t a, int32_t b, const void* context) {
  return CompareTypedElements<int16_t>(a, b, context);
}
int CompareInt32Elements(int32_t a, int32_t b, const void* context) {
  return CompareTypedElements<int32_t>(a, b, context);
}
int CompareInt64Elements(int32_t a, int32_t b, const void* context) {
  return CompareTypedElements<int64_t>(a, b, context);
}

int CompareSingleElements(int32_t a, int32_t b, const void* context) {
  const auto* c = static_cast<const TypedSortContext*>(context);
  const float* re = static_cast<const float*>(c->data);
  const float* im = static_cast<const float*>(c->imag);
  int64_t i = static_cast<int64_t>(a) * c->stride;
  int64_t j = static_cast<int64_t>(b) * c->stride;
  float x = im != nullptr ? SingleSquaredMagnitude(re[i], im[i]) : re[i];
  float y = im != nullptr ? SingleSquaredMagnitude(re[j], im[j]) : re[j];
  bool xNaN = std::isnan(x);
  bool yNaN = std::isnan(y);
  if (xNaN || yNaN) {
    if (xNaN == yNaN) return 0;
    int sign = c->ascending != 0 ? 1 : -1;
    return xNaN ? sign : -sign;
  }
  return CompareNumbers(x, y);
}

int CompareListStrings(int32_t a, int32_t b, const void* context) {
  const auto* c = static_cast<const ListStringSortContext*>(context);
  const uint16_t* x = nullptr;
  const uint16_t* y = nullptr;
  int64_t xn = 0;
  int64_t yn = 0;
  RecordText(reinterpret_cast<const ListElementHeader*>(c->origin + c->offsets[a]), &x, &xn);
  RecordText(reinterpret_cast<const ListElementHeader*>(c->origin + c->offsets[b]), &y, &yn);
  int64_t common = xn < yn ? xn : yn;
  for (int64_t k = 0; k < common; ++k) {
    if (x[k] != y[k]) return x[k] < y[k] ? -1 : 1;
  }
  return CompareNumbers(xn, yn);
}

int PushListStringOrder(EngineContext* ctx, bool descending, int32_t* count,
                        ListStringSortContext* context, const int32_t** permutation) {
  int32_t n = 0;
  ListElementHeader* first = nullptr;
  if (int rc = GetListKindDimsArg(ctx, 0, kListModeCell, nullptr, nullptr, &n, nullptr, &first);
      rc != kOk) {
    return rc;
  }
  ListElementHeader* record = first;
  for (int32_t i = 0; i < n; ++i, record = SkipListRecords(record, 1)) {
    const uint16_t* units = nullptr;
    int64_t length = 0;
    if (!RecordText(record, &units, &length)) return kWrongType;
  }
  int32_t scratchDims[2] = {1, 2 * n};
  void* scratch = nullptr;
  if (int rc = PushIntegerArray(ctx, 2, scratchDims, 4, false, &scratch); rc != kOk) return rc;
  int32_t* offsets = static_cast<int32_t*>(scratch);
  int32_t* order = offsets + n;
  record = first;
  for (int32_t i = 0; i < n; ++i, record = SkipListRecords(record, 1)) {
    offsets[i] = static_cast<int32_t>(reinterpret_cast<Cell*>(record) -
                                      reinterpret_cast<Cell*>(first));
  }
  *context = ListStringSortContext{reinterpret_cast<const Cell*>(first), offsets};
  ShellSortIndexByCallback(n, CompareListStrings, order, context, descending);
  *count = n;
  *permutation = order;
  return kOk;
}

SortCompareFn IntegerElementComparator(int32_t elementSize, bool isUnsigned) {
  switch (elementSize) {
    case 1: return isUnsigned ? CompareUint8Elements : CompareInt8Elements;
    case 2: return isUnsigned ? CompareUint16Elements : CompareInt16Elements;
    case 4: return isUnsigned ? CompareUint32Elements : CompareInt32Elements;
    case 8: return isUnsigned ? CompareUint64Elements : CompareInt64Elements;
    default: return nullptr;
  }
}

int SortArray(EngineContext* ctx, int32_t nin, int32_t nout) {
  if (nin < 1) return kTooFewArgin;
  if (nin > 3) return kTooManyArgin;
  if (int rc = CheckArgTypes(ctx, nin, nullptr); rc != kOk) return rc;
  // No output asked: nothing to do. An unspecified count (below 0) asks
  // for the sorted value.
  if (nout == 0) {
    DropValues(ctx, 0, nin);
    return kOk;
  }
  bool hasMode = nin >= 2 && IsCharArg(ctx, 0);
  bool descending = false;
  if (hasMode) {
    if (int rc = ReadSortMode(ctx, &descending); rc != kOk) return rc;
  }
  int32_t rest = nin - (hasMode ? 1 : 0);

  if (IsListKind(DescriptorAt(ctx, nin - 1)->flags)) {
    // Sets of strings take no dimension.
    if (rest >= 2) return nin == 3 && !hasMode ? kTooManyArgin : kWrongType;
    if (!IsListOrCellArg(ctx, nin - 1)) return kWrongType;
    // The elements are checked before the mode goes.
    int32_t count = 0;
    ListElementHeader* record = nullptr;
    if (int rc = GetCellArrayDims(ctx, nin - 1, nullptr, nullptr, &count, &record); rc != kOk) {
      return rc;
    }
    for (int32_t i = 0; i < count; ++i, record = SkipListRecords(record, 1)) {
      const uint16_t* units = nullptr;
      int64_t length = 0;
      if (!RecordText(record, &units, &length)) return kWrongType;
    }
    RollValues(ctx, nin, 1);
    if (int rc = SortStringList(ctx, nout, descending); rc != kOk) {
      RollValues(ctx, nin, nin - 1);
      return rc;
    }
    DropValues(ctx, nout >= 2 ? 2 : 1, nin - 1);
    return kOk;
  }

  // A numeric sort with a third argument that is no mode has no meaning.
  if (rest == 3) return kWrongType;
  ArrayPlanes a;
  if (!ReadArrayPlanesAt(ctx, nin - 1, &a)) return kWrongType;
  int32_t dim = -1;
  if (rest == 2) {
    int32_t value = 0;
    if (int rc = GetIntScalarArg(ctx, hasMode ? 1 : 0, false, &value); rc != kOk) return rc;
    if (value < 1) return kBadDim;
    dim = value - 1;
  }
  DimensionSplit split = SplitAlongDimension(a.ndims, a.dims, &dim);

  // The positions are pushed before anything changes, so that a failure
  // leaves the arguments as they were.
  double* positions = nullptr;
  if (nout >= 2 && IsDoublePlanes(a) && a.im == nullptr && split.stride == 1 &&
      split.length >= kRadixSortMinimum && ctx->hostGrowsMemory == 1) {
    // The radix sort's scratch is asked for with the positions, where the
    // host grows the block: the sort then takes the radix path after the
    // growth rather than the slower one without scratch.
    const int64_t count = split.length * split.outer;
    if (int rc = RoomAhead(ctx, ArrayHeaderCells(a.ndims) + count + split.length, kDescriptorWords);
        rc != kOk) {
      return rc;
    }
  }
  if (nout >= 2) {
    if (int rc = PushNdDoubleArray(ctx, a.ndims, a.dims, &positions, nullptr); rc != kOk) {
      return rc;
    }
  }
  if (int rc = SortArrayVectors(ctx, a, split, positions, descending); rc != kOk) {
    if (nout >= 2) DropValues(ctx, 0, 1);
    return rc;
  }
  if (nout >= 2) {
    DropValues(ctx, 1, nin - 1);
    RollValues(ctx, 2, 1);
  } else {
    DropValues(ctx, 0, nin - 1);
  }
  return kOk;
}

int SortArrayHandler(EngineContext* ctx, int32_t, int32_t nin, int32_t nout) {
  return SortArray(ctx, nin, nout);
}

}  // namespace qel
