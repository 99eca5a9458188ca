// Element references: braces and s(i).name applied to a variable reference
// move the reference down into the element (x{3} = v, x{2}(4) = v,
// s(2).name = v, and the reads x{3}, s(2).name), growing a stored list,
// cell array or structure array to reach the element and adding a missing
// structure-array field when the reference was made for assignment.
#pragma once

#include <cstdint>

#include "engine/interp/variable_slots.h"
#include "engine/value/engine_context.h"
#include "engine/value/value_model.h"

namespace qel {

// The element step of braces (`structure` false) or of parentheses with a
// field (`structure` true, field `fieldKey`) on the reference below the
// nsubs converted subscripts. With scalar subscripts the reference stays on
// the stack designating the element (or its field); otherwise the elements
// are read as a value sequence in place of the reference. kWrongVarTypeElement
// for a variable of the wrong kind, kWrongNumInd, kIndexOutOfRange,
// kUndefField (all raised naming the variable), kVarOverflow, kDataOverflow,
// kStackOverflow.
[[nodiscard]] int StepIntoElement(EngineContext* ctx, bool structure, int32_t nsubs,
                                  uint32_t colonMask, int32_t fieldKey);

// The shape of a stored list kind; a list and a structure count as two
// dimensions (a list 1 x n, or 0 x 0 when empty; a structure 1 x 1).
struct ListShape {
  int32_t kind;
  int32_t ndims;
  int32_t dims[kMaxDims];
  int32_t count;
  int32_t fields;  // records per structure element; -1 for lists and cell arrays
  ListElementHeader* first;
};
// The shape of the list kind `record`; kIllegal for another value.
[[nodiscard]] int ReadListShape(ListElementHeader* record, ListShape* shape);
// The same for the record a reference designates: a plain list's records
// are counted from the last element step's position when that lies in it.
[[nodiscard]] int ReadStoredListShape(EngineContext* ctx, const VariableReferenceRecord* ref,
                                      ListElementHeader* record, ListShape* shape);

// The records of the plain list `record`, stored `listCell` cells into
// variable block `block`: counted from the last element step's position
// when that lies in the list, so that a loop growing a list at its end
// does not walk the whole list each time.
int32_t CountStoredListRecords(EngineContext* ctx, int32_t block, int64_t listCell,
                               ListElementHeader* record);

// Lists of at most this many records are walked from their first record,
// which costs less than moving the step there: a loop that reads the
// one-element lists x = L(k) makes (v = x{1}) beside long lists would
// otherwise push the long lists' positions out of the few kept aside.
inline constexpr int64_t kShortListRecords = 8;

// Record `index` after `first`, the first element record of the stored list
// whose own record starts `listCell` cells into variable block `block` and
// holds `records` records. The walk starts from the last element step's
// position when that lies in the same list at or before the record, so that
// a loop over the elements of a stored list takes one step per element; the
// position found is remembered. A short list without room in it (see
// kShortListRecords) is walked from its first record and leaves the step
// where it was.
ListElementHeader* FindElementRecord(EngineContext* ctx, int32_t block, int64_t listCell,
                                     ListElementHeader* first, int64_t index, int64_t records);

// An element of the list that is variable block `block`'s value, found by
// FindElementRecord and about to be written, gets the list's gap after it
// when the gap lies before it: the records between move down over the
// gap, so that the element may grow without moving the ones after it.
// Returns the element's first record, which moved with them.
ListElementHeader* BringGapAfter(EngineContext* ctx, int32_t block, ListElementHeader* element,
                                 int64_t records);

// Pushes a copy of a list kind given by its shape (ndims, dims), its fields
// per element (-1 for lists and cell arrays) and its first element record,
// grown to the new dimensions: old elements keep their subscripts, new ones
// are empty matrices (for a structure array, fields holding the empty
// matrix under the keys of the first old element). The copy is a cell array
// or a structure array. kStackOverflow, kDataOverflow, kObjTooLarge.
[[nodiscard]] int PushGrownList(EngineContext* ctx, int32_t ndims, const int32_t* dims,
                                int32_t fields, int32_t newNdims, const int32_t* newDims,
                                ListElementHeader* first);
// Gives the referenced list kind the new dimensions (a list becomes a cell
// array, a structure a structure array). kVarOverflow, kDataOverflow,
// kStackOverflow, kObjTooLarge, kIllegal.
[[nodiscard]] int GrowStoredList(EngineContext* ctx, VariableReferenceRecord* ref, int32_t newNdims,
                                 const int32_t* newDims);
// Adds the field `key`, holding the empty matrix, at the end of every
// element of the referenced structure array (or of the structure). kIllegal
// for another kind, kVarOverflow.
[[nodiscard]] int AddStructArrayField(EngineContext* ctx, VariableReferenceRecord* ref,
                                      int32_t key);

}  // namespace qel
