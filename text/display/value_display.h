// Value display: any QEL value as lines of text on a descriptor in the
// current DisplayFormat (the echo of results, disp, the host's display of a
// value), with the array writers and one-line summaries it is made of.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Displays the value on top of the stack on fd and, with pop, removes it
// (also an undefined value, which shows nothing). The display is bracketed by
// FdSetBuffering hold and release. 0; kBadFileID when fd cannot be written
// (nothing is written then); kWrongTypeRetry for a value without a built-in
// display (handles, library classes, special kinds: the interpreter then looks
// for a display method; the value stays); kHalted when the host asks to stop
// between lines; a write failure of the descriptor (kDataOverflow for a full
// memory buffer).
[[nodiscard]] int DisplayValue(EngineContext* ctx, int32_t fd, bool pop);

// DisplayValue with pop, for hosts and separately compiled libraries.
[[nodiscard]] int DisplayValueDefault(EngineContext* ctx, int32_t fd);

// The echo of a statement's result on descriptor 1: "name =" for the
// variable slot of the current frame ("??? =" without a name), then the
// value (WriteResultHeader). An object gives kWrongTypeRetry before anything
// is written unless showObjects is set, so that its class's display method
// shows the value, the header written once its frame is entered; it stays
// on the stack.
[[nodiscard]] int DisplayNamedResult(EngineContext* ctx, int32_t slot, bool showObjects, bool pop);

// The header DisplayNamedResult writes: "name =" on a line of its own
// ("??? =" for a null or empty name), after an empty line in the loose
// format. `name` is a slot's name, NUL-padded to at most 32 bytes. The
// first failing write's code.
[[nodiscard]] int WriteResultHeader(EngineContext* ctx, const char* name);

// disp (opcode 42): disp(x) or disp(x, fd=n) displays x on descriptor 1 or n
// and leaves no value. kBadArg unless exactly one positional argument;
// kWrongTypeRetry for an object or a library-class value before anything is
// shown.
[[nodiscard]] int DispBuiltin(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

// Appends a complex or real number in the rational style: numerator, "/"
// and denominator when it is not 1, the imaginary part as numerator, unit
// letter, "/" denominator ("1/2+3j/4", "3j/4", "-2/3"). A negative tolerance
// means 1e-6 * (|real| + |imaginary|); `signBlank` puts a blank before a
// non-negative first number. Cut at the capacity like the number writers.
void FormatRationalScalar(char* buffer, int32_t* position, double real, double imaginary,
                          double tolerance, bool signBlank, char imaginaryLetter, int32_t terms,
                          int32_t capacity);

}  // namespace qel
