// The underscore built-ins that read the handler special variables of
// the current event (runtime/event_variables.h), and those that set
// per-event results (_cursor, _msg, _idletime, _idleprop) or query the
// context (firstrun, _auto).
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "runtime/event_variables.h"
#include "runtime/runtime_memory.h"

namespace qel {

// The library built-ins: each receives the LibraryCallContext as selector.
// One function serves every event query, `variable` telling which (the
// records of plot_library.h bind it).
[[nodiscard]] int EventQueryBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                    uintptr_t context, int32_t variable);
[[nodiscard]] int EventBuiltinCursor(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                     uintptr_t context);
[[nodiscard]] int EventBuiltinMsg(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                  uintptr_t context);
[[nodiscard]] int EventBuiltinIdleTime(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                       uintptr_t context);
[[nodiscard]] int EventBuiltinIdleProp(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                       uintptr_t context);
[[nodiscard]] int FirstRunBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                  uintptr_t context);
[[nodiscard]] int AutoBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                              uintptr_t context);

}  // namespace qel
