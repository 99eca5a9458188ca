// Axes of the subplot being drawn: scale kinds and limits with their query,
// the alternate y axis, data aspect and scale factors, plot options, the
// title and axis labels, explicit ticks and the legend.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "plot/plot_frame.h"

namespace qel {

// The library built-ins; each runs its body inside the plot frame.
[[nodiscard]] int ScaleBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               uintptr_t context);
[[nodiscard]] int AltScaleBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                  uintptr_t context);
[[nodiscard]] int DaspectBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                 uintptr_t context);
[[nodiscard]] int ScaleFactorBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                     uintptr_t context);
[[nodiscard]] int PlotOptionBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                    uintptr_t context);
[[nodiscard]] int LabelBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               uintptr_t context);
[[nodiscard]] int TitleBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               uintptr_t context);
[[nodiscard]] int TicksBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               uintptr_t context);
[[nodiscard]] int LegendBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                uintptr_t context);

}  // namespace qel
