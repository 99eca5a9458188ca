// Lists, structures, cell arrays and structure arrays on the value stack.
#include "engine/value/list_values.h"

#include <climits>
#include <cstring>

#include "engine/compiler/symbol_pool.h"
#include "engine/value/engine_services.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_util.h"
#include "engine/value/value_stack.h"

namespace qel {

namespace {

inline ListElementHeader* RecordAt(Cell* cell) { return reinterpret_cast<ListElementHeader*>(cell); }
inline Cell* RecordCell(ListElementHeader* record) { return reinterpret_cast<Cell*>(record); }

// Number of whole records in `cells` cells from `data`. A record whose size
// runs past the end ends the count, so a damaged value is never walked
// beyond its own data.
int32_t CountRecords(Cell* data, int64_t cells) {
  int32_t count = 0;
  int64_t at = 0;
  while (at < cells) {
    const ListElementHeader* record = RecordAt(data + at);
    if (record->cells < 0 || at + kListRecordHeaderCells + record->cells > cells) break;
    at += kListRecordHeaderCells + record->cells;
    ++count;
  }
  return count;
}

// The record `skip` records after `record`, or null when the records up to
// `end` run out first.
ListElementHeader* SkipRecords(ListElementHeader* record, const Cell* end, int64_t skip) {
  for (int64_t i = 0; i < skip; ++i) {
    if (RecordCell(record) >= end) return nullptr;
    record = NextListRecord(record);
  }
  return RecordCell(record) < end ? record : nullptr;
}

// Product of dimensions in 64 bits; they are known to be non-negative and at
// most 16, so the product saturates instead of overflowing.
int64_t ProductOfDims(int32_t ndims, const int32_t* dims) {
  int64_t product = 1;
  for (int32_t i = 0; i < ndims; ++i) {
    if (dims[i] == 0) return 0;
    product = product > INT64_MAX / dims[i] ? INT64_MAX : product * dims[i];
  }
  return product;
}

// Drops trailing singleton dimensions, never below 2.
int32_t DropTrailingSingletons(int32_t ndims, const int32_t* dims) {
  while (ndims > 2 && dims[ndims - 1] == 1) --ndims;
  return ndims;
}

// Copies a requested shape into `shape`: one dimension n means n x 1,
// trailing singletons are dropped. kBadSize for a negative dimension.
[[nodiscard]] int NormaliseShape(int32_t ndims, const int32_t* dims, int32_t* shape,
                                 int32_t* shapeDims) {
  for (int32_t i = 0; i < ndims; ++i) {
    if (dims[i] < 0) return kBadSize;
    shape[i] = dims[i];
  }
  if (ndims == 1) shape[1] = 1;
  *shapeDims = DropTrailingSingletons(ndims < 2 ? 2 : ndims, shape);
  return kOk;
}

// Reads the dimension record at the start of a cell array (values are its
// dims, m >= 2) or a structure array (dims then f, m >= 3). False when the
// record is damaged.
bool ReadDimensionRecord(Cell* data, int32_t cells, bool structArray, int32_t* m,
                         const int32_t** values) {
  if (cells < DimensionRecordCells(2)) return false;
  const ListElementHeader* record = RecordAt(data);
  const int32_t* words = reinterpret_cast<const int32_t*>(data + kListRecordHeaderCells);
  int32_t count = words[3];
  int32_t least = structArray ? 3 : 2;
  int32_t most = structArray ? kMaxDims + 1 : kMaxDims;
  if (!IsTypedBlock(record->flags) || words[0] != kInt32 || words[1] != 2 || words[2] != 1 ||
      count < least || count > most ||
      record->cells != DimensionRecordCells(count) - kListRecordHeaderCells ||
      DimensionRecordCells(count) > cells) {
    return false;
  }
  const int32_t* v = words + 4;
  for (int32_t i = 0; i < count; ++i) {
    if (v[i] < 0) return false;
  }
  *m = count;
  *values = v;
  return true;
}

inline void WriteDescriptorOnTop(EngineContext* ctx, int32_t flags, int32_t cells, int32_t extra) {
  int32_t* d = ctx->descBase + ctx->descTop;
  d[0] = flags;
  d[1] = cells;
  d[2] = extra;
  ctx->descTop += kDescriptorWords;
}

// Pushes a value of `cells` uninitialised cells; like every single push it
// keeps one descriptor word and one data cell free. kStackOverflow,
// kDataOverflow.
[[nodiscard]] int PushValue(EngineContext* ctx, int32_t flags, int64_t cells, int32_t extra,
                            Cell** data) {
  if (static_cast<int64_t>(ctx->descTop) + kDescriptorWords >= ctx->descCapacity) {
    return kStackOverflow;
  }
  if (cells > 0 && static_cast<int64_t>(ctx->dataUsed) + cells >= ctx->dataCapacity) {
    return kDataOverflow;
  }
  return PushRawValue(ctx, flags, cells, extra, data);
}

// Pushes a value with a copy of `cells` cells from `source` (data below the
// top, which the push does not move).
[[nodiscard]] int PushCopy(EngineContext* ctx, int32_t flags, int32_t cells, int32_t extra,
                           const Cell* source) {
  Cell* destination = nullptr;
  if (int rc = PushValue(ctx, flags, cells, extra, &destination); rc != kOk) return rc;
  std::memcpy(destination, source, static_cast<size_t>(cells) * sizeof(Cell));
  return kOk;
}

[[nodiscard]] int PushRecordCopy(EngineContext* ctx, ListElementHeader* record) {
  return PushCopy(ctx, record->flags, record->cells, record->extra, ListRecordData(record));
}

// The record keyed `key` among `fields` records from `record`, or null.
ListElementHeader* FindKeyedRecord(ListElementHeader* record, const Cell* end, int64_t fields,
                                   int32_t key) {
  for (int64_t i = 0; i < fields && RecordCell(record) < end; ++i) {
    if (record->key == key) return record;
    record = NextListRecord(record);
  }
  return nullptr;
}

// Packs the top n values into records keyed `key`: on a new list of kind
// `kind`, or with `append` at the end of the list kind below them. With
// `held` the headers' room was held back by the caller and is not asked for.
[[nodiscard]] int PackTopValues(EngineContext* ctx, int32_t n, bool append, int32_t kind,
                                int32_t key, bool held = false) {
  if (append && !IsListKind(DescriptorAt(ctx, n)->flags)) {
    DropValues(ctx, 0, n);
    return kBadArg;
  }
  if (n == 0) return append ? kOk : PushValue(ctx, kKindList, 0, kind, nullptr);
  if (static_cast<int64_t>(ctx->dataUsed) + 2 * static_cast<int64_t>(n) > ctx->dataCapacity ||
      (!held && RequestRefused(ctx, 2 * static_cast<int64_t>(n), 0))) {
    return kDataOverflow;
  }
  // From the top value down, each value's data move up to leave room for the
  // record headers of it and every value below it; the deepest moves by two.
  Cell* base = ctx->dataBase;
  int64_t end = ctx->dataUsed;
  int64_t total = 0;
  for (int32_t k = 0; k < n; ++k) {
    const ValueDescriptor* d = DescriptorAt(ctx, k);
    int64_t start = end - d->cells;
    int64_t shift = 2 * static_cast<int64_t>(n - k);
    std::memmove(base + start + shift, base + start, static_cast<size_t>(d->cells) * sizeof(Cell));
    ListElementHeader* record = RecordAt(base + start + shift - kListRecordHeaderCells);
    int32_t flags = d->flags;
    int32_t cells = d->cells;
    int32_t extra = d->extra;
    record->flags = flags;
    record->cells = cells;
    record->extra = extra;
    record->key = key;
    total += kListRecordHeaderCells + static_cast<int64_t>(cells);
    end = start;
  }
  ctx->descTop -= kDescriptorWords * n;
  ctx->dataUsed += 2 * n;
  if (append) {
    DescriptorAt(ctx, 0)->cells += static_cast<int32_t>(total);
  } else {
    WriteDescriptorOnTop(ctx, kKindList, static_cast<int32_t>(total), kind);
  }
  return kOk;
}

// Removes the first `recordCells` cells of the top value's data (its
// dimension record), moving the element records down.
void RemoveLeadingCells(EngineContext* ctx, int32_t recordCells) {
  ValueDescriptor* d = DescriptorAt(ctx, 0);
  Cell* data = DataAt(ctx, 0);
  std::memmove(data, data + recordCells,
               static_cast<size_t>(d->cells - recordCells) * sizeof(Cell));
  d->cells -= recordCells;
  ctx->dataUsed -= recordCells;
}

// Writes a typed-block header {type, ndims, dims, padding}.
void WriteArrayHeader(Cell* at, int32_t type, int32_t ndims, const int32_t* dims) {
  int32_t* words = reinterpret_cast<int32_t*>(at);
  words[0] = type;
  words[1] = ndims;
  std::memcpy(words + 2, dims, static_cast<size_t>(ndims) * sizeof(int32_t));
  if (ndims % 2 != 0) words[2 + ndims] = 0;
}

inline int32_t WithKind(int32_t flags, int32_t kind) { return (flags & ~kKindMask) | kind; }

}  // namespace

void WriteListDimensionRecord(Cell* at, const int32_t* values, int32_t m) {
  const ListElementHeader header{kKindTypedBlock, DimensionRecordCells(m) - kListRecordHeaderCells,
                                 kClassNumeric, 0};
  std::memcpy(at, &header, sizeof(header));
  int32_t* words = reinterpret_cast<int32_t*>(at + kListRecordHeaderCells);
  const int32_t blockHeader[4] = {kInt32, 2, 1, m};
  std::memcpy(words, blockHeader, sizeof(blockHeader));
  std::memmove(words + 4, values, static_cast<size_t>(m) * sizeof(int32_t));
  if (m % 2 != 0) words[4 + m] = 0;
}

int PackValuesIntoList(EngineContext* ctx, int32_t n, bool append, const char* name,
                       int32_t nameLength) {
  if (n < 0) return kBadArg;
  int32_t key = 0;
  if (name != nullptr) {
    int32_t length = nameLength < 0 ? TextLength(name) : nameLength;
    if (length > 0) {
      if (int rc = InternSymbol(ctx, name, length, kMaxNameLength, &key); rc != kOk) return rc;
    }
  }
  return PackTopValues(ctx, n, append, name != nullptr ? kListStruct : kListPlain, key);
}

int PackValuesIntoHeldRoom(EngineContext* ctx, int32_t n) {
  if (n < 0) return kBadArg;
  return PackTopValues(ctx, n, false, kListPlain, 0, true);
}

int PushEmptyList(EngineContext* ctx) { return PushValue(ctx, kKindList, 0, kListPlain, nullptr); }

int PushEmptyStruct(EngineContext* ctx) {
  return PushValue(ctx, kKindList, 0, kListStruct, nullptr);
}

int AppendStructField(EngineContext* ctx, int32_t key) {
  return PackTopValues(ctx, 1, true, kListStruct, key);
}

int PushEmptyCellArray(EngineContext* ctx, int32_t ndims, const int32_t* dims) {
  if (ndims > kMaxDims) return kOutOfRangeArg;
  int32_t shape[kMaxDims] = {0, 0};
  int32_t m = 2;
  int64_t count = 0;
  if (dims != nullptr && ndims >= 1) {
    for (int32_t i = 0; i < ndims; ++i) shape[i] = dims[i] < 0 ? 0 : dims[i];
    if (ndims == 1) {
      shape[1] = shape[0];
      m = 2;
    } else {
      m = DropTrailingSingletons(ndims, shape);
    }
    count = ProductOfDims(m, shape);
    if (count == 0) {
      shape[0] = shape[1] = 0;
      m = 2;
    }
  }
  // Every element is an empty record of two cells; the total is a cell count.
  int64_t cells = DimensionRecordCells(m) + 2 * count;
  if (count > INT32_MAX || cells > INT32_MAX) return kObjTooLarge;
  Cell* data = nullptr;
  if (int rc = PushValue(ctx, kKindList, cells, kListCell, &data); rc != kOk) return rc;
  WriteListDimensionRecord(data, shape, m);
  // An empty matrix record {0, 0, 0, 0} is all zero bytes.
  std::memset(data + DimensionRecordCells(m), 0, static_cast<size_t>(2 * count) * sizeof(Cell));
  return kOk;
}

int SetListDims(EngineContext* ctx, int32_t ndims, const int32_t* dims) {
  if (ndims > kMaxDims) return kOutOfRangeArg;
  ValueDescriptor* d = DescriptorAt(ctx, 0);
  Cell* data = DataAt(ctx, 0);
  int32_t count = 0;
  int32_t fields = 0;
  ListElementHeader* first = nullptr;
  if (int rc = GetListKindDims(d, data, kListModeAny, nullptr, nullptr, &count, &fields, &first);
      rc != kOk) {
    return rc;
  }
  int32_t kind = d->extra;
  bool isStruct = kind == kListStruct || kind == kListStructArray;
  int32_t oldRecordCells = static_cast<int32_t>(RecordCell(first) - data);

  if (dims == nullptr || ndims <= 0) {
    if (oldRecordCells == 0) return kOk;  // a list or structure has nothing to remove
    // A structure array stands for a structure only while it has one element.
    if (kind == kListStructArray && count != 1) return kBadSize;
    RemoveLeadingCells(ctx, oldRecordCells);
    DescriptorAt(ctx, 0)->extra = isStruct ? kListStruct : kListPlain;
    return kOk;
  }

  int32_t values[kMaxDims + 1];
  int32_t m = 0;
  if (int rc = NormaliseShape(ndims, dims, values, &m); rc != kOk) return rc;
  int64_t total = ProductOfDims(m, values);
  if (total > INT32_MAX) return kObjTooLarge;
  // Walks over the elements trust the dimensions, so they must hold exactly
  // the value's elements. Structures without fields have no records to walk
  // and take any shape.
  if (total != count && !(isStruct && fields == 0)) return kBadSize;
  if (isStruct) values[m++] = fields;

  int32_t newRecordCells = DimensionRecordCells(m);
  int32_t delta = newRecordCells - oldRecordCells;
  if (delta > 0 && static_cast<int64_t>(ctx->dataUsed) + delta > ctx->dataCapacity) {
    return kDataOverflow;
  }
  std::memmove(data + newRecordCells, data + oldRecordCells,
               static_cast<size_t>(d->cells - oldRecordCells) * sizeof(Cell));
  WriteListDimensionRecord(data, values, m);
  d->cells += delta;
  d->extra = isStruct ? kListStructArray : kListCell;
  ctx->dataUsed += delta;
  return kOk;
}

int ReshapeTopValue(EngineContext* ctx, int32_t ndims, const int32_t* dims) {
  ValueDescriptor* d = DescriptorAt(ctx, 0);
  if (IsListKind(d->flags)) return SetListDims(ctx, ndims, dims);
  if (ndims > kMaxDims) return kOutOfRangeArg;
  int32_t count = 0;
  if (int rc = GetArgDims(ctx, 0, nullptr, nullptr, &count); rc != kOk) return rc;
  int32_t shape[kMaxDims] = {count, 1};
  int32_t nd = 2;
  if (dims != nullptr && ndims > 0) {
    if (int rc = NormaliseShape(ndims, dims, shape, &nd); rc != kOk) return rc;
    if (ProductOfDims(nd, shape) != count) return kBadSize;
  }
  Cell* data = DataAt(ctx, 0);

  if (IsPlainMatrix(d->flags)) {
    bool complex = IsComplexPlain(d->flags);
    if (count == 0) {
      // Every empty plain matrix is 0 x 0.
      d->flags = WithKind(d->flags, 0);
      d->extra = 0;
      return kOk;
    }
    if (nd <= 2) {
      d->extra = shape[1];
      return kOk;  // same cells in the same order
    }
    int32_t headerCells = ArrayHeaderCells(nd);
    if (static_cast<int64_t>(ctx->dataUsed) + headerCells > ctx->dataCapacity) return kDataOverflow;
    std::memmove(data + headerCells, data, static_cast<size_t>(d->cells) * sizeof(Cell));
    WriteArrayHeader(data, complex ? kDoubleComplex : kDouble, nd, shape);
    d->flags = WithKind(d->flags, kKindTypedBlock);
    d->cells += headerCells;
    d->extra = kClassNumeric;
    ctx->dataUsed += headerCells;
    return kOk;
  }

  // A class 3, 4 or 5 block (GetArgDims refuses every other typed block).
  const int32_t* header = reinterpret_cast<const int32_t*>(data);
  int32_t type = header[0];
  int32_t oldHeaderCells = ArrayHeaderCells(header[1]);
  bool isDouble = d->extra == kClassNumeric && (type == kDouble || type == kDoubleComplex);
  if (isDouble && (nd <= 2 || count == 0)) {
    // A double array of at most two dimensions takes the plain form.
    bool complex = type == kDoubleComplex && count > 0;
    int32_t elementCells = complex ? 2 * count : count;
    std::memmove(data, data + oldHeaderCells, static_cast<size_t>(elementCells) * sizeof(Cell));
    ctx->dataUsed -= d->cells - elementCells;
    d->flags = WithKind(d->flags, complex ? kKindComplex : 0);
    d->cells = elementCells;
    d->extra = count > 0 ? shape[1] : 0;
    return kOk;
  }
  int32_t newHeaderCells = ArrayHeaderCells(nd);
  int32_t delta = newHeaderCells - oldHeaderCells;
  if (delta > 0 && static_cast<int64_t>(ctx->dataUsed) + delta > ctx->dataCapacity) {
    return kDataOverflow;
  }
  std::memmove(data + newHeaderCells, data + oldHeaderCells,
               static_cast<size_t>(d->cells - oldHeaderCells) * sizeof(Cell));
  WriteArrayHeader(data, type, nd, shape);
  d->cells += delta;
  ctx->dataUsed += delta;
  return kOk;
}

int ListOfStructsToStructArray(EngineContext* ctx) {
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  if (!IsListOrCellArg(ctx, 0)) return kWrongType;
  Cell* data = DataAt(ctx, 0);
  int32_t count = 0;
  ListElementHeader* record = nullptr;
  if (int rc = GetListKindDims(d, data, kListModeCell, nullptr, nullptr, &count, nullptr, &record);
      rc != kOk) {
    return rc;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!IsListKind(record->flags) || record->extra != kListStruct) return kWrongType;
    record = NextListRecord(record);
  }
  if (count == 0) {
    return ReplaceArguments(ctx, 1, 1, PushEmptyStruct(ctx));
  }
  int32_t pushed = 0;
  if (int rc = ExpandTopList(ctx, &pushed); rc != kOk) return rc;
  if (ctx->services == nullptr || ctx->services->concatenateValues == nullptr) return kNotSupported;
  return ctx->services->concatenateValues(ctx, pushed, 1);
}

int GetListElements(EngineContext* ctx, int32_t depth, int32_t* count, ListElementHeader** first) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  if (!IsListKind(d->flags)) return kWrongType;
  Cell* data = DataAt(ctx, depth);
  if (count != nullptr) *count = CountRecords(data, d->cells);
  if (first != nullptr) *first = RecordAt(data);
  return kOk;
}

int GetListKindDims(const ValueDescriptor* desc, Cell* data, char mode, int32_t* ndims,
                    int32_t* dims, int32_t* count, int32_t* fieldsPerElement,
                    ListElementHeader** first) {
  if (!IsListKind(desc->flags)) return kWrongType;
  int32_t kind = desc->extra;
  if (kind < kListPlain || kind > kListStructArray) return kWrongType;
  bool isStruct = kind == kListStruct || kind == kListStructArray;
  if ((mode == kListModeStruct && !isStruct) || (mode == kListModeCell && isStruct)) {
    return kWrongType;
  }
  if (kind == kListPlain || kind == kListStruct) {
    const int32_t records = CountRecords(data, desc->cells);
    if (ndims != nullptr) *ndims = 1;
    if (dims != nullptr) {
      dims[0] = kind == kListPlain && records == 0 ? 0 : 1;
      dims[1] = kind == kListPlain ? records : 1;
    }
    if (count != nullptr) *count = kind == kListPlain ? records : 1;
    if (fieldsPerElement != nullptr) *fieldsPerElement = kind == kListPlain ? -1 : records;
    if (first != nullptr) *first = RecordAt(data);
    return kOk;
  }
  int32_t m = 0;
  const int32_t* values = nullptr;
  if (!ReadDimensionRecord(data, desc->cells, kind == kListStructArray, &m, &values)) {
    return kWrongType;
  }
  int32_t shapeDims = kind == kListStructArray ? m - 1 : m;
  // The shape tells the element count: the records after the shape are not
  // walked, so that reaching one element of a large array stays cheap.
  const int64_t product = ProductOfDims(shapeDims, values);
  const int32_t elements = product > INT32_MAX ? INT32_MAX : static_cast<int32_t>(product);
  const int32_t fields = kind == kListStructArray ? values[m - 1] : -1;
  // Every element record has at least its header: a shape that asks for
  // more records than the cells could hold is damaged.
  for (int32_t i = 0; i < shapeDims; ++i) {
    if (values[i] < 0) return kWrongType;
  }
  const int64_t perElement = fields < 0 ? 1 : fields;
  const int64_t slots = (desc->cells - DimensionRecordCells(m)) / kListRecordHeaderCells;
  if (fields < -1 || (perElement > 0 && product > slots / perElement)) return kWrongType;
  if (ndims != nullptr) *ndims = shapeDims;
  if (dims != nullptr) std::memcpy(dims, values, static_cast<size_t>(shapeDims) * sizeof(int32_t));
  if (count != nullptr) *count = elements;
  if (fieldsPerElement != nullptr) *fieldsPerElement = fields;
  if (first != nullptr) *first = RecordAt(data + DimensionRecordCells(m));
  return kOk;
}

int GetListKindDimsArg(EngineContext* ctx, int32_t depth, char mode, int32_t* ndims,
                       int32_t* dims, int32_t* count, int32_t* fieldsPerElement,
                       ListElementHeader** first) {
  return GetListKindDims(DescriptorAt(ctx, depth), DataAt(ctx, depth), mode, ndims, dims, count,
                         fieldsPerElement, first);
}

int GetCellArrayDims(EngineContext* ctx, int32_t depth, int32_t* ndims, int32_t* dims,
                     int32_t* count, ListElementHeader** first) {
  return GetListKindDimsArg(ctx, depth, kListModeCell, ndims, dims, count, nullptr, first);
}

bool IsListOrCellArg(EngineContext* ctx, int32_t depth) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  return IsListKind(d->flags) && (d->extra == kListPlain || d->extra == kListCell);
}

bool IsStructArg(EngineContext* ctx, int32_t depth) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  return IsListKind(d->flags) && (d->extra == kListStruct || d->extra == kListStructArray);
}

bool IsObjectArg(EngineContext* ctx, int32_t depth) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  return IsListKind(d->flags) && (d->extra < kListPlain || d->extra > kListSequence);
}

int GetStructFieldName(EngineContext* ctx, int32_t depth, int32_t n, const char** name,
                       int32_t* length) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  if (!IsListKind(d->flags) || d->extra == kListPlain || d->extra == kListCell) return kWrongType;
  Cell* data = DataAt(ctx, depth);
  ListElementHeader* record = RecordAt(data);
  int32_t fields = 0;
  if (d->extra == kListStructArray) {
    if (int rc = GetListKindDims(d, data, kListModeStruct, nullptr, nullptr, nullptr, &fields,
                                 &record);
        rc != kOk) {
      return rc;
    }
  } else {
    fields = CountRecords(data, d->cells);
  }
  if (n < 1 || n > fields) return kIndexOutOfRange;
  record = SkipRecords(record, data + d->cells, n - 1);
  if (record == nullptr) return kIndexOutOfRange;
  if (record->key == 0) {
    if (name != nullptr) *name = nullptr;
    if (length != nullptr) *length = 0;
    return kOk;
  }
  return GetSymbolText(ctx, record->key, name, length);
}

namespace {

// Where element n (1-based) of the list-kind value at `depth` lies: the
// cells a pushed copy holds and their first cell, and whether the copy is
// a structure (a structure, or an element of a structure array) rather
// than a record's own value (*record then set).
struct ListElementPlace {
  bool structure = false;
  int64_t cells = 0;
  Cell* start = nullptr;
  ListElementHeader* record = nullptr;
};

[[nodiscard]] int LocateListElement(EngineContext* ctx, int32_t depth, int32_t n,
                                    ListElementPlace* place) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  Cell* data = DataAt(ctx, depth);
  int32_t count = 0;
  int32_t fields = 0;
  ListElementHeader* first = nullptr;
  if (int rc = GetListKindDims(d, data, kListModeAny, nullptr, nullptr, &count, &fields, &first);
      rc != kOk) {
    return rc;
  }
  if (n < 1 || n > count) return kIndexOutOfRange;
  const Cell* end = data + d->cells;
  switch (d->extra) {
    case kListStruct:
      *place = ListElementPlace{true, d->cells, data, nullptr};
      return kOk;
    case kListStructArray: {
      ListElementHeader* start = first;
      if (fields > 0) {
        start = SkipRecords(first, end, static_cast<int64_t>(n - 1) * fields);
        if (start == nullptr) return kIndexOutOfRange;
      }
      ListElementHeader* stop = start;
      for (int32_t i = 0; i < fields; ++i) {
        if (RecordCell(stop) >= end) return kIndexOutOfRange;
        stop = NextListRecord(stop);
      }
      *place = ListElementPlace{true, RecordCell(stop) - RecordCell(start), RecordCell(start), nullptr};
      return kOk;
    }
    default: {
      ListElementHeader* record = SkipRecords(first, end, n - 1);
      if (record == nullptr) return kIndexOutOfRange;
      *place = ListElementPlace{false, record->cells, nullptr, record};
      return kOk;
    }
  }
}

}  // namespace

int PushListElement(EngineContext* ctx, int32_t depth, int32_t n) {
  ListElementPlace place;
  if (int rc = LocateListElement(ctx, depth, n, &place); rc != kOk) return rc;
  if (!place.structure) return PushRecordCopy(ctx, place.record);
  return PushCopy(ctx, kKindList, static_cast<int32_t>(place.cells), kListStruct, place.start);
}

int ListElementCells(EngineContext* ctx, int32_t depth, int32_t n, int64_t* cells) {
  ListElementPlace place;
  if (int rc = LocateListElement(ctx, depth, n, &place); rc != kOk) return rc;
  *cells = place.cells;
  return kOk;
}

int PushStructFieldByName(EngineContext* ctx, int32_t depth, const char* name, int32_t length) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  if (!IsListKind(d->flags) || d->extra != kListStruct) return kWrongType;
  if (length < 0) length = TextLength(name);
  int32_t key = FindSymbol(ctx, name, length);
  if (key == 0) return kUndefField;
  Cell* data = DataAt(ctx, depth);
  ListElementHeader* record = FindKeyedRecord(RecordAt(data), data + d->cells, INT64_MAX, key);
  if (record == nullptr) return kUndefField;
  return PushRecordCopy(ctx, record);
}

int PushStructArrayField(EngineContext* ctx, int32_t depth, int32_t n, const char* name,
                         int32_t length) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  Cell* data = DataAt(ctx, depth);
  int32_t count = 0;
  int32_t fields = 0;
  ListElementHeader* first = nullptr;
  if (int rc = GetListKindDims(d, data, kListModeStruct, nullptr, nullptr, &count, &fields, &first);
      rc != kOk) {
    return rc;
  }
  if (n < 1 || n > count) return kIndexOutOfRange;
  if (length < 0) length = TextLength(name);
  int32_t key = FindSymbol(ctx, name, length);
  if (key == 0) return kUndefField;
  const Cell* end = data + d->cells;
  ListElementHeader* start = first;
  if (d->extra == kListStructArray && fields > 0) {
    start = SkipRecords(first, end, static_cast<int64_t>(n - 1) * fields);
    if (start == nullptr) return kIndexOutOfRange;
  }
  ListElementHeader* record = FindKeyedRecord(start, end, fields, key);
  if (record == nullptr) return kUndefField;
  return PushRecordCopy(ctx, record);
}

namespace {

// The elements of the top list kind: where its data start, how many values
// they make, and whether a cell array's dimension record comes first.
struct TopListElements {
  int32_t start;
  int32_t values;
  bool skipDimensionRecord;
};

TopListElements ReadTopListElements(const EngineContext* ctx) {
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  const int32_t start = ctx->dataUsed - d->cells;
  const int32_t records = CountRecords(ctx->dataBase + start, d->cells);
  const bool skipDimensionRecord = d->extra == kListCell && records > 0;
  return TopListElements{start, records - (skipDimensionRecord ? 1 : 0), skipDimensionRecord};
}

}  // namespace

int ExpandTopList(EngineContext* ctx, int32_t* count) {
  if (!IsListKind(DescriptorAt(ctx, 0)->flags)) return kWrongType;
  const int32_t values = ReadTopListElements(ctx).values;
  // The list's own descriptor is reused by the first element.
  if (values > 1 && (static_cast<int64_t>(ctx->descTop) + 3 * static_cast<int64_t>(values - 1) >=
                         ctx->descCapacity ||
                     RequestRefused(ctx, 0, 3 * static_cast<int64_t>(values - 1)))) {
    return kStackOverflow;
  }
  const int32_t pushed = ExpandTopListInRoom(ctx);
  if (count != nullptr) *count = pushed;
  return kOk;
}

int32_t ExpandTopListInRoom(EngineContext* ctx) {
  const auto [start, values, skipDimensionRecord] = ReadTopListElements(ctx);
  Cell* base = ctx->dataBase;
  ctx->descTop -= kDescriptorWords;
  ctx->dataUsed = start;
  Cell* at = base + start;
  if (skipDimensionRecord) at = RecordCell(NextListRecord(RecordAt(at)));
  // Each element's data move down over the record headers before it; the
  // destination always ends below the next record's header.
  for (int32_t i = 0; i < values; ++i) {
    ListElementHeader* record = RecordAt(at);
    int32_t flags = record->flags;
    int32_t elementCells = record->cells;
    int32_t extra = record->extra;
    std::memmove(base + ctx->dataUsed, at + kListRecordHeaderCells,
                 static_cast<size_t>(elementCells) * sizeof(Cell));
    ctx->dataUsed += elementCells;
    WriteDescriptorOnTop(ctx, flags, elementCells, extra);
    at += kListRecordHeaderCells + elementCells;
  }
  return values;
}

}  // namespace qel
