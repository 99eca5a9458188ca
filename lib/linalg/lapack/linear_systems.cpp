// inv, mldivide, mrdivide, pinv, det, rcond and the BLAS matrix product.
#include "lib/linalg/lapack/linear_systems.h"

#include <algorithm>

#include "engine/interp/engine_api_table.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/elementwise_arith.h"
#include "lib/linalg/lapack/lapack_api.h"
#include "lib/linalg/lapack/lapack_frame.h"
#include "lib/linalg/lapack/layout_conversion.h"

namespace qel {

using namespace lapack;

namespace {

// A real double array of exactly one element at a depth.
bool IsRealDoubleScalar(EngineContext* ctx, int32_t depth) {
  int32_t count = 0;
  double* im = nullptr;
  return GetDoubleArray(ctx, depth, nullptr, nullptr, &count, nullptr, &im) == kOk &&
         count == 1 && im == nullptr;
}

bool IsDoubleArray(EngineContext* ctx, int32_t depth) {
  return GetDoubleArray(ctx, depth, nullptr, nullptr, nullptr, nullptr, nullptr) == kOk;
}

bool IsSingleScalar(EngineContext* ctx, int32_t depth) {
  int32_t count = 0;
  return GetSingleArray(ctx, depth, nullptr, nullptr, &count, nullptr, nullptr) == kOk &&
         count == 1;
}

// The element count of a double, single, integer, char or logical array;
// -1 for any other value.
int32_t NumericElementCount(EngineContext* ctx, int32_t depth) {
  int32_t count = 0;
  if (GetDoubleArray(ctx, depth, nullptr, nullptr, &count, nullptr, nullptr) == kOk ||
      GetSingleArray(ctx, depth, nullptr, nullptr, &count, nullptr, nullptr) == kOk ||
      GetIntBlock(ctx, depth, nullptr, nullptr, &count, nullptr, nullptr, nullptr) == kOk) {
    return count;
  }
  return -1;
}

// A division whose divisor is a scalar and whose operands are not both
// double arrays is the element-wise one: the operators "/" and "\" reach
// these built-ins too, and an integer, char, logical or single quotient
// must keep its class as the element-wise operator gives it.
bool IsElementwiseDivision(EngineContext* ctx, int32_t divisorDepth, int32_t dividendDepth) {
  return NumericElementCount(ctx, divisorDepth) == 1 &&
         NumericElementCount(ctx, dividendDepth) >= 0;
}

// Hands the two arguments on to the element-wise function of that name,
// which runs once the built-in has returned 0.
[[nodiscard]] int HandOn(EngineContext* ctx, const char* name) {
  return ctx->apiTable->prepareFunctionCall(ctx, name, 0, 2, 1, false, false, true);
}

// The two matrix divisions differ only in their orientation: A \ B solves
// A X = B as the operands lie (kAsIs); B / A, X with X A = B, solves the
// transposed system A' X' = B' and transposes the solution back. X itself
// has the engine's shape: A's columns by B's columns for A \ B, B's rows
// by A's rows for B / A.
struct DivisionShape {
  int32_t sysRows = 0;  // the system matrix as the solver sees it
  int32_t sysCols = 0;
  int32_t nrhs = 0;     // right-hand sides (columns of B as the solver sees it)
  int32_t xRows = 0;    // the result in the engine's shape
  int32_t xCols = 0;
};

DivisionShape ShapeOfDivision(const MatrixOperand& a, const MatrixOperand& b, Orientation o) {
  const bool transposed = o != Orientation::kAsIs;
  DivisionShape d;
  d.sysRows = transposed ? a.cols : a.rows;
  d.sysCols = transposed ? a.rows : a.cols;
  d.nrhs = transposed ? b.rows : b.cols;
  d.xRows = transposed ? d.nrhs : d.sysCols;
  d.xCols = transposed ? d.sysCols : d.nrhs;
  return d;
}

// A \ B (kAsIs) or B / A (kTransposed) for a square A; A and B are the top
// two values in either order.
[[nodiscard]] int SolveSquare(EngineContext* ctx, const MatrixOperand& a, const MatrixOperand& b,
                              Orientation o) {
  const DivisionShape d = ShapeOfDivision(a, b, o);
  const int32_t n = d.sysRows;
  const int32_t nrhs = d.nrhs;
  const bool complexResult = a.Complex() || b.Complex();
  StackReservation r;
  double* xr = nullptr;
  double* xi = nullptr;
  if (int rc = ReserveMatrix(ctx, &r, d.xRows, d.xCols, complexResult, &xr, &xi); rc != kOk) {
    return rc;
  }
  WorkArea w = TakeFreeSpace(ctx);
  const int order = n;
  const int ld = LeadingDim(n);
  int info = 0;
  if (a.Complex()) {
    LapackComplex* aw = TakeComplexes(&w, a.Count());
    LapackComplex* bw = TakeComplexes(&w, b.Count());
    int* ipiv = TakeInts(&w, n);
    if (!w.fits) return Abandon(ctx, r, kDataOverflow);
    ToWorkLayout(a.re, a.im, n, n, o, aw, ld);
    ToWorkLayout(b.re, b.im, b.rows, b.cols, o, bw, ld);
    const int columns = nrhs;
    zgesv_(&order, &columns, aw, &ld, ipiv, bw, &ld, &info);
    if (int rc = ArgumentStatus(ctx, "ZGESV", info); rc != kOk) return Abandon(ctx, r, rc);
    if (info == 0) FromWorkLayout(bw, ld, o, d.xRows, d.xCols, xr, xi);
  } else {
    // A complex B's imaginary plane rides along as nrhs further columns.
    const int columns = b.Complex() ? 2 * nrhs : nrhs;
    double* aw = TakeDoubles(&w, a.Count());
    double* bw = TakeDoubles(&w, int64_t{n} * columns);
    int* ipiv = TakeInts(&w, n);
    if (!w.fits) return Abandon(ctx, r, kDataOverflow);
    double* bwImag = bw + int64_t{ld} * nrhs;
    ToWorkLayout(a.re, n, n, o, aw, ld);
    ToWorkLayout(b.re, b.rows, b.cols, o, bw, ld);
    if (b.Complex()) ToWorkLayout(b.im, b.rows, b.cols, o, bwImag, ld);
    dgesv_(&order, &columns, aw, &ld, ipiv, bw, &ld, &info);
    if (int rc = ArgumentStatus(ctx, "DGESV", info); rc != kOk) return Abandon(ctx, r, rc);
    if (info == 0) {
      FromWorkLayout(bw, ld, o, d.xRows, d.xCols, xr);
      if (xi != nullptr) FromWorkLayout(bwImag, ld, o, d.xRows, d.xCols, xi);
    }
  }
  if (info > 0) {
    // Exactly singular: every element +Inf, real whatever the operands.
    FillWithInf(xr, int64_t{n} * nrhs);
    if (complexResult) (void)DropImaginaryPart(ctx);
  }
  DropValues(ctx, 1, 2);
  return kOk;
}

// Minimum work lengths of the least-squares drivers.
int64_t RealLeastSquaresWork(int64_t m, int64_t n, int64_t nrhs) {
  const int64_t k = std::min(m, n);
  return 3 * k + std::max({2 * k, std::max(m, n), nrhs});
}
int64_t ComplexLeastSquaresWork(int64_t m, int64_t n, int64_t nrhs) {
  return 2 * std::min(m, n) + std::max({m, n, nrhs});
}

// The work area of one least-squares solve: the system's m x n matrix (ld
// m), the right-hand sides padded to max(m, n) rows, the singular values and
// the work arrays. `columns` counts right-hand sides (a real solve with
// complex right-hand sides has twice nrhs).
struct LeastSquaresArea {
  double* a = nullptr;
  double* b = nullptr;
  LapackComplex* ac = nullptr;
  LapackComplex* bc = nullptr;
  double* s = nullptr;
  double* work = nullptr;
  LapackComplex* workc = nullptr;
  double* rwork = nullptr;
  int lwork = 0;
  int ldb = 1;
};

[[nodiscard]] bool TakeLeastSquaresArea(EngineContext* ctx, int32_t m, int32_t n,
                                        int32_t columns, bool complex, LeastSquaresArea* area) {
  WorkArea w = TakeFreeSpace(ctx);
  const int64_t k = std::min(m, n);
  area->ldb = LeadingDim(std::max(m, n));
  if (complex) {
    area->ac = TakeComplexes(&w, int64_t{m} * n);
    area->bc = TakeComplexes(&w, int64_t{area->ldb} * columns);
    area->s = TakeDoubles(&w, k);
    area->rwork = TakeDoublesAtEnd(&w, 5 * k);
    area->workc = TakeRestComplexes(&w, ComplexLeastSquaresWork(m, n, columns), &area->lwork);
  } else {
    area->a = TakeDoubles(&w, int64_t{m} * n);
    area->b = TakeDoubles(&w, int64_t{area->ldb} * columns);
    area->s = TakeDoubles(&w, k);
    area->work = TakeRestDoubles(&w, RealLeastSquaresWork(m, n, columns), &area->lwork);
  }
  return w.fits;
}

// Runs DGELSS or ZGELSS on a filled area; 0, kNoConvergence or the
// argument error.
[[nodiscard]] int RunLeastSquares(EngineContext* ctx, int32_t m, int32_t n, int32_t columns,
                                  double rcond, LeastSquaresArea* area) {
  const int rows = m;
  const int cols = n;
  const int nrhs = columns;
  const int lda = LeadingDim(m);
  int rank = 0;
  int info = 0;
  if (area->ac != nullptr) {
    zgelss_(&rows, &cols, &nrhs, area->ac, &lda, area->bc, &area->ldb, area->s, &rcond, &rank,
            area->workc, &area->lwork, area->rwork, &info);
    if (int rc = ArgumentStatus(ctx, "ZGELSS", info); rc != kOk) return rc;
  } else {
    dgelss_(&rows, &cols, &nrhs, area->a, &lda, area->b, &area->ldb, area->s, &rcond, &rank,
            area->work, &area->lwork, &info);
    if (int rc = ArgumentStatus(ctx, "DGELSS", info); rc != kOk) return rc;
  }
  return info > 0 ? kNoConvergence : kOk;
}

// A \ B (kAsIs) or B / A (kConjugateTransposed: the least-squares problem
// A^H X^H = B^H) for a non-square A: the minimum-norm least-squares
// solution, singular values at or below max(m, n) eps times the largest
// counting as zero. For a real A the conjugate transposes are plain ones.
[[nodiscard]] int SolveLeastSquares(EngineContext* ctx, const MatrixOperand& a,
                                    const MatrixOperand& b, Orientation o) {
  const DivisionShape d = ShapeOfDivision(a, b, o);
  const int32_t nrhs = d.nrhs;
  const bool complexResult = a.Complex() || b.Complex();
  StackReservation r;
  double* xr = nullptr;
  double* xi = nullptr;
  if (int rc = ReserveMatrix(ctx, &r, d.xRows, d.xCols, complexResult, &xr, &xi); rc != kOk) {
    return rc;
  }
  const int32_t columns = !a.Complex() && b.Complex() ? 2 * nrhs : nrhs;
  LeastSquaresArea area;
  if (!TakeLeastSquaresArea(ctx, d.sysRows, d.sysCols, columns, a.Complex(), &area)) {
    return Abandon(ctx, r, kDataOverflow);
  }
  const int ldb = area.ldb;
  if (a.Complex()) {
    ToWorkLayout(a.re, a.im, a.rows, a.cols, o, area.ac, LeadingDim(d.sysRows));
    ToWorkLayout(b.re, b.im, b.rows, b.cols, o, area.bc, ldb);
  } else {
    ToWorkLayout(a.re, a.rows, a.cols, o, area.a, LeadingDim(d.sysRows));
    ToWorkLayout(b.re, b.rows, b.cols, o, area.b, ldb);
    if (b.Complex()) ToWorkLayout(b.im, b.rows, b.cols, o, area.b + int64_t{ldb} * nrhs, ldb);
  }
  const double rcond = std::max(a.rows, a.cols) * kLapackEps;
  if (int rc = RunLeastSquares(ctx, d.sysRows, d.sysCols, columns, rcond, &area); rc != kOk) {
    return Abandon(ctx, r, rc);
  }
  if (a.Complex()) {
    FromWorkLayout(area.bc, ldb, o, d.xRows, d.xCols, xr, xi);
  } else {
    FromWorkLayout(area.b, ldb, o, d.xRows, d.xCols, xr);
    if (xi != nullptr) {
      FromWorkLayout(area.b + int64_t{ldb} * nrhs, ldb, o, d.xRows, d.xCols, xi);
    }
  }
  DropValues(ctx, 1, 2);
  return kOk;
}

// What sets mldivide (A \ B) and mrdivide (B / A) apart; everything else
// they share.
struct Division {
  int32_t divisorDepth;      // A's: 1 for A \ B, 0 for B / A
  const char* scalarTypes;   // a double scalar A with a double array B
  const char* elementwise;   // the function a scalar A hands the call on to
  int32_t op;                // its operator character
  Orientation square;        // how the square solve takes A and B
  Orientation leastSquares;  // and the least-squares one
};
inline constexpr Division kLeftDivision{1, "cA", "ldivide", '\\', Orientation::kAsIs,
                                        Orientation::kAsIs};
inline constexpr Division kRightDivision{0, "Ac", "rdivide", '/', Orientation::kTransposed,
                                         Orientation::kConjugateTransposed};

[[nodiscard]] int DivideByMatrix(EngineContext* ctx, int32_t nargin, const Division& kind) {
  if (nargin != 2) return kWrongTypeRetry;
  const int32_t dividendDepth = 1 - kind.divisorDepth;
  // A real double scalar divides at once, each quotient correctly rounded
  // as the element-wise operator gives it (a product with the reciprocal
  // is not: 49 * (1/49) is not 1).
  if (IsRealDoubleScalar(ctx, kind.divisorDepth) && IsDoubleArray(ctx, dividendDepth)) {
    return ApplyElementwiseOperator(ctx, kind.op);
  }
  if (CheckArgTypes(ctx, 2, "CC") != kOk && CheckArgTypes(ctx, 2, kind.scalarTypes) != kOk) {
    return IsElementwiseDivision(ctx, kind.divisorDepth, dividendDepth)
               ? HandOn(ctx, kind.elementwise)
               : kWrongTypeRetry;
  }
  MatrixOperand a;
  if (int rc = ReadMatrixOperand(ctx, kind.divisorDepth, &a); rc != kOk) return rc;
  if (a.rows == 1 && a.cols == 1) return HandOn(ctx, kind.elementwise);
  if (int rc = RequireLapack(ctx); rc != kOk) return rc;
  MatrixOperand b;
  if (int rc = ReadMatrixOperand(ctx, dividendDepth, &b); rc != kOk) return rc;
  // The dimension A and B share: rows for A \ B, columns for B / A.
  const bool transposed = kind.square != Orientation::kAsIs;
  const int32_t aShared = transposed ? a.cols : a.rows;
  const int32_t bShared = transposed ? b.cols : b.rows;
  if (bShared != aShared && bShared != 0) return kIncompSize;
  if (aShared == 0 || bShared == 0) {
    return ReplaceArguments(ctx, 2, 1, PushEmptyMatrix(ctx));
  }
  if (a.Square()) return SolveSquare(ctx, a, b, kind.square);
  return SolveLeastSquares(ctx, a, b, kind.leastSquares);
}

}  // namespace

int LapackInv(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, "C") != kOk) return kWrongTypeRetry;
  if (int rc = RequireLapack(ctx); rc != kOk) return rc;
  MatrixOperand a;
  if (int rc = ReadMatrixOperand(ctx, 0, &a); rc != kOk) return rc;
  if (!a.Square()) return kBadSize;
  const int32_t n = a.rows;
  if (n == 0) return kOk;
  WorkArea w = TakeFreeSpace(ctx);
  const int order = n;
  int info = 0;
  if (a.Complex()) {
    LapackComplex* aw = TakeComplexes(&w, a.Count());
    LapackComplex* bw = TakeComplexes(&w, a.Count());
    int* ipiv = TakeInts(&w, n);
    if (!w.fits) return kDataOverflow;
    PlanarToInterleavedColumnMajor(a.re, a.im, n, n, aw, n);
    SetIdentity(bw, n);
    zgesv_(&order, &order, aw, &order, ipiv, bw, &order, &info);
    if (int rc = ArgumentStatus(ctx, "ZGESV", info); rc != kOk) return rc;
    if (info == 0) InterleavedColumnMajorToPlanar(bw, n, n, n, a.re, a.im);
  } else {
    double* aw = TakeDoubles(&w, a.Count());
    double* bw = TakeDoubles(&w, a.Count());
    int* ipiv = TakeInts(&w, n);
    if (!w.fits) return kDataOverflow;
    RowMajorToColumnMajor(a.re, n, n, aw, n);
    SetIdentity(bw, n);
    dgesv_(&order, &order, aw, &order, ipiv, bw, &order, &info);
    if (int rc = ArgumentStatus(ctx, "DGESV", info); rc != kOk) return rc;
    if (info == 0) ColumnMajorToRowMajor(bw, n, n, n, a.re);
  }
  if (info > 0) {
    FillWithInf(a.re, a.Count());
    if (a.Complex()) (void)DropImaginaryPart(ctx);
  }
  return kOk;
}

int LapackMldivide(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  return DivideByMatrix(ctx, nargin, kLeftDivision);
}

int LapackMrdivide(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  return DivideByMatrix(ctx, nargin, kRightDivision);
}

int LapackPinv(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (int rc = RequireLapack(ctx); rc != kOk) return rc;
  // The tolerance stays on the stack until the result is in: a failure
  // leaves the arguments as they came.
  int32_t positional = 0;
  double tol = -1;
  MatrixOperand a;
  if (int rc = ReadToleranceArguments(ctx, nargin, &positional, &a, &tol); rc != kOk) return rc;
  if (a.Empty()) {
    DropValues(ctx, 0, nargin - 1);
    return kOk;
  }
  const int32_t m = a.rows;
  const int32_t n = a.cols;
  // A wide A is solved through its (conjugate) transpose, so that the
  // system is always tall: M x N with M >= N.
  const bool wide = m < n;
  const int32_t bigM = std::max(m, n);
  const int32_t smallN = std::min(m, n);
  StackReservation r;
  double* xr = nullptr;
  double* xi = nullptr;
  if (int rc = ReserveMatrix(ctx, &r, n, m, a.Complex(), &xr, &xi); rc != kOk) return rc;
  LeastSquaresArea area;
  if (!TakeLeastSquaresArea(ctx, bigM, smallN, bigM, a.Complex(), &area)) {
    return Abandon(ctx, r, kDataOverflow);
  }
  const Orientation o = wide ? Orientation::kConjugateTransposed : Orientation::kAsIs;
  if (a.Complex()) {
    ToWorkLayout(a.re, a.im, m, n, o, area.ac, bigM);
    SetIdentity(area.bc, bigM);
  } else {
    ToWorkLayout(a.re, m, n, o, area.a, bigM);
    SetIdentity(area.b, bigM);
  }
  // A NaN tolerance counts as none given.
  const double rcond = tol >= 0 ? tol : bigM * kLapackEps;
  if (int rc = RunLeastSquares(ctx, bigM, smallN, bigM, rcond, &area); rc != kOk) {
    return Abandon(ctx, r, rc);
  }
  // The solution's first N rows (N x M, ld M) are the pseudo-inverse of the
  // tall system; a wide A's is their conjugate transpose.
  if (a.Complex()) {
    FromWorkLayout(area.bc, bigM, o, n, m, xr, xi);
  } else {
    FromWorkLayout(area.b, bigM, o, n, m, xr);
  }
  DropValues(ctx, 1, nargin);
  return kOk;
}

int LapackDet(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, "C") != kOk) return kWrongTypeRetry;
  if (int rc = RequireLapack(ctx); rc != kOk) return rc;
  MatrixOperand a;
  if (int rc = ReadMatrixOperand(ctx, 0, &a); rc != kOk) return rc;
  if (!a.Square()) return kBadSize;
  const int32_t n = a.rows;
  if (n == 0) {
    return ReplaceArguments(ctx, 1, 1, PushRealScalar(ctx, 1));
  }
  WorkArea w = TakeFreeSpace(ctx);
  const int order = n;
  int info = 0;
  double re = 1;
  double im = 0;
  int* ipiv = nullptr;
  if (a.Complex()) {
    LapackComplex* aw = TakeComplexes(&w, a.Count());
    ipiv = TakeInts(&w, n);
    if (!w.fits) return kDataOverflow;
    PlanarToInterleavedColumnMajor(a.re, a.im, n, n, aw, n);
    zgetrf_(&order, &order, aw, &order, ipiv, &info);
    if (int rc = ArgumentStatus(ctx, "ZGETRF", info); rc != kOk) return rc;
    for (int32_t i = 0; i < n; ++i) {
      const LapackComplex u = aw[i + int64_t{i} * n];
      const double next = re * u.re - im * u.im;
      im = re * u.im + im * u.re;
      re = next;
    }
  } else {
    double* aw = TakeDoubles(&w, a.Count());
    ipiv = TakeInts(&w, n);
    if (!w.fits) return kDataOverflow;
    RowMajorToColumnMajor(a.re, n, n, aw, n);
    dgetrf_(&order, &order, aw, &order, ipiv, &info);
    if (int rc = ArgumentStatus(ctx, "DGETRF", info); rc != kOk) return rc;
    for (int32_t i = 0; i < n; ++i) re *= aw[i + int64_t{i} * n];
  }
  // A singular A (INFO > 0) leaves a zero on U's diagonal: the product is 0.
  int32_t exchanges = 0;
  for (int32_t i = 0; i < n; ++i) exchanges += ipiv[i] != i + 1 ? 1 : 0;
  if (exchanges % 2 == 1) {
    re = -re;
    im = -im;
  }
  const bool complex = a.Complex() && im != 0;
  DropValues(ctx, 0, 1);
  return complex ? PushComplexScalar(ctx, re, im) : PushRealScalar(ctx, re);
}

int LapackRcond(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, "C") != kOk) return kWrongTypeRetry;
  if (int rc = RequireLapack(ctx); rc != kOk) return rc;
  MatrixOperand a;
  if (int rc = ReadMatrixOperand(ctx, 0, &a); rc != kOk) return rc;
  if (!a.Square()) return kBadSize;
  const int32_t n = a.rows;
  double estimate = 1;
  if (n > 0) {
    WorkArea w = TakeFreeSpace(ctx);
    const int order = n;
    int info = 0;
    if (a.Complex()) {
      LapackComplex* aw = TakeComplexes(&w, a.Count());
      int* ipiv = TakeInts(&w, n);
      LapackComplex* work = TakeComplexes(&w, 2 * int64_t{n});
      double* rwork = TakeDoubles(&w, 2 * int64_t{n});
      if (!w.fits) return kDataOverflow;
      PlanarToInterleavedColumnMajor(a.re, a.im, n, n, aw, n);
      const double anorm = zlange_("1", &order, &order, aw, &order, rwork, kOptionLength);
      zgetrf_(&order, &order, aw, &order, ipiv, &info);
      if (int rc = ArgumentStatus(ctx, "ZGETRF", info); rc != kOk) return rc;
      zgecon_("1", &order, aw, &order, &anorm, &estimate, work, rwork, &info, kOptionLength);
      if (int rc = ArgumentStatus(ctx, "ZGECON", info); rc != kOk) return rc;
    } else {
      double* aw = TakeDoubles(&w, a.Count());
      int* ipiv = TakeInts(&w, n);
      double* work = TakeDoubles(&w, 4 * int64_t{n});
      if (!w.fits) return kDataOverflow;
      RowMajorToColumnMajor(a.re, n, n, aw, n);
      const double anorm = dlange_("1", &order, &order, aw, &order, work, kOptionLength);
      dgetrf_(&order, &order, aw, &order, ipiv, &info);
      if (int rc = ArgumentStatus(ctx, "DGETRF", info); rc != kOk) return rc;
      // The pivots are no longer needed: their room is DGECON's integer work.
      dgecon_("1", &order, aw, &order, &anorm, &estimate, work, ipiv, &info, kOptionLength);
      if (int rc = ArgumentStatus(ctx, "DGECON", info); rc != kOk) return rc;
    }
  }
  return ReplaceArguments(ctx, 1, 1, PushRealScalar(ctx, estimate));
}

int LapackMatrixProduct(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 2) return kWrongTypeRetry;
  // A real double scalar scales the other operand at once.
  if ((IsRealDoubleScalar(ctx, 1) && IsDoubleArray(ctx, 0)) ||
      (IsRealDoubleScalar(ctx, 0) && IsDoubleArray(ctx, 1))) {
    return ApplyElementwiseOperator(ctx, '*');
  }
  if (CheckArgTypes(ctx, 2, "CC") != kOk) {
    const bool doubles = IsDoubleArray(ctx, 0) && IsDoubleArray(ctx, 1);
    return doubles || IsSingleScalar(ctx, 0) || IsSingleScalar(ctx, 1) ? HandOn(ctx, "times")
                                                                        : kWrongTypeRetry;
  }
  MatrixOperand a;
  MatrixOperand b;
  if (int rc = ReadMatrixOperand(ctx, 1, &a); rc != kOk) return rc;
  if (int rc = ReadMatrixOperand(ctx, 0, &b); rc != kOk) return rc;
  if (a.Count() == 1 || b.Count() == 1) return HandOn(ctx, "times");
  if (int rc = RequireLapack(ctx); rc != kOk) return rc;
  if (a.rows == 0 || b.rows == 0) {
    return ReplaceArguments(ctx, 2, 1, PushEmptyMatrix(ctx));
  }
  if (a.cols != b.rows) return kIncompSize;
  const int32_t m = a.rows;
  const int32_t k = a.cols;
  const int32_t l = b.cols;
  StackReservation r;
  double* cr = nullptr;
  double* ci = nullptr;
  if (int rc = ReserveMatrix(ctx, &r, m, l, a.Complex() || b.Complex(), &cr, &ci); rc != kOk) {
    return rc;
  }
  // A row-major plane read column-major is the transpose, so C' = B' A'
  // runs on the planes as they lie: M = l, N = m, K = k.
  const int rows = l;
  const int cols = m;
  const int inner = k;
  const int ldb = LeadingDim(l);
  const int lda = LeadingDim(k);
  if (a.Complex() && b.Complex()) {
    WorkArea w = TakeFreeSpace(ctx);
    LapackComplex* aw = TakeComplexes(&w, a.Count());
    LapackComplex* bw = TakeComplexes(&w, b.Count());
    LapackComplex* cw = TakeComplexes(&w, int64_t{m} * l);
    if (!w.fits) return Abandon(ctx, r, kDataOverflow);
    for (int64_t x = 0; x < a.Count(); ++x) aw[x] = {a.re[x], a.im[x]};
    for (int64_t x = 0; x < b.Count(); ++x) bw[x] = {b.re[x], b.im[x]};
    const LapackComplex one{1, 0};
    const LapackComplex zero{0, 0};
    zgemm_("N", "N", &rows, &cols, &inner, &one, bw, &ldb, aw, &lda, &zero, cw, &ldb,
           kOptionLength, kOptionLength);
    for (int64_t x = 0; x < int64_t{m} * l; ++x) {
      cr[x] = cw[x].re;
      ci[x] = cw[x].im;
    }
  } else {
    const double one = 1;
    const double zero = 0;
    dgemm_("N", "N", &rows, &cols, &inner, &one, b.re, &ldb, a.re, &lda, &zero, cr, &ldb,
           kOptionLength, kOptionLength);
    if (a.Complex()) {
      dgemm_("N", "N", &rows, &cols, &inner, &one, b.re, &ldb, a.im, &lda, &zero, ci, &ldb,
             kOptionLength, kOptionLength);
    } else if (b.Complex()) {
      dgemm_("N", "N", &rows, &cols, &inner, &one, b.im, &ldb, a.re, &lda, &zero, ci, &ldb,
             kOptionLength, kOptionLength);
    }
  }
  DropValues(ctx, 1, 2);
  return kOk;
}

}  // namespace qel
