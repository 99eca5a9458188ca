// What a name called at run time resolves to: a method of an object
// argument's class or of its ancestors, a user function of the scope
// library and the libraries it uses, a library record (in list order, by
// argument counts and library class), or a core built-in; the counts a
// function declares; the section a library record belongs to.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/library_registry.h"

namespace qel {

// A name a call can resolve: 1 to 32 characters, a letter or '_' first, then
// letters, digits and '_'. Anything else names no function (it is never cut
// to a prefix that would name one).
bool IsCallableName(const char* name, int32_t length);

// The user function named by `text` (NAME or CLASS::NAME, within
// `maxLength` bytes or up to a NUL) seen from `library` and its use list;
// -1 when none, or when the text is not such a name.
int32_t FindUserFunctionByText(const EngineContext* ctx, const char* text, int32_t maxLength,
                               int32_t library);

// True when a class precedence record declares class a superior to b.
bool ClassTakesPrecedence(const EngineContext* ctx, int32_t a, int32_t b);

// The result of ResolveFunction: exactly one of the three is set.
struct ResolvedFunction {
  int32_t userFunction = -1;      // record index
  int32_t classSymbol = 0;        // class of the method found, 0 for a plain function
  const LibraryFunctionRecord* libraryRecord = nullptr;
  int32_t opcode = 0;             // 347 + global record index
  const CoreBuiltinRecord* coreRecord = nullptr;
};

// Which kinds ResolveFunction may answer with.
struct ResolveKinds {
  bool userFunctions = true;
  bool libraryRecords = true;
  bool coreBuiltins = true;
};

// The user function a call of `name` (`length` bytes) with the top `nin`
// values reaches from `library`: a method of the dominant object argument's
// class or of its ancestors, else a plain function of the library and the
// libraries it uses, else one of the base library. *record is -1 when there
// is none. 0, or kDataOverflow when an object's ancestors nest too deep for
// the free data space.
[[nodiscard]] int FindUserFunctionForCall(EngineContext* ctx, const char* name, int32_t length,
                                          int32_t library, int32_t nin, int32_t* record,
                                          int32_t* classSymbol);

// Resolves `name` (NUL-terminated) called from `library` (a negative scope
// is the base library) with the top `nin` values as arguments and `nout`
// outputs (-1: not checked). 0; kUndefFun raised with the name when
// nothing matches (also for a text that is not a callable name);
// kIncorrectNargin and kIncorrectNargout raised with the count for library
// records whose counts refuse the call, returned bare for a core built-in;
// kDataOverflow when the ancestors of an object argument nest too deep for the
// free data space.
[[nodiscard]] int ResolveFunction(EngineContext* ctx, const char* name, int32_t library,
                                  int32_t nin, int32_t nout, ResolveKinds kinds,
                                  ResolvedFunction* result);

// Explains a call of `name` that found no user function: when `name` is a
// library or core built-in whose records accept no call with these counts
// (so that the compiler made it a call of a user function yet to come),
// raises kIncorrectNargin with nin, or kIncorrectNargout with nout
// when some record takes nin inputs, and returns that code. 0 when `name`
// is no built-in, or when a record accepts both counts (an nout below 1 is
// accepted, as the compiler accepts it for a built-in).
[[nodiscard]] int RaiseBuiltinCountError(EngineContext* ctx, const char* name, int32_t nin,
                                         int32_t nout);

// The declared counts of the function `name` (with a class name, or as
// NAME or CLASS::NAME): a user function (compiled now when it is not yet),
// else the first library record of that name, else the core built-in.
// Outputs may be null. kUndefFunOrVar raised with the name; errors of
// compiling.
[[nodiscard]] int GetFunctionInfo(EngineContext* ctx, const char* name, const char* className,
                                  int32_t library, bool useList, int32_t* nin, int32_t* nout,
                                  bool* takesVarargin, bool* givesVarargout);

// The name (after its marker) of the section header that precedes `record`
// in its table; null when the record is not registered or no header
// precedes it.
const char* GetRecordSectionName(EngineContext* ctx, const LibraryFunctionRecord* record);
// The first section header whose name after the marker is `name`; null.
const LibraryFunctionRecord* FindLibrarySection(EngineContext* ctx, const char* name);
// The name after the marker of a section header; null for other records.
const char* GetSectionName(const LibraryFunctionRecord* record);

}  // namespace qel
