// Convolution and polynomial arithmetic on plain double matrices: conv (also
// the product of two polynomials), conv2, deconv (polynomial division) and
// addpol (polynomial sum, aligned at the constant terms).
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

// The part of a full convolution conv and conv2 keep.
enum class ConvolutionShape : int32_t { kFull, kSame, kValid };

// Reads a shape option from the char array at depth: "full", "f" or the
// empty text; "same", "s"; "valid", "v" (exact case). kUnknownOpt for any
// other text, kWrongType when the value is not a char array.
[[nodiscard]] int ReadConvolutionShape(EngineContext* ctx, int32_t depth, ConvolutionShape* shape);

// conv(u, v [, shape or direction]): column by column (direction 1) or row
// by row (2, the default when both are rows), a single column or row going
// with each. kWrongTypeRetry for operands that are not plain double matrices,
// kUnknownOpt, kBadDim for a direction other than 1 or 2 (kNonIntArg,
// kNonScalarArg, kWrongType reading it), kIncompSize for columns (rows) that
// differ with neither 1; kDataOverflow; kHalted when the host asks to stop
// (polled by the work done).
[[nodiscard]] int ConvolveVectors(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

// conv2(A, K [, shape]): the two-dimensional convolution. kWrongTypeRetry,
// kUnknownOpt, kDataOverflow, and kHalted when the host asks to stop (polled
// by the work done).
[[nodiscard]] int ConvolveMatrices2D(EngineContext* ctx, int32_t selector, int32_t nin,
                                     int32_t nout);

// [q, r] = deconv(u, v): long division of u by v in u's own cells; q on top.
// kWrongTypeRetry; kIncompSize for an operand that is not a vector or an empty
// divisor; kStackOverflow, kDataOverflow; kHalted when the host asks to stop
// (polled by the work done).
[[nodiscard]] int DeconvolvePolynomials(EngineContext* ctx, int32_t selector, int32_t nin,
                                        int32_t nout);

// addpol(p1, p2): the sum with the operands aligned at their last row and
// column, in the larger operand's cells when it holds the other.
// kWrongTypeRetry; kStackOverflow, kDataOverflow.
[[nodiscard]] int AddPolynomials(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

inline constexpr CoreHandlerRow kConvolutionHandlerRows[] = {
    {kOpConv, ConvolveVectors, 0},
    {kOpConv2, ConvolveMatrices2D, 0},
    {kOpDeconv, DeconvolvePolynomials, 0},
    {kOpAddpol, AddPolynomials, 0},
};

}  // namespace qel
