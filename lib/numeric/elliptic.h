// Elliptic functions and integrals of the "!QEL" library, all on the
// arithmetic-geometric mean (AGM): Jacobi's amplitude and sn, cn, dn, the
// incomplete integrals F and E, and the complete integrals K and E. The
// parameter m is the square of the modulus throughout.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// AGM steps kept by the Jacobi functions and allowed to the complete
// integrals: the mean converges quadratically, so a few are enough for any
// reachable tolerance; a tolerance the sequence never meets (0 or negative
// with a mean that never settles) ends in failure here.
inline constexpr int32_t kMaxAgmSteps = 64;
// Passes of the incomplete integrals' descending Landen transformation.
inline constexpr int32_t kMaxLandenPassesF = 101;
inline constexpr int32_t kMaxLandenPassesE = 100;

// The default tolerance of ellipam, ellipj and ellipke: 2^-52.
inline constexpr double kEllipticEps = 2.220446049250313e-16;

struct JacobiValues {
  double phi;  // the amplitude, reduced modulo 2 pi (keeping its sign)
  double sn;
  double cn;
  double dn;
};

// Jacobi's amplitude and elliptic functions of u for 0 <= m <= 1 by the AGM
// down to |c| <= tol. False for m outside [0, 1] and when the AGM does not
// reach tol within kMaxAgmSteps.
[[nodiscard]] bool JacobiEllipticKernel(double u, double m, double tol, JacobiValues* out);
// The incomplete integral of the first kind F(phi|m), every real m (m > 1
// and m < 0 through the reciprocal and imaginary-modulus transformations).
// False when the transformation does not settle in kMaxLandenPassesF passes.
[[nodiscard]] bool EllipticFKernel(double phi, double m, double* f);
// The incomplete integral of the second kind E(phi|m), every real m. False
// after kMaxLandenPassesE passes.
[[nodiscard]] bool EllipticEKernel(double phi, double m, double* e);
// The complete integrals K(m) and E(m) for 0 <= m <= 1 (K = +Inf, E = 1 at
// m = 1), the AGM stopping when its correction term is at most tol or the
// mean no longer changes; NaN for NaN m. False for m outside [0, 1] and
// after kMaxAgmSteps steps.
[[nodiscard]] bool CompleteEllipticKernel(double m, double tol, double* k, double* e);

// ellipam ('a') and ellipj ('j') (u, m [, tol]): the amplitude, or sn [, cn
// [, dn]]. ellipf ('f') and ellipe ('e') (phi, m). ellipke (m [, tol]): K
// [, E]. Operands are double arrays (real parts) of equal shapes or
// scalars; one real array per output, the first output on top.
// kWrongTypeRetry, kIncompSize; kNoConvergence when a kernel fails for an
// element (the arguments are then left as they came).
[[nodiscard]] int EllipticFunction(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                   uintptr_t selector);
[[nodiscard]] int EllipticIntegral(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                   uintptr_t selector);
[[nodiscard]] int Ellipke(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

// The elliptic records of the "!QEL" section.
inline constexpr LibraryFunctionRecord kEllipticLibraryRecords[] = {
    FunctionRecordOf("ellipam", EllipticFunction, 2, 3, 1, 1, 'a'),
    FunctionRecordOf("ellipj", EllipticFunction, 2, 3, 1, 3, 'j'),
    FunctionRecordOf("ellipf", EllipticIntegral, 2, 2, 1, 1, 'f'),
    FunctionRecordOf("ellipe", EllipticIntegral, 2, 2, 1, 1, 'e'),
    FunctionRecordOf("ellipke", Ellipke, 1, 2, 1, 2),
};

}  // namespace qel
