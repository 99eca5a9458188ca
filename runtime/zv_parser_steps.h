// The steps the statement parsers of application (ZV) files share: words
// and records appended to the application record stream, QEL compiled into
// the application's library, variables added to the instance's store, the
// text an error names, and the "_menuFlags" body. For the parser's files
// only (zv_declarations.cpp and the handler and variable statements).
#pragma once

#include <cstdint>

#include "runtime/app_records.h"
#include "runtime/runtime_memory.h"
#include "runtime/zv_declarations.h"

namespace qel {

// The record stream's words and the count in use; the stream may move when
// it grows, so the pointer is taken again after every append.
inline uint32_t* Words(ZvParser* p) { return AppRecords(p->rt); }
inline int32_t Used(const ZvParser* p) { return static_cast<int32_t>(p->rt->recordWordsUsed); }

// Appends one word; kErrNotEnoughMemForZVFile without room.
[[nodiscard]] int AppendWord(ZvParser* p, uint32_t value);
// Opens a record whose length is written when it is complete (length 0
// marks the record under construction).
[[nodiscard]] int BeginRecord(ZvParser* p, int32_t kind, int32_t* start);
void EndRecord(ZvParser* p, int32_t start);

// Prints a compile error through the engine.
void ReportCompileError(ZvParser* p, int rc);
// Opens the application's library on first use and notes it in the header.
[[nodiscard]] int EnsureLibrary(ZvParser* p);
// Compiles QEL library source into the application's library; 207 (no
// function) counts as success, other errors are printed.
[[nodiscard]] int CompileIntoLibrary(ZvParser* p, const char* text, int32_t length,
                                     int32_t firstLine);
// Adds a variable to the instance's store (the name to the name table
// first when new).
[[nodiscard]] int DeclareVariable(ZvParser* p, const char* name, int32_t length, bool nondumpable,
                                  int32_t* idOut);

// Notes the text an error names.
void NoteFault(ZvParser* p, int32_t start, int32_t count);
// Notes a handler's text that does not scan: from `start` (blanks skipped)
// to its line's end.
void NoteHandlerText(ZvParser* p, int32_t start);

// Writes into the "_menuFlags" body, bounded by the lent buffer.
[[nodiscard]] int AppendMenuText(ZvParser* p, const char* text, int32_t n);
[[nodiscard]] int AppendMenuText(ZvParser* p, const char* text);

}  // namespace qel
