// Calls, returns and library calls.
#include "engine/interp/calls.h"

#include <algorithm>
#include <cstring>

#include "engine/compiler/function_calls.h"
#include "engine/compiler/function_lookup.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/abort_polling.h"
#include "engine/interp/errors.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/plain_calls.h"
#include "engine/interp/spread_operands.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_tasks.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// Static code is addressed from this word; its offsets may be negative.
alignas(8) constexpr int16_t kStaticCodeAnchor[4] = {};

// The "+genericFun" hook in its run mode: the name the compiler accepted is
// the first of the nargin arguments.
using GenericFunctionHook = int (*)(EngineContext* ctx, const char* name, int32_t nameLength,
                                    int32_t library, int32_t callFlag, int32_t nargin,
                                    int32_t nargout, uintptr_t selector);
constexpr char kGenericFunctionHook[] = "+genericFun";

const char* SegmentBase(const EngineContext* ctx, int32_t segment) {
  switch (segment) {
    case kSegmentCodeMemory: return reinterpret_cast<const char*>(ctx->codeBase);
    case kSegmentDataStack: return reinterpret_cast<const char*>(ctx->dataBase);
    case kSegmentVariableMemory: return reinterpret_cast<const char*>(ctx->varBase);
    case kSegmentStatic: return reinterpret_cast<const char*>(kStaticCodeAnchor);
    default: return nullptr;
  }
}

// The current frame's library scope; 0 without a frame.
int32_t CurrentScope(const EngineContext* ctx) {
  return ctx->currentFrame >= 0 ? FrameAt(ctx, ctx->currentFrame)[kFrameLibrary] : 0;
}

// A call's output count against the record's range: kTooManyArgout past its
// maximum, kIllegal for a count below -1.
int CheckOutputCount(const LibraryFunctionRecord& record, int32_t nout) {
  if (LibraryOutputCountFits(record, nout)) return kOk;
  return nout < -1 ? kIllegal : kTooManyArgout;
}

}  // namespace

const int16_t* StaticCodeBase() { return kStaticCodeAnchor; }

const int16_t* GetCodePointer(const EngineContext* ctx) {
  const char* base = SegmentBase(ctx, ctx->codeSegment);
  if (base == nullptr) return nullptr;
  // Static code may lie before its anchor: the offset is applied as an
  // address difference.
  const auto address = reinterpret_cast<uintptr_t>(base) + static_cast<intptr_t>(ctx->codeOffset);
  return reinterpret_cast<const int16_t*>(address);
}

void SetCodePointer(EngineContext* ctx, const int16_t* pc) {
  const char* base = SegmentBase(ctx, ctx->codeSegment);
  if (base == nullptr || pc == nullptr) return;
  ctx->codeOffset = static_cast<int32_t>(reinterpret_cast<intptr_t>(pc) - reinterpret_cast<intptr_t>(base));
}

CodePosition CodePositionAt(const EngineContext* ctx, const int16_t* pc) {
  const char* base = SegmentBase(ctx, ctx->codeSegment);
  if (base == nullptr || pc == nullptr) return CodePosition{kSegmentNone, 0, 0};
  return CodePosition{ctx->codeSegment, 0,
                      static_cast<int32_t>(reinterpret_cast<intptr_t>(pc) - reinterpret_cast<intptr_t>(base))};
}

void SelectEngineTask(EngineContext* ctx, int32_t task) { SwitchEngineTask(ctx, task); }

void EndEngineTask(EngineContext* ctx, int32_t task) { KillEngineTask(ctx, task); }

bool EndTaskOrReturn(EngineContext* ctx, const int16_t** pc) {
  SetCodePointer(ctx, *pc);
  SelectEngineTask(ctx, -1);
  if (ctx->codeSegment != kSegmentNone) {
    *pc = GetCodePointer(ctx);
    if (ctx->taskSliceCallback == nullptr) ctx->taskSliceArgument = 0;
    return false;
  }
  if (ctx->currentTask != 0) SelectEngineTask(ctx, 0);
  return true;
}

int32_t FindUserFunctionByName(const EngineContext* ctx, const char* name, int32_t length,
                               int32_t scope) {
  if (length < 0) length = static_cast<int32_t>(std::strlen(name));
  if (length < 1 || length > kMaxNameLength) return -1;
  const int32_t symbol = FindSymbol(ctx, name, length);
  if (symbol == 0) return -1;
  int32_t record = scope > 0 ? FindUserFunctionInLibrary(ctx, symbol, 0, scope) : -1;
  if (record < 0) record = FindUserFunctionInLibrary(ctx, symbol, 0, 0);
  return record;
}

int PrepareUserFunctionCall(EngineContext* ctx, int32_t record, int32_t nin, int32_t nout,
                            int32_t methodClass, bool saveCaller) {
  return EnterUserFunction(ctx, record, nin, nout, methodClass, saveCaller);
}

int CallFunctionValue(EngineContext* ctx, int32_t scope, int32_t c, int32_t nout) {
  return CallStackedFunction(ctx, false, scope, c, nout, true);
}

int CallByFunctionId(EngineContext* ctx, const int16_t* instruction) {
  const int32_t index = instruction[1];
  const int32_t nin = instruction[2];
  const int32_t nout = instruction[3];
  if (!IsUserFunctionAt(ctx, index)) return kUndefFunOrVar;
  if (nin < 0 || static_cast<int64_t>(nin) * kDescriptorWords > ctx->descTop) return kIllegal;
  SetCodePointerFast(ctx, instruction + WordsOf(kOpCallByFunctionId));
  // Resolution by name in the caller's scope: a method of an object
  // argument or a function of the caller's library takes the place of the
  // one the code names.
  return CallUserFunctionRecord(ctx, index, nin, nout);
}


int CallByIdExpanded(EngineContext* ctx, const int16_t* instruction) {
  const int32_t index = instruction[1];
  const int32_t n = instruction[2];
  const int32_t nout = instruction[3];
  if (!IsUserFunctionAt(ctx, index)) return kUndefFunOrVar;
  if (n < 0 || static_cast<int64_t>(n) * kDescriptorWords > ctx->descTop) return kIllegal;
  SpreadOperands spread;
  if (int rc = SpreadOperandSequences(ctx, n, &spread); rc != kOk) return rc;
  const int16_t* const next = instruction + WordsOf(kOpCallByIdExpanded);
  if (CallPlainRecord(ctx, index, spread.count, nout, next)) return SettleSpread(ctx, spread, kOk);
  SetCodePointerFast(ctx, next);
  return SettleSpread(ctx, spread, CallUserFunctionRecord(ctx, index, spread.count, nout));
}

int CallExpanded(EngineContext* ctx, const int16_t* instruction) {
  const int32_t n = instruction[1];
  const int32_t nout = instruction[2];
  if (n < 1 || static_cast<int64_t>(n) * kDescriptorWords > ctx->descTop) return kIllegal;
  // The function value and the arguments above it: the name on top goes
  // below the arguments, feval's empty mark goes.
  const ValueDescriptor* top = DescriptorAt(ctx, 0);
  const bool fevalForm = IsPlainMatrix(top->flags) && top->cells == 0;
  const int32_t values = fevalForm ? n - 1 : n;
  if (values < 1) return kTooFewArgin;
  if (fevalForm) {
    DropValues(ctx, 0, 1);
  } else {
    RollValues(ctx, n, n - 1);
  }
  const int32_t placed = ctx->descTop;
  SpreadOperands spread;
  int rc = SpreadOperandSequences(ctx, values - 1, &spread);
  if (rc == kOk) {
    SetCodePointer(ctx, instruction + WordsOf(kOpCallExpanded));
    rc = SettleSpread(ctx, spread,
                      CallFunctionValue(ctx, CurrentScope(ctx), spread.count + 1, nout));
  }
  // A call that failed with its values standing gets them back as the
  // instruction found them, so that it may run again.
  if (IsStepFailure(rc) && ctx->descTop == placed) {
    if (!fevalForm) {
      RollValues(ctx, n, 1);
    } else if (PushEmptyMatrix(ctx) != kOk) {
      return kIllegal;
    }
  }
  return rc;
}

bool FindLibraryRecord(const EngineContext* ctx, int32_t index, int32_t* table,
                       const LibraryFunctionRecord** record) {
  if (index < 0 || ctx->libraryList == nullptr) return false;
  for (int32_t t = 0; t < ctx->libraryCount; ++t) {
    const LibraryTableEntry& entry = ctx->libraryList[t];
    if (index < entry.count) {
      *table = t;
      *record = entry.records + index;
      return true;
    }
    index -= entry.count;
  }
  return false;
}

bool IsSandboxCallable(const EngineContext* ctx, int32_t table, const LibraryFunctionRecord* record) {
  bool allowed = false;  // no section header: not for sandboxed code
  for (const LibraryFunctionRecord* r = ctx->libraryList[table].records; r < record; ++r) {
    if (r->name[0] == '!') allowed = true;
    if (r->name[0] == '@') allowed = false;
  }
  return allowed;
}

int CallLibraryInstruction(EngineContext* ctx, const int16_t* instruction) {
  const int32_t opcode = instruction[0];
  int32_t table = 0;
  const LibraryFunctionRecord* record = nullptr;
  if (opcode < kFirstLibraryOpcode || ctx->libraryCount == 0 ||
      !FindLibraryRecord(ctx, opcode - kFirstLibraryOpcode, &table, &record)) {
    return kNotSupported;
  }
  if (ctx->currentFrame >= 0 && FrameAt(ctx, ctx->currentFrame)[kFrameSandboxed] != 0 &&
      !IsSandboxCallable(ctx, table, record)) {
    return kSecViolation;
  }
  if (record->classKey > 0) return kWrongTypeRetry;
  const int32_t nin = instruction[1];
  const int32_t nout = instruction[2];
  // Compiled code passes the count of values it pushed; a negative count,
  // or one past the values of the frame (only a damaged image holds them),
  // would let the function take values below the caller's. The compiler
  // never asks a built-in for more outputs than it gives; a larger count
  // (also only from a damaged image) would have it drop values below the
  // caller's.
  const int32_t valuesStart = ctx->currentFrame >= 0 ? FrameValuesStart(ctx, ctx->currentFrame) : 0;
  if (nin < 0 || int64_t{nin} * kDescriptorWords > ctx->descTop - valuesStart) return kIllegal;
  if (int rc = CheckOutputCount(*record, nout); rc != kOk) return rc;
  SetCodePointer(ctx, instruction + kLibraryInstructionWords);
  // The re-entry that stopped for growth runs again, or the call it could
  // not set up, not the first call.
  if (ctx->reentryResults > 0) return ReenterLibraryFunction(ctx, ctx->reentryResults - 1);
  if (ctx->reentryResults < 0) return ResumeCallSetUp(ctx);
  ctx->currentLibraryClassId = LibraryClassId(table, record->classKey);
  const uintptr_t selector = RecordSelector(ctx, record);
  if (record->function == nullptr) return kIllegal;
  if (IsLibraryBuiltinName(record->name)) {
    const int rc = record->function(ctx, nin, nout, selector);
    // A built-in that cannot ask while it works (a LAPACK routine) may
    // return long after the user asked to stop: the command stops as it
    // returns, before its next statement runs.
    return rc == kOk && PollAbort(ctx) ? kHalted : rc;
  }
  if (std::strncmp(record->name, kGenericFunctionHook, kLibraryNameSize) == 0) {
    auto hook = reinterpret_cast<GenericFunctionHook>(reinterpret_cast<void (*)()>(record->function));
    return hook(ctx, nullptr, 0, 0, 1, nin, nout, selector);
  }
  return kIllegal;
}

int MakeFunctionReference(EngineContext* ctx, int32_t library) {
  // The units are read in place, so that a push that fails for lack of room
  // leaves the name as it was.
  int32_t count = 0;
  void* data = nullptr;
  if (!IsCharArg(ctx, 0) || GetIntBlock(ctx, 0, nullptr, nullptr, &count, nullptr, nullptr, &data) != kOk) {
    return kWrongTypeRetry;
  }
  // The operand is the library's index as a code word: its 16 bits.
  uint8_t* name = nullptr;
  if (int rc = PushFunctionRefBlock(ctx, count, static_cast<uint16_t>(library), &name); rc != kOk) {
    return rc;
  }
  const auto* units = static_cast<const uint16_t*>(data);
  for (int32_t i = 0; i < count; ++i) name[i] = static_cast<uint8_t>(units[i]);
  DropValues(ctx, 1, 1);
  return kOk;
}

int CallFunctionByName(EngineContext* ctx, const char* name, int32_t scope, int32_t nin,
                       int32_t nout, uint8_t sandbox, uint8_t interruptible) {
  const int32_t length = static_cast<int32_t>(strnlen(name, kMaxNameLength + 1));
  int rc = kOk;
  int32_t record = -1;
  int32_t methodClass = 0;
  if (nin < 0 || static_cast<int64_t>(nin) * kDescriptorWords > ctx->descTop) {
    rc = kIllegal;
  } else if (IsCallableName(name, length)) {
    rc = FindUserFunctionForCall(ctx, name, length, scope, nin, &record, &methodClass);
  }
  // The host's call never compiles: the function must be compiled already.
  const FunctionRecord* r = record > 0 ? FunctionRecordAt(ctx, record) : nullptr;
  const int32_t code = r != nullptr ? FunctionCodeOffset(*r) : 0;
  const bool compiled = code > 0 && code < ctx->codeSize;
  if (rc == kOk && !compiled) rc = kUndefFun;
  if (rc == kOk) {
    const int16_t* block = ctx->codeBase + code;
    rc = EnterFunctionFrame(ctx, {.block = block,
                                  .libraryScope = scope,
                                  .methodClass = methodClass,
                                  .outputs = nout,
                                  .inputs = nin});
    if (rc == kOk) {
      if (sandbox != 0) MarkFrameSandboxed(ctx);
      SetCodePosition(ctx, kSegmentCodeMemory, 2 * (code + CodeBlockPrologueWords(block)));
      return RunBytecode(ctx, interruptible != 0);
    }
  }
  SetErrorContextName(ctx, name, std::min(length, kMaxNameLength));
  ctx->errorFunction = -1;
  ctx->errorLine = 0;
  ReportError(ctx, rc, true);
  ctx->codeSegment = kSegmentNone;
  return rc;
}

int CallLibraryOpcode(EngineContext* ctx, int32_t opcode, int32_t nin, int32_t nout) {
  // The index is taken in 16 bits, as the opcode word holds it.
  const int32_t index = static_cast<int16_t>(static_cast<uint16_t>(opcode - kFirstLibraryOpcode));
  int32_t table = 0;
  const LibraryFunctionRecord* record = nullptr;
  if (!FindLibraryRecord(ctx, index, &table, &record) || record->function == nullptr) {
    return kIllegal;
  }
  if (int rc = CheckOutputCount(*record, nout); rc != kOk) return rc;
  ctx->currentLibraryClassId = LibraryClassId(table, record->classKey);
  return record->function(ctx, nin, nout, RecordSelector(ctx, record));
}

int CallLibraryFunctionByPointer(EngineContext* ctx, LibraryFunction function, int32_t nin,
                                 int32_t nout) {
  if (function == nullptr) return kIllegal;
  for (int32_t t = 0; t < ctx->libraryCount; ++t) {
    const LibraryTableEntry& entry = ctx->libraryList[t];
    for (int32_t i = 0; i < entry.count; ++i) {
      const LibraryFunctionRecord* record = entry.records + i;
      if (record->function != function) continue;
      ctx->currentLibraryClassId = LibraryClassId(t, record->classKey);
      return function(ctx, nin, nout, RecordSelector(ctx, record));
    }
  }
  return function(ctx, nin, nout, ctx->defaultLibraryData);
}

void NameCallInputOverflow(EngineContext* ctx, const int16_t* op, int code) {
  if (code != kVarOverflow || op == nullptr || op[0] != kOpCallByFunctionId) return;
  const int32_t record = op[1];
  const int32_t nin = op[2];
  if (!IsUserFunctionAt(ctx, record) || nin < 1 ||
      static_cast<int64_t>(nin) * kDescriptorWords > ctx->descTop) {
    return;
  }
  const FunctionRecord& r = *FunctionRecordAt(ctx, record);
  if (!IsCompiledFunction(r)) return;
  const int16_t* block = ctx->codeBase + FunctionCodeOffset(r);
  const int32_t inputs = block[2];
  if ((block[0] & kBlockNoNames) != 0 || inputs < 1 || block[1] < 1) return;
  // Input i lies at depth nin - 1 - i; the largest is the copy that did not
  // fit as a rule (the others are small beside it).
  int32_t largest = -1;
  int64_t cells = -1;
  for (int32_t i = 0; i < nin && i < inputs; ++i) {
    const int64_t c = DescriptorAt(ctx, nin - 1 - i)->cells;
    if (c > cells) {
      cells = c;
      largest = i;
    }
  }
  const int32_t slot = block[kCodeBlockHeaderWords + largest];
  if (largest < 0 || slot < 0 || slot >= block[1]) return;
  const char* name =
      reinterpret_cast<const char*>(block + kCodeBlockHeaderWords + inputs) + int64_t{slot} * kSlotNameBytes;
  // The message is stored as the pending one; a message that finds no room
  // leaves the plain one.
  (void)RaiseError(ctx, code, kVariableNamedByText, 0, NeedOfMessage(cells + kValueHeaderCells),
                   name);
}

}  // namespace qel
