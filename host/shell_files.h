// The shell's files: fopen and the descriptor hooks of the 32 files that
// applications open, in binary or text mode, over the host's file
// services. The table lives in the engine's named data.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Creates the file table in the engine's named data. Registration calls
// it before any code runs: creating named data moves the data stack, which
// a hook must never do under its caller's bytes.
[[nodiscard]] int CreateShellFileTable(EngineContext* ctx);

// fopen(name, mode): the descriptor (a double), or -1 when the file cannot
// be opened. kTooManyOpenFiles with 32 open; 108 for a mode letter other
// than r, a, w. The selector is the ShellLibraryTables.
[[nodiscard]] int ShellFopen(EngineContext* ctx, int32_t nargin, int32_t nargout,
                             uintptr_t selector);

// Descriptor hooks; 301 for a descriptor that is not an open shell file.
// Text mode writes every line end (CR, LF, CR LF or LF CR) as LF, the
// platform's, and reads CR and CR LF as LF, a CR at the end of one read and
// an LF at the start of the next making one line end.
[[nodiscard]] int ShellFileWriteHook(EngineContext* ctx, int32_t fd, const uint8_t* bytes,
                                     int32_t length, uintptr_t selector);
[[nodiscard]] int ShellFileReadHook(EngineContext* ctx, int32_t fd, uint8_t* buffer,
                                    int32_t capacity, int32_t* count, uintptr_t selector);
// Descriptor -1 closes every shell file.
[[nodiscard]] int ShellFileCloseHook(EngineContext* ctx, int32_t fd, uintptr_t selector);
[[nodiscard]] int ShellFileControlHook(EngineContext* ctx, int32_t fd, int32_t request,
                                       int32_t* value, uintptr_t selector);

}  // namespace qel
