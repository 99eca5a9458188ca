// Named arguments among a built-in's arguments (a marker carrying the key's
// symbol id, the value directly above it), transposition of the top value,
// and the pushes of nargin and nargout.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// True when a named-argument marker lies at one of the depths 1 to n - 1.
bool HasNamedArgs(EngineContext* ctx, int32_t n);

// Depth of the value that follows the first marker with `key` among the top
// n values, searching from the deepest; -1 when none or key is 0.
int32_t FindNamedArg(EngineContext* ctx, int32_t n, int32_t key);

// Read the value given for `key` and remove it with its marker. kUnknownNamedArg
// when the key is absent (the usual answer for an option not
// given); a reader's error leaves the pair in place. The caller lowers its
// argument count by 2 after each success.
[[nodiscard]] int TakeNamedRealArg(EngineContext* ctx, int32_t n, int32_t key, double* value);
[[nodiscard]] int TakeNamedIntArg(EngineContext* ctx, int32_t n, int32_t key, bool isUnsigned,
                                  int32_t* value);
[[nodiscard]] int TakeNamedBoolArg(EngineContext* ctx, int32_t n, int32_t key, bool* value);

// Moves the marker/value pairs among the top n values to the top, keeping
// their order, positional arguments below them.
void GatherNamedArgsToTop(EngineContext* ctx, int32_t n);

// Replaces the top two-dimensional value by its transpose (no conjugation).
// kNonMatrix for more than two dimensions, kWrongType for non-arrays;
// kStackOverflow, kDataOverflow.
[[nodiscard]] int TransposeTopValue(EngineContext* ctx);

// Pushes, as a double, the current frame's positional inputs received
// (outputs false) or outputs requested (true); 0 without a frame or when the
// outputs are not specified. kStackOverflow, kDataOverflow.
[[nodiscard]] int PushFrameArgCount(EngineContext* ctx, bool outputs);

// Replaces the function value on top (a name, inline function or function
// reference; names resolved from library `scope`) by its declared number of
// inputs (outputs false) or outputs (true), as a double. The errors of
// GetFunctionArgArity leave the value in place; kStackOverflow, kDataOverflow.
[[nodiscard]] int PushFunctionArgCount(EngineContext* ctx, int32_t scope, bool outputs);

}  // namespace qel
