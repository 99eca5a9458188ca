// The element functions that look at or change the class of a value: abs,
// angle and sign; the class and shape predicates (ischar, isnumeric,
// isscalar, isvector...); and the conversions double, single, the integer
// classes, char (also setstr), logical and not, cast, typecast and
// swapbytes.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"
#include "engine/value/value_model.h"

namespace qel {

// Element functions of the top double array, in place. kWrongTypeRetry for any
// other value (the interpreter then converts numeric, char and logical
// operands to double and runs them again).

// |x|; complex magnitudes are scaled so that large parts do not overflow.
// The result is real.
[[nodiscard]] int ComputeAbsoluteValue(EngineContext* ctx);
// The phase: pi for a negative or NaN real element, 0 for the other real
// elements, atan2(im, re) for complex ones. The result is real.
[[nodiscard]] int ComputePhaseAngle(EngineContext* ctx);
// 1, 0 or -1 (NaN gives -1) for real elements; x / |x| for complex ones
// (0 stays 0), the result staying complex.
[[nodiscard]] int ComputeSignum(EngineContext* ctx);

// Class predicates: replace the top value, of any kind, by a logical
// scalar. They never fail but for a full stack.
[[nodiscard]] int TestCharKind(EngineContext* ctx);
[[nodiscard]] int TestLogicalKind(EngineContext* ctx);
// A plain double matrix or a numeric block (double, single, integer).
[[nodiscard]] int TestNumericKind(EngineContext* ctx);
// A double or single array.
[[nodiscard]] int TestFloatKind(EngineContext* ctx);
// An integer, char or logical array.
[[nodiscard]] int TestIntegerKind(EngineContext* ctx);

// Shape predicates of a double, single, integer, char or logical array
// (kWrongTypeRetry for other values): one element; or with `shape` 'v' vector,
// 'c' column, 'r' row, 'm' two dimensions (kIllegal for another letter). An
// empty dimension counts as "at most 1".
[[nodiscard]] int TestScalarShape(EngineContext* ctx);
[[nodiscard]] int TestVectorShape(EngineContext* ctx, int32_t shape);

// Reverses the bytes of every element of the top array, its class kept
// (a complex value loses its imaginary part first). kWrongTypeRetry for other
// values.
[[nodiscard]] int SwapByteOrder(EngineContext* ctx);

// double and single of a numeric, char or logical value. kWrongTypeRetry
// otherwise.
[[nodiscard]] int ConvertToDouble(EngineContext* ctx);
[[nodiscard]] int ConvertToSingle(EngineContext* ctx);
// int8 ... uint64: `elementType` is the target's element type code (size
// in bytes, +128 when unsigned). Values are truncated toward zero and keep
// their low-order bits, as 300 becomes the int8 44. kWrongTypeRetry for other
// values.
[[nodiscard]] int ConvertToIntegerClass(EngineContext* ctx, int32_t elementType);
// logical (negate 0) or not (negate 1) of the top value: non-zero elements
// are true. kWrongTypeRetry for values without a logical form.
[[nodiscard]] int ConvertToLogicalOrNot(EngineContext* ctx, int32_t negate);

// char of the top n values (setstr with n = 1): codes truncated toward zero
// to 16 bits; several operands are stacked as rows padded with spaces. No
// operand gives the empty char array. kWrongTypeRetry for objects (and for a
// last operand without codes), kBadSize for an operand of more than two
// dimensions among several.
[[nodiscard]] int ConvertToCharArray(EngineContext* ctx, int32_t n);

// cast (reinterpret 0) or typecast (reinterpret 1) of the value below a
// class name ("double", "single", "char", "logical", "int8" ... "uint64").
// cast converts values without range checking; typecast reinterprets the
// bytes of the real parts as a row (for a row value) or a column.
// kWrongTypeRetry for operands of other kinds, kUnknownOpt for another name,
// kBadSize when the bytes do not divide into the target's elements.
[[nodiscard]] int CastNumericClass(EngineContext* ctx, int32_t reinterpret);

// Opcode handlers.
int AbsoluteValueHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int PhaseAngleHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int SignumHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int CharKindHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int LogicalKindHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int NumericKindHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int FloatKindHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int IntegerKindHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ScalarShapeHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int VectorShapeHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int SwapByteOrderHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ToDoubleHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ToSingleHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ToIntegerClassHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int LogicalOrNotHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int CharArrayHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int CastHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

// The selector of char: its operand count comes from the instruction.
inline constexpr int32_t kCharCountFromInstruction = -1;

inline constexpr CoreHandlerRow kElementFunctionHandlerRows[] = {
    {kOpAbs, AbsoluteValueHandler, 0},
    {kOpAngle, PhaseAngleHandler, 0},
    {kOpSign, SignumHandler, 0},
    {kOpIschar, CharKindHandler, 0},
    {kOpSetstr, CharArrayHandler, 1},
    {kOpChar, CharArrayHandler, kCharCountFromInstruction},
    {kOpDouble, ToDoubleHandler, 0},
    {kOpSingle, ToSingleHandler, 0},
    {kOpInt8, ToIntegerClassHandler, kInt8},
    {kOpInt16, ToIntegerClassHandler, kInt16},
    {kOpInt32, ToIntegerClassHandler, kInt32},
    {kOpUint8, ToIntegerClassHandler, kUint8},
    {kOpUint16, ToIntegerClassHandler, kUint16},
    {kOpUint32, ToIntegerClassHandler, kUint32},
    {kOpInt64, ToIntegerClassHandler, kInt64},
    {kOpUint64, ToIntegerClassHandler, kUint64},
    {kOpIsnumeric, NumericKindHandler, 0},
    {kOpIsfloat, FloatKindHandler, 0},
    {kOpIsinteger, IntegerKindHandler, 0},
    {kOpIsscalar, ScalarShapeHandler, 0},
    {kOpIsvector, VectorShapeHandler, 'v'},
    {kOpIscolumn, VectorShapeHandler, 'c'},
    {kOpIsrow, VectorShapeHandler, 'r'},
    {kOpIsmatrix, VectorShapeHandler, 'm'},
    {kOpSwapbytes, SwapByteOrderHandler, 0},
    {kOpCast, CastHandler, 0},
    {kOpTypecast, CastHandler, 1},
    {kOpNot, LogicalOrNotHandler, 1},
    {kOpIslogical, LogicalKindHandler, 0},
    {kOpLogical, LogicalOrNotHandler, 0},
};

}  // namespace qel
