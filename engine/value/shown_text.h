// Texts an application controls (error messages, values quoted in them)
// written where a terminal would act on their control characters: each
// control or bidirectional formatting character becomes an escape, so that
// the text shows as text.
#pragma once

#include <cstdint>

namespace qel {

// The longest escape: "\uHHHH".
inline constexpr int32_t kShownEscapeBytes = 6;

// The escape of the character that begins at text[at] (UTF-8, `length`
// bytes in all) into `escape` (kShownEscapeBytes at least): "\xHH" for a
// control character (C0 and DEL) other than line feed and tab, and other
// than a carriage return before a line feed; "\uHHHH" for a C1 control and
// for a bidirectional formatting character (U+061C, U+200E, U+200F, U+202A
// to U+202E, U+2066 to U+2069), which would reorder what follows. Returns
// the escape's length and sets *consumed to the character's bytes; 0 for a
// character shown as it is.
int32_t ShownTextEscape(const char* text, int32_t length, int32_t at, char* escape,
                        int32_t* consumed);

// Calls write(data, part, partLength) for the runs of the text and the
// escapes between them, in order; stops at the first non-zero result of
// write, which it returns (0 when every part was written).
using ShownTextWriter = int (*)(void* data, const char* part, int32_t length);
int WriteShownText(const char* text, int32_t length, ShownTextWriter write, void* data);

// The shown form of the text (NUL characters in it included) into buffer,
// followed by a NUL, for hosts that take a C text: at most capacity - 1
// bytes, never part of an escape. Returns the bytes written and sets *cut
// (may be null) when the shown form did not fit whole. Escaping is
// idempotent: a shown text shown again stays as it is.
int32_t CopyShownText(const char* text, int32_t length, char* buffer, int32_t capacity,
                      bool* cut);

}  // namespace qel
