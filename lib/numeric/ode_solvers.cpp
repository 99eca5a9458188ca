// The native ODE integrator as a state machine: each entry stores the
// derivative just computed and asks for the next one, calls the output
// function, or leaves the results. Also the hand-over to the event
// integrator.
#include "lib/numeric/ode_solvers.h"

#include <array>
#include <cmath>

#include "engine/compiler/function_calls.h"
#include "engine/value/arg_check.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/number_format.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_model.h"
#include "engine/value/value_stack.h"
#include "lib/core/option_lists.h"
#include "lib/numeric/ode_events_code.h"
#include "engine/interp/calls.h"
#include "engine/interp/errors.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/variable_memory.h"
#include "lib/core/transpose_magic.h"
#include "lib/numeric/optim_options.h"
#include "lib/numeric/reentrant_eval.h"

namespace qel {
namespace {

enum OdeSlot : int32_t {
  kPending = 0,
  kArgCount = 1,
  kT = 2,
  kH = 3,
  kComplex = 4,
  kLength = 5,
  kRelTol = 6,
  kThreshold = 7,
  kNormControl = 8,
  kMaxStep = 9,
  kMinStep = 10,
  kRefine = 11,
  kEvents = 12,
  kRowsUsed = 13,
  kStats = 14,
  kSuccessful = 15,
  kFailed = 16,
  kEvaluations = 17,
  kTf = 18,
  kOriginals = 19,
  kDirection = 20,
  kReason = 21,
  kRoomAsked = 22,
  kResume = 23,
  kResumePending = 24,
};

// What a room request interrupted (see RequestRoom).
enum ResumeAction : int32_t {
  kResumeFinish = 1,
  kResumeStepStart = 2,
  kResumeStepEnd = 3,
  kResumeOutput = 4,
  kResumeEvaluate = 5,
};

// The pending evaluation of the output function, and of a room request.
constexpr int32_t kPendingOutputFcn = 100;
constexpr int32_t kPendingRoom = 200;

enum EndReason : int32_t {
  kSpanEnd = 0,
  kStoppedByOutputFcn = 1,
  kMinStepViolation = 2,
};

constexpr double kEps = 2.220446049250313e-16;  // 2^-52
constexpr double kStepFloor = 3.552713678800501e-15;  // 2^-48
// Refine is at most 32000 rows per step: the rows of one step are handed
// to the output function as one matrix.
constexpr double kMaxRefine = 32000;

// A Butcher tableau with its error weights and continuous extension, as
// the method record lays it out (Flatten).
struct Tableau {
  int32_t s;  // stages after the first
  int32_t m;  // dense-output coefficients per stage
  double exponent;
  double refine;
  double c[6];     // c_2 ... c_(s+1)
  double b[7];     // b_1 ... b_(s+1)
  double e[8];     // e_1 ... e_(s+2)
  double a[6][6];  // a[i][j] = a_(i+2, j+1), j <= i
  double d[8][4];  // d[j][r], stage j, power r + 1
};

inline constexpr int32_t kMaxMethodSize = 7 + 3 * 5 + 25 + 4 * 7;
// Stages of the largest method, the derivative at the new point included.
inline constexpr int32_t kMaxStages = 7;

// The method record: s, m, exponent, Refine, nodes, weights, error weights,
// the s x s coefficient block (a_(i+1, j+1) at s j + i - 1) and the dense
// coefficients (d_(j+1, r+1) at m j + r).
constexpr std::array<double, kMaxMethodSize> Flatten(const Tableau& t) {
  std::array<double, kMaxMethodSize> v{};
  const int32_t s = t.s;
  v[0] = s;
  v[1] = t.m;
  v[2] = t.exponent;
  v[3] = t.refine;
  for (int32_t i = 0; i < s; ++i) v[4 + i] = t.c[i];
  for (int32_t i = 0; i <= s; ++i) v[4 + s + i] = t.b[i];
  for (int32_t i = 0; i <= s + 1; ++i) v[5 + 2 * s + i] = t.e[i];
  for (int32_t i = 1; i <= s; ++i) {
    for (int32_t j = 0; j < i; ++j) v[7 + 3 * s + s * j + (i - 1)] = t.a[i - 1][j];
  }
  for (int32_t j = 0; j <= s + 1; ++j) {
    for (int32_t r = 0; r < t.m; ++r) v[7 + 3 * s + s * s + t.m * j + r] = t.d[j][r];
  }
  return v;
}

// Dormand-Prince 5(4) with its quartic continuous extension.
constexpr Tableau kDormandPrince = {
    .s = 5,
    .m = 4,
    .exponent = 1.0 / 5,
    .refine = 4,
    .c = {1.0 / 5, 3.0 / 10, 4.0 / 5, 8.0 / 9, 1},
    .b = {35.0 / 384, 0, 500.0 / 1113, 125.0 / 192, -2187.0 / 6784, 11.0 / 84},
    .e = {71.0 / 57600, 0, -71.0 / 16695, 71.0 / 1920, -17253.0 / 339200, 22.0 / 525,
          -1.0 / 40},
    .a = {{1.0 / 5},
          {3.0 / 40, 9.0 / 40},
          {44.0 / 45, -56.0 / 15, 32.0 / 9},
          {19372.0 / 6561, -25360.0 / 2187, 64448.0 / 6561, -212.0 / 729},
          {9017.0 / 3168, -355.0 / 33, 46732.0 / 5247, 49.0 / 176, -5103.0 / 18656}},
    .d = {{1, -183.0 / 64, 37.0 / 12, -145.0 / 128},
          {0, 0, 0, 0},
          {0, 1500.0 / 371, -1000.0 / 159, 1000.0 / 371},
          {0, -125.0 / 32, 125.0 / 12, -375.0 / 64},
          {0, 9477.0 / 3392, -729.0 / 106, 25515.0 / 6784},
          {0, -11.0 / 7, 11.0 / 3, -55.0 / 28},
          {0, 3.0 / 2, -4, 5.0 / 2}},
};

// Bogacki-Shampine 3(2) with its cubic Hermite continuous extension.
constexpr Tableau kBogackiShampine = {
    .s = 2,
    .m = 3,
    .exponent = 1.0 / 3,
    .refine = 1,
    .c = {1.0 / 2, 3.0 / 4},
    .b = {2.0 / 9, 1.0 / 3, 4.0 / 9},
    .e = {-5.0 / 72, 1.0 / 12, 1.0 / 9, -1.0 / 8},
    .a = {{1.0 / 2}, {0, 3.0 / 4}},
    .d = {{1, -4.0 / 3, 5.0 / 9}, {0, 1, -2.0 / 3}, {0, 4.0 / 3, -8.0 / 9}, {0, -1, 1}},
};

constexpr std::array<double, kMaxMethodSize> kOde45Method = Flatten(kDormandPrince);
constexpr std::array<double, kMaxMethodSize> kOde23Method = Flatten(kBogackiShampine);

// Reads a method record.
struct Method {
  const double* v;
  int32_t s() const { return static_cast<int32_t>(v[0]); }
  int32_t m() const { return static_cast<int32_t>(v[1]); }
  double exponent() const { return v[2]; }
  double refine() const { return v[3]; }
  double c(int32_t i) const { return v[4 + i - 2]; }            // c_i, i = 2 ... s + 1
  double b(int32_t j) const { return v[4 + s() + j - 1]; }      // b_j, j = 1 ... s + 1
  double e(int32_t j) const { return v[5 + 2 * s() + j - 1]; }  // e_j, j = 1 ... s + 2
  // a_(i, j), 1 <= j < i <= s + 1.
  double a(int32_t i, int32_t j) const { return v[7 + 3 * s() + s() * (j - 1) + (i - 2)]; }
  // d_(j, r), j = 1 ... s + 2, r = 1 ... m.
  double d(int32_t j, int32_t r) const {
    return v[7 + 3 * s() + s() * s() + m() * (j - 1) + (r - 1)];
  }
};

}  // namespace

std::span<const double> OdeMethodRecord(uintptr_t selector) {
  return selector == kOde23Selector ? std::span<const double>(kOde23Method)
                                    : std::span<const double>(kOde45Method);
}

namespace {

Method MethodOf(uintptr_t selector) {
  return Method{selector == kOde23Selector ? kOde23Method.data() : kOde45Method.data()};
}

// Pointers to the working values; valid until the next push.
struct Work {
  double* s = nullptr;
  double* yRe = nullptr;
  double* yIm = nullptr;
  double* ynRe = nullptr;
  double* ynIm = nullptr;
  double* kRe = nullptr;
  double* kIm = nullptr;
  double* outRe = nullptr;
  double* outIm = nullptr;
  int32_t outCapacity = 0;
};

// The working values whose top (OUT) lies at `depth`. false when they are
// not there (which a re-entry never sees).
bool LocateWork(EngineContext* ctx, int32_t depth, Work* w) {
  int32_t rows = 0;
  int32_t cols = 0;
  if (GetRealMatrix(ctx, depth, &rows, &cols, &w->outRe, &w->outIm) != kOk) return false;
  w->outCapacity = rows;
  if (GetRealMatrix(ctx, depth + 1, &rows, &cols, &w->kRe, &w->kIm) != kOk) return false;
  if (GetRealMatrix(ctx, depth + 2, &rows, &cols, &w->ynRe, &w->ynIm) != kOk) return false;
  if (GetRealMatrix(ctx, depth + 3, &rows, &cols, &w->yRe, &w->yIm) != kOk) return false;
  w->s = SolverStateAt(ctx, depth + 4, kOdeStateSize);
  return w->s != nullptr && w->outIm != nullptr && w->kIm != nullptr && w->ynIm != nullptr &&
         w->yIm != nullptr;
}

// True when the value at depth is an empty double matrix.
bool IsEmptyMatrixAt(EngineContext* ctx, int32_t depth) {
  int32_t rows = 0;
  int32_t cols = 0;
  double* re = nullptr;
  double* im = nullptr;
  return GetRealMatrix(ctx, depth, &rows, &cols, &re, &im) == kOk && int64_t{rows} * cols == 0;
}

// Whether the option `name` of the structure (or []) at depth holds
// something other than [].
[[nodiscard]] int OptionIsSet(EngineContext* ctx, int32_t depth, const char* name, bool* set) {
  if (int rc = PushOptionValue(ctx, depth, name, OdeOptionTable); rc != kOk) return rc;
  *set = !IsEmptyMatrixAt(ctx, 0);
  DropValues(ctx, 0, 1);
  return kOk;
}

// Pushes the elements of the PreArg option of the options at depth;
// *count receives their number.
[[nodiscard]] int PushPreArgs(EngineContext* ctx, int32_t depth, int32_t* count) {
  *count = 0;
  if (int rc = PushOptionValue(ctx, depth, "PreArg", OdeOptionTable); rc != kOk) return rc;
  if (IsEmptyMatrixAt(ctx, 0)) {
    DropValues(ctx, 0, 1);
    return kOk;
  }
  return ExpandTopList(ctx, count);
}

// Depth of the options argument when the working values are on top (the
// top `above` values pushed after them).
int32_t OptionsDepth(const double* s, int32_t above) {
  const int32_t n = StateInt(s[kArgCount]);
  return above + kOdeWorkValues + (n - 4);
}

// Asks for f(tt, y): y is the state of stage `stage` (2 ... s + 1) built
// from Y and the stage derivatives, or with a smaller `stage` Y itself
// (YNEW when `fromNew`). Sets up the call of fun, with the PreArg values
// before tt and y and copies of p1, p2, ... after them; the interpreter
// comes back with its value. May move the block.
[[nodiscard]] int Evaluate(EngineContext* ctx, Method method, double tt, int32_t stage,
                           bool fromNew) {
  Work w;
  if (!LocateWork(ctx, 0, &w)) return kIllegal;
  w.s[kResume] = kResumeEvaluate;
  w.s[kResumePending] = w.s[kPending];
  const int32_t n = StateInt(w.s[kArgCount]);
  const int32_t len = StateInt(w.s[kLength]);
  const bool complex = w.s[kComplex] != 0;
  int32_t q = 0;
  if (n >= 4) {
    if (int rc = PushPreArgs(ctx, OptionsDepth(w.s, 0), &q); rc != kOk) return rc;
  }
  if (int rc = PushRealScalar(ctx, tt); rc != kOk) return rc;
  double* re = nullptr;
  double* im = nullptr;
  if (int rc = PushNewMatrix(ctx, len, 1, &re, complex ? &im : nullptr); rc != kOk) return rc;
  if (!LocateWork(ctx, 2 + q, &w)) return kIllegal;
  const double h = w.s[kH];
  for (int32_t i = 0; i < len; ++i) {
    double yr = fromNew ? w.ynRe[i] : w.yRe[i];
    double yi = fromNew ? w.ynIm[i] : w.yIm[i];
    // The state of stage `stage` (2 ... s + 1): Y + h (sum_j a_(stage, j) K_j),
    // summed in this order so that the event integrator, which computes
    // the same with a matrix product, gives the same steps.
    if (stage >= 2) {
      double sr = 0;
      double si = 0;
      for (int32_t j = 1; j < stage; ++j) {
        const double a = method.a(stage, j);
        sr += a * w.kRe[i + int64_t{len} * (j - 1)];
        si += a * w.kIm[i + int64_t{len} * (j - 1)];
      }
      yr += h * sr;
      yi += h * si;
    }
    re[i] = yr;
    if (im != nullptr) im[i] = yi;
  }
  return CallSolverFunction(ctx, n, kOdeWorkValues, q + 2, n > 4 ? n - 4 : 0);
}

// Makes room in OUT for `more` rows after the used ones, doubling its
// capacity as often as needed (so that appending stays linear overall).
// May move the block: pointers into it are stale afterwards.
[[nodiscard]] int ReserveOutputRows(EngineContext* ctx, int32_t more) {
  Work w;
  if (!LocateWork(ctx, 0, &w)) return kIllegal;
  const int32_t used = StateInt(w.s[kRowsUsed]);
  if (int64_t{used} + more <= w.outCapacity) return kOk;
  int64_t capacity = w.outCapacity > 0 ? w.outCapacity : 1;
  while (capacity < int64_t{used} + more) capacity *= 2;
  if (capacity > INT32_MAX / 2) return kOutOfMem;
  const int32_t rows = StateInt(w.s[kLength]) + 1;
  double* re = nullptr;
  double* im = nullptr;
  if (int rc = PushNewMatrix(ctx, static_cast<int32_t>(capacity), rows, &re, &im); rc != kOk) {
    return rc;
  }
  // The push may have moved the data: read the old OUT again.
  double* oldRe = nullptr;
  double* oldIm = nullptr;
  int32_t r = 0;
  int32_t c = 0;
  if (GetRealMatrix(ctx, 1, &r, &c, &oldRe, &oldIm) != kOk || oldIm == nullptr) return kIllegal;
  const int64_t cells = int64_t{rows} * used;
  for (int64_t i = 0; i < cells; ++i) {
    re[i] = oldRe[i];
    im[i] = oldIm[i];
  }
  DropValues(ctx, 1, 1);
  return kOk;
}

// Finishes: the results in place of the working values and the arguments.
// An end short of the span that the caller did not ask for (the step fell
// below MinStep) is told as a warning, after the statistics.
[[nodiscard]] int Finish(EngineContext* ctx, Method method, int32_t nargout) {
  Work w;
  if (!LocateWork(ctx, 0, &w)) return kIllegal;
  w.s[kResume] = kResumeFinish;
  const int32_t rowsUsed = StateInt(w.s[kRowsUsed]);
  const int32_t len = StateInt(w.s[kLength]);
  const bool complex = w.s[kComplex] != 0;
  const int32_t drop = kOdeWorkValues + StateInt(w.s[kArgCount]) + StateInt(w.s[kOriginals]);
  // The results are built above the working values, then moved down.
  int32_t results = 0;
  for (int32_t k = 3; k <= nargout; ++k, ++results) {
    if (int rc = PushEmptyMatrix(ctx); rc != kOk) return rc;
  }
  if (nargout >= 2) {
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = PushNewMatrix(ctx, rowsUsed, len, &re, complex ? &im : nullptr); rc != kOk) {
      return rc;
    }
    ++results;
    if (!LocateWork(ctx, results, &w)) return kIllegal;
    for (int32_t r = 0; r < rowsUsed; ++r) {
      for (int32_t i = 0; i < len; ++i) {
        const int64_t at = int64_t{len + 1} * r + 1 + i;
        re[int64_t{len} * r + i] = w.outRe[at];
        if (im != nullptr) im[int64_t{len} * r + i] = w.outIm[at];
      }
    }
  }
  double* t = nullptr;
  if (int rc = PushNewMatrix(ctx, rowsUsed, 1, &t, nullptr); rc != kOk) return rc;
  ++results;
  if (!LocateWork(ctx, results, &w)) return kIllegal;
  for (int32_t r = 0; r < rowsUsed; ++r) t[r] = w.outRe[int64_t{len + 1} * r];
  const double* s = w.s;
  if (s[kStats] != 0) {
    if (int rc = TraceLine(ctx, "Number of function evaluations: ", s[kEvaluations]); rc != kOk) {
      return rc;
    }
    if (int rc = TraceLine(ctx, "Successful steps: ", s[kSuccessful]); rc != kOk) return rc;
    if (int rc = TraceLine(ctx, "Failed steps (error too large): ", s[kFailed]); rc != kOk) {
      return rc;
    }
    const int32_t reason = StateInt(s[kReason]);
    const char* text = reason == kStoppedByOutputFcn ? "Integration stoppped by output function"
                       : reason == kMinStepViolation ? "Error too large (MinStep violation)"
                                                     : "Time span end reached";
    if (int rc = TraceText(ctx, text); rc != kOk) return rc;
    if (int rc = TraceNewline(ctx); rc != kOk) return rc;
  }
  if (StateInt(s[kReason]) == kMinStepViolation) {
    const char* name = method.s() == kOde23Method[0] ? "ode23" : "ode45";
    if (int rc = WarnShortEnd(ctx, name, "the step fell below MinStep", s[kT]); rc != kOk) {
      return rc;
    }
  }
  DropValues(ctx, results, drop);
  return kOk;
}

// The loop head: the next step, or the end.
[[nodiscard]] int StepStart(EngineContext* ctx, Method method, int32_t nargout) {
  Work w;
  if (!LocateWork(ctx, 0, &w)) return kIllegal;
  double* s = w.s;
  s[kResume] = kResumeStepStart;
  const double t = s[kT];
  const double tf = s[kTf];
  // Times are compared along the direction of the span (d t, d tf): a span
  // that runs backwards steps as a forward one in -t would.
  const double d = s[kDirection];
  if (!(d * t < d * tf - 10 * kEps * std::fabs(tf))) {
    s[kReason] = kSpanEnd;
    return Finish(ctx, method, nargout);
  }
  if (!(std::fabs(s[kH]) >= s[kMinStep])) {
    s[kReason] = kMinStepViolation;
    return Finish(ctx, method, nargout);
  }
  if (d * (t + s[kH]) > d * tf) s[kH] = tf - t;
  s[kPending] = 1;
  return Evaluate(ctx, method, t + method.c(2) * s[kH], 2, false);
}

// After an accepted step: the output function when there is one, which
// sees the step's rows, else the next step.
[[nodiscard]] int AfterStep(EngineContext* ctx, Method method, int32_t nargout) {
  Work w;
  if (!LocateWork(ctx, 0, &w)) return kIllegal;
  w.s[kResume] = kResumeOutput;
  const int32_t n = StateInt(w.s[kArgCount]);
  if (n < 4) return StepStart(ctx, method, nargout);
  if (int rc = PushOptionValue(ctx, OptionsDepth(w.s, 0), "OutputFcn", OdeOptionTable);
      rc != kOk) {
    return rc;
  }
  if (IsEmptyMatrixAt(ctx, 0)) {
    DropValues(ctx, 0, 1);
    return StepStart(ctx, method, nargout);
  }
  if (!LocateWork(ctx, 1, &w)) return kIllegal;
  int32_t q = 0;
  if (int rc = PushPreArgs(ctx, OptionsDepth(w.s, 1), &q); rc != kOk) return rc;
  if (!LocateWork(ctx, q + 1, &w)) return kIllegal;
  const int32_t refine = StateInt(w.s[kRefine]);
  const int32_t len = StateInt(w.s[kLength]);
  const bool complex = w.s[kComplex] != 0;
  double* times = nullptr;
  if (int rc = PushNewMatrix(ctx, 1, refine, &times, nullptr); rc != kOk) return rc;
  double* re = nullptr;
  double* im = nullptr;
  if (int rc = PushNewMatrix(ctx, refine, len, &re, complex ? &im : nullptr); rc != kOk) {
    return rc;
  }
  if (!LocateWork(ctx, q + 3, &w)) return kIllegal;
  const int64_t firstRow = StateInt(w.s[kRowsUsed]) - refine;
  for (int32_t r = 0; r < refine; ++r) {
    const int64_t at = int64_t{len + 1} * (firstRow + r);
    times[r] = w.outRe[at];
    for (int32_t i = 0; i < len; ++i) {
      re[int64_t{len} * r + i] = w.outRe[at + 1 + i];
      if (im != nullptr) im[int64_t{len} * r + i] = w.outIm[at + 1 + i];
    }
  }
  w.s[kPending] = kPendingOutputFcn;
  return CallFunctionArg(ctx, q + 2, q + 2, 1, true);
}

// After the derivative at the new point: the error test, the output rows,
// the step-size update, then the output function or the next step. Nothing
// changes before the room for the rows is there.
[[nodiscard]] int EndOfStep(EngineContext* ctx, Method method, int32_t nargout) {
  Work w;
  if (!LocateWork(ctx, 0, &w)) return kIllegal;
  double* s = w.s;
  s[kResume] = kResumeStepEnd;
  const int32_t len = StateInt(s[kLength]);
  const int32_t stages = method.s() + 2;
  const double h = s[kH];
  double worst = 0;
  double errSquares = 0;
  double newSquares = 0;
  for (int32_t i = 0; i < len; ++i) {
    double er = 0;
    double ei = 0;
    for (int32_t j = 1; j <= stages; ++j) {
      er += method.e(j) * w.kRe[i + int64_t{len} * (j - 1)];
      ei += method.e(j) * w.kIm[i + int64_t{len} * (j - 1)];
    }
    const double size = std::hypot(er, ei);
    const double ynew = std::hypot(w.ynRe[i], w.ynIm[i]);
    errSquares += size * size;
    newSquares += ynew * ynew;
    const double scaled = size / std::fmax(ynew, s[kThreshold]);
    if (scaled > worst || scaled != scaled) worst = scaled;
  }
  const double err = s[kNormControl] != 0
                         ? std::fabs(h) * std::sqrt(errSquares) /
                               std::fmax(std::sqrt(newSquares), s[kThreshold])
                         : std::fabs(h) * worst;
  const bool accepted = err < s[kRelTol];
  const int32_t refine = StateInt(s[kRefine]);
  if (accepted) {
    if (int rc = ReserveOutputRows(ctx, refine); rc != kOk) return rc;
    if (!LocateWork(ctx, 0, &w)) return kIllegal;
    s = w.s;
    s[kSuccessful] += 1;
    const int32_t m = method.m();
    int64_t row = StateInt(s[kRowsUsed]);
    const double t = s[kT];
    // Dense rows: Y + h (sum_j K_j (sum_p d_(j, p) theta^p)), in the event
    // integrator's order of operations.
    double weights[kMaxStages] = {};
    for (int32_t r = 1; r < refine; ++r, ++row) {
      const double theta = static_cast<double>(r) / refine;
      for (int32_t j = 1; j <= stages; ++j) {
        double weight = 0;
        for (int32_t p = 1; p <= m; ++p) weight += method.d(j, p) * std::pow(theta, p);
        weights[j - 1] = weight;
      }
      double* outRe = w.outRe + int64_t{len + 1} * row;
      double* outIm = w.outIm + int64_t{len + 1} * row;
      outRe[0] = t + r * (h / refine);
      outIm[0] = 0;
      for (int32_t i = 0; i < len; ++i) {
        double sr = 0;
        double si = 0;
        for (int32_t j = 1; j <= stages; ++j) {
          sr += weights[j - 1] * w.kRe[i + int64_t{len} * (j - 1)];
          si += weights[j - 1] * w.kIm[i + int64_t{len} * (j - 1)];
        }
        outRe[1 + i] = w.yRe[i] + h * sr;
        outIm[1 + i] = w.yIm[i] + h * si;
      }
    }
    double* outRe = w.outRe + int64_t{len + 1} * row;
    double* outIm = w.outIm + int64_t{len + 1} * row;
    outRe[0] = t + h;
    outIm[0] = 0;
    for (int32_t i = 0; i < len; ++i) {
      outRe[1 + i] = w.ynRe[i];
      outIm[1 + i] = w.ynIm[i];
      w.yRe[i] = w.ynRe[i];
      w.yIm[i] = w.ynIm[i];
      // The derivative at the new point starts the next step.
      w.kRe[i] = w.kRe[i + int64_t{len} * (stages - 1)];
      w.kIm[i] = w.kIm[i + int64_t{len} * (stages - 1)];
    }
    s[kRowsUsed] = static_cast<double>(row + 1);
    s[kT] = t + h;
  } else {
    s[kFailed] += 1;
  }
  // The step-size update; NaN (a derivative that is not finite) halves it.
  // Sizes along the span's direction d: the step is d times a size.
  double factor = 0.8 * std::pow(s[kRelTol] / err, method.exponent());
  if (!(factor >= 0.5)) factor = 0.5;
  if (factor > 1.6) factor = 1.6;
  const double d = s[kDirection];
  double next = factor * (d * h);
  if (next > s[kMaxStep]) {
    next = s[kMaxStep];
  } else if (next < (d * s[kT] + 1) * kStepFloor) {
    next = (d * s[kT] + 1) * kStepFloor;
  }
  s[kH] = d * next;
  return accepted ? AfterStep(ctx, method, nargout) : StepStart(ctx, method, nargout);
}

// Asks the interpreter for room that a re-entry could not find: the host
// grows the block only for an instruction it can run again, so the room is
// taken by a call of zeros(cells, 1) through a code stub, whose value the
// next entry drops before it goes on with `resume`. Only once in a row: a
// second shortage is kOutOfMem. The stack is back at the working values.
[[nodiscard]] int RequestRoom(EngineContext* ctx) {
  Work w;
  if (!LocateWork(ctx, 0, &w)) return kIllegal;
  double* s = w.s;
  if (s[kRoomAsked] != 0) return kOutOfMem;
  const int64_t width = int64_t{StateInt(s[kLength])} + 1;
  // A doubled output matrix or the results, the output function's rows and
  // the values of one call, with both planes.
  const int64_t cells = 4 * width * (w.outCapacity + int64_t{StateInt(s[kRefine])}) + 256;
  if (cells > INT32_MAX / 2) return kOutOfMem;
  s[kRoomAsked] = 1;
  s[kResumePending] = s[kPending];
  s[kPending] = kPendingRoom;
  static constexpr char kName[] = "zeros";
  uint16_t* text = nullptr;
  if (int rc = PushCharRow(ctx, 5, &text); rc != kOk) return kOutOfMem;
  for (int32_t i = 0; i < 5; ++i) text[i] = static_cast<uint8_t>(kName[i]);
  if (PushRealScalar(ctx, static_cast<double>(cells)) != kOk || PushRealScalar(ctx, 1) != kOk) {
    return kOutOfMem;
  }
  return CallFunctionArg(ctx, 2, 2, 1, true);
}

// Goes on with the action a room request interrupted.
[[nodiscard]] int Resume(EngineContext* ctx, Method method, int32_t nargout) {
  Work w;
  if (!LocateWork(ctx, 0, &w)) return kIllegal;
  double* s = w.s;
  s[kPending] = s[kResumePending];
  const int32_t pending = StateInt(s[kPending]);
  switch (StateInt(s[kResume])) {
    case kResumeFinish: return Finish(ctx, method, nargout);
    case kResumeStepStart: return StepStart(ctx, method, nargout);
    case kResumeStepEnd: return EndOfStep(ctx, method, nargout);
    case kResumeOutput: return AfterStep(ctx, method, nargout);
    case kResumeEvaluate:
      if (pending >= 1 && pending <= method.s()) {
        return Evaluate(ctx, method, s[kT] + method.c(pending + 1) * s[kH], pending + 1, false);
      }
      if (pending == method.s() + 1) return Evaluate(ctx, method, s[kT] + s[kH], 0, true);
      return kIllegal;
    default: return kIllegal;
  }
}

// A re-entry: the value the user's function returned is on top.
// *workTop receives the descriptor top with the working values on top, just
// before the action that goes on from them.
[[nodiscard]] int Advance(EngineContext* ctx, Method method, int32_t nargin, int32_t nargout,
                          int32_t* workTop) {
  if (int rc = KeepFirstReturnedValue(ctx, nargin); rc != kOk) return rc;
  Work w;
  // Room was taken: give it back and go on.
  if (LocateWork(ctx, 2, &w) && StateInt(w.s[kPending]) == kPendingRoom) {
    DropValues(ctx, 0, 2);
    *workTop = ctx->descTop;
    return Resume(ctx, method, nargout);
  }
  // The output function: its truth value, then its function value below.
  if (LocateWork(ctx, 2, &w) && StateInt(w.s[kPending]) == kPendingOutputFcn) {
    bool stop = false;
    if (int rc = PopBoolScalar(ctx, &stop); rc != kOk) return rc;
    DropValues(ctx, 0, 1);
    if (!LocateWork(ctx, 0, &w)) return kIllegal;
    w.s[kRoomAsked] = 0;
    *workTop = ctx->descTop;
    if (stop) {
      w.s[kReason] = kStoppedByOutputFcn;
      return Finish(ctx, method, nargout);
    }
    return StepStart(ctx, method, nargout);
  }
  if (!LocateWork(ctx, 1, &w)) return kIllegal;
  double* s = w.s;
  int32_t rows = 0;
  int32_t cols = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (GetRealMatrix(ctx, 0, &rows, &cols, &re, &im) != kOk) return kWrongType;
  const int32_t len = StateInt(s[kLength]);
  // Every derivative, the first included, is a column of N elements (an
  // empty value for an empty state).
  const bool fits = (cols <= 1 && rows == len) || (len == 0 && int64_t{rows} * cols == 0);
  if (!fits) return kBadSize;
  const int32_t pending = StateInt(s[kPending]);
  const int64_t column = int64_t{len} * pending;
  for (int32_t i = 0; i < len; ++i) {
    w.kRe[column + i] = re[i];
    w.kIm[column + i] = im != nullptr ? im[i] : 0;
  }
  if (im != nullptr) s[kComplex] = 1;
  s[kRoomAsked] = 0;
  s[kEvaluations] += 1;
  DropValues(ctx, 0, 1);
  *workTop = ctx->descTop;
  if (pending == 0) return StepStart(ctx, method, nargout);
  const int32_t stages = method.s();
  if (pending < stages) {
    s[kPending] = pending + 1;
    return Evaluate(ctx, method, s[kT] + method.c(pending + 2) * s[kH], pending + 2, false);
  }
  if (pending == stages) {
    // YNEW = Y + h sum_j b_j K_j.
    const double h = s[kH];
    for (int32_t i = 0; i < len; ++i) {
      double yr = w.yRe[i];
      double yi = w.yIm[i];
      double sr = 0;
      double si = 0;
      for (int32_t j = 1; j <= stages + 1; ++j) {
        sr += method.b(j) * w.kRe[i + int64_t{len} * (j - 1)];
        si += method.b(j) * w.kIm[i + int64_t{len} * (j - 1)];
      }
      w.ynRe[i] = yr + h * sr;
      w.ynIm[i] = yi + h * si;
    }
    s[kPending] = stages + 1;
    return Evaluate(ctx, method, s[kT] + h, 0, true);
  }
  if (pending == stages + 1) return EndOfStep(ctx, method, nargout);
  return kIllegal;
}

// A re-entry; a shortage of room becomes a room request. Every action
// leaves the working values on top when it fails, apart from values it
// pushed, which are dropped here.
[[nodiscard]] int Continue(EngineContext* ctx, int32_t nargin, int32_t nargout,
                           uintptr_t selector) {
  const Method method = MethodOf(selector);
  // After the library instruction: a call that could not enter its frame
  // clears the code position, and the room request's call returns here.
  int32_t segment = 0;
  int32_t offset = 0;
  GetCodePosition(ctx, &segment, &offset);
  int32_t workTop = -1;
  const int rc = Advance(ctx, method, nargin, nargout, &workTop);
  // The call of the user's function (or of the output function) found no
  // room, for its frame or for compiling it: that call alone is set up
  // again once the block has grown (ResumeCallSetUp), on its inputs as
  // they stand; the values the re-entry took in stay taken. Variable
  // memory that another step could not get is not asked for: the room
  // request takes data-stack room.
  if (!IsGrowthCode(rc) || ctx->reentryResults < 0 || rc == kVarOverflow || workTop < 0 ||
      ctx->descTop < workTop) {
    return rc;
  }
  if (ctx->descTop > workTop) DropValues(ctx, 0, (ctx->descTop - workTop) / kDescriptorWords);
  // The solver asks for the room itself: this re-entry is what runs again.
  SetCodePosition(ctx, segment, offset);
  ctx->reentryResults = -nargin;
  return RequestRoom(ctx);
}

// Refuses a span that runs backwards where only forward steps are taken:
// "Bad argument: ode45 over the span [1 0], which runs backwards, takes no
// events, past values or event times".
[[nodiscard]] int RaiseBackwardSpan(EngineContext* ctx, const char* name, double t0, double tf) {
  constexpr int32_t kCapacity = 160;
  char text[kCapacity];
  int32_t n = 0;
  auto put = [&](const char* part) {
    while (*part != '\0' && n < kCapacity - 1) text[n++] = *part++;
  };
  const NumberFormat shortest{.precision = 15, .style = 'k'};
  put("Bad argument: ");
  put(name);
  put(" over the span [");
  FormatDouble(text, &n, t0, shortest, kCapacity - 40);
  put(" ");
  FormatDouble(text, &n, tf, shortest, kCapacity - 40);
  put("], which runs backwards, takes no events, past values or event times");
  return RaiseErrorById(ctx, "QEL:badArg", -1, text, n);
}

// The answer for a span whose end is its start: t = t0 and y = y0 as a
// row, nothing integrated.
[[nodiscard]] int EmptySpanResults(EngineContext* ctx, int32_t n, int32_t originals,
                                   int32_t nargout, double t0) {
  int32_t results = 0;
  for (int32_t k = 3; k <= nargout; ++k, ++results) {
    if (int rc = PushEmptyMatrix(ctx); rc != kOk) return rc;
  }
  if (nargout >= 2) {
    if (int rc = CopyValuesToTop(ctx, results + n - 3, 1); rc != kOk) return rc;
    if (int rc = TransposeArray(ctx); rc != kOk) return rc;
    ++results;
  }
  if (int rc = PushRealScalar(ctx, t0); rc != kOk) return rc;
  ++results;
  DropValues(ctx, results, n + originals);
  return kOk;
}

// The event integrator takes over: a state marked as the event
// integrator's goes above the gathered arguments, the method's nine values
// above it and the n arguments on top, and a frame for the static code
// opens on the method's values and the arguments. The originals stay below
// until the frame returns and enters the built-in again
// (FinishEventIntegrator), so that a frame that finds no room leaves the
// call as it came, for the host to run it again once the block has grown.
[[nodiscard]] int StartEventIntegrator(EngineContext* ctx, const SolverEntryMark& mark,
                                       Method method, int32_t n, int32_t originals,
                                       int32_t nargout) {
  double* state = nullptr;
  if (int rc = PushSolverState(ctx, kOdeStateSize, &state); rc != kOk) {
    return AbandonSolverEntry(ctx, mark, rc);
  }
  state[kEvents] = 1;
  state[kArgCount] = n;
  state[kOriginals] = originals;
  const int32_t s = method.s();
  const int32_t m = method.m();
  const double scalars[4] = {static_cast<double>(s), static_cast<double>(m), method.exponent(),
                             method.refine()};
  for (double v : scalars) {
    if (int rc = PushRealScalar(ctx, v); rc != kOk) return AbandonSolverEntry(ctx, mark, rc);
  }
  double* v = nullptr;
  int rc = PushNewMatrix(ctx, 1, s, &v, nullptr);
  if (rc == kOk) {
    for (int32_t i = 0; i < s; ++i) v[i] = method.c(i + 2);
    rc = PushNewMatrix(ctx, s + 1, 1, &v, nullptr);
  }
  if (rc == kOk) {
    for (int32_t j = 0; j <= s; ++j) v[j] = method.b(j + 1);
    rc = PushNewMatrix(ctx, s + 2, 1, &v, nullptr);
  }
  if (rc == kOk) {
    for (int32_t j = 0; j <= s + 1; ++j) v[j] = method.e(j + 1);
    rc = PushNewMatrix(ctx, s, s, &v, nullptr);
  }
  if (rc == kOk) {
    // Row j, column i - 1: a_(i+1, j+1); matrices are stored by rows.
    for (int32_t j = 0; j < s; ++j) {
      for (int32_t i = 1; i <= s; ++i) {
        v[int64_t{s} * j + (i - 1)] = j < i ? method.a(i + 1, j + 1) : 0;
      }
    }
    rc = PushNewMatrix(ctx, s + 2, m, &v, nullptr);
  }
  if (rc != kOk) return AbandonSolverEntry(ctx, mark, rc);
  for (int32_t j = 0; j <= s + 1; ++j) {
    for (int32_t r = 0; r < m; ++r) v[int64_t{m} * j + r] = method.d(j + 1, r + 1);
  }
  const int16_t* block = kOdeEventsCode;
  const auto first = reinterpret_cast<intptr_t>(block + CodeBlockPrologueWords(block));
  const intptr_t offset = first - reinterpret_cast<intptr_t>(StaticCodeBase());
  if (offset < INT32_MIN || offset > INT32_MAX) return AbandonSolverEntry(ctx, mark, kIllegal);
  // The arguments above the state and the method's values.
  constexpr int32_t kBelowArguments = 1 + kOdeMethodValues;
  RollValues(ctx, n + kBelowArguments, n);
  int32_t segment = 0;
  int32_t position = 0;
  GetCodePosition(ctx, &segment, &position);
  const CodePosition caller{segment, 0, position};
  const int32_t scope =
      ctx->currentFrame >= 0 ? FrameAt(ctx, ctx->currentFrame)[kFrameLibrary] : 0;
  rc = EnterFunctionFrame(ctx, {.caller = &caller,
                                .block = block,
                                .libraryScope = scope,
                                .outputs = nargout,
                                .inputs = n + kOdeMethodValues,
                                .continuation = true});
  if (rc != kOk) {
    // A frame that did not open changed nothing: the arguments go back
    // below the values pushed here (without originals they are the call's
    // own), and those go.
    RollValues(ctx, n + kBelowArguments, kBelowArguments);
    return AbandonSolverEntry(ctx, mark, rc);
  }
  SetCodePosition(ctx, kSegmentStatic, static_cast<int32_t>(offset));
  return kOk;
}

// The event integrator's frame returned its `results` values above its
// state: the state and the original arguments below it go, the results
// take their place. Nothing is asked for, so nothing fails.
[[nodiscard]] int FinishEventIntegrator(EngineContext* ctx, int32_t results, const double* state) {
  const int32_t originals = StateInt(state[kOriginals]);
  DropValues(ctx, results, 1 + originals);
  return kOk;
}

// The state of the event integrator below the `results` values its frame
// returned; null when the re-entry is the native integrator's (whose top
// working value, OUT, has at least 16 rows and never passes for a state).
const double* EventIntegratorState(EngineContext* ctx, int32_t results) {
  const double* s = SolverStateAt(ctx, results, kOdeStateSize);
  return s != nullptr && s[kEvents] != 0 ? s : nullptr;
}

}  // namespace

int OdeSolve(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector) {
  const Method method = MethodOf(selector);
  const char* name = selector == kOde23Selector ? "ode23" : "ode45";
  if (IsSolverReentry(nargin)) {
    const int32_t results = ReturnedValueCount(nargin);
    if (const double* state = EventIntegratorState(ctx, results); state != nullptr) {
      return FinishEventIntegrator(ctx, results, state);
    }
    return SolverReentryResult(ctx, Continue(ctx, nargin, nargout, selector), name);
  }
  if (nargin < 3) return kTooFewArgin;
  const SolverEntryMark mark = MarkSolverEntry(ctx);
  int32_t n = nargin;
  int32_t originals = 0;
  if (int rc = GatherSolverOptions(ctx, nargin, 3, OdeOptionTable, &n, &originals); rc != kOk) {
    return AbandonSolverEntry(ctx, mark, rc);
  }
  // y0 must be a column, on either path.
  int32_t rows = 0;
  int32_t cols = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (GetRealMatrix(ctx, n - 3, &rows, &cols, &re, &im) != kOk) {
    return AbandonSolverEntry(ctx, mark, kWrongType);
  }
  if (cols > 1) return AbandonSolverEntry(ctx, mark, kNonColumnVector);
  const int32_t len = rows * cols;
  if (GetRealMatrix(ctx, n - 2, &rows, &cols, &re, &im) != kOk || im != nullptr) {
    return AbandonSolverEntry(ctx, mark, kWrongType);
  }
  if (int64_t{rows} * cols != 2) return AbandonSolverEntry(ctx, mark, kBadSize);
  const double t0 = re[0];
  const double tf = re[1];
  // An infinite or NaN end would give infinite steps that never end.
  if (!std::isfinite(t0) || !std::isfinite(tf)) return AbandonSolverEntry(ctx, mark, kBadArg);
  if (n > 3) {
    bool past = false;
    bool events = false;
    bool timed = false;
    int rc = GetLogicalOption(ctx, n - 4, "Past", OdeOptionTable, false, &past);
    if (rc == kOk) rc = OptionIsSet(ctx, n - 4, "Events", &events);
    if (rc == kOk) rc = OptionIsSet(ctx, n - 4, "EventTime", &timed);
    if (rc != kOk) return AbandonSolverEntry(ctx, mark, rc);
    if (past || events || timed) {
      // The event integrator steps forwards only: it refuses a span that
      // runs backwards rather than give its start alone.
      if (tf < t0) return AbandonSolverEntry(ctx, mark, RaiseBackwardSpan(ctx, name, t0, tf));
      return StartEventIntegrator(ctx, mark, method, n, originals, nargout);
    }
  }
  if (tf == t0) {
    const int rc = EmptySpanResults(ctx, n, originals, nargout, t0);
    return rc == kOk ? kOk : AbandonSolverEntry(ctx, mark, rc);
  }
  // A span that runs backwards (tf < t0) is integrated backwards: the
  // step's sign follows tf - t0; MinStep, MaxStep and InitialStep are sizes.
  const double direction = tf > t0 ? 1 : -1;
  const double span = std::fabs(tf - t0);
  double relTol = 1e-3;
  double absTol = 1e-6;
  double minStep = span / 1e6;
  double maxStep = span / 10;
  double h = span / 1e5;
  double refine = method.refine();
  double normControl = 0;
  double stats = 0;
  if (n > 3) {
    const int32_t o = n - 4;
    int rc = ReadOptionNumber(ctx, o, "RelTol", OdeOptionTable, relTol, &relTol);
    if (rc == kOk) rc = ReadOptionNumber(ctx, o, "AbsTol", OdeOptionTable, absTol, &absTol);
    if (rc == kOk) rc = ReadOptionNumber(ctx, o, "NormControl", OdeOptionTable, 0, &normControl);
    if (rc == kOk) rc = ReadOptionNumber(ctx, o, "MinStep", OdeOptionTable, minStep, &minStep);
    if (rc == kOk) rc = ReadOptionNumber(ctx, o, "MaxStep", OdeOptionTable, maxStep, &maxStep);
    if (rc == kOk) rc = ReadOptionNumber(ctx, o, "InitialStep", OdeOptionTable, h, &h);
    if (rc == kOk) rc = ReadOptionNumber(ctx, o, "Refine", OdeOptionTable, refine, &refine);
    if (rc == kOk) rc = ReadOptionNumber(ctx, o, "Stats", OdeOptionTable, 0, &stats);
    if (rc != kOk) return AbandonSolverEntry(ctx, mark, rc);
    minStep = std::fabs(minStep);
    maxStep = std::fabs(maxStep);
    h = std::fabs(h);
    if (!(relTol >= kEps)) relTol = kEps;
    if (!(absTol >= kEps)) absTol = kEps;
    if (!(minStep >= kEps)) minStep = kEps;
    if (!(maxStep >= minStep)) maxStep = minStep;
    if (!(h >= minStep)) h = minStep;
    if (!(refine >= 1)) refine = 1;
    if (refine > kMaxRefine) refine = kMaxRefine;
    refine = std::trunc(refine);
  }
  // The first step stays inside the span.
  if (h > span) h = span;

  double* s = nullptr;
  if (int rc = PushSolverState(ctx, kOdeStateSize, &s); rc != kOk) {
    return AbandonSolverEntry(ctx, mark, rc);
  }
  s[kArgCount] = n;
  s[kOriginals] = originals;
  s[kT] = t0;
  s[kTf] = tf;
  s[kDirection] = direction;
  s[kH] = direction * h;
  s[kLength] = len;
  s[kRelTol] = relTol;
  s[kThreshold] = absTol / relTol;
  s[kNormControl] = normControl != 0 && normControl == normControl ? 1 : 0;
  s[kMaxStep] = maxStep;
  s[kMinStep] = minStep;
  s[kRefine] = refine;
  s[kStats] = stats != 0 && stats == stats ? 1 : 0;
  s[kRowsUsed] = 1;
  const int32_t stages = method.s() + 2;
  const int32_t sizes[4][2] = {{len, 1}, {len, 1}, {len, stages}, {16, len + 1}};
  for (const auto& size : sizes) {
    double* vr = nullptr;
    double* vi = nullptr;
    if (int rc = PushNewMatrix(ctx, size[0], size[1], &vr, &vi); rc != kOk) {
      return AbandonSolverEntry(ctx, mark, rc);
    }
    const int64_t cells = int64_t{size[0]} * size[1];
    for (int64_t i = 0; i < cells; ++i) vr[i] = vi[i] = 0;
  }
  Work w;
  if (!LocateWork(ctx, 0, &w)) return AbandonSolverEntry(ctx, mark, kIllegal);
  double* y0Re = nullptr;
  double* y0Im = nullptr;
  if (GetRealMatrix(ctx, kOdeWorkValues + n - 3, &rows, &cols, &y0Re, &y0Im) != kOk) {
    return AbandonSolverEntry(ctx, mark, kWrongType);
  }
  w.outRe[0] = t0;
  for (int32_t i = 0; i < len; ++i) {
    w.yRe[i] = w.outRe[1 + i] = y0Re[i];
    w.yIm[i] = w.outIm[1 + i] = y0Im != nullptr ? y0Im[i] : 0;
  }
  if (y0Im != nullptr) w.s[kComplex] = 1;
  const int rc = Evaluate(ctx, method, t0, 0, false);
  return rc == kOk ? kOk : AbandonSolverEntry(ctx, mark, rc);
}

}  // namespace qel
