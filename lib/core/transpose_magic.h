// transpose and ctranspose (the postfix operators .' and '), isempty, magic
// squares with their kernels, and the vector products cross and dot.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

// Transposes the top value: 2-D arrays in place, N-dimensional arrays,
// lists and cell arrays by exchanging their first two dimensions.
// kWrongTypeRetry for objects; the codes of the permutation otherwise.
[[nodiscard]] int TransposeArray(EngineContext* ctx);
// The transpose, conjugated when the result is complex numeric.
[[nodiscard]] int ConjugateTransposeArray(EngineContext* ctx);

// Replaces the top value by a logical scalar telling whether it has no
// elements: arrays and cell arrays by their element count; plain matrices,
// lists and structures by their data (a structure array is never empty).
// kWrongTypeRetry for objects, function values, handles and other values.
[[nodiscard]] int TestEmptyValue(EngineContext* ctx);

// Fills an n x n row-major block with a magic square (rows, columns and
// both diagonals summing to n (n^2 + 1) / 2; n = 2 gives [1 3; 4 2]).
void BuildMagicSquareKernel(double* values, int32_t n);
// Places 1 .. m^2 (m odd) in an m x m block whose rows lie `rowStride`
// elements apart, by the stepping rule: start in row 0 at the middle
// column, step up and right, and after each m numbers step two rows down
// and one column left, wrapping around.
void FillOddMagicSquare(double* values, int32_t m, int32_t rowStride);
// magic(n) of a 1 x 1 double (its real part, truncated): the empty matrix
// for n <= 0 or NaN, kObjTooLarge above 16383, kWrongTypeRetry for other
// values; kDataOverflow.
[[nodiscard]] int BuildMagicSquare(EngineContext* ctx);

// cross(a, b [, dim]) of real double arrays, into a's place: triples along
// the dimension (given, or the vectors of two three-element arrays, or the
// first dimension of length 3 of two arrays of one shape). kWrongTypeRetry,
// kBadDim, kIncompSize for different shapes, kBadSize without a dimension of
// length 3.
[[nodiscard]] int ComputeCrossProduct(EngineContext* ctx, int32_t nin);
// dot(a, b [, dim]) of real double arrays: two vectors of one length give a
// scalar; otherwise the products summed along the dimension (given, else
// the first for 2-D arrays and the last longer than 1 beyond).
// kWrongTypeRetry, kBadDim, kIncompSize, kOutOfRangeArg; kStackOverflow,
// kDataOverflow.
[[nodiscard]] int ComputeDotProduct(EngineContext* ctx, int32_t nin);

// Opcode handlers.
int TransposeHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ConjugateTransposeHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int EmptyTestHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int MagicSquareHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int CrossProductHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int DotProductHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

inline constexpr CoreHandlerRow kTransposeMagicHandlerRows[] = {
    {kOpMagic, MagicSquareHandler, 0},
    {kOpCtranspose, ConjugateTransposeHandler, 0},
    {kOpTranspose, TransposeHandler, 0},
    {kOpCross, CrossProductHandler, 0},
    {kOpDot, DotProductHandler, 0},
    {kOpIsempty, EmptyTestHandler, 0},
};

}  // namespace qel
