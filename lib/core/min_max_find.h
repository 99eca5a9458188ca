// min and max (element-wise between two arrays, or along a dimension with
// the position of the extreme) and find (positions and values of the
// non-zero elements).
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

// min (isMax 0) or max (isMax 1). With two arguments, element-wise in the
// operands' common class (a NaN loses to a number, complex values compare
// by magnitude, ties give the first operand); with one argument, or x, []
// and a 1-based dimension, along that dimension (default: the first longer
// than 1), giving the extreme and, as a second output below it, its 1-based
// position in the vector (the first of equal extremes; NaN elements are
// skipped). kTooManyArgout for two outputs of the element-wise form,
// kIncompSize, kBadSize for a non-empty middle argument, kBadDim,
// kWrongTypeRetry for classes without an order; kStackOverflow, kDataOverflow,
// kObjTooLarge. An empty x gives empty outputs.
[[nodiscard]] int FindMinOrMax(EngineContext* ctx, int32_t isMax, int32_t nin, int32_t nout);

// find of x [, count limit [, direction "first" or "last"]]: the first
// (or last) non-zero elements of x in storage order, at most `limit` of
// them (all when negative). One output: 1-based linear indices; two or
// three: rows and columns, and the values. Rows of a row x, columns
// otherwise, 0 x 0 when none. kWrongTypeRetry, kWrongType for a direction that
// is not text, kUnknownOpt for another direction, kBadSize for positions of an
// array of more than two dimensions; kStackOverflow, kDataOverflow,
// kObjTooLarge.
[[nodiscard]] int FindNonzeroElements(EngineContext* ctx, int32_t nin, int32_t nout);

// Opcode handlers.
int MinMaxHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int FindHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

inline constexpr CoreHandlerRow kMinMaxFindHandlerRows[] = {
    {kOpMin, MinMaxHandler, 0},
    {kOpMax, MinMaxHandler, 1},
    {kOpFind, FindHandler, 0},
};

}  // namespace qel
