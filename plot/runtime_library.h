// The master library table that creating the runtime registers: the
// engine's "@QEL" and "!QEL" sections, the quaternion library, then the
// runtime's own run of 183 records ("!Zentrova" and "@ZVdlg"), whose
// positions compiled code refers to, then the "!QEL" built-ins that the
// places in front of the run cannot hold; and the window built-ins' table.
#pragma once

#include <cstdint>

#include "engine/value/library_registry.h"
#include "runtime/runtime_plot_services.h"

namespace qel {

// Records of the runtime's run, in order; their positions never change.
inline constexpr int32_t kRuntimeRunRecords = 183;
// Position of the run's first record in the master table. The sections in
// front hold fewer records; "+reserved" records (hooks nobody calls) keep
// the places between them and the run.
inline constexpr int32_t kRuntimeRunStart = 206;

// The master table, ended by a record with an empty name.
const LibraryFunctionRecord* RuntimeMasterTable();
// Index, in the master table, of the first record of the runtime's run.
int32_t RuntimeRunStart();
// The window built-ins ("figure", "drawnow", "currentfigure",
// "figuretitle" in a "!Zentrova" section), ended by an empty name.
const LibraryFunctionRecord* WindowBuiltinTable();

// The record through which the runtime reaches the plot commands: these
// tables, the error-locus drawer, the transfer-function evaluator and the
// layout built-ins.
const RuntimePlotServices* PlotCommandServices();

// The one body of every record whose built-in a host declares but does not
// provide (the shell's setenv and unsetenv): kErrNotSupported "Not supported".
int NotSupportedBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
