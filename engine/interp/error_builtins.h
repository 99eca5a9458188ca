// The language's error built-ins: error, warning, rethrow, lasterr,
// lasterror and the value a catch variable receives, each a core built-in
// called by its opcode.
#pragma once

#include <cstdint>

#include "engine/interp/errors.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/engine_services.h"

namespace qel {

// The longest first argument of error() read as an identifier.
inline constexpr int32_t kMaxErrorIdentifierLength = 66;

// The name of the hook records told of every warning after it went to
// descriptor 2, and their form: called with the record's selector (or the
// default library data) and the warning's bytes, which are not
// NUL-terminated. A host shows it where the user looks (the runtime in its
// status bar while a handler runs).
inline constexpr char kWarningHookName[] = "+warning";
using WarningHook = void (*)(EngineContext* ctx, uintptr_t selector, const char* text,
                             int32_t length);

// Writes a warning: the text, whole, with its control characters as
// escapes (WriteShownText), and a newline on descriptor 2, then the
// "+warning" hooks in lookup order. 0 or the write's error (the hooks are
// not told then).
[[nodiscard]] int WriteWarning(EngineContext* ctx, const char* text, int32_t length);

// error (warning false) and warning (true) on the top n values: an optional
// identifier ("a:b", letters, digits, '_' and at least one ':'), then a
// format and its arguments. error stores the formatted text as the pending
// error and returns the code (kUser without identifier); warning writes it and
// a newline on descriptor 2 and returns 0. An empty text does nothing and
// returns 0. The arguments are dropped, except on a failure of the
// formatter or the symbol pool, which is returned with the stack unchanged.
[[nodiscard]] int RaiseErrorFromArgs(EngineContext* ctx, int32_t n, bool warning);

// rethrow on the structure on top (as lasterror makes): raises the code of
// its "identifier" field with its "message" field taken as plain text.
// kUndefField when it has neither field, kWrongType for a value that is not a
// structure, kBadArg for a message that is not text.
[[nodiscard]] int RethrowError(EngineContext* ctx);

// Handlers in the form the core dispatch table calls.
int ErrorOpcode(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int RethrowOpcode(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
// assert(cond, ...): the truth of the deepest of the nin arguments, as an if
// condition reads it; true pops them all, false with no other argument is
// kAssert, false with more raises error() with the others (identifier, format,
// values).
int AssertOpcode(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
// The selector is the ErrorInfoKind; lasterr's count is its output count.
int LastErrorOpcode(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

// Selectors of ErrorOpcode.
inline constexpr int32_t kSelectError = 0;
inline constexpr int32_t kSelectWarning = 1;

inline constexpr CoreHandlerRow kErrorHandlerRows[] = {
    {kOpError, ErrorOpcode, kSelectError},
    {kOpWarning, ErrorOpcode, kSelectWarning},
    {kOpRethrow, RethrowOpcode, 0},
    {kOpLasterr, LastErrorOpcode, static_cast<int32_t>(ErrorInfoKind::kText)},
    {kOpLasterror, LastErrorOpcode, static_cast<int32_t>(ErrorInfoKind::kStructure)},
    {kOpPushCaughtError, LastErrorOpcode, static_cast<int32_t>(ErrorInfoKind::kStructure)},
    {kOpAssert, AssertOpcode, 0},
};

}  // namespace qel
