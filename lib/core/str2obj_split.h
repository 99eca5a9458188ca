// str2obj, which turns the text of QEL expressions into values without
// giving the text any power beyond building them, and split, which cuts a
// text at every occurrence of a separator.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// Library built-ins of the "!QEL" section.

// str2obj(text): the values of the comma-separated expressions of a char
// array (kWrongTypeRetry otherwise), first expression first; as many outputs
// as values (kTooFewArgout when fewer are asked, kTooManyArgout when more).
// The text is compiled in the scope of the nearest user-function frame and
// must only build values: literals, arithmetic, safe built-ins (kBadArg
// otherwise). It runs to its end at once, nested inside the run in
// progress. Compilation errors and errors of the run pass up unchanged.
[[nodiscard]] int ConvertTextToValues(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                      uintptr_t selector);
// split(text, separator): the list of the non-empty pieces of the text
// between occurrences of the separator (both char arrays, else
// kWrongTypeRetry), as char rows. An empty separator gives the whole text as
// one piece.
[[nodiscard]] int SplitText(EngineContext* ctx, int32_t nargin, int32_t nargout,
                            uintptr_t selector);

inline constexpr LibraryFunctionRecord kStr2objSplitLibraryRecords[] = {
    FunctionRecordOf("str2obj", ConvertTextToValues, 1, 1, 1, 64),
    FunctionRecordOf("split", SplitText, 2, 2, 0, 1),
};

}  // namespace qel
