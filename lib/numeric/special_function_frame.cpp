// Operand reading and result pushing of the element-wise numeric built-ins.
#include "lib/numeric/special_function_frame.h"

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"

namespace qel {

int ReadElementOperands(EngineContext* ctx, int32_t n, ElementOperands* ops) {
  // The bound protects the fixed arrays of kMaxElementOperands entries here and in ops.
  if (n < 1 || n > kMaxElementOperands) return kIllegal;
  // One 'A' per operand: double arrays, real or complex.
  const char types[kMaxElementOperands + 1] = {'A', n > 1 ? 'A' : '\0', n > 2 ? 'A' : '\0', '\0'};
  // Unused places in types hold the terminator, so n = 2 checks against "AA".
  if (int rc = CheckArgTypes(ctx, n, types); rc != kOk) return rc;
  // A local array takes the pointers because ops->re holds pointers to const, which cannot be
  // passed as double**.
  double* re[kMaxElementOperands] = {};
  int32_t arrays[kMaxElementOperands] = {};
  ops->n = n;
  if (int rc = GetElementwiseOperands(ctx, n, &ops->ndims, ops->dims, &ops->count, re, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, arrays);
      rc != kOk) {
    // Among the failures of the shape matching, just the type error is translated; the others,
    // such as kIncompSize, pass as they are.
    return rc == kWrongType ? kWrongTypeRetry : rc;
  }
  for (int32_t i = 0; i < n; ++i) {
    ops->re[i] = re[i];
    // The flag steers ElementOperands::At: for a one-element operand At(i, 5) reads element 0, for
    // an array element 5.
    ops->array[i] = arrays[i] != 0;
  }
  return kOk;
}

int PushElementResult(EngineContext* ctx, const ElementOperands& ops, double** out) {
  *out = nullptr;
  return PushNdDoubleArray(ctx, ops.ndims, ops.dims, out, nullptr);
}

void ReplaceArgumentsByResults(EngineContext* ctx, int32_t results, int32_t arguments) {
  // With one result and two arguments, the stack a, b, r becomes r.
  DropValues(ctx, results, arguments);
}

int AbandonResults(EngineContext* ctx, int32_t pushed, int rc) {
  // Keeping 0 values on top makes the drop start at the newest result, so the arguments beneath
  // stay.
  DropValues(ctx, 0, pushed);
  return rc;
}

int ReadTopRealPlane(EngineContext* ctx, double** re, int32_t* count) {
  if (int rc = CheckArgTypes(ctx, 1, "A"); rc != kOk) return rc;
  double* im = nullptr;
  // Type 'A' admits complex arrays, so the imaginary plane is received here and ignored;
  // MapRealPartInPlace drops it after the mapping.
  return GetDoubleArray(ctx, 0, nullptr, nullptr, count, re, &im);
}

}  // namespace qel
