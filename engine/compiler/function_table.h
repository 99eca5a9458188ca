// Code memory's function table: 16-byte function records at the start of
// the region (user functions, libraries, global variables, class
// precedences), the compiled code blocks after them.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

inline constexpr int32_t kRecordWords = 8;  // 16-bit code words per FunctionRecord

// word0 < 0: user function (name symbol id); 0: library; 1: global or
// persistent variable; 2: class precedence record.
struct FunctionRecord {
  int32_t word0;
  int32_t word1;
  int32_t word2;
  int32_t word3;
};
static_assert(sizeof(FunctionRecord) == 16);

inline constexpr int32_t kRecordLibrary = 0;
inline constexpr int32_t kRecordGlobalVar = 1;
inline constexpr int32_t kRecordPrecedence = 2;
// Owner word of a user function: library index in bits 0-29.
inline constexpr uint32_t kOwnerLibraryMask = 0x3FFFFFFF;
inline constexpr uint32_t kOwnerSandboxed = 0x40000000;
inline constexpr uint32_t kOwnerPrivate = 0x80000000;

// The library index in a user function's owner word.
inline int32_t OwnerLibraryOf(const FunctionRecord& r) {
  return static_cast<int32_t>(static_cast<uint32_t>(r.word1) & kOwnerLibraryMask);
}

inline FunctionRecord* FunctionRecordAt(EngineContext* ctx, int32_t index) {
  return reinterpret_cast<FunctionRecord*>(ctx->codeBase) + index;
}
inline const FunctionRecord* FunctionRecordAt(const EngineContext* ctx, int32_t index) {
  return reinterpret_cast<const FunctionRecord*>(ctx->codeBase) + index;
}

// Free code words between the used code and the pool, one spare word kept.
inline int32_t FreeCodeWords(const EngineContext* ctx) {
  return ctx->codeSize - ctx->codeWordsUsed - (-ctx->poolSize) / 2 - 1;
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
// full. `index` (may be null) receives the record index. 205 when no slot is
// free, 107 for a library index outside 0..0x3FFFFFFF, errors of InternSymbol
// (211, 212, 7, 6); nothing changes on failure.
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
// function goes back to declared (compiled again on next use). 400 while code
// positions into the region may be held (a code position set, call frames
// above the base frame, or tasks), 121 for an index that is not a user
// function record. A function without code is left alone.
[[nodiscard]] int DiscardFunctionCode(EngineContext* ctx, int32_t record);

// Removes the last record when it is a user function (a function composed by
// the host and called once). The code top is lowered only when its block is
// the last one in the region.
void DropLastFunctionRecord(EngineContext* ctx);

// Forgets every record but the base library and all code; the symbol pool
// stays.
void ResetFunctionTable(EngineContext* ctx);

// Compiles user function `record` from `text` (its definition, `length`
// bytes, first line `firstLine`) into code memory. With `continuation` the
// text may go on after the function (a file of several functions): the
// next header ends it. `namesDropped` removes the name table from the
// block. Without a text the function's source is read (GetFunctionSource)
// into the free descriptor words: a missing source is 122 undefFunOrVar
// raised with its name, a text too large for them 1 stackOverflow, and a
// text from a sandboxed place gives the function the sandbox bit. 206 when
// the function is already compiled (raised with its name), 121 for an
// index that is not a user function record, and any error of CompileUnit
// (the function then stays declared, its code offset 0).
[[nodiscard]] int CompileFunction(EngineContext* ctx, int32_t record, const char* text,
                                  int32_t length, bool continuation, int32_t firstLine,
                                  bool namesDropped);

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
// 121 undefFun for a name longer than 32 characters; 122 for a name that
// names no function; the argument readers' errors (45) for other values.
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
