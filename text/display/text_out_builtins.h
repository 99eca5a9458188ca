// The core built-ins of text output (disp, rat, format, sprintf, fprintf):
// the rows the host merges into its dispatch table by opcode.
#pragma once

#include "engine/value/engine_services.h"
#include "text/display/display_format.h"
#include "text/display/formatted_text.h"
#include "text/display/value_display.h"

namespace qel {

// Opcodes are stored in compiled code; a test pins each to its name.
inline constexpr CoreHandlerRow kTextOutHandlerRows[] = {
    {42, DispBuiltin, 0},     // disp(x), disp(x, fd=n)
    {43, RatBuiltin, 0},      // rat(x), rat(x, tol), [n, d] = rat(x)
    {44, FormatBuiltin, 0},   // format, format word, format word word
    {45, SprintfBuiltin, 0},  // sprintf(format, ...)
    {46, FprintfBuiltin, 0},  // fprintf(fd, format, ...), fprintf(format, ...)
};
static_assert(sizeof(kTextOutHandlerRows) / sizeof(kTextOutHandlerRows[0]) == 5);

}  // namespace qel
