// The digital filter: a rational filter b/a run along one dimension of a
// double or single array in transposed direct form II, from an optional
// initial state, giving the final state as a second output.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

// [y, zf] = filter(b, a, x [, zi [, dim]]), nin 3 to 5, nout 1 or 2. b and a
// are rows, normalized by a(1) unless it is exactly 1; the state has
// max(length(a), length(b)) - 1 rows and one column per signal. y has x's
// shape and class (single computed in double). kWrongTypeRetry for objects and
// library values, kWrongType for an x that is no double or single array or b,
// a, zi that are no plain double matrices, kNonScalarArg for b or a of other
// than one row or a dim of several elements, kBadDim for a dim that is NaN or
// not an integer and below 1, kIncompSize for a zi of another size; the
// conversion codes; kDataOverflow, kObjTooLarge without room; kHalted when
// the host asks to stop (polled by the work done).
[[nodiscard]] int FilterSignal(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

inline constexpr CoreHandlerRow kDigitalFilterHandlerRows[] = {
    {kOpFilter, FilterSignal, 0},
};

}  // namespace qel
