// Reductions and statistics of double arrays along one dimension (sum,
// prod, mean, median, var, std, moment, skewness, kurtosis), the running
// sums and products cumsum and cumprod, the covariance matrix cov, trace
// and nnz. all and any live with the logical operators.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

// The statistic named by `selector` ('s' sum, 'p' prod, 'm' mean, 'd'
// median, 'v' var, 't' std, 'M' moment, 'e' skewness, 'k' kurtosis) of the
// first of nin arguments along a dimension: the last argument for sum, prod,
// mean, median, skewness and kurtosis with two arguments and for var, std
// and moment with three (1-based); else the first dimension longer than 1.
// var and std take a normalisation flag second (true: divide by N instead
// of N - 1), moment its order second. An empty array gives 0 (sum), 1
// (prod) or NaN, or the empty matrix when a dimension is given.
// kWrongTypeRetry for a first argument that is not a double array, kBadDim,
// kOutOfRangeArg for a negative order, kNonIntArg/kNonScalarArg/kWrongType
// from the scalar arguments, kIllegal for an unknown selector; kStackOverflow,
// kDataOverflow, kObjTooLarge. The arguments stay in place on failure.
[[nodiscard]] int ComputeStatisticAlongDim(EngineContext* ctx, int32_t selector, int32_t nin);

// sum ('s'), prod ('p') or mean ('m') of a real rows x cols matrix (rows
// and cols at least 1) lying outside the value stack, as
// ComputeStatisticAlongDim gives it without a dimension: pushed. The
// statistics' kernel for operands that lie elsewhere (see
// EngineServices::pushRealStatistic). kIllegal for another selector;
// kStackOverflow, kDataOverflow, kObjTooLarge.
[[nodiscard]] int PushRealStatistic(EngineContext* ctx, int32_t selector, const double* data,
                                    int32_t rows, int32_t cols);

// The median of n doubles lying `stride` apart, which it reorders; 0 for
// n = 0. NaN compares false with everything.
double SelectMedianStrided(double* data, int64_t n, int64_t stride);

// cumsum (product 0) or cumprod (product 1) of the first of nin arguments in
// place along a dimension (the second argument, 1-based, or the first
// dimension longer than 1). kWrongTypeRetry, kBadDim, the scalar codes.
[[nodiscard]] int AccumulateAlongDim(EngineContext* ctx, int32_t product, int32_t nin);

// cov of a double matrix (rows are observations, columns variables) with an
// optional real scalar flag (non-zero: divide by the rows instead of rows -
// 1); the real cols x cols result. kWrongTypeRetry; kStackOverflow,
// kDataOverflow.
[[nodiscard]] int ComputeCovariance(EngineContext* ctx, int32_t nin);

// The sum of the diagonal of a plain double matrix, square or not.
// kWrongTypeRetry; kStackOverflow, kDataOverflow.
[[nodiscard]] int ComputeTrace(EngineContext* ctx);

// The number of non-zero elements (NaN counts) of a double, single,
// integer, char or logical array, as a double. kWrongTypeRetry otherwise.
[[nodiscard]] int CountNonzeroElements(EngineContext* ctx);

// Opcode handlers.
int StatisticHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int AccumulateHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int CovarianceHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int TraceHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int NonzeroCountHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

inline constexpr CoreHandlerRow kReductionHandlerRows[] = {
    {kOpSum, StatisticHandler, 's'},
    {kOpProd, StatisticHandler, 'p'},
    {kOpMean, StatisticHandler, 'm'},
    {kOpMedian, StatisticHandler, 'd'},
    {kOpVar, StatisticHandler, 'v'},
    {kOpStd, StatisticHandler, 't'},
    {kOpMoment, StatisticHandler, 'M'},
    {kOpSkewness, StatisticHandler, 'e'},
    {kOpKurtosis, StatisticHandler, 'k'},
    {kOpCov, CovarianceHandler, 0},
    {kOpCumsum, AccumulateHandler, 0},
    {kOpCumprod, AccumulateHandler, 1},
    {kOpTrace, TraceHandler, 0},
    {kOpNnz, NonzeroCountHandler, 0},
};

}  // namespace qel
