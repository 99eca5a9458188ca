// svd, cond, rank, orth and null on DGESVD and ZGESVD.
#include "lib/linalg/lapack/singular_value_builtins.h"

#include <algorithm>
#include <limits>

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

// The work area of one decomposition of an m x n matrix: its copy (ld m),
// the k = min(m, n) singular values, the U area (m x uCols, none for 0), the
// V' area (vtRows x n, none for 0), the real work of the complex driver at
// the end and WORK.
struct SvdArea {
  int32_t m = 0;
  int32_t n = 0;
  double* a = nullptr;
  LapackComplex* ac = nullptr;
  double* s = nullptr;
  double* u = nullptr;
  LapackComplex* uc = nullptr;
  double* vt = nullptr;
  LapackComplex* vtc = nullptr;
  int ldu = 1;
  int ldvt = 1;
  double* work = nullptr;
  LapackComplex* workc = nullptr;
  double* rwork = nullptr;
  int lwork = 0;
};

// Minimum work lengths of the two drivers.
int64_t RealSvdWork(int64_t m, int64_t n) {
  const int64_t k = std::min(m, n);
  return std::max({int64_t{1}, 3 * k + std::max(m, n), 5 * k});
}
int64_t ComplexSvdWork(int64_t m, int64_t n) {
  return std::max<int64_t>(1, 2 * std::min(m, n) + std::max(m, n));
}

// Takes the layout for A (m x n) and copies A into it. False when it does
// not fit.
[[nodiscard]] bool TakeSvdArea(EngineContext* ctx, const MatrixOperand& a, int32_t uCols,
                               int32_t vtRows, SvdArea* area) {
  const int32_t m = a.rows;
  const int32_t n = a.cols;
  const int64_t k = std::min(m, n);
  area->m = m;
  area->n = n;
  area->ldu = LeadingDim(uCols > 0 ? m : 1);
  area->ldvt = LeadingDim(vtRows > 0 ? vtRows : 1);
  WorkArea w = TakeFreeSpace(ctx);
  if (a.Complex()) {
    area->ac = TakeComplexes(&w, a.Count());
    area->s = TakeDoubles(&w, k);
    area->uc = TakeComplexes(&w, uCols > 0 ? int64_t{m} * uCols : 1);
    area->vtc = TakeComplexes(&w, vtRows > 0 ? int64_t{vtRows} * n : 1);
    area->rwork = TakeDoublesAtEnd(&w, std::max<int64_t>(1, 5 * k));
    area->workc = TakeRestComplexes(&w, ComplexSvdWork(m, n), &area->lwork);
    if (!w.fits) return false;
    PlanarToInterleavedColumnMajor(a.re, a.im, m, n, area->ac, LeadingDim(m));
  } else {
    area->a = TakeDoubles(&w, a.Count());
    area->s = TakeDoubles(&w, k);
    area->u = TakeDoubles(&w, uCols > 0 ? int64_t{m} * uCols : 1);
    area->vt = TakeDoubles(&w, vtRows > 0 ? int64_t{vtRows} * n : 1);
    area->work = TakeRestDoubles(&w, RealSvdWork(m, n), &area->lwork);
    if (!w.fits) return false;
    RowMajorToColumnMajor(a.re, m, n, area->a, LeadingDim(m));
  }
  return true;
}

// Runs the driver with the two job letters; 0, kNoConvergence or the
// argument error.
[[nodiscard]] int RunSvd(EngineContext* ctx, const char* jobu, const char* jobvt, SvdArea* area) {
  const int m = area->m;
  const int n = area->n;
  const int lda = LeadingDim(m);
  int info = 0;
  if (area->ac != nullptr) {
    zgesvd_(jobu, jobvt, &m, &n, area->ac, &lda, area->s, area->uc, &area->ldu, area->vtc,
            &area->ldvt, area->workc, &area->lwork, area->rwork, &info, kOptionLength,
            kOptionLength);
    if (int rc = ArgumentStatus(ctx, "ZGESVD", info); rc != kOk) return rc;
  } else {
    dgesvd_(jobu, jobvt, &m, &n, area->a, &lda, area->s, area->u, &area->ldu, area->vt,
            &area->ldvt, area->work, &area->lwork, &info, kOptionLength, kOptionLength);
    if (int rc = ArgumentStatus(ctx, "DGESVD", info); rc != kOk) return rc;
  }
  return info > 0 ? kNoConvergence : kOk;
}

// The number of leading singular values strictly above the tolerance;
// counting stops at the first that is not (a NaN included).
int32_t CountAbove(const double* s, int64_t k, double tol) {
  int32_t r = 0;
  while (r < k && s[r] > tol) ++r;
  return r;
}

// The default rank threshold max(m, n) s1 eps; no singular values, no rank.
int32_t NumericalRank(const SvdArea& area) {
  const int64_t k = std::min(area.m, area.n);
  if (k == 0) return 0;
  return CountAbove(area.s, k, std::max(area.m, area.n) * area.s[0] * kLapackEps);
}

}  // namespace

int LapackSvd(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (int rc = RequireLapack(ctx); rc != kOk) return rc;
  MatrixOperand a;
  bool economy = false;
  if (int rc = ReadEconomyArguments(ctx, nargin, &a, &economy); rc != kOk) return rc;
  if (a.Empty()) {
    // Every output is empty; A stands for the first.
    DropValues(ctx, 0, nargin - 1);
    return PushEmptyOutputs(ctx, nargout);
  }
  const int32_t m = a.rows;
  const int32_t n = a.cols;
  const int32_t k = std::min(m, n);
  StackReservation r;
  if (nargout <= 1) {
    double* values = nullptr;
    if (int rc = ReserveMatrix(ctx, &r, k, 1, false, &values, nullptr); rc != kOk) return rc;
    SvdArea area;
    if (!TakeSvdArea(ctx, a, 0, 0, &area)) return Abandon(ctx, r, kDataOverflow);
    if (int rc = RunSvd(ctx, "N", "N", &area); rc != kOk) return Abandon(ctx, r, rc);
    std::copy(area.s, area.s + k, values);
    DropValues(ctx, 1, nargin);
    return kOk;
  }
  const int32_t uCols = economy ? k : m;
  const int32_t vCols = economy ? k : n;
  double* vr = nullptr;
  double* vi = nullptr;
  double* sr = nullptr;
  double* ur = nullptr;
  double* ui = nullptr;
  if (nargout == 3) {
    if (int rc = ReserveMatrix(ctx, &r, n, vCols, a.Complex(), &vr, &vi); rc != kOk) {
      return Abandon(ctx, r, rc);
    }
  }
  if (int rc = ReserveMatrix(ctx, &r, uCols, vCols, false, &sr, nullptr); rc != kOk) {
    return Abandon(ctx, r, rc);
  }
  if (int rc = ReserveMatrix(ctx, &r, m, uCols, a.Complex(), &ur, &ui); rc != kOk) {
    return Abandon(ctx, r, rc);
  }
  SvdArea area;
  // V' is computed whole (n x n) also in economy size.
  if (!TakeSvdArea(ctx, a, uCols, nargout == 3 ? n : 0, &area)) {
    return Abandon(ctx, r, kDataOverflow);
  }
  if (int rc = RunSvd(ctx, economy ? "S" : "A", nargout == 3 ? "A" : "N", &area); rc != kOk) {
    return Abandon(ctx, r, rc);
  }
  if (a.Complex()) {
    InterleavedColumnMajorToPlanar(area.uc, area.ldu, m, uCols, ur, ui);
    if (nargout == 3) ComplexTransposeBack(area.vtc, area.ldvt, n, vCols, vr, vi, true);
  } else {
    ColumnMajorToRowMajor(area.u, area.ldu, m, uCols, ur);
    if (nargout == 3) TransposeBack(area.vt, area.ldvt, n, vCols, vr);
  }
  DiagonalFromVector(area.s, uCols, vCols, sr);
  DropValues(ctx, nargout, nargin);
  return kOk;
}

int LapackCondRank(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  if (int rc = RequireLapack(ctx); rc != kOk) return rc;
  const bool cond = selector == 'c';
  int32_t positional = 0;
  double tol = -1;
  MatrixOperand a;
  if (int rc = ReadToleranceArguments(ctx, nargin, &positional, &a, &tol); rc != kOk) return rc;
  // Without singular values (no rows, or no columns either) cond is +Inf and
  // the rank 0.
  double result = cond ? std::numeric_limits<double>::infinity() : 0;
  if (!a.Empty()) {
    SvdArea area;
    if (!TakeSvdArea(ctx, a, 0, 0, &area)) return kDataOverflow;
    if (int rc = RunSvd(ctx, "N", "N", &area); rc != kOk) return rc;
    const int64_t k = std::min(a.rows, a.cols);
    if (cond) {
      result = area.s[0] / area.s[k - 1];
    } else {
      // A NaN tolerance counts as none given.
      result = tol >= 0 ? CountAbove(area.s, k, tol) : NumericalRank(area);
    }
  }
  return ReplaceArguments(ctx, nargin, 1, PushRealScalar(ctx, result));
}

int LapackOrth(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, "C") != kOk) return kWrongTypeRetry;
  if (int rc = RequireLapack(ctx); rc != kOk) return rc;
  MatrixOperand a;
  if (int rc = ReadMatrixOperand(ctx, 0, &a); rc != kOk) return rc;
  if (a.Empty()) return kOk;
  const int32_t m = a.rows;
  const int32_t k = std::min(a.rows, a.cols);
  SvdArea area;
  if (!TakeSvdArea(ctx, a, k, 0, &area)) return kDataOverflow;
  if (int rc = RunSvd(ctx, "S", "N", &area); rc != kOk) return rc;
  const int32_t rank = NumericalRank(area);
  // The m x rank result fits where A (m x n, n >= rank) lay, below the work
  // area it is filled from.
  DropValues(ctx, 0, 1);
  double* qr = nullptr;
  double* qi = nullptr;
  if (int rc = PushNewMatrix(ctx, m, rank, &qr, a.Complex() ? &qi : nullptr); rc != kOk) {
    return rc;
  }
  if (a.Complex()) {
    InterleavedColumnMajorToPlanar(area.uc, area.ldu, m, rank, qr, qi);
  } else {
    ColumnMajorToRowMajor(area.u, area.ldu, m, rank, qr);
  }
  return kOk;
}

int LapackNull(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, "C") != kOk) return kWrongTypeRetry;
  if (int rc = RequireLapack(ctx); rc != kOk) return rc;
  MatrixOperand a;
  if (int rc = ReadMatrixOperand(ctx, 0, &a); rc != kOk) return rc;
  if (a.rows == 0) return kOk;
  const int32_t n = a.cols;
  // The basis has at most n columns: room for n x n is kept below the work
  // area, which may be more than A holds.
  StackReservation r;
  if (int rc = ReserveMatrix(ctx, &r, n, n, a.Complex(), nullptr, nullptr); rc != kOk) return rc;
  SvdArea area;
  if (!TakeSvdArea(ctx, a, 0, n, &area)) return Abandon(ctx, r, kDataOverflow);
  if (int rc = RunSvd(ctx, "N", "A", &area); rc != kOk) return Abandon(ctx, r, rc);
  const int32_t rank = NumericalRank(area);
  const int32_t cols = n - rank;
  DropValues(ctx, 0, 2);
  double* zr = nullptr;
  double* zi = nullptr;
  if (int rc = PushNewMatrix(ctx, n, cols, &zr, a.Complex() ? &zi : nullptr); rc != kOk) {
    return rc;
  }
  // Rows rank .. n-1 of V', conjugate-transposed: the last columns of V.
  if (a.Complex()) {
    ComplexTransposeBack(area.vtc + rank, area.ldvt, n, cols, zr, zi, true);
  } else {
    TransposeBack(area.vt + rank, area.ldvt, n, cols, zr);
  }
  return kOk;
}

}  // namespace qel
