// The subplot built-ins: the plots of the grid as text (subplots), options,
// limits and cameras (subplotprops), free-layout rectangles (subplotpos)
// and springs (subplotspring), the window size of the layout
// (subplotsize), the subplot parameters (subplotparam), and from the
// command line clf and redraw.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

[[nodiscard]] int SubplotsBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                  uintptr_t context);
[[nodiscard]] int SubplotpropsBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                      uintptr_t context);
[[nodiscard]] int SubplotposBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                    uintptr_t context);
[[nodiscard]] int SubplotspringBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                       uintptr_t context);
[[nodiscard]] int SubplotsizeBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                     uintptr_t context);
[[nodiscard]] int SubplotparamBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                      uintptr_t context);
[[nodiscard]] int ClfBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                             uintptr_t context);
[[nodiscard]] int RedrawBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                uintptr_t context);

}  // namespace qel
