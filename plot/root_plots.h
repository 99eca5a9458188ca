// Root plots: plotroots marks the roots of polynomials (the rows of a
// matrix) in the complex plane, each after a record that keeps the
// polynomial's coefficients in the list.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "plot/plot_frame.h"

namespace qel {

// plotroots(p [, style [, id]]).
[[nodiscard]] int PlotPolynomialRoots(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                      PlotDrawing* d, int32_t selector);
[[nodiscard]] int PlotrootsBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                   uintptr_t context);

}  // namespace qel
