// Operand preparation shared by the element-wise operators.
#include "lib/core/elementwise_operands.h"

#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"

namespace qel {

// Converts the two top values first and reads their shape and element pointers second, turning
// kWrongType from either step into kWrongTypeRetry.
int ReadElementwisePair(EngineContext* ctx, ElementwisePair* pair) {
  if (int rc = ConvertArgsToCommonClass(ctx, 2); rc != 0) {
    return rc == kWrongType ? kWrongTypeRetry : rc;
  }
  ElementwisePair& p = *pair;
  // Pointers taken before the conversion would describe the old classes; a failure here leaves the
  // operands already converted.
  if (int rc = GetElementwiseOperands(ctx, 2, &p.ndims, p.dims, &p.count, p.re, p.im, p.singleRe,
                                      p.singleIm, p.intData, p.intSize, p.intUnsigned, p.isArray);
      rc != 0) {
    return rc == kWrongType ? kWrongTypeRetry : rc;
  }
  return kOk;
}

}  // namespace qel
