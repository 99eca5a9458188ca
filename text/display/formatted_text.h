// Formatted text: the printf-style engine that applies a format to the
// elements of any number of numeric, char or logical arguments, and the
// built-ins sprintf and fprintf over it.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Modes of FormatTextWithArgs.
inline constexpr int32_t kFormatToRow = 0;    // the text is pushed as a char row
inline constexpr int32_t kFormatToBytes = 1;  // the text goes to a descriptor or a message

// Formats the top n values: the deepest is the format (a char array), the
// others its arguments, whose elements are read in storage order (real parts
// only) and cycled through the format while elements remain. The arguments
// stay on the stack. %s takes one argument whole, an empty one included
// (its field is empty), and the format repeats while arguments remain.
//
// kFormatToRow pushes the text as a char row on top of them and sets
// *length (may be null) to its length. kFormatToBytes writes line ends as the
// console's newline, converts the text to the engine's 8-bit encoding and
// returns it through *text and *length without pushing anything: the bytes
// lie in the free data space and stay valid until the next push.
//
// 0; kTooFewArgin for n < 1; kBadArg when the format is not text; kDataOverflow
// when the text outgrows the free space; kWrongType for an argument a
// conversion or a '*' reaches that is not an array (a cell, a structure);
// kStackOverflow when the stack has no room. On failure nothing is pushed. A
// conversion that finds no element left ends the text there without error.
[[nodiscard]] int FormatTextWithArgs(EngineContext* ctx, int32_t n, int32_t mode, const char** text,
                                     int32_t* length);

// sprintf (opcode 45): the formatted text of its arguments as a char row.
[[nodiscard]] int SprintfBuiltin(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

// fprintf (opcode 46): fprintf(fd, format, ...) or fprintf(format, ...) on
// descriptor 1. With one output the number of bytes written; with an output
// count below 0 the undefined value. kTooFewArgin without a format,
// kNonScalarArg when the descriptor is not a real double scalar, the write's
// failure.
[[nodiscard]] int FprintfBuiltin(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

}  // namespace qel
