// The expression compiler's main loop, the reduction of the operator stack,
// operator functions, brackets, lists, indexing and fields.
#include "engine/compiler/expression_compiler.h"

#include <cstring>

#include "engine/compiler/code_inspect.h"
#include "engine/compiler/constant_folding.h"
#include "engine/compiler/expression_state.h"
#include "engine/compiler/jump_relays.h"
#include "engine/compiler/name_resolution.h"
#include "engine/compiler/operator_table.h"
#include "engine/compiler/scanner.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/library_registry.h"

namespace qel {
namespace {

bool SymbolAt(const ExpressionCompiler& e, const char* symbol, int32_t* length) {
  int32_t n = 0;
  while (n < kOperatorSymbolSize && symbol[n] != '\0') {
    if (e.pos + n >= e.end || e.text[e.pos + n] != symbol[n]) return false;
    ++n;
  }
  *length = n;
  return n > 0;
}

int32_t OperatorFunctionLength(const OperatorDescriptor& op) {
  int32_t n = 0;
  while (n < kOperatorFunctionSize && op.function[n] != '\0') ++n;
  return n;
}

// The mark an access of the value on top keeps in its record: the hooked
// name's place + 1 above the colon bits when that value was read through a
// value hook (no code has followed it); 0 otherwise.
int32_t HookedOperandMark(const ExpressionCompiler& e) {
  if (e.hookedValueEnd != e.code->length || e.hookedNameAt > kMaxHookedNameAt) return 0;
  return (e.hookedNameAt + 1) << kHookedMarkShift;
}

// The mark an index record keeps (HookedOperandMark), without its colon bits.
int32_t HookedMarkOf(const PendingRecord& r) {
  return r.mask & ~((1 << kHookedMarkShift) - 1);
}

// After an access of a hooked value (`mark` from HookedOperandMark): the
// name the access keeps (KeptAccessName), a jump over the name's text and
// a pop. With `chained` the access's result counts as the hooked value for
// the access that follows (v{2}(5), v.f(5), v(2).f(5)), as an access of a
// variable's element or field stays an access of the variable; the value
// v(2) gives is a value of its own.
int KeepHookedName(ExpressionCompiler& e, int32_t mark, bool chained) {
  if (mark == 0) return kOk;
  const int32_t nameAt = (mark >> kHookedMarkShift) - 1;
  const int32_t length = IdentifierLength(e.text, e.end, nameAt);
  if (length < 1 || length > kLocalNameBytes) return kOk;
  const int32_t textWords = (length + 1) / 2 + 2;
  const int32_t words = WordsOf(kOpJump) + textWords + WordsOf(kOpPop);
  if (CodeRoom(*e.code) < words) return BlockFull(*e.code, words);
  int16_t* at = e.code->words + e.code->length;
  at[0] = kOpJump;
  at[1] = static_cast<int16_t>(textWords + WordsOf(kOpPop));
  int16_t* text = at + WordsOf(kOpJump);
  text[0] = kOpPushText8;
  text[1] = static_cast<int16_t>(length);
  for (int32_t i = 0; i < textWords - 2; ++i) {
    const auto low = static_cast<uint8_t>(e.text[nameAt + 2 * i]);
    const auto high = 2 * i + 1 < length ? static_cast<uint8_t>(e.text[nameAt + 2 * i + 1]) : 0;
    text[2 + i] = static_cast<int16_t>(static_cast<uint16_t>(low | high << 8));
  }
  text[textWords] = kOpPop;
  e.code->length += words;
  if (chained) {
    e.hookedValueEnd = e.code->length;
    e.hookedNameAt = nameAt;
  }
  return kOk;
}

// After the field or computed field that follows an index's ')': the
// index's record goes, or the reference stays pending.
void AfterIndexField(ExpressionCompiler& e) {
  PendingRecord& r = e.Top();
  if (r.operand == kOpIndexOrCall) {
    e.Pop();
  } else {
    const PendingKind kind = r.operand == kOpIndexAssignSubscripts ? PendingKind::kAssignTarget
                                                                  : PendingKind::kPendingDereference;
    r = {.precedence = kPrecReference, .kind = kind, .operand = 0, .mask = 0, .count = 0, .total = 0};
  }
}

// ')' of a parenthesised index: emits the index, or a field read that
// follows it, or opens its computed field.
int CloseParenIndex(ExpressionCompiler& e) {
  PendingRecord& r = e.Top();
  ++r.count;
  NotifyCompilerEvent(e.ctx, 'a', r.count, 1, nullptr, 0);
  if (e.At(1) == '.' && e.At(2) == '(') {
    r.kind = PendingKind::kIndexedDynamicField;
    e.pos += 3;
    e.expectOperand = true;
    return kOk;
  }
  const int32_t mark = HookedMarkOf(r);
  if (e.At(1) == '.' && IsIdentifierStart(e.At(2))) {
    if (int rc = MarkCallForExpansion(e); rc != 0) return rc;
    const int32_t nameStart = e.pos + 2;
    const int32_t n = IdentifierLength(e.text, e.end, nameStart);
    if (n > kLocalNameBytes) return kNameTooLong;
    int32_t symbol = 0;
    if (int rc = InternCodeSymbol(e.code, e.text + nameStart, n, kLocalNameBytes, &symbol); rc != 0) {
      return rc;
    }
    if (int rc = EmitWords(e.code, {kOpIndexField, e.Top().count, ColonMaskWord(e.Top().mask), symbol}); rc != 0) {
      return rc;
    }
    NotifyCompilerEvent(e.ctx, 'f', 0, e.code->words[e.code->length - 1], e.text + nameStart, n);
    if (int rc = KeepHookedName(e, mark, true); rc != 0) return rc;
    AfterIndexField(e);
    if (int rc = MarkCallForExpansion(e); rc != 0) return rc;
    e.pos = nameStart + n;
    e.expectOperand = false;
    e.produced = 1;
    return kOk;
  }
  const int32_t opcode = r.operand;
  int rc = 0;
  if (opcode == kOpIndexAssignSubscripts) {
    rc = EmitWords(e.code, {opcode, r.count, ColonMaskWord(r.mask)});
  } else {
    int32_t outputs = 1;
    if (e.FinalClose()) {
      outputs = FinalOpenOutputs(e);
      e.produced = e.wanted >= 1 ? e.wanted : (e.valueWanted ? 1 : 0);
    } else {
      e.produced = 1;
    }
    rc = EmitWords(e.code, {opcode, r.count, ColonMaskWord(r.mask), outputs});
    if (rc == 0) rc = KeepHookedName(e, mark, false);
  }
  if (rc != 0) return rc;
  e.Pop();
  ++e.pos;
  e.expectOperand = false;
  return kOk;
}

// closeParen -> ')'
int CloseParen(ExpressionCompiler& e) {
  if (int rc = ReduceOperatorStack(e, kPrecParenGroup); rc != 0) return rc;
  if (e.Empty()) return kUnexpectedExprEnd;
  PendingRecord& r = e.Top();
  switch (r.kind) {
    case PendingKind::kParenGroup:
      e.Pop();
      break;
    case PendingKind::kCoreCall:
    case PendingKind::kLibraryCall:
    case PendingKind::kLibraryCallNamed:
    case PendingKind::kUserCall:
    case PendingKind::kUserCallExpanded:
    case PendingKind::kExpandedCall:
      return CloseCall(e);
    case PendingKind::kParenIndex:
      return CloseParenIndex(e);
    case PendingKind::kDynamicField: {
      // The record's mask holds the hooked value's mark (FieldAfterOperand).
      const int32_t mark = r.mask;
      if (int rc = EmitWords(e.code, {kOpGetFieldDynamic}); rc != 0) return rc;
      NotifyCompilerEvent(e.ctx, 'f', 1, 1, nullptr, 0);
      if (int rc = KeepHookedName(e, mark, true); rc != 0) return rc;
      e.Pop();
      break;
    }
    case PendingKind::kIndexedDynamicField: {
      const int32_t mark = HookedMarkOf(r);
      if (int rc = EmitWords(e.code, {kOpIndexDynamicField, r.count, ColonMaskWord(r.mask)}); rc != 0) return rc;
      if (int rc = KeepHookedName(e, mark, true); rc != 0) return rc;
      AfterIndexField(e);
      if (int rc = MarkCallForExpansion(e); rc != 0) return rc;
      e.produced = 1;
      break;
    }
    default:
      return kUnexpectedRightPar;
  }
  ++e.pos;
  e.expectOperand = false;
  return kOk;
}

// Between the values of a row, a relay island when the jumps open around the
// row (the statements' and this expression's short circuits and
// conditionals) may have to pass it: a pasted row of data is the code that
// outgrows a jump's reach. Not inside an anonymous function's body, whose
// code is cut out again.
int OfferRowRelayIsland(ExpressionCompiler& e) {
  if (e.code->length - e.code->islandBase < kRelaySpacing || InAnonymousBody(e)) return kOk;
  int32_t targets = e.code->openTargets;
  for (int32_t i = 0; i < e.top; ++i) {
    if (e.stack[i].kind == PendingKind::kShortCircuit) ++targets;
  }
  return OfferRelayIsland(e.code, targets);
}

// A row of a matrix or list literal is joined in chunks of this many
// values: an instruction's count is one code word, and a pasted row of data
// can be far longer. A matrix row's chunks are joined by horzcat as they
// end, a list's by join at the row's end.
constexpr int32_t kRowChunkValues = 16384;

// Ends the current chunk of a long row: the values so far become one.
int CloseRowChunk(ExpressionCompiler& e, PendingRecord& r) {
  const int32_t values = r.count + 1;
  if (r.kind == PendingKind::kBracketRow) {
    if (int rc = EmitWords(e.code, {kOpHorzcat, values}); rc != 0) return rc;
    NotifyCompilerEvent(e.ctx, 'c', values, 1, "horzcat");
    r.count = 0;  // the chunk's row is the first value of the next one
    return kOk;
  }
  if (int rc = EmitWords(e.code, {kOpConcatExpanded, values}); rc != 0) return rc;
  NotifyCompilerEvent(e.ctx, 'c', values, 1, "$makelist");
  ++r.total;     // lists made, joined when the row ends
  r.count = -1;  // the next value starts a new list
  return kOk;
}

// list separator -> ','
int Comma(ExpressionCompiler& e) {
  if (int rc = ReduceOperatorStack(e, kPrecComma); rc != 0) return rc;
  if (e.Empty()) return kUnexpectedExprEnd;
  PendingRecord& r = e.Top();
  switch (r.kind) {
    case PendingKind::kBraceRow:
    case PendingKind::kBracketRow:
      // A list with named entries is made in one piece.
      if (r.count + 1 >= kRowChunkValues && r.mask == 0) {
        if (int rc = CloseRowChunk(e, r); rc != 0) return rc;
      }
      ++r.count;
      if (int rc = OfferRowRelayIsland(e); rc != 0) return rc;
      break;
    case PendingKind::kCoreCall:
    case PendingKind::kLibraryCall:
    case PendingKind::kLibraryCallNamed:
    case PendingKind::kUserCall:
    case PendingKind::kUserCallExpanded:
    case PendingKind::kExpandedCall:
    case PendingKind::kParenIndex:
    case PendingKind::kBraceIndex:
      ++r.count;
      break;
    default:
      return kUnexpectedComma;
  }
  ++e.pos;
  e.expectOperand = true;
  return kOk;
}

// row separator -> ';'   (rows are joined pairwise by the "vertcat" function)
int Semicolon(ExpressionCompiler& e) {
  if (int rc = ReduceOperatorStack(e, kPrecVertcat); rc != 0) return rc;
  if (e.Empty()) return kUnexpectedSemicolon;
  const PendingKind group = e.Top().kind;
  if (group != PendingKind::kBracketGroup && group != PendingKind::kBraceGroup) {
    return kUnexpectedSemicolon;
  }
  e.Push({.precedence = kPrecVertcat, .kind = PendingKind::kBinaryOperator,
          .operand = kOperatorVertcat, .mask = 0, .count = 1, .total = 0});
  const PendingKind row =
      group == PendingKind::kBracketGroup ? PendingKind::kBracketRow : PendingKind::kBraceRow;
  e.Push({.precedence = kPrecRow, .kind = row, .operand = 0, .mask = 0, .count = 0, .total = 0});
  ++e.pos;
  e.expectOperand = true;
  return OfferRowRelayIsland(e);
}

// matrix -> '[' rows ']'
int CloseBracket(ExpressionCompiler& e) {
  if (int rc = ReduceOperatorStack(e, kPrecBracketGroup); rc != 0) return rc;
  if (e.Empty()) return kUnexpectedExprEnd;
  if (e.Top().kind != PendingKind::kBracketGroup) return kUnexpectedRightBracket;
  e.Pop();
  ++e.pos;
  e.expectOperand = false;
  return kOk;
}

// list -> '{' rows '}'   |   braceIndex -> operand '{' subscripts '}'
int CloseBrace(ExpressionCompiler& e) {
  if (int rc = ReduceOperatorStack(e, kPrecBraceGroup); rc != 0) return rc;
  if (e.Empty()) return kUnexpectedExprEnd;
  PendingRecord& r = e.Top();
  if (r.kind == PendingKind::kBraceIndex) {
    ++r.count;
    if (int rc = EmitWords(e.code, {kOpIndexBrace, r.count, ColonMaskWord(r.mask)}); rc != 0) return rc;
    if (int rc = KeepHookedName(e, HookedMarkOf(r), true); rc != 0) return rc;
    e.Pop();
    e.produced = 1;
  } else if (r.kind == PendingKind::kBraceGroup) {
    e.Pop();
  } else {
    return kUnexpectedRightBrace;
  }
  ++e.pos;
  e.expectOperand = false;
  return kOk;
}

// parenIndex -> operand '(' subscripts ')'   |   call of feval on a value
int OpenParenAfterOperand(ExpressionCompiler& e) {
  const bool emptyArguments = e.At(1) == ')';
  if (emptyArguments || (e.Empty() && e.wanted > 1 && !e.target)) {
    if (!e.Empty() && e.Top().kind == PendingKind::kPendingDereference) {
      // The function value is called, so it is read out of its variable.
      e.Pop();
      if (int rc = EmitWords(e.code, {kOpDereference}); rc != 0) return rc;
    }
    const CoreBuiltinRecord* feval = FindCoreRecordByOpcode(kOpFeval);
    e.Push({.precedence = kPrecCall, .kind = PendingKind::kCoreCall,
            .operand = static_cast<int32_t>(feval - kCoreBuiltins.data()), .mask = 0,
            .count = emptyArguments ? 0 : 1, .total = 0});
    ++e.pos;
    e.expectOperand = !emptyArguments;
    return kOk;
  }
  const int32_t total = CountSubscripts(e.text + e.pos + 1, e.end - e.pos - 1);
  const PendingRecord index = {.precedence = kPrecCall, .kind = PendingKind::kParenIndex,
                               .operand = kOpIndexOrCall, .mask = 0, .count = 0, .total = total};
  if (!e.Empty() && e.Top().kind == PendingKind::kPendingDereference) {
    e.Top() = index;
    e.Top().operand = kOpIndexOrCallReference;
  } else if (!e.Empty() && e.Top().kind == PendingKind::kAssignTarget) {
    e.Top() = index;
    e.Top().operand = kOpIndexAssignSubscripts;
  } else {
    e.Push(index);
    e.Top().mask = HookedOperandMark(e);
  }
  ++e.pos;
  e.expectOperand = true;
  return kOk;
}

// range -> expr ':' expr [':' expr]   |   conditional -> expr '?' expr ':' expr
int ColonAfterOperand(ExpressionCompiler& e) {
  if (int rc = ReduceOperatorStack(e, kPrecOrElse); rc != 0) return rc;
  if (!e.Empty() && e.Top().kind == PendingKind::kColonRange && e.Top().count == 1) {
    if (int rc = ReduceOperatorStack(e, kPrecColon); rc != 0) return rc;
  }
  auto isConditional = [&e] {
    return !e.Empty() && e.Top().kind == PendingKind::kShortCircuit &&
           e.Top().precedence == kPrecConditional;
  };
  if (!e.Empty() && e.Top().kind == PendingKind::kColonRange) {
    e.Top().count = 1;
  } else if (isConditional()) {
    if (e.Top().count == 1) {
      // That conditional is complete; the ':' belongs to the enclosing one.
      if (int rc = ReduceOperatorStack(e, kPrecConditional); rc != 0) return rc;
    }
    if (isConditional() && e.Top().count == 0) {
      const int32_t jump = e.code->length;
      if (int rc = EmitWords(e.code, {kOpJump, 0}); rc != 0) return rc;
      PendingRecord& r = e.Top();
      if (int rc = PointJump(e.code, r.operand, e.code->length); rc != 0) return rc;
      r.operand = jump + 1;
      r.count = 1;
    } else {
      // c ? x : y : z reads as the range (c ? x : y) : z.
      e.Push({.precedence = kPrecColon, .kind = PendingKind::kColonRange, .operand = 0,
              .mask = 0, .count = 0, .total = 0});
    }
  } else {
    e.Push({.precedence = kPrecColon, .kind = PendingKind::kColonRange, .operand = 0, .mask = 0,
            .count = 0, .total = 0});
  }
  ++e.pos;
  e.expectOperand = true;
  return kOk;
}

// An operator of the table where an operator is expected.
int OperatorFromTable(ExpressionCompiler& e) {
  for (int32_t i = kOperatorConditional; i < kOperatorCount; ++i) {
    const OperatorDescriptor& op = kOperators[i];
    if (op.kind == OperatorKind::kPrefix) continue;
    int32_t n = 0;
    if (!SymbolAt(e, op.symbol, &n)) continue;
    if (op.kind == OperatorKind::kBinary) {
      if (int rc = ReduceOperatorStack(e, op.precedence); rc != 0) return rc;
      e.Push({.precedence = op.precedence, .kind = PendingKind::kBinaryOperator, .operand = i,
              .mask = 0, .count = 1, .total = 0});
      e.pos += n;
      e.expectOperand = true;
      return kOk;
    }
    if (op.kind == OperatorKind::kPostfix) {
      if (int rc = ReduceOperatorStack(e, kPrecPostfix); rc != 0) return rc;
      if (int rc = EmitOperatorCall(e, i, 1); rc != 0) return rc;
      e.pos += n;
      return kOk;
    }
    if (i == kOperatorConditional) {
      if (int rc = ReduceOperatorStack(e, kPrecOrElse); rc != 0) return rc;
      const int32_t jump = e.code->length;
      if (int rc = EmitWords(e.code, {kOpJumpIfFalse, 0}); rc != 0) return rc;
      e.Push({.precedence = kPrecConditional, .kind = PendingKind::kShortCircuit,
              .operand = jump + 1, .mask = 0, .count = 0, .total = 0});
    } else {
      const int32_t precedence = op.precedence;
      if (int rc = ReduceOperatorStack(e, precedence); rc != 0) return rc;
      const int32_t opcode = i == kOperatorOrElse ? kOpJumpKeepIfTrue : kOpJumpKeepIfFalse;
      const int32_t jump = e.code->length;
      if (int rc = EmitWords(e.code, {opcode, 0}); rc != 0) return rc;
      e.Push({.precedence = precedence, .kind = PendingKind::kShortCircuit, .operand = jump + 1,
              .mask = 0, .count = 1, .total = 0});
    }
    e.pos += n;
    e.expectOperand = true;
    return kOk;
  }
  return RaiseCompileError(e.ctx, kUnrecognizedToken, static_cast<unsigned char>(e.At(0)));
}

// fieldAccess -> operand '.' name | operand '.(' expr ')'
int FieldAfterOperand(ExpressionCompiler& e) {
  const int32_t mark = HookedOperandMark(e);
  if (int rc = MarkCallForExpansion(e); rc != 0) return rc;
  if (e.At(1) == '(') {
    // The mask keeps the hooked value's mark for the access's kept name.
    e.Push({.precedence = kPrecCall, .kind = PendingKind::kDynamicField,
            .operand = kOpGetFieldDynamic, .mask = mark, .count = 0, .total = 0});
    e.pos += 2;
    e.expectOperand = true;
    return kOk;
  }
  const int32_t nameStart = e.pos + 1;
  const int32_t n = IdentifierLength(e.text, e.end, nameStart);
  if (n > kLocalNameBytes) return kNameTooLong;
  int32_t symbol = 0;
  if (int rc = InternCodeSymbol(e.code, e.text + nameStart, n, kLocalNameBytes, &symbol); rc != 0) {
    return rc;
  }
  if (int rc = EmitWords(e.code, {kOpGetField, symbol}); rc != 0) return rc;
  NotifyCompilerEvent(e.ctx, 'f', 0, symbol, e.text + nameStart, n);
  if (int rc = KeepHookedName(e, mark, true); rc != 0) return rc;
  e.pos = nameStart + n;
  e.produced = 1;
  return kOk;
}

// after an operand -> binaryOp | postfixOp | '?' | '||' | '&&' | ':' | ',' | ';'
//                   | ')' | ']' | '}' | '(' subscripts | '{' subscripts | '.' field
int OperatorStep(ExpressionCompiler& e) {
  const char c = e.At(0);
  if (c == '.' && (IsIdentifierStart(e.At(1)) || e.At(1) == '(')) return FieldAfterOperand(e);
  switch (c) {
    case ')':
      return CloseParen(e);
    case ',':
      return Comma(e);
    case ';':
      return Semicolon(e);
    case ']':
      return CloseBracket(e);
    case '}':
      return CloseBrace(e);
    case '(':
      return OpenParenAfterOperand(e);
    case '{': {
      const int32_t mark = HookedOperandMark(e);
      if (int rc = MarkCallForExpansion(e); rc != 0) return rc;
      const int32_t total = CountSubscripts(e.text + e.pos + 1, e.end - e.pos - 1);
      e.Push({.precedence = kPrecCall, .kind = PendingKind::kBraceIndex, .operand = kOpIndexBrace,
              .mask = mark, .count = 0, .total = total});
      ++e.pos;
      e.expectOperand = true;
      return kOk;
    }
    case ':':
      return ColonAfterOperand(e);
    default:
      return OperatorFromTable(e);
  }
}

// operand -> number | string | name | '(' expr ')' | '[' rows ']' | '{' rows '}'
//          | ':' | functionValue | prefixOp operand
int OperandStep(ExpressionCompiler& e) {
  const char c = e.At(0);
  if (IsDecimalDigit(c) || (c == '.' && IsDecimalDigit(e.At(1)))) return CompileNumberLiteral(e);
  if (IsIdentifierStart(c)) return CompileName(e);
  switch (c) {
    case '\'':
      return CompileStringLiteral(e);
    case '(':
      e.Push({.precedence = kPrecParenGroup, .kind = PendingKind::kParenGroup, .operand = 0,
              .mask = 0, .count = 0, .total = 0});
      ++e.pos;
      return kOk;
    case '[':
      e.Push({.precedence = kPrecBracketGroup, .kind = PendingKind::kBracketGroup, .operand = 0,
              .mask = 0, .count = 0, .total = 0});
      e.Push({.precedence = kPrecRow, .kind = PendingKind::kBracketRow, .operand = 0, .mask = 0,
              .count = 0, .total = 0});
      ++e.pos;
      return kOk;
    case '{':
      e.Push({.precedence = kPrecBraceGroup, .kind = PendingKind::kBraceGroup, .operand = 0,
              .mask = 0, .count = 0, .total = 0});
      e.Push({.precedence = kPrecRow, .kind = PendingKind::kBraceRow, .operand = 0, .mask = 0,
              .count = 0, .total = 0});
      ++e.pos;
      return kOk;
    case ']':
    case '}': {
      // Only right after the opening bracket: the empty matrix or list.
      const PendingKind row = c == ']' ? PendingKind::kBracketRow : PendingKind::kBraceRow;
      const PendingKind group = c == ']' ? PendingKind::kBracketGroup : PendingKind::kBraceGroup;
      if (e.top < 2 || e.Top().kind != row || e.Top().count != 0 ||
          e.stack[e.top - 2].kind != group) {
        return c == ']' ? kUnexpectedRightBracket : kUnexpectedRightBrace;
      }
      e.top -= 2;
      int rc = c == ']' ? EmitWords(e.code, {kOpPushEmpty})
                        : EmitWords(e.code, {kOpConcatExpanded, 0});
      if (rc != 0) return rc;
      NotifyCompilerEvent(e.ctx, 'c', 0, 1, c == ']' ? "horzcat" : "$makelist");
      ++e.pos;
      e.expectOperand = false;
      return kOk;
    }
    case ':': {
      // A bare ':' subscript selects everything and pushes nothing.
      if (e.Empty() || e.pos + 1 >= e.end) return kUnexpectedColon;
      PendingRecord& r = e.Top();
      if (r.kind != PendingKind::kParenIndex && r.kind != PendingKind::kBraceIndex) {
        return kUnexpectedColon;
      }
      if (r.count >= kMaxSubscripts) return kIndexOutOfRange;
      r.mask |= 1 << r.count;
      ++e.pos;
      e.expectOperand = false;
      return kOk;
    }
    case '@':
      return CompileFunctionValue(e);
    default:
      break;
  }
  for (int32_t i = kOperatorFirstPrefix; i < kOperatorCount; ++i) {
    const OperatorDescriptor& op = kOperators[i];
    if (op.kind != OperatorKind::kPrefix || op.symbol[0] != c) continue;
    e.Push({.precedence = op.precedence, .kind = PendingKind::kPrefixOperator, .operand = i,
            .mask = 0, .count = 0, .total = 0});
    ++e.pos;
    return kOk;
  }
  return RaiseCompileError(e.ctx, kUnrecognizedToken, static_cast<unsigned char>(c));
}

}  // namespace

int ReduceOperatorStack(ExpressionCompiler& e, int32_t threshold) {
  bool first = true;
  while (!e.Empty() && e.Top().precedence >= threshold) {
    const PendingRecord r = e.Top();
    int rc = kOk;
    switch (r.kind) {
      case PendingKind::kBinaryOperator:
        e.Pop();
        rc = EmitOperatorCall(e, r.operand, 2);
        break;
      case PendingKind::kPrefixOperator:
        e.Pop();
        rc = EmitOperatorCall(e, r.operand, 1);
        break;
      case PendingKind::kColonRange:
        e.Pop();
        rc = EmitOperatorCall(e, kOperatorColon, r.count == 1 ? 3 : 2);
        break;
      case PendingKind::kShortCircuit:
        if (r.precedence == kPrecConditional) {
          if (r.count == 0) return RaiseCompileError(e.ctx, kIncorrectNargin, 2, "?");
          e.Pop();
          if (rc = ResolveChain(e.code, r.operand, e.code->length); rc != 0) return rc;
          NotifyCompilerEvent(e.ctx, 'c', 3, 1, "?:");
          if (threshold == kPrecConditional) return kOk;
        } else {
          e.Pop();
          rc = ResolveChain(e.code, r.operand, e.code->length);
          NotifyCompilerEvent(e.ctx, 'c', 2, 1, r.precedence == kPrecOrElse ? "||" : "&&");
        }
        break;
      case PendingKind::kBraceRow:
        e.Pop();
        rc = EmitWords(e.code, {kOpConcatExpanded, r.count + 1});
        NotifyCompilerEvent(e.ctx, 'c', r.count + 1, 1, "$makelist");
        if (rc == 0 && r.total > 0) {
          // The lists of a long row's chunks, joined into one list.
          rc = EmitWords(e.code, {kOpJoin, r.total + 1});
          NotifyCompilerEvent(e.ctx, 'c', r.total + 1, 1, "join");
        }
        break;
      case PendingKind::kBracketRow:
        e.Pop();
        rc = EmitWords(e.code, {kOpHorzcat, r.count + 1});
        NotifyCompilerEvent(e.ctx, 'c', r.count + 1, 1, "horzcat");
        break;
      case PendingKind::kAnonymousFunction:
        rc = ReduceAnonymousFunction(e, first);
        break;
      case PendingKind::kPendingDereference:
        e.Pop();
        rc = EmitWords(e.code, {kOpDereference});
        break;
      case PendingKind::kAssignTarget:
        e.Pop();
        rc = EmitWords(e.code, {kOpIndexAssign});
        break;
      default:
        // Groups, calls and indexes wait for their closing bracket.
        return kOk;
    }
    if (rc != 0) return rc;
    first = false;
  }
  return kOk;
}

int EmitOperatorCall(ExpressionCompiler& e, int32_t operatorIndex, int32_t inputs) {
  const OperatorDescriptor& op = kOperators[operatorIndex];
  const int32_t nameLength = OperatorFunctionLength(op);
  EngineContext* ctx = e.ctx;

  const int32_t user = FindUserFunction(ctx, op.function, nameLength, nullptr, 0, e.library, true);
  if (user >= 0) {
    if (int rc = EmitWords(e.code, {kOpCallByFunctionId, user, inputs, 1}); rc != 0) return rc;
  } else {
    int32_t globalIndex = -1;
    const LibraryFunctionRecord* found = nullptr;
    for (const LibraryFunctionRecord* r = FindLibraryFunctionRecord(ctx, op.function, nullptr, 0,
                                                                   &globalIndex);
         r != nullptr; r = FindLibraryFunctionRecord(ctx, op.function, r, 0, &globalIndex)) {
      const bool fits = r->classKey <= 0 && r->narginMin <= inputs &&
                        (r->narginMax >= inputs || r->narginMax >= kLibraryNoLimit) &&
                        r->nargoutMax >= 1;
      if (fits) {
        found = r;
        break;
      }
    }
    if (found != nullptr) {
      if (int rc = EmitWords(e.code, {kFirstLibraryOpcode + globalIndex, inputs, 1}); rc != 0) {
        return rc;
      }
    } else {
      const CoreBuiltinRecord* core = FindCoreRecordByName(op.function, nameLength);
      if (core == nullptr) return kUndefFun;
      if (!SpecAccepts(core->inputSpec, inputs)) {
        return RaiseCompileError(ctx, kIncorrectNargin, inputs, op.symbol);
      }
      if (!SpecAccepts(core->outputSpec, 1)) {
        return RaiseCompileError(ctx, kUndefFun, 1, op.symbol);
      }
      int rc = kOk;
      const bool rangeIn = IsRangeSpec(core->inputSpec);
      const bool rangeOut = IsRangeSpec(core->outputSpec);
      if (rangeIn && rangeOut) {
        rc = EmitWords(e.code, {core->opcode, inputs, 1});
      } else if (rangeIn) {
        rc = EmitWords(e.code, {core->opcode, inputs});
      } else if (rangeOut) {
        rc = EmitWords(e.code, {core->opcode, 1});
      } else {
        rc = EmitWords(e.code, {core->opcode});
      }
      if (rc != 0) return rc;
    }
  }
  NotifyCompilerEvent(ctx, 'c', inputs, 1, op.function, nameLength);
  return kOk;
}

int32_t LastInstructionPosition(const int16_t* words, int32_t from, int32_t to) {
  int32_t last = -1;
  for (int32_t p = from; p < to; p += GetInstructionLength(words + p)) last = p;
  return last;
}

int CompileExpression(EngineContext* ctx, const ExpressionRequest& request, int32_t* position,
                      CodeBuffer* code, int32_t* produced, int32_t* targetInstruction) {
  ExpressionCompiler e{.ctx = ctx,
                       .library = request.library,
                       .text = request.text,
                       .pos = *position,
                       .end = request.end,
                       .stack = reinterpret_cast<PendingRecord*>(request.stackWords),
                       .top = 0,
                       .capacity = request.stackCapacity / kPendingRecordWords,
                       .code = code,
                       .wanted = request.wanted,
                       .valueWanted = request.valueWanted,
                       .declareUnknown = request.declareUnknown,
                       .target = request.target,
                       .names = request.names,
                       .expectOperand = true,
                       .produced = 1,
                       .targetInstruction = -1,
                       .isdefinedGotVariable = false,
                       .start = code->length};
  if (targetInstruction != nullptr) *targetInstruction = -1;
  int rc = kOk;
  while (e.pos < e.end) {
    // A step pushes at most two records.
    if (e.top + 2 > e.capacity) {
      rc = kTooManyNestedSubexpr;
      break;
    }
    rc = e.expectOperand ? OperandStep(e) : OperatorStep(e);
    if (rc != 0) break;
  }
  *position = e.pos;
  if (targetInstruction != nullptr) *targetInstruction = e.targetInstruction;
  if (rc != 0) return rc;
  if (e.expectOperand) return kIncompleteExpr;
  if (rc = ReduceOperatorStack(e, 0); rc != 0) return rc;
  if (!e.Empty()) {
    if (e.top == 1 && e.Top().kind == PendingKind::kRawTextCall) {
      if (rc = EmitWords(code, {kFirstLibraryOpcode + e.Top().operand, 1, 0}); rc != 0) return rc;
      e.produced = 0;
    } else {
      return kIncompleteExpr;
    }
  }
  if (produced != nullptr) *produced = e.produced;
  if (e.produced < e.wanted) return kIncorrectNargout;
  // Folding moves the code after its first jump: code holding relay
  // islands, whose places the buffer keeps, stays as it is.
  if (ctx->optimizationLevel > 3 && code->lastIsland < e.start) {
    FoldConstants(code->words, e.start, &code->length);
  }
  return kOk;
}

bool IsConstantCondition(const int16_t* words, int32_t length, bool wanted) {
  if (length == 1) return words[0] == (wanted ? kOpPushOne : kOpPushZero);
  if (length == 2) return words[0] == (wanted ? kOpTrue : kOpFalse) && words[1] == 0;
  return false;
}

bool IsSideEffectFree(const int16_t* words, int32_t length) {
  for (int32_t p = 0; p < length; p += GetInstructionLength(words + p)) {
    const OpcodeDescriptor* d = FindOpcodeDescriptor(words[p]);
    if (d == nullptr || (d->flags & kSideEffectFree) == 0) return false;
  }
  return true;
}

bool YieldsOtherThanOneValue(int32_t opcode) {
  // Calls whose output count stays open: library and user functions, calls
  // whose arguments spread (disp(c{:})), and calls of a variable, which
  // inline forwards only when the variable holds a function value.
  if (opcode >= kFirstLibraryOpcode || opcode == kOpCallByFunctionId ||
      opcode == kOpCallByIdExpanded || opcode == kOpCallExpanded || opcode == kOpIndexOrCall ||
      opcode == kOpIndexOrCallReference) {
    return true;
  }
  const OpcodeDescriptor* d = FindOpcodeDescriptor(opcode);
  // A built-in giving no value (disp, and error, whose effect is not plain)
  // forwards too: its function value then passes the caller's output count
  // on instead of asking for one value.
  if (d != nullptr && d->stackEffect != kNotPlainEffect) return EffectOutputs(d->stackEffect) != 1;
  const CoreBuiltinRecord* core = FindCoreRecordByOpcode(opcode);
  return core != nullptr && SpecMaximum(core->outputSpec) == 0;
}

int32_t CountSubscripts(const char* text, int32_t remaining) {
  int32_t depth = 0;
  int32_t commas = 0;
  char previous = '\0';
  for (int32_t i = 0; i < remaining; ++i) {
    const char c = text[i];
    if (c == '\'') {
      const bool transpose = IsIdentifierChar(previous) || previous == '.' || previous == ')' ||
                             previous == ']';
      if (!transpose) {
        for (++i; i < remaining && text[i] != '\''; ++i) {
          if (text[i] == '\\') ++i;
        }
      }
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) return commas + 1;
      --depth;
    } else if (c == ',' && depth == 0) {
      ++commas;
    }
    previous = c;
  }
  return 1;
}

}  // namespace qel
