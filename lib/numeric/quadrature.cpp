// quad and integral as one state machine: each entry adds the value just
// computed to the phase's sum and asks for the next grid point, closes the
// phase with the trapezoid sum and its extrapolation, or leaves the result.
#include "lib/numeric/quadrature.h"

#include <cmath>
#include <limits>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/host_interface.h"
#include "engine/value/integer_element.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "engine/value/list_values.h"
#include "lib/core/option_lists.h"
#include "lib/numeric/optim_options.h"
#include "lib/numeric/reentrant_eval.h"
#include "text/descriptors.h"

namespace qel {
namespace {

enum QuadSlot : int32_t {
  kArgCount = 0,
  kPhase = 1,
  kNewPoints = 2,
  kEvaluated = 3,
  kA = 4,
  kB = 6,
  kNext = 8,
  kSum = 10,
  kT = 12,
  kTPrevious = 14,
  kSPrevious = 16,
  kRelTol = 18,
  kAbsTol = 19,
  kTrace = 20,
  kComplex = 21,
  kOriginals = 22,
};

const double kInf = std::numeric_limits<double>::infinity();

// quad's extra arguments p1, p2, ... follow its first five.
constexpr int32_t kQuadOwnArgs = 5;

int32_t ExtraArgs(const double* s) {
  const int32_t n = StateInt(s[kArgCount]);
  return s[kComplex] == 0 && n > kQuadOwnArgs ? n - kQuadOwnArgs : 0;
}

// Computes the point `index` of the current phase into kNext.
void PlacePoint(double* s, int32_t index) {
  const int32_t phase = StateInt(s[kPhase]);
  if (phase == 1) {
    s[kNext] = index == 0 ? s[kA] : s[kB];
    s[kNext + 1] = index == 0 ? s[kA + 1] : s[kB + 1];
    return;
  }
  const double points = s[kNewPoints];
  const double offset = index + 0.5;
  s[kNext] = s[kA] + offset * (s[kB] - s[kA]) / points;
  s[kNext + 1] = s[kA + 1] + offset * (s[kB + 1] - s[kA + 1]) / points;
}

// Asks for f at the pending point. Used at the first entry and re-entries
// alike: the state is on top.
[[nodiscard]] int Evaluate(EngineContext* ctx, const double* s) {
  const int rc = s[kComplex] != 0 ? PushComplexScalar(ctx, s[kNext], s[kNext + 1])
                                  : PushRealScalar(ctx, s[kNext]);
  if (rc != kOk) return rc;
  return CallSolverFunction(ctx, StateInt(s[kArgCount]), 1, 1, ExtraArgs(s));
}

// "Phase k: p points, y=S" on the error stream, held as one line.
[[nodiscard]] int TracePhase(EngineContext* ctx, const double* s, int32_t phase, double re,
                             double im) {
  // Holding is a hint that hosts without line buffering refuse.
  (void)FdSetBuffering(ctx, kSolverTraceFd, kBufferingHold);
  int rc = TraceText(ctx, "Phase ");
  if (rc == kOk) rc = TraceNumber(ctx, phase);
  if (rc == kOk) rc = TraceText(ctx, ": ");
  if (rc == kOk) rc = TraceNumber(ctx, std::ldexp(1.0, phase - 1) + 1);
  if (rc == kOk) rc = TraceText(ctx, " points, y=");
  if (rc == kOk) rc = TraceNumber(ctx, re);
  if (rc == kOk && s[kComplex] != 0 && im != 0) {
    rc = TraceText(ctx, im < 0 ? "-" : "+");
    if (rc == kOk) rc = TraceNumber(ctx, std::fabs(im));
    char unit[2] = {'i', '\0'};
    GetDisplayFormat(ctx, nullptr, nullptr, &unit[0], nullptr, nullptr, nullptr);
    if (rc == kOk) rc = TraceText(ctx, unit);
  }
  if (rc == kOk) rc = TraceNewline(ctx);
  (void)FdSetBuffering(ctx, kSolverTraceFd, kBufferingRelease);
  return rc;
}

// True when the extrapolated value (re, im) passes the stopping test
// against the previous one.
bool Converged(const double* s, double re, double im) {
  const double dre = re - s[kSPrevious];
  const double dim = im - s[kSPrevious + 1];
  if (s[kComplex] == 0) return std::fabs(dre) <= s[kRelTol] * (std::fabs(s[kSPrevious]) + 1e-6);
  const double d = std::fabs(dre) + std::fabs(dim);
  return d <= s[kRelTol] * (std::fabs(s[kSPrevious]) + std::fabs(s[kSPrevious + 1])) ||
         d <= s[kAbsTol];
}

// The phase's points are all in: the trapezoid sum, its extrapolation, and
// either the result or the next phase.
[[nodiscard]] int ClosePhase(EngineContext* ctx, double* s) {
  const int32_t phase = StateInt(s[kPhase]);
  const double hre = s[kB] - s[kA];
  const double him = s[kB + 1] - s[kA + 1];
  double tre = 0;
  double tim = 0;
  if (phase == 1) {
    // T_1 = h (f(a) + f(b)) / 2.
    tre = (hre * s[kSum] - him * s[kSum + 1]) / 2;
    tim = (hre * s[kSum + 1] + him * s[kSum]) / 2;
  } else {
    // T_k = (T_(k-1) + h / 2^(k-2) sum) / 2.
    const double points = s[kNewPoints];
    const double sre = hre / points;
    const double sim = him / points;
    tre = (s[kTPrevious] + (sre * s[kSum] - sim * s[kSum + 1])) / 2;
    tim = (s[kTPrevious + 1] + (sre * s[kSum + 1] + sim * s[kSum])) / 2;
  }
  const double sre = (4 * tre - s[kTPrevious]) / 3;
  const double sim = s[kComplex] != 0 ? (4 * tim - s[kTPrevious + 1]) / 3 : 0.0;
  s[kT] = tre;
  s[kT + 1] = tim;
  if (phase >= kQuadFirstTestedPhase && Converged(s, sre, sim)) {
    const bool complex = s[kComplex] != 0;
    DropValues(ctx, 0, StateInt(s[kArgCount]) + StateInt(s[kOriginals]) + 1);
    return complex ? PushComplexScalar(ctx, sre, sim) : PushRealScalar(ctx, sre);
  }
  if (phase >= kQuadLastPhase) return kNoConvergence;
  if (s[kTrace] != 0) {
    if (int rc = TracePhase(ctx, s, phase, sre, sim); rc != kOk) return rc;
  }
  s[kTPrevious] = tre;
  s[kTPrevious + 1] = tim;
  s[kSPrevious] = sre;
  s[kSPrevious + 1] = sim;
  s[kPhase] = phase + 1;
  s[kNewPoints] = std::ldexp(1.0, phase - 1);
  s[kEvaluated] = 0;
  s[kSum] = 0;
  s[kSum + 1] = 0;
  PlacePoint(s, 0);
  return Evaluate(ctx, s);
}

[[nodiscard]] int Continue(EngineContext* ctx, int32_t nargin) {
  if (int rc = KeepFirstReturnedValue(ctx, nargin); rc != kOk) return rc;
  double* s = SolverStateAt(ctx, 1, kQuadStateSize);
  if (s == nullptr) return kIllegal;
  double re = 0;
  double im = 0;
  if (s[kComplex] != 0) {
    if (int rc = PopComplexScalar(ctx, &re, &im); rc != kOk) return rc;
    if (!std::isfinite(re) || !std::isfinite(im)) return kNoConvergence;
  } else {
    if (int rc = PopFiniteRealScalar(ctx, &re); rc != kOk) return rc;
  }
  s = SolverStateAt(ctx, 0, kQuadStateSize);
  if (s == nullptr) return kIllegal;
  s[kSum] += re;
  s[kSum + 1] += im;
  const int32_t evaluated = StateInt(s[kEvaluated]) + 1;
  s[kEvaluated] = evaluated;
  if (evaluated < s[kNewPoints]) {
    PlacePoint(s, evaluated);
    return Evaluate(ctx, s);
  }
  return ClosePhase(ctx, s);
}

// A new integration from a to b: the entry's argument count and gathered
// options, the tolerances, whether each step is shown, and whether a, b
// and the values are complex (integral) or real (quad).
struct Integration {
  int32_t n = 0;
  int32_t originals = 0;
  double are = 0, aim = 0;
  double bre = 0, bim = 0;
  double relTol = 0;
  double absTol = 0;
  bool trace = false;
  bool complex = false;
};

// Pushes the state of a new integration and asks for f(a); a failure
// abandons the entry.
[[nodiscard]] int Start(EngineContext* ctx, const SolverEntryMark& mark, const Integration& q) {
  const bool complex = q.complex;
  double* s = nullptr;
  if (int rc = PushSolverState(ctx, kQuadStateSize, &s); rc != kOk) {
    return AbandonSolverEntry(ctx, mark, rc);
  }
  s[kArgCount] = q.n;
  s[kOriginals] = q.originals;
  s[kPhase] = 1;
  s[kNewPoints] = 2;
  s[kA] = q.are;
  s[kA + 1] = q.aim;
  s[kB] = q.bre;
  s[kB + 1] = q.bim;
  s[kTPrevious] = kInf;
  s[kTPrevious + 1] = complex ? kInf : 0.0;
  s[kSPrevious] = kInf;
  s[kSPrevious + 1] = complex ? kInf : 0.0;
  s[kRelTol] = q.relTol;
  s[kAbsTol] = q.absTol;
  s[kTrace] = q.trace ? 1 : 0;
  s[kComplex] = complex ? 1 : 0;
  PlacePoint(s, 0);
  const int32_t extra = ExtraArgs(s);
  const int rc = complex ? PushComplexScalar(ctx, q.are, q.aim) : PushRealScalar(ctx, q.are);
  if (rc != kOk) return AbandonSolverEntry(ctx, mark, rc);
  return StartSolverCall(ctx, mark, q.n, 1, 1, extra);
}

// quad's tol and trace: a real double, integer or logical scalar, or []
// (the default). 21 for more elements, 45 for other kinds.
[[nodiscard]] int ReadOptionalScalar(EngineContext* ctx, int32_t depth, double defaultValue,
                                     double* value) {
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (GetDoubleArray(ctx, depth, nullptr, nullptr, &count, &re, &im) == kOk) {
    if (count > 1) return kBadSize;
    if (count == 1 && im != nullptr && im[0] != 0) return kWrongType;
    *value = count == 0 ? defaultValue : re[0];
    return kOk;
  }
  if (IsCharArg(ctx, depth)) return kWrongType;
  int32_t size = 0;
  bool isUnsigned = false;
  void* data = nullptr;
  if (GetIntBlock(ctx, depth, nullptr, nullptr, &count, &size, &isUnsigned, &data) != kOk) {
    return kWrongType;
  }
  if (count > 1) return kBadSize;
  if (count == 0) {
    *value = defaultValue;
    return kOk;
  }
  const int64_t v = IntegerElement(static_cast<const uint8_t*>(data), size, isUnsigned, 0);
  *value = size == 8 && isUnsigned ? static_cast<double>(static_cast<uint64_t>(v))
                                   : static_cast<double>(v);
  return kOk;
}

}  // namespace

int Quad(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (IsSolverReentry(nargin)) return SolverReentryResult(ctx, Continue(ctx, nargin), "quad");
  const int32_t n = nargin;
  if (n < 3) return kTooFewArgin;
  double trace = 0;
  double tol = 0;
  if (n >= 5) {
    if (int rc = ReadOptionalScalar(ctx, n - 5, 0, &trace); rc != kOk) return rc;
  }
  if (n >= 4) {
    if (int rc = ReadOptionalScalar(ctx, n - 4, 0, &tol); rc != kOk) return rc;
  }
  if (!(tol >= kSqrtEpsilon)) tol = kSqrtEpsilon;
  double a = 0;
  double b = 0;
  if (int rc = GetRealScalarArg(ctx, n - 3, &b); rc != kOk) return rc;
  if (int rc = GetRealScalarArg(ctx, n - 2, &a); rc != kOk) return rc;
  return Start(ctx, MarkSolverEntry(ctx),
               {.n = n, .are = a, .bre = b, .relTol = tol, .trace = trace != 0});
}

int Integral(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (IsSolverReentry(nargin)) return SolverReentryResult(ctx, Continue(ctx, nargin), "integral");
  if (nargin < 3) return kTooFewArgin;
  const SolverEntryMark mark = MarkSolverEntry(ctx);
  int32_t n = nargin;
  int32_t originals = 0;
  if (int rc = GatherSolverOptions(ctx, nargin, 3, IntegralOptionTable, &n, &originals);
      rc != kOk) {
    return AbandonSolverEntry(ctx, mark, rc);
  }
  // A structure of other options is one integral does not know; anything
  // else is one argument too many (extra arguments would stand where the
  // function is looked for).
  if (n > 4) {
    return AbandonSolverEntry(ctx, mark, IsStructArg(ctx, n - 5) ? kUnknownOpt : kTooManyArgin);
  }
  double relTol = 1e-6;
  double absTol = 1e-10;
  bool display = false;
  if (n == 4) {
    double shown = 0;
    int rc = ReadOptionNumber(ctx, 0, "AbsTol", IntegralOptionTable, absTol, &absTol);
    if (rc == kOk) rc = ReadOptionNumber(ctx, 0, "RelTol", IntegralOptionTable, relTol, &relTol);
    if (rc == kOk) rc = ReadOptionNumber(ctx, 0, "Display", IntegralOptionTable, 0, &shown);
    if (rc != kOk) return AbandonSolverEntry(ctx, mark, rc);
    if (!(absTol >= 0)) absTol = 0;
    if (!(relTol >= 0)) relTol = 0;
    if (absTol < 100 * kEpsilon && relTol < kSqrtEpsilon) relTol = kSqrtEpsilon;
    display = shown == shown && shown != 0;
  }
  double are = 0, aim = 0, bre = 0, bim = 0;
  int rc = GetComplexScalarArg(ctx, n - 3, &bre, &bim);
  if (rc == kOk) rc = GetComplexScalarArg(ctx, n - 2, &are, &aim);
  if (rc != kOk) return AbandonSolverEntry(ctx, mark, rc);
  return Start(ctx, mark,
               {.n = n,
                .originals = originals,
                .are = are,
                .aim = aim,
                .bre = bre,
                .bim = bim,
                .relTol = relTol,
                .absTol = absTol,
                .trace = display,
                .complex = true});
}

}  // namespace qel
