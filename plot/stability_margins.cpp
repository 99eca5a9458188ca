// Stability margins on the unit circle and the Schur-Cohn test.
#include "plot/stability_margins.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "engine/interp/abort_polling.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"
#include "lib/core/math_constants.h"
#include "lib/linalg/scratch_space.h"
#include "plot/control_args.h"
#include "plot/discretisation.h"
#include "plot/frequency_response.h"

namespace qel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kEps = 2.220446049250313e-16;  // 2^-52
// The sweep's step along the upper half of the unit circle: 200 steps.
constexpr double kStep = kPi / 200;
// Each crossing is located by 20 halvings of one step.
constexpr int kHalvings = 20;
// The largest denominator degree margins are computed for. The sweep's 200
// steps along the half circle tell apart the crossings of a loop of some
// hundreds of poles at most (beyond, several fall within one step), the
// Schur-Cohn recursion in doubles loses the roots' side of the circle long
// before, and both take time that grows with the square of the degree.
constexpr int32_t kMaxMarginDegree = 400;

struct Point {
  double re;
  double im;
};

Point LoopValue(const double* num, int32_t p, const double* den, int32_t q, double theta) {
  Point g;
  EvaluateTransferFunction(num, p, den, q, std::cos(theta), std::sin(theta), &g.re, &g.im);
  return g;
}

// The loop at z = -1 exactly (the cosine and sine of pi are not).
Point LoopValueAtMinusOne(const double* num, int32_t p, const double* den, int32_t q) {
  Point g;
  EvaluateTransferFunction(num, p, den, q, -1, 0, &g.re, &g.im);
  return g;
}

// Rules (A) and (B) for a real-axis crossing at x.
void UpdateGainMargins(double x, double tc, LoopMargins* m) {
  if (x < -1 / m->gm[1] && (x > -1 || m->gm[1] < 1)) {
    m->gm[1] = -1 / x;
    m->wgm[1] = tc;
  } else if (x > -1 / m->gm[0] && (m->gm[0] > 1 || x < 1)) {
    m->gm[0] = -1 / x;
    m->wgm[0] = tc;
  }
}

// Where between lo and hi the loop crosses the real axis: kHalvings
// halvings keep the end whose imaginary part has the sign of hi's
// (negative when `negative`).
double HalveToRealAxis(const double* num, int32_t p, const double* den, int32_t q, double lo,
                       double hi, bool negative) {
  for (int h = 0; h < kHalvings; ++h) {
    const double mid = (lo + hi) / 2;
    const Point gm = LoopValue(num, p, den, q, mid);
    if ((gm.im < 0) == negative) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return (lo + hi) / 2;
}

// Where between lo and hi the loop crosses the unit circle: as above, the
// end inside the circle when `inside`.
double HalveToUnitCircle(const double* num, int32_t p, const double* den, int32_t q, double lo,
                         double hi, bool inside) {
  for (int h = 0; h < kHalvings; ++h) {
    const double mid = (lo + hi) / 2;
    const Point gm = LoopValue(num, p, den, q, mid);
    if ((gm.re * gm.re + gm.im * gm.im < 1) == inside) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return (lo + hi) / 2;
}

double TidyGain(double g, bool lower, double den0) {
  if (std::isinf(g)) return lower ? -kInf : kInf;
  if (std::fabs(g) < kEps * den0 && std::fabs(g) < kEps) return 0;
  return g;
}

}  // namespace

bool IsSchurStable(double* a, int32_t n, KernelAbortCheck* abort) {
  int32_t lead = 0;
  while (lead <= n && a[lead] == 0) ++lead;
  if (lead > n) return true;
  a += lead;
  n -= lead;
  if (a[0] < 0) {
    for (int32_t i = 0; i <= n; ++i) a[i] = -a[i];
  }
  while (n > 0) {
    if (KernelStopped(abort, 4 * int64_t{n})) return false;
    const double k = a[n] / a[0];
    int32_t i = 0;
    for (; i < n - i; ++i) {
      const double low = a[i];
      const double high = a[n - i];
      a[i] = low - k * high;
      a[n - i] = high - k * low;
    }
    if (i == n - i) a[i] *= 1 - k;
    if (!(a[0] > 0)) return false;
    --n;
  }
  return true;
}

bool ComputeDiscreteMargins(const double* den, int32_t q, const double* num, int32_t p,
                            LoopMargins* out, double* work, KernelAbortCheck* abort) {
  // The closed loop's characteristic polynomial den + num.
  double* c = work;
  std::memcpy(c, den, sizeof(double) * static_cast<size_t>(q + 1));
  for (int32_t i = 0; i <= p; ++i) c[i + q - p] += num[i];
  if (!IsSchurStable(c, q, abort)) return false;

  LoopMargins m{{0, 0}, {0, 0}, 10, 0};
  bool gmSet = false;
  double sum = 0;
  double sumAbs = 0;
  for (int32_t i = 0; i <= q; ++i) {
    sum += den[i];
    sumAbs += std::fabs(den[i]);
  }
  double theta = -kStep;
  // A pole at z = 1: the loop gain is infinite there.
  if (std::fabs(sum / sumAbs) < 1e-6) {
    theta = kStep;
    m.gm[0] = -kInf;
    m.gm[1] = kInf;
    m.wgm[0] = 0;
    m.wgm[1] = kPi;
    gmSet = true;
  }
  Point g = LoopValue(num, p, den, q, theta);
  bool neg = g.im < 0;
  bool in = g.re * g.re + g.im * g.im < 1;
  const double limit = kPi + 2 * kStep;
  while ((theta += kStep) <= limit) {
    // A step evaluates the loop once, a crossing 2 + 2 kHalvings times more.
    if (KernelStopped(abort, (2 * kHalvings + 3) * 8 * (int64_t{p} + q + 2))) return false;
    g = LoopValue(num, p, den, q, theta);
    const double e = neg ? kEps : -kEps;
    const bool negNext = g.im < e;
    const bool inNext = g.re * g.re + g.im * g.im < 1;
    if (negNext != neg || g.im == 0) {
      double tc = theta;
      Point at = g;
      if (g.im != 0) {
        if (theta >= kPi) {
          tc = kPi;
          at = LoopValueAtMinusOne(num, p, den, q);
        } else {
          tc = HalveToRealAxis(num, p, den, q, theta - kStep, theta, negNext);
          at = LoopValue(num, p, den, q, tc);
        }
      }
      const double x = at.re;
      if (!gmSet) {
        m.gm[0] = m.gm[1] = -1 / x;
        m.wgm[0] = m.wgm[1] = tc;
        gmSet = true;
      } else {
        UpdateGainMargins(x, tc, &m);
      }
    }
    if (inNext != in) {
      const double tc = HalveToUnitCircle(num, p, den, q, theta - kStep, theta, inNext);
      const Point at = LoopValue(num, p, den, q, tc);
      const double a = std::fabs(std::atan2(-at.im, -at.re));
      if (a < m.pm) {
        m.pm = a;
        m.wpm = tc;
      }
    }
    neg = negNext;
    in = inNext;
  }
  // The point z = -1 once more.
  const double x = LoopValueAtMinusOne(num, p, den, q).re;
  if (!gmSet) {
    m.gm[0] = m.gm[1] = -1 / x;
    m.wgm[0] = m.wgm[1] = kPi;
  } else {
    UpdateGainMargins(x, kPi, &m);
  }
  m.gm[0] = TidyGain(m.gm[0], true, den[0]);
  m.gm[1] = TidyGain(m.gm[1], false, den[0]);
  *out = m;
  return true;
}

bool ComputeContinuousMargins(const double* den, int32_t q, const double* num, int32_t p,
                              LoopMargins* out, double* work, KernelAbortCheck* abort) {
  double* numz = work;
  double* denz = numz + q + 1;
  double* rest = denz + q + 1;
  BilinearSubstitution(num, p, den, q, 1, -1, 1, 1, true, numz, denz, rest, abort);
  if (abort != nullptr && abort->halted) return false;
  if (!ComputeDiscreteMargins(denz, q, numz, q, out, rest, abort)) return false;
  out->wpm = std::tan(out->wpm / 2);
  for (double& w : out->wgm) w = w == kPi ? kInf : std::tan(w / 2);
  return true;
}

int RunMargin(EngineContext* ctx, int32_t nargin, int32_t nargout, bool discrete) {
  if (CheckArgTypes(ctx, nargin, nullptr) != kOk) return kWrongTypeRetry;
  double ts = 1;
  int32_t base = 0;
  if (discrete && nargin >= 3) {
    if (int rc = GetRealScalarArg(ctx, 0, &ts); rc != kOk) return rc;
    // Frequencies are divided by the sample time.
    if (!(ts > 0) || !std::isfinite(ts)) return kBadArg;
    base = 1;
  }
  if (nargin - base != 2) return kIllegal;
  MatrixArg numArg;
  MatrixArg denArg;
  if (int rc = ReadRealMatrix(ctx, base + 1, &numArg); rc != kOk) return rc;
  if (int rc = ReadRealMatrix(ctx, base, &denArg); rc != kOk) return rc;
  if (numArg.rows != 1 || denArg.rows != 1) return kNonRowVector;
  TransferFunctionRows tf;
  if (int rc = NormaliseTransferFunction(numArg, denArg, &tf); rc != kOk) return rc;
  const int32_t q = tf.n;
  if (q > kMaxMarginDegree) {
    return RaiseOrderBeyondLimit(ctx, discrete ? "dmargin" : "margin", "denominator's degree", q,
                                 kMaxMarginDegree, "whose margins can be computed");
  }
  // A numerator without columns is the zero numerator.
  static constexpr double kZeroNumerator[1] = {0};
  const double* num = tf.m < 0 ? kZeroNumerator : tf.num;
  const int32_t p = tf.m < 0 ? 0 : tf.m;
  double* work = nullptr;
  const int64_t cells = discrete ? DiscreteMarginsWorkCells(q) : ContinuousMarginsWorkCells(q);
  if (int rc = ReserveScratchDoubles(ctx, cells, &work); rc != kOk) return rc;
  LoopMargins m;
  KernelAbortCheck abort{.ctx = ctx};
  const bool stable = discrete ? ComputeDiscreteMargins(tf.den, q, num, p, &m, work, &abort)
                               : ComputeContinuousMargins(tf.den, q, num, p, &m, work, &abort);
  if (abort.halted) return kHalted;
  const int32_t outputs = std::min(ResultCount(nargout), 4);
  PushedResults out;
  double* cell = nullptr;
  if (!stable) {
    for (int32_t i = 0; i < outputs; ++i) {
      if (int rc = PushEmptyMatrix(ctx); rc != kOk) return AbandonResults(ctx, out, rc);
      ++out.count;
    }
    return FinishResults(ctx, out, nargin);
  }
  const bool noPhaseCrossing = m.pm >= 5;
  if (outputs >= 4) {
    int rc = noPhaseCrossing ? PushEmptyMatrix(ctx) : PushRealScalar(ctx, m.wpm / ts);
    if (rc != kOk) return AbandonResults(ctx, out, rc);
    ++out.count;
  }
  if (outputs >= 3) {
    if (int rc = PushResultMatrix(ctx, &out, 1, 2, &cell); rc != kOk) {
      return AbandonResults(ctx, out, rc);
    }
    cell[0] = m.wgm[0] / ts;
    cell[1] = m.wgm[1] / ts;
  }
  if (outputs >= 2) {
    int rc = noPhaseCrossing ? PushEmptyMatrix(ctx) : PushRealScalar(ctx, m.pm);
    if (rc != kOk) return AbandonResults(ctx, out, rc);
    ++out.count;
  }
  if (int rc = PushResultMatrix(ctx, &out, 1, 2, &cell); rc != kOk) {
    return AbandonResults(ctx, out, rc);
  }
  cell[0] = m.gm[0];
  cell[1] = m.gm[1];
  return FinishResults(ctx, out, nargin);
}

int Margin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  return RunMargin(ctx, nargin, nargout, false);
}

int Dmargin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  return RunMargin(ctx, nargin, nargout, true);
}

}  // namespace qel
