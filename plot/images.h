// Images, pseudocolour, colour maps and quiver: image (raster samples in a
// data rectangle), pcolor (a matrix as coloured cells), colormap (the
// subplot's colour map, set or read) and quiver (a field of arrows).
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "plot/plot_frame.h"

namespace qel {

// The 8-bit sample of an image value v: trunc(v x 255.9) (0..1 gives
// 0..255), saturated at 0 and 255, defined for every double (NaN gives 0).
uint8_t ImageSampleOf(double v);

[[nodiscard]] int ImageBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               uintptr_t context);
[[nodiscard]] int PcolorBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                uintptr_t context);
[[nodiscard]] int ColormapBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                  uintptr_t context);
[[nodiscard]] int QuiverBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                uintptr_t context);

}  // namespace qel
