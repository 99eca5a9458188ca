// The structured statements' steps: the case test of a switch, the two
// kinds of for-loop step with the packing of range bounds, and the argument
// builders that turn a failing field, index or end instruction into the
// arguments of an object's subsref, subsasgn or end method.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// The step counter of a general for loop lives in the iterated value's
// flags above the kind bits: 25 bits, +128 per step.
inline constexpr uint32_t kLoopCounterUnit = 128;
inline constexpr uint32_t kMaxLoopSteps = (1u << 25) - 1;

// caseTest: the switch value at depth 1, the case value on top, which is
// popped. A numeric or logical switch value must be a scalar (kBadSize), a
// char array is compared as a string; an empty one matches nothing. Equality
// is IEEE equality: NaN never matches. A string never matches a numeric case.
// kWrongType for unusable values, kBadSize for a non-scalar numeric value or
// list element, kNotSupported for an integer or logical list element.
[[nodiscard]] int MatchCaseValue(EngineContext* ctx, bool* match);

// loopStep over any iterated value on top: pushes its next column (a list's
// next element); kIndexOutOfRange when done. kWrongTypeRetry for values that
// cannot be iterated, kObjTooLarge past the step counter's range;
// kStackOverflow, kDataOverflow.
[[nodiscard]] int ForLoopStepColumns(EngineContext* ctx);
// loopStep over a packed range on top: pushes the next value; kIndexOutOfRange
// when done.
[[nodiscard]] int ForLoopStepRange(EngineContext* ctx);
// prepareRange: the top n (2 or 3) bounds [start, end] or [start, step,
// end] become one packed range, a double one counted as the colon operator
// counts it. kIllegal for another n; kObjTooLarge for a zero step towards an
// end beyond the start.
[[nodiscard]] int PrepareRange(EngineContext* ctx, int32_t n);
// True when prepareRange's top n bounds are real double scalars (the
// imaginary part of the last ignored), which it packs where they lie after
// asking for the one cell a range may add: stopped for growth, it leaves
// them as they came.
bool AreDoubleRangeBounds(const EngineContext* ctx, int32_t n);
// The packing of bounds that are not all real double scalars: a real double
// row, or a 1 x n block of their common integer class (with a fourth
// element marking a descending unsigned range). kWrongTypeRetry without a
// common class, kNonScalarArg for a non-scalar bound, kWrongType for other
// bounds.
[[nodiscard]] int PackRangeBounds(EngineContext* ctx, int32_t n);
// finishRange: leaves the packed range with only its last step, so that the
// loopStepRange after it gives the loop variable the last value the whole
// loop would give it, or, for an empty range, leaves the variable alone.
[[nodiscard]] int FinishRange(EngineContext* ctx);

// Subscripts on the stack of an instruction with n subscripts and a colon
// mask (colons have no value).
int32_t CountStackSubscripts(int32_t n, int32_t colonMask);

// Arguments of a method called for a failing instruction (address of its
// opcode word): subsref gets the object and a structure {type, subs};
// subsasgn the object, the structure and the value, above the reference to
// assign to; beginning, end, matrixrow and matrixcol the object, the
// position and the count. kInvalidFieldAccess for an instruction they do not
// serve; kStackOverflow, kDataOverflow.
[[nodiscard]] int BuildSubsrefArgs(EngineContext* ctx, const int16_t* instruction);
[[nodiscard]] int BuildSubsasgnArgs(EngineContext* ctx, const int16_t* instruction);
[[nodiscard]] int BuildIndexEndArgs(EngineContext* ctx, const int16_t* instruction);

}  // namespace qel
