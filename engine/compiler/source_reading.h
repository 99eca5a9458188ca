// Reading QEL source through the "+readlib" and "+readfn" hooks of the
// registered library tables (final newline, byte-order mark, character set,
// include expansion), and the definition scanner that finds function and
// constant headers in a text.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// A "+readlib" or "+readfn" record's function: delivers the source `name`
// (NUL-terminated, at most 32 bytes) with `suffix` (null when the caller has
// no suffix list) into `buffer`, trying the directory of the file name
// `hint` first (null for none). A null buffer with capacity 0 only asks
// whether the source exists. `firstLine` and `sandboxed` may be null; the
// hook sets *sandboxed to 1 when the text comes from a place whose code must
// run sandboxed. 0 delivered (or exists), kFileNotFound not here (the next
// suffix and hook are tried), any other code ends the reading.
using SourceReaderHook = int (*)(EngineContext* ctx, const char* name, const char* suffix,
                                 const char* hint, char* buffer, int32_t capacity,
                                 int32_t* length, int32_t* firstLine, uint8_t* sandboxed,
                                 uintptr_t userData);
// A "+convertcharset" record's function: converts the text in place to the
// engine's encoding; 0 or an error code that ends the reading.
using CharsetHook = int (*)(EngineContext* ctx, char* text, int32_t capacity, int32_t* length,
                            uintptr_t userData);

inline constexpr char kReadLibraryHookName[] = "+readlib";
inline constexpr char kReadFunctionHookName[] = "+readfn";
inline constexpr char kConvertCharsetHookName[] = "+convertcharset";

// Suffix lists are NUL-separated suffixes ended by an empty one. Function
// files are NAME.m; the '.' is the search path's, as for library files.
inline constexpr char kFunctionFileSuffixes[] = "m\0";
// Room for the engine's library suffix, its NUL and the list's end.
inline constexpr int32_t kSuffixListSize = 34;
// Writes the engine's library suffix list ("qli" at creation) into `buffer`
// and returns it; a suffix too long for the buffer gives the empty list.
const char* LibrarySuffixList(const EngineContext* ctx, char (&buffer)[kSuffixListSize]);

// Nested include levels below a library or function source: an include
// line in a text read at level 0 is refused with kIncludeDepth.
inline constexpr int32_t kIncludeLevels = 4;

struct SourceReadArgs {
  const char* name = nullptr;
  int32_t nameLength = 0;          // at most 32 bytes; longer names are refused (kNameTooLong)
  const char* suffixes = nullptr;  // suffix list, null for none
  bool library = false;            // "+readlib" hooks, else "+readfn"
  const char* hint = nullptr;      // file name whose directory is tried first
  int32_t includeDepth = -1;       // negative: delivered as is (no final newline, no includes)
  bool convert = false;            // through the first "+convertcharset" hook
  char* buffer = nullptr;          // null: only ask whether the source exists
  int32_t capacity = 0;
};

// Reads a source through the hooks in registration order. `length`,
// `firstLine` and `sandboxed` may be null. The sandboxed byte is set when
// the text or any text it includes came from a sandboxed place (an included
// text can set it, never clear it). 0; kLibNotFound or kSrcNotFound
// raised naming the source; kIncludeSyntax and kIncludeDepth raised
// naming the text; kNameTooLong for a name longer than 32 bytes; kDataOverflow
// when the text, its final newline or an included text does not fit; the
// hooks' own codes.
[[nodiscard]] int ReadSourceThroughHooks(EngineContext* ctx, const SourceReadArgs& args,
                                         int32_t* length, int32_t* firstLine,
                                         uint8_t* sandboxed);

// One definition found by FindNextFunctionDefinition.
struct FunctionDefinition {
  const char* name;
  int32_t nameLength;
  const char* className;  // null without a class
  int32_t classLength;
  int32_t line;           // line of the header
};

// Finds the next "function" or "define" header of `text`. *position is -1 to
// start, else the position of the definition found before (its header line
// is skipped); it receives the position of the statement found. *line (may
// be null) counts lines; *isPrivate (may be null) follows "private" and
// "public" lines. With `requireHeader`, a statement outside definitions
// (after "endfunction", "private" or "public", or at the start) is
// kExpectedFunHeader. Unless `quiet`, errors record the statement's line. 0
// with the definition, kEof at the end, kBadFunHeader, kBadDefinition,
// kIncludeNotPermitted, kExpectedFunHeader.
[[nodiscard]] int FindNextFunctionDefinition(EngineContext* ctx, const char* text, int32_t length,
                                             int32_t* position, int32_t* line,
                                             FunctionDefinition* definition, bool* isPrivate,
                                             bool requireHeader, bool quiet);

// True unless the text, after leading use and include statements, begins
// with "function", "define", "public" or "private".
bool IsScriptText(const EngineContext* ctx, const char* text, int32_t length);

}  // namespace qel
