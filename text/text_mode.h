// Text mode's line ends on reading: a CR and a CR LF pair each come out as
// one LF, wherever the pieces of a read fall and however far the reader
// steps back. The files of the shell and the embedded files read so.
#pragma once

#include <cstdint>

namespace qel {

// Converts `count` bytes in place: each CR becomes LF, and an LF right after
// a CR is dropped. *pendingCr says the byte before `bytes` was such a CR
// (its LF, first here, belongs to it) and is left saying whether the last
// byte was one. Returns the bytes left.
int32_t ConvertTextModeLineEnds(uint8_t* bytes, int32_t count, bool* pendingCr);

// The raw bytes before `at` from which a text-mode read delivered its last
// `delivered` bytes, so that a step back over delivered bytes lands on the
// raw position where they began: a CR LF pair delivered one LF. -1 when the
// bytes before `at` do not tell: the walk would pass their start, or meets
// an LF first among them whose CR might lie before them (unless they begin
// at the file's start, `fromFileStart`).
int64_t RawBytesOfDelivered(const uint8_t* raw, int64_t at, int64_t delivered,
                            bool fromFileStart);

}  // namespace qel
