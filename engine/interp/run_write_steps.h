// RunBytecode's writes of a register run's scalar (the register) into an
// element or a field, which end the run as a store does: s.f = x into a
// field of one cell, x(i) = x and x(i, j) = x with simple subscripts into
// a real double matrix, and v(end + 1) = x appended where the block has
// the room. Anything else is left as it was, for the register to be
// pushed and the write to take its general steps. Mirrors
// AssignIndexedVariable (with its appends, AppendInPlace) or
// StoreThroughReference.
//
// Always in line: a step gives the instruction after the write, or null,
// and RunBytecode's own tail goes on from there.
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>

#include "engine/interp/inline_elements.h"
#include "engine/interp/inline_steps.h"
#include "engine/interp/opcode_table.h"
#include "engine/interp/run_families.h"
#include "engine/value/engine_context.h"
#include "engine/value/value_model.h"

namespace qel {

// v(end + 1) = x with the register as x (varReferenceCreate v, indexEnd
// 0 1 1, pushOne, plus, indexAssignSubscripts 1 0) at `at`, appended in
// one step where the block has the room (see AppendToVariable).
[[gnu::always_inline]] inline const int16_t* TakeRunAppend(EngineContext* ctx, const int16_t* at,
                                                           const OwnedSlots& slots, Cell* varBase, double x) {
  static constexpr int16_t kAppend[] = {kOpIndexEnd, 0, 1, 1, kOpPushOne, kOpPlus, kOpIndexAssignSubscripts, 1, 0};
  static_assert(std::size(kAppend) == WordsOf(kOpIndexEnd) + WordsOf(kOpPushOne) + kOperatorWords +
                                          WordsOf(kOpIndexAssignSubscripts));
  const int16_t* const tail = at + WordsOf(kOpVarReferenceCreate);
  const int32_t block = SlotBlock(at[1], slots);
  Cell value = 0;
  SetCellDouble(&value, x);
  ForgetSlotScalar(slots, slots.words + at[1]);
  if (std::memcmp(tail, kAppend, sizeof kAppend) != 0 || block <= 0 ||
      !AppendToVariable(ctx, block, reinterpret_cast<const ListElementHeader*>(varBase + block)->cells, value)) {
    return nullptr;
  }
  CountRunFamily(RunFamily::kRunElementWrite);
  return tail + std::size(kAppend);
}

// The register x written by the write at `at` (varReferenceCreate ...):
// into a field of one cell, or with simple subscripts into a real double
// matrix, or appended (TakeRunAppend).
[[gnu::always_inline]] inline const int16_t* TakeRunElementWrite(EngineContext* ctx, const int16_t* at,
                                                                 const OwnedSlots& slots, Cell* varBase,
                                                                 double x) {
  if (at[WordsOf(kOpVarReferenceCreate)] == kOpGetField) {
    ListElementHeader* field = AccessedField(ctx, at, kOpIndexAssign, SlotBlock(at[1], slots), varBase);
    if (field == nullptr || field->cells != 1) return nullptr;
    CountRunFamily(RunFamily::kRunElementWrite);
    WriteSlotField(ctx, slots, at[1], field, x);
    return at + kFieldAccessWords;
  }
  ListElementHeader* record = SlotRecord(at[1], slots, varBase);
  SimpleAccess access;
  if (record == nullptr || !DecodeSimpleWrite(at, slots, varBase, &access)) {
    if (at[WordsOf(kOpVarReferenceCreate)] == kOpIndexEnd) return TakeRunAppend(ctx, at, slots, varBase, x);
    return nullptr;
  }
  ForgetSlotScalar(slots, slots.words + at[1]);
  if (Cell* element = RealMatrixElement(record, access.nsubs, access.k[0], access.k[1])) {
    SetCellDouble(element, x);
  } else {
    Cell value = 0;
    SetCellDouble(&value, x);
    if (!AssignThroughSlot(ctx, at, slots.words + at[1], access, kScalarDescriptor, &value)) return nullptr;
  }
  CountRunFamily(RunFamily::kRunElementWrite);
  return access.last + WordsOf(kOpIndexAssignSubscripts);
}

}  // namespace qel
