// Algebraic Riccati equations by the Schur method: the built-ins care
// (continuous, selector 'c') and dare (discrete, selector 'd').
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// X = care(A, B, Q [, R [, S]]), care(A, G, Q, flag), X = dare(A, B, Q [, R]),
// each with the outputs [X, L, G]: the stabilising solution, the stable
// eigenvalues and the gain. kWrongTypeRetry for argument types, kWrongType for
// a logical R of dare, kTooManyArgout for three outputs of the G form,
// kNonSquareSize for a non-square G, kIncompSize for other size mismatches,
// kNoConvergence when the Schur form does not converge; kStackOverflow,
// kDataOverflow; kHalted when the host asks to stop (polled by the work done).
int Riccati(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
