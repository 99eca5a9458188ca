// Elements of stored arrays at whole real scalar subscripts: the checks and
// offsets that the indexing instructions' scalar paths and the
// interpreter's inline element reads and writes share, so that both take
// exactly the same elements and leave every other case to the general path.
#pragma once

#include <array>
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
[[gnu::always_inline]] inline bool SubscriptPosition(double p, int64_t* k) {
  if (!(p >= 1.0 && p <= kLargestScalarSubscript)) return false;
  const auto whole = static_cast<int64_t>(p);
  *k = whole - 1;
  return static_cast<double>(whole) == p;
}

// The positions of the top nsubs (1 or 2) values, each a real double scalar
// holding a whole subscript; k[0] receives the first (deepest) one. False
// for anything else.
inline bool StackSubscriptPositions(const EngineContext* ctx, int32_t nsubs, int64_t* k) {
  const int32_t* d = ctx->descBase + ctx->descTop - nsubs * kDescriptorWords;
  for (int32_t j = 0; j < nsubs; ++j) {
    const int32_t* w = d + j * kDescriptorWords;
    if (w[0] != 0 || w[1] != 1 || w[2] != 1) return false;
  }
  // Real scalars of one cell each: their cells lie in order on top.
  const Cell* data = ctx->dataBase + ctx->dataUsed - nsubs;
  for (int32_t j = 0; j < nsubs; ++j) {
    if (!SubscriptPosition(CellDouble(data + j), &k[j])) return false;
  }
  return true;
}

// The storage offset of positions k0 (one subscript: the linear position)
// or (k0, k1) in an array of `count` elements in rows of `cols`; -1 when
// they lie outside it. With k1 inside a row, an offset below the count
// means k0 lies inside the columns' length, so no division is needed.
[[gnu::always_inline]] inline int64_t ScalarElementOffset(int32_t nsubs, int64_t k0, int64_t k1,
                                                         int64_t count, int64_t cols) {
  if (nsubs == 1) return k0 < count ? k0 : -1;
  if (k1 >= cols) return -1;
  const int64_t offset = k0 * cols + k1;
  return offset < count ? offset : -1;
}

// The element of a stored real double matrix (a record {0, rows x cols,
// cols}) at the positions; null when the record holds anything else or the
// positions lie outside it.
[[gnu::always_inline]] inline Cell* RealMatrixElement(ListElementHeader* record, int32_t nsubs,
                                                     int64_t k0, int64_t k1) {
  if (record->flags != 0 || record->extra <= 0) return nullptr;
  const int64_t offset = ScalarElementOffset(nsubs, k0, k1, record->cells, record->extra);
  return offset < 0 ? nullptr : ListRecordData(record) + offset;
}

// Bytes of an element that the scalar paths copy, by element type: the
// integer types, and single (held by numeric arrays only); 0 for others.
inline constexpr std::array<uint8_t, 256> kScalarElementSizes = [] {
  std::array<uint8_t, 256> sizes{};
  for (int32_t t = 0; t < 256; ++t) {
    sizes[t] = static_cast<uint8_t>(IsValidIntegerType(t) ? ElementSize(t) : t == kSingle ? 4 : 0);
  }
  return sizes;
}();

// A stored array whose elements the scalar paths read and write where they
// lie: a real double matrix, or a two-dimensional logical, char, integer or
// single array (doubles of two dimensions are plain matrices).
struct ScalarMatrix {
  uint8_t* elements;
  int64_t count;
  int32_t rows;
  int32_t cols;
  int32_t type;         // kDouble for a plain matrix
  int32_t blockClass;   // 0 for a plain matrix
  int32_t size;         // bytes of an element
  int32_t headerCells;  // 0 for a plain matrix
};

// Views a typed record as such an array; false for anything else (a block
// whose header does not describe its cells included).
inline bool ViewTypedMatrix(ListElementHeader* record, ScalarMatrix* m) {
  constexpr int32_t kHeaderCells = ArrayHeaderCells(2);
  const int32_t blockClass = record->extra;
  if (record->flags != kKindTypedBlock || record->cells < kHeaderCells ||
      static_cast<uint32_t>(blockClass - kClassNumeric) > kClassLogical - kClassNumeric) {
    return false;
  }
  auto* header = reinterpret_cast<int32_t*>(ListRecordData(record));
  const int32_t type = header[0];
  if (static_cast<uint32_t>(type) >= kScalarElementSizes.size()) return false;
  const int32_t size = kScalarElementSizes[static_cast<uint32_t>(type)];
  if (size == 0 || (type == kSingle && blockClass != kClassNumeric)) return false;
  if (header[1] != 2 || header[2] < 0 || header[3] < 0) return false;
  const int64_t count = int64_t{header[2]} * header[3];
  const int64_t dataBytes = (int64_t{record->cells} - kHeaderCells) * 8;
  if (count > dataBytes || count * size > dataBytes) return false;
  *m = ScalarMatrix{reinterpret_cast<uint8_t*>(ListRecordData(record) + kHeaderCells),
                    count, header[2], header[3], type, blockClass, size, kHeaderCells};
  return true;
}

// Views a real double matrix record as such an array (a matrix without
// rows is 0 x 0 whatever its column word says); false for anything else.
inline bool ViewRealMatrix(ListElementHeader* record, ScalarMatrix* m) {
  if (record->flags != 0 || record->extra < 0 || record->cells < 0) return false;
  const int32_t cols = record->extra;
  const int32_t rows = cols > 0 ? record->cells / cols : 0;
  *m = ScalarMatrix{reinterpret_cast<uint8_t*>(ListRecordData(record)), int64_t{rows} * cols, rows,
                    rows > 0 ? cols : 0, kDouble, 0, 8, 0};
  return true;
}

// An element of a stored two-dimensional logical, char, integer or single
// array, which the scalar paths read and write by its bytes.
struct TypedElement {
  uint8_t* bytes;
  int32_t type;        // ElementType, real
  int32_t blockClass;  // kClassNumeric, kClassChar or kClassLogical
  int32_t size;        // bytes
};

// The element of such a stored array at the positions; false when the
// record holds anything else or the positions lie outside it.
inline bool TypedMatrixElement(ListElementHeader* record, int32_t nsubs, int64_t k0, int64_t k1,
                               TypedElement* e) {
  ScalarMatrix m;
  if (!ViewTypedMatrix(record, &m)) return false;
  const int64_t offset = ScalarElementOffset(nsubs, k0, k1, m.count, m.cols);
  if (offset < 0) return false;
  *e = TypedElement{m.elements + offset * m.size, m.type, m.blockClass, m.size};
  return true;
}

// The element's bytes in the low bytes of a cell, the rest zero, and a
// cell's low bytes stored as the element: copies of a size the compiler
// knows, which stay in line.
inline Cell LoadElementBytes(const TypedElement& e) {
  Cell bytes = 0;
  switch (e.size) {
    case 1: bytes = e.bytes[0]; break;
    case 2: std::memcpy(&bytes, e.bytes, 2); break;
    case 4: std::memcpy(&bytes, e.bytes, 4); break;
    default: std::memcpy(&bytes, e.bytes, 8); break;
  }
  return bytes;
}
inline void StoreElementBytes(const TypedElement& e, Cell bytes) {
  switch (e.size) {
    case 1: e.bytes[0] = static_cast<uint8_t>(bytes); break;
    case 2: std::memcpy(e.bytes, &bytes, 2); break;
    case 4: std::memcpy(e.bytes, &bytes, 4); break;
    default: std::memcpy(e.bytes, &bytes, 8); break;
  }
}

// Cells of a 1 x 1 typed scalar: its two-dimensional header and one cell.
inline constexpr int32_t kTypedScalarCells = 3;

// Writes the element as a 1 x 1 scalar of its array's class and type (the
// rest of its cell zero) at `out`, three cells.
inline void WriteTypedScalar(Cell* out, const TypedElement& e) {
  auto* header = reinterpret_cast<int32_t*>(out);
  header[0] = e.type;
  header[1] = 2;
  header[2] = 1;
  header[3] = 1;
  out[2] = LoadElementBytes(e);
}

// The cell a scalar value (descriptor words and data) takes as an element
// of a real double matrix: a real double as it is; a logical scalar as 0
// or 1, as the indexed assignment converts it (the array stays double).
// False for every other value, which takes the general path.
[[gnu::always_inline]] inline bool RealElementCell(const int32_t* v, const Cell* data, Cell* cell) {
  if (IsRealScalarDescriptor(v)) {
    *cell = *data;
    return true;
  }
  if (v[0] != kKindTypedBlock || v[1] != kTypedScalarCells || v[2] != kClassLogical) return false;
  const auto* header = reinterpret_cast<const int32_t*>(data);
  if (header[0] != kUint8 || header[1] != 2 || header[2] != 1 || header[3] != 1) return false;
  SetCellDouble(cell, reinterpret_cast<const uint8_t*>(data + 2)[0] != 0 ? 1.0 : 0.0);
  return true;
}

// The bytes a scalar value (descriptor and data) takes as element `e`: a
// scalar of the array's class and type as it is; a real double holding a
// whole number in the range of an integer type, converted exactly. False
// for every other value, which takes the general path.
bool ScalarElementBytes(const ValueDescriptor* v, const Cell* data, const TypedElement& e, Cell* bytes);

}  // namespace qel
