// The Nelder-Mead engine as a state machine. Each entry turns the user's
// result into a cost, stores it, and either asks for the next point
// (a vertex, the reflected, expanded or contracted point) or leaves
// [x, fval or residual, exitflag].
#include "lib/numeric/nelder_mead.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/table_checks.h"
#include "engine/value/value_stack.h"
#include "lib/core/option_lists.h"
#include "lib/numeric/optim_options.h"
#include "lib/numeric/reentrant_eval.h"

namespace qel {
namespace {

// How a method turns the user's result into a cost.
enum class CostKind : int32_t {
  kScalar,              // the function's real scalar value
  kSumOfSquares,        // sum of the squares of all elements of the result
  kSquaredDifferences,  // sum of (result - ydata)^2 over all elements
};

// One row per built-in.
struct NelderMeadMethod {
  uintptr_t selector;
  const char* name;
  int32_t leadCount;        // index of the options; the arguments after it go to fun
  int32_t optionsPosition;  // index at which named options are gathered
  int32_t functionInputs;   // values passed before the extra arguments: x (and xdata)
  bool returnResidual;      // the second result is the user's last result array
  bool checkResidual;       // exitflag also asks every residual element to be small
  CostKind cost;
  bool pushesXdata;  // after x, a copy of xdata goes to fun
  bool penalty;      // linear constraints and bounds add a penalty
};

inline constexpr NelderMeadMethod kMethods[] = {
    // fminsearch(fun, x0, options, p1, ...): minimise fun's value.
    {kFminsearchSelector, "fminsearch", 2, 2, 1, false, false, CostKind::kScalar, false, false},
    // fsolve(fun, x0, options, p1, ...): F(x) = 0 by least squares.
    {kFsolveSelector, "fsolve", 2, 2, 1, true, true, CostKind::kSumOfSquares, false, false},
    // lsqnonlin(fun, x0, options, p1, ...): least squares of fun's result.
    {kLsqnonlinSelector, "lsqnonlin", 2, 2, 1, true, false, CostKind::kSumOfSquares, false, false},
    // lsqcurvefit(fun, x0, xdata, ydata, options, p1, ...): fun(x, xdata) to ydata.
    {kLsqcurvefitSelector, "lsqcurvefit", 4, 4, 2, false, false, CostKind::kSquaredDifferences,
     true, false},
    // fmincon(fun, x0, A, b, Aeq, beq, lb, ub): fun's value plus a penalty.
    {kFminconSelector, "fmincon", 8, 8, 1, false, false, CostKind::kScalar, false, true},
};

static_assert(KeysUnique(kMethods, [](const auto& r) { return r.selector; }));

// fmincon takes at most its eight positional arguments: fun, x0, A, b,
// Aeq, beq, lb, ub.
constexpr int32_t kFminconMaxArgs = 8;
// Arguments of lsqcurvefit: xdata and ydata.
constexpr int32_t kXdataIndex = 2;
constexpr int32_t kYdataIndex = 3;

const NelderMeadMethod* FindMethod(uintptr_t selector) {
  for (const NelderMeadMethod& m : kMethods) {
    if (m.selector == selector) return &m;
  }
  return nullptr;
}

enum RecordSlot : int32_t {
  kPhase = 0,
  kArgCount = 1,
  kVertex = 2,
  kShrinkBest = 3,
  kRows = 4,
  kCols = 5,
  kTolX = 6,
  kDisplay = 7,
  kMaxIter = 8,
  kMaxFunEvals = 9,
  kIterations = 10,
  kEvaluations = 11,
  kPenalty = 12,
  kWeight = 13,
  kOriginals = 14,
  kRestartCost = 15,
  kRestarts = 16,
  kLastViolation = 17,
  kPenaltySteps = 18,
  kOwnValue = 19,
};

// fmincon's runs (see the header): the multipliers are updated, or the
// weight raised after a run that ran away, at most this often. Each update
// shrinks the violation fourfold or raises the weight tenfold, so a
// violation still above TolX after that many is one that no point avoids
// (the constraints cannot all hold).
constexpr int32_t kMaxPenaltySteps = 40;
// A run that lowered the best cost starts again at most this often: a
// bound on the work past the point where the search has settled, each run
// having the limits MaxIter and MaxFunEvals.
constexpr int32_t kMaxRestarts = 20;
// A run whose best point lies this many times the size of its first point
// (plus one) away from it ran away: the cost with its weight falls without
// bound that way. A search that finds its answer moves that far only from a
// start of the wrong magnitude.
constexpr double kRunawayDistance = 1e6;
// The weight's growth when an update of the multipliers did not shrink
// the violation fourfold, or after a run ran away.
constexpr double kWeightGrowth = 10;
constexpr double kViolationShrink = 0.25;

enum NelderMeadPhase : int32_t {
  kInitialVertices = 1,
  kReflected = 2,
  kExpanded = 3,
  kContracted = 4,
  kShrunkVertices = 5,
};

// The point of an evaluation.
enum class PointKind : int32_t { kVertex, kReflected, kExpanded, kContracted };

// How one of fmincon's runs ended.
enum class RunEnd : int32_t {
  kConverged,
  kLimit,     // MaxIter or MaxFunEvals
  kDiverged,  // its next point lay beyond the doubles
};

// The six matrices; pointers stay valid while nothing below them moves.
struct Search {
  double* multipliers = nullptr;  // one per constraint row and bound element
  double* runStart = nullptr;     // N: the first vertex of the current run
  double* simplex = nullptr;      // N x (N + 1), element (i, j) at i (N + 1) + j
  double* values = nullptr;       // N + 1 costs
  double* own = nullptr;          // N + 1 values of fun itself, right after
  double* centroid = nullptr;     // N
  double* direction = nullptr;    // N
  double* rec = nullptr;
  int32_t n = 0;            // N, the number of coordinates
  int32_t constraints = 0;  // the multipliers' count
};

double* RealMatrixAt(EngineContext* ctx, int32_t depth, int64_t cells, int32_t cols) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  if ((d->flags & kKindMask) != 0 || d->cells != cells || d->extra != cols) return nullptr;
  return reinterpret_cast<double*>(DataAt(ctx, depth));
}

// The matrices with the record at `depth`.
bool ViewSearch(EngineContext* ctx, int32_t depth, Search* s) {
  s->rec = SolverStateAt(ctx, depth, kNelderMeadRecordSize);
  if (s->rec == nullptr) return false;
  const int64_t count = int64_t{StateInt(s->rec[kRows])} * StateInt(s->rec[kCols]);
  if (count < 1 || count > INT32_MAX) return false;
  const auto n = static_cast<int32_t>(count);
  s->n = n;
  s->direction = RealMatrixAt(ctx, depth + 1, n, 1);
  s->centroid = RealMatrixAt(ctx, depth + 2, n, 1);
  s->values = RealMatrixAt(ctx, depth + 3, int64_t{2} * (n + 1), n + 1);
  s->own = s->values != nullptr ? s->values + (n + 1) : nullptr;
  s->simplex = RealMatrixAt(ctx, depth + 4, int64_t{n} * (n + 1), n + 1);
  int32_t rows = 0, cols = 0;
  double* im = nullptr;
  if (GetRealMatrix(ctx, depth + 5, &rows, &cols, &s->multipliers, &im) != kOk || im != nullptr ||
      rows < n || cols != 1) {
    return false;
  }
  s->constraints = rows - n;
  s->runStart = s->multipliers + s->constraints;
  return s->direction != nullptr && s->centroid != nullptr && s->values != nullptr &&
         s->simplex != nullptr;
}

double& Coordinate(const Search& s, int32_t i, int32_t j) {
  return s.simplex[static_cast<int64_t>(i) * (s.n + 1) + j];
}

// Vertex j takes cost c of the point just evaluated, and fun's own value
// there.
void StoreVertexCost(const Search& s, int32_t j, double c) {
  s.values[j] = c;
  s.own[j] = s.rec[kOwnValue];
}

// The first step along coordinate i from x_i: 5 percent of it, at least
// 0.001.
double InitialStep(double x) {
  const double step = 0.05 * std::fabs(x);
  return step >= 0.001 ? step : 0.001;
}

// The lowest value's vertex (the highest with `highest`), the first among
// equal values.
int32_t ExtremeVertex(const Search& s, bool highest) {
  int32_t best = 0;
  for (int32_t j = 1; j <= s.n; ++j) {
    if (highest ? s.values[j] > s.values[best] : s.values[j] < s.values[best]) best = j;
  }
  return best;
}

// Depth of the argument with 0-based index i of n, with `above` values on
// top of the arguments.
int32_t ArgDepth(int32_t n, int32_t i, int32_t above) { return (n - 1 - i) + above; }

bool ArgPresent(EngineContext* ctx, int32_t n, int32_t i, int32_t above) {
  if (i >= n) return false;
  int32_t count = 0;
  return GetArgDims(ctx, ArgDepth(n, i, above), nullptr, nullptr, &count) != kOk || count > 0;
}

// A constraint matrix argument: real double, else 45.
[[nodiscard]] int ReadConstraint(EngineContext* ctx, int32_t depth, int32_t* rows, int32_t* cols,
                                 double** re) {
  double* im = nullptr;
  if (GetRealMatrix(ctx, depth, rows, cols, re, &im) != kOk || im != nullptr) return kWrongType;
  return kOk;
}

// One pass over fmincon's constraints at a point, in the order of their
// multipliers: rows of A, rows of Aeq, elements of lb, elements of ub, each
// with its value s (A_i x - b_i, lb_i - x_i, ...; s <= 0 or s = 0 holds).
// It sums the penalty of the augmented Lagrangian, with multiplier m and
// weight w: (max(0, m + w s)^2 - m^2) / 2w for a one-sided constraint,
// m s + w s^2 / 2 for an equality; with `update` it moves each multiplier
// to max(0, m + w s) or m + w s. The violation of a constraint is its
// excess over the size of its terms (at least 1); a constraint broken by
// more than `tol` times that size marks the point, as does one that holds
// with room while its multiplier is not 0 (the multiplier is then wrong).
struct ConstraintPass {
  double* multipliers = nullptr;
  int32_t count = 0;
  double weight = 1;
  double tol = 0;
  bool update = false;
  double penalty = 0;
  double violation = 0;  // the largest relative excess
  bool violated = false;
  int32_t next = 0;  // the next constraint's index

  [[nodiscard]] int Add(double s, bool oneSided, double scale) {
    if (next >= count) return kIllegal;
    double& m = multipliers[next++];
    double excess = 0;
    if (oneSided) {
      // A constraint that holds with room to spare still counts while its
      // multiplier presses the point towards it.
      excess = std::fabs(std::max(s, -m / weight));
      const double shifted = std::max(0.0, m + weight * s);
      penalty += (shifted - m) * (shifted + m) / (2 * weight);
      if (update) m = shifted;
    } else {
      excess = std::fabs(s);
      penalty += (m + weight * s / 2) * s;
      if (update) m += weight * s;
    }
    const double size = std::max(1.0, scale);
    if (!(excess <= tol * size)) violated = true;
    if (!(excess / size <= violation)) violation = excess / size;
    return kOk;
  }
};

// The constraints M_i x <= v_i (`oneSided`) or M_i x = v_i of the matrix
// argument at index i and the optional vector after it (v = 0 without it).
[[nodiscard]] int PassRows(EngineContext* ctx, int32_t n, int32_t i, int32_t above,
                             const double* x, int32_t count, bool oneSided,
                             ConstraintPass* pass) {
  if (!ArgPresent(ctx, n, i, above)) return kOk;
  int32_t rows = 0, cols = 0, vrows = 0, vcols = 0;
  double* m = nullptr;
  double* v = nullptr;
  if (int rc = ReadConstraint(ctx, ArgDepth(n, i, above), &rows, &cols, &m); rc != kOk) return rc;
  if (cols > count) return kBadSize;
  const bool limits = ArgPresent(ctx, n, i + 1, above);
  if (limits) {
    if (int rc = ReadConstraint(ctx, ArgDepth(n, i + 1, above), &vrows, &vcols, &v); rc != kOk) {
      return rc;
    }
    if (vcols != 1) return kBadSize;
    if (vrows != rows) return kIncompSize;
  }
  for (int32_t r = 0; r < rows; ++r) {
    double s = 0;
    double scale = limits ? std::fabs(v[r]) : 0.0;
    double terms = 0;
    for (int32_t k = 0; k < cols; ++k) {
      const double term = m[static_cast<int64_t>(r) * cols + k] * x[k];
      s += term;
      terms += std::fabs(term);
    }
    if (limits) s -= v[r];
    scale = std::max(scale, terms);
    if (int rc = pass->Add(s, oneSided, scale); rc != kOk) return rc;
  }
  return kOk;
}

// The bounds x_i >= lb_i (or x_i <= ub_i with `upper`).
[[nodiscard]] int PassBounds(EngineContext* ctx, int32_t n, int32_t i, int32_t above,
                               const double* x, int32_t count, bool upper,
                               ConstraintPass* pass) {
  if (!ArgPresent(ctx, n, i, above)) return kOk;
  int32_t rows = 0, cols = 0;
  double* bound = nullptr;
  if (int rc = ReadConstraint(ctx, ArgDepth(n, i, above), &rows, &cols, &bound); rc != kOk) {
    return rc;
  }
  const int64_t elements = int64_t{rows} * cols;
  if (elements > count) return kBadSize;
  for (int64_t k = 0; k < elements; ++k) {
    if (int rc = pass->Add(upper ? x[k] - bound[k] : bound[k] - x[k], true, std::fabs(bound[k]));
        rc != kOk) {
      return rc;
    }
  }
  return kOk;
}

// The number of fmincon's constraints: rows of A and Aeq, elements of lb
// and ub, with `above` values on top of the arguments. Their sizes are
// checked at the first evaluation.
int32_t CountConstraints(EngineContext* ctx, int32_t n, int32_t above) {
  int64_t count = 0;
  for (int32_t i = 2; i < kFminconMaxArgs; ++i) {
    // b and beq belong to the rows of A and Aeq.
    if (i == 3 || i == 5 || !ArgPresent(ctx, n, i, above)) continue;
    int32_t rows = 0, cols = 0, elements = 0;
    if (i >= 6) {
      if (GetArgDims(ctx, ArgDepth(n, i, above), nullptr, nullptr, &elements) == kOk) {
        count += elements;
      }
    } else if (GetRealMatrix(ctx, ArgDepth(n, i, above), &rows, &cols, nullptr, nullptr) == kOk) {
      count += rows;
    }
  }
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

// One pass over fmincon's constraints at its point x (N elements), with
// one value on top of the matrices (the point being evaluated, or the
// user's last result).
[[nodiscard]] int PassConstraints(EngineContext* ctx, const Search& s, const double* x,
                                  bool update, ConstraintPass* pass) {
  constexpr int32_t kAbove = kNelderMeadStateValues + 1;
  *pass = {.multipliers = s.multipliers,
           .count = s.constraints,
           .weight = s.rec[kWeight],
           .tol = s.rec[kTolX],
           .update = update};
  const int32_t n = StateInt(s.rec[kArgCount]);
  if (int rc = PassRows(ctx, n, 2, kAbove, x, s.n, true, pass); rc != kOk) return rc;
  if (int rc = PassRows(ctx, n, 4, kAbove, x, s.n, false, pass); rc != kOk) return rc;
  if (int rc = PassBounds(ctx, n, 6, kAbove, x, s.n, false, pass); rc != kOk) return rc;
  if (int rc = PassBounds(ctx, n, 7, kAbove, x, s.n, true, pass); rc != kOk) return rc;
  return pass->next == pass->count ? kOk : kIllegal;
}

// Coordinate i of the point of an evaluation.
double PointCoordinate(const Search& s, PointKind kind, int32_t i) {
  switch (kind) {
    case PointKind::kVertex:
      return Coordinate(s, i, StateInt(s.rec[kVertex]));
    case PointKind::kReflected:
      return s.centroid[i] - s.direction[i];
    case PointKind::kExpanded:
      return s.centroid[i] - 2 * s.direction[i];
    case PointKind::kContracted:
      return s.centroid[i] + s.direction[i] / 2;
  }
  return 0;
}

[[nodiscard]] int Finish(EngineContext* ctx, const NelderMeadMethod& method, int32_t nargout,
                         const Search& s, bool exitflag, bool resultOnTop);

// Vertex `to` becomes a copy of vertex `from`, with its cost and value.
void CopyVertex(const Search& s, int32_t from, int32_t to) {
  for (int32_t i = 0; i < s.n; ++i) Coordinate(s, i, to) = Coordinate(s, i, from);
  s.values[to] = s.values[from];
  s.own[to] = s.own[from];
}

// The search steps beyond the doubles: the cost keeps falling that way (a
// function unbounded below), and fun is never called there. It ends as a
// search that does not converge, with the best point it has.
[[nodiscard]] int EndDiverged(EngineContext* ctx, const NelderMeadMethod& method,
                              int32_t nargout, const Search& s, bool resultOnTop) {
  if (s.rec[kDisplay] != 0) {
    if (int rc = TraceLine(ctx, "Diverging at iteration ", s.rec[kIterations]); rc != kOk) {
      return rc;
    }
  }
  if (LimitEndsWithError(nargout)) return kNoConvergence;
  return Finish(ctx, method, nargout, s, false, resultOnTop);
}

// The point of an evaluation lies beyond the doubles: the simplex is made
// whole for EndDiverged. An expanded point leaves the reflected one in its
// place, whose cost the worst vertex already holds; vertices that a run or
// a shrink has yet to evaluate (the simplex's own steps keep them finite)
// would take the place of one that holds its cost.
void LeaveSimplexWhole(const Search& s, PointKind kind) {
  const int32_t vertex = StateInt(s.rec[kVertex]);
  if (kind == PointKind::kExpanded) {
    for (int32_t i = 0; i < s.n; ++i) {
      Coordinate(s, i, vertex) = PointCoordinate(s, PointKind::kReflected, i);
    }
  } else if (kind == PointKind::kVertex) {
    const bool shrunk = StateInt(s.rec[kPhase]) == kShrunkVertices;
    const int32_t kept = shrunk ? StateInt(s.rec[kShrinkBest]) : 0;
    for (int32_t j = vertex; j <= s.n; ++j) {
      if (j != kept) CopyVertex(s, kept, j);
    }
  }
}

bool Constrained(const NelderMeadMethod& method, const Search& s);
[[nodiscard]] int EndConstrainedRun(EngineContext* ctx, const NelderMeadMethod& method,
                                    int32_t nargout, const Search& s, RunEnd end);

// Pushes the point, its penalty and the other inputs and calls fun. With
// `resultOnTop` the user's last result is dropped first. A point beyond
// the doubles ends the search instead.
[[nodiscard]] int EvaluatePoint(EngineContext* ctx, const NelderMeadMethod& method,
                                int32_t nargout, const Search& s, PointKind kind,
                                bool resultOnTop) {
  for (int32_t i = 0; i < s.n; ++i) {
    if (!std::isfinite(PointCoordinate(s, kind, i))) {
      LeaveSimplexWhole(s, kind);
      if (Constrained(method, s) && resultOnTop) {
        return EndConstrainedRun(ctx, method, nargout, s, RunEnd::kDiverged);
      }
      return EndDiverged(ctx, method, nargout, s, resultOnTop);
    }
  }
  if (resultOnTop) DropValues(ctx, 0, 1);
  double* rec = s.rec;
  const int32_t n = StateInt(rec[kArgCount]);
  double* p = nullptr;
  if (int rc = PushNewMatrix(ctx, StateInt(rec[kRows]), StateInt(rec[kCols]), &p, nullptr);
      rc != kOk) {
    return rc;
  }
  for (int32_t i = 0; i < s.n; ++i) p[i] = PointCoordinate(s, kind, i);
  rec[kPenalty] = 0;
  if (method.penalty) {
    ConstraintPass pass;
    if (int rc = PassConstraints(ctx, s, p, false, &pass); rc != kOk) return rc;
    rec[kPenalty] = pass.penalty;
  }
  int32_t inputs = 1;
  if (method.pushesXdata) {
    if (int rc = CopyValuesToTop(ctx, ArgDepth(n, kXdataIndex, kNelderMeadStateValues + 1), 1);
        rc != kOk) {
      return rc;
    }
    inputs = 2;
  }
  const int32_t extra = n > method.leadCount + 1 ? n - method.leadCount - 1 : 0;
  return CallSolverFunction(ctx, n, kNelderMeadStateValues, inputs, extra);
}

// Leaves the results in place of the arguments (x0 kept as x). The stack
// holds `originals` values left by the option gathering, the n arguments,
// `matrices` values of the search and, with `residual`, the user's last
// result, which becomes the second result; otherwise `second` is.
[[nodiscard]] int PushResults(EngineContext* ctx, int32_t originals, int32_t n, int32_t nargout,
                              int32_t matrices, bool residual, double second, bool exitflag) {
  if (residual) {
    // The originals, fun, x0, the rest, the matrices, R -> x0, R.
    DropValues(ctx, 1, matrices);
    DropValues(ctx, 1, n - 2);
    DropValues(ctx, 2, 1 + originals);
    if (nargout >= 3) {
      if (int rc = PushLogicalScalar(ctx, exitflag ? 1 : 0); rc != kOk) return rc;
      ReverseTopValues(ctx, 3);
    } else {
      ReverseTopValues(ctx, 2);
    }
    return kOk;
  }
  DropValues(ctx, 0, matrices);
  DropValues(ctx, 0, n - 2);
  DropValues(ctx, 1, 1 + originals);
  if (nargout < 2) return kOk;
  if (nargout >= 3) {
    if (int rc = PushLogicalScalar(ctx, exitflag ? 1 : 0); rc != kOk) return rc;
  }
  if (int rc = PushRealScalar(ctx, second); rc != kOk) return rc;
  RollValues(ctx, nargout >= 3 ? 3 : 2, 1);
  return kOk;
}

// Converged, or a limit with three results asked: the best vertex becomes
// x in x0's place.
[[nodiscard]] int Finish(EngineContext* ctx, const NelderMeadMethod& method, int32_t nargout,
                         const Search& s, bool exitflag, bool resultOnTop) {
  const double* rec = s.rec;
  const int32_t n = StateInt(rec[kArgCount]);
  const int32_t above = kNelderMeadStateValues + (resultOnTop ? 1 : 0);
  const int32_t best = ExtremeVertex(s, false);
  double* x = nullptr;
  int32_t rows = 0, cols = 0;
  if (GetRealMatrix(ctx, ArgDepth(n, 1, above), &rows, &cols, &x, nullptr) != kOk ||
      int64_t{rows} * cols != s.n) {
    return kIllegal;
  }
  for (int32_t i = 0; i < s.n; ++i) x[i] = Coordinate(s, i, best);
  // A best cost that is not finite is no minimum: the cost falls without
  // limit (-Inf) or no point the search saw has a finite cost (+Inf, NaN).
  // Without an exit flag to say so it is the error of a limit.
  if (!std::isfinite(s.values[best]) || !std::isfinite(s.own[best])) {
    exitflag = false;
    if (LimitEndsWithError(nargout)) return kNoConvergence;
  }
  if (method.penalty && resultOnTop) {
    // A point that breaks a constraint is no answer (a limit ends here with
    // the best point there is): without an exit flag to say so it is the
    // error of a limit, as is a last run that did not converge.
    ConstraintPass pass;
    if (int rc = PassConstraints(ctx, s, x, false, &pass); rc != kOk) return rc;
    if (pass.violated) exitflag = false;
    if (!exitflag && LimitEndsWithError(nargout)) return kNoConvergence;
  }
  const bool residual = method.returnResidual && nargout >= 2 && resultOnTop;
  if (residual && method.checkResidual) {
    // Every one of the first N elements must be small; a shorter residual
    // lacks some of them, which counts as not small.
    int32_t count = 0;
    double* re = nullptr;
    if (GetDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, nullptr) != kOk || count < s.n) {
      exitflag = false;
    } else {
      for (int32_t i = 0; i < s.n; ++i) {
        if (!(std::fabs(re[i]) <= 2 * rec[kTolX])) exitflag = false;
      }
    }
  }
  if (resultOnTop && !residual) DropValues(ctx, 0, 1);
  return PushResults(ctx, StateInt(rec[kOriginals]), n, nargout, kNelderMeadStateValues, residual,
                     s.own[best], exitflag);
}

[[nodiscard]] int TraceVertex(EngineContext* ctx, const Search& s, const char* text,
                              int32_t vertex) {
  if (s.rec[kDisplay] == 0) return kOk;
  return TraceLine(ctx, text, vertex + 1);
}

// The worst vertex, the centroid of the others, and the reflected point.
[[nodiscard]] int StartIteration(EngineContext* ctx, const NelderMeadMethod& method,
                                 int32_t nargout, const Search& s) {
  const int32_t w = ExtremeVertex(s, true);
  for (int32_t i = 0; i < s.n; ++i) {
    double sum = 0;
    for (int32_t j = 0; j <= s.n; ++j) {
      if (j != w) sum += Coordinate(s, i, j);
    }
    s.centroid[i] = sum / s.n;
    s.direction[i] = Coordinate(s, i, w) - s.centroid[i];
  }
  s.rec[kVertex] = w;
  s.rec[kPhase] = kReflected;
  return EvaluatePoint(ctx, method, nargout, s, PointKind::kReflected, true);
}

// The point x lies far from the current run's first point (see
// kRunawayDistance).
bool RanAway(const Search& s, const double* x) {
  double size = 0;
  double distance = 0;
  for (int32_t i = 0; i < s.n; ++i) {
    size = std::max(size, std::fabs(s.runStart[i]));
    distance = std::max(distance, std::fabs(x[i] - s.runStart[i]));
  }
  return !(distance <= kRunawayDistance * (1 + size));
}

// fmincon given a constraint or a bound.
bool Constrained(const NelderMeadMethod& method, const Search& s) {
  return method.penalty && s.constraints > 0;
}

// A new run: a simplex around the best vertex, which becomes vertex 0,
// keeping its cost unless the cost function changed (`reevaluate`); the
// other vertices are evaluated afresh, and the run has the limits anew. A
// simplex that would reach beyond the doubles ends the search instead.
[[nodiscard]] int Restart(EngineContext* ctx, const NelderMeadMethod& method, int32_t nargout,
                          const Search& s, int32_t best, bool reevaluate) {
  double* rec = s.rec;
  for (int32_t i = 0; i < s.n; ++i) {
    const double x = Coordinate(s, i, best);
    if (!std::isfinite(x + InitialStep(x))) return EndDiverged(ctx, method, nargout, s, true);
  }
  for (int32_t i = 0; i < s.n; ++i) s.runStart[i] = Coordinate(s, i, 0) = Coordinate(s, i, best);
  s.values[0] = s.values[best];
  s.own[0] = s.own[best];
  for (int32_t i = 0; i < s.n; ++i) {
    const double x = Coordinate(s, i, 0);
    const double step = InitialStep(x);
    for (int32_t j = 1; j <= s.n; ++j) Coordinate(s, i, j) = x + (j == i + 1 ? step : 0);
  }
  rec[kIterations] = 0;
  rec[kEvaluations] = 0;
  rec[kPhase] = kInitialVertices;
  rec[kVertex] = reevaluate ? 0 : 1;
  return EvaluatePoint(ctx, method, nargout, s, PointKind::kVertex, true);
}

// The end of one of fmincon's runs, converged or at a limit. A best point
// that breaks a constraint by more than TolX moves the multipliers (and
// raises the weight when the violation did not shrink enough), and a new
// run minimises the new cost from there. Once the constraints hold, runs
// start again from the best point for as long as that lowers the best
// cost: a simplex pressed against a boundary can stall short of the
// minimum along it. exitflag is true only when the last run converged and
// its best point keeps the constraints.
[[nodiscard]] int EndConstrainedRun(EngineContext* ctx, const NelderMeadMethod& method,
                                    int32_t nargout, const Search& s, RunEnd end) {
  double* rec = s.rec;
  const bool converged = end == RunEnd::kConverged;
  const int32_t best = ExtremeVertex(s, false);
  // The centroid, which the next iteration computes afresh, holds the best
  // vertex.
  for (int32_t i = 0; i < s.n; ++i) s.centroid[i] = Coordinate(s, i, best);
  ConstraintPass pass;
  if (int rc = PassConstraints(ctx, s, s.centroid, false, &pass); rc != kOk) return rc;
  if (pass.violated && rec[kPenaltySteps] < kMaxPenaltySteps &&
      ((!converged && RanAway(s, s.centroid)) || s.values[best] == -HUGE_VAL)) {
    // A run that left the constraints far behind, or whose best cost is
    // -Inf outside them (the cost with this weight falls without bound that
    // way, though f within them may not), says nothing about the
    // multipliers: the weight grows and the run starts again where it
    // started.
    rec[kWeight] *= kWeightGrowth;
    rec[kPenaltySteps] += 1;
    rec[kRestartCost] = HUGE_VAL;
    for (int32_t i = 0; i < s.n; ++i) Coordinate(s, i, best) = s.runStart[i];
    return Restart(ctx, method, nargout, s, best, true);
  }
  // Past the doubles no run starts from the best point.
  if (end == RunEnd::kDiverged) return EndDiverged(ctx, method, nargout, s, true);
  if (pass.violated && rec[kPenaltySteps] < kMaxPenaltySteps) {
    if (int rc = PassConstraints(ctx, s, s.centroid, true, &pass); rc != kOk) return rc;
    if (!(pass.violation <= kViolationShrink * rec[kLastViolation])) rec[kWeight] *= kWeightGrowth;
    rec[kLastViolation] = pass.violation;
    rec[kPenaltySteps] += 1;
    rec[kRestartCost] = HUGE_VAL;
    return Restart(ctx, method, nargout, s, best, true);
  }
  if (s.values[best] < rec[kRestartCost] && rec[kRestarts] < kMaxRestarts) {
    rec[kRestartCost] = s.values[best];
    rec[kRestarts] += 1;
    return Restart(ctx, method, nargout, s, best, false);
  }
  return Finish(ctx, method, nargout, s, converged, true);
}

// After a reflection, expansion or shrink: converged, a limit, or the next
// iteration.
[[nodiscard]] int TestConvergence(EngineContext* ctx, const NelderMeadMethod& method,
                                  int32_t nargout, const Search& s) {
  double* rec = s.rec;
  bool converged = true;
  for (int32_t i = 0; i < s.n && converged; ++i) {
    for (int32_t j = 1; j <= s.n && converged; ++j) {
      converged = std::fabs(Coordinate(s, i, j) - Coordinate(s, i, 0)) <= rec[kTolX];
    }
  }
  if (converged) {
    if (Constrained(method, s)) return EndConstrainedRun(ctx, method, nargout, s, RunEnd::kConverged);
    return Finish(ctx, method, nargout, s, true, true);
  }
  rec[kIterations] += 1;
  const char* limit = nullptr;
  double count = 0;
  if (rec[kIterations] > rec[kMaxIter]) {
    limit = "Too many iterations (";
    count = rec[kIterations];
  } else if (rec[kEvaluations] > rec[kMaxFunEvals]) {
    limit = "Too many evaluations (";
    count = rec[kEvaluations];
  }
  if (limit == nullptr) return StartIteration(ctx, method, nargout, s);
  if (rec[kDisplay] != 0) {
    int rc = TraceText(ctx, limit);
    if (rc == kOk) rc = TraceNumber(ctx, count);
    if (rc == kOk) rc = TraceText(ctx, ")");
    if (rc == kOk) rc = TraceNewline(ctx);
    if (rc != kOk) return rc;
  }
  if (Constrained(method, s)) return EndConstrainedRun(ctx, method, nargout, s, RunEnd::kLimit);
  if (LimitEndsWithError(nargout)) return kNoConvergence;
  return Finish(ctx, method, nargout, s, false, true);
}

// The next vertex to evaluate after `from` in phase 5, skipping the best.
int32_t NextShrunkVertex(const Search& s, int32_t from) {
  int32_t j = from + 1;
  if (j == StateInt(s.rec[kShrinkBest])) ++j;
  return j;
}

// Stores cost c of the point just evaluated and goes on.
[[nodiscard]] int Advance(EngineContext* ctx, const NelderMeadMethod& method, int32_t nargout,
                          const Search& s, double c) {
  double* rec = s.rec;
  const int32_t w = StateInt(rec[kVertex]);
  switch (StateInt(rec[kPhase])) {
    case kInitialVertices:
      StoreVertexCost(s, w, c);
      if (w < s.n) {
        rec[kVertex] = w + 1;
        return EvaluatePoint(ctx, method, nargout, s, PointKind::kVertex, true);
      }
      return StartIteration(ctx, method, nargout, s);
    case kReflected:
      if (c < s.values[w]) {
        StoreVertexCost(s, w, c);
        rec[kPhase] = kExpanded;
        return EvaluatePoint(ctx, method, nargout, s, PointKind::kExpanded, true);
      }
      rec[kPhase] = kContracted;
      return EvaluatePoint(ctx, method, nargout, s, PointKind::kContracted, true);
    case kExpanded: {
      const bool reflect = c >= s.values[w];
      for (int32_t i = 0; i < s.n; ++i) {
        Coordinate(s, i, w) = s.centroid[i] - (reflect ? 1 : 2) * s.direction[i];
      }
      if (!reflect) StoreVertexCost(s, w, c);
      if (int rc = TraceVertex(ctx, s, reflect ? "Reflecting vertex " : "Expanding vertex ", w);
          rc != kOk) {
        return rc;
      }
      return TestConvergence(ctx, method, nargout, s);
    }
    case kContracted: {
      if (c < s.values[w]) {
        for (int32_t i = 0; i < s.n; ++i) Coordinate(s, i, w) = s.centroid[i] + s.direction[i] / 2;
        StoreVertexCost(s, w, c);
        if (int rc = TraceVertex(ctx, s, "Contracting vertex ", w); rc != kOk) return rc;
        return StartIteration(ctx, method, nargout, s);
      }
      const int32_t best = ExtremeVertex(s, false);
      for (int32_t j = 0; j <= s.n; ++j) {
        if (j == best) continue;
        for (int32_t i = 0; i < s.n; ++i) {
          const double a = Coordinate(s, i, best);
          const double b = Coordinate(s, i, j);
          // Halfway between two finite numbers is one, even when their sum is not.
          const double half = (a + b) / 2;
          Coordinate(s, i, j) = std::isfinite(half) ? half : a / 2 + b / 2;
        }
      }
      if (int rc = TraceVertex(ctx, s, "Shrinking around vertex ", best); rc != kOk) return rc;
      rec[kShrinkBest] = best;
      rec[kPhase] = kShrunkVertices;
      rec[kVertex] = NextShrunkVertex(s, -1);
      return EvaluatePoint(ctx, method, nargout, s, PointKind::kVertex, true);
    }
    case kShrunkVertices: {
      StoreVertexCost(s, w, c);
      const int32_t next = NextShrunkVertex(s, w);
      if (next <= s.n) {
        rec[kVertex] = next;
        return EvaluatePoint(ctx, method, nargout, s, PointKind::kVertex, true);
      }
      return TestConvergence(ctx, method, nargout, s);
    }
    default:
      return kIllegal;
  }
}

// The cost of the user's result on top (left there); the value before
// fmincon's penalty goes to the record.
[[nodiscard]] int CostOfResult(EngineContext* ctx, const NelderMeadMethod& method, int32_t n,
                               double* rec, double* cost) {
  double c = 0;
  switch (method.cost) {
    case CostKind::kScalar:
      if (int rc = GetRealScalarArg(ctx, 0, &c); rc != kOk) return rc;
      break;
    case CostKind::kSumOfSquares:
    case CostKind::kSquaredDifferences: {
      int32_t count = 0;
      double* re = nullptr;
      if (GetDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, nullptr) != kOk) return kWrongType;
      const double* y = nullptr;
      if (method.cost == CostKind::kSquaredDifferences) {
        int32_t ycount = 0;
        double* yre = nullptr;
        if (GetDoubleArray(ctx, ArgDepth(n, kYdataIndex, kNelderMeadStateValues + 1), nullptr,
                           nullptr, &ycount, &yre, nullptr) != kOk) {
          return kWrongType;
        }
        if (ycount != count) return kIncompSize;
        y = yre;
      }
      for (int32_t i = 0; i < count; ++i) {
        const double r = y != nullptr ? re[i] - y[i] : re[i];
        c += r * r;
      }
      break;
    }
  }
  rec[kOwnValue] = c;
  if (method.penalty) c += rec[kPenalty];
  if (std::isnan(c)) return kNoConvergence;
  *cost = c;
  return kOk;
}

[[nodiscard]] int Continue(EngineContext* ctx, int32_t nargin, int32_t nargout,
                           const NelderMeadMethod& method) {
  if (int rc = KeepFirstReturnedValue(ctx, nargin); rc != kOk) return rc;
  Search s;
  if (!ViewSearch(ctx, 1, &s)) return kIllegal;
  const int32_t n = StateInt(s.rec[kArgCount]);
  double c = 0;
  if (int rc = CostOfResult(ctx, method, n, s.rec, &c); rc != kOk) return rc;
  if (s.rec[kDisplay] != 0) {
    int rc = TraceText(ctx, "Iteration ");
    if (rc == kOk) rc = TraceNumber(ctx, s.rec[kIterations]);
    if (rc == kOk) rc = TraceLine(ctx, ": cost = ", c);
    if (rc != kOk) return rc;
  }
  s.rec[kEvaluations] += 1;
  return Advance(ctx, method, nargout, s, c);
}

// Pushes the five matrices for x0 (N elements in storage order) and asks
// for the first vertex's value.
[[nodiscard]] int Start(EngineContext* ctx, const NelderMeadMethod& method, int32_t n,
                        int32_t nargout, int32_t originals, int32_t rows, int32_t cols,
                        const OptimSettings& settings) {
  const int32_t count = rows * cols;
  if (int64_t{count} * (count + 1) > INT32_MAX) return kObjTooLarge;
  Search s;
  s.n = count;
  s.constraints = method.penalty ? CountConstraints(ctx, n, 0) : 0;
  if (int rc = PushNewMatrix(ctx, s.constraints + count, 1, &s.multipliers, nullptr); rc != kOk) {
    return rc;
  }
  s.runStart = s.multipliers + s.constraints;
  if (int rc = PushNewMatrix(ctx, count, count + 1, &s.simplex, nullptr); rc != kOk) return rc;
  if (int rc = PushNewMatrix(ctx, 2, count + 1, &s.values, nullptr); rc != kOk) return rc;
  s.own = s.values + (count + 1);
  if (int rc = PushNewMatrix(ctx, count, 1, &s.centroid, nullptr); rc != kOk) return rc;
  if (int rc = PushNewMatrix(ctx, count, 1, &s.direction, nullptr); rc != kOk) return rc;
  if (int rc = PushSolverState(ctx, kNelderMeadRecordSize, &s.rec); rc != kOk) return rc;
  double* x0 = nullptr;
  if (GetRealMatrix(ctx, ArgDepth(n, 1, kNelderMeadStateValues), nullptr, nullptr, &x0,
                    nullptr) != kOk) {
    return kIllegal;
  }
  double* rec = s.rec;
  rec[kPhase] = kInitialVertices;
  rec[kArgCount] = n;
  rec[kOriginals] = originals;
  rec[kRows] = rows;
  rec[kCols] = cols;
  rec[kTolX] = settings.tolX;
  rec[kDisplay] = settings.display ? 1 : 0;
  rec[kMaxIter] = settings.maxIter;
  rec[kMaxFunEvals] = settings.maxFunEvals;
  rec[kWeight] = 1;
  rec[kRestartCost] = HUGE_VAL;
  rec[kRestarts] = 0;
  rec[kLastViolation] = HUGE_VAL;
  rec[kPenaltySteps] = 0;
  for (int32_t k = 0; k < s.constraints; ++k) s.multipliers[k] = 0;
  for (int32_t j = 0; j <= count; ++j) s.values[j] = s.own[j] = 0;
  for (int32_t i = 0; i < count; ++i) {
    s.centroid[i] = s.direction[i] = 0;
    const double step = InitialStep(x0[i]);
    Coordinate(s, i, 0) = x0[i] - step / (count + 1);
    s.runStart[i] = Coordinate(s, i, 0);
    for (int32_t j = 1; j <= count; ++j) Coordinate(s, i, j) = x0[i] + (j == i + 1 ? step : 0);
  }
  return EvaluatePoint(ctx, method, nargout, s, PointKind::kVertex, false);
}

}  // namespace

int NelderMeadSearch(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector) {
  const NelderMeadMethod* method = FindMethod(selector);
  if (method == nullptr) return kIllegal;
  if (IsSolverReentry(nargin)) {
    return SolverReentryResult(ctx, Continue(ctx, nargin, nargout, *method), method->name);
  }
  if (method->penalty && nargin > kFminconMaxArgs) return kNotSupported;
  if (nargin < 2) return kTooFewArgin;
  const SolverEntryMark mark = MarkSolverEntry(ctx);
  int32_t n = nargin;
  int32_t originals = 0;
  if (int rc = GatherSolverOptions(ctx, nargin, method->optionsPosition, OptimOptionTable, &n,
                                   &originals);
      rc != kOk) {
    return AbandonSolverEntry(ctx, mark, rc);
  }
  int32_t rows = 0;
  int32_t cols = 0;
  double* x0 = nullptr;
  double* x0im = nullptr;
  if (GetRealMatrix(ctx, n - 2, &rows, &cols, &x0, &x0im) != kOk || x0im != nullptr) {
    return AbandonSolverEntry(ctx, mark, kWrongTypeRetry);
  }
  const int64_t count = int64_t{rows} * cols;
  if (count == 0) {
    // Nothing to search: x0 itself, a cost of 0, converged.
    return PushResults(ctx, originals, n, nargout, 0, false, 0, true);
  }
  // fun is never called at a point beyond the doubles, the first simplex's
  // included.
  for (int64_t i = 0; i < count; ++i) {
    const double step = InitialStep(x0[i]);
    if (!std::isfinite(x0[i] + step) || !std::isfinite(x0[i] - step)) {
      return AbandonSolverEntry(ctx, mark, kBadArg);
    }
  }
  OptimSettings settings{.tolX = kSqrtEpsilon,
                         .maxIter = 200.0 * static_cast<double>(count),
                         .maxFunEvals = 200.0 * static_cast<double>(count)};
  if (n > method->leadCount) {
    if (int rc = ReadOptimOptions(ctx, ArgDepth(n, method->leadCount, 0), &settings); rc != kOk) {
      return AbandonSolverEntry(ctx, mark, rc);
    }
  }
  if (!(settings.tolX >= kSqrtEpsilon)) settings.tolX = kSqrtEpsilon;
  const int rc = Start(ctx, *method, n, nargout, originals, rows, cols, settings);
  return rc == kOk ? kOk : AbandonSolverEntry(ctx, mark, rc);
}

}  // namespace qel
