// The value representation: three-word descriptors on the descriptor stack
// over 8-byte data cells on the data stack. These layouts are a storage
// format (engine images and saved values hold them verbatim).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace qel {

// One 8-byte data cell. Cells are read as doubles, 32-bit words, 16-bit code
// units or bytes; the build disables strict aliasing for that reason.
using Cell = uint64_t;
static_assert(sizeof(Cell) == 8);

// ValueDescriptor: {flags, cells, extra}. Bits 0-6 of flags are the kind;
// bits 7-31 carry the interpreter's for-loop counter (+128 per step).
struct ValueDescriptor {
  int32_t flags;
  int32_t cells;
  int32_t extra;
};
static_assert(sizeof(ValueDescriptor) == 12);

inline constexpr int kDescriptorWords = 3;

// ValueKind bits.
inline constexpr int32_t kKindComplex = 1;      // plain double matrix with an imaginary plane
inline constexpr int32_t kKindTypedBlock = 2;   // typed block; BlockClass in extra
inline constexpr int32_t kKindList = 4;         // list kind; ListKind or object class in extra
inline constexpr int32_t kKindVariableRef = 8;  // reference to a variable slot (4 cells)
inline constexpr int32_t kKindUndefined = 16;   // placeholder without data
inline constexpr int32_t kKindNamedArg = 32;    // named-argument marker; key symbol id in extra
inline constexpr int32_t kKindToken = 64;       // payload in extra
inline constexpr int32_t kKindMask = 0x7F;

inline constexpr int kVariableRefCells = 4;

constexpr bool IsPlainMatrix(int32_t flags) { return (flags & 0x7E) == 0; }
constexpr bool IsComplexPlain(int32_t flags) { return (flags & 0x7F) == kKindComplex; }
constexpr bool IsTypedBlock(int32_t flags) { return (flags & kKindTypedBlock) != 0; }
constexpr bool IsListKind(int32_t flags) { return (flags & kKindList) != 0; }
constexpr bool IsVariableRef(int32_t flags) { return (flags & kKindVariableRef) != 0; }
constexpr bool IsUndefined(int32_t flags) { return (flags & kKindUndefined) != 0; }
constexpr bool IsNamedArgMarker(int32_t flags) { return flags == kKindNamedArg; }
constexpr bool IsToken(int32_t flags) { return (flags & kKindToken) != 0; }

// BlockClass: the extra word of a typed block.
enum BlockClass : int32_t {
  kClassScratch = 0,     // work bytes without a header
  kClassInline = 1,      // inline or anonymous function
  kClassFunctionRef = 2, // function reference
  kClassNumeric = 3,     // ArrayBlockHeader, any element type
  kClassChar = 4,        // ArrayBlockHeader, 16-bit code units (type 130)
  kClassLogical = 5,     // ArrayBlockHeader, one byte per element (type 129)
  kClassHandle = 6,      // function handle: list records ending with a token
  kClassFirstLibrary = 7 // library classes: table position * 128 + |key| + 7
};

// ElementType codes: integer size in bytes, +128 when unsigned; 64-67 floats.
enum ElementType : int32_t {
  kInt8 = 1,
  kInt16 = 2,
  kInt32 = 4,
  kInt64 = 8,
  kUint8 = 129,
  kUint16 = 130,
  kUint32 = 132,
  kUint64 = 136,
  kDouble = 64,
  kDoubleComplex = 65,
  kSingle = 66,
  kSingleComplex = 67,
};

constexpr bool IsIntegerType(int32_t t) { return (t & 0x7F) != 0 && (t & 0x40) == 0 && (t & 0x7F) <= 8; }
constexpr bool IsUnsignedType(int32_t t) { return (t & 0x80) != 0; }
constexpr bool IsFloatType(int32_t t) { return t >= kDouble && t <= kSingleComplex; }
constexpr bool IsComplexType(int32_t t) { return t == kDoubleComplex || t == kSingleComplex; }
// Bytes of one element in one plane.
constexpr int ElementSize(int32_t t) {
  if (t == kDouble || t == kDoubleComplex) return 8;
  if (t == kSingle || t == kSingleComplex) return 4;
  return t & 0x7F;
}

// ListKind: the extra word of a list-kind value; other values (negative
// symbol ids) are objects of that class.
enum ListKind : int32_t {
  kListPlain = 0,
  kListStruct = 1,
  kListCell = 2,
  kListStructArray = 3,
  kListSequence = 4,
};

// ListElementRecord header: the element's descriptor followed by its key;
// the element's data cells come after these two cells.
struct ListElementHeader {
  int32_t flags;
  int32_t cells;
  int32_t extra;
  int32_t key;
};
static_assert(sizeof(ListElementHeader) == 16);
inline constexpr int kListRecordHeaderCells = 2;

// Most dimensions copied into fixed buffers and most subscripts.
inline constexpr int kMaxDims = 16;  // dimension buffers hold 16 entries

// Cells taken by an ArrayBlockHeader of n dimensions.
constexpr int32_t ArrayHeaderCells(int32_t ndims) { return (ndims + 3) / 2; }

// Typed-block element count rounded up to whole cells.
constexpr int64_t ElementDataCells(int64_t count, int32_t type) {
  int64_t bytes = count * ElementSize(type) * (IsComplexType(type) ? 2 : 1);
  return (bytes + 7) / 8;
}

// The data of a variable reference (kind 8): eight words in four cells.
// References on the stack point at a frame slot; a slot bound to a global or
// persistent variable holds one that points at a function-table record.
struct VariableReferenceRecord {
  int32_t create;        // 1: missing elements and fields may be created
  int32_t target;        // kReferenceToRecord or kReferenceToSlot
  int32_t position;      // slot word on the descriptor stack, or the function record
  int32_t block;         // variable block of the variable's value
  int32_t cellOffset;    // of the designated record inside that block; 0 = whole value
  int32_t retypable;     // the designated record is a placeholder just created
  int32_t slot;          // slot number, for messages naming the variable
  int32_t unused;
};
static_assert(sizeof(VariableReferenceRecord) == 4 * sizeof(Cell));
inline constexpr int32_t kReferenceToRecord = 1;
inline constexpr int32_t kReferenceToSlot = 2;

// A value block: the record {flags, cells, extra, key} in two cells, then
// the value's cells.
inline constexpr int32_t kValueHeaderCells = 2;
// A binding: a value block holding a reference to a function-table record.
inline constexpr int32_t kBindingBlockCells = kValueHeaderCells + 4;

// Reads and writes of 64-bit doubles and 32-bit words at arbitrary cells.
inline double CellDouble(const Cell* c) {
  double d;
  std::memcpy(&d, c, 8);
  return d;
}
inline void SetCellDouble(Cell* c, double d) { std::memcpy(c, &d, 8); }

// Writes a 1 x 1 logical's three cells at `p` as every logical scalar is
// laid out: the array header {uint8, 2 dims, 1, 1}, then its byte in a
// zeroed cell.
inline void WriteLogicalScalar(Cell* p, uint8_t byte) {
  auto* header = reinterpret_cast<int32_t*>(p);
  header[0] = kUint8;
  header[1] = 2;
  header[2] = 1;
  header[3] = 1;
  p[2] = 0;
  reinterpret_cast<uint8_t*>(p + 2)[0] = byte;
}

// Whether the descriptor (or a variable record's header) at `d` is a real
// double scalar's, {0, 1, 1}: a plain real matrix of one cell, whose
// columns (the third word) can then only be 1, since its cells are rows
// times columns; so the first two words {0, 1}, read as one 64-bit word
// (little-endian), decide it in one compare. The in-line paths of the
// interpreter and of plain calls test it only here.
[[gnu::always_inline]] inline bool IsRealScalarDescriptor(const int32_t* d) {
  static_assert(std::endian::native == std::endian::little);
  uint64_t head = 0;
  std::memcpy(&head, d, sizeof head);
  return head == uint64_t{1} << 32;
}

}  // namespace qel
