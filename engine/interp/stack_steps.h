// RunBytecode's stack paths for the constant built-ins without arguments,
// pop, the operators of real scalars on the stack that have no row of
// their own (the matrix power, unary minus, the element functions and the
// built-ins of two scalars) and the library's scalar divisions. Each works
// on the current frame's values alone and checks class, counts and room
// before it changes anything: a step that does not finish its instruction
// changes nothing and sends it to the slow path.
//
// Always in line, and each end a branch of RunBytecode's own: a step
// returns the next instruction (null: the slow path) or whether it took
// the instruction, and never takes the address of RunBytecode's code
// pointer or registers, which would move the loop's register choices.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

#include "engine/interp/calls.h"
#include "engine/interp/inline_steps.h"
#include "engine/interp/opcode_table.h"
#include "engine/interp/run_families.h"
#include "engine/interp/scalar_functions.h"
#include "engine/interp/truth_stores.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_context.h"
#include "engine/value/value_model.h"

namespace qel {

// true and false: f(i) = true with simple subscripts is written at once,
// as the logical pushed would be assigned (StoreTruthElement); otherwise
// the logical is pushed. Mirrors CallCoreHandler.
[[gnu::always_inline]] inline const int16_t* TakeTrueFalseStep(EngineContext* ctx, const int16_t* op,
                                                               const OwnedSlots& slots, Cell* varBase) {
  CountRunFamily(RunFamily::kConstant);
  if (op[1] != 0) return nullptr;
  if (op[WordsOf(kOpTrue)] == kOpVarReferenceCreate) {
    ForgetSlotScalar(slots, slots.words + op[WordsOf(kOpTrue) + 1]);
    if (const int16_t* next = StoreTruthElement(ctx, op + WordsOf(kOpTrue), slots, varBase, op[0] == kOpTrue)) {
      return next;
    }
  }
  if (!PushLogicalUnchecked(ctx, op[0] == kOpTrue)) return nullptr;
  return op + WordsOf(kOpTrue);
}

// pi, pushed as its handler pushes it.
[[gnu::always_inline]] inline const int16_t* TakePiStep(EngineContext* ctx, const int16_t* op,
                                                        const OwnedSlots& slots) {
  CountRunFamily(RunFamily::kConstant);
  if (!HasRoomForScalar(ctx, slots)) return nullptr;
  PushScalarUnchecked(ctx, 3.141592653589793);
  return op + WordsOf(kOpPi);
}

// inf, nan and eps without arguments, pushed as their handlers push them.
[[gnu::always_inline]] inline const int16_t* TakeInfNanEpsStep(EngineContext* ctx, const int16_t* op,
                                                               const OwnedSlots& slots) {
  CountRunFamily(RunFamily::kConstant);
  if (op[1] != 0 || !HasRoomForScalar(ctx, slots)) return nullptr;
  PushScalarUnchecked(ctx, op[0] == kOpInf   ? std::numeric_limits<double>::infinity()
                           : op[0] == kOpNan ? std::bit_cast<double>(kEngineNaNBits)
                                             : 0x1p-52);
  return op + WordsOf(kOpInf);
}

// pop of a value of the current frame. Mirrors DropValues.
[[gnu::always_inline]] inline const int16_t* TakePopStep(EngineContext* ctx, const int16_t* op) {
  CountRunFamily(RunFamily::kConstant);
  if (ctx->currentFrame < 0 || ctx->descTop <= FrameValuesStart(ctx, ctx->currentFrame)) return nullptr;
  ctx->descTop -= kDescriptorWords;
  ctx->dataUsed -= ctx->descBase[ctx->descTop + 1];
  return op + WordsOf(kOpPop);
}

// The matrix power of two real scalars on top, its result in the first's
// cell when it is real (RealScalarPower); the caller takes the second off.
[[gnu::always_inline]] inline bool TakePowerStep(EngineContext* ctx, const OwnedSlots& slots) {
  CountRunFamily(RunFamily::kStackOperator);
  if (!TopTwoAreScalars(ctx, slots.valuesStart)) return false;
  Cell* const cell = ctx->dataBase + ctx->dataUsed - 2;
  double x = 0;
  if (!RealScalarPower(CellDouble(cell), CellDouble(cell + 1), &x)) return false;
  SetCellDouble(cell, x);
  return true;
}

// Unary minus of a real scalar on top, in place. Mirrors CallCoreHandler.
[[gnu::always_inline]] inline const int16_t* TakeNegateStep(EngineContext* ctx, const int16_t* op,
                                                            const OwnedSlots& slots) {
  CountRunFamily(RunFamily::kStackOperator);
  if (!HoldsValues(ctx, slots, 1) || ctx->dataUsed < 1) return nullptr;
  if (!IsRealScalarDescriptor(ctx->descBase + ctx->descTop - kDescriptorWords)) return nullptr;
  Cell* const cell = ctx->dataBase + ctx->dataUsed - 1;
  SetCellDouble(cell, -CellDouble(cell));
  return op + kOperatorWords;
}

// An element function of a real double scalar on top, in place, within its
// real domain (TakeRealScalarFunction). Mirrors CallCoreHandler.
[[gnu::always_inline]] inline const int16_t* TakeScalarFunctionStep(EngineContext* ctx, const int16_t* op,
                                                                    const OwnedSlots& slots) {
  CountRunFamily(RunFamily::kStackOperator);
  if (!HoldsValues(ctx, slots, 1) || ctx->dataUsed < 1) return nullptr;
  if (!IsRealScalarDescriptor(ctx->descBase + ctx->descTop - kDescriptorWords)) return nullptr;
  Cell* const cell = ctx->dataBase + ctx->dataUsed - 1;
  double x = CellDouble(cell);
  if (!TakeRealScalarFunction(op[0], &x)) return nullptr;
  SetCellDouble(cell, x);
  return op + kOperatorWords;
}

// A built-in of two real double scalars on top (TakeRealScalarBinary): the
// result replaces the first, the second goes. Mirrors CallCoreHandler.
[[gnu::always_inline]] inline const int16_t* TakeScalarBinaryStep(EngineContext* ctx, const int16_t* op,
                                                                  const OwnedSlots& slots) {
  CountRunFamily(RunFamily::kStackOperator);
  if (!TopTwoAreScalars(ctx, slots.valuesStart)) return nullptr;
  Cell* const cell = ctx->dataBase + ctx->dataUsed - 2;
  double x = 0;
  if (!TakeRealScalarBinary(op, CellDouble(cell), CellDouble(cell + 1), &x)) return nullptr;
  SetCellDouble(cell, x);
  ctx->dataUsed -= 1;
  ctx->descTop -= kDescriptorWords;
  return op + RealScalarBinaryWords(op);
}

// The "!lapack" library's division of two real scalars on top (see
// LibraryScalarDivision), `division` the library instruction looked at
// last. Mirrors CallLibraryInstruction.
[[gnu::always_inline]] inline bool TakeLibraryDivisionStep(EngineContext* ctx, const int16_t* op,
                                                    const OwnedSlots& slots, LibraryDivision* division) {
  CountRunFamily(RunFamily::kLibrary);
  if (!TopTwoAreScalars(ctx, slots.valuesStart)) return false;
  LookAtLibraryInstruction(ctx, op, division);
  Cell* const cell = ctx->dataBase + ctx->dataUsed - 2;
  double x = 0;
  if (!LibraryScalarQuotient(op, *division, CellDouble(cell), CellDouble(cell + 1), &x)) return false;
  SetCellDouble(cell, x);
  ctx->dataUsed -= 1;
  ctx->descTop -= kDescriptorWords;
  return true;
}

}  // namespace qel
