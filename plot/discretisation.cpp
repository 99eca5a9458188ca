// Continuous-discrete conversion of transfer functions and state-space
// models, and the built-ins c2dm and d2cm.
#include "plot/discretisation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/interp/abort_polling.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "lib/core/dense_elimination.h"
#include "lib/core/matrix_exponential.h"
#include "lib/linalg/poly_roots.h"
#include "lib/linalg/scratch_space.h"
#include "plot/control_args.h"
#include "plot/model_conversions.h"

namespace qel {
namespace {

// The parameter is 64-bit, so an int32_t order is widened before it is multiplied; n = 50000 gives
// 2500000000, which would overflow a 32-bit product.
inline int64_t Square(int64_t n) { return n * n; }

// Work of ExpmPade on an N x N matrix, with the matrix and its exponential.
inline int64_t ExponentialCells(int64_t n) { return 2 * Square(n) + n + 2 * Square(n); }

// det(zI - M) of the n x n matrix in `copy` (destroyed) into c (n + 1).
void CharacteristicPolynomial(double* copy, int32_t n, double* c, double* scratch,
                              KernelAbortCheck* abort) {
  // An empty matrix has the characteristic polynomial 1, so c gets its single coefficient here and
  // the eigenvalue code is not entered with order 0.
  if (n == 0) {
    c[0] = 1;
    return;
  }
  // A failed eigenvalue iteration leaves NaN in c, which the results show.
  static_cast<void>(CharPolyReal(copy, n, c, scratch, nullptr, abort));
}

// out (m x n) = a (m x k) b (k x n); stops at a row when `abort` says so.
void Multiply(const double* a, const double* b, int32_t m, int32_t k, int32_t n, double* out,
              KernelAbortCheck* abort) {
  // The product is built by adding multiples of whole rows of b, which reads the row-major data in
  // sequence. out must not overlap a or b, because each row is cleared before it is summed. With k
  // = 0 the result is all zeros. After a stop the remaining rows keep their former contents, so
  // callers have to check the abort state before they use out.
  for (int32_t i = 0; i < m; ++i) {
    if (KernelStopped(abort, 2 * int64_t{k} * n)) return;
    double* row = out + int64_t{i} * n;
    std::fill(row, row + n, 0.0);
    for (int32_t l = 0; l < k; ++l) {
      const double x = a[int64_t{i} * k + l];
      const double* brow = b + int64_t{l} * n;
      for (int32_t j = 0; j < n; ++j) row[j] += x * brow[j];
    }
  }
}

// p (ascending powers, degree deg) times (a z + b), in place; p has room for
// deg + 2 coefficients.
void MultiplyLinear(double* p, int32_t deg, double a, double b) {
  // The new top coefficient is written first and the loop runs downwards, because p[k] needs the
  // old p[k - 1]; an upward loop would read values already replaced. For 1 + 2z times 3z + 4, p =
  // {1, 2} becomes p[2] = 3 * 2 = 6, p[1] = 4 * 2 + 3 * 1 = 11 and p[0] = 4 * 1 = 4.
  p[deg + 1] = a * p[deg];
  for (int32_t k = deg; k >= 1; --k) p[k] = b * p[k] + a * p[k - 1];
  p[0] = b * p[0];
}

// The roots of c (degree d) mapped by z = e^(r T) into rr, ri; the count
// found. Work: d^2 + 2d + 1 cells.
int32_t MapRoots(const double* c, int32_t d, double t, double* rr, double* ri, double* work,
                 KernelAbortCheck* abort) {
  // A constant has no roots, so nothing is written to rr and ri and callers build the polynomial
  // of an empty root list.
  if (d < 1) return 0;
  double* copy = work;
  std::memcpy(copy, c, sizeof(double) * static_cast<size_t>(d + 1));
  // The root search works on the copy, so the caller's coefficients, which may lie in an argument
  // matrix, stay as they are. The cells after the d + 1 copied coefficients serve as its
  // workspace. Use the returned count rather than d for the filled part of rr and ri.
  const int32_t count = FindRealPolyRoots(copy, d, rr, ri, copy + d + 1, abort).count;
  for (int32_t i = 0; i < count; ++i) {
    // For r = x + iy, e^(r T) has magnitude e^(x T) and angle y T. Roots in the left half plane
    // therefore land inside the unit circle, and a conjugate pair stays a conjugate pair, which
    // keeps the rebuilt polynomial real.
    const double mag = std::exp(rr[i] * t);
    const double angle = ri[i] * t;
    rr[i] = mag * std::cos(angle);
    ri[i] = mag * std::sin(angle);
  }
  return count;
}

// The value grows with d, so a reservation made for the denominator's degree n also covers a
// numerator of degree m <= n.
inline int64_t MapRootsWorkCells(int32_t d) { return Square(d) + 2 * int64_t{d} + 1; }

// The sum of the coefficients is the polynomial's value at z = 1, the point that corresponds to s
// = 0; the gain matching relies on this.
double Sum(const double* p, int32_t count) {
  double s = 0;
  for (int32_t i = 0; i < count; ++i) s += p[i];
  return s;
}

}  // namespace

// The terms follow the layout of the work array: the exponential of order n + 1, an n x n copy, 4n
// + 1 cells for the characteristic polynomial, then b and g with n cells each and v with n + 1.
// Any change to the pointers in DiscretizeTransferFunctionZoh must be repeated here.
int64_t TransferFunctionZohWorkCells(int32_t n) {
  const int64_t big = int64_t{n} + 1;
  return ExponentialCells(big) + Square(n) + 4 * int64_t{n} + 1 + 3 * int64_t{n} + 1;
}

// The result comes from two characteristic polynomials instead of an explicit state-space model.
// With P = e^(T Ao), g = e_1' times the integral of e^(Ao s) over one sample, and b the numerator
// column, det(zI - P + b g) = det(zI - P) (1 + g (zI - P)^-1 b). The difference of the two
// determinants is therefore the numerator. For 1/(s + 1) and T = 1, P = 0.368 and g = 0.632, which
// gives 0.632 / (z - 0.368). A null numd asks for the denominator only.
void DiscretizeTransferFunctionZoh(const double* num, int32_t m, const double* den, int32_t n,
                                   double t, double* numd, double* dend, double* work,
                                   KernelAbortCheck* abort) {
  // A pure gain has no dynamics to sample. The division by den[0] makes the denominator 1,
  // matching the monic denominator of the general path.
  if (n == 0) {
    dend[0] = 1;
    if (numd != nullptr) numd[0] = num[0] / den[0];
    return;
  }
  const int32_t big = n + 1;
  double* f = work;
  double* e = f + Square(big);
  double* expmWork = e + Square(big);
  double* copy = expmWork + big + 2 * Square(big);
  double* scratch = copy + Square(n);
  double* b = scratch + 4 * int64_t{n} + 1;
  double* g = b + n;
  double* v = g + n;
  // F = [[T Ao, 0], [T e_1, 0]] with the observer companion matrix Ao.
  std::fill(f, f + Square(big), 0.0);
  // Dividing by den[0] makes the denominator monic inside the companion matrix. The numerator is
  // not divided here; that is done once when numd is written.
  for (int32_t r = 0; r < n; ++r) {
    f[int64_t{r} * big] = -t * (den[r + 1] / den[0]);
    if (r + 1 < n) f[int64_t{r} * big + r + 1] = t;
  }
  // This extra row makes the exponential deliver the integral of e^(Ao s) along with e^(Ao T). No
  // inverse of Ao is needed, so a pole at s = 0 works as well.
  f[int64_t{n} * big] = t;
  ExpmPade(f, big, e, expmWork, abort);
  // The leading n x n block is copied because the characteristic polynomial destroys its input,
  // while e is needed again for g and for the second matrix.
  for (int32_t r = 0; r < n; ++r) {
    std::memcpy(copy + int64_t{r} * n, e + int64_t{r} * big, sizeof(double) * static_cast<size_t>(n));
  }
  CharacteristicPolynomial(copy, n, dend, scratch, abort);
  if (numd == nullptr || (abort != nullptr && abort->halted)) return;
  for (int32_t j = 0; j < n; ++j) g[j] = e[int64_t{n} * big + j];
  // For equal degrees the direct term num[0] / den[0] is split off and b holds the strictly proper
  // remainder, still multiplied by den[0]. For (s + 3)/(s + 1), b[0] = 3 - 1 * 1 / 1 = 2.
  if (m == n) {
    for (int32_t j = 1; j <= n; ++j) b[j - 1] = num[j] - num[0] * den[j] / den[0];
  } else {
    // A shorter numerator is aligned to the lowest powers. With n = 3 and m = 1 there is one
    // leading zero, so b = {0, num[0], num[1]}.
    const int32_t zeros = n - m - 1;
    for (int32_t j = 0; j < n; ++j) b[j] = j < zeros ? 0 : num[j - zeros];
  }
  for (int32_t r = 0; r < n; ++r) {
    for (int32_t k = 0; k < n; ++k) {
      copy[int64_t{r} * n + k] = e[int64_t{r} * big + k] - b[r] * g[k];
    }
  }
  CharacteristicPolynomial(copy, n, v, scratch, abort);
  if (m == n) {
    // The direct term comes back as num[0] * dend, added to the difference v - dend; both are
    // collected in the factor num[0] - 1.
    for (int32_t j = 0; j <= n; ++j) numd[j] = ((num[0] - 1) * dend[j] + v[j]) / den[0];
  } else {
    // Both polynomials are monic, so the z^n terms cancel and index 0 is skipped. numd has n
    // columns here, not n + 1, and the caller's column count must agree.
    for (int32_t j = 1; j <= n; ++j) numd[j - 1] = (v[j] - dend[j]) / den[0];
  }
}

int64_t StateSpaceZohWorkCells(int32_t n, int32_t nu) {
  return ExponentialCells(int64_t{n} + nu);
}

// The exponential of [[A T, B T], [0, 0]] is [[Ad, Bd], [0, I]], so both results are read from its
// first n rows, and a singular A needs no special case. C and D do not change under a zero-order
// hold and are left to the caller. An abort can leave the exponential unfinished; the caller
// checks for that before it uses the results.
void DiscretizeStateSpaceZoh(const StateSpaceModel& model, double t, const StateSpaceOutput& out,
                             double* work, KernelAbortCheck* abort) {
  const double* a = model.a;
  const double* b = model.b;
  const int32_t n = model.nx, nu = model.nu;
  double* ad = out.a;
  double* bd = out.b;
  const int32_t big = n + nu;
  if (big == 0) return;
  double* mat = work;
  double* e = mat + Square(big);
  double* expmWork = e + Square(big);
  std::fill(mat, mat + Square(big), 0.0);
  for (int32_t r = 0; r < n; ++r) {
    for (int32_t k = 0; k < n; ++k) mat[int64_t{r} * big + k] = a[int64_t{r} * n + k] * t;
    for (int32_t k = 0; k < nu; ++k) mat[int64_t{r} * big + n + k] = b[int64_t{r} * nu + k] * t;
  }
  ExpmPade(mat, big, e, expmWork, abort);
  for (int32_t r = 0; r < n; ++r) {
    for (int32_t k = 0; k < n; ++k) ad[int64_t{r} * n + k] = e[int64_t{r} * big + k];
    for (int32_t k = 0; k < nu; ++k) bd[int64_t{r} * nu + k] = e[int64_t{r} * big + n + k];
  }
}

int64_t StateSpaceFohWorkCells(int32_t n, int32_t nu) {
  return ExponentialCells(int64_t{n} + 2 * int64_t{nu});
}

// The input is taken as linear between samples, which makes x[k + 1] depend on u[k + 1]. That term
// is removed by using x - G2 u as the state, and this is why Bd and D' contain G2. For the
// integrator A = 0, B = 1, C = 1, D = 0, G1 = T and G2 = T/2, so Bd = T and D' = T/2, the
// trapezoidal rule.
void DiscretizeStateSpaceFoh(const StateSpaceModel& model, double t, const StateSpaceOutput& out,
                             double* work, double* x0, const double* u0, KernelAbortCheck* abort) {
  const double* a = model.a;
  const double* b = model.b;
  const double* c = model.c;
  const double* d = model.d;
  const int32_t n = model.nx, nu = model.nu, ny = model.ny;
  double* ad = out.a;
  double* bd = out.b;
  double* dd = out.d;
  const int32_t big = n + 2 * nu;
  double* mat = work;
  double* e = mat + Square(big);
  double* expmWork = e + Square(big);
  if (big > 0) {
    // [[A T, B T, 0], [0, 0, I], [0, 0, 0]]
    std::fill(mat, mat + Square(big), 0.0);
    for (int32_t r = 0; r < n; ++r) {
      for (int32_t k = 0; k < n; ++k) mat[int64_t{r} * big + k] = a[int64_t{r} * n + k] * t;
      for (int32_t k = 0; k < nu; ++k) mat[int64_t{r} * big + n + k] = b[int64_t{r} * nu + k] * t;
    }
    // This identity is not scaled by T: time runs from 0 to 1 over the sample, and the last nu
    // columns carry the input's change over the whole interval.
    for (int32_t k = 0; k < nu; ++k) mat[int64_t{n + k} * big + n + nu + k] = 1;
    ExpmPade(mat, big, e, expmWork, abort);
    if (abort != nullptr && abort->halted) return;
  }
  // These read the two input blocks in the first n rows of the exponential: G1 for an input held
  // constant, G2 for one rising from 0 to 1 within the sample.
  auto g1 = [&](int32_t r, int32_t k) { return e[int64_t{r} * big + n + k]; };
  auto g2 = [&](int32_t r, int32_t k) { return e[int64_t{r} * big + n + nu + k]; };
  // Ad has to be complete before the next loop, which multiplies it by G2.
  for (int32_t r = 0; r < n; ++r) {
    for (int32_t k = 0; k < n; ++k) ad[int64_t{r} * n + k] = e[int64_t{r} * big + k];
  }
  // Bd = G1 - G2 + Ad G2
  for (int32_t r = 0; r < n; ++r) {
    if (KernelStopped(abort, 2 * int64_t{n} * nu)) return;
    for (int32_t k = 0; k < nu; ++k) {
      double s = g1(r, k) - g2(r, k);
      for (int32_t l = 0; l < n; ++l) s += ad[int64_t{r} * n + l] * g2(l, k);
      bd[int64_t{r} * nu + k] = s;
    }
  }
  // D' = D + C G2
  for (int32_t i = 0; i < ny; ++i) {
    if (KernelStopped(abort, 2 * int64_t{n} * nu)) return;
    for (int32_t k = 0; k < nu; ++k) {
      // A null D counts as zero; the transfer-function and state-space callers here both pass one
      // from their model.
      double s = d != nullptr ? d[int64_t{i} * nu + k] : 0;
      for (int32_t l = 0; l < n; ++l) s += c[int64_t{i} * n + l] * g2(l, k);
      dd[int64_t{i} * nu + k] = s;
    }
  }
  // An initial state is moved into the shifted coordinates as well, x0 - G2 u0. This happens in
  // place and only when both vectors are given.
  if (x0 != nullptr && u0 != nullptr) {
    for (int32_t r = 0; r < n; ++r) {
      double s = 0;
      for (int32_t k = 0; k < nu; ++k) s += g2(r, k) * u0[k];
      x0[r] -= s;
    }
  }
}

// The first terms hold the model and its discrete form. The two later stages run one after the
// other and share the rest, so only the larger need is added.
int64_t TransferFunctionFohWorkCells(int32_t n) {
  return 2 * Square(n) + 3 * int64_t{n} + 3 +
         std::max(StateSpaceFohWorkCells(n, 1), StateSpaceToTransferFunctionWorkCells(n));
}

void DiscretizeTransferFunctionFoh(const double* num, int32_t m, const double* den, int32_t n,
                                   double t, double* numd, double* dend, double* work,
                                   KernelAbortCheck* abort) {
  double* a = work;
  double* b = a + Square(n);
  double* c = b + n;
  double* d = c + n;
  double* ad = d + 1;
  double* bd = ad + Square(n);
  double* dd = bd + n;
  double* rest = dd + 1;
  // The conversion goes through a single-input, single-output state-space model. The hold leaves
  // the output matrix as it was, so the discrete model below reuses c and takes only A, B and D
  // from the results.
  CanonicalStateSpace(num, m, 1, den, n, a, b, c, d);
  const StateSpaceModel model{.a = a, .b = b, .c = c, .d = d, .nx = n, .nu = 1, .ny = 1};
  DiscretizeStateSpaceFoh(model, t, {.a = ad, .b = bd, .d = dd}, rest, nullptr, nullptr, abort);
  if (abort != nullptr && abort->halted) return;
  const StateSpaceModel held{.a = ad, .b = bd, .c = c, .d = dd, .nx = n, .nu = 1, .ny = 1};
  StateSpaceToTransferFunction(held, 0, rest, numd, dend, abort);
}

void BilinearSubstitution(const double* num, int32_t m, const double* den, int32_t n, double a,
                          double b, double c, double d, bool normalise, double* numd,
                          double* dend, double* work, KernelAbortCheck* abort) {
  // Ascending powers while building.
  double* pw = work;
  // Three arrays of n + 1 coefficients: pw holds (c z + d)^i, q the denominator so far and p the
  // numerator so far.
  double* q = pw + n + 1;
  double* p = q + n + 1;
  std::fill(work, work + 3 * (int64_t{n} + 1), 0.0);
  pw[0] = 1;
  q[0] = den[0];
  p[0] = m == n ? num[0] : 0;
  // This is Horner's scheme for s = (a z + b)/(c z + d) with all fractions cleared: each step
  // multiplies by a z + b and adds the next coefficient times (c z + d)^i. For 1/(s + 1) with a =
  // 1, b = -1, c = d = 1, q becomes (z - 1) + (z + 1) = 2z and p becomes z + 1; normalised, that
  // is (0.5z + 0.5)/z.
  for (int32_t i = 1; i <= n; ++i) {
    if (KernelStopped(abort, 12 * int64_t{i})) return;
    MultiplyLinear(pw, i - 1, c, d);
    MultiplyLinear(q, i - 1, a, b);
    for (int32_t k = 0; k <= i; ++k) q[k] += den[i] * pw[k];
    if (numd != nullptr) {
      MultiplyLinear(p, i - 1, a, b);
      // The numerator is treated as if padded with n - m leading zeros, so its first coefficient
      // enters at step n - m. Both polynomials thus get the same factor (c z + d)^n, which cancels
      // in the quotient.
      if (i >= n - m) {
        const double coeff = num[i - (n - m)];
        for (int32_t k = 0; k <= i; ++k) p[k] += coeff * pw[k];
      }
    }
  }
  // One scale divides both polynomials, so the quotient is unchanged while the leading denominator
  // coefficient becomes 1. The loops below also reverse the order to descending powers.
  const double scale = normalise ? q[n] : 1;
  for (int32_t j = 0; j <= n; ++j) dend[j] = q[n - j] / scale;
  if (numd != nullptr) {
    for (int32_t j = 0; j <= n; ++j) numd[j] = p[n - j] / scale;
  }
}

int64_t MatchedWorkCells(int32_t n) { return MapRootsWorkCells(n) + 5 * (int64_t{n} + 2); }

int32_t MapRootsToPolynomial(const double* c, int32_t d, double t, double* out, double* work,
                             KernelAbortCheck* abort) {
  double* rr = work;
  double* ri = rr + d + 1;
  double* ci = ri + d + 1;
  double* rest = ci + d + 2;
  const int32_t count = MapRoots(c, d, t, rr, ri, rest, abort);
  static_cast<void>(PolyFromComplexRoots(rr, ri, count, out, ci, abort));
  return count;
}

void MatchPolesAndZeros(const double* num, int32_t m, const double* den, int32_t n, double t,
                        double* numd, double* dend, double* work, KernelAbortCheck* abort) {
  // The denominator comes first because the gain matching needs dend. Its work cells are then
  // reused for the numerator, so nothing but dend survives from this step.
  static_cast<void>(MapRootsToPolynomial(den, n, t, dend, work, abort));
  if (numd == nullptr || (abort != nullptr && abort->halted)) return;
  const int32_t width = m == n ? n + 1 : n;
  double* rr = work;
  double* ri = rr + n + 1;
  double* ci = ri + n + 1;
  double* poly = ci + n + 2;
  double* rest = poly + n + 2;
  int32_t count = MapRoots(num, m, t, rr, ri, rest, abort);
  // The zeros at infinity of a strictly proper system go to z = -1.
  for (int32_t i = 0; i < n - m - 1; ++i) {
    // One zero stays at infinity, which is why the loop runs n - m - 1 times. For n = 3 and m = 0
    // two zeros are added, giving z^2 + 2z + 1, a numerator one degree below the denominator.
    rr[count] = -1;
    ri[count] = 0;
    ++count;
  }
  static_cast<void>(PolyFromComplexRoots(rr, ri, count, poly, ci, abort));
  // If fewer roots were found than the width allows, the polynomial is shifted right and padded
  // with leading zeros, which keeps the constant term in the last column.
  const int32_t zeros = width - (count + 1);
  for (int32_t j = 0; j < width; ++j) numd[j] = j < zeros ? 0 : poly[j - zeros];
  // The factor makes the gain at z = 1 equal to num[m] / den[n], the gain at s = 0. For 1/(s + 1)
  // and T = 1 it is 0.632 * 1 / (1 * 1). A pole at s = 0 makes den[n] zero and leaves no finite
  // gain to match; the numerator then stays unscaled.
  const double factor = Sum(dend, n + 1) * num[m] / (Sum(numd, width) * den[n]);
  if (std::isfinite(factor)) {
    for (int32_t j = 0; j < width; ++j) numd[j] *= factor;
  }
}

namespace {

// The enumerators are the option letters themselves, so ReadMethod can cast an accepted letter
// directly.
enum class Method : char { kZoh = 'z', kFoh = 'f', kTustin = 't', kMatched = 'm' };

// The method letter of the text at depth 0; empty text keeps the default.
// 45, 109, 108.
int ReadMethod(EngineContext* ctx, bool toDiscrete, Method* method) {
  *method = toDiscrete ? Method::kZoh : Method::kTustin;
  if (!IsCharArg(ctx, 0)) return kWrongType;
  // Only the first character counts: it is read in place.
  int32_t count = 0;
  int32_t elementSize = 0;
  void* data = nullptr;
  if (int rc = GetIntBlock(ctx, 0, nullptr, nullptr, &count, &elementSize, nullptr, &data);
      rc != kOk) {
    return rc;
  }
  if (count == 0) return kOk;
  uint16_t unit = *static_cast<const uint8_t*>(data);
  // Wide text is read as a full 16-bit unit, replacing the single byte taken above.
  if (elementSize == 2) std::memcpy(&unit, data, sizeof unit);
  // Units from 128 up become 0 before narrowing, otherwise unit 372 would be cut to 116 and pass
  // for 't'.
  const char letter = unit < 128 ? static_cast<char>(unit) : 0;
  if (letter == 't' || (toDiscrete && (letter == 'z' || letter == 'f' || letter == 'm'))) {
    *method = static_cast<Method>(letter);
    return kOk;
  }
  return kUnknownOpt;
}

// Each row of the numerator and denominator matrices is one transfer function. The results are
// pushed in reverse, denominator first, so that the numerator ends on top as the first output;
// with fewer than two outputs only the denominator is computed.
int ConvertTransferFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, int32_t base,
                            bool toDiscrete, Method method, double t) {
  MatrixArg numArg;
  MatrixArg denArg;
  if (int rc = ReadRealMatrix(ctx, base + 1, &numArg); rc != kOk) return rc;
  if (int rc = ReadRealMatrix(ctx, base, &denArg); rc != kOk) return rc;
  if (numArg.rows != denArg.rows) return kIncompSize;
  if (nargout > 2) return kTooManyArgout;
  const bool wantNum = nargout >= 2;
  PushedResults out;
  if (denArg.rows == 0) {
    for (int32_t i = 0; i < ResultCount(nargout); ++i) {
      if (int rc = PushEmptyMatrix(ctx); rc != kOk) return AbandonResults(ctx, out, rc);
      ++out.count;
    }
    return FinishResults(ctx, out, nargin);
  }
  TransferFunctionRows tf;
  if (int rc = NormaliseTransferFunction(numArg, denArg, &tf); rc != kOk) return rc;
  const int32_t rows = tf.denRows;
  const int32_t n = tf.n;
  if (n > kMaxConversionOrder) {
    return RaiseOrderBeyondLimit(ctx, toDiscrete ? "c2dm" : "d2cm", "denominator's degree", n,
                                 kMaxConversionOrder, "that can be converted");
  }
  // A numerator without columns is the zero numerator.
  static constexpr double kZeroNumerator[1] = {0};
  const int32_t m = tf.m < 0 ? 0 : tf.m;
  int32_t numWidth = n + 1;
  // These two methods leave out the leading coefficient of a strictly proper result, because it is
  // zero. The other two can produce a direct term and keep n + 1 columns.
  if ((method == Method::kZoh || method == Method::kMatched) && m < n) numWidth = n;
  double* dend = nullptr;
  double* numd = nullptr;
  if (int rc = PushResultMatrix(ctx, &out, rows, n + 1, &dend); rc != kOk) return rc;
  if (wantNum) {
    if (int rc = PushResultMatrix(ctx, &out, rows, numWidth, &numd); rc != kOk) {
      return AbandonResults(ctx, out, rc);
    }
  }
  int64_t cells = 0;
  switch (method) {
    case Method::kZoh: cells = TransferFunctionZohWorkCells(n); break;
    case Method::kFoh: cells = TransferFunctionFohWorkCells(n); break;
    case Method::kTustin: cells = BilinearWorkCells(n); break;
    case Method::kMatched: cells = MatchedWorkCells(n); break;
  }
  double* work = nullptr;
  if (int rc = ReserveScratchDoubles(ctx, cells, &work); rc != kOk) {
    return AbandonResults(ctx, out, rc);
  }
  KernelAbortCheck abort{.ctx = ctx};
  for (int32_t i = 0; i < rows; ++i) {
    // Each row is a conversion of its own: many rows run long.
    if (abort.Stop(kStepsPerKernelPoll)) return AbandonResults(ctx, out, kHalted);
    const double* num = tf.m < 0 ? kZeroNumerator : tf.num + int64_t{i} * tf.numStride;
    const double* den = tf.den + int64_t{i} * tf.denStride;
    double* nd = wantNum ? numd + int64_t{i} * numWidth : nullptr;
    double* dd = dend + int64_t{i} * (n + 1);
    switch (method) {
      case Method::kZoh:
        DiscretizeTransferFunctionZoh(num, m, den, n, t, nd, dd, work, &abort);
        break;
      case Method::kFoh:
        DiscretizeTransferFunctionFoh(num, m, den, n, t, nd, dd, work, &abort);
        break;
      case Method::kMatched: MatchPolesAndZeros(num, m, den, n, t, nd, dd, work, &abort); break;
      case Method::kTustin:
        if (toDiscrete) {
          // Tustin's rule s = (2/T)(z - 1)/(z + 1), written as the four coefficients of the
          // substitution.
          BilinearSubstitution(num, m, den, n, 2 / t, -2 / t, 1, 1, true, nd, dd, work, &abort);
        } else {
          // The inverse of that rule, z = (2 + T s)/(2 - T s).
          BilinearSubstitution(num, m, den, n, t, 2, -t, 2, true, nd, dd, work, &abort);
        }
        break;
    }
    if (abort.halted) return AbandonResults(ctx, out, kHalted);
  }
  return FinishResults(ctx, out, nargin);
}

// R = (I + s A)^-1 into r; lu receives the destroyed factor (n x n), perm
// n integers. R is unfinished when `abort` says stop.
void ShiftedInverse(const double* a, int32_t n, double s, double* r, double* lu, int32_t* perm,
                    KernelAbortCheck* abort) {
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t k = 0; k < n; ++k) {
      lu[int64_t{i} * n + k] = s * a[int64_t{i} * n + k] + (i == k ? 1 : 0);
      r[int64_t{i} * n + k] = i == k ? 1 : 0;
    }
  }
  SolveLeftDivisionReal(lu, r, n, n, perm, false, abort);
}

int ConvertStateSpace(EngineContext* ctx, int32_t nargin, int32_t nargout, int32_t base,
                      bool toDiscrete, Method method, double t) {
  if (method == Method::kMatched) return kNotSupported;
  StateSpaceModel m;
  if (int rc = ReadStateSpaceModel(ctx, {base + 3, base + 2, base + 1, base}, false, &m);
      rc != kOk) {
    return rc;
  }
  const int32_t n = m.nx;
  const int32_t nu = m.nu;
  const int32_t ny = m.ny;
  if (n > kMaxConversionOrder) {
    return RaiseOrderBeyondLimit(ctx, toDiscrete ? "c2dm" : "d2cm", "number of states", n,
                                 kMaxConversionOrder, "that can be converted");
  }
  const int32_t outputs = std::min(ResultCount(nargout), 4);
  const int32_t rowsOf[4] = {n, n, ny, ny};
  const int32_t colsOf[4] = {n, nu, n, nu};
  double* results[4] = {nullptr, nullptr, nullptr, nullptr};
  PushedResults out;
  // Pushing from the last output to the first leaves A on top as the first output.
  for (int32_t i = outputs - 1; i >= 0; --i) {
    if (int rc = PushResultMatrix(ctx, &out, rowsOf[i], colsOf[i], &results[i]); rc != kOk) {
      return AbandonResults(ctx, out, rc);
    }
  }
  // Scratch: room for the results not requested, then the method's work.
  int64_t spare[4];
  int64_t cells = 0;
  // Every result gets an offset here, requested or not, so the computation below can write all
  // four matrices without testing which ones the caller wants.
  for (int32_t i = 0; i < 4; ++i) {
    spare[i] = cells;
    cells += int64_t{rowsOf[i]} * colsOf[i];
  }
  const int64_t methodStart = cells;
  if (method == Method::kZoh) {
    cells += StateSpaceZohWorkCells(n, nu);
  } else if (method == Method::kFoh) {
    cells += StateSpaceFohWorkCells(n, nu);
  } else {
    cells += 3 * Square(n) + n + int64_t{ny} * n;
  }
  double* work = nullptr;
  if (int rc = ReserveScratchDoubles(ctx, cells, &work); rc != kOk) {
    return AbandonResults(ctx, out, rc);
  }
  for (int32_t i = 0; i < 4; ++i) {
    if (results[i] == nullptr) results[i] = work + spare[i];
  }
  double* ad = results[0];
  double* bd = results[1];
  double* cd = results[2];
  double* dd = results[3];
  double* rest = work + methodStart;
  const size_t cCells = static_cast<size_t>(int64_t{ny} * n);
  const size_t dCells = static_cast<size_t>(int64_t{ny} * nu);
  KernelAbortCheck abort{.ctx = ctx};
  if (method == Method::kZoh) {
    DiscretizeStateSpaceZoh(m, t, {.a = ad, .b = bd}, rest, &abort);
    if (cCells > 0) std::memcpy(cd, m.c, sizeof(double) * cCells);
    if (dCells > 0) std::memcpy(dd, m.d, sizeof(double) * dCells);
  } else if (method == Method::kFoh) {
    DiscretizeStateSpaceFoh(m, t, {.a = ad, .b = bd, .d = dd}, rest, nullptr, nullptr, &abort);
    if (cCells > 0) std::memcpy(cd, m.c, sizeof(double) * cCells);
  } else {
    double* r = rest;
    double* lu = r + Square(n);
    double* tmp = lu + Square(n);
    // The n doubles between tmp and cr hold the n pivot integers, more room than they need.
    int32_t* perm = reinterpret_cast<int32_t*>(tmp + Square(n));
    double* cr = tmp + Square(n) + n;
    if (toDiscrete) {
      // R = (I - A T/2)^-1; Ad = (I + A T/2) R; Bd = R B; Cd = T C R;
      // Dd = D + (T/2) C R B.
      ShiftedInverse(m.a, n, -t / 2, r, lu, perm, &abort);
      for (int64_t k = 0; k < Square(n); ++k) tmp[k] = m.a[k] * (t / 2);
      for (int32_t i = 0; i < n; ++i) tmp[int64_t{i} * n + i] += 1;
      Multiply(tmp, r, n, n, n, ad, &abort);
      Multiply(r, m.b, n, n, nu, bd, &abort);
      Multiply(m.c, r, ny, n, n, cr, &abort);
      // cr keeps the unscaled product C R, because the D term below uses it with a different
      // factor. For A = -1, B = C = 1, D = 0 and T = 2: R = 0.5, Ad = 0, Bd = 0.5, Cd = 1 and Dd =
      // 0.5.
      for (size_t k = 0; k < cCells; ++k) cd[k] = t * cr[k];
      Multiply(cr, m.b, ny, n, nu, dd, &abort);
      for (size_t k = 0; k < dCells; ++k) dd[k] = m.d[k] + (t / 2) * dd[k];
    } else {
      // R = (I + A)^-1; A' = (2/T)(A - I) R; B' = 2 R B; C' = (2/T) C R;
      // D' = D - C R B.
      ShiftedInverse(m.a, n, 1, r, lu, perm, &abort);
      for (int64_t k = 0; k < Square(n); ++k) tmp[k] = m.a[k];
      for (int32_t i = 0; i < n; ++i) tmp[int64_t{i} * n + i] -= 1;
      Multiply(tmp, r, n, n, n, ad, &abort);
      for (int64_t k = 0; k < Square(n); ++k) ad[k] *= 2 / t;
      Multiply(r, m.b, n, n, nu, bd, &abort);
      for (int64_t k = 0; k < int64_t{n} * nu; ++k) bd[k] *= 2;
      Multiply(m.c, r, ny, n, n, cr, &abort);
      for (size_t k = 0; k < cCells; ++k) cd[k] = (2 / t) * cr[k];
      Multiply(cr, m.b, ny, n, nu, dd, &abort);
      // dd holds C R B at this point and is turned into D' in place. The discrete model 0, 0.5, 1,
      // 0.5 with T = 2 gives R = 1 and returns to A = -1, B = 1, C = 1, D = 0.
      for (size_t k = 0; k < dCells; ++k) dd[k] = m.d[k] - dd[k];
    }
  }
  if (abort.halted) return AbandonResults(ctx, out, kHalted);
  return FinishResults(ctx, out, nargin);
}

}  // namespace

int ConvertContinuousDiscrete(EngineContext* ctx, int32_t nargin, int32_t nargout,
                              bool toDiscrete) {
  if (CheckArgTypes(ctx, nargin, nullptr) != kOk) return kWrongTypeRetry;
  // An even argument count means a method text is on top. Three or four arguments describe a
  // transfer function, five or six a state-space model.
  const bool hasMethod = nargin == 4 || nargin == 6;
  Method method = toDiscrete ? Method::kZoh : Method::kTustin;
  if (hasMethod) {
    if (int rc = ReadMethod(ctx, toDiscrete, &method); rc != kOk) return rc;
  }
  const int32_t tsDepth = hasMethod ? 1 : 0;
  double t = 0;
  if (int rc = GetRealScalarArg(ctx, tsDepth, &t); rc != kOk) return rc;
  // Every conversion divides by or scales with the sample time.
  if (!(t > 0) || !std::isfinite(t)) return kBadArg;
  // base is the depth of the last model argument, the denominator or D; the earlier ones lie at
  // increasing depths above it in number.
  const int32_t base = tsDepth + 1;
  if (nargin <= 4) return ConvertTransferFunction(ctx, nargin, nargout, base, toDiscrete, method, t);
  return ConvertStateSpace(ctx, nargin, nargout, base, toDiscrete, method, t);
}

int C2dm(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  return ConvertContinuousDiscrete(ctx, nargin, nargout, true);
}

int D2cm(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  return ConvertContinuousDiscrete(ctx, nargin, nargout, false);
}

}  // namespace qel
