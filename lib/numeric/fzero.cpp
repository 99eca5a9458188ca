// fzero as a state machine: each entry stores the value just computed and
// either asks for the next point or leaves the zero.
#include "lib/numeric/fzero.h"

#include <cmath>

#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/option_lists.h"
#include "lib/numeric/optim_options.h"
#include "lib/numeric/reentrant_eval.h"

namespace qel {
namespace {

enum FzeroSlot : int32_t {
  kPhase = 0,
  kArgCount = 1,
  kA = 2,
  kB = 3,
  kC = 4,
  kFa = 5,
  kFb = 6,
  kFc = 7,
  kD = 8,
  kE = 9,
  kTolX = 10,
  kMaxIter = 11,
  kMaxFunEvals = 12,
  kDisplay = 13,
  kEvaluations = 14,
  kOriginals = 15,
};

enum FzeroPhase : int32_t {
  kSearchLower = 1,
  kSearchUpper = 2,
  kCheckLower = 3,
  kCheckUpper = 4,
  kIterate = 5,
};

// Factor by which the search widens the bracket at each step.
constexpr double kWidening = 0.4142;

// The extra arguments p1, p2, ... of n arguments.
int32_t ExtraArgs(int32_t n) { return n > 3 ? n - 3 : 0; }

// Asks for f(point). s is the state on top of the stack.
[[nodiscard]] int Evaluate(EngineContext* ctx, double* s, double point) {
  if (s[kEvaluations] >= s[kMaxFunEvals]) return kNoConvergence;
  s[kEvaluations] += 1;
  const int32_t n = StateInt(s[kArgCount]);
  if (int rc = PushRealScalar(ctx, point); rc != kOk) return rc;
  return CallSolverFunction(ctx, n, 1, 1, ExtraArgs(n));
}

// Leaves the zero in place of the state and the arguments.
[[nodiscard]] int Finish(EngineContext* ctx, const double* s, double zero) {
  return ReplaceArguments(ctx, StateInt(s[kArgCount]) + StateInt(s[kOriginals]) + 1, 1,
                          PushRealScalar(ctx, zero));
}

bool SameStrictSign(double u, double v) { return (u > 0 && v > 0) || (u < 0 && v < 0); }
// A sign change between two values, tested on the signs: the product of
// two tiny values can underflow to 0 and hide it.
bool OppositeSigns(double u, double v) { return (u > 0 && v < 0) || (u < 0 && v > 0); }

// One step of Brent's zero finder from the values in the state.
[[nodiscard]] int Iterate(EngineContext* ctx, double* s) {
  double a = s[kA], b = s[kB], c = s[kC];
  double fa = s[kFa], fb = s[kFb], fc = s[kFc];
  double d = s[kD], e = s[kE];
  if (SameStrictSign(fb, fc)) {
    c = a;
    fc = fa;
    d = e = b - a;
  }
  if (std::fabs(fc) < std::fabs(fb)) {
    a = b;
    b = c;
    c = a;
    fa = fb;
    fb = fc;
    fc = fa;
  }
  const double xm = (c - b) / 2;
  const double tol1 = 2 * s[kTolX] * (std::fabs(b) + 1);
  if (std::fabs(xm) <= tol1 || fb == 0) return Finish(ctx, s, b);
  const char* label = "Bisection ";
  bool interpolated = false;
  if (std::fabs(e) >= tol1 && std::fabs(fa) > std::fabs(fb)) {
    const double sr = fb / fa;
    double p = 0;
    double q = 0;
    if (a != c) {
      q = fa / fc;
      const double r = fb / fc;
      p = sr * (2 * xm * q * (q - r) - (b - a) * (r - 1));
      q = (q - 1) * (r - 1) * (sr - 1);
    } else {
      p = 2 * xm * sr;
      q = 1 - sr;
    }
    if (p > 0) q = -q;
    p = std::fabs(p);
    if (3 * xm * q - std::fabs(tol1 * q) > 2 * p && std::fabs(e * q) > 2 * p) {
      e = d;
      d = p / q;
      label = "Inverse quadratic interpolation ";
      interpolated = true;
    }
  }
  if (!interpolated) d = e = xm;
  const bool display = s[kDisplay] != 0;
  if (display) {
    if (int rc = TraceText(ctx, label); rc != kOk) return rc;
  }
  a = b;
  fa = fb;
  b += std::fabs(d) > tol1 ? d : (xm > 0 ? tol1 : -tol1);
  if (display) {
    if (int rc = TraceNumber(ctx, a); rc != kOk) return rc;
    if (int rc = TraceText(ctx, ","); rc != kOk) return rc;
    if (int rc = TraceNumber(ctx, b); rc != kOk) return rc;
    if (int rc = TraceText(ctx, ","); rc != kOk) return rc;
    if (int rc = TraceNumber(ctx, c); rc != kOk) return rc;
    if (int rc = TraceNewline(ctx); rc != kOk) return rc;
  }
  s[kA] = a;
  s[kB] = b;
  s[kC] = c;
  s[kFa] = fa;
  s[kFb] = fb;
  s[kFc] = fc;
  s[kD] = d;
  s[kE] = e;
  s[kPhase] = kIterate;
  return Evaluate(ctx, s, b);
}

// The bracket [lower, upper] with a sign change starts the iteration.
[[nodiscard]] int SetUpIteration(EngineContext* ctx, double* s) {
  s[kB] = s[kC];
  s[kFb] = s[kFc];
  // c = b and f(c) = f(b) already: the upper end's slots.
  return Iterate(ctx, s);
}

[[nodiscard]] int Continue(EngineContext* ctx, int32_t nargin) {
  if (int rc = KeepFirstReturnedValue(ctx, nargin); rc != kOk) return rc;
  double y = 0;
  if (int rc = PopFiniteRealScalar(ctx, &y); rc != kOk) return rc;
  double* s = SolverStateAt(ctx, 0, kFzeroStateSize);
  if (s == nullptr) return kIllegal;
  const int32_t phase = StateInt(s[kPhase]);
  // The first point's line is written with its value: the first entry
  // writes nothing, since a run of it whose call found no room runs again
  // from its start once the block has grown.
  if (s[kDisplay] != 0 && s[kEvaluations] == 1) {
    int rc = TraceText(ctx, phase == kCheckLower ? "Checking lower bound" : "Extending");
    if (rc == kOk) rc = TraceNewline(ctx);
    if (rc != kOk) return rc;
  }
  // An exact zero at an end of the search ends it.
  if (y == 0 && phase >= kSearchLower && phase <= kCheckUpper) {
    const bool lower = phase == kSearchLower || phase == kCheckLower;
    return Finish(ctx, s, lower ? s[kA] : s[kC]);
  }
  const bool display = s[kDisplay] != 0;
  switch (phase) {
    case kSearchLower:
      s[kFa] = y;
      if (OppositeSigns(y, s[kFc])) return SetUpIteration(ctx, s);
      s[kPhase] = kSearchUpper;
      s[kC] += kWidening * (s[kC] - s[kA]);
      if (display) {
        if (int rc = TraceLine(ctx, "Extending upper limit ->", s[kC]); rc != kOk) return rc;
      }
      return Evaluate(ctx, s, s[kC]);
    case kSearchUpper:
      s[kFc] = y;
      if (OppositeSigns(y, s[kFa])) return SetUpIteration(ctx, s);
      s[kPhase] = kSearchLower;
      s[kA] -= kWidening * (s[kC] - s[kA]);
      if (display) {
        if (int rc = TraceLine(ctx, "Extending lower limit ->", s[kA]); rc != kOk) return rc;
      }
      return Evaluate(ctx, s, s[kA]);
    case kCheckLower:
      s[kFa] = y;
      s[kPhase] = kCheckUpper;
      if (display) {
        if (int rc = TraceText(ctx, "Checking upper bound"); rc != kOk) return rc;
        if (int rc = TraceNewline(ctx); rc != kOk) return rc;
      }
      return Evaluate(ctx, s, s[kC]);
    case kCheckUpper:
      if (!OppositeSigns(y, s[kFa])) return kNoConvergence;
      s[kFc] = y;
      return SetUpIteration(ctx, s);
    case kIterate:
      s[kFb] = y;
      return Iterate(ctx, s);
    default:
      return kIllegal;
  }
}

}  // namespace

int Fzero(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (IsSolverReentry(nargin)) return SolverReentryResult(ctx, Continue(ctx, nargin), "fzero");
  if (nargin < 2) return kTooFewArgin;
  const SolverEntryMark mark = MarkSolverEntry(ctx);
  int32_t n = nargin;
  int32_t originals = 0;
  OptimSettings settings{.tolX = kEpsilon, .maxIter = 0, .maxFunEvals = kFzeroDefaultMaxFunEvals};
  SolverStart start;
  if (int rc = ReadScalarSolverEntry(ctx, nargin, kEpsilon, &n, &originals, &settings, &start);
      rc != kOk) {
    return AbandonSolverEntry(ctx, mark, rc);
  }
  const bool interval = start.interval;
  const double x0 = start.lower;
  const double x1 = start.upper;
  // At most MaxFunEvals evaluations: below 1 none at all.
  if (!(settings.maxFunEvals >= 1)) return AbandonSolverEntry(ctx, mark, kNoConvergence);

  double* s = nullptr;
  if (int rc = PushSolverState(ctx, kFzeroStateSize, &s); rc != kOk) {
    return AbandonSolverEntry(ctx, mark, rc);
  }
  s[kArgCount] = n;
  s[kOriginals] = originals;
  s[kTolX] = settings.tolX;
  s[kMaxIter] = settings.maxIter;
  s[kMaxFunEvals] = settings.maxFunEvals;
  s[kDisplay] = settings.display ? 1 : 0;
  if (interval) {
    s[kPhase] = kCheckLower;
    s[kA] = x0;
    s[kC] = x1;
  } else {
    s[kPhase] = kSearchLower;
    const double half = std::fabs(x0) >= 1e-9 ? std::fabs(x0) / 50 : 0.02;
    s[kA] = std::fabs(x0) >= 1e-9 ? x0 - half : -half;
    s[kC] = std::fabs(x0) >= 1e-9 ? x0 + half : half;
  }
  s[kEvaluations] = 1;
  const double first = s[kA];
  if (int rc = PushRealScalar(ctx, first); rc != kOk) return AbandonSolverEntry(ctx, mark, rc);
  return StartSolverCall(ctx, mark, n, 1, 1, ExtraArgs(n));
}

}  // namespace qel
