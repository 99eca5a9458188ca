// Arrays and list records made in the class of another array, and storage
// order walks.
#include "lib/core/array_planes.h"

#include <cstring>

#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// A shape as the array pushes make it: no dimensions is 1 x 1, one
// dimension d is d x 1, negative dimensions count as 0, trailing singletons
// are dropped (two stay) and an empty shape is 0 x 0. False beyond
// kMaxDims dimensions.
bool NormaliseShape(int32_t ndims, const int32_t* dims, int32_t* outDims, int32_t* outNdims,
                    int64_t* count) {
  // A null dims counts as no dimensions whatever ndims says, so it is not read.
  if (ndims <= 0 || dims == nullptr) {
    outDims[0] = outDims[1] = 1;
    *outNdims = 2;
    *count = 1;
    return true;
  }
  // One slot more than a value may have, so that a trailing singleton at kMaxDims + 1 can still be
  // dropped below. The preset 1 turns a single dimension d into d x 1.
  int32_t shape[kMaxDims + 1] = {0, 1};
  int32_t n = ndims == 1 ? 2 : ndims;
  if (n > kMaxDims + 1) n = kMaxDims + 1;
  for (int32_t i = 0; i < ndims && i < n; ++i) shape[i] = dims[i] < 0 ? 0 : dims[i];
  // Dimensions past the working buffer are not stored, so each of them must be exactly 1; a 0
  // there also ends in false, before the test for an empty shape.
  if (ndims > n) {
    for (int32_t i = n; i < ndims; ++i) {
      if (dims[i] != 1) return false;
    }
  }
  *count = CountElements(n, shape);
  // Tested before the kMaxDims limit, so 3 x 0 x 5 gives 0 x 0, and so does an empty shape that
  // fills the whole buffer.
  if (*count == 0) {
    outDims[0] = outDims[1] = 0;
    *outNdims = 2;
    return true;
  }
  while (n > 2 && shape[n - 1] == 1) --n;
  // n is still kMaxDims + 1 here when the last buffered dimension is not 1, and outDims has no
  // room for it.
  if (n > kMaxDims) return false;
  std::memcpy(outDims, shape, static_cast<size_t>(n) * sizeof(int32_t));
  *outNdims = n;
  return true;
}

}  // namespace

int PushArrayLike(EngineContext* ctx, const ArrayPlanes& like, bool complex, int32_t ndims,
                  const int32_t* dims, uint8_t** re, uint8_t** im) {
  *im = nullptr;
  if (IsDoublePlanes(like)) {
    double* r = nullptr;
    double* i = nullptr;
    if (int rc = PushNdDoubleArray(ctx, ndims, dims, &r, complex ? &i : nullptr); rc != kOk) {
      return rc;
    }
    *re = reinterpret_cast<uint8_t*>(r);
    *im = reinterpret_cast<uint8_t*>(i);
    return kOk;
  }
  if (IsSinglePlanes(like)) {
    float* r = nullptr;
    float* i = nullptr;
    if (int rc = PushNdSingleArray(ctx, ndims, dims, &r, complex ? &i : nullptr); rc != kOk) {
      return rc;
    }
    *re = reinterpret_cast<uint8_t*>(r);
    *im = reinterpret_cast<uint8_t*>(i);
    return kOk;
  }
  // The other classes have no imaginary plane: `complex` is ignored and *im keeps the null set at
  // the top.
  void* data = nullptr;
  if (int rc = PushIntegerArray(ctx, ndims, dims, like.elementSize, IsUnsignedType(like.type),
                                &data);
      rc != kOk) {
    return rc;
  }
  // The push was told only element size and signedness, so the class itself is put on the new top
  // value afterwards.
  DescriptorAt(ctx, 0)->extra = like.blockClass;
  *re = static_cast<uint8_t*>(data);
  return kOk;
}

// Only computes; WriteArrayRecordHeader does the writing. Callers must test for negative
// desc.cells first, which also reports a shape that NormaliseShape refuses.
ArrayRecordLayout LayOutArrayRecord(const ArrayPlanes& like, bool complex, int32_t ndims,
                                    const int32_t* dims) {
  ArrayRecordLayout l{};
  if (!NormaliseShape(ndims, dims, l.dims, &l.ndims, &l.count)) {
    l.desc.cells = -1;
    return l;
  }
  bool isDouble = IsDoublePlanes(like);
  bool isSingle = IsSinglePlanes(like);
  l.complex = complex && (isDouble || isSingle) && l.count > 0;
  int64_t limit = isDouble || isSingle ? kMaxFloatElements : kMaxIntegerElements;
  if (l.count > limit) {
    l.desc.cells = -1;
    return l;
  }
  if (isDouble && l.ndims == 2) {
    // A plain matrix; the empty one has no columns either.
    int64_t cells = l.complex ? 2 * l.count : l.count;
    l.type = l.complex ? kDoubleComplex : kDouble;
    // The last field holds the column count: a complex 2 x 3 matrix takes 12 cells and 3 columns.
    l.desc = ValueDescriptor{l.complex ? kKindComplex : 0, static_cast<int32_t>(cells),
                             l.count > 0 ? l.dims[1] : 0};
    l.headerCells = 0;
    return l;
  }
  l.type = isDouble   ? (l.complex ? kDoubleComplex : kDouble)
           : isSingle ? (l.complex ? kSingleComplex : kSingle)
                      : like.type;
  l.headerCells = ArrayHeaderCells(l.ndims);
  int64_t cells = l.headerCells + ElementDataCells(l.count, l.type);
  // The sum is kept in 64 bits until it is known to fit the descriptor's 32-bit cell count.
  if (cells > INT32_MAX) {
    l.desc.cells = -1;
    return l;
  }
  l.desc = ValueDescriptor{kKindTypedBlock, static_cast<int32_t>(cells),
                           like.blockClass == 0 ? kClassNumeric : like.blockClass};
  return l;
}

// `at` needs room for the record header plus desc.cells. The elements are left for the caller to
// fill, with the imaginary plane directly behind the real one.
void WriteArrayRecordHeader(Cell* at, const ArrayRecordLayout& layout, uint8_t** re,
                            uint8_t** im) {
  const ListElementHeader record{layout.desc.flags, layout.desc.cells, layout.desc.extra, 0};
  std::memcpy(at, &record, sizeof(record));
  Cell* data = at + kListRecordHeaderCells;
  if (layout.headerCells > 0) {
    int32_t* words = reinterpret_cast<int32_t*>(data);
    words[0] = layout.type;
    words[1] = layout.ndims;
    std::memcpy(words + 2, layout.dims, static_cast<size_t>(layout.ndims) * sizeof(int32_t));
    // An odd dimension count leaves half a cell unused: three dimensions fill words 0 to 4, and
    // word 5 is cleared.
    if (layout.ndims % 2 != 0) words[2 + layout.ndims] = 0;
    // The last cell may hold padding after the elements: keep it defined.
    if (layout.desc.cells > layout.headerCells) data[layout.desc.cells - 1] = 0;
    data += layout.headerCells;
  }
  *re = reinterpret_cast<uint8_t*>(data);
  *im = layout.complex ? *re + layout.count * ElementSize(layout.type) : nullptr;
}

// For 2 x 3 x 4 the strides are 3, 1 and 6: the next column is 1 element away, the next row 3, the
// next page 6.
void StorageStrides(int32_t ndims, const int32_t* dims, int64_t* strides) {
  if (ndims < 2) {
    strides[0] = 1;
    return;
  }
  strides[1] = 1;
  strides[0] = dims[1];
  int64_t step = static_cast<int64_t>(dims[0]) * dims[1];
  for (int32_t i = 2; i < ndims; ++i) {
    strides[i] = step;
    step *= dims[i];
  }
}

// `offset` is where the first element lies in the other layout. Dimensions and strides are copied,
// so the caller's arrays may go before StepStorageWalk runs.
void StartStorageWalk(StorageOrderWalk* walk, int32_t ndims, const int32_t* dims,
                      const int64_t* strides, int64_t offset) {
  walk->ndims = ndims;
  for (int32_t i = 0; i < ndims; ++i) {
    walk->dims[i] = dims[i];
    walk->strides[i] = strides[i];
    walk->counter[i] = 0;
  }
  walk->offset = offset;
}

}  // namespace qel
