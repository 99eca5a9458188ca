// Numeric arrays: shape readers, array writers, common class and in-place
// class conversion. Element loops are chosen once per call by type, never
// per element.
#include "engine/value/numeric_array.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// A shape as the writers make it: negative dimensions count as 0, a zero
// element count is 0 x 0, trailing singletons are dropped (never below 2).
struct Shape {
  // At least 2 and at most kMaxDims once NormalizeShape has returned kOk.
  int32_t ndims;
  int32_t dims[kMaxDims];
  // Product of the dimensions. It stays at the largest int64 when the product overflows, which the
  // writers' element limits then catch.
  int64_t count;
};

// kBadDim when more than kMaxDims dimensions remain: readers copy
// dimensions into buffers of that size.
int NormalizeShape(int32_t ndims, const int32_t* dims, Shape* s) {
  // No dimensions at all means a scalar, so the writers make a 1 x 1 value from a null `dims`.
  if (ndims <= 0 || dims == nullptr) {
    *s = Shape{.ndims = 2, .dims = {1, 1}, .count = 1};
    return kOk;
  }
  int32_t n = ndims;
  // A single dimension n stands for a column, n x 1. A zero or negative n gives count 0 here and
  // ends as 0 x 0 at the last test of the function.
  if (n == 1) {
    *s = Shape{.ndims = 2, .dims = {dims[0] < 0 ? 0 : dims[0], 1}, .count = 0};
    s->count = s->dims[0];
  } else {
    // The count is taken over the dimensions as given, before trailing ones are dropped; factors
    // of 1 do not change it.
    s->count = CountElements(n, dims);
    if (s->count != 0) {
      while (n > 2 && dims[n - 1] == 1) --n;
      // Tested after the trailing ones are gone, so {2, 3, 1, 1, ...} of any length becomes 2 x 3
      // and passes. A shape without elements skips this test, because it is stored as 0 x 0
      // however many dimensions it came with.
      if (n > kMaxDims) return kBadDim;
      s->ndims = n;
      for (int32_t i = 0; i < n; ++i) s->dims[i] = dims[i];
    }
  }
  if (s->count == 0) *s = Shape{.ndims = 2, .dims = {0, 0}, .count = 0};
  return kOk;
}

constexpr bool IsDoubleType(int32_t t) { return t == kDouble || t == kDoubleComplex; }
constexpr bool IsSingleType(int32_t t) { return t == kSingle || t == kSingleComplex; }

// Gives a reader's shape to the caller, each output being optional. `dims` must have room for
// v.ndims entries, which ReadArrayPlanes limits to kMaxDims.
void CopyShapeOut(const ArrayPlanes& v, int32_t* ndims, int32_t* dims, int32_t* count) {
  if (ndims != nullptr) *ndims = v.ndims;
  if (dims != nullptr) std::memcpy(dims, v.dims, static_cast<size_t>(v.ndims) * sizeof(int32_t));
  if (count != nullptr) *count = static_cast<int32_t>(v.count);
}

// Lays out 32-bit words at the start of the block: type, number of dimensions, then the
// dimensions. ReadArrayPlanes reads them back in the same order.
void WriteArrayHeader(Cell* data, int32_t type, int32_t ndims, const int32_t* dims) {
  int32_t* header = reinterpret_cast<int32_t*>(data);
  header[0] = type;
  header[1] = ndims;
  std::memcpy(header + 2, dims, static_cast<size_t>(ndims) * sizeof(int32_t));
  // An odd number of dimensions leaves half a cell unused: with 3 dimensions words 0 to 4 are
  // filled and word 5 is set to zero, so that no old stack content stays in the block.
  if (ndims % 2 != 0) header[2 + ndims] = 0;
}

// Pushes a block with its header; the tail of the last cell is zeroed.
int PushArrayBlock(EngineContext* ctx, int32_t blockClass, int32_t type, const Shape& s,
                   uint8_t** elements) {
  // Both room tests come before PushRawValue, so a refused push has changed neither the
  // descriptors nor the data.
  int64_t headerCells = ArrayHeaderCells(s.ndims);
  int64_t cells = headerCells + ElementDataCells(s.count, type);
  // The same tests as PushByteBlock, on cells: a byte count could pass 2^31.
  if (static_cast<int64_t>(ctx->descTop) + kDescriptorWords >= ctx->descCapacity) {
    return kStackOverflow;
  }
  // The test keeps one cell of the region free, which is why the need noted is cells + 1: with
  // capacity 100 and 90 cells used, 9 cells fit and 10 do not.
  if (static_cast<int64_t>(ctx->dataUsed) + cells >= ctx->dataCapacity) {
    return NoteGrowthNeed(ctx, cells + 1, kDataOverflow);
  }
  Cell* data = nullptr;
  if (int rc = PushRawValue(ctx, kKindTypedBlock, cells, blockClass, &data); rc != 0) return rc;
  WriteArrayHeader(data, type, s.ndims, s.dims);
  // Done before the caller fills in the elements. Three uint16 elements take 6 of the 8 bytes of
  // their cell, and the other 2 stay zero. A block without elements has no such cell, and the last
  // one would then belong to the header.
  if (cells > headerCells) data[cells - 1] = 0;
  *elements = reinterpret_cast<uint8_t*>(data + headerCells);
  return kOk;
}

// After a new value has been pushed, it takes the place of the value that
// was at `depth` before the push (now one deeper), which is removed.
void ReplaceWithTop(EngineContext* ctx, int32_t depth) {
  // Callers fill the new value before they come here. For depth 2 the stack "old b c new" becomes
  // "b c new".
  DropValues(ctx, depth + 1, 1);
  // The new value is now on top of `depth` others, and the roll takes it below them: "b c new"
  // becomes "new b c", so the values above keep their order and depth.
  RollValues(ctx, depth + 1, depth);
}

// Grows (delta > 0) or shrinks the value at `depth` by moving the data of
// the values above it; the caller has checked the room.
void ResizeValueAt(EngineContext* ctx, int32_t depth, int64_t delta) {
  // With nothing to move, the data, dataUsed and the descriptor already agree.
  if (delta == 0) return;
  int64_t above = CellsOfTopValues(ctx, depth);
  // Start of the data above, which is also the end of the value being resized. With delta -3 the
  // values above slide down over its last three cells; with a positive delta a gap of unset cells
  // opens at its end.
  Cell* from = ctx->dataBase + ctx->dataUsed - above;
  // The two ranges overlap whenever the move is shorter than the data above, hence memmove.
  if (above > 0) std::memmove(from + delta, from, static_cast<size_t>(above) * sizeof(Cell));
  // The region's fill and the value's own size must change together, since the positions of the
  // values are reckoned from these sizes.
  ctx->dataUsed += static_cast<int32_t>(delta);
  DescriptorAt(ctx, depth)->cells += static_cast<int32_t>(delta);
}

bool HasRoom(const EngineContext* ctx, int64_t cells) {
  return static_cast<int64_t>(ctx->dataUsed) + cells <= ctx->dataCapacity;
}

// Widening or same-size rewrites inside one buffer. Elements are loaded and
// stored through memcpy, so the overlapping source and target planes are
// read before they are overwritten: from the last element down when the
// target elements are at least as large, from the first up otherwise.
template <typename S, typename D>
void RewriteElements(uint8_t* buffer, int64_t n) {
  auto convert = [buffer](int64_t k) {
    S x;
    std::memcpy(&x, buffer + k * static_cast<int64_t>(sizeof(S)), sizeof x);
    D y = static_cast<D>(x);
    std::memcpy(buffer + k * static_cast<int64_t>(sizeof(D)), &y, sizeof y);
  };
  // From int16 to double, element k is read at byte 2k and written at 8k, so going down leaves the
  // lower sources intact. From int64 to float it is read at 8k and written at 4k, so going up
  // leaves the higher ones intact.
  if constexpr (sizeof(D) >= sizeof(S)) {
    for (int64_t k = n; k-- > 0;) convert(k);
  } else {
    for (int64_t k = 0; k < n; ++k) convert(k);
  }
}

// Picks the source element type once for the whole buffer. Complex singles go through the float
// case with both planes counted in `n`, as the planes lie one after the other. Double sources do
// not come here: ConvertOneToFloat handles them itself.
template <typename D>
void RewriteToFloat(int32_t sourceType, uint8_t* buffer, int64_t n) {
  switch (sourceType) {
    case kInt8: RewriteElements<int8_t, D>(buffer, n); break;
    case kInt16: RewriteElements<int16_t, D>(buffer, n); break;
    case kInt32: RewriteElements<int32_t, D>(buffer, n); break;
    case kInt64: RewriteElements<int64_t, D>(buffer, n); break;
    case kUint8: RewriteElements<uint8_t, D>(buffer, n); break;
    case kUint16: RewriteElements<uint16_t, D>(buffer, n); break;
    case kUint32: RewriteElements<uint32_t, D>(buffer, n); break;
    case kUint64: RewriteElements<uint64_t, D>(buffer, n); break;
    case kSingle:
    case kSingleComplex: RewriteElements<float, D>(buffer, n); break;
    default: break;
  }
}

// Integer, char, logical or single source at depth to double or single, in
// the value's own cells.
int RewriteAsFloat(EngineContext* ctx, int32_t depth, const ArrayPlanes& v, bool toSingle) {
  bool complex = IsComplexType(v.type);
  int64_t planes = complex ? 2 : 1;
  int32_t target = toSingle ? (complex ? kSingleComplex : kSingle)
                            : (complex ? kDoubleComplex : kDouble);
  // Difference between the cells needed with a header and the new elements and the cells held now.
  // It is positive for int16 to double, and negative for int64 to single with more than one
  // element.
  int64_t delta =
      v.headerCells + ElementDataCells(v.count, target) - DescriptorAt(ctx, depth)->cells;
  // Refused before anything is written, so the value is still whole in its old class.
  if (delta > 0 && !HasRoom(ctx, delta)) return kDataOverflow;
  // Growth has to come before the rewrite: the wider elements would otherwise run over the data of
  // the values above.
  if (delta > 0) ResizeValueAt(ctx, depth, delta);
  // Growth moved only the values above: the value's own cells stay put.
  uint8_t* elements = v.re;
  if (toSingle) {
    RewriteToFloat<float>(v.type, elements, v.count * planes);
  } else {
    RewriteToFloat<double>(v.type, elements, v.count * planes);
  }
  // Shrinking has to wait until the rewrite has read the old elements, as it lets the values above
  // move over the tail.
  if (delta < 0) ResizeValueAt(ctx, depth, delta);
  ValueDescriptor* d = DescriptorAt(ctx, depth);
  // A char or logical source loses its class here and becomes a numeric block.
  d->flags = kKindTypedBlock;
  d->extra = kClassNumeric;
  reinterpret_cast<int32_t*>(v.data)[0] = target;
  int64_t bytes = v.count * planes * ElementSize(target);
  // Matters for an odd number of singles: 3 of them take 12 bytes, and bytes 12 to 15 would still
  // hold part of the old elements.
  if (bytes % 8 != 0) std::memset(elements + bytes, 0, static_cast<size_t>(8 - bytes % 8));
  if (!toSingle && v.ndims == 2) {
    // A double of two dimensions is a plain matrix: drop the header.
    std::memmove(v.data, elements, static_cast<size_t>(bytes));
    // The elements now start where the header was, so the header's cells are surplus at the end
    // and are given back.
    ResizeValueAt(ctx, depth, -v.headerCells);
    d = DescriptorAt(ctx, depth);
    // A plain matrix keeps its column count in `extra`, and the rows follow from the cells. An
    // empty one gets 0 columns and no complex flag, so a 3 x 0 block is read as 0 x 0 afterwards.
    d->flags = complex && v.count > 0 ? kKindComplex : 0;
    d->extra = v.count == 0 ? 0 : v.dims[1];
  }
  return kOk;
}

// Converts one value. Integers and singles are rewritten in their own cells, while doubles going
// to single are copied to a new block that then takes their place. `changed` is set to true on a
// conversion and otherwise left alone, so one flag can gather the outcome of several calls.
int ConvertOneToFloat(EngineContext* ctx, int32_t depth, bool toSingle, bool* changed) {
  ArrayPlanes v;
  if (!ReadArrayPlanesAt(ctx, depth, &v)) return kWrongType;
  // A value already in the wanted class, real or complex, is accepted as it is.
  if (toSingle ? IsSingleType(v.type) : IsDoubleType(v.type)) return kOk;
  if (IsDoubleType(v.type)) {
    bool complex = IsComplexType(v.type);
    float* re = nullptr;
    float* im = nullptr;
    if (int rc = PushNdSingleArray(ctx, v.ndims, v.dims, &re, complex ? &im : nullptr); rc != 0) {
      return rc;
    }
    // Pushing does not move the source; its planes are read in place.
    const double* src = reinterpret_cast<const double*>(v.re);
    // The imaginary plane follows the real one directly in source and target, so one loop over
    // twice the count converts both. PushNdSingleArray gives no imaginary plane for an empty
    // array.
    int64_t n = v.count * (complex && im != nullptr ? 2 : 1);
    for (int64_t k = 0; k < n; ++k) re[k] = RoundToSingle(src[k]);
    ReplaceWithTop(ctx, depth);
  } else if (int rc = RewriteAsFloat(ctx, depth, v, toSingle); rc != 0) {
    return rc;
  }
  if (changed != nullptr) *changed = true;
  return kOk;
}

// Range of an integer target as [lo, hi] for integer sources and as
// [lo, hiExclusive) of powers of two for float sources, so that the
// comparison is exact in any precision.
struct IntegerRange {
  // A signed lower and an unsigned upper limit together hold the extremes of both 64-bit types.
  int64_t lo;
  uint64_t hi;
  double floatLo;
  double floatHiExclusive;
};

// Builds both forms of the range from the element size in bytes. For size 1 signed it gives -128,
// 127, -128.0 and 128.0; unsigned it gives 0, 255, 0.0 and 256.0.
IntegerRange RangeOf(int32_t size, bool isUnsigned) {
  int bits = size * 8;
  if (isUnsigned) {
    // At 64 bits the limit is taken from numeric_limits, since shifting a 64-bit one by 64 is
    // undefined. The float limit is 2^64 itself, because 2^64 - 1 has no exact double.
    return {.lo = 0,
            .hi = bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1,
            .floatLo = 0.0,
            .floatHiExclusive = std::ldexp(1.0, bits)};
  }
  // The same care for the signed minimum, whose magnitude 2^63 does not fit in int64.
  return {.lo = bits == 64 ? std::numeric_limits<int64_t>::min() : -(int64_t{1} << (bits - 1)),
          .hi = (uint64_t{1} << (bits - 1)) - 1,
          .floatLo = -std::ldexp(1.0, bits - 1),
          .floatHiExclusive = std::ldexp(1.0, bits - 1)};
}

// kNonIntArg for the first non-integer element, kOutOfRangeArg for the
// first out of range, whichever comes first; a NaN is out of range.
template <typename F>
int CheckFloatElements(const F* x, int64_t n, const IntegerRange& range) {
  // Within the range and below 2^63 (never NaN), a value is whole when the
  // conversion to a 64-bit integer and back keeps it: an index vector's
  // elements are tested without a rounding call each. The rest take the
  // full test, in the same order.
  const double wholeBelow = std::min(range.floatHiExclusive, 0x1p63);
  for (int64_t k = 0; k < n; ++k) {
    const double v = x[k];
    if (v >= range.floatLo && v < wholeBelow) [[likely]] {
      // For a uint8 target 2.5 comes back as 2 and is refused, while 7.0 comes back unchanged.
      // Negative zero passes, as it compares equal to 0.
      if (static_cast<double>(static_cast<int64_t>(v)) != v) return kNonIntArg;
      continue;
    }
    if (std::isnan(v)) return kOutOfRangeArg;
    // The whole-number test comes before the range test: for uint8, 300.5 gives kNonIntArg and
    // 300.0 gives kOutOfRangeArg. An infinity equals its own floor and so falls to the range test.
    if (std::floor(v) != v) return kNonIntArg;
    if (!(v >= range.floatLo && v < range.floatHiExclusive)) return kOutOfRangeArg;
  }
  return kOk;
}

// Compares each element with the range without mixing signs: negative values are compared as int64
// with `lo`, all others as uint64 with `hi`. An int64 of -1 is thus refused for uint64 and not
// taken for a huge number.
template <typename S>
int CheckIntElements(const S* x, int64_t n, const IntegerRange& range) {
  for (int64_t k = 0; k < n; ++k) {
    S v = x[k];
    if constexpr (std::numeric_limits<S>::is_signed) {
      if (v < 0 ? static_cast<int64_t>(v) < range.lo : static_cast<uint64_t>(v) > range.hi) {
        return kOutOfRangeArg;
      }
    } else if (static_cast<uint64_t>(v) > range.hi) {
      return kOutOfRangeArg;
    }
  }
  return kOk;
}

// Selects the element type for CheckIntElements. The caller has ruled out float types, so what is
// left for the default is uint64. Char and logical blocks are tested as the uint16 and uint8 of
// their headers.
int CheckIntSource(const ArrayPlanes& v, const IntegerRange& range) {
  const uint8_t* p = v.re;
  switch (v.type) {
    case kInt8: return CheckIntElements(reinterpret_cast<const int8_t*>(p), v.count, range);
    case kInt16: return CheckIntElements(reinterpret_cast<const int16_t*>(p), v.count, range);
    case kInt32: return CheckIntElements(reinterpret_cast<const int32_t*>(p), v.count, range);
    case kInt64: return CheckIntElements(reinterpret_cast<const int64_t*>(p), v.count, range);
    case kUint8: return CheckIntElements(p, v.count, range);
    case kUint16: return CheckIntElements(reinterpret_cast<const uint16_t*>(p), v.count, range);
    case kUint32: return CheckIntElements(reinterpret_cast<const uint32_t*>(p), v.count, range);
    default: return CheckIntElements(reinterpret_cast<const uint64_t*>(p), v.count, range);
  }
}

// Truncation of float elements into the low bits of an unsigned target
// type; a signed target of the same size holds the same bits.
template <typename F, typename D>
void TruncateElements(const F* src, D* dst, int64_t n) {
  for (int64_t k = 0; k < n; ++k) dst[k] = static_cast<D>(TruncateToLowBits(src[k]));
}

// Picks the target by size alone, since signed and unsigned targets of one size get the same bits.
// The caller has limited `size` to 1, 2, 4 or 8, which leaves 8 for the default.
template <typename F>
void TruncateFloats(const F* src, uint8_t* dst, int64_t n, int32_t size) {
  switch (size) {
    case 1: TruncateElements(src, dst, n); break;
    case 2: TruncateElements(src, reinterpret_cast<uint16_t*>(dst), n); break;
    case 4: TruncateElements(src, reinterpret_cast<uint32_t*>(dst), n); break;
    default: TruncateElements(src, reinterpret_cast<uint64_t*>(dst), n); break;
  }
}

// Integer copy: conversion to an unsigned type is the value modulo 2^n,
// which keeps the low bytes when narrowing and extends by the source's
// signedness when widening.
template <typename S, typename D>
void CopyIntegers(const uint8_t* src, uint8_t* dst, int64_t n) {
  const S* s = reinterpret_cast<const S*>(src);
  D* d = reinterpret_cast<D*>(dst);
  // An int8 of -1 becomes 65535 in a uint16, the bits of an int16 -1. A uint16 of 300 becomes 44
  // in a uint8, which is 300 - 256.
  for (int64_t k = 0; k < n; ++k) d[k] = static_cast<D>(s[k]);
}

template <typename S>
void CopyIntegersFrom(const uint8_t* src, uint8_t* dst, int64_t n, int32_t size) {
  switch (size) {
    case 1: CopyIntegers<S, uint8_t>(src, dst, n); break;
    case 2: CopyIntegers<S, uint16_t>(src, dst, n); break;
    case 4: CopyIntegers<S, uint32_t>(src, dst, n); break;
    default: CopyIntegers<S, uint64_t>(src, dst, n); break;
  }
}

void CopyIntegerElements(int32_t sourceType, const uint8_t* src, uint8_t* dst, int64_t n,
                         int32_t size) {
  switch (sourceType) {
    case kInt8: CopyIntegersFrom<int8_t>(src, dst, n, size); break;
    case kInt16: CopyIntegersFrom<int16_t>(src, dst, n, size); break;
    case kInt32: CopyIntegersFrom<int32_t>(src, dst, n, size); break;
    case kInt64: CopyIntegersFrom<int64_t>(src, dst, n, size); break;
    case kUint8: CopyIntegersFrom<uint8_t>(src, dst, n, size); break;
    case kUint16: CopyIntegersFrom<uint16_t>(src, dst, n, size); break;
    case kUint32: CopyIntegersFrom<uint32_t>(src, dst, n, size); break;
    default: CopyIntegersFrom<uint64_t>(src, dst, n, size); break;
  }
}

template <typename S>
void IntegersToLogical(const uint8_t* src, uint8_t* dst, int64_t n) {
  const S* s = reinterpret_cast<const S*>(src);
  // The whole element is compared with zero, not its low byte, so 256 is true.
  for (int64_t k = 0; k < n; ++k) dst[k] = s[k] != 0;
}

// A double element is true when a part is non-zero; a NaN counts as zero.
inline bool DoubleIsTrue(double x) { return x != 0.0 && !std::isnan(x); }

}  // namespace

// Turns a descriptor and its data into one common view of shape, type and plane addresses, for
// plain matrices and typed blocks alike. The planes point into `data` itself, so writing through
// them changes the value. On false, `a` may be partly filled and must not be used.
bool ReadArrayPlanes(const ValueDescriptor* d, Cell* data, ArrayPlanes* a) {
  if (IsPlainMatrix(d->flags)) {
    bool complex = IsComplexPlain(d->flags);
    int32_t cols = d->extra > 0 ? d->extra : 0;
    int64_t planeCells = complex ? d->cells / 2 : d->cells;
    // A plain matrix does not store its rows. A complex one with 12 cells and 3 columns has 6
    // cells a plane and so 2 rows; without columns it reads as 0 x 0.
    int32_t rows = cols > 0 ? static_cast<int32_t>(planeCells / cols) : 0;
    a->type = complex ? kDoubleComplex : kDouble;
    a->blockClass = 0;
    a->ndims = 2;
    a->dims[0] = rows;
    a->dims[1] = cols;
    a->count = static_cast<int64_t>(rows) * cols;
    a->elementSize = 8;
    a->headerCells = 0;
    a->data = data;
    a->re = reinterpret_cast<uint8_t*>(data);
    a->im = complex ? a->re + a->count * 8 : nullptr;
    return true;
  }
  // Two cells are the smallest header, holding type, count of dimensions and two dimensions, so
  // the words read next lie within the value.
  if (!IsTypedBlock(d->flags) || d->extra < kClassNumeric || d->extra > kClassLogical ||
      d->cells < 2) {
    return false;
  }
  const int32_t* header = reinterpret_cast<const int32_t*>(data);
  int32_t type = header[0];
  int32_t ndims = header[1];
  if (ndims < 2 || ndims > kMaxDims) return false;
  // Float types are accepted in a numeric block; char and logical blocks must hold an integer
  // type.
  bool known = d->extra == kClassNumeric ? IsValidIntegerType(type) || IsFloatType(type)
                                         : IsValidIntegerType(type);
  if (!known) return false;
  int32_t headerCells = ArrayHeaderCells(ndims);
  // Checked before the dimensions are read, as a header with many of them is longer than the two
  // cells already known to be there.
  if (d->cells < headerCells) return false;
  for (int32_t i = 0; i < ndims; ++i) {
    if (header[2 + i] < 0) return false;
    a->dims[i] = header[2 + i];
  }
  a->count = CountElements(ndims, a->dims);
  // The elements the header promises must fit in the cells the descriptor counts, since readers go
  // by the header's count.
  if (ElementDataCells(a->count, type) > d->cells - headerCells) return false;
  a->type = type;
  a->blockClass = d->extra;
  a->ndims = ndims;
  a->elementSize = ElementSize(type);
  a->headerCells = headerCells;
  a->data = data;
  a->re = reinterpret_cast<uint8_t*>(data + headerCells);
  // The imaginary plane starts right after the last real element, with no padding to a cell: for 3
  // complex singles it begins at byte 12.
  a->im = IsComplexType(type) ? a->re + a->count * a->elementSize : nullptr;
  return true;
}

bool ReadArrayPlanesAt(EngineContext* ctx, int32_t depth, ArrayPlanes* a) {
  return ReadArrayPlanes(DescriptorAt(ctx, depth), DataAt(ctx, depth), a);
}

// Reads an element of a list by the same rules. This relies on a list record beginning with the
// fields of a ValueDescriptor.
bool ReadRecordPlanes(ListElementHeader* record, ArrayPlanes* a) {
  return ReadArrayPlanes(reinterpret_cast<const ValueDescriptor*>(record), ListRecordData(record),
                         a);
}

// Multiplies the dimensions. A missing shape counts as 1 element, and a product beyond int64 gives
// the largest int64 in place of a wrapped number.
int64_t CountElements(int32_t ndims, const int32_t* dims) {
  if (ndims <= 0 || dims == nullptr) return 1;
  // Zeros are looked for in a pass of their own, so that a 0 at the end still gives 0 when the
  // product of the dimensions before it would overflow.
  for (int32_t i = 0; i < ndims; ++i) {
    if (dims[i] <= 0) return 0;
  }
  int64_t count = 1;
  for (int32_t i = 0; i < ndims; ++i) {
    if (__builtin_mul_overflow(count, static_cast<int64_t>(dims[i]), &count)) {
      return std::numeric_limits<int64_t>::max();
    }
  }
  return count;
}

// Readers.

int GetArgDims(EngineContext* ctx, int32_t depth, int32_t* ndims, int32_t* dims, int32_t* count) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  // Lists have no array header, so their shape comes from the list reader.
  if (IsListKind(d->flags)) {
    return GetListKindDimsArg(ctx, depth, kListModeAny, ndims, dims, count, nullptr, nullptr);
  }
  ArrayPlanes v;
  if (!ReadArrayPlanesAt(ctx, depth, &v)) return kWrongType;
  CopyShapeOut(v, ndims, dims, count);
  return kOk;
}

// Accepts plain matrices as well as blocks of doubles with more dimensions. The pointers given
// back lead into the value on the stack, not to a copy, and `im` is null for a real one.
int GetDoubleArray(EngineContext* ctx, int32_t depth, int32_t* ndims, int32_t* dims,
                   int32_t* count, double** re, double** im) {
  ArrayPlanes v;
  if (!ReadArrayPlanesAt(ctx, depth, &v) || !IsDoubleType(v.type)) return kWrongType;
  CopyShapeOut(v, ndims, dims, count);
  double* real = reinterpret_cast<double*>(v.re);
  if (re != nullptr) *re = real;
  if (im != nullptr) *im = v.type == kDoubleComplex ? real + v.count : nullptr;
  return kOk;
}

int GetSingleArray(EngineContext* ctx, int32_t depth, int32_t* ndims, int32_t* dims,
                   int32_t* count, float** re, float** im) {
  ArrayPlanes v;
  if (!ReadArrayPlanesAt(ctx, depth, &v) || !IsSingleType(v.type)) return kWrongType;
  CopyShapeOut(v, ndims, dims, count);
  float* real = reinterpret_cast<float*>(v.re);
  if (re != nullptr) *re = real;
  if (im != nullptr) *im = v.type == kSingleComplex ? real + v.count : nullptr;
  return kOk;
}

// Accepts char and logical blocks too, since their headers carry unsigned integer types. Callers
// that must tell them apart look at the descriptor's class.
int GetIntBlock(EngineContext* ctx, int32_t depth, int32_t* ndims, int32_t* dims, int32_t* count,
                int32_t* elementSize, bool* isUnsigned, void** data) {
  ArrayPlanes v;
  if (!ReadArrayPlanesAt(ctx, depth, &v) || !IsValidIntegerType(v.type)) return kWrongType;
  CopyShapeOut(v, ndims, dims, count);
  if (elementSize != nullptr) *elementSize = ElementSize(v.type);
  if (isUnsigned != nullptr) *isUnsigned = IsUnsignedType(v.type);
  if (data != nullptr) *data = v.re;
  return kOk;
}

namespace {

// A plain double matrix's size and planes, for the readers below (each
// output may be null).
void PutMatrixPlanes(const ArrayPlanes& v, int32_t* rows, int32_t* cols, double** re,
                     double** im) {
  if (rows != nullptr) *rows = v.dims[0];
  if (cols != nullptr) *cols = v.dims[1];
  auto* real = reinterpret_cast<double*>(v.re);
  if (re != nullptr) *re = real;
  if (im != nullptr) *im = v.type == kDoubleComplex ? real + v.count : nullptr;
}

}  // namespace

int GetRealMatrix(EngineContext* ctx, int32_t depth, int32_t* rows, int32_t* cols, double** re,
                  double** im) {
  // A block of doubles with more than two dimensions is refused here, although GetDoubleArray
  // takes it. For a plain matrix ReadArrayPlanes has no failing path, so its result needs no test.
  if (!IsPlainMatrix(DescriptorAt(ctx, depth)->flags)) return kWrongType;
  ArrayPlanes v;
  ReadArrayPlanesAt(ctx, depth, &v);
  PutMatrixPlanes(v, rows, cols, re, im);
  return kOk;
}

// Like GetRealMatrix, but an argument that refers to a variable is followed to the variable's own
// storage. The planes then point at the variable's data, and what is written there changes the
// variable.
int GetRealMatrixInPlace(EngineContext* ctx, int32_t depth, int32_t* rows, int32_t* cols,
                         double** re, double** im) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  if (!IsVariableRef(d->flags) || d->cells != kVariableRefCells) {
    return GetRealMatrix(ctx, depth, rows, cols, re, im);
  }
  VariableReferenceRecord ref;
  std::memcpy(&ref, DataAt(ctx, depth), sizeof ref);
  // Only a reference to the start of a variable's record is followed, because a descriptor is read
  // from that place next.
  if (ref.block <= 0 || ref.cellOffset != 0) return kWrongType;
  ValueDescriptor record;
  std::memcpy(&record, ctx->varBase + ref.block, sizeof record);
  if (!IsPlainMatrix(record.flags)) return kWrongType;
  ArrayPlanes v;
  // The descriptor is a local copy, but the data address is the real one, just past the record's
  // header cells, so the planes lead into the variable.
  ReadArrayPlanes(&record, ctx->varBase + ref.block + kValueHeaderCells, &v);
  PutMatrixPlanes(v, rows, cols, re, im);
  return kOk;
}

bool IsPlainDoubleArg(EngineContext* ctx, int32_t depth) {
  return IsPlainMatrix(DescriptorAt(ctx, depth)->flags);
}

// Looks at the descriptor alone and does not check the header, as ReadArrayPlanes does.
bool IsCharArg(EngineContext* ctx, int32_t depth) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  return IsTypedBlock(d->flags) && d->extra == kClassChar;
}

bool IsLogicalArg(EngineContext* ctx, int32_t depth) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  return IsTypedBlock(d->flags) && d->extra == kClassLogical;
}

bool IsNamedArgMarkerArg(EngineContext* ctx, int32_t depth) {
  return IsNamedArgMarker(DescriptorAt(ctx, depth)->flags);
}

// Writers.

int PushNdDoubleArray(EngineContext* ctx, int32_t ndims, const int32_t* dims, double** re,
                      double** im) {
  // A non-null `im` asks for a complex array. Two dimensions give a plain matrix, more give a
  // typed block, and an empty shape gives the empty real matrix with both pointers null.
  Shape s;
  if (int rc = NormalizeShape(ndims, dims, &s); rc != 0) return rc;
  // Comes before any cell arithmetic, so that the count of an overflowing shape stops here.
  if (s.count > kMaxFloatElements) return kObjTooLarge;
  if (s.count == 0) {
    if (re != nullptr) *re = nullptr;
    if (im != nullptr) *im = nullptr;
    return PushEmptyMatrix(ctx);
  }
  if (s.ndims == 2) {
    double* real = nullptr;
    if (int rc = PushNewMatrix(ctx, s.dims[0], s.dims[1], &real, im); rc != 0) return rc;
    if (re != nullptr) *re = real;
    return kOk;
  }
  uint8_t* elements = nullptr;
  int32_t type = im != nullptr ? kDoubleComplex : kDouble;
  if (int rc = PushArrayBlock(ctx, kClassNumeric, type, s, &elements); rc != 0) return rc;
  double* real = reinterpret_cast<double*>(elements);
  if (re != nullptr) *re = real;
  if (im != nullptr) *im = real + s.count;
  return kOk;
}

int PushNdSingleArray(EngineContext* ctx, int32_t ndims, const int32_t* dims, float** re,
                      float** im) {
  Shape s;
  if (int rc = NormalizeShape(ndims, dims, &s); rc != 0) return rc;
  if (s.count > kMaxFloatElements) return kObjTooLarge;
  // An empty array is made real even when `im` is asked for, and the caller then gets a null `im`.
  // Singles are stored as a typed block also in two dimensions, since a plain matrix holds
  // doubles.
  bool complex = im != nullptr && s.count > 0;
  uint8_t* elements = nullptr;
  if (int rc = PushArrayBlock(ctx, kClassNumeric, complex ? kSingleComplex : kSingle, s, &elements);
      rc != 0) {
    return rc;
  }
  float* real = reinterpret_cast<float*>(elements);
  if (re != nullptr) *re = real;
  if (im != nullptr) *im = complex ? real + s.count : nullptr;
  return kOk;
}

int PushIntegerArray(EngineContext* ctx, int32_t ndims, const int32_t* dims, int32_t elementSize,
                     bool isUnsigned, void** data) {
  if (elementSize != 1 && elementSize != 2 && elementSize != 4 && elementSize != 8) {
    return kWrongType;
  }
  Shape s;
  if (int rc = NormalizeShape(ndims, dims, &s); rc != 0) return rc;
  // Too many elements is a size the engine never holds, not a reason to
  // grow the memory.
  if (s.count > kMaxIntegerElements) return kObjTooLarge;
  uint8_t* elements = nullptr;
  // The type word is the element size, plus 128 for unsigned: 2 for int16 and 130 for uint16.
  int32_t type = elementSize + (isUnsigned ? 128 : 0);
  if (int rc = PushArrayBlock(ctx, kClassNumeric, type, s, &elements); rc != 0) return rc;
  if (data != nullptr) *data = elements;
  return kOk;
}

int PushCharArray(EngineContext* ctx, int32_t ndims, const int32_t* dims, uint16_t** data) {
  void* elements = nullptr;
  if (int rc = PushIntegerArray(ctx, ndims, dims, 2, true, &elements); rc != 0) return rc;
  // The block was pushed as numeric uint16; the class in its descriptor is what makes it text. The
  // new value is on top, hence depth 0.
  DescriptorAt(ctx, 0)->extra = kClassChar;
  if (data != nullptr) *data = static_cast<uint16_t*>(elements);
  return kOk;
}

int PushCharRow(EngineContext* ctx, int32_t n, uint16_t** data) {
  // With n = 0 the shape is normalized to 0 x 0, not kept as 1 x 0.
  int32_t dims[2] = {1, n};
  return PushCharArray(ctx, 2, dims, data);
}

int PushLogicalArray(EngineContext* ctx, int32_t ndims, const int32_t* dims, uint8_t** data) {
  void* elements = nullptr;
  if (int rc = PushIntegerArray(ctx, ndims, dims, 1, true, &elements); rc != 0) return rc;
  DescriptorAt(ctx, 0)->extra = kClassLogical;
  if (data != nullptr) *data = static_cast<uint8_t*>(elements);
  return kOk;
}

// Several operands.

int GetElementwiseOperands(EngineContext* ctx, int32_t n, int32_t* ndims, int32_t* dims,
                           int32_t* count, double** re, double** im, float** singleRe,
                           float** singleIm, void** intData, int32_t* intSizes, bool* intUnsigned,
                           int32_t* arrayFlags) {
  // Doubles are refused only when the caller asks for integer data and gives no place for doubles.
  // Singles and integers are accepted when their own output is there.
  bool wantDouble = !(intData != nullptr && re == nullptr);
  bool wantSingle = singleRe != nullptr;
  bool wantInt = intData != nullptr;
  ArrayPlanes shape{};
  bool haveShape = false;
  for (int32_t i = 0; i < n; ++i) {
    ArrayPlanes v;
    // Operand 0 is the deepest of the n values and operand n - 1 the top, so the output arrays
    // follow the order of pushing.
    if (!ReadArrayPlanesAt(ctx, n - 1 - i, &v)) return kWrongType;
    double* dRe = nullptr;
    double* dIm = nullptr;
    float* sRe = nullptr;
    float* sIm = nullptr;
    void* iData = nullptr;
    int32_t iSize = 0;
    if (wantDouble && IsDoubleType(v.type)) {
      dRe = reinterpret_cast<double*>(v.re);
      if (v.type == kDoubleComplex) dIm = dRe + v.count;
    } else if (wantSingle && IsSingleType(v.type)) {
      sRe = reinterpret_cast<float*>(v.re);
      if (v.type == kSingleComplex) sIm = sRe + v.count;
    } else if (wantInt && IsValidIntegerType(v.type)) {
      iData = v.re;
      iSize = ElementSize(v.type);
    } else {
      return kWrongType;
    }
    // Each operand fills one group of outputs, and the others get null for it, so a caller tells
    // the class by which pointer is set.
    if (re != nullptr) re[i] = dRe;
    if (im != nullptr) im[i] = dIm;
    if (singleRe != nullptr) singleRe[i] = sRe;
    if (singleIm != nullptr) singleIm[i] = sIm;
    if (intData != nullptr) intData[i] = iData;
    if (intSizes != nullptr) intSizes[i] = iSize;
    if (intUnsigned != nullptr) intUnsigned[i] = iData != nullptr && IsUnsignedType(v.type);
    // 1 tells the caller to step through the operand, 0 to use its one element throughout. An
    // empty array also gets 1.
    if (arrayFlags != nullptr) arrayFlags[i] = v.count != 1;
    // A single element goes with any shape. All others must match the first of them exactly: 2 x 3
    // with 3 x 2 gives kIncompSize although both hold 6, and an empty array matches only its own
    // shape or a scalar.
    if (v.count == 1) continue;
    if (!haveShape) {
      shape = v;
      haveShape = true;
    } else if (v.count != shape.count || v.ndims != shape.ndims ||
               std::memcmp(v.dims, shape.dims, static_cast<size_t>(v.ndims) * sizeof(int32_t)) !=
                   0) {
      return kIncompSize;
    }
  }
  // When every operand is a single element the common shape is 1 x 1.
  if (!haveShape) {
    shape.ndims = 2;
    shape.dims[0] = 1;
    shape.dims[1] = 1;
    shape.count = 1;
  }
  CopyShapeOut(shape, ndims, dims, count);
  return kOk;
}

// Finds the common class in a first pass that changes nothing, then converts. Any double makes all
// double, else any single makes all single, else the widest integer size wins. A value of the
// wrong type is therefore reported while all are still unchanged.
int ConvertArgsToCommonClass(EngineContext* ctx, int32_t n) {
  bool anyDouble = false;
  bool anySingle = false;
  int32_t widest = 0;
  bool widestUnsigned = false;
  for (int32_t depth = 0; depth < n; ++depth) {
    ArrayPlanes v;
    if (!ReadArrayPlanesAt(ctx, depth, &v)) return kWrongType;
    if (IsDoubleType(v.type)) {
      anyDouble = true;
    } else if (IsSingleType(v.type)) {
      anySingle = true;
    } else {
      // Char blocks are uint16 and logical blocks uint8 by their headers.
      int32_t size = ElementSize(v.type);
      // A wider element starts the choice of sign afresh, and within the widest size one unsigned
      // element is enough: int8, uint16 and int16 give uint16, while uint8 and int16 give int16.
      if (size > widest) {
        widest = size;
        widestUnsigned = false;
      }
      if (size == widest && IsUnsignedType(v.type)) widestUnsigned = true;
    }
  }
  // The negative depth stands for the top n values; n is at least 1 here, since one of them was a
  // float.
  if (anyDouble || anySingle) return ConvertArgToFloatClass(ctx, -n, !anyDouble, nullptr);
  for (int32_t depth = n - 1; depth >= 0; --depth) {
    // Without checking, a negative value brought to an unsigned class wraps: an int16 of -1
    // becomes 65535 among uint16 values.
    if (int rc = ConvertArgToIntegerClass(ctx, depth, widest, widestUnsigned, false); rc != 0) {
      return rc;
    }
  }
  return kOk;
}

// In-place conversions.

int ConvertArgToFloatClass(EngineContext* ctx, int32_t depth, bool toSingle, bool* changed) {
  // Reset once for the whole call, so that one converted value among several leaves it true.
  if (changed != nullptr) *changed = false;
  if (depth >= 0) return ConvertOneToFloat(ctx, depth, toSingle, changed);
  // Depth -3 converts the values at depths 2, 1 and 0. If one fails, the deeper ones stay
  // converted, and a repeated call passes over them as already in class.
  for (int32_t d = -depth - 1; d >= 0; --d) {
    if (int rc = ConvertOneToFloat(ctx, d, toSingle, changed); rc != 0) return rc;
  }
  return kOk;
}

int ConvertArgToIntegerClass(EngineContext* ctx, int32_t depth, int32_t elementSize,
                             bool isUnsigned, bool checking) {
  if (elementSize != 1 && elementSize != 2 && elementSize != 4 && elementSize != 8) {
    return kWrongType;
  }
  ArrayPlanes v;
  if (!ReadArrayPlanesAt(ctx, depth, &v)) return kWrongType;
  IntegerRange range = RangeOf(elementSize, isUnsigned);
  int32_t target = elementSize + (isUnsigned ? 128 : 0);
  const double* doubles =
      IsDoubleType(v.type) ? reinterpret_cast<const double*>(v.re) : nullptr;
  const float* singles =
      IsSingleType(v.type) ? reinterpret_cast<const float*>(v.re) : nullptr;
  // True for an integer, char or logical source whose elements already have the target size.
  const bool relabels = doubles == nullptr && singles == nullptr && ElementSize(v.type) == elementSize;
  // Where the host grows the block, the converted array's room is asked
  // for before the elements are tested, so that a refusal comes before
  // that work, not after it; elsewhere a bad element is reported before
  // the want of room, as it always was.
  if (!relabels && v.count <= kMaxIntegerElements && ctx->hostGrowsMemory == 1) {
    const int64_t cells = ArrayHeaderCells(v.ndims) + ElementDataCells(v.count, target);
    if (int rc = RoomForPush(ctx, cells); rc != 0) return rc;
  }
  if (checking) {
    // Every element is tested before anything changes.
    int rc = doubles != nullptr   ? CheckFloatElements(doubles, v.count, range)
             : singles != nullptr ? CheckFloatElements(singles, v.count, range)
                                  : CheckIntSource(v, range);
    if (rc != 0) return rc;
  }
  if (relabels) {
    // Same size: the bits stay, only the label changes.
    reinterpret_cast<int32_t*>(v.data)[0] = target;
    // Char and logical blocks become plain numeric ones. Unchecked, an int8 of -1 now reads as 255
    // when the target is uint8.
    DescriptorAt(ctx, depth)->extra = kClassNumeric;
    return kOk;
  }
  void* out = nullptr;
  if (int rc = PushIntegerArray(ctx, v.ndims, v.dims, elementSize, isUnsigned, &out); rc != 0) {
    return rc;
  }
  uint8_t* dst = static_cast<uint8_t*>(out);
  if (doubles != nullptr && checking && elementSize == 4 && !isUnsigned) {
    // Checked whole and within int32 (an index vector): the conversion is
    // exact, with no range test an element.
    auto* to = reinterpret_cast<int32_t*>(dst);
    // Without the check a value outside int32 would make this cast undefined, so unchecked
    // conversions take the truncating path below.
    for (int64_t k = 0; k < v.count; ++k) to[k] = static_cast<int32_t>(doubles[k]);
  } else if (doubles != nullptr) {
    TruncateFloats(doubles, dst, v.count, elementSize);
  } else if (singles != nullptr) {
    TruncateFloats(singles, dst, v.count, elementSize);
  } else {
    CopyIntegerElements(v.type, v.re, dst, v.count, elementSize);
  }
  ReplaceWithTop(ctx, depth);
  return kOk;
}

// Makes each element 0 or 1. Singles are refused. One-byte integers are changed in place, and the
// rest go to a new block that replaces the source.
int ConvertArgToLogical(EngineContext* ctx, int32_t depth) {
  ArrayPlanes v;
  if (!ReadArrayPlanesAt(ctx, depth, &v) || IsSingleType(v.type)) return kWrongType;
  if (IsValidIntegerType(v.type) && ElementSize(v.type) == 1) {
    uint8_t* p = v.re;
    for (int64_t k = 0; k < v.count; ++k) p[k] = p[k] != 0;
    reinterpret_cast<int32_t*>(v.data)[0] = kUint8;
    DescriptorAt(ctx, depth)->extra = kClassLogical;
    return kOk;
  }
  uint8_t* out = nullptr;
  if (int rc = PushLogicalArray(ctx, v.ndims, v.dims, &out); rc != 0) return rc;
  const uint8_t* src = v.re;
  switch (v.type) {
    case kDouble: {
      const double* re = reinterpret_cast<const double*>(src);
      for (int64_t k = 0; k < v.count; ++k) out[k] = DoubleIsTrue(re[k]);
      break;
    }
    case kDoubleComplex: {
      const double* re = reinterpret_cast<const double*>(src);
      const double* im = re + v.count;
      for (int64_t k = 0; k < v.count; ++k) out[k] = DoubleIsTrue(re[k]) || DoubleIsTrue(im[k]);
      break;
    }
    // Signed and unsigned sources share a case, because a test against zero does not depend on the
    // sign. One-byte types and singles were dealt with above, so 64-bit integers are left for the
    // default.
    case kInt16:
    case kUint16: IntegersToLogical<uint16_t>(src, out, v.count); break;
    case kInt32:
    case kUint32: IntegersToLogical<uint32_t>(src, out, v.count); break;
    default: IntegersToLogical<uint64_t>(src, out, v.count); break;
  }
  ReplaceWithTop(ctx, depth);
  return kOk;
}

// Works on the top value, so no other data has to move: the real plane lies first, and cutting the
// end of the value removes the imaginary one.
int DropImaginaryPart(EngineContext* ctx) {
  ArrayPlanes v;
  if (!ReadArrayPlanesAt(ctx, 0, &v) || !IsFloatType(v.type)) return kWrongType;
  if (!IsComplexType(v.type)) return kOk;
  ValueDescriptor* d = DescriptorAt(ctx, 0);
  if (v.blockClass == 0) {
    // The column count stays as it is. A complex 2 x 3 matrix goes from 12 cells to 6, and 6 cells
    // with 3 columns still read as 2 rows.
    ResizeValueAt(ctx, 0, -(d->cells / 2));
    d->flags &= ~kKindComplex;
    return kOk;
  }
  int32_t target = v.type == kDoubleComplex ? kDouble : kSingle;
  int64_t keep = v.headerCells + ElementDataCells(v.count, target);
  ResizeValueAt(ctx, 0, keep - d->cells);
  reinterpret_cast<int32_t*>(v.data)[0] = target;
  // An odd number of singles leaves half a cell of the old imaginary plane.
  int64_t bytes = v.count * ElementSize(target);
  if (bytes % 8 != 0) std::memset(v.re + bytes, 0, static_cast<size_t>(8 - bytes % 8));
  return kOk;
}

// Gives the top float value an imaginary plane of zeros, or finds the one it has, and returns its
// address in `imag`. An empty value stays real, and the address then has no elements behind it.
int MakeTopComplex(EngineContext* ctx, void** imag) {
  ArrayPlanes v;
  if (!ReadArrayPlanesAt(ctx, 0, &v) || !IsFloatType(v.type)) return kWrongType;
  bool single = IsSingleType(v.type);
  int64_t planeBytes = v.count * (single ? 4 : 8);
  // Holds before and after the growth, because the top value's own cells do not move.
  uint8_t* imagPlane = v.re + planeBytes;
  if (!IsComplexType(v.type) && v.count > 0) {
    int32_t target = single ? kSingleComplex : kDoubleComplex;
    // For 3 singles the elements grow from 2 cells to 3, as the new plane starts in the half cell
    // left after the real one.
    int64_t delta = v.headerCells + ElementDataCells(v.count, target) - DescriptorAt(ctx, 0)->cells;
    // Missing room is on the data stack: kDataOverflow lets the host grow
    // that region.
    if (static_cast<int64_t>(ctx->dataUsed) + delta >= ctx->dataCapacity) return kDataOverflow;
    ResizeValueAt(ctx, 0, delta);
    // Growing leaves the new cells unset, so the plane must be cleared before the value is marked
    // complex.
    std::memset(imagPlane, 0, static_cast<size_t>(planeBytes));
    ValueDescriptor* d = DescriptorAt(ctx, 0);
    // A plain matrix is marked in its descriptor, a typed block in the type word of its header.
    if (v.blockClass == 0) {
      d->flags |= kKindComplex;
    } else {
      reinterpret_cast<int32_t*>(v.data)[0] = target;
    }
  }
  if (imag != nullptr) *imag = imagPlane;
  return kOk;
}

}  // namespace qel
