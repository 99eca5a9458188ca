// Result pushes and transfer-function reading of the control-design
// numeric built-ins.
#include "plot/control_args.h"

#include "engine/interp/errors.h"
#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"

namespace qel {

// The count goes up only after a successful push, so on failure it still covers exactly the
// results that AbandonResults must drop and FinishResults must step over.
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
  // The results lie on top, so the drop starts r.count values down and removes the arguments
  // beneath them.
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
  // Reached when every column is zero, and also when there are no columns at all.
  if (lead == den.cols) return kBadArg;
  for (int32_t i = 0; i < den.rows; ++i) {
    if (den.re[int64_t{i} * den.cols + lead] == 0) return kBadArg;
  }
  tf->denRows = den.rows;
  tf->denStride = den.cols;
  // Only the start moves; rows stay denStride apart. For rows 0 1 2 and 0 3 4, lead is 1, den
  // points at the 1 and n is 3 - 1 - 1 = 1.
  tf->den = den.re + lead;
  tf->n = den.cols - lead - 1;
  // Numerator columns beyond the denominator's must be zero in every row.
  int32_t skip = 0;
  if (num.cols > tf->n + 1) {
    // With n = 1 and three numerator columns, skip is 1 and m below becomes 1.
    skip = num.cols - (tf->n + 1);
    for (int32_t i = 0; i < num.rows; ++i) {
      for (int32_t j = 0; j < skip; ++j) {
        if (num.re[int64_t{i} * num.cols + j] != 0) return kIncompSize;
      }
    }
  }
  tf->numRows = num.rows;
  tf->numStride = num.cols;
  // An empty numerator may have no data, so a null pointer is kept without adding an offset.
  tf->num = num.re == nullptr ? nullptr : num.re + skip;
  tf->m = num.cols - skip - 1;
  return kOk;
}

int RaiseOrderBeyondLimit(EngineContext* ctx, const char* name, const char* what,
                          int32_t value, int32_t limit, const char* tail) {
  // Longer text is cut at 199 characters, leaving room for the terminator.
  constexpr int32_t kCapacity = 200;
  char text[kCapacity];
  int32_t used = 0;
  auto append = [&](const char* part) {
    while (*part != '\0' && used < kCapacity - 1) text[used++] = *part++;
  };
  auto appendCount = [&](int32_t count) {
    char digits[12];
    int32_t n = 0;
    // Digits come out lowest first and are copied back in reverse; the n == 0 test makes zero
    // print one digit, and negative counts print as 0.
    for (uint32_t v = static_cast<uint32_t>(count < 0 ? 0 : count); n == 0 || v > 0; v /= 10) {
      digits[n++] = static_cast<char>('0' + v % 10);
    }
    while (n > 0 && used < kCapacity - 1) text[used++] = digits[--n];
  };
  append(name);
  append(": the ");
  append(what);
  append(" ");
  appendCount(value);
  append(" is beyond ");
  appendCount(limit);
  append(", the largest ");
  append(tail);
  text[used] = '\0';
  return RaiseErrorById(ctx, "QEL:badArg", -1, text, used);
}

}  // namespace qel
