// Text scanning: sscanf and fscanf read numbers and characters out of text
// under a format, through one scanner. Only spaces and tabs are blanks, the
// format is applied again and again until the text is used up, and every
// value goes into one result array.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

// Scans `text` (16-bit units) under the format found at `formatDepth` (a
// char array, else kBadArg) and pushes the outputs above everything:
// with nout >= 3 the number of text units consumed, with nout >= 2 the
// number of conversions performed, then the values on top: a char row when
// every conversion that took place was %c, %s or %% and at least one value
// was stored, else a column, or [] when nothing was stored. With nout 0
// nothing is pushed. The text must lie below the free data space (a value on
// the stack). kDataOverflow when another value does not fit.
[[nodiscard]] int ScanText(EngineContext* ctx, const uint16_t* text, int32_t textLength,
                           int32_t formatDepth, int32_t nout);

// sscanf (opcode 47): [values, count, consumed] = sscanf(text, format).
[[nodiscard]] int SscanfBuiltin(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

// fscanf (opcode 48): fscanf([fd,] format) scans the next line of fd
// (standard input by default). A read that yields leaves its buffer and a
// token with the bytes read so far, and continues the same line when run
// again.
[[nodiscard]] int FscanfBuiltin(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

// Opcodes are stored in compiled code; a test pins each to its name.
inline constexpr CoreHandlerRow kTextScanningHandlerRows[] = {
    {kOpSscanf, SscanfBuiltin, 0},  // sscanf(text, format)
    {kOpFscanf, FscanfBuiltin, 0},  // fscanf(fd, format), fscanf(format)
};
static_assert(sizeof(kTextScanningHandlerRows) / sizeof(kTextScanningHandlerRows[0]) == 2);

}  // namespace qel
