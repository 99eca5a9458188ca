// The two operands of an element-wise operation (arithmetic, comparison,
// two-argument min and max): brought to their common class and read in the
// form of that class, ready for the loops of broadcast_loop.h.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/value_model.h"

namespace qel {

// Index 0 is the left (deeper) operand, index 1 the right one (on top).
struct ElementwisePair {
  int32_t ndims;  // the common shape ({1, 1} when both are scalars)
  int32_t dims[kMaxDims];
  int32_t count;
  double* re[2];  // double planes; null when the class is not double
  double* im[2];  // null when real
  float* singleRe[2];
  float* singleIm[2];
  void* intData[2];  // integer, char or logical elements
  int32_t intSize[2];
  bool intUnsigned[2];
  int32_t isArray[2];  // 0 when the operand is read at its only element for every k
};

constexpr bool IsDoublePair(const ElementwisePair& p) {
  return p.re[0] != nullptr && p.re[1] != nullptr;
}
constexpr bool IsSinglePair(const ElementwisePair& p) {
  return p.singleRe[0] != nullptr && p.singleRe[1] != nullptr;
}
// Both integer arrays of one size and signedness.
constexpr bool IsIntegerPair(const ElementwisePair& p) {
  return p.intData[0] != nullptr && p.intData[1] != nullptr && p.intSize[0] == p.intSize[1] &&
         p.intUnsigned[0] == p.intUnsigned[1];
}

// Converts the top two values to their common class in place
// (ConvertArgsToCommonClass) and reads them (GetElementwiseOperands).
// kWrongTypeRetry for a value that is no numeric, char or logical array, so
// that the interpreter retries with an object's method; kIncompSize for
// arrays of different shapes; kDataOverflow and the codes of the conversion.
[[nodiscard]] int ReadElementwisePair(EngineContext* ctx, ElementwisePair* pair);

}  // namespace qel
