// The indexing instructions of the interpreter (indexOrCall, indexRead,
// the index keywords, variable references, dereference and indexAssign):
// their operand words decoded and checked against the values on the stack,
// then handed to indexed reading, element references and assignment.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Executes the indexing instruction at `instruction` (opcodes 104 to 117).
// `undefinedCode` is what an unset slot named by varReference gives
// (kUndefVar, or kUndefArgin for an input argument of the running function).
// `*next` holds the position past the instruction; instructions that may enter
// a call save it as the code position first and set it to where execution goes
// on. kIllegal for operands the stack cannot hold.
[[nodiscard]] int ExecuteIndexingInstruction(EngineContext* ctx, const int16_t* instruction,
                                             int32_t undefinedCode, const int16_t** next);

// An access of a value an application's variable gave (indexOrCall,
// indexBrace, indexField, getField, or their computed-field forms with the
// name already taken from an indexed one's operands, that keeps the
// variable's name, see KeptAccessName) that failed with `rc`, a code about
// the variable, raises
// it naming the variable, as the access of a variable of the frame does;
// `position` is the position behind a kIndexOutOfRange when known, else -1.
// A value's access that a class method may take over keeps the code for the
// method's fallback; every other code comes back as it came.
[[nodiscard]] int NameKeptVariable(EngineContext* ctx, const int16_t* instruction, int rc,
                                   int64_t position);

}  // namespace qel
