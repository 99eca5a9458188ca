// The field built-ins of structures: a field fetched, stored, tested,
// removed, listed and put in order (sortfields). Fields are records keyed
// by their name's symbol id; a store copies the structure's records whole
// around the one it replaces.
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

// Longest name looked up as a field: the symbol pool holds no longer one.
inline constexpr int32_t kMaxLookupName = 255;

// The first position of the ascending keys[0..n) whose key is not below
// `key` (n when there is none).
inline int32_t FirstKeyNotBelow(const int32_t* keys, int32_t n, int32_t key) {
  return static_cast<int32_t>(std::lower_bound(keys, keys + n, key) - keys);
}

// The symbol id of the name in a char array, 0 when no field can have it (a
// name never entered, too long, or with a unit above 255). False when the
// value is no char array.
bool LookUpFieldKey(EngineContext* ctx, const ArrayPlanes& name, int32_t* key) {
  *key = 0;
  if (name.blockClass != kClassChar) return false;
  if (name.count == 0 || name.count > kMaxLookupName) return true;
  char buffer[kMaxLookupName];
  const uint16_t* units = reinterpret_cast<const uint16_t*>(name.re);
  for (int64_t k = 0; k < name.count; ++k) {
    if (units[k] > 255) return true;
    buffer[k] = static_cast<char>(units[k]);
  }
  *key = FindSymbol(ctx, buffer, static_cast<int32_t>(name.count));
  return true;
}

// The first record keyed `key` among `count` records, or null.
ListElementHeader* FindKeyedRecord(ListElementHeader* record, int32_t count, int32_t key) {
  if (key == 0) return nullptr;
  for (int32_t i = 0; i < count; ++i, record = SkipListRecords(record, 1)) {
    if (record->key == key) return record;
  }
  return nullptr;
}

// Data-stack cells from the first record of a value to its end.
int64_t CellsFrom(EngineContext* ctx, int32_t depth, ListElementHeader* first) {
  return DescriptorAt(ctx, depth)->cells - (AsCell(first) - DataAt(ctx, depth));
}

// The first record and field count of a structure (the fields of its
// element) or structure array (those of its first element; elements 0 when
// it has none). 45 for other values.
[[nodiscard]] int ReadStructFields(EngineContext* ctx, int32_t depth, int32_t* elements,
                                   int32_t* fields, ListElementHeader** first) {
  return GetListKindDimsArg(ctx, depth, kListModeStruct, nullptr, nullptr, elements, fields, first);
}

// The record of the field that the char array on top names in the
// structure below it, null when it has no such field. 46 when the name is
// no char array, 45 when the value below is no structure.
[[nodiscard]] int FindNamedFieldRecord(EngineContext* ctx, ListElementHeader** record) {
  ArrayPlanes name;
  int32_t key = 0;
  if (!ReadArrayPlanesAt(ctx, 0, &name) || !LookUpFieldKey(ctx, name, &key)) {
    return kWrongTypeRetry;
  }
  int32_t fields = 0;
  ListElementHeader* first = nullptr;
  if (int rc = ReadStructFields(ctx, 1, nullptr, &fields, &first); rc != kOk) return rc;
  *record = FindKeyedRecord(first, fields, key);
  return kOk;
}

}  // namespace

// ---------------------------------------------------------------------------
// Field access.

int FetchStructField(EngineContext* ctx) {
  if (int rc = CheckArgTypes(ctx, 2, "tS"); rc != kOk) return rc;
  ListElementHeader* record = nullptr;
  if (int rc = FindNamedFieldRecord(ctx, &record); rc != kOk) return rc;
  if (record == nullptr) return kUndefField;
  Cell* out = nullptr;
  if (int rc = PushRawValue(ctx, record->flags, record->cells, record->extra, &out); rc != kOk) {
    return rc;
  }
  std::memcpy(out, ListRecordData(record), static_cast<size_t>(record->cells) * sizeof(Cell));
  DropValues(ctx, 1, 2);
  return kOk;
}

int StoreStructField(EngineContext* ctx) {
  if (int rc = CheckArgTypes(ctx, 3, "tS?"); rc != kOk) return rc;
  int32_t count = 0;
  if (GetIntBlock(ctx, 1, nullptr, nullptr, &count, nullptr, nullptr, nullptr) != kOk) {
    return kWrongTypeRetry;
  }
  if (count == 0) return kNullName;
  if (count > kMaxNameLength) return kNameTooLong;
  char buffer[kMaxNameLength];
  int32_t length = 0;
  if (int rc = GetNameStringArgToBuffer(ctx, 1, buffer, kMaxNameLength, &length); rc != kOk) {
    return rc;
  }
  int32_t key = 0;
  if (int rc = InternSymbol(ctx, buffer, length, kMaxNameLength, &key); rc != kOk) return rc;

  int32_t fields = 0;
  ListElementHeader* first = nullptr;
  if (int rc = ReadStructFields(ctx, 2, nullptr, &fields, &first); rc != kOk) return rc;
  const ValueDescriptor value = *DescriptorAt(ctx, 0);
  Cell* valueData = DataAt(ctx, 0);
  ListElementHeader* old = FindKeyedRecord(first, fields, key);
  int64_t structCells = DescriptorAt(ctx, 2)->cells;
  int64_t total = structCells + int64_t{value.cells} +
                  (old != nullptr ? -int64_t{old->cells} : kListRecordHeaderCells);
  if (total > INT32_MAX) return kObjTooLarge;
  Cell* out = nullptr;
  if (int rc = PushRawValue(ctx, kKindList, total, kListStruct, &out); rc != kOk) return rc;
  Cell* start = AsCell(first);
  Cell* split = old != nullptr ? AsCell(old) : start + structCells;
  std::memcpy(out, start, static_cast<size_t>(split - start) * sizeof(Cell));
  out += split - start;
  const ListElementHeader header{value.flags, value.cells, value.extra, key};
  std::memcpy(out, &header, sizeof(header));
  out += kListRecordHeaderCells;
  std::memcpy(out, valueData, static_cast<size_t>(value.cells) * sizeof(Cell));
  out += value.cells;
  if (old != nullptr) {
    Cell* after = AsCell(SkipListRecords(old, 1));
    std::memcpy(out, after, static_cast<size_t>(start + structCells - after) * sizeof(Cell));
  }
  DropValues(ctx, 1, 3);
  return kOk;
}

int FetchStructFieldHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return FetchStructField(ctx);
}

int StoreStructFieldHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return StoreStructField(ctx);
}

int TestFieldPresence(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (int rc = CheckArgTypes(ctx, nin, "tS"); rc != kOk) return rc;
  ListElementHeader* record = nullptr;
  if (int rc = FindNamedFieldRecord(ctx, &record); rc != kOk) return rc;
  bool present = record != nullptr;
  return ReplaceArguments(ctx, 2, 1, PushLogicalScalar(ctx, present ? 1 : 0));
}

int RemoveStructField(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (int rc = CheckArgTypes(ctx, nin, "T?"); rc != kOk) return rc;
  // The keys of the names, sorted so that each record is tested in log time.
  int32_t names = 1;
  ListElementHeader* nameRecord = nullptr;
  bool nameList = IsListOrCellArg(ctx, 0);
  if (nameList) {
    if (int rc = GetCellArrayDims(ctx, 0, nullptr, nullptr, &names, &nameRecord); rc != kOk) {
      return rc;
    }
  }
  int32_t rowDims[2] = {1, names};
  void* row = nullptr;
  if (int rc = PushIntegerArray(ctx, 2, rowDims, 4, false, &row); rc != kOk) return rc;
  int32_t* keys = static_cast<int32_t*>(row);
  for (int32_t i = 0; i < names; ++i) {
    ArrayPlanes name;
    bool isText = nameList ? ReadRecordPlanes(nameRecord, &name) : ReadArrayPlanesAt(ctx, 1, &name);
    if (!isText || !LookUpFieldKey(ctx, name, &keys[i])) {
      DropValues(ctx, 0, 1);
      return kWrongType;
    }
    if (nameList) nameRecord = SkipListRecords(nameRecord, 1);
  }
  ShellSortInts(keys, names);
  auto removed = [&](int32_t key) {
    const int32_t lo = FirstKeyNotBelow(keys, names, key);
    return key != 0 && lo < names && keys[lo] == key;
  };

  int32_t ndims = 0;
  int32_t dims[kMaxDims + 1] = {0, 0};
  int32_t elements = 0;
  int32_t fields = 0;
  ListElementHeader* first = nullptr;
  if (int rc = GetListKindDimsArg(ctx, 2, kListModeStruct, &ndims, dims, &elements, &fields, &first);
      rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  bool isArray = DescriptorAt(ctx, 2)->extra == kListStructArray;
  if (isArray && elements == 0) {
    // Without elements there are no records to remove.
    DropValues(ctx, 0, 2);
    return kOk;
  }
  int64_t records = isArray ? int64_t{elements} * fields : fields;
  int64_t kept = 0;
  int32_t keptFields = 0;
  ListElementHeader* record = first;
  for (int64_t r = 0; r < records; ++r, record = SkipListRecords(record, 1)) {
    if (removed(record->key)) continue;
    kept += RecordCells(record);
    if (r < fields) ++keptFields;
  }
  Cell* out = nullptr;
  if (isArray) {
    if (int rc = PushStructShell(ctx, ndims, dims, keptFields, elements, kept, &out); rc != kOk) {
      DropValues(ctx, 0, 1);
      return rc;
    }
  } else if (int rc = PushRawValue(ctx, kKindList, kept, kListStruct, &out); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  record = first;
  for (int64_t r = 0; r < records; ++r, record = SkipListRecords(record, 1)) {
    if (!removed(record->key)) out = CopyRecordKeyed(out, record, record->key);
  }
  DropValues(ctx, 1, 3);
  return kOk;
}

int ListStructFieldNames(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (int rc = CheckArgTypes(ctx, nin, "T"); rc != kOk) return rc;
  int32_t elements = 0;
  int32_t fields = 0;
  ListElementHeader* record = nullptr;
  if (int rc = ReadStructFields(ctx, 0, &elements, &fields, &record); rc != kOk) return rc;
  // A structure array without elements has no records to name its fields.
  if (elements == 0) fields = 0;
  for (int32_t i = 0; i < fields; ++i, record = SkipListRecords(record, 1)) {
    const char* text = "";
    int32_t length = 0;
    if (record->key != 0 && GetSymbolText(ctx, record->key, &text, &length) != kOk) length = 0;
    if (int rc = PushByteString(ctx, length, text); rc != kOk) {
      DropValues(ctx, 0, i);
      return rc;
    }
  }
  if (int rc = PackValuesIntoList(ctx, fields, false, nullptr, 0); rc != kOk) {
    DropValues(ctx, 0, fields);
    return rc;
  }
  DropValues(ctx, 1, 1);
  return kOk;
}

int CompareFieldNames(int32_t a, int32_t b, const void* context) {
  const auto* c = static_cast<const FieldNameSortContext*>(context);
  int32_t keyA = reinterpret_cast<const ListElementHeader*>(c->origin + c->offsets[a])->key;
  int32_t keyB = reinterpret_cast<const ListElementHeader*>(c->origin + c->offsets[b])->key;
  const char* x = nullptr;
  const char* y = nullptr;
  int32_t xn = 0;
  int32_t yn = 0;
  if (GetSymbolText(c->ctx, keyA, &x, &xn) != kOk || GetSymbolText(c->ctx, keyB, &y, &yn) != kOk) {
    return 0;
  }
  int32_t common = xn < yn ? xn : yn;
  for (int32_t k = 0; k < common; ++k) {
    auto p = static_cast<signed char>(x[k]);
    auto q = static_cast<signed char>(y[k]);
    if (p != q) return p < q ? -1 : 1;
  }
  return xn < yn ? -1 : (xn > yn ? 1 : 0);
}

namespace {

// sortfields' permutation from the order given (at depth 1, under the
// scratch row): a struct whose field names, a list of names, or positions
// from 1. The keys sorted with their positions find a name's field; they
// then mark the fields taken, each exactly once.
int ReadFieldOrder(EngineContext* ctx, int32_t fields, int32_t* permutation, int32_t* sortedKeys,
                   int32_t* sortedPositions) {
  ShellSortIntPairs(sortedKeys, sortedPositions, fields);
  // The position of the first field keyed `key`, -1 when none is.
  auto positionOf = [&](int32_t key) {
    const int32_t lo = FirstKeyNotBelow(sortedKeys, fields, key);
    int32_t found = -1;
    for (int32_t i = lo; key != 0 && i < fields && sortedKeys[i] == key; ++i) {
      if (found < 0 || sortedPositions[i] < found) found = sortedPositions[i];
    }
    return found;
  };
  // The order is at depth 1, under the scratch row.
  const ValueDescriptor* order = DescriptorAt(ctx, 1);
  if (IsListKind(order->flags) && order->extra == kListStruct) {
    int32_t count = 0;
    ListElementHeader* o = nullptr;
    if (int rc = GetListElements(ctx, 1, &count, &o); rc != kOk) return rc;
    if (count != fields) return kBadSize;
    for (int32_t i = 0; i < count; ++i, o = SkipListRecords(o, 1)) {
      permutation[i] = positionOf(o->key);
    }
  } else if (IsListKind(order->flags) && order->extra == kListPlain) {
    int32_t count = 0;
    ListElementHeader* o = nullptr;
    if (int rc = GetListElements(ctx, 1, &count, &o); rc != kOk) return rc;
    if (count != fields) return kBadSize;
    for (int32_t i = 0; i < count; ++i, o = SkipListRecords(o, 1)) {
      ArrayPlanes name;
      int32_t key = 0;
      if (!ReadRecordPlanes(o, &name) || !LookUpFieldKey(ctx, name, &key)) {
        return kWrongType;
      }
      permutation[i] = positionOf(key);
    }
  } else if (IsPlainMatrix(order->flags)) {
    int32_t rows = 0;
    int32_t cols = 0;
    double* values = nullptr;
    if (int rc = GetRealMatrix(ctx, 1, &rows, &cols, &values, nullptr); rc != kOk) return rc;
    if (int64_t{rows} * cols != fields) return kBadSize;
    for (int32_t i = 0; i < fields; ++i) {
      double v = values[i];
      if (!(v > -2147483649.0 && v < 2147483648.0) || static_cast<int64_t>(v) != v) {
        return kNonIntArg;
      }
      int64_t p = static_cast<int64_t>(v) - 1;
      permutation[i] = p >= 0 && p < fields ? static_cast<int32_t>(p) : -1;
    }
  } else {
    return kWrongType;
  }
  // Every field must be taken exactly once: a repeated one would be
  // copied twice and another one lost. The sorted keys are done with and
  // mark the fields taken.
  for (int32_t i = 0; i < fields; ++i) sortedKeys[i] = 0;
  for (int32_t i = 0; i < fields; ++i) {
    int32_t p = permutation[i];
    if (p < 0 || sortedKeys[p] != 0) return kBadArg;
    sortedKeys[p] = 1;
  }
  return kOk;
}

}  // namespace

int SortStructFields(EngineContext* ctx, int32_t, int32_t nin, int32_t nout) {
  if (nin < 1) return kTooFewArgin;
  if (nin > 2) return kTooManyArgin;
  if (int rc = CheckArgTypes(ctx, nin, "t*"); rc != kOk) return rc;
  int32_t sDepth = nin - 1;
  int32_t fields = 0;
  ListElementHeader* first = nullptr;
  if (int rc = ReadStructFields(ctx, sDepth, nullptr, &fields, &first); rc != kOk) return rc;

  // Scratch row: the permutation, the record offsets, and the keys sorted
  // with their positions, by which an order's names are found.
  int32_t scratchDims[2] = {1, 4 * fields};
  void* scratch = nullptr;
  if (int rc = PushIntegerArray(ctx, 2, scratchDims, 4, false, &scratch); rc != kOk) return rc;
  int32_t* permutation = static_cast<int32_t*>(scratch);
  int32_t* offsets = permutation + fields;
  int32_t* sortedKeys = offsets + fields;
  int32_t* sortedPositions = sortedKeys + fields;
  ListElementHeader* record = first;
  for (int32_t i = 0; i < fields; ++i, record = SkipListRecords(record, 1)) {
    offsets[i] = static_cast<int32_t>(AsCell(record) - AsCell(first));
    sortedKeys[i] = record->key;
    sortedPositions[i] = i;
  }
  auto fail = [&](int rc) {
    DropValues(ctx, 0, 1);
    return rc;
  };
  auto keyAt = [&](int32_t i) {
    return reinterpret_cast<const ListElementHeader*>(AsCell(first) + offsets[i])->key;
  };

  if (nin == 1) {
    const FieldNameSortContext context{ctx, AsCell(first), offsets};
    ShellSortIndexByCallback(fields, CompareFieldNames, permutation, &context, false);
  } else if (int rc = ReadFieldOrder(ctx, fields, permutation, sortedKeys, sortedPositions);
             rc != kOk) {
    return fail(rc);
  }

  int64_t structCells = CellsFrom(ctx, sDepth + 1, first);
  Cell* out = nullptr;
  if (int rc = PushRawValue(ctx, kKindList, structCells, kListStruct, &out); rc != kOk) {
    return fail(rc);
  }
  for (int32_t i = 0; i < fields; ++i) {
    out = CopyRecordKeyed(out, AsRecord(AsCell(first) + offsets[permutation[i]]),
                          keyAt(permutation[i]));
  }
  if (nout >= 2) {
    double* column = nullptr;
    if (int rc = PushNewMatrix(ctx, fields, 1, &column, nullptr); rc != kOk) {
      DropValues(ctx, 0, 2);
      return rc;
    }
    for (int32_t i = 0; i < fields; ++i) column[i] = permutation[i] + 1.0;
    DropValues(ctx, 2, nin + 1);
    RollValues(ctx, 2, 1);
    return kOk;
  }
  DropValues(ctx, 1, nin + 1);
  return kOk;
}
}  // namespace qel
