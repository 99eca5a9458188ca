// The polynomial built-ins on coefficient vectors, highest power first:
// evaluation, derivatives of products and quotients, integrals, roots and
// coefficients from roots or characteristic polynomials. Real and complex
// coefficients alike; the root and characteristic-polynomial kernels are
// the linear-algebra library's.
#pragma once

#include <cstdint>
#include <iterator>

#include "engine/value/engine_context.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// polyval(p, x): p at every element of x, by Horner's rule in x's cells.
// kWrongTypeRetry for a non-double p or x, kNonVector for a p that is neither
// a vector nor empty.
int Polyval(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// polyder(p), polyder(p, q) (of the product) and [n, d] = polyder(p, q) (of
// the quotient p / q; q = 1 when only p is given). kWrongTypeRetry,
// kNonVector; kDataOverflow.
int Polyder(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// polyint(p [, c]): the integral with constant term c. kWrongTypeRetry,
// kNonVector.
int Polyint(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// roots(p [, dim]): the roots of each polynomial in a column. kWrongTypeRetry,
// kBadArg for a dim other than 1 or 2, kNoConvergence when a root iteration
// fails; kDataOverflow.
int Roots(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// poly(v): the monic polynomial with the roots v, or the characteristic
// polynomial of a square matrix. kWrongTypeRetry, kNonVector, kNoConvergence;
// kDataOverflow.
int Poly(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

inline constexpr LibraryFunctionRecord kPolynomialLibraryRecords[] = {
    FunctionRecordOf("polyval", Polyval, 2, 2, 1, 1),
    FunctionRecordOf("polyder", Polyder, 1, 2, 1, 2),
    FunctionRecordOf("polyint", Polyint, 1, 2, 1, 1),
    FunctionRecordOf("roots", Roots, 1, 2, 1, 1),
    FunctionRecordOf("poly", Poly, 1, 1, 1, 1),
};
static_assert(std::size(kPolynomialLibraryRecords) == 5);

}  // namespace qel
