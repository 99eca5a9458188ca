// Conversion of linear systems between continuous and discrete time: the
// zero-order hold, the first-order (triangle) hold, the Tustin (bilinear)
// transformation and matched poles and zeros, for transfer functions and
// state-space models; the built-ins c2dm and d2cm. The routines also serve
// the time responses (the holds) and the discrete frequency responses and
// margins (the bilinear substitution). They never fail; the built-ins check
// sizes and room first. The routines that take a KernelAbortCheck (may be
// null) stop when it says so, their results unfinished.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "plot/state_space_model.h"

namespace qel {

struct KernelAbortCheck;

// The largest order (denominator degree or state count) converted, and
// simulated through a conversion. Every method but Tustin's works on
// n x n matrices (exponential, eigenvalues) in time that grows with n^3;
// beyond some hundreds the characteristic polynomial's coefficients are
// lost to rounding anyway.
inline constexpr int32_t kMaxConversionOrder = 300;

// Transfer functions: num of degree m <= n over den of degree n, den[0]
// not 0; numd (may be null: only dend is computed) and dend n + 1 cells at
// most, highest power first; dend is monic.

// Work cells of the zero-order hold of a transfer function of degree n.
int64_t TransferFunctionZohWorkCells(int32_t n);
// Zero-order hold: dend (n + 1); numd has degree n when m = n, else n - 1.
void DiscretizeTransferFunctionZoh(const double* num, int32_t m, const double* den, int32_t n,
                                   double t, double* numd, double* dend, double* work,
                                   KernelAbortCheck* abort = nullptr);

// Work cells of the zero-order hold of a model with n states and nu inputs.
int64_t StateSpaceZohWorkCells(int32_t n, int32_t nu);
// Ad = e^(A T), Bd = (integral of e^(A t) over one period) B, into out.a
// and out.b; C and D are unchanged and not written.
void DiscretizeStateSpaceZoh(const StateSpaceModel& model, double t, const StateSpaceOutput& out,
                             double* work, KernelAbortCheck* abort = nullptr);

// Work cells of the first-order hold of a model.
int64_t StateSpaceFohWorkCells(int32_t n, int32_t nu);
// First-order (triangle) hold: Ad, Bd and D' = D + C G2 (ny x nu) into
// out.a, out.b and out.d; C is unchanged and not written. With x0 and u0
// (both or neither) x0 becomes x0 - G2 u0, the state of the converted model.
void DiscretizeStateSpaceFoh(const StateSpaceModel& model, double t, const StateSpaceOutput& out,
                             double* work, double* x0, const double* u0,
                             KernelAbortCheck* abort = nullptr);

// Work cells of the first-order hold of a transfer function.
int64_t TransferFunctionFohWorkCells(int32_t n);
// First-order hold through the canonical form: numd and dend of degree n.
void DiscretizeTransferFunctionFoh(const double* num, int32_t m, const double* den, int32_t n,
                                   double t, double* numd, double* dend, double* work,
                                   KernelAbortCheck* abort = nullptr);

// Work cells of the bilinear substitution.
inline int64_t BilinearWorkCells(int32_t n) { return 3 * (int64_t{n} + 1); }
// Replaces the variable by (a z + b) / (c z + d) and multiplies by
// (c z + d)^n: numd and dend of degree n, divided by dend's first
// coefficient when `normalise` is set.
void BilinearSubstitution(const double* num, int32_t m, const double* den, int32_t n, double a,
                          double b, double c, double d, bool normalise, double* numd,
                          double* dend, double* work, KernelAbortCheck* abort = nullptr);

// Work cells of the matched mapping.
int64_t MatchedWorkCells(int32_t n);
// Poles and zeros mapped by z = e^(s T), n - m - 1 zeros at z = -1 when
// m < n (numd of degree n - 1, else n), the gain matched at z = 1 to the
// gain at s = 0. Where that gain cannot be matched (a zero or pole at
// s = 0 makes the factor 0/0 or infinite) numd stays monic.
void MatchPolesAndZeros(const double* num, int32_t m, const double* den, int32_t n, double t,
                        double* numd, double* dend, double* work,
                        KernelAbortCheck* abort = nullptr);
// The monic polynomial (count + 1 coefficients) whose roots are e^(r T) for
// the roots r of c (degree d; count of them found, leading zeros lowering
// it). Work: d^2 + 5d + 3 cells. Returns count.
int32_t MapRootsToPolynomial(const double* c, int32_t d, double t, double* out, double* work,
                             KernelAbortCheck* abort = nullptr);

// c2dm(num, den, Ts [, method]) and c2dm(A, B, C, D, Ts [, method]), and
// the same for d2cm: one body with a direction flag. kWrongTypeRetry,
// kWrongType, kNonScalarArg, kBadArg for a sample time that is not positive
// and finite, kUnknownOpt, kNotSupported for the matched method on a model,
// kIncompSize, kBadArg for a zero denominator, kTooManyArgout; kDataOverflow.
int ConvertContinuousDiscrete(EngineContext* ctx, int32_t nargin, int32_t nargout,
                              bool toDiscrete);
// The library entries (selector unused: the runtime's records carry 0).
int C2dm(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int D2cm(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
