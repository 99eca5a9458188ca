// fminbnd as a state machine: each entry stores the value of the point
// just evaluated, moves the bracket or Brent's points, and asks for the
// next point or leaves [x, fval, exitflag].
#include "lib/numeric/fminbnd.h"

#include <algorithm>
#include <cmath>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/option_lists.h"
#include "lib/numeric/optim_options.h"
#include "lib/numeric/reentrant_eval.h"

namespace qel {
namespace {

// The search is suspended whenever a function value is needed, so all that must outlast a call
// sits in this state matrix on the value stack, as doubles. A new slot also needs
// kFminbndStateSize raised.
enum FminbndSlot : int32_t {
  kPhase = 0,
  kArgCount = 1,
  kA = 2,
  kB = 3,
  kFa = 4,
  kFb = 5,
  kU = 6,
  kV = 7,
  kW = 8,
  kX = 9,
  kD = 10,
  kE = 11,
  kFx = 12,
  kFv = 13,
  kFw = 14,
  kTol = 15,
  kMaxIter = 16,
  kMaxFunEvals = 17,
  kDisplay = 18,
  kIterations = 19,
  kEvaluations = 20,
  kPending = 21,
  kBestX = 22,
  kBestF = 23,
  kHaveBest = 24,
  kOriginals = 25,
};

// During the bracket search v holds the middle point m and f(v) its value.
constexpr int32_t kM = kV;
// Sharing slots works because BracketFound copies m and f(m) out before it fills v and f(v).
constexpr int32_t kFm = kFv;

// The phase names the point whose value the next entry receives, so it is set before that point is
// requested. An interval runs 1, 2, 3 and a start point 4, 5, 6; both go on to 7 once a bracket is
// found.
enum FminbndPhase : int32_t {
  kIntervalLower = 1,
  kIntervalUpper = 2,
  kMiddle = 3,
  kStartPoint = 4,
  kSecondPoint = 5,
  kExtension = 6,
  kIterate = 7,
};

// The two constants belong together: 2 - 1.618034 = 0.381966.
constexpr double kGoldenRatio = 1.618034;
constexpr double kGoldenSection = 0.381966;

// Arguments beyond fun, x and options are handed on to the function: n = 5 gives 2, and n = 2
// gives 0.
int32_t ExtraArgs(int32_t n) { return n > 3 ? n - 3 : 0; }

[[nodiscard]] int Finish(EngineContext* ctx, const double* s, int32_t nargout, double x,
                         double fval, bool exitflag) {
  // The extra 1 is the state matrix itself, which lies above the arguments; the function's value
  // must already be popped.
  const int32_t drop = StateInt(s[kArgCount]) + StateInt(s[kOriginals]) + 1;
  return FinishScalarOptimizer(ctx, drop, nargout, x, fval, exitflag);
}

// A limit ends the search: 9 with fewer than three results, else the pair
// given with exitflag false.
[[nodiscard]] int StopAtLimit(EngineContext* ctx, const double* s, int32_t nargout, double x,
                              double fval) {
  if (LimitEndsWithError(nargout)) return kNoConvergence;
  return Finish(ctx, s, nargout, x, fval, false);
}

// Asks for f(point), unless MaxFunEvals is exceeded: the best point
// evaluated so far then ends the search (none: 9).
[[nodiscard]] int Evaluate(EngineContext* ctx, double* s, int32_t nargout, double point) {
  // The count includes the first point, so with MaxFunEvals 1 a second point is still evaluated
  // and the request for a third ends the search.
  if (s[kEvaluations] > s[kMaxFunEvals]) {
    if (s[kHaveBest] == 0) return kNoConvergence;
    return StopAtLimit(ctx, s, nargout, s[kBestX], s[kBestF]);
  }
  s[kEvaluations] += 1;
  // Continue receives a bare value; this records the point it belongs to, for the best-point
  // bookkeeping.
  s[kPending] = point;
  const int32_t n = StateInt(s[kArgCount]);
  if (int rc = PushRealScalar(ctx, point); rc != kOk) return rc;
  return CallSolverFunction(ctx, n, 1, 1, ExtraArgs(n));
}

[[nodiscard]] int Trace(const double* s, EngineContext* ctx, const char* text, double value) {
  return s[kDisplay] != 0 ? TraceLine(ctx, text, value) : kOk;
}

// "text p1,p2,p3" on one line of the trace.
[[nodiscard]] int TraceTriple(const double* s, EngineContext* ctx, const char* text, double p1,
                              double p2, double p3) {
  if (s[kDisplay] == 0) return kOk;
  int rc = TraceText(ctx, text);
  if (rc == kOk) rc = TraceNumber(ctx, p1);
  if (rc == kOk) rc = TraceText(ctx, ",");
  if (rc == kOk) rc = TraceNumber(ctx, p2);
  if (rc == kOk) rc = TraceText(ctx, ",");
  if (rc == kOk) rc = TraceNumber(ctx, p3);
  if (rc == kOk) rc = TraceNewline(ctx);
  return rc;
}

// One step of Brent's minimisation from the points in the state.
[[nodiscard]] int Iterate(EngineContext* ctx, double* s, int32_t nargout) {
  const double a = s[kA], b = s[kB], x = s[kX], w = s[kW], v = s[kV];
  const double fx = s[kFx], fw = s[kFw], fv = s[kFv];
  const double xm = (a + b) / 2;
  // The constant keeps tol1 above zero when x is 0.
  const double tol1 = s[kTol] * std::fabs(x) + 1e-20;
  const double tol2 = 2 * tol1;
  // True when both ends lie within tol2 of x. With x = 1, tol1 = 1e-4 and the bracket [0.9999,
  // 1.0001], 0 <= 2e-4 - 1e-4 ends the search.
  if (std::fabs(x - xm) <= tol2 - (b - a) / 2) return Finish(ctx, s, nargout, x, fx, true);
  s[kIterations] += 1;
  if (s[kIterations] > s[kMaxIter]) return StopAtLimit(ctx, s, nargout, x, fx);
  double d = s[kD];
  double e = s[kE];
  bool parabolic = false;
  // e is the step before last. BracketFound sets it to 0, so the first step is a golden section.
  if (std::fabs(e) > tol1) {
    // Fits a parabola through x, w and v; its vertex is x + p / q once the sign has moved to p.
    // For f = (t - 2)^2 with x = 1, w = 0, v = 4: r = -3, q = 9, p = -24, then q = 24 and p = 24,
    // so the step is 1 and u = 2.
    const double r = (x - w) * (fx - fv);
    double q = (x - v) * (fx - fw);
    double p = (x - v) * q - (x - w) * r;
    q = 2 * (q - r);
    if (q > 0) p = -p;
    q = std::fabs(q);
    const double etemp = e;
    e = d;
    // The step must be shorter than half the one before last and land strictly inside the bracket.
    // A zero q fails the first test, so the division below never sees it.
    if (std::fabs(p) < std::fabs(q * etemp / 2) && p > q * (a - x) && p < q * (b - x)) {
      d = p / q;
      const double u = x + d;
      // Too close to an end, the step becomes tol1 from x towards the middle.
      if (u - a < tol2 || b - u < tol2) d = xm >= x ? tol1 : -tol1;
      parabolic = true;
    }
  }
  if (!parabolic) {
    // Golden section goes into the longer part: a = 0, b = 1, x = 0.6 gives e = -0.6, d = -0.229
    // and u = 0.371.
    e = x >= xm ? a - x : b - x;
    d = kGoldenSection * e;
  }
  // Keeps u at least tol1 from x, where a closer value would tell little; d = 0 moves up.
  const double u = std::fabs(d) >= tol1 ? x + d : (d >= 0 ? x + tol1 : x - tol1);
  s[kD] = d;
  s[kE] = e;
  s[kU] = u;
  if (int rc = TraceTriple(s, ctx, parabolic ? "Parabolic fit: " : "Golden section: ", a, v, b);
      rc != kOk) {
    return rc;
  }
  s[kPhase] = kIterate;
  return Evaluate(ctx, s, nargout, u);
}

// a < m < b with f(m) below both ends: Brent's iteration starts at m.
[[nodiscard]] int BracketFound(EngineContext* ctx, double* s, int32_t nargout) {
  if (int rc = TraceTriple(s, ctx, "Initial bracketing: ", s[kA], s[kM], s[kB]); rc != kOk) {
    return rc;
  }
  const double m = s[kM];
  const double fm = s[kFm];
  s[kX] = s[kW] = s[kV] = m;
  s[kFx] = s[kFw] = s[kFv] = fm;
  s[kD] = s[kE] = 0;
  return Iterate(ctx, s, nargout);
}

// Moves the end with the higher value downhill, away from the other.
[[nodiscard]] int Extend(EngineContext* ctx, double* s, int32_t nargout) {
  double next = 0;
  // Only the end moves here; its value slot keeps the old value until Continue stores the new one.
  // With a = 0, b = 1, f(a) = 5, f(b) = 3, m becomes 1 and b 2.618; a value of 4 there completes
  // the bracket, while 2 extends b to 6.854.
  if (s[kFa] >= s[kFb]) {
    s[kM] = s[kB];
    s[kFm] = s[kFb];
    s[kB] += kGoldenRatio * (s[kB] - s[kA]);
    next = s[kB];
  } else {
    s[kM] = s[kA];
    s[kFm] = s[kFa];
    s[kA] -= kGoldenRatio * (s[kB] - s[kA]);
    next = s[kA];
  }
  // Continue returns this point if the function turns out not to be finite there.
  s[kX] = next;
  s[kPhase] = kExtension;
  if (int rc = Trace(s, ctx, "Extending bracketing to ", next); rc != kOk) return rc;
  return Evaluate(ctx, s, nargout, next);
}

// Brent's update with y = f(u).
void UpdatePoints(double* s, double y) {
  const double u = s[kU];
  const double x = s[kX];
  // x stays the best point, so u becomes the end on its side. w and v hold the next best points,
  // and the equality tests let u replace points that still coincide, as they do at the start.
  if (y > s[kFx]) {
    if (u >= x) {
      s[kB] = u;
    } else {
      s[kA] = u;
    }
    if (y <= s[kFw] || s[kW] == x) {
      s[kV] = s[kW];
      s[kFv] = s[kFw];
      s[kW] = u;
      s[kFw] = y;
    } else if (y <= s[kFv] || s[kV] == x || s[kV] == s[kW]) {
      s[kV] = u;
      s[kFv] = y;
    }
    return;
  }
  if (u >= x) {
    s[kA] = x;
  } else {
    s[kB] = x;
  }
  // The shift runs from v to x, since each line reads a slot that the next ones overwrite.
  s[kV] = s[kW];
  s[kFv] = s[kFw];
  s[kW] = x;
  s[kFw] = s[kFx];
  s[kX] = u;
  s[kFx] = y;
}

[[nodiscard]] int Continue(EngineContext* ctx, int32_t nargin, int32_t nargout) {
  // The returned value must be reduced to one and popped before the state is on top of the stack,
  // where SolverStateAt looks for it.
  if (int rc = KeepFirstReturnedValue(ctx, nargin); rc != kOk) return rc;
  double y = 0;
  if (int rc = PopRealScalar(ctx, &y); rc != kOk) return rc;
  double* s = SolverStateAt(ctx, 0, kFminbndStateSize);
  if (s == nullptr) return kIllegal;
  const int32_t phase = StateInt(s[kPhase]);
  if (!std::isfinite(y)) {
    // Unbounded below while extending: the end just tried is the answer.
    if (phase == kExtension && !(y > 0) && !LimitEndsWithError(nargout)) {
      return Finish(ctx, s, nargout, s[kX], y, false);
    }
    return kNoConvergence;
  }
  // Runs after the finite check and in every phase, because MaxFunEvals can end the search before
  // x holds a minimum.
  if (s[kHaveBest] == 0 || y < s[kBestF]) {
    s[kBestX] = s[kPending];
    s[kBestF] = y;
    s[kHaveBest] = 1;
  }
  switch (phase) {
    case kIntervalLower:
      s[kFa] = y;
      if (int rc = Trace(s, ctx, "Calculating f(xmin)=", y); rc != kOk) return rc;
      s[kPhase] = kIntervalUpper;
      return Evaluate(ctx, s, nargout, s[kB]);
    case kIntervalUpper:
      s[kFb] = y;
      if (int rc = Trace(s, ctx, "Calculating f(xmax)=", y); rc != kOk) return rc;
      s[kPhase] = kMiddle;
      s[kM] = (s[kA] + s[kB]) / 2;
      return Evaluate(ctx, s, nargout, s[kM]);
    case kMiddle: {
      s[kFm] = y;
      if (y < s[kFa] && y < s[kFb]) return BracketFound(ctx, s, nargout);
      // Without a dip at m, m moves halfway to the lower end while a and b stay: on [0, 1] with
      // f(1) the lower, 0.5, 0.75, 0.875. Once m all but meets an end, that end is the minimum. An
      // interval with xmin = xmax finishes here too.
      const bool lowerIsHigher = s[kFa] >= s[kFb];
      const double m = lowerIsHigher ? (s[kM] + s[kB]) / 2 : (s[kA] + s[kM]) / 2;
      s[kM] = m;
      const double close = 0.001 * s[kTol];
      if (std::fabs(s[kA] - m) < close || std::fabs(s[kB] - m) < close) {
        return lowerIsHigher ? Finish(ctx, s, nargout, s[kB], s[kFb], true)
                             : Finish(ctx, s, nargout, s[kA], s[kFa], true);
      }
      if (int rc = Trace(s, ctx, "Checking ", m); rc != kOk) return rc;
      return Evaluate(ctx, s, nargout, m);
    }
    case kStartPoint:
      s[kFa] = y;
      s[kPhase] = kSecondPoint;
      // A small step to learn which way is downhill: x0 = 0 gives b = 0.001, x0 = 50 gives 50.05.
      s[kB] = s[kA] + 0.001 * std::max(std::fabs(s[kA]), 1.0);
      if (int rc = Trace(s, ctx, "Calculating f(x0)=", y); rc != kOk) return rc;
      return Evaluate(ctx, s, nargout, s[kB]);
    case kSecondPoint:
      s[kFb] = y;
      return Extend(ctx, s, nargout);
    case kExtension:
      // f(a) and f(b) are still those Extend compared, so the same test finds the end it moved.
      // Storing y earlier would break this.
      if (s[kFa] >= s[kFb]) {
        s[kFb] = y;
      } else {
        s[kFa] = y;
      }
      if (s[kFm] < s[kFa] && s[kFm] < s[kFb]) return BracketFound(ctx, s, nargout);
      return Extend(ctx, s, nargout);
    case kIterate:
      UpdatePoints(s, y);
      return Iterate(ctx, s, nargout);
    default:
      return kIllegal;
  }
}

}  // namespace

int Fminbnd(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (IsSolverReentry(nargin)) {
    return SolverReentryResult(ctx, Continue(ctx, nargin, nargout), "fminbnd");
  }
  if (nargin < 2) return kTooFewArgin;
  // Taken before anything is pushed, so that each failure below can hand it to AbandonSolverEntry.
  const SolverEntryMark mark = MarkSolverEntry(ctx);
  int32_t n = nargin;
  int32_t originals = 0;
  OptimSettings settings{.tolX = kSqrtEpsilon, .maxIter = 500, .maxFunEvals = 1000};
  SolverStart start;
  if (int rc = ReadScalarSolverEntry(ctx, nargin, kSqrtEpsilon, &n, &originals, &settings, &start);
      rc != kOk) {
    return AbandonSolverEntry(ctx, mark, rc);
  }
  const bool interval = start.interval;
  const double lower = start.lower;
  const double upper = start.upper;
  // A negative MaxFunEvals allows no evaluation at all.
  if (settings.maxFunEvals < 0) return AbandonSolverEntry(ctx, mark, kNoConvergence);

  double* s = nullptr;
  if (int rc = PushSolverState(ctx, kFminbndStateSize, &s); rc != kOk) {
    return AbandonSolverEntry(ctx, mark, rc);
  }
  // n, not nargin, since gathering named options can change the argument count.
  s[kArgCount] = n;
  s[kOriginals] = originals;
  s[kTol] = settings.tolX;
  s[kMaxIter] = settings.maxIter;
  s[kMaxFunEvals] = settings.maxFunEvals;
  s[kDisplay] = settings.display ? 1 : 0;
  s[kPhase] = interval ? kIntervalLower : kStartPoint;
  s[kA] = lower;
  s[kB] = upper;
  // The first point does not pass through Evaluate, so its count and pending point are set here.
  s[kEvaluations] = 1;
  s[kPending] = lower;
  if (int rc = PushRealScalar(ctx, lower); rc != kOk) return AbandonSolverEntry(ctx, mark, rc);
  return StartSolverCall(ctx, mark, n, 1, 1, ExtraArgs(n));
}

}  // namespace qel
