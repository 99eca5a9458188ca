// New arrays (or list records) made in the class of another array read as
// planes (ReadArrayPlanes), and walks over shapes in storage order, for the
// built-ins that rearrange elements without a loop per class.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_model.h"

namespace qel {

// True for double arrays, plain or blocks.
constexpr bool IsDoublePlanes(const ArrayPlanes& a) {
  return a.type == kDouble || a.type == kDoubleComplex;
}
constexpr bool IsSinglePlanes(const ArrayPlanes& a) {
  return a.type == kSingle || a.type == kSingleComplex;
}

// Pushes an array of the class of `like` (complex when asked and the class
// has an imaginary plane) and the given shape with uninitialised elements:
// doubles of at most two dimensions as plain matrices, an empty array as
// the class's empty value. re and im receive the planes (im null when real).
// kObjTooLarge, kBadDim; kStackOverflow, kDataOverflow.
[[nodiscard]] int PushArrayLike(EngineContext* ctx, const ArrayPlanes& like, bool complex,
                                int32_t ndims, const int32_t* dims, uint8_t** re, uint8_t** im);

// The record an array of the class of `like` and the given shape takes as a
// list element: its descriptor and the cells after the record header. Shapes
// are normalised as PushArrayLike does them; -1 cells when the element count
// passes what one value holds.
struct ArrayRecordLayout {
  ValueDescriptor desc;
  int32_t type;         // element type of a block (complex types when complex)
  bool complex;
  int32_t headerCells;  // cells of the block header before the elements (0 for plain matrices)
  int32_t ndims;
  int32_t dims[kMaxDims];
  int64_t count;
};
ArrayRecordLayout LayOutArrayRecord(const ArrayPlanes& like, bool complex, int32_t ndims,
                                    const int32_t* dims);
// Writes the record header (with key 0) and the block header of `layout` at
// `at`; re and im receive the planes of the record's elements.
void WriteArrayRecordHeader(Cell* at, const ArrayRecordLayout& layout, uint8_t** re,
                            uint8_t** im);

// Shape helpers in storage order (columns fastest, then rows, then
// dimensions 3, 4, ...): the element stride of each dimension, 0-based.
void StorageStrides(int32_t ndims, const int32_t* dims, int64_t* strides);

// Steps through the elements of a shape (at least two dimensions) in
// storage order while keeping the offset of the current element in another
// layout, which gives one stride per dimension of the shape. Used to gather
// the elements of a sub-array, a slice or a rearranged list.
struct StorageOrderWalk {
  int32_t ndims;
  int32_t dims[kMaxDims];
  int64_t strides[kMaxDims];
  int32_t counter[kMaxDims];
  int64_t offset;
};

void StartStorageWalk(StorageOrderWalk* walk, int32_t ndims, const int32_t* dims,
                      const int64_t* strides, int64_t offset);

// Moves to the next element; after the last one the walk starts over.
inline void StepStorageWalk(StorageOrderWalk* walk) {
  for (int32_t m = 0; m < walk->ndims; ++m) {
    int32_t q = m == 0 ? 1 : (m == 1 ? 0 : m);
    if (++walk->counter[q] < walk->dims[q]) {
      walk->offset += walk->strides[q];
      return;
    }
    walk->offset -= (walk->dims[q] - 1) * walk->strides[q];
    walk->counter[q] = 0;
  }
}

}  // namespace qel
