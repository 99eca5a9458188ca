// Lists, structures, cell arrays and structure arrays: list-kind values whose
// data are element records. Building them from stack values, giving them
// dimensions, measuring them, copying elements and fields out, and spreading
// them into separate values. Field keys are symbol ids of the symbol pool.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/value_model.h"

namespace qel {

// Record walking. A record is its header (two cells) followed by the
// element's cells; the next record begins right after them.
inline Cell* ListRecordData(ListElementHeader* record) {
  return reinterpret_cast<Cell*>(record) + kListRecordHeaderCells;
}
inline ListElementHeader* NextListRecord(ListElementHeader* record) {
  return reinterpret_cast<ListElementHeader*>(ListRecordData(record) + record->cells);
}

// The record `count` records after `record`.
inline ListElementHeader* SkipListRecords(ListElementHeader* record, int64_t count) {
  for (int64_t i = 0; i < count; ++i) record = NextListRecord(record);
  return record;
}

// Cells of the dimension record of a cell or structure array holding m
// values: record header, block header {int32, 2, 1, m}, the values padded to
// whole cells.
constexpr int32_t DimensionRecordCells(int32_t m) { return 4 + (m + 1) / 2; }
static_assert(DimensionRecordCells(2) == 5);
static_assert(DimensionRecordCells(3) == 6);

// Writes, at `at`, the dimension record that opens a cell array (its
// dimensions) or a structure array (its dimensions, then its field count):
// DimensionRecordCells(m) cells for m values, a zero word after an odd m.
// `values` may lie inside the cells written.
void WriteListDimensionRecord(Cell* at, const int32_t* values, int32_t m);

// Building.

// Packs the top n values, in order, into element records. Without `append` a
// new list replaces them, or a structure when `name` is not null (even an
// empty name); with `append` the records go to the end of the list-kind value
// below them. A name of length > 0 (negative: up to its NUL) keys every
// packed record with its symbol id, else the key is 0. n = 0 pushes an empty
// list or structure, or with append does nothing. kDataOverflow without 2n
// free cells; kBadArg with append when the value below is not a list kind (the
// n values are dropped); the symbol pool's kNullName, kNameTooLong,
// kSymbTableTooLarge, kCodeOverflow with the stack unchanged.
[[nodiscard]] int PackValuesIntoList(EngineContext* ctx, int32_t n, bool append, const char* name,
                                     int32_t nameLength);
// PackValuesIntoList into a new plain list, in room the caller held back
// for the record headers (gathering a spread again): the room is not asked
// for, so that a test host's refusal cannot stop the gathering halfway.
// kDataOverflow without 2n free cells.
[[nodiscard]] int PackValuesIntoHeldRoom(EngineContext* ctx, int32_t n);
// {4, 0, 0} and {4, 0, 1}. kStackOverflow.
[[nodiscard]] int PushEmptyList(EngineContext* ctx);
[[nodiscard]] int PushEmptyStruct(EngineContext* ctx);
// Moves the top value into a record keyed `key` at the end of the list-kind
// value below it. kDataOverflow; kBadArg when the value below is not a list
// kind (the top value is dropped).
[[nodiscard]] int AppendStructField(EngineContext* ctx, int32_t key);
// A cell array of empty matrices: no dims (or ndims <= 0) gives 0 x 0, one
// dimension n gives n x n, a zero element count gives 0 x 0; negative
// dimensions count as 0. kOutOfRangeArg above 16 dimensions, kObjTooLarge
// when the element count does not fit a value; kStackOverflow, kDataOverflow.
[[nodiscard]] int PushEmptyCellArray(EngineContext* ctx, int32_t ndims, const int32_t* dims);
// Gives the top list kind a dimension record (a list becomes a cell array, a
// structure a structure array), rewrites it, or with no dims removes it (a
// cell array becomes a list, a one-element structure array a structure). The
// dimensions must hold exactly the value's elements. kOutOfRangeArg above 16
// dimensions; kBadSize for a negative dimension, a shape that does not
// match the element count, or a structure array of several elements asked to
// lose its dimensions; kWrongType for other kinds; kDataOverflow.
[[nodiscard]] int SetListDims(EngineContext* ctx, int32_t ndims, const int32_t* dims);
// Gives the top value new dimensions holding the same elements; no dims
// means a column of all of them. List kinds go through SetListDims. kBadSize
// when the shape does not hold the element count, kOutOfRangeArg above 16
// dimensions, kWrongType for values without a shape; kStackOverflow,
// kDataOverflow. May move data.
[[nodiscard]] int ReshapeTopValue(EngineContext* ctx, int32_t ndims, const int32_t* dims);
// Replaces a top list or cell array of structures by one n x 1 structure
// array (an empty one by an empty structure). kWrongType when the value or one
// of its elements is of another kind; the errors of the concatenation service.
[[nodiscard]] int ListOfStructsToStructArray(EngineContext* ctx);

// Reading. Out-parameters may be null; dims buffers hold max(ndims, 2)
// entries (a list or structure reports one dimension but writes two).

// Number of records and first record of any list-kind value (the dimension
// record of a cell or structure array included). kWrongType for other kinds.
[[nodiscard]] int GetListElements(EngineContext* ctx, int32_t depth, int32_t* count,
                                  ListElementHeader** first);

// Mode letters of GetListKindDims.
inline constexpr char kListModeAny = 'a';
inline constexpr char kListModeStruct = 's';  // refuses lists and cell arrays
inline constexpr char kListModeCell = 'c';    // refuses structures and structure arrays

// Shape of a list (0), structure (1), cell array (2) or structure array (3)
// given its descriptor and data: dimensions, element count, fields per
// element (-1 for lists and cell arrays, the records of a structure, f of a
// structure array) and the first element record (after the dimension
// record). kWrongType for other kinds (value sequences and objects included),
// for a kind the mode refuses and for a malformed dimension record.
[[nodiscard]] int GetListKindDims(const ValueDescriptor* desc, Cell* data, char mode,
                                  int32_t* ndims, int32_t* dims, int32_t* count,
                                  int32_t* fieldsPerElement, ListElementHeader** first);
[[nodiscard]] int GetListKindDimsArg(EngineContext* ctx, int32_t depth, char mode, int32_t* ndims,
                                     int32_t* dims, int32_t* count, int32_t* fieldsPerElement,
                                     ListElementHeader** first);
// GetListKindDimsArg in mode 'c'.
[[nodiscard]] int GetCellArrayDims(EngineContext* ctx, int32_t depth, int32_t* ndims,
                                   int32_t* dims, int32_t* count, ListElementHeader** first);
bool IsListOrCellArg(EngineContext* ctx, int32_t depth);
bool IsStructArg(EngineContext* ctx, int32_t depth);
// A list kind whose extra lies outside 0..4.
bool IsObjectArg(EngineContext* ctx, int32_t depth);
// Name of field n (1-based) of a structure, structure array (fields of its
// first element), value sequence or object: the key's symbol text (not
// NUL-terminated), or null and 0 for key 0. kWrongType for lists and cell
// arrays, kIndexOutOfRange when n is not a field.
[[nodiscard]] int GetStructFieldName(EngineContext* ctx, int32_t depth, int32_t n,
                                     const char** name, int32_t* length);

// Copying out. Each pushes a copy; the source stays.

// Element n (1-based) of a list, cell array or structure array (a structure
// of its fields); a structure's one element is itself. kWrongType for other
// kinds, kIndexOutOfRange when n is not an element; kStackOverflow,
// kDataOverflow.
[[nodiscard]] int PushListElement(EngineContext* ctx, int32_t depth, int32_t n);
// The data cells of the value PushListElement would push, into *cells:
// room a caller takes ahead (RoomAhead). The same codes, nothing pushed.
[[nodiscard]] int ListElementCells(EngineContext* ctx, int32_t depth, int32_t n, int64_t* cells);
// The named field of a structure (name length negative: up to its NUL).
// kWrongType when not a structure, kUndefField when no field has that name;
// kStackOverflow, kDataOverflow.
[[nodiscard]] int PushStructFieldByName(EngineContext* ctx, int32_t depth, const char* name,
                                        int32_t length);
// The named field of element n of a structure array (a structure answers for
// n = 1). kWrongType; kIndexOutOfRange when n is not an element; kUndefField;
// kStackOverflow, kDataOverflow.
[[nodiscard]] int PushStructArrayField(EngineContext* ctx, int32_t depth, int32_t n,
                                       const char* name, int32_t length);
// Replaces the top list kind by its elements as separate values, first
// element deepest; only a cell array's dimension record is skipped. count
// (may be null) receives the number of values pushed. kWrongType;
// kStackOverflow.
[[nodiscard]] int ExpandTopList(EngineContext* ctx, int32_t* count);
// ExpandTopList with its room asked for already: the caller made sure the
// descriptor stack holds the elements (one request for all the lists it
// spreads, so that none is refused once the first has moved), and the top
// value is a list kind. Returns the number of values pushed.
int32_t ExpandTopListInRoom(EngineContext* ctx);

}  // namespace qel
