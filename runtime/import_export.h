// The clipboard's exchange with an application: its export handlers write
// text marked with "%ZV xdata" and "%ZV link" lines, its import handlers
// read such text and keep the link numbers it names; also the obsolete
// built-in findstr.
#pragma once

#include <cstdint>

namespace qel {

struct EngineContext;
struct RuntimeHeader;

// Runs the import handler of the import record at the relative position with
// the text (length below 0: NUL-terminated) under a new undo level (reason
// 7); an untitled import after it lets ChooseImportHandler pick the handler.
// kResultRepaint after success (the link words set from the text's link line,
// the instance redrawn, its watch handlers run), kErrUndefElement when no
// handler accepts the text, else the handler's error with the level dropped.
// May move the block.
[[nodiscard]] int RunImportHandler(RuntimeHeader** handle, int32_t instance, int32_t position,
                                   const char* text, int32_t length);
// The import record to run for the text, from the given one on, by the
// flags "_menuFlags" gives the imports for its type; -2 none.
int32_t ChooseImportHandler(RuntimeHeader* rt, int32_t instance, int32_t position,
                            const char* text, int32_t length);
// Runs the export handler of the export record at the relative position;
// its text goes into the figure data pool's free space (*text, *length),
// valid until the pool is used again. The handler's code. May move the
// block.
[[nodiscard]] int RunExportHandler(RuntimeHeader** handle, int32_t instance, int32_t position,
                                   int32_t linkId, char** text, int32_t* length);
// Reads the link line (the second line, "%ZV link ## **") of an imported
// text: true with both numbers (-1 each when the text ends before it) when
// the line matches, false when it does not.
bool ParseImportLinks(const char* text, int32_t length, int32_t* first, int32_t* second);

// findstr: a warning on the error stream, then what strfind does.
int FindstrBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
