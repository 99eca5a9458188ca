// Argument checking against type strings, and the scalar, matrix and
// truth-value readers built-ins and the interpreter's conditional jumps use.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Checks the top n arguments against the type string `types`, one letter
// per argument, the first letter for the deepest argument:
//   R real matrix, r real scalar, C matrix, c scalar, I integer-valued real
//   matrix, i integer-valued real scalar (plain doubles); A double array,
//   a real double array; B single array, b real single array; j integer,
//   char or logical block; S char array, s one char; L logical array;
//   l list, e cell array, E list or cell array, t structure, T structure or
//   structure array; f function value; ? anything;
//   [ the rest is optional, * the rest is unchecked, + repeat the previous
//   letter; $ first: skip named-argument pairs wherever they occur.
// A null string refuses only objects and library-class values. kWrongTypeRetry
// on failure.
[[nodiscard]] int CheckArgTypes(EngineContext* ctx, int32_t n, const char* types);

// Shape and planes of the top plain double matrix, which is then popped; its
// data stay readable until the next push. im only together with re.
// kWrongType.
[[nodiscard]] int PopDoubleMatrix(EngineContext* ctx, int32_t* rows, int32_t* cols, double** re,
                                  double** im);

// A plain double scalar; a complex one whose imaginary part is 0 is read as
// its real part. kNonScalarArg when not one element, kWrongType otherwise.
[[nodiscard]] int GetRealScalarArg(EngineContext* ctx, int32_t depth, double* value);
[[nodiscard]] int PopRealScalar(EngineContext* ctx, double* value);
// A plain double scalar, im 0 when real. kNonScalarArg; kWrongType.
[[nodiscard]] int GetComplexScalarArg(EngineContext* ctx, int32_t depth, double* re, double* im);
[[nodiscard]] int PopComplexScalar(EngineContext* ctx, double* re, double* im);
// A 32-bit integer from a double, single or integer scalar; with isUnsigned
// the value is read in 0..2^32-1 and returned as its 32 bits. kNonIntArg
// for a non-integer or NaN or a value outside the range, kNonScalarArg,
// kWrongType.
[[nodiscard]] int GetIntScalarArg(EngineContext* ctx, int32_t depth, bool isUnsigned,
                                  int32_t* value);
[[nodiscard]] int PopIntScalar(EngineContext* ctx, bool isUnsigned, int32_t* value);
// Truth of a one-element double, single or integer value; NaN is false.
// kWrongType.
[[nodiscard]] int GetBoolScalarArg(EngineContext* ctx, int32_t depth, bool* value);
[[nodiscard]] int PopBoolScalar(EngineContext* ctx, bool* value);
// Truth of an array condition (if, while): true when not empty and every
// element is non-zero, NaN counting as non-zero. kWrongBoolType.
[[nodiscard]] int GetTruthValueArg(EngineContext* ctx, int32_t depth, bool* value);
[[nodiscard]] int PopTruthValue(EngineContext* ctx, bool* value);

}  // namespace qel
