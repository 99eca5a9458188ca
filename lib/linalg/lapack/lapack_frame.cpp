// Operands, reservations, the work area and LAPACK's status; and the error
// handler that LAPACK and BLAS call.
#include "lib/linalg/lapack/lapack_frame.h"

#include <algorithm>
#include <climits>

#include "engine/interp/engine_api_table.h"
#include "engine/value/arg_check.h"
#include "engine/value/bounded_text.h"
#include "engine/value/error_codes.h"
#include "engine/value/named_args.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"

// LAPACK's own error handler prints a message and stops the process. This one
// is exported by the program and so bound in its place when LAPACK is opened
// (lapack_api.cpp), and returns at once: the routine then returns with
// a negative INFO, which ArgumentStatus turns into an error. Some drivers
// ignore the status of a routine they call (the eigenvalue drivers balance a
// matrix holding NaN that way); for them the silent return is all there is.
extern "C" void xerbla_(const char*, const int*, size_t) {}

namespace qel::lapack {
namespace {

// Upper-case routine name, the message's and the buffer's limits.
constexpr int kMaxRoutineName = 8;
constexpr int kStatusMessageSize = 96;  // the fixed text, a name and ten digits fit
// The fixed texts, a file name of up to 255 bytes and a routine's name.
constexpr int kLoadMessageSize = 320;

// Appends text at `at`, returns the new end; stops at `end`.
char* Append(char* at, const char* end, const char* text) {
  while (*text != '\0' && at < end) *at++ = *text++;
  return at;
}

}  // namespace

int RequireLapack(EngineContext* ctx) { return LoadFailure(ctx, LoadLapack()); }

int LoadFailure(EngineContext* ctx, const LapackLoad& load) {
  if (load.routines != nullptr) return kOk;
  // The file name without its folder, and the routine it lacks.
  const char* name = load.library;
  for (const char* c = load.library; *c != '\0'; ++c) {
    if (*c == '/') name = c + 1;
  }
  // Cleared: GCC without optimisation takes `end`, a pointer into the
  // buffer, for a read of it.
  char message[kLoadMessageSize] = {};
  const char* end = message + kLoadMessageSize - 1;
  char* at = Append(message, end, "Library not found ");
  at = Append(at, end, name);
  if (load.routine != nullptr) {
    at = Append(at, end, " (without ");
    at = Append(at, end, load.routine);
    at = Append(at, end, ")");
  }
  *at = '\0';
  return ctx->apiTable->raiseErrorById(ctx, "QEL:libNotFound", -1, message,
                                       static_cast<int32_t>(at - message));
}

int ReadMatrixOperand(EngineContext* ctx, int32_t depth, MatrixOperand* a) {
  if (GetRealMatrix(ctx, depth, &a->rows, &a->cols, &a->re, &a->im) != kOk) {
    return kWrongTypeRetry;
  }
  return kOk;
}

int ReadEconomyArguments(EngineContext* ctx, int32_t nargin, MatrixOperand* a, bool* economy) {
  if (CheckArgTypes(ctx, nargin, "C[i") != kOk) return kWrongTypeRetry;
  *economy = false;
  if (nargin == 2) {
    bool flag = true;
    if (int rc = GetBoolScalarArg(ctx, 0, &flag); rc != kOk) return rc;
    *economy = !flag;
  }
  return ReadMatrixOperand(ctx, nargin - 1, a);
}

int ReadToleranceArguments(EngineContext* ctx, int32_t nargin, int32_t* positional,
                           MatrixOperand* a, double* tol) {
  if (CheckArgTypes(ctx, nargin, "$C[r") != kOk) return kWrongTypeRetry;
  *tol = -1;
  int32_t pairs = 0;
  if (HasNamedArgs(ctx, nargin)) {
    if (FindNamedArg(ctx, nargin, ctx->keyTol) < 0) return kUnknownNamedArg;
    GatherNamedArgsToTop(ctx, nargin);
    while (2 * pairs + 1 < nargin && IsNamedArgMarkerArg(ctx, 2 * pairs + 1)) ++pairs;
    if (pairs > 1) return kUnknownNamedArg;
  }
  *positional = nargin - 2 * pairs;
  if (*positional > 2) return kTooManyArgin;
  if (*positional == 2) {
    if (int rc = GetRealScalarArg(ctx, 2 * pairs, tol); rc != kOk) return rc;
  } else if (pairs == 1) {
    if (int rc = GetRealScalarArg(ctx, 0, tol); rc != kOk) return rc;
  }
  return ReadMatrixOperand(ctx, nargin - 1, a);
}

int PushEmptyOutputs(EngineContext* ctx, int32_t nargout) {
  for (int32_t k = 1; k < nargout; ++k) {
    if (int rc = PushEmptyMatrix(ctx); rc != kOk) return rc;
  }
  return kOk;
}

int ReserveMatrix(EngineContext* ctx, StackReservation* r, int32_t rows, int32_t cols,
                  bool complex, double** re, double** im) {
  double* realPlane = nullptr;
  double* imagPlane = nullptr;
  if (int rc = PushNewMatrix(ctx, rows, cols, &realPlane, complex ? &imagPlane : nullptr);
      rc != kOk) {
    return rc;
  }
  ++r->pushed;
  if (re != nullptr) *re = realPlane;
  if (im != nullptr) *im = imagPlane;
  return kOk;
}

int Abandon(EngineContext* ctx, const StackReservation& r, int rc) {
  DropValues(ctx, 0, r.pushed);
  return rc;
}

WorkArea TakeFreeSpace(EngineContext* ctx) {
  WorkArea w;
  w.next = ctx->dataBase + ctx->dataUsed;
  w.end = ctx->dataBase + ctx->dataCapacity;
  return w;
}

namespace {

// `cells` cells from the front, or null (and not fitting) when they do not fit.
Cell* TakeCells(WorkArea* w, int64_t cells) {
  if (!w->fits || cells < 0 || cells > w->end - w->next) {
    w->fits = false;
    return nullptr;
  }
  Cell* p = w->next;
  w->next += cells;
  return p;
}

}  // namespace

double* TakeDoubles(WorkArea* w, int64_t count) {
  return reinterpret_cast<double*>(TakeCells(w, count));
}

LapackComplex* TakeComplexes(WorkArea* w, int64_t count) {
  return reinterpret_cast<LapackComplex*>(TakeCells(w, count < 0 ? -1 : 2 * count));
}

int* TakeInts(WorkArea* w, int64_t count) {
  return reinterpret_cast<int*>(TakeCells(w, count < 0 ? -1 : (count + 1) / 2));
}

double* TakeDoublesAtEnd(WorkArea* w, int64_t count) {
  if (!w->fits || count < 0 || count > w->end - w->next) {
    w->fits = false;
    return nullptr;
  }
  w->end -= count;
  return reinterpret_cast<double*>(w->end);
}

double* TakeRestDoubles(WorkArea* w, int64_t minimum, int* lwork) {
  const int64_t left = w->fits ? w->end - w->next : 0;
  if (!w->fits || left < std::max<int64_t>(minimum, 1)) {
    w->fits = false;
    return nullptr;
  }
  *lwork = static_cast<int>(std::min<int64_t>(left, INT_MAX));
  return TakeDoubles(w, *lwork);
}

LapackComplex* TakeRestComplexes(WorkArea* w, int64_t minimum, int* lwork) {
  const int64_t left = w->fits ? (w->end - w->next) / 2 : 0;
  if (!w->fits || left < std::max<int64_t>(minimum, 1)) {
    w->fits = false;
    return nullptr;
  }
  *lwork = static_cast<int>(std::min<int64_t>(left, INT_MAX));
  return TakeComplexes(w, *lwork);
}

int ArgumentStatus(EngineContext* ctx, const char* routine, int info) {
  if (info >= 0) return kOk;
  char message[kStatusMessageSize] = {};  // cleared as in LoadFailure
  const char* end = message + kStatusMessageSize - 1;
  char* at = Append(message, end, "LAPACK routine ");
  for (int k = 0; k < kMaxRoutineName && routine[k] != '\0' && at < end; ++k) *at++ = routine[k];
  at = Append(at, end, " refused the value of its argument ");
  // The routine names its argument by the negated position.
  BoundedText position{at, end - at};
  position.AddInteger(-static_cast<int64_t>(info));
  at += position.length;
  *at = '\0';
  return ctx->apiTable->raiseErrorById(ctx, "QEL:badArg", -1, message,
                                       static_cast<int32_t>(at - message));
}

}  // namespace qel::lapack
