// Probability distributions of the "!QEL" library: pdf, cdf and icdf of
// fifteen named distributions, one table of scalar kernels built on the
// special functions.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// A scalar kernel: the value at x (a probability for an inverse) with the
// parameters p1 and p2 (ignored by one-parameter distributions). False
// when it cannot give one (an iteration that does not converge, a uniform
// distribution whose upper bound lies below the lower).
using DistributionKernel = bool (*)(double x, double p1, double p2, double* value);

// One distribution: its names (compared exactly), parameter count, the
// defaults of distributions whose parameters may be left out, and its
// kernels (null where the operation is not offered).
struct DistributionEntry {
  const char* name;
  const char* alias;  // null when none
  int32_t parameters;  // 1 or 2
  bool hasDefaults;    // p1 defaults to defaultP1 and p2 to 1
  double defaultP1;
  DistributionKernel pdf;
  DistributionKernel cdf;
  DistributionKernel icdf;
};

// The inverse of P(a, x / b) in x, by Newton's method. False after 100
// steps without convergence.
[[nodiscard]] bool GammaInverseKernel(double p, double a, double b, double* x);
// The inverse of I_x(a, b) in x, by safeguarded Newton steps; 0 and 1 for p
// at 0 and 1. False after 100 steps without convergence.
[[nodiscard]] bool BetaInverseKernel(double p, double a, double b, double* x);

// The distribution of a name (or alias), exactly as spelt; null for none.
const DistributionEntry* FindDistribution(const char* name, int32_t length);

// pdf ('p'), cdf ('c'), icdf ('i') (name, x, p1, p2): a real double array
// of the common shape of x and the parameters, which are numeric, char or
// logical arrays of equal shapes or scalars (converted to double).
// kWrongTypeRetry for a name that is not text or operands that are not
// numeric, kIncompSize, kUnknownOpt for a name outside the table, kTooFewArgin
// and kTooManyArgin for a parameter count the distribution does not take,
// kNotSupported for an inverse the table lacks, kNoConvergence when a
// kernel fails (the arguments are then left as they came).
[[nodiscard]] int DistributionFunction(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                       uintptr_t selector);

// The distribution records of the "!QEL" section.
inline constexpr LibraryFunctionRecord kDistributionLibraryRecords[] = {
    FunctionRecordOf("pdf", DistributionFunction, 2, 4, 1, 1, 'p'),
    FunctionRecordOf("cdf", DistributionFunction, 2, 4, 1, 1, 'c'),
    FunctionRecordOf("icdf", DistributionFunction, 2, 4, 1, 1, 'i'),
};

}  // namespace qel
