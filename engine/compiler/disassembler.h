// Compiled code as text, one line per instruction, for tests and debugging:
// the position, the opcode's name and its operands decoded (jump targets,
// numbers, texts, symbols and function names).
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// The name shown for an opcode: its first core record's name, a library
// record's name, or the instruction's own name; null for words that are no
// opcode.
const char* DisassemblerOpcodeName(EngineContext* ctx, int32_t opcode, char* scratch,
                                   int32_t scratchSize);

// Writes the instructions in words[0, length) as lines
// "<position> <name>[ <operands>]\n", positions counted from `words`.
// Returns the text's length; the text is cut to fit `capacity` with its NUL.
int32_t DisassembleCode(EngineContext* ctx, const int16_t* words, int32_t length, char* buffer,
                        int32_t capacity);

// A whole code block: a line "header flags=F names=N nargin=I nargout=O line=L",
// a line "inputs" with the input slots, a line "names" with the variable
// names, then the instructions as DisassembleCode writes them (positions
// counted from the first instruction).
int32_t DisassembleBlock(EngineContext* ctx, const int16_t* block, int32_t length, char* buffer,
                         int32_t capacity);

}  // namespace qel
