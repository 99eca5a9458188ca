// svd, rank, cond, pinv, orth, null and norm.
#include "lib/linalg/svd_builtins.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/interp/abort_polling.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/named_args.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_util.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "lib/core/complex_scalar.h"
#include "lib/core/matrix_args.h"
#include "lib/linalg/scratch_space.h"
#include "lib/linalg/singular_values.h"

namespace qel {
namespace {

// Default tolerances: rank, orth and null count values above max(m, n) s1
// 1e-12; pinv inverts those above max(m, n) s1 5000 ulps.
constexpr double kRankTolerance = 1e-12;
constexpr double kPinvTolerance = 1.1102230246251565e-12;
// norm's real p beyond these magnitudes means +-Inf.
constexpr double kInfiniteP = 1e30;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The real kernel for the built-ins: when its passes run out (a matrix
// holding NaN or Inf never settles) its estimates stand, so that the
// singular-value built-ins of real matrices never fail with 9 and their
// results then hold NaN or Inf. False only when `abort` said stop.
bool RealSingularValues(double* a, int32_t m, int32_t n, double* w, double* v, double* work,
                        KernelAbortCheck* abort) {
  (void)ComputeSingularValues(a, m, n, w, v, work, abort);
  // The kernel's false covers both exhausted passes and a stop, so the halted flag tells them
  // apart.
  return !(abort != nullptr && abort->halted);
}

// The n singular values of A (m x n, neither 0), decreasing, in scratch
// doubles reserved with their work space; *w receives them. A real A is
// destroyed. 3, kNoConvergence (complex A only), kHalted when the host asks
// to stop (the kernels poll it by the work they do).
[[nodiscard]] int ScratchSingularValues(EngineContext* ctx, const MatrixArg& a, double** w) {
  const int32_t m = a.rows;
  const int32_t n = a.cols;
  const bool complex = a.im != nullptr;
  // For a complex 2 x 3 matrix this is 5*3 + 1 + 4*2*3 = 40 cells, and the reservation below takes
  // 43 with the 3 values in front. A real matrix needs n cells, because no V is asked for.
  const int64_t work = complex ? ComplexSingularValuesWorkCells(m, n) : n;
  if (int rc = ReserveScratchDoubles(ctx, n + work, w); rc != 0) return rc;
  KernelAbortCheck abort{.ctx = ctx};
  if (!complex) {
    return RealSingularValues(a.re, m, n, *w, nullptr, *w + n, &abort) ? kOk : kHalted;
  }
  if (ComputeComplexSingularValues(a.re, a.im, m, n, *w, *w + n, &abort)) return kOk;
  // The complex kernel also returns false for both reasons. The flag must be read here, or a stop
  // by the host would be reported as a failed iteration.
  return abort.halted ? kHalted : kNoConvergence;
}

// Takes the named tol and a positional second argument (which wins); -1 when
// neither is given. 124 when more than A and one tolerance remain.
[[nodiscard]] int ReadTolerance(EngineContext* ctx, int32_t* nargin, bool positional,
                                double* tol) {
  *tol = -1;
  // The named value goes through a local, so that *tol keeps its -1 when no name is found.
  double named = 0;
  // The named pair is taken off first, which leaves a positional tolerance, if there is one, as
  // the last argument. kUnknownNamedArg counts as no tolerance given; other failures are passed
  // on.
  const int rc = TakeNamedRealArg(ctx, *nargin, ctx->keyTol, &named);
  if (rc == kOk) {
    *nargin -= 2;
    *tol = named;
  } else if (rc != kUnknownNamedArg) {
    return rc;
  }
  // Without `positional` the limit is A alone, so a second argument is refused here and the branch
  // below is never entered.
  if (*nargin > (positional ? 2 : 1)) return kTooManyArgin;
  if (*nargin == 2) {
    if (int r = PopRealScalar(ctx, tol); r != 0) return r;
    *nargin = 1;
  }
  return kOk;
}

// Copies the first `cols` columns of a rows x ld matrix.
void CopyColumns(const double* from, int32_t ld, int32_t rows, int32_t first, int32_t cols,
                 double* to) {
  // The source columns begin at `first`, and the target is packed with `cols` as its row stride.
  // Taking columns 1 to 3 of a 4 x 4 matrix copies row i from offset 4i + 1 to offset 3i.
  for (int32_t i = 0; i < rows; ++i) {
    std::memcpy(to + static_cast<int64_t>(i) * cols, from + static_cast<int64_t>(i) * ld + first,
                sizeof(double) * static_cast<size_t>(cols));
  }
}

// The full decomposition behind orth and null, in the scratch: the values,
// U (m x m) and V (n x n).
struct FullSvd {
  // All n values, also when m < n; those past min(m, n) are then zero up to rounding.
  double* s;
  double* ur;
  // Null for a real A, like vi; ur and vr are then the whole factors.
  double* ui;
  double* vr;
  double* vi;
};

}  // namespace

// The real case takes the larger of the layouts of the two branches in SvdFactors, and nv matters
// only to the complex kernel. The last n (wide) or m (tall) cells hold the integers the real
// kernel needs once V is formed. For a real 3 x 2 matrix, wide is 4 + 4 = 8 and tall is 6 + 9 + 9
// = 24.
int64_t SvdFactorsWorkCells(int32_t m, int32_t n, bool complex, int32_t nv) {
  if (complex) return ComplexSvdWorkCells(m, n, true, true, nv);
  const int64_t wide = static_cast<int64_t>(n) * n + 2 * static_cast<int64_t>(n);
  const int64_t tall = static_cast<int64_t>(n) * m + static_cast<int64_t>(m) * m + 3 * static_cast<int64_t>(m);
  return std::max(wide, tall);
}

// Complex input goes straight to a kernel that forms just nu and nv columns. The real kernel gives
// U the shape of its input and V square, so real input is decomposed in the work space and the
// wanted columns are copied out.
bool SvdFactors(double* ar, double* ai, int32_t m, int32_t n, int32_t nu, int32_t nv,
                bool complete, double* s, double* ur, double* ui, double* vr, double* vi,
                double* work, KernelAbortCheck* abort) {
  // CompleteSingularVectors returns nothing, so a stop during the completion shows only in the
  // halted flag.
  auto completed = [abort] { return abort == nullptr || !abort->halted; };
  if (ai != nullptr) {
    if (!ComputeComplexSvd(ar, ai, m, n, s, ur, ui, nu, vr, vi, nv, work, abort)) return false;
    // U has at most m columns here, so only the first m of the n values have a column to test.
    if (complete && m < n) CompleteSingularVectors(ur, ui, m, nu, s, m, abort);
    return completed();
  }
  // The kernel overwrites A with an m x n U, which for m <= n holds at least the nu columns
  // wanted. A tall A would give only n columns, too few for a full m x m U, hence the transpose
  // further down.
  if (m <= n) {
    double* vk = work;
    double* rv1 = work + static_cast<int64_t>(n) * n;
    if (!RealSingularValues(ar, m, n, s, vk, rv1, abort)) return false;
    // The source rows keep the stride n of A although only nu columns are wanted. The values are
    // sorted, so the columns cut off belong to the smallest ones.
    CopyColumns(ar, n, m, 0, nu, ur);
    CopyColumns(vk, n, n, 0, nv, vr);
    if (complete && m < n) CompleteSingularVectors(ur, nullptr, m, nu, s, m, abort);
    return completed();
  }
  // A tall matrix is decomposed through its transpose: A' = Uk S Vk'.
  double* at = work;
  // vk becomes the m x m left factor of A, and `at` is overwritten by its right factor. Their
  // roles are swapped against the branch above.
  double* vk = at + static_cast<int64_t>(n) * m;
  double* w = vk + static_cast<int64_t>(m) * m;
  double* rv1 = w + m;
  for (int32_t i = 0; i < m; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      at[static_cast<int64_t>(j) * m + i] = ar[static_cast<int64_t>(i) * n + j];
    }
  }
  if (!RealSingularValues(at, n, m, w, vk, rv1, abort)) return false;
  // The kernel sees an n x m matrix and returns m values. At least m - n of them are zero up to
  // rounding and sorted last, so the first n are the values of A.
  std::memcpy(s, w, sizeof(double) * static_cast<size_t>(n));
  CopyColumns(vk, m, m, 0, nu, ur);
  CopyColumns(at, m, n, 0, nv, vr);
  // The transposed matrix is wider than tall, so it is V, not U, whose columns may need
  // completing. No shape test is needed, because this branch is reached only with m > n.
  if (complete) CompleteSingularVectors(vr, nullptr, n, nv, s, n, abort);
  return completed();
}

// With one output only the min(m, n) values are computed. With three outputs the results are
// pushed first and filled from a decomposition in the scratch, then A is dropped from beneath
// them.
int Svd(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  // The economy flag goes only with three outputs: a single output demands a single argument.
  if (!((nargin == 1 && nargout == 1) || nargout == 3)) return kTooFewArgout;
  if (CheckArgTypes(ctx, nargin, "C*") != 0) return kWrongTypeRetry;
  bool economy = false;
  if (int rc = PopEconomyFlag(ctx, nargin, &economy); rc != 0) return rc;
  MatrixArg a;
  if (int rc = ReadMatrix(ctx, 0, &a); rc != 0) return kWrongTypeRetry;
  const int32_t m = a.rows;
  const int32_t n = a.cols;
  const bool complex = a.im != nullptr;
  const int32_t k = std::min(m, n);
  if (nargout == 1) {
    double* values = nullptr;
    if (int rc = PushNewMatrix(ctx, k, 1, &values, nullptr); rc != 0) return rc;
    if (k > 0) {
      double* w = nullptr;
      if (int rc = ScratchSingularValues(ctx, a, &w); rc != 0) return rc;
      // The scratch holds n values in decreasing order. For m < n the ones left out are the zeros
      // that a wide matrix must have.
      std::memcpy(values, w, sizeof(double) * static_cast<size_t>(k));
    }
    DropValues(ctx, 1, 1);
    return kOk;
  }
  // A 5 x 2 matrix gives U 5 x 5 and S 5 x 2, or with economy U 5 x 2 and S 2 x 2; V is 2 x 2 both
  // times. A 2 x 5 matrix with economy has its V cut to 5 x 2 instead.
  const int32_t nu = economy && n < m ? n : m;
  const int32_t nv = economy && m < n ? m : n;
  MatrixArg v;
  MatrixArg s;
  MatrixArg u;
  // V is pushed first and U last, so that U ends on top. All three are pushed before the scratch
  // is reserved, because a later push could land on the scratch.
  if (int rc = PushNewMatrix(ctx, n, nv, &v.re, complex ? &v.im : nullptr); rc != 0) return rc;
  if (int rc = PushNewMatrix(ctx, nu, nv, &s.re, nullptr); rc != 0) return rc;
  if (int rc = PushNewMatrix(ctx, m, nu, &u.re, complex ? &u.im : nullptr); rc != 0) return rc;
  if (k > 0) {
    double* values = nullptr;
    // The values take n cells, not min(m, n), because SvdFactors writes all n of them.
    if (int rc = ReserveScratchDoubles(ctx, n + SvdFactorsWorkCells(m, n, complex, nv), &values);
        rc != 0) {
      return rc;
    }
    KernelAbortCheck abort{.ctx = ctx};
    if (!SvdFactors(a.re, a.im, m, n, nu, nv, true, values, u.re, u.im, v.re, v.im, values + n,
                    &abort)) {
      // Only a complex A can end in kNoConvergence; for a real one SvdFactors returns false just
      // for a stop.
      return abort.halted ? kHalted : kNoConvergence;
    }
    std::memset(s.re, 0, sizeof(double) * static_cast<size_t>(nu) * static_cast<size_t>(nv));
    // S is row-major with nv columns, so diagonal element i lies at i * nv + i. Whatever the
    // economy flag, min(nu, nv) equals min(m, n).
    for (int32_t i = 0; i < std::min(nu, nv); ++i) s.re[static_cast<int64_t>(i) * nv + i] = values[i];
  }
  DropValues(ctx, 3, 1);
  return kOk;
}

// Counts the singular values above the tolerance; an empty matrix has rank 0.
int Rank(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, "$C[r") != 0) return kWrongTypeRetry;
  double tol = -1;
  if (int rc = ReadTolerance(ctx, &nargin, true, &tol); rc != 0) return rc;
  MatrixArg a;
  if (int rc = ReadMatrix(ctx, 0, &a); rc != 0) return kWrongTypeRetry;
  const int32_t m = a.rows;
  const int32_t n = a.cols;
  int32_t count = 0;
  if (n > 0 && m > 0) {
    double* w = nullptr;
    if (int rc = ScratchSingularValues(ctx, a, &w); rc != 0) return rc;
    // The negated test catches the -1 of a tolerance not given, other negative values and NaN. A 3
    // x 2 matrix with largest value 2 gets 3 * 2 * 1e-12 = 6e-12.
    if (!(tol >= 0)) tol = std::max(m, n) * w[0] * kRankTolerance;
    for (int32_t i = 0; i < n; ++i) {
      // A NaN value fails this comparison and is not counted.
      if (w[i] > tol) ++count;
    }
  }
  return ReplaceArguments(ctx, 1, 1, PushRealScalar(ctx, count));
}

int Cond(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, "C") != 0) return kWrongTypeRetry;
  MatrixArg a;
  if (int rc = ReadMatrix(ctx, 0, &a); rc != 0) return kWrongTypeRetry;
  const int32_t m = a.rows;
  const int32_t n = a.cols;
  double result = 0;
  if (m > 0 && n > 0) {
    // A matrix wider than tall has at least n - m zero values among its n, so the ratio is
    // infinite without a decomposition.
    if (m < n) {
      result = kInf;
    } else {
      double* w = nullptr;
      if (int rc = ScratchSingularValues(ctx, a, &w); rc != 0) return rc;
      // A NaN smallest value is unequal to 0, so it takes the quotient and gives NaN, not +Inf.
      result = w[n - 1] != 0 ? w[0] / w[n - 1] : kInf;
    }
  }
  return ReplaceArguments(ctx, 1, 1, PushRealScalar(ctx, result));
}

// Forms the inverse from the first min(m, n) columns of U and V, using only the values above the
// tolerance. The result is pushed before the scratch is reserved, so the two do not overlap.
int Pinv(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, "$C[r") != 0) return kWrongTypeRetry;
  double tol = -1;
  if (int rc = ReadTolerance(ctx, &nargin, true, &tol); rc != 0) return rc;
  MatrixArg a;
  if (int rc = ReadMatrix(ctx, 0, &a); rc != 0) return kWrongTypeRetry;
  const int32_t m = a.rows;
  const int32_t n = a.cols;
  const bool complex = a.im != nullptr;
  const int32_t k = std::min(m, n);
  MatrixArg x;
  if (int rc = PushNewMatrix(ctx, n, m, &x.re, complex ? &x.im : nullptr); rc != 0) return rc;
  if (k > 0) {
    const int64_t uCells = static_cast<int64_t>(m) * k * (complex ? 2 : 1);
    const int64_t vCells = static_cast<int64_t>(n) * k * (complex ? 2 : 1);
    double* s = nullptr;
    // The scratch holds s, ur, ui, vr, vi and the work space in this order. A complex 3 x 2 matrix
    // has uCells 12 and vCells 8, so ur starts at 2, ui at 8, vr at 14, vi at 18 and the work at
    // 22.
    if (int rc = ReserveScratchDoubles(
            ctx, n + uCells + vCells + SvdFactorsWorkCells(m, n, complex, k), &s);
        rc != 0) {
      return rc;
    }
    double* ur = s + n;
    double* ui = complex ? ur + static_cast<int64_t>(m) * k : nullptr;
    double* vr = ur + uCells;
    double* vi = complex ? vr + static_cast<int64_t>(n) * k : nullptr;
    KernelAbortCheck abort{.ctx = ctx};
    // No completion is asked for: columns of negligible singular values are left out of the
    // product unless the caller's tolerance lets them in.
    if (!SvdFactors(a.re, a.im, m, n, k, k, false, s, ur, ui, vr, vi, vr + vCells, &abort)) {
      return abort.halted ? kHalted : kNoConvergence;
    }
    if (!(tol >= 0)) tol = std::max(m, n) * s[0] * kPinvTolerance;
    // The values are decreasing, so those kept form a prefix of length r. Each of them exceeds a
    // tolerance that is at least 0, which keeps the divisions below away from zero. With r = 0 the
    // sums are empty and X is zero.
    int32_t r = 0;
    while (r < k && s[r] > tol) ++r;
    // X = (V_r S_r^-1) U_r^H: V's columns scaled, then rows against rows.
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t l = 0; l < r; ++l) {
        vr[static_cast<int64_t>(i) * k + l] /= s[l];
        if (complex) vi[static_cast<int64_t>(i) * k + l] /= s[l];
      }
    }
    for (int32_t i = 0; i < n; ++i) {
      // Row i of X: m sums of r terms.
      if (abort.Stop(2 * int64_t{m} * (r + 1) * (complex ? 4 : 1))) return kHalted;
      for (int32_t j = 0; j < m; ++j) {
        double sr = 0;
        double si = 0;
        for (int32_t l = 0; l < r; ++l) {
          const int64_t il = static_cast<int64_t>(i) * k + l;
          const int64_t jl = static_cast<int64_t>(j) * k + l;
          if (complex) {
            // w_il conj(u_jl)
            sr += vr[il] * ur[jl] + vi[il] * ui[jl];
            // With w = 1 + 2i and u = 3 + 4i the real part gains 1*3 + 2*4 = 11 and the imaginary
            // part 2*3 - 1*4 = 2, which is (1 + 2i)(3 - 4i).
            si += vi[il] * ur[jl] - vr[il] * ui[jl];
          } else {
            sr += vr[il] * ur[jl];
          }
        }
        x.re[static_cast<int64_t>(i) * m + j] = sr;
        if (complex) x.im[static_cast<int64_t>(i) * m + j] = si;
      }
    }
    // Singular values of a matrix holding NaN or Inf are NaN: no value
    // passed the tolerance, and the inverse is all NaN rather than zeros.
    if (std::isnan(s[0])) {
      const int64_t cells = static_cast<int64_t>(n) * m;
      for (int64_t c = 0; c < cells; ++c) x.re[c] = kNaN;
      if (complex) {
        for (int64_t c = 0; c < cells; ++c) x.im[c] = kNaN;
      }
    }
  }
  DropValues(ctx, 1, 1);
  return kOk;
}

namespace {

// orth (wantRange) or null: columns of the full U or V split at the rank.
int RangeOrNullSpace(EngineContext* ctx, int32_t nargin, bool wantRange) {
  if (CheckArgTypes(ctx, nargin, "$C*") != 0) return kWrongTypeRetry;
  double tol = -1;
  if (int rc = ReadTolerance(ctx, &nargin, false, &tol); rc != 0) return rc;
  MatrixArg a;
  if (int rc = ReadMatrix(ctx, 0, &a); rc != 0) return kWrongTypeRetry;
  const int32_t m = a.rows;
  const int32_t n = a.cols;
  const bool complex = a.im != nullptr;
  const int32_t planes = complex ? 2 : 1;
  const int64_t uCells = static_cast<int64_t>(m) * m * planes;
  const int64_t vCells = static_cast<int64_t>(n) * n * planes;
  // Room for the largest result below the decomposition, so that the
  // result pushed afterwards never reaches the factors it copies.
  const int64_t resultRoom = wantRange ? uCells : vCells;
  const int64_t svdCells = n + uCells + vCells + SvdFactorsWorkCells(m, n, complex, n);
  double* area = nullptr;
  if (int rc = ReserveScratchDoubles(ctx, resultRoom + svdCells, &area); rc != 0) return rc;
  double* s = area + resultRoom;
  // U and V are kept square, each with its imaginary plane directly after the real one. The work
  // space follows at f.vr + vCells, past both planes of V.
  FullSvd f{s, s + n, complex ? s + n + static_cast<int64_t>(m) * m : nullptr, s + n + uCells,
            complex ? s + n + uCells + static_cast<int64_t>(n) * n : nullptr};
  const int32_t k = std::min(m, n);
  int32_t r = 0;
  if (k > 0) {
    KernelAbortCheck abort{.ctx = ctx};
    // The completion matters because null copies the very columns whose singular values are
    // negligible, and these must be orthonormal too.
    if (!SvdFactors(a.re, a.im, m, n, m, n, true, f.s, f.ur, f.ui, f.vr, f.vi, f.vr + vCells,
                    &abort)) {
      return abort.halted ? kHalted : kNoConvergence;
    }
    // Only the exact -1 of ReadTolerance selects the default here, unlike the sign test in Rank
    // and Pinv.
    if (tol == -1) tol = std::max(m, n) * f.s[0] * kRankTolerance;
    while (r < k && f.s[r] > tol) ++r;
  }
  // For a 3 x 5 matrix of rank 2, orth gives columns 0 and 1 of U (3 x 2) and null gives columns 2
  // to 4 of V (5 x 3). The last two of those lie beyond min(m, n) and have no value to test.
  const int32_t rows = wantRange ? m : n;
  const int32_t first = wantRange ? 0 : r;
  const int32_t cols = wantRange ? r : n - r;
  MatrixArg out;
  if (int rc = PushNewMatrix(ctx, rows, cols, &out.re, complex ? &out.im : nullptr); rc != 0) {
    return rc;
  }
  if (rows > 0 && cols > 0) {
    // Both factors are square, so `rows` is also their row stride.
    CopyColumns(wantRange ? f.ur : f.vr, rows, rows, first, cols, out.re);
    if (complex) CopyColumns(wantRange ? f.ui : f.vi, rows, rows, first, cols, out.im);
  }
  DropValues(ctx, 1, 1);
  return kOk;
}

}  // namespace

// The left singular vectors above the tolerance, an orthonormal basis of the column space.
int Orth(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  return RangeOrNullSpace(ctx, nargin, true);
}

// The right singular vectors from the rank onward, an orthonormal basis of the null space.
int Null(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  return RangeOrNullSpace(ctx, nargin, false);
}

namespace {

// kGeneral is for vectors only; Norm refuses it for a matrix.
enum class NormKind { kOne, kTwo, kInfinity, kMinusInfinity, kFrobenius, kGeneral };

// The norm's second argument, taken off the stack: "fro" or "inf", or p
// (kinds of their own for 1, 2 and beyond +-kInfiniteP).
int ReadNormKind(EngineContext* ctx, NormKind* kind, double* p) {
  if (IsCharArg(ctx, 0)) {
    char* text = nullptr;
    int32_t length = 0;
    if (int rc = GetStringArg(ctx, 0, &text, &length); rc != 0) return rc;
    if (TextEquals(text, length, "fro", 3, false)) {
      *kind = NormKind::kFrobenius;
    } else if (TextEquals(text, length, "inf", 3, false)) {
      *kind = NormKind::kInfinity;
    } else {
      return kUnknownOpt;
    }
    DropValues(ctx, 0, 1);
    return 0;
  }
  // A NaN p fails every comparison below and becomes kGeneral. The value stays in *p for the kinds
  // with a name too, and VectorNorm relies on that for p = 1.
  if (int rc = PopRealScalar(ctx, p); rc != 0) return rc;
  *kind = *p == 1            ? NormKind::kOne
          : *p == 2          ? NormKind::kTwo
          : *p > kInfiniteP  ? NormKind::kInfinity
          : *p < -kInfiniteP ? NormKind::kMinusInfinity
                             : NormKind::kGeneral;
  return 0;
}

double ElementModulus(const MatrixArg& a, int64_t k) {
  return a.im != nullptr ? ScaledModulus(a.re[k], a.im[k]) : std::fabs(a.re[k]);
}

double ElementSquare(const MatrixArg& a, int64_t k) {
  return a.re[k] * a.re[k] + (a.im != nullptr ? a.im[k] * a.im[k] : 0);
}

// The norm of a vector's count elements.
double VectorNorm(const MatrixArg& a, int64_t count, NormKind kind, double p) {
  double result = kNaN;
  switch (kind) {
    case NormKind::kInfinity:
    case NormKind::kMinusInfinity: {
      // The count is at least 1, because Norm handles empty arrays before calling, so element 0
      // exists.
      result = ElementModulus(a, 0);
      for (int64_t k = 1; k < count; ++k) {
        const double x = ElementModulus(a, k);
        result = kind == NormKind::kInfinity ? std::max(result, x) : std::min(result, x);
      }
      break;
    }
    // For a vector the 2-norm and the Frobenius norm are the same sum, so no decomposition is
    // needed.
    case NormKind::kTwo:
    case NormKind::kFrobenius: {
      double sum = 0;
      for (int64_t k = 0; k < count; ++k) sum += ElementSquare(a, k);
      result = std::sqrt(sum);
      break;
    }
    case NormKind::kOne:
    case NormKind::kGeneral: {
      double sum = 0;
      for (int64_t k = 0; k < count; ++k) {
        // A complex modulus to the power p is its square to the power p / 2, which saves a root
        // per element. For 3 + 4i and p = 3 this is 25^1.5 = 125 = 5^3.
        sum += a.im != nullptr ? std::pow(ElementSquare(a, k), p / 2)
                               : std::pow(std::fabs(a.re[k]), p);
      }
      result = std::pow(sum, 1 / p);
      break;
    }
  }
  return result;
}

}  // namespace

// Takes the kind off the stack first, which leaves A on top, then separates vectors from matrices
// because the same p means different norms for them. An empty A keeps the initial NaN.
int Norm(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, nullptr) != 0) return kWrongTypeRetry;
  NormKind kind = NormKind::kTwo;
  double p = 2;
  if (nargin >= 2) {
    if (int rc = ReadNormKind(ctx, &kind, &p); rc != 0) return rc;
  }
  MatrixArg a;
  if (int rc = ReadMatrix(ctx, 0, &a); rc != 0) return rc;
  const int32_t m = a.rows;
  const int32_t n = a.cols;
  const int64_t count = static_cast<int64_t>(m) * n;
  double result = kNaN;
  if (m > 0 && n > 0) {
    if (m == 1 || n == 1) {
      result = VectorNorm(a, count, kind, p);
    } else {
      switch (kind) {
        // The largest column sum of moduli. For rows (1, -2) and (3, 4) the column sums are 4 and
        // 6, so the result is 6.
        case NormKind::kOne: {
          result = 0;
          for (int32_t j = 0; j < n; ++j) {
            double sum = 0;
            for (int32_t i = 0; i < m; ++i) {
              sum += ElementModulus(a, static_cast<int64_t>(i) * n + j);
            }
            result = std::max(result, sum);
          }
          break;
        }
        case NormKind::kInfinity:
        case NormKind::kMinusInfinity: {
          result = 0;
          // Sums run along rows here; rows (1, -2) and (3, 4) have the sums 3 and 7.
          for (int32_t i = 0; i < m; ++i) {
            double sum = 0;
            for (int32_t j = 0; j < n; ++j) {
              sum += ElementModulus(a, static_cast<int64_t>(i) * n + j);
            }
            result = std::max(result, sum);
          }
          break;
        }
        case NormKind::kFrobenius: {
          double sum = 0;
          for (int64_t k = 0; k < count; ++k) sum += ElementSquare(a, k);
          result = std::sqrt(sum);
          break;
        }
        case NormKind::kTwo: {
          double* w = nullptr;
          // A real A is destroyed by this call, which is harmless because nothing reads it
          // afterwards. The values are decreasing, so the first is the norm.
          if (int rc = ScratchSingularValues(ctx, a, &w); rc != 0) return rc;
          result = w[0];
          break;
        }
        case NormKind::kGeneral:
          return kUnknownOpt;
      }
    }
  }
  return ReplaceArguments(ctx, 1, 1, PushRealScalar(ctx, result));
}

}  // namespace qel
