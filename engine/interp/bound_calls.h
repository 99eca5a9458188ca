// Built-ins called by name, bound to their handlers where a site always
// reaches the same core built-in.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/library_registry.h"

namespace qel {

// Built-ins called by name with arguments that may spread. A call whose
// arguments may hold value sequences (a field of a structure array, a brace
// index) is compiled as pushText8 NAME, callExpanded n nout, and the name
// is looked up every time it runs, as any call by name: a method of an
// object argument, a user function, a library record, a core built-in.
// A run binds the sites that reach a core built-in which only computes
// (see BindableCore) once, and calls its handler with the spread arguments
// straight away while the binding holds: no function record had the name
// when it was bound and none has been declared or dropped since (function
// records are added and dropped at the end of the table, and a new name is
// a new symbol), no library table has come or gone, and no argument is an
// object or a value of a library class. A built-in that fails is called
// again through the name, so that its error comes from the frame it always
// came from.

// Sites a run keeps bound: the calls of a loop's body.
inline constexpr int kBoundCallSites = 8;
// Library tables a binding records (the tables registered when it was
// made); with more tables the site is not bound.
inline constexpr int kBoundCallTables = 16;
// Field names a site bound to struct() remembers with their symbols: the
// pairs of a record literal written as a call.
inline constexpr int kBoundFieldNames = 8;
// The longest field name a site remembers: the symbol pool's name limit.
inline constexpr int kBoundFieldNameBytes = 32;

// A field name that a site's struct() call was given, and its symbol.
struct BoundFieldName {
  int32_t key;
  int32_t length;
  char text[kBoundFieldNameBytes];
};

struct BoundCall {
  const int16_t* site = nullptr;  // the pushText8 of the name
  int32_t opcode = 0;             // 0: the name takes the call by name
  // What the binding holds while they stay as they were.
  int32_t poolSize = 0;
  int32_t recordsUsed = 0;
  int32_t lastRecordName = 0;  // the first word of the last function record
  int32_t libraryCount = 0;
  const LibraryFunctionRecord* tables[kBoundCallTables] = {};
  int32_t tableCounts[kBoundCallTables] = {};
  // The names of a struct() site by pair, the first `fieldNames` known;
  // forgotten when the site is bound again (symbols stay while the symbol
  // pool keeps its size, which the binding holds to).
  int32_t fieldNames = 0;
  BoundFieldName fields[kBoundFieldNames];
};

struct BoundCalls {
  BoundCall sites[kBoundCallSites];
  int32_t next = 0;  // the entry a new binding replaces
};

// What a bound call did.
enum class BoundCallOutcome : uint8_t {
  kNotBound,  // nothing changed: the two instructions run as they are
  kDone,      // the result is on the stack; execution goes on past the call
  kEntered,   // the built-in failed and runs again through its name, or
              // that call failed (*rc)
};

// pushText8 NAME (at `site`), callExpanded n nout (at `call`): the call of
// a core built-in bound at this site, as CallExpanded would make it.
BoundCallOutcome CallBoundBuiltin(EngineContext* ctx, const int16_t* site, const int16_t* call,
                                  BoundCalls* bound, int* rc);

}  // namespace qel
