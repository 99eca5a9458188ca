// Quaternion arrays: the stored block layout, the operand helpers every
// quaternion built-in shares, and the array-level built-ins (construction,
// conversion, display, source dump, size queries, index bounds).
#pragma once

#include <bit>
#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/value_model.h"

namespace qel {

// A quaternion array is a typed block of the quaternion library's class. Its
// data are saved with the variables in the engine image, so the layout is
// fixed (little-endian, offsets in bytes from the block's first byte):
//   0  i32 ndims        at least 2; trailing 1s beyond the second never stored
//   4  i32 numel        product of the dimensions
//   8  i32 headerCells  (4 * ndims + 16) / 8
//  12  i32 dims[ndims]  then zero bytes up to 8 * headerCells
//  8 * headerCells      f64 w[numel], x[numel], y[numel], z[numel]
inline constexpr int32_t kQuaternionNdimsOffset = 0;
inline constexpr int32_t kQuaternionNumelOffset = 4;
inline constexpr int32_t kQuaternionHeaderCellsOffset = 8;
inline constexpr int32_t kQuaternionDimsOffset = 12;
inline constexpr int32_t kQuaternionPlanes = 4;  // w, x, y, z
static_assert(std::endian::native == std::endian::little, "the block layout is little-endian");

constexpr int32_t QuaternionHeaderCells(int32_t ndims) { return (4 * ndims + 16) / 8; }
// The header holds the dimensions: (12 + 4 * ndims) / 8 rounded up.
static_assert(QuaternionHeaderCells(2) == 3 && QuaternionHeaderCells(3) == 3);
static_assert(QuaternionHeaderCells(4) == 4 && QuaternionHeaderCells(kMaxDims) == 10);
static_assert(8 * QuaternionHeaderCells(kMaxDims) >= kQuaternionDimsOffset + 4 * kMaxDims);

// One quaternion element.
struct Quaternion {
  double w;
  double x;
  double y;
  double z;
};

// An operand of a quaternion built-in: a quaternion array, or a double array
// (only its real plane, as w). Plane addresses hold until the data stack
// changes.
struct QuaternionView {
  int32_t ndims;
  int32_t dims[kMaxDims];
  int32_t numel;
  double* plane[kQuaternionPlanes];  // x, y, z null for a double operand
  bool isQuaternion;
};

// Element i of an operand (element 0 of a one-element operand, which pairs
// with every element of the other).
inline Quaternion QuaternionAt(const QuaternionView& v, int64_t i) {
  if (v.numel == 1) i = 0;
  if (!v.isQuaternion) return Quaternion{v.plane[0][i], 0.0, 0.0, 0.0};
  return Quaternion{v.plane[0][i], v.plane[1][i], v.plane[2][i], v.plane[3][i]};
}
inline void SetQuaternionAt(const QuaternionView& v, int64_t i, const Quaternion& q) {
  v.plane[0][i] = q.w;
  v.plane[1][i] = q.x;
  v.plane[2][i] = q.y;
  v.plane[3][i] = q.z;
}
// w² + x² + y² + z², summed in extended precision and rounded once.
double QuaternionSquaredNorm(const Quaternion& q);

// Pushes an uninitialised quaternion array of the current library class
// (ndims 0 or no dims: 1x1; trailing 1s beyond the second dimension are
// dropped) and describes it in `out`. kObjTooLarge when it cannot be held,
// kStackOverflow, kDataOverflow.
[[nodiscard]] int NewQuaternionArray(EngineContext* ctx, int32_t ndims, const int32_t* dims,
                                     QuaternionView* out);
// The quaternion array at `depth`; kWrongType for any other value or a block
// whose header does not describe its size.
[[nodiscard]] int GetQuaternionArg(EngineContext* ctx, int32_t depth, QuaternionView* q);
// A quaternion array or a double array (real plane only) at `depth`;
// kWrongType.
[[nodiscard]] int GetQuaternionOrDoubleArg(EngineContext* ctx, int32_t depth, QuaternionView* v);
// The operands of a binary built-in: a at depth 1, b on top. A double array
// paired with a one-element operand is replaced in its place by a quaternion
// array, so that a result always has a quaternion operand of its size to go
// into. kWrongTypeRetry when neither is a quaternion array or one is neither
// kind, kIncompSize when two operands of other than one element differ in
// shape; kStackOverflow, kDataOverflow, kObjTooLarge.
[[nodiscard]] int GetQuaternionOperands(EngineContext* ctx, QuaternionView* a, QuaternionView* b);
// Replaces the top value by its four planes, double arrays of its shape
// pushed w, x, y, z (z on top); a double array gives its real part and three
// zero planes. kWrongType for another value; kStackOverflow, kDataOverflow,
// kObjTooLarge leave the value in place.
[[nodiscard]] int PushQuaternionPlanes(EngineContext* ctx);
// quaternion() with the top nargin values as arguments (see the built-in).
[[nodiscard]] int ConstructQuaternion(EngineContext* ctx, int32_t nargin);
// Replaces the quaternion array on top by its vector part as a double array:
// 3 x c [x; y; z] for a row of at most one column, r x 3 rows [x y z] for a
// column, an empty array of the same shape when there are no elements,
// otherwise pages x, y, z after the dimensions. kWrongType, kObjTooLarge,
// kStackOverflow, kDataOverflow.
[[nodiscard]] int PushVectorPart(EngineContext* ctx);

// Built-ins (library records of the "!quaternion" section).
int QuaternionBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int IsQuaternionBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int QuaternionDouble(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// q2str (selector 's') and disp (selector 'd').
int QuaternionDisplay(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// length ('l'), ndims ('d'), numel ('e').
int QuaternionShapeCount(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int QuaternionIsEmpty(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int QuaternionSize(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// beginning ('b') and end ('e') of subscript k of n.
int QuaternionIndexBound(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// The "+dump" hook: 8-bit source text of the quaternion array on top, which
// it pops.
int QuaternionDumpHook(EngineContext* ctx, char* buffer, int32_t capacity, int32_t* written,
                       uintptr_t userData);

}  // namespace qel
