// The options the optimisation and root-finding built-ins read from an
// optimset structure, and the rules they share: how a limit ends a search
// and how the results [x, fval, exitflag] are left.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

// The smallest tolerance on x of fminbnd and the Nelder-Mead family,
// sqrt(2^-52): below it the stopping tests would ask for more than a
// double can resolve.
inline constexpr double kSqrtEpsilon = 1.4901161193847656e-08;
// fzero's smallest tolerance, 2^-52.
inline constexpr double kEpsilon = 2.220446049250313e-16;

// Display, MaxFunEvals, MaxIter and TolX as a solver uses them. An empty
// field keeps the solver's own default.
struct OptimSettings {
  double tolX = 0.0;
  double maxIter = 0.0;
  double maxFunEvals = 0.0;
  bool display = false;
};

// Gathers the named arguments among a built-in's nargin arguments into the
// option structure (or []) at 0-based argument index `position` (`table`
// names the options), when there are more than `position` arguments. The
// gathering works on a copy of the arguments pushed above them, so that
// they stay as they came until the entry succeeds; *originals receives the
// number of values left below the copy (0 when nothing was gathered) and
// *n the number of arguments in the copy. kUnknownOpt, also for a named
// argument of another name (it would otherwise reach the user's function
// as two values); kWrongTypeRetry for a base that is neither a structure nor
// []; kStackOverflow, kDataOverflow. After a failure the caller abandons its
// entry (reentrant_eval.h).
[[nodiscard]] int GatherSolverOptions(EngineContext* ctx, int32_t nargin, int32_t position,
                                      const OptionSpec* table, int32_t* n, int32_t* originals);

// kUnknownOpt when a named argument is among the top n values.
[[nodiscard]] int RejectNamedArgs(EngineContext* ctx, int32_t n);

// An option as a number (GetNumericOption), the stack left as it was also
// when the read fails: kBadSize for a value that is not a scalar, kWrongType
// for one that is not numeric, kUndefField for a name outside the table.
[[nodiscard]] int ReadOptionNumber(EngineContext* ctx, int32_t depth, const char* name,
                                   const OptionSpec* table, double defaultValue, double* value);

// Reads the four options from the option structure (or []) at `depth`
// over the defaults in *settings. A NaN limit keeps its default. kBadSize
// for a field that is not a scalar, kWrongType for one that is not numeric;
// the stack is left as it was either way.
[[nodiscard]] int ReadOptimOptions(EngineContext* ctx, int32_t depth, OptimSettings* settings);

// A search that reached MaxIter or MaxFunEvals ends with kNoConvergence
// when fewer than three results are asked, else with exitflag false.
inline bool LimitEndsWithError(int32_t nargout) { return nargout < 3; }

// The start of fzero and fminbnd: a real scalar (lower = upper) or an
// interval [a b] with a <= b (`interval` when a and b differ).
struct SolverStart {
  double lower = 0.0;
  double upper = 0.0;
  bool interval = false;
};

// The first entry of fzero and fminbnd: the options gathered from the third
// argument on (*n becomes the count without named options, *originals the
// values to drop at the end), read over `settings` (which holds the
// defaults), TolX raised to at least `tolFloor`, then the start (the second
// argument: kWrongType for another value than a real array, kIncompSize for
// other than one or two elements, kBadArg for a > b). Codes of the steps; the
// caller abandons its entry on failure.
[[nodiscard]] int ReadScalarSolverEntry(EngineContext* ctx, int32_t nargin, double tolFloor,
                                        int32_t* n, int32_t* originals, OptimSettings* settings,
                                        SolverStart* start);

// Drops the top `drop` values and pushes the results of a one-variable
// optimiser: exitflag (when asked), fval (when asked), then x on top.
// kStackOverflow, kDataOverflow.
[[nodiscard]] int FinishScalarOptimizer(EngineContext* ctx, int32_t drop, int32_t nargout,
                                        double x, double fval, bool exitflag);

}  // namespace qel
