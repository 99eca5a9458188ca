// Two-phase revised simplex with an explicit basis inverse, Dantzig pricing
// and a perturbation of b against cycling; bounds are reduced to the
// standard form by shifts, reflections and extra rows.
#include "lib/linalg/bounded_lp.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/interp/abort_polling.h"

namespace qel {
namespace {

// An artificial variable still basic after phase 1 must be this close to 0
// (ten ulps of 1), else the constraints have no common point.
constexpr double kArtificialTolerance = 2.220446e-15;
// Iterations per constraint row in each phase.
constexpr int64_t kIterationsPerRow = 100;
// Scale of the perturbation of b once steps keep being degenerate.
constexpr double kPerturbation = 1e-7 / 4294967296.0;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

enum StepResult : int {
  kStepNormal = 0,
  kStepOptimal = 1,
  kStepDegenerate = 2,
  kStepUnbounded = 3,
};

// The state of one run of the core. Variables: 0 .. n-1 structural, n ..
// n+m-1 the slack of each row, n+m .. n+m+e-1 the artificials of phase 1.
struct Simplex {
  double* a;
  double* b;
  const double* c;
  const uint8_t* freeFlags;
  int32_t m;
  int32_t n;
  double* binv;        // m x m basis inverse
  double* column;      // m doubles
  int32_t* basic;      // m: the basic variable of each row
  int32_t* nonbasic;   // n + e
  int32_t* rowSign;    // m + e: slack r: r, or ~r for a negated row; artificial k: its row
  int32_t nonbasicCount;
  int32_t artificials;
  bool phase1;
};

bool IsArtificial(const Simplex& s, int32_t v) { return v >= s.n + s.m; }
bool IsFree(const Simplex& s, int32_t v) {
  return v < s.n && s.freeFlags != nullptr && s.freeFlags[v] != 0;
}

double CostOf(const Simplex& s, int32_t v) {
  if (s.phase1) return IsArtificial(s, v) ? -1.0 : 0.0;
  return v < s.n ? s.c[v] : 0.0;
}

// The constraint row of a slack or artificial variable and its coefficient.
int32_t UnitRow(const Simplex& s, int32_t v, double* sign) {
  if (v < s.n + s.m) {
    const int32_t code = s.rowSign[v - s.n];
    *sign = code < 0 ? -1.0 : 1.0;
    return code < 0 ? ~code : code;
  }
  *sign = 1.0;
  return s.rowSign[s.m + (v - s.n - s.m)];
}

// y . a_v for a row vector y.
double DotColumn(const Simplex& s, const double* y, int32_t v) {
  if (v < s.n) {
    double sum = 0;
    for (int32_t k = 0; k < s.m; ++k) sum += y[k] * s.a[static_cast<int64_t>(k) * s.n + v];
    return sum;
  }
  double sign = 1;
  const int32_t r = UnitRow(s, v, &sign);
  return sign * y[r];
}

// column = B^-1 a_v.
void TransformedColumn(const Simplex& s, int32_t v) {
  const int32_t m = s.m;
  if (v < s.n) {
    for (int32_t i = 0; i < m; ++i) {
      const double* bi = s.binv + static_cast<int64_t>(i) * m;
      double sum = 0;
      for (int32_t k = 0; k < m; ++k) sum += bi[k] * s.a[static_cast<int64_t>(k) * s.n + v];
      s.column[i] = sum;
    }
    return;
  }
  double sign = 1;
  const int32_t r = UnitRow(s, v, &sign);
  for (int32_t i = 0; i < m; ++i) s.column[i] = sign * s.binv[static_cast<int64_t>(i) * m + r];
}

// (B^-1 b)_r, the value of row r's basic variable.
double BasicValue(const Simplex& s, int32_t r) {
  const double* br = s.binv + static_cast<int64_t>(r) * s.m;
  double sum = 0;
  for (int32_t k = 0; k < s.m; ++k) sum += br[k] * s.b[k];
  return sum;
}

// Exchanges the basic variable of row p with non-basic entry q; the column
// holds B^-1 a_q.
void SimplexPivot(Simplex& s, int32_t p, int32_t q) {
  const int32_t m = s.m;
  const int32_t entering = s.nonbasic[q];
  s.nonbasic[q] = s.basic[p];
  s.basic[p] = entering;
  const double wp = s.column[p];
  const double f = -1 / wp;
  for (int32_t i = 0; i < m; ++i) s.column[i] *= f;
  s.column[p] = 1 / wp;
  double* bp = s.binv + static_cast<int64_t>(p) * m;
  for (int32_t i = 0; i < m; ++i) {
    if (i == p || s.column[i] == 0) continue;
    double* bi = s.binv + static_cast<int64_t>(i) * m;
    const double wi = s.column[i];
    for (int32_t k = 0; k < m; ++k) bi[k] += wi * bp[k];
  }
  for (int32_t k = 0; k < m; ++k) bp[k] *= s.column[p];
}

// One pricing, ratio test and pivot.
StepResult SimplexIteration(Simplex& s) {
  const int32_t m = s.m;
  // y = c_B B^-1 in the work column, for the reduced costs.
  double* y = s.column;
  for (int32_t k = 0; k < m; ++k) y[k] = 0;
  for (int32_t i = 0; i < m; ++i) {
    const double cb = CostOf(s, s.basic[i]);
    if (cb == 0) continue;
    const double* bi = s.binv + static_cast<int64_t>(i) * m;
    for (int32_t k = 0; k < m; ++k) y[k] += cb * bi[k];
  }
  double best = 0;
  int32_t q = -1;
  bool down = false;
  for (int32_t idx = 0; idx < s.nonbasicCount; ++idx) {
    const int32_t v = s.nonbasic[idx];
    const double d = CostOf(s, v) - DotColumn(s, y, v);
    if (d > best) {
      best = d;
      q = idx;
      down = false;
    } else if (IsFree(s, v) && -d > best) {
      best = -d;
      q = idx;
      down = true;
    }
  }
  if (q < 0) return kStepOptimal;
  TransformedColumn(s, s.nonbasic[q]);
  int32_t p = -1;
  double ratio = 0;
  for (int32_t r = 0; r < m; ++r) {
    if (IsFree(s, s.basic[r])) continue;
    const double w = s.column[r];
    if (down ? !(w < 0) : !(w > 0)) continue;
    const double t = BasicValue(s, r) / w;
    if (p < 0 || (down ? t > ratio : t < ratio)) {
      p = r;
      ratio = t;
    }
  }
  if (p < 0) return kStepUnbounded;
  SimplexPivot(s, p, q);
  return ratio > 0 && !down ? kStepNormal : kStepDegenerate;
}

// Runs iterations until optimal or unbounded; false at the limit and when
// `abort` (may be null) says stop. k counts the iterations of the whole run
// (the perturbation depends on it).
bool RunPhase(Simplex& s, int64_t limit, int64_t* k, StepResult* result,
              KernelAbortCheck* abort) {
  int64_t degenerate = 0;
  // An iteration prices every nonbasic column and updates the basis inverse.
  const int64_t iterationSteps = 2 * int64_t{s.m} * (int64_t{s.n} + 2 * s.m);
  for (int64_t it = 0; it < limit; ++it, ++*k) {
    if (KernelStopped(abort, iterationSteps)) return false;
    const StepResult step = SimplexIteration(s);
    if (step == kStepOptimal || step == kStepUnbounded) {
      *result = step;
      return true;
    }
    if (step == kStepNormal) {
      degenerate = 0;
      continue;
    }
    if (++degenerate > static_cast<int64_t>(s.n) + s.m) {
      for (int32_t i = 0; i < s.m; ++i) {
        const uint32_t u = static_cast<uint32_t>(static_cast<uint64_t>(i) + static_cast<uint64_t>(*k)) *
                               1664525u + 1013904223u;
        s.b[i] += static_cast<double>(std::bit_cast<int32_t>(u)) * kPerturbation;
      }
      degenerate = 0;
    }
  }
  return false;
}

void FillAll(double* x, int32_t n, double value) {
  for (int32_t j = 0; j < n; ++j) x[j] = value;
}

}  // namespace

int64_t BoundedLinearProgramScratchCells(int32_t p, int32_t n) {
  const int64_t e = static_cast<int64_t>(p) + n;
  return p + n * (e + 3) + n / 4 + e * (e + 1) + (5 * e + n) / 2 + 2;
}

bool RevisedSimplex(double* a, double* b, const double* c, const uint8_t* freeFlags, int32_t m,
                    int32_t n, double* x, double* state, KernelAbortCheck* abort) {
  Simplex s{};
  s.a = a;
  s.b = b;
  s.c = c;
  s.freeFlags = freeFlags;
  s.m = m;
  s.n = n;
  s.binv = state;
  s.column = state + static_cast<int64_t>(m) * m;
  s.basic = reinterpret_cast<int32_t*>(s.column + m);
  s.nonbasic = s.basic + m;
  s.rowSign = s.nonbasic + n + m;
  std::memset(s.binv, 0, sizeof(double) * static_cast<size_t>(m) * static_cast<size_t>(m));
  for (int32_t i = 0; i < m; ++i) s.binv[static_cast<int64_t>(i) * m + i] = 1;
  for (int32_t j = 0; j < n; ++j) s.nonbasic[j] = j;
  s.nonbasicCount = n;
  for (int32_t r = 0; r < m; ++r) {
    if (b[r] < 0) {
      double* row = a + static_cast<int64_t>(r) * n;
      for (int32_t j = 0; j < n; ++j) row[j] = -row[j];
      b[r] = -b[r];
      s.rowSign[r] = ~r;
      s.nonbasic[s.nonbasicCount++] = n + r;
      s.rowSign[m + s.artificials] = r;
      s.basic[r] = n + m + s.artificials;
      ++s.artificials;
    } else {
      s.rowSign[r] = r;
      s.basic[r] = n + r;
    }
  }
  int64_t k = 0;
  StepResult result = kStepOptimal;
  if (s.artificials > 0) {
    s.phase1 = true;
    if (!RunPhase(s, kIterationsPerRow * m, &k, &result, abort)) return false;
    if (result == kStepUnbounded) {
      FillAll(x, n, kInf);
      return true;
    }
    for (int32_t r = 0; r < m; ++r) {
      if (!IsArtificial(s, s.basic[r])) continue;
      if (!(BasicValue(s, r) < kArtificialTolerance)) {
        FillAll(x, n, kNaN);
        return true;
      }
      // An artificial at zero leaves the basis for the first variable that
      // can take its row (a zero element there cannot be pivoted on); none
      // means the row is redundant and the artificial stays at zero.
      for (int32_t idx = 0; idx < s.nonbasicCount; ++idx) {
        if (IsArtificial(s, s.nonbasic[idx])) continue;
        TransformedColumn(s, s.nonbasic[idx]);
        if (s.column[r] != 0) {
          SimplexPivot(s, r, idx);
          break;
        }
      }
    }
    int32_t kept = 0;
    for (int32_t idx = 0; idx < s.nonbasicCount; ++idx) {
      if (!IsArtificial(s, s.nonbasic[idx])) s.nonbasic[kept++] = s.nonbasic[idx];
    }
    s.nonbasicCount = kept;
    s.phase1 = false;
  }
  if (!RunPhase(s, kIterationsPerRow * m + 1, &k, &result, abort)) return false;
  if (result == kStepUnbounded) {
    FillAll(x, n, kInf);
    return true;
  }
  FillAll(x, n, 0);
  for (int32_t r = 0; r < m; ++r) {
    if (s.basic[r] < n) x[s.basic[r]] = BasicValue(s, r);
  }
  return true;
}

bool SolveBoundedLinearProgram(const double* a, const double* b, const double* c, int32_t p,
                               int32_t n, const double* lb, int32_t lbCount, const double* ub,
                               int32_t ubCount, double* x, double* scratch,
                               KernelAbortCheck* abort) {
  const int64_t e = static_cast<int64_t>(p) + n;
  double* ac = scratch;
  double* bc = ac + e * n;
  double* cc = bc + e;
  double* shift = cc + n;
  double* state = shift + n;
  // The core's state for up to e rows: e^2 + e doubles and 4e + n integers.
  uint8_t* reflected =
      reinterpret_cast<uint8_t*>(state + e * e + e) + sizeof(int32_t) * static_cast<size_t>(4 * e + n);
  uint8_t* freeFlags = reflected + n;
  // Empty arrays may come as null pointers, which memcpy must not see.
  if (p > 0 && n > 0) {
    std::memcpy(ac, a, sizeof(double) * static_cast<size_t>(p) * static_cast<size_t>(n));
  }
  if (p > 0) std::memcpy(bc, b, sizeof(double) * static_cast<size_t>(p));
  if (n > 0) std::memcpy(cc, c, sizeof(double) * static_cast<size_t>(n));
  int32_t rows = p;
  for (int32_t j = 0; j < n; ++j) {
    const bool hasLower = j < lbCount && lb[j] != -kInf;
    const bool hasUpper = j < ubCount && ub[j] != kInf;
    reflected[j] = 0;
    freeFlags[j] = 0;
    shift[j] = 0;
    if (hasLower) {
      shift[j] = lb[j];
      for (int32_t r = 0; r < p; ++r) bc[r] -= ac[static_cast<int64_t>(r) * n + j] * lb[j];
      if (hasUpper) {
        double* row = ac + static_cast<int64_t>(rows) * n;
        for (int32_t t = 0; t < n; ++t) row[t] = t == j ? 1 : 0;
        bc[rows] = ub[j] - lb[j];
        ++rows;
      }
    } else if (hasUpper) {
      shift[j] = ub[j];
      reflected[j] = 1;
      for (int32_t r = 0; r < p; ++r) {
        double& arj = ac[static_cast<int64_t>(r) * n + j];
        bc[r] -= arj * ub[j];
        arj = -arj;
      }
      cc[j] = -cc[j];
    } else {
      freeFlags[j] = 1;
    }
  }
  if (!RevisedSimplex(ac, bc, cc, freeFlags, rows, n, x, state, abort)) return false;
  for (int32_t j = 0; j < n; ++j) x[j] = (reflected[j] != 0 ? -x[j] : x[j]) + shift[j];
  return true;
}

}  // namespace qel
