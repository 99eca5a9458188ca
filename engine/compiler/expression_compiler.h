// CompileExpression: the text of one QEL expression (or one assignment
// target) made into instructions in one left-to-right pass driven by an
// operator stack; and the small code tests the statement compiler uses.
#pragma once

#include <cstdint>

#include "engine/compiler/code_buffer.h"
#include "engine/compiler/compile_unit.h"
#include "engine/value/engine_context.h"

namespace qel {

struct ExpressionRequest {
  int32_t library = 0;            // scope for user functions, hooks and function references
  const char* text = nullptr;     // the expression is [*position, end)
  int32_t end = 0;
  int32_t* stackWords = nullptr;  // room for the operator stack (32-bit words)
  int32_t stackCapacity = 0;
  int32_t wanted = 0;             // values the statement takes (its assignment targets)
  bool valueWanted = false;       // the value is shown or kept even when none is wanted
  bool declareUnknown = false;    // unknown called names become pending functions
  const LocalNameTable* names = nullptr;
  bool target = false;            // the text is one assignment target
};

// Compiles [*position, end) into `code`. *position ends past what was
// compiled (at the end on success). `produced` receives the values the code
// leaves; `targetInstruction` the code position of the loadVar of a plain
// name that stands alone, or in target mode of the varReference of the
// assigned variable (-1 none). Fails with kIncorrectNargout when fewer values
// than wanted come out; in target mode a target that ends at ',' ')' ']' or
// '}' ends with kUnexpectedExprEnd after its code was emitted. Other codes:
// kCodeOverflow, kIndexOutOfRange, kUndefFun, kBadIsDefArg, kIncompleteExpr,
// kUnexpectedComma to kUnexpectedColon, kUnrecognizedToken to kWrongIndex,
// kTooManyNestedSubexpr, kIncorrectNargin to kNamedArg, kTooManyUserFun,
// kUnknownFun, kNameTooLong to kBadAnonFun and the literal errors.
[[nodiscard]] int CompileExpression(EngineContext* ctx, const ExpressionRequest& request,
                                    int32_t* position, CodeBuffer* code, int32_t* produced,
                                    int32_t* targetInstruction);

// True when `words` (the code of a condition) is exactly a push of the
// constant true (pushOne, or true with no inputs) when `wanted` is true, or
// of false (pushZero, false with no inputs) otherwise.
bool IsConstantCondition(const int16_t* words, int32_t length, bool wanted);

// True when every instruction of the span has the side-effect-free flag.
bool IsSideEffectFree(const int16_t* words, int32_t length);

// True for instructions whose result count may be other than one: library
// calls, callByFunctionId, and built-ins whose output count is carried, above
// 1 or 0 (an anonymous function whose body is such a call forwards).
bool YieldsOtherThanOneValue(int32_t opcode);

// 1 + the commas at nesting level 0 before the bracket that closes the one
// just before `text` (strings skipped); 1 when no closing bracket follows.
int32_t CountSubscripts(const char* text, int32_t remaining);

}  // namespace qel
