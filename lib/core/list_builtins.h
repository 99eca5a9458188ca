// The built-ins between arrays and the list kinds (num2list, num2cell,
// list2num, replist), the kind predicates, the building of structures and
// structure arrays, their conversion to and from cell arrays, and the field
// built-ins the interpreter's field access and assignment also call.
// Values are built in one pass into a new value above the arguments, which
// stay untouched until the result exists.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

// getfield: the structure at depth 1 and a field name on top are replaced
// by a copy of the first field of that name. kWrongTypeRetry when they are not
// a structure and a char array, kUndefField for a name no field has;
// kStackOverflow, kDataOverflow.
[[nodiscard]] int FetchStructField(EngineContext* ctx);
// setfield: a structure, a field name and a value (on top) are replaced by
// a copy of the structure whose field of that name (the first one) holds
// the value, or with the value appended as a new last field. kWrongTypeRetry;
// kNullName, kNameTooLong, kBadArg for a unit above 255; kSymbTableTooLarge,
// kCodeOverflow; kStackOverflow, kDataOverflow.
[[nodiscard]] int StoreStructField(EngineContext* ctx);

// Comparison of the field names of the records at origin + offsets[i], for
// orderfields: bytes compared as signed, a prefix first.
struct FieldNameSortContext {
  EngineContext* ctx;
  const Cell* origin;
  const int32_t* offsets;
};
int CompareFieldNames(int32_t a, int32_t b, const void* context);

// Handlers.
int SplitArrayIntoList(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ConvertArrayToCellArray(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ConcatenateListToArray(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
// islist (selector 0) and iscell (1).
int TestListOrCellKind(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ReplicateList(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int BuildStructFromPairs(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int BuildStructArray(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ConvertStructToCell(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ConvertCellToStruct(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int TestStructKind(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int TestFieldPresence(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int FetchStructFieldHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int StoreStructFieldHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int RemoveStructField(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ListStructFieldNames(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int SortStructFields(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

inline constexpr CoreHandlerRow kListBuiltinHandlerRows[] = {
    {kOpNum2list, SplitArrayIntoList, 0},
    {kOpNum2cell, ConvertArrayToCellArray, 0},
    {kOpList2num, ConcatenateListToArray, 0},
    {kOpIslist, TestListOrCellKind, 0},
    {kOpIscell, TestListOrCellKind, 1},
    {kOpReplist, ReplicateList, 0},
    {kOpStruct, BuildStructFromPairs, 0},
    {kOpStructarray, BuildStructArray, 0},
    {kOpStruct2cell, ConvertStructToCell, 0},
    {kOpCell2struct, ConvertCellToStruct, 0},
    {kOpIsstruct, TestStructKind, 0},
    {kOpIsfield, TestFieldPresence, 0},
    {kOpGetfield, FetchStructFieldHandler, 0},
    {kOpSetfield, StoreStructFieldHandler, 0},
    {kOpRmfield, RemoveStructField, 0},
    {kOpFieldnames, ListStructFieldNames, 0},
    {kOpOrderfields, SortStructFields, 0},
};

}  // namespace qel
