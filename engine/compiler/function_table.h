// Code memory's function table: 16-byte function records at the start of
// the region (user functions, libraries, global variables, class
// precedences), the compiled code blocks after them.
#pragma once

#include <cstdint>

#include "engine/compiler/symbol_pool.h"
#include "engine/value/engine_context.h"

namespace qel {

// A record of the function table: four words whose meaning depends on the
// kind, which the first word tells. Code reads and writes them only through
// the accessors below; the engine image stores them as four raw words.
//
//   kind           raw[0]             raw[1]        raw[2]             raw[3]
//   user function  name symbol (< 0)  owner word    code offset        class symbol or 0
//   library        kRecordLibrary     name symbol   use-list offset    text digest or 0
//   global var     kRecordGlobalVar   name symbol   variable block     owner record or -1
//   precedence     kRecordPrecedence  class symbol  class-list offset  1 superior, 0 inferior
struct FunctionRecord {
  int32_t raw[4];
};
static_assert(sizeof(FunctionRecord) == 16 && sizeof(FunctionRecord) == kRecordWords * sizeof(int16_t));

// The words of a user function's record, by what they hold.
inline constexpr int32_t kFunctionNameWord = 0;   // its name symbol, < 0 (the kind)
inline constexpr int32_t kFunctionOwnerWord = 1;  // owner library and flags
inline constexpr int32_t kFunctionCodeWord = 2;   // code offset
inline constexpr int32_t kFunctionClassWord = 3;  // class symbol of a method, else 0

inline constexpr int32_t kRecordLibrary = 0;
inline constexpr int32_t kRecordGlobalVar = 1;
inline constexpr int32_t kRecordPrecedence = 2;
// Owner word of a user function: library index in bits 0-29.
inline constexpr uint32_t kOwnerLibraryMask = 0x3FFFFFFF;
inline constexpr uint32_t kOwnerSandboxed = 0x40000000;
inline constexpr uint32_t kOwnerPrivate = 0x80000000;

// Code offset of a user function declared by a use list or a library load
// whose source has not been looked at yet, and of a library not yet loaded
// (its use-list offset). 0 means declared (or loaded) without code or list.
inline constexpr int32_t kOffsetPending = -1;
// Variable block of a global or persistent variable without a value.
inline constexpr int32_t kNoVariableBlock = -1;
// Owner of a global variable; any other owner is the record of the function
// whose persistent variable it is.
inline constexpr int32_t kOwnerGlobal = -1;

// The kind of a record.
inline bool IsUserFunctionRecord(const FunctionRecord& r) { return r.raw[kFunctionNameWord] < 0; }
inline bool IsLibraryRecord(const FunctionRecord& r) { return r.raw[0] == kRecordLibrary; }
inline bool IsGlobalVarRecord(const FunctionRecord& r) { return r.raw[0] == kRecordGlobalVar; }
inline bool IsPrecedenceRecord(const FunctionRecord& r) { return r.raw[0] == kRecordPrecedence; }

// The symbol that names a record of any kind: a function's, library's or
// variable's name, a precedence record's class (0 for the base library).
inline int32_t RecordNameSymbol(const FunctionRecord& r) {
  return IsUserFunctionRecord(r) ? r.raw[0] : r.raw[1];
}

// Records whose third word, when positive, is a word offset into code memory
// (code block, use list or class list) and so moves with the code. A global
// variable's third word is a variable block instead.
inline bool HoldsCodeOffset(const FunctionRecord& r) {
  return IsUserFunctionRecord(r) || IsLibraryRecord(r) || IsPrecedenceRecord(r);
}
// The code offset of a record that holds one (see HoldsCodeOffset).
inline int32_t CodeOffsetOf(const FunctionRecord& r) { return r.raw[2]; }
inline void SetCodeOffsetOf(FunctionRecord& r, int32_t offset) { r.raw[2] = offset; }

// User function records.
inline FunctionRecord UserFunctionRecord(int32_t nameSymbol, uint32_t owner, int32_t classSymbol) {
  return {{nameSymbol, static_cast<int32_t>(owner), kOffsetPending, classSymbol}};
}
inline int32_t FunctionNameSymbol(const FunctionRecord& r) { return r.raw[kFunctionNameWord]; }
inline uint32_t FunctionOwnerWord(const FunctionRecord& r) {
  return static_cast<uint32_t>(r.raw[kFunctionOwnerWord]);
}
inline void SetFunctionOwnerWord(FunctionRecord& r, uint32_t owner) {
  r.raw[kFunctionOwnerWord] = static_cast<int32_t>(owner);
}
// The library index in a user function's owner word.
inline int32_t OwnerLibraryOf(const FunctionRecord& r) {
  return static_cast<int32_t>(FunctionOwnerWord(r) & kOwnerLibraryMask);
}
inline bool IsPrivateFunction(const FunctionRecord& r) {
  return (FunctionOwnerWord(r) & kOwnerPrivate) != 0;
}
inline bool IsSandboxedFunction(const FunctionRecord& r) {
  return (FunctionOwnerWord(r) & kOwnerSandboxed) != 0;
}
// Offset of the compiled block in code memory when positive; 0 declared,
// kOffsetPending not yet looked at.
inline int32_t FunctionCodeOffset(const FunctionRecord& r) { return r.raw[kFunctionCodeWord]; }
inline void SetFunctionCodeOffset(FunctionRecord& r, int32_t offset) { r.raw[kFunctionCodeWord] = offset; }
inline bool IsCompiledFunction(const FunctionRecord& r) { return r.raw[kFunctionCodeWord] > 0; }
// The class symbol of a method, 0 for a plain function.
inline int32_t FunctionClassSymbol(const FunctionRecord& r) { return r.raw[kFunctionClassWord]; }

// Library records.
inline FunctionRecord LibraryRecord(int32_t nameSymbol, int32_t useList) {
  return {{kRecordLibrary, nameSymbol, useList, 0}};
}
inline int32_t LibraryNameSymbol(const FunctionRecord& r) { return r.raw[1]; }
// Offset of the library's use list in code memory when positive; 0 loaded
// without one, kOffsetPending not loaded yet.
inline int32_t LibraryUseList(const FunctionRecord& r) { return r.raw[2]; }
inline void SetLibraryUseList(FunctionRecord& r, int32_t offset) { r.raw[2] = offset; }
// Digest of the library's source text when it was loaded, 0 when none was
// taken; a source that no longer matches it is not read again.
inline int32_t LibraryTextDigest(const FunctionRecord& r) { return r.raw[3]; }
inline void SetLibraryTextDigest(FunctionRecord& r, int32_t digest) { r.raw[3] = digest; }

// Global and persistent variable records.
inline FunctionRecord GlobalVarRecord(int32_t nameSymbol, int32_t block, int32_t owner) {
  return {{kRecordGlobalVar, nameSymbol, block, owner}};
}
inline int32_t GlobalVarNameSymbol(const FunctionRecord& r) { return r.raw[1]; }
// Offset of the value's block in variable memory when positive,
// kNoVariableBlock without a value.
inline int32_t GlobalVarBlock(const FunctionRecord& r) { return r.raw[2]; }
inline void SetGlobalVarBlock(FunctionRecord& r, int32_t block) { r.raw[2] = block; }
// The block word itself, for code that binds a slot to it.
inline int32_t* GlobalVarBlockWord(FunctionRecord& r) { return &r.raw[2]; }
// kOwnerGlobal for a global variable, else the record of the function that
// owns the persistent variable.
inline int32_t GlobalVarOwner(const FunctionRecord& r) { return r.raw[3]; }

// Class precedence records: class `classSymbol` is superior (or inferior) to
// the classes of the list at `list` in code memory.
inline FunctionRecord PrecedenceRecord(int32_t classSymbol, int32_t list, bool superior) {
  return {{kRecordPrecedence, classSymbol, list, superior ? 1 : 0}};
}
inline int32_t PrecedenceClassSymbol(const FunctionRecord& r) { return r.raw[1]; }
inline int32_t PrecedenceClassList(const FunctionRecord& r) { return r.raw[2]; }
inline bool PrecedenceIsSuperior(const FunctionRecord& r) { return r.raw[3] == 1; }

inline FunctionRecord* FunctionRecordAt(EngineContext* ctx, int32_t index) {
  return reinterpret_cast<FunctionRecord*>(ctx->codeBase) + index;
}
inline const FunctionRecord* FunctionRecordAt(const EngineContext* ctx, int32_t index) {
  return reinterpret_cast<const FunctionRecord*>(ctx->codeBase) + index;
}

// Whether `index` names a used record that is a user function (record 0 is
// the base library).
inline bool IsUserFunctionAt(const EngineContext* ctx, int32_t index) {
  return index >= 1 && index < ctx->recordsUsed &&
         IsUserFunctionRecord(*FunctionRecordAt(ctx, index));
}
// Whether `index` names a used record that is a library (record 0 included).
inline bool IsLibraryAt(const EngineContext* ctx, int32_t index) {
  return index >= 0 && index < ctx->recordsUsed && IsLibraryRecord(*FunctionRecordAt(ctx, index));
}

// Free code words between the used code and the pool (or the pool's index
// below it), one spare word kept.
inline int32_t FreeCodeWords(const EngineContext* ctx) {
  return SymbolIndexFloor(ctx, ctx->codeSize - (-ctx->poolSize) / 2) - ctx->codeWordsUsed - 1;
}

// Code blocks start on multiples of 4 words and take their length rounded up
// to 4 words.
inline constexpr int32_t kCodeBlockAlignWords = 4;
// Header flag of a compiled block whose function came through a sandboxed
// source; kept in step with the owner word's sandbox bit.
inline constexpr int16_t kBlockFlagSandboxed = 0x40;
// Buffer size of FirstPendingFunctionName: a name of at most 31 bytes and NUL.
inline constexpr int32_t kPendingNameBufferSize = 32;

// Declares a user function `name` (of class `classText` when not null) in
// library `library`, or finds the existing declaration there. Lengths of -1
// mean NUL-terminated. An existing function only has its private bit set
// after `isPrivate`, and gains the sandbox bit when `sandboxed` is set (the
// bit is never cleared: code once declared from a sandboxed source stays
// sandboxed). When it is not found and `altLibrary` is not 0 and the function
// is not private, a declaration in `altLibrary` is taken over by `library`.
// Otherwise a new pending record is appended, growing the slot area when
// full. `index` (may be null) receives the record index. kTooManyUserFun when
// no slot is free, kBadArg for a library index outside 0..0x3FFFFFFF, errors
// of InternSymbol (kNullName, kNameTooLong, kSymbTableTooLarge,
// kCodeOverflow); nothing changes on failure.
[[nodiscard]] int DeclareFunction(EngineContext* ctx, const char* name, int32_t nameLength,
                                  const char* classText, int32_t classLength, int32_t library,
                                  bool isPrivate, bool sandboxed, int32_t altLibrary,
                                  int32_t* index);

// The user function of name symbol `nameId` declared in `library` whose class
// symbol is `classId` (0 for a plain function), or whose class is its own name
// (a constructor). Private functions are found: the library sees its own.
// Returns the first such record index, -1 when none.
int32_t FindUserFunctionInLibrary(const EngineContext* ctx, int32_t nameId, int32_t classId,
                                  int32_t library);

// Adds record slots by moving the code up, when free words allow and no code
// position is set; otherwise leaves everything as it is.
void GrowFunctionRecordArea(EngineContext* ctx);

// Removes the compiled code of user function `record` and closes the gap; the
// function goes back to declared (compiled again on next use). kBadContext
// while code positions into the region may be held (a code position set, call
// frames above the base frame, or tasks), kUndefFun for an index that is not a
// user function record. A function without code is left alone.
[[nodiscard]] int DiscardFunctionCode(EngineContext* ctx, int32_t record);

// Removes the last record when it is a user function (a function composed by
// the host and called once). The code top is lowered only when its block is
// the last one in the region.
void DropLastFunctionRecord(EngineContext* ctx);

// Forgets the user functions declared from record `first` on that have no
// code, after the text that declared them failed to compile: the records
// at the end of the table that are such functions go, unless compiled
// code calls one of them (then they stay declared, and a call of one finds
// no code). Their names stay in the symbol pool.
void ForgetUncompiledDeclarations(EngineContext* ctx, int32_t first);

// Forgets every record but the base library and all code; the symbol pool
// stays.
void ResetFunctionTable(EngineContext* ctx);

// Compiles user function `record` from `text` (its definition, `length`
// bytes, first line `firstLine`) into code memory. With `continuation` the
// text may go on after the function (a file of several functions): the
// next header ends it. `namesDropped` removes the name table from the
// block. Without a text the function's source is read (GetFunctionSource)
// into the free descriptor words: a missing source is kUndefFunOrVar
// raised with its name, a text too large for them kStackOverflow, and a
// text from a sandboxed place gives the function the sandbox bit.
// kFunAlreadyDefined when the function is already compiled (raised with its
// name), kUndefFun for an index that is not a user function record, and any
// error of CompileUnit (the function then stays declared, its code offset 0).
[[nodiscard]] int CompileFunction(EngineContext* ctx, int32_t record, const char* text,
                                  int32_t length, bool continuation, int32_t firstLine,
                                  bool namesDropped);

// Compiles user function `record` anew from `text`, as CompileFunction
// does (names kept), its earlier code kept until the new code is in place:
// a text that fails to compile leaves the earlier definition as it was
// (and the error of CompileFunction is returned). kBadContext as
// DiscardFunctionCode when the function has code and code memory is in use.
[[nodiscard]] int RecompileFunction(EngineContext* ctx, int32_t record, const char* text,
                                    int32_t length, bool continuation, int32_t firstLine);

// Declares `name` (NUL-terminated; of class `className` when not null) in
// `library`, not private, and compiles it from `text`. Errors of
// DeclareFunction and CompileFunction.
[[nodiscard]] int DeclareAndCompileFunction(EngineContext* ctx, const char* name,
                                            const char* className, int32_t library,
                                            const char* text, int32_t length, int32_t firstLine,
                                            bool sandboxed);

// The declared input and output counts of the function argument at
// `depth`: a name (of class `classSymbol` when not 0, resolved from
// `library` and compiled when it is not yet), an inline function (its
// block's counts, less the hidden input of its captured values) or a
// function reference (resolved from its own library).
// kUndefFun for a name longer than 32 characters; kUndefFunOrVar for a name
// that names no function; the argument readers' errors (kWrongType) for other
// values.
[[nodiscard]] int GetFunctionArgArity(EngineContext* ctx, int32_t depth, int32_t classSymbol,
                                      int32_t library, int32_t* nin, int32_t* nout);

// Library scope of the current call frame (-1 in the base frame), 0 without a
// frame.
int32_t GetCurrentLibraryIndex(const EngineContext* ctx);

// Writes the name of the first pending user function into `buffer`
// (kPendingNameBufferSize bytes, at most 31 name bytes, NUL-terminated), or
// the empty text. Returns the name's length.
int32_t FirstPendingFunctionName(const EngineContext* ctx, char* buffer);

}  // namespace qel
