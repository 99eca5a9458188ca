// Reading through subscripts: parentheses on a value or a variable (which
// call the value when it is a function), braces on lists and cell arrays,
// s(i).name on structure arrays, and the index keywords beginning, end,
// matrixrow and matrixcol inside subscripts. Variables are read in place
// through their reference: x(3) never copies all of x.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Parentheses on the value below the subscripts (instruction indexOrCall and
// the core built-ins): the value and its subscripts are replaced by the
// selection; with `call` a function value with no colon subscript is called
// with the subscripts as arguments and `nout` outputs, in library `scope`.
// kTooManyArgout and kTooFewArgout for a list read with other than
// one output, kWrongTypeRetry for values that cannot be indexed (an object's
// subsref method then takes over), and the codes of the selection
// (`badPosition`, when given, receives the position behind a
// kIndexOutOfRange, else -1).
[[nodiscard]] int ApplyIndexToValue(EngineContext* ctx, int32_t nsubs, uint32_t colonMask,
                                    bool call, int32_t scope, int32_t nout,
                                    int64_t* badPosition = nullptr);

// Parentheses on a variable (instruction indexOrCallReference): the value
// below the subscripts is a reference, read in place. `nout` 0 leaves
// nothing, 1 or -1 the selection. Codes about the variable are raised naming
// it; kWrongVarType for a stored value that cannot be indexed.
[[nodiscard]] int IndexVariableOrCall(EngineContext* ctx, int32_t scope, int32_t nsubs,
                                      uint32_t colonMask, int32_t nout);

// Braces on a list or cell array (`structure` false), or parentheses on a
// structure or structure array followed by the field `fieldKey`
// (`structure` true): one element is copied out, several come out as a
// value sequence. Below the subscripts may also be a reference, which then
// moves into the element. kBadDim, kWrongTypeRetry, kIndexOutOfRange,
// kWrongNumInd, kUndefField and the codes of the selection.
[[nodiscard]] int AccessIndexedElement(EngineContext* ctx, bool structure, int32_t nsubs,
                                       uint32_t colonMask, int32_t fieldKey);
// True when braces with `nsubs` subscripts (none a colon) on the values on
// top read one element of a variable in place: below the subscripts lies
// a reference that creates nothing, and the subscripts are whole real
// double scalars. Such a read asks for no room; it moves the reference
// into the element and drops the subscripts last, or fails (an error's
// message may ask for room) with its operands as they came. The values
// must be there (`nsubs` + 1 of the frame's).
bool ReadsElementInPlace(EngineContext* ctx, int32_t nsubs, uint32_t colonMask);
// The same with the field name as text on top. kWrongTypeRetry when it is no
// text, the symbol pool's kNullName and kNameTooLong.
[[nodiscard]] int AccessIndexedElementByName(EngineContext* ctx, int32_t nsubs,
                                             uint32_t colonMask);

// What braces and s(i).name make of the elements selected on top: a cell
// array loses its dimensions, structures give their field `fieldKey` (with
// `structure`), and a list becomes a value sequence.
[[nodiscard]] int SpreadSelection(EngineContext* ctx, bool structure, int32_t fieldKey);
// x(c{:}) and x(c{:}) = v whose lists left no subscript are x() and
// x() = v: a call of x's value through feval, which fails for anything
// but a function with feval's error (kWrongType, named "feval").
[[nodiscard]] int NoSubscriptsFailure(EngineContext* ctx);
// The method class of the running frame (0 outside methods).
int32_t MethodClassOfFrame(const EngineContext* ctx);

// Reads the top `count` subscripts as 0-based positions (subscript order)
// without popping them. kBadDim above 16, kBadListIndex for a subscript that
// is not numeric, the integer scalar read's code for one that is not an
// integer scalar, kIndexOutOfRange below 1. Callers take any code as a sign to
// use the general path.
[[nodiscard]] int ReadScalarSubscripts(EngineContext* ctx, int64_t* positions, int32_t count);
// The same, popping the subscripts on success.
[[nodiscard]] int PopScalarSubscripts(EngineContext* ctx, int64_t* positions, int32_t count);

// The index keywords for subscript k (1-based) of n subscripts of the value
// at `depth`: beginning pushes 1, end the last position.
[[nodiscard]] int PushBeginningOrEnd(EngineContext* ctx, int32_t depth, int32_t k, int32_t n,
                                     bool beginning);
// matrixrow and matrixcol: with one subscript an array of the value's shape
// holding each element's row (column) number, else the row 1..rows
// (1..columns).
[[nodiscard]] int PushRowOrColumnNumbers(EngineContext* ctx, int32_t depth, int32_t k, int32_t n,
                                         bool row);
// Pushes the value of end for subscript k of n over the given dimensions.
[[nodiscard]] int PushEndValue(EngineContext* ctx, int32_t k, int32_t n, int32_t ndims,
                               const int32_t* dims);

}  // namespace qel
