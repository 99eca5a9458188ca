// State space, transfer functions and zero-pole-gain descriptions.
#include "plot/model_conversions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/interp/abort_polling.h"
#include "engine/interp/errors.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/linalg/poly_roots.h"
#include "lib/linalg/scratch_space.h"
#include "plot/control_args.h"
#include "render/checked_int.h"

namespace qel {
namespace {

// Converts single-input descriptions of linear systems: state space to numerator and denominator
// polynomials, and either polynomials or zeros, poles and gain back to state space. Each built-in
// checks its arguments, pushes result matrices, reserves scratch, lets a numeric routine fill
// both, and then finishes or abandons the results. The zero-pole routine builds its model from
// first- and second-order sections, each passed through the same canonical form that serves
// transfer functions. Matrices are stored row by row, and polynomial coefficients run from the
// highest power down.
constexpr char kUnpairedMessage[] = "Zeros or poles don't make polynomials with real coefficients";

// det(sI - M) of the n x n matrix in `copy` (destroyed) into c (n + 1).
void CharacteristicPolynomial(double* copy, int32_t n, double* c, double* scratch,
                              KernelAbortCheck* abort) {
  // An empty matrix has the constant polynomial 1, so a system without states gets the denominator
  // 1.
  if (n == 0) {
    c[0] = 1;
    return;
  }
  // A failed eigenvalue iteration leaves NaN in c, which the results show.
  static_cast<void>(CharPolyReal(copy, n, c, scratch, nullptr, abort));
}

// An empty range counts as all zero; a NaN entry does not, since it compares unequal to zero.
bool IsAllZero(const double* v, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    if (v[i] != 0) return false;
  }
  return true;
}

// A list of complex values from which entries are taken out in order.
struct ValueList {
  double* re;
  double* im;
  // Entries still in the list; removal shrinks this and leaves the storage in place.
  int32_t count;
};

// Later entries move down one place, so the order is kept; TakeLastReal depends on it to take
// values from the end.
void RemoveAt(ValueList* list, int32_t at) {
  for (int32_t i = at + 1; i < list->count; ++i) {
    list->re[i - 1] = list->re[i];
    list->im[i - 1] = list->im[i];
  }
  --list->count;
}

// kNone means every value left is real, which is what allows TakeLastReal to ignore imaginary
// parts; kUnpaired means no real polynomial has these roots.
enum class PairSearch { kNone, kFound, kUnpaired };

// The first value with a non-zero imaginary part and the first later one
// with the same real part and the opposite imaginary part (exactly); the
// pair is removed and gives the monic quadratic [1, -2 Re, |v|^2].
PairSearch TakeConjugatePair(ValueList* list, double* section) {
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->im[i] == 0) continue;
    for (int32_t j = i + 1; j < list->count; ++j) {
      if (list->re[j] == list->re[i] && list->im[j] == -list->im[i]) {
        section[0] = 1;
        section[1] = -2 * list->re[i];
        // For the pair -1 + 2i and -1 - 2i the section is [1, 2, 5], that is s^2 + 2s + 5.
        section[2] = list->re[i] * list->re[i] + list->im[i] * list->im[i];
        // The later entry goes first: removing i before j would shift the partner to j - 1.
        RemoveAt(list, j);
        RemoveAt(list, i);
        return PairSearch::kFound;
      }
    }
    // Only the first complex value is tried, because one value without a partner already rules out
    // real coefficients.
    return PairSearch::kUnpaired;
  }
  return PairSearch::kNone;
}

// The monic section of the last one or two (real) values of the list.
int32_t TakeLastReal(ValueList* list, bool two, double* section) {
  // The list must hold at least one value, or two when `two` is set. Values 3 and 4 taken together
  // give [1, -7, 12].
  const int32_t last = list->count - 1;
  section[0] = 1;
  if (two) {
    const double v1 = list->re[last - 1];
    const double v2 = list->re[last];
    section[1] = -(v1 + v2);
    section[2] = v1 * v2;
    list->count -= 2;
    return 2;
  }
  section[1] = -list->re[last];
  list->count -= 1;
  return 1;
}

}  // namespace

// For each output i the numerator comes from the identity c adj(sI - A) b = det(sI - A + b c) -
// det(sI - A), so one more characteristic polynomial per output is enough. With A = -2, b = 3, c =
// 1 the denominator is [1, 2], the changed matrix is -5 with polynomial [1, 5], and the difference
// is 3, giving 3 / (s + 2).
void StateSpaceToTransferFunction(const StateSpaceModel& model, int32_t input, double* work,
                                  double* num, double* den, KernelAbortCheck* abort) {
  const double* a = model.a;
  const double* b = model.b;
  const double* c = model.c;
  const double* d = model.d;
  const int32_t n = model.nx, nu = model.nu, ny = model.ny;
  const int64_t nn = int64_t{n} * n;
  // work is split into the n x n copy, 4n + 1 doubles of scratch and the n + 1 coefficients of v.
  double* copy = work;
  double* scratch = copy + nn;
  double* v = scratch + 4 * int64_t{n} + 1;
  std::memcpy(copy, a, sizeof(double) * static_cast<size_t>(nn));
  CharacteristicPolynomial(copy, n, den, scratch, abort);
  if (num == nullptr) return;
  for (int32_t i = 0; i < ny; ++i) {
    // After an abort the remaining rows stay unwritten, so the caller must test abort->halted
    // before using num.
    if (abort != nullptr && abort->halted) return;
    const double* ci = c + int64_t{i} * n;
    for (int32_t r = 0; r < n; ++r) {
      const double br = b[int64_t{r} * nu + input];
      for (int32_t k = 0; k < n; ++k) {
        // The copy is rebuilt from A for each output because the polynomial routine destroys it.
        copy[int64_t{r} * n + k] = a[int64_t{r} * n + k] - br * ci[k];
      }
    }
    CharacteristicPolynomial(copy, n, v, scratch, abort);
    if (d != nullptr) {
      double* row = num + int64_t{i} * (n + 1);
      const double di = d[int64_t{i} * nu + input];
      // Adding d times the denominator to v - den gives (d - 1) den + v. With d = 2 in the example
      // above: [1, 2] + [1, 5] = [2, 7].
      for (int32_t j = 0; j <= n; ++j) row[j] = (di - 1) * den[j] + v[j];
    } else {
      double* row = num + int64_t{i} * n;
      // Without D both polynomials are monic and the leading terms cancel, so rows have n entries
      // instead of n + 1. The caller's matrix width must match this choice.
      for (int32_t j = 0; j < n; ++j) row[j] = v[j + 1] - den[j + 1];
    }
  }
}

// Controllable canonical form of `rows` numerators of degree m over one denominator of degree n,
// with m <= n and den[0] non-zero. The negated, normalised denominator fills A's first row, ones
// below the diagonal shift the states, and b feeds the first state. b, c and d may be null and are
// then skipped.
void CanonicalStateSpace(const double* num, int32_t m, int32_t rows, const double* den,
                         int32_t n, double* a, double* b, double* c, double* d) {
  const double d0 = den[0];
  std::fill(a, a + int64_t{n} * n, 0.0);
  for (int32_t j = 0; j < n; ++j) a[j] = -den[j + 1] / d0;
  for (int32_t r = 1; r < n; ++r) a[int64_t{r} * n + r - 1] = 1;
  if (b != nullptr) {
    for (int32_t r = 0; r < n; ++r) b[r] = r == 0 ? 1 : 0;
  }
  for (int32_t i = 0; i < rows; ++i) {
    const double* ni = num + int64_t{i} * (m + 1);
    double* ci = c != nullptr ? c + int64_t{i} * n : nullptr;
    if (m == n) {
      if (d != nullptr) d[i] = ni[0] / d0;
      if (ci != nullptr) {
        // At equal degrees the constant part goes to d and c gets the remainder of the division.
        // For [2, 7] over [1, 2]: d = 2 and c = 7 - 2 * 2 = 3.
        for (int32_t j = 0; j < n; ++j) ci[j] = ni[j + 1] / d0 - ni[0] * den[j + 1] / (d0 * d0);
      }
      continue;
    }
    if (d != nullptr) d[i] = 0;
    if (ci != nullptr) {
      // A shorter numerator is aligned with the low powers: n = 3 and m = 1 give c = [0, ni[0] /
      // d0, ni[1] / d0].
      const int32_t zeros = n - m - 1;
      for (int32_t j = 0; j < n; ++j) ci[j] = j < zeros ? 0 : ni[j - zeros] / d0;
    }
  }
}

// Needs nz <= np and 2 (nz + np) doubles of work. Returns false when a complex value has no exact
// conjugate, with the outputs then only partly written. For zero -1, poles -2 and -3 and k = 5 it
// gives A = [-3, 1; 0, -2], b = [0; 1], c = [-10, 5], d = 0.
bool ZeroPoleToStateSpace(const double* zr, const double* zi, int32_t nz, const double* pr,
                          const double* pi, int32_t np, double k, double* a, double* b,
                          double* c, double* d, double* work) {
  ValueList zeros{work, work + nz, nz};
  ValueList poles{work + 2 * int64_t{nz}, work + 2 * int64_t{nz} + np, np};
  for (int32_t i = 0; i < nz; ++i) {
    zeros.re[i] = zr[i];
    zeros.im[i] = zi != nullptr ? zi[i] : 0;
  }
  for (int32_t i = 0; i < np; ++i) {
    poles.re[i] = pr[i];
    poles.im[i] = pi != nullptr ? pi[i] : 0;
  }
  // The blocks below the diagonal sections are not written later, so they must start as zero.
  std::fill(a, a + int64_t{np} * np, 0.0);
  // The feedthrough of the sections joined so far; with no section yet it is the gain alone.
  double dd = k;
  int32_t states = 0;
  while (poles.count > 0) {
    double denSection[3] = {1, 0, 0};
    double numSection[3] = {1, 0, 0};
    int32_t order = 0;
    const PairSearch complexPole = TakeConjugatePair(&poles, denSection);
    if (complexPole == PairSearch::kUnpaired) return false;
    if (complexPole == PairSearch::kFound) order = 2;
    int32_t numOrder = 0;
    if (zeros.count > 0) {
      const PairSearch complexZero = TakeConjugatePair(&zeros, numSection);
      if (complexZero == PairSearch::kUnpaired) return false;
      if (complexZero == PairSearch::kFound) {
        numOrder = 2;
      } else {
        // Two real zeros go together only against a complex pole pair; otherwise one is taken, to
        // match a single real pole.
        numOrder = TakeLastReal(&zeros, order == 2 && zeros.count >= 2, numSection);
      }
    }
    // A complex zero pair needs two real poles, and they exist because the zeros left never
    // outnumber the poles left. The numerator order therefore stays within the section order.
    if (order == 0) order = TakeLastReal(&poles, numOrder == 2 && poles.count >= 2, denSection);
    // The section's canonical form, put on the input side of the model.
    double as[4];
    double bs[2];
    double cs[2];
    double ds = 0;
    CanonicalStateSpace(numSection, numOrder, 1, denSection, order, as, bs, cs, &ds);
    for (int32_t r = 0; r < states; ++r) {
      // The section's output cs x + ds u becomes the input of the earlier states. The coupling
      // needs the old b[r], so it is written before b[r] is scaled by ds.
      for (int32_t j = 0; j < order; ++j) a[int64_t{r} * np + states + j] = b[r] * cs[j];
      b[r] *= ds;
    }
    for (int32_t r = 0; r < order; ++r) {
      for (int32_t j = 0; j < order; ++j) {
        a[int64_t{states + r} * np + states + j] = as[r * order + j];
      }
      b[states + r] = bs[r];
      // The section reaches the output through the earlier feedthrough, so dd is multiplied by
      // this section's ds only afterwards.
      c[states + r] = dd * cs[r];
    }
    dd *= ds;
    states += order;
  }
  d[0] = dd;
  return true;
}

int Ss2tf(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, nullptr) != kOk) return kWrongTypeRetry;
  // Depths count from the top of the stack, so an optional fifth argument, the input number,
  // pushes the four matrices one deeper.
  const int32_t base = nargin - 4;
  // An empty D is a zero one: nu and ny come from B and C.
  StateSpaceModel s;
  if (int rc = ReadStateSpaceModel(ctx, {base + 3, base + 2, base + 1, base}, true, &s);
      rc != kOk) {
    return rc;
  }
  int32_t input = 0;
  if (nargin == 5) {
    double iu = 0;
    if (int rc = GetRealScalarArg(ctx, 0, &iu); rc != kOk) return rc;
    // The range test is written negated so that NaN fails it too; after it the conversion to an
    // integer cannot overflow.
    if (!(iu >= 1 && iu <= s.nu) || iu != std::floor(iu)) return kIndexOutOfRange;
    input = TruncateToInt32(iu) - 1;
  } else if (s.nu != 1) {
    return kTooFewArgin;
  }
  const int32_t n = s.nx;
  // A D whose entries are all zero counts as none.
  const bool withD = s.d != nullptr && !IsAllZero(s.d, int64_t{s.ny} * s.nu);
  // Without D the leading coefficient is dropped, but a system without states still gets one
  // column.
  const int32_t width = withD ? n + 1 : std::max(n, 1);
  PushedResults out;
  double* den = nullptr;
  double* num = nullptr;
  if (int rc = PushResultMatrix(ctx, &out, 1, n + 1, &den); rc != kOk) return rc;
  const bool wantNum = nargout >= 2;
  if (wantNum) {
    if (int rc = PushResultMatrix(ctx, &out, s.ny, width, &num); rc != kOk) {
      return AbandonResults(ctx, out, rc);
    }
  }
  double* work = nullptr;
  if (int rc = ReserveScratchDoubles(ctx, StateSpaceToTransferFunctionWorkCells(n), &work);
      rc != kOk) {
    return AbandonResults(ctx, out, rc);
  }
  // With no states and no D the conversion writes no numerator entries, so the single column is
  // cleared here.
  if (wantNum && !withD && n == 0) std::fill(num, num + s.ny, 0.0);
  StateSpaceModel model = s;
  // A null D selects the n-column rows that `width` was computed for.
  if (!withD) model.d = nullptr;
  KernelAbortCheck abort{.ctx = ctx};
  StateSpaceToTransferFunction(model, input, work, wantNum ? num : nullptr, den, &abort);
  if (abort.halted) return AbandonResults(ctx, out, kHalted);
  if (wantNum) {
    // Leading columns that are zero in every row go (one column stays).
    int32_t lead = 0;
    // For a double integrator, 1 / s^2, the row [0, 1] shrinks to [1]. Only exact zeros count.
    while (lead + 1 < width) {
      bool zero = true;
      for (int32_t i = 0; i < s.ny && zero; ++i) zero = num[int64_t{i} * width + lead] == 0;
      if (!zero) break;
      ++lead;
    }
    if (lead > 0) {
      double* narrow = nullptr;
      if (int rc = PushNewMatrix(ctx, s.ny, width - lead, &narrow, nullptr); rc != kOk) {
        return AbandonResults(ctx, out, rc);
      }
      for (int32_t i = 0; i < s.ny; ++i) {
        std::memcpy(narrow + int64_t{i} * (width - lead), num + int64_t{i} * width + lead,
                    sizeof(double) * static_cast<size_t>(width - lead));
      }
      // The narrow matrix lies on top of the wide one, which is removed from beneath it, so the
      // number of results is unchanged.
      DropValues(ctx, 1, 1);
    }
  }
  return FinishResults(ctx, out, nargin);
}

int Tf2ss(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, nullptr) != kOk) return kWrongTypeRetry;
  MatrixArg numArg;
  MatrixArg denArg;
  if (int rc = ReadRealMatrix(ctx, 1, &numArg); rc != kOk) return rc;
  if (int rc = ReadRealMatrix(ctx, 0, &denArg); rc != kOk) return rc;
  if (denArg.rows != 1) return kNonRowVector;
  const int32_t outputs = std::min(ResultCount(nargout), 4);
  PushedResults out;
  if (numArg.rows == 0) {
    for (int32_t i = 0; i < outputs; ++i) {
      if (int rc = PushEmptyMatrix(ctx); rc != kOk) return AbandonResults(ctx, out, rc);
      // These pushes bypass PushResultMatrix, so they are counted by hand for the clean-up on
      // failure.
      ++out.count;
    }
    return FinishResults(ctx, out, nargin);
  }
  TransferFunctionRows tf;
  if (int rc = NormaliseTransferFunction(numArg, denArg, &tf); rc != kOk) return rc;
  const int32_t n = tf.n;
  const int32_t ny = tf.numRows;
  // The rows used, packed: the numerator may have skipped leading columns.
  double* results[4] = {nullptr, nullptr, nullptr, nullptr};
  const int32_t rowsOf[4] = {n, n, ny, ny};
  const int32_t colsOf[4] = {n, 1, n, 1};
  // Pushed from last to first, which leaves A on top of the stack.
  for (int32_t i = outputs - 1; i >= 0; --i) {
    if (int rc = PushResultMatrix(ctx, &out, rowsOf[i], colsOf[i], &results[i]); rc != kOk) {
      return AbandonResults(ctx, out, rc);
    }
  }
  // Scratch: the numerator rows packed, then room for the outputs not
  // requested.
  double* work = nullptr;
  // With ny = 1, n = 2 and m = 1 the packed row takes 2 cells and A, b, c, d start at 2, 6, 8 and
  // 10, for 11 in all.
  const int64_t packed = int64_t{ny} * (tf.m + 1);
  int64_t spare[4];
  int64_t cells = packed;
  for (int32_t i = 0; i < 4; ++i) {
    spare[i] = cells;
    cells += int64_t{rowsOf[i]} * colsOf[i];
  }
  if (int rc = ReserveScratchDoubles(ctx, cells, &work); rc != kOk) {
    return AbandonResults(ctx, out, rc);
  }
  double* numRows = work;
  for (int32_t i = 0; i < ny; ++i) {
    for (int32_t j = 0; j <= tf.m; ++j) {
      // CanonicalStateSpace steps m + 1 entries per row, while the source rows are numStride
      // apart.
      numRows[int64_t{i} * (tf.m + 1) + j] = tf.num[int64_t{i} * tf.numStride + j];
    }
  }
  for (int32_t i = 0; i < 4; ++i) {
    if (results[i] == nullptr) results[i] = work + spare[i];
  }
  double* a = results[0];
  double* b = results[1];
  double* c = results[2];
  double* d = results[3];
  if (tf.m < 0) {
    // No numerator coefficients: the zero system.
    CanonicalStateSpace(nullptr, -1, 0, tf.den, n, a, b, nullptr, nullptr);
    std::fill(c, c + int64_t{ny} * n, 0.0);
    std::fill(d, d + ny, 0.0);
  } else {
    CanonicalStateSpace(numRows, tf.m, ny, tf.den, n, a, b, c, d);
  }
  return FinishResults(ctx, out, nargin);
}

int Zp2ss(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, "AAr") != kOk) return kWrongTypeRetry;
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t nz = 0;
  int32_t np = 0;
  double* zr = nullptr;
  double* zi = nullptr;
  double* pr = nullptr;
  double* pi = nullptr;
  double k = 0;
  if (int rc = GetDoubleArray(ctx, 2, &ndims, dims, &nz, &zr, &zi); rc != kOk) return rc;
  if (int rc = GetDoubleArray(ctx, 1, &ndims, dims, &np, &pr, &pi); rc != kOk) return rc;
  if (int rc = GetRealScalarArg(ctx, 0, &k); rc != kOk) return rc;
  // More zeros than poles has no state-space form, and the pairing of sections relies on this
  // limit.
  if (nz > np) return kIncompSize;
  const int32_t outputs = std::min(ResultCount(nargout), 4);
  PushedResults out;
  double* results[4] = {nullptr, nullptr, nullptr, nullptr};
  const int32_t rowsOf[4] = {np, np, 1, 1};
  const int32_t colsOf[4] = {np, 1, np, 1};
  for (int32_t i = outputs - 1; i >= 0; --i) {
    if (int rc = PushResultMatrix(ctx, &out, rowsOf[i], colsOf[i], &results[i]); rc != kOk) {
      return AbandonResults(ctx, out, rc);
    }
  }
  // Scratch: the zero and pole lists, then room for the outputs not
  // requested.
  double* work = nullptr;
  int64_t spare[4];
  int64_t cells = 2 * (int64_t{nz} + np);
  for (int32_t i = 0; i < 4; ++i) {
    spare[i] = cells;
    cells += int64_t{rowsOf[i]} * colsOf[i];
  }
  if (int rc = ReserveScratchDoubles(ctx, cells, &work); rc != kOk) {
    return AbandonResults(ctx, out, rc);
  }
  for (int32_t i = 0; i < 4; ++i) {
    // ZeroPoleToStateSpace writes all four outputs without null tests, so those not requested go
    // to scratch.
    if (results[i] == nullptr) results[i] = work + spare[i];
  }
  // Pairing can fail after the results were pushed, so they are abandoned along with the error.
  if (!ZeroPoleToStateSpace(zr, zi, nz, pr, pi, np, k, results[0], results[1], results[2],
                            results[3], work)) {
    return AbandonResults(ctx, out,
                          RaiseErrorById(ctx, "QEL:badArg", -1, kUnpairedMessage, -1));
  }
  return FinishResults(ctx, out, nargin);
}

}  // namespace qel
