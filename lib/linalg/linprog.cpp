// linprog: arranges the arguments of a linear program for the bounded
// simplex solver and returns its solution as a column.
#include "lib/linalg/linprog.h"

#include "engine/interp/abort_polling.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/matrix_args.h"
#include "lib/linalg/bounded_lp.h"
#include "lib/linalg/scratch_space.h"

namespace qel {

int Linprog(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  MatrixArg a;
  if (int rc = ReadRealMatrix(ctx, nargin - 2, &a); rc != 0) {
    return rc == kWrongType ? kWrongTypeRetry : rc;
  }
  const int32_t p = a.rows;
  int32_t n = a.cols;
  MatrixArg c;
  if (int rc = ReadRealMatrix(ctx, nargin - 1, &c); rc != 0) return rc;
  if (p == 0) n = c.cols;
  if ((c.rows != 1 && n != 0) || c.cols != n) return kIncompSize;
  MatrixArg b;
  if (int rc = ReadRealMatrix(ctx, nargin - 3, &b); rc != 0) return rc;
  if (b.rows != p || b.cols > 1) return kIncompSize;
  MatrixArg lb;
  MatrixArg ub;
  if (nargin >= 4) {
    if (int rc = ReadRealMatrix(ctx, nargin - 4, &lb); rc != 0) return rc;
    if (lb.rows > n || lb.cols > 1) return kIncompSize;
  }
  if (nargin >= 5) {
    if (int rc = ReadRealMatrix(ctx, nargin - 5, &ub); rc != 0) return rc;
    if (ub.rows > n || ub.cols > 1) return kIncompSize;
  }
  double* scratch = nullptr;
  if (int rc = ReserveScratchDoubles(ctx, BoundedLinearProgramScratchCells(p, n), &scratch);
      rc != 0) {
    return rc;
  }
  for (int32_t j = 0; j < n; ++j) c.re[j] = -c.re[j];
  // The simplex iterations poll the host by the work they do.
  KernelAbortCheck abort{.ctx = ctx};
  if (!SolveBoundedLinearProgram(a.re, b.re, c.re, p, n, lb.re, lb.rows, ub.re, ub.rows, c.re,
                                 scratch, &abort)) {
    // The solver writes x only on success: c is whole again once negated
    // back, so the arguments stand as they came.
    for (int32_t j = 0; j < n; ++j) c.re[j] = -c.re[j];
    return abort.halted ? kHalted : kNoConvergence;
  }
  // c is the deepest argument: the column pushed over it holds x.
  DropValues(ctx, 0, nargin);
  return PushNewMatrix(ctx, n, 1, nullptr, nullptr);
}

}  // namespace qel
