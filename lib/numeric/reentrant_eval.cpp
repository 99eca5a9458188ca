// The steps every re-entrant solver shares: its state matrix, the call of
// the user's function with the copies of the extra arguments, the reading
// of the returned value, and the trace on the error stream.
#include "lib/numeric/reentrant_eval.h"

#include <cmath>

#include "engine/compiler/function_calls.h"
#include "engine/interp/error_builtins.h"
#include "engine/interp/errors.h"
#include "engine/value/number_format.h"
#include "engine/value/arg_check.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/value_model.h"
#include "engine/value/value_stack.h"
#include "text/descriptors.h"

namespace qel {

int PushSolverState(EngineContext* ctx, int32_t size, double** state) {
  double* re = nullptr;
  if (int rc = PushNewMatrix(ctx, 1, size, &re, nullptr); rc != kOk) return rc;
  for (int32_t i = 0; i < size; ++i) re[i] = 0.0;
  *state = re;
  return kOk;
}

double* SolverStateAt(EngineContext* ctx, int32_t depth, int32_t size) {
  // Each value takes three units of descTop, so depth 2 needs a descTop of at least 9. The test
  // comes first so that no descriptor is looked up below the bottom of the stack.
  if (static_cast<int64_t>(depth + 1) * 3 > ctx->descTop) return nullptr;
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  // Both cells and extra must equal size, so a value of another kind or length gives null instead
  // of elements that a solver would misread as its state.
  if ((d->flags & kKindMask) != 0 || d->cells != size || d->extra != size) return nullptr;
  return reinterpret_cast<double*>(DataAt(ctx, depth));
}

int KeepFirstReturnedValue(EngineContext* ctx, int32_t nargin) {
  // For example, nargin = -3 stands for two returned values: DropValues then keeps the top one and
  // removes the one beneath it, which leaves the state directly below the kept value.
  const int32_t returned = ReturnedValueCount(nargin);
  if (returned < 1) return kWrongType;
  if (returned > 1) DropValues(ctx, 1, returned - 1);
  return kOk;
}

int CallSolverFunction(EngineContext* ctx, int32_t n, int32_t stateValues, int32_t inputs,
                       int32_t extra) {
  if (extra > 0) {
    // Skipping the state and the inputs reaches the last arguments. Copying them after the inputs
    // were pushed gives the user's function the point first and p1, p2, ... behind it.
    if (int rc = CopyValuesToTop(ctx, stateValues + inputs, extra); rc != kOk) return rc;
  }
  // The function is the deepest of the n arguments, hence n - 1, and everything above them counts
  // too, the fresh copies included. With n = 4, one state value, one input and two extras the
  // depth is 3 + 1 + 1 + 2 = 7.
  const int32_t depth = (n - 1) + stateValues + inputs + extra;
  return CallFunctionArg(ctx, depth, inputs + extra, 1, true);
}

SolverEntryMark MarkSolverEntry(EngineContext* ctx) {
  SolverEntryMark mark;
  mark.descTop = ctx->descTop;
  GetCodePosition(ctx, &mark.segment, &mark.offset);
  return mark;
}

int AbandonSolverEntry(EngineContext* ctx, const SolverEntryMark& mark, int rc) {
  // The difference is in descriptor units, three per value: a mark of 12 and a top of 18 drop two
  // values. The guard leaves the stack alone when nothing lies above the mark.
  if (ctx->descTop > mark.descTop) DropValues(ctx, 0, (ctx->descTop - mark.descTop) / 3);
  SetCodePosition(ctx, mark.segment, mark.offset);
  return rc;
}

int StartSolverCall(EngineContext* ctx, const SolverEntryMark& mark, int32_t n,
                    int32_t stateValues, int32_t inputs, int32_t extra) {
  const int rc = CallSolverFunction(ctx, n, stateValues, inputs, extra);
  // Every code but kOk takes the undo path, kHalted included, so the state and the inputs pushed
  // since the mark go as well.
  return rc == kOk ? kOk : AbandonSolverEntry(ctx, mark, rc);
}

int SolverReentryResult(EngineContext* ctx, int rc, const char* name) {
  // Only a call that could not be set up runs again (ResumeCallSetUp).
  if (IsGrowthCode(rc) && ctx->reentryResults >= 0) rc = kOutOfMem;
  if (rc != kOk && rc != kHalted) SetErrorContextName(ctx, name, -1);
  return rc;
}

int PopFiniteRealScalar(EngineContext* ctx, double* value) {
  if (int rc = PopRealScalar(ctx, value); rc != kOk) return rc;
  // On kNoConvergence the popped infinity or NaN is still in *value.
  return std::isfinite(*value) ? kOk : kNoConvergence;
}

int TraceText(EngineContext* ctx, const char* text) {
  return FdWrite(ctx, kSolverTraceFd, text, -1);
}

int TraceNumber(EngineContext* ctx, double value) {
  return FdWriteNumber(ctx, kSolverTraceFd, value);
}

int TraceNewline(EngineContext* ctx) { return FdWriteNewline(ctx, kSolverTraceFd); }

int TraceLine(EngineContext* ctx, const char* text, double value) {
  // The first failed write ends the line, so its earlier parts may already be out.
  if (int rc = TraceText(ctx, text); rc != kOk) return rc;
  if (int rc = TraceNumber(ctx, value); rc != kOk) return rc;
  return TraceNewline(ctx);
}

int WarnShortEnd(EngineContext* ctx, const char* name, const char* reason, double t) {
  // Room for a solver's name, the longest reason and a number of style 'g'.
  char text[160];
  // This offset is shared by put and FormatDouble, each appending where the other stopped. The
  // text gets no terminator; its length goes to WriteWarning instead, and put cuts off whatever
  // exceeds the capacity.
  int32_t at = 0;
  constexpr int32_t kCapacity = static_cast<int32_t>(sizeof text);
  auto put = [&](const char* part) {
    for (; *part != '\0' && at < kCapacity; ++part) text[at++] = *part;
  };
  put(name);
  put(": ");
  put(reason);
  put(" at t = ");
  (void)FormatDouble(text, &at, t, NumberFormat{.precision = 6, .style = 'g'}, kCapacity);
  put("; the results end there");
  return WriteWarning(ctx, text, at);
}

int32_t StateInt(double value) {
  // Written as a negated range test so that NaN, which fails both comparisons, also gives 0;
  // converting such a value to int32_t would be undefined. In range, 7.9 gives 7 and -7.9 gives
  // -7.
  if (!(value > -2147483648.0 && value < 2147483648.0)) return 0;
  return static_cast<int32_t>(value);
}

}  // namespace qel
