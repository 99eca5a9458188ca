// Writing into variables: the variable reference every assignment target is
// reached through (varReference), its dereference, the store through a
// reference, A(subscripts) = B and A(subscripts) = [] on the stored value
// in place, and the surgery on records inside a variable's block that
// element references share.
#pragma once

#include <cstdint>

#include "engine/interp/variable_slots.h"
#include "engine/value/engine_context.h"
#include "engine/value/value_model.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"

namespace qel {

// The reference at `depth` (the caller knows it is one).
inline VariableReferenceRecord* VariableReferenceAt(EngineContext* ctx, int32_t depth) {
  return reinterpret_cast<VariableReferenceRecord*>(DataAt(ctx, depth));
}

// The record a reference designates; null when it lies outside the
// variable's block. A variable's list that holds a gap (see
// EngineContext::listGaps) is closed first when the reference designates it.
ListElementHeader* ReferencedRecord(EngineContext* ctx, const VariableReferenceRecord* ref);
// The same leaving the gap as it is: for the element steps, which step over it.
ListElementHeader* ReferencedRecordWithGap(EngineContext* ctx, const VariableReferenceRecord* ref);
// The word that holds the index of the referenced variable's block: the
// slot word, or the value word of the global or persistent it is bound to.
// Null when the reference names no such word.
int32_t* ReferenceValueWord(EngineContext* ctx, const VariableReferenceRecord* ref);

// Raises a code of an indexing operation on the variable in `slot` (or with
// kVariableNamedByText the one `name` names): kIndexOutOfRange shows the
// position (when known, else -1), kWrongNumInd the number of subscripts.
[[nodiscard]] int RaiseIndexingError(EngineContext* ctx, int rc, int32_t slot, int32_t nsubs,
                                     int64_t position, const char* name = nullptr);

// varReference: pushes a reference to the slot's variable. An unset slot
// gives `undefinedCode` (raised naming the variable), or with `create` a new
// placeholder (an empty list the next step may give any kind).
// kStackOverflowVar and kDataOverflowVar (raised), kVarOverflow, kIllegal for
// a slot the frame does not have.
[[nodiscard]] int PushVariableReference(EngineContext* ctx, int32_t slot, bool create,
                                        int32_t undefinedCode);
// dereference: a reference on top becomes a copy of the value it
// designates; other values stay. A function handle on top would be called,
// which calls by name provide: kNotSupported until then. kIllegal,
// kStackOverflow, kDataOverflow.
[[nodiscard]] int DereferenceTop(EngineContext* ctx);
// indexAssign without subscripts: stores the value below the reference on
// top into the record it designates (a field keeps its name). kValueSeqAsgn
// when a value sequence stands where the reference should be,
// kFreeListAssignment for a value sequence as the value, kIllegal,
// kVarOverflow. The undefined value leaves the record as it is.
[[nodiscard]] int StoreThroughReference(EngineContext* ctx);
// indexAssign with subscripts: A(subscripts) = B, or with an empty B a
// deletion; B lies below the reference, the subscripts above it. All of
// them are consumed. Codes about the variable are raised naming it.
[[nodiscard]] int AssignIndexedVariable(EngineContext* ctx, int32_t nsubs, uint32_t colonMask);

// x(i) = v or x(i, j) = v with whole positions k (from SubscriptPosition)
// and a scalar v (its descriptor and data, which must not lie in variable
// memory) through a reference to a real double matrix or a two-dimensional
// logical, char, integer or single array: written in place, the array first
// grown where the positions lie past its end and the growth keeps its
// elements' storage. The value must fit the array as it is (a real double
// into a double matrix; ScalarElementBytes for the others). May move the
// block. False, with nothing changed, for anything else: the general path
// then assigns, grows or reports.
[[nodiscard]] bool AssignScalarAtPositions(EngineContext* ctx, VariableReferenceRecord* ref,
                                           int32_t nsubs, const int64_t* k,
                                           const ValueDescriptor* value, const Cell* data);

// Record surgery. A variable's block holds one record, its value; a nested
// element is a record inside the data of its enclosing records. These may
// move the variable to a new block: re-read record pointers afterwards.

// The data cells of the block at `block`.
inline int64_t BlockSize(EngineContext* ctx, int32_t block) {
  return *VariableBlockHeader(ctx, block) & kBlockSizeMask;
}
// Cells in use in a block: its one record.
inline int64_t BlockUsedCells(const Cell* block) {
  return kListRecordHeaderCells + int64_t{reinterpret_cast<const ListElementHeader*>(block)->cells};
}

// Adds `difference` to the cell count of the record at `target` and of
// every record that encloses it, in the block whose first record is at
// `block`.
void AdjustEnclosingRecords(Cell* block, int64_t target, int64_t difference);
// Cuts a block to `cells` data cells; the rest becomes a free block.
void ShrinkVariableBlock(EngineContext* ctx, int32_t block, int64_t cells);
// Gives the designated record `newCells` data cells: its first cells stay,
// cells it gains are zero; the enclosing records follow. A block that
// grows past its size moves to a new block with room to grow further, so
// that repeated growth costs amortised constant time per cell. kVarOverflow
// (nothing changed), kIllegal for a reference that designates no
// record of its variable.
[[nodiscard]] int ResizeReferencedRecord(EngineContext* ctx, VariableReferenceRecord* ref,
                                         int64_t newCells);
// Makes the designated record hold the value {flags, cells, extra} with
// `data` (which must not lie in variable memory); its key stays. kVarOverflow,
// kIllegal.
[[nodiscard]] int StoreValueInRecord(EngineContext* ctx, VariableReferenceRecord* ref,
                                     int32_t flags, int32_t cells, int32_t extra, const Cell* data);

}  // namespace qel
