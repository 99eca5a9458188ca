// The matrix product and the two matrix divisions (operators *, / and \),
// inv and det, on plain double matrices; a scalar operand makes them the
// element-wise operators, a square divisor is solved in place on the data
// stack, and a non-square one goes through the library function "pinv".
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

struct KernelAbortCheck;

// C (m x l) = A (m x n) * B (n x l), row-major real arrays; C must not
// overlap A or B. Every element is summed as C(i,j) = 0 + A(i,0) B(0,j) +
// A(i,1) B(1,j) + ... in increasing k, so the result is bitwise that of the
// plain triple loop; the loops are blocked for the caches.
void MultiplyRealMatrixKernel(int32_t m, int32_t n, int32_t l, const double* a, const double* b,
                              double* c);
// MultiplyRealMatrixKernel by bands of rows, `abort` (may be null) checked
// before each band: a large product stops within a poll's work, its C
// unfinished. The sums are those of the kernel.
void MultiplyRealMatrixBands(int32_t m, int32_t n, int32_t l, const double* a, const double* b,
                             double* c, KernelAbortCheck* abort);
// The product of the mtimes handler for two real double matrices, as
// MultiplyRealMatrixKernel: large products of finite operands that are not
// all integers go to the host's BLAS (EngineServices::blasMultiply) when
// it has one, which sums in its own order.
void MultiplyRealMatrices(EngineContext* ctx, int32_t m, int32_t n, int32_t l, const double* a,
                          const double* b, double* c);
// The same for complex arrays, each its real plane followed by its
// imaginary plane; the real part sums Ar Br - Ai Bi, the imaginary part
// Ar Bi + Ai Br, in increasing k.
void MultiplyComplexMatrixKernel(int32_t m, int32_t n, int32_t l, const double* a,
                                 const double* b, double* c);
// MultiplyComplexMatrixKernel by bands of rows, `abort` (may be null)
// checked before each band, as MultiplyRealMatrixBands.
void MultiplyComplexMatrixBands(int32_t m, int32_t n, int32_t l, const double* a,
                                const double* b, double* c, KernelAbortCheck* abort);

// The handlers work on the two top values (left operand below) or the top
// value and replace them by the result.

// A * B. kWrongTypeRetry for operands of no numeric class, kBadSize for two
// non-scalar operands that are not both plain double matrices, kIncompSize
// when the inner dimensions differ; kStackOverflow, kDataOverflow; kHalted
// when the host asks to stop (the engine's own kernel polls it; a host's
// BLAS runs to its end).
[[nodiscard]] int MultiplyMatrices(EngineContext* ctx);
// B / A (X with X A = B). kWrongTypeRetry, kBadSize for a non-scalar divisor
// that is not a plain double matrix, kIncompSize when B's columns differ from
// A's size, kNonSquareSize for a non-square A without a "pinv" function (its
// codes otherwise), kStackOverflow without room for the pivot order,
// kDataOverflow; kHalted when the host asks to stop (the elimination polls
// by the work it does; the divisor's copy is then destroyed).
[[nodiscard]] int DivideMatricesRight(EngineContext* ctx);
// A \ B (X with A X = B); codes as DivideMatricesRight, B's rows measured.
[[nodiscard]] int DivideMatricesLeft(EngineContext* ctx);
// inv(A). kWrongTypeRetry for anything but a plain double matrix,
// kNonSquareSize when not square; kStackOverflow, kDataOverflow, kHalted.
[[nodiscard]] int InvertSquareMatrix(EngineContext* ctx);
// det(A). kWrongTypeRetry for anything but a plain double matrix, kIncompSize
// when not square; kStackOverflow, kDataOverflow, kHalted.
[[nodiscard]] int ComputeMatrixDeterminant(EngineContext* ctx);

// Opcode handlers.
int MultiplyMatricesHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int DivideMatricesRightHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int DivideMatricesLeftHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int InvertSquareMatrixHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ComputeMatrixDeterminantHandler(EngineContext* ctx, int32_t selector, int32_t nin,
                                    int32_t nout);

inline constexpr CoreHandlerRow kMatrixProductHandlerRows[] = {
    {kOpDet, ComputeMatrixDeterminantHandler, 0},
    {kOpMtimes, MultiplyMatricesHandler, 0},
    {kOpMrdivide, DivideMatricesRightHandler, 0},
    {kOpMldivide, DivideMatricesLeftHandler, 0},
    {kOpInv, InvertSquareMatrixHandler, 0},
};

}  // namespace qel
