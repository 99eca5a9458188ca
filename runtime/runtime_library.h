// The master library table that creating the runtime registers: the
// engine's "@QEL" and "!QEL" sections, the quaternion library, then the
// runtime's own run of 183 records ("!Zentrova" and "@ZVdlg"), whose
// positions compiled code refers to; and the window built-ins' table.
#pragma once

#include <cstdint>

#include "engine/value/library_registry.h"

namespace qel {

// Records of the runtime's run, in order; their positions never change.
inline constexpr int32_t kRuntimeRunRecords = 183;
// Position of the run's first record in the master table. Library records
// of the sections in front that this build does not have yet are held by
// "+reserved" records (hooks nobody calls) just before the run.
inline constexpr int32_t kRuntimeRunStart = 206;

// The master table, ended by a record with an empty name.
const LibraryFunctionRecord* RuntimeMasterTable();
// Index, in the master table, of the first record of the runtime's run.
int32_t RuntimeRunStart();
// The window built-ins ("figure", "drawnow", "currentfigure",
// "figuretitle" in a "!Zentrova" section), ended by an empty name.
const LibraryFunctionRecord* WindowBuiltinTable();

// The body of every record whose built-in is not part of this build yet:
// 1000 "Not supported".
int NotSupportedBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
