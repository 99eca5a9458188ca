// Case tests, for-loop steps, range packing and method-call arguments.
#include "engine/interp/loop_steps.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/compiler/symbol_pool.h"
#include "engine/interp/field_access.h"
#include "engine/interp/indexed_read.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/arg_check.h"
#include "engine/value/engine_services.h"
#include "engine/value/error_codes.h"
#include "engine/value/integer_element.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/range_count.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// The element at `index` of an array whose elements of `type` begin at
// `data`, as a double (the real part of a complex element).
double ElementAsDouble(const uint8_t* data, int32_t type, int64_t index) {
  switch (type) {
    case kDouble:
    case kDoubleComplex: {
      double x;
      std::memcpy(&x, data + 8 * index, 8);
      return x;
    }
    case kSingle:
    case kSingleComplex: {
      float x;
      std::memcpy(&x, data + 4 * index, 4);
      return x;
    }
    default: break;
  }
  const int32_t size = ElementSize(type);
  const bool isUnsigned = IsUnsignedType(type);
  const int64_t v = IntegerElement(data, size, isUnsigned, index);
  // An unsigned 8-byte element above 2^63 reads negative as 64 bits.
  return size == 8 && isUnsigned ? static_cast<double>(static_cast<uint64_t>(v))
                                 : static_cast<double>(v);
}

// The header of a typed block inside a record or value: type, dimensions
// and first element; false when it is not an array block.
struct BlockView {
  int32_t type;
  int32_t ndims;
  const int32_t* dims;
  int64_t count;
  const uint8_t* elements;
};

bool ViewBlock(int32_t flags, int32_t cells, int32_t extra, const Cell* data, BlockView* v) {
  if (!IsTypedBlock(flags) || extra < kClassNumeric || extra > kClassLogical || cells < 2) {
    return false;
  }
  const auto* header = reinterpret_cast<const int32_t*>(data);
  const int32_t ndims = header[1];
  if (ndims < 2 || ndims > kMaxDims || ArrayHeaderCells(ndims) > cells) return false;
  for (int32_t i = 0; i < ndims; ++i) {
    if (header[2 + i] < 0) return false;
  }
  v->type = header[0];
  v->ndims = ndims;
  v->dims = header + 2;
  v->count = CountElements(ndims, v->dims);
  if (ElementDataCells(v->count, v->type) > cells - ArrayHeaderCells(ndims)) return false;
  v->elements = reinterpret_cast<const uint8_t*>(data + ArrayHeaderCells(ndims));
  return true;
}

// The switch value, read once.
struct SwitchValue {
  bool empty = false;
  bool isString = false;
  double number = 0;
  const uint16_t* units = nullptr;
  int64_t length = 0;
};

int ReadSwitchValue(EngineContext* ctx, SwitchValue* s) {
  const ValueDescriptor* d = DescriptorAt(ctx, 1);
  const Cell* data = DataAt(ctx, 1);
  if (IsPlainMatrix(d->flags)) {
    if (d->cells == 0) {
      s->empty = true;
    } else if (d->cells > 1) {
      return kWrongType;
    } else {
      s->number = CellDouble(data);
    }
    return kOk;
  }
  BlockView v;
  if (!ViewBlock(d->flags, d->cells, d->extra, data, &v)) return kWrongType;
  if (v.count == 0) {
    s->empty = true;
  } else if (d->extra == kClassChar) {
    s->isString = true;
    s->units = reinterpret_cast<const uint16_t*>(v.elements);
    s->length = v.count;
  } else if (v.ndims != 2 || v.count != 1) {
    return kBadSize;
  } else {
    s->number = ElementAsDouble(v.elements, v.type, 0);
  }
  return kOk;
}

bool SameUnits(const SwitchValue& s, const BlockView& c) {
  return c.count == s.length &&
         std::memcmp(c.elements, s.units, static_cast<size_t>(s.length) * sizeof(uint16_t)) == 0;
}

// One element of a case list against the switch value.
int MatchListElement(const SwitchValue& s, const ListElementHeader* e, bool* match) {
  const Cell* data = reinterpret_cast<const Cell*>(e) + kListRecordHeaderCells;
  BlockView v;
  const bool block = ViewBlock(e->flags, e->cells, e->extra, data, &v);
  if (s.isString) {
    if (!block || e->extra != kClassChar) return kWrongType;
    *match = SameUnits(s, v);
    return kOk;
  }
  if (IsPlainMatrix(e->flags)) {
    const bool complex = IsComplexPlain(e->flags);
    if (e->cells != (complex ? 2 : 1)) return kBadSize;
    *match = CellDouble(data) == s.number && (!complex || CellDouble(data + 1) == 0.0);
    return kOk;
  }
  if (block && (e->extra == kClassLogical || (e->extra == kClassNumeric && IsIntegerType(v.type)))) {
    return kNotSupported;
  }
  if (block && e->extra == kClassNumeric && (v.type == kDouble || v.type == kDoubleComplex)) {
    if (v.count != 1) return kBadSize;
    *match = ElementAsDouble(v.elements, v.type, 0) == s.number;
    return kOk;
  }
  return kWrongType;
}

// all(C(:) == S) through the core kernels, for a numeric or logical block
// case value on top; C is consumed.
int MatchNumericBlock(EngineContext* ctx, bool* match) {
  const EngineServices* services = ctx->services;
  if (int rc = services->reshapeArray(ctx, 1); rc != kOk) return rc;
  if (int rc = CopyValuesToTop(ctx, 1, 1); rc != kOk) return rc;
  if (int rc = services->compareElementwise(ctx, '='); rc != kOk) return rc;
  if (int rc = services->reduceAllOrAny(ctx, 1, 1); rc != kOk) return rc;
  bool all = false;
  if (int rc = PopBoolScalar(ctx, &all); rc != kOk) return rc;
  *match = all;
  return kOk;
}

// Reads element i of an integer block as 64 bits, sign-extended for signed
// classes.
uint64_t ReadInteger(const uint8_t* data, int32_t size, bool isUnsigned, int64_t i) {
  uint64_t bits = 0;
  std::memcpy(&bits, data + size * i, static_cast<size_t>(size));
  if (isUnsigned || size == 8) return bits;
  const int shift = 64 - 8 * size;
  return static_cast<uint64_t>(static_cast<int64_t>(bits << shift) >> shift);
}

void WriteInteger(uint8_t* data, int32_t size, int64_t i, uint64_t value) {
  std::memcpy(data + size * i, &value, static_cast<size_t>(size));
}

// The value truncated to the element width: wrap-around of an addition.
uint64_t Truncate(uint64_t value, int32_t size, bool isUnsigned) {
  if (size == 8) return value;
  const uint64_t mask = (uint64_t{1} << (8 * size)) - 1;
  value &= mask;
  if (isUnsigned) return value;
  const int shift = 64 - 8 * size;
  return static_cast<uint64_t>(static_cast<int64_t>(value << shift) >> shift);
}

// a < b in the class's signedness.
bool IntegerLess(uint64_t a, uint64_t b, bool isUnsigned) {
  return isUnsigned ? a < b : static_cast<int64_t>(a) < static_cast<int64_t>(b);
}

// Pushes column k (0-based) of a two-dimensional typed block.
int PushBlockColumn(EngineContext* ctx, int32_t blockClass, const BlockView& v, int32_t k) {
  const int32_t rows = v.dims[0];
  const int32_t cols = v.dims[1];
  const int32_t dims[2] = {rows, 1};
  const int size = ElementSize(v.type);
  const bool complex = IsComplexType(v.type);
  void* re = nullptr;
  void* im = nullptr;
  int rc = kOk;
  if (blockClass == kClassChar) {
    uint16_t* units = nullptr;
    rc = PushCharArray(ctx, 2, dims, &units);
    re = units;
  } else if (blockClass == kClassLogical) {
    uint8_t* bytes = nullptr;
    rc = PushLogicalArray(ctx, 2, dims, &bytes);
    re = bytes;
  } else if (v.type == kDouble || v.type == kDoubleComplex) {
    double* r = nullptr;
    double* i = nullptr;
    rc = PushNdDoubleArray(ctx, 2, dims, &r, complex ? &i : nullptr);
    re = r;
    im = i;
  } else if (v.type == kSingle || v.type == kSingleComplex) {
    float* r = nullptr;
    float* i = nullptr;
    rc = PushNdSingleArray(ctx, 2, dims, &r, complex ? &i : nullptr);
    re = r;
    im = i;
  } else {
    rc = PushIntegerArray(ctx, 2, dims, size, IsUnsignedType(v.type), &re);
  }
  if (rc != kOk) return rc;
  if (rows == 0 || re == nullptr) return kOk;
  // Elements are stored row by row, the imaginary plane after the real one.
  for (int plane = 0; plane < (complex && im != nullptr ? 2 : 1); ++plane) {
    const uint8_t* from = v.elements + plane * v.count * size;
    auto* to = static_cast<uint8_t*>(plane == 0 ? re : im);
    for (int32_t i = 0; i < rows; ++i) {
      std::memcpy(to + static_cast<int64_t>(i) * size,
                  from + (static_cast<int64_t>(i) * cols + k) * size, static_cast<size_t>(size));
    }
  }
  return kOk;
}

// Reads the packed double range on top: {0, n, n} with n = 2 or 3.
bool IsDoubleRange(const ValueDescriptor* d) {
  return d->flags == 0 && (d->cells == 2 || d->cells == 3) && d->extra == d->cells;
}

bool IsRealDoubleScalar(const ValueDescriptor* d) {
  return d->flags == 0 && d->cells == 1 && d->extra == 1;
}

// Integers up to this magnitude, and their sums with 1, are exact doubles.
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53

// A double range loop runs over exactly the values of the colon range with
// the same bounds: its count is the colon operator's, taken once here, and
// its values are sums of the step as the colon operator forms them. The
// packed range on top, [start, end] or [start, step, end], becomes:
// - [start, last] when the step is 1, start is an integer and every value is
//   exact: the interpreter's inline step compares start with last (an empty
//   range gets last = start - 1);
// - otherwise [start, step, count], the count of values still to come.
// A zero step with the end beyond the start has no count: kObjTooLarge, as
// for the colon range itself.
int CountDoubleRange(EngineContext* ctx) {
  ValueDescriptor* d = DescriptorAt(ctx, 0);
  Cell* r = DataAt(ctx, 0);
  const double start = CellDouble(r);
  const double end = CellDouble(r + d->cells - 1);
  const double step = d->cells == 3 ? CellDouble(r + 1) : 1.0;
  const long double q = RangeQuotient(start, end, step);
  if (std::isinf(q) && q > 0) return kObjTooLarge;
  const double count = RangeCountOf(q);
  if (d->cells == 2 && std::floor(start) == start && std::fabs(start) + count < kExactIntegerLimit) {
    SetCellDouble(r + 1, start + count - 1.0);
    return kOk;
  }
  if (d->cells == 2) {
    // One more cell: the step. The value is on top, so it grows in place.
    if (ctx->dataUsed + 1 >= ctx->dataCapacity) return kDataOverflow;
    ctx->dataUsed += 1;
    *d = ValueDescriptor{0, 3, 3};
  }
  SetCellDouble(r + 1, step);
  SetCellDouble(r + 2, count);
  return kOk;
}

}  // namespace

int MatchCaseValue(EngineContext* ctx, bool* match) {
  *match = false;
  SwitchValue s;
  if (int rc = ReadSwitchValue(ctx, &s); rc != kOk) return rc;
  if (s.empty) {
    DropValues(ctx, 0, 1);
    return kOk;
  }
  const ValueDescriptor* c = DescriptorAt(ctx, 0);
  const Cell* data = DataAt(ctx, 0);
  bool found = false;
  if (IsListKind(c->flags)) {
    if (c->extra != kListPlain) return kWrongType;
    const Cell* end = data + c->cells;
    for (const Cell* at = data; at + kListRecordHeaderCells <= end && !found;) {
      const auto* e = reinterpret_cast<const ListElementHeader*>(at);
      if (e->cells < 0) break;
      if (int rc = MatchListElement(s, e, &found); rc != kOk) return rc;
      at += kListRecordHeaderCells + e->cells;
    }
  } else if (IsPlainMatrix(c->flags)) {
    // A text never equals a number: comparing its code units with one
    // would let 'abc' match 0.
    if (!s.isString) {
      const int32_t cells = c->cells;
      if (cells == 1) {
        found = CellDouble(data) == s.number;
      } else {
        for (int32_t i = 0; i < cells && !found; ++i) found = CellDouble(data + i) == s.number;
      }
    }
  } else {
    BlockView v;
    if (!ViewBlock(c->flags, c->cells, c->extra, data, &v)) return kWrongType;
    if (c->extra == kClassChar) {
      if (!s.isString) return kWrongType;
      found = SameUnits(s, v);
    } else if (!s.isString) {
      // The kernels consume the case value.
      if (int rc = MatchNumericBlock(ctx, match); rc != kOk) return rc;
      return kOk;
    }
  }
  DropValues(ctx, 0, 1);
  *match = found;
  return kOk;
}

int ForLoopStepColumns(EngineContext* ctx) {
  ValueDescriptor* v = DescriptorAt(ctx, 0);
  const int32_t kind = v->flags & kKindMask;
  const bool plain = IsPlainMatrix(kind);
  const bool block = IsTypedBlock(kind) && v->extra >= kClassNumeric && v->extra <= kClassLogical;
  const bool list = IsListKind(kind);
  if (!plain && !block && !list) return kWrongTypeRetry;
  const uint32_t counter = static_cast<uint32_t>(v->flags) / kLoopCounterUnit;
  if (counter >= kMaxLoopSteps) return kObjTooLarge;
  const Cell* data = DataAt(ctx, 0);

  if (list && v->extra == kListPlain) {
    // For a plain list the counter holds the cell where the next element
    // begins, so that each step is a constant-time read.
    if (counter + kListRecordHeaderCells > static_cast<uint32_t>(v->cells)) return kIndexOutOfRange;
    const auto* e = reinterpret_cast<const ListElementHeader*>(data + counter);
    const uint32_t next = counter + kListRecordHeaderCells + static_cast<uint32_t>(e->cells);
    if (e->cells < 0 || next > static_cast<uint32_t>(v->cells)) return kIllegal;
    if (next > kMaxLoopSteps) return kObjTooLarge;
    Cell* to = nullptr;
    if (ctx->descTop + kDescriptorWords >= ctx->descCapacity) return kStackOverflow;
    if (int rc = PushRawValue(ctx, e->flags, e->cells, e->extra, &to); rc != kOk) return rc;
    std::memcpy(to, reinterpret_cast<const Cell*>(e) + kListRecordHeaderCells,
                static_cast<size_t>(e->cells) * sizeof(Cell));
    v = DescriptorAt(ctx, 1);
    v->flags = static_cast<int32_t>((next * kLoopCounterUnit) | static_cast<uint32_t>(kind));
    return kOk;
  }
  // The counter advances once the value is pushed, so that a push that
  // fails for lack of room can be run again.
  const uint32_t k = counter + 1;
  const int32_t advanced = static_cast<int32_t>((k * kLoopCounterUnit) | static_cast<uint32_t>(kind));
  if (plain) {
    const int32_t cols = v->extra;
    if (cols <= 0 || k > static_cast<uint32_t>(cols)) {
      v->flags = advanced;
      return kIndexOutOfRange;
    }
    const bool complex = (kind & kKindComplex) != 0;
    const int32_t count = complex ? v->cells / 2 : v->cells;
    const int32_t rows = count / cols;
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = PushNewMatrix(ctx, rows, 1, &re, complex ? &im : nullptr); rc != kOk) return rc;
    for (int32_t i = 0; i < rows; ++i) {
      re[i] = CellDouble(data + static_cast<int64_t>(i) * cols + (k - 1));
      if (complex) im[i] = CellDouble(data + count + static_cast<int64_t>(i) * cols + (k - 1));
    }
    DescriptorAt(ctx, 1)->flags = advanced;
    return kOk;
  }
  if (block) {
    BlockView b;
    if (!ViewBlock(kind, v->cells, v->extra, data, &b)) return kWrongTypeRetry;
    if (b.ndims == 2) {
      if (k > static_cast<uint32_t>(b.dims[1])) {
        v->flags = advanced;
        return kIndexOutOfRange;
      }
      if (int rc = PushBlockColumn(ctx, v->extra, b, static_cast<int32_t>(k - 1)); rc != kOk) return rc;
      DescriptorAt(ctx, 1)->flags = advanced;
      return kOk;
    }
  }
  // Cell arrays, structures and arrays of more than two dimensions are
  // stepped by indexing a copy with (:, k, :, ..., :); past the last
  // column the indexing gives kIndexOutOfRange, which ends the loop.
  // Past the last column the loop is done; an empty value (always 0 x 0)
  // has none, which its selection of colons alone would not tell.
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {0, 0};
  if (GetArgDims(ctx, 0, &ndims, dims, nullptr) == kOk && k > static_cast<uint32_t>(dims[1])) {
    v->flags = advanced;
    return kIndexOutOfRange;
  }
  if (int rc = CopyValuesToTop(ctx, 0, 1); rc != kOk) return rc;
  DescriptorAt(ctx, 0)->flags = kind;
  if (int rc = PushRealScalar(ctx, k); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  constexpr int32_t kColumnSubscripts = 16;
  constexpr uint32_t kAllButColumns = 0xFFFFu & ~2u;
  if (int rc = ApplyIndexToValue(ctx, kColumnSubscripts, kAllButColumns, false, 0, 1); rc != kOk) {
    DropValues(ctx, 0, 2);
    if (rc == kIndexOutOfRange) DescriptorAt(ctx, 0)->flags = advanced;
    return rc;
  }
  DescriptorAt(ctx, 1)->flags = advanced;
  return kOk;
}

int ForLoopStepRange(EngineContext* ctx) {
  ValueDescriptor* d = DescriptorAt(ctx, 0);
  if (IsDoubleRange(d)) {
    // The forms CountDoubleRange made: [start, last] or [start, step, count].
    Cell* r = DataAt(ctx, 0);
    const double start = CellDouble(r);
    const bool counted = d->cells == 3;
    const bool more = counted ? CellDouble(r + 2) >= 1.0 : start <= CellDouble(r + 1);
    if (!more) return kIndexOutOfRange;
    if (int rc = PushRealScalar(ctx, start); rc != kOk) return rc;
    if (counted) {
      SetCellDouble(r, start + CellDouble(r + 1));
      SetCellDouble(r + 2, CellDouble(r + 2) - 1.0);
    } else {
      SetCellDouble(r, start + 1.0);
    }
    return kOk;
  }
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {};
  int32_t count = 0;
  int32_t size = 0;
  bool isUnsigned = false;
  void* raw = nullptr;
  if (GetIntBlock(ctx, 0, &ndims, dims, &count, &size, &isUnsigned, &raw) != kOk ||
      count < 2 || count > 4) {
    return kWrongType;
  }
  auto* data = static_cast<uint8_t*>(raw);
  const uint64_t start = ReadInteger(data, size, isUnsigned, 0);
  const uint64_t step = count >= 3 ? ReadInteger(data, size, isUnsigned, 1) : 1;
  const uint64_t end = ReadInteger(data, size, isUnsigned, count >= 3 ? 2 : 1);
  const bool descending = count == 4 || (!isUnsigned && static_cast<int64_t>(step) < 0);
  if (step == 0) return kIndexOutOfRange;
  const bool done = descending ? IntegerLess(start, end, isUnsigned) : IntegerLess(end, start, isUnsigned);
  if (done) return kIndexOutOfRange;
  void* pushed = nullptr;
  const int32_t one[2] = {1, 1};
  if (int rc = PushIntegerArray(ctx, 2, one, size, isUnsigned, &pushed); rc != kOk) return rc;
  WriteInteger(static_cast<uint8_t*>(pushed), size, 0, start);
  // The block is below the pushed value now; its data did not move.
  const uint64_t next = Truncate(start + step, size, isUnsigned);
  const bool wrapped = descending ? IntegerLess(start, next, isUnsigned) : IntegerLess(next, start, isUnsigned);
  if (!wrapped) {
    WriteInteger(data, size, 0, next);
    return kOk;
  }
  // Passing the end of the class: a state the next step reports as done.
  if (count == 4) {
    WriteInteger(data, size, 0, 0);
    WriteInteger(data, size, 1, 1);
    WriteInteger(data, size, 2, 1);
  } else {
    WriteInteger(data, size, 0, 2);
    WriteInteger(data, size, 1, 1);
    if (count == 3) WriteInteger(data, size, 2, 1);
  }
  return kOk;
}

bool AreDoubleRangeBounds(const EngineContext* ctx, int32_t n) {
  const ValueDescriptor* top = DescriptorAt(ctx, 0);
  bool simple = (top->flags == 0 || top->flags == kKindComplex) &&
                top->cells == (top->flags == 0 ? 1 : 2) && top->extra == 1;
  for (int32_t depth = 1; depth < n && simple; ++depth) simple = IsRealDoubleScalar(DescriptorAt(ctx, depth));
  return simple;
}

int PrepareRange(EngineContext* ctx, int32_t n) {
  if (n != 2 && n != 3) return kIllegal;
  if (static_cast<int64_t>(n) * kDescriptorWords > ctx->descTop) return kIllegal;
  if (!AreDoubleRangeBounds(ctx, n)) return PackRangeBounds(ctx, n);
  const ValueDescriptor* top = DescriptorAt(ctx, 0);
  // The cell of the step a range of two bounds may add (CountDoubleRange)
  // is asked for before the bounds become one value.
  if (n == 2 && top->flags == 0 &&
      (ctx->dataUsed + 1 >= ctx->dataCapacity || RequestRefused(ctx, 1, 0))) {
    return kDataOverflow;
  }
  if (top->flags == kKindComplex) {
    ctx->dataUsed -= 1;
  }
  // The n scalars' cells already lie in order: one descriptor covers them.
  ctx->descTop -= kDescriptorWords * (n - 1);
  *DescriptorAt(ctx, 0) = ValueDescriptor{0, n, n};
  return CountDoubleRange(ctx);
}

int PackRangeBounds(EngineContext* ctx, int32_t n) {
  if (n != 2 && n != 3) return kIllegal;
  bool signedStep = false;
  if (n == 3) {
    int32_t size = 0;
    bool isUnsigned = true;
    signedStep = DescriptorAt(ctx, 1)->extra == kClassNumeric &&
                 GetIntBlock(ctx, 1, nullptr, nullptr, nullptr, &size, &isUnsigned, nullptr) == kOk &&
                 !isUnsigned;
  }
  if (int rc = ConvertArgsToCommonClass(ctx, n); rc != kOk) return rc == kWrongType ? kWrongTypeRetry : rc;

  bool doubles = true;
  for (int32_t depth = 0; depth < n && doubles; ++depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    doubles = IsPlainMatrix(d->flags) && d->extra == 1 && d->cells == (IsComplexPlain(d->flags) ? 2 : 1);
  }
  if (doubles) {
    double bounds[3] = {};
    for (int32_t i = 0; i < n; ++i) bounds[i] = CellDouble(DataAt(ctx, n - 1 - i));
    DropValues(ctx, 0, n);
    double* row = nullptr;
    if (int rc = PushNewMatrix(ctx, 1, n, &row, nullptr); rc != kOk) return rc;
    for (int32_t i = 0; i < n; ++i) row[i] = bounds[i];
    return CountDoubleRange(ctx);
  }
  uint64_t bounds[3] = {};
  int32_t size = 0;
  bool isUnsigned = false;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t depth = n - 1 - i;
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    int32_t count = 0;
    void* data = nullptr;
    if (!IsTypedBlock(d->flags) || d->extra < kClassNumeric || d->extra > kClassLogical ||
        GetIntBlock(ctx, depth, nullptr, nullptr, &count, &size, &isUnsigned, &data) != kOk) {
      return kWrongType;
    }
    if (count != 1) return kNonScalarArg;
    bounds[i] = ReadInteger(static_cast<uint8_t*>(data), size, isUnsigned, 0);
  }
  const bool descending =
      n == 3 && isUnsigned && signedStep && (bounds[1] >> (8 * size - 1) & 1) != 0;
  const int32_t m = descending ? 4 : n;
  DropValues(ctx, 0, n);
  const int32_t dims[2] = {1, m};
  void* data = nullptr;
  if (int rc = PushIntegerArray(ctx, 2, dims, size, isUnsigned, &data); rc != kOk) return rc;
  for (int32_t i = 0; i < m; ++i) {
    WriteInteger(static_cast<uint8_t*>(data), size, i, i < n ? bounds[i] : 0);
  }
  return kOk;
}

int FinishRange(EngineContext* ctx) {
  ValueDescriptor* d = DescriptorAt(ctx, 0);
  if (IsDoubleRange(d)) {
    Cell* r = DataAt(ctx, 0);
    if (d->cells == 2) {
      // Exact integers: the last value is the end.
      if (CellDouble(r) <= CellDouble(r + 1)) SetCellDouble(r, CellDouble(r + 1));
      return kOk;
    }
    // The values are sums of the step: the last is reached by the same sums.
    const double count = CellDouble(r + 2);
    if (count < 1.0) return kOk;
    double value = CellDouble(r);
    const double step = CellDouble(r + 1);
    for (double k = 1.0; k < count; k += 1.0) value += step;
    SetCellDouble(r, value);
    SetCellDouble(r + 2, 1.0);
    return kOk;
  }
  // An integer range: its values are start + k step, all inside the class.
  int32_t count = 0;
  int32_t size = 0;
  bool isUnsigned = false;
  void* raw = nullptr;
  if (GetIntBlock(ctx, 0, nullptr, nullptr, &count, &size, &isUnsigned, &raw) != kOk || count < 2 ||
      count > 4) {
    return kWrongType;
  }
  auto* data = static_cast<uint8_t*>(raw);
  auto value = [&](int32_t i) -> __int128 {
    const uint64_t bits = ReadInteger(data, size, isUnsigned, i);
    return isUnsigned ? __int128{bits} : __int128{static_cast<int64_t>(bits)};
  };
  const __int128 start = value(0);
  const __int128 end = value(count >= 3 ? 2 : 1);
  __int128 step = count >= 3 ? value(1) : 1;
  if (count == 4) {
    // A descending unsigned range keeps the step as the two's complement of
    // its magnitude.
    step = -__int128{Truncate(~ReadInteger(data, size, true, 1) + 1, size, true)};
  }
  if (step == 0) return kOk;
  const __int128 span = step > 0 ? end - start : start - end;
  if (span < 0) return kOk;
  const __int128 magnitude = step > 0 ? step : -step;
  const __int128 last = start + span / magnitude * step;
  WriteInteger(data, size, 0, static_cast<uint64_t>(last));
  return kOk;
}

int32_t CountStackSubscripts(int32_t n, int32_t colonMask) {
  // Most subscripts have no colon; the count of bits is a library call.
  if (colonMask == 0) return n;
  const uint32_t mask = n >= 32 ? static_cast<uint32_t>(colonMask)
                                : static_cast<uint32_t>(colonMask) & ((1u << n) - 1);
  return n - std::popcount(mask);
}

namespace {

// Replaces the reference at `depth` (when it is one) by a copy of the value
// it designates.
int ResolveReferenceAt(EngineContext* ctx, int32_t depth) {
  if (!IsVariableRef(DescriptorAt(ctx, depth)->flags)) return kOk;
  if (int rc = PushDesignatedValue(ctx, depth); rc != kOk) return rc;
  // [ref, d values, copy] -> [copy, d values]
  DropValues(ctx, depth + 1, 1);
  RollValues(ctx, depth + 1, depth);
  return kOk;
}

int AppendTextField(EngineContext* ctx, const char* text, int32_t key) {
  if (int rc = PushByteString(ctx, static_cast<int32_t>(std::strlen(text)), text); rc != kOk) return rc;
  return AppendStructField(ctx, key);
}

// With the field name text on top: replaces it by {type: ".", subs: name}.
int BuildFieldStruct(EngineContext* ctx, int32_t typeKey, int32_t subsKey) {
  if (int rc = PushEmptyStruct(ctx); rc != kOk) return rc;
  if (int rc = AppendTextField(ctx, ".", typeKey); rc != kOk) return rc;
  RollValues(ctx, 2, 1);
  return AppendStructField(ctx, subsKey);
}

// With the m subscripts of an instruction (n, colon mask) on top: replaces
// them by {subs: {...}, type: text}, colons given as ":".
int BuildIndexStruct(EngineContext* ctx, int32_t n, int32_t mask, const char* type,
                     int32_t typeKey, int32_t subsKey) {
  const int32_t m = CountStackSubscripts(n, mask);
  if (int rc = PushEmptyList(ctx); rc != kOk) return rc;
  int32_t remaining = m;
  for (int32_t i = 0; i < n; ++i) {
    if (i < 32 && (static_cast<uint32_t>(mask) >> i & 1) != 0) {
      if (int rc = PushByteString(ctx, 1, ":"); rc != kOk) return rc;
    } else {
      if (remaining <= 0) return kIllegal;
      RollValues(ctx, remaining + 1, 1);
      --remaining;
      // A subscript that spreads (o(c{:})) gives its elements, as written out.
      const ValueDescriptor* d = DescriptorAt(ctx, 0);
      if (IsListKind(d->flags) && d->extra == kListSequence) {
        int32_t count = 0;
        if (int rc = ExpandTopList(ctx, &count); rc != kOk) return rc;
        if (int rc = PackValuesIntoList(ctx, count, true, nullptr, 0); rc != kOk) return rc;
        continue;
      }
    }
    if (int rc = PackValuesIntoList(ctx, 1, true, nullptr, 0); rc != kOk) return rc;
  }
  if (int rc = PushEmptyStruct(ctx); rc != kOk) return rc;
  RollValues(ctx, 2, 1);
  if (int rc = AppendStructField(ctx, subsKey); rc != kOk) return rc;
  return AppendTextField(ctx, type, typeKey);
}

int StructKeys(EngineContext* ctx, int32_t* typeKey, int32_t* subsKey) {
  if (int rc = InternSymbol(ctx, "type", 4, kMaxNameLength, typeKey); rc != kOk) return rc;
  return InternSymbol(ctx, "subs", 4, kMaxNameLength, subsKey);
}

int PushFieldName(EngineContext* ctx, int32_t symbol) {
  const char* text = nullptr;
  int32_t length = 0;
  if (int rc = GetSymbolText(ctx, symbol, &text, &length); rc != kOk) return rc;
  return PushByteString(ctx, length, text);
}

// With the subscripts of an element-and-field instruction (n, colon mask,
// field symbol) on top: replaces them by the 1 x 2 structure array of the
// chain {subs: {...}, type: "()"}, {subs: name, type: "."}.
int BuildElementFieldStruct(EngineContext* ctx, const int16_t* instruction, int32_t typeKey,
                            int32_t subsKey) {
  if (int rc = BuildIndexStruct(ctx, instruction[1], instruction[2], "()", typeKey, subsKey);
      rc != kOk) {
    return rc;
  }
  if (int rc = PushEmptyStruct(ctx); rc != kOk) return rc;
  if (int rc = PushFieldName(ctx, instruction[3]); rc != kOk) return rc;
  if (int rc = AppendStructField(ctx, subsKey); rc != kOk) return rc;
  if (int rc = AppendTextField(ctx, ".", typeKey); rc != kOk) return rc;
  if (ctx->services == nullptr || ctx->services->concatenateValues == nullptr) return kNotSupported;
  return ctx->services->concatenateValues(ctx, 2, 2);
}

// Builds the structure {type, subs} of subsref (assignment false) or
// subsasgn for the failing instruction: a field access, an element and its
// field (the chain of two), or an index of the opcodes that read (or
// assign) through "()" and "{}". kInvalidFieldAccess for another
// instruction; kStackOverflow, kDataOverflow.
[[nodiscard]] int BuildSubstruct(EngineContext* ctx, const int16_t* instruction, bool assignment) {
  int32_t typeKey = 0;
  int32_t subsKey = 0;
  if (int rc = StructKeys(ctx, &typeKey, &subsKey); rc != kOk) return rc;
  const int32_t op = instruction[0];
  switch (op) {
    case kOpGetField:
      if (int rc = PushFieldName(ctx, instruction[1]); rc != kOk) return rc;
      [[fallthrough]];
    case kOpGetFieldDynamic:
      return BuildFieldStruct(ctx, typeKey, subsKey);
    case kOpIndexOrCall:
    case kOpIndexOrCallReference:
      if (assignment) return kInvalidFieldAccess;
      break;
    case kOpIndexField:
      return BuildElementFieldStruct(ctx, instruction, typeKey, subsKey);
    case kOpIndexAssignSubscripts:
      if (!assignment) return kInvalidFieldAccess;
      break;
    case kOpIndexBrace:
      break;
    default:
      return kInvalidFieldAccess;
  }
  const char* type = op == kOpIndexBrace ? "{}" : "()";
  return BuildIndexStruct(ctx, instruction[1], instruction[2], type, typeKey, subsKey);
}

}  // namespace

int BuildSubsrefArgs(EngineContext* ctx, const int16_t* instruction) {
  if (int rc = BuildSubstruct(ctx, instruction, false); rc != kOk) return rc;
  return ResolveReferenceAt(ctx, 1);
}

int BuildSubsasgnArgs(EngineContext* ctx, const int16_t* instruction) {
  if (int rc = BuildSubstruct(ctx, instruction, true); rc != kOk) return rc;
  // [value, ref, S] -> [value, ref, S, object] -> [ref, object, S, value]
  if (!IsVariableRef(DescriptorAt(ctx, 1)->flags)) return kIllegal;
  if (int rc = PushDesignatedValue(ctx, 1); rc != kOk) return rc;
  RollValues(ctx, 4, 1);
  RollValues(ctx, 3, 1);
  RollValues(ctx, 2, 1);
  return kOk;
}

int BuildIndexEndArgs(EngineContext* ctx, const int16_t* instruction) {
  const int32_t op = instruction[0];
  if (op < kOpIndexBeginning || op > kOpIndexMatrixCol) return kInvalidFieldAccess;
  const int32_t depth = instruction[1];
  if (depth < 0 || static_cast<int64_t>(depth + 1) * kDescriptorWords > ctx->descTop) return kIllegal;
  if (IsVariableRef(DescriptorAt(ctx, depth)->flags)) {
    if (int rc = PushDesignatedValue(ctx, depth); rc != kOk) return rc;
  } else if (int rc = CopyValuesToTop(ctx, depth, 1); rc != kOk) {
    return rc;
  }
  if (int rc = PushRealScalar(ctx, instruction[2]); rc != kOk) return rc;
  return PushRealScalar(ctx, instruction[3]);
}

}  // namespace qel
