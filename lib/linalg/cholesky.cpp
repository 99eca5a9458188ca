// Row-oriented Cholesky-Crout: the factor is built in the lower triangle,
// whose rows make every inner product contiguous, and moved up at the end.
#include "lib/linalg/cholesky.h"

#include <cmath>

#include "engine/interp/abort_polling.h"

namespace qel {

// Step i finishes column i of a lower factor L from its earlier rows, and the last loops transpose
// L into R. For [[4, 2], [2, 5]], step 0 gives the pivot 2 and L(1,0) = 2 / 2 = 1, step 1 gives
// sqrt(5 - 1 * 1) = 2, and R is [[2, 1], [0, 2]].
bool CholeskyReal(double* a, int32_t n, KernelAbortCheck* abort) {
  auto at = [a, n](int32_t i, int32_t j) -> double& { return a[static_cast<int64_t>(i) * n + j]; };
  for (int32_t i = 0; i < n; ++i) {
    // Row i takes an inner product of length i with every later row.
    if (KernelStopped(abort, 2 * (int64_t{i} + 1) * (n - i))) return false;
    const double* li = a + static_cast<int64_t>(i) * n;
    double c = at(i, i);
    for (int32_t j = 0; j < i; ++j) c -= li[j] * li[j];
    // The negated test also refuses a NaN pivot, which c <= 0 would let through to the square
    // root.
    if (!(c > 0)) return false;
    const double d = std::sqrt(c);
    for (int32_t k = i + 1; k < n; ++k) {
      const double* lk = a + static_cast<int64_t>(k) * n;
      double s = at(i, k);
      for (int32_t l = 0; l < i; ++l) s -= li[l] * lk[l];
      // The quotient goes below the diagonal, so the upper element (i, k) it came from stays as
      // input.
      at(k, i) = s / d;
    }
    at(i, i) = d;
  }
  for (int32_t i = 1; i < n; ++i) {
    for (int32_t j = 0; j < i; ++j) {
      at(j, i) = at(i, j);
      at(i, j) = 0;
    }
  }
  return true;
}

bool CholeskyComplex(double* ar, double* ai, int32_t n, KernelAbortCheck* abort) {
  auto idx = [n](int32_t i, int32_t j) { return static_cast<int64_t>(i) * n + j; };
  for (int32_t i = 0; i < n; ++i) {
    if (KernelStopped(abort, 8 * (int64_t{i} + 1) * (n - i))) return false;
    const double* lir = ar + idx(i, 0);
    const double* lii = ai + idx(i, 0);
    double c = ar[idx(i, i)];
    for (int32_t j = 0; j < i; ++j) c -= lir[j] * lir[j] + lii[j] * lii[j];
    if (!(c > 0)) return false;
    const double d = std::sqrt(c);
    for (int32_t k = i + 1; k < n; ++k) {
      const double* lkr = ar + idx(k, 0);
      const double* lki = ai + idx(k, 0);
      double sr = ar[idx(i, k)];
      double si = ai[idx(i, k)];
      for (int32_t l = 0; l < i; ++l) {
        // conj(L(i,l)) L(k,l)
        sr -= lir[l] * lkr[l] + lii[l] * lki[l];
        si -= lir[l] * lki[l] - lii[l] * lkr[l];
      }
      ar[idx(k, i)] = sr / d;
      ai[idx(k, i)] = si / d;
    }
    // The pivot of a Hermitian matrix is real, so the imaginary plane keeps its diagonal.
    ar[idx(i, i)] = d;
  }
  for (int32_t i = 1; i < n; ++i) {
    for (int32_t j = 0; j < i; ++j) {
      // A plain transpose without conjugation is right here: the inner products already conjugate
      // row i, so L(k, i) equals R(i, k) itself.
      ar[idx(j, i)] = ar[idx(i, j)];
      ai[idx(j, i)] = ai[idx(i, j)];
      ar[idx(i, j)] = 0;
      ai[idx(i, j)] = 0;
    }
  }
  return true;
}

}  // namespace qel
