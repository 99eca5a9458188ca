// Concatenation of every kind of value (horzcat, vertcat, cat, bracket literals),
// brace literals, and the reshaping built-ins reshape, squeeze, permute, ipermute.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_services.h"

namespace qel {

// Replaces the top n values by their concatenation along dim (1 one above
// the other, 2 side by side, up to 16); dim < 0 takes the dimension from the
// deepest of the n values. Arrays (double, single, integer, char, logical)
// take the class of the first operand; lists and cell arrays give a cell
// array; structures give a structure array with the fields of all of them.
// kBadDim, kIncompSize, kWrongTypeRetry for kinds that do not mix or
// concatenate, kNonIntArg/kNonScalarArg for a bad dimension value,
// kObjTooLarge, kStackOverflow, kDataOverflow.
[[nodiscard]] int ConcatenateValues(EngineContext* ctx, int32_t n, int32_t dim);
// Replaces the top n items by a list, or by a structure when they are
// name=value pairs (a named-argument marker followed by its value). kNamedArg
// when the two forms are mixed; kStackOverflow, kDataOverflow.
[[nodiscard]] int BuildBraceLiteral(EngineContext* ctx, int32_t n);
// reshape with n operands (the array deepest, then one size vector or one
// size per dimension, [] for the one computed), or squeeze with n = -1.
// kWrongTypeRetry for values without a shape, kBadSize, kOutOfRangeArg,
// kNonIntArg, kNonScalarArg, kWrongType from the size readers.
[[nodiscard]] int ReshapeArray(EngineContext* ctx, int32_t n);
// permute (inverse 0) or ipermute (1): the array at depth 1, the order
// vector on top. kWrongTypeRetry, kOutOfRangeArg, kNonPermutation; kWrongType
// for an order vector that is not a double matrix.
[[nodiscard]] int PermuteDimensions(EngineContext* ctx, int32_t inverse);
// Gives the top structure or structure array exactly the fields keyed by
// keys (symbol ids) in that order, absent ones as empty matrices. kWrongType
// for other values; kStackOverflow, kDataOverflow.
[[nodiscard]] int ConformStructFields(EngineContext* ctx, const int32_t* keys, int32_t count);

// Handlers: the selector of concatenation is the dimension (-1 for cat),
// that of reshape -1 for squeeze, that of permute the inverse flag.
[[nodiscard]] int ConcatenateOpcode(EngineContext* ctx, int32_t selector, int32_t nin,
                                    int32_t nout);
[[nodiscard]] int BuildBraceLiteralOpcode(EngineContext* ctx, int32_t selector, int32_t nin,
                                          int32_t nout);
[[nodiscard]] int ReshapeOpcode(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
[[nodiscard]] int PermuteOpcode(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

inline constexpr int32_t kSqueezeSelector = -1;

inline constexpr CoreHandlerRow kReshapeConcatHandlerRows[] = {
    {kOpHorzcat, ConcatenateOpcode, 2},
    {kOpVertcat, ConcatenateOpcode, 1},
    {kOpCat, ConcatenateOpcode, -1},
    {kOpConcatExpanded, BuildBraceLiteralOpcode, 0},
    {kOpReshape, ReshapeOpcode, 0},
    {kOpSqueeze, ReshapeOpcode, kSqueezeSelector},
    {kOpPermute, PermuteOpcode, 0},
    {kOpIpermute, PermuteOpcode, 1},
};

}  // namespace qel
