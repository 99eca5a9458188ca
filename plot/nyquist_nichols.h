// Nyquist and Nichols plots: the response callbacks of nyquist, dnyquist,
// nichols and dnichols. Each curve holds its frequency at every point (an
// a ValuedPolyline element), at the given frequencies or sampled adaptively for
// the window the subplot shows.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "plot/response_frame.h"

namespace qel {

// Outputs: nyquist [re, im, w], nichols [mag, phase, w]; [w] alone with
// one output. kErrPlotOverflow, the option readers' codes, kDataOverflow.
[[nodiscard]] int NyquistCallback(EngineContext* ctx, const ResponseCall& call);
[[nodiscard]] int NicholsCallback(EngineContext* ctx, const ResponseCall& call);

}  // namespace qel
