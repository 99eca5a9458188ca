// What the "!lapack" built-ins share: reading their matrix operands, the
// values they push before a LAPACK call (and take back when it cannot run),
// the work area carved from the free part of the data stack, and the mapping
// of LAPACK's status INFO to result codes.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/value_model.h"
#include "lib/linalg/lapack/lapack_api.h"

namespace qel::lapack {

// The double spacing 2^-52: the default tolerances are multiples of it.
inline constexpr double kLapackEps = 2.220446049250313e-16;

// A plain double matrix on the value stack; im null when real.
struct MatrixOperand {
  int32_t rows = 0;
  int32_t cols = 0;
  double* re = nullptr;
  double* im = nullptr;
  bool Complex() const { return im != nullptr; }
  bool Square() const { return rows == cols; }
  bool Empty() const { return rows == 0 || cols == 0; }
  int64_t Count() const { return int64_t{rows} * cols; }
};

// Opens LAPACK and BLAS at the first call (lapack_api.h); every built-in
// passes here before its first routine call. 0, or LoadFailure's code.
[[nodiscard]] int RequireLapack(EngineContext* ctx);
// 0 when the load gave the routines, else kLibNotFound raised with the
// file name of the library (without its folder) and the routine it lacks.
[[nodiscard]] int LoadFailure(EngineContext* ctx, const LapackLoad& load);

// Reads the plain double matrix at a depth. kWrongTypeRetry when it is none
// (the type checks have run before, so this only guards them).
[[nodiscard]] int ReadMatrixOperand(EngineContext* ctx, int32_t depth, MatrixOperand* a);
// Reads the arguments of qr and svd: A, and the optional flag after it
// whose false value asks for the economy size. The flag stays on the stack
// until the results are in, so that a failure leaves the arguments as they
// came. kWrongTypeRetry, the flag's codes.
[[nodiscard]] int ReadEconomyArguments(EngineContext* ctx, int32_t nargin, MatrixOperand* a,
                                       bool* economy);
// Reads the arguments of rank and pinv: A, then a tolerance given as a
// second argument or as the named tol=t (the positional one wins); -1 when
// neither is given. A named pair is moved above the positional arguments and
// stays, like them, until the result is in, so that a failure leaves the
// arguments as they came; *positional receives their count without it.
// kWrongTypeRetry, kTooManyArgin for more than two positional arguments,
// kUnknownNamedArg for another name, the tolerance's codes.
[[nodiscard]] int ReadToleranceArguments(EngineContext* ctx, int32_t nargin,
                                         int32_t* positional, MatrixOperand* a, double* tol);
// Pushes one empty matrix per output after the first: a built-in whose
// argument is empty leaves it in place as the first.
[[nodiscard]] int PushEmptyOutputs(EngineContext* ctx, int32_t nargout);

// The values a built-in pushed above its arguments before its LAPACK call,
// so that a failure leaves the arguments as they came.
struct StackReservation {
  int32_t pushed = 0;
};

// Pushes a rows x cols matrix to be filled after the call (complex when
// asked; im may then be null when not needed). kStackOverflow, kDataOverflow.
[[nodiscard]] int ReserveMatrix(EngineContext* ctx, StackReservation* r, int32_t rows,
                                int32_t cols, bool complex, double** re, double** im);
// Takes back what the reservation pushed, and returns rc.
[[nodiscard]] int Abandon(EngineContext* ctx, const StackReservation& r, int rc);

// The free part of the data stack, carved in a fixed order into the arrays
// of one LAPACK call: requests are taken from the front (or, for the real
// work arrays of some drivers, from the back); one that does not fit clears
// `fits` and returns null, so a built-in asks for its whole layout and tests
// once before it copies anything.
struct WorkArea {
  Cell* next = nullptr;  // first cell not yet taken
  Cell* end = nullptr;   // one past the last cell not yet taken
  bool fits = true;
};

// The whole free space; valid until the next push.
WorkArea TakeFreeSpace(EngineContext* ctx);
double* TakeDoubles(WorkArea* w, int64_t count);
LapackComplex* TakeComplexes(WorkArea* w, int64_t count);
int* TakeInts(WorkArea* w, int64_t count);
double* TakeDoublesAtEnd(WorkArea* w, int64_t count);
// The general work array WORK: every whole element left, at least
// `minimum`; lwork receives the count (capped at the largest INTEGER).
double* TakeRestDoubles(WorkArea* w, int64_t minimum, int* lwork);
LapackComplex* TakeRestComplexes(WorkArea* w, int64_t minimum, int* lwork);

// The status of a LAPACK call: 0 unless INFO is negative, which means the
// routine refused its argument number -INFO; that is raised as kBadArg
// with a message naming the routine. Positive values are each built-in's
// to read.
[[nodiscard]] int ArgumentStatus(EngineContext* ctx, const char* routine, int info);

// An int dimension for LAPACK, at least 1 (leading dimensions must be).
inline int LeadingDim(int64_t n) { return n < 1 ? 1 : static_cast<int>(n); }

}  // namespace qel::lapack
