// The working state of one CompileExpression call, shared by the expression
// compiler, the literal readers and name resolution: the text being read,
// the operator stack of pending records and the code buffer.
#pragma once

#include <cstdint>

#include "engine/compiler/code_buffer.h"
#include "engine/compiler/compile_unit.h"
#include "engine/value/engine_context.h"
#include "engine/value/error_codes.h"

namespace qel {

// What a pending record on the operator stack stands for.
enum class PendingKind : int32_t {
  kBinaryOperator = 0,      // operand: operator index
  kPrefixOperator = 1,      // operand: operator index
  kRawTextCall = 2,         // operand: global library record index
  kColonRange = 4,          // count 1 once a second ':' was seen
  kShortCircuit = 5,        // "||", "&&" (13, 14) and "?" (12); operand: offset word position
  kParenGroup = 6,
  kBraceGroup = 7,
  kBracketGroup = 8,
  kBraceRow = 9,
  kBracketRow = 10,
  kCoreCall = 11,           // operand: core record index
  kLibraryCall = 12,        // operand: global library record index
  kLibraryCallNamed = 13,   // the same, named arguments accepted
  kUserCall = 14,           // operand: function record index
  kAnonymousFunction = 15,  // operand: text position after "@("; mask: code position of the
                            // body; total: hooked reads recorded before the body
  kPendingDereference = 16, // mask: the variable's slot
  kAssignTarget = 17,       // mask: the variable's slot
  kParenIndex = 18,         // operand: opcode 104, 115 or 117
  kBraceIndex = 19,         // operand: opcode 105
  kDynamicField = 20,       // operand: opcode 103
  kIndexedDynamicField = 21,  // operand: the opcode of the index it follows
  kExpandedCall = 22,       // operand: symbol id of the function's name; mask 1: the first
                            // argument may spread
  kUserCallExpanded = 23,   // kUserCall with an argument that may spread; operand: record index
};

// Fixed precedences of the kinds that do not take theirs from the operator
// table.
inline constexpr int32_t kPrecCall = 2;
inline constexpr int32_t kPrecParenGroup = 4;
inline constexpr int32_t kPrecBraceGroup = 5;
inline constexpr int32_t kPrecBracketGroup = 6;
inline constexpr int32_t kPrecRawText = 7;
inline constexpr int32_t kPrecVertcat = 8;
inline constexpr int32_t kPrecRow = 9;
inline constexpr int32_t kPrecComma = 10;
inline constexpr int32_t kPrecAnonymous = 11;
inline constexpr int32_t kPrecConditional = 12;
inline constexpr int32_t kPrecColon = 12;
inline constexpr int32_t kPrecOrElse = 13;
inline constexpr int32_t kPrecAndAlso = 14;
inline constexpr int32_t kPrecPostfix = 24;
inline constexpr int32_t kPrecReference = 25;

// Subscripts an index may have (a bare ':' sets one bit of a 16-bit mask).
inline constexpr int32_t kMaxSubscripts = 16;
// An index record of a hooked value keeps the name's place above its colon
// bits: 15 bits, so a name past text position 32766 is not kept.
inline constexpr int32_t kHookedMarkShift = 16;
inline constexpr int32_t kMaxHookedNameAt = 0x7FFE;

struct PendingRecord {
  int32_t precedence;
  PendingKind kind;
  int32_t operand;
  // bit k: subscript k is a bare ':', and for an index of a hooked value the
  // name's text position + 1 from bit kHookedMarkShift; or a slot; or a code
  // position; a list's row: 1 once it holds a named entry
  int32_t mask;
  int32_t count;  // arguments or subscripts closed so far, or the colon/conditional state
  int32_t total;  // subscripts the index's text holds; name=value pairs of a core call
};
static_assert(sizeof(PendingRecord) == 24);
inline constexpr int32_t kPendingRecordWords = 6;

// A value read through a hook that stands for a value (an application's
// variable) inside an anonymous function's body, recorded as it is
// compiled: the function captures the value under its name.
struct HookedRead {
  int32_t nameAt;      // the name's position in the text
  int32_t nameLength;
  int32_t opcode;      // the hook's library-call opcode
};
static_assert(sizeof(HookedRead) <= sizeof(PendingRecord));

struct ExpressionCompiler {
  EngineContext* ctx;
  int32_t library;
  const char* text;
  int32_t pos;
  int32_t end;
  PendingRecord* stack;
  int32_t top;       // records on the stack
  int32_t capacity;  // records the room holds
  CodeBuffer* code;
  int32_t wanted;
  bool valueWanted;
  bool declareUnknown;
  bool target;
  const LocalNameTable* names;
  bool expectOperand;
  int32_t produced;
  int32_t targetInstruction;  // code position of the loadVar or varReference; -1 none
  bool isdefinedGotVariable;
  int32_t start;              // code position at entry
  // Hooked reads recorded in anonymous bodies not yet reduced, in the order
  // of their code: read k lies in record slot capacity + hookedReads - 1 - k,
  // each taking one slot from the room of the operator stack's far end.
  int32_t hookedReads = 0;
  // The value on top was read through a value hook (an application's
  // variable), or is an access of such a value, while the code is this
  // long (-1 none); the name stands at hookedNameAt in the text. Accesses
  // of it keep the name (KeptAccessName).
  int32_t hookedValueEnd = -1;
  int32_t hookedNameAt = 0;

  char At(int32_t k) const { return pos + k < end ? text[pos + k] : '\0'; }
  bool Empty() const { return top == 0; }
  PendingRecord& Top() { return stack[top - 1]; }
  void Push(const PendingRecord& record) { stack[top++] = record; }
  void Pop() { --top; }
  HookedRead& Hooked(int32_t k) {
    return *reinterpret_cast<HookedRead*>(stack + capacity + hookedReads - 1 - k);
  }
  // Records a hooked read in one slot of the room; false when the room
  // cannot spare it.
  bool RecordHooked(const HookedRead& read) {
    if (top + 2 >= capacity) return false;
    --capacity;
    ++hookedReads;
    Hooked(hookedReads - 1) = read;
    return true;
  }
  // Forgets the hooked reads from read k on, giving their slots back.
  void DropHookedFrom(int32_t k) {
    capacity += hookedReads - k;
    hookedReads = k;
  }
  // A call closed at pos (the ')') is final when nothing follows it and it
  // is the only record.
  bool FinalClose() const { return pos + 1 >= end && top == 1; }
};

// True while the body of an anonymous function is read: that code only
// shows which variables the body captures (inline compiles the body again),
// so a call that gives no value, such as disp(x), is not refused there.
inline bool InAnonymousBody(const ExpressionCompiler& e) {
  for (int32_t i = 0; i < e.top; ++i) {
    if (e.stack[i].kind == PendingKind::kAnonymousFunction) return true;
  }
  return false;
}

// Output count a final call of a user function, an index or an expanded
// call asks for, and the values it then leaves.
inline int32_t FinalOpenOutputs(const ExpressionCompiler& e) {
  if (e.wanted >= 1) return e.wanted;
  return e.valueWanted ? -1 : 0;
}
// The same for a built-in whose output counts range over [minimum, maximum]
// (maximum INT32_MAX: no limit).
inline int32_t FinalRangeOutputs(const ExpressionCompiler& e, int32_t minimum, int32_t maximum) {
  if (e.wanted >= 1) return e.wanted;
  if (!e.valueWanted) return minimum > 0 ? 1 : 0;
  if (minimum > 0) return 1;
  return maximum == 0 ? 0 : -1;
}
// Values an output count leaves: -1 (whatever the callee returns) counts one.
inline int32_t ValuesOf(int32_t outputs) { return outputs < 0 ? 1 : outputs; }

// Rules of the expression compiler used across its files.
[[nodiscard]] int ReduceOperatorStack(ExpressionCompiler& e, int32_t threshold);
[[nodiscard]] int EmitOperatorCall(ExpressionCompiler& e, int32_t operatorIndex, int32_t inputs);
// Position of the last instruction in [from, to), or -1 when the range is empty.
int32_t LastInstructionPosition(const int16_t* words, int32_t from, int32_t to);

// Literals.
[[nodiscard]] int CompileNumberLiteral(ExpressionCompiler& e);
[[nodiscard]] int CompileStringLiteral(ExpressionCompiler& e);
[[nodiscard]] int CompileInlineData(ExpressionCompiler& e);

// Names, calls and function values.
[[nodiscard]] int CompileName(ExpressionCompiler& e);
[[nodiscard]] int CompileFunctionValue(ExpressionCompiler& e);
[[nodiscard]] int CloseCall(ExpressionCompiler& e);
[[nodiscard]] int ReduceAnonymousFunction(ExpressionCompiler& e, bool firstOfReduction);
[[nodiscard]] int MarkCallForExpansion(ExpressionCompiler& e);
// -2 when the name is a parameter of a pending anonymous function, else -1;
// without `allLevels` the innermost such record is not searched.
int32_t FindAnonymousParameter(const ExpressionCompiler& e, const char* name, int32_t length,
                               bool allLevels);

}  // namespace qel
