// Bode and singular-value plots: the response callbacks of bodemag,
// bodephase, sigma and their discrete-time forms. One curve per system
// output (per input for singular values) over a frequency grid: the
// magnitude |G|, the unwrapped phase of G in radians, or the singular
// values of the gain matrix; drawn, or returned as [y, w].
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "plot/response_frame.h"

namespace qel {

enum class FrequencyResponseKind : int32_t { kMagnitude, kPhase, kSingularValues };

// The common routine of the three callbacks. kErrPlotOverflow when the list
// cannot hold the curves or their work space, the option readers' codes,
// kDataOverflow.
[[nodiscard]] int DrawFrequencyResponse(EngineContext* ctx, const ResponseCall& call,
                                        FrequencyResponseKind kind);

int BodeMagnitudeCallback(EngineContext* ctx, const ResponseCall& call);
int BodePhaseCallback(EngineContext* ctx, const ResponseCall& call);
int SingularValueCallback(EngineContext* ctx, const ResponseCall& call);

// Balances the model's A (powers of two, diagonal scaling d of nx
// doubles) and scales B's rows by 1/d and C's columns by d, which leaves
// the frequency response unchanged. The arrays are the caller's copies.
void BalanceStateSpace(double* a, double* b, double* c, int32_t nx, int32_t nu, int32_t ny,
                       double* d);

}  // namespace qel
