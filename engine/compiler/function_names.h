// Texts that name function-table records for hosts and error messages: a
// record's own name and its qualified form lib/.Class::fn.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// The name of `record`: "(none)" for a negative index, the name symbol of a
// user function, the symbol in word 1 of any other record or "(base)" for the
// base library. The text is not NUL-terminated. kUndefFun for an index at or
// beyond the records used. Outputs may be null.
[[nodiscard]] int GetFunctionNameText(const EngineContext* ctx, int32_t record, const char** text,
                                      int32_t* length);

// Appends the qualified name of `record` to `buffer` at `*position`: the
// owner library's name and "/" ("/." for a private function) unless the
// owner is the base library, the class and "::" for a method, then the name,
// then NUL. Every piece is cut so that the text and its NUL stay inside
// `capacity`; `*position` ends on the NUL. Records other than user functions
// give their bare name. kUndefFun when a record index is out of range.
[[nodiscard]] int GetQualifiedFunctionName(const EngineContext* ctx, int32_t record, char* buffer,
                                           int32_t capacity, int32_t* position);

// Number of user-function records.
int32_t CountUserFunctions(const EngineContext* ctx);

// The qualified name of user function `i` (0-based in record order) into
// `buffer`; kBadArg when there is no such function.
[[nodiscard]] int GetUserFunctionName(const EngineContext* ctx, int32_t i, char* buffer,
                                      int32_t capacity);

}  // namespace qel
