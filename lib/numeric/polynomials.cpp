// polyval, polyder, polyint, roots and poly. Intermediate polynomials live
// in scratch cells taken after the results are pushed, so that a failure
// leaves the arguments as they came.
#include "lib/numeric/polynomials.h"

#include <algorithm>
#include <cstring>

#include "engine/interp/abort_polling.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/matrix_args.h"
#include "lib/linalg/poly_roots.h"
#include "lib/linalg/scratch_space.h"

namespace qel {
namespace {

// A polynomial of n coefficients; im null when real.
struct PolyIn {
  // Coefficients run from the highest power down to the constant, so element k belongs to power n
  // - 1 - k. The planes are borrowed, not owned.
  const double* re = nullptr;
  const double* im = nullptr;
  int32_t n = 0;
};

// A writable polynomial in scratch or in a result.
struct PolyOut {
  double* re = nullptr;
  double* im = nullptr;  // null when the result is real
  int32_t n = 0;
};

// A matrix with a zero dimension passes too, so callers must cope with a polynomial of n = 0. A 1
// x 1 value is a constant; a 2 x 3 matrix fails.
bool IsVectorOrEmpty(const MatrixArg& a) {
  return a.rows == 0 || a.cols == 0 || a.rows == 1 || a.cols == 1;
}

// A row and a column give the same view, because a vector's elements lie one after another either
// way. Callers check the shape first.
PolyIn PolyOf(const MatrixArg& a) {
  const int64_t n = int64_t{a.rows} * a.cols;
  return PolyIn{a.re, a.im, static_cast<int32_t>(n)};
}

// Coefficients of the derivative: n - 1 of them (none for a constant).
int32_t DerivativeLength(int32_t n) { return n > 1 ? n - 1 : 0; }
// Coefficients of a product: na + nb - 1, none when either is empty.
int32_t ProductLength(int32_t na, int32_t nb) { return na > 0 && nb > 0 ? na + nb - 1 : 0; }

// Each coefficient is multiplied by its own power, and the constant drops out because out.n is one
// less than p.n: [3 2 5] has degree 2 and gives [2*3, 1*2] = [6 2]. The loop is bounded by out.n,
// so a constant or empty p is not read at all.
void Differentiate(const PolyIn& p, const PolyOut& out) {
  const int32_t degree = p.n - 1;
  for (int32_t k = 0; k < out.n; ++k) {
    out.re[k] = (degree - k) * p.re[k];
    // The result can have an imaginary plane although p is real, when the other polynomial of the
    // call is complex; the plane is then filled with zeros.
    if (out.im != nullptr) out.im[k] = p.im != nullptr ? (degree - k) * p.im[k] : 0;
  }
}

// out = a * b (out.n = ProductLength), complex products in full; left
// unfinished when `abort` says stop.
void Convolve(const PolyIn& a, const PolyIn& b, const PolyOut& out, KernelAbortCheck* abort) {
  // The products are added into place, so the cells must start at zero. For [1 2] times [1 3],
  // cell 1 collects 1*3 + 2*1 = 5 and the result is [1 5 6].
  std::fill(out.re, out.re + out.n, 0.0);
  if (out.im != nullptr) std::fill(out.im, out.im + out.n, 0.0);
  for (int32_t i = 0; i < a.n; ++i) {
    // The work of a whole row is charged before the row runs. A stop is not returned, so the
    // caller must test abort->halted before using out.
    if (KernelStopped(abort, 4 * int64_t{b.n})) return;
    const double ar = a.re[i];
    const double ai = a.im != nullptr ? a.im[i] : 0;
    for (int32_t j = 0; j < b.n; ++j) {
      const double br = b.re[j];
      const double bi = b.im != nullptr ? b.im[j] : 0;
      out.re[i + j] += ar * br - ai * bi;
      if (out.im != nullptr) out.im[i + j] += ar * bi + ai * br;
    }
  }
}

PolyIn View(const PolyOut& p) { return PolyIn{p.re, p.im, p.n}; }

// Carves a polynomial of n coefficients (two planes when complex) from the
// scratch cursor.
PolyOut Carve(double** cursor, int32_t n, bool complex) {
  // Nothing is checked against the end of the reservation: the caller must have reserved n cells
  // for each plane it carves. A length of 0 leaves the cursor where it is.
  PolyOut p{*cursor, nullptr, n};
  *cursor += n;
  if (complex) {
    p.im = *cursor;
    *cursor += n;
  }
  return p;
}

// Pushes a 1 x n row for a polynomial result (0 x 0 when n is 0).
[[nodiscard]] int PushRow(EngineContext* ctx, int32_t n, bool complex, PolyOut* out) {
  out->n = n;
  // A real result must leave im null, since Differentiate and Convolve take a non-null im as a
  // plane to write.
  out->im = nullptr;
  return PushNewMatrix(ctx, n > 0 ? 1 : 0, n, &out->re, complex ? &out->im : nullptr);
}

}  // namespace

// Stack depth 0 is the top, so x is at 0 and p at 1. The values overwrite x, which thus gives the
// result its shape, and p is then dropped from beneath it.
int Polyval(EngineContext* ctx, int32_t, int32_t, uintptr_t) {
  MatrixArg p;
  if (ReadMatrix(ctx, 1, &p) != kOk) return kWrongTypeRetry;
  if (!IsVectorOrEmpty(p)) return kNonVector;
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  double* xr = nullptr;
  double* xi = nullptr;
  if (GetDoubleArray(ctx, 0, &ndims, dims, &count, &xr, &xi) != kOk) return kWrongTypeRetry;
  // A complex p gives complex values even at real points, so x needs an imaginary plane first;
  // otherwise the real branch below would ignore p.im. Both arguments are read again afterwards,
  // so that no pointer from before the conversion is used.
  if (p.im != nullptr && xi == nullptr && count > 0) {
    void* imag = nullptr;
    if (int rc = MakeTopComplex(ctx, &imag); rc != kOk) return rc;
    if (GetDoubleArray(ctx, 0, &ndims, dims, &count, &xr, &xi) != kOk) return kWrongTypeRetry;
    if (ReadMatrix(ctx, 1, &p) != kOk) return kWrongTypeRetry;
  }
  const int32_t n = static_cast<int32_t>(int64_t{p.rows} * p.cols);
  KernelAbortCheck abort{.ctx = ctx};
  for (int32_t k = 0; k < count; ++k) {
    // Every point costs a pass over the coefficients.
    if (abort.Stop(4 * int64_t{n} + 1)) return kHalted;
    if (xi == nullptr) {
      const double z = xr[k];
      double y = 0;
      // With p = [1 2 3] and z = 2, y goes 1, 4, 11. An empty p leaves y at 0 for every point.
      for (int32_t j = 0; j < n; ++j) y = y * z + p.re[j];
      xr[k] = y;
      continue;
    }
    const double zr = xr[k];
    const double zi = xi[k];
    double yr = 0;
    double yi = 0;
    for (int32_t j = 0; j < n; ++j) {
      // The new real part waits in tr because the imaginary part on the next line still needs the
      // old yr.
      const double tr = yr * zr - yi * zi + p.re[j];
      yi = yr * zi + yi * zr + (p.im != nullptr ? p.im[j] : 0);
      yr = tr;
    }
    xr[k] = yr;
    xi[k] = yi;
  }
  DropValues(ctx, 1, 1);
  return kOk;
}

int Polyder(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, "C[C") != kOk) return kWrongTypeRetry;
  MatrixArg pa;
  MatrixArg qa;
  // The first argument lies deepest, at nargin - 1: depth 1 when q is given, depth 0 when p stands
  // alone.
  if (ReadMatrix(ctx, nargin - 1, &pa) != kOk) return kWrongTypeRetry;
  if (!IsVectorOrEmpty(pa)) return kNonVector;
  // Without q the quotient rule reads q = 1, never an argument not given.
  const double one = 1;
  // With this q, dq and right below become 0, so [n, d] = polyder(p) yields p' over [1]. The view
  // points at `one`, which must live as long as q is used.
  PolyIn q{&one, nullptr, 1};
  if (nargin == 2) {
    if (ReadMatrix(ctx, 0, &qa) != kOk) return kWrongTypeRetry;
    if (!IsVectorOrEmpty(qa)) return kNonVector;
    q = PolyOf(qa);
  }
  const PolyIn p = PolyOf(pa);
  const bool complex = p.im != nullptr || q.im != nullptr;
  if (nargout < 2) {
    // (p q)' of the product, or p' alone.
    const int32_t productLength = nargin == 2 ? ProductLength(p.n, q.n) : p.n;
    PolyOut out;
    if (int rc = PushRow(ctx, DerivativeLength(productLength), complex, &out); rc != kOk) return rc;
    if (nargin == 1) {
      Differentiate(p, out);
    } else if (out.n > 0) {
      // A constant or empty product has no derivative terms, so this branch is skipped and the 0 x
      // 0 result stands as pushed.
      double* cursor = nullptr;
      if (int rc = ReserveScratchDoubles(ctx, 2 * int64_t{productLength}, &cursor); rc != kOk) {
        DropValues(ctx, 0, 1);
        return rc;
      }
      const PolyOut product = Carve(&cursor, productLength, complex);
      KernelAbortCheck abort{.ctx = ctx};
      Convolve(p, q, product, &abort);
      // After a halt the product holds partial sums, so the pushed result is dropped and the
      // arguments are left on the stack.
      if (abort.halted) {
        DropValues(ctx, 0, 1);
        return kHalted;
      }
      Differentiate(View(product), out);
    }
    DropValues(ctx, 1, nargin);
    return kOk;
  }
  // (p / q)' = (p' q - p q') / q^2, the two products aligned at their
  // constant terms.
  const int32_t dp = DerivativeLength(p.n);
  const int32_t dq = DerivativeLength(q.n);
  // When neither p nor q is constant or empty, both products have p.n + q.n - 2 coefficients. A
  // constant p makes left 0, and a constant q makes right 0.
  const int32_t left = ProductLength(dp, q.n);
  const int32_t right = ProductLength(p.n, dq);
  PolyOut den;
  PolyOut num;
  // The denominator goes first so that the numerator, the first result, ends on top.
  if (int rc = PushRow(ctx, ProductLength(q.n, q.n), complex, &den); rc != kOk) return rc;
  if (int rc = PushRow(ctx, std::max(left, right), complex, &num); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  double* cursor = nullptr;
  // Room for two planes of each of the four intermediates, also when they are real. The
  // denominator needs none, as it is computed directly in its result cells.
  if (int rc = ReserveScratchDoubles(ctx, 2 * (int64_t{dp} + dq + left + right), &cursor);
      rc != kOk) {
    DropValues(ctx, 0, 2);
    return rc;
  }
  const PolyOut pd = Carve(&cursor, dp, complex);
  const PolyOut qd = Carve(&cursor, dq, complex);
  const PolyOut a = Carve(&cursor, left, complex);
  const PolyOut b = Carve(&cursor, right, complex);
  Differentiate(p, pd);
  Differentiate(q, qd);
  KernelAbortCheck abort{.ctx = ctx};
  Convolve(View(pd), q, a, &abort);
  Convolve(p, View(qd), b, &abort);
  Convolve(q, q, den, &abort);
  // One test serves the three products, which share the same abort check; it must come before a
  // and b are combined.
  if (abort.halted) {
    DropValues(ctx, 0, 2);
    return kHalted;
  }
  for (int32_t k = 0; k < num.n; ++k) {
    // A negative index means that the shorter product has no term of this power, which counts as
    // 0. For p = [5] and q = [1 2], a is empty and b = [5], so ia = -1 and the numerator is [-5].
    const int32_t ia = k - (num.n - a.n);
    const int32_t ib = k - (num.n - b.n);
    num.re[k] = (ia >= 0 ? a.re[ia] : 0) - (ib >= 0 ? b.re[ib] : 0);
    if (complex) num.im[k] = (ia >= 0 ? a.im[ia] : 0) - (ib >= 0 ? b.im[ib] : 0);
  }
  DropValues(ctx, 2, nargin);
  return kOk;
}

int Polyint(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, "C[c") != kOk) return kWrongTypeRetry;
  double cr = 0;
  double ci = 0;
  if (nargin == 2) {
    if (int rc = GetComplexScalarArg(ctx, 0, &cr, &ci); rc != kOk) return rc;
  }
  MatrixArg pa;
  if (ReadMatrix(ctx, nargin - 1, &pa) != kOk) return kWrongTypeRetry;
  if (!IsVectorOrEmpty(pa)) return kNonVector;
  const PolyIn p = PolyOf(pa);
  // A real p still gives a complex result when c has an imaginary part. With an empty p the result
  // is 0 x 0 and c is not used.
  const bool complex = p.n > 0 && (p.im != nullptr || ci != 0);
  PolyOut out;
  if (int rc = PushRow(ctx, p.n > 0 ? p.n + 1 : 0, complex, &out); rc != kOk) return rc;
  for (int32_t k = 0; k < p.n; ++k) {
    // The divisor is the power after integration: [6 2] with c = 5 gives [6/2, 2/1, 5] = [3 2 5].
    out.re[k] = p.re[k] / (p.n - k);
    if (complex) out.im[k] = p.im != nullptr ? p.im[k] / (p.n - k) : 0;
  }
  if (p.n > 0) {
    out.re[p.n] = cr;
    if (complex) out.im[p.n] = ci;
  }
  DropValues(ctx, 1, nargin);
  return kOk;
}

int Roots(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, "C[r") != kOk) return kWrongTypeRetry;
  int32_t dim = 0;
  if (nargin == 2) {
    double value = 0;
    if (int rc = GetRealScalarArg(ctx, 0, &value); rc != kOk) return rc;
    // NaN and fractions are refused here as well, so the cast below is exact.
    if (value != 1 && value != 2) return kBadArg;
    dim = static_cast<int32_t>(value);
  }
  MatrixArg pa;
  if (ReadMatrix(ctx, nargin - 1, &pa) != kOk) return kWrongTypeRetry;
  // m polynomials of k coefficients: coefficient j of polynomial i lies at
  // i * polyStride + j * coefStride.
  int32_t m = pa.cols;
  // By default each column is a polynomial and elements are stored row by row: in a 3 x 2 matrix,
  // coefficient 2 of polynomial 1 is at 1 + 2*2 = 5. A vector without dim is one polynomial
  // whichever way it lies, but an explicit dim = 1 splits a row into constants.
  int32_t k = pa.rows;
  int64_t polyStride = 1;
  int64_t coefStride = pa.cols;
  if (dim == 2) {
    m = pa.rows;
    k = pa.cols;
    polyStride = pa.cols;
    coefStride = 1;
  } else if (dim == 0 && (pa.rows == 1 || pa.cols == 1)) {
    m = 1;
    k = pa.rows * pa.cols;
    coefStride = 1;
  }
  // A constant has no roots, and the code below relies on a degree of at least 1.
  if (k < 2 || m == 0) {
    if (int rc = PushEmptyMatrix(ctx); rc != kOk) return rc;
    DropValues(ctx, 1, nargin);
    return kOk;
  }
  const int32_t degree = k - 1;
  const bool complexCoefficients = pa.im != nullptr;
  double* resRe = nullptr;
  double* resIm = nullptr;
  // Whether a root is complex is known only after the kernels have run, so the result starts with
  // an imaginary plane that may be dropped at the end.
  if (int rc = PushNewMatrix(ctx, degree, m, &resRe, &resIm); rc != kOk) return rc;
  // The pushed result moves p one place deeper, from nargin - 1 to nargin.
  if (ReadMatrix(ctx, nargin, &pa) != kOk) {
    DropValues(ctx, 0, 1);
    return kWrongTypeRetry;
  }
  const int64_t n = degree;
  // The kernel's workspace, doubled for complex coefficients. A real cubic takes 9 + 3 = 12 cells,
  // plus 2*4 for the coefficients and 2*3 for the roots, 26 in total.
  const int64_t kernel = complexCoefficients ? 2 * n * n + 2 * n : n * n + n;
  double* cr = nullptr;
  if (int rc = ReserveScratchDoubles(ctx, 2 * int64_t{k} + 2 * n + kernel, &cr); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  double* ci = cr + k;
  double* rr = ci + k;
  double* ri = rr + n;
  double* work = ri + n;
  bool anyComplex = complexCoefficients;
  int32_t found = degree;
  KernelAbortCheck abort{.ctx = ctx};
  for (int32_t i = 0; i < m; ++i) {
    for (int32_t j = 0; j < k; ++j) {
      const int64_t at = i * polyStride + j * coefStride;
      // The strided coefficients are gathered into consecutive cells for the kernel, which also
      // keeps the argument itself out of its reach.
      cr[j] = pa.re[at];
      ci[j] = complexCoefficients ? pa.im[at] : 0;
    }
    const PolyRootsResult r = complexCoefficients
                                  ? FindComplexPolyRoots(cr, ci, degree, rr, ri, work, &abort)
                                  : FindRealPolyRoots(cr, degree, rr, ri, work, &abort);
    // A halt also arrives here as not converged, so abort.halted decides the code. One failing
    // polynomial ends the whole call.
    if (!r.converged) {
      DropValues(ctx, 0, 1);
      return abort.halted ? kHalted : kNoConvergence;
    }
    // A single complex polynomial keeps the imaginary plane for every column.
    anyComplex = anyComplex || r.hasComplex;
    found = r.count;
    // Leading zero coefficients lower the degree: the rows past the roots
    // found hold NaN (the kernel's filling).
    for (int32_t j = 0; j < degree; ++j) {
      // Root j of polynomial i goes to row j, column i, also when dim = 2 took the polynomials
      // from rows.
      resRe[int64_t{j} * m + i] = rr[j];
      resIm[int64_t{j} * m + i] = ri[j];
    }
  }
  if (m == 1 && found < degree) {
    // A single polynomial loses the rows of its leading zeros.
    double* outRe = nullptr;
    double* outIm = nullptr;
    if (int rc = PushNewMatrix(ctx, found, 1, &outRe, anyComplex ? &outIm : nullptr); rc != kOk) {
      DropValues(ctx, 0, 1);
      return rc;
    }
    if (found > 0) {
      // With m = 1 the roots lie consecutively from the first cell. For [0 0 1 -3 2] the degree is
      // 4 but two roots are found, so two of the four rows are kept.
      std::memcpy(outRe, resRe, sizeof(double) * static_cast<size_t>(found));
      if (anyComplex) std::memcpy(outIm, resIm, sizeof(double) * static_cast<size_t>(found));
    }
    // Removes the untrimmed matrix from under the trimmed one; the arguments follow below.
    DropValues(ctx, 1, 1);
  } else if (!anyComplex) {
    if (int rc = DropImaginaryPart(ctx); rc != kOk) {
      DropValues(ctx, 0, 1);
      return rc;
    }
  }
  DropValues(ctx, 1, nargin);
  return kOk;
}

int Poly(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, "C") != kOk) return kWrongTypeRetry;
  MatrixArg v;
  if (ReadMatrix(ctx, 0, &v) != kOk) return kWrongTypeRetry;
  const int64_t count = int64_t{v.rows} * v.cols;
  const bool complex = v.im != nullptr;
  if (count == 0) {
    // The product over no roots is the constant 1.
    if (int rc = PushRealScalar(ctx, 1); rc != kOk) return rc;
    DropValues(ctx, 1, 1);
    return kOk;
  }
  // A 1 x 1 value goes the way of a single root, which gives the same x - v as its characteristic
  // polynomial.
  const bool square = v.rows == v.cols && v.rows > 1;
  if (!square && v.rows != 1 && v.cols != 1) return kNonVector;
  const int32_t n = square ? v.rows : static_cast<int32_t>(count);
  PolyOut out;
  if (int rc = PushRow(ctx, n + 1, complex, &out); rc != kOk) return rc;
  if (ReadMatrix(ctx, 1, &v) != kOk) {
    DropValues(ctx, 0, 1);
    return kWrongTypeRetry;
  }
  const int64_t nn = int64_t{n} * n;
  int64_t cells = 0;
  // Only the matrix kernels need scratch. For n = 3 the complex one takes two copies of 9 cells
  // and 3 more that serve as integers, 21 in total; the real one takes 9 + 12 + 1 = 22.
  if (square) cells = complex ? 2 * nn + n : nn + 4 * int64_t{n} + 1;
  double* work = nullptr;
  if (cells > 0) {
    if (int rc = ReserveScratchDoubles(ctx, cells, &work); rc != kOk) {
      DropValues(ctx, 0, 1);
      return rc;
    }
  }
  bool real = !complex;
  KernelAbortCheck abort{.ctx = ctx};
  if (square && complex) {
    // The kernel destroys its matrix: it works on a copy.
    std::memcpy(work, v.re, sizeof(double) * static_cast<size_t>(nn));
    std::memcpy(work + nn, v.im, sizeof(double) * static_cast<size_t>(nn));
    CharPolyComplex(work, work + nn, n, out.re, out.im,
                    reinterpret_cast<int32_t*>(work + 2 * nn));
  } else if (square) {
    std::memcpy(work, v.re, sizeof(double) * static_cast<size_t>(nn));
    if (!CharPolyReal(work, n, out.re, work + nn, nullptr, &abort)) {
      DropValues(ctx, 0, 1);
      return abort.halted ? kHalted : kNoConvergence;
    }
  } else if (complex) {
    // Complex roots can still give real coefficients: 1+2i and 1-2i give [1 -2 5]. The returned
    // flag then lets the imaginary plane be dropped below, while a complex matrix leaves `real`
    // false and keeps its plane.
    real = PolyFromComplexRoots(v.re, v.im, n, out.re, out.im, &abort);
  } else {
    PolyFromRoots(v.re, n, out.re, &abort);
  }
  // Catches a halt in the two root builders, whose calls above do not test for one.
  if (abort.halted) {
    DropValues(ctx, 0, 1);
    return kHalted;
  }
  if (complex && real) {
    if (int rc = DropImaginaryPart(ctx); rc != kOk) {
      DropValues(ctx, 0, 1);
      return rc;
    }
  }
  DropValues(ctx, 1, 1);
  return kOk;
}

}  // namespace qel
