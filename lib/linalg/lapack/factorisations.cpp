// lu, chol, qr, qz, hess, balance and schur on LAPACK.
#include "lib/linalg/lapack/factorisations.h"

#include <algorithm>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/linalg/lapack/lapack_api.h"
#include "lib/linalg/lapack/lapack_frame.h"
#include "lib/linalg/lapack/layout_conversion.h"

namespace qel {

using namespace lapack;

namespace {

// An output matrix pushed before the call.
struct Output {
  // Both planes stay null for an output the caller did not ask for, so each write to an optional
  // output repeats the nargout test that reserved it.
  double* re = nullptr;
  double* im = nullptr;
};

// Reads the one square argument. 46, kBadSize.
[[nodiscard]] int ReadSquareArgument(EngineContext* ctx, int32_t nargin, MatrixOperand* a) {
  if (CheckArgTypes(ctx, nargin, "C") != kOk) return kWrongTypeRetry;
  if (int rc = ReadMatrixOperand(ctx, 0, a); rc != kOk) return rc;
  return a->Square() ? kOk : kBadSize;
}

// A copy of a square A in the work area, real or complex.
struct SquareCopy {
  // One of the two is set, according to whether A is complex; CopyBack tells the cases apart by ac
  // alone.
  double* a = nullptr;
  LapackComplex* ac = nullptr;
};

// Only takes the space. The caller checks w.fits once after all its takes and then calls
// FillSquareCopy; filling earlier could write through a pointer that has no room behind it.
void TakeSquareCopy(WorkArea* w, const MatrixOperand& a, SquareCopy* copy) {
  if (a.Complex()) {
    copy->ac = TakeComplexes(w, a.Count());
  } else {
    copy->a = TakeDoubles(w, a.Count());
  }
}

// LAPACK factors in place, so it gets this column-major copy and A on the stack stays intact on
// the error paths.
void FillSquareCopy(const MatrixOperand& a, SquareCopy* copy) {
  if (a.Complex()) {
    PlanarToInterleavedColumnMajor(a.re, a.im, a.rows, a.cols, copy->ac, LeadingDim(a.rows));
  } else {
    RowMajorToColumnMajor(a.re, a.rows, a.cols, copy->a, LeadingDim(a.rows));
  }
}

// The whole n x n work copy back into planes (im null: real parts).
void CopyBack(const SquareCopy& copy, int32_t n, Output out) {
  // Meant for the copy after a LAPACK call has overwritten it. The leading dimension is n, which
  // holds because the callers deal with n = 0 before they get here.
  if (copy.ac != nullptr) {
    InterleavedColumnMajorToPlanar(copy.ac, n, n, n, out.re, out.im);
  } else {
    ColumnMajorToRowMajor(copy.a, n, n, n, out.re);
  }
}

}  // namespace

// Outputs are pushed last to first (P, U, L), so that the first result ends on top. Unlike
// LapackEig, this requires the libraries before it looks at the arguments, so a failure to open
// them is reported ahead of a wrong type or size.
int LapackLu(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (int rc = RequireLapack(ctx); rc != kOk) return rc;
  MatrixOperand a;
  if (int rc = ReadSquareArgument(ctx, nargin, &a); rc != kOk) return rc;
  const int32_t n = a.rows;
  if (n == 0) return PushEmptyOutputs(ctx, nargout);
  const bool complex = a.Complex();
  StackReservation r;
  Output p;
  Output u;
  Output l;
  if (nargout >= 3) {
    // A plain return is enough here, as no earlier output has been pushed; the later reservations
    // have to go through Abandon.
    if (int rc = ReserveMatrix(ctx, &r, n, n, false, &p.re, nullptr); rc != kOk) return rc;
  }
  if (nargout >= 2) {
    if (int rc = ReserveMatrix(ctx, &r, n, n, complex, &u.re, &u.im); rc != kOk) {
      return Abandon(ctx, r, rc);
    }
  }
  if (int rc = ReserveMatrix(ctx, &r, n, n, complex, &l.re, &l.im); rc != kOk) {
    return Abandon(ctx, r, rc);
  }
  WorkArea w = TakeFreeSpace(ctx);
  SquareCopy copy;
  TakeSquareCopy(&w, a, &copy);
  // ipiv receives LAPACK's 1-based row swaps and perm the 0-based permutation made from them.
  int* ipiv = TakeInts(&w, n);
  int32_t* perm = TakeInts(&w, n);
  if (!w.fits) return Abandon(ctx, r, kDataOverflow);
  FillSquareCopy(a, &copy);
  const int order = n;
  int info = 0;
  // A singular A is no error: it leaves a zero on U's diagonal.
  if (complex) {
    zgetrf_(&order, &order, copy.ac, &order, ipiv, &info);
    if (int rc = ArgumentStatus(ctx, "ZGETRF", info); rc != kOk) return Abandon(ctx, r, rc);
  } else {
    dgetrf_(&order, &order, copy.a, &order, ipiv, &info);
    if (int rc = ArgumentStatus(ctx, "DGETRF", info); rc != kOk) return Abandon(ctx, r, rc);
  }
  // The pivots are successive swaps: row i was exchanged with row ipiv[i]. For n = 3 and ipiv =
  // {3, 3, 3} the rows 0, 1, 2 become 2, 1, 0 and then 2, 0, 1, so perm = {2, 0, 1}: row i of the
  // factors comes from row perm[i] of A.
  PermutationFromPivots(ipiv, n, perm);
  if (nargout <= 1) {
    // A single output is the packed form: U on and above the diagonal and the multipliers of L
    // below it, in pivoted row order. L's unit diagonal is not stored.
    CopyBack(copy, n, l);
  } else {
    // With two outputs L = P' L0 (rows put back where they came from), so
    // that A = L U; with three L is L0 itself and P A = L U.
    const int32_t* rows = nargout == 2 ? perm : nullptr;
    if (complex) {
      // U and L share the one factored copy, so each helper picks its own triangle and L's ones
      // are supplied rather than read.
      UpperTriangle(copy.ac, n, n, n, u.re, u.im);
      UnitLowerTriangle(copy.ac, n, rows, l.re, l.im);
    } else {
      UpperTriangle(copy.a, n, n, n, u.re);
      UnitLowerTriangle(copy.a, n, rows, l.re);
    }
  }
  if (nargout >= 3) {
    std::fill(p.re, p.re + a.Count(), 0.0);
    // Row i of P selects row perm[i] of A. With perm = {2, 0, 1} and n = 3 the ones go to cells 2,
    // 3 and 7.
    for (int32_t i = 0; i < n; ++i) p.re[int64_t{i} * n + perm[i]] = 1;
  }
  // A call with nargout = 0 still leaves one result, hence the max: L, or the packed factors,
  // stays and A beneath it goes.
  DropValues(ctx, std::max(nargout, 1), 1);
  return kOk;
}

// Pushes no output: the factor is written over A, which then stands as the result. That is also
// why the error paths return directly without Abandon, and why an empty A is returned as it is.
int LapackChol(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (int rc = RequireLapack(ctx); rc != kOk) return rc;
  MatrixOperand a;
  if (int rc = ReadSquareArgument(ctx, nargin, &a); rc != kOk) return rc;
  const int32_t n = a.rows;
  if (n == 0) return kOk;
  WorkArea w = TakeFreeSpace(ctx);
  SquareCopy copy;
  TakeSquareCopy(&w, a, &copy);
  if (!w.fits) return kDataOverflow;
  // Factoring a copy keeps A unchanged until success is certain; a matrix that is not positive
  // definite is still whole on the stack when kBadArg is returned.
  FillSquareCopy(a, &copy);
  const int order = n;
  int info = 0;
  // Only the upper triangle of A is read.
  if (a.Complex()) {
    zpotrf_("U", &order, copy.ac, &order, &info, kOptionLength);
    if (int rc = ArgumentStatus(ctx, "ZPOTRF", info); rc != kOk) return rc;
  } else {
    dpotrf_("U", &order, copy.a, &order, &info, kOptionLength);
    if (int rc = ArgumentStatus(ctx, "DPOTRF", info); rc != kOk) return rc;
  }
  // INFO > 0: the leading minor of that order is not positive definite.
  if (info > 0) return kBadArg;
  // The copy still holds A's own entries below the diagonal, which are not part of the factor, so
  // only its upper triangle is taken over.
  if (a.Complex()) {
    UpperTriangle(copy.ac, n, n, n, a.re, a.im);
  } else {
    UpperTriangle(copy.a, n, n, n, a.re);
  }
  return kOk;
}

// With one output the packed factors replace A. Otherwise E, R and Q are pushed in that order,
// leaving Q on top, and the argument or arguments are removed at the end.
int LapackQr(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (int rc = RequireLapack(ctx); rc != kOk) return rc;
  MatrixOperand a;
  bool economy = false;
  if (int rc = ReadEconomyArguments(ctx, nargin, &a, &economy); rc != kOk) return rc;
  const int32_t m = a.rows;
  const int32_t n = a.cols;
  if (m == 0) {
    // Removes what was passed besides A, so that A is on top again, as PushEmptyOutputs finds it
    // in the other built-ins.
    DropValues(ctx, 0, nargin - 1);
    return PushEmptyOutputs(ctx, nargout);
  }
  // k is the number of Householder reflectors. For m = 5 and n = 3, k is 3: economy gives a 5 x 3
  // Q and a 3 x 3 R, the full form a 5 x 5 Q and a 5 x 3 R. When m <= n, k equals m and both forms
  // have the same shapes.
  const int32_t k = std::min(m, n);
  const bool complex = a.Complex();
  const bool pivoting = nargout >= 3;
  const bool factorsOnly = nargout <= 1;
  // Q's columns and R's rows.
  const int32_t qCols = economy ? k : m;
  StackReservation r;
  Output e;
  Output rOut;
  Output q;
  if (!factorsOnly) {
    if (pivoting) {
      // Economy returns the column order as a 1 x n row of column numbers, the full form as an n x
      // n permutation matrix.
      const int32_t eRows = economy ? 1 : n;
      if (int rc = ReserveMatrix(ctx, &r, eRows, n, false, &e.re, nullptr); rc != kOk) return rc;
    }
    if (int rc = ReserveMatrix(ctx, &r, qCols, n, complex, &rOut.re, &rOut.im); rc != kOk) {
      return Abandon(ctx, r, rc);
    }
    if (int rc = ReserveMatrix(ctx, &r, m, qCols, complex, &q.re, &q.im); rc != kOk) {
      return Abandon(ctx, r, rc);
    }
  }
  // A's copy gets max(m, n) columns: room to form a full Q when m > n.
  const int64_t copyCells = int64_t{m} * std::max(m, n);
  // One buffer serves both the factorisation and the forming of Q, so the minimum is the largest
  // need of either. For a real 5 x 3 matrix with full Q it is max(1, 3, 5) = 5, and with pivoting
  // 9.
  const int64_t minWork = std::max<int64_t>({1, n, qCols, pivoting ? (complex ? 4 : 3) * n : 0});
  WorkArea w = TakeFreeSpace(ctx);
  double* aw = nullptr;
  LapackComplex* acw = nullptr;
  double* tau = nullptr;
  LapackComplex* tauc = nullptr;
  int* jpvt = nullptr;
  double* rwork = nullptr;
  double* work = nullptr;
  LapackComplex* workc = nullptr;
  int lwork = 0;
  if (complex) {
    acw = TakeComplexes(&w, copyCells);
    tauc = TakeComplexes(&w, std::max(k, 1));
    if (pivoting) {
      jpvt = TakeInts(&w, n);
      rwork = TakeDoubles(&w, 2 * int64_t{n});
    }
    // The work buffer takes all the space that is left, so it has to be the last take in either
    // branch.
    workc = TakeRestComplexes(&w, minWork, &lwork);
  } else {
    aw = TakeDoubles(&w, copyCells);
    tau = TakeDoubles(&w, std::max(k, 1));
    if (pivoting) jpvt = TakeInts(&w, n);
    work = TakeRestDoubles(&w, minWork, &lwork);
  }
  if (!w.fits) return Abandon(ctx, r, kDataOverflow);
  const int rows = m;
  const int cols = n;
  const int lda = m;
  int info = 0;
  if (pivoting) std::fill(jpvt, jpvt + n, 0);  // every column free to move
  if (complex) {
    PlanarToInterleavedColumnMajor(a.re, a.im, m, n, acw, lda);
    if (pivoting) {
      // The pivoting routines take no workspace length, so here minWork alone guarantees that the
      // buffer is long enough. The unpivoted routines are told lwork and can use the surplus for
      // blocking.
      zgeqpf_(&rows, &cols, acw, &lda, jpvt, tauc, workc, rwork, &info);
      if (int rc = ArgumentStatus(ctx, "ZGEQPF", info); rc != kOk) return Abandon(ctx, r, rc);
    } else {
      zgeqrf_(&rows, &cols, acw, &lda, tauc, workc, &lwork, &info);
      if (int rc = ArgumentStatus(ctx, "ZGEQRF", info); rc != kOk) return Abandon(ctx, r, rc);
    }
  } else {
    RowMajorToColumnMajor(a.re, m, n, aw, lda);
    if (pivoting) {
      dgeqpf_(&rows, &cols, aw, &lda, jpvt, tau, work, &info);
      if (int rc = ArgumentStatus(ctx, "DGEQPF", info); rc != kOk) return Abandon(ctx, r, rc);
    } else {
      dgeqrf_(&rows, &cols, aw, &lda, tau, work, &lwork, &info);
      if (int rc = ArgumentStatus(ctx, "DGEQRF", info); rc != kOk) return Abandon(ctx, r, rc);
    }
  }
  // Nothing was reserved for this case: the packed result goes straight over A's planes, which
  // have the same m x n shape, and then just a possible second argument is dropped.
  if (factorsOnly) {
    // R on and above the diagonal, the Householder vectors below it.
    if (complex) {
      InterleavedColumnMajorToPlanar(acw, lda, m, n, a.re, a.im);
    } else {
      ColumnMajorToRowMajor(aw, lda, m, n, a.re);
    }
    DropValues(ctx, 0, nargin - 1);
    return kOk;
  }
  // R first: forming Q overwrites the factored copy.
  const int qColumns = qCols;
  const int reflectors = k;
  if (complex) {
    // R gets qCols rows. In the full form with m > n the rows from n on lie wholly below the
    // diagonal, where the copy holds reflector data, so the triangle helper is needed rather than
    // a plain copy.
    UpperTriangle(acw, lda, qCols, n, rOut.re, rOut.im);
    // Expands the k reflectors into qCols orthonormal columns in place. With m = 5, n = 3 and a
    // full Q this writes 5 columns, two more than A had, which is what the wider copy is for.
    zung2r_(&rows, &qColumns, &reflectors, acw, &lda, tauc, workc, &info);
    if (int rc = ArgumentStatus(ctx, "ZUNG2R", info); rc != kOk) return Abandon(ctx, r, rc);
    InterleavedColumnMajorToPlanar(acw, lda, m, qCols, q.re, q.im);
  } else {
    UpperTriangle(aw, lda, qCols, n, rOut.re);
    dorgqr_(&rows, &qColumns, &reflectors, aw, &lda, tau, work, &lwork, &info);
    if (int rc = ArgumentStatus(ctx, "DORGQR", info); rc != kOk) return Abandon(ctx, r, rc);
    ColumnMajorToRowMajor(aw, lda, m, qCols, q.re);
  }
  if (pivoting) {
    if (economy) {
      // jpvt is 1-based and is returned unchanged, so the numbers count columns from 1.
      for (int32_t c = 0; c < n; ++c) e.re[c] = jpvt[c];
    } else {
      std::fill(e.re, e.re + int64_t{n} * n, 0.0);
      // Column c of A E is A's column jpvt[c]. For jpvt = {2, 3, 1} and n = 3 the ones go to cells
      // 3, 7 and 2.
      for (int32_t c = 0; c < n; ++c) e.re[int64_t{jpvt[c] - 1} * n + c] = 1;
    }
  }
  // nargout is at least 2 here, so it needs no max as in the other built-ins. All nargin arguments
  // go, the economy argument included.
  DropValues(ctx, nargout, nargin);
  return kOk;
}

// Outputs are pushed as Z, Q, BB, AA, which leaves AA on top. Each further output is optional, and
// its job letter, leading dimension and array size follow the same wantQ or wantZ flag, so these
// must change together.
int LapackQz(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, "CC") != kOk) return kWrongTypeRetry;
  if (int rc = RequireLapack(ctx); rc != kOk) return rc;
  MatrixOperand a;
  MatrixOperand b;
  if (int rc = ReadMatrixOperand(ctx, 1, &a); rc != kOk) return rc;
  if (int rc = ReadMatrixOperand(ctx, 0, &b); rc != kOk) return rc;
  if (!a.Square() || !b.Square()) return kBadSize;
  if (a.rows != b.rows) return kIncompSize;
  const int32_t n = a.rows;
  if (n == 0) {
    // Both arguments are dropped and the results pushed anew, so the number of empty matrices
    // matches nargout, with at least one.
    DropValues(ctx, 0, 2);
    for (int32_t k = 0; k < std::max(nargout, 1); ++k) {
      if (int rc = PushEmptyMatrix(ctx); rc != kOk) return rc;
    }
    return kOk;
  }
  const bool complex = a.Complex() || b.Complex();
  const bool wantQ = nargout >= 3;
  const bool wantZ = nargout >= 4;
  StackReservation r;
  Output z;
  Output q;
  Output bb;
  Output aa;
  if (wantZ) {
    if (int rc = ReserveMatrix(ctx, &r, n, n, complex, &z.re, &z.im); rc != kOk) return rc;
  }
  if (wantQ) {
    if (int rc = ReserveMatrix(ctx, &r, n, n, complex, &q.re, &q.im); rc != kOk) {
      return Abandon(ctx, r, rc);
    }
  }
  if (nargout >= 2) {
    if (int rc = ReserveMatrix(ctx, &r, n, n, complex, &bb.re, &bb.im); rc != kOk) {
      return Abandon(ctx, r, rc);
    }
  }
  if (int rc = ReserveMatrix(ctx, &r, n, n, complex, &aa.re, &aa.im); rc != kOk) {
    return Abandon(ctx, r, rc);
  }
  const int64_t nn = int64_t{n} * n;
  const int order = n;
  // An unwanted vector array still needs a leading dimension of 1 or more; it gets a one-cell
  // dummy to match.
  const int ldvsl = wantQ ? n : 1;
  const int ldvsr = wantZ ? n : 1;
  const char* jobvsl = wantQ ? "V" : "N";
  const char* jobvsr = wantZ ? "V" : "N";
  int sdim = 0;
  int info = 0;
  WorkArea w = TakeFreeSpace(ctx);
  if (complex) {
    LapackComplex* aw = TakeComplexes(&w, nn);
    LapackComplex* bw = TakeComplexes(&w, nn);
    LapackComplex* alpha = TakeComplexes(&w, n);
    LapackComplex* beta = TakeComplexes(&w, n);
    LapackComplex* vsl = TakeComplexes(&w, wantQ ? nn : 1);
    LapackComplex* vsr = TakeComplexes(&w, wantZ ? nn : 1);
    int* bwork = TakeInts(&w, n);
    double* rwork = TakeDoublesAtEnd(&w, 8 * int64_t{n});
    int lwork = 0;
    LapackComplex* work = TakeRestComplexes(&w, 2 * int64_t{n}, &lwork);
    if (!w.fits) return Abandon(ctx, r, kDataOverflow);
    PlanarToInterleavedColumnMajor(a.re, a.im, n, n, aw, n);
    PlanarToInterleavedColumnMajor(b.re, b.im, n, n, bw, n);
    // "N" asks for no ordering of the eigenvalues. The selection function is then not called, so
    // null is allowed, sdim comes back as 0 and bwork is not used.
    zgges_(jobvsl, jobvsr, "N", nullptr, &order, aw, &order, bw, &order, &sdim, alpha, beta, vsl,
           &ldvsl, vsr, &ldvsr, work, &lwork, rwork, bwork, &info, kOptionLength, kOptionLength,
           kOptionLength);
    if (int rc = ArgumentStatus(ctx, "ZGGES", info); rc != kOk) return Abandon(ctx, r, rc);
    // ArgumentStatus has dealt with bad arguments, so what remains is a failed QZ iteration or a
    // later step of the routine. It is reported as kBadArg, not as the kNoConvergence of
    // LapackSchur.
    if (info != 0) return Abandon(ctx, r, kBadArg);
    InterleavedColumnMajorToPlanar(aw, n, n, n, aa.re, aa.im);
    if (nargout >= 2) InterleavedColumnMajorToPlanar(bw, n, n, n, bb.re, bb.im);
    if (wantQ) InterleavedColumnMajorToPlanar(vsl, n, n, n, q.re, q.im);
    // Z goes through a transposing helper while Q is converted plainly. The real branch makes the
    // same distinction, so a change to one must be carried to the other.
    if (wantZ) ComplexTransposeBack(vsr, n, n, n, z.re, z.im, true);
  } else {
    double* aw = TakeDoubles(&w, nn);
    double* bw = TakeDoubles(&w, nn);
    double* alphar = TakeDoubles(&w, n);
    double* alphai = TakeDoubles(&w, n);
    double* beta = TakeDoubles(&w, n);
    double* vsl = TakeDoubles(&w, wantQ ? nn : 1);
    double* vsr = TakeDoubles(&w, wantZ ? nn : 1);
    int* bwork = TakeInts(&w, n);
    int lwork = 0;
    // DGGES has a fixed part in its minimum besides the multiple of n: for n = 2 the request is 8
    // * 2 + 16 = 32 cells.
    double* work = TakeRestDoubles(&w, 8 * int64_t{n} + 16, &lwork);
    if (!w.fits) return Abandon(ctx, r, kDataOverflow);
    RowMajorToColumnMajor(a.re, n, n, aw, n);
    RowMajorToColumnMajor(b.re, n, n, bw, n);
    dgges_(jobvsl, jobvsr, "N", nullptr, &order, aw, &order, bw, &order, &sdim, alphar, alphai,
           beta, vsl, &ldvsl, vsr, &ldvsr, work, &lwork, bwork, &info, kOptionLength,
           kOptionLength, kOptionLength);
    if (int rc = ArgumentStatus(ctx, "DGGES", info); rc != kOk) return Abandon(ctx, r, rc);
    if (info != 0) return Abandon(ctx, r, kBadArg);
    ColumnMajorToRowMajor(aw, n, n, n, aa.re);
    if (nargout >= 2) ColumnMajorToRowMajor(bw, n, n, n, bb.re);
    if (wantQ) ColumnMajorToRowMajor(vsl, n, n, n, q.re);
    if (wantZ) TransposeBack(vsr, n, n, n, z.re);
  }
  DropValues(ctx, std::max(nargout, 1), 2);
  return kOk;
}

// H is pushed first and P above it, so one output is H alone and two outputs have P on top.
int LapackHess(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (int rc = RequireLapack(ctx); rc != kOk) return rc;
  MatrixOperand a;
  if (int rc = ReadSquareArgument(ctx, nargin, &a); rc != kOk) return rc;
  const int32_t n = a.rows;
  if (n == 0) return PushEmptyOutputs(ctx, nargout);
  const bool complex = a.Complex();
  StackReservation r;
  Output h;
  Output p;
  if (int rc = ReserveMatrix(ctx, &r, n, n, complex, &h.re, &h.im); rc != kOk) return rc;
  if (nargout >= 2) {
    if (int rc = ReserveMatrix(ctx, &r, n, n, complex, &p.re, &p.im); rc != kOk) {
      return Abandon(ctx, r, rc);
    }
  }
  WorkArea w = TakeFreeSpace(ctx);
  SquareCopy copy;
  TakeSquareCopy(&w, a, &copy);
  // There are n - 1 reflectors; the max keeps one cell for a 1 x 1 matrix.
  const int64_t tauCount = std::max(n - 1, 1);
  double* tau = nullptr;
  LapackComplex* tauc = nullptr;
  double* work = nullptr;
  LapackComplex* workc = nullptr;
  int lwork = 0;
  if (complex) {
    tauc = TakeComplexes(&w, tauCount);
    workc = TakeRestComplexes(&w, n, &lwork);
  } else {
    tau = TakeDoubles(&w, tauCount);
    work = TakeRestDoubles(&w, n, &lwork);
  }
  if (!w.fits) return Abandon(ctx, r, kDataOverflow);
  FillSquareCopy(a, &copy);
  const int order = n;
  // The 1-based range 1 to n reduces the whole matrix; no earlier balancing has isolated any
  // eigenvalues. The same range must be given again when P is formed.
  const int ilo = 1;
  const int ihi = n;
  int info = 0;
  if (complex) {
    zgehrd_(&order, &ilo, &ihi, copy.ac, &order, tauc, workc, &lwork, &info);
    if (int rc = ArgumentStatus(ctx, "ZGEHRD", info); rc != kOk) return Abandon(ctx, r, rc);
  } else {
    dgehrd_(&order, &ilo, &ihi, copy.a, &order, tau, work, &lwork, &info);
    if (int rc = ArgumentStatus(ctx, "DGEHRD", info); rc != kOk) return Abandon(ctx, r, rc);
  }
  // H: the reflectors below the first subdiagonal are not part of it.
  CopyBack(copy, n, h);
  // Clears column j of row i when j < i - 1. For n = 4 that is cell (2, 0) and cells (3, 0) and
  // (3, 1). Only H is cleared: the copy must keep its reflectors, as P is built from them next.
  for (int32_t i = 2; i < n; ++i) {
    for (int32_t j = 0; j + 1 < i; ++j) {
      h.re[int64_t{i} * n + j] = 0;
      if (complex) h.im[int64_t{i} * n + j] = 0;
    }
  }
  if (nargout >= 2) {
    if (complex) {
      // Overwrites the reflectors in the copy with P, so H has to be copied out before this. The
      // workspace of n cells asked for above also covers this call.
      zunghr_(&order, &ilo, &ihi, copy.ac, &order, tauc, workc, &lwork, &info);
      if (int rc = ArgumentStatus(ctx, "ZUNGHR", info); rc != kOk) return Abandon(ctx, r, rc);
    } else {
      dorghr_(&order, &ilo, &ihi, copy.a, &order, tau, work, &lwork, &info);
      if (int rc = ArgumentStatus(ctx, "DORGHR", info); rc != kOk) return Abandon(ctx, r, rc);
    }
    CopyBack(copy, n, p);
  }
  DropValues(ctx, std::max(nargout, 1), 1);
  return kOk;
}

// The balanced matrix is pushed first and the scaling matrix T above it. LAPACK defines the result
// as inverse(T) A T, so the eigenvalues stay those of A.
int LapackBalance(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (int rc = RequireLapack(ctx); rc != kOk) return rc;
  MatrixOperand a;
  if (int rc = ReadSquareArgument(ctx, nargin, &a); rc != kOk) return rc;
  const int32_t n = a.rows;
  if (n == 0) return PushEmptyOutputs(ctx, nargout);
  const bool complex = a.Complex();
  StackReservation r;
  Output b;
  Output t;
  if (int rc = ReserveMatrix(ctx, &r, n, n, complex, &b.re, &b.im); rc != kOk) return rc;
  if (nargout >= 2) {
    // T is real even for a complex A, because the scale factors are real.
    if (int rc = ReserveMatrix(ctx, &r, n, n, false, &t.re, nullptr); rc != kOk) {
      return Abandon(ctx, r, rc);
    }
  }
  WorkArea w = TakeFreeSpace(ctx);
  SquareCopy copy;
  TakeSquareCopy(&w, a, &copy);
  double* scale = TakeDoubles(&w, n);
  if (!w.fits) return Abandon(ctx, r, kDataOverflow);
  FillSquareCopy(a, &copy);
  const int order = n;
  // LAPACK writes the balanced range here. With scaling only it is the full 1 to n, so neither
  // value is used afterwards.
  int ilo = 0;
  int ihi = 0;
  int info = 0;
  // Scaling only: no permutation, so every scale entry is a factor.
  if (complex) {
    zgebal_("S", &order, copy.ac, &order, &ilo, &ihi, scale, &info, kOptionLength);
    if (int rc = ArgumentStatus(ctx, "ZGEBAL", info); rc != kOk) return Abandon(ctx, r, rc);
  } else {
    dgebal_("S", &order, copy.a, &order, &ilo, &ihi, scale, &info, kOptionLength);
    if (int rc = ArgumentStatus(ctx, "DGEBAL", info); rc != kOk) return Abandon(ctx, r, rc);
  }
  CopyBack(copy, n, b);
  // scale holds one factor per column; they become T's diagonal.
  if (nargout >= 2) DiagonalFromVector(scale, n, n, t.re);
  DropValues(ctx, std::max(nargout, 1), 1);
  return kOk;
}

// T is pushed first and U above it, so one output is T alone. For a real A the result stays real:
// a complex pair of eigenvalues appears as a 2 x 2 block on T's diagonal, so T need not be
// strictly triangular.
int LapackSchur(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (int rc = RequireLapack(ctx); rc != kOk) return rc;
  MatrixOperand a;
  if (int rc = ReadSquareArgument(ctx, nargin, &a); rc != kOk) return rc;
  const int32_t n = a.rows;
  if (n == 0) return PushEmptyOutputs(ctx, nargout);
  const bool complex = a.Complex();
  const bool vectors = nargout >= 2;
  StackReservation r;
  Output t;
  Output u;
  if (int rc = ReserveMatrix(ctx, &r, n, n, complex, &t.re, &t.im); rc != kOk) return rc;
  if (vectors) {
    if (int rc = ReserveMatrix(ctx, &r, n, n, complex, &u.re, &u.im); rc != kOk) {
      return Abandon(ctx, r, rc);
    }
  }
  // Without vectors the routine still gets a one-cell array, matched by the leading dimension of
  // 1.
  const int64_t vsCells = vectors ? a.Count() : 1;
  const int order = n;
  const int ldvs = vectors ? n : 1;
  const char* jobvs = vectors ? "V" : "N";
  int sdim = 0;
  int info = 0;
  WorkArea w = TakeFreeSpace(ctx);
  SquareCopy copy;
  // The copy is taken here for both branches but filled inside each, since the remaining takes
  // differ and the fit can be checked only after the last of them.
  TakeSquareCopy(&w, a, &copy);
  if (complex) {
    LapackComplex* values = TakeComplexes(&w, n);
    LapackComplex* vs = TakeComplexes(&w, vsCells);
    int* bwork = TakeInts(&w, n);
    double* rwork = TakeDoublesAtEnd(&w, n);
    int lwork = 0;
    LapackComplex* work = TakeRestComplexes(&w, 2 * int64_t{n}, &lwork);
    if (!w.fits) return Abandon(ctx, r, kDataOverflow);
    FillSquareCopy(a, &copy);
    // No ordering is requested, so the null selection function is not called. The eigenvalues in
    // values are required by the interface but not returned.
    zgees_(jobvs, "N", nullptr, &order, copy.ac, &order, &sdim, values, vs, &ldvs, work, &lwork,
           rwork, bwork, &info, kOptionLength, kOptionLength);
    if (int rc = ArgumentStatus(ctx, "ZGEES", info); rc != kOk) return Abandon(ctx, r, rc);
    if (info > 0) return Abandon(ctx, r, kNoConvergence);
    if (vectors) InterleavedColumnMajorToPlanar(vs, n, n, n, u.re, u.im);
  } else {
    double* wr = TakeDoubles(&w, n);
    double* wi = TakeDoubles(&w, n);
    double* vs = TakeDoubles(&w, vsCells);
    int* bwork = TakeInts(&w, n);
    int lwork = 0;
    // At least 3n cells for the real routine, against 2n complex cells plus n doubles for the
    // complex one.
    double* work = TakeRestDoubles(&w, 3 * int64_t{n}, &lwork);
    if (!w.fits) return Abandon(ctx, r, kDataOverflow);
    FillSquareCopy(a, &copy);
    dgees_(jobvs, "N", nullptr, &order, copy.a, &order, &sdim, wr, wi, vs, &ldvs, work, &lwork,
           bwork, &info, kOptionLength, kOptionLength);
    if (int rc = ArgumentStatus(ctx, "DGEES", info); rc != kOk) return Abandon(ctx, r, rc);
    if (info > 0) return Abandon(ctx, r, kNoConvergence);
    if (vectors) ColumnMajorToRowMajor(vs, n, n, n, u.re);
  }
  // Both routines leave T in place of A's copy, so this one call serves either branch. It is
  // reached only after convergence.
  CopyBack(copy, n, t);
  DropValues(ctx, std::max(nargout, 1), 1);
  return kOk;
}

}  // namespace qel
