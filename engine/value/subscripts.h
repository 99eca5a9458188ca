// N-dimensional subscripts: the arithmetic between subscripts and storage
// offsets, the resolution of up to 16 subscripts (colons, logical masks,
// index arrays) into a selection, and the kernels that read, assign and
// delete the elements a selection names. None of them raises an error: each
// returns 0 or a code, and the caller names the variable when it raises it.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_model.h"
#include "engine/value/value_stack.h"

namespace qel {

// Place of dimension d in storage order: the columns are stored fastest,
// then the rows, then dimensions 3, 4, ...
constexpr int32_t StoragePosition(int32_t d) { return d == 0 ? 1 : d == 1 ? 0 : d; }
static_assert(StoragePosition(0) == 1 && StoragePosition(1) == 0 && StoragePosition(5) == 5);

// The 0-based storage offset of the element at 0-based subscripts; one
// subscript is a storage offset already. No bounds check.
int64_t LinearIndexFromSubscripts(int32_t ndims, const int32_t* dims, int32_t nsubs,
                                  const int64_t* subs);
// Writes one 0-based subscript per dimension for a storage offset (with
// ndims = 1 the offset itself; nothing for fewer).
void SubscriptsFromLinearIndex(int32_t ndims, const int32_t* dims, int64_t offset, int64_t* subs);

// True when an array of `count` elements shaped (ndims, dims) grown to
// (newNdims, newDims) keeps every element at its storage offset: the
// dimensions stored faster than the fastest one that changes keep their
// length, and every dimension stored slower than it has one position at
// most.
bool GrowthKeepsOffsets(int64_t count, int32_t ndims, const int32_t* dims, int32_t newNdims,
                        const int32_t* newDims);

// Dimensions left of a shape once trailing singletons are dropped, at
// least two.
inline int32_t ShownNdims(int32_t ndims, const int32_t* dims) {
  while (ndims > 2 && dims[ndims - 1] == 1) --ndims;
  return ndims < 2 ? 2 : ndims;
}

// True when the n 0-based subscripts lie inside an array of `ndims`
// dimensions (dimensions beyond them have length 1).
inline bool SubscriptsInside(const int64_t* sub, int32_t n, int32_t ndims, const int32_t* dims) {
  for (int32_t i = 0; i < n; ++i) {
    if (sub[i] >= (i < ndims ? dims[i] : 1)) return false;
  }
  return true;
}

// The split of an array around its 0-based dimension *dim (a negative value
// is replaced, and written back, by the first dimension longer than 1):
// split[0] blocks stored slower, split[1] the dimension's stride, split[2]
// its length. Element k of block (o, i) lies at (o * split[2] + k) *
// split[1] + i.
void SplitDimsAtDimension(int32_t ndims, const int32_t* dims, int32_t* dim, int64_t split[3]);

// What the kernels see of a double, single, integer, char or logical array,
// whether it lies on the value stack or in variable memory.
struct IndexedArray {
  int32_t blockClass;   // kClassNumeric (plain matrices too), kClassChar or kClassLogical
  int32_t type;         // ElementType; a plain matrix is kDouble or kDoubleComplex
  bool plain;           // a plain double matrix: no header, at most two dimensions
  int32_t headerCells;  // cells of the ArrayBlockHeader (0 for a plain matrix)
  int32_t ndims;        // at least 2
  int32_t dims[kMaxDims];
  int64_t count;
  uint8_t* re;          // first element of the real plane
  uint8_t* im;          // first element of the imaginary plane; null when real
};

// Views a value given by its descriptor words and data. False for every
// other value and for a block whose header does not describe its cells.
bool ViewIndexedArray(int32_t flags, int32_t cells, int32_t extra, Cell* data, IndexedArray* view);
// The same for the value at `depth`; kWrongType when it is no such array.
[[nodiscard]] int ViewIndexedArrayArg(EngineContext* ctx, int32_t depth, IndexedArray* view);

// The subscripts of an indexing operation: nsubs subscripts, bit i of
// colonMask set when subscript i is a bare colon without a value; the other
// subscripts are the top values, the first one deepest, and the indexed
// value (or a reference to it) lies directly below them.

// Values the subscripts occupy on the stack.
int32_t CountNonColonSubscripts(int32_t nsubs, uint32_t colonMask);

// Converts every non-colon subscript that is not a logical array to an int32
// array in place (char subscripts become their code units); `nonColon` (may
// be null) receives their count. With `checkIndexed`, an indexed value that
// is an object or a function value (looked at through a reference) leaves
// the subscripts as they are and returns 0: the caller calls its method or
// the function. kBadIndexType for a subscript of another kind,
// kNonIntegerIndex, kIndexOutOfRange for a value no position can be;
// kStackOverflow, kDataOverflow.
[[nodiscard]] int ConvertIndexArgs(EngineContext* ctx, int32_t nsubs, uint32_t colonMask,
                                   int32_t* nonColon, bool checkIndexed);

enum class SubscriptKind : uint8_t { kColon, kList, kMask };

// The selection a list of converted subscripts makes in an array.
struct SubscriptSelection {
  int32_t n;                      // subscripts after adjustment (1 means linear)
  int32_t nonColon;               // subscripts with a value on the stack
  SubscriptKind kind[kMaxDims];
  int64_t count[kMaxDims];        // positions selected by each subscript
  int32_t* list[kMaxDims];        // 1-based positions of an index array
  const uint8_t* mask[kMaxDims];  // bytes of a logical mask
  int64_t maskLength[kMaxDims];
  int64_t total;                  // product of the counts
  // For assignment: the dimensions the array must grow to, and whether it
  // must grow at all.
  int32_t grownNdims;
  int32_t grownDims[kMaxDims];
  bool grow;
  int64_t badPosition;            // the 1-based position behind a kIndexOutOfRange, else -1
};

// Resolves the subscripts on top of the stack against an array of
// `arrayNdims` dimensions (0: no array, read as 0 x 0). `assignedDims`
// (null unless assigning) gives the assigned value's dimensions, which the
// colons of an empty array take. With `allowGrowth` positions past the end
// grow the array where that is possible; with `sort` every index array is
// sorted ascending and freed of repetitions in place. kWrongNumInd, kOutOfRangeArg
// above 16 subscripts, kIncompSelectionSize for a mask of the wrong
// size, kIndexOutOfRange (with badPosition), kBadIndexType, kObjTooLarge for a
// selection or grown array too large to exist.
[[nodiscard]] int ResolveSubscriptSelection(EngineContext* ctx, int32_t arrayNdims,
                                            const int32_t* arrayDims, int32_t assignedNdims,
                                            const int32_t* assignedDims, int32_t nsubs,
                                            uint32_t colonMask, bool sort, bool allowGrowth,
                                            SubscriptSelection* selection);

// Strides of the selection's subscripts over an array of the given
// dimensions (dimensions beyond them count 1).
void SelectionStrides(const SubscriptSelection& s, int32_t ndims, const int32_t* dims,
                      int64_t* strides);

// Calls visit(k, offset) for every selected element in storage order of the
// selection: k counts the selected elements from 0, offset is the element's
// storage offset in the array whose strides are given. Offsets move by one
// add per step.
template <typename Visit>
void WalkSelection(const SubscriptSelection& s, const int64_t* strides, Visit&& visit) {
  if (s.total <= 0) return;
  // Subscripts in storage order, fastest first: with two or more the
  // column subscript comes before the row subscript.
  int32_t order[kMaxDims];
  const int32_t levels = s.n;
  for (int32_t l = 0; l < levels; ++l) order[l] = levels == 1 ? 0 : StoragePosition(l);
  auto first = [&](int32_t i) -> int64_t {
    switch (s.kind[i]) {
      case SubscriptKind::kColon: return 0;
      case SubscriptKind::kList: return int64_t{s.list[i][0]} - 1;
      case SubscriptKind::kMask: {
        int64_t p = 0;
        while (s.mask[i][p] == 0) ++p;
        return p;
      }
    }
    return 0;
  };
  auto following = [&](int32_t i, int64_t j, int64_t position) -> int64_t {
    switch (s.kind[i]) {
      case SubscriptKind::kColon: return j;
      case SubscriptKind::kList: return int64_t{s.list[i][j]} - 1;
      case SubscriptKind::kMask: {
        int64_t p = position + 1;
        while (s.mask[i][p] == 0) ++p;
        return p;
      }
    }
    return 0;
  };
  int64_t j[kMaxDims];
  int64_t position[kMaxDims];
  int64_t outer = 0;  // offset of the slower subscripts
  for (int32_t l = 1; l < levels; ++l) {
    const int32_t i = order[l];
    j[l] = 0;
    position[l] = first(i);
    outer += position[l] * strides[i];
  }
  const int32_t inner = order[0];
  const int64_t innerStride = strides[inner];
  const int64_t innerCount = s.count[inner];
  int64_t k = 0;
  for (;;) {
    switch (s.kind[inner]) {
      case SubscriptKind::kColon:
        for (int64_t q = 0, offset = outer; q < innerCount; ++q, offset += innerStride) {
          visit(k++, offset);
        }
        break;
      case SubscriptKind::kList: {
        const int32_t* list = s.list[inner];
        for (int64_t q = 0; q < innerCount; ++q) {
          visit(k++, outer + (int64_t{list[q]} - 1) * innerStride);
        }
        break;
      }
      case SubscriptKind::kMask: {
        const uint8_t* mask = s.mask[inner];
        int64_t offset = outer;
        for (int64_t p = 0, q = 0; q < innerCount; ++p, offset += innerStride) {
          if (mask[p] != 0) {
            visit(k++, offset);
            ++q;
          }
        }
        break;
      }
    }
    int32_t l = 1;
    for (; l < levels; ++l) {
      const int32_t i = order[l];
      const int64_t next = ++j[l] < s.count[i] ? following(i, j[l], position[l]) : first(i);
      if (j[l] >= s.count[i]) j[l] = 0;
      outer += (next - position[l]) * strides[i];
      position[l] = next;
      if (j[l] != 0) break;
    }
    if (l == levels) return;
  }
}

// Reads the selected elements of `source` (which must not lie above the
// subscripts) into a new array of its class, pushed above the subscripts,
// which are then removed. kBadDim above 16 subscripts, the codes of the
// resolution (badPosition receives the position behind a kIndexOutOfRange),
// kObjTooLarge, kStackOverflow, kDataOverflow. On failure the subscripts stay.
[[nodiscard]] int ReadIndexedElements(EngineContext* ctx, const IndexedArray& source,
                                      int32_t nsubs, uint32_t colonMask, int64_t* badPosition);

// With an int32 array of 1-based positions on top (not with `colon`), pushes
// a plain list of copies of those elements of the `count` element records
// starting at `first`, in the order of the positions, and removes the
// positions; with `colon` copies them all. kIllegal for another index,
// kIndexOutOfRange for a position outside 1..count (badPosition receives it),
// kStackOverflow, kDataOverflow.
[[nodiscard]] int SelectListElements(EngineContext* ctx, ListElementHeader* first, int32_t count,
                                     bool colon, int64_t* badPosition);

// Assignment.

// Converts the value at `depth` to the class of `target`: to double or
// single, to the target's integer type without range checking, to the code
// units of a char target, to true and false for a logical target. kWrongType.
[[nodiscard]] int ConvertAssignedValue(EngineContext* ctx, int32_t depth,
                                       const IndexedArray& target);

// The class of the array an assignment builds: the target's, or without a
// target the assigned value's; complex when either is.
struct ArrayClass {
  int32_t blockClass;
  int32_t type;  // the real element type (kDouble, kSingle or an integer type)
  bool complex;
};
ArrayClass AssignmentClass(const IndexedArray* target, const IndexedArray& value);

// Pushes a zero-filled array of that class with the given dimensions (the
// usual shape rules: trailing singletons dropped, an empty array 0 x 0) and
// copies the target's elements, when it has any, to the same subscripts.
// `view` receives the new array. kObjTooLarge, kBadDim, kStackOverflow,
// kDataOverflow.
[[nodiscard]] int PushAssignmentArray(EngineContext* ctx, const ArrayClass& arrayClass,
                                      int32_t ndims, const int32_t* dims,
                                      const IndexedArray* target, IndexedArray* view);

// Writes value element k (or the value's only element) to every selected
// element k of `target`, whose class the value has already been given
// (a real value writes zero imaginary parts into a complex target).
void WriteSelectedElements(const SubscriptSelection& s, const IndexedArray& target,
                           const IndexedArray& value);

// Deletion.

enum class DeletionKind : uint8_t {
  kNone,       // nothing is deleted: the right-hand side has elements or nothing is selected
  kAll,        // the array becomes 0 x 0
  kAlongDim,   // positions of one dimension are deleted as the plan says
};

// A deletion along one dimension: an element at storage offset
// ((o * length) + k) * inner + i is deleted when position k is.
struct DeletionPlan {
  DeletionKind kind;
  int64_t outer;
  int64_t deleted;                 // distinct positions deleted
  int64_t length;                  // length of the deleted dimension
  int64_t inner;
  const int32_t* positions;        // sorted distinct 1-based positions, or null
  const uint8_t* mask;             // mask of the deleted dimension, or null
  int32_t ndims;                   // the dimensions after the deletion
  int32_t dims[kMaxDims];
};

// A(subscripts) = [] against an array of `ndims` dimensions (0: there is no
// array). The subscripts are on top of the stack and are only read (index
// arrays are sorted in place). kDelMultipleDim, the codes of the
// resolution.
[[nodiscard]] int DeleteIndexedElements(EngineContext* ctx, int32_t ndims, const int32_t* dims,
                                        int32_t nsubs, uint32_t colonMask, DeletionPlan* plan,
                                        int64_t* badPosition);

// True when position k (0-based) of the deleted dimension is deleted;
// `cursor` walks the sorted positions and starts at 0 for each block.
inline bool IsDeletedPosition(const DeletionPlan& plan, int64_t k, int64_t* cursor) {
  if (plan.mask != nullptr) return plan.mask[k] != 0;
  if (*cursor < plan.deleted && int64_t{plan.positions[*cursor]} - 1 == k) {
    ++*cursor;
    return true;
  }
  return false;
}

// Moves the kept elements of a plane of `elementBytes`-byte elements down to
// `to` (which may equal `from`, or lie below it); returns the kept count.
int64_t CompactPlane(const DeletionPlan& plan, int32_t elementBytes, const uint8_t* from,
                     uint8_t* to);

}  // namespace qel
