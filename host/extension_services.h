// The services record of legacy extensions (host/qel_extension.h): the
// callbacks through which a legacy extension's function reads its inputs
// and pushes its outputs, and the call of such a function from QEL.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "host/qel_extension.h"

namespace qel {

// The services record of one call (or of one InstallFn or ShutdownFn call).
void FillExtensionServices(QelExtensionServices* s, EngineContext* ctx);
// Calls a legacy extension's function on the nargin values on top of the
// stack; they are replaced by nargout outputs. A failed call leaves the
// inputs as they were. 0, the code the function reported, or the engine's.
[[nodiscard]] int CallExtensionFunction(EngineContext* ctx, QelExtensionFunction fn,
                                        int32_t nargin, int32_t nargout);
// The library function of every legacy record; the selector is the item's function.
int CallLegacyExtensionItem(EngineContext* ctx, int32_t nargin, int32_t nargout,
                            uintptr_t selector);

}  // namespace qel
