// The core built-ins of text output (disp, rat, format, sprintf, fprintf):
// the rows the host merges into its dispatch table by opcode.
#pragma once

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_services.h"
#include "text/display/display_format.h"
#include "text/display/formatted_text.h"
#include "text/display/value_display.h"

namespace qel {

// Opcodes are stored in compiled code; a test pins each to its name.
inline constexpr CoreHandlerRow kTextOutHandlerRows[] = {
    {kOpDisp, DispBuiltin, 0},     // disp(x), disp(x, fd=n)
    {kOpRat, RatBuiltin, 0},      // rat(x), rat(x, tol), [n, d] = rat(x)
    {kOpFormat, FormatBuiltin, 0},   // format, format word, format word word
    {kOpSprintf, SprintfBuiltin, 0},  // sprintf(format, ...)
    {kOpFprintf, FprintfBuiltin, 0},  // fprintf(fd, format, ...), fprintf(format, ...)
};
static_assert(sizeof(kTextOutHandlerRows) / sizeof(kTextOutHandlerRows[0]) == 5);

}  // namespace qel
