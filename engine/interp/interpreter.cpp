// The interpreter's main loop. The common case (real double scalars and
// their operators, the constant built-ins, plain variables, jumps, && and
// ||, range loops) is carried out inline in RunBytecode;
// every other instruction goes through ExecuteInstruction, and every failure
// through HandleResult, which reports errors, finds try handlers and tries
// the overloading fallback.
#include "engine/interp/interpreter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "engine/compiler/code_inspect.h"
#include "engine/compiler/entered_code.h"
#include "engine/compiler/function_calls.h"
#include "engine/compiler/function_lookup.h"
#include "engine/compiler/function_names.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/abort_polling.h"
#include "engine/interp/access_steps.h"
#include "engine/interp/array_operands.h"
#include "engine/interp/bound_calls.h"
#include "engine/interp/calls.h"
#include "engine/interp/core_calls.h"
#include "engine/interp/deferred_error.h"
#include "engine/interp/errors.h"
#include "engine/interp/field_access.h"
#include "engine/interp/indexed_assignment.h"
#include "engine/interp/indexed_read.h"
#include "engine/interp/indexing_instructions.h"
#include "engine/interp/inline_elements.h"
#include "engine/interp/inline_path_rows.h"
#include "engine/interp/inline_steps.h"
#include "engine/interp/list_element_steps.h"
#include "engine/interp/loop_steps.h"
#include "engine/interp/objects.h"
#include "engine/interp/opcode_table.h"
#include "engine/interp/overloading_fallback.h"
#include "engine/interp/pending_calls.h"
#include "engine/interp/fused_returns.h"
#include "engine/interp/general_instructions.h"
#include "engine/interp/plain_calls.h"
#include "engine/interp/plain_frames.h"
#include "engine/interp/profiler.h"
#include "engine/interp/run_families.h"
#include "engine/interp/run_write_steps.h"
#include "engine/interp/scalar_elements.h"
#include "engine/interp/scalar_functions.h"
#include "engine/interp/truth_jumps.h"
#include "engine/interp/truth_stores.h"
#include "engine/interp/spread_operands.h"
#include "engine/interp/stack_steps.h"
#include "engine/interp/variable_slots.h"
#include "engine/interp/variable_queries.h"
#include "engine/value/arg_check.h"
#include "engine/value/call_frames.h"
#include "engine/value/debugger.h"
#include "engine/value/engine_services.h"
#include "engine/value/error_codes.h"
#include "engine/value/float_conversions.h"
#include "engine/value/host_growth.h"
#include "engine/value/host_interface.h"
#include "engine/value/instruction_start.h"
#include "engine/value/library_registry.h"
#include "engine/value/list_values.h"
#include "engine/value/number_format.h"
#include "engine/value/numeric_array.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/text_util.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"

namespace qel {
namespace {

// The operator at `op` (a row of kOperatorOpcodeRows) on the two top values
// of this frame when they are SmallOperands that it takes element by
// element: the matrix product and divisions only with a scalar where that
// makes them element-wise (either side of mtimes, the divisor of mrdivide
// and mldivide), as the array operands' path takes them. Each result comes
// from the operator's own row of QEL_SCALAR_ARITHMETIC_OPERATORS or
// QEL_SCALAR_COMPARISONS, which the scalar paths share with the operators'
// core handlers (CallCoreHandler; the kernels of TakeArrayOperator and
// CompareElementwise compute the same per element). False, nothing
// changed, for any other operands.
bool TakeSmallOperator(EngineContext* ctx, int32_t valuesStart, const int16_t* op) {
  SmallOperands s;
  if (!ReadSmallOperands(ctx, valuesStart, &s)) return false;
  if ((op[0] == kOpMtimes && s.leftCells != 1 && s.rightCells != 1) ||
      (op[0] == kOpMrdivide && s.rightCells != 1) || (op[0] == kOpMldivide && s.leftCells != 1)) {
    return false;
  }
  switch (kOperatorOfOpcode[static_cast<uint16_t>(op[0])]) {
#define QEL_SMALL_ARITHMETIC(name, result)                                             \
  case ScalarOperator::k##name:                                                      \
    ReplaceBySmallResult(ctx, s, [](double a, double b) { return result; });         \
    return true;
#define QEL_SMALL_COMPARISON(name, result)                                             \
  case ScalarOperator::k##name:                                                      \
    ReplaceBySmallTruths(ctx, s, [](double a, double b) { return result; });         \
    return true;
    QEL_SCALAR_ARITHMETIC_OPERATORS(QEL_SMALL_ARITHMETIC)
    QEL_SCALAR_COMPARISONS(QEL_SMALL_COMPARISON)
#undef QEL_SMALL_ARITHMETIC
#undef QEL_SMALL_COMPARISON
    case ScalarOperator::kCount:
      break;
  }
  return false;
}

// A register run's comparison at `op` of a and b (a row of
// QEL_SCALAR_COMPARISONS, as CallCoreHandler compares two real scalars)
// with an element write after it: the truth written as the logical it
// would push is assigned (StoreTruthElement, mirroring
// AssignIndexedVariable). The instruction after the write, or null with
// nothing changed. Apart from the main loop, whose register choices a
// step in line there would move.
[[gnu::noinline]] const int16_t* StoreComparedElement(EngineContext* ctx, const int16_t* op, OwnedSlots slots,
                                                      Cell* varBase, double a, double b) {
  bool truth = false;
  switch (kOperatorOfOpcode[static_cast<uint16_t>(op[0])]) {
#define QEL_TRUTH_OF(name, result) \
  case ScalarOperator::k##name:    \
    truth = result;                \
    break;
    QEL_SCALAR_COMPARISONS(QEL_TRUTH_OF)
#undef QEL_TRUTH_OF
    default:
      return nullptr;
  }
  return StoreTruthElement(ctx, op + kOperatorWords, slots, varBase, truth);
}

// Ends the lives of a register run's scalars where no run is open, at no
// cost. The compiler cannot tell where they are dead: a computed goto may
// reach every label, the run's among them, so it would keep them alive
// across every call of the slow paths and hence in memory. An empty
// statement that sets them, before each dispatch outside a run, lets them
// stay in registers.
[[gnu::always_inline]] inline void ForgetRunScalars(double& a, double& b, double& c) {
#if defined(__x86_64__)
  asm("" : "=x"(a), "=x"(b), "=x"(c));
#elif defined(__aarch64__)
  asm("" : "=w"(a), "=w"(b), "=w"(c));
#else
  a = b = c = 0;
#endif
}

// The caller's side of a return to the return point `back`, the newest of
// `plans`' (its frame left): its slots as the call left them, the point
// dropped; the caller's next instruction. The one step of the plain
// return (pathReturn) and of the returns taken with a store
// (returnedWithOutput, returnedInRegister).
[[gnu::always_inline]] inline const int16_t* ResumeAtReturnPoint(const PlainReturnPoint* back,
                                                                 OwnedSlots* slots,
                                                                 PlainCallPlans* plans) {
  slots->words = back->words;
  slots->valuesStart = back->valuesStart;
  slots->knownScalars = back->knownScalars;
  const int16_t* const pc = back->pc;
  plans->DropReturnPoint();
  return pc;
}

// Line markers that do more than record the line.

// Writes a number of the stepping trace, ignoring a failure as the trace does.
void WriteDecimal(EngineContext* ctx, int32_t fd, int32_t value) {
  char buffer[16];
  int32_t position = 0;
  FormatDecimalInt(buffer, &position, value, NumberFormat{}, sizeof buffer);
  (void)ctx->services->fdWrite(ctx, fd, buffer, position);
}

// A line marker in a frame that steps: shows "<name:line> " and the line's
// source text (when the function's source can be read) on the error stream
// and stops for the debugger (kDebugging) in step modes 2 and 3; step mode 1
// asks for a task switch after the line. `resume` is the position past the
// marker.
int SteppingLineMarker(EngineContext* ctx, int32_t* frame, const int16_t* resume) {
  const int32_t function = frame[kFrameLineFunction];
  const int32_t line = frame[kFrameLine];
  const EngineServices* services = ctx->services;
  // The trace is a view of the stepping, not its result: a write that fails
  // loses the trace line, and the stop goes on.
  (void)services->fdWrite(ctx, 2, "<", 1);
  if (function >= 0) {
    const char* name = nullptr;
    int32_t length = 0;
    if (GetFunctionNameText(ctx, function, &name, &length) == kOk) {
      (void)services->fdWrite(ctx, 2, name, length < kMaxNameLength ? length : kMaxNameLength);
    }
    (void)services->fdWrite(ctx, 2, ":", 1);
  }
  WriteDecimal(ctx, 2, line);
  (void)services->fdWrite(ctx, 2, "> ", 2);
  const char* source = nullptr;
  int32_t sourceLength = 0;
  if (function >= 0 && GetFunctionSourceLine(ctx, function, line, &source, &sourceLength) == kOk) {
    (void)services->fdWrite(ctx, 2, source, sourceLength);
  }
  (void)services->fdWriteNewline(ctx, 2);
  if (frame[kFrameStepState] >= 2) {
    SetCodePointer(ctx, resume);
    frame[kFrameStopSegment] = ctx->codeSegment;
    frame[kFrameStopOffset] = ctx->codeOffset;
    if (ctx->currentTask != 0) SelectEngineTask(ctx, 0);
    ctx->errorCode = kDebugging;
    return kDebugging;
  }
  if (ctx->taskSliceCallback == nullptr) ctx->taskSliceArgument = 1;
  return kOk;
}

// Task slices.

// True when the current task's slice is over.
bool SliceIsOver(EngineContext* ctx) {
  if (ctx->taskSliceCallback != nullptr) return ctx->taskSliceCallback(ctx->taskSliceArgument) != 0;
  if (ctx->hostClock == nullptr) return ctx->taskSliceArgument != 0;
  const double seconds = ctx->hostClock(ctx->clockState, 0, 1);
  StackRegionSet* task = ctx->currentTask != 0
                             ? reinterpret_cast<StackRegionSet*>(ctx->varBase + ctx->currentTask)
                             : &ctx->mainTask;
  task->sliceSeconds += seconds;
  task->totalSeconds += seconds;
  return task->sliceSeconds > ctx->taskSliceLength;
}

// The slice of an interruptible run (see kInterruptSlicePolls). Kept on
// the run's stack and read only where it polls, so that the inline paths
// keep no register for it.
struct InterruptSlice {
  bool interruptible = false;
  bool over = false;      // a backward jump that polls ends the run
  bool timed = false;     // by the host clock, started at `start`
  double start = 0;
  int32_t pollsLeft = 0;  // without a clock
  // The passes an instruction of the slow path counts (see kSlowPassWeight).
  int32_t slowPasses = 1;
};

// The slice a run starts with: none for a run that is not interruptible
// (never over), one that is over from the start when its length is 0 (the
// first backward jump that polls ends the run).
InterruptSlice StartInterruptSlice(EngineContext* ctx, bool interruptible) {
  InterruptSlice slice;
  if (!interruptible) return slice;
  slice.interruptible = true;
  slice.slowPasses = kSlowPassWeight;
  if (ctx->interruptSliceMs == 0) {
    slice.over = true;
    return slice;
  }
  // The main task's clock is read, never restarted: task switches restart
  // it, and a reading below the start then ends the slice.
  slice.timed = ctx->hostClock != nullptr;
  if (slice.timed) slice.start = ctx->hostClock(ctx->clockState, 0, 0);
  slice.pollsLeft = kInterruptSlicePolls;
  return slice;
}

// At an abort poll of an interruptible run: true once its slice is over.
bool InterruptSliceIsOver(EngineContext* ctx, InterruptSlice* slice) {
  if (slice->timed) {
    const double elapsed = ctx->hostClock(ctx->clockState, 0, 0) - slice->start;
    return !(elapsed >= 0 && elapsed * 1000 < ctx->interruptSliceMs);
  }
  return --slice->pollsLeft <= 0;
}

// The abort poll of a run's polls (see kAbortPollPasses), after the
// pending calls: true when an abort request halts the run. A poll that
// found an abort request ran the "+onabort" hooks, which may have run
// anything: the plain calls' plans are compared again and their return
// points dropped, as after every step outside the inline paths. One that
// found none (no halt, the debug request as it was) ran the host's
// callback alone, which neither compiles code nor writes frames: the plans
// and return points still hold, as the run's slots do. The kept blocks go
// back only before the hooks: a quiet poll leaves them kept, as it leaves
// the plans. An interruptible run looks at its slice at each poll: once
// it is over, the next backward jump ends the run. The host's callbacks
// may have queued pending calls, which run at the next call, return or
// backward jump: the plans' sites and return points are then forgotten,
// so that none of them takes a call or return while they wait (see
// PlainCallPlans::ReturnPointOf).
[[gnu::always_inline]] inline bool PollHalts(EngineContext* ctx, PlainCallPlans* plans, InterruptSlice* slice) {
  const int32_t debugRequest = ctx->debugRequest;
  bool halt = false;
  if (AbortRequested(ctx)) {
    plans->GiveBack(ctx);
    halt = AnswerAbortRequest(ctx);
  }
  if (halt) {
    plans->Distrust();
    return true;
  }
  if (ctx->debugRequest != debugRequest) plans->Distrust();
  if (slice->interruptible && !slice->over) slice->over = InterruptSliceIsOver(ctx, slice);
  if (ctx->pending.count > 0) [[unlikely]] plans->Distrust();
  return false;
}

// Ends a run: a task that failed is killed, otherwise the main task becomes
// current again; the running flag is cleared unless the run was nested.
int ExitRun(EngineContext* ctx, int r) {
  if (ctx->currentTask != 0) {
    if (r != kOk && r != kSuspended && r != kYield) {
      EndEngineTask(ctx, ctx->currentTask);
    } else {
      SelectEngineTask(ctx, 0);
    }
  }
  if (ctx->nestedRun == 0) ctx->interpreterRunning = 0;
  return r == kYield ? kSuspended : r;
}

// Result handling.

struct Outcome {
  bool exit;
  int code;
};

// The code segment whose region holds `op`: `current` when it does (static
// code has no bounds to test), else code memory, the data stack or variable
// memory, and static code when none of the block's regions holds it (a
// call from static code that could not enter its frame cleared `current`).
int32_t SegmentHolding(const EngineContext* ctx, const int16_t* op, int32_t current) {
  const auto at = reinterpret_cast<uintptr_t>(op);
  auto inside = [at](const void* base, int64_t bytes) {
    const auto start = reinterpret_cast<uintptr_t>(base);
    return base != nullptr && at >= start && at - start < static_cast<uint64_t>(bytes);
  };
  const bool code = inside(ctx->codeBase, int64_t{ctx->codeSize} * 2);
  const bool data = inside(ctx->dataBase, int64_t{ctx->dataCapacity} * 8);
  const bool variables = inside(ctx->varBase, int64_t{ctx->varSize} * 8);
  if ((current == kSegmentCodeMemory && code) || (current == kSegmentDataStack && data) ||
      (current == kSegmentVariableMemory && variables) || current == kSegmentStatic) {
    return current;
  }
  if (code) return kSegmentCodeMemory;
  if (data) return kSegmentDataStack;
  if (variables) return kSegmentVariableMemory;
  return kSegmentStatic;
}

// A host that grows the block runs the failing instruction again: the run
// stops on it, unreported; a task keeps its place and runs it again on its
// next turn. The stack is as the instruction found it (see
// RewoundForGrowth). A library function's re-entry that failed, or the call
// it could not set up, runs again from its library instruction, at the
// code position the return restored.
Outcome EndRunForGrowth(EngineContext* ctx, int r, const int16_t* op, const int16_t** pc) {
  // The instruction runs again from a clear error state.
  ClearInstructionErrorState(ctx);
  if (ctx->reentryResults != 0) op = GetCodePointer(ctx) - kLibraryInstructionWords;
  *pc = op;
  // A call that could not enter its frame has cleared the code segment:
  // the instruction's own segment is where it lies.
  ctx->codeSegment = SegmentHolding(ctx, op, ctx->codeSegment);
  SetCodePointer(ctx, op);
  if (ctx->currentTask != 0) SelectEngineTask(ctx, 0);
  if (ctx->nestedRun == 0) ctx->interpreterRunning = 0;
  return {true, r};
}

// A region that is full while calls nest past kMaxCallDepth is runaway
// recursion: r becomes kRecursionLimit, which no host grows for.
int CheckCallDepth(EngineContext* ctx, int r) {
  if (!IsGrowthCode(r) || CountCallFrames(ctx) <= kMaxCallDepth) return r;
  if (ctx->pendingErrorBlock > 0) {
    FreeVariableBlock(ctx, ctx->pendingErrorBlock);
    ctx->pendingErrorBlock = -1;
  }
  ctx->growthNeedCells = 0;
  ctx->errorContextName[0] = '\0';
  return RaiseError(ctx, kRecursionLimit);
}

// True when the run stops on the instruction at `op` for the host to grow
// the block and run it again. Whatever the instruction pushed since it
// started goes first (RewindToInstructionStart), so that every instruction
// and built-in runs again on the values it found, however far it got; one
// that took values from below its start cannot run again, and its failure
// is reported instead.
bool RewoundForGrowth(EngineContext* ctx, int r, const int16_t* op) {
  return op != nullptr && StopsForHostGrowth(ctx, r) && ctx->nestedRun == 0 &&
         RewindToInstructionStart(ctx);
}

// An engine task whose error no try caught ends alone: the failure is
// reported as the task's, and the main task goes on where it was, or the
// next task when the main task has no code left. A stop the user asked
// for (kHalted) still ends the whole run.
Outcome EndFailedTask(EngineContext* ctx, int r, const int16_t** pc) {
  PrintTaskTraceback(ctx, r);
  const int32_t failed = ctx->currentTask;
  SelectEngineTask(ctx, 0);
  EndEngineTask(ctx, failed);
  *pc = GetCodePointer(ctx);
  if (*pc == nullptr && EndTaskOrReturn(ctx, pc)) return {true, ExitRun(ctx, kOk)};
  return {false, kOk};
}

// Reports an error r of the instruction at `op` (null when the run stopped
// between instructions), looks for a try handler and otherwise ends the
// run. `pc` is just past the opcode word.
Outcome HandleError(EngineContext* ctx, int r, const int16_t* op, const int16_t** pc) {
  r = CheckCallDepth(ctx, r);
  if (RewoundForGrowth(ctx, r, op)) return EndRunForGrowth(ctx, r, op, pc);
  if (ctx->errorFunction == -1 && ctx->errorLine < 1) SetErrorLocation(ctx, r, 0);
  ctx->errorCode = r;
  if (ctx->errorContextName[0] == '\0' && r != kUser && r != kHalted && op != nullptr) {
    char name[kOpcodeNameSize + 1] = {};
    GetOpcodeName(ctx, static_cast<uint16_t>(op[0]), true,
                  std::span<char, kOpcodeNameSize>(name, kOpcodeNameSize));
    SetErrorContextName(ctx, name, static_cast<int32_t>(std::strlen(name)));
  }
  if (op != nullptr && (r == kWrongVarType || r == kWrongVarTypeField || r == kWrongVarTypeElement ||
                        r == kUndefField || r == kInvalidFieldAccess || r == kWrongTypeRetry)) {
    const int rc = TryOverloading(ctx, r, op, pc);
    if (rc == kFallbackContinue) return {false, kOk};
    // A method that ran out of room, or whose frame did not fit, runs again
    // once the host has grown the block, as any instruction does.
    if (IsGrowthCode(rc) && RewoundForGrowth(ctx, rc, op)) return EndRunForGrowth(ctx, rc, op, pc);
    if (rc == kSuspended) {
      const int resolved = ResolveSuspension(ctx);
      SetCodePointer(ctx, *pc);
      if (resolved == kSuspended) return {true, ExitRun(ctx, resolved)};
      r = resolved;
    } else {
      // A method that was looked for and not found replaces the error: the
      // message raised for the first code would name the wrong failure.
      if (rc != r && ctx->pendingErrorBlock > 0) {
        FreeVariableBlock(ctx, ctx->pendingErrorBlock);
        ctx->pendingErrorBlock = -1;
      }
      r = rc;
    }
    ctx->errorCode = r;
  }
  // A call's input without room names its parameter.
  if (ctx->pendingErrorBlock <= 0) NameCallInputOverflow(ctx, op, r);
  if (ctx->pendingErrorBlock <= 0) {
    char text[kErrorTextBufferSize];
    int32_t length = 0;
    GetErrorText(ctx, r, true, text, kErrorTextBufferSize, &length);
    // A message that finds no room is not cut to the code's plain one: the
    // instruction runs again once the block has grown, and fails again
    // with room for it.
    if (!StorePendingError(ctx, r, text, length, false) && op != nullptr &&
        MessageOrGrowth(ctx, r, false) == kVarOverflow && RewoundForGrowth(ctx, kVarOverflow, op)) {
      return EndRunForGrowth(ctx, kVarOverflow, op, pc);
    }
  }
  // A re-entry that failed is over: the error unwinds its frames.
  ctx->reentryResults = 0;
  CommitPendingError(ctx);
  if (r != kHalted) {
    CodePosition handler{};
    if (UnwindToErrorHandler(ctx, r == kSecViolation || r == kSecViolationGlobal, &handler)) {
      ResumePausedHostGrowth(ctx);
      ctx->codeSegment = handler.segment;
      ctx->codeOffset = handler.offset;
      *pc = GetCodePointer(ctx);
      // Runaway recursion met with variable memory full leaves no room for
      // its message: it is stored once the frames above the handler are
      // gone, at the place noted when it was raised; when there is still
      // no room, the run stops at the handler for the block to grow.
      if (r == kRecursionLimit && ctx->lastErrorBlock <= 0 && !StoreErrorAfterUnwinding(ctx, r)) {
        if (ctx->nestedRun == 0) ctx->interpreterRunning = 0;
        return {true, kVarOverflow};
      }
      return {false, kOk};
    }
  }
  if (IsProfiling(ctx) && ctx->currentFrame >= 0) {
    ProfileCloseLine(ctx, FrameAt(ctx, ctx->currentFrame)[kFrameLineFunction]);
  }
  ctx->codeSegment = kSegmentNone;
  if (ctx->currentTask != 0 && r != kHalted && r != kCancel) return EndFailedTask(ctx, r, pc);
  if (r != kCancel) PrintTraceback(ctx, r);
  return {true, ExitRun(ctx, r)};
}

// What follows a failing instruction (or a control result) r. `op` is the
// failing instruction, `pc` just past its opcode word. `resolved` tells that
// a kSuspended is already the outcome of ResolveSuspension.
Outcome HandleResult(EngineContext* ctx, int r, const int16_t* op, const int16_t** pc, bool resolved) {
  if (r == kEndSlice) {
    *pc = op + GetInstructionLength(op);
    if (EndTaskOrReturn(ctx, pc)) {
      return {true, ExitRun(ctx, kOk)};
    }
    if (ctx->currentTask != 0) return {false, kOk};
    r = ResolveSuspension(ctx);
  } else if (r == kReexecute) {
    *pc = op;
  } else if (r == kYield) {
    *pc = op;
    if (ctx->currentTask == 0) {
      if (EndTaskOrReturn(ctx, pc)) return {true, ExitRun(ctx, kOk)};
      if (ctx->currentTask != 0) return {false, kOk};
      r = ResolveSuspension(ctx);
    }
  } else if (r == kSuspended && !resolved) {
    r = ResolveSuspension(ctx);
  }
  if (r == kSuspended || r == kYield || r == kReexecute) {
    SetCodePointer(ctx, *pc);
    return {true, ExitRun(ctx, r)};
  }
  if (r == kDebugging) {
    ctx->errorCode = kDebugging;
    if (ctx->currentFrame >= 0) {
      int32_t* frame = FrameAt(ctx, ctx->currentFrame);
      if (frame[kFrameStepState] >= 2) {
        SetCodePointer(ctx, *pc);
        frame[kFrameStopSegment] = ctx->codeSegment;
        frame[kFrameStopOffset] = ctx->codeOffset;
      }
    }
    return {true, ExitRun(ctx, r)};
  }
  return HandleError(ctx, r, op, pc);
}

// The loop met the end of the code: the segment is 0 (or unknown).
int EndOfCode(EngineContext* ctx) {
  ctx->codeSegment = kSegmentNone;
  if (ctx->currentTask != 0) SelectEngineTask(ctx, 0);
  if (ctx->nestedRun == 0) ctx->interpreterRunning = 0;
  return ctx->codeSegment != kSegmentNone ? kSuspended : kOk;
}

}  // namespace

// A line marker while the profiler times lines, breakpoints exist or the
// frame steps: the time goes to the line that was current, a breakpoint on
// the new line makes the frame stop there.
int WatchedLineMarker(EngineContext* ctx, int32_t* frame, const int16_t* resume) {
  const int32_t function = frame[kFrameLineFunction];
  const int32_t line = frame[kFrameLine];
  ProfileLineMarker(ctx, function, line);
  if (frame[kFrameStepState] == 0 && ctx->breakpointCount > 0 && IsBreakpointAt(ctx, function, line)) {
    frame[kFrameStepState] = 2;
  }
  if (frame[kFrameStepState] == 0) return kOk;
  return SteppingLineMarker(ctx, frame, resume);
}

#include "engine/interp/run_step_macros.h"

// RunBytecode's labels form families (RunFamily in run_families.h names
// them; tests/engine/run_families reaches each one). What holds at every
// label:
// - `pc` is the next instruction to run and `op` the one being run (a
//   failure is reported at `op`); the block does not move; `slots` describe
//   the frame that owns the running code's variables and is found again
//   after anything that may enter or leave a frame; `marker` is a line
//   marker passed but not yet written to the frame; the error state is
//   clear.
// - Outside a register run the stacks hold exactly what the plain
//   instructions would leave, and `operand`, `first` and `second` hold
//   nothing. Every path that does not finish its instruction leaves the
//   stacks as they were before `op` (a register pushed first) and goes to
//   the slow path or to a plainer path of the same instruction.
//
// Dispatch (next): no run open. Reached from top (after the slow path, a
//   return, a poll or a handled failure), from after and passMarkers (every
//   inline instruction) and from nops, jumpNever, pop and line markers.
// Roomy dispatch (nextRoomy and roomy*): as next, and besides no engine
//   tasks exist and two scalars fit on the stacks (descTop <
//   chainDescLimit, dataUsed < dataLimit - 1), so its pushes and loads open
//   a run and its loop step pushes nothing without a test. Reached only
//   through QEL_ROOMY_TAIL: after a run's store, element write, index
//   assignment or conditional jump, which take the register off without
//   pushing it, and after roomy jumps and loop steps.
// Stack paths (constants, stack operators and stores, jumps, the loop step,
//   call, return, line markers, library divisions, and on small real
//   matrices loadOther's loads, smallOperator's operators and pathHorzcat's
//   rows joined where they lie): operands are values of
//   the current frame (none below slots.valuesStart); each checks class,
//   counts and room before it changes anything. They end at after (with
//   engine tasks every instruction ends at checkSlice), resultOnTop (a
//   storeVar next takes the scalar at once), compared (a conditional jump
//   next, or the jump of && or || that hands its kept truth to one, is
//   decided without the logical) or next.
// Element and field steps (pathVarReference and fieldAccess with the
//   steps of access_steps.h, pushReference, pathIndexRead, pathIndexAssign,
//   pathIndexEnd): entered from a dispatch. The shape of an access is read
//   from its instructions before any value; one finished in one step moves
//   `pc` past the whole access, anything else pushes the variable's
//   reference in line (pushReference) or runs on the slow path with nothing
//   changed.
// Register run (scalarChain): `operand` is the real double scalar on top of
//   the stack as the code sees it, held in a register and not pushed; no
//   engine tasks exist and the stacks have room for it and one more scalar.
//   Entered from scalarOperand (pushes, loads, element and field reads and
//   computed index reads, once the room is tested), from roomy pushes,
//   loads and loop steps, from the run's own steps, from the two-register
//   operators that leave one value and from demoteFirst. It ends by
//   pushOperand (the register pushed; the run over at `pc`), by chainCall
//   (pushed as the last input of the call at `pc`, which is taken at once),
//   or by taking the register off: pairedStore, chainElementWrite,
//   chainAppend, chainIndexAssign and a comparison's jump (each
//   comparison's own two ends, QEL_RUN_JUMP_ENDS), which go on at
//   QEL_ROOMY_TAIL.
// Second operand (secondOperator, second*): as a run, with `second` the
//   scalar the push or load at `op` would push and `pc` the operator (or
//   built-in of two real scalars, secondBinary) after it; an instruction
//   that takes neither goes to spillRegister (a load straight to the
//   pair's step through spillLoadVar).
// Paired operators (paired*): the register is the second operand and the
//   first a real scalar on top of this frame (checked), which goes.
// Register pair (scalarChain2 and its chain2*, pair2*, second2*): `first`
//   is the value under `operand`, neither pushed, and the stacks have room
//   for both. An operator on both leaves one register (back to
//   scalarChain); a push or load with an operator after it works on
//   `operand` (secondOperator2, three values held); spillRegister and spill2
//   (spillLoadVar and spill2LoadVar before a load) move a pushed value into
//   the registers (spill2 pushes `first` when three scalars fit);
//   demoteFirst and second2Compare push `first` and go on with one
//   register, or end the run without room for two more; a call takes both
//   registers as its last two inputs (pair2Call) or demotes `first`.
// Run element and index steps (chainElementRead, chain2ElementRead,
//   chainElementWrite, chainAppend, chainIndexRead, pair2IndexRead,
//   chainIndexAssign, pair2IndexAssign): a simple read is the push of its
//   element; the register is the value of a simple write or of an append
//   v(end + 1), or the last subscript (both registers the two subscripts)
//   of an access whose reference lies on the stack. What they do not finish
//   ends the run (pushOperand, demoteFirst).
// Slow path (slow): the marker written, pending calls and the abort poll
//   first, then ExecuteInstruction at `op`; `slots` found again; failures go
//   to failed. checkSlice ends a task's slice; polls runs pending calls and
//   the abort poll; failed and ended hand results to HandleResult.
// On a cache line of its own, so that where its paths fall does not move
// with the code in front of it (their speed follows that placement).
[[gnu::aligned(64)]] int RunBytecode(EngineContext* ctx, bool interruptible) {
  // Only code that passed the safe-expression check may run inside a run in
  // progress; any other request is refused, not reported as done.
  if (ctx->interpreterRunning != 0 && ctx->nestedRun == 0) return kBadContext;
  if (ctx->errorCode == kDebugging) return kDebugging;
  if (ctx->pendingErrorBlock == kDeferredErrorMark) [[unlikely]] {
    if (int rc = StoreDeferredError(ctx); rc != kOk) return rc;
  }
  (void)RunPendingCalls(ctx, nullptr);
  if (ctx->codeSegment == kSegmentNone) {
    if (!HasEngineTasks(ctx)) return kOk;
    SelectEngineTask(ctx, -1);
  }
  if (HasEngineTasks(ctx) && ctx->hostClock != nullptr) (void)ctx->hostClock(ctx->clockState, 0, 1);

  // The block does not move during a run: its region bases are constant.
  // The code pointer lives in a register; it is handed to the slow paths by
  // value and taken back from them.
  Cell* const varBase = ctx->varBase;
  const int16_t* pc = GetCodePointer(ctx);
  const int16_t* op = pc;
  const int16_t* moved = pc;
  ctx->interpreterRunning = 1;
  int32_t abortCounter = 0;
  // An interruptible run ends at a backward jump that polls once its slice
  // is over (see InterruptSlice).
  InterruptSlice slice = StartInterruptSlice(ctx, interruptible);
  int rc = kOk;
  bool resolved = false;
  OwnedSlots slots = FindOwnedSlots(ctx);
  int32_t* slotWord = nullptr;
  const int32_t* d = nullptr;
  Cell* cell = nullptr;
  bool truth = false;
  LibraryDivision division;  // the library instruction looked at last
  double operand = 0;  // the scalar a push or load hands to scalarOperand
  // A scalar pushed between the register and its operator: the push or load
  // is then at `op` and the operator at `pc`.
  double second = 0;
  double first = 0;    // the scalar under `operand` while both are in registers
  const int16_t* marker = nullptr;  // a line marker not yet written (see WriteMarkedLine)
  // Its address handed to an empty asm keeps the marker in the run's stack
  // frame: only the marker paths touch it, and the register it would hold
  // goes to the in-line paths (a jump's target, a store's cell), 1-2 % of a
  // scalar loop's instructions.
  asm("" : : "r"(&marker));
  const PlainReturnPoint* returned = nullptr;  // a plain call's return point, its frame left
  // The frame a plain call laid and the slots it knows to hold real
  // scalars, from the call's entry to its return point's note.
  PlainEntry entered{};
  uint64_t enteredScalars = 0;
  BoundCalls boundCalls;  // the calls by name this run has bound (see CallBoundBuiltin)
  PlainCallPlans plainCalls;  // what this run's plain calls found of their callees

  // The error state is clear whenever an instruction starts: it is cleared
  // here, after every instruction of the slow path and after every failure
  // handled; the inline paths leave it alone.
  ClearInstructionErrorState(ctx);

  // The dispatch tables: opcodeTargets, roomyTargets, chainTargets,
  // chain2Targets, secondTargets and second2Targets.
#include "engine/interp/run_dispatch_rows.inc"

top:
  if (pc == nullptr) {
    plainCalls.GiveBack(ctx);
    return EndOfCode(ctx);
  }

next:
  CountRunFamily(RunFamily::kDispatch);
  // `op` is the instruction to run; every path sets `pc` to the next one.
  op = pc;
  {
    const uint32_t opcode = static_cast<uint16_t>(*op);
    // A branch rather than a clamp: library instructions are the rare case.
    if (__builtin_expect(opcode >= kFirstLibraryOpcode, 0)) goto pathLibrary;
    // No register run is open here, so the run's scalars hold nothing (see
    // ForgetRunScalars).
    ForgetRunScalars(operand, first, second);
    goto *opcodeTargets[opcode];
  }

nextRoomy:
  CountRunFamily(RunFamily::kRoomyDispatch);
  // As next, where no engine tasks exist and two real scalars are known to
  // fit on the stacks: after a register run's store or conditional jump,
  // which take the register off without pushing it, so the room the run
  // kept is there, and after jumps and line markers from there. Pushes and
  // loads of real scalars then start a register run at once, and a loop
  // step needs no test of room.
  op = pc;
  {
    const uint32_t opcode = static_cast<uint16_t>(*op);
    if (__builtin_expect(opcode >= kFirstLibraryOpcode, 0)) goto pathLibrary;
    ForgetRunScalars(operand, first, second);
    goto *roomyTargets[opcode];
  }

// The scalar sources and nop runs where two scalars are known to fit.
  QEL_SCALAR_SOURCES(QEL_ROOMY_SOURCE)
  QEL_NOP_RUN(roomy, nextRoomy, op = pc)
roomyJump:
  // Mirrors the jump's general step, as pathJump; a jump back passes as at
  // backward.
  pc = JumpTarget(op + 1);
  if (op[1] >= 0) QEL_ROOMY_TAIL();
  if (ctx->pending.count == 0 && abortCounter < kAbortPollPasses - 1) [[likely]] {
    ++abortCounter;
    // A for loop's jump back goes straight into its step.
    if (*pc != kOpLoopStepRange) QEL_ROOMY_TAIL();
    op = pc;
    goto roomyLoopStepRange;
  }
  goto backwardPolls;
roomyLoopStepRange:
  // Mirrors ForLoopStepRange, as pathLoopStepRange.
  if (!HoldsValues(ctx, slots, 1)) goto slow;
  d = ctx->descBase + ctx->descTop - kDescriptorWords;
  if (!TakeRangeStep(ctx, d, &operand, &truth)) goto slow;
  if (!truth) {
    pc = JumpTarget(op + 1);
    QEL_ROOMY_TAIL();
  }
  pc = op + WordsOf(kOpLoopStepRange);
  if (*pc == kOpStoreVar) goto pairedStore;
  goto scalarChain;

// The scalar sources and nop runs with no run open.
  QEL_SCALAR_SOURCES(QEL_PATH_SOURCE)
  QEL_NOP_RUN(path, next, op = pc)
loadOther:
  // A source that gives no real scalar (only a load can fail): a small
  // real matrix is pushed in line (LoadSmallMatrix), anything else loaded
  // on the slow path. Mirrors LoadVarSlotAs.
  if (op[0] != kOpLoadVar || !LoadSmallMatrix(ctx, op, slots, varBase)) goto slow;
  CountRunFamily(RunFamily::kSmallLoad);
  pc = op + WordsOf(kOpLoadVar);
  goto after;

// Constant built-ins without arguments: the values their handlers push
// (mirrors CallCoreHandler), and pop (see stack_steps.h).
pathTrueFalse:
  QEL_STACK_STEP(TakeTrueFalseStep(ctx, op, slots, varBase), after);
pathPi:
  QEL_STACK_STEP(TakePiStep(ctx, op, slots), after);
pathInfNanEps:
  QEL_STACK_STEP(TakeInfNanEpsStep(ctx, op, slots), after);
pathPop:
  QEL_STACK_STEP(TakePopStep(ctx, op), next);

scalarOperand:
  // The instruction at `op` pushes the real scalar `operand`; `pc` is the
  // next one. With engine tasks every instruction ends at the slice check,
  // so the value is pushed at once; so it is when the stack lacks the room
  // for two scalars (without room for one, the slow path runs the
  // instruction and reports it).
  if (ctx->descTop >= slots.chainDescLimit || ctx->dataUsed >= slots.dataLimit - 1) {
    goto pushOrSlow;
  }
scalarChain:
  CountRunFamily(RunFamily::kRegisterRun);
  // `operand` is the real scalar on top of the stack as the code sees it,
  // held in a register and not pushed; `pc` is the next instruction. All
  // through a run the stacks have room for two scalars: the register and
  // one more, which a spill (see spillRegister) takes without a test. The
  // scalar instructions after it are done on the register until one needs
  // the value on the stack:
  // - a binary operator whose first operand, a real scalar, is on top: the
  //   operator's own fast path with the second operand from the register;
  //   a comparison only with the conditional jump after it;
  // - a push or load of a real scalar followed by such an operator: the
  //   register is the first operand, the pushed value the second;
  // - a push or load of a real scalar followed by anything else: the
  //   register moves to a second one (scalarChain2);
  // - unary minus and nops; and a store, which ends the chain.
  // Each step moves `pc` forward, so a chain ends.
  {
    const uint32_t opcode = static_cast<uint16_t>(*pc);
    if (__builtin_expect(opcode >= kFirstLibraryOpcode, 0)) goto pairedLibrary;
    goto *chainTargets[opcode];
  }

// The scalar sources and nop runs after the register. Each writes
// secondOperator's dispatch out: a source is the step that most often
// comes between the register and an operator, and a jump to the shared
// dispatch costs the loops time (not instructions).
  QEL_SCALAR_SOURCES(QEL_CHAIN_SOURCE)
  QEL_NOP_RUN(chain, scalarChain)

secondOperator:
  QEL_DISPATCH_SECOND();

// The operator at `pc` with the register as first operand and `second` as
// the second.
  QEL_SCALAR_ARITHMETIC_OPERATORS(QEL_SECOND_ARITHMETIC)
secondLibrary:
  // Mirrors CallLibraryInstruction's scalar division (see pathLibrary).
  if (!LibraryScalarQuotient(pc, division, operand, second, &operand)) goto spillRegister;
  pc += kLibraryInstructionWords;
  goto scalarChain;
secondBinary:
  // A built-in of the register and `second`, as pathScalarBinary (mirrors
  // CallCoreHandler): mod(k, 3) without the 3 taking the register's place;
  // where the in-line form stands down, the spill's pair runs it.
  {
    double x = 0;
    if (!TakeRealScalarBinary(pc, operand, second, &x)) goto spillRegister;
    operand = x;
  }
  pc += RealScalarBinaryWords(pc);
  if (*pc == kOpStoreVar) goto pairedStore;
  QEL_DISPATCH_CHAIN();
secondModulus:
  // As secondBinary for mod, its row taken without the opcode's switch
  // (TakeRealScalarModulus, mirrors CallCoreHandler).
  {
    double x = 0;
    if (!TakeRealScalarModulus(operand, second, &x)) goto spillRegister;
    operand = x;
  }
  pc += WordsOf(kOpMod);
  if (*pc == kOpStoreVar) goto pairedStore;
  QEL_DISPATCH_CHAIN();
  QEL_SCALAR_COMPARISONS(QEL_SECOND_COMPARISON)

// The spills with one register: the pair's dispatch written out (see the
// scalar sources), and before a loadVar, which it would send to
// chain2LoadVar, that step at once.
  QEL_SPILL_STEP(spillRegister, QEL_DISPATCH_CHAIN2())
  QEL_SPILL_STEP(spillLoadVar, CountRunFamily(RunFamily::kRegisterPair); goto chain2LoadVar)

pairedNegate:
  // A store after it is taken at once (see QEL_SECOND_ARITHMETIC). Mirrors
  // CallCoreHandler, as pathUminus.
  operand = -operand;
  pc += kOperatorWords;
  if (*pc == kOpStoreVar) goto pairedStore;
  QEL_DISPATCH_CHAIN();

pairedFunction:
  CountRunFamily(RunFamily::kPairedOperator);
  // An element function of the register, as pathScalarFunction (mirrors
  // CallCoreHandler); outside its real domain the register is pushed and
  // the function runs from the stack.
  {
    double x = operand;
    if (!TakeRealScalarFunction(*pc, &x)) goto pushOperand;
    operand = x;
  }
  pc += kOperatorWords;
  if (*pc == kOpStoreVar) goto pairedStore;
  QEL_DISPATCH_CHAIN();

pairedBinary:
  CountRunFamily(RunFamily::kPairedOperator);
  // A built-in of a real scalar of this frame on top and the register, as
  // pathScalarBinary (mirrors CallCoreHandler).
  if (!TopIsScalar(ctx, slots)) goto pushOperand;
  {
    double x = 0;
    if (!TakeRealScalarBinary(pc, CellDouble(ctx->dataBase + ctx->dataUsed - 1), operand, &x)) {
      goto pushOperand;
    }
    operand = x;
  }
  pc += RealScalarBinaryWords(pc) - kOperatorWords;
  goto firstOperandGone;

scalarChain2:
  CountRunFamily(RunFamily::kRegisterPair);
  // As scalarChain, with the value under `operand` held in `first` rather
  // than on the stack (the stacks have room for both): a binary operator
  // takes both registers and leaves one; a push or load followed by an
  // operator works on `operand`; a push or load followed by anything else
  // pushes `first`, the pushed value taking the place of `operand`. Every
  // other instruction pushes `first` and goes on in scalarChain, so the
  // stack is always as the plain instructions would leave it.
  {
    const uint32_t opcode = static_cast<uint16_t>(*pc);
    if (__builtin_expect(opcode >= kFirstLibraryOpcode, 0)) goto pair2Library;
    goto *chain2Targets[opcode];
  }

// A register run's comparison `truth` at `pc` without a jump after it:
// f(i) = truth with simple subscripts is written at once, as the logical
// the comparison would push is assigned (StoreTruthElement); anything else
// goes on with the registers as they were.
spillRegisterTruth:
  if (pc[kOperatorWords] == kOpVarReferenceCreate) {
    ForgetSlotScalar(slots, slots.words + pc[kOperatorWords + 1]);
    if (const int16_t* next = StoreComparedElement(ctx, pc, slots, varBase, operand, second)) {
      CountRunFamily(RunFamily::kRunElementWrite);
      pc = next;
      QEL_ROOMY_TAIL();
    }
  }
  goto spillRegister;
demoteFirstTruth:
  if (pc[kOperatorWords] == kOpVarReferenceCreate) {
    ForgetSlotScalar(slots, slots.words + pc[kOperatorWords + 1]);
    if (const int16_t* next = StoreComparedElement(ctx, pc, slots, varBase, first, operand)) {
      CountRunFamily(RunFamily::kRunElementWrite);
      pc = next;
      QEL_ROOMY_TAIL();
    }
  }
  goto demoteFirst;

demoteFirst:
  CountRunFamily(RunFamily::kDemote);
  // `first` goes on the stack and the run goes on with one register at
  // `pc`, while two more scalars fit; otherwise the register follows it
  // and the run ends there.
  PushScalarUnchecked(ctx, first);
  if (!HasRoomForScalars(ctx, slots, 2)) goto pushOperand;
  goto scalarChain;

pair2Negate:
  CountRunFamily(RunFamily::kPairOperator2);
  // Mirrors CallCoreHandler, as pathUminus.
  operand = -operand;
  pc += kOperatorWords;
  goto scalarChain2;

pair2Function:
  CountRunFamily(RunFamily::kPairOperator2);
  // As pairedFunction, `first` kept.
  {
    double x = operand;
    if (!TakeRealScalarFunction(*pc, &x)) goto demoteFirst;
    operand = x;
  }
  pc += kOperatorWords;
  goto scalarChain2;

pair2Binary:
  CountRunFamily(RunFamily::kPairOperator2);
  // A built-in of `first` and the register, as pathScalarBinary (mirrors
  // CallCoreHandler); one register is left.
  {
    double x = 0;
    if (!TakeRealScalarBinary(pc, first, operand, &x)) goto demoteFirst;
    operand = x;
  }
  pc += RealScalarBinaryWords(pc);
  if (*pc == kOpStoreVar) goto pairedStore;
  QEL_DISPATCH_CHAIN();
  QEL_SCALAR_ARITHMETIC_OPERATORS(QEL_PAIR2_ARITHMETIC)
pair2Library:
  CountRunFamily(RunFamily::kPairOperator2);
  // Mirrors CallLibraryInstruction's scalar division (see pathLibrary).
  if (!LibraryScalarQuotient(pc, division, first, operand, &operand)) goto demoteFirst;
  pc += kLibraryInstructionWords;
  if (*pc == kOpStoreVar) goto pairedStore;
  QEL_DISPATCH_CHAIN();
  QEL_SCALAR_COMPARISONS(QEL_PAIR2_COMPARISON)

// The scalar sources and nop runs after the two registers, each with
// secondOperator2's dispatch written out: the compiler copies no dispatch
// into the paths that reach it (its library test splits it in two).
  QEL_SCALAR_SOURCES(QEL_CHAIN2_SOURCE)
  QEL_NOP_RUN(chain2, scalarChain2)

secondOperator2:
  QEL_DISPATCH_SECOND2();

// The operator at `pc` with `operand` as first operand and `second` as the
// second; `first` stays. A comparison pushes `first` and is done as
// scalarChain's step from the push or load would do it.
  QEL_SCALAR_ARITHMETIC_OPERATORS(QEL_SECOND2_ARITHMETIC)
second2Library:
  // Mirrors CallLibraryInstruction's scalar division (see pathLibrary).
  if (!LibraryScalarQuotient(pc, division, operand, second, &operand)) goto spill2;
  pc += kLibraryInstructionWords;
  goto scalarChain2;
second2Binary:
  // As secondBinary, `first` kept: s + mod(k, 3) holds s in a register
  // through the built-in.
  {
    double x = 0;
    if (!TakeRealScalarBinary(pc, operand, second, &x)) goto spill2;
    operand = x;
  }
  pc += RealScalarBinaryWords(pc);
  QEL_DISPATCH_CHAIN2();
second2Modulus:
  // As second2Binary for mod, its row taken without the opcode's switch
  // (TakeRealScalarModulus, mirrors CallCoreHandler).
  {
    double x = 0;
    if (!TakeRealScalarModulus(operand, second, &x)) goto spill2;
    operand = x;
  }
  pc += WordsOf(kOpMod);
  QEL_DISPATCH_CHAIN2();

second2Compare:
  CountRunFamily(RunFamily::kDemote);
  // As demoteFirst, the pushed value at `op` not yet taken.
  PushScalarUnchecked(ctx, first);
  if (!HasRoomForScalars(ctx, slots, 2)) {
    pc = op;
    goto pushOperand;
  }
  goto secondOperator;

// The spills with two registers, as those with one.
  QEL_SPILL2_STEP(spill2, QEL_DISPATCH_CHAIN2())
  QEL_SPILL2_STEP(spill2LoadVar, CountRunFamily(RunFamily::kRegisterPair); goto chain2LoadVar)

pairedStore:
  CountRunFamily(RunFamily::kRunStore);
  // The register goes to the variable; an unset slot gets a scalar's
  // block. Whatever does not fit here is the store's slow path, with the
  // value pushed. Mirrors StoreVarSlot.
  op = pc;
  if (static_cast<uint32_t>(op[1]) >= OwnedSlotCount(slots)) goto pushedToSlow;
  slotWord = slots.words + op[1];
  if (*slotWord > 0) [[likely]] {
    cell = SetScalarStoreCell(varBase, *slotWord);
  } else {
    // Just before a return, the store of output 1 (slot 0) or of the last
    // of several outputs may take the return with it. Any other first
    // store gets its block here, as storeScalarCell would give it.
    if (ReturnsAtOnce(op + WordsOf(kOpStoreVar))) [[unlikely]] {
      if (slotWord == slots.words) goto firstOutputStore;
      goto lastOutputStore;
    }
  unsetStoreCell:
    cell = UnsetScalarStoreCell(ctx, varBase, slotWord);
  }
  if (cell == nullptr) goto pushedToSlow;
  SetCellDouble(cell + kValueHeaderCells, operand);
  pc = op + WordsOf(kOpStoreVar);
  // A register run happens only without engine tasks, and the room it kept
  // is still there.
  QEL_ROOMY_TAIL();
pushedToSlow:
  PushScalarUnchecked(ctx, operand);
  goto slow;
lastOutputStore:
  // The last of several outputs' first store, the code returning at once
  // after it: ReturnWithLastOutput may take the store and the return, else
  // the slot gets its block.
  if (slots.watchLines || abortCounter >= kAbortPollPasses - 1) goto unsetStoreCell;
  returned = ReturnWithLastOutput<false>(ctx, op, &plainCalls, std::bit_cast<Cell>(operand));
  if (returned != nullptr) goto returnedWithOutput;
  goto unsetStoreCell;
firstOutputStore:
  // Output 1's first store (`r = n;` at a function's end), the code
  // returning at once after it, may take the return with it, as
  // storeScalar's, the register going back to the caller as its register
  // (returnedInRegister); else the register goes on the stack, whose room
  // the run kept, and is stored from there. (A register run happens only
  // without engine tasks.)
  // The register is written where its push would put its cell, and read
  // back from there on either way: held in a register through the return's
  // steps it would crowd the scalar paths' registers.
  if (slots.watchLines || abortCounter >= kAbortPollPasses - 1) goto pushedToStore;
  SetCellDouble(ctx->dataBase + ctx->dataUsed, operand);
  returned = ReturnWithStoredOutput<true, true>(ctx, op, &plainCalls, slots.knownScalars);
  operand = CellDouble(ctx->dataBase + ctx->dataUsed);
  if (returned != nullptr) goto returnedInRegister;
pushedToStore:
  PushScalarUnchecked(ctx, operand);
  goto storeScalarCell;

// A binary operator whose first operand must be a real scalar of this
// frame on top; the register is the second.
  QEL_SCALAR_ARITHMETIC_OPERATORS(QEL_PAIRED_ARITHMETIC)
pairedLibrary:
  CountRunFamily(RunFamily::kPairedOperator);
  // The "!lapack" division of two scalars, once pathLibrary has found the
  // instruction to be one (it looks the record up); mirrors
  // CallLibraryInstruction's scalar division.
  if (!TopIsScalar(ctx, slots) ||
      !LibraryScalarQuotient(pc, division, CellDouble(ctx->dataBase + ctx->dataUsed - 1), operand,
                             &operand)) {
    goto pushOperand;
  }
  pc += kLibraryInstructionWords - 1;
  goto firstOperandGone;
  QEL_SCALAR_COMPARISONS(QEL_PAIRED_COMPARISON)
firstOperandGone:
  // The first operand goes; the result stays in the register.
  ctx->dataUsed -= 1;
  ctx->descTop -= kDescriptorWords;
  pc += kOperatorWords;
  goto scalarChain;

pushOrSlow:
  CountRunFamily(RunFamily::kRunEnd);
  // The push or load at `op` gives `operand` with engine tasks or without
  // room for it: pushed or, without room, run on the slow path.
  if (!HasRoomForScalar(ctx, slots)) goto slow;
  PushScalarUnchecked(ctx, operand);
  goto after;
pushOperand:
  CountRunFamily(RunFamily::kRunEnd);
  // A register run ends: `operand` goes on the stack, which had room for it
  // all through the run; `pc` is the next instruction.
  PushScalarUnchecked(ctx, operand);
  goto after;

pathStoreVar:
  CountRunFamily(RunFamily::kStackStore);
  // Mirrors StoreVarSlot.
  if (!HoldsValues(ctx, slots, 1)) goto slow;
  d = ctx->descBase + ctx->descTop - kDescriptorWords;
  if (!IsRealScalarDescriptor(d)) goto storeValue;
storeScalar:
  // `op` is a storeVar, and a real scalar of this frame is on top.
  if (static_cast<uint32_t>(op[1]) >= OwnedSlotCount(slots)) goto slow;
  slotWord = slots.words + op[1];
  if (*slotWord <= 0 && !slots.watchLines && !slots.tasks && abortCounter < kAbortPollPasses - 1)
      [[unlikely]] {
    // Output 1 (ReturnWithStoredOutput), or the last of several outputs
    // (lastStackedOutputStore).
    if (op[1] != 0) goto lastStackedOutputStore;
    returned = ReturnWithStoredOutput(ctx, op, &plainCalls, slots.knownScalars);
    if (returned != nullptr) goto returnedWithOutput;
  }
storeScalarCell:
  cell = ScalarStoreCell(ctx, varBase, slotWord);
  if (cell == nullptr) goto slow;
  ctx->dataUsed -= 1;
  cell[kValueHeaderCells] = ctx->dataBase[ctx->dataUsed];
  ctx->descTop -= kDescriptorWords;
  pc = op + WordsOf(kOpStoreVar);
  goto after;

lastStackedOutputStore:
  // A store into an unset slot other than output 1's: when the code
  // returns at once after it, ReturnWithLastOutput may take the store and
  // the return (the value on top, the only one above the frame's slots).
  if (ReturnsAtOnce(op + WordsOf(kOpStoreVar))) {
    returned = ReturnWithLastOutput<true>(ctx, op, &plainCalls, ctx->dataBase[ctx->dataUsed - 1]);
    if (returned != nullptr) goto returnedWithOutput;
  }
  goto storeScalarCell;

storeValue:
  // Any other value of this frame on top goes to the slot as StoreVarSlot
  // puts it; the undefined value, a value sequence and a store that fails
  // (nothing changed) take the slow path, which reports.
  if (static_cast<uint32_t>(op[1]) >= OwnedSlotCount(slots) || IsUndefined(d[0]) ||
      (IsListKind(d[0]) && d[2] == kListSequence)) {
    goto slow;
  }
  ForgetSlotScalar(slots, slots.words + op[1]);
  if (StoreIntoSlotWord(ctx, slots.words + op[1]) != kOk) {
    ClearInstructionErrorState(ctx);
    goto slow;
  }
  pc = op + WordsOf(kOpStoreVar);
  goto after;

// The binary operators on two scalars on the stack, and the matrix power
// (mirrors CallCoreHandler).
  QEL_SCALAR_ARITHMETIC_OPERATORS(QEL_STACK_ARITHMETIC)

pathPower:
  // The matrix power of two real scalars (see stack_steps.h).
  if (!TakePowerStep(ctx, slots)) goto slow;
  goto arithmeticDone;
  QEL_SCALAR_COMPARISONS(QEL_STACK_COMPARISON)
smallOperator:
  // An operator on a few real double elements a side (TakeSmallOperator),
  // its result on top.
  if (!TakeSmallOperator(ctx, slots.valuesStart, op)) goto slow;
  CountRunFamily(RunFamily::kSmallOperator);
  pc = op + kOperatorWords;
  goto after;

pathHorzcat:
  // [a b ...] of real double rows: one row over their elements
  // (JoinRowsInPlace). Mirrors ConcatenateValues.
  if (!JoinRowsInPlace(ctx, slots.valuesStart, op[1])) goto slow;
  CountRunFamily(RunFamily::kJoinedRows);
  pc = op + WordsOf(kOpHorzcat);
  goto after;

// Unary minus, the element functions and the built-ins of two real
// scalars on top, in place (see stack_steps.h).
pathUminus:
  QEL_STACK_STEP(TakeNegateStep(ctx, op, slots), resultOnTop);

pathScalarFunction:
  QEL_STACK_STEP(TakeScalarFunctionStep(ctx, op, slots), resultOnTop);

pathScalarBinary:
  QEL_STACK_STEP(TakeScalarBinaryStep(ctx, op, slots), resultOnTop);

pathJump:
  CountRunFamily(RunFamily::kJump);
  // Mirrors the jump's general step (and, in an interruptible run, the
  // suspension at a backward jump).
  pc = JumpTarget(op + 1);
  if (op[1] < 0) goto backward;
  goto passMarkers;

pathJumpNever:
  CountRunFamily(RunFamily::kJump);
  // Mirrors the jump's general step: never taken.
  pc = op + WordsOf(kOpJumpNever);
  goto next;

pathJumpKeep:
  CountRunFamily(RunFamily::kJump);
  // && and ||: the tested value stays when the jump is taken. Mirrors
  // PopTruthValue and the jump's general step.
  if (ctx->descTop < kDescriptorWords || !PopSimpleTruth(ctx, &truth)) goto slow;
  if (truth == (op[0] == kOpJumpKeepIfTrue)) {
    RepushValue(ctx);
    pc = JumpTarget(op + 1);
  } else {
    pc = op + WordsOf(kOpJumpKeepIfTrue);
  }
  goto after;

pathJumpIf:
  CountRunFamily(RunFamily::kJump);
  // Mirrors PopTruthValue and the jump's general step.
  if (!HoldsValues(ctx, slots, 1) || !PopSimpleTruth(ctx, &truth)) goto slow;
conditionalJump:
  // `truth` decides the conditional jump at `op`, its test taken off the
  // stack.
  QEL_DECIDED_JUMP(truth == (op[0] == kOpJumpIfTrue), after)
pathLoopStepRange:
  CountRunFamily(RunFamily::kLoopStep);
  // Mirrors ForLoopStepRange (see TakeRangeStep).
  if (!HoldsValues(ctx, slots, 1) || !HasRoomForScalar(ctx, slots)) goto slow;
  d = ctx->descBase + ctx->descTop - kDescriptorWords;
  {
    double start = 0;
    if (!TakeRangeStep(ctx, d, &start, &truth)) goto slow;
    if (!truth) {
      pc = JumpTarget(op + 1);
      goto after;
    }
    pc = op + WordsOf(kOpLoopStepRange);
    // The loop variable's value goes on in a register to the store after
    // it (with engine tasks it is pushed: nothing is paired), when the
    // stacks have a register run's room.
    if (!slots.tasks && HasRoomForScalars(ctx, slots, 2)) {
      operand = start;
      if (*pc == kOpStoreVar) goto pairedStore;
      goto scalarChain;
    }
    PushScalarUnchecked(ctx, start);
  }
  goto resultOnTop;

chainCall:
  // The register is the last input of the call at `pc` when it takes any:
  // CallPlannedScalars takes it from the register, as pathCall takes the
  // call once the register is pushed (mirrors the push, then
  // CallByFunctionId). Any other call has the register pushed and goes on
  // as pathCall.
  op = pc;
  CountRunFamily(RunFamily::kCall);
  if (slots.watchLines || abortCounter >= kAbortPollPasses - 1) {
    PushScalarUnchecked(ctx, operand);
    goto callCounted;
  }
  WriteMarkedLine(ctx, marker);
  enteredScalars = 0;
  entered = CallPlannedScalars<1>(ctx, op, slots.valuesStart, slots.descLimit, &plainCalls,
                                  &enteredScalars, operand);
  if (entered.pc != nullptr) goto chainEntered;
  // Refused as it would be once pushed: CallPlainById decides, unless
  // pending calls wait.
  PushScalarUnchecked(ctx, operand);
  goto unplannedCall;
pair2Call:
  // As chainCall with `first` and the register as the call's last two
  // inputs (mirrors the two pushes, then CallByFunctionId): taken from the
  // registers by CallPlannedScalars. Any other call pushes `first`
  // (demoteFirst) and is looked at again with one register.
  op = pc;
  CountRunFamily(RunFamily::kCall);
  if (op[2] < 2 || slots.watchLines || abortCounter >= kAbortPollPasses - 1) goto demoteFirst;
  WriteMarkedLine(ctx, marker);
  enteredScalars = 0;
  entered = CallPlannedScalars<2>(ctx, op, slots.valuesStart, slots.descLimit, &plainCalls,
                                  &enteredScalars, operand, first);
  if (entered.pc != nullptr) goto chainEntered;
  goto demoteFirst;
pathCall:
  CountRunFamily(RunFamily::kCall);
callCounted:
  // A user function's plain call and return (see CallPlainById and
  // ReturnPlainFrame, which mirror CallByFunctionId and
  // ReturnFromFunction); every other call or return, the polls, a profiled
  // return and the end of a task's outermost frame take the slow path.
  // Neither touches the error state. The line reached is written first:
  // the callee's frame and an error's report may read it.
  WriteMarkedLine(ctx, marker);
  if (abortCounter >= kAbortPollPasses - 1) goto slow;
  // CallPlannedScalars takes the commonest call, its inputs' slots then
  // known to hold real scalars; CallPlainById the rest. Pending calls run
  // first (on the slow path), and CallPlannedScalars takes no call while
  // they wait: it takes only a site CallPlainById entered in the plans'
  // round, which none waited for then, and the host queues them only in
  // steps after which the plans are distrusted (see polls).
  enteredScalars = 0;
  if (!slots.watchLines) {
    entered = CallPlannedScalars(ctx, op, slots.valuesStart, slots.descLimit, &plainCalls,
                                 &enteredScalars);
    if (entered.pc != nullptr) goto plannedEntered;
  }
unplannedCall:
  if (ctx->pending.count > 0) goto slow;
  entered = CallPlainById(ctx, op, slots.valuesStart, slots.watchLines, &plainCalls);
  if (entered.pc == nullptr) goto slow;
  // `entered` is the frame a plain call of the instruction at `op` laid,
  // `enteredScalars` the slots it knows to hold real scalars.
  {
    ++abortCounter;
    // Where the frame returns to, while nothing watches lines (a watched
    // frame finds its slots again on return).
    static_assert(WordsOf(kOpCallByFunctionId) == WordsOf(kOpCallByIdExpanded));
    // The caller's known scalars wait there (see OwnedSlots::knownScalars);
    // a callee without slots of its own names the caller's, which then
    // come back unknown.
    if (!slots.watchLines) {
      // The entry made the new frame the current one.
      plainCalls.NoteReturnPoint(ctx, ctx->currentFrame, slots.valuesStart, entered.returnShape,
                                 op + WordsOf(kOpCallByFunctionId), slots.words, slots.knownScalars);
    }
    pc = entered.pc;
    if (!TakeEnteredFrameSlots(ctx, entered.frame, enteredScalars, &slots)) [[unlikely]] {
      plainCalls.ForgetCallerScalars();
    }
  }
  goto after;

  // As after CallPlainById, for a call CallPlannedScalars took: nothing watches
  // lines and the frame has slots of its own (the plan leaves any other
  // call to CallPlainById). The callee starts past its first line marker:
  // the instruction there is dispatched as it stands.
#define QEL_ENTER_PLANNED_CALLEE()                                                                   \
  ++abortCounter;                                                                                   \
  plainCalls.NoteReturnPoint(ctx, ctx->currentFrame, slots.valuesStart, entered.returnShape,        \
                             op + WordsOf(kOpCallByFunctionId), slots.words, slots.knownScalars);   \
  pc = entered.pc;                                                                                  \
  slots.words = entered.frame + kFrameHeaderWords;                                                  \
  slots.valuesStart = ctx->descTop;                                                                 \
  slots.knownScalars = enteredScalars
plannedEntered:
  QEL_ENTER_PLANNED_CALLEE();
  if (slots.tasks) [[unlikely]] goto checkSlice;
  goto next;
chainEntered:
  // From a register run, which happens only without engine tasks.
  QEL_ENTER_PLANNED_CALLEE();
  goto next;
#undef QEL_ENTER_PLANNED_CALLEE

pathReturn:
  CountRunFamily(RunFamily::kReturn);
  // Mirrors ReturnFromFunction (see ReturnPlainFrame). The line reached is written only when the frame stays (the slow path
  // writes it): a frame left takes its line with it.
  if (abortCounter >= kAbortPollPasses - 1) goto slow;
  // Without lines watched the profiler is off; without engine tasks no
  // task runs.
  if ((slots.watchLines || slots.tasks) && (IsProfiling(ctx) || ctx->currentTask != 0)) goto slow;
  // A frame this run's plain call laid returns to the point the call
  // noted, the caller's slots as they were; any other as it finds them.
  // Pending calls run first (on the slow path); a return point found tells
  // that none waits (see PlainCallPlans::ReturnPointOf).
  {
    const PlainReturnPoint* back = plainCalls.ReturnPointOf(ctx->currentFrame);
    if (back == nullptr) [[unlikely]] back = plainCalls.PointPastNoted(ctx, ctx->currentFrame);
    if (back == nullptr && ctx->pending.count > 0) goto slow;
    if (back != nullptr) {
      if (!ReturnPlannedFrameTo(ctx, &plainCalls)) goto slow;
      pc = ResumeAtReturnPoint(back, &slots, &plainCalls);
    } else {
      if (!ReturnPlainFrame(ctx, &plainCalls.kept)) goto slow;
      pc = ReturnedCodePointer(ctx);
      TakePlainFrameSlots(ctx, &slots);
    }
  }
  marker = nullptr;
  ++abortCounter;
  if (slots.tasks) [[unlikely]] goto checkSlice;
  goto top;

returnedWithOutput:
  // A store of output 1 just before the return took the return with it
  // (ReturnWithStoredOutput): on at the call's return point.
  QEL_RETURN_AT_POINT();
  goto top;

returnedInRegister:
  // As returnedWithOutput, the output held in the register rather than
  // pushed: the caller's register run goes on with it, as it would from
  // the pushed output. The caller's stack is below the callee's, whose run
  // had room for two scalars.
  QEL_RETURN_AT_POINT();
  goto scalarChain;

roomyLineMarker:
  // As pathLineMarker, the room kept.
  if (slots.watchLines) goto pathLineMarker;
  CountRunFamily(RunFamily::kLineMarker);
  marker = op;
  pc = op + WordsOf(kOpLineMarker);
  // The second of two markers in a row (an `end` line's, then the next
  // statement's) most often starts a statement with a load.
  QEL_ROOMY_TAIL();

pathLineMarker:
  CountRunFamily(RunFamily::kLineMarker);
  // Mirrors WatchedLineMarker, which only a watched frame calls.
  pc = op + WordsOf(kOpLineMarker);
  if (!slots.watchLines) {
    marker = op;
    goto next;
  }
  marker = nullptr;
  if (ctx->currentFrame >= 0) {
    int32_t* frame = ctx->descBase + ctx->currentFrame;
    frame[kFrameLineFunction] = op[1];
    frame[kFrameLine] = op[2];
    if ((frame[kFrameStepState] | ctx->breakpointCount) == 0 && !IsProfiling(ctx)) goto next;
    // The profiler's line timing, breakpoints and stepping (the debugger
    // may read any variable).
    plainCalls.GiveBack(ctx);
    if (rc = WatchedLineMarker(ctx, frame, pc); rc != kOk) {
      if (ctx->nestedRun == 0) ctx->interpreterRunning = 0;
      return rc;
    }
    slots = FindOwnedSlots(ctx);
    plainCalls.Distrust();
  }
  pc = op + WordsOf(kOpLineMarker);
  goto next;

pathLibrary:
  // The "!lapack" library's division of two scalars (see stack_steps.h).
  if (!TakeLibraryDivisionStep(ctx, op, slots, &division)) goto slow;
  pc = op + kLibraryInstructionWords;
  goto resultOnTop;

// Element reads and writes (see SimpleSubscript): the access at
// `op` in one step when its subscripts are simple, else the reference
// pushed in line (see TakeElementStep in access_steps.h). Mirrors
// IndexVariableOrCall and AssignIndexedVariable for the whole access.
pathVarReference:
  if (op[WordsOf(kOpVarReference)] == kOpGetField) goto fieldAccess;
  {
    ListElementHeader* const record = SlotRecord(op[1], slots, varBase);
    if (record == nullptr) goto slow;
    if (IsListKind(record->flags)) goto listElementStep;
    QEL_ACCESS_NEXT(TakeElementStep, ctx, op, slots, varBase, record);
  }
listElementStep:
  // c{k}, s(k).f and x(k) of a stored list kind in one step (see
  // TakeListElementStep); anything else pushes the reference. Mirrors
  // AccessIndexedElement with DereferenceTop or StoreThroughReference, or
  // IndexVariableOrCall.
  {
    const int16_t* next = TakeListElementStep(ctx, op, slots, varBase);
    if (next == nullptr) goto pushReference;
    CountRunFamily(RunFamily::kListElementStep);
    pc = next;
  }
  goto after;
pushReference:
  CountRunFamily(RunFamily::kPushReference);
  // Any other access through the variable at `op`: its reference. Mirrors
  // PushVariableReference.
  if (!PushSlotReference(ctx, op, slots, varBase)) goto slow;
  pc = op + WordsOf(kOpVarReference);
  goto after;

// s.f and s.a.b read or written in one step (see access_steps.h).
fieldAccess:
  QEL_ACCESS_NEXT(TakeFieldStep, ctx, op, slots, varBase);

pathIndexRead:
  // indexOrCallReference n 0 1 on the reference and n real scalars (see
  // DecodeStackAccess). Mirrors IndexVariableOrCall.
  {
    StackAccess access;
    if (!DecodeStackAccess(ctx, slots, op, IndexUse::kRead, 0, 0, 0, &access)) goto slow;
    pc = op + WordsOf(kOpIndexOrCallReference);
    if (TakeRealElement(ctx, access, &operand)) {
      CountRunFamily(RunFamily::kIndexRead);
      goto scalarOperand;
    }
    TypedElement element;
    if (!TypedMatrixElement(access.record, access.n, access.k[0], access.k[1], &element)) goto slow;
    // The element takes the place of the reference and the subscripts,
    // which lie in variable memory and on the stack: it stays where it is
    // while they go.
    DropAccessOperands(ctx, access);
    if (element.blockClass == kClassLogical && IsConditionalJump(pc)) {
      truth = element.bytes[0] != 0;
      op = pc;
      goto conditionalJump;
    }
    (void)PushTypedElement(ctx, element);
  }
  goto after;

pathIndexAssign:
  // indexAssignSubscripts n 0 on a real or typed scalar value, the
  // reference and n real scalars (see AssignStackElement). Mirrors
  // AssignIndexedVariable.
  if (!AssignIndexedScalar(ctx, slots, op, 0, 0, 0)) goto slow;
  CountRunFamily(RunFamily::kIndexAssign);
  pc = op + WordsOf(kOpIndexAssignSubscripts);
  goto after;

pathIndexEnd:
  // indexEnd depth k n on the reference of a variable that holds a real
  // double matrix, with `depth` (0 or 1) real scalars above it: `end`
  // pushed as a real scalar (v(end + 1) = x, x(end)). Mirrors
  // PushBeginningOrEnd.
  {
    const int32_t depth = op[1];
    if (static_cast<uint32_t>(depth) > 1u || !HoldsValues(ctx, slots, depth + 1) ||
        (depth == 1 && !TopIsScalar(ctx, slots))) {
      goto slow;
    }
    const ListElementHeader* record = ReferencedVariableRecord(ctx, depth);
    if (record == nullptr) goto slow;
    const int64_t end = RealMatrixEnd(record, op[2], op[3]);
    if (end < 0) goto slow;
    CountRunFamily(RunFamily::kIndexEnd);
    operand = static_cast<double>(end);
    pc = op + WordsOf(kOpIndexEnd);
  }
  goto scalarOperand;

// The same in a register run, the register being the value under the
// instruction at `pc`.
chainElementRead:
  // A read with simple subscripts, or of a scalar field, is a push of its
  // element; with computed subscripts the register goes on the stack and
  // the reference after it. Mirrors IndexVariableOrCall or AccessField.
  {
    const int16_t* next = nullptr;
    bool computed = false;
    if (!RegisterRunRead(ctx, pc, slots, varBase, &second, &next, &computed)) {
      if (!computed) goto pushOperand;
      PushScalarUnchecked(ctx, operand);
      op = pc;
      goto pushReference;
    }
    CountRunFamily(RunFamily::kRunElementRead);
    op = pc;
    pc = next;
  }
  goto secondOperator;
chain2ElementRead:
  // As chainElementRead with `first` held; a read it does not take pushes
  // `first` (demoteFirst) and is looked at again with one register.
  {
    const int16_t* next = nullptr;
    bool computed = false;
    if (!RegisterRunRead(ctx, pc, slots, varBase, &second, &next, &computed)) goto demoteFirst;
    CountRunFamily(RunFamily::kRunElementRead);
    op = pc;
    pc = next;
  }
  goto secondOperator2;
chainElementWrite:
  // A write of the register into a field of one cell, or with simple
  // subscripts into a real double matrix, or an append v(end + 1) = x,
  // ends the run as a store does (see run_write_steps.h); anything else
  // pushes the register.
  if (const int16_t* const written = TakeRunElementWrite(ctx, pc, slots, varBase, operand)) {
    pc = written;
    QEL_ROOMY_TAIL();
  }
  goto pushOperand;
// The index instructions with the register as the last subscript (the
// reference, and with two subscripts the first, on top), or `first` and
// the register as the two; a write's value lies below the reference. As
// pathIndexRead and pathIndexAssign (mirroring IndexVariableOrCall and
// AssignIndexedVariable), a read taking real double elements only.
chainIndexRead:
  if (!TakeIndexedReal(ctx, slots, pc, 1, 0, &operand)) goto pushOperand;
  CountRunFamily(RunFamily::kRunIndexRead);
  pc += WordsOf(kOpIndexOrCallReference);
  goto scalarChain;
pair2IndexRead:
  if (!TakeIndexedReal(ctx, slots, pc, 2, first, &operand)) goto demoteFirst;
  CountRunFamily(RunFamily::kRunIndexRead);
  pc += WordsOf(kOpIndexOrCallReference);
  goto scalarChain;
chainIndexAssign:
  if (!AssignIndexedScalar(ctx, slots, pc, 1, 0, operand)) goto pushOperand;
  CountRunFamily(RunFamily::kRunIndexAssign);
  pc += WordsOf(kOpIndexAssignSubscripts);
  QEL_ROOMY_TAIL();
pair2IndexAssign:
  if (!AssignIndexedScalar(ctx, slots, pc, 2, first, operand)) goto demoteFirst;
  CountRunFamily(RunFamily::kRunIndexAssign);
  pc += WordsOf(kOpIndexAssignSubscripts);
  QEL_ROOMY_TAIL();

pathPushText8:
  CountRunFamily(RunFamily::kText);
  // Text, or the name of a call by name, which a bound site calls at once.
  // Mirrors PushByteString, or CallExpanded (see CallBoundBuiltin).
  {
    if (op[1] < 1) goto slow;
    const int16_t* call = op + (op[1] + 1) / 2 + 2;
    if (call[0] != kOpCallExpanded) {
      if (!PushTextRow(ctx, op)) goto slow;
      pc = call;
      goto after;
    }
    WriteMarkedLine(ctx, marker);
    if (ctx->pending.count > 0 || abortCounter >= kAbortPollPasses - 1) goto slow;
    // The built-in may read or take any block: the kept ones go back first.
    plainCalls.GiveBack(ctx);
    // The name's push and the call are one instruction: a run stopped for
    // growth runs both again, on the arguments as they stand now.
    NoteInstructionStart(ctx);
    switch (CallBoundBuiltin(ctx, op, call, &boundCalls, &rc)) {
      case BoundCallOutcome::kNotBound:
        goto slow;
      case BoundCallOutcome::kDone:
        CountRunFamily(RunFamily::kBoundCall);
        abortCounter += slice.slowPasses;
        pc = call + WordsOf(kOpCallExpanded);
        goto after;
      case BoundCallOutcome::kEntered:
        abortCounter += slice.slowPasses;
        if (rc != kOk) {
          if (!IsGrowthCode(rc)) op = call;
          pc = op + 1;
          slots = FindOwnedSlots(ctx);
          plainCalls.Distrust();
          goto failed;
        }
        pc = GetCodePointer(ctx);
        slots = FindOwnedSlots(ctx);
        plainCalls.Distrust();
        ClearInstructionErrorState(ctx);
        goto checkSlice;
    }
  }
  goto slow;

  // The slow path: everything the paths above did not finish. It may enter
  // or leave frames, so the owning frame's slots are found again.
slow:
  CountRunFamily(RunFamily::kSlow);
  // Pending calls and the abort poll come before an instruction of the slow
  // path (calls among them) and after a backward jump: every loop and
  // every call passes them.
  WriteMarkedLine(ctx, marker);
  if (ctx->pending.count > 0 || abortCounter >= kAbortPollPasses - 1) [[unlikely]] {
    pc = op;
    goto polls;
  }
  // The general steps never see a block kept for the planned calls (see
  // KeptScalarBlocks).
  plainCalls.GiveBack(ctx);
  abortCounter += slice.slowPasses;
  division = LibraryDivision{};
  NoteInstructionStart(ctx);
  rc = ExecuteInstruction(ctx, op, &moved);
  pc = moved;
  slots = FindOwnedSlots(ctx);
  plainCalls.Distrust();
  if (rc != kOk) goto failed;
  ClearInstructionErrorState(ctx);
  // A conditional jump taken backward on the slow path ends a slice that
  // is over, as the inline jumps do (see backward).
  if (slice.over && IsConditionalJump(op) && op[1] < 0 && pc == JumpTarget(op + 1)) {
    goto endSlice;
  }

checkSlice:
  if (HasEngineTasks(ctx)) [[unlikely]] {
    // The host's clock or slice callback may look at the line, and another
    // task may run next.
    plainCalls.GiveBack(ctx);
    WriteMarkedLine(ctx, marker);
    plainCalls.Distrust();
    if (SliceIsOver(ctx)) {
      moved = pc;
      const bool finished = EndTaskOrReturn(ctx, &moved);
      pc = moved;
      slots = FindOwnedSlots(ctx);
      plainCalls.Distrust();
      if (finished) return ExitRun(ctx, kOk);
    }
  }
  goto top;

arithmeticDone:
  // The result replaced the first operand; the second goes.
  ctx->dataUsed -= 1;
  ctx->descTop -= kDescriptorWords;
  pc = op + kOperatorWords;
resultOnTop:
  // An inline instruction left a real scalar on top of this frame's values,
  // and `pc` is the next instruction: a storeVar there takes it at once
  // (not with engine tasks, where every instruction ends at the slice
  // check).
  if (pc[0] != kOpStoreVar || slots.tasks) goto after;
  op = pc;
  goto storeScalar;

compared:
  // `truth` compares the two scalars on top.
  pc = op + kOperatorWords;
  if (IsTruthJump(pc) && !slots.tasks) {
    // The test of a conditional jump right after (or of the one that the
    // jump of && or || there hands its kept truth): the jump is taken or
    // not at once, without the logical in between.
    ctx->dataUsed -= 2;
    ctx->descTop -= 2 * kDescriptorWords;
    op = pc;
    QEL_DECIDED_JUMP(DecideTruthJump(op, truth), after)
  }
  if (!ReplaceTopTwoByLogical(ctx, truth)) goto slow;
  goto after;

after:
  // An inline instruction done: `pc` is the next one (never null).
  if (slots.tasks) [[unlikely]] goto checkSlice;
passMarkers:
  // A line marker next (a statement's start after a store or a jump) is
  // passed here without a dispatch of its own while nothing watches lines;
  // a second one in a row (an `end` line's, then the next statement's) is
  // dispatched.
  if (*pc == slots.passedMarker) [[likely]] {
    marker = pc;
    pc += WordsOf(kOpLineMarker);
  }
  goto next;

failed:
  resolved = false;
ended:
  CountRunFamily(RunFamily::kFailed);
  plainCalls.GiveBack(ctx);
  WriteMarkedLine(ctx, marker);
  {
    moved = pc;
    const Outcome outcome = HandleResult(ctx, rc, op, &moved, resolved);
    pc = moved;
    slots = FindOwnedSlots(ctx);
    plainCalls.Distrust();
    resolved = false;
    if (outcome.exit) return outcome.code;
  }
  ClearInstructionErrorState(ctx);
  goto top;

backward:
  // A jump taken backward: `pc` is its target. A pass, polled as the slow
  // path's are; an interruptible run whose slice is over ends here.
  if (ctx->pending.count == 0 && abortCounter < kAbortPollPasses - 1) [[likely]] {
    ++abortCounter;
    goto after;
  }
backwardPolls:
  if (slice.over) goto endSlice;
polls:
  CountRunFamily(RunFamily::kPolls);
  // `pc` is the instruction to run next.
  WriteMarkedLine(ctx, marker);
  if (ctx->pending.count > 0) {
    // The pending calls may run anything.
    plainCalls.GiveBack(ctx);
    moved = pc;
    (void)RunPendingCalls(ctx, &moved);
    pc = moved;
    slots = FindOwnedSlots(ctx);
    plainCalls.Distrust();
    ClearInstructionErrorState(ctx);
    goto top;
  }
  abortCounter = 0;
  if (PollHalts(ctx, &plainCalls, &slice)) {
    rc = kHalted;
    op = nullptr;
    goto failed;
  }
  goto after;

endSlice:
  // An interruptible run's slice is over at a backward jump: the run stops
  // at its target, `pc`, suspended or, when the host asks, halted.
  WriteMarkedLine(ctx, marker);
  rc = ResolveSuspension(ctx);
  resolved = true;
  goto ended;
}

#undef QEL_STACK_OPERATOR
#undef QEL_STACK_ARITHMETIC
#undef QEL_STACK_COMPARISON
#undef QEL_PAIRED_ARITHMETIC
#undef QEL_PAIRED_COMPARISON
#undef QEL_SECOND_ARITHMETIC
#undef QEL_SECOND_COMPARISON
#undef QEL_PAIR2_ARITHMETIC
#undef QEL_PAIR2_COMPARISON
#undef QEL_SECOND2_ARITHMETIC
#undef QEL_DISPATCH_CHAIN
#undef QEL_DISPATCH_SECOND2
#undef QEL_DISPATCH_CHAIN2
#undef QEL_RUN_DISPATCH
#undef QEL_DECIDE_RUN_JUMP
#undef QEL_DECIDE_TRUTH_JUMP_HERE
#undef QEL_DECIDE_KEPT_TRUTH
#undef QEL_RUN_JUMP_ENDS
#undef QEL_DISPATCH_SECOND
#undef QEL_PATH_SOURCE
#undef QEL_ROOMY_SOURCE
#undef QEL_CHAIN_SOURCE
#undef QEL_CHAIN2_SOURCE
#undef QEL_NOP_RUN
#undef QEL_SPILL_STEP
#undef QEL_SPILL2_STEP
#undef QEL_DECIDED_JUMP
#undef QEL_ACCESS_NEXT
#undef QEL_STACK_STEP
#undef QEL_RETURN_AT_POINT
#undef QEL_ROOMY_TAIL
#undef QEL_RUN_JUMP_TAKEN
#undef QEL_RUN_JUMP_PASSED
#undef QEL_SCALAR_SOURCES
#undef QEL_SCALAR_ARITHMETIC_OPERATORS
#undef QEL_SCALAR_COMPARISONS

}  // namespace qel
