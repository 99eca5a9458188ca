// Library tables registered with an engine instance: their records, the list
// of tables in the reserved area below the data stack, global record indexes
// (library-call opcode 347 + index), hooks called by name and key, and the
// named data blocks kept in the same area.
#pragma once

#include <climits>
#include <cstdint>

#include "engine/value/ascii_chars.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

// A library built-in: (ctx, nargin, nargout, selector) -> result code. Hook
// records hold a callback of the form their name fixes, and data hooks such
// as "+errmsgtable" hold the address of their data, both stored through
// this type (see HookFunction and HookData).
using LibraryFunction = int (*)(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                uintptr_t selector);

inline constexpr int kLibraryNameSize = 32;  // records carry names of up to 31 bytes
// Record counts from this value up say "no limit"; an input maximum of
// kLibraryNamedArgs also says "named arguments accepted".
inline constexpr int32_t kLibraryNoLimit = 64;
inline constexpr int32_t kLibraryNamedArgs = 65;

// One record of a library table; a table ends with a record whose name is
// empty. Names starting with '@' or '!' open sections ('!' sections may be
// called from sandboxed code); names starting with '+' are hooks.
struct LibraryFunctionRecord {
  LibraryFunction function;  // null in a section header
  uintptr_t selector;        // last argument of the function; 0 = default library data
  int32_t classKey;          // -127..127; library objects are identified by it
  char name[kLibraryNameSize];
  uint8_t narginMin;
  uint8_t narginMax;
  uint8_t nargoutMin;
  uint8_t nargoutMax;
};

// Stores a hook callback of any form in a record's function field (through
// the generic function-pointer type, the form every pointer converts to and
// back from unchanged).
template <typename Fn>
LibraryFunction HookFunction(Fn* fn) {
  return reinterpret_cast<LibraryFunction>(reinterpret_cast<void (*)()>(fn));
}
// Stores a data address (for example an error table) in a record's function field.
inline LibraryFunction HookData(const void* data) {
  return reinterpret_cast<LibraryFunction>(const_cast<void*>(data));
}

// One entry of the list of registered tables (16 bytes on a 64-bit build).
struct LibraryTableEntry {
  const LibraryFunctionRecord* records;  // the copy when the table was copied
  int32_t count;                         // records before the terminator
  uint8_t mark;                          // set by SetLibrarySectionMark
  uint8_t copied;                        // 1 when the records live in the reserved area
  // 1 + the position of the table's record that reads operands in place
  // (SetLibraryInPlaceReader); 0 none.
  uint16_t inPlaceReader;
};
static_assert(sizeof(LibraryTableEntry) == 16, "the entry keeps its size");

// A hook called by key ("+..." records found through CallHookByKey): the
// argument of the call and the record's selector (or the default library data).
using KeyHookFunction = int (*)(EngineContext* ctx, uintptr_t argument, uintptr_t selector);
// The key hook stored in a record's function field.
inline KeyHookFunction AsKeyHook(LibraryFunction function) {
  return reinterpret_cast<KeyHookFunction>(reinterpret_cast<void (*)()>(function));
}

// Cells of the list area for n entries and of the copied-record area for n
// records (the terminators of copied tables included). Both areas keep one
// spare cell, so an empty reserved area is 2 cells.
constexpr int64_t LibraryListCells(int64_t n) {
  return static_cast<int64_t>(sizeof(LibraryTableEntry)) * n / 8 + 1;
}
constexpr int64_t CopiedRecordCells(int64_t n) {
  return (static_cast<int64_t>(sizeof(LibraryFunctionRecord)) * n + 7) / 8 + 1;
}
static_assert(sizeof(LibraryTableEntry) % 8 == 0, "entries fill whole cells");
static_assert(sizeof(LibraryFunctionRecord) % 8 == 0, "copied records fill whole cells");
static_assert(LibraryListCells(0) + CopiedRecordCells(0) == 2, "empty reserved area");

// A named block of cells in the reserved area: char name[32] (NUL-terminated,
// so at most 31 bytes of name), i32 cell count, 4 bytes padding, then the
// data cells.
inline constexpr int kNamedDataHeaderCells = 5;

// Global record indexes name records in library-call opcodes (first library
// opcode + index), which must stay an int32.
inline constexpr int32_t kMaxLibraryRecords = INT32_MAX - kFirstLibraryOpcode;

// Cells of the reserved area (list, copied records, named data blocks) that
// sits right after the context and in front of the main data stack.
int64_t ReservedAreaCells(const EngineContext* ctx);

// Registers a table ended by a record with an empty name, in front of the
// list (its names win over the tables registered before) or at its end.
// Returns 0 (also for a null or empty table, which registers nothing),
// kDataOverflow when the data stack lacks room (the host grows the block and
// retries), kInit for a table already registered or a class key outside
// -127..127. Registering in front renumbers the records and tables already
// there, so it is refused with kInit once anything holds their numbers:
// compiled code or function records, frames above the base frame, values on
// the stack or in variable memory. The start-up tables (master, host,
// "!lapack") go in front before any of these exist; later tables go at the
// end, which renumbers nothing. Moves the data stack: re-read data addresses.
[[nodiscard]] int RegisterLibraryTable(EngineContext* ctx, const LibraryFunctionRecord* records,
                                       bool atFront);
// Removes the table whose entry holds `records` (for a copied table: the
// address of the copy) and, with dropFront, every entry in front of it,
// without it every entry behind it; then resets the engine (not fully):
// stacks, variables and compiled code are discarded, since their record
// numbers no longer hold. Nothing happens for a table not registered.
void UnregisterLibraryTable(EngineContext* ctx, const LibraryFunctionRecord* records,
                            bool dropFront);
void SetLibraryCopyMode(EngineContext* ctx, bool on);
void SetDefaultLibraryData(EngineContext* ctx, uintptr_t data);
// Stores the selector into every registered record whose function is
// `function`; the records must be writable (the host's own tables, or copies).
void SetLibrarySelector(EngineContext* ctx, LibraryFunction function, uintptr_t selector);
// Marks the record whose function is `function` (the first in its table)
// as one that reads a plain matrix operand given as a reference to a
// variable (kKindVariableRef, cell offset 0) where the variable holds it,
// changing nothing and keeping nothing of it: a variable loaded only to be
// such an operand is then pushed as a reference (TakeReferenceLoad), not
// copied. One record per table; nothing for a function not registered.
void SetLibraryInPlaceReader(EngineContext* ctx, LibraryFunction function);
// Whether the record at global index `index` is so marked.
bool IsLibraryInPlaceReader(const EngineContext* ctx, int32_t index);
// Marks the entry of every table holding a "!"+name section with `value`;
// kSecViolation when an "@"+name section is met first (marks set before it
// stay), else 0.
[[nodiscard]] int SetLibrarySectionMark(EngineContext* ctx, const char* name, uint8_t value);
// The record at a global index; null outside 0 .. CountLibraryRecords - 1.
const LibraryFunctionRecord* GetLibraryRecordByIndex(EngineContext* ctx, int32_t index);
// Total records over all registered tables.
int32_t CountLibraryRecords(EngineContext* ctx);
// Walks the tables in list order; the first record named exactly `name`
// after `after` (null: from the start) whose class matches `classId` (0:
// any; else table position * 128 + |class key| + 7 equals classId or
// -classId). Its global index goes to `globalIndex` when not null.
const LibraryFunctionRecord* FindLibraryFunctionRecord(EngineContext* ctx, const char* name,
                                                       const LibraryFunctionRecord* after,
                                                       int32_t classId, int32_t* globalIndex);
// Calls the first hook named `hookName` (in lookup order) whose class key is
// `key` and whose function is set, as KeyHookFunction; its result, or
// kUnknownFun when there is none.
[[nodiscard]] int CallHookByKey(EngineContext* ctx, const char* hookName, int32_t key,
                                uintptr_t argument);
// The data of the named block `name` (at most 31 bytes), created zero-filled
// with room for `bytes` when new. kInit for a bad name or size, for an
// existing block smaller than `bytes`, or when a new block does not fit. The
// address holds until a table is registered or removed or the block moves.
[[nodiscard]] int GetNamedDataBlock(EngineContext* ctx, const char* name, int32_t bytes,
                                    void** data);
// Records whose name starts with a letter or '_' are built-ins; the others
// are section headers and hooks.
inline bool IsLibraryBuiltinName(const char* name) { return IsIdentifierStart(name[0]); }
// Whether a library call instruction may ask record `r` for `nout` outputs:
// -1 (the built-in's own choice of one value or none) up to the record's
// maximum. Built-ins push and drop values by the count they are given, so
// a count past the maximum would reach values below the caller's; records
// whose maximum is kLibraryNoLimit or more take any count, and hooks take
// the counts their callers pass on.
inline bool LibraryOutputCountFits(const LibraryFunctionRecord& r, int32_t nout) {
  if (nout < -1) return false;
  return !IsLibraryBuiltinName(r.name) || r.nargoutMax >= kLibraryNoLimit || nout <= r.nargoutMax;
}
// Whether compiled code calls record `r` with these counts: the compiler
// passes a built-in only input counts inside its record's range (a name
// it cannot call so becomes a user-function call), and hooks any count of
// zero or more.
inline bool LibraryCallCountsFit(const LibraryFunctionRecord& r, int32_t nin, int32_t nout) {
  if (nin < 0 || !LibraryOutputCountFits(r, nout)) return false;
  return !IsLibraryBuiltinName(r.name) ||
         (nin >= r.narginMin && (r.narginMax >= kLibraryNoLimit || nin <= r.narginMax));
}

// The selector a record's function receives.
inline uintptr_t RecordSelector(const EngineContext* ctx, const LibraryFunctionRecord* r) {
  return r->selector != 0 ? r->selector : ctx->defaultLibraryData;
}

}  // namespace qel
