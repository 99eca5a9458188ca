// Gain and phase margins of a loop transfer function closed by unity
// negative feedback, computed on the unit circle (a continuous loop after
// the substitution s = (z - 1)/(z + 1)); the Schur-Cohn stability test; the
// built-ins margin and dmargin.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

struct KernelAbortCheck;

// The margins of a stable loop. gm: two gain factors -1/x at real-axis
// crossings x (gm[1] the usual margin, a crossing in (-1, 0); gm[0] from the
// other crossings); wgm their angles or frequencies; pm the smallest
// |atan2(-Im G, -Re G)| where |G| crosses 1, 10 when it never does; wpm its
// angle or frequency.
struct LoopMargins {
  double gm[2];
  double wgm[2];
  double pm;
  double wpm;
};

// True when every root of a[0..n] lies strictly inside the unit circle (a
// array of zeros only counts as stable). The array is overwritten. Also
// false when `abort` (may be null) says stop.
bool IsSchurStable(double* a, int32_t n, KernelAbortCheck* abort = nullptr);

// Work cells of the two margin computations.
inline int64_t DiscreteMarginsWorkCells(int32_t q) { return int64_t{q} + 1; }
inline int64_t ContinuousMarginsWorkCells(int32_t q) { return 6 * (int64_t{q} + 1); }

// Margins of the discrete loop num/den (p <= q, den[0] != 0), angles in
// radians on the unit circle. False when the closed loop is unstable, or
// when `abort` (may be null) says stop.
[[nodiscard]] bool ComputeDiscreteMargins(const double* den, int32_t q, const double* num,
                                          int32_t p, LoopMargins* out, double* work,
                                          KernelAbortCheck* abort = nullptr);
// The same for a continuous loop, frequencies in rad/s (+Inf for the point
// at infinity).
[[nodiscard]] bool ComputeContinuousMargins(const double* den, int32_t q, const double* num,
                                            int32_t p, LoopMargins* out, double* work,
                                            KernelAbortCheck* abort = nullptr);

// [gm, pm, wgm, wpm] = margin(num, den) and dmargin(num, den [, Ts]): one
// body with a discrete flag. An unstable loop gives empty matrices.
// kWrongTypeRetry, kNonScalarArg, kWrongType, kBadArg for a sample time that
// is not positive and finite, kIllegal for another argument count,
// kNonRowVector, kIncompSize, kBadArg for a zero denominator; kDataOverflow.
int RunMargin(EngineContext* ctx, int32_t nargin, int32_t nargout, bool discrete);
// The library entries (selector unused: the runtime's records carry 0).
int Margin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int Dmargin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
