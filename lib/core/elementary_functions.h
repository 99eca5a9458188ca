// The elementary functions of double arrays: rounding, exponentials,
// logarithms and square roots, the circular and hyperbolic functions with
// their inverses and reciprocals, sinc and the four-quadrant arc tangent.
// They follow the principal branches: a real argument outside a function's
// real domain turns the whole result complex.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

// The in-place functions replace the top value, a double array, by the
// result of the same shape: kWrongTypeRetry for any other value (the
// interpreter then converts numeric, char and logical operands to double and
// retries), the code of MakeTopComplex when a real value cannot be given an
// imaginary plane (the value is then unchanged), kNotSupported for a selector
// outside the set.

// 't' fix, 'f' floor, 'c' ceil, 'r' round (halves toward +Inf), both
// parts of a complex value.
[[nodiscard]] int RoundToInteger(EngineContext* ctx, int32_t selector);
// 'e' exp, 'E' expm1, 'l' log, '1' log10, 'L' log1p, '2' log2, 's' sqrt.
[[nodiscard]] int ApplyExpLogSqrt(EngineContext* ctx, int32_t selector);
// 'l' reallog, 's' realsqrt: the imaginary part is dropped first and the
// result is real (NaN outside the real domain).
[[nodiscard]] int ApplyRealLogSqrt(EngineContext* ctx, int32_t selector);
// 's' sin, 'c' cos, 't' tan, 'S' asin, 'C' acos, 'T' atan, 'n' sinc. With
// `reciprocal` a direct function is followed by 1/x (sec, csc, cot) and an
// inverse one preceded by it (asec, acsc, acot).
[[nodiscard]] int ApplyTrigFunction(EngineContext* ctx, int32_t selector, uint8_t reciprocal);
// The hyperbolic family with the same letters and reciprocal rule.
[[nodiscard]] int ApplyHyperbolicFunction(EngineContext* ctx, int32_t selector, uint8_t reciprocal);
// atan2(Y, X) of Y at depth 1 and X at depth 0, double arrays whose real
// parts are used; a one-element operand applies to every element.
// kWrongTypeRetry, kIncompSize.
[[nodiscard]] int ComputeArcTangent2(EngineContext* ctx);

// The dispatch selector of the two function families: the letter in the low
// byte, the reciprocal flag in the next.
constexpr int32_t FamilySelector(char letter, int reciprocal) { return letter | reciprocal << 8; }

// Opcode handlers.
int RoundToIntegerHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ExpLogSqrtHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int RealLogSqrtHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int TrigFunctionHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int HyperbolicFunctionHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ArcTangent2Handler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

inline constexpr CoreHandlerRow kElementaryFunctionHandlerRows[] = {
    {kOpFix, RoundToIntegerHandler, 't'},
    {kOpFloor, RoundToIntegerHandler, 'f'},
    {kOpCeil, RoundToIntegerHandler, 'c'},
    {kOpRound, RoundToIntegerHandler, 'r'},
    {kOpExp, ExpLogSqrtHandler, 'e'},
    {kOpExpm1, ExpLogSqrtHandler, 'E'},
    {kOpLog, ExpLogSqrtHandler, 'l'},
    {kOpLog10, ExpLogSqrtHandler, '1'},
    {kOpLog1p, ExpLogSqrtHandler, 'L'},
    {kOpLog2, ExpLogSqrtHandler, '2'},
    {kOpSqrt, ExpLogSqrtHandler, 's'},
    {kOpReallog, RealLogSqrtHandler, 'l'},
    {kOpRealsqrt, RealLogSqrtHandler, 's'},
    {kOpSin, TrigFunctionHandler, FamilySelector('s', 0)},
    {kOpCos, TrigFunctionHandler, FamilySelector('c', 0)},
    {kOpTan, TrigFunctionHandler, FamilySelector('t', 0)},
    {kOpSec, TrigFunctionHandler, FamilySelector('c', 1)},
    {kOpCsc, TrigFunctionHandler, FamilySelector('s', 1)},
    {kOpCot, TrigFunctionHandler, FamilySelector('t', 1)},
    {kOpAsin, TrigFunctionHandler, FamilySelector('S', 0)},
    {kOpAcos, TrigFunctionHandler, FamilySelector('C', 0)},
    {kOpAtan, TrigFunctionHandler, FamilySelector('T', 0)},
    {kOpAsec, TrigFunctionHandler, FamilySelector('C', 1)},
    {kOpAcsc, TrigFunctionHandler, FamilySelector('S', 1)},
    {kOpAcot, TrigFunctionHandler, FamilySelector('T', 1)},
    {kOpSinc, TrigFunctionHandler, FamilySelector('n', 0)},
    {kOpSinh, HyperbolicFunctionHandler, FamilySelector('s', 0)},
    {kOpCosh, HyperbolicFunctionHandler, FamilySelector('c', 0)},
    {kOpTanh, HyperbolicFunctionHandler, FamilySelector('t', 0)},
    {kOpSech, HyperbolicFunctionHandler, FamilySelector('c', 1)},
    {kOpCsch, HyperbolicFunctionHandler, FamilySelector('s', 1)},
    {kOpCoth, HyperbolicFunctionHandler, FamilySelector('t', 1)},
    {kOpAsinh, HyperbolicFunctionHandler, FamilySelector('S', 0)},
    {kOpAcosh, HyperbolicFunctionHandler, FamilySelector('C', 0)},
    {kOpAtanh, HyperbolicFunctionHandler, FamilySelector('T', 0)},
    {kOpAsech, HyperbolicFunctionHandler, FamilySelector('C', 1)},
    {kOpAcsch, HyperbolicFunctionHandler, FamilySelector('S', 1)},
    {kOpAcoth, HyperbolicFunctionHandler, FamilySelector('T', 1)},
    {kOpAtan2, ArcTangent2Handler, 0},
};

}  // namespace qel
