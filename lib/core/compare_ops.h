// The relational and logical operators: element-wise comparisons (==, ~=,
// <, >, <=, >=) and logic (&, |, xor), the identity tests === and ~==, the
// deep comparison isequal, the classification isfinite, isinf and isnan, and
// the all and any reductions. The engine calls the comparison and all
// directly for its case test.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

// Replaces the two top values (left below) by their element-wise comparison
// as a logical array: op '=' ==, '~' ~=, '<' <, '>' >, 'L' <=, 'G' >=. The
// operands are compared in their common class; a one-element operand is
// compared with every element of the other. NaN is unordered (only ~= is
// true); complex values are equal when both parts are, and ordered by their
// real parts. kWrongTypeRetry for an operand of no numeric, char or logical
// class, kIncompSize for non-scalar operands of different shapes,
// kNotSupported for an unknown op, push codes unchanged.
[[nodiscard]] int CompareElementwise(EngineContext* ctx, int32_t op);

// all (all = 1) or any (all = 0) of the first of nin arguments along a
// dimension, the second argument when nin is 2 (1-based), else the first
// dimension longer than 1. Elements are true when non-zero (NaN is true);
// an empty argument gives the logical scalar true for all, false for any.
// kWrongTypeRetry for an argument other than a double, integer, char or
// logical array, kBadDim for a dimension below 1, the codes of GetIntScalarArg
// unchanged. The arguments stay in place on every failure.
[[nodiscard]] int ReduceAllOrAny(EngineContext* ctx, int32_t all, int32_t nin);

// Replaces the two top values by their element-wise logic as a logical
// array: op '&' and, '|' or, '^' xor. Each operand is taken as logical
// first (non-zero is true, for complex values either part). kWrongTypeRetry
// for objects, kWrongType for values without a logical form (lists, cell
// arrays...), kIncompSize for non-scalar operands of different shapes,
// kNotSupported for an unknown op.
[[nodiscard]] int CombineLogicalElementwise(EngineContext* ctx, int32_t op);

// === (negate 0) or ~== (negate 1): the two top values are identical when
// their descriptors and their data are equal bit for bit (so NaN === NaN
// and 0 ~== -0). Replaced by a logical scalar.
[[nodiscard]] int CompareIdentical(EngineContext* ctx, int32_t negate);

// isequal of the top n values: true when each neighbouring pair is equal.
// Arrays compare in their common class, with equal dimensions, NaN never
// equal; structures by field names in any order; lists and cell arrays
// element by element (a cell array's dimensions included). kWrongTypeRetry for
// objects (also nested ones), kWrongType for structure arrays and for values
// with no numeric class, kStackOverflowVar and kDataOverflowVar when copies of
// nested elements do not fit. The values stay in place until the result is
// known.
[[nodiscard]] int TestDeepEquality(EngineContext* ctx, int32_t n);

// isfinite ('f'), isinf ('i') or isnan ('n') of the top double array, as a
// logical array of its shape; a complex element is finite when both parts
// are, infinite or NaN when either part is. kWrongTypeRetry for other values,
// kNotSupported for an unknown test.
[[nodiscard]] int ClassifyFloatValues(EngineContext* ctx, int32_t test);

// Opcode handlers.
int CompareElementwiseHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ReduceAllOrAnyHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int CombineLogicalHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int CompareIdenticalHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int TestDeepEqualityHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ClassifyFloatHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

inline constexpr CoreHandlerRow kCompareHandlerRows[] = {
    {kOpEq, CompareElementwiseHandler, '='},
    {kOpNe, CompareElementwiseHandler, '~'},
    {kOpSame, CompareIdenticalHandler, 0},
    {kOpUnsame, CompareIdenticalHandler, 1},
    {kOpIsequal, TestDeepEqualityHandler, 0},
    {kOpLt, CompareElementwiseHandler, '<'},
    {kOpGt, CompareElementwiseHandler, '>'},
    {kOpLe, CompareElementwiseHandler, 'L'},
    {kOpGe, CompareElementwiseHandler, 'G'},
    {kOpAnd, CombineLogicalHandler, '&'},
    {kOpOr, CombineLogicalHandler, '|'},
    {kOpXor, CombineLogicalHandler, '^'},
    {kOpAny, ReduceAllOrAnyHandler, 0},
    {kOpAll, ReduceAllOrAnyHandler, 1},
    {kOpIsfinite, ClassifyFloatHandler, 'f'},
    {kOpIsinf, ClassifyFloatHandler, 'i'},
    {kOpIsnan, ClassifyFloatHandler, 'n'},
};

}  // namespace qel
