// Operators and reductions on real double matrices that take their
// operands where they lie: a variable's block, a constant of the code, a
// temporary on the stack. A loadVar copies a whole array onto the data
// stack and a storeVar copies it back; here the instructions that consume
// a variable at once read it in its block, results go over a temporary
// operand, and a result stored next goes straight into the variable's
// block. Every path computes with the kernels of the operators' own
// handlers (EngineServices), so the numbers are theirs, and does nothing
// when a case is not its own: the instructions then run one by one as
// ever, with their own errors.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/error_codes.h"

namespace qel {

// A matrix product of two variables runs where they lie from this many
// cells of an operand: below it the copies cost little.
inline constexpr int64_t kInPlaceProductCells = int64_t{1} << 14;  // 128 KB

// At `op`, a loadVar of a variable that holds a real double matrix other
// than a scalar, the instructions after it (nops passed) when they take
// the variable at once:
//   loadVar x; op               the left operand the top value
//   loadVar x; loadVar y; op    y a real double matrix
//   loadVar x; push c; op       c pushed by pushZero, pushOne,
//                               pushSmallInt or pushDouble
//   loadVar x; loadVar y; mtimes    the product of two large matrices
//   loadVar x; sum 1 (prod, mean)
// where op is plus, minus, times, rdivide or ldivide, or mtimes, mrdivide
// or mldivide with a scalar operand that makes them element-wise, on
// operands of one shape or a scalar and a matrix. The result goes over the
// left operand when it is a temporary, into the block of the variable a
// storeVar right after stores it to when that block takes it, or else on
// top. `*after` is set past the instructions carried out and `*taken` is
// true; `*taken` is false and nothing changes in every other case. Like
// the other fast-path entries (TakeReferenceLoad, ReadOneListElement) it
// returns a code, here always kOk: a result it finds no room for leaves
// the case untaken, and the instructions then run one by one, asking for
// that room themselves. The code is given in line, so that the caller's
// test of it costs the general path's loadVar nothing.
void CarryOutArrayLoad(EngineContext* ctx, const int16_t* op, const int16_t** after, bool* taken);
[[nodiscard]] inline int TakeArrayLoad(EngineContext* ctx, const int16_t* op, const int16_t** after,
                                       bool* taken) {
  CarryOutArrayLoad(ctx, op, after, taken);
  return kOk;
}

// A variable holding a plain matrix of this many cells or more goes to a
// built-in that reads its operands in place as a reference: below it the
// copy costs about what the look ahead does.
inline constexpr int32_t kReferencedOperandCells = 1024;

// At `op`, a loadVar of a variable that holds a plain matrix of
// kReferencedOperandCells or more, when the instructions after it (nops
// passed) only push the other operands of a call of a library function
// that reads its operands in place (SetLibraryInPlaceReader):
//   loadVar x; {loadVar v | push constant | pushText8 | pushCharRow}; call
// the variable is pushed as a reference to it (varReference's value)
// instead of as a copy, and `*taken` is true. None of the call's operands
// may be a value that a method could take the call for (only plain
// matrices and numeric, char and logical arrays are), so that the call
// itself, and nothing else, gets the reference. `*taken` is false and
// nothing changes in every other case; a failure to push the reference is
// the code returned (raised naming the variable, as loadVar does).
[[nodiscard]] int TakeReferenceLoad(EngineContext* ctx, const int16_t* op, bool* taken);

// At `op`, one of the operators above whose two operands are the top
// values of the current frame: when both are real double matrices, one of
// them not a scalar, the result goes into the variable stored next as
// above, or over the left operand (a scalar left operand's place widened
// to the result's cells), and the right one is dropped. `*after`,
// `*taken` and the code as for TakeArrayLoad.
void CarryOutArrayOperator(EngineContext* ctx, const int16_t* op, const int16_t** after, bool* taken);
[[nodiscard]] inline int TakeArrayOperator(EngineContext* ctx, const int16_t* op,
                                           const int16_t** after, bool* taken) {
  CarryOutArrayOperator(ctx, op, after, taken);
  return kOk;
}

}  // namespace qel
