// The text import and export handlers exchange: "_xdata" and
// "_xdatatype" read from an imported text, and written for an export.
#pragma once

#include <cstdint>

#include "runtime/handler_call.h"

namespace qel {

// Pushes "_xdata" (37) or "_xdatatype" (38) of an exchanged text.
[[nodiscard]] int PushXData(RuntimeHeader* rt, int32_t id, const char* text, int32_t length);

// "_xdata" with an output buffer (the call's xdataText, xdataCapacity and
// xdataLength): the top value as exported text behind what was written,
// and removed. A text value goes as its bytes, a numeric one as rows of
// numbers, tab-separated, one line per row (both only as the first output
// and with no "_xdatatype" following, `typeFollows`), any other as QEL
// source. *converted: the text on top was turned into its bytes by a
// write that found no room, which the write after the growth takes as
// they are. A text that does not fit is kErrExhaustedRsrc, or, for a
// buffer in the pool, the pool's overflow with the bytes it needs noted.
[[nodiscard]] int WriteExportData(RuntimeHeader* rt, const HandlerCall& call, bool typeFollows,
                                  bool* converted);
// "_xdatatype" with an output buffer: the header lines in front of what was
// written (the type, and the link line of a call with a link id), the top
// value removed. A header that does not fit as WriteExportData.
[[nodiscard]] int WriteExportHeader(RuntimeHeader* rt, const HandlerCall& call);

}  // namespace qel
