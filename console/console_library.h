// The library table the console host registers: the engine's error table
// hook, the console's stream hooks, the source readers along the search
// path, the shell's files, and the "!QEL" section of every library built-in
// this build has.
#pragma once

#include <span>
#include <vector>

#include "engine/value/library_registry.h"

namespace qel {

// Writes to the console's sinks; the record's selector is the session.
int ConsoleWriteHook(EngineContext* ctx, int32_t fd, const uint8_t* bytes, int32_t length,
                     uintptr_t userData);

// Builds the table (ended by its empty record) for a session whose address
// the stream hooks receive as their selector; the "+readlib" and "+readfn"
// hooks receive `sourceReader` (a SearchPathReader) and path `searchPath`
// (a SearchPath). `systemRecords` are the built-ins every program offers
// (clock, tic, toc, getenv, fopen and the file hooks: MakeSystemRecords),
// listed among the "@QEL" built-ins.
std::vector<LibraryFunctionRecord> BuildConsoleLibrary(
    uintptr_t session, uintptr_t sourceReader, uintptr_t searchPath,
    std::span<const LibraryFunctionRecord> systemRecords);

}  // namespace qel
