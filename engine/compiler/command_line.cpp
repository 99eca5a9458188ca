// The command line, eval, strings compiled in the caller's scope, the safe
// instruction list and expressions compiled into inline-function values.
#include "engine/compiler/command_line.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/compiler/code_inspect.h"
#include "engine/compiler/compile_unit.h"
#include "engine/compiler/entered_code.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/library_loading.h"
#include "engine/compiler/scanner.h"
#include "engine/compiler/source_reading.h"
#include "engine/interp/calls.h"
#include "engine/interp/errors.h"
#include "engine/value/call_frames.h"
#include "engine/value/debugger.h"
#include "engine/value/error_codes.h"
#include "engine/value/host_growth.h"
#include "engine/value/host_interface.h"
#include "engine/value/library_registry.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// Record slots a command line makes sure are free before its code is
// entered.
constexpr int32_t kSpareRecordSlots = 64;

// Opcodes that may run nested inside a run in progress, as the opcode table
// marks them. The wide integer pushes and complex are among them: every value
// dumpvar writes reads back through str2obj.
bool IsSafeOpcode(int32_t opcode) {
  return opcode >= 0 && opcode < kOpcodeCount && kOpcodes[opcode].nestedRun == NestedRun::kAllowed;
}

// A library record may stand for a safe core built-in only when its table
// vouches for it with a "!" section (as for sandboxed code): an extension's
// function that merely has a safe built-in's name is not trusted.
bool IsSafeLibraryRecord(const EngineContext* ctx, int32_t table, const LibraryFunctionRecord* r) {
  if (!IsSandboxCallable(ctx, table, r)) return false;
  if (r->classKey < 0) return true;
  int32_t n = 0;
  while (n < kLibraryNameSize && r->name[n] != '\0') ++n;
  const CoreBuiltinRecord* core = FindCoreRecordByName(r->name, n);
  return core != nullptr && IsSafeOpcode(core->opcode);
}

// Reports a command-line error: a pending message is committed and shown,
// otherwise the table's message is stored and shown.
void ReportCommandLineError(EngineContext* ctx, int code) {
  // A host that grows its block for this failure prepares the line again
  // in the larger block: the failure is not the line's, and says nothing.
  if (HostGrowsMemoryNow(ctx) && IsMendedByGrowth(ctx, code)) return;
  const bool pending = ctx->pendingErrorBlock > 0;
  if (pending) CommitPendingError(ctx);
  ReportError(ctx, code, !pending);
}

int EnterCommandLine(EngineContext* ctx, const char* text, int32_t length, int32_t library,
                     bool ans);

int32_t TextLength(const char* text, int32_t length) {
  if (length >= 0) return length;
  return static_cast<int32_t>(std::min<size_t>(std::strlen(text), INT32_MAX));
}

}  // namespace

int PrepareCommandLine(EngineContext* ctx, const char* text, int32_t length, bool ans) {
  length = TextLength(text, length);
  // Stopped in the debugger, a line of nothing but blanks and comments
  // steps one line, and the line runs in the stopped function's scope: it
  // defines no functions and changes no use list.
  const bool stopped = IsDebuggerStopped(ctx);
  if (stopped) {
    int32_t position = 0;
    (void)SkipBlanksAndComments(ctx, text, length, &position, true, false, nullptr);
    if (position >= length) {
      static constexpr char kStep[] = "dbstep";
      text = kStep;
      length = sizeof kStep - 1;
    }
    const int32_t scope = FrameAt(ctx, ctx->currentFrame)[kFrameLibrary];
    return EnterCommandLine(ctx, text, length, scope >= 0 ? scope : 0, ans);
  }
  // Record slots cannot grow while the line's code is being entered, and
  // compiling the functions it calls may declare new ones.
  if (ctx->recordSlots - ctx->recordsUsed < kSpareRecordSlots) GrowFunctionRecordArea(ctx);
  // A definition that fails to compile leaves no trace: the functions the
  // line declared and did not compile are forgotten again.
  const int32_t recordsBefore = ctx->recordsUsed;
  int32_t cli = 0;
  int rc = FindOrAddLibrary(ctx, kCommandLineLibrary, -1, true, &cli);
  if (rc == kOk) {
    rc = DeclareSourceFunctions(ctx, cli, text, length, nullptr, 1, false, false);
    if (rc == kOk) rc = ProcessUseDirectives(ctx, 0, text, length, nullptr, 1, false, false);
  }
  // A command line may hold statements between its definitions.
  if (rc != kOk && rc != kExpectedFunHeader) {
    ReportCommandLineError(ctx, rc);
    return rc;
  }
  rc = CompileLibrarySource(ctx, cli, text, length, nullptr, 1, false, true, true);
  if (rc == kFunNotFound) {
    DiscardPendingError(ctx);
    rc = kOk;
  }
  if (rc == kOk) {
    constexpr char kUseCli[] = "use _cli";
    rc = DeclareSourceFunctions(ctx, 0, kUseCli, sizeof kUseCli - 1, nullptr, 1, false, false);
  }
  if (rc != kOk) {
    if (ctx->pendingErrorBlock <= 0) {
      // The failure's own message: the last one reported may be an earlier
      // line's.
      char message[kErrorTextBufferSize];
      int32_t messageLength = 0;
      GetErrorText(ctx, rc, true, message, kErrorTextBufferSize, &messageLength);
      StorePendingError(ctx, rc, message, messageLength, false);
    }
    ReportCommandLineError(ctx, rc);
    ForgetUncompiledDeclarations(ctx, recordsBefore);
    return rc;
  }

  return EnterCommandLine(ctx, text, length, cli, ans);
}

namespace {

int EnterCommandLine(EngineContext* ctx, const char* text, int32_t length, int32_t library,
                     bool ans) {
  EnterTextArgs args;
  args.text = text;
  args.length = length;
  args.library = library;
  args.compilePending = true;
  args.alwaysAutoDeclare = true;
  args.ans = ans;
  args.skipFunctions = true;
  int rc = CompileAndEnterText(ctx, args);
  if (rc != kOk) {
    if (ctx->errorFunction == -1 && ctx->errorLine < 1) SetErrorLocation(ctx, rc, 0);
    UnwindFrames(ctx, -1);
    if (rc != kSuspended && rc != kDebugging) {
      ReportCommandLineError(ctx, rc);
      // A mistyped line while stopped keeps the stop.
      if (!IsDebuggerStopped(ctx)) UnwindFrames(ctx, 0);
    }
    if (rc == kSuspended) ctx->errorCode = 0;
    return rc;
  }
  ctx->errorCode = 0;
  return kSuspended;
}

}  // namespace

int CompileStringInCallerScope(EngineContext* ctx, const char* text, int32_t length,
                               int32_t* values) {
  if (values != nullptr) *values = 0;
  length = TextLength(text, length);
  char* names = nullptr;
  const int32_t scope = FindFrameWithVariables(ctx, &names);
  LocalNameTable table{.names = names,
                       .count = scope >= 0 && names != nullptr ? FrameAt(ctx, scope)[kFrameSlotCount] : 0,
                       .capacity = 0};
  if (static_cast<int64_t>(ctx->descTop) + length + kFrameHeaderWords >= ctx->descCapacity) {
    return kStackOverflow;
  }
  if (int rc = EnterFunctionFrame(ctx, {.outputs = 1}); rc != kOk) {
    ctx->codeSegment = kSegmentNone;
    return rc;
  }
  const DataStackCode code = SetAsideDataStackCode(ctx);
  int16_t* block = code.block;
  const int64_t capacity = static_cast<int64_t>(code.cells) * 4;
  int32_t produced = 0;
  const CompileUnitArgs unit{
      .scope = 0,
      .text = text,
      .length = length,
      .block = block,
      .capacity = capacity > INT32_MAX ? INT32_MAX : static_cast<int32_t>(capacity),
      .callerNames = &table,
      .kind = kUnitCommand,
      .firstLine = 1,
      .nargout = 1,
      .valueCount = &produced,
      .declareUnknown = FindLibraryFunctionRecord(ctx, kReadFunctionHookName, nullptr, 0, nullptr) != nullptr,
  };
  int32_t words = 0;
  int rc = CompileUnit(ctx, unit, &words);
  ctx->dataUsed = code.codeCell;
  if (rc == kOk) rc = PushDataStackCode(ctx, block, words);
  if (rc != kOk) {
    ctx->errorFunction = -1;
    ctx->errorLine = 0;
    (void)LeaveStringFrame(ctx);
    ctx->codeSegment = kSegmentNone;
    return rc;
  }
  int32_t* frame = FrameAt(ctx, ctx->currentFrame);
  frame[kFrameInline] = 1;
  frame[kFrameOutputsRequested] = produced;
  if (values != nullptr) *values = produced;
  return kOk;
}

int LeaveStringFrame(EngineContext* ctx) {
  if (ctx->currentFrame < 0 || IsBaseFrame(ctx, ctx->currentFrame)) return kIllegal;
  FrameAt(ctx, ctx->currentFrame)[kFrameOutputsRequested] = 0;
  return LeaveCodeFrame(ctx);
}

bool IsSafeExpressionCode(EngineContext* ctx) {
  const int16_t* pc = GetCodePointer(ctx);
  if (pc == nullptr || ctx->codeSegment != kSegmentDataStack) return false;
  const int16_t* end = reinterpret_cast<const int16_t*>(ctx->dataBase + ctx->dataUsed);
  while (pc < end) {
    const int32_t opcode = static_cast<uint16_t>(pc[0]);
    if (opcode == kOpLeaveFrame) {
      ctx->nestedRun = 1;
      FrameAt(ctx, ctx->currentFrame)[kFrameSandboxed] = kSafeExpressionMark;
      return true;
    }
    if (opcode < kOpcodeCount) {
      if (!IsSafeOpcode(opcode)) return false;
    } else {
      int32_t table = 0;
      const LibraryFunctionRecord* record = nullptr;
      if (!FindLibraryRecord(ctx, opcode - kFirstLibraryOpcode, &table, &record)) return false;
      if (!IsSafeLibraryRecord(ctx, table, record)) return false;
    }
    const int32_t step = GetInstructionLength(pc);
    if (step < 1 || step > end - pc) return false;
    pc += step;
  }
  return false;
}

int CompileExpressionToStack(EngineContext* ctx, const char* text, int32_t length, int32_t library,
                             int32_t nout, int32_t firstLine) {
  length = TextLength(text, length);
  if (ctx->descTop + kDescriptorWords > ctx->descCapacity) return kStackOverflow;
  const int32_t half = (ctx->dataCapacity - ctx->dataUsed) / 2;
  if (half < 2) return kDataOverflow;
  Cell* data = nullptr;
  if (int rc = PushRawValue(ctx, kKindTypedBlock, half, kClassInline, &data); rc != kOk) return rc;
  auto* words = reinterpret_cast<int16_t*>(data);
  const int64_t capacity = static_cast<int64_t>(half) * 4 - 1;
  ctx->errorFunction = -2;
  const CompileUnitArgs unit{
      .scope = library,
      .text = text,
      .length = length,
      .block = words + 1,
      .capacity = capacity > INT32_MAX ? INT32_MAX : static_cast<int32_t>(capacity),
      .kind = kUnitExpression,
      .firstLine = firstLine > 1 ? firstLine : 1,
      .nargout = nout,
      .declareUnknown = true,
  };
  int32_t codeWords = 0;
  if (int rc = CompileUnit(ctx, unit, &codeWords); rc != kOk) return rc;
  // Room is demanded for the text as well, although only its empty length
  // is stored.
  const int64_t used = static_cast<int64_t>(ctx->dataUsed) - half + (codeWords + 8) / 4 + length / 8;
  if (used > ctx->dataCapacity || codeWords + 2 > capacity || codeWords > INT16_MAX) {
    return kDataOverflow;
  }
  words[0] = static_cast<int16_t>(codeWords);
  words[codeWords + 1] = 0;
  const int32_t cells = (2 * codeWords + 11) / 8;
  // The rest of the last cell is zero, not stale code.
  auto* bytes = reinterpret_cast<uint8_t*>(data);
  std::memset(bytes + 2 * (codeWords + 2), 0, static_cast<size_t>(cells) * 8 - 2 * (codeWords + 2));
  DescriptorAt(ctx, 0)->cells = cells;
  ctx->dataUsed -= half - cells;
  return kOk;
}

int EvalHandler(EngineContext* ctx, int32_t, int32_t, int32_t nout) {
  if (!IsCharArg(ctx, 0)) return kWrongTypeRetry;
  // The argument is kept while its text is compiled and put back when that
  // fails: a failure that asks the host to grow memory must leave it as it
  // was for the retry.
  KeptArgument kept;
  if (int rc = KeepTopArgument(ctx, &kept); rc != kOk) return rc;
  char* bytes = nullptr;
  int32_t count = 0;
  if (int rc = ConvertStringArgToBytes(ctx, 0, false, &bytes, &count); rc != kOk) {
    ReleaseKeptArgument(ctx, kept);
    return rc == kWrongType ? kWrongTypeRetry : rc;
  }
  // The text moves to the far end of the data stack (below the kept
  // argument), which is held back from the compiler while it reads the text.
  const int32_t cells = (count + 7) / 8;
  const int32_t below = ctx->dataUsed - DescriptorAt(ctx, 0)->cells;
  if (static_cast<int64_t>(below) + cells + 1 >= ctx->dataCapacity) {
    return RestoreKeptArgument(ctx, kept, true, kDataOverflow);
  }
  char* text = reinterpret_cast<char*>(ctx->dataBase + ctx->dataCapacity - cells);
  std::memmove(text, bytes, static_cast<size_t>(count));
  DropValues(ctx, 0, 1);
  bool undefinedPushed = false;
  if (nout < 0) {
    if (int rc = PushUndefinedValue(ctx); rc != kOk) {
      return RestoreKeptArgument(ctx, kept, false, rc);
    }
    undefinedPushed = true;
    nout = 0;
  }
  const int32_t scope = GetCurrentLibraryIndex(ctx);
  EnterTextArgs args;
  args.text = text;
  args.length = count;
  args.outputs = nout;
  args.library = scope < 0 ? 0 : scope;
  args.compilePending = true;
  args.alwaysAutoDeclare = true;
  args.saveCallerPosition = true;
  const int32_t capacity = ctx->dataCapacity;
  ctx->dataCapacity -= cells;
  const int rc = CompileAndEnterText(ctx, args);
  ctx->dataCapacity = capacity;
  if (rc != kOk) {
    if (undefinedPushed) DropValues(ctx, 0, 1);
    return RestoreKeptArgument(ctx, kept, false, GrowthCodeOfTextFailure(ctx, rc));
  }
  ReleaseKeptArgument(ctx, kept);
  return kOk;
}

}  // namespace qel
