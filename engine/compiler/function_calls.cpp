// Calls by name and by function value, and the function-value built-ins.
#include "engine/compiler/function_calls.h"

#include <algorithm>
#include <cstring>

#include "engine/compiler/function_lookup.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/source_reading.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/abort_polling.h"
#include "engine/interp/errors.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/instruction_start.h"
#include "engine/value/library_registry.h"
#include "engine/value/list_values.h"
#include "engine/value/named_args.h"
#include "engine/value/numeric_array.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// Instruction words of a stub: opcode, two counts, a pop per surplus
// output, pushUndefined and leaveFrame.
constexpr int32_t kStubFixedWords = 5;

CodePosition CurrentPosition(const EngineContext* ctx) {
  return CodePosition{ctx->codeSegment, 0, ctx->codeOffset};
}


int RaiseNameError(EngineContext* ctx, int code, const char* name) {
  return RaiseError(ctx, code, -1, 0, -1, name);
}

// The name of a function record, NUL-terminated.
bool RecordName(const EngineContext* ctx, int32_t record, char (&name)[kMaxNameLength + 1]) {
  const char* text = nullptr;
  int32_t length = 0;
  if (GetSymbolText(ctx, FunctionNameSymbol(*FunctionRecordAt(ctx, record)), &text, &length) !=
          kOk ||
      length > kMaxNameLength) {
    return false;
  }
  std::memcpy(name, text, static_cast<size_t>(length));
  name[length] = '\0';
  return true;
}

// The stub instruction's operand words must be the counts the stub writes:
// an opcode whose operands are anything else (a slot, a literal) cannot be
// called by name.
bool CoreCallableByName(const CoreBuiltinRecord& core) {
  const OpcodeDescriptor* d = FindOpcodeDescriptor(core.opcode);
  if (d == nullptr) return false;
  const int32_t ranges = (IsRangeSpec(core.inputSpec) ? 1 : 0) + (IsRangeSpec(core.outputSpec) ? 1 : 0);
  if (d->operandKind == kOperandNone) return ranges == 0;
  return d->operandKind == kOperandWords && d->operandCount == ranges;
}

// Enters a frame whose code is a stub calling built-in `opcode` with the
// top nin values; see PrepareFunctionCall. `sandboxed`: the call comes
// through a function value made in sandboxed code.
int EnterBuiltinStub(EngineContext* ctx, const ResolvedFunction& r, int32_t library, int32_t nin,
                     int32_t nout, bool saveCaller, bool sandboxed) {
  const bool isLibrary = r.libraryRecord != nullptr;
  int32_t outputs = nout;
  bool undefinedResult = false;
  int32_t asked = 0;
  bool inputOperand = isLibrary;
  bool outputOperand = isLibrary;
  // Unspecified outputs are decided as for a call written in code: one
  // when the built-in always gives one, none (the undefined value standing
  // for it) when it never does, and otherwise the built-in's own choice,
  // which is one value or the undefined value.
  if (isLibrary) {
    const LibraryFunctionRecord& rec = *r.libraryRecord;
    if (outputs < 0) {
      if (rec.nargoutMin > 0) {
        outputs = 1;
      } else if (rec.nargoutMax == 0) {
        outputs = 0;
        undefinedResult = true;
      }
    }
    if (rec.nargoutMax < kLibraryNoLimit && outputs > rec.nargoutMax) return kTooManyArgout;
    asked = outputs >= 0 && outputs < rec.nargoutMin ? rec.nargoutMin : outputs;
  } else {
    const CoreBuiltinRecord& core = *r.coreRecord;
    if (!CoreCallableByName(core)) return RaiseNameError(ctx, kUndefFun, core.name);
    inputOperand = IsRangeSpec(core.inputSpec);
    outputOperand = IsRangeSpec(core.outputSpec);
    if (outputs < 0) {
      if (SpecMinimum(core.outputSpec) > 0 || !outputOperand) {
        outputs = SpecMinimum(core.outputSpec) > 0 ? 1 : 0;
        undefinedResult = outputs == 0;
      } else if (SpecMaximum(core.outputSpec) == 0) {
        outputs = 0;
        undefinedResult = true;
      }
    }
    asked = outputs;
    if (outputs >= 0 && !SpecAccepts(core.outputSpec, outputs)) {
      if (SpecMinimum(core.outputSpec) < outputs) return kTooManyArgout;
      asked = SpecMinimum(core.outputSpec);
    }
  }
  const int32_t surplus = outputs >= 0 ? asked - outputs : 0;
  if (surplus > INT16_MAX) return kTooManyArgout;
  // The stub holds the opcode and the counts in code words, as code does.
  if (nin > INT16_MAX) return kTooManyArgin;
  if (r.opcode > UINT16_MAX) return kIllegal;
  const int64_t words = kStubFixedWords + surplus;
  const int64_t cells = (words * 2 + 7) / 8;
  // The stub's room is taken before the frame is entered: nothing may
  // fail once it is.
  if (int rc = RoomForPush(ctx, cells); rc != kOk) return rc;
  if (static_cast<int64_t>(ctx->descTop) + kFrameHeaderWords + 2 * kDescriptorWords >=
      ctx->descCapacity) {
    return kStackOverflow;
  }
  const CodePosition caller = CurrentPosition(ctx);
  if (int rc = EnterFunctionFrame(ctx, {.caller = saveCaller ? &caller : nullptr,
                                        .libraryScope = library,
                                        .outputs = nout < 0 ? 1 : nout,
                                        .inputs = nin,
                                        .sandboxed = sandboxed});
      rc != kOk) {
    ctx->codeSegment = kSegmentNone;
    return rc;
  }
  Cell* data = PushIntoRoom(ctx, 0, static_cast<int32_t>(cells), static_cast<int32_t>(cells));
  std::memset(data, 0, static_cast<size_t>(cells) * sizeof(Cell));
  auto* code = reinterpret_cast<int16_t*>(data);
  int32_t w = 0;
  code[w++] = static_cast<int16_t>(r.opcode);
  if (inputOperand) code[w++] = static_cast<int16_t>(nin);
  if (outputOperand) code[w++] = static_cast<int16_t>(asked);
  for (int32_t i = 0; i < surplus; ++i) code[w++] = kOpPop;
  if (undefinedResult) code[w++] = kOpPushUndefined;
  code[w++] = kOpLeaveFrame;
  RollValues(ctx, nin + 1, nin);
  SetCodePosition(ctx, kSegmentDataStack, DataIndexAt(ctx, nin) * static_cast<int32_t>(sizeof(Cell)));
  ctx->errorFunction = -1;
  ctx->errorLine = 0;
  return kOk;
}

// Enters the inline function at depth `nin` (below its inputs), which stays
// as the frame's first value. A failed entry changes nothing.
int EnterInlineFunction(EngineContext* ctx, int32_t library, int32_t nin, int32_t nout,
                        bool continuation) {
  const CodePosition caller = CurrentPosition(ctx);
  if (int rc = EnterFunctionFrame(ctx, {.caller = &caller,
                                        .libraryScope = library,
                                        .outputs = nout,
                                        .inputs = nin,
                                        .source = FrameSource::kInlineFunction,
                                        .continuation = continuation});
      rc != kOk) {
    return rc;
  }
  // The block was checked by the frame entry.
  int16_t* block = nullptr;
  if (int rc = GetInlineFunctionParts(ctx, 0, &block, nullptr, nullptr, nullptr); rc != kOk) {
    return rc;
  }
  // A function value made in sandboxed code stays sandboxed whoever calls it.
  if ((block[0] & kBlockFlagSandboxed) != 0 &&
      FrameAt(ctx, ctx->currentFrame)[kFrameSandboxed] == 0) {
    FrameAt(ctx, ctx->currentFrame)[kFrameSandboxed] = 1;
  }
  const auto offset = reinterpret_cast<const char*>(block + CodeBlockPrologueWords(block)) -
                      reinterpret_cast<const char*>(ctx->dataBase);
  SetCodePosition(ctx, kSegmentDataStack, static_cast<int32_t>(offset));
  return kOk;
}

// The name and library of the FunctionRefBlock at `depth`, and whether it
// was made by sandboxed code; kFunNotFound for a name longer than any
// function's.
int ReadFunctionRef(EngineContext* ctx, int32_t depth, char (&name)[kMaxNameLength + 1],
                    int32_t* library, bool* sandboxed) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  const auto* bytes = reinterpret_cast<const uint8_t*>(DataAt(ctx, depth));
  uint16_t n = 0;
  uint16_t lib = 0;
  if (d->cells < 1) return kWrongType;
  std::memcpy(&n, bytes, 2);
  std::memcpy(&lib, bytes + 2, 2);
  if (int64_t{n} + 4 > int64_t{d->cells} * 8) return kWrongType;
  if (n == 0) return kNullName;
  if (n > kMaxNameLength) {
    // No function has a longer name, and a prefix must not be called.
    SetErrorContextName(ctx, reinterpret_cast<const char*>(bytes + 4), n);
    return kFunNotFound;
  }
  std::memcpy(name, bytes + 4, n);
  name[n] = '\0';
  *library = lib;
  *sandboxed = IsSandboxedFunctionRef(bytes, d->cells);
  return kOk;
}

// Names the text at `depth` (its first bytes) as the error's context.
void NameTextInError(EngineContext* ctx, int32_t depth) {
  int32_t count = 0;
  void* data = nullptr;
  if (GetIntBlock(ctx, depth, nullptr, nullptr, &count, nullptr, nullptr, &data) != kOk) return;
  char shown[kErrorContextNameSize] = {};
  const auto* units = static_cast<const uint16_t*>(data);
  const int32_t n = std::min<int32_t>(count, kErrorContextNameSize - 1);
  for (int32_t i = 0; i < n; ++i) shown[i] = static_cast<char>(units[i] & 0xFF);
  SetErrorContextName(ctx, shown, n);
}

// The name text at `depth` (a char array); kWrongType for other values,
// kNullName for an empty text and kFunNotFound for one longer than any
// function's name.
int ReadFunctionName(EngineContext* ctx, int32_t depth, char (&name)[kMaxNameLength + 1]) {
  if (!IsCharArg(ctx, depth)) return kWrongType;
  int32_t length = 0;
  // The name is read as a C string: one byte stays for its end.
  const int rc = GetNameStringArgToBuffer(ctx, depth, name, sizeof name - 1, &length);
  // No function has a longer name, and a prefix must not be called; a
  // character above 255 is in no function's name.
  if (rc == kObjTooLarge || rc == kBadArg) {
    NameTextInError(ctx, depth);
    return rc == kObjTooLarge ? kFunNotFound : kUndefFun;
  }
  if (rc != kOk) return rc;
  name[length] = '\0';
  if (name[0] == '\0') return RaiseError(ctx, kNullName);
  return kOk;
}

int32_t CurrentScope(const EngineContext* ctx) {
  const int32_t scope = ctx->currentFrame >= 0 ? FrameAt(ctx, ctx->currentFrame)[kFrameLibrary] : 0;
  return scope < 0 ? 0 : scope;
}

// Whether record `r` has code that frame entry may read (compiled, inside
// code memory).
bool HasValidCode(const EngineContext* ctx, const FunctionRecord& r) {
  return FunctionCodeOffset(r) > 0 && FunctionCodeOffset(r) < ctx->codeWordsUsed;
}

// Enters the frame of user function `r`, whose code HasValidCode accepted:
// the second half of EnterUserFunction, which the call by id reaches
// directly once its checks are made. `sandboxed`: the call comes through a
// function value made in sandboxed code.
inline int EnterCompiledFunction(EngineContext* ctx, const FunctionRecord& r, int32_t nin,
                                 int32_t nout, int32_t methodClass, bool saveCaller,
                                 bool sandboxed) {
  const int32_t code = FunctionCodeOffset(r);
  const int16_t* block = ctx->codeBase + code;
  const CodePosition caller = CurrentPosition(ctx);
  if (int rc = EnterFunctionFrame(ctx, {.caller = saveCaller ? &caller : nullptr,
                                        .block = block,
                                        .libraryScope = OwnerLibraryOf(r),
                                        .methodClass = methodClass,
                                        .outputs = nout,
                                        .inputs = nin,
                                        .sandboxed = sandboxed});
      rc != kOk) {
    ctx->codeSegment = kSegmentNone;
    return rc;
  }
  int32_t* frame = FrameAt(ctx, ctx->currentFrame);
  if ((block[0] & kBlockTrusted) != 0) frame[kFrameSandboxed] = 0;
  if ((block[0] & kBlockFlagSandboxed) != 0) frame[kFrameSandboxed] = 1;
  SetCodePosition(ctx, kSegmentCodeMemory, 2 * (code + CodeBlockPrologueWords(block)));
  ctx->errorFunction = -1;
  return kOk;
}

// EnterUserFunction, for a call through a function value made in
// sandboxed code when `sandboxed` is set.
int EnterUserFunctionFrom(EngineContext* ctx, int32_t record, int32_t nin, int32_t nout,
                          int32_t methodClass, bool saveCaller, bool sandboxed) {
  if (!IsUserFunctionAt(ctx, record)) return kUndefFun;
  if (!IsCompiledFunction(*FunctionRecordAt(ctx, record))) {
    if (int rc = CompileFunction(ctx, record, nullptr, 0, true, 1, false); rc != kOk) {
      ctx->codeSegment = kSegmentNone;
      // No source: a built-in of the name that refused these counts says so.
      char name[kMaxNameLength + 1] = {};
      if (rc == kUndefFunOrVar && RecordName(ctx, record, name)) {
        if (int counts = RaiseBuiltinCountError(ctx, name, nin, nout); counts != kOk) return counts;
      }
      return rc;
    }
  }
  const FunctionRecord& r = *FunctionRecordAt(ctx, record);
  if (!HasValidCode(ctx, r)) {
    char name[kMaxNameLength + 1] = {};
    (void)RecordName(ctx, record, name);
    return RaiseNameError(ctx, kUndefFun, name);
  }
  return EnterCompiledFunction(ctx, r, nin, nout, methodClass, saveCaller, sandboxed);
}

// A name that code has not called yet, when function files can be read:
// declared as a call written in code declares it, so that a function
// value or a text (`@name`, `feval('name', ...)`, a solver's function)
// reaches a function file just as a call by name does. Its source is read
// when its frame is entered. `record` stays -1 when no file can be read
// or the text is no name.
int DeclareFromFunctionFile(EngineContext* ctx, const char* name, int32_t* record) {
  *record = -1;
  const int32_t length = static_cast<int32_t>(strnlen(name, kMaxNameLength + 1));
  if (length > kMaxNameLength || !IsCallableName(name, length) ||
      FindLibraryFunctionRecord(ctx, kReadFunctionHookName, nullptr, 0, nullptr) == nullptr) {
    return kOk;
  }
  return DeclareFunction(ctx, name, length, nullptr, 0, 0, false, false, 0, record);
}

// PrepareFunctionCall, for a call through a function value made in
// sandboxed code when `sandboxed` is set.
int PrepareCallFrom(EngineContext* ctx, const char* name, int32_t library, int32_t nin,
                    int32_t nout, bool userFunctionsOnly, bool builtinsOnly,
                    bool saveCallerPosition, bool sandboxed) {
  if (name == nullptr) return kNullName;
  const ResolveKinds kinds{.userFunctions = !builtinsOnly,
                           .libraryRecords = !userFunctionsOnly,
                           .coreBuiltins = !userFunctionsOnly};
  ResolvedFunction r;
  if (int rc = ResolveFunction(ctx, name, library, nin, -1, kinds, &r); rc != kOk) {
    if (rc == kUndefFun && !builtinsOnly) {
      int32_t record = -1;
      if (int declared = DeclareFromFunctionFile(ctx, name, &record); declared != kOk) {
        return declared;
      }
      if (record >= 0) {
        rc = EnterUserFunctionFrom(ctx, record, nin, nout, 0, saveCallerPosition, sandboxed);
        // A declaration that compiled nothing is taken back, so that a
        // retry after growth finds the name as this attempt found it.
        if (rc != kOk && record == ctx->recordsUsed - 1 &&
            !IsCompiledFunction(*FunctionRecordAt(ctx, record))) {
          ctx->recordsUsed = record;
        }
        if (rc != kUndefFunOrVar) return rc;
        // No file of the name: reported as the unknown name it is.
        if (!userFunctionsOnly) return RaiseNameError(ctx, kUndefFun, name);
        rc = kUndefFun;
      }
    }
    if (userFunctionsOnly && rc == kUndefFun) {
      char shown[kMaxNameLength + 1] = {};
      std::strncpy(shown, name, kMaxNameLength);
      return RaiseNameError(ctx, kUndefFunOrVar, shown);
    }
    return rc;
  }
  if (r.userFunction >= 0) {
    return EnterUserFunctionFrom(ctx, r.userFunction, nin, nout, r.classSymbol,
                                 saveCallerPosition, sandboxed);
  }
  return EnterBuiltinStub(ctx, r, library, nin, nout, saveCallerPosition, sandboxed);
}

}  // namespace

int EnterUserFunction(EngineContext* ctx, int32_t record, int32_t nin, int32_t nout,
                      int32_t methodClass, bool saveCaller) {
  return EnterUserFunctionFrom(ctx, record, nin, nout, methodClass, saveCaller, false);
}

int CallUserFunctionRecord(EngineContext* ctx, int32_t record, int32_t nin, int32_t nout) {
  if (!IsUserFunctionAt(ctx, record)) return kUndefFunOrVar;
  if (nin < 0 || static_cast<int64_t>(nin) * kDescriptorWords > ctx->descTop) return kIllegal;
  const int32_t scope = CurrentScope(ctx);
  const FunctionRecord& r = *FunctionRecordAt(ctx, record);
  // The common case: a plain function of the running code's own library,
  // with no object among the arguments, is the one the name resolves to.
  bool objects = false;
  for (int32_t depth = 0; depth < nin && !objects; ++depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    objects = IsListKind(d->flags) && (d->extra < kListPlain || d->extra > kListSequence);
  }
  int32_t target = record;
  int32_t methodClass = 0;
  if (objects || OwnerLibraryOf(r) != scope || FunctionClassSymbol(r) != 0) {
    char name[kMaxNameLength + 1] = {};
    if (!RecordName(ctx, record, name)) return kUndefFunOrVar;
    int32_t found = -1;
    if (int rc = FindUserFunctionForCall(ctx, name, static_cast<int32_t>(std::strlen(name)), scope,
                                         nin, &found, &methodClass);
        rc != kOk) {
      return rc;
    }
    if (found >= 0) target = found;
  } else if (HasValidCode(ctx, r)) {
    // The record itself, compiled: its frame at once.
    return EnterCompiledFunction(ctx, r, nin, nout, 0, true, false);
  }
  return EnterUserFunction(ctx, target, nin, nout, methodClass, true);
}

int PrepareFunctionCall(EngineContext* ctx, const char* name, int32_t library, int32_t nin,
                        int32_t nout, bool userFunctionsOnly, bool builtinsOnly,
                        bool saveCallerPosition) {
  return PrepareCallFrom(ctx, name, library, nin, nout, userFunctionsOnly, builtinsOnly,
                         saveCallerPosition, false);
}

int GetFunctionHandleName(EngineContext* ctx, int32_t depth, char* name, int32_t* symbol,
                          int32_t* stored) {
  ValueDescriptor* d = DescriptorAt(ctx, depth);
  if (!IsTypedBlock(d->flags) || d->extra != kClassHandle) return kWrongType;
  RollValues(ctx, depth + 1, 1);
  d = DescriptorAt(ctx, 0);
  d->flags = kKindList;
  d->extra = kListPlain;
  int32_t count = 0;
  if (int rc = ExpandTopList(ctx, &count); rc != kOk) return rc;
  int32_t payload = 0;
  if (count < 1 || !GetTokenValueArg(ctx, 0, &payload)) return kIllegal;
  DropValues(ctx, 0, 1);
  RollValues(ctx, depth + count - 1, depth);
  const char* text = nullptr;
  int32_t length = 0;
  if (int rc = GetSymbolText(ctx, payload, &text, &length); rc != kOk) return rc;
  if (length > kMaxNameLength) return kIllegal;
  std::memcpy(name, text, static_cast<size_t>(length));
  name[length] = '\0';
  if (symbol != nullptr) *symbol = payload;
  if (stored != nullptr) *stored = count - 1;
  return kOk;
}

int CallStackedFunction(EngineContext* ctx, bool builtinsOnly, int32_t library, int32_t c,
                        int32_t nout, bool saveCallerPosition) {
  if (c < 1) return kTooFewArgin;
  if (static_cast<int64_t>(c) * kDescriptorWords > ctx->descTop) return kIllegal;
  const int32_t depth = c - 1;
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  const bool block = IsTypedBlock(d->flags);
  if (!builtinsOnly && block && d->extra == kClassInline) {
    return EnterInlineFunction(ctx, library, c - 1, nout, false);
  }
  char name[kMaxNameLength + 1] = {};
  if (!builtinsOnly && block && d->extra == kClassHandle) {
    int32_t stored = 0;
    if (int rc = GetFunctionHandleName(ctx, depth, name, nullptr, &stored); rc != kOk) return rc;
    return PrepareFunctionCall(ctx, name, library, c - 1 + stored, nout, false, false,
                               saveCallerPosition);
  }
  int32_t scope = library;
  bool sandboxed = false;
  if (!builtinsOnly && block && d->extra == kClassFunctionRef) {
    if (int rc = ReadFunctionRef(ctx, depth, name, &scope, &sandboxed); rc != kOk) return rc;
  } else {
    const int rc = ReadFunctionName(ctx, depth, name);
    if (rc == kWrongType) return kWrongTypeRetry;
    if (rc != kOk) return rc;
  }
  // The function value goes before the call is prepared, kept meanwhile
  // at the far end of the data stack: a call that cannot be prepared puts
  // it back below its arguments, so that an instruction run again once the
  // host has grown memory finds its operands as it left them.
  KeptArgument kept;
  if (int rc = KeepArgumentAt(ctx, depth, &kept); rc != kOk) return rc;
  DropValues(ctx, c - 1, 1);
  const int32_t placed = ctx->descTop;
  const int rc = PrepareCallFrom(ctx, name, scope, c - 1, nout, false, builtinsOnly,
                                 saveCallerPosition, sandboxed);
  if (!IsStepFailure(rc) || ctx->descTop != placed) {
    ReleaseKeptArgument(ctx, kept);
    return rc;
  }
  // The copy goes on top, then back below the arguments (the push always
  // fits: the value it replaces left its room).
  RestoreKeptArgument(ctx, kept, false, rc);
  if (ctx->descTop != placed) RollValues(ctx, c, c - 1);
  return rc;
}

namespace {

// A call set-up to run again, in EngineContext::reentryResults: below 0,
// the depth, the inputs, the outputs and the continuation flag in 10, 10,
// 10 and 1 bits; 0 when a part does not fit (then the whole re-entry runs
// again, as for any other failure in it).
constexpr int32_t kSetUpFieldBits = 10;
constexpr int32_t kSetUpFieldLimit = 1 << kSetUpFieldBits;

int32_t EncodeCallSetUp(int32_t depth, int32_t nin, int32_t nout, bool continuation) {
  const int32_t outputs = nout + 2;  // -1 and -2 ask for open counts
  if (depth < 0 || depth >= kSetUpFieldLimit || nin < 0 || nin >= kSetUpFieldLimit ||
      outputs < 0 || outputs >= kSetUpFieldLimit) {
    return 0;
  }
  const int32_t fields = depth | nin << kSetUpFieldBits | outputs << (2 * kSetUpFieldBits) |
                         (continuation ? 1 : 0) << (3 * kSetUpFieldBits);
  return -1 - fields;
}

// CallFunctionArg's steps; a failure changes nothing.
int SetUpCallOfArg(EngineContext* ctx, int32_t depth, int32_t nin, int32_t nout,
                   bool continuation);

}  // namespace

int CallFunctionArg(EngineContext* ctx, int32_t depth, int32_t nin, int32_t nout,
                    bool continuation) {
  const int rc = SetUpCallOfArg(ctx, depth, nin, nout, continuation);
  // In a re-entry (or a set-up run again), a call that finds no room is
  // what runs again once the block has grown: the re-entry took in its
  // results, and the inputs stand as the set-up found them.
  if (IsGrowthCode(rc) && ctx->reentryResults != 0) {
    if (const int32_t setUp = EncodeCallSetUp(depth, nin, nout, continuation); setUp != 0) {
      ctx->reentryResults = setUp;
      NoteInstructionStart(ctx);
    }
  }
  return rc;
}

int ResumeCallSetUp(EngineContext* ctx) {
  const int32_t fields = -1 - ctx->reentryResults;
  const int32_t mask = kSetUpFieldLimit - 1;
  const int rc = CallFunctionArg(ctx, fields & mask, fields >> kSetUpFieldBits & mask,
                                 (fields >> (2 * kSetUpFieldBits) & mask) - 2,
                                 (fields >> (3 * kSetUpFieldBits) & 1) != 0);
  if (!IsGrowthCode(rc)) ctx->reentryResults = 0;
  return rc;
}

namespace {

int SetUpCallOfArg(EngineContext* ctx, int32_t depth, int32_t nin, int32_t nout,
                   bool continuation) {
  if (PollAbort(ctx)) return kHalted;
  if (depth < nin || static_cast<int64_t>(depth + 1) * kDescriptorWords > ctx->descTop) {
    return kIllegal;
  }
  const int32_t scope = CurrentScope(ctx);
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  char name[kMaxNameLength + 1] = {};
  if (IsTypedBlock(d->flags) && d->extra == kClassInline) {
    if (int rc = CopyValuesToTop(ctx, depth, 1); rc != kOk) return rc;
    RollValues(ctx, nin + 1, nin);
    if (int rc = EnterInlineFunction(ctx, scope, nin, nout, true); rc != kOk) {
      // The copy goes again, so the built-in's values stand as they were.
      DropValues(ctx, nin, 1);
      return rc;
    }
    return kOk;
  }
  int32_t library = scope;
  bool markContinuation = true;
  bool sandboxed = false;
  if (IsTypedBlock(d->flags) && d->extra == kClassFunctionRef) {
    if (int rc = ReadFunctionRef(ctx, depth, name, &library, &sandboxed); rc != kOk) return rc;
    markContinuation = continuation;
  } else {
    if (int rc = ReadFunctionName(ctx, depth, name); rc != kOk) return rc;
  }
  if (int rc = PrepareCallFrom(ctx, name, library, nin, nout, false, false, true, sandboxed);
      rc != kOk) {
    return rc;
  }
  if (markContinuation) FrameAt(ctx, ctx->currentFrame)[kFrameContinuation] = 1;
  return kOk;
}

}  // namespace

int CallInlineFunctionArg(EngineContext* ctx, int32_t depth, int32_t nin, int32_t nout,
                          int32_t library) {
  if (PollAbort(ctx)) return kHalted;
  if (depth < nin || static_cast<int64_t>(depth + 1) * kDescriptorWords > ctx->descTop) {
    return kIllegal;
  }
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  if (!IsTypedBlock(d->flags) || d->extra != kClassInline) return kWrongType;
  if (int rc = CopyValuesToTop(ctx, depth, 1); rc != kOk) return rc;
  RollValues(ctx, nin + 1, nin);
  if (int rc = EnterInlineFunction(ctx, library, nin, nout, true); rc != kOk) {
    DropValues(ctx, nin, 1);
    return rc;
  }
  return kOk;
}

int PushFunctionRef(EngineContext* ctx, const char* name, int32_t length, int32_t library) {
  uint8_t* text = nullptr;
  if (int rc = PushFunctionRefBlock(ctx, length, library, &text); rc != kOk) return rc;
  if (length > 0) std::memcpy(text, name, static_cast<size_t>(length));
  return kOk;
}

int PushFunctionRefBlock(EngineContext* ctx, int32_t length, int32_t library, uint8_t** name) {
  if (length < 0 || length > UINT16_MAX) return kObjTooLarge;
  const bool sandboxed = IsCurrentFrameSandboxed(ctx);
  uint8_t* block = nullptr;
  if (int rc = PushByteBlock(ctx, kClassFunctionRef, length + (sandboxed ? 6 : 5), &block);
      rc != kOk) {
    return rc;
  }
  const auto n = static_cast<uint16_t>(length);
  // The base frame's scope (-1) and any other outside the table mean the
  // base library.
  const auto lib = static_cast<uint16_t>(library > 0 && library <= UINT16_MAX ? library : 0);
  std::memcpy(block, &n, 2);
  std::memcpy(block + 2, &lib, 2);
  block[4 + length] = 0;
  if (sandboxed) block[5 + length] = kFunctionRefSandboxed;
  *name = block + 4;
  return kOk;
}

bool IsSandboxedFunctionRef(const uint8_t* data, int32_t cells) {
  uint16_t n = 0;
  if (cells < 1) return false;
  std::memcpy(&n, data, 2);
  return int64_t{n} + 6 <= int64_t{cells} * 8 && data[n + 5] == kFunctionRefSandboxed;
}

void GetFunctionRefName(const uint8_t* data, const char** name, int32_t* length) {
  uint16_t n = 0;
  std::memcpy(&n, data, 2);
  if (name != nullptr) *name = reinterpret_cast<const char*>(data + 4);
  if (length != nullptr) *length = n;
}

int PushFunctionRefFromName(EngineContext* ctx, int32_t depth, int32_t library) {
  if (!IsCharArg(ctx, depth)) return kWrongType;
  char* text = nullptr;
  int32_t length = 0;
  if (int rc = GetNameStringArg(ctx, depth, &text, &length); rc != kOk) return rc;
  // The narrowed text stays in place while the reference is pushed above.
  if (int rc = PushFunctionRef(ctx, text, length, library); rc != kOk) return rc;
  RollValues(ctx, depth + 2, depth + 1);
  DropValues(ctx, depth, 1);
  return kOk;
}

int DealHandler(EngineContext* ctx, int32_t, int32_t nin, int32_t nout) {
  if (nout < 0) {
    if (nin == 0) return PushUndefinedValue(ctx);
    nout = 1;
  }
  if (nin != 1 && nin < nout) return kTooManyArgout;
  if (nin == 1) {
    if (nout == 0) {
      DropValues(ctx, 0, 1);
      return kOk;
    }
    for (int32_t i = 1; i < nout; ++i) {
      if (int rc = CopyValuesToTop(ctx, 0, 1); rc != kOk) {
        DropValues(ctx, 0, i - 1);
        return rc;
      }
    }
    return kOk;
  }
  DropValues(ctx, 0, nin - nout);
  ReverseTopValues(ctx, nout);
  return kOk;
}

int FevalHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout) {
  if (nin < 1) return kTooFewArgin;
  return CallStackedFunction(ctx, selector == 1, CurrentScope(ctx), nin, nout, true);
}

int Str2funHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  const int rc = PushFunctionRefFromName(ctx, 0, GetCurrentLibraryIndex(ctx));
  return rc == kWrongType ? kWrongTypeRetry : rc;
}

int Fun2strHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  if (!IsTypedBlock(d->flags)) return kWrongTypeRetry;
  if (d->extra == kClassInline) {
    const char* text = nullptr;
    int32_t length = 0;
    if (int rc = GetInlineFunctionParts(ctx, 0, nullptr, &text, &length, nullptr); rc != kOk) {
      return rc;
    }
    if (length == 0) return kWrongType;
    if (int rc = PushByteString(ctx, length, text); rc != kOk) return rc;
  } else if (d->extra == kClassFunctionRef) {
    const ValueDescriptor* ref = DescriptorAt(ctx, 0);
    const auto* data = reinterpret_cast<const uint8_t*>(DataAt(ctx, 0));
    const char* name = nullptr;
    int32_t length = 0;
    GetFunctionRefName(data, &name, &length);
    if (int64_t{length} + 4 > int64_t{ref->cells} * 8) return kWrongType;
    if (int rc = PushByteString(ctx, length, name); rc != kOk) return rc;
  } else {
    return kWrongTypeRetry;
  }
  DropValues(ctx, 1, 1);
  return kOk;
}

int ArgCountHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t) {
  const bool outputs = selector == 1;
  if (nin == 0) return PushFrameArgCount(ctx, outputs);
  if (nin != 1) return kTooManyArgin;
  return PushFunctionArgCount(ctx, GetCurrentLibraryIndex(ctx), outputs);
}

}  // namespace qel
