// Interpolation of gridded data (interp1 in one dimension, interpn in up to
// 16) and the integer-type built-ins map2int, intmax and intmin, with the
// readers of double arguments and method letters the numeric built-ins share.
#pragma once

#include <cstdint>
#include <iterator>

#include "engine/value/engine_context.h"
#include "engine/value/library_table_builder.h"
#include "engine/value/value_model.h"

namespace qel {

// A double array argument read in place: shape and planes (im null when
// real). Valid until the next push or pop.
struct DoubleArrayView {
  int32_t ndims = 2;
  int32_t dims[kMaxDims] = {0, 0};
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  bool IsVector() const { return ndims == 2 && (dims[0] == 1 || dims[1] == 1); }
};

// Reads the double array (plain or block) at depth. kWrongType for another
// value.
[[nodiscard]] int ViewDoubleArrayArg(EngineContext* ctx, int32_t depth, DoubleArrayView* a);

// The first code unit of the char array at depth, 0 for the empty text.
// kWrongType when the value is no char array.
[[nodiscard]] int ReadFirstUnitOfText(EngineContext* ctx, int32_t depth, uint16_t* unit);

// The interpolation rule a method text names by its first character.
enum class InterpMethod : uint8_t { kLinear, kNearest, kPrevious, kNext, kCubic, kShapePreserving };

// "l"/"1" (and the empty text) linear, "n"/"0" nearest, "<" previous,
// ">" next, "c"/"3" cubic, "p" shape-preserving; false for anything else.
bool InterpMethodFromLetter(uint16_t unit, InterpMethod* method);

// The 0-based interval [x_f, x_f+1] of n coordinates (x null: 1 ... n) that
// holds q, or -1 when n < 2 or q lies outside them (NaN included). x is
// non-decreasing or decreasing; equal neighbours are allowed. xStride is
// the distance between consecutive coordinates.
int32_t FindInterval(const double* x, int64_t xStride, int32_t n, double q);

// interp1(x, y, xi [, method [, extrapval]]) and interp1(y, xi, method
// [, extrapval]). kBadDim, kIncompSize, kNonScalarArg, kUnknownOpt,
// kWrongTypeRetry, kWrongType for an extrapval that is not a plain double, and
// the "QEL:unsorted" error.
int Interp1(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// interpn(x1, ..., xd, V, y1, ..., yd [, method [, extrapval]]), d <= 16.
int Interpn(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// map2int(x [, xmin, xmax [, type]]): a real range mapped onto an integer class.
int Map2int(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// intmax and intmin (selector 'a' or 'i') of a class name, int32 by default.
int IntLimit(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

// interpn's inputs: 16 coordinate vectors, V, 16 query arrays, the method
// and extrapval.
inline constexpr uint8_t kInterpnMaxInputs = 35;

inline constexpr LibraryFunctionRecord kInterpolationLibraryRecords[] = {
    FunctionRecordOf("interp1", Interp1, 3, 5, 1, 1),
    FunctionRecordOf("interpn", Interpn, 3, kInterpnMaxInputs, 1, 1),
    FunctionRecordOf("map2int", Map2int, 1, 4, 1, 1),
    FunctionRecordOf("intmax", IntLimit, 0, 1, 1, 1, 'a'),
    FunctionRecordOf("intmin", IntLimit, 0, 1, 1, 1, 'i'),
};
static_assert(std::size(kInterpolationLibraryRecords) == 5);

}  // namespace qel
