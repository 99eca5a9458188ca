// Literals where the expression compiler expects an operand: numbers
// (integers with a size suffix, doubles and singles with their shortest
// push), strings with escapes, and inline base64 data.
#pragma once

#include <cstdint>

#include "engine/compiler/code_buffer.h"

namespace qel {

// Emits `length` bytes of text as a char row literal: pushText8, or
// pushCharRow (one code unit per byte) when the context's wide-text switch
// is on. kCodeOverflow when it does not fit, kExprTooLarge for a text over
// 32767 bytes (the length word's limit).
[[nodiscard]] int EmitTextLiteral(CodeBuffer* code, const char* text, int32_t length);

// The value of a decimal literal text (digits, optional '.' and fraction,
// optional exponent), correctly rounded; beyond the double range +Inf, below
// it 0.
double ParseDecimalLiteral(const char* text, int32_t length);

}  // namespace qel
