// eig with one and two arguments, and the eigenvalues-only built-in.
#include "lib/linalg/lapack/eigenvalue_builtins.h"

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

// A NaN imaginary part counts as zero.
inline bool NonZero(double x) { return x < 0 || x > 0; }

// Because NonZero compares with < and >, a NaN entry does not make the result true: imaginary
// parts {0, NaN, 0} count as real, and the callers then drop the imaginary plane. n = 0 gives
// false.
bool AnyNonZero(const double* v, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (NonZero(v[i])) return true;
  }
  return false;
}

// The outputs of eig, pushed complex before the call: the n x 1 column of
// eigenvalues (one output), or D and V (two outputs, V on top).
struct EigenOutputs {
  bool vectors = false;
  double* er = nullptr;  // the column, or D's planes
  double* ei = nullptr;
  // Both stay null when only eigenvalues are wanted, so code that touches them has to test vectors
  // first.
  double* vr = nullptr;
  double* vi = nullptr;
};

[[nodiscard]] int ReserveEigenOutputs(EngineContext* ctx, int32_t n, bool vectors,
                                      StackReservation* r, EigenOutputs* out) {
  // Everything is pushed complex because a real problem shows whether it has complex eigenvalues
  // only after the LAPACK call. D goes first and V second, which leaves V, the first result, on
  // top. If the second push fails, the first is still recorded in r and the caller gives it up
  // through Abandon.
  out->vectors = vectors;
  if (!vectors) return ReserveMatrix(ctx, r, n, 1, true, &out->er, &out->ei);
  if (int rc = ReserveMatrix(ctx, r, n, n, true, &out->er, &out->ei); rc != kOk) return rc;
  return ReserveMatrix(ctx, r, n, n, true, &out->vr, &out->vi);
}

// Writes the eigenvalue i (the column's element or D's diagonal element).
void SetEigenvalue(const EigenOutputs& out, int32_t n, int32_t i, double re, double im) {
  // Element (i, i) of a row-major n x n matrix: with n = 3 and i = 1 the index is 1 * 3 + 1 = 4,
  // while the column form uses index 1. The product is widened first, so i * n cannot overflow 32
  // bits.
  const int64_t at = out.vectors ? int64_t{i} * n + i : i;
  out.er[at] = re;
  out.ei[at] = im;
}

// D is zero off its diagonal.
void ClearDiagonalMatrix(const EigenOutputs& out, int32_t n) {
  // The column form needs no clearing, as the callers set each of its n elements. For D this must
  // run before SetEigenvalue, or it would wipe the diagonal.
  if (!out.vectors) return;
  std::fill(out.er, out.er + int64_t{n} * n, 0.0);
  std::fill(out.ei, out.ei + int64_t{n} * n, 0.0);
}

// Makes the reserved outputs real (every eigenvalue was).
void MakeOutputsReal(EngineContext* ctx, const EigenOutputs& out) {
  // The pushed outputs are plain double matrices: dropping a plane cannot fail.
  (void)DropImaginaryPart(ctx);
  // DropImaginaryPart works on the top value. V is there first; the roll swaps D up for its turn,
  // and the second roll restores V on top of D.
  if (out.vectors) {
    RollValues(ctx, 2, 1);
    (void)DropImaginaryPart(ctx);
    RollValues(ctx, 2, 1);
  }
}

// The eigenvectors of a real problem into V: pairs unpacked when some
// eigenvalue is complex, else the real columns as they are.
void WriteRealEigenvectors(const EigenOutputs& out, const double* vr, const double* imagParts,
                           int32_t n, bool complexValues) {
  if (!out.vectors) return;
  // LAPACK stores a conjugate pair as two real columns, the real and the imaginary part of one
  // vector, and imagParts tells which columns pair up. In the real case out.vi is left unwritten,
  // so the caller must pass the same flag that decides on MakeOutputsReal.
  if (complexValues) {
    UnpackRealEigenvectors(vr, imagParts, n, out.vr, out.vi);
  } else {
    ColumnMajorToRowMajor(vr, n, n, n, out.vr);
  }
}

// The standard problem for A on top. Complex A: always complex results.
[[nodiscard]] int StandardEigenproblem(EngineContext* ctx, const MatrixOperand& a,
                                       int32_t nargout) {
  const int32_t n = a.rows;
  const bool vectors = nargout >= 2;
  if (n == 0) {
    // A stands for the first output.
    return vectors ? PushEmptyMatrix(ctx) : kOk;
  }
  StackReservation r;
  EigenOutputs out;
  // Any failure after this point has to leave through Abandon with r, so that the outputs pushed
  // so far do not stay on top of the argument.
  if (int rc = ReserveEigenOutputs(ctx, n, vectors, &r, &out); rc != kOk) {
    return Abandon(ctx, r, rc);
  }
  const int64_t nn = a.Count();
  const int order = n;
  // LAPACK demands a leading dimension of at least 1 even for a vector array it does not use,
  // hence the 1 here and the one-cell dummies for vl and vr below.
  const int ldvr = vectors ? n : 1;
  const int ldvl = 1;
  const char* jobvr = vectors ? "V" : "N";
  int info = 0;
  // Taken after the outputs are reserved, so the scratch arrays lie in what is left of the stack.
  // Nothing may be pushed while they are in use.
  WorkArea w = TakeFreeSpace(ctx);
  if (a.Complex()) {
    LapackComplex* aw = TakeComplexes(&w, nn);
    LapackComplex* values = TakeComplexes(&w, n);
    LapackComplex* vr = TakeComplexes(&w, vectors ? nn : 1);
    LapackComplex* vl = TakeComplexes(&w, 1);
    // ZGEEV needs 2n doubles here. The remaining space then goes to work, which must therefore be
    // taken last; its minimum is 2n complex cells, and whatever it gets beyond that lets LAPACK
    // use larger blocks.
    double* rwork = TakeDoublesAtEnd(&w, 2 * int64_t{n});
    int lwork = 0;
    LapackComplex* work = TakeRestComplexes(&w, 2 * int64_t{n}, &lwork);
    // One test covers all the takes above, so none of the pointers may be used before it. The copy
    // of A is filled only afterwards.
    if (!w.fits) return Abandon(ctx, r, kDataOverflow);
    PlanarToInterleavedColumnMajor(a.re, a.im, n, n, aw, n);
    zgeev_("N", jobvr, &order, aw, &order, values, vl, &ldvl, vr, &ldvr, work, &lwork, rwork,
           &info, kOptionLength, kOptionLength);
    if (int rc = ArgumentStatus(ctx, "ZGEEV", info); rc != kOk) return Abandon(ctx, r, rc);
    // A positive INFO means the QR iteration did not find all eigenvalues. The outputs are given
    // up whole; no partial spectrum is returned.
    if (info > 0) return Abandon(ctx, r, kNoConvergence);
    ClearDiagonalMatrix(out, n);
    for (int32_t i = 0; i < n; ++i) SetEigenvalue(out, n, i, values[i].re, values[i].im);
    if (vectors) InterleavedColumnMajorToPlanar(vr, n, n, n, out.vr, out.vi);
  } else {
    double* aw = TakeDoubles(&w, nn);
    double* wr = TakeDoubles(&w, n);
    double* wi = TakeDoubles(&w, n);
    double* vr = TakeDoubles(&w, vectors ? nn : 1);
    double* vl = TakeDoubles(&w, 1);
    int lwork = 0;
    // DGEEV asks for at least 3n cells, or 4n when it also computes eigenvectors.
    double* work = TakeRestDoubles(&w, (vectors ? 4 : 3) * int64_t{n}, &lwork);
    if (!w.fits) return Abandon(ctx, r, kDataOverflow);
    RowMajorToColumnMajor(a.re, n, n, aw, n);
    dgeev_("N", jobvr, &order, aw, &order, wr, wi, vl, &ldvl, vr, &ldvr, work, &lwork, &info,
           kOptionLength, kOptionLength);
    if (int rc = ArgumentStatus(ctx, "DGEEV", info); rc != kOk) return Abandon(ctx, r, rc);
    if (info > 0) return Abandon(ctx, r, kNoConvergence);
    // One complex pair is enough to keep both outputs complex as a whole, including the rows that
    // belong to real eigenvalues.
    const bool complexValues = AnyNonZero(wi, n);
    ClearDiagonalMatrix(out, n);
    for (int32_t i = 0; i < n; ++i) SetEigenvalue(out, n, i, wr[i], wi[i]);
    WriteRealEigenvectors(out, vr, wi, n, complexValues);
    // Comes last because it reorders the values that the pointers in out refer to; nothing may be
    // written through them afterwards.
    if (!complexValues) MakeOutputsReal(ctx, out);
  }
  // Removes A from beneath the outputs. It waits until no failure is possible, since the error
  // paths expect the argument still in place.
  DropValues(ctx, vectors ? 2 : 1, 1);
  return kOk;
}

// The generalised problem A V = B V D for A (depth 1) and B (depth 0).
[[nodiscard]] int GeneralisedEigenproblem(EngineContext* ctx, const MatrixOperand& a,
                                          const MatrixOperand& b, int32_t nargout) {
  const int32_t n = a.rows;
  const bool vectors = nargout >= 2;
  if (n == 0) {
    // Two empty arguments are the two empty results; one output is A.
    if (!vectors) DropValues(ctx, 0, 1);
    return kOk;
  }
  StackReservation r;
  EigenOutputs out;
  if (int rc = ReserveEigenOutputs(ctx, n, vectors, &r, &out); rc != kOk) {
    return Abandon(ctx, r, rc);
  }
  const int64_t nn = a.Count();
  const int order = n;
  const int ldvr = vectors ? n : 1;
  const int ldvl = 1;
  const char* jobvr = vectors ? "V" : "N";
  int info = 0;
  WorkArea w = TakeFreeSpace(ctx);
  // One complex operand sends both through the complex routine, and the results then stay complex
  // even if every eigenvalue turns out real.
  if (a.Complex() || b.Complex()) {
    LapackComplex* aw = TakeComplexes(&w, nn);
    LapackComplex* bw = TakeComplexes(&w, nn);
    LapackComplex* alpha = TakeComplexes(&w, n);
    LapackComplex* beta = TakeComplexes(&w, n);
    LapackComplex* vr = TakeComplexes(&w, vectors ? nn : 1);
    LapackComplex* vl = TakeComplexes(&w, 1);
    // ZGEGV needs 8n doubles of real workspace, against 2n for ZGEEV, and at least 2n complex
    // cells of work.
    double* rwork = TakeDoublesAtEnd(&w, 8 * int64_t{n});
    int lwork = 0;
    LapackComplex* work = TakeRestComplexes(&w, 2 * int64_t{n}, &lwork);
    if (!w.fits) return Abandon(ctx, r, kDataOverflow);
    PlanarToInterleavedColumnMajor(a.re, a.im, n, n, aw, n);
    PlanarToInterleavedColumnMajor(b.re, b.im, n, n, bw, n);
    zgegv_("N", jobvr, &order, aw, &order, bw, &order, alpha, beta, vl, &ldvl, vr, &ldvr, work,
           &lwork, rwork, &info, kOptionLength, kOptionLength);
    if (int rc = ArgumentStatus(ctx, "ZGEGV", info); rc != kOk) return Abandon(ctx, r, rc);
    if (info > 0) return Abandon(ctx, r, kNoConvergence);
    ClearDiagonalMatrix(out, n);
    for (int32_t i = 0; i < n; ++i) {
      // alpha conj(beta) / |beta|^2: a zero beta gives infinite or NaN parts.
      const LapackComplex x = alpha[i];
      const LapackComplex y = beta[i];
      // For alpha = 4 + 2i and beta = 1 + i the scale is 1 / 2, the real part (4 + 2) / 2 = 3 and
      // the imaginary part (2 - 4) / 2 = -1.
      const double scale = 1 / (y.re * y.re + y.im * y.im);
      SetEigenvalue(out, n, i, (x.re * y.re + x.im * y.im) * scale,
                    (x.im * y.re - x.re * y.im) * scale);
    }
    if (vectors) InterleavedColumnMajorToPlanar(vr, n, n, n, out.vr, out.vi);
  } else {
    double* aw = TakeDoubles(&w, nn);
    double* bw = TakeDoubles(&w, nn);
    double* alphar = TakeDoubles(&w, n);
    double* alphai = TakeDoubles(&w, n);
    double* beta = TakeDoubles(&w, n);
    double* vr = TakeDoubles(&w, vectors ? nn : 1);
    double* vl = TakeDoubles(&w, 1);
    int lwork = 0;
    double* work = TakeRestDoubles(&w, 8 * int64_t{n}, &lwork);
    if (!w.fits) return Abandon(ctx, r, kDataOverflow);
    RowMajorToColumnMajor(a.re, n, n, aw, n);
    RowMajorToColumnMajor(b.re, n, n, bw, n);
    dgegv_("N", jobvr, &order, aw, &order, bw, &order, alphar, alphai, beta, vl, &ldvl, vr, &ldvr,
           work, &lwork, &info, kOptionLength, kOptionLength);
    if (int rc = ArgumentStatus(ctx, "DGEGV", info); rc != kOk) return Abandon(ctx, r, rc);
    if (info > 0) return Abandon(ctx, r, kNoConvergence);
    // Judged on alphai before the division. An eigenvalue with alphai = 0 and beta = 0 gets a NaN
    // imaginary part below, but that alone does not make the results complex.
    const bool complexValues = AnyNonZero(alphai, n);
    ClearDiagonalMatrix(out, n);
    for (int32_t i = 0; i < n; ++i) {
      SetEigenvalue(out, n, i, alphar[i] / beta[i], alphai[i] / beta[i]);
    }
    WriteRealEigenvectors(out, vr, alphai, n, complexValues);
    if (!complexValues) MakeOutputsReal(ctx, out);
  }
  // Both A and B lie beneath the outputs, so two values go.
  DropValues(ctx, vectors ? 2 : 1, 2);
  return kOk;
}

}  // namespace

// The type check runs before the libraries are required, so a call with unsuitable arguments gets
// kWrongTypeRetry whether or not LAPACK can be opened.
int LapackEig(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, "C[C") != kOk) return kWrongTypeRetry;
  if (int rc = RequireLapack(ctx); rc != kOk) return rc;
  if (nargin == 1) {
    MatrixOperand a;
    if (int rc = ReadMatrixOperand(ctx, 0, &a); rc != kOk) return rc;
    if (!a.Square()) return kBadSize;
    return StandardEigenproblem(ctx, a, nargout);
  }
  // Arguments are pushed in order, so B is on top at depth 0 and A lies below it at depth 1.
  MatrixOperand a;
  MatrixOperand b;
  if (int rc = ReadMatrixOperand(ctx, 1, &a); rc != kOk) return rc;
  if (int rc = ReadMatrixOperand(ctx, 0, &b); rc != kOk) return rc;
  // Squareness is judged before agreement: a 2 x 3 with a 3 x 3 matrix is kBadSize, a 2 x 2 with a
  // 3 x 3 is kIncompSize.
  if (!a.Square() || !b.Square()) return kBadSize;
  if (a.rows != b.rows) return kIncompSize;
  return GeneralisedEigenproblem(ctx, a, b, nargout);
}

// Passes 1 as the output count whatever the caller asked for, so no eigenvectors are computed and
// just the column is pushed.
int LapackEigenvalues(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, "C") != kOk) return kWrongTypeRetry;
  if (int rc = RequireLapack(ctx); rc != kOk) return rc;
  MatrixOperand a;
  if (int rc = ReadMatrixOperand(ctx, 0, &a); rc != kOk) return rc;
  if (!a.Square()) return kBadSize;
  return StandardEigenproblem(ctx, a, 1);
}

}  // namespace qel
