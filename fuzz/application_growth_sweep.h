// The test of growth at every request over an application's handlers: the
// runtime's and the plot commands' built-ins run there, which the console's
// scripts cannot call. The application is loaded into a runtime whose
// block lies at one address for the whole sweep, and each step a window
// takes when it opens (the load with its init handlers, the resize
// handlers, the draw handlers) runs once counting its requests for room,
// then again from a copy of the block for each request chosen, that
// request refused: the runtime grows its block there and the handler goes
// on. What the step wrote (its text, without the notices of the growth, and
// the figure as painted) must be what the run without refusal wrote.
#pragma once

#include <string>

#include "fuzz/builtin_call_recorder.h"
#include "fuzz/growth_sweep.h"

namespace qel::fuzz {

// Sweeps the application (a ZV file) at `path`. A fault's `line` is the
// step's number (1 load, 2 resize, 3 draw, then one for each key of the
// plan, one for each menu item and one for the idle run) and its `input`
// the step's name. A key, menu or idle step compares what the handler
// wrote and the figure drawn after it. With `calls`, the built-ins the
// steps call (core handlers and the runtime's library records: the plot
// commands, the runtime's own) are noted into it, with their largest
// operands (fuzz/builtin_call_recorder.h).
GrowthSweepResult SweepApplicationGrowth(const std::string& path, const GrowthSweepPlan& plan,
                                         BuiltinCallLog* calls = nullptr);

}  // namespace qel::fuzz
