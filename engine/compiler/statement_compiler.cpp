// The statement compiler: control structures, assignments, display and
// declarations around the expressions of each statement.
#include "engine/compiler/statement_compiler.h"

#include "engine/compiler/code_inspect.h"
#include "engine/compiler/expression_compiler.h"
#include "engine/compiler/expression_state.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/jump_relays.h"
#include "engine/compiler/scanner.h"
#include "engine/compiler/statement_records.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"

namespace qel {
namespace {

// Line operands are one signed word; later lines are marked with the last
// line a word can hold.
constexpr int32_t kMaxMarkedLine = 32767;

struct StatementCompiler {
  EngineContext* ctx;
  const StatementCompileArgs& args;
  CodeBuffer* code;
  ControlEntry* control;
  int32_t controlTop;
  int32_t controlCapacity;  // entries
  const StatementRecordHeader* record;

  bool FunctionUnit() const { return IsFunctionUnit(args.kind); }
  ControlEntry* Top() { return controlTop > 0 ? &control[controlTop - 1] : nullptr; }
  int16_t* Words() { return code->words; }
  int32_t Position() const { return code->length; }
};

const char* ConstructKeyword(int32_t construct) {
  switch (construct) {
    case kConstructIf: return "if";
    case kConstructSwitch: return "switch";
    case kConstructWhile: return "while";
    case kConstructFor: return "for";
    case kConstructParfor: return "parfor";
    case kConstructRepeat: return "repeat";
    case kConstructSpmd: return "spmd";
    default: return "try";
  }
}

int PushEntry(StatementCompiler& s, int32_t construct, int32_t pending) {
  if (s.controlTop >= s.controlCapacity) return kTooManyNestedBlocks;
  s.control[s.controlTop++] = {.construct = construct, .line = s.record->line,
                               .pending = pending, .exitChain = kEmptyChain,
                               .continueChain = kEmptyChain};
  return kOk;
}

void Notify(StatementCompiler& s, int32_t inputs, const char* text) {
  NotifyCompilerEvent(s.ctx, ':', inputs, 0, text);
}

int EmitLineMarker(StatementCompiler& s, int32_t function, int32_t line) {
  const int32_t marked = line > kMaxMarkedLine ? kMaxMarkedLine : line;
  return EmitWords(s.code, {kOpLineMarker, function, marked});
}

// The marker of the current record's line, when line numbers are compiled.
int MarkRecordLine(StatementCompiler& s) {
  if (s.ctx->compileLineNumbers == 0) return kOk;
  return EmitLineMarker(s, s.ctx->errorFunction, s.record->line);
}

// Compiles `text` for `wanted` values with the operator stack above the
// control entries.
int CompileText(StatementCompiler& s, const char* text, int32_t* position, int32_t end,
                int32_t wanted, bool valueWanted, bool target, int32_t* produced,
                int32_t* targetInstruction) {
  const int32_t used = s.controlTop * kControlEntryWords;
  const ExpressionRequest request{
      .library = s.args.scope,
      .text = text,
      .end = end,
      .stackWords = s.args.controlWords + used,
      .stackCapacity = s.args.controlCapacity - used,
      .wanted = wanted,
      .valueWanted = valueWanted,
      .declareUnknown = s.args.declareUnknown,
      .names = s.args.names,
      .target = target,
  };
  return CompileExpression(s.ctx, request, position, s.code, produced, targetInstruction);
}

// The record's expression compiled for one value (a condition, switch
// value, case value or range).
int CompileSingleValue(StatementCompiler& s, const char* keyword) {
  int32_t position = 0;
  int32_t produced = 0;
  if (int rc = CompileText(s, RecordExpressionText(reinterpret_cast<const int32_t*>(s.record)),
                           &position, s.record->textLength, 1, false, false, &produced, nullptr);
      rc != 0) {
    return rc;
  }
  if (produced != 1) return RaiseCompileError(s.ctx, kIncorrectNargout, produced, keyword);
  Notify(s, 1, keyword);
  return kOk;
}

int EmitJumpTo(StatementCompiler& s, int32_t opcode, int32_t target);

// A condition and its jump: a constant condition (optimisation level 1 and
// up) is replaced by a jump that is always or never taken. `backTarget`
// (>= 0) makes the jump go back there; otherwise it is linked into *chain.
int CompileCondition(StatementCompiler& s, const char* keyword, int32_t* chain,
                     int32_t backTarget) {
  const int32_t start = s.Position();
  if (int rc = CompileSingleValue(s, keyword); rc != 0) return rc;
  int32_t opcode = kOpJumpIfFalse;
  if (s.ctx->optimizationLevel >= 1) {
    const int16_t* condition = s.Words() + start;
    const int32_t length = s.Position() - start;
    if (IsConstantCondition(condition, length, false)) {
      opcode = kOpJump;
      TruncateCode(s.code, start);
    } else if (IsConstantCondition(condition, length, true)) {
      opcode = kOpJumpNever;
      TruncateCode(s.code, start);
    }
  }
  if (backTarget < 0) return EmitChainedJump(s.code, opcode, chain);
  return EmitJumpTo(s, opcode, backTarget);
}

// A jump back to `target` (through relay islands in long code).
int EmitJumpTo(StatementCompiler& s, int32_t opcode, int32_t target) {
  const int32_t at = s.Position();
  if (int rc = EmitWords(s.code, {opcode, 0}); rc != 0) return rc;
  return PointJump(s.code, at + 1, target);
}

int EmitJumpBack(StatementCompiler& s, int32_t target) { return EmitJumpTo(s, kOpJump, target); }

int ResolveJumps(StatementCompiler& s, int32_t chain) {
  return ResolveChain(s.code, chain, s.Position());
}

// Values of for, parfor and switch constructs below `entry` stay on the
// stack while a handler runs.
int32_t KeptValuesBelow(const StatementCompiler& s, int32_t entry) {
  int32_t kept = 0;
  for (int32_t i = 0; i < entry; ++i) {
    const int32_t c = s.control[i].construct;
    if (c == kConstructFor || c == kConstructParfor || c == kConstructSwitch) ++kept;
  }
  return kept;
}

// The nearest try entry below `entry` still in its protected part, or -1.
int32_t EnclosingTry(const StatementCompiler& s, int32_t entry) {
  for (int32_t i = entry - 1; i >= 0; --i) {
    if (s.control[i].construct == kConstructTry && s.control[i].exitChain == kEmptyChain) return i;
  }
  return -1;
}

// tryBlock that makes the handler of the try entry `enclosing` current
// again (or none when -1): its operand joins that entry's handler chain.
int EmitHandlerRestore(StatementCompiler& s, int32_t enclosing) {
  if (enclosing < 0) return EmitWords(s.code, {kOpTryBlock, 0, 0});
  if (CodeRoom(*s.code) < 3) return BlockFull(*s.code, 3);
  const int32_t at = s.Position();
  s.Words()[at] = kOpTryBlock;
  s.Words()[at + 2] = 0;
  if (int rc = LinkIntoChain(s.code, at + 1, &s.control[enclosing].pending,
                             KeptValuesBelow(s, enclosing));
      rc != 0) {
    return rc;
  }
  s.code->length += 3;
  return kOk;
}

// The handler of try entry `entry` starts here.
int ResolveHandler(StatementCompiler& s, int32_t entry) {
  return ResolveChain(s.code, s.control[entry].pending, s.Position(), KeptValuesBelow(s, entry));
}

// The slot of a plain name in `text`; kVarNotFound when it is not a
// variable, `bad` when the text holds more than the name.
int PlainNameSlot(StatementCompiler& s, const char* text, int32_t length, int bad,
                  int32_t* slot) {
  int32_t matched = 0;
  *slot = FindVariableSlot(s.args.names, text, length, &matched);
  if (*slot < 0) return RaiseCompileError(s.ctx, kVarNotFound, matched, text);
  if (matched != length) return bad;
  return kOk;
}

// True when the instruction may stand in the x of s = [s, x] appended in
// place: it cannot assign a variable of the running frame (literals,
// variables' values, operators and built-ins, whose user-function callbacks
// run in frames of their own; eval, feval, builtin and calls by name are
// left out).
bool KeepsVariablesAlone(const int16_t* op) {
  const int32_t opcode = static_cast<uint16_t>(op[0]);
  if (opcode == kOpLoadVar || opcode == kOpPushEmpty ||
      (opcode >= kOpPushZero && opcode <= kOpPushNamedArgKey) || opcode >= kFirstLibraryOpcode) {
    return true;
  }
  if (opcode == kOpEval || opcode == kOpFeval || opcode == kOpBuiltin) return false;
  const OpcodeDescriptor* d = FindOpcodeDescriptor(opcode);
  return d != nullptr && d->stackEffect != kNotPlainEffect;
}

// s = [s, x] with s a variable: the code [from, to) of the right side is
// loadVar s, the code of x, horzcat 2. The loadVar becomes varReference, so
// that the value of s is not copied, and the interpreter appends x to s in
// its block (AppendToVariable). Only an x whose code cannot assign s
// qualifies, since s is then read after x rather than before it.
void AppendInPlace(StatementCompiler& s, const char* text, int32_t length, int32_t from,
                   int32_t to, int32_t slot) {
  int16_t* words = s.Words();
  if (to - from < 6 || words[from] != kOpLoadVar || words[from + 1] != slot ||
      words[to - 2] != kOpHorzcat || words[to - 1] != 2) {
    return;
  }
  // The first element is the bare name: '[' name ','.
  int32_t p = 0;
  while (p < length && text[p] == ' ') ++p;
  if (p >= length || text[p] != '[') return;
  ++p;
  while (p < length && text[p] == ' ') ++p;
  if (p >= length || !IsIdentifierStart(text[p])) return;
  while (p < length && IsIdentifierChar(text[p])) ++p;
  while (p < length && text[p] == ' ') ++p;
  if (p >= length || text[p] != ',') return;
  int32_t at = from + 2;
  while (at < to - 2) {
    if (!KeepsVariablesAlone(words + at)) return;
    at += GetInstructionLength(words + at);
  }
  if (at != to - 2) return;
  words[from] = kOpVarReference;
}

// exprStmt -> expr | target '=' expr | '[' target {',' target} ']' '=' expr
int CompileExpressionStatement(StatementCompiler& s, int32_t statementStart) {
  const StatementRecordHeader& r = *s.record;
  const auto* words = reinterpret_cast<const int32_t*>(s.record);
  const bool displayed = r.kind == kStmtDisplayed;
  const bool ans = s.args.ansMode;
  const bool valueWanted = (displayed && !s.args.expressionUnit) || (!displayed && ans);
  const int32_t expressionStart = s.Position();
  int32_t position = 0;
  int32_t produced = 0;
  if (int rc = CompileText(s, RecordExpressionText(words), &position, r.textLength, r.targetCount,
                           valueWanted, false, &produced, nullptr);
      rc != 0) {
    return rc;
  }
  if (produced == 0) return kOk;
  if (r.targetCount == 0) {
    if (CodeRoom(*s.code) < 1) return BlockFull(*s.code, 1);
    if (!displayed) {
      if (ans) {
        NotifyCompilerEvent(s.ctx, 'v', 0, 1, "ans");
        NotifyCompilerEvent(s.ctx, 'c', 1, 2, "$set");
        return EmitWords(s.code, {kOpStoreVar, 0});
      }
      if (s.ctx->optimizationLevel >= 4 &&
          IsSideEffectFree(s.Words() + expressionStart, s.Position() - expressionStart)) {
        // Nothing shown, nothing kept, nothing done: the statement goes.
        TruncateCode(s.code, statementStart);
        return kOk;
      }
      NotifyCompilerEvent(s.ctx, 'c', 1, 0, "$pop");
      return EmitWords(s.code, {kOpPop});
    }
    NotifyCompilerEvent(s.ctx, 'c', 1, 0, "$disp");
    // Only a plain variable is shown under its own name: the code is that
    // one loadVar (a conditional or short-circuit that ends with a loadVar
    // may give another value).
    if (s.Words()[expressionStart] == kOpLoadVar && expressionStart + 2 == s.Position()) {
      return EmitWords(s.code, {kOpDisplayTop, s.Words()[expressionStart + 1]});
    }
    if (ans) return EmitWords(s.code, {kOpDisplayStoreVar, 0});
    return EmitWords(s.code, {kOpDisp, 1});
  }
  if (produced != r.targetCount) return kIncorrectNargout;

  // Targets from left to right, each taking the value on top.
  const char* target = RecordTargetText(words);
  const int32_t length = r.targetLength;
  int32_t p = length > 0 && (target[0] == '[' || target[0] == '(') ? 1 : 0;
  for (int32_t i = 0; i < r.targetCount; ++i) {
    if (CodeRoom(*s.code) < 2) return BlockFull(*s.code, 2);
    if (p < length && target[p] == '~') {
      if (int rc = EmitWords(s.code, {kOpPop}); rc != 0) return rc;
      ++p;
      if (p < length && target[p] == ',') ++p;
      NotifyCompilerEvent(s.ctx, 'v', 0, 1, "$discard");
      continue;
    }
    int32_t instruction = -1;
    int32_t ignored = 0;
    const int rc = CompileText(s, target, &p, length, 0, false, true, &ignored, &instruction);
    if (rc != 0 && rc != kUnexpectedExprEnd) return rc;
    int32_t slot = 0;
    if (instruction >= 0 && s.Words()[instruction] == kOpLoadVar) {
      s.Words()[instruction] = kOpStoreVar;
      slot = s.Words()[instruction + 1];
    } else if (instruction >= 0 && s.Words()[instruction] == kOpVarReferenceCreate) {
      slot = s.Words()[instruction + 1];
    } else {
      return kBadAsgnVar;
    }
    if (r.targetCount == 1 && s.Words()[instruction] == kOpStoreVar) {
      AppendInPlace(s, RecordExpressionText(words), r.textLength, expressionStart, instruction,
                    slot);
    }
    if (p < length && target[p] == ',') ++p;
    NotifyCompilerEvent(s.ctx, 'c', 1, 2, "$set");
    if (displayed) {
      if (int e = EmitWords(s.code, {kOpDisplayVar, slot}); e != 0) return e;
    }
  }
  return kOk;
}

// forStmt -> ('for' | 'parfor') name '=' range stmts 'end'
int CompileFor(StatementCompiler& s) {
  if (s.controlTop >= s.controlCapacity) return kTooManyNestedBlocks;
  const int32_t start = s.Position();
  if (int rc = CompileSingleValue(s, "for"); rc != 0) return rc;
  int32_t step = kOpLoopStep;
  const int32_t last = LastInstructionPosition(s.Words(), start, s.Position());
  if (last >= 0 && s.Words()[last] == kOpColon && last + 2 == s.Position()) {
    // A range loop steps through the bounds without building the range.
    s.Words()[last] = kOpPrepareRange;
    step = kOpLoopStepRange;
  }
  const int32_t construct = s.record->kind == kStmtFor ? kConstructFor : kConstructParfor;
  if (int rc = PushEntry(s, construct, s.Position()); rc != 0) return rc;
  if (int rc = EmitChainedJump(s.code, step, &s.Top()->exitChain); rc != 0) return rc;
  const auto* words = reinterpret_cast<const int32_t*>(s.record);
  int32_t slot = 0;
  if (int rc = PlainNameSlot(s, RecordTargetText(words), s.record->targetLength, kBadForVar, &slot);
      rc != 0) {
    return rc;
  }
  if (int rc = EmitWords(s.code, {kOpStoreVar, slot}); rc != 0) return rc;
  NotifyCompilerEvent(s.ctx, 'v', 0, 1, RecordTargetText(words), s.record->targetLength);
  NotifyCompilerEvent(s.ctx, ':', 2, 0, "for");
  return kOk;
}

// breakStmt -> 'break' | 'continue'
int CompileBreak(StatementCompiler& s, bool isContinue) {
  if (CodeRoom(*s.code) < 2) return BlockFull(*s.code, 2);
  int32_t loop = s.controlTop - 1;
  bool leavesTry = false;
  for (; loop >= 0; --loop) {
    const ControlEntry& c = s.control[loop];
    if (c.construct == kConstructWhile || c.construct == kConstructRepeat ||
        c.construct == kConstructFor || c.construct == kConstructParfor ||
        c.construct == kConstructSpmd) {
      break;
    }
    if (c.construct == kConstructSwitch) {
      // The switch value must go.
      if (int rc = EmitWords(s.code, {kOpPop}); rc != 0) return rc;
    }
    if (c.construct == kConstructTry && c.exitChain == kEmptyChain) leavesTry = true;
  }
  if (loop < 0) return kUnexpectedBreak;
  ControlEntry& entry = s.control[loop];
  if (entry.construct == kConstructParfor || entry.construct == kConstructSpmd) {
    return kIllegalParBreak;
  }
  if (leavesTry) {
    // The handler active outside the loop becomes current again.
    if (int rc = EmitHandlerRestore(s, EnclosingTry(s, loop)); rc != 0) return rc;
  }
  Notify(s, 0, "break");
  if (!isContinue) return EmitChainedJump(s.code, kOpJump, &entry.exitChain);
  if (entry.construct == kConstructRepeat) {
    return EmitChainedJump(s.code, kOpJump, &entry.continueChain);
  }
  return EmitJumpBack(s, entry.pending);
}

// catchStmt -> 'catch' [name | '~']
int CompileCatch(StatementCompiler& s) {
  ControlEntry* top = s.Top();
  if (top == nullptr || top->construct != kConstructTry || top->exitChain != kEmptyChain) {
    return kUnexpectedCatch;
  }
  const int32_t entry = s.controlTop - 1;
  const int32_t enclosing = EnclosingTry(s, entry);
  if (int rc = EmitHandlerRestore(s, enclosing); rc != 0) return rc;
  int32_t jumpOver = kEmptyChain;
  if (int rc = EmitChainedJump(s.code, kOpJump, &jumpOver); rc != 0) return rc;
  s.control[entry].exitChain = jumpOver;
  if (int rc = ResolveHandler(s, entry); rc != 0) return rc;
  if (int rc = EmitHandlerRestore(s, enclosing); rc != 0) return rc;
  if (s.record->targetCount > 0) {
    const auto* words = reinterpret_cast<const int32_t*>(s.record);
    const char* text = RecordTargetText(words);
    const int32_t length = s.record->targetLength;
    if (!(length == 1 && text[0] == '~')) {
      int32_t slot = 0;
      if (int rc = PlainNameSlot(s, text, length, kBadCatchVar, &slot); rc != 0) return rc;
      if (int rc = EmitWords(s.code, {kOpPushCaughtError, kOpStoreVar, slot}); rc != 0) return rc;
    }
  }
  Notify(s, 0, "catch");
  return kOk;
}

// declaration -> ('global' | 'persistent') name {',' name}
int CompileDeclaration(StatementCompiler& s, bool persistent) {
  const auto* words = reinterpret_cast<const int32_t*>(s.record);
  const char* text = RecordTargetText(words);
  const int32_t length = s.record->targetLength;
  const int32_t owner = persistent ? s.ctx->errorFunction : -1;
  int32_t p = 0;
  while (p < length) {
    if (CodeRoom(*s.code) < 3) return BlockFull(*s.code, 3);
    int32_t n = 0;
    const int32_t slot = FindVariableSlot(s.args.names, text + p, length - p, &n);
    if (slot < 0) return RaiseCompileError(s.ctx, kVarNotFound, n, text + p);
    int32_t symbol = 0;
    if (int rc = InternCodeSymbol(s.code, text + p, n, kLocalNameBytes, &symbol); rc != 0) return rc;
    if (int rc = EmitWords(s.code, {kOpDeclareGlobal, slot, persistent ? 1 : 0}); rc != 0) return rc;
    bool known = false;
    for (int32_t i = 1; i < s.ctx->recordsUsed && !known; ++i) {
      const FunctionRecord& r = *FunctionRecordAt(s.ctx, i);
      known = IsGlobalVarRecord(r) && GlobalVarNameSymbol(r) == symbol && GlobalVarOwner(r) == owner;
    }
    if (!known) {
      int32_t index = 0;
      if (int rc = TakeFunctionRecordSlot(s.code, &index); rc != 0) return rc;
      *FunctionRecordAt(s.ctx, index) = GlobalVarRecord(symbol, kNoVariableBlock, owner);
    }
    p += n;
    if (p < length && text[p] == ',') ++p;
  }
  return kOk;
}

// endStmt -> 'end'   (closes if, switch, while, for, parfor, spmd or try)
int CompileEnd(StatementCompiler& s) {
  ControlEntry* top = s.Top();
  if (top == nullptr) return kUnexpectedEnd;
  const int32_t entry = s.controlTop - 1;
  switch (top->construct) {
    case kConstructIf:
      if (top->pending != kEmptyChain) {
        if (int rc = ResolveJumps(s, top->pending); rc != 0) return rc;
      }
      if (int rc = ResolveJumps(s, top->exitChain); rc != 0) return rc;
      Notify(s, 0, "endif");
      break;
    case kConstructSwitch:
      if (int rc = ResolveJumps(s, top->exitChain); rc != 0) return rc;
      if (top->pending != kEmptyChain) {
        if (int rc = ResolveJumps(s, top->pending); rc != 0) return rc;
      }
      // Every way out of the switch drops its value here.
      if (int rc = EmitWords(s.code, {kOpPop}); rc != 0) return rc;
      Notify(s, 0, "endswitch");
      break;
    case kConstructWhile:
      if (int rc = EmitJumpBack(s, top->pending); rc != 0) return rc;
      if (int rc = ResolveJumps(s, top->exitChain); rc != 0) return rc;
      Notify(s, 0, "endwhile");
      break;
    case kConstructFor:
    case kConstructParfor:
      if (int rc = EmitJumpBack(s, top->pending); rc != 0) return rc;
      if (int rc = ResolveJumps(s, top->exitChain); rc != 0) return rc;
      // The loop's iteration value goes.
      if (int rc = EmitWords(s.code, {kOpPop}); rc != 0) return rc;
      Notify(s, 0, "endfor");
      break;
    case kConstructRepeat:
      return kUnexpectedEnd;  // a repeat ends with "until"
    case kConstructSpmd:
      break;
    default:
      if (top->exitChain != kEmptyChain) {
        if (int rc = ResolveJumps(s, top->exitChain); rc != 0) return rc;
      } else {
        if (int rc = ResolveHandler(s, entry); rc != 0) return rc;
        if (int rc = EmitHandlerRestore(s, EnclosingTry(s, entry)); rc != 0) return rc;
      }
      Notify(s, 0, "endtry");
      break;
  }
  --s.controlTop;
  return kOk;
}

// ifStmt -> 'if' expr stmts {'elseif' expr stmts} ['else' stmts] 'end'
int CompileIfPart(StatementCompiler& s) {
  const int32_t kind = s.record->kind;
  if (kind == kStmtIf) {
    int32_t jump = kEmptyChain;
    if (int rc = CompileCondition(s, "if", &jump, -1); rc != 0) return rc;
    return PushEntry(s, kConstructIf, jump);
  }
  ControlEntry* top = s.Top();
  if (top == nullptr || top->construct != kConstructIf || top->pending == kEmptyChain) {
    return kUnexpectedElse;
  }
  if (int rc = EmitChainedJump(s.code, kOpJump, &top->exitChain); rc != 0) return rc;
  if (int rc = ResolveJumps(s, top->pending); rc != 0) return rc;
  top->pending = kEmptyChain;
  if (kind == kStmtElse) {
    Notify(s, 0, "else");
    return kOk;
  }
  if (int rc = MarkRecordLine(s); rc != 0) return rc;
  return CompileCondition(s, "elseif", &top->pending, -1);
}

// switchStmt -> 'switch' expr {'case' expr stmts} ['otherwise' stmts] 'end'
int CompileSwitchPart(StatementCompiler& s) {
  const int32_t kind = s.record->kind;
  if (kind == kStmtSwitch) {
    if (int rc = CompileSingleValue(s, "switch"); rc != 0) return rc;
    int32_t jump = kEmptyChain;
    if (int rc = EmitChainedJump(s.code, kOpJump, &jump); rc != 0) return rc;
    return PushEntry(s, kConstructSwitch, jump);
  }
  ControlEntry* top = s.Top();
  if (top == nullptr || top->construct != kConstructSwitch) return kUnexpectedCase;
  if (int rc = EmitChainedJump(s.code, kOpJump, &top->exitChain); rc != 0) return rc;
  if (top->pending != kEmptyChain) {
    if (int rc = ResolveJumps(s, top->pending); rc != 0) return rc;
  }
  top->pending = kEmptyChain;
  if (kind == kStmtOtherwise) {
    Notify(s, 0, "otherwise");
    return kOk;
  }
  if (int rc = MarkRecordLine(s); rc != 0) return rc;
  if (int rc = CompileSingleValue(s, "case"); rc != 0) return rc;
  return EmitChainedJump(s.code, kOpCaseTest, &top->pending);
}

// whileStmt -> 'while' expr stmts 'end'
int CompileWhile(StatementCompiler& s) {
  if (int rc = PushEntry(s, kConstructWhile, s.Position()); rc != 0) return rc;
  // The marker is inside the loop, so every pass records the line.
  if (int rc = MarkRecordLine(s); rc != 0) return rc;
  return CompileCondition(s, "while", &s.Top()->exitChain, -1);
}

// repeatStmt -> 'repeat' stmts 'until' expr
int CompileRepeatPart(StatementCompiler& s) {
  if (s.record->kind == kStmtRepeat) {
    Notify(s, 0, "repeat");
    return PushEntry(s, kConstructRepeat, s.Position());
  }
  ControlEntry* top = s.Top();
  if (top == nullptr || top->construct != kConstructRepeat) return kUnexpectedUntil;
  if (int rc = ResolveJumps(s, top->continueChain); rc != 0) return rc;
  int32_t unused = kEmptyChain;
  if (int rc = CompileCondition(s, "until", &unused, top->pending); rc != 0) return rc;
  if (int rc = ResolveJumps(s, top->exitChain); rc != 0) return rc;
  --s.controlTop;
  return kOk;
}

// tryStmt -> 'try' stmts ['catch' [name] stmts] 'end'
int CompileTry(StatementCompiler& s) {
  if (CodeRoom(*s.code) < 8) return BlockFull(*s.code, 8);
  int32_t handler = kEmptyChain;
  const int32_t at = s.Position();
  if (int rc = EmitWords(s.code, {kOpTryBlock, 0, 0}); rc != 0) return rc;
  if (int rc = LinkIntoChain(s.code, at + 1, &handler); rc != 0) return rc;
  Notify(s, 0, "try");
  return PushEntry(s, kConstructTry, handler);
}

// statement -> exprStmt | ifStmt | switchStmt | whileStmt | forStmt | repeatStmt
//            | tryStmt | breakStmt | 'spmd' | 'return' | declaration | 'end'
int CompileRecord(StatementCompiler& s, int32_t statementStart) {
  const int32_t kind = s.record->kind;
  switch (kind) {
    case kStmtSilent:
    case kStmtDisplayed:
      return CompileExpressionStatement(s, statementStart);
    case kStmtIf:
    case kStmtElseif:
    case kStmtElse:
      return CompileIfPart(s);
    case kStmtSwitch:
    case kStmtCase:
    case kStmtOtherwise:
      return CompileSwitchPart(s);
    case kStmtWhile:
      return CompileWhile(s);
    case kStmtFor:
    case kStmtParfor:
      return CompileFor(s);
    case kStmtRepeat:
    case kStmtUntil:
      return CompileRepeatPart(s);
    case kStmtBreak:
    case kStmtContinue:
      return CompileBreak(s, kind == kStmtContinue);
    case kStmtSpmd:
      return PushEntry(s, kConstructSpmd, kEmptyChain);
    case kStmtReturn:
      if (s.FunctionUnit()) {
        Notify(s, 0, "return");
        return EmitWords(s.code, {kOpReturnFromCall});
      }
      return EmitWords(s.code, {kOpLeaveFrame});
    case kStmtTry:
      return CompileTry(s);
    case kStmtCatch:
      return CompileCatch(s);
    case kStmtGlobal:
    case kStmtPersistent:
      return CompileDeclaration(s, kind == kStmtPersistent);
    case kStmtEnd:
      return CompileEnd(s);
    default:
      return kNotSupported;
  }
}

// Expression mode: a command text, expression or definition that must
// produce values.
int CompileExpressionMode(StatementCompiler& s) {
  const StatementCompileArgs& args = s.args;
  if (s.ctx->compileLineNumbers != 0) {
    // An application's handler text names its line in the file, as its
    // statements do when it produces no value; a command line has none.
    const bool located = args.expressionUnit && args.recordWords > 0;
    const int32_t function = args.defineUnit ? args.kind : located ? s.ctx->errorFunction : -1;
    const int32_t line =
        located ? reinterpret_cast<const StatementRecordHeader*>(args.records)->line : 0;
    if (int rc = EmitLineMarker(s, function, line); rc != 0) return rc;
  }
  int32_t count = 0;
  for (int32_t at = 0; at < args.recordWords; at += RecordWords(args.records + at)) {
    s.record = reinterpret_cast<const StatementRecordHeader*>(args.records + at);
    s.ctx->errorLine = s.record->line;
    if (s.record->kind != kStmtDisplayed || s.record->targetCount != 0) return kUnexpectedStatement;
    const int32_t wanted = args.valueCount != nullptr ? 1 : args.wanted;
    int32_t position = 0;
    int32_t produced = 0;
    if (int rc = CompileText(s, RecordExpressionText(args.records + at), &position,
                             s.record->textLength, wanted, false, false, &produced, nullptr);
        rc != 0) {
      return rc;
    }
    if (args.valueCount == nullptr) {
      if (produced > wanted) return kTooFewArgout;
      count = 1;
      break;
    }
    if (produced > 1) return kTooManyArgout;
    ++count;
  }
  if (count == 0 && args.valueCount == nullptr) return kIncompleteExpr;
  if (args.valueCount != nullptr) *args.valueCount = count;
  if (int rc = EmitWords(s.code, {kOpLeaveFrame}); rc != 0) return rc;
  Notify(s, 0, "return");
  return kOk;
}

}  // namespace

int CompileStatements(EngineContext* ctx, const StatementCompileArgs& args, CodeBuffer* code) {
  StatementCompiler s{.ctx = ctx,
                      .args = args,
                      .code = code,
                      .control = reinterpret_cast<ControlEntry*>(args.controlWords),
                      .controlTop = 0,
                      .controlCapacity = args.controlCapacity / kControlEntryWords,
                      .record = nullptr};
  const bool commandOrExpression = args.kind == kUnitCommand || args.kind == kUnitExpression;
  if ((commandOrExpression || args.defineUnit) && (args.wanted >= 1 || args.valueCount != nullptr)) {
    return CompileExpressionMode(s);
  }

  for (int32_t at = 0; at < args.recordWords; at += RecordWords(args.records + at)) {
    s.record = reinterpret_cast<const StatementRecordHeader*>(args.records + at);
    ctx->errorLine = s.record->line;
    // Each open construct keeps up to three jump targets open (its pending
    // jumps, its exit, a loop's start): long code between them gets relay
    // islands, here and between the values of a long row.
    code->openTargets = 3 * s.controlTop;
    if (int rc = OfferRelayIsland(code, code->openTargets); rc != 0) return rc;
    const int32_t statementStart = code->length;
    const int32_t kind = s.record->kind;
    int rc = kOk;
    const bool placesOwnMarker = kind == kStmtElseif || kind == kStmtCase ||
                                 kind == kStmtWhile || kind == kStmtRepeat;
    if (ctx->compileLineNumbers != 0 && CodeRoom(*code) >= 3 && !placesOwnMarker) {
      rc = EmitLineMarker(s, ctx->errorFunction, s.record->line);
    }
    if (rc == 0) rc = CompileRecord(s, statementStart);
    if (rc != 0) {
      ctx->errorLine = s.record->line;
      if (ctx->currentFrame >= 0) {
        int32_t* frame = FrameAt(ctx, ctx->currentFrame);
        frame[kFrameLine] = s.record->line;
        frame[kFrameLineFunction] = args.kind;
      }
      return rc;
    }
  }
  if (s.controlTop > 0) {
    const ControlEntry& open = s.control[s.controlTop - 1];
    ctx->errorLine = open.line;
    return RaiseCompileError(ctx, kUnboundedConstruct, -1, ConstructKeyword(open.construct));
  }
  if (CodeRoom(*code) < 2) return BlockFull(*code, 2);
  if (args.defineUnit || commandOrExpression) return EmitWords(code, {kOpLeaveFrame});
  NotifyCompilerEvent(ctx, ':', 0, 0, "return");
  return EmitWords(code, {kOpReturnFromCall});
}

}  // namespace qel
