// LU factorisation kernels and the lu built-in.
#include "lib/linalg/lu_factor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/interp/abort_polling.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/linalg/scratch_space.h"

namespace qel {

// Works right-looking on row-major storage: step i picks the largest magnitude in column i at or
// below the diagonal, swaps that row up, then subtracts multiples of it from the rows below. For
// rows [1 2], [3 4] the swap gives perm = {1, 0}, the multiplier is 1/3, and the packed result is
// [3 4], [1/3 2/3].
void FactorLUReal(double* a, int32_t m, int32_t n, int32_t* perm, KernelAbortCheck* abort) {
  for (int32_t r = 0; r < m; ++r) perm[r] = r;
  // The last row has nothing below it to eliminate, so m of 0 or 1 leaves the matrix as it is.
  for (int32_t i = 0; i < m - 1 && i < n; ++i) {
    // Pivot i updates the trailing (m - i) x (n - i) block.
    if (KernelStopped(abort, 2 * int64_t{m - i} * (n - i))) return;
    int32_t p = i;
    double best = std::fabs(a[static_cast<int64_t>(i) * n + i]);
    for (int32_t r = i + 1; r < m; ++r) {
      const double x = std::fabs(a[static_cast<int64_t>(r) * n + i]);
      if (x > best) {
        best = x;
        p = r;
      }
    }
    std::swap(perm[i], perm[p]);
    double* rowi = a + static_cast<int64_t>(i) * n;
    // Whole rows are swapped, including the multipliers already stored left of column i, so that L
    // keeps matching perm.
    if (p != i) std::swap_ranges(rowi, rowi + n, a + static_cast<int64_t>(p) * n);
    const double pivot = rowi[i];
    // A zero pivot is the largest magnitude found, so there is nothing to eliminate, and dividing
    // by it would give NaN multipliers.
    if (pivot == 0 || std::isnan(pivot)) continue;
    for (int32_t r = i + 1; r < m; ++r) {
      double* row = a + static_cast<int64_t>(r) * n;
      const double l = row[i] / pivot;
      row[i] = l;
      for (int32_t j = i + 1; j < n; ++j) row[j] -= l * rowi[j];
    }
  }
}

void FactorLUComplex(double* ar, double* ai, int32_t m, int32_t n, int32_t* perm,
                     KernelAbortCheck* abort) {
  for (int32_t r = 0; r < m; ++r) perm[r] = r;
  for (int32_t i = 0; i < m - 1 && i < n; ++i) {
    // The poll comes before the swap, so a stop falls between steps, with perm and the rows still
    // in agreement.
    if (KernelStopped(abort, 8 * int64_t{m - i} * (n - i))) return;
    // Squared moduli order the candidates as the moduli would, without a square root.
    auto mag2 = [&](int32_t r) {
      const int64_t x = static_cast<int64_t>(r) * n + i;
      return ar[x] * ar[x] + ai[x] * ai[x];
    };
    int32_t p = i;
    double best = mag2(i);
    for (int32_t r = i + 1; r < m; ++r) {
      const double x = mag2(r);
      if (x > best) {
        best = x;
        p = r;
      }
    }
    std::swap(perm[i], perm[p]);
    double* rir = ar + static_cast<int64_t>(i) * n;
    double* rii = ai + static_cast<int64_t>(i) * n;
    if (p != i) {
      std::swap_ranges(rir, rir + n, ar + static_cast<int64_t>(p) * n);
      std::swap_ranges(rii, rii + n, ai + static_cast<int64_t>(p) * n);
    }
    const double e = rir[i];
    const double g = rii[i];
    const double den = e * e + g * g;
    if (den == 0 || std::isnan(den)) continue;
    for (int32_t r = i + 1; r < m; ++r) {
      double* rr = ar + static_cast<int64_t>(r) * n;
      double* ri = ai + static_cast<int64_t>(r) * n;
      const double d = rr[i];
      const double f = ri[i];
      // (d + i f) / (e + i g), by multiplying with the conjugate of the pivot: the real part is (d
      // e + f g) / den, the imaginary part (e f - d g) / den.
      const double lr = (d * e + f * g) / den;
      const double li = (e * f - d * g) / den;
      rr[i] = lr;
      ri[i] = li;
      for (int32_t j = i + 1; j < n; ++j) {
        rr[j] -= lr * rir[j] - li * rii[j];
        ri[j] -= lr * rii[j] + li * rir[j];
      }
    }
  }
}

int Lu(EngineContext* ctx, int32_t, int32_t nargout, uintptr_t) {
  int32_t m = 0;
  int32_t n = 0;
  double* are = nullptr;
  double* aim = nullptr;
  if (GetRealMatrix(ctx, 0, &m, &n, &are, &aim) != 0) return kWrongTypeRetry;
  const bool complex = aim != nullptr;
  const int32_t k = std::min(m, n);
  double* lr = nullptr;
  double* li = nullptr;
  double* p = nullptr;
  if (nargout >= 2) {
    if (int rc = PushNewMatrix(ctx, m, k, &lr, complex ? &li : nullptr); rc != 0) return rc;
  }
  if (nargout >= 3) {
    if (int rc = PushNewMatrix(ctx, m, m, &p, nullptr); rc != 0) return rc;
  }
  double* scratch = nullptr;
  if (int rc = ReserveScratchDoubles(ctx, m, &scratch); rc != 0) return rc;
  // The m 32-bit row indexes fit in the m doubles reserved.
  int32_t* perm = reinterpret_cast<int32_t*>(scratch);
  // A now lies below the outputs pushed since, L and perhaps P, so it is fetched again at its new
  // depth.
  const int32_t depthA = nargout >= 3 ? 2 : nargout == 2 ? 1 : 0;
  if (int rc = GetRealMatrix(ctx, depthA, &m, &n, &are, &aim); rc != 0) return rc;
  KernelAbortCheck abort{.ctx = ctx};
  if (complex) {
    FactorLUComplex(are, aim, m, n, perm, &abort);
  } else {
    FactorLUReal(are, m, n, perm, &abort);
  }
  if (abort.halted) return kHalted;
  // With one output the packed factor, written over A, is already the result.
  if (nargout <= 1) return kOk;
  for (int32_t e = 0; e < m; ++e) {
    // With two outputs, row e of L goes back to input row perm[e], so that L U gives A itself. In
    // the 2 x 2 example above, L becomes [1/3 1], [1 0].
    const int32_t dest = nargout == 2 ? perm[e] : e;
    double* lrow = lr + static_cast<int64_t>(dest) * k;
    double* lirow = complex ? li + static_cast<int64_t>(dest) * k : nullptr;
    double* arow = are + static_cast<int64_t>(e) * n;
    double* airow = complex ? aim + static_cast<int64_t>(e) * n : nullptr;
    // Row e holds min(n, e) multipliers. They move to L and leave zeros, which turns A into U. For
    // m = 3, n = 2, row 2 gives up both cells and gets no unit diagonal.
    const int32_t below = std::min(n, e);
    for (int32_t c = 0; c < k; ++c) {
      if (c < below) {
        lrow[c] = arow[c];
        arow[c] = 0;
        if (complex) {
          lirow[c] = airow[c];
          airow[c] = 0;
        }
      } else {
        lrow[c] = c == e ? 1 : 0;
        if (complex) lirow[c] = 0;
      }
    }
  }
  if (nargout >= 3) {
    std::memset(p, 0, sizeof(double) * static_cast<size_t>(m) * static_cast<size_t>(m));
    // Row r of P A is input row perm[r].
    for (int32_t r = 0; r < m; ++r) p[static_cast<int64_t>(r) * m + perm[r]] = 1;
    // The first output belongs on top: U, L, P from the bottom up becomes P, U, L.
    RollValues(ctx, 3, 2);
  }
  // U must be n x n here. Its rows from n on are zero, and storage is by rows, so the first n * n
  // cells are all of it.
  if (m > n) {
    double* ur = nullptr;
    double* ui = nullptr;
    if (int rc = PushNewMatrix(ctx, n, n, &ur, complex ? &ui : nullptr); rc != 0) return rc;
    // With the new matrix on top and L below it, the old U is at depth 2 for two and for three
    // outputs alike.
    if (int rc = GetRealMatrix(ctx, 2, &m, &n, &are, &aim); rc != 0) return rc;
    const size_t cells = static_cast<size_t>(n) * static_cast<size_t>(n);
    std::memcpy(ur, are, sizeof(double) * cells);
    if (complex) std::memcpy(ui, aim, sizeof(double) * cells);
    // Removing the old U leaves the new one above L; the roll puts L back on top.
    DropValues(ctx, 2, 1);
    RollValues(ctx, 2, 1);
  }
  return kOk;
}

}  // namespace qel
