// Function application through continuation frames. A first call checks
// the arguments, pushes its state and sets up the first call of the
// function; each re-entry takes the function's results off the top, stores
// them, and sets up the next call or leaves the outputs.
#include "lib/core/function_application.h"

#include <algorithm>
#include <cstring>

#include "engine/compiler/function_calls.h"
#include "engine/compiler/function_table.h"
#include "engine/interp/errors.h"
#include "engine/value/arg_check.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// The class of an array's elements as they are passed to the function and
// gathered from it.
enum class ElementKind : int32_t { kDouble, kSingle, kInteger, kChar, kLogical };

// A numeric, char or logical array argument: its class, shape and planes.
// The planes stay valid while nothing below the array moves (pushes never
// move it).
struct ArrayOperand {
  ElementKind kind = ElementKind::kDouble;
  int32_t size = 8;  // bytes of one element of one plane
  bool isUnsigned = false;
  int32_t ndims = 2;
  int32_t dims[kMaxDims] = {};
  int32_t count = 0;
  void* re = nullptr;  // the elements (real plane of a double or single array)
  void* im = nullptr;  // imaginary plane of a complex double or single array, else null
};

// Reads the array at `depth`. 45 for any value but a numeric, char or
// logical array.
[[nodiscard]] int ReadArrayOperand(EngineContext* ctx, int32_t depth, ArrayOperand* a) {
  ArrayPlanes planes;
  if (!ReadArrayPlanesAt(ctx, depth, &planes) || planes.count > INT32_MAX) return kWrongType;
  ArrayOperand r;
  if (planes.type == kDouble || planes.type == kDoubleComplex) {
    r.kind = ElementKind::kDouble;
  } else if (planes.type == kSingle || planes.type == kSingleComplex) {
    r.kind = ElementKind::kSingle;
  } else {
    r.kind = planes.blockClass == kClassChar      ? ElementKind::kChar
             : planes.blockClass == kClassLogical ? ElementKind::kLogical
                                                  : ElementKind::kInteger;
    r.isUnsigned = IsUnsignedType(planes.type);
  }
  r.size = planes.elementSize;
  r.ndims = planes.ndims;
  std::memcpy(r.dims, planes.dims, static_cast<size_t>(planes.ndims) * sizeof(int32_t));
  r.count = static_cast<int32_t>(planes.count);
  r.re = planes.re;
  r.im = planes.im;
  *a = r;
  return kOk;
}

bool SameShape(const ArrayOperand& a, const ArrayOperand& b) {
  if (a.ndims != b.ndims) return false;
  for (int32_t i = 0; i < a.ndims; ++i) {
    if (a.dims[i] != b.dims[i]) return false;
  }
  return true;
}

// Pushes element i of `a` as a 1 x 1 value of its class; a complex
// element whose imaginary part is zero comes out real. 1, 3.
[[nodiscard]] int PushElement(EngineContext* ctx, const ArrayOperand& a, int32_t i) {
  switch (a.kind) {
    case ElementKind::kDouble: {
      const double re = static_cast<const double*>(a.re)[i];
      const double im = a.im != nullptr ? static_cast<const double*>(a.im)[i] : 0.0;
      return im != 0.0 ? PushComplexScalar(ctx, re, im) : PushRealScalar(ctx, re);
    }
    case ElementKind::kSingle: {
      const float re = static_cast<const float*>(a.re)[i];
      const float im = a.im != nullptr ? static_cast<const float*>(a.im)[i] : 0.0f;
      float* outRe = nullptr;
      float* outIm = nullptr;
      if (int rc = PushNdSingleArray(ctx, 0, nullptr, &outRe, im != 0.0f ? &outIm : nullptr);
          rc != kOk) {
        return rc;
      }
      outRe[0] = re;
      if (outIm != nullptr) outIm[0] = im;
      return kOk;
    }
    case ElementKind::kInteger: {
      void* out = nullptr;
      if (int rc = PushIntegerArray(ctx, 0, nullptr, a.size, a.isUnsigned, &out); rc != kOk) {
        return rc;
      }
      std::memcpy(out, static_cast<const uint8_t*>(a.re) + static_cast<int64_t>(i) * a.size,
                  static_cast<size_t>(a.size));
      return kOk;
    }
    case ElementKind::kChar: {
      uint16_t* out = nullptr;
      if (int rc = PushCharArray(ctx, 0, nullptr, &out); rc != kOk) return rc;
      out[0] = static_cast<const uint16_t*>(a.re)[i];
      return kOk;
    }
    case ElementKind::kLogical: {
      uint8_t* out = nullptr;
      if (int rc = PushLogicalArray(ctx, 0, nullptr, &out); rc != kOk) return rc;
      out[0] = static_cast<const uint8_t*>(a.re)[i];
      return kOk;
    }
  }
  return kIllegal;
}

// Pushes an array of the given shape and of the class of `like`; double and
// single arrays get an imaginary plane, which stays only when some element
// needs it (MakeTopRealWhenPossible). 1, 3, 109.
[[nodiscard]] int PushResultArray(EngineContext* ctx, const ArrayOperand& like, int32_t ndims,
                                  const int32_t* dims) {
  switch (like.kind) {
    case ElementKind::kDouble: {
      double* re = nullptr;
      double* im = nullptr;
      return PushNdDoubleArray(ctx, ndims, dims, &re, &im);
    }
    case ElementKind::kSingle: {
      float* re = nullptr;
      float* im = nullptr;
      return PushNdSingleArray(ctx, ndims, dims, &re, &im);
    }
    case ElementKind::kInteger: {
      void* data = nullptr;
      return PushIntegerArray(ctx, ndims, dims, like.size, like.isUnsigned, &data);
    }
    case ElementKind::kChar: {
      uint16_t* data = nullptr;
      return PushCharArray(ctx, ndims, dims, &data);
    }
    case ElementKind::kLogical: {
      uint8_t* data = nullptr;
      return PushLogicalArray(ctx, ndims, dims, &data);
    }
  }
  return kIllegal;
}

// Reads the function's result at `depth`: one element (kBadSize) of a
// numeric, char or logical class (45).
[[nodiscard]] int ReadResult(EngineContext* ctx, int32_t depth, ArrayOperand* result) {
  if (ReadArrayOperand(ctx, depth, result) != kOk) return kWrongType;
  if (result->count != 1) return kBadSize;
  return kOk;
}

// Stores the one-element `result` at element i of `target`, which must be
// of the same class: double into double, single into single, an integer of
// the same size and signedness, char into char, logical into logical. 45.
[[nodiscard]] int StoreResult(const ArrayOperand& result, const ArrayOperand& target, int32_t i) {
  if (result.kind != target.kind || result.size != target.size ||
      result.isUnsigned != target.isUnsigned) {
    return kWrongType;
  }
  if (i < 0 || i >= target.count) return kIllegal;
  const auto at = static_cast<int64_t>(i) * target.size;
  std::memcpy(static_cast<uint8_t*>(target.re) + at, result.re, static_cast<size_t>(target.size));
  if (target.im != nullptr) {
    if (result.im != nullptr) {
      std::memcpy(static_cast<uint8_t*>(target.im) + at, result.im,
                  static_cast<size_t>(target.size));
    } else {
      std::memset(static_cast<uint8_t*>(target.im) + at, 0, static_cast<size_t>(target.size));
    }
  }
  return kOk;
}

// A double or single array on top whose imaginary parts are all zero
// becomes real. May move data.
[[nodiscard]] int MakeTopRealWhenPossible(EngineContext* ctx) {
  ArrayOperand a;
  if (ReadArrayOperand(ctx, 0, &a) != kOk || a.im == nullptr) return kOk;
  bool zero = true;
  if (a.kind == ElementKind::kDouble) {
    const auto* im = static_cast<const double*>(a.im);
    for (int32_t i = 0; i < a.count && zero; ++i) zero = im[i] == 0.0;
  } else if (a.kind == ElementKind::kSingle) {
    const auto* im = static_cast<const float*>(a.im);
    for (int32_t i = 0; i < a.count && zero; ++i) zero = im[i] == 0.0f;
  }
  return zero ? DropImaginaryPart(ctx) : kOk;
}

// Errors found on a re-entry name the built-in: the failing instruction is
// then the applied function's return, which names nothing.
[[nodiscard]] int NameReentryError(EngineContext* ctx, int rc, const char* name) {
  if (rc != kOk && rc != kHalted) SetErrorContextName(ctx, name, -1);
  return rc;
}

// State values: int32 scalars (arrayfun) and double scalars (cellfun, map).

[[nodiscard]] int PushStateInt(EngineContext* ctx, int32_t value) {
  void* data = nullptr;
  if (int rc = PushIntegerArray(ctx, 0, nullptr, 4, false, &data); rc != kOk) return rc;
  std::memcpy(data, &value, 4);
  return kOk;
}

// The int32 scalar at `depth`; null when the value is none.
int32_t* StateIntAt(EngineContext* ctx, int32_t depth) {
  int32_t count = 0;
  int32_t size = 0;
  bool isUnsigned = false;
  void* data = nullptr;
  if (GetIntBlock(ctx, depth, nullptr, nullptr, &count, &size, &isUnsigned, &data) != kOk ||
      count != 1 || size != 4 || isUnsigned) {
    return nullptr;
  }
  return static_cast<int32_t*>(data);
}

// The double scalar at `depth`; null when the value is none.
double* StateDoubleAt(EngineContext* ctx, int32_t depth) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  if (d->flags != 0 || d->cells != 1 || d->extra != 1) return nullptr;
  return reinterpret_cast<double*>(DataAt(ctx, depth));
}

// True when the function gave one undefined value (a built-in called by
// name without an output count and giving none).
bool IsLoneUndefinedResult(EngineContext* ctx, int32_t results) {
  return results == 1 && IsUndefined(DescriptorAt(ctx, 0)->flags);
}

// The common case of arrayfun, plain double matrices, is read and written
// straight from the descriptors; every other class goes through
// ArrayOperand.

// Elements of the array at `depth`; -1 when it is not a plain matrix.
int32_t PlainMatrixCount(EngineContext* ctx, int32_t depth) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  if (!IsPlainMatrix(d->flags)) return -1;
  return IsComplexPlain(d->flags) ? d->cells / 2 : d->cells;
}

// Elements of the array at `depth`; -1 when it is no array.
int32_t ArrayCount(EngineContext* ctx, int32_t depth) {
  const int32_t plain = PlainMatrixCount(ctx, depth);
  if (plain >= 0) return plain;
  ArrayOperand a;
  return ReadArrayOperand(ctx, depth, &a) == kOk ? a.count : -1;
}

// Pushes element i of the array at `depth` as a 1 x 1 value of its class.
[[nodiscard]] int PushElementAt(EngineContext* ctx, int32_t depth, int32_t i) {
  const int32_t count = PlainMatrixCount(ctx, depth);
  if (count > i) {
    const Cell* data = DataAt(ctx, depth);
    const double re = CellDouble(data + i);
    const double im =
        IsComplexPlain(DescriptorAt(ctx, depth)->flags) ? CellDouble(data + count + i) : 0.0;
    return im != 0.0 ? PushComplexScalar(ctx, re, im) : PushRealScalar(ctx, re);
  }
  ArrayOperand a;
  if (ReadArrayOperand(ctx, depth, &a) != kOk || i >= a.count) return kIllegal;
  return PushElement(ctx, a, i);
}

// Stores the result at `resultDepth` into element i of the array at
// `targetDepth` (see StoreResult).
[[nodiscard]] int StoreResultAt(EngineContext* ctx, int32_t resultDepth, int32_t targetDepth,
                                int32_t i) {
  const ValueDescriptor* r = DescriptorAt(ctx, resultDepth);
  const int32_t count = PlainMatrixCount(ctx, targetDepth);
  if ((r->flags & kKindMask) == 0 && r->cells == 1 && count > i) {
    Cell* target = DataAt(ctx, targetDepth);
    target[i] = *DataAt(ctx, resultDepth);
    if (IsComplexPlain(DescriptorAt(ctx, targetDepth)->flags))
      SetCellDouble(target + count + i, 0.0);
    return kOk;
  }
  ArrayOperand result;
  if (int rc = ReadResult(ctx, resultDepth, &result); rc != kOk) return rc;
  ArrayOperand target;
  if (ReadArrayOperand(ctx, targetDepth, &target) != kOk) return kIllegal;
  return StoreResult(result, target, i);
}

// arrayfun. Stack: fun, A1..An, [R_k..R_1,] n, index, with the result
// arrays R_j present once the first call returned (R_1 nearest the top).

// Pushes element `index` of every array and calls the function; `arrays`
// result arrays lie between the arguments and the state.
[[nodiscard]] int CallOnArrayElement(EngineContext* ctx, int32_t n, int32_t index, int32_t arrays,
                                     int32_t nout) {
  // The next array lies at the same depth after each push.
  const int32_t depth = arrays + n + 1;
  for (int32_t i = 0; i < n; ++i) {
    if (int rc = PushElementAt(ctx, depth, index); rc != kOk) return rc;
  }
  return CallFunctionArg(ctx, 2 + arrays + 2 * n, n, nout, true);
}

// The most cells an element pushed for arrayfun takes: a scalar of its
// class (an integer, logical or char scalar with its header, a complex
// double).
constexpr int64_t kArrayElementCells = 4;

// The room of the next call's n inputs, taken before a re-entry takes in
// the results it got: it then runs again on them as they came when it
// stops for growth, and nothing fails once they are taken in.
[[nodiscard]] int RoomForElementInputs(EngineContext* ctx, int32_t n) {
  return RoomAhead(ctx, n * kArrayElementCells + 1, int64_t{kDescriptorWords} * (n + 1));
}

[[nodiscard]] int ContinueArrayElements(EngineContext* ctx, int32_t results, int32_t nargout) {
  int32_t k = results;
  const int32_t* state = StateIntAt(ctx, k + 1);
  int32_t* at = StateIntAt(ctx, k);
  if (state == nullptr || at == nullptr) return kIllegal;
  const int32_t n = *state;
  const int32_t index = *at;
  if (index == 0) {
    // The first results decide the number and classes of the arrays.
    if (IsLoneUndefinedResult(ctx, k)) {
      DropValues(ctx, 0, 1);
      k = 0;
    }
    ArrayOperand shape;
    if (ReadArrayOperand(ctx, k + 2 + n - 1, &shape) != kOk) return kIllegal;
    for (int32_t j = 0; j < k; ++j) {
      ArrayOperand result;
      if (int rc = ReadResult(ctx, j, &result); rc != kOk) return rc;
    }
    // R_k first, so that R_1 ends on top. Result j lies j - 1 below the
    // results' top before any push, so k - 1 deep when its array is pushed.
    for (int32_t j = k; j >= 1; --j) {
      ArrayOperand result;
      if (int rc = ReadResult(ctx, k - 1, &result); rc != kOk) return rc;
      if (int rc = PushResultArray(ctx, result, shape.ndims, shape.dims); rc != kOk) return rc;
    }
    if (int rc = RoomForElementInputs(ctx, n); rc != kOk) return rc;
    for (int32_t j = 1; j <= k; ++j) {
      if (int rc = StoreResultAt(ctx, k + j - 1, j - 1, 0); rc != kOk) return rc;
    }
    DropValues(ctx, k, k);
    RollValues(ctx, k + 2, 2);
    at = StateIntAt(ctx, 0);
    if (at == nullptr) return kIllegal;
  } else {
    if (int rc = RoomForElementInputs(ctx, n); rc != kOk) return rc;
    for (int32_t j = 1; j <= k; ++j) {
      if (int rc = StoreResultAt(ctx, j - 1, k + 1 + j, index); rc != kOk) return rc;
    }
    // Dropping the results leaves the index where it was.
    DropValues(ctx, 0, k);
  }
  const int32_t next = index + 1;
  *at = next;
  if (next < ArrayCount(ctx, 2 + k + n - 1)) return CallOnArrayElement(ctx, n, next, k, k);

  DropValues(ctx, 0, 2);
  for (int32_t j = 0; j < k; ++j) {
    RollValues(ctx, k, 1);
    if (int rc = MakeTopRealWhenPossible(ctx); rc != kOk) return rc;
  }
  DropValues(ctx, k, n + 1);
  if (nargout < 0 && k == 0) return PushUndefinedValue(ctx);
  return kOk;
}

// cellfun and map. Stack: fun, A1..Aa, cursor, done, count, a, acc, where
// cursor is a row with one entry per iterated argument (cellfun iterates
// A1 only), done counts the calls that returned, count is the number of
// calls, and acc gathers the results: cellfun's result array ([] before the
// first result), map's list of results (the outputs of each call in turn)
// or [] when map keeps nothing.
constexpr int32_t kListStateValues = 5;

// A cursor entry: the cell offset of the next element record within the
// argument's data, or one of these.
constexpr double kCursorOnlyElement = -1;  // one element, passed every time
// A structure array: kCursorStructures - the cell offset of the next
// element's first field record, so that each element is reached in one
// step rather than by a walk from the first.
constexpr double kCursorStructures = -2;

// The cell offset a structure array's cursor entry holds.
int64_t StructureCursorOffset(double entry) { return static_cast<int64_t>(kCursorStructures - entry); }

// The cells of the structure element whose first field record lies `offset`
// cells into the data of the structure array at `depth`; false when the
// records overrun the data.
bool StructureElementCells(EngineContext* ctx, int32_t depth, int64_t offset, int64_t* cells) {
  int32_t fields = 0;
  if (GetListKindDimsArg(ctx, depth, kListModeAny, nullptr, nullptr, nullptr, &fields, nullptr) !=
          kOk ||
      fields < 0) {
    return false;
  }
  const int64_t available = DescriptorAt(ctx, depth)->cells;
  int64_t at = offset;
  for (int32_t f = 0; f < fields; ++f) {
    if (at < 0 || at + kListRecordHeaderCells > available) return false;
    at += kListRecordHeaderCells +
          reinterpret_cast<const ListElementHeader*>(DataAt(ctx, depth) + at)->cells;
  }
  if (at > available) return false;
  *cells = at - offset;
  return true;
}

// Pushes the next element of the list-kind argument at `depth`, advancing
// its cursor entry. 1, 3.
[[nodiscard]] int PushIteratedElement(EngineContext* ctx, int32_t depth, double* cursor) {
  if (*cursor == kCursorOnlyElement) return PushListElement(ctx, depth, 1);
  if (*cursor <= kCursorStructures) {
    // The element's field records, copied as a structure (as
    // PushListElement copies an element, found without a walk).
    const int64_t at = StructureCursorOffset(*cursor);
    int64_t cells = 0;
    if (!StructureElementCells(ctx, depth, at, &cells) || cells > INT32_MAX) return kIllegal;
    Cell* data = nullptr;
    if (int rc = PushRawValue(ctx, kKindList, cells, kListStruct, &data); rc != kOk) return rc;
    if (cells > 0) {
      std::memcpy(data, DataAt(ctx, depth + 1) + at, static_cast<size_t>(cells) * sizeof(Cell));
    }
    *cursor = kCursorStructures - static_cast<double>(at + cells);
    return kOk;
  }
  const auto offset = static_cast<int32_t>(*cursor);
  const int32_t available = DescriptorAt(ctx, depth)->cells;
  if (offset < 0 || offset + kListRecordHeaderCells > available) return kIllegal;
  const auto* record = reinterpret_cast<const ListElementHeader*>(DataAt(ctx, depth) + offset);
  const ListElementHeader header = *record;
  if (header.cells < 0 || offset + kListRecordHeaderCells + int64_t{header.cells} > available) {
    return kIllegal;
  }
  Cell* data = nullptr;
  if (int rc = PushRawValue(ctx, header.flags & kKindMask, header.cells, header.extra, &data);
      rc != kOk) {
    return rc;
  }
  // The pushed value lies above the argument, which is now one deeper.
  const Cell* source = DataAt(ctx, depth + 1) + offset + kListRecordHeaderCells;
  if (header.cells > 0) std::memcpy(data, source, static_cast<size_t>(header.cells) * sizeof(Cell));
  *cursor = offset + kListRecordHeaderCells + header.cells;
  return kOk;
}

// The first cursor entry of the list-kind argument at `depth`, and its
// element count. 46 for any other value.
[[nodiscard]] int StartCursor(EngineContext* ctx, int32_t depth, double* entry, int32_t* count) {
  if (!IsListKind(DescriptorAt(ctx, depth)->flags) || IsObjectArg(ctx, depth)) {
    return kWrongTypeRetry;
  }
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {};
  int32_t fields = 0;
  ListElementHeader* first = nullptr;
  if (GetListKindDimsArg(ctx, depth, kListModeAny, &ndims, dims, count, &fields, &first) != kOk) {
    return kWrongTypeRetry;
  }
  if (*count == 1) {
    *entry = kCursorOnlyElement;
  } else if (fields >= 0) {
    *entry = kCursorStructures -
             (first == nullptr ? 0.0
                               : static_cast<double>(reinterpret_cast<Cell*>(first) - DataAt(ctx, depth)));
  } else {
    *entry = first == nullptr
                 ? 0.0
                 : static_cast<double>(reinterpret_cast<Cell*>(first) - DataAt(ctx, depth));
  }
  return kOk;
}

// The cells and values the inputs of the next call take (at the cursor),
// added to *cells and *values, with `above` values on top of the state
// (results not yet taken in): room a re-entry takes ahead (see
// ContinueListElements).
[[nodiscard]] int AddInputRoom(EngineContext* ctx, bool cells, int32_t a, int32_t above,
                               int64_t* total, int32_t* values) {
  double* cursor = nullptr;
  int32_t rows = 0;
  int32_t columns = 0;
  if (GetRealMatrix(ctx, kListStateValues - 1 + above, &rows, &columns, &cursor, nullptr) != kOk ||
      rows * columns < (cells ? 1 : a)) {
    return kIllegal;
  }
  const int32_t iterated = cells ? 1 : a;
  for (int32_t j = 0; j < iterated; ++j) {
    const int32_t depth = kListStateValues + a - 1 - j + above;
    int64_t elementCells = 0;
    if (cursor[j] == kCursorOnlyElement) {
      if (int rc = ListElementCells(ctx, depth, 1, &elementCells); rc != kOk) return rc;
    } else if (cursor[j] <= kCursorStructures) {
      if (!StructureElementCells(ctx, depth, StructureCursorOffset(cursor[j]), &elementCells)) {
        return kIllegal;
      }
    } else {
      const auto offset = static_cast<int32_t>(cursor[j]);
      if (offset < 0 || offset + kListRecordHeaderCells > DescriptorAt(ctx, depth)->cells) {
        return kIllegal;
      }
      elementCells = reinterpret_cast<const ListElementHeader*>(DataAt(ctx, depth) + offset)->cells;
    }
    *total += elementCells;
  }
  *values += iterated;
  // cellfun passes copies of A2..Aa as they are.
  for (int32_t j = 1; cells && j < a; ++j) {
    *total += DescriptorAt(ctx, kListStateValues - 1 + j + above)->cells;
    ++*values;
  }
  return kOk;
}

// Pushes the inputs of the next call (at the cursor) and calls the
// function; the state is on top.
[[nodiscard]] int CallOnListElement(EngineContext* ctx, bool cells, int32_t a, int32_t nout) {
  // The cursor row lies under acc, a, count and done; pushes leave it where
  // it is.
  double* cursor = nullptr;
  int32_t rows = 0;
  int32_t columns = 0;
  if (GetRealMatrix(ctx, kListStateValues - 1, &rows, &columns, &cursor, nullptr) != kOk ||
      rows * columns < (cells ? 1 : a)) {
    return kIllegal;
  }
  if (cells) {
    if (int rc = PushIteratedElement(ctx, kListStateValues + a - 1, &cursor[0]); rc != kOk) {
      return rc;
    }
    // The extra arguments A2..Aa now lie from depth kListStateValues + 1.
    if (int rc = CopyValuesToTop(ctx, kListStateValues + 1, a - 1); rc != kOk) return rc;
  } else {
    // Each next argument lies at the same depth after each push.
    for (int32_t j = 0; j < a; ++j) {
      if (int rc = PushIteratedElement(ctx, kListStateValues + a - 1, &cursor[j]); rc != kOk) {
        return rc;
      }
    }
  }
  return CallFunctionArg(ctx, kListStateValues + 2 * a, a, nout, true);
}

// The dimensions of the first cell array among the map arguments holding
// `count` elements; false when there is none. `depth` is A_a's.
bool FindShapingCellArray(EngineContext* ctx, int32_t depth, int32_t a, int32_t count,
                          int32_t* ndims, int32_t* dims) {
  for (int32_t j = 0; j < a; ++j) {
    const int32_t at = depth + a - 1 - j;
    const ValueDescriptor* d = DescriptorAt(ctx, at);
    if (!IsListKind(d->flags) || d->extra != kListCell) continue;
    int32_t n = 0;
    if (GetCellArrayDims(ctx, at, ndims, dims, &n, nullptr) == kOk && n == count) return true;
  }
  return false;
}

// Splits map's gathered list on top (the `outputs` outputs of each call in
// turn) into one list per output, output 1 on top, each shaped like the
// first cell array argument of `count` elements, and removes the
// arguments and the state below them.
[[nodiscard]] int FinishMap(EngineContext* ctx, int32_t a, int32_t count, int32_t outputs) {
  const int32_t below = kListStateValues - 1 + a + 1;  // state under acc, arguments, fun
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {};
  const bool shaped = FindShapingCellArray(ctx, kListStateValues, a, count, &ndims, dims);
  if (outputs == 1) {
    if (shaped) {
      if (int rc = SetListDims(ctx, ndims, dims); rc != kOk) return rc;
    }
    DropValues(ctx, 1, below);
    return kOk;
  }
  for (int32_t j = outputs - 1; j >= 0; --j) {
    // The gathered list lies under the outputs - 1 - j lists made so far.
    const int32_t made = outputs - 1 - j;
    int32_t records = 0;
    ListElementHeader* first = nullptr;
    if (GetListElements(ctx, made, &records, &first) != kOk) return kIllegal;
    int64_t cells = 0;
    ListElementHeader* record = first;
    for (int32_t r = 0; r < records; ++r, record = NextListRecord(record)) {
      if (r % outputs == j) cells += kListRecordHeaderCells + int64_t{record->cells};
    }
    if (cells > INT32_MAX) return kObjTooLarge;
    Cell* data = nullptr;
    if (int rc = PushRawValue(ctx, kKindList, cells, kListPlain, &data); rc != kOk) return rc;
    // Pushing moved nothing below: the records are read where they were.
    if (GetListElements(ctx, made + 1, &records, &first) != kOk) return kIllegal;
    record = first;
    for (int32_t r = 0; r < records; ++r, record = NextListRecord(record)) {
      if (r % outputs != j) continue;
      const int64_t size = kListRecordHeaderCells + int64_t{record->cells};
      std::memcpy(data, record, static_cast<size_t>(size) * sizeof(Cell));
      data += size;
    }
    if (shaped) {
      if (int rc = SetListDims(ctx, ndims, dims); rc != kOk) return rc;
    }
  }
  DropValues(ctx, outputs, 1 + below);
  return kOk;
}

// The output count each call of the function is asked for: map passes its
// own; cellfun asks for one, or, with no output asked of it, for one when
// the function gives one.
int32_t CallOutputs(bool cells, int32_t nargout) {
  if (!cells) return nargout;
  return nargout < 0 ? -1 : 1;
}

// A re-entry takes in the results it got (in the state, the accumulator)
// only once the room of all that follows is taken (RoomAhead): the records
// of map's results, the next call's inputs, map's lists of outputs. Until
// then it changes nothing, so that one that stops for growth runs again on
// the results as they came, and once it has taken them in nothing fails
// but the call itself (which is set up again, ResumeCallSetUp).
[[nodiscard]] int ContinueListElements(EngineContext* ctx, bool cells, int32_t k, int32_t nargout) {
  const double* arguments = StateDoubleAt(ctx, k + 1);
  const double* calls = StateDoubleAt(ctx, k + 2);
  double* done = StateDoubleAt(ctx, k + 3);
  if (arguments == nullptr || calls == nullptr || done == nullptr) return kIllegal;
  const auto a = static_cast<int32_t>(*arguments);
  const auto count = static_cast<int32_t>(*calls);
  const auto index = static_cast<int32_t>(*done);
  const bool more = index + 1 < count;
  const ValueDescriptor* acc = DescriptorAt(ctx, k);
  const bool gaveNothing = k == 0 || IsLoneUndefinedResult(ctx, k);
  const bool packs = !cells && IsListKind(acc->flags) && !gaveNothing;
  // `above` values lie on the state when the room is taken.
  auto takeRoom = [&](int32_t above) -> int {
    int64_t room = packs ? 2 * int64_t{k} : 0;
    int32_t values = 1;
    if (more) {
      if (int rc = AddInputRoom(ctx, cells, a, above, &room, &values); rc != kOk) {
        return rc;
      }
    } else if (packs && std::max(nargout, 1) > 1) {
      // FinishMap's lists hold what the gathered list will.
      room += DescriptorAt(ctx, k)->cells + CellsOfTopValues(ctx, k) + 2 * int64_t{k};
      values += nargout;
    }
    return RoomAhead(ctx, room + 1, int64_t{kDescriptorWords} * values);
  };
  if (cells && IsListKind(acc->flags)) {
    // Keeping nothing: whatever a later call gives is dropped.
    if (int rc = takeRoom(k); rc != kOk) return rc;
    DropValues(ctx, 0, k);
  } else if (cells && gaveNothing && index == 0 && nargout < 0) {
    // No output asked and the first call gave nothing: the function is
    // called for what it does, and an empty list in place of the result
    // array marks that nothing is kept.
    if (int rc = takeRoom(k); rc != kOk) return rc;
    DropValues(ctx, 0, k + 1);
    if (int rc = PushEmptyList(ctx); rc != kOk) return rc;
  } else if (cells) {
    if (gaveNothing) return kTooManyArgout;
    if (index == 0) {
      ArrayOperand result;
      if (int rc = ReadResult(ctx, 0, &result); rc != kOk) return rc;
      int32_t ndims = 0;
      int32_t dims[kMaxDims] = {};
      int32_t n = 0;
      if (GetListKindDimsArg(ctx, k + kListStateValues + a - 1, kListModeAny, &ndims, dims, &n,
                             nullptr, nullptr) != kOk) {
        return kIllegal;
      }
      if (int rc = PushResultArray(ctx, result, std::max(ndims, 2), dims); rc != kOk) return rc;
      if (int rc = takeRoom(k + 1); rc != kOk) return rc;
      if (int rc = StoreResultAt(ctx, 1, 0, 0); rc != kOk) return rc;
      // The new array takes the place of the empty matrix and the result.
      DropValues(ctx, 1, 2);
    } else {
      if (int rc = takeRoom(k); rc != kOk) return rc;
      if (int rc = StoreResultAt(ctx, 0, 1, index); rc != kOk) return rc;
      DropValues(ctx, 0, 1);
    }
  } else if (IsListKind(acc->flags)) {
    if (int rc = takeRoom(k); rc != kOk) return rc;
    if (gaveNothing) {
      if (nargout > 0) return kTooManyArgout;
      // Without an output count, a function that gives nothing makes map
      // keep nothing from then on.
      DropValues(ctx, 0, k + 1);
      if (int rc = PushEmptyMatrix(ctx); rc != kOk) return rc;
    } else {
      // The outputs of one call are kept in turn, output 1 first.
      ReverseTopValues(ctx, k);
      if (int rc = PackValuesIntoList(ctx, k, true, nullptr, 0); rc != kOk) return rc;
    }
  } else {
    if (int rc = takeRoom(k); rc != kOk) return rc;
    DropValues(ctx, 0, k);
  }
  *done += 1;

  if (index + 1 < count) {
    return CallOnListElement(ctx, cells, a, CallOutputs(cells, nargout));
  }
  if (cells && IsListKind(DescriptorAt(ctx, 0)->flags)) {
    return ReplaceArguments(ctx, kListStateValues + a + 1, 1, PushUndefinedValue(ctx));
  }
  if (cells) {
    if (int rc = MakeTopRealWhenPossible(ctx); rc != kOk) return rc;
    DropValues(ctx, 1, kListStateValues - 1 + a + 1);
    return kOk;
  }
  if (!IsListKind(DescriptorAt(ctx, 0)->flags)) {
    DropValues(ctx, 0, kListStateValues + a + 1);
    return nargout < 0 ? PushUndefinedValue(ctx) : kOk;
  }
  return FinishMap(ctx, a, count, std::max(nargout, 1));
}

[[nodiscard]] int StartListElements(EngineContext* ctx, bool cells, int32_t nargin,
                                    int32_t nargout) {
  const int32_t a = nargin - 1;
  const int32_t iterated = cells ? 1 : a;
  // Entries of the cursor row, kept here until it is pushed.
  double entries[kMaxApplicationInputs] = {};
  int32_t count = -1;
  for (int32_t j = 0; j < iterated; ++j) {
    int32_t n = 0;
    if (int rc = StartCursor(ctx, a - 1 - j, &entries[j], &n); rc != kOk) return rc;
    if (n == 1 && !cells) continue;
    if (count >= 0 && n != count) return kIncompSize;
    count = n;
  }
  if (count < 0) count = 1;
  const int32_t outputs = cells ? 1 : (nargout < 0 ? 1 : nargout);
  if (count == 0) {
    // Nothing to call: [] for cellfun, empty lists for map.
    for (int32_t j = 0; j < outputs; ++j) {
      if (int rc = cells ? PushEmptyMatrix(ctx) : PushEmptyList(ctx); rc != kOk) return rc;
    }
    DropValues(ctx, outputs, nargin);
    return kOk;
  }
  double* row = nullptr;
  if (int rc = PushNewMatrix(ctx, 1, iterated, &row, nullptr); rc != kOk) return rc;
  std::copy(entries, entries + iterated, row);
  if (int rc = PushRealScalar(ctx, 0); rc != kOk) return rc;
  if (int rc = PushRealScalar(ctx, count); rc != kOk) return rc;
  if (int rc = PushRealScalar(ctx, a); rc != kOk) return rc;
  const bool gather = !cells && nargout != 0;
  if (int rc = gather ? PushEmptyList(ctx) : PushEmptyMatrix(ctx); rc != kOk) return rc;
  return CallOnListElement(ctx, cells, a, CallOutputs(cells, nargout));
}

// apply. Stack while the function runs: fun, list, count (the undefined
// value when none was given), then the list's elements as its inputs.
constexpr int32_t kApplyValues = 3;

// On return, the k results become one list in place of apply's values. A
// lone undefined value stands for no result. The room of the list is
// taken before the results are turned around, so that a re-entry that
// stops for growth runs again on them as they came.
[[nodiscard]] int FinishApply(EngineContext* ctx, int32_t k) {
  if (int rc = RoomForPush(ctx, 2 * int64_t{k}); rc != kOk) return rc;
  if (IsLoneUndefinedResult(ctx, k)) {
    DropValues(ctx, 0, 1);
    k = 0;
  }
  ReverseTopValues(ctx, k);
  if (int rc = PackValuesIntoList(ctx, k, false, nullptr, 0); rc != kOk) return rc;
  DropValues(ctx, 1, kApplyValues);
  return kOk;
}

// True when apply runs in an inline function whose caller left the output
// count open. A forwarding anonymous function passes its own nargout,
// which reads 0 then; its call of apply asks for one output when the
// function gives one, as the caller would have.
bool CallerLeftOutputsOpen(EngineContext* ctx) {
  if (ctx->currentFrame < 0) return false;
  const int32_t* frame = FrameAt(ctx, ctx->currentFrame);
  return frame[kFrameInline] == 1 && frame[kFrameOutputsRequested] == -1;
}

// The class symbol of the first object among the top n values, else 0.
int32_t FirstObjectClass(EngineContext* ctx, int32_t n) {
  for (int32_t depth = n - 1; depth >= 0; --depth) {
    if (IsObjectArg(ctx, depth)) return DescriptorAt(ctx, depth)->extra;
  }
  return 0;
}

// Codes that say the call asked for more outputs than the function gives.
// 126 counts only when apply chose the count itself: an explicit count is
// what the caller wants, and one output fewer would only turn a clear
// "Too many output arguments" into a shortfall further up (a forwarding
// anonymous function whose body gives no value, called for one output).
bool AskedTooManyOutputs(int rc, bool countGiven) {
  return rc == kIncorrectNargin || rc == kIncorrectNargout ||
         (rc == kTooManyArgout && !countGiven);
}

// fevalx: the argument expansion.

// Copies one plane of elements of `size` bytes from `source` of shape
// `from` into `target` of shape `to` (both of `ndims` dimensions), repeating
// the elements along every dimension where `from` is 1. Storage order runs
// along the columns first, then the rows, then dimensions 3, 4, ...
void ExpandPlane(const uint8_t* source, uint8_t* target, int32_t size, int32_t ndims,
                 const int32_t* from, const int32_t* to) {
  // Dimension indexes in storage order, with their source strides.
  int32_t order[kMaxExpandedDims] = {};
  int64_t stride[kMaxExpandedDims] = {};
  order[0] = 1;
  order[1] = 0;
  for (int32_t d = 2; d < ndims; ++d) order[d] = d;
  int64_t step = 1;
  for (int32_t s = 0; s < ndims; ++s) {
    stride[s] = from[order[s]] == 1 ? 0 : step;
    step *= from[order[s]];
  }
  int64_t total = 1;
  for (int32_t d = 0; d < ndims; ++d) total *= to[d];
  int32_t position[kMaxExpandedDims] = {};
  int64_t at = 0;
  for (int64_t t = 0; t < total; ++t) {
    std::memcpy(target + t * size, source + at * size, static_cast<size_t>(size));
    for (int32_t s = 0; s < ndims; ++s) {
      if (++position[s] < to[order[s]]) {
        at += stride[s];
        break;
      }
      at -= stride[s] * (position[s] - 1);
      position[s] = 0;
    }
  }
}

// Pushes the array `a`, of shape `from`, expanded to the shape `to`. 1, 3,
// 109.
[[nodiscard]] int PushExpandedArray(EngineContext* ctx, const ArrayOperand& a, int32_t ndims,
                                    const int32_t* from, const int32_t* to) {
  void* re = nullptr;
  void* im = nullptr;
  int rc = kOk;
  switch (a.kind) {
    case ElementKind::kDouble: {
      double* r = nullptr;
      double* i = nullptr;
      rc = PushNdDoubleArray(ctx, ndims, to, &r, a.im != nullptr ? &i : nullptr);
      re = r;
      im = i;
      break;
    }
    case ElementKind::kSingle: {
      float* r = nullptr;
      float* i = nullptr;
      rc = PushNdSingleArray(ctx, ndims, to, &r, a.im != nullptr ? &i : nullptr);
      re = r;
      im = i;
      break;
    }
    case ElementKind::kInteger:
      rc = PushIntegerArray(ctx, ndims, to, a.size, a.isUnsigned, &re);
      break;
    case ElementKind::kChar: {
      uint16_t* units = nullptr;
      rc = PushCharArray(ctx, ndims, to, &units);
      re = units;
      break;
    }
    case ElementKind::kLogical: {
      uint8_t* bytes = nullptr;
      rc = PushLogicalArray(ctx, ndims, to, &bytes);
      re = bytes;
      break;
    }
  }
  if (rc != kOk) return rc;
  // An empty shape has no planes to fill.
  if (re != nullptr) {
    ExpandPlane(static_cast<const uint8_t*>(a.re), static_cast<uint8_t*>(re), a.size, ndims, from,
                to);
  }
  if (im != nullptr && a.im != nullptr) {
    ExpandPlane(static_cast<const uint8_t*>(a.im), static_cast<uint8_t*>(im), a.size, ndims, from,
                to);
  }
  return kOk;
}

// The shape of the argument at `depth` padded with 1 to `ndims`
// dimensions; a value without a shape counts as 1 x 1.
void ShapeOf(EngineContext* ctx, int32_t depth, int32_t ndims, int32_t* dims, int32_t* own) {
  int32_t shape[kMaxDims] = {};
  int32_t n = 0;
  int32_t count = 0;
  if (GetArgDims(ctx, depth, &n, shape, &count) != kOk) {
    n = 2;
    shape[0] = shape[1] = 1;
  }
  for (int32_t d = 0; d < ndims; ++d) dims[d] = d < n ? shape[d] : 1;
  *own = n;
}

}  // namespace

int ApplyToArrayElements(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (nargin < 0) {
    return NameReentryError(ctx, ContinueArrayElements(ctx, -1 - nargin, nargout), "arrayfun");
  }
  if (nargin < 2) return kTooFewArgin;
  if (nargin > kMaxApplicationInputs) return kTooManyArgin;
  const int32_t n = nargin - 1;
  ArrayOperand first;
  for (int32_t i = 0; i < n; ++i) {
    ArrayOperand a;
    if (ReadArrayOperand(ctx, n - 1 - i, &a) != kOk) return kWrongType;
    if (i == 0) {
      first = a;
    } else if (!SameShape(first, a)) {
      return kIncompSize;
    }
  }
  if (first.count == 0) {
    // Nothing to call: [] per output (one when no count was asked).
    const int32_t outputs = nargout < 0 ? 1 : nargout;
    for (int32_t j = 0; j < outputs; ++j) {
      if (int rc = PushEmptyMatrix(ctx); rc != kOk) return rc;
    }
    DropValues(ctx, outputs, nargin);
    return kOk;
  }
  if (int rc = PushStateInt(ctx, n); rc != kOk) return rc;
  if (int rc = PushStateInt(ctx, 0); rc != kOk) return rc;
  return CallOnArrayElement(ctx, n, 0, 0, nargout < 0 ? -1 : nargout);
}

int ApplyToListElements(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector) {
  const bool cells = selector == 'c';
  if (nargin < 0) {
    return NameReentryError(ctx, ContinueListElements(ctx, cells, -1 - nargin, nargout),
                            cells ? "cellfun" : "map");
  }
  if (nargin < 2) return kTooFewArgin;
  if (nargin > kMaxApplicationInputs) return kTooManyArgin;
  return StartListElements(ctx, cells, nargin, nargout);
}

int ApplyToArgumentList(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (nargin < 0) return NameReentryError(ctx, FinishApply(ctx, -1 - nargin), "apply");
  if (nargin < 2) return kTooFewArgin;
  if (nargin > 3) return kTooManyArgin;
  const int32_t argsDepth = nargin - 2;
  if (!IsListOrCellArg(ctx, argsDepth)) return kWrongTypeRetry;
  int32_t outputs = -1;
  if (nargin == 3) {
    const int rc = GetIntScalarArg(ctx, 0, false, &outputs);
    if (rc == kNonIntArg || (rc == kOk && (outputs < 0 || outputs > kMaxApplyOutputCount))) {
      return kOutOfRangeArg;
    }
    if (rc == kWrongType) return kWrongTypeRetry;
    if (rc != kOk) return rc;
  }
  if (nargin == 3 && outputs == 0 && CallerLeftOutputsOpen(ctx)) outputs = -1;
  // The arguments stay as they came (a call run again once the block has
  // grown finds them); a copy of the list spreads into the inputs.
  if (nargin == 2) {
    if (int rc = PushUndefinedValue(ctx); rc != kOk) return rc;
  }
  if (int rc = CopyValuesToTop(ctx, 1, 1); rc != kOk) return rc;
  int32_t c = 0;
  if (int rc = ExpandTopList(ctx, &c); rc != kOk) return rc;
  if (nargin == 2) {
    int32_t declaredIn = 0;
    int32_t declaredOut = 0;
    const int32_t scope = std::max(GetCurrentLibraryIndex(ctx), 0);
    if (int rc =
            GetFunctionArgArity(ctx, c + kApplyValues - 1, FirstObjectClass(ctx, c), scope,
                                &declaredIn, &declaredOut);
        rc != kOk) {
      return rc;
    }
    outputs = std::min(declaredOut, kMaxDeclaredApplyOutputs);
    if (outputs <= 0) outputs = nargout != 0 ? 1 : 0;
  }
  int32_t segment = 0;
  int32_t offset = 0;
  GetCodePosition(ctx, &segment, &offset);
  for (;;) {
    const int rc = CallFunctionArg(ctx, c + kApplyValues - 1, c, outputs, true);
    if (rc == kOk || !AskedTooManyOutputs(rc, nargin == 3) || outputs <= 0) return rc;
    // A call that could not be set up changed nothing but the code
    // position and the pending message; try one output fewer.
    SetCodePosition(ctx, segment, offset);
    StorePendingError(ctx, 0, nullptr, 0, false);
    SetErrorContextName(ctx, nullptr, 0);
    --outputs;
  }
}

int ApplyToExpandedArgs(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (nargin < 0) {
    const int32_t k = -1 - nargin;
    DropValues(ctx, k, 1);
    return nargout < 0 && k == 0 ? PushUndefinedValue(ctx) : kOk;
  }
  if (nargin < 2) return kTooFewArgin;
  const int32_t n = nargin - 1;
  const ValueDescriptor* f = DescriptorAt(ctx, n);
  const bool function =
      IsCharArg(ctx, n) ||
      (IsTypedBlock(f->flags) && (f->extra == kClassInline || f->extra == kClassFunctionRef));
  if (!function) return kWrongTypeRetry;
  // The common shape.
  int32_t ndims = 2;
  for (int32_t i = 0; i < n; ++i) {
    int32_t own = 0;
    int32_t dims[kMaxDims] = {};
    ShapeOf(ctx, i, 2, dims, &own);
    if (own > kMaxExpandedDims) return kOutOfRangeArg;
    ndims = std::max(ndims, own);
  }
  int32_t common[kMaxExpandedDims] = {};
  std::fill(common, common + ndims, 1);
  for (int32_t i = 0; i < n; ++i) {
    int32_t own = 0;
    int32_t dims[kMaxExpandedDims] = {};
    ShapeOf(ctx, i, ndims, dims, &own);
    for (int32_t d = 0; d < ndims; ++d) {
      if (dims[d] == 1) continue;
      if (common[d] != 1 && common[d] != dims[d]) return kIncompSize;
      common[d] = dims[d];
    }
  }
  // Arguments of another shape are replaced in their own position.
  for (int32_t depth = 0; depth < n; ++depth) {
    int32_t own = 0;
    int32_t dims[kMaxExpandedDims] = {};
    ShapeOf(ctx, depth, ndims, dims, &own);
    bool same = own == ndims;
    for (int32_t d = 0; d < ndims && same; ++d) same = dims[d] == common[d];
    if (same) continue;
    ArrayOperand a;
    if (ReadArrayOperand(ctx, depth, &a) != kOk) return kWrongType;
    if (int rc = PushExpandedArray(ctx, a, ndims, dims, common); rc != kOk) return rc;
    RollValues(ctx, depth + 1, depth);
    DropValues(ctx, depth + 1, 1);
  }
  return CallFunctionArg(ctx, n, n, nargout < 0 ? -1 : nargout, true);
}

}  // namespace qel
