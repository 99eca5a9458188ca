// Subscript arithmetic, selection resolution and the element kernels.
#include "engine/value/subscripts.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/value_model.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// Resolves the subscripts on top of the value stack against an array's shape, then reads, assigns
// or deletes the elements they select. ConvertIndexArgs runs first and turns numeric subscripts
// into int32; ResolveSubscriptSelection checks them and fills a SubscriptSelection with counts,
// lists and masks. SelectionStrides gives the storage steps with which WalkSelection drives the
// copying and writing kernels, while deletion makes a plan that CompactPlane applies to a plane.
// Lists and masks point into the subscripts on the stack, which must therefore stay there until
// the elements have been moved.
constexpr int32_t RealType(int32_t type) {
  return type == kDoubleComplex ? kDouble : type == kSingleComplex ? kSingle : type;
}

// Product of counts that saturates instead of overflowing.
int64_t SaturatingProduct(int64_t a, int64_t b) {
  // The test for zero keeps the division below defined. It also lets a zero count win over an
  // earlier saturation, so a selection with one empty subscript has total 0 however large the
  // others are.
  if (a == 0 || b == 0) return 0;
  if (a > INT64_MAX / b) return INT64_MAX;
  return a * b;
}

// Subscripts from 32 on have no bit in the mask and count as values. The test on i comes first
// because shifting a 32-bit word by 32 or more is undefined.
bool IsColonAt(uint32_t colonMask, int32_t i) { return i < 32 && ((colonMask >> i) & 1u) != 0; }

// Length of dimension i of an array of ndims dimensions (0: no array, a
// 0 x 0 one); dimensions beyond the array's have length 1.
int64_t DimLength(int32_t ndims, const int32_t* dims, int32_t i) {
  if (i < ndims) return dims[i];
  return ndims == 0 && i < 2 ? 0 : 1;
}

// A subscript value after ConvertIndexArgs: an int32 array or a logical mask.
struct SubscriptValue {
  bool isMask;
  int32_t ndims;
  int32_t dims[kMaxDims];
  int64_t count;
  uint8_t* elements;
};

// Reads a converted subscript in place: `elements` points at the value's cells on the stack, so a
// later sort of the list reorders the stacked value itself. Anything but an int32 array or a
// logical mask gives kBadIndexType, which is why ConvertIndexArgs has to run before.
int ReadSubscriptValue(EngineContext* ctx, int32_t depth, SubscriptValue* v) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  IndexedArray a;
  if (!ViewIndexedArray(d->flags, d->cells, d->extra, DataAt(ctx, depth), &a)) return kBadIndexType;
  if (a.blockClass == kClassLogical) {
    v->isMask = true;
  } else if (a.blockClass == kClassNumeric && a.type == kInt32) {
    v->isMask = false;
  } else {
    return kBadIndexType;
  }
  v->ndims = a.ndims;
  std::memcpy(v->dims, a.dims, sizeof(v->dims));
  v->count = a.count;
  v->elements = a.re;
  return kOk;
}

int64_t CountTrue(const uint8_t* mask, int64_t n) {
  int64_t count = 0;
  for (int64_t k = 0; k < n; ++k) count += mask[k] != 0 ? 1 : 0;
  return count;
}

// Ascending Shell sort with gaps h = 3h + 1, then the repetitions removed;
// returns the number of distinct values.
int64_t SortDistinct(int32_t* a, int64_t n) {
  // The sort works in place and needs no further stack room. For n = 100 the gaps grow 1, 4, 13,
  // 40 and are then used as 40, 13, 4, 1; the integer division ends the loop at 0. The last pass,
  // with gap 1, is what guarantees the order.
  int64_t h = 1;
  while (h < n / 3) h = 3 * h + 1;
  for (; h >= 1; h /= 3) {
    for (int64_t i = h; i < n; ++i) {
      const int32_t v = a[i];
      int64_t j = i;
      for (; j >= h && a[j - h] > v; j -= h) a[j] = a[j - h];
      a[j] = v;
    }
  }
  int64_t distinct = 0;
  for (int64_t i = 0; i < n; ++i) {
    // Equal values are neighbours by now, so comparing with the last one kept is enough: 1, 1, 3,
    // 3, 7 becomes 1, 3, 7 and the result is 3.
    if (distinct == 0 || a[distinct - 1] != a[i]) a[distinct++] = a[i];
  }
  return distinct;
}

// A selection that selects nothing: two subscripts of count 0.
void MakeEmptySelection(SubscriptSelection* s) {
  // Two subscripts rather than one, so that a read which takes its shape from the counts gives a 0
  // x 0 array.
  s->n = 2;
  for (int32_t i = 0; i < 2; ++i) {
    s->kind[i] = SubscriptKind::kColon;
    s->count[i] = 0;
    s->list[i] = nullptr;
    s->mask[i] = nullptr;
    s->maskLength[i] = 0;
  }
  s->total = 0;
}

// Copies the selected elements of one plane.
void CopySelectedPlane(const SubscriptSelection& s, const int64_t* strides, const uint8_t* from,
                       uint8_t* to, int32_t size) {
  // Elements travel as unsigned integers of their size, so one kernel serves every class of that
  // width and the bits of floating-point values arrive unchanged.
  switch (size) {
    case 8: {
      const auto* src = reinterpret_cast<const uint64_t*>(from);
      auto* dst = reinterpret_cast<uint64_t*>(to);
      WalkSelection(s, strides, [&](int64_t k, int64_t o) { dst[k] = src[o]; });
      break;
    }
    case 4: {
      const auto* src = reinterpret_cast<const uint32_t*>(from);
      auto* dst = reinterpret_cast<uint32_t*>(to);
      WalkSelection(s, strides, [&](int64_t k, int64_t o) { dst[k] = src[o]; });
      break;
    }
    case 2: {
      const auto* src = reinterpret_cast<const uint16_t*>(from);
      auto* dst = reinterpret_cast<uint16_t*>(to);
      WalkSelection(s, strides, [&](int64_t k, int64_t o) { dst[k] = src[o]; });
      break;
    }
    default:
      WalkSelection(s, strides, [&](int64_t k, int64_t o) { to[k] = from[o]; });
      break;
  }
}

// Writes value element k (or its only element, or zero without a value
// plane) to the selected elements of one plane.
void WriteSelectedPlane(const SubscriptSelection& s, const int64_t* strides, uint8_t* to,
                        const uint8_t* from, bool scalar, int32_t size) {
  auto write = [&](auto* dst, const auto* src) {
    using T = std::remove_cvref_t<decltype(*dst)>;
    // No source plane means a real value stored into a complex array: the imaginary parts of the
    // selected elements are cleared, or they would keep their old ones beside new real parts.
    if (src == nullptr) {
      WalkSelection(s, strides, [&](int64_t, int64_t o) { dst[o] = T{0}; });
    } else if (scalar) {
      const T x = src[0];
      WalkSelection(s, strides, [&](int64_t, int64_t o) { dst[o] = x; });
    } else {
      WalkSelection(s, strides, [&](int64_t k, int64_t o) { dst[o] = src[k]; });
    }
  };
  switch (size) {
    case 8:
      write(reinterpret_cast<uint64_t*>(to), reinterpret_cast<const uint64_t*>(from));
      break;
    case 4:
      write(reinterpret_cast<uint32_t*>(to), reinterpret_cast<const uint32_t*>(from));
      break;
    case 2:
      write(reinterpret_cast<uint16_t*>(to), reinterpret_cast<const uint16_t*>(from));
      break;
    default:
      write(to, from);
      break;
  }
}

// Pushes a value of the array class, returning its view: zero-filled, or
// left as it lies when `zeroed` is false for a caller that writes every
// element.
int PushArrayOfClass(EngineContext* ctx, const ArrayClass& c, int32_t ndims, const int32_t* dims,
                     IndexedArray* view, bool zeroed = true) {
  int rc = kOk;
  if (c.type == kDouble) {
    double* re = nullptr;
    double* im = nullptr;
    rc = PushNdDoubleArray(ctx, ndims, dims, &re, c.complex ? &im : nullptr);
  } else if (c.type == kSingle) {
    float* re = nullptr;
    float* im = nullptr;
    rc = PushNdSingleArray(ctx, ndims, dims, &re, c.complex ? &im : nullptr);
  } else {
    void* data = nullptr;
    rc = PushIntegerArray(ctx, ndims, dims, c.type & 0x7F, IsUnsignedType(c.type), &data);
    // Logical arrays go through the integer push too. The class word set here tells them from
    // numbers, and it must be in place before the view below reads the descriptor.
    if (rc == kOk) DescriptorAt(ctx, 0)->extra = c.blockClass;
  }
  if (rc != kOk) return rc;
  if (!ViewIndexedArray(DescriptorAt(ctx, 0)->flags, DescriptorAt(ctx, 0)->cells,
                        DescriptorAt(ctx, 0)->extra, DataAt(ctx, 0), view)) {
    DropValues(ctx, 0, 1);
    return kIllegal;
  }
  const int32_t size = ElementSize(view->type);
  if (zeroed && view->count > 0) {
    // PushAssignmentArray relies on these zeros: elements that growth adds and no assignment
    // reaches keep them.
    std::memset(view->re, 0, static_cast<size_t>(view->count * size));
    if (view->im != nullptr) std::memset(view->im, 0, static_cast<size_t>(view->count * size));
  }
  return kOk;
}

}  // namespace

// Takes zero-based subscripts. Columns vary fastest in storage, then rows, then the higher
// dimensions in order, so the highest are folded in first and the column is added last. For 2 x 3
// x 4 and subscripts (1, 2, 3): c = 3, then (3 * 2 + 1) * 3 + 2 = 23, the last of 24 elements. A
// single subscript is already an offset.
int64_t LinearIndexFromSubscripts(int32_t ndims, const int32_t* dims, int32_t nsubs,
                                  const int64_t* subs) {
  if (nsubs <= 0) return 0;
  if (nsubs == 1) return subs[0];
  int64_t c = 0;
  for (int32_t k = nsubs - 1; k >= 2; --k) c = c * (k < ndims ? dims[k] : 1) + subs[k];
  const int64_t rows = ndims >= 1 ? dims[0] : 1;
  const int64_t cols = ndims >= 2 ? dims[1] : 1;
  return (c * rows + subs[0]) * cols + subs[1];
}

// The reverse of LinearIndexFromSubscripts, peeling off the column first. Offset 23 in 2 x 3 x 4
// gives column 23 % 3 = 2, then row 7 % 2 = 1, then page 3.
void SubscriptsFromLinearIndex(int32_t ndims, const int32_t* dims, int64_t offset, int64_t* subs) {
  if (ndims < 1) return;
  if (ndims == 1) {
    subs[0] = offset;
    return;
  }
  // A length of 0 is taken as 1 here and below, since dividing by it would be undefined.
  const int64_t cols = dims[1] > 0 ? dims[1] : 1;
  const int64_t rows = dims[0] > 0 ? dims[0] : 1;
  subs[1] = offset % cols;
  offset /= cols;
  subs[0] = offset % rows;
  offset /= rows;
  for (int32_t k = 2; k < ndims; ++k) {
    const int64_t length = dims[k] > 0 ? dims[k] : 1;
    subs[k] = offset % length;
    offset /= length;
  }
}

// Tells whether the old elements can stay where they lie when the array takes its new shape.
// Growing 2 x 3 to 3 x 3 only appends a row at the end, so the answer is true. Growing it to 2 x 4
// widens each row and shifts the second one from offset 3 to 4, so it is false.
bool GrowthKeepsOffsets(int64_t count, int32_t ndims, const int32_t* dims, int32_t newNdims,
                        const int32_t* newDims) {
  if (count == 0) return true;
  auto length = [](int32_t n, const int32_t* d, int32_t i) { return i < n ? d[i] : 1; };
  const int32_t span = newNdims > ndims ? newNdims : ndims;
  int32_t lowest = -1;
  for (int32_t p = 0; p < span && lowest < 0; ++p) {
    const int32_t d = StoragePosition(p);  // the dimension stored at position p
    if (length(ndims, dims, d) != length(newNdims, newDims, d)) lowest = p;
  }
  if (lowest < 0) return true;
  // A changed length alters the step of every dimension stored after it. That matters only where
  // such a dimension had more than one position, because an element at position 0 does not depend
  // on the step.
  for (int32_t p = lowest + 1; p < span; ++p) {
    if (length(ndims, dims, StoragePosition(p)) > 1) return false;
  }
  return true;
}

// Reduces the array to three nested lengths around one dimension: split[0] counts the blocks
// outside it, split[2] is its own length and split[1] the elements stored inside each of its
// positions. For 2 x 3 x 4 and dimension 0 that is 4, 2 and 3. A negative *dim is replaced by the
// first dimension longer than 1, or by 0 when there is none.
void SplitDimsAtDimension(int32_t ndims, const int32_t* dims, int32_t* dim, int64_t split[3]) {
  if (*dim < 0) {
    int32_t first = 0;
    for (int32_t d = 0; d < ndims; ++d) {
      if (dims[d] > 1) {
        first = d;
        break;
      }
    }
    *dim = first;
  }
  const int32_t at = StoragePosition(*dim);
  split[0] = 1;
  split[1] = 1;
  split[2] = *dim < ndims ? dims[*dim] : 1;
  for (int32_t d = 0; d < ndims; ++d) {
    const int64_t length = dims[d] > 0 ? dims[d] : 0;
    const int32_t p = StoragePosition(d);
    if (p < at) split[1] *= length;
    if (p > at) split[0] *= length;
  }
}

// Gives plain matrices and typed blocks one common view whose pointers lead into `data`; nothing
// is copied. Dimensions past ndims are filled with 1, so callers may compare or copy all kMaxDims
// of them. The view is good only while the cells stay where they are.
bool ViewIndexedArray(int32_t flags, int32_t cells, int32_t extra, Cell* data, IndexedArray* v) {
  const bool plain = IsPlainMatrix(flags);
  // Stricter than ReadArrayPlanes: negative words of a plain matrix, or a
  // block whose kind has other bits set, can only come from damaged memory.
  if (plain ? cells < 0 || extra < 0 : (flags & kKindMask) != kKindTypedBlock) return false;
  const ValueDescriptor d{flags, cells, extra};
  ArrayPlanes a;
  if (!ReadArrayPlanes(&d, data, &a)) return false;
  v->blockClass = plain ? kClassNumeric : a.blockClass;
  v->type = a.type;
  v->plain = plain;
  v->headerCells = a.headerCells;
  v->ndims = a.ndims;
  for (int32_t i = 0; i < kMaxDims; ++i) v->dims[i] = i < a.ndims ? a.dims[i] : 1;
  // A plain matrix without rows is 0 x 0 whatever its column word says.
  if (plain && v->dims[0] == 0) v->dims[1] = 0;
  v->count = a.count;
  v->re = a.re;
  // The imaginary plane of a plain matrix is the second half of its cells.
  v->im = plain && a.im != nullptr ? reinterpret_cast<uint8_t*>(data + cells / 2) : a.im;
  return true;
}

int ViewIndexedArrayArg(EngineContext* ctx, int32_t depth, IndexedArray* view) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  return ViewIndexedArray(d->flags, d->cells, d->extra, DataAt(ctx, depth), view) ? kOk
                                                                                   : kWrongType;
}

int32_t CountNonColonSubscripts(int32_t nsubs, uint32_t colonMask) {
  if (nsubs <= 0) return 0;
  // Most subscripts have no colon; the count of bits is a library call.
  if (colonMask == 0) return nsubs;
  // Bits at or above nsubs are masked off so that stray ones are not counted: three subscripts
  // with mask binary 010 leave two values. From 32 subscripts on the mask is used whole, as the
  // shift would be undefined.
  const uint32_t used = nsubs >= 32 ? colonMask : colonMask & ((1u << nsubs) - 1u);
  return nsubs - std::popcount(used);
}

// Converts the m subscripts that are values, at depths 0 to m - 1, where they lie. A failure stops
// at once and leaves the ones already converted in their new form, so the caller cannot count on
// the original subscripts afterwards.
int ConvertIndexArgs(EngineContext* ctx, int32_t nsubs, uint32_t colonMask, int32_t* nonColon,
                     bool checkIndexed) {
  const int32_t m = CountNonColonSubscripts(nsubs, colonMask);
  if (nonColon != nullptr) *nonColon = m;
  if (checkIndexed) {
    // The indexed value lies just below the subscripts, at depth m. For some kinds of it the
    // function returns before converting anything, so their subscripts stay as they were given.
    const ValueDescriptor* d = DescriptorAt(ctx, m);
    int32_t flags = d->flags;
    int32_t extra = d->extra;
    if (IsVariableRef(flags)) {
      const auto* ref = reinterpret_cast<const VariableReferenceRecord*>(DataAt(ctx, m));
      const int64_t cell = int64_t{ref->block} + ref->cellOffset;
      // The record is read only when its whole header lies inside variable memory. Otherwise the
      // reference's own flags and extra word go on into the tests below.
      if (ref->block > 0 && ref->cellOffset >= 0 && cell + kListRecordHeaderCells <= ctx->varSize) {
        const auto* record = reinterpret_cast<const ListElementHeader*>(ctx->varBase + cell);
        flags = record->flags;
        extra = record->extra;
      }
    }
    if (IsListKind(flags) && (extra < kListPlain || extra > kListSequence)) return kOk;
    if (IsTypedBlock(flags) && (extra == kClassInline || extra == kClassFunctionRef)) return kOk;
  }
  for (int32_t depth = 0; depth < m; ++depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    // A mask keeps its logical class: as int32 its zeros and ones would be taken for positions.
    if (IsTypedBlock(d->flags) && d->extra == kClassLogical) continue;
    int rc = ConvertArgToIntegerClass(ctx, depth, 4, false, true);
    // General argument errors become the index errors that callers report; anything else, such as
    // lack of room, passes through unchanged.
    switch (rc) {
      case kOk: break;
      case kWrongType: return kBadIndexType;
      case kNonIntArg: return kNonIntegerIndex;
      case kOutOfRangeArg: return kIndexOutOfRange;
      default: return rc;
    }
  }
  return kOk;
}

// Checks the converted subscripts against the array and fills `s`. Nothing is pushed or dropped,
// and s->nonColon tells the caller how many subscripts to remove later. `assignedDims` is null
// unless a value is being assigned, `sort` puts lists in ascending order without repetitions, and
// `allowGrowth` permits positions past the end. When a position is refused, s->badPosition holds
// it.
int ResolveSubscriptSelection(EngineContext* ctx, int32_t arrayNdims, const int32_t* arrayDims,
                              int32_t assignedNdims, const int32_t* assignedDims, int32_t nsubs,
                              uint32_t colonMask, bool sort, bool allowGrowth,
                              SubscriptSelection* s) {
  s->badPosition = -1;
  s->grow = false;
  const int32_t nd = arrayNdims > 0 ? arrayNdims : 0;
  if (nsubs < 1) return kWrongNumInd;
  // Fewer subscripts than dimensions are accepted in two cases only: a single one, which counts
  // through all elements in storage order, or a trailing colon, which covers the rest.
  if (nsubs > 1 && nsubs < nd && !IsColonAt(colonMask, nsubs - 1)) return kWrongNumInd;
  if (nsubs > kMaxDims) return kOutOfRangeArg;
  const int32_t m = CountNonColonSubscripts(nsubs, colonMask);
  s->nonColon = m;

  // A trailing colon stands for all the remaining dimensions, and trailing
  // colons beyond them stand for nothing. A subscript with a value is never
  // dropped: a position in a dimension the array lacks must be checked.
  int32_t n = nsubs;
  if (nsubs > 1 && IsColonAt(colonMask, nsubs - 1)) {
    int32_t lastValue = -1;
    for (int32_t i = 0; i < nsubs; ++i) {
      if (!IsColonAt(colonMask, i)) lastValue = i;
    }
    // For a 2 x 3 x 4 array, (1,:) gives n = 3 and the added third subscript is treated as a
    // colon. For a 2 x 3 array, (1,:,:,:) shrinks to n = 2. Taking lastValue + 1 into account
    // keeps each subscript that has a value.
    n = nd > lastValue + 1 ? nd : lastValue + 1;
    if (n < 2) n = 2;
  }
  s->n = n;

  // The subscripts' values: the j-th value lies at depth m - 1 - j.
  SubscriptValue values[kMaxDims];
  bool anyColon = false;
  for (int32_t i = 0, j = 0; i < n; ++i) {
    if (i >= nsubs || IsColonAt(colonMask, i)) {
      s->kind[i] = SubscriptKind::kColon;
      anyColon = true;
      continue;
    }
    if (int rc = ReadSubscriptValue(ctx, m - 1 - j, &values[i]); rc != kOk) return rc;
    s->kind[i] = values[i].isMask ? SubscriptKind::kMask : SubscriptKind::kList;
    ++j;
  }
  for (int32_t i = 0; i < n; ++i) {
    s->list[i] = nullptr;
    s->mask[i] = nullptr;
    s->maskLength[i] = 0;
    if (s->kind[i] == SubscriptKind::kList) s->list[i] = reinterpret_cast<int32_t*>(values[i].elements);
    if (s->kind[i] == SubscriptKind::kMask) {
      s->mask[i] = values[i].elements;
      s->maskLength[i] = values[i].count;
    }
  }

  // Empty means no dimensions or no rows here; colons then have no length of their own and may
  // take one from the assigned value.
  const bool empty = nd == 0 || arrayDims[0] == 0;
  s->grownNdims = nd > n ? nd : n;
  if (s->grownNdims < 2) s->grownNdims = 2;
  for (int32_t i = 0; i < kMaxDims; ++i) {
    s->grownDims[i] = static_cast<int32_t>(i < s->grownNdims ? DimLength(nd, arrayDims, i) : 1);
  }

  // An empty array read or deleted through a colon selects nothing.
  if (empty && anyColon && !allowGrowth) {
    // This comes before positions and mask lengths are checked, so with a colon present they are
    // not compared with the empty array. The subscripts' types have been checked by then.
    MakeEmptySelection(s);
    return kOk;
  }

  auto outOfRange = [&](int64_t position) {
    s->badPosition = position;
    return kIndexOutOfRange;
  };

  if (n == 1) {
    const int64_t total = nd == 0 ? 0 : CountElements(nd, arrayDims);
    switch (s->kind[0]) {
      case SubscriptKind::kColon:
        s->count[0] = total;
        if (empty && assignedDims != nullptr) {
          s->count[0] = CountElements(assignedNdims, assignedDims);
          // The elements need a place: the array takes the assigned value's
          // shape rather than having them written past its end.
          if (allowGrowth && s->count[0] > total) {
            s->grownNdims = assignedNdims < 2 ? 2 : assignedNdims;
            for (int32_t i = 0; i < kMaxDims; ++i) {
              s->grownDims[i] = i < assignedNdims ? assignedDims[i] : 1;
            }
          }
        }
        break;
      case SubscriptKind::kMask: {
        const SubscriptValue& v = values[0];
        bool fits = false;
        // A mask with several rows and columns must match the array dimension by dimension, while
        // a vector mask needs only the right number of elements. For a 2 x 3 array a 3 x 2 mask is
        // refused, but a 1 x 6 one is taken.
        if (v.ndims > 2 || (v.dims[0] > 1 && v.dims[1] > 1)) {
          const int32_t most = v.ndims > nd ? v.ndims : nd;
          fits = nd > 0;
          for (int32_t i = 0; i < most && fits; ++i) {
            fits = (i < v.ndims ? v.dims[i] : 1) == (i < nd ? arrayDims[i] : 1);
          }
        } else {
          fits = v.count == total;
        }
        if (!fits) return kIncompSelectionSize;
        s->count[0] = CountTrue(v.elements, v.count);
        break;
      }
      case SubscriptKind::kList: {
        const int32_t* list = s->list[0];
        const int64_t count = values[0].count;
        const bool vector = nd < 2 || (nd == 2 && (arrayDims[0] <= 1 || arrayDims[1] <= 1));
        int64_t largest = total;
        for (int64_t q = 0; q < count; ++q) {
          const int64_t p = list[q];
          if (p < 1) return outOfRange(p);
          if (p > total) {
            // Only a vector can grow through a single subscript, since for a matrix it would be
            // unclear which dimension to extend: position 7 of a 2 x 3 array is out of range even
            // in an assignment.
            if (!allowGrowth || !vector) return outOfRange(p);
            if (p > largest) largest = p;
          }
        }
        if (largest > total) {
          // A row (or anything without rows) grows along its columns, a
          // column along its rows.
          s->grownNdims = 2;
          for (int32_t i = 0; i < kMaxDims; ++i) s->grownDims[i] = 1;
          // Position 8 makes a 1 x 5 row 1 x 8 and a 5 x 1 column 8 x 1. An array that does not
          // exist yet becomes a row.
          const bool row = nd == 0 || arrayDims[0] <= 1;
          s->grownDims[row ? 1 : 0] = static_cast<int32_t>(largest);
        }
        s->count[0] = count;
        break;
      }
    }
  } else {
    for (int32_t i = 0; i < n; ++i) {
      const int64_t length = DimLength(nd, arrayDims, i);
      switch (s->kind[i]) {
        case SubscriptKind::kColon:
          s->count[i] = length;
          // Assigning through a colon to an empty array gives that dimension the length the
          // assigned value has in the same place, or 1 beyond the value's dimensions.
          if (empty && assignedDims != nullptr) {
            const int32_t a = i < assignedNdims ? assignedDims[i] : 1;
            s->count[i] = a;
            s->grownDims[i] = a;
          }
          break;
        case SubscriptKind::kMask:
          // With several subscripts a mask must cover its dimension exactly, so masks never grow
          // the array.
          if (values[i].count != length) return kIncompSelectionSize;
          s->count[i] = CountTrue(values[i].elements, values[i].count);
          break;
        case SubscriptKind::kList: {
          const int32_t* list = s->list[i];
          for (int64_t q = 0; q < values[i].count; ++q) {
            const int64_t p = list[q];
            if (p < 1) return outOfRange(p);
            if (p > length) {
              if (!allowGrowth) return outOfRange(p);
              // Each dimension grows to the largest position asked for: subscripts (4, 5) turn a 2
              // x 3 array into 4 x 5.
              if (p > s->grownDims[i]) s->grownDims[i] = static_cast<int32_t>(p);
            }
          }
          s->count[i] = values[i].count;
          break;
        }
      }
    }
  }


  if (sort) {
    // Sorting waits until each position has been checked. It lowers the count when positions
    // repeat, as 3, 1, 3 becomes 1, 3, so the total has to be computed after it.
    for (int32_t i = 0; i < n; ++i) {
      if (s->kind[i] == SubscriptKind::kList) s->count[i] = SortDistinct(s->list[i], s->count[i]);
    }
  }
  int64_t total = 1;
  for (int32_t i = 0; i < n; ++i) total = SaturatingProduct(total, s->count[i]);
  if (total > INT32_MAX) return kObjTooLarge;
  s->total = total;

  if (allowGrowth) {
    if (CountElements(s->grownNdims, s->grownDims) > INT32_MAX) return kObjTooLarge;
    // An array that does not exist always counts as growing, even when nothing is selected,
    // because there is no storage to write into.
    s->grow = nd == 0;
    for (int32_t i = 0; i < s->grownNdims && !s->grow; ++i) {
      s->grow = s->grownDims[i] > DimLength(nd, arrayDims, i);
    }
    // Without growth the array keeps its shape.
    if (!s->grow && nd > 0) {
      s->grownNdims = nd;
      for (int32_t i = 0; i < kMaxDims; ++i) s->grownDims[i] = i < nd ? arrayDims[i] : 1;
    }
  }
  return kOk;
}

// Gives the storage step of each subscript, in elements. For 2 x 3 x 4 the steps are 3 for rows, 1
// for columns and 6 for pages. A lone subscript already runs in storage order, so its step is 1.
// Dimensions the array lacks count as length 1.
void SelectionStrides(const SubscriptSelection& s, int32_t ndims, const int32_t* dims,
                      int64_t* strides) {
  if (s.n == 1) {
    strides[0] = 1;
    return;
  }
  auto length = [&](int32_t d) -> int64_t { return d < ndims ? dims[d] : 1; };
  strides[1] = 1;
  strides[0] = length(1);
  int64_t step = length(0) * length(1);
  for (int32_t i = 2; i < s.n; ++i) {
    strides[i] = step;
    step *= length(i);
  }
}

// Replaces the subscripts on the stack with the selected elements. On failure the subscripts stay
// where they are, and *badPosition holds a refused position or -1.
int ReadIndexedElements(EngineContext* ctx, const IndexedArray& source, int32_t nsubs,
                        uint32_t colonMask, int64_t* badPosition) {
  if (badPosition != nullptr) *badPosition = -1;
  if (nsubs > kMaxDims) return kBadDim;
  SubscriptSelection s;
  if (int rc = ResolveSubscriptSelection(ctx, source.ndims, source.dims, 0, nullptr, nsubs,
                                         colonMask, false, false, &s);
      rc != kOk) {
    if (badPosition != nullptr) *badPosition = s.badPosition;
    return rc;
  }
  const int32_t m = s.nonColon;

  // The result's shape.
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  const bool sourceRow = source.ndims == 2 && source.dims[0] == 1;
  const bool sourceColumn = source.ndims == 2 && source.dims[1] == 1;
  int32_t lastValue = -1;
  for (int32_t i = 0; i < nsubs; ++i) {
    if (!IsColonAt(colonMask, i)) lastValue = i;
  }
  if (nsubs == 1 && s.n == 1 && s.kind[0] == SubscriptKind::kList) {
    SubscriptValue v;
    if (int rc = ReadSubscriptValue(ctx, 0, &v); rc != kOk) return rc;
    ndims = v.ndims;
    std::memcpy(dims, v.dims, sizeof(dims));
    const bool subscriptRow = v.ndims == 2 && v.dims[0] == 1;
    const bool subscriptColumn = v.ndims == 2 && v.dims[1] == 1;
    // The result has the subscript's shape, except that between a row and a column the source
    // decides the direction: a 1 x 3 list applied to a 5 x 1 column gives 3 x 1.
    if (sourceColumn && subscriptRow) {
      dims[0] = v.dims[1];
      dims[1] = 1;
    } else if (sourceRow && subscriptColumn) {
      dims[0] = 1;
      dims[1] = v.dims[0];
    }
  } else if (!IsColonAt(colonMask, 0) && lastValue >= 0 && lastValue < s.n &&
             s.kind[lastValue] == SubscriptKind::kMask && sourceRow) {
    // A mask over a row gives a row. The condition tests lastValue against s.n first because an
    // empty selection has only two subscripts, whatever the number given, and the kinds beyond
    // them are not part of it.
    ndims = 2;
    dims[0] = 1;
    dims[1] = static_cast<int32_t>(s.total);
  } else {
    ndims = s.n;
    for (int32_t i = 0; i < s.n; ++i) dims[i] = static_cast<int32_t>(s.count[i]);
  }

  const ArrayClass c{source.blockClass, RealType(source.type), source.im != nullptr};
  IndexedArray result;
  // The selection writes every element of the result (its count is the
  // selection's): nothing to clear first.
  if (int rc = PushArrayOfClass(ctx, c, ndims, dims, &result, false); rc != kOk) return rc;
  if (result.count > 0) {
    int64_t strides[kMaxDims];
    SelectionStrides(s, source.ndims, source.dims, strides);
    const int32_t size = ElementSize(source.type);
    CopySelectedPlane(s, strides, source.re, result.re, size);
    if (source.im != nullptr && result.im != nullptr) {
      CopySelectedPlane(s, strides, source.im, result.im, size);
    }
  }
  // The result is on top, so the m subscripts start at depth 1. They go only now because the
  // selection read their lists and masks during the copy.
  DropValues(ctx, 1, m);
  return kOk;
}

// Builds a list from chosen records of another one, `first` being the first of `count` records
// stored one after another. With a colon there is no subscript value on the stack; otherwise an
// int32 array is expected on top and the new list replaces it.
int SelectListElements(EngineContext* ctx, ListElementHeader* first, int32_t count, bool colon,
                       int64_t* badPosition) {
  if (badPosition != nullptr) *badPosition = -1;
  auto* firstCell = reinterpret_cast<Cell*>(first);
  if (colon) {
    Cell* end = firstCell;
    // Each record's length stands in its own header, so the end is found only by stepping through
    // all of them.
    for (int32_t e = 0; e < count; ++e) end += kListRecordHeaderCells + reinterpret_cast<ListElementHeader*>(end)->cells;
    const int64_t cells = end - firstCell;
    if (cells > INT32_MAX) return kObjTooLarge;
    Cell* out = nullptr;
    if (int rc = PushRawValue(ctx, kKindList, cells, kListPlain, &out); rc != kOk) return rc;
    std::memcpy(out, firstCell, static_cast<size_t>(cells) * sizeof(Cell));
    return kOk;
  }
  IndexedArray index;
  if (ViewIndexedArrayArg(ctx, 0, &index) != kOk || index.blockClass != kClassNumeric ||
      index.type != kInt32) {
    return kIllegal;
  }
  const auto* positions = reinterpret_cast<const int32_t*>(index.re);
  // All positions are checked before anything is pushed, so a bad one leaves the stack untouched,
  // and the offset table below can be read without further tests.
  for (int64_t q = 0; q < index.count; ++q) {
    if (positions[q] < 1 || positions[q] > count) {
      if (badPosition != nullptr) *badPosition = positions[q];
      return kIndexOutOfRange;
    }
  }
  // The records have their own sizes: their offsets are found once, in a
  // scratch block, so that each selected element is reached directly.
  uint8_t* scratch = nullptr;
  if (int64_t{count} * 4 > INT32_MAX) return kObjTooLarge;
  if (int rc = PushByteBlock(ctx, kClassScratch, count * 4, &scratch); rc != kOk) return rc;
  auto* offsets = reinterpret_cast<int32_t*>(scratch);
  int64_t at = 0;
  for (int32_t e = 0; e < count; ++e) {
    // Each offset is the sum of the sizes before it: if the first record has 3 cells of data, the
    // second begins at the header's cells + 3.
    offsets[e] = static_cast<int32_t>(at);
    at += kListRecordHeaderCells + reinterpret_cast<ListElementHeader*>(firstCell + at)->cells;
  }
  // The positions lie below the scratch block now; their data did not move.
  int64_t cells = 0;
  // The size is summed over the positions, not the records, because a position may occur several
  // times and its record is then copied each time.
  for (int64_t q = 0; q < index.count; ++q) {
    const auto* record = reinterpret_cast<ListElementHeader*>(firstCell + offsets[positions[q] - 1]);
    cells += kListRecordHeaderCells + record->cells;
  }
  if (cells > INT32_MAX) {
    DropValues(ctx, 0, 1);
    return kObjTooLarge;
  }
  Cell* out = nullptr;
  if (int rc = PushRawValue(ctx, kKindList, cells, kListPlain, &out); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  for (int64_t q = 0; q < index.count; ++q) {
    const Cell* from = firstCell + offsets[positions[q] - 1];
    const int64_t n = kListRecordHeaderCells + reinterpret_cast<const ListElementHeader*>(from)->cells;
    std::memcpy(out, from, static_cast<size_t>(n) * sizeof(Cell));
    out += n;
  }
  // Below the new list lie the scratch block and the positions; both are removed together.
  DropValues(ctx, 1, 2);
  return kOk;
}

// Brings the value to the target's element class. WriteSelectedElements copies elements by size
// alone, so a value of another class stored without this step would be read as the wrong kind of
// number.
int ConvertAssignedValue(EngineContext* ctx, int32_t depth, const IndexedArray& target) {
  const int32_t type = RealType(target.type);
  if (type == kDouble) return ConvertArgToFloatClass(ctx, depth, false, nullptr);
  if (type == kSingle) return ConvertArgToFloatClass(ctx, depth, true, nullptr);
  if (target.blockClass == kClassLogical) {
    // A logical array holds true and false: any other number would be
    // stored as a byte that is neither.
    int rc = ConvertArgToLogical(ctx, depth);
    IndexedArray value;
    // Only kWrongType on something that can be viewed as an array goes on to the second attempt;
    // success and other errors are returned as they are.
    if (rc != kWrongType || ViewIndexedArrayArg(ctx, depth, &value) != kOk) return rc;
    // Singles reach true and false through doubles.
    if (rc = ConvertArgToFloatClass(ctx, depth, false, nullptr); rc != kOk) return rc;
    return ConvertArgToLogical(ctx, depth);
  }
  return ConvertArgToIntegerClass(ctx, depth, type & 0x7F, IsUnsignedType(type), false);
}

// Chooses the class of the array an assignment builds: the target's if there is one, otherwise the
// value's. A complex value makes a real floating-point target complex, and a complex target stays
// complex when the value is real. Integer and logical results have no imaginary plane.
ArrayClass AssignmentClass(const IndexedArray* target, const IndexedArray& value) {
  const IndexedArray& from = target != nullptr ? *target : value;
  const int32_t type = RealType(from.type);
  const bool floating = type == kDouble || type == kSingle;
  const bool complex =
      floating && (from.im != nullptr || value.im != nullptr || IsComplexType(value.type));
  return ArrayClass{from.blockClass, type, complex};
}

// Pushes the array in its new shape and copies the old elements to the places their subscripts
// have there. The new dimensions must be no shorter than the target's, and arrayClass must have
// the target's element size, since the copy uses one size for both.
int PushAssignmentArray(EngineContext* ctx, const ArrayClass& arrayClass, int32_t ndims,
                        const int32_t* dims, const IndexedArray* target, IndexedArray* view) {
  if (int rc = PushArrayOfClass(ctx, arrayClass, ndims, dims, view); rc != kOk) return rc;
  if (target == nullptr || target->count == 0 || view->count == 0) return kOk;
  // The old elements keep their subscripts: walk them as a selection of
  // colons over the new array.
  SubscriptSelection s;
  s.n = view->ndims > target->ndims ? view->ndims : target->ndims;
  for (int32_t i = 0; i < s.n; ++i) {
    s.kind[i] = SubscriptKind::kColon;
    s.count[i] = i < target->ndims ? target->dims[i] : 1;
  }
  s.total = target->count;
  int64_t strides[kMaxDims];
  SelectionStrides(s, view->ndims, view->dims, strides);
  const int32_t size = ElementSize(view->type);
  // Here k runs through the old storage and o through the new. When 2 x 2 grows to 2 x 3, the
  // first element of the second row moves from offset 2 to 3.
  WalkSelection(s, strides, [&](int64_t k, int64_t o) {
    std::memcpy(view->re + o * size, target->re + k * size, static_cast<size_t>(size));
  });
  if (target->im != nullptr && view->im != nullptr) {
    WalkSelection(s, strides, [&](int64_t k, int64_t o) {
      std::memcpy(view->im + o * size, target->im + k * size, static_cast<size_t>(size));
    });
  }
  return kOk;
}

void WriteSelectedElements(const SubscriptSelection& s, const IndexedArray& target,
                           const IndexedArray& value) {
  if (s.total <= 0) return;
  int64_t strides[kMaxDims];
  SelectionStrides(s, target.ndims, target.dims, strides);
  const int32_t size = ElementSize(target.type);
  // A single element is spread over the whole selection. Any other value must have exactly s.total
  // elements; that is the caller's to check, since it is not tested here.
  const bool scalar = value.count == 1;
  WriteSelectedPlane(s, strides, target.re, value.re, scalar, size);
  if (target.im != nullptr) WriteSelectedPlane(s, strides, target.im, value.im, scalar, size);
}

// Only plans the deletion; CompactPlane moves the elements. The kind stays kNone on errors and
// when nothing is selected, and then the lengths and counts in the plan are not set, so callers
// must look at the kind before using them.
int DeleteIndexedElements(EngineContext* ctx, int32_t ndims, const int32_t* dims, int32_t nsubs,
                          uint32_t colonMask, DeletionPlan* plan, int64_t* badPosition) {
  if (badPosition != nullptr) *badPosition = -1;
  plan->kind = DeletionKind::kNone;
  plan->positions = nullptr;
  plan->mask = nullptr;
  plan->ndims = 2;
  for (int32_t i = 0; i < kMaxDims; ++i) plan->dims[i] = i < 2 ? 0 : 1;
  if (nsubs < 1) return kWrongNumInd;
  if (nsubs > kMaxDims) return kOutOfRangeArg;
  const int32_t m = CountNonColonSubscripts(nsubs, colonMask);
  // Everything goes: every subscript a colon, or nothing there to select
  // from (which leaves the empty array).
  if (m == 0 || ndims <= 0) {
    plan->kind = DeletionKind::kAll;
    return kOk;
  }
  if (m >= 2) {
    // Deletion works along one dimension, so two or more subscripts with values are refused,
    // unless one of them selects nothing: then there is nothing to delete and the array stays as
    // it is.
    for (int32_t depth = 0; depth < m; ++depth) {
      SubscriptValue v;
      if (int rc = ReadSubscriptValue(ctx, depth, &v); rc != kOk) return rc;
      if (v.isMask ? CountTrue(v.elements, v.count) == 0 : v.count == 0) return kOk;
    }
    return kDelMultipleDim;
  }
  SubscriptSelection s;
  // Sorting with repetitions removed makes the count equal the number of positions really deleted:
  // the list 2, 2 deletes one element, not two.
  if (int rc = ResolveSubscriptSelection(ctx, ndims, dims, 0, nullptr, nsubs, colonMask, true,
                                         false, &s);
      rc != kOk) {
    if (badPosition != nullptr) *badPosition = s.badPosition;
    return rc;
  }
  int32_t at = -1;
  for (int32_t i = 0; i < s.n; ++i) {
    if (s.kind[i] != SubscriptKind::kColon) at = i;
  }
  // Nothing selected deletes nothing, and leaves the shape alone.
  if (at < 0 || s.count[at] == 0) return kOk;
  const int64_t total = CountElements(ndims, dims);
  plan->deleted = s.count[at];
  // These point into the subscript on the stack, so it may be dropped only after every plane has
  // been compacted.
  plan->positions = s.kind[at] == SubscriptKind::kList ? s.list[at] : nullptr;
  plan->mask = s.kind[at] == SubscriptKind::kMask ? s.mask[at] : nullptr;
  if (s.n == 1) {
    plan->length = total;
    plan->inner = 1;
    plan->outer = total > 0 ? 1 : 0;
    const int64_t left = total - plan->deleted;
    // Deleting through a single subscript leaves a column a column and turns any other shape into
    // a row: a 2 x 3 array that loses one element becomes 1 x 5. With nothing left the result is 0
    // x 0.
    const bool column = ndims == 2 && dims[1] == 1;
    plan->dims[0] = static_cast<int32_t>(left > 0 ? (column ? left : 1) : 0);
    plan->dims[1] = static_cast<int32_t>(left > 0 ? (column ? 1 : left) : 0);
  } else {
    plan->length = DimLength(ndims, dims, at);
    plan->inner = 1;
    for (int32_t j = 0; j < s.n; ++j) {
      if (j != at && StoragePosition(j) < StoragePosition(at)) plan->inner *= s.count[j];
    }
    // Deleting a row of a 2 x 3 x 4 array gives length 2, inner 3 and outer 24 / (2 * 3) = 4. A
    // total above 0 means that no length is 0, so the division is defined.
    plan->outer = total > 0 ? total / (plan->length * plan->inner) : 0;
    const int64_t left = plan->length - plan->deleted;
    // When the whole dimension goes, the 0 x 0 shape set at the start stands. Otherwise trailing
    // dimensions of length 1 are dropped afterwards: 2 x 3 x 2 without its second page becomes 2 x
    // 3.
    if (left > 0) {
      int32_t n = s.n > ndims ? s.n : ndims;
      for (int32_t i = 0; i < n; ++i) plan->dims[i] = static_cast<int32_t>(DimLength(ndims, dims, i));
      plan->dims[at] = static_cast<int32_t>(left);
      while (n > 2 && plan->dims[n - 1] == 1) --n;
      plan->ndims = n;
    }
  }
  plan->kind = DeletionKind::kAlongDim;
  return kOk;
}

// Copies what the plan keeps of one plane, packed together, and returns the number of elements
// kept, not bytes. It expects a plan of kind kAlongDim and has to be called for each plane of a
// complex array.
int64_t CompactPlane(const DeletionPlan& plan, int32_t elementBytes, const uint8_t* from,
                     uint8_t* to) {
  const int64_t run = plan.inner * elementBytes;
  int64_t kept = 0;
  for (int64_t o = 0; o < plan.outer; ++o) {
    // The cursor starts anew for each outer block, because the same positions are deleted in every
    // one of them.
    int64_t cursor = 0;
    for (int64_t k = 0; k < plan.length; ++k) {
      if (IsDeletedPosition(plan, k, &cursor)) continue;
      const uint8_t* source = from + ((o * plan.length) + k) * run;
      // `to` may be the same plane as `from`. The write position then never passes the read
      // position, but neighbouring runs can overlap, hence memmove; until the first deletion both
      // are equal and nothing needs to move.
      if (source != to) std::memmove(to, source, static_cast<size_t>(run));
      to += run;
      kept += plan.inner;
    }
  }
  return kept;
}

}  // namespace qel
