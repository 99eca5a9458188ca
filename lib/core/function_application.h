// Function application: arrayfun, cellfun, map, apply and fevalx call a
// function value (a name, an inline or anonymous function, a function
// reference) once per element or once on expanded arguments, and gather
// its results. None runs the function: each sets the call up with
// CallFunctionArg and returns, and the interpreter enters it again with
// nargin = -(results + 1) when the function returns. All state between the
// calls lies on the value stack above the arguments.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// arrayfun, cellfun and map take at most this many inputs, the function
// included; their records' maximum of 64 reads as no limit, so the
// built-ins check it themselves (kTooManyArgin).
inline constexpr int32_t kMaxApplicationInputs = 64;
// apply without an output count asks for the outputs the function
// declares, at most this many (a function with varargout declares no
// limit).
inline constexpr int32_t kMaxDeclaredApplyOutputs = 256;
// The largest output count apply takes as its third argument.
inline constexpr int32_t kMaxApplyOutputCount = 65536;
// fevalx expands arguments of up to this many dimensions.
inline constexpr int32_t kMaxExpandedDims = 16;

// Library built-ins of the "!QEL" section. The errors of CallFunctionArg
// (kWrongType for a value that is no function, kFunNotFound, kNullName,
// kHalted) and of the applied function pass up unchanged.

// arrayfun(fun, A1, ..., An): fun on the elements of arrays of one shape
// (kIncompSize otherwise), numeric, char or logical (kWrongType); one array of
// that shape per output, each result one element (kBadSize) of the class
// the first result gave (kWrongType). Without an output count asked, the
// function is asked for one result if it gives one. Empty arrays give [] per
// output without a call.
[[nodiscard]] int ApplyToArrayElements(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                       uintptr_t selector);
// cellfun(fun, C, extra...) (selector 'c'): fun on each element of C with
// the extra arguments after it; the one-element numeric, char or logical
// results (kTooManyArgout when none, kBadSize, kWrongType) fill an array of
// C's shape. An empty C gives []. With no output asked (a statement), a
// function whose first call gives nothing is called for what it does: cellfun
// gives nothing. map(fun, L1, ..., Ln) (selector 'm'): fun on the elements of
// lists, cell arrays or structure arrays of one element count (kIncompSize;
// one element goes with any count); each output gives a list, shaped like the
// first cell array argument of that count. Arguments that are no list kind:
// kWrongTypeRetry.
[[nodiscard]] int ApplyToListElements(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                      uintptr_t selector);
// apply(fun, args [, m]): fun on the elements of the list or cell array
// args (kWrongTypeRetry otherwise) with m outputs (kOutOfRangeArg unless an
// integer from 0 to kMaxApplyOutputCount), or as many as it declares; the
// outputs come back as one list.
[[nodiscard]] int ApplyToArgumentList(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                      uintptr_t selector);
// fevalx(fun, x1, ..., xn): fun called once on its arguments expanded to
// their common shape (kIncompSize when sizes are neither 1 nor the common
// size); fun must be a name, an inline function or a function reference
// (kWrongTypeRetry).
[[nodiscard]] int ApplyToExpandedArgs(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                      uintptr_t selector);

inline constexpr LibraryFunctionRecord kFunctionApplicationLibraryRecords[] = {
    FunctionRecordOf("arrayfun", ApplyToArrayElements, 2, 64, 0, 64),
    FunctionRecordOf("cellfun", ApplyToListElements, 2, 64, 0, 1, 'c'),
    FunctionRecordOf("map", ApplyToListElements, 2, 64, 0, 64, 'm'),
    FunctionRecordOf("apply", ApplyToArgumentList, 2, 3, 1, 1),
    FunctionRecordOf("fevalx", ApplyToExpandedArgs, 2, 6, 0, 5),
};

}  // namespace qel
