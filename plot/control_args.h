// What the control-design numeric built-ins share: the results they push
// above their arguments (taken back when a later step fails, so that the
// arguments stay as they came), and the reading of transfer-function rows.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "lib/core/matrix_args.h"

namespace qel {

// Results pushed above the arguments, the first output last (it ends on
// top, where the caller expects the first result).
struct PushedResults {
  int32_t count = 0;
};

// Pushes a real rows x cols matrix with uninitialised elements.
// kObjTooLarge, kStackOverflow, kDataOverflow.
[[nodiscard]] int PushResultMatrix(EngineContext* ctx, PushedResults* r, int32_t rows,
                                   int32_t cols, double** re);
// Takes back every pushed result and returns rc.
[[nodiscard]] int AbandonResults(EngineContext* ctx, const PushedResults& r, int rc);
// Drops the nargin arguments below the results; returns 0.
[[nodiscard]] int FinishResults(EngineContext* ctx, const PushedResults& r, int32_t nargin);

// The number of results a call with nargout outputs leaves (at least 1:
// the value of an expression statement).
inline int32_t ResultCount(int32_t nargout) { return nargout < 1 ? 1 : nargout; }

// A transfer function given as numerator and denominator matrices, with
// the columns of leading zeros that every denominator row shares skipped,
// and as many leading numerator columns as the numerator has beyond the
// denominator's (they must be zero).
struct TransferFunctionRows {
  int32_t numRows = 0;
  const double* num = nullptr;  // first used column of row 0
  int32_t numStride = 0;        // columns of the numerator matrix
  int32_t m = 0;                // numerator degree (columns used - 1; -1 for none)
  int32_t denRows = 0;
  const double* den = nullptr;
  int32_t denStride = 0;
  int32_t n = 0;                // denominator degree
};

// Raises the refusal of an order the built-in `name` cannot work with:
// "NAME: the WHAT VALUE is beyond LIMIT, the largest ..." with `tail`
// ending the sentence. Returns the code (kBadArg) for `return`.
[[nodiscard]] int RaiseOrderBeyondLimit(EngineContext* ctx, const char* name, const char* what,
                                        int32_t value, int32_t limit, const char* tail);

// Normalises num and den (real matrices; den has at least one row). A
// denominator row whose first coefficient is still 0 after the shared
// leading zeros, or a denominator without columns, is kBadArg (it would
// divide by zero); a numerator of higher degree than the denominator, once
// its shared leading zero columns are skipped, is kIncompSize.
[[nodiscard]] int NormaliseTransferFunction(const MatrixArg& num, const MatrixArg& den,
                                            TransferFunctionRows* tf);

}  // namespace qel
