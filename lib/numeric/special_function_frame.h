// What the element-wise built-ins of the special functions, distributions,
// number theory and elliptic families share: reading their double operands
// with scalars paired with every element, pushing result arrays of the
// common shape, and taking the arguments away once the results are in, so
// that a failing built-in leaves its arguments as they came.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_model.h"

namespace qel {

// Most operands of one element-wise built-in (pdf: x, p1, p2).
inline constexpr int32_t kMaxElementOperands = 3;

// The top n arguments as double arrays (real parts), operand 0 deepest.
struct ElementOperands {
  int32_t n = 0;
  int32_t ndims = 2;
  int32_t dims[kMaxDims] = {1, 1};
  int32_t count = 1;  // elements of the common shape
  const double* re[kMaxElementOperands] = {};
  bool array[kMaxElementOperands] = {};  // false: its one element goes with every position

  // Operand i at element k of the common shape.
  double At(int32_t i, int64_t k) const { return re[i][array[i] ? k : 0]; }
};

// Reads the top n arguments (1 to kMaxElementOperands) as double arrays of
// equal shapes or one element. kWrongTypeRetry for another value, kIncompSize
// for two non-scalar operands of different shapes. The operands
// stay readable while values are pushed above them.
[[nodiscard]] int ReadElementOperands(EngineContext* ctx, int32_t n, ElementOperands* ops);

// Pushes an uninitialised real double array of the operands' common shape.
// kStackOverflow, kDataOverflow, kObjTooLarge.
[[nodiscard]] int PushElementResult(EngineContext* ctx, const ElementOperands& ops, double** out);

// Removes the `arguments` values lying below the top `results` values: the
// end of every built-in that pushed its results above its arguments.
void ReplaceArgumentsByResults(EngineContext* ctx, int32_t results, int32_t arguments);

// Takes back `pushed` values pushed above the arguments and returns rc: the
// end of a built-in that fails after pushing its results.
[[nodiscard]] int AbandonResults(EngineContext* ctx, int32_t pushed, int rc);

// Runs a one-argument function in place on the top double array and makes
// it real: a complex argument counts as its real part. kWrongTypeRetry for
// another value.
template <typename Fn>
[[nodiscard]] int MapRealPartInPlace(EngineContext* ctx, Fn fn);

// Reads the top double array's real plane for MapRealPartInPlace.
// kWrongTypeRetry.
[[nodiscard]] int ReadTopRealPlane(EngineContext* ctx, double** re, int32_t* count);

template <typename Fn>
int MapRealPartInPlace(EngineContext* ctx, Fn fn) {
  double* re = nullptr;
  int32_t count = 0;
  if (int rc = ReadTopRealPlane(ctx, &re, &count); rc != 0) return rc;
  for (int32_t k = 0; k < count; ++k) re[k] = fn(re[k]);
  // Only shrinks the value: it cannot fail once the array was read.
  return DropImaginaryPart(ctx);
}

}  // namespace qel
