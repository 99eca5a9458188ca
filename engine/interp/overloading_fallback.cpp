// The overloading fallback: the method or conversion that takes a failing
// instruction's place, and the call that enters it.
#include "engine/interp/overloading_fallback.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "engine/compiler/code_inspect.h"
#include "engine/compiler/entered_code.h"
#include "engine/compiler/function_calls.h"
#include "engine/compiler/function_lookup.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/calls.h"
#include "engine/interp/errors.h"
#include "engine/interp/indexing_instructions.h"
#include "engine/interp/loop_steps.h"
#include "engine/interp/objects.h"
#include "engine/interp/opcode_table.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/arg_check.h"
#include "engine/value/call_frames.h"
#include "engine/value/debugger.h"
#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/text_util.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"

namespace qel {
namespace {

enum class FallbackKind { kNone, kDisplay, kSubsref, kSubsasgn, kIndexEnd, kPlain };

struct Fallback {
  FallbackKind kind = FallbackKind::kNone;
  char method[kOpcodeNameSize + 1] = {};
  int32_t nin = 0;
  int32_t nout = 0;
  int32_t accessedDepth = -1;  // for instructions whose own operands are not the method's
};

Fallback DescribeFallback(EngineContext* ctx, const int16_t* op) {
  Fallback f;
  auto name = [&](const char* text) { std::strncpy(f.method, text, kOpcodeNameSize); };
  const int32_t opcode = static_cast<uint16_t>(op[0]);
  switch (opcode) {
    case kOpDisplayVar:
    case kOpDisplayStoreVar:
    case kOpDisplayTop:
      f.kind = FallbackKind::kDisplay;
      name("disp");
      f.nin = 1;
      return f;
    case kOpGetField:
    case kOpGetFieldDynamic:
    case kOpIndexBrace: {
      const int16_t* nextOp = op + GetInstructionLength(op);
      const bool assignment = nextOp[0] == kOpIndexAssign;
      f.kind = assignment ? FallbackKind::kSubsasgn : FallbackKind::kSubsref;
      name(assignment ? "subsasgn" : "subsref");
      f.nin = assignment ? 3 : 2;
      f.nout = 1;
      f.accessedDepth = opcode == kOpGetField ? 0
                        : opcode == kOpGetFieldDynamic ? 1
                                                       : CountStackSubscripts(op[1], op[2]);
      return f;
    }
    case kOpIndexField: {
      // Only a library class's value: the element and field of any other
      // value fail as they are.
      const int32_t accessed = CountStackSubscripts(op[1], op[2]);
      if (accessed >= AvailableValues(ctx) || !IsLibraryClassOperand(ctx, accessed)) break;
      const bool assignment = op[GetInstructionLength(op)] == kOpIndexAssign;
      f.kind = assignment ? FallbackKind::kSubsasgn : FallbackKind::kSubsref;
      name(assignment ? "subsasgn" : "subsref");
      f.nin = assignment ? 3 : 2;
      f.nout = 1;
      f.accessedDepth = accessed;
      return f;
    }
    case kOpIndexOrCall:
    case kOpIndexOrCallReference:
      f.kind = FallbackKind::kSubsref;
      name("subsref");
      f.nin = 2;
      f.nout = op[3];
      f.accessedDepth = CountStackSubscripts(op[1], op[2]);
      return f;
    case kOpIndexAssignSubscripts:
      f.kind = FallbackKind::kSubsasgn;
      name("subsasgn");
      f.nin = 3;
      f.nout = 1;
      f.accessedDepth = CountStackSubscripts(op[1], op[2]);
      return f;
    case kOpIndexBeginning:
    case kOpIndexEnd:
    case kOpIndexMatrixRow:
    case kOpIndexMatrixCol: {
      constexpr const char* kNames[] = {"beginning", "end", "matrixrow", "matrixcol"};
      f.kind = FallbackKind::kIndexEnd;
      name(kNames[opcode - kOpIndexBeginning]);
      f.nin = 3;
      f.nout = 1;
      f.accessedDepth = op[1];
      return f;
    }
    default:
      break;
  }
  int32_t inputs = 0;
  int32_t outputs = 0;
  if (GetInstructionStackEffect(op, &inputs, &outputs) != kOk) return f;
  f.kind = FallbackKind::kPlain;
  f.nin = inputs;
  f.nout = outputs;
  GetOpcodeName(ctx, opcode, false, std::span<char, kOpcodeNameSize>(f.method, kOpcodeNameSize));
  return f;
}

// The library record implementing `method` for library class `classId`
// with these counts, or null; *globalIndex receives its global record index.
const LibraryFunctionRecord* FindClassMethod(EngineContext* ctx, int32_t classId,
                                             const char* method, int32_t nin, int32_t nout,
                                             int32_t* table, int32_t* globalIndex) {
  int32_t first = 0;  // global index of the table's first record
  for (int32_t t = 0; t < ctx->libraryCount; first += ctx->libraryList[t].count, ++t) {
    const LibraryTableEntry& entry = ctx->libraryList[t];
    for (int32_t i = 0; i < entry.count; ++i) {
      const LibraryFunctionRecord* r = entry.records + i;
      if (r->function == nullptr || LibraryClassId(t, r->classKey) != classId) continue;
      if (nin < r->narginMin || (r->narginMax < kLibraryNoLimit && nin > r->narginMax)) continue;
      if (nout < 0 ? r->nargoutMin > 1 : nout < r->nargoutMin) continue;
      if (nout >= 0 && r->nargoutMax < kLibraryNoLimit && nout > r->nargoutMax) continue;
      if (std::strncmp(r->name, method, kLibraryNameSize) != 0) continue;
      *table = t;
      *globalIndex = first + i;
      return r;
    }
  }
  return nullptr;
}

// The class of the object the failing instruction works on (the accessed
// value, or among the operands the first object unless a later one's class
// takes precedence over it), or 0 for none; *depth receives its depth.
int32_t ObjectOperandClass(EngineContext* ctx, const Fallback& f, bool kept, int32_t* depth) {
  *depth = f.accessedDepth;
  if (kept) {
    const int32_t objectClass = GetOperandObjectClass(ctx, f.accessedDepth);
    return IsObjectClassId(objectClass) ? objectClass : 0;
  }
  int32_t dominant = 0;
  for (int32_t at = f.nin - 1; at >= 0; --at) {
    if (!IsObjectArg(ctx, at)) continue;
    const int32_t objectClass = DescriptorAt(ctx, at)->extra;
    if (dominant == 0 || ClassTakesPrecedence(ctx, objectClass, dominant)) {
      dominant = objectClass;
      *depth = at;
    }
  }
  return dominant;
}

// A method whose arguments are built from the instruction's operands
// (subsref, subsasgn) gets them built from copies, and runs in a snippet
// whose frame holds the operands below them: the frame takes them when it
// is left, once the method has returned. Until then nothing is taken from
// the stack, so that an entry that finds no room leaves the instruction's
// operands as they were, for it to run again once the block has grown.
// The operands the instruction `op` works on (the subscripts, the accessed
// value, and for an assignment the value assigned).
int32_t MethodOperands(const Fallback& f) {
  return f.accessedDepth + (f.kind == FallbackKind::kSubsasgn ? 2 : 1);
}

// Copies the operands and builds the method's arguments from the copies.
int BuildMethodArgsOnCopies(EngineContext* ctx, const Fallback& f, const int16_t* op) {
  if (int rc = CopyValuesToTop(ctx, 0, MethodOperands(f)); rc != kOk) return rc;
  return f.kind == FallbackKind::kSubsasgn ? BuildSubsasgnArgs(ctx, op) : BuildSubsrefArgs(ctx, op);
}

// Enters the code that finishes an assignment through a subsasgn method
// whose call is `call` (callByFunctionId or a library call, 4 or 3 words),
// with the operands and, above them, the reference, the object, the subs
// structure and the value: the call, the reference back on top of its
// result, and for an indexed assignment the store itself; leaving the
// frame takes the operands. For the field and brace forms the store is the
// indexAssign that follows the failing instruction.
int EnterSubsasgnSnippet(EngineContext* ctx, const Fallback& f, const int16_t* op,
                         const int16_t* call, int32_t callWords) {
  int16_t words[8] = {};
  int32_t n = 0;
  for (; n < callWords; ++n) words[n] = call[n];
  words[n++] = kOpRollValues;
  words[n++] = 2;
  words[n++] = 1;
  const bool stores = static_cast<uint16_t>(op[0]) == kOpIndexAssignSubscripts;
  if (stores) words[n++] = kOpIndexAssign;
  return EnterBytecodeSnippet(ctx, words, n, MethodOperands(f) + 4, stores ? 0 : 2, 0,
                              RunningLibraryScope(ctx), true);
}

// Enters the code that calls a subsref method by its record, with the
// operands and, above them, the object and the subs structure: leaving the
// frame keeps the result and takes the operands.
int EnterSubsrefSnippet(EngineContext* ctx, const Fallback& f, int32_t record) {
  const int16_t call[4] = {static_cast<int16_t>(kOpCallByFunctionId), static_cast<int16_t>(record),
                           2, 1};
  return EnterBytecodeSnippet(ctx, call, 4, MethodOperands(f) + 2, 1, 0, RunningLibraryScope(ctx),
                              true);
}

// Calls an object's method (of its class, or inherited from a parent part's
// class) for a failing instruction: the method runs next. Without one, a
// display shows the value generically and anything else fails with
// kUndefFun naming Class::method.
int CallObjectMethod(EngineContext* ctx, const int16_t* op, const Fallback& f, int32_t objectClass,
                     int32_t objectDepth, const int16_t** pc) {
  // Code that passed the safe-expression check never runs user code.
  if (ctx->currentFrame >= 0 &&
      FrameAt(ctx, ctx->currentFrame)[kFrameSandboxed] == kSafeExpressionMark) {
    return kBadArg;
  }
  const int16_t* after = op + GetInstructionLength(op);
  int32_t record = -1;
  int32_t methodClass = objectClass;
  int32_t foundClass = 0;
  Cell* data = nullptr;
  int32_t cells = 0;
  if (GetObjectOperand(ctx, objectDepth, &foundClass, &data, &cells)) {
    if (int rc = FindObjectMethod(ctx, f.method, objectClass, data, cells, RunningLibraryScope(ctx),
                                  &record, &methodClass);
        rc != kOk) {
      return rc;
    }
  }
  // A result's display writes its header here, the value's own display
  // having left it out (DisplayNamedResult): with a method, once the
  // method's frame is entered, as an entry that stops for growth runs the
  // display again. The name is the caller's, read before.
  char resultName[kSlotNameBytes] = {};
  if (f.kind == FallbackKind::kDisplay) {
    if (const char* name = GetFrameVariableNamePtr(ctx, op[1]); name != nullptr) {
      std::memcpy(resultName, name, kSlotNameBytes);
    }
  }
  if (record < 0) {
    if (f.kind == FallbackKind::kDisplay || static_cast<uint16_t>(op[0]) == kOpDisp) {
      if (f.kind == FallbackKind::kDisplay) {
        if (int rc = ctx->services->writeResultHeader(ctx, resultName); rc != kOk) return rc;
      }
      if (int rc = ctx->services->displayValue(ctx, 1, true); rc != kOk) return rc;
      *pc = after;
      return kFallbackContinue;
    }
    char name[kErrorContextNameSize] = {};
    int32_t position = 0;
    const char* className = nullptr;
    int32_t length = 0;
    if (GetSymbolText(ctx, objectClass, &className, &length) == kOk) {
      AppendChars(name, &position, className, std::min(length, 28), sizeof name);
    }
    AppendText(name, &position, "::", sizeof name);
    AppendText(name, &position, f.method, sizeof name);
    SetErrorContextName(ctx, name, position);
    return kUndefFun;
  }
  const int32_t segment = ctx->codeSegment;
  SetCodePointer(ctx, after);
  int rc = kOk;
  if (f.kind == FallbackKind::kSubsasgn || f.kind == FallbackKind::kSubsref) {
    // The call names the method by its record, which fits a code word as
    // every compiled call's does.
    rc = record > INT16_MAX ? kTooManyUserFun : BuildMethodArgsOnCopies(ctx, f, op);
    const int16_t call[4] = {static_cast<int16_t>(kOpCallByFunctionId),
                             static_cast<int16_t>(record), 3, 1};
    if (rc == kOk) {
      rc = f.kind == FallbackKind::kSubsasgn ? EnterSubsasgnSnippet(ctx, f, op, call, 4)
                                             : EnterSubsrefSnippet(ctx, f, record);
    }
  } else {
    // The index's end: the method's arguments are pushed above the
    // operands, which it leaves.
    if (f.kind == FallbackKind::kIndexEnd) rc = BuildIndexEndArgs(ctx, op);
    const bool kept = f.kind == FallbackKind::kIndexEnd;
    if (rc == kOk) {
      rc = PrepareUserFunctionCall(ctx, record, f.nin, kept ? 1 : f.nout, methodClass, true);
    }
  }
  if (rc != kOk) {
    // A failed call clears the segment; the failure is reported from here.
    ctx->codeSegment = segment;
    SetCodePointer(ctx, after);
    return rc;
  }
  if (f.kind == FallbackKind::kDisplay) {
    // The method's frame holds the value now: a header that cannot be
    // written is lost alone, as the method's own output meets the same
    // descriptor and reports its failure.
    (void)ctx->services->writeResultHeader(ctx, resultName);
  }
  *pc = GetCodePointer(ctx);
  return kFallbackContinue;
}

}  // namespace

int TryOverloading(EngineContext* ctx, int r, const int16_t* op, const int16_t** pc) {
  const Fallback f = DescribeFallback(ctx, op);
  if (f.kind == FallbackKind::kNone) return r;
  const bool kept = f.kind == FallbackKind::kSubsref || f.kind == FallbackKind::kSubsasgn ||
                    f.kind == FallbackKind::kIndexEnd;
  const int32_t available = AvailableValues(ctx);
  if (kept ? f.accessedDepth < 0 || f.accessedDepth >= available : f.nin > available) return r;

  // An object of a class written in QEL: its method, a user function.
  int32_t objectDepth = -1;
  if (const int32_t objectClass = ObjectOperandClass(ctx, f, kept, &objectDepth); objectClass != 0) {
    return CallObjectMethod(ctx, op, f, objectClass, objectDepth, pc);
  }

  // The value class: the accessed value's, or the deepest typed operand's.
  int32_t valueClass = 0;
  if (kept) {
    valueClass = GetOperandBlockClass(ctx, f.accessedDepth);
  } else {
    for (int32_t depth = f.nin - 1; depth >= 0 && valueClass == 0; --depth) {
      const ValueDescriptor* d = DescriptorAt(ctx, depth);
      if (IsTypedBlock(d->flags)) valueClass = d->extra;
    }
  }
  // Numeric, char and logical operands are retried as doubles. Only the
  // instruction's own operands are converted: for a field or index
  // instruction the values below its operand belong to other code.
  if (!kept && valueClass >= kClassNumeric && valueClass <= kClassLogical) {
    bool changed = false;
    const int rc = ConvertArgToFloatClass(ctx, -f.nin, false, &changed);
    if (rc != kOk && rc != kWrongType) return rc;
    if (changed) {
      *pc = op;
      return kFallbackContinue;
    }
  }
  if (valueClass < kClassFirstLibrary || ctx->libraryCount == 0) return r;
  int32_t table = 0;
  int32_t globalIndex = 0;
  const LibraryFunctionRecord* record =
      FindClassMethod(ctx, valueClass, f.method, f.nin, f.nout, &table, &globalIndex);
  if (record == nullptr) return r;
  // A method reached through an operator is a library call like any other:
  // sandboxed code may only reach the "!" sections.
  if (ctx->currentFrame >= 0 && FrameAt(ctx, ctx->currentFrame)[kFrameSandboxed] != 0 &&
      !IsSandboxCallable(ctx, table, record)) {
    return kSecViolation;
  }
  SetCodePointer(ctx, op + GetInstructionLength(op));
  if (f.kind == FallbackKind::kSubsasgn) {
    // An assignment runs as a snippet that calls the method by its library
    // opcode, which a code word holds as every compiled call's does.
    const int32_t opcode = kFirstLibraryOpcode + globalIndex;
    if (opcode > INT16_MAX) return r;
    const int16_t call[kLibraryInstructionWords] = {static_cast<int16_t>(opcode), 3, 1};
    const int32_t segment = ctx->codeSegment;
    int rc = BuildMethodArgsOnCopies(ctx, f, op);
    if (rc == kOk) rc = EnterSubsasgnSnippet(ctx, f, op, call, kLibraryInstructionWords);
    if (rc != kOk) {
      ctx->codeSegment = segment;
      SetCodePointer(ctx, op + GetInstructionLength(op));
      return rc;
    }
    *pc = GetCodePointer(ctx);
    return kFallbackContinue;
  }
  ctx->currentLibraryClassId = valueClass;
  // An indexing method gets its arguments built from copies of the
  // instruction's operands, which stay until it has returned (such methods
  // finish before returning): a method that runs out of room then leaves
  // the operands as the instruction found them, as every built-in leaves
  // its own arguments.
  const int32_t base = ctx->descTop;
  int rc = kOk;
  if (f.kind == FallbackKind::kSubsref) {
    rc = CopyValuesToTop(ctx, 0, f.accessedDepth + 1);
    if (rc == kOk) rc = BuildSubsrefArgs(ctx, op);
  } else if (f.kind == FallbackKind::kIndexEnd) {
    rc = BuildIndexEndArgs(ctx, op);
  }
  if (rc == kOk) rc = record->function(ctx, f.nin, kept ? 1 : f.nout, RecordSelector(ctx, record));
  if (rc != kOk && rc != kSuspended) {
    if (kept && ValuesAbove(ctx, base) > 0) DropValues(ctx, 0, ValuesAbove(ctx, base));
    return rc;
  }
  if (rc == kOk && f.kind == FallbackKind::kSubsref) DropValues(ctx, 1, f.accessedDepth + 1);
  if (rc == kOk && ctx->pendingErrorBlock > 0) {
    FreeVariableBlock(ctx, ctx->pendingErrorBlock);
    ctx->pendingErrorBlock = -1;
  }
  *pc = GetCodePointer(ctx);
  return rc == kSuspended ? kSuspended : kFallbackContinue;
}


}  // namespace qel
