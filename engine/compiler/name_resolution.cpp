// Names, calls and function values in expressions.
#include "engine/compiler/name_resolution.h"

#include <cstring>

#include "engine/compiler/code_inspect.h"
#include "engine/compiler/expression_compiler.h"
#include "engine/compiler/expression_state.h"
#include "engine/compiler/jump_relays.h"
#include "engine/compiler/function_names.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/library_loading.h"
#include "engine/compiler/literals.h"
#include "engine/compiler/scanner.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/library_registry.h"

namespace qel {
namespace {

int32_t LibraryMaximum(uint8_t maximum) {
  return maximum >= kLibraryNoLimit ? INT32_MAX : static_cast<int32_t>(maximum);
}

// The user function `nameId` (of class `classId`, or any class) owned by
// `searched`, seen from `library`.
int32_t FindInLibrary(const EngineContext* ctx, int32_t nameId, int32_t classId, bool anyClass,
                      int32_t searched, int32_t library, int32_t* classSymbol) {
  for (int32_t i = 1; i < ctx->recordsUsed; ++i) {
    const FunctionRecord& r = *FunctionRecordAt(ctx, i);
    if (FunctionNameSymbol(r) != nameId) continue;
    const int32_t recordClass = FunctionClassSymbol(r);
    if (!anyClass && recordClass != classId && recordClass != nameId) continue;
    if (OwnerLibraryOf(r) != searched) continue;
    if (IsPrivateFunction(r) && searched != library && ctx->privateAccess == 0) continue;
    if (classSymbol != nullptr) *classSymbol = recordClass;
    return i;
  }
  return -1;
}

// The name at the position, copied NUL-terminated for the library lookups.
struct NameText {
  char text[kLocalNameBytes + 1];
};
NameText CopyName(const char* name, int32_t length) {
  NameText copy{};
  std::memcpy(copy.text, name, static_cast<size_t>(length));
  return copy;
}

bool FollowedByCall(const ExpressionCompiler& e, int32_t after) {
  return after < e.end && e.text[after] == '(' && !(after + 1 < e.end && e.text[after + 1] == ')');
}
// Past the name and an empty "()" after it.
int32_t PastEmptyCall(const ExpressionCompiler& e, int32_t after) {
  if (after + 1 < e.end && e.text[after] == '(' && e.text[after + 1] == ')') return after + 2;
  return after;
}

bool AnonymousFunctionPending(const ExpressionCompiler& e) {
  for (int32_t i = 0; i < e.top; ++i) {
    if (e.stack[i].kind == PendingKind::kAnonymousFunction) return true;
  }
  return false;
}

// A call emitted for a name used without arguments is final when nothing
// follows it and the stack is empty.
bool FinalBareName(const ExpressionCompiler& e, int32_t after) {
  return after >= e.end && e.Empty();
}

void MarkPending(EngineContext* ctx, int32_t record) {
  FunctionRecord& r = *FunctionRecordAt(ctx, record);
  if (FunctionCodeOffset(r) == 0) SetFunctionCodeOffset(r, kOffsetPending);
}

// variable -> name   (read, or used by reference when indexed or a field follows)
int CompileVariable(ExpressionCompiler& e, int32_t slot, int32_t length) {
  const int32_t after = e.pos + length;
  const char next = e.At(length);
  const char second = e.At(length + 1);
  const bool byReference = next == '(' || next == '{' ||
                           (next == '.' && (IsIdentifierStart(second) || second == '('));
  if (byReference) {
    if ((next == '{' || next == '.') && !e.Empty() && !e.target) {
      if (int rc = MarkCallForExpansion(e); rc != 0) return rc;
    }
    e.Push({.precedence = kPrecReference, .kind = PendingKind::kPendingDereference, .operand = 0,
            .mask = slot, .count = 0, .total = 0});
    if (e.target && e.top == 1) {
      e.Top().kind = PendingKind::kAssignTarget;
      e.targetInstruction = e.code->length;
      if (int rc = EmitWords(e.code, {kOpVarReferenceCreate, slot}); rc != 0) return rc;
    } else {
      if (int rc = EmitWords(e.code, {kOpVarReference, slot}); rc != 0) return rc;
    }
  } else {
    const bool alone = e.Empty() && (after >= e.end || next == ',' || next == ')' || next == ']');
    if (alone) e.targetInstruction = e.code->length;
    if (!e.Empty() && e.Top().kind == PendingKind::kCoreCall &&
        kCoreBuiltins[e.Top().operand].opcode == kOpIsdefined) {
      if (int rc = EmitWords(e.code, {kOpIsdefined, slot}); rc != 0) return rc;
      e.isdefinedGotVariable = true;
      NotifyCompilerEvent(e.ctx, 'c', 1, 1, "isdefined");
    } else {
      if (int rc = EmitWords(e.code, {kOpLoadVar, slot}); rc != 0) return rc;
    }
  }
  NotifyCompilerEvent(e.ctx, 'v', 0, 1, e.text + e.pos, length);
  e.pos = after;
  e.expectOperand = false;
  return kOk;
}

// A user function called by name: "f(" opens its call, a bare "f" or "f()"
// calls it at once.
int CompileUserFunctionName(ExpressionCompiler& e, int32_t record, int32_t length) {
  const int32_t after = e.pos + length;
  if (FollowedByCall(e, after)) {
    e.Push({.precedence = kPrecCall, .kind = PendingKind::kUserCall, .operand = record, .mask = 0,
            .count = 0, .total = 0});
    e.pos = after + 1;
    e.expectOperand = true;
    return kOk;
  }
  const int32_t past = PastEmptyCall(e, after);
  int32_t outputs = 1;
  if (FinalBareName(e, past)) {
    outputs = FinalOpenOutputs(e);
    e.produced = e.wanted >= 1 ? e.wanted : (e.valueWanted ? 1 : 0);
  }
  if (int rc = EmitWords(e.code, {kOpCallByFunctionId, record, 0, outputs}); rc != 0) return rc;
  NotifyCompilerEvent(e.ctx, 'c', 0, outputs, "???");
  e.pos = past;
  e.expectOperand = false;
  return kOk;
}

// A library function by name (also a hook or a class method). A name
// claimed by a hook (`hooked`) is passed to the hook's record as a text
// first argument, which the record's counts include. A hook whose record
// takes the name alone stands for a value: "(" after it indexes that value
// (or calls it, when it is a function), as after a variable.
int CompileLibraryName(ExpressionCompiler& e, const LibraryFunctionRecord* r, int32_t index,
                       int32_t length, bool hooked) {
  const int32_t leading = hooked ? 1 : 0;
  const bool valueHook = hooked && LibraryMaximum(r->narginMax) <= 1;
  if (hooked) {
    // A value read in an anonymous function's body is captured when the
    // function is made (ReduceAnonymousFunction).
    if (valueHook && length >= 1 && length <= kLocalNameBytes && InAnonymousBody(e) &&
        !e.RecordHooked({.nameAt = e.pos, .nameLength = length, .opcode = kFirstLibraryOpcode + index})) {
      return kTooManyNestedSubexpr;
    }
    if (int rc = EmitTextLiteral(e.code, e.text + e.pos, length); rc != 0) return rc;
  }
  const int32_t after = e.pos + length;
  if (FollowedByCall(e, after) && !valueHook) {
    const PendingKind kind = hooked || r->narginMax == kLibraryNamedArgs
                                 ? PendingKind::kLibraryCallNamed
                                 : PendingKind::kLibraryCall;
    e.Push({.precedence = kPrecCall, .kind = kind, .operand = index, .mask = 0, .count = leading,
            .total = 0});
    e.pos = after + 1;
    e.expectOperand = true;
    return kOk;
  }
  if (r->narginMin > leading) return RaiseCompileError(e.ctx, kIncorrectNargin, 0, e.text + e.pos);
  const int32_t past = PastEmptyCall(e, after);
  int32_t outputs = 1;
  if (FinalBareName(e, past)) {
    outputs = FinalRangeOutputs(e, r->nargoutMin, LibraryMaximum(r->nargoutMax));
    e.produced = ValuesOf(outputs);
  } else {
    e.produced = 1;
  }
  if (int rc = EmitWords(e.code, {kFirstLibraryOpcode + index, leading, outputs}); rc != 0) {
    return rc;
  }
  if (valueHook && !InAnonymousBody(e)) {
    e.hookedValueEnd = e.code->length;
    e.hookedNameAt = e.pos;
  }
  if (!hooked) NotifyCompilerEvent(e.ctx, 'c', 0, outputs, r->name);
  e.pos = past;
  e.expectOperand = false;
  return kOk;
}

// Emits a core built-in's opcode with the counts its specs carry.
int EmitCoreCall(ExpressionCompiler& e, const CoreBuiltinRecord& core, int32_t inputs,
                 int32_t outputs) {
  const bool rangeIn = IsRangeSpec(core.inputSpec);
  const bool rangeOut = IsRangeSpec(core.outputSpec);
  if (rangeIn && rangeOut) return EmitWords(e.code, {core.opcode, inputs, outputs});
  if (rangeIn) return EmitWords(e.code, {core.opcode, inputs});
  if (rangeOut) return EmitWords(e.code, {core.opcode, outputs});
  return EmitWords(e.code, {core.opcode});
}

// A core built-in by name.
int CompileCoreName(ExpressionCompiler& e, const CoreBuiltinRecord& core, int32_t length) {
  const int32_t after = e.pos + length;
  if (FollowedByCall(e, after)) {
    e.Push({.precedence = kPrecCall, .kind = PendingKind::kCoreCall,
            .operand = static_cast<int32_t>(&core - kCoreBuiltins.data()), .mask = 0, .count = 0,
            .total = 0});
    e.pos = after + 1;
    e.expectOperand = true;
    return kOk;
  }
  if (!SpecAccepts(core.inputSpec, 0)) {
    return RaiseCompileError(e.ctx, kIncorrectNargin, 0, core.name);
  }
  const int32_t past = PastEmptyCall(e, after);
  int32_t outputs = 1;
  if (FinalBareName(e, past)) {
    if (SpecAccepts(core.outputSpec, e.wanted)) {
      outputs = e.wanted;
    } else if (e.wanted == 0 && SpecAccepts(core.outputSpec, 1)) {
      outputs = 1;
    } else {
      return RaiseCompileError(e.ctx, kIncorrectNargout, e.wanted, core.name);
    }
    e.produced = outputs;
  } else {
    if (!SpecAccepts(core.outputSpec, 1) && !InAnonymousBody(e)) {
      return RaiseCompileError(e.ctx, kIncorrectNargout, 1, core.name);
    }
    e.produced = 1;
  }
  if (int rc = EmitCoreCall(e, core, 0, outputs); rc != 0) return rc;
  NotifyCompilerEvent(e.ctx, 'c', 0, outputs, core.name);
  e.pos = past;
  e.expectOperand = false;
  return kOk;
}

struct IndexKeyword {
  const char* word;
  int32_t opcode;
  int misplaced;
};
constexpr IndexKeyword kIndexKeywords[] = {
    {"beginning", kOpIndexBeginning, kMisplacedBeginning},
    {"end", kOpIndexEnd, kMisplacedEnd},
    {"matrixrow", kOpIndexMatrixRow, kMisplacedMatrixrow},
    {"matrixcol", kOpIndexMatrixCol, kMisplacedMatrixcol},
};

// indexKeyword -> 'beginning' | 'end' | 'matrixrow' | 'matrixcol'
int CompileIndexKeyword(ExpressionCompiler& e, const IndexKeyword& k, int32_t length) {
  int32_t at = e.top - 1;
  for (; at >= 0; --at) {
    const PendingKind kind = e.stack[at].kind;
    if (kind == PendingKind::kParenIndex || kind == PendingKind::kBraceIndex ||
        kind == PendingKind::kPendingDereference || kind == PendingKind::kAssignTarget) {
      break;
    }
  }
  if (at < 0) return k.misplaced;
  const PendingRecord& index = e.stack[at];
  const int32_t position = index.count + 1;
  if (k.opcode == kOpIndexMatrixRow && index.total != 1 && position != 1) return kWrongIndex;
  if (k.opcode == kOpIndexMatrixCol && index.total != 1 && position != 2) return kWrongIndex;
  // Values on the stack above the indexed object: the operands waiting in
  // the records above the index, and its subscripts closed so far (a bare
  // ':' pushes nothing).
  int32_t depth = 0;
  for (int32_t i = at + 1; i < e.top; ++i) {
    const PendingRecord& r = e.stack[i];
    if (r.kind == PendingKind::kColonRange) {
      depth += r.count + 1;
    } else if (r.kind != PendingKind::kShortCircuit) {
      depth += r.count;
    }
  }
  const uint32_t closedMask = index.count >= 32 ? 0xFFFFFFFFu : ((1u << index.count) - 1);
  depth += index.count - __builtin_popcount(static_cast<uint32_t>(index.mask) & closedMask);
  if (int rc = EmitWords(e.code, {k.opcode, depth, position, index.total}); rc != 0) return rc;
  e.pos += length;
  e.expectOperand = false;
  return kOk;
}

// The hook that claims the name, if any.
const LibraryFunctionRecord* FindGenericFunHook(ExpressionCompiler& e, const char* name,
                                                int32_t length, int32_t* index) {
  EngineContext* ctx = e.ctx;
  for (const LibraryFunctionRecord* r =
           FindLibraryFunctionRecord(ctx, kGenericFunHookName, nullptr, 0, index);
       r != nullptr; r = FindLibraryFunctionRecord(ctx, kGenericFunHookName, r, 0, index)) {
    if (r->function == nullptr) continue;
    const auto hook =
        reinterpret_cast<GenericFunHook>(reinterpret_cast<void (*)()>(r->function));
    if (hook(ctx, name, length, e.library, 0, 0, 0, RecordSelector(ctx, r)) == 0) return r;
  }
  return nullptr;
}


// Named argument: name '=' expr inside a call that accepts them.
int CompileNamedArgument(ExpressionCompiler& e, int32_t length) {
  int32_t symbol = 0;
  if (int rc = InternCodeSymbol(e.code, e.text + e.pos, length, kLocalNameBytes, &symbol); rc != 0) {
    return rc;
  }
  if (int rc = EmitWords(e.code, {kOpPushNamedArgKey, symbol}); rc != 0) return rc;
  ++e.Top().count;
  // A core built-in's counts are those of its positional arguments.
  if (e.Top().kind == PendingKind::kCoreCall) ++e.Top().total;
  // A list with named entries is made in one piece (see Comma).
  if (e.Top().kind == PendingKind::kBraceRow) e.Top().mask = 1;
  e.pos += length + 1;
  return kOk;
}

// The function name a call record stands for, for expanded calls.
int CallRecordName(ExpressionCompiler& e, const PendingRecord& r, const char** text,
                   int32_t* length, char* buffer) {
  switch (r.kind) {
    case PendingKind::kUserCall:
      return GetFunctionNameText(e.ctx, r.operand, text, length);
    case PendingKind::kCoreCall:
      GetOpcodeName(e.ctx, kCoreBuiltins[r.operand].opcode, false,
                    std::span<char, kOpcodeNameSize>(buffer, kOpcodeNameSize));
      break;
    default:
      GetOpcodeName(e.ctx, kFirstLibraryOpcode + r.operand, false,
                    std::span<char, kOpcodeNameSize>(buffer, kOpcodeNameSize));
      break;
  }
  int32_t n = 0;
  while (n < kOpcodeNameSize && buffer[n] != '\0') ++n;
  *text = buffer;
  *length = n;
  return kOk;
}

}  // namespace

int32_t FindUserFunction(const EngineContext* ctx, const char* name, int32_t maxLength,
                         const char* className, int32_t maxClassLength, int32_t library,
                         bool useList, int32_t* classSymbol) {
  int32_t n = 0;
  while (n < maxLength && IsIdentifierChar(name[n])) ++n;
  const int32_t nameId = FindSymbol(ctx, name, n);
  if (nameId == 0) return -1;
  int32_t classId = 0;
  const bool anyClass = maxClassLength < 0;
  if (className != nullptr && !anyClass) {
    int32_t m = 0;
    while (m < maxClassLength && IsIdentifierChar(className[m])) ++m;
    classId = FindSymbol(ctx, className, m);
    if (classId == 0) return -1;
  }
  int32_t found = FindInLibrary(ctx, nameId, classId, anyClass, library, library, classSymbol);
  if (found >= 0 || !useList) return found;
  int32_t capacity = 0;
  const int16_t* entries = LibraryUseEntries(ctx, library, &capacity);
  for (int32_t i = capacity - 1; i >= 0; --i) {
    const int32_t used = entries[i];
    if (used < 0 || used == library) continue;
    found = FindInLibrary(ctx, nameId, classId, anyClass, used, library, classSymbol);
    if (found >= 0) return found;
  }
  return -1;
}

int32_t FindAnonymousParameter(const ExpressionCompiler& e, const char* name, int32_t length,
                               bool allLevels) {
  bool skip = !allLevels;
  for (int32_t i = e.top - 1; i >= 0; --i) {
    const PendingRecord& r = e.stack[i];
    if (r.kind != PendingKind::kAnonymousFunction) continue;
    if (skip) {
      skip = false;
      continue;
    }
    int32_t p = r.operand;
    while (p < e.end && e.text[p] != ')') {
      const int32_t start = p;
      while (p < e.end && e.text[p] != ',' && e.text[p] != ')') ++p;
      if (p - start == length && std::memcmp(e.text + start, name, static_cast<size_t>(length)) == 0) {
        return -2;
      }
      if (p < e.end && e.text[p] == ',') ++p;
    }
  }
  return -1;
}

int MarkCallForExpansion(ExpressionCompiler& e) {
  if (e.Empty()) return kOk;
  // A field read after an index of a variable, f(s(k).name), finds its call
  // below the index and the variable's pending dereference.
  int32_t at = e.top - 1;
  while (at > 0 && (e.stack[at].kind == PendingKind::kParenIndex ||
                    e.stack[at].kind == PendingKind::kPendingDereference)) {
    --at;
  }
  PendingRecord& r = e.stack[at];
  // A user function known here is still called by its record.
  if (r.kind == PendingKind::kUserCall && r.operand > 0) {
    r.kind = PendingKind::kUserCallExpanded;
    return kOk;
  }
  if (r.kind != PendingKind::kCoreCall && r.kind != PendingKind::kLibraryCall &&
      r.kind != PendingKind::kLibraryCallNamed && r.kind != PendingKind::kUserCall) {
    return kOk;
  }
  char buffer[kOpcodeNameSize] = {};
  const char* text = nullptr;
  int32_t length = 0;
  if (int rc = CallRecordName(e, r, &text, &length, buffer); rc != 0) return rc;
  int32_t symbol = 0;
  if (int rc = InternCodeSymbol(e.code, text, length, kLocalNameBytes, &symbol); rc != 0) return rc;
  r.kind = PendingKind::kExpandedCall;
  r.operand = symbol;
  r.mask = r.count == 0 ? 1 : 0;
  return kOk;
}

// name -> variable | parameter | hooked | userFunction | indexKeyword
//       | libraryFunction | coreBuiltin | classMethod | unknown
int CompileName(ExpressionCompiler& e) {
  EngineContext* ctx = e.ctx;
  const char* name = e.text + e.pos;
  const int32_t length = IdentifierLength(e.text, e.end, e.pos);
  if (length > kLocalNameBytes) return kNameTooLong;
  const int32_t after = e.pos + length;

  if (after + 1 < e.end && e.text[after] == '=' && e.text[after + 1] != '=' && !e.Empty()) {
    const PendingRecord& top = e.Top();
    const bool coreNamed = top.kind == PendingKind::kCoreCall &&
                           AcceptsNamedArgs(kCoreBuiltins[top.operand].inputSpec);
    if (top.kind == PendingKind::kUserCall || top.kind == PendingKind::kUserCallExpanded ||
        top.kind == PendingKind::kLibraryCallNamed || top.kind == PendingKind::kExpandedCall ||
        top.kind == PendingKind::kBraceRow || coreNamed) {
      return CompileNamedArgument(e, length);
    }
    if (top.kind == PendingKind::kLibraryCall || top.kind == PendingKind::kCoreCall) {
      return kNamedArg;
    }
  }

  const int32_t slot = FindVariableSlot(e.names, name, e.end - e.pos, nullptr);
  if (slot >= 0) return CompileVariable(e, slot, length);
  if (FindAnonymousParameter(e, name, length, true) == -2) return CompileVariable(e, -2, length);

  int32_t hookIndex = 0;
  if (const LibraryFunctionRecord* hook = FindGenericFunHook(e, name, length, &hookIndex)) {
    return CompileLibraryName(e, hook, hookIndex, length, true);
  }

  int32_t user = FindUserFunction(ctx, name, length, nullptr, 0, e.library, true);
  if (user >= 0) {
    MarkPending(ctx, user);
    return CompileUserFunctionName(e, user, length);
  }

  for (const IndexKeyword& k : kIndexKeywords) {
    int32_t p = e.pos;
    if (static_cast<int32_t>(std::strlen(k.word)) == length &&
        MatchKeyword(e.text, e.end, &p, k.word)) {
      return CompileIndexKeyword(e, k, length);
    }
  }

  const NameText copy = CopyName(name, length);
  const LibraryFunctionRecord* method = nullptr;
  int32_t methodIndex = 0;
  int32_t index = 0;
  for (const LibraryFunctionRecord* r = FindLibraryFunctionRecord(ctx, copy.text, nullptr, 0, &index);
       r != nullptr; r = FindLibraryFunctionRecord(ctx, copy.text, r, 0, &index)) {
    if (r->classKey <= 0) return CompileLibraryName(e, r, index, length, false);
    method = r;
    methodIndex = index;
  }

  if (const CoreBuiltinRecord* core = FindCoreRecordByName(name, length)) {
    return CompileCoreName(e, *core, length);
  }
  if (method != nullptr) return CompileLibraryName(e, method, methodIndex, length, false);

  // Unknown: inside an anonymous function's body it is resolved when the
  // function is made at run time, so any call does here.
  if (AnonymousFunctionPending(e)) return CompileUserFunctionName(e, 0, length);
  if (!e.declareUnknown) {
    user = FindUserFunction(ctx, name, length, nullptr, -1, e.library, true);
    if (user < 0) return RaiseCompileError(ctx, kUnknownFun, length, name);
    MarkPending(ctx, user);
    return CompileUserFunctionName(e, user, length);
  }
  if (int rc = DeclareCodeFunction(e.code, name, length, &user); rc != 0) return rc;
  MarkPending(ctx, user);
  return CompileUserFunctionName(e, user, length);
}

// call -> name '(' [argument {',' argument}] ')'
int CloseCall(ExpressionCompiler& e) {
  EngineContext* ctx = e.ctx;
  PendingRecord r = e.Top();
  const int32_t count = r.count + 1;
  const bool final = e.FinalClose();
  int rc = kOk;
  switch (r.kind) {
    case PendingKind::kCoreCall: {
      const CoreBuiltinRecord& core = kCoreBuiltins[r.operand];
      if (core.opcode == kOpAssert && ctx->discardAssertions != 0 && e.top == 1 &&
          e.pos + 1 >= e.end) {
        // A statement that only asserts is dropped entirely.
        TruncateCode(e.code, e.start);
        e.top = 0;
        e.produced = 0;
        e.targetInstruction = -1;
        ++e.pos;
        e.expectOperand = false;
        return kOk;
      }
      if (core.opcode == kOpIsdefined) {
        if (!e.isdefinedGotVariable) return kBadIsDefArg;
        e.Pop();
        e.produced = 1;
        ++e.pos;
        e.expectOperand = false;
        return kOk;
      }
      const int32_t outputs =
          final ? FinalRangeOutputs(e, SpecMinimum(core.outputSpec), SpecMaximum(core.outputSpec))
                : 1;
      if (!SpecAccepts(core.inputSpec, count - 2 * r.total)) {
        return RaiseCompileError(ctx, kIncorrectNargin, count - 2 * r.total, core.name);
      }
      if (!SpecAccepts(core.outputSpec, ValuesOf(outputs)) && !InAnonymousBody(e)) {
        return RaiseCompileError(ctx, kIncorrectNargout, outputs, core.name);
      }
      if (rc = EmitCoreCall(e, core, count, outputs); rc != 0) return rc;
      e.produced = final ? ValuesOf(outputs) : 1;
      NotifyCompilerEvent(ctx, 'c', count, outputs, core.name);
      break;
    }
    case PendingKind::kLibraryCall:
    case PendingKind::kLibraryCallNamed: {
      const LibraryFunctionRecord* lib = GetLibraryRecordByIndex(ctx, r.operand);
      if (lib == nullptr) return kUndefFun;
      const int32_t outputs =
          final ? FinalRangeOutputs(e, lib->nargoutMin, LibraryMaximum(lib->nargoutMax)) : 1;
      const bool inputsFit = count >= lib->narginMin && count <= LibraryMaximum(lib->narginMax);
      const int32_t values = ValuesOf(outputs);
      const bool outputsFit = (outputs < 0 || values >= lib->nargoutMin) &&
                              values <= LibraryMaximum(lib->nargoutMax);
      if (inputsFit && (outputsFit || InAnonymousBody(e))) {
        rc = EmitWords(e.code, {kFirstLibraryOpcode + r.operand, count, outputs});
      } else {
        int32_t nameLength = 0;
        while (nameLength < kLibraryNameSize && lib->name[nameLength] != '\0') ++nameLength;
        int32_t user = -1;
        if (!e.declareUnknown) {
          user = FindUserFunction(ctx, lib->name, nameLength, nullptr, -1, e.library, true);
          if (user < 0) {
            return inputsFit ? RaiseCompileError(ctx, kIncorrectNargout, outputs, lib->name)
                             : RaiseCompileError(ctx, kIncorrectNargin, count, lib->name);
          }
        } else if (rc = DeclareCodeFunction(e.code, lib->name, nameLength, &user); rc != 0) {
          return rc;
        }
        MarkPending(ctx, user);
        rc = EmitWords(e.code, {kOpCallByFunctionId, user, count, outputs});
      }
      if (rc != 0) return rc;
      e.produced = final ? values : 1;
      NotifyCompilerEvent(ctx, 'c', count, outputs, lib->name);
      break;
    }
    case PendingKind::kUserCall:
    case PendingKind::kUserCallExpanded:
    case PendingKind::kExpandedCall: {
      const int32_t outputs = final ? FinalOpenOutputs(e) : 1;
      if (r.kind == PendingKind::kUserCall) {
        rc = EmitWords(e.code, {kOpCallByFunctionId, r.operand, count, outputs});
      } else if (r.kind == PendingKind::kUserCallExpanded) {
        rc = EmitWords(e.code, {kOpCallByIdExpanded, r.operand, count, outputs});
      } else {
        const char* text = nullptr;
        int32_t length = 0;
        if (rc = GetSymbolText(ctx, r.operand, &text, &length); rc != 0) return rc;
        // feval's function is the first value, which the call takes as it
        // stands (the empty mark says so); when a spread argument may give
        // the function, feval itself is called by name, spreading them all.
        if (length == 5 && std::memcmp(text, "feval", 5) == 0 && r.mask == 0) {
          rc = EmitWords(e.code, {kOpPushEmpty});
        } else {
          rc = EmitTextLiteral(e.code, text, length);
        }
        if (rc == 0) rc = EmitWords(e.code, {kOpCallExpanded, count + 1, outputs});
      }
      if (rc != 0) return rc;
      e.produced = final ? (e.wanted >= 1 ? e.wanted : (e.valueWanted ? 1 : 0)) : 1;
      break;
    }
    default:
      return kUnexpectedRightPar;
  }
  e.Pop();
  ++e.pos;
  e.expectOperand = false;
  return kOk;
}

// functionValue -> '@' name | '@(' parameters ')' expr | inlineData
int CompileFunctionValue(ExpressionCompiler& e) {
  if (e.pos + 1 >= e.end) return kBadFunRef;
  const char c = e.At(1);
  if (c == '/') return CompileInlineData(e);
  if (IsIdentifierStart(c)) {
    const int32_t n = IdentifierLength(e.text, e.end, e.pos + 1);
    if (int rc = EmitTextLiteral(e.code, e.text + e.pos + 1, n); rc != 0) return rc;
    if (int rc = EmitWords(e.code, {kOpMakeFunctionRef, e.library}); rc != 0) return rc;
    e.pos += 1 + n;
    e.expectOperand = false;
    return kOk;
  }
  if (c != '(') return RaiseCompileError(e.ctx, kBadFunRef, static_cast<unsigned char>(c));
  int32_t close = e.pos + 2;
  while (close < e.end && e.text[close] != ')') ++close;
  if (close >= e.end) return kBadAnonFun;
  e.Push({.precedence = kPrecAnonymous, .kind = PendingKind::kAnonymousFunction,
          .operand = e.pos + 2, .mask = e.code->length, .count = 0, .total = e.hookedReads});
  e.pos = close + 1;
  e.expectOperand = true;
  return kOk;
}

// The body compiled so far only shows which variables it captures; it is
// replaced by a call of inline with the body's text, the parameter names,
// a structure of the captured variables and the forwarding flag.
int ReduceAnonymousFunction(ExpressionCompiler& e, bool firstOfReduction) {
  const PendingRecord r = e.Top();
  CodeBuffer* code = e.code;
  const int32_t bodyStart = r.mask;
  const int32_t bodyEnd = code->length;
  int32_t paramsEnd = r.operand;
  while (paramsEnd < e.end && e.text[paramsEnd] != ')') ++paramsEnd;

  if (int rc = EmitTextLiteral(code, e.text + paramsEnd + 1, e.pos - paramsEnd - 1); rc != 0) {
    return rc;
  }
  int32_t arguments = 1;
  for (int32_t p = r.operand; p < paramsEnd;) {
    const int32_t start = p;
    while (p < paramsEnd && e.text[p] != ',') ++p;
    if (int rc = EmitTextLiteral(code, e.text + start, p - start); rc != 0) return rc;
    ++arguments;
    if (p < paramsEnd) ++p;
  }
  // "@()" has no parameter: one empty name says so, where no name at all
  // would let inline guess one.
  if (arguments == 1) {
    if (int rc = EmitTextLiteral(code, e.text + paramsEnd, 0); rc != 0) return rc;
    ++arguments;
  }

  // Slots read by the body, once each in order of first appearance, kept in
  // the free part of the operator stack.
  int32_t* slots = reinterpret_cast<int32_t*>(e.stack + e.top);
  const int32_t room = (e.capacity - e.top) * kPendingRecordWords;
  int32_t slotCount = 0;
  for (int32_t p = bodyStart; p < bodyEnd; p += GetInstructionLength(code->words + p)) {
    const int32_t opcode = code->words[p];
    if (opcode != kOpLoadVar && opcode != kOpVarReference) continue;
    const int32_t slot = code->words[p + 1];
    if (slot < 0) continue;
    bool seen = false;
    for (int32_t i = 0; i < slotCount && !seen; ++i) seen = slots[i] == slot;
    if (seen) continue;
    if (slotCount >= room) return kTooManyNestedSubexpr;
    slots[slotCount++] = slot;
  }
  int32_t captured = 0;
  for (int32_t i = 0; i < slotCount; ++i) {
    const int32_t slot = slots[i];
    if (e.names == nullptr || e.names->names == nullptr || slot >= e.names->count) continue;
    const char* name = LocalNameAt(*e.names, slot);
    const int32_t length = LocalNameLength(*e.names, slot);
    if (FindAnonymousParameter(e, name, length, true) == -2) continue;
    if (int rc = EmitTextLiteral(code, name, length); rc != 0) return rc;
    if (int rc = EmitWords(code, {kOpLoadVar, slot}); rc != 0) return rc;
    ++captured;
  }
  // Values read through a hook that stands for a value (an application's
  // variable) are captured under their names as well: the body is compiled
  // again when the function is made, where no hook claims them. The body's
  // reads were recorded as it was compiled; each name is captured once,
  // and the distinct reads move down over the others.
  const int32_t firstRead = r.total;
  int32_t distinct = firstRead;
  for (int32_t k = firstRead; k < e.hookedReads; ++k) {
    const HookedRead read = e.Hooked(k);
    const char* name = e.text + read.nameAt;
    bool seen = false;
    for (int32_t i = firstRead; i < distinct && !seen; ++i) {
      const HookedRead& other = e.Hooked(i);
      seen = other.nameLength == read.nameLength &&
             std::memcmp(e.text + other.nameAt, name, static_cast<size_t>(read.nameLength)) == 0;
    }
    if (seen) continue;
    e.Hooked(distinct++) = read;
    if (int rc = EmitTextLiteral(code, name, read.nameLength); rc != 0) return rc;
    if (int rc = EmitTextLiteral(code, name, read.nameLength); rc != 0) return rc;
    if (int rc = EmitWords(code, {read.opcode, 1, 1}); rc != 0) return rc;
    ++captured;
  }
  if (captured > 0) {
    if (int rc = EmitWords(code, {kOpStruct, 2 * captured}); rc != 0) return rc;
    ++arguments;
  }
  const int32_t last = LastInstructionPosition(code->words, bodyStart, bodyEnd);
  if (firstOfReduction && last >= 0 && YieldsOtherThanOneValue(code->words[last])) {
    // A body that is one call forwards all of its results.
    if (int rc = EmitWords(code, {kOpTrue, 0}); rc != 0) return rc;
    NotifyCompilerEvent(e.ctx, '0', 0, 1, nullptr, 0);
    ++arguments;
  }
  if (int rc = EmitWords(code, {kOpInline, arguments}); rc != 0) return rc;
  const int32_t made = code->length - bodyEnd;
  std::memmove(code->words + bodyStart, code->words + bodyEnd,
               static_cast<size_t>(made) * sizeof(int16_t));
  code->length = bodyStart + made;
  e.Pop();
  // The captured reads lie in the body of a function around this one,
  // which captures them in turn.
  e.DropHookedFrom(InAnonymousBody(e) ? distinct : firstRead);
  return kOk;
}

}  // namespace qel
