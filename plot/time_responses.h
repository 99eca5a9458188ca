// Step and impulse responses: the response callbacks of step, impulse,
// dstep and dimpulse. Each chooses the time grid and the final time,
// simulates the system (continuous systems through their zero-order-hold
// discretisation, which is exact at the samples for these inputs) and
// appends one polyline per output, or returns [y, t].
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "plot/response_frame.h"

namespace qel {

// Samples a time response may have: a discrete response counts one per
// period, a continuous one runs this many steps up to the start of its
// grid; the simulation time and the list stay bounded.
inline constexpr int64_t kMaxResponseSamples = 1000000;

enum class TimeResponseKind : int32_t { kStep = 0, kImpulse = 1 };

// The common routine of both callbacks. kErrPlotOverflow when the list
// cannot hold the curves or the work space, kObjTooLarge for more than
// kMaxResponseSamples samples, the option readers' codes, kDataOverflow.
[[nodiscard]] int SimulateStepOrImpulse(EngineContext* ctx, const ResponseCall& call,
                                        TimeResponseKind kind);

int StepResponseCallback(EngineContext* ctx, const ResponseCall& call);
int ImpulseResponseCallback(EngineContext* ctx, const ResponseCall& call);

}  // namespace qel
