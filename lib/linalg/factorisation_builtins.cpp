// expm, eig, balance, chol, hess, qr, schur, householder, householderapply.
#include "lib/linalg/factorisation_builtins.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/interp/abort_polling.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "lib/core/matrix_args.h"
#include "lib/core/matrix_exponential.h"
#include "lib/linalg/cholesky.h"
#include "lib/linalg/eigen_kernels.h"
#include "lib/linalg/householder.h"
#include "lib/linalg/schur_form.h"
#include "lib/linalg/scratch_space.h"
#include "lib/linalg/singular_values.h"

namespace qel {
namespace {

// The square matrix argument on top: 46 for another kind, 26 when not square.
[[nodiscard]] int ReadSquareArg(EngineContext* ctx, MatrixArg* a) {
  if (ReadMatrix(ctx, 0, a) != 0) return kWrongTypeRetry;
  if (a->rows != a->cols) return kNonSquareSize;
  return kOk;
}

// Drops the imaginary plane of the value at depth 1 (the top one stays).
[[nodiscard]] int DropImaginaryPartBelow(EngineContext* ctx) {
  // The first roll swaps the top two values and the second swaps them back. The second runs before
  // rc is returned, so the order is restored on failure too.
  RollValues(ctx, 2, 1);
  const int rc = DropImaginaryPart(ctx);
  RollValues(ctx, 2, 1);
  return rc;
}

// Makes the value at depth 1 complex.
[[nodiscard]] int MakeComplexBelow(EngineContext* ctx) {
  RollValues(ctx, 2, 1);
  const int rc = MakeTopComplex(ctx, nullptr);
  RollValues(ctx, 2, 1);
  return rc;
}

// Ascending order of eigenvalues: real ones by value (NaN last), complex
// ones by squared magnitude, then |real part|, then imaginary part. Shell
// sort over the gaps 1, 4, 13, ...
bool EigenvalueBefore(double ar, double ai, double br, double bi, bool complex) {
  // The second half of the test puts a NaN after any number; two NaN values count as equal, so
  // neither moves past the other.
  if (!complex) return ar < br || (!std::isnan(ar) && std::isnan(br));
  const double ma = ar * ar + ai * ai;
  const double mb = br * br + bi * bi;
  if (ma != mb) return ma < mb || (!std::isnan(ma) && std::isnan(mb));
  // A conjugate pair ties on both magnitude and real part, so the imaginary part decides: 1 - 2i
  // comes before 1 + 2i.
  if (std::fabs(ar) != std::fabs(br)) return std::fabs(ar) < std::fabs(br);
  return ai < bi;
}

// The gap grows to at least n / 3 and is then divided down: for n = 20 it runs 13, 4, 1, and 1 / 3
// = 0 ends the loop. wr and wi move together so that the parts of an eigenvalue stay paired.
void SortEigenvalues(double* wr, double* wi, int32_t n, bool complex) {
  int32_t gap = 1;
  while (gap < n / 3) gap = 3 * gap + 1;
  for (; gap >= 1; gap /= 3) {
    for (int32_t i = gap; i < n; ++i) {
      const double xr = wr[i];
      const double xi = wi[i];
      int32_t j = i;
      while (j >= gap && EigenvalueBefore(xr, xi, wr[j - gap], wi[j - gap], complex)) {
        wr[j] = wr[j - gap];
        wi[j] = wi[j - gap];
        j -= gap;
      }
      wr[j] = xr;
      wi[j] = xi;
    }
  }
}

// Compares the real plane alone, so callers rule out a complex matrix first. The test is exact,
// without a tolerance. A pair containing NaN is neither less nor greater and does not count as a
// difference.
bool IsSymmetric(const MatrixArg& a) {
  const int32_t n = a.rows;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = i + 1; j < n; ++j) {
      const double x = a.re[static_cast<int64_t>(i) * n + j];
      const double y = a.re[static_cast<int64_t>(j) * n + i];
      if (x < y || x > y) return false;
    }
  }
  return true;
}

// [V, D] of a general matrix: sorted eigenvalues and, per cluster of nearly
// equal ones, the right singular vectors of A - lambda I that belong to its
// smallest singular values. The outputs D (below) and V (top) are complex.
int EigenvectorsBySvd(EngineContext* ctx, const MatrixArg& a, MatrixArg& d, MatrixArg& v) {
  const int32_t n = a.rows;
  const bool aComplex = a.im != nullptr;
  const int64_t nn = static_cast<int64_t>(n) * n;
  double* wr = nullptr;
  // 2n cells hold the eigenvalues, 4 n^2 the shifted matrix and the singular vectors in two planes
  // each, and 6n the singular values with their 5n of work space: 6 + 36 + 18 = 60 for n = 3.
  if (int rc = ReserveScratchDoubles(ctx, 2 * static_cast<int64_t>(n) + 4 * nn + 6 * static_cast<int64_t>(n),
                                     &wr);
      rc != 0) {
    return rc;
  }
  double* wi = wr + n;
  double* mr = wi + n;        // n x n: a copy of A, later A - lambda I
  double* mi = mr + nn;
  double* kr = mi + nn;       // n x n: right singular vectors
  double* ki = kr + nn;
  double* s = ki + nn;
  double* work = s + n;       // 5n
  std::memcpy(mr, a.re, sizeof(double) * static_cast<size_t>(nn));
  KernelAbortCheck abort{.ctx = ctx};
  if (aComplex) {
    std::memcpy(mi, a.im, sizeof(double) * static_cast<size_t>(nn));
    // No Schur vectors are asked for; the eigenvalues are the diagonal of the triangular form left
    // in mr and mi.
    if (!ComputeComplexSchur(mr, mi, n, nullptr, nullptr, work, &abort)) {
      return abort.halted ? kHalted : kNoConvergence;
    }
    for (int32_t i = 0; i < n; ++i) {
      wr[i] = mr[static_cast<int64_t>(i) * n + i];
      wi[i] = mi[static_cast<int64_t>(i) * n + i];
    }
  } else if (!EigHessenbergQR(mr, n, reinterpret_cast<int32_t*>(work), wr, wi, &abort)) {
    return abort.halted ? kHalted : kNoConvergence;
  }
  bool complex = aComplex;
  // A NaN imaginary part counts as complex as well, so it stays visible in the outputs instead of
  // being dropped with the plane.
  for (int32_t i = 0; i < n; ++i) {
    if (wi[i] != 0 || std::isnan(wi[i])) complex = true;
  }
  SortEigenvalues(wr, wi, n, complex);
  std::memset(d.re, 0, sizeof(double) * static_cast<size_t>(nn));
  std::memset(d.im, 0, sizeof(double) * static_cast<size_t>(nn));
  std::memset(v.im, 0, sizeof(double) * static_cast<size_t>(nn));
  for (int32_t i = 0; i < n; ++i) {
    d.re[static_cast<int64_t>(i) * n + i] = wr[i];
    d.im[static_cast<int64_t>(i) * n + i] = wi[i];
  }
  for (int32_t q = 0; q < n;) {
    // A singular value decomposition of A - lambda I per cluster.
    if (abort.Stop(10 * nn * n)) return kHalted;
    const double lr = wr[q];
    const double li = wi[q];
    // The tolerance grows with the eigenvalue and with n, and the added 10 keeps it above zero for
    // lambda = 0. For lambda = 1 and n = 3 it is 33 * 2^-52, about 7.3e-15. Members of a cluster
    // are measured against its first eigenvalue, not against their neighbour.
    const double tol = (std::fabs(lr) + std::fabs(li) + 10) * n * kDoubleEps;
    int32_t c = 1;
    while (q + c < n && std::fabs(wr[q + c] - lr) + std::fabs(wi[q + c] - li) < tol) ++c;
    // A real matrix with a real eigenvalue can use the cheaper real decomposition; a complex
    // eigenvalue needs an imaginary plane even if A has none.
    const bool mComplex = aComplex || li != 0;
    // mr holds the previous shift or the Schur work by now, so A is copied afresh.
    std::memcpy(mr, a.re, sizeof(double) * static_cast<size_t>(nn));
    if (mComplex) {
      if (aComplex) {
        std::memcpy(mi, a.im, sizeof(double) * static_cast<size_t>(nn));
      } else {
        std::memset(mi, 0, sizeof(double) * static_cast<size_t>(nn));
      }
    }
    for (int32_t i = 0; i < n; ++i) {
      mr[static_cast<int64_t>(i) * n + i] -= lr;
      if (mComplex) mi[static_cast<int64_t>(i) * n + i] -= li;
    }
    if (mComplex) {
      if (!ComputeComplexSvd(mr, mi, n, n, s, nullptr, nullptr, 0, kr, ki, n, work, &abort)) {
        return abort.halted ? kHalted : kNoConvergence;
      }
    } else {
      if (!ComputeSingularValues(mr, n, n, s, kr, work, &abort)) {
        return abort.halted ? kHalted : kNoConvergence;
      }
      // The real decomposition leaves ki alone, and the copy below reads it, so values from an
      // earlier complex cluster must be cleared.
      std::memset(ki, 0, sizeof(double) * static_cast<size_t>(nn));
    }
    for (int32_t i = 0; i < n; ++i) {
      // The vectors of the c smallest singular values are the last c columns of the n x n array,
      // and they become columns q to q + c - 1 of V. With n = 3, q = 0 and c = 2, columns 1 and 2
      // go to columns 0 and 1.
      for (int32_t t = 0; t < c; ++t) {
        const int64_t to = static_cast<int64_t>(i) * n + q + t;
        const int64_t from = static_cast<int64_t>(i) * n + n - c + t;
        v.re[to] = kr[from];
        v.im[to] = ki[from];
      }
    }
    q += c;
  }
  // V on top, D below, A below them.
  DropValues(ctx, 2, 1);
  // Both outputs were pushed complex before the eigenvalues were known. When these turn out real,
  // the imaginary planes go from V on top and from D below it.
  if (!complex) {
    if (int rc = DropImaginaryPart(ctx); rc != 0) return rc;
    if (int rc = DropImaginaryPartBelow(ctx); rc != 0) return rc;
  }
  return kOk;
}

// Reads the optional text argument of schur and householderapply on top and
// removes it: its first character, or 0 for an empty text. 45 for non-text.
[[nodiscard]] int PopModeLetter(EngineContext* ctx, char* letter) {
  char* text = nullptr;
  int32_t length = 0;
  if (int rc = GetStringArg(ctx, 0, &text, &length); rc != 0) return rc;
  *letter = length > 0 ? text[0] : 0;
  // The letter has been copied out by now, so nothing still refers to the text when it leaves the
  // stack.
  DropValues(ctx, 0, 1);
  return kOk;
}

}  // namespace

// The result is pushed above the argument, computed there, and the argument then removed from
// beneath it. A matrix without rows is returned as it came, before the test for squareness.
int Expm(EngineContext* ctx, int32_t, int32_t, uintptr_t) {
  MatrixArg a;
  if (ReadMatrix(ctx, 0, &a) != 0) return kWrongTypeRetry;
  if (a.rows == 0) return kOk;
  if (a.rows != a.cols) return kNonSquareSize;
  const int32_t n = a.rows;
  const bool complex = a.im != nullptr;
  MatrixArg e;
  if (int rc = PushMatrix(ctx, n, n, complex, &e); rc != 0) return rc;
  const int64_t nn = static_cast<int64_t>(n) * n;
  double* work = nullptr;
  if (int rc = ReserveScratchDoubles(ctx, complex ? 2 * n + 4 * nn : n + 2 * nn, &work); rc != 0) {
    return rc;
  }
  KernelAbortCheck abort{.ctx = ctx};
  if (complex) {
    ExpmPadeComplex(a.re, n, e.re, work, &abort);
  } else {
    ExpmPade(a.re, n, e.re, work, &abort);
  }
  if (abort.halted) {
    // On a stop the unfinished result is removed, leaving the argument on top again.
    DropValues(ctx, 0, 1);
    return kHalted;
  }
  DropValues(ctx, 1, 1);
  return kOk;
}

// A real symmetric matrix goes to JacobiEigen, other matrices to a Schur or Hessenberg route. With
// two outputs V ends on top and D below it. Just the two-output route for matrices that are not
// symmetric sorts its eigenvalues; the others keep the order in which their kernel stores them.
int Eig(EngineContext* ctx, int32_t, int32_t nargout, uintptr_t) {
  MatrixArg a;
  if (int rc = ReadSquareArg(ctx, &a); rc != 0) return rc;
  const int32_t n = a.rows;
  // The empty argument serves as one output, and a second empty matrix is pushed when two are
  // wanted.
  if (n == 0) return nargout >= 2 ? PushEmptyMatrix(ctx) : kOk;
  const bool complex = a.im != nullptr;
  const int64_t nn = static_cast<int64_t>(n) * n;
  if (nargout >= 2) {
    const bool symmetric = !complex && IsSymmetric(a);
    MatrixArg d;
    MatrixArg v;
    // D is pushed first so that V, the first output, lies on top. For a matrix that is not
    // symmetric both get imaginary planes, which EigenvectorsBySvd drops if they prove needless.
    if (int rc = PushMatrix(ctx, n, n, !symmetric, &d); rc != 0) return rc;
    if (int rc = PushMatrix(ctx, n, n, !symmetric, &v); rc != 0) return rc;
    if (!symmetric) return EigenvectorsBySvd(ctx, a, d, v);
    double* values = nullptr;
    // The first n cells take the eigenvalues and the other 2n are the work space JacobiEigen asks
    // for.
    if (int rc = ReserveScratchDoubles(ctx, 3 * static_cast<int64_t>(n), &values); rc != 0) return rc;
    KernelAbortCheck abort{.ctx = ctx};
    JacobiEigen(a.re, n, values, v.re, values + n, &abort);
    if (abort.halted) return kHalted;
    std::memset(d.re, 0, sizeof(double) * static_cast<size_t>(nn));
    for (int32_t i = 0; i < n; ++i) d.re[static_cast<int64_t>(i) * n + i] = values[i];
    // A, now overwritten by the rotations, lies at depth 2 under D and V.
    DropValues(ctx, 2, 1);
    return kOk;
  }
  if (!complex && IsSymmetric(a)) {
    MatrixArg values;
    if (int rc = PushMatrix(ctx, n, 1, false, &values); rc != 0) return rc;
    double* work = nullptr;
    if (int rc = ReserveScratchDoubles(ctx, 2 * static_cast<int64_t>(n), &work); rc != 0) return rc;
    KernelAbortCheck abort{.ctx = ctx};
    // A null V skips the vectors, which halves the work of each rotation.
    JacobiEigen(a.re, n, values.re, nullptr, work, &abort);
    if (abort.halted) return kHalted;
    DropValues(ctx, 1, 1);
    return kOk;
  }
  MatrixArg values;
  if (int rc = PushMatrix(ctx, n, 1, true, &values); rc != 0) return rc;
  double* work = nullptr;
  if (int rc = ReserveScratchDoubles(ctx, 2 * static_cast<int64_t>(n), &work); rc != 0) return rc;
  KernelAbortCheck abort{.ctx = ctx};
  if (complex) {
    // The reduction runs in the argument's own storage, which is dropped afterwards, so no copy is
    // made; the eigenvalues are then read off the diagonal.
    if (!ComputeComplexSchur(a.re, a.im, n, nullptr, nullptr, work, &abort)) {
      return abort.halted ? kHalted : kNoConvergence;
    }
    for (int32_t i = 0; i < n; ++i) {
      values.re[i] = a.re[static_cast<int64_t>(i) * n + i];
      values.im[i] = a.im[static_cast<int64_t>(i) * n + i];
    }
    DropValues(ctx, 1, 1);
    return kOk;
  }
  // The work doubles are lent out as the n integers for the row interchanges, which are not needed
  // afterwards.
  if (!EigHessenbergQR(a.re, n, reinterpret_cast<int32_t*>(work), values.re, values.im, &abort)) {
    return abort.halted ? kHalted : kNoConvergence;
  }
  // One nonzero or NaN imaginary part keeps the whole column complex; otherwise the plane is
  // dropped and the result is real.
  bool real = true;
  for (int32_t i = 0; i < n; ++i) {
    if (values.im[i] != 0 || std::isnan(values.im[i])) real = false;
  }
  DropValues(ctx, 1, 1);
  return real ? DropImaginaryPart(ctx) : kOk;
}

// The argument is balanced in its own place and becomes the lower output; with two outputs the
// diagonal scaling matrix T lies above it.
int Balance(EngineContext* ctx, int32_t, int32_t nargout, uintptr_t) {
  MatrixArg a;
  if (int rc = ReadSquareArg(ctx, &a); rc != 0) return rc;
  const int32_t n = a.rows;
  MatrixArg t;
  if (nargout >= 2) {
    if (int rc = PushMatrix(ctx, n, n, false, &t); rc != 0) return rc;
  }
  double* d = nullptr;
  if (int rc = ReserveScratchDoubles(ctx, n, &d); rc != 0) return rc;
  // The imaginary plane goes in as the second matrix, so both planes share one set of factors and
  // the result remains a similarity of the complex matrix. A real argument passes null there.
  BalanceMatrix(a.re, a.im, n, d);
  if (nargout >= 2 && n > 0) {
    std::memset(t.re, 0, sizeof(double) * static_cast<size_t>(n) * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) t.re[static_cast<int64_t>(i) * n + i] = d[i];
  }
  return kOk;
}

// The factor replaces the argument on the stack, so nothing is pushed or dropped. An empty matrix
// passes through unchanged, as the loops have nothing to do.
int Chol(EngineContext* ctx, int32_t, int32_t, uintptr_t) {
  MatrixArg a;
  if (int rc = ReadSquareArg(ctx, &a); rc != 0) return rc;
  KernelAbortCheck abort{.ctx = ctx};
  const bool ok = a.im != nullptr ? CholeskyComplex(a.re, a.im, a.rows, &abort)
                                  : CholeskyReal(a.re, a.rows, &abort);
  // The kernels return false both for a stop and for a pivot that is not positive, so the halted
  // flag must be checked before ok is turned into an argument error.
  if (abort.halted) return kHalted;
  return ok ? kOk : kBadArg;
}

// The Hessenberg form is built in the argument's place, and P, when asked for, lies above it as
// the first output. Null pointers tell the reductions that P is not wanted.
int Hess(EngineContext* ctx, int32_t, int32_t nargout, uintptr_t) {
  MatrixArg a;
  if (int rc = ReadSquareArg(ctx, &a); rc != 0) return rc;
  const int32_t n = a.rows;
  const bool complex = a.im != nullptr;
  MatrixArg p;
  if (nargout >= 2) {
    if (int rc = PushMatrix(ctx, n, n, complex, &p); rc != 0) return rc;
  }
  double* work = nullptr;
  if (int rc = ReserveScratchDoubles(ctx, complex ? 2 * static_cast<int64_t>(n) : n, &work);
      rc != 0) {
    return rc;
  }
  // This comes after the push, so an empty argument still yields two outputs when two were
  // requested.
  if (n == 0) return kOk;
  KernelAbortCheck abort{.ctx = ctx};
  if (complex) {
    ReduceToComplexHessenberg(a.re, a.im, n, nargout >= 2 ? p.re : nullptr,
                              nargout >= 2 ? p.im : nullptr, work, &abort);
  } else {
    ReduceToHessenbergHouseholder(a.re, n, nargout >= 2 ? p.re : nullptr, work, &abort);
  }
  return abort.halted ? kHalted : kOk;
}

// R is left in the argument unless the economy form has to shorten it, in which case it is copied
// to a smaller matrix. The values are pushed in the order R, Q, E and reordered at the end.
int Qr(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, nullptr) != 0) return kWrongTypeRetry;
  bool economy = false;
  if (int rc = PopEconomyFlag(ctx, nargin, &economy); rc != 0) return rc;
  MatrixArg a;
  if (int rc = ReadMatrix(ctx, 0, &a); rc != 0) return rc;
  const int32_t m = a.rows;
  const int32_t n = a.cols;
  const bool complex = a.im != nullptr;
  // The economy form differs in size just when there are more rows than columns; otherwise R and Q
  // already have their final shapes.
  const bool cut = economy && n < m;
  int32_t pushed = 0;
  MatrixArg r;
  MatrixArg q;
  MatrixArg e;
  if (cut) {
    if (int rc = PushMatrix(ctx, n, n, complex, &r); rc != 0) return rc;
    ++pushed;
  }
  if (nargout >= 2) {
    if (int rc = PushMatrix(ctx, m, cut ? n : m, complex, &q); rc != 0) return rc;
    ++pushed;
  }
  if (nargout >= 3) {
    if (int rc = PushMatrix(ctx, economy ? 1 : n, n, false, &e); rc != 0) return rc;
    ++pushed;
  }
  // The kernel builds a full m x m Q, which does not fit the m x n output of a cut, so it is built
  // in scratch first. For a real 4 x 2 matrix that takes 16 cells, followed by 4 + 2 of work space
  // and 2 for the permutation, 24 in total.
  const int64_t qCells = cut && nargout >= 2 ? static_cast<int64_t>(m) * m * (complex ? 2 : 1) : 0;
  const int64_t workCells = (complex ? 2 * static_cast<int64_t>(m) : m) + n;
  double* scratch = nullptr;
  if (int rc = ReserveScratchDoubles(ctx, qCells + workCells + n, &scratch); rc != 0) return rc;
  double* qFull = scratch;
  double* work = scratch + qCells;
  // The final n doubles of the scratch are lent out as n integers. Without a third output perm is
  // null.
  int32_t* perm = nargout >= 3 ? reinterpret_cast<int32_t*>(work + workCells) : nullptr;
  double* qr = nargout >= 2 ? (cut ? qFull : q.re) : nullptr;
  double* qi = nargout >= 2 && complex ? (cut ? qFull + static_cast<int64_t>(m) * m : q.im) : nullptr;
  if (m > 0 && n > 0) {
    KernelAbortCheck abort{.ctx = ctx};
    if (complex) {
      ComplexHouseholderQr(a.re, a.im, m, n, qr, qi, perm, work, &abort);
    } else {
      HouseholderQr(a.re, m, n, qr, perm, work, &abort);
    }
    // The remaining steps read R, Q and perm, so a stopped factorisation must leave before them.
    if (abort.halted) return kHalted;
  } else if (qr != nullptr && m > 0) {
    // With no columns there is nothing to reduce, and the m x m identity is the orthogonal factor.
    SetIdentity(qr, m);
  }
  if (nargout >= 3 && n > 0) {
    if (economy) {
      // perm counts from 0 and the output from 1. With perm = {2, 0, 1} the economy form gives 3,
      // 1, 2.
      for (int32_t j = 0; j < n; ++j) e.re[j] = perm[j] + 1;
    } else {
      std::memset(e.re, 0, sizeof(double) * static_cast<size_t>(n) * static_cast<size_t>(n));
      // Column j of E has its 1 in row perm[j], so A E takes column perm[j] of A to place j. With
      // perm = {2, 0, 1}, column 0 has its 1 in row 2.
      for (int32_t j = 0; j < n; ++j) e.re[static_cast<int64_t>(perm[j]) * n + j] = 1;
    }
  }
  if (cut) {
    const size_t cells = static_cast<size_t>(n) * static_cast<size_t>(n);
    // Rows are n cells wide in both arrays, so the top n rows of A are one contiguous block that
    // can be copied whole.
    std::memcpy(r.re, a.re, sizeof(double) * cells);
    if (complex) std::memcpy(r.im, a.im, sizeof(double) * cells);
    if (nargout >= 2) {
      // Q shrinks from m to n columns, so the row widths differ and its rows are copied one at a
      // time, keeping the first n cells of each.
      for (int32_t i = 0; i < m; ++i) {
        std::memcpy(q.re + static_cast<int64_t>(i) * n, qFull + static_cast<int64_t>(i) * m,
                    sizeof(double) * static_cast<size_t>(n));
        if (complex) {
          std::memcpy(q.im + static_cast<int64_t>(i) * n,
                      qFull + static_cast<int64_t>(m) * m + static_cast<int64_t>(i) * m,
                      sizeof(double) * static_cast<size_t>(n));
        }
      }
    }
    // The argument lies just below the pushed outputs, at a depth equal to their number.
    DropValues(ctx, pushed, 1);
  }
  // The stack holds R, Q, E from the bottom up. One roll brings the deepest value to the top, so
  // two rolls give E, R, Q, with the first output on top.
  if (nargout >= 3) RollValues(ctx, 3, 2);
  return kOk;
}

// The triangular form replaces the argument, and U lies above it when two outputs are wanted. The
// mode letter matters for real input alone: a complex matrix takes the complex route whatever the
// letter says.
int Schur(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, nullptr) != 0) return kWrongTypeRetry;
  bool complexMode = false;
  if (nargin >= 2) {
    char letter = 0;
    if (int rc = PopModeLetter(ctx, &letter); rc != 0) return rc;
    // An empty text gives the letter 0 and leaves the real form in place, as 'r' does.
    if (letter == 'c') {
      complexMode = true;
    } else if (letter != 0 && letter != 'r') {
      return kUnknownOpt;
    }
  }
  MatrixArg a;
  if (int rc = ReadMatrix(ctx, 0, &a); rc != 0) return rc;
  if (a.rows != a.cols) return kNonSquareSize;
  const int32_t n = a.rows;
  if (n == 0) return nargout >= 2 ? PushEmptyMatrix(ctx) : kOk;
  const bool complex = a.im != nullptr;
  MatrixArg u;
  if (nargout >= 2) {
    if (int rc = PushMatrix(ctx, n, n, complex, &u); rc != 0) return rc;
  }
  double* work = nullptr;
  if (int rc = ReserveScratchDoubles(ctx, 2 * static_cast<int64_t>(n), &work); rc != 0) return rc;
  KernelAbortCheck abort{.ctx = ctx};
  if (complex) {
    if (!ComputeComplexSchur(a.re, a.im, n, nargout >= 2 ? u.re : nullptr,
                             nargout >= 2 ? u.im : nullptr, work, &abort)) {
      return abort.halted ? kHalted : kNoConvergence;
    }
    return kOk;
  }
  uint8_t hasComplexBlock = 0;
  if (!ComputeRealSchur(a.re, n, nargout >= 2 ? u.re : nullptr, &hasComplexBlock, work,
                        &abort)) {
    return abort.halted ? kHalted : kNoConvergence;
  }
  // Without a 2 x 2 block the real form is already triangular, so it also serves as the complex
  // form and stays real.
  if (!complexMode || hasComplexBlock == 0) return kOk;
  if (nargout >= 2) {
    // T is at depth 1 and U on top; both need an imaginary plane before the conversion can write
    // complex values into them.
    if (int rc = MakeComplexBelow(ctx); rc != 0) return rc;
    if (int rc = MakeTopComplex(ctx, nullptr); rc != 0) return rc;
    // Both are read again because a and u were filled while the matrices were real, so their im
    // pointers are null.
    if (int rc = ReadMatrix(ctx, 1, &a); rc != 0) return rc;
    if (int rc = ReadMatrix(ctx, 0, &u); rc != 0) return rc;
    RealToComplexSchur(a.re, a.im, u.re, u.im, n);
  } else {
    if (int rc = MakeTopComplex(ctx, nullptr); rc != 0) return rc;
    if (int rc = ReadMatrix(ctx, 0, &a); rc != 0) return rc;
    RealToComplexSchur(a.re, a.im, nullptr, nullptr, n);
  }
  return kOk;
}

// The vector is computed into a new value above x, since x is its input. At the end v lies on top
// and beta, if wanted, below it.
int Householder(EngineContext* ctx, int32_t, int32_t nargout, uintptr_t) {
  MatrixArg x;
  if (ReadMatrix(ctx, 0, &x) != 0) return kWrongTypeRetry;
  // An empty x serves as its own vector. With two outputs a beta of 1 is pushed and then swapped
  // below it.
  if (x.rows == 0) {
    if (nargout < 2) return kOk;
    if (int rc = PushRealScalar(ctx, 1); rc != 0) return rc;
    RollValues(ctx, 2, 1);
    return kOk;
  }
  if (x.cols != 1) return kNonColumnVector;
  const bool complex = x.im != nullptr;
  MatrixArg v;
  if (int rc = PushMatrix(ctx, x.rows, 1, complex, &v); rc != 0) return rc;
  double beta = 1;
  if (complex) {
    MakeComplexHouseholderVector(x.re, x.im, x.rows, 1, v.re, v.im, &beta);
  } else {
    MakeHouseholderVector(x.re, x.rows, 1, v.re, &beta);
  }
  if (nargout < 2) {
    DropValues(ctx, 1, 1);
    return kOk;
  }
  if (int rc = PushRealScalar(ctx, beta); rc != 0) return rc;
  // The stack is x, v, beta from the bottom up. Dropping depth 2 removes x, and the roll then puts
  // v above beta.
  DropValues(ctx, 2, 1);
  RollValues(ctx, 2, 1);
  return kOk;
}

// The arguments are A, v, beta and an optional side letter, the last on top. Taking the letter off
// first puts the other three at the same depths in both call forms. A is transformed in place and
// is the value left at the end.
int HouseholderApply(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, nullptr) != 0) return kWrongTypeRetry;
  bool left = true;
  if (nargin >= 4) {
    char letter = 0;
    if (int rc = PopModeLetter(ctx, &letter); rc != 0) return rc;
    if (letter == 'r') {
      left = false;
    } else if (letter != 0 && letter != 'l') {
      return kUnknownOpt;
    }
  }
  double beta = 0;
  if (int rc = GetRealScalarArg(ctx, 0, &beta); rc != 0) return rc;
  MatrixArg v;
  if (int rc = ReadMatrix(ctx, 1, &v); rc != 0) return rc;
  if (v.rows > 0 && v.cols != 1) return kNonColumnVector;
  MatrixArg a;
  if (int rc = ReadMatrix(ctx, 2, &a); rc != 0) return rc;
  // A reflection from the left mixes rows, so v needs one element per row of A; from the right it
  // mixes columns and needs one per column.
  if (v.rows != (left ? a.rows : a.cols)) return kIncompSize;
  // A to the top, where it can be given an imaginary plane.
  RollValues(ctx, 3, 1);
  // A complex v turns a real A into a complex result, so A needs an imaginary plane to write to.
  // An A without rows has nothing to transform and keeps its kind.
  if (v.im != nullptr && a.im == nullptr && a.rows > 0) {
    if (int rc = MakeTopComplex(ctx, nullptr); rc != 0) return rc;
  }
  // The roll has changed the order to v, beta, A, and A may have gained a plane, so both
  // descriptors are read again at their new depths.
  if (int rc = ReadMatrix(ctx, 0, &a); rc != 0) return rc;
  if (int rc = ReadMatrix(ctx, 2, &v); rc != 0) return rc;
  if (a.rows > 0 && a.cols > 0) {
    if (v.im != nullptr) {
      if (left) {
        ApplyComplexHouseholderLeft(a.re, a.im, a.rows, a.cols, v.re, v.im, beta, 0, a.rows);
      } else {
        ApplyComplexHouseholderRight(a.re, a.im, a.rows, a.cols, v.re, v.im, beta, 0, a.cols);
      }
    } else {
      // A real reflection does not mix real and imaginary parts, so it can be applied to each
      // plane on its own; a real A has just the first.
      for (double* plane : {a.re, a.im}) {
        if (plane == nullptr) continue;
        if (left) {
          ApplyHouseholderLeft(plane, a.rows, a.cols, v.re, beta, 0, a.rows);
        } else {
          ApplyHouseholderRight(plane, a.rows, a.cols, v.re, beta, 0, a.cols);
        }
      }
    }
  }
  // beta and v lie directly under A, at depths 1 and 2, and go together.
  DropValues(ctx, 1, 2);
  return kOk;
}

}  // namespace qel
