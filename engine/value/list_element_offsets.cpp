// Offset arrays of list kinds and the list kinds gathered from them.
#include "engine/value/list_element_offsets.h"

#include <cstring>

#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

inline Cell* AsCell(ListElementHeader* record) { return reinterpret_cast<Cell*>(record); }
inline ListElementHeader* AsRecord(Cell* cell) { return reinterpret_cast<ListElementHeader*>(cell); }

}  // namespace

int MakeListElementOffsets(EngineContext* ctx, int32_t depth, bool absolute) {
  return MakeListElementOffsetsOf(ctx, *DescriptorAt(ctx, depth), DataIndexAt(ctx, depth),
                                  absolute);
}

int MakeListElementOffsetsOf(EngineContext* ctx, const ValueDescriptor& desc, int64_t dataIndex,
                             bool absolute) {
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {0, 0};
  int32_t count = 0;
  int32_t fields = 0;
  ListElementHeader* first = nullptr;
  if (int rc = GetListKindDims(&desc, ctx->dataBase + dataIndex, kListModeAny, &ndims, dims,
                               &count, &fields, &first);
      rc != kOk) {
    return rc;
  }
  // Lists and structures report one dimension although dims[0] and dims[1] are both filled in, so
  // the count is raised to 2 for the array push.
  if (ndims < 2) ndims = 2;
  void* out = nullptr;
  if (int rc = PushIntegerArray(ctx, ndims, dims, 4, false, &out); rc != kOk) return rc;
  int32_t* offsets = static_cast<int32_t*>(out);
  // The new array goes on top of the stack and leaves the data below in place, so the record
  // pointer taken before the push still holds.
  Cell* origin = absolute ? ctx->dataBase : AsCell(first);
  // Lists and cell arrays report -1 fields and use one record per element; a structure element
  // spans one record per field.
  int64_t recordsPerElement = fields < 0 ? 1 : fields;
  ListElementHeader* record = first;
  // Records vary in length, so each offset comes from walking the ones before it. In a list of two
  // one-cell values, each behind a two-cell header, the relative offsets are 0 and 3.
  for (int32_t e = 0; e < count; ++e) {
    offsets[e] = static_cast<int32_t>(AsCell(record) - origin);
    record = SkipListRecords(record, recordsPerElement);
  }
  return kOk;
}

int GatherListElements(EngineContext* ctx, int32_t sourceDepth, int32_t indexDepth,
                       int32_t fields) {
  ArrayPlanes map;
  if (!ReadArrayPlanesAt(ctx, indexDepth, &map) || map.type != kInt32 ||
      map.blockClass != kClassNumeric) {
    return kWrongType;
  }
  Cell* origin = ctx->dataBase;
  if (sourceDepth >= 0) {
    ListElementHeader* first = nullptr;
    // This overwrites the caller's field count with the source's own, which decides the result's
    // kind below.
    if (int rc = GetListKindDimsArg(ctx, sourceDepth, kListModeAny, nullptr, nullptr, nullptr,
                                    &fields, &first);
        rc != kOk) {
      return rc;
    }
    origin = AsCell(first);
  }
  const int32_t* offsets = reinterpret_cast<const int32_t*>(map.re);
  int64_t count = map.count;
  if (count == 0) return fields < 0 ? PushEmptyList(ctx) : PushEmptyStruct(ctx);
  int64_t recordsPerElement = fields < 0 ? 1 : fields;
  bool structArray = fields >= 0 && count > 1;
  int32_t kind = fields < 0 ? kListCell : (structArray ? kListStructArray : kListStruct);
  // A structure array's dimension record holds the field count after the dimensions, so a 2 x 3
  // result with 4 fields stores 2, 3, 4.
  int32_t recordValues = map.ndims + (structArray ? 1 : 0);
  int64_t total = kind == kListStruct ? 0 : DimensionRecordCells(recordValues);
  // The first pass only measures, since the push needs the full size up front. An offset that
  // occurs twice is counted twice, and copied twice below.
  for (int64_t e = 0; e < count; ++e) {
    ListElementHeader* start = AsRecord(origin + offsets[e]);
    total += AsCell(SkipListRecords(start, recordsPerElement)) - AsCell(start);
  }
  if (total > INT32_MAX) return kObjTooLarge;
  Cell* out = nullptr;
  if (int rc = PushRawValue(ctx, kKindList, total, kind, &out); rc != kOk) return rc;
  if (kind != kListStruct) {
    int32_t values[kMaxDims + 1];
    std::memcpy(values, map.dims, static_cast<size_t>(map.ndims) * sizeof(int32_t));
    if (structArray) values[map.ndims] = fields;
    WriteListDimensionRecord(out, values, recordValues);
    out += DimensionRecordCells(recordValues);
  }
  // Whole records are copied, headers included, so field keys and nested values carry over
  // unchanged. The walk must match the measuring pass for the copies to fill the pushed cells
  // exactly.
  for (int64_t e = 0; e < count; ++e) {
    ListElementHeader* start = AsRecord(origin + offsets[e]);
    int64_t cells = AsCell(SkipListRecords(start, recordsPerElement)) - AsCell(start);
    std::memcpy(out, start, static_cast<size_t>(cells) * sizeof(Cell));
    out += cells;
  }
  return kOk;
}

}  // namespace qel
