// Lists, cells and structures: conversions from and to arrays and structure
// building (the field built-ins are in struct_field_builtins.cpp). Records
// are copied as whole blocks; only the splitting of an array makes new
// element values one by one.
#include "lib/core/list_builtins.h"

#include <algorithm>
#include <cstring>

#include "engine/compiler/symbol_pool.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "lib/core/array_planes.h"
#include "lib/core/dimension_split.h"
#include "lib/core/list_records.h"
#include "lib/core/reshape_concat.h"
#include "lib/core/shell_sort.h"
#include "lib/core/sorting.h"

namespace qel {
namespace {

// ---------------------------------------------------------------------------
// Names.

// The name a field gets from a char array (or the key of a named-argument
// marker, returned in markerKey with length 0): 45 for other values, kNullName
// when empty, kNameTooLong above kMaxNameLength bytes, kBadArg
// for a unit above 255, which no byte name can stand for.
[[nodiscard]] int ReadFieldName(const ValueDescriptor* desc, Cell* data, char* buffer,
                                int32_t* length, int32_t* markerKey) {
  *markerKey = 0;
  *length = 0;
  if (IsNamedArgMarker(desc->flags)) {
    *markerKey = desc->extra;
    return kOk;
  }
  // A 1 x n char row, the common name, is read without the general view.
  const auto* header = reinterpret_cast<const int32_t*>(data);
  ArrayPlanes name;
  if (desc->flags == kKindTypedBlock && desc->extra == kClassChar && desc->cells >= ArrayHeaderCells(2) &&
      header[0] == kUint16 && header[1] == 2 && header[2] == 1 && header[3] >= 0 &&
      ElementDataCells(header[3], kUint16) <= desc->cells - ArrayHeaderCells(2)) {
    name.count = header[3];
    name.re = reinterpret_cast<uint8_t*>(data + ArrayHeaderCells(2));
  } else if (!ReadArrayPlanes(desc, data, &name) || name.blockClass != kClassChar) {
    return kWrongType;
  }
  if (name.count == 0) return kNullName;
  if (name.count > kMaxNameLength) return kNameTooLong;
  const uint16_t* units = reinterpret_cast<const uint16_t*>(name.re);
  for (int64_t k = 0; k < name.count; ++k) {
    if (units[k] > 255) return kBadArg;
    buffer[k] = static_cast<char>(units[k]);
  }
  *length = static_cast<int32_t>(name.count);
  return kOk;
}

// The symbol id a field name becomes (entered in the symbol pool); codes
// of ReadFieldName and InternSymbol.
[[nodiscard]] int InternFieldName(EngineContext* ctx, const ValueDescriptor* desc, Cell* data,
                                  int32_t* key) {
  char buffer[kMaxNameLength];
  int32_t length = 0;
  if (int rc = ReadFieldName(desc, data, buffer, &length, key); rc != kOk) return rc;
  if (*key != 0) return kOk;
  return InternSymbol(ctx, buffer, length, kMaxNameLength, key);
}

// ---------------------------------------------------------------------------
// Arrays split into values.

// The record of element k of `a` as a 1 x 1 value of its class; a complex
// double element with a zero imaginary part becomes real.
ArrayRecordLayout ScalarLayout(const ArrayPlanes& a, int64_t k) {
  bool complex = a.im != nullptr;
  if (complex && IsDoublePlanes(a)) {
    double im = 0;
    std::memcpy(&im, a.im + k * 8, 8);
    complex = im != 0.0;
  }
  return LayOutArrayRecord(a, complex, 0, nullptr);
}

// Pushes a plain list of every element of `a` as a 1 x 1 value, in storage
// order. 109, 1, 3.
[[nodiscard]] int PushScalarList(EngineContext* ctx, const ArrayPlanes& a) {
  int64_t total = 0;
  for (int64_t k = 0; k < a.count; ++k) {
    total += kListRecordHeaderCells + int64_t{ScalarLayout(a, k).desc.cells};
  }
  if (total > INT32_MAX) return kObjTooLarge;
  Cell* out = nullptr;
  if (int rc = PushRawValue(ctx, kKindList, total, kListPlain, &out); rc != kOk) return rc;
  int32_t size = a.elementSize;
  for (int64_t k = 0; k < a.count; ++k) {
    ArrayRecordLayout layout = ScalarLayout(a, k);
    uint8_t* re = nullptr;
    uint8_t* im = nullptr;
    WriteArrayRecordHeader(out, layout, &re, &im);
    std::memcpy(re, a.re + k * size, static_cast<size_t>(size));
    if (im != nullptr) std::memcpy(im, a.im + k * size, static_cast<size_t>(size));
    out += kListRecordHeaderCells + layout.desc.cells;
  }
  return kOk;
}

// Pushes a plain list of the pieces of `a`: piece p (in the order of
// `pieces`) is an array of a's class and the shape (pieceNd, pieceDims)
// holding the elements at the piece walk's offset plus the content walk's
// offsets, in storage order. 109, 1, 3.
[[nodiscard]] int PushArrayPieces(EngineContext* ctx, const ArrayPlanes& a, int64_t pieceCount,
                                  StorageOrderWalk pieces, StorageOrderWalk content,
                                  int32_t pieceNd, const int32_t* pieceDims) {
  ArrayRecordLayout layout = LayOutArrayRecord(a, a.im != nullptr, pieceNd, pieceDims);
  if (layout.desc.cells < 0) return kObjTooLarge;
  int64_t total = pieceCount * (kListRecordHeaderCells + int64_t{layout.desc.cells});
  if (total > INT32_MAX) return kObjTooLarge;
  Cell* out = nullptr;
  if (int rc = PushRawValue(ctx, kKindList, total, kListPlain, &out); rc != kOk) return rc;
  int32_t size = a.elementSize;
  for (int64_t p = 0; p < pieceCount; ++p) {
    uint8_t* re = nullptr;
    uint8_t* im = nullptr;
    WriteArrayRecordHeader(out, layout, &re, &im);
    for (int64_t k = 0; k < layout.count; ++k) {
      int64_t source = pieces.offset + content.offset;
      std::memcpy(re + k * size, a.re + source * size, static_cast<size_t>(size));
      if (im != nullptr) std::memcpy(im + k * size, a.im + source * size, static_cast<size_t>(size));
      StepStorageWalk(&content);
    }
    StepStorageWalk(&pieces);
    out += kListRecordHeaderCells + layout.desc.cells;
  }
  return kOk;
}

// ---------------------------------------------------------------------------
// Structures built from records.


}  // namespace

// Pushes a structure (one element) or a structure array (dims, `fields`
// records per element) of `total` record cells, writing the dimension
// record of an array; out receives the place of the first record. A
// structure array of one element is made a structure, the form field access
// works on. 109, 1, 3.
int PushStructShell(EngineContext* ctx, int32_t ndims, const int32_t* dims,
                    int32_t fields, int64_t elements, int64_t recordCells,
                    Cell** out) {
  bool array = elements != 1;
  int32_t values[kMaxDims + 1];
  int32_t m = ndims;
  if (array) {
    std::memcpy(values, dims, static_cast<size_t>(ndims) * sizeof(int32_t));
    while (m > 2 && values[m - 1] == 1) --m;
    if (elements == 0) {
      values[0] = values[1] = 0;
      m = 2;
    }
    values[m++] = fields;
  }
  int64_t total = recordCells + (array ? DimensionRecordCells(m) : 0);
  if (total > INT32_MAX) return kObjTooLarge;
  Cell* data = nullptr;
  if (int rc = PushRawValue(ctx, kKindList, total, array ? kListStructArray : kListStruct, &data);
      rc != kOk) {
    return rc;
  }
  if (array) {
    WriteListDimensionRecord(data, values, m);
    data += DimensionRecordCells(m);
  }
  *out = data;
  return kOk;
}

// ---------------------------------------------------------------------------
// Kinds.

int TestListOrCellKind(EngineContext* ctx, int32_t selector, int32_t nin, int32_t) {
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  bool yes = IsListKind(d->flags) &&
             (d->extra == kListPlain || (selector != 0 && d->extra == kListCell));
  return ReplaceArguments(ctx, nin, 1, PushLogicalScalar(ctx, yes ? 1 : 0));
}

int TestStructKind(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  bool yes = IsListKind(d->flags) && (d->extra == kListStruct || d->extra == kListStructArray);
  return ReplaceArguments(ctx, nin, 1, PushLogicalScalar(ctx, yes ? 1 : 0));
}

// ---------------------------------------------------------------------------
// Arrays and lists.

int SplitArrayIntoList(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin < 1) return kTooFewArgin;
  if (nin > 2) return kTooManyArgin;
  ArrayPlanes a;
  if (!ReadArrayPlanesAt(ctx, nin - 1, &a)) return kWrongTypeRetry;
  int32_t d = 0;
  if (nin == 2) {
    if (int rc = GetIntScalarArg(ctx, 0, false, &d); rc != kOk) return rc;
    if (d < 1) return kBadDim;
  }
  if (a.count == 0) {
    return ReplaceArguments(ctx, nin, 1, PushEmptyList(ctx));
  }
  if (nin == 1) {
    if (int rc = PushScalarList(ctx, a); rc != kOk) return rc;
    DropValues(ctx, 1, nin);
    return kOk;
  }
  int32_t dim = d - 1;
  DimensionSplit split = SplitAlongDimension(a.ndims, a.dims, &dim);
  int64_t strides[kMaxDims];
  StorageStrides(a.ndims, a.dims, strides);
  // Each slice holds the elements with one subscript along d.
  int32_t content[kMaxDims];
  std::memcpy(content, a.dims, static_cast<size_t>(a.ndims) * sizeof(int32_t));
  int32_t sliceNd = a.ndims;
  if (dim < a.ndims) {
    content[dim] = 1;
    if (dim == a.ndims - 1) sliceNd = a.ndims - 1;
  }
  StorageOrderWalk contentWalk;
  StartStorageWalk(&contentWalk, a.ndims, content, strides, 0);
  const int32_t pieceDims[2] = {1, static_cast<int32_t>(split.length)};
  const int64_t pieceStrides[2] = {0, dim < a.ndims ? strides[dim] : 0};
  StorageOrderWalk pieceWalk;
  StartStorageWalk(&pieceWalk, 2, pieceDims, pieceStrides, 0);
  if (int rc = PushArrayPieces(ctx, a, split.length, pieceWalk, contentWalk, sliceNd, content);
      rc != kOk) {
    return rc;
  }
  DropValues(ctx, 1, nin);
  return kOk;
}

int ConvertArrayToCellArray(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin < 1) return kTooFewArgin;
  if (nin > 2) return kTooManyArgin;
  ArrayPlanes a;
  if (!ReadArrayPlanesAt(ctx, nin - 1, &a)) return kWrongTypeRetry;
  if (a.count == 0) {
    return ReplaceArguments(ctx, nin, 1, PushEmptyList(ctx));
  }
  if (nin == 1) {
    if (int rc = PushScalarList(ctx, a); rc != kOk) return rc;
    if (int rc = SetListDims(ctx, a.ndims, a.dims); rc != kOk) {
      DropValues(ctx, 0, 1);
      return rc;
    }
    DropValues(ctx, 1, nin);
    return kOk;
  }
  double* listed = nullptr;
  int32_t listedCount = 0;
  if (GetDoubleArray(ctx, 0, nullptr, nullptr, &listedCount, &listed, nullptr) != kOk) {
    return kWrongTypeRetry;
  }
  // Content: the listed dimensions; cells: the others.
  int32_t content[kMaxDims];
  int32_t cells[kMaxDims];
  for (int32_t i = 0; i < a.ndims; ++i) {
    content[i] = 1;
    cells[i] = a.dims[i];
  }
  for (int32_t k = 0; k < listedCount; ++k) {
    double v = listed[k];
    if (!(v >= 1.0)) return kBadDim;  // NaN too
    if (v >= a.ndims + 1.0) continue;
    int32_t q = static_cast<int32_t>(v) - 1;
    content[q] = a.dims[q];
    cells[q] = 1;
  }
  int64_t strides[kMaxDims];
  StorageStrides(a.ndims, a.dims, strides);
  StorageOrderWalk pieceWalk;
  StartStorageWalk(&pieceWalk, a.ndims, cells, strides, 0);
  StorageOrderWalk contentWalk;
  StartStorageWalk(&contentWalk, a.ndims, content, strides, 0);
  int64_t pieceCount = CountElements(a.ndims, cells);
  if (int rc = PushArrayPieces(ctx, a, pieceCount, pieceWalk, contentWalk, a.ndims, content);
      rc != kOk) {
    return rc;
  }
  if (int rc = SetListDims(ctx, a.ndims, cells); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  DropValues(ctx, 1, nin);
  return kOk;
}

int ConcatenateListToArray(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (int rc = CheckArgTypes(ctx, nin, nullptr); rc != kOk) return rc;
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  // A structure array's records are no sequence of values: its dimension
  // record would pass for the first one.
  if (!IsListKind(d->flags) || d->extra == kListStructArray) return kWrongType;
  // The elements are spread from a copy, so that a failed concatenation
  // leaves the argument as it was.
  if (int rc = CopyValuesToTop(ctx, 0, 1); rc != kOk) return rc;
  int32_t count = 0;
  if (int rc = ExpandTopList(ctx, &count); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  if (count == 0) {
    if (int rc = PushEmptyMatrix(ctx); rc != kOk) return rc;
  } else if (count > 1) {
    if (int rc = ConcatenateValues(ctx, count, 2); rc != kOk) {
      DropValues(ctx, 0, count);
      return rc;
    }
  }
  DropValues(ctx, 1, 1);
  return kOk;
}

int ReplicateList(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (int rc = CheckArgTypes(ctx, nin, "li"); rc != kOk) return rc;
  int32_t n = 0;
  if (int rc = GetIntScalarArg(ctx, 0, false, &n); rc != kOk) return rc;
  if (n <= 0) {
    return ReplaceArguments(ctx, nin, 1, PushEmptyList(ctx));
  }
  int64_t cells = DescriptorAt(ctx, 1)->cells;
  int64_t total = cells * n;
  if (total > INT32_MAX) return kObjTooLarge;
  const Cell* source = DataAt(ctx, 1);
  Cell* out = nullptr;
  if (int rc = PushRawValue(ctx, kKindList, total, kListPlain, &out); rc != kOk) return rc;
  for (int32_t k = 0; k < n; ++k) {
    std::memcpy(out + k * cells, source, static_cast<size_t>(cells) * sizeof(Cell));
  }
  DropValues(ctx, 1, nin);
  return kOk;
}

// ---------------------------------------------------------------------------
// Structures.

int BuildStructFromPairs(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin == 0) return PushEmptyStruct(ctx);
  if (nin == 1) {
    ValueDescriptor* d = DescriptorAt(ctx, 0);
    // A name alone lacks its value.
    if (IsCharArg(ctx, 0)) return kTooFewArgin;
    // A cell array's dimension record would become an unnamed field, and a
    // plain list has no field names at all.
    if (!IsListKind(d->flags) || d->extra == kListPlain || d->extra == kListCell) {
      return kWrongTypeRetry;
    }
    if (d->extra != kListStructArray) d->extra = kListStruct;
    return kOk;
  }
  if (nin % 2 != 0) return kTooFewArgin;
  // The arguments from the deepest: name, value, name, value... Every name
  // is read before anything is made; the names of a few fields are kept
  // for their keys, more are read again.
  constexpr int32_t kKeptNames = 16;
  char names[kKeptNames][kMaxNameLength];
  int32_t lengths[kKeptNames];
  int32_t keys[kKeptNames];
  const int32_t pairs = nin / 2;
  const int64_t first = DataIndexAt(ctx, nin - 1);
  int64_t at = first;
  int64_t total = 0;
  for (int32_t depth = nin - 1; depth >= 0; --depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    if (depth % 2 == 1) {
      const int32_t pair = pairs - 1 - depth / 2;
      char buffer[kMaxNameLength];
      int32_t length = 0;
      int32_t marker = 0;
      if (int rc = ReadFieldName(d, ctx->dataBase + at, pair < kKeptNames ? names[pair] : buffer,
                                 &length, &marker);
          rc != kOk) {
        return rc;
      }
      if (pair < kKeptNames) {
        lengths[pair] = length;
        keys[pair] = marker;
      }
    } else {
      total += kListRecordHeaderCells + int64_t{d->cells};
    }
    at += d->cells;
  }
  if (total > INT32_MAX) return kObjTooLarge;
  Cell* out = nullptr;
  if (int rc = PushRawValue(ctx, kKindList, total, kListStruct, &out); rc != kOk) return rc;
  at = first;
  int32_t key = 0;
  for (int32_t depth = nin; depth >= 1; --depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    Cell* data = ctx->dataBase + at;
    if (depth % 2 == 0) {
      const int32_t pair = pairs - depth / 2;
      int rc = kOk;
      if (pair >= kKeptNames) {
        rc = InternFieldName(ctx, d, data, &key);
      } else if (keys[pair] != 0) {
        key = keys[pair];
      } else {
        rc = InternSymbol(ctx, names[pair], lengths[pair], kMaxNameLength, &key);
      }
      if (rc != kOk) {
        DropValues(ctx, 0, 1);
        return rc;
      }
    } else {
      const ListElementHeader header{d->flags, d->cells, d->extra, key};
      std::memcpy(out, &header, sizeof(header));
      std::memcpy(out + kListRecordHeaderCells, data, static_cast<size_t>(d->cells) * sizeof(Cell));
      out += kListRecordHeaderCells + d->cells;
    }
    at += d->cells;
  }
  DropValues(ctx, 1, nin);
  return kOk;
}

int BuildStructArray(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin == 0) {
    const int32_t empty[2] = {0, 0};
    Cell* out = nullptr;
    return PushStructShell(ctx, 2, empty, 0, 0, 0, &out);
  }
  if (nin % 2 != 0) return kTooFewArgin;
  int32_t pairs = nin / 2;
  for (int32_t depth = 0; depth < nin; depth += 2) {
    const ValueDescriptor* name = DescriptorAt(ctx, depth + 1);
    if (!IsListOrCellArg(ctx, depth) || !(IsCharArg(ctx, depth + 1) || IsNamedArgMarker(name->flags))) {
      return kWrongTypeRetry;
    }
  }
  // Every value has the dimensions of the first.
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {0, 0};
  int32_t elements = 0;
  int64_t recordCells = 0;
  int64_t at = DataIndexAt(ctx, nin - 1);
  for (int32_t depth = nin - 1; depth >= 0; --depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    Cell* data = ctx->dataBase + at;
    at += d->cells;
    if (depth % 2 == 1) continue;
    int32_t n = 0;
    int32_t shape[kMaxDims] = {0, 0};
    int32_t count = 0;
    ListElementHeader* first = nullptr;
    if (int rc = GetListKindDims(d, data, kListModeCell, &n, shape, &count, nullptr, &first);
        rc != kOk) {
      return rc;
    }
    if (n < 2) {
      n = 2;
      shape[0] = count > 0 ? 1 : 0;
    }
    if (depth == nin - 2) {
      ndims = n;
      std::memcpy(dims, shape, sizeof(dims));
      elements = count;
    } else if (n != ndims) {
      return kBadSize;
    } else if (std::memcmp(shape, dims, static_cast<size_t>(n) * sizeof(int32_t)) != 0) {
      return kIncompSize;
    }
    recordCells += d->cells - (AsCell(first) - data);
  }
  Cell* out = nullptr;
  if (int rc = PushStructShell(ctx, ndims, dims, pairs, elements, recordCells, &out); rc != kOk) {
    return rc;
  }
  // Scratch beyond the result: per field its key and the offset of its next
  // element record.
  Cell* scratch = nullptr;
  if (int rc = ReserveScratchCells(ctx, 2 * pairs, &scratch); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  int64_t* cursor = reinterpret_cast<int64_t*>(scratch);
  int32_t* keys = reinterpret_cast<int32_t*>(scratch + pairs);
  at = DataIndexAt(ctx, nin);
  for (int32_t depth = nin, k = 0; depth >= 1; depth -= 2, ++k) {
    const ValueDescriptor* name = DescriptorAt(ctx, depth);
    const ValueDescriptor* value = DescriptorAt(ctx, depth - 1);
    if (int rc = InternFieldName(ctx, name, ctx->dataBase + at, &keys[k]); rc != kOk) {
      DropValues(ctx, 0, 1);
      return rc;
    }
    at += name->cells;
    ListElementHeader* first = nullptr;
    if (int rc = GetListKindDims(value, ctx->dataBase + at, kListModeCell, nullptr, nullptr,
                                 nullptr, nullptr, &first);
        rc != kOk) {
      DropValues(ctx, 0, 1);
      return rc;
    }
    cursor[k] = AsCell(first) - ctx->dataBase;
    at += value->cells;
  }
  for (int32_t e = 0; e < elements; ++e) {
    for (int32_t k = 0; k < pairs; ++k) {
      ListElementHeader* record = AsRecord(ctx->dataBase + cursor[k]);
      out = CopyRecordKeyed(out, record, keys[k]);
      cursor[k] += RecordCells(record);
    }
  }
  DropValues(ctx, 1, nin);
  return kOk;
}

int ConvertStructToCell(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (int rc = CheckArgTypes(ctx, nin, "T"); rc != kOk) return rc;
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {0, 0};
  int32_t elements = 0;
  int32_t fields = 0;
  ListElementHeader* first = nullptr;
  if (int rc = GetListKindDimsArg(ctx, 0, kListModeStruct, &ndims, dims, &elements, &fields, &first);
      rc != kOk) {
    return rc;
  }
  if (DescriptorAt(ctx, 0)->extra == kListStruct) {
    ndims = 2;
    dims[0] = dims[1] = 1;
  }
  int64_t count = int64_t{elements} * fields;
  if (count == 0) {
    return ReplaceArguments(ctx, 1, 1, PushEmptyCellArray(ctx, 0, nullptr));
  }
  // The cell array is fields x d1 x d2 x ...: cell (k, i, j, ...) is field k
  // of element (i, j, ...).
  int32_t cellDims[kMaxDims + 1];
  cellDims[0] = fields;
  std::memcpy(cellDims + 1, dims, static_cast<size_t>(ndims) * sizeof(int32_t));
  int32_t m = ndims + 1;
  while (m > 2 && cellDims[m - 1] == 1) --m;
  if (m > kMaxDims) return kOutOfRangeArg;

  // Record offsets of every field of every element, in element order.
  int32_t offsetDims[2] = {1, static_cast<int32_t>(count)};
  void* scratch = nullptr;
  if (int rc = PushIntegerArray(ctx, 2, offsetDims, 4, false, &scratch); rc != kOk) return rc;
  int32_t* offsets = static_cast<int32_t*>(scratch);
  ListElementHeader* record = first;
  for (int64_t r = 0; r < count; ++r, record = SkipListRecords(record, 1)) {
    offsets[r] = static_cast<int32_t>(AsCell(record) - AsCell(first));
  }
  int64_t recordCells = AsCell(record) - AsCell(first);
  int64_t total = recordCells + DimensionRecordCells(m);
  if (total > INT32_MAX) {
    DropValues(ctx, 0, 1);
    return kObjTooLarge;
  }
  Cell* out = nullptr;
  if (int rc = PushRawValue(ctx, kKindList, total, kListCell, &out); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  WriteListDimensionRecord(out, cellDims, m);
  out += DimensionRecordCells(m);
  // Storage order of the cells: d1 fastest, then the fields, then d2, d3...;
  // element (i, j, rest) lies at ((rest * d1 + i) * d2 + j) in the array.
  int64_t d1 = dims[0];
  int64_t d2 = dims[1];
  int64_t pages = d1 * d2 > 0 ? elements / (d1 * d2) : 0;
  for (int64_t rest = 0; rest < pages; ++rest) {
    for (int64_t j = 0; j < d2; ++j) {
      for (int64_t k = 0; k < fields; ++k) {
        for (int64_t i = 0; i < d1; ++i) {
          int64_t e = (rest * d1 + i) * d2 + j;
          out = CopyRecordKeyed(out, AsRecord(AsCell(first) + offsets[e * fields + k]), 0);
        }
      }
    }
  }
  DropValues(ctx, 1, 2);
  return kOk;
}

int ConvertCellToStruct(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin < 2) return kTooFewArgin;
  if (nin > 3) return kTooManyArgin;
  if (int rc = CheckArgTypes(ctx, nin, "EE[i"); rc != kOk) return rc;
  int32_t d = 1;
  if (nin == 3) {
    if (int rc = GetIntScalarArg(ctx, 0, false, &d); rc != kOk) return rc;
    if (d <= 0) return kBadDim;
  }
  int32_t cDepth = nin - 1;
  int32_t fDepth = nin - 2;
  int32_t names = 0;
  ListElementHeader* name = nullptr;
  if (int rc = GetCellArrayDims(ctx, fDepth, nullptr, nullptr, &names, &name); rc != kOk) return rc;
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {0, 0};
  int32_t count = 0;
  ListElementHeader* first = nullptr;
  if (int rc = GetCellArrayDims(ctx, cDepth, &ndims, dims, &count, &first); rc != kOk) return rc;
  if (ndims < 2) {
    ndims = 2;
    dims[0] = count > 0 ? 1 : 0;
    dims[1] = count;
  }
  int32_t q = d - 1;
  int64_t fieldLength = q < ndims ? dims[q] : 1;
  if (fieldLength != names) return kIncompSize;
  // The structure array has the cell array's other dimensions, in order.
  int64_t cStrides[kMaxDims];
  StorageStrides(ndims, dims, cStrides);
  int32_t sDims[kMaxDims] = {1, 1};
  int64_t sStrides[kMaxDims] = {0, 0};
  int32_t sNd = 0;
  for (int32_t i = 0; i < ndims; ++i) {
    if (i == q) continue;
    sDims[sNd] = dims[i];
    sStrides[sNd] = cStrides[i];
    ++sNd;
  }
  if (sNd < 2) sNd = 2;
  int64_t fieldStride = q < ndims ? cStrides[q] : 0;
  int64_t elements = CountElements(sNd, sDims);

  // Scratch row: the field keys, then the offsets of the cell records.
  int32_t scratchDims[2] = {1, names + count};
  void* scratch = nullptr;
  if (int rc = PushIntegerArray(ctx, 2, scratchDims, 4, false, &scratch); rc != kOk) return rc;
  int32_t* keys = static_cast<int32_t*>(scratch);
  int32_t* offsets = keys + names;
  for (int32_t k = 0; k < names; ++k, name = SkipListRecords(name, 1)) {
    if (int rc = InternFieldName(ctx, reinterpret_cast<const ValueDescriptor*>(name),
                                 ListRecordData(name), &keys[k]);
        rc != kOk) {
      DropValues(ctx, 0, 1);
      return rc;
    }
  }
  ListElementHeader* record = first;
  for (int32_t r = 0; r < count; ++r, record = SkipListRecords(record, 1)) {
    offsets[r] = static_cast<int32_t>(AsCell(record) - AsCell(first));
  }
  int64_t recordCells = AsCell(record) - AsCell(first);
  Cell* out = nullptr;
  if (int rc = PushStructShell(ctx, sNd, sDims, names, elements, recordCells, &out); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  StorageOrderWalk walk;
  StartStorageWalk(&walk, sNd, sDims, sStrides, 0);
  for (int64_t e = 0; e < elements; ++e, StepStorageWalk(&walk)) {
    for (int32_t k = 0; k < names; ++k) {
      int64_t c = walk.offset + k * fieldStride;
      out = CopyRecordKeyed(out, AsRecord(AsCell(first) + offsets[c]), keys[k]);
    }
  }
  DropValues(ctx, 1, nin + 1);
  return kOk;
}

}  // namespace qel
