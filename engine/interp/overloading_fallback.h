// The overloading fallback: a failing instruction carried out another way,
// by an object's method, by its operands converted to double, or by a
// method of a library class.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Outcomes of the fallback: the error stands, or execution goes on at `*pc`.
inline constexpr int kFallbackContinue = -1;

// Tries to carry out a failing instruction another way: an object's method
// (a user function of its class or of an ancestor's) takes its place, or an
// operand of a numeric, char or logical class is converted to double and
// the instruction runs again, or a method of a library class takes its
// place. Returns kFallbackContinue, or the code that stands (a growth code
// of a method runs the instruction again once the block has grown, as for
// any instruction).
[[nodiscard]] int TryOverloading(EngineContext* ctx, int r, const int16_t* op, const int16_t** pc);

}  // namespace qel
