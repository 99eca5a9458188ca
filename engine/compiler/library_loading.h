// Libraries and the functions of source texts: library records and their
// LibraryUseList, the use directives, declaring the functions of a text and
// of the libraries it uses, compiling a library source, fetching the source
// of one function and compiling every pending function.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// LibraryUseList, in code words from the offset in the library record's
// word 2: header size H, capacity, the directory text (NUL-terminated and
// zero-padded; the part of the library source's file name up to its last
// separator), then `capacity` entries of function-table indices of the
// libraries used, the latest last; -1 marks a free entry.
inline constexpr int32_t kUseListHeaderSizeWord = 0;
inline constexpr int32_t kUseListCapacityWord = 1;
inline constexpr int32_t kUseListTextWord = 2;
// A new list has room for 16 libraries; a full one doubles from there.
inline constexpr int32_t kUseListFirstCapacity = 16;

// The pseudo-library of functions defined on command lines.
inline constexpr char kCommandLineLibrary[] = "_cli";

// The library named by the identifier at the start of `text` (within
// `length`; negative: up to the first other character), added {0, name,
// -1 pending or 0 when `loaded`, 0} when new. kTooManyUserFun when no record
// slot is free; kNullName, kNameTooLong and the symbol pool's codes.
[[nodiscard]] int FindOrAddLibrary(EngineContext* ctx, const char* text, int32_t length,
                                   bool loaded, int32_t* index);
// The index of the library record named by `symbol`, -1 when none.
int32_t FindLibraryIndex(const EngineContext* ctx, int32_t symbol);
// True when library b's use list holds library a.
bool LibraryUsesLibrary(const EngineContext* ctx, int32_t a, int32_t b);
// The entries of library `library`'s use list, *capacity of them (free ones
// are -1); null and 0 when it has none or its list does not lie within the
// code words in use.
const int16_t* LibraryUseEntries(const EngineContext* ctx, int32_t library, int32_t* capacity);

// Makes room for one more entry in library `library`'s use list, creating it
// (with the directory of `sourceName`, which may be null) when it has none.
// *capacity receives the new capacity. kCodeOverflow. May move code words:
// re-read pointers into code memory.
[[nodiscard]] int GrowLibraryUseList(EngineContext* ctx, int32_t library, int32_t* capacity,
                                     const char* sourceName);

// Processes the use and useifexists statements of one text of `library`.
// With `rebind` the functions of each library used (but "_cli") lose their
// code, and with `reload` that library is read again. kBadLibName (line
// recorded), kCodeOverflow, kTooManyUserFun, kNullName, kNameTooLong,
// kIllegal.
[[nodiscard]] int ProcessUseDirectives(EngineContext* ctx, int32_t library, const char* text,
                                       int32_t length, const char* sourceName, int32_t firstLine,
                                       bool rebind, bool reload);

// Declares the functions of `text` in `library` (and, through the text's use
// directives, reads and declares every library still pending). Returns 0 or
// the last library-reading error once every pending library was tried;
// errors of scanning and declaring at once. With `requireHeader` statements
// outside definitions are kExpectedFunHeader.
[[nodiscard]] int DeclareSourceFunctions(EngineContext* ctx, int32_t library, const char* text,
                                         int32_t length, const char* sourceName, int32_t firstLine,
                                         bool rebind, bool requireHeader);

// Declares and compiles every definition of `text` in `library` with the
// sandbox bit when `sandboxed`; with `discardOld` earlier code of those
// functions is replaced. Errors of declaring and compiling; kNameTooLong for a
// name longer than 32 bytes.
[[nodiscard]] int CompileLibrarySource(EngineContext* ctx, int32_t library, const char* text,
                                       int32_t length, const char* sourceName, int32_t firstLine,
                                       bool sandboxed, bool discardOld, bool statementsAllowed);

// Reads the source of user function `record` into `buffer` (the text then
// starts at its definition). *firstLine (may be null) receives the line of
// the definition, *sandboxed (may be null) 1 when the text came from a
// sandboxed place. A library text that is not the one its functions were
// declared from is refused (kSrcNotFound). kUndefFunOrVar for an index that is
// not a user function, kSrcNotFound, reading errors.
[[nodiscard]] int GetFunctionSource(EngineContext* ctx, int32_t record, char* buffer,
                                    int32_t capacity, int32_t* length, int32_t* firstLine,
                                    uint8_t* sandboxed);

// The name of the library owning user function `record`; kSrcNotFound when it
// belongs to the base library, kUndefFunOrVar for an index that is not a user
// function.
[[nodiscard]] int GetFunctionLibraryName(const EngineContext* ctx, int32_t record,
                                         const char** text, int32_t* length);

// Compiles every pending user function (state -1, and with
// `includeDeclared` those declared but not compiled). A function whose
// source is missing raises kFunNotFound naming it and the others are still
// tried; kFunNotFound is returned at the end then. A compile error is returned
// at once.
[[nodiscard]] int CompilePendingFunctions(EngineContext* ctx, bool includeDeclared);

}  // namespace qel
