// The event integrator of ode45 and ode23 as static code (code segment 5):
// the code block that the build compiles from ode_events.qel.
#pragma once

#include <cstdint>

namespace qel {

// The compiled block: header, input slots, names, instructions. It holds
// no library-call opcodes, symbol ids or function indexes, so it runs in
// every host (see static_code/static_code_compiler.cpp).
extern const int16_t kOdeEventsCode[];
extern const int32_t kOdeEventsCodeWords;

// The integrator's inputs before those of the built-in's call: s, m, the
// step exponent, the default Refine, the nodes, the solution weights, the
// error weights, the coefficients and the dense-output coefficients.
inline constexpr int32_t kOdeMethodValues = 9;

}  // namespace qel
