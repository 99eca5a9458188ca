// Elements of stored arrays at whole real scalar subscripts: the checks and
// offsets that the indexing instructions' scalar paths and the
// interpreter's inline element reads and writes share, so that both take
// exactly the same elements and leave every other case to the general path.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/value/engine_context.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_model.h"
#include "engine/value/value_stack.h"

namespace qel {

// Positions are int32 everywhere: no array has more elements.
inline constexpr double kLargestScalarSubscript = 2147483647.0;

// A real subscript as a 0-based position: true when it holds a whole
// number from 1 to 2^31 - 1. Every other value (zero, negative, fractional,
// NaN, too large) takes the general path, which reports it.
inline bool SubscriptPosition(double p, int64_t* k) {
  if (!(p >= 1.0 && p <= kLargestScalarSubscript)) return false;
  const auto whole = static_cast<int64_t>(p);
  *k = whole - 1;
  return static_cast<double>(whole) == p;
}

// The positions of the top nsubs (1 or 2) values, each a real double scalar
// holding a whole subscript; k[0] receives the first (deepest) one. False
// for anything else.
inline bool StackSubscriptPositions(EngineContext* ctx, int32_t nsubs, int64_t* k) {
  for (int32_t j = 0; j < nsubs; ++j) {
    const ValueDescriptor* d = DescriptorAt(ctx, nsubs - 1 - j);
    if (d->flags != 0 || d->cells != 1 || d->extra != 1) return false;
    if (!SubscriptPosition(CellDouble(DataAt(ctx, nsubs - 1 - j)), &k[j])) return false;
  }
  return true;
}

// The storage offset of positions k0 (one subscript: the linear position)
// or (k0, k1) in an array of `count` elements in rows of `cols`; -1 when
// they lie outside it. With k1 inside a row, an offset below the count
// means k0 lies inside the columns' length, so no division is needed.
inline int64_t ScalarElementOffset(int32_t nsubs, int64_t k0, int64_t k1, int64_t count, int64_t cols) {
  if (nsubs == 1) return k0 < count ? k0 : -1;
  if (k1 >= cols) return -1;
  const int64_t offset = k0 * cols + k1;
  return offset < count ? offset : -1;
}

// The element of a stored real double matrix (a record {0, rows x cols,
// cols}) at the positions; null when the record holds anything else or the
// positions lie outside it.
inline Cell* RealMatrixElement(ListElementHeader* record, int32_t nsubs, int64_t k0, int64_t k1) {
  if (record->flags != 0 || record->extra <= 0) return nullptr;
  const int64_t offset = ScalarElementOffset(nsubs, k0, k1, record->cells, record->extra);
  return offset < 0 ? nullptr : ListRecordData(record) + offset;
}

// A typed array whose elements the scalar paths read and write by their
// bytes: two dimensions, one plane, and logical, char, an integer type or
// single.
inline bool HasScalarElementBytes(const ArrayPlanes& a) {
  if (a.ndims != 2 || a.im != nullptr || a.headerCells != ArrayHeaderCells(2)) return false;
  return a.blockClass != kClassNumeric || IsIntegerType(a.type) || a.type == kSingle;
}

// The bytes of the element of such a stored typed array at the positions
// (`a` receives the array's planes); null when the record holds anything
// else or the positions lie outside it.
inline uint8_t* TypedMatrixElement(ListElementHeader* record, int32_t nsubs, int64_t k0, int64_t k1,
                                   ArrayPlanes* a) {
  if (record->flags != kKindTypedBlock || !ReadRecordPlanes(record, a) || !HasScalarElementBytes(*a)) {
    return nullptr;
  }
  const int64_t offset = ScalarElementOffset(nsubs, k0, k1, a->count, a->dims[1]);
  return offset < 0 ? nullptr : a->re + offset * a->elementSize;
}

// Cells of a 1 x 1 typed scalar: its two-dimensional header and one cell.
inline constexpr int32_t kTypedScalarCells = 3;

// Writes a 1 x 1 scalar of the array's class and type holding `bytes` (the
// element's bytes, the rest of the cell zero) at `out`, three cells.
inline void WriteTypedScalar(Cell* out, const ArrayPlanes& a, const uint8_t* bytes) {
  auto* header = reinterpret_cast<int32_t*>(out);
  header[0] = a.type;
  header[1] = 2;
  header[2] = 1;
  header[3] = 1;
  out[2] = 0;
  std::memcpy(out + 2, bytes, static_cast<size_t>(a.elementSize));
}

// The bytes a scalar value (descriptor and data) takes as an element of
// typed array `a`: a scalar of a's class and type as it is; a real double
// holding a whole number in the range of a's integer type, converted
// exactly. False for every other value, which takes the general path.
bool ScalarElementBytes(const ValueDescriptor* v, const Cell* data, const ArrayPlanes& a, Cell* bytes);

}  // namespace qel
