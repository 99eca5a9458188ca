// The error-function, gamma and beta families and the element-wise hypot
// and nthroot of the "!QEL" library: their scalar kernels (which the
// distributions and the number theory build on) and their built-ins.
// The kernels trade full double precision for short fixed term counts:
// most are accurate to about 1e-10 relative, the erf family to about 1e-9
// just above |x| = 1.5.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// The double spacing 2^-52, the convergence test of the iterations.
inline constexpr double kSpecialEps = 2.220446049250313e-16;
// The guard of the continued fractions against division by zero.
inline constexpr double kContinuedFractionMin = 2.2251e-308;
// Terms of the incomplete gamma series and steps of its continued fraction
// (and of the incomplete beta's): beyond them a kernel reports failure.
inline constexpr int32_t kMaxGammaSeriesTerms = 100;
inline constexpr int32_t kMaxContinuedFractionSteps = 99;

// What ErfKernel computes.
enum class ErfMode : int32_t { kErf = 0, kErfc = 1, kErfcx = 2 };

// erf, erfc or erfcx (exp(x^2) erfc(x)) of x: a power series up to |x| =
// 1.5, a continued fraction of the Mills ratio beyond. NaN stays NaN.
double ErfKernel(double x, ErfMode mode);
// erfinv(y): +-Inf at +-1, NaN outside [-1, 1]. A rational first guess,
// polished by two Newton steps on erf for |y| < 0.7 and, in the tails, by
// Newton steps on ln erfc until they no longer count.
double ErfInvKernel(double y);
// erfcinv(y), the tails solved from y itself so that they keep their
// precision (erfinv(1 - y) loses every digit of a small y): +Inf at 0,
// -Inf at 2, NaN outside [0, 2].
double ErfcInvKernel(double y);
// Gamma of x (factorial: x!, NaN unless x is a non-negative integer, the
// result rounded to an integer). Poles give infinities of alternating sign
// (-Inf at 0 and -2, +Inf at -1); the result overflows to +Inf from about
// 171.6 on.
double GammaKernel(double x, bool factorial);
// ln Gamma(x) for x >= 0: +Inf at 0 and at +Inf, NaN for negative x.
double GammaLnKernel(double x);
// The regularised lower incomplete gamma P(a, x). False when the series or
// the continued fraction does not converge in its step count. NaN for
// negative a or x; P(0, x) is 1.
[[nodiscard]] bool GammaIncKernel(double a, double x, double* p);
// The beta function B(a, b); NaN for negative a or b.
double BetaKernel(double a, double b);
// ln B(a, b); NaN for negative a or b.
double BetaLnKernel(double a, double b);
// The regularised incomplete beta I_x(a, b). False when the continued
// fraction does not converge. NaN for x outside [0, 1] and for negative a or b.
[[nodiscard]] bool BetaIncKernel(double x, double a, double b, double* value);
// sqrt(a^2 + b^2 + ...) of up to four components without overflow: +Inf
// when one is infinite (also beside a NaN), NaN when one is NaN.
double HypotKernel(const double* components, int32_t n);
// The real n-th root: negative x has one for odd integer n, NaN for others.
double NthRootKernel(double x, double n);

// Built-ins (library records below). The one-argument ones work in place on
// a double array and make it real (a complex argument counts as its real
// part); the others read double arrays of equal shapes or scalars and push
// a new real array. kWrongTypeRetry for other values, kIncompSize for
// different shapes; kNoConvergence when gammainc or betainc fails for an
// element (the arguments are then left as they came).

// erf (1), erfc (2), erfcx (3), erfinv (11), erfcinv (12).
[[nodiscard]] int ErfFamily(EngineContext* ctx, int32_t nargin, int32_t nargout,
                            uintptr_t selector);
// gamma (1), gammaln (2), factorial (3).
[[nodiscard]] int GammaFamily(EngineContext* ctx, int32_t nargin, int32_t nargout,
                              uintptr_t selector);
// gammainc(x, a) = P(a, x).
[[nodiscard]] int GammaInc(EngineContext* ctx, int32_t nargin, int32_t nargout,
                           uintptr_t selector);
// beta (1) and betaln (2) of (a, b).
[[nodiscard]] int BetaFamily(EngineContext* ctx, int32_t nargin, int32_t nargout,
                             uintptr_t selector);
// betainc(x, a, b) = I_x(a, b).
[[nodiscard]] int BetaInc(EngineContext* ctx, int32_t nargin, int32_t nargout,
                          uintptr_t selector);
// hypot(a, b): the modulus of the vector of the real and imaginary parts of
// both arguments.
[[nodiscard]] int Hypot(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// nthroot(x, n).
[[nodiscard]] int NthRoot(EngineContext* ctx, int32_t nargin, int32_t nargout,
                          uintptr_t selector);

// The special-function records of the "!QEL" section.
inline constexpr LibraryFunctionRecord kSpecialFunctionLibraryRecords[] = {
    FunctionRecordOf("erf", ErfFamily, 1, 1, 1, 1, 1),
    FunctionRecordOf("erfc", ErfFamily, 1, 1, 1, 1, 2),
    FunctionRecordOf("erfcx", ErfFamily, 1, 1, 1, 1, 3),
    FunctionRecordOf("erfinv", ErfFamily, 1, 1, 1, 1, 11),
    FunctionRecordOf("erfcinv", ErfFamily, 1, 1, 1, 1, 12),
    FunctionRecordOf("gamma", GammaFamily, 1, 1, 1, 1, 1),
    FunctionRecordOf("gammaln", GammaFamily, 1, 1, 1, 1, 2),
    FunctionRecordOf("factorial", GammaFamily, 1, 1, 1, 1, 3),
    FunctionRecordOf("gammainc", GammaInc, 2, 2, 1, 1, 1),
    FunctionRecordOf("beta", BetaFamily, 2, 2, 1, 1, 1),
    FunctionRecordOf("betaln", BetaFamily, 2, 2, 1, 1, 2),
    FunctionRecordOf("betainc", BetaInc, 3, 3, 1, 1),
    FunctionRecordOf("hypot", Hypot, 2, 2, 1, 1),
    FunctionRecordOf("nthroot", NthRoot, 2, 2, 1, 1),
};

}  // namespace qel
