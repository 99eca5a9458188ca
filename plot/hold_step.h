// Hold-step responses: hstep draws the step response of a sampled-data loop,
// a discrete controller whose output is held between samples and drives a
// continuous plant, oversampled so that the response between the samples
// shows too. One curve per row of the transfer functions.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "plot/plot_frame.h"
#include "render/plot_style.h"

namespace qel {

// Fewest fast samples per sample period, and most fast samples of a range.
inline constexpr int32_t kMinHoldOversampling = 6;
inline constexpr double kMaxHoldFastSamples = 100000;  // bounds the curve and its recursion

// One polynomial row, highest power first, leading zeros removed.
struct PolynomialRow {
  const double* c;
  int32_t degree;
};

// One curve of hstep: the controller numd/dend at sample time ts, the plant
// numc/denc; appends the element after *d->used. kBadArg for a range
// without a whole sample period, kObjTooLarge beyond kMaxHoldFastSamples,
// kErrPlotOverflow.
[[nodiscard]] int SimulateHoldStep(PlotDrawing* d, PolynomialRow numd, PolynomialRow dend,
                                   PolynomialRow numc, PolynomialRow denc, double ts,
                                   const PlotStyle& style, double id, double index);

// hstep(numd, dend, Ts, numc, denc [, style] [, id]) inside the plot frame.
[[nodiscard]] int RunHoldStep(EngineContext* ctx, int32_t nargin, int32_t nargout, PlotDrawing* d,
                              int32_t selector);
[[nodiscard]] int HstepBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               uintptr_t context);

}  // namespace qel
