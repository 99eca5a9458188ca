// Result pushes and transfer-function reading of the control-design
// numeric built-ins.
#include "plot/control_args.h"

#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"

namespace qel {

int PushResultMatrix(EngineContext* ctx, PushedResults* r, int32_t rows, int32_t cols,
                     double** re) {
  if (int rc = PushNewMatrix(ctx, rows, cols, re, nullptr); rc != kOk) return rc;
  ++r->count;
  return kOk;
}

int AbandonResults(EngineContext* ctx, const PushedResults& r, int rc) {
  if (r.count > 0) DropValues(ctx, 0, r.count);
  return rc;
}

int FinishResults(EngineContext* ctx, const PushedResults& r, int32_t nargin) {
  DropValues(ctx, r.count, nargin);
  return kOk;
}

int NormaliseTransferFunction(const MatrixArg& num, const MatrixArg& den,
                              TransferFunctionRows* tf) {
  // Leading denominator columns that are zero in every row.
  int32_t lead = 0;
  while (lead < den.cols) {
    bool zero = true;
    for (int32_t i = 0; i < den.rows && zero; ++i) zero = den.re[int64_t{i} * den.cols + lead] == 0;
    if (!zero) break;
    ++lead;
  }
  if (lead == den.cols) return kBadArg;
  for (int32_t i = 0; i < den.rows; ++i) {
    if (den.re[int64_t{i} * den.cols + lead] == 0) return kBadArg;
  }
  tf->denRows = den.rows;
  tf->denStride = den.cols;
  tf->den = den.re + lead;
  tf->n = den.cols - lead - 1;
  // Numerator columns beyond the denominator's must be zero in every row.
  int32_t skip = 0;
  if (num.cols > tf->n + 1) {
    skip = num.cols - (tf->n + 1);
    for (int32_t i = 0; i < num.rows; ++i) {
      for (int32_t j = 0; j < skip; ++j) {
        if (num.re[int64_t{i} * num.cols + j] != 0) return kIncompSize;
      }
    }
  }
  tf->numRows = num.rows;
  tf->numStride = num.cols;
  tf->num = num.re == nullptr ? nullptr : num.re + skip;
  tf->m = num.cols - skip - 1;
  return kOk;
}

}  // namespace qel
