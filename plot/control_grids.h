// Control-design grids: zgrid, sgrid, hgrid and ngrid ask the renderer for
// a whole grid, or for one grid line per value, in the subplot being drawn.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

[[nodiscard]] int ZgridBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               uintptr_t context);
[[nodiscard]] int SgridBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               uintptr_t context);
[[nodiscard]] int HgridBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               uintptr_t context);
[[nodiscard]] int NgridBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               uintptr_t context);

}  // namespace qel
