// The core built-ins subsref and subsasgn: one level of indexing described
// by a structure S with the fields "type" ("()", "{}" or ".") and "subs",
// as object methods receive it, so that they can fall back on the built-in
// indexing of ordinary values.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

// subsref(value, S): the value and S are replaced by the indexed part.
// kWrongTypeRetry for a value of another kind (an object's method then takes
// over), kUndefField and kWrongType for a malformed S, kUnknownOpt for another
// type, kBadIndexType for a char subscript other than ":", kBadDim above 16
// subscripts, and the codes of the indexing.
[[nodiscard]] int ApplySubsrefStruct(EngineContext* ctx);
// subsasgn(value, S, rhs): for "()" and "{}" enters a code snippet that
// assigns into a copy of the value and leaves that copy as the result; for
// "." the field is set at once. The value passed in is not changed.
[[nodiscard]] int ApplySubsasgnStruct(EngineContext* ctx);

int SubsrefHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int SubsasgnHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
inline constexpr CoreHandlerRow kSubsrefSubsasgnHandlerRows[] = {
    {kOpSubsref, SubsrefHandler, 0},    // subsref
    {kOpSubsasgn, SubsasgnHandler, 0},  // subsasgn
};

}  // namespace qel
