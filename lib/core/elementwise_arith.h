// The element-wise arithmetic operators (plus, minus, times, the two
// divisions, rem, mod, power, realpow) over every numeric, char and logical
// class, unary plus and minus, conjugation and the complex scalar power.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

// Replaces the two top values (left operand below, right on top) by the
// element-wise result of the operator named by `op`: '+' '-' '*' '/' '\'
// '%' (rem) 'o' (mod) '^' (power) 'r' (realpow). Operands are brought to
// their common class first; a one-element operand is applied to every
// element of the other. kWrongTypeRetry for an operand of no numeric, char or
// logical class, kIncompSize for two non-scalar operands of different shapes,
// kWrongType for rem or mod of a complex operand, kBadArg for a power of an
// integer class, kNotSupported for an unknown operator, push codes unchanged.
[[nodiscard]] int ApplyElementwiseOperator(EngineContext* ctx, int32_t op);

// out[k] = a[k] op b[k] for k < n on real doubles, op one of '+' '-' '*'
// '/' '\\', each element as ApplyElementwiseOperator computes it (the
// operators' kernel for real double operands that lie elsewhere than on the
// stack, see EngineServices::applyRealOperator). An operand whose array flag
// is false is read at its only element, once, before anything is written.
// out may be an array operand itself or lie below one (the result written
// over it from its front): each element is read before it is written.
void ApplyRealOperatorKernel(int32_t op, const double* a, bool aArray, const double* b,
                             bool bArray, double* out, int64_t n);

// Negates the top value in place; integer, char and logical values wrap in
// their own width and become numeric (char gives uint16, logical uint8).
// kWrongTypeRetry.
[[nodiscard]] int NegateArrayInPlace(EngineContext* ctx);

// Conjugates the top value in place; real values of every numeric, char or
// logical class stay as they are. kWrongTypeRetry for other kinds.
[[nodiscard]] int ConjugateArrayInPlace(EngineContext* ctx);

// Unary plus: a char or logical array becomes numeric with the same data
// (uint16, uint8); numeric values stay as they are. kWrongTypeRetry for other
// kinds.
[[nodiscard]] int ApplyUnaryPlus(EngineContext* ctx);

// One complex power z^w, the principal value: w = 0 gives 1 (0^0 too), a
// zero base gives 0 for every other exponent.
void RaiseComplexScalarPower(double zr, double zi, double wr, double wi, double* re, double* im);

// Opcode handlers.
int ElementwiseOperatorHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int UnaryMinusHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ConjugateHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int UnaryPlusHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

inline constexpr CoreHandlerRow kElementwiseArithHandlerRows[] = {
    {kOpUplus, UnaryPlusHandler, 0},
    {kOpUminus, UnaryMinusHandler, 0},
    {kOpConj, ConjugateHandler, 0},
    {kOpPlus, ElementwiseOperatorHandler, '+'},
    {kOpMinus, ElementwiseOperatorHandler, '-'},
    {kOpTimes, ElementwiseOperatorHandler, '*'},
    {kOpRdivide, ElementwiseOperatorHandler, '/'},
    {kOpLdivide, ElementwiseOperatorHandler, '\\'},
    {kOpRem, ElementwiseOperatorHandler, '%'},
    {kOpMod, ElementwiseOperatorHandler, 'o'},
    {kOpPower, ElementwiseOperatorHandler, '^'},
    {kOpRealpow, ElementwiseOperatorHandler, 'r'},
};

}  // namespace qel
