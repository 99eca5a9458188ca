// RunBytecode's element and field steps with no register run open:
// x(i), x(i, j), s.f and s.a.b read or written in one step, `pc` moved past
// the whole access; anything else pushes the variable's reference in line
// (pushReference) with nothing changed. The element step mirrors
// IndexVariableOrCall and AssignIndexedVariable (with its appends,
// AppendInPlace), the field steps AccessField with DereferenceTop (a read)
// or StoreThroughReference (a write).
//
// Always in line, and each end a branch of RunBytecode's own: a step
// returns where the loop goes on (AccessEnd) and hands what it read in an
// AccessStep of its own, never through RunBytecode's code pointer or
// register, whose addresses taken would move the loop's register choices.
#pragma once

#include <cstdint>

#include "engine/interp/inline_elements.h"
#include "engine/interp/inline_steps.h"
#include "engine/interp/opcode_table.h"
#include "engine/interp/run_families.h"
#include "engine/interp/truth_jumps.h"
#include "engine/interp/truth_stores.h"
#include "engine/value/engine_context.h"
#include "engine/value/value_model.h"

namespace qel {

// Where RunBytecode goes on after an element or field step.
enum class AccessEnd : uint8_t {
  kAfter,          // done; `pc` is the next instruction
  kScalarOperand,  // a real scalar read into `operand`, `pc` past the access
  kPushReference,  // not taken: the variable's reference is pushed instead
  kDecidedJump,    // a logical read decides the conditional jump at `pc`
};

// What RunBytecode takes from a step besides its end.
struct AccessStep {
  const int16_t* pc = nullptr;  // the next instruction (kAfter, kScalarOperand)
  double operand = 0;           // the real scalar read (kScalarOperand)
  bool truth = false;           // the logical read (kDecidedJump)
};

// s.a.b read or written in one step (see AccessedNestedField): a read
// pushes the field's value, a write stores a real scalar into a field of
// one cell. Anything else pushes the variable's reference.
[[gnu::always_inline]] inline AccessEnd TakeNestedFieldStep(EngineContext* ctx, const int16_t* op,
                                                            const OwnedSlots& slots, Cell* varBase,
                                                            AccessStep& out) {
  if (op[WordsOf(kOpVarReference) + WordsOf(kOpGetField)] != kOpGetField) return AccessEnd::kPushReference;
  const bool read = op[0] == kOpVarReference;
  const NestedField nested = AccessedNestedField(ctx, op, read ? kOpDereference : kOpIndexAssign,
                                                 SlotBlock(op[1], slots), varBase);
  if (nested.field == nullptr) return AccessEnd::kPushReference;
  if (read) {
    CountRunFamily(RunFamily::kFieldStep);
    out.pc = op + nested.words;
    if (IsRealScalarDescriptor(reinterpret_cast<const int32_t*>(nested.field))) {
      out.operand = CellDouble(ListRecordData(nested.field));
      return AccessEnd::kScalarOperand;
    }
    if (PushRecordValueApart(ctx, nested.field)) return AccessEnd::kAfter;
    return AccessEnd::kPushReference;
  }
  if (!HoldsValues(ctx, slots, 1) || nested.field->cells != 1) return AccessEnd::kPushReference;
  const int32_t* d = ctx->descBase + ctx->descTop - kDescriptorWords;
  if (!IsRealScalarDescriptor(d)) return AccessEnd::kPushReference;
  CountRunFamily(RunFamily::kFieldStep);
  PopIntoSlotField(ctx, slots, op[1], nested.field);
  out.pc = op + nested.words;
  return AccessEnd::kAfter;
}

// s.f read or written in one step (see AccessedField); s.a.b goes on to
// TakeNestedFieldStep.
[[gnu::always_inline]] inline AccessEnd TakeFieldStep(EngineContext* ctx, const int16_t* op,
                                                      const OwnedSlots& slots, Cell* varBase, AccessStep& out) {
  ListElementHeader* field = nullptr;
  if (op[0] == kOpVarReference) {
    field = AccessedField(ctx, op, kOpDereference, SlotBlock(op[1], slots), varBase);
    if (field == nullptr) return TakeNestedFieldStep(ctx, op, slots, varBase, out);
    CountRunFamily(RunFamily::kFieldStep);
    out.pc = op + kFieldAccessWords;
    if (IsRealScalarDescriptor(reinterpret_cast<const int32_t*>(field))) {
      out.operand = CellDouble(ListRecordData(field));
      return AccessEnd::kScalarOperand;
    }
    if (PushRecordValueApart(ctx, field)) return AccessEnd::kAfter;
    return AccessEnd::kPushReference;
  }
  if (!HoldsValues(ctx, slots, 1)) return AccessEnd::kPushReference;
  const int32_t* d = ctx->descBase + ctx->descTop - kDescriptorWords;
  if (!IsRealScalarDescriptor(d)) return AccessEnd::kPushReference;
  field = AccessedField(ctx, op, kOpIndexAssign, SlotBlock(op[1], slots), varBase);
  if (field == nullptr) return TakeNestedFieldStep(ctx, op, slots, varBase, out);
  if (field->cells != 1) return AccessEnd::kPushReference;
  CountRunFamily(RunFamily::kFieldStep);
  PopIntoSlotField(ctx, slots, op[1], field);
  out.pc = op + kFieldAccessWords;
  return AccessEnd::kAfter;
}

// x(i) and x(i, j) of a variable's numeric or logical array, read or
// written in one step when the subscripts are simple (see
// SimpleSubscript), `record` the variable's: a real double element read
// goes on as the scalar `operand`, a logical one tested by a conditional
// jump decides it at once (an element of a logical row or matrix by its
// byte: LogicalMatrixElement takes the elements TypedMatrixElement takes
// of such an array), any other element is pushed; a write takes the
// scalar on top. Anything else pushes the variable's reference.
[[gnu::always_inline]] inline AccessEnd TakeElementStep(EngineContext* ctx, const int16_t* op, const OwnedSlots& slots,
                                                        Cell* varBase, ListElementHeader* record, AccessStep& out) {
  SimpleAccess access;
  if (op[0] == kOpVarReference) {
    if (!DecodeSimpleRead(op, slots, varBase, &access)) return AccessEnd::kPushReference;
    out.pc = access.last + WordsOf(kOpIndexOrCallReference);
    if (const Cell* element = RealMatrixElement(record, access.nsubs, access.k[0], access.k[1])) {
      CountRunFamily(RunFamily::kElementStep);
      out.operand = CellDouble(element);
      return AccessEnd::kScalarOperand;
    }
    if (IsConditionalJump(out.pc)) {
      if (const uint8_t* byte = LogicalMatrixElement(record, access.nsubs, access.k[0], access.k[1])) {
        out.truth = *byte != 0;
        return AccessEnd::kDecidedJump;
      }
    }
    TypedElement element;
    if (!TypedMatrixElement(record, access.nsubs, access.k[0], access.k[1], &element)) {
      return AccessEnd::kPushReference;
    }
    if (element.blockClass == kClassLogical && IsConditionalJump(out.pc)) {
      out.truth = element.bytes[0] != 0;
      return AccessEnd::kDecidedJump;
    }
    if (PushTypedElement(ctx, element)) return AccessEnd::kAfter;
    return AccessEnd::kPushReference;
  }
  // A write: the value is on top.
  if (!HoldsValues(ctx, slots, 1) || !DecodeSimpleWrite(op, slots, varBase, &access)) {
    return AccessEnd::kPushReference;
  }
  const int32_t* d = ctx->descBase + ctx->descTop - kDescriptorWords;
  if (d[1] > kTypedScalarCells) return AccessEnd::kPushReference;
  ForgetSlotScalar(slots, slots.words + op[1]);
  if (!WriteScalarElement(record, access.nsubs, access.k, d, ctx->dataBase + ctx->dataUsed - d[1]) &&
      !AssignThroughSlot(ctx, op, slots.words + op[1], access, d, ctx->dataBase + ctx->dataUsed - d[1])) {
    return AccessEnd::kPushReference;
  }
  CountRunFamily(RunFamily::kElementStep);
  ctx->dataUsed -= d[1];
  ctx->descTop -= kDescriptorWords;
  out.pc = access.last + WordsOf(kOpIndexAssignSubscripts);
  return AccessEnd::kAfter;
}

}  // namespace qel
