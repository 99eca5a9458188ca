// Matrix arguments of the built-ins on plain double matrices (convolution,
// linear algebra): matrices read in place on the stack, and new ones pushed
// for the results.
#pragma once

#include <cstdint>

#include "engine/value/arg_check.h"
#include "engine/value/engine_context.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"

namespace qel {

struct MatrixArg {
  int32_t rows = 0;
  int32_t cols = 0;
  double* re = nullptr;
  double* im = nullptr;  // null when real
  int64_t Count() const { return int64_t{rows} * cols; }
};

// The plain double matrix at `depth`. kWrongType for another value.
[[nodiscard]] inline int ReadMatrix(EngineContext* ctx, int32_t depth, MatrixArg* a) {
  return GetRealMatrix(ctx, depth, &a->rows, &a->cols, &a->re, &a->im);
}

// The same for a real matrix: kWrongType for a complex one as well, which is
// of no use to the built-in.
[[nodiscard]] inline int ReadRealMatrix(EngineContext* ctx, int32_t depth, MatrixArg* a) {
  if (int rc = ReadMatrix(ctx, depth, a); rc != kOk) return rc;
  return a->im != nullptr ? kWrongType : kOk;
}

// Pushes a rows x cols plain matrix (complex when asked) with uninitialised
// elements. kObjTooLarge, kStackOverflow, kDataOverflow.
[[nodiscard]] inline int PushMatrix(EngineContext* ctx, int32_t rows, int32_t cols, bool complex,
                                    MatrixArg* out) {
  out->rows = rows;
  out->cols = cols;
  out->im = nullptr;
  return PushNewMatrix(ctx, rows, cols, &out->re, complex ? &out->im : nullptr);
}

// Pops the optional second argument of svd and qr (given when nargin >= 2):
// a false flag asks for the economy-size factors. The codes of
// PopBoolScalar.
[[nodiscard]] inline int PopEconomyFlag(EngineContext* ctx, int32_t nargin, bool* economy) {
  *economy = false;
  if (nargin >= 2) {
    bool flag = true;
    if (int rc = PopBoolScalar(ctx, &flag); rc != 0) return rc;
    *economy = !flag;
  }
  return kOk;
}

}  // namespace qel
