// Reading optimset options into a solver's settings, and the results of
// the one-variable optimisers.
#include "lib/numeric/optim_options.h"

#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/option_lists.h"

namespace qel {
namespace {

// One optimset option over *value; NaN keeps *value.
[[nodiscard]] int ReadNumber(EngineContext* ctx, int32_t depth, const char* name, double* value) {
  double v = *value;
  if (int rc = ReadOptionNumber(ctx, depth, name, OptimOptionTable, *value, &v); rc != kOk) {
    return rc;
  }
  // The self-comparison fails only for NaN, so infinities and zero still overwrite the setting.
  if (v == v) *value = v;
  return kOk;
}

}  // namespace

// On failure the stack is cut back to its height at entry, so a caller's depths still hold; on
// success nothing is dropped. A value takes three descriptor entries, hence the division: descTop
// risen by 6 means two values to drop.
int ReadOptionNumber(EngineContext* ctx, int32_t depth, const char* name, const OptionSpec* table,
                     double defaultValue, double* value) {
  const int32_t before = ctx->descTop;
  const int rc = GetNumericOption(ctx, depth, name, table, defaultValue, value);
  if (rc != kOk && ctx->descTop > before) DropValues(ctx, 0, (ctx->descTop - before) / 3);
  return rc;
}

// Leaves the original arguments in place and gathers options in a copy above them. *originals
// tells the caller how many values lie below the copy; it stays 0 when there is nothing past
// position and no copy is made.
int GatherSolverOptions(EngineContext* ctx, int32_t nargin, int32_t position,
                        const OptionSpec* table, int32_t* n, int32_t* originals) {
  *n = nargin;
  *originals = 0;
  if (nargin <= position) return kOk;
  if (int rc = CopyValuesToTop(ctx, 0, nargin); rc != kOk) return rc;
  *originals = nargin;
  // Depth counts down from the top, so this is the first argument after the fixed ones: with *n =
  // 5 and position = 2 it is depth 2, the third argument.
  if (int rc = CollectOptionArguments(ctx, n, *n - 1 - position, table); rc != kOk) return rc;
  return RejectNamedArgs(ctx, *n);
}

int RejectNamedArgs(EngineContext* ctx, int32_t n) {
  for (int32_t depth = 0; depth < n; ++depth) {
    if (IsNamedArgMarkerArg(ctx, depth)) return kUnknownOpt;
  }
  return kOk;
}

// Works on a copy, so a failure at any option leaves *settings as it was, even if earlier options
// were read.
int ReadOptimOptions(EngineContext* ctx, int32_t depth, OptimSettings* settings) {
  OptimSettings s = *settings;
  if (int rc = ReadNumber(ctx, depth, "TolX", &s.tolX); rc != kOk) return rc;
  if (int rc = ReadNumber(ctx, depth, "MaxIter", &s.maxIter); rc != kOk) return rc;
  if (int rc = ReadNumber(ctx, depth, "MaxFunEvals", &s.maxFunEvals); rc != kOk) return rc;
  double display = s.display ? 1.0 : 0.0;
  if (int rc = ReadNumber(ctx, depth, "Display", &display); rc != kOk) return rc;
  s.display = display != 0.0;
  *settings = s;
  return kOk;
}

// Results are pushed last to first, which leaves x on top; x is pushed even when nargout is 0.
int FinishScalarOptimizer(EngineContext* ctx, int32_t drop, int32_t nargout, double x,
                          double fval, bool exitflag) {
  DropValues(ctx, 0, drop);
  if (nargout >= 3) {
    if (int rc = PushLogicalScalar(ctx, exitflag ? 1 : 0); rc != kOk) return rc;
  }
  if (nargout >= 2) {
    if (int rc = PushRealScalar(ctx, fval); rc != kOk) return rc;
  }
  return PushRealScalar(ctx, x);
}


namespace {

int ReadSolverStart(EngineContext* ctx, int32_t depth, SolverStart* start) {
  int32_t rows = 0;
  int32_t cols = 0;
  double* x = nullptr;
  double* xi = nullptr;
  if (GetRealMatrix(ctx, depth, &rows, &cols, &x, &xi) != kOk || xi != nullptr) return kWrongType;
  // Widened before multiplying, as the product of two int32_t dimensions can overflow.
  const int64_t count = int64_t{rows} * cols;
  if (count != 1 && count != 2) return kBadSize;
  if (count == 2 && x[0] > x[1]) return kBadArg;
  start->lower = x[0];
  start->upper = count == 2 ? x[1] : x[0];
  // [1 3] is an interval; 2 and [2 2] both give lower = upper = 2 and a single starting point.
  start->interval = count == 2 && x[0] != x[1];
  return kOk;
}

}  // namespace

int ReadScalarSolverEntry(EngineContext* ctx, int32_t nargin, double tolFloor, int32_t* n,
                          int32_t* originals, OptimSettings* settings, SolverStart* start) {
  *n = nargin;
  *originals = 0;
  if (int rc = GatherSolverOptions(ctx, nargin, 2, OptimOptionTable, n, originals); rc != kOk) {
    return rc;
  }
  // Without a third argument the caller's settings stand as defaults, subject only to the floor
  // below.
  if (*n > 2) {
    if (int rc = ReadOptimOptions(ctx, *n - 3, settings); rc != kOk) return rc;
  }
  // Negated so that a NaN tolerance is also raised to the floor, which a plain < would miss.
  if (!(settings->tolX >= tolFloor)) settings->tolX = tolFloor;
  return ReadSolverStart(ctx, *n - 2, start);
}

}  // namespace qel
