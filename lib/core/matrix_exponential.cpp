// Scaling and squaring with the (6,6) Padé approximant. The powers of the
// scaled matrix are kept transposed, so that every product column is a dot
// product of two contiguous rows.
#include "lib/core/matrix_exponential.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/interp/abort_polling.h"
#include "lib/core/complex_scalar.h"
#include "lib/core/dense_elimination.h"
#include "lib/core/matrix_product.h"

namespace qel {
namespace {

// s with 2^(s-1) > norm, the smallest such s >= 0; 0 for a norm that is not
// finite (the result is then NaN or infinite whatever the scaling).
int ScalingExponent(double norm) {
  if (!std::isfinite(norm)) return 0;
  int s = 0;
  while (s < kMaxExpmSquarings && !(std::ldexp(1.0, s - 1) > norm)) ++s;
  return s;
}

// Padé coefficient of step j (2 .. 6) from that of step j - 1.
inline double NextPadeCoefficient(double c, int j) {
  return c * static_cast<double>(7 - j) / static_cast<double>(j * (13 - j));
}

// Rows of one squaring multiplied between two stop checks: a large matrix
// squares in blocks so that a stop is heard within one block; fewer rows
// would slow the cache-blocked product.
constexpr int32_t kSquaringRowsPerCheck = 32;

}  // namespace

double NormInf(const double* a, int32_t n) {
  double best = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double* row = a + static_cast<int64_t>(i) * n;
    double s = 0;
    for (int32_t j = 0; j < n; ++j) s += std::fabs(row[j]);
    // The negated test keeps a NaN row sum, so that NaN input is seen.
    if (!(s <= best)) best = s;
  }
  return best;
}

double NormInfComplex(const double* ar, const double* ai, int32_t n) {
  double best = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t base = static_cast<int64_t>(i) * n;
    double s = 0;
    for (int32_t j = 0; j < n; ++j) s += ScaledModulus(ar[base + j], ai[base + j]);
    if (!(s <= best)) best = s;
  }
  return best;
}

void ExpmPade(double* a, int32_t n, double* e, double* work, KernelAbortCheck* abort) {
  const int64_t nn = static_cast<int64_t>(n) * n;
  const int s = ScalingExponent(NormInf(a, n));
  if (s > 0) {
    const double factor = std::ldexp(1.0, -s);
    for (int64_t k = 0; k < nn; ++k) a[k] *= factor;
  }
  double* r = work;
  double* xt = work + n;  // the current power of A, transposed
  double* d = xt + nn;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      const double x = a[static_cast<int64_t>(i) * n + j];
      const double diag = i == j ? 1.0 : 0.0;
      xt[static_cast<int64_t>(j) * n + i] = x;
      e[static_cast<int64_t>(i) * n + j] = diag + x / 2;
      d[static_cast<int64_t>(i) * n + j] = diag - x / 2;
    }
  }
  double c = 0.5;
  for (int j = 2; j <= 6; ++j) {
    c = NextPadeCoefficient(c, j);
    for (int32_t col = 0; col < n; ++col) {
      if (KernelStopped(abort, 2 * nn)) return;
      double* xc = xt + static_cast<int64_t>(col) * n;
      for (int32_t i = 0; i < n; ++i) {
        const double* row = a + static_cast<int64_t>(i) * n;
        double sum = 0;
        for (int32_t k = 0; k < n; ++k) sum += row[k] * xc[k];
        r[i] = sum;
      }
      std::memcpy(xc, r, sizeof(double) * static_cast<size_t>(n));
    }
    const double sign = j % 2 == 0 ? 1.0 : -1.0;
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t k = 0; k < n; ++k) {
        const double term = c * xt[static_cast<int64_t>(k) * n + i];
        e[static_cast<int64_t>(i) * n + k] += term;
        d[static_cast<int64_t>(i) * n + k] += sign * term;
      }
    }
  }
  SolveLeftDivisionReal(d, e, n, n, reinterpret_cast<int32_t*>(r), false, abort);
  if (abort != nullptr && abort->halted) return;
  double* src = e;
  double* dst = xt;
  for (int k = 0; k < s; ++k) {
    for (int32_t row = 0; row < n; row += kSquaringRowsPerCheck) {
      const int32_t rows = std::min(kSquaringRowsPerCheck, n - row);
      if (KernelStopped(abort, 2 * rows * nn)) return;
      const int64_t at = static_cast<int64_t>(row) * n;
      MultiplyRealMatrixKernel(rows, n, n, src + at, src, dst + at);
    }
    std::swap(src, dst);
  }
  if (src != e) std::memcpy(e, src, sizeof(double) * static_cast<size_t>(nn));
}

void ExpmPadeComplex(double* a, int32_t n, double* e, double* work, KernelAbortCheck* abort) {
  const int64_t nn = static_cast<int64_t>(n) * n;
  double* ar = a;
  double* ai = a + nn;
  const int s = ScalingExponent(NormInfComplex(ar, ai, n));
  if (s > 0) {
    const double factor = std::ldexp(1.0, -s);
    for (int64_t k = 0; k < 2 * nn; ++k) a[k] *= factor;
  }
  double* r = work;          // 2n: a product column, later the pivot order
  double* xt = work + 2 * static_cast<int64_t>(n);
  double* xtr = xt;          // the current power of A, transposed, real plane
  double* xti = xt + nn;
  double* d = xt + 2 * nn;
  double* er = e;
  double* ei = e + nn;
  double* dr = d;
  double* di = d + nn;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      const int64_t ij = static_cast<int64_t>(i) * n + j;
      const int64_t ji = static_cast<int64_t>(j) * n + i;
      const double diag = i == j ? 1.0 : 0.0;
      xtr[ji] = ar[ij];
      xti[ji] = ai[ij];
      er[ij] = diag + ar[ij] / 2;
      ei[ij] = ai[ij] / 2;
      dr[ij] = diag - ar[ij] / 2;
      di[ij] = -(ai[ij] / 2);
    }
  }
  double c = 0.5;
  for (int j = 2; j <= 6; ++j) {
    c = NextPadeCoefficient(c, j);
    for (int32_t col = 0; col < n; ++col) {
      if (KernelStopped(abort, 8 * nn)) return;
      double* xcr = xtr + static_cast<int64_t>(col) * n;
      double* xci = xti + static_cast<int64_t>(col) * n;
      for (int32_t i = 0; i < n; ++i) {
        const double* rowr = ar + static_cast<int64_t>(i) * n;
        const double* rowi = ai + static_cast<int64_t>(i) * n;
        double sr = 0;
        double si = 0;
        for (int32_t k = 0; k < n; ++k) {
          sr += rowr[k] * xcr[k] - rowi[k] * xci[k];
          si += rowr[k] * xci[k] + rowi[k] * xcr[k];
        }
        r[i] = sr;
        r[n + i] = si;
      }
      std::memcpy(xcr, r, sizeof(double) * static_cast<size_t>(n));
      std::memcpy(xci, r + n, sizeof(double) * static_cast<size_t>(n));
    }
    const double sign = j % 2 == 0 ? 1.0 : -1.0;
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t k = 0; k < n; ++k) {
        const int64_t ik = static_cast<int64_t>(i) * n + k;
        const int64_t ki = static_cast<int64_t>(k) * n + i;
        const double tr = c * xtr[ki];
        const double ti = c * xti[ki];
        er[ik] += tr;
        ei[ik] += ti;
        dr[ik] += sign * tr;
        di[ik] += sign * ti;
      }
    }
  }
  SolveLeftDivisionComplex(d, e, n, n, reinterpret_cast<int32_t*>(r), abort);
  if (abort != nullptr && abort->halted) return;
  double* src = e;
  double* dst = xt;
  for (int k = 0; k < s; ++k) {
    MultiplyComplexMatrixBands(n, n, n, src, src, dst, abort);
    if (abort != nullptr && abort->halted) return;
    std::swap(src, dst);
  }
  if (src != e) std::memcpy(e, src, sizeof(double) * static_cast<size_t>(2 * nn));
}

void ScalarPowerMatrix(double x, double* a, int32_t n, double* e, double* work,
                       KernelAbortCheck* abort) {
  const double lx = std::log(x);
  const int64_t nn = static_cast<int64_t>(n) * n;
  for (int64_t k = 0; k < nn; ++k) a[k] *= lx;
  ExpmPade(a, n, e, work, abort);
}

void ComplexScalarPowerMatrix(double xr, double xi, double* a, int32_t n, double* e,
                              double* work, KernelAbortCheck* abort) {
  // The scaled modulus keeps huge and tiny bases from overflowing r^2.
  const double l = std::log(ScaledModulus(xr, xi));
  const double phi = std::atan2(xi, xr);
  const int64_t nn = static_cast<int64_t>(n) * n;
  double* ar = a;
  double* ai = a + nn;
  for (int64_t k = 0; k < nn; ++k) {
    const double re = ar[k];
    const double im = ai[k];
    ar[k] = l * re - phi * im;
    ai[k] = phi * re + l * im;
  }
  ExpmPadeComplex(a, n, e, work, abort);
}

}  // namespace qel
