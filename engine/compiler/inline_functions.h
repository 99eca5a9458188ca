// The built-ins inline (function values made from an expression or a
// function text, anonymous functions with their captured variables) and
// exist (does a name denote a variable, a compiled user function or a
// built-in).
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

// The argument an expression's inline function gets when no names are
// given: the lowercase letter other than i and j that stands alone (no
// lowercase letter next to it) and is nearest to 'x' (the first found on
// equal distance), or 'x' when there is none.
char GuessInlineArgument(const char* text, int32_t length);

// inline(text, names..., captured, forwarding): the function value of an
// expression or of a function text. kBadArg for a blank text, kBadVarName
// for an argument or captured name that is not an identifier,
// kTooManyArgin for inputs beside a function text and its data,
// kWrongTypeRetry when the text is not a string, kInlineErr for a forwarding
// form that does not compile, kStackOverflow, kDataOverflow and compile
// errors.
[[nodiscard]] int InlineHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

// exist(name) or exist(name, kind): kind 'v' variable, 'f' compiled user
// function, 'b' built-in, anything else any of the three. kWrongType for
// inputs that are not strings.
[[nodiscard]] int ExistHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

inline constexpr CoreHandlerRow kInlineFunctionHandlerRows[] = {
    {kOpExist, ExistHandler, 0},    // exist
    {kOpInline, InlineHandler, 0},  // inline
};

}  // namespace qel
