// Texts shown as text: escapes for control and bidirectional formatting
// characters.
#include "engine/value/shown_text.h"

#include "engine/value/text_util.h"

namespace qel {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int32_t HexEscape(char kind, uint32_t code, int32_t digits, char* escape) {
  escape[0] = '\\';
  escape[1] = kind;
  for (int32_t i = 0; i < digits; ++i) {
    escape[2 + i] = kHexDigits[(code >> (4 * (digits - 1 - i))) & 0xF];
  }
  return 2 + digits;
}

// Bidirectional formatting characters: marks, embeddings, overrides and
// isolates.
bool IsBidiControl(uint32_t code) {
  return code == 0x061C || code == 0x200E || code == 0x200F ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

int32_t ShownTextEscape(const char* text, int32_t length, int32_t at, char* escape,
                        int32_t* consumed) {
  const auto lead = static_cast<uint8_t>(text[at]);
  *consumed = 1;
  if (lead < 0x20 || lead == 0x7F) {
    if (lead == '\n' || lead == '\t') return 0;
    if (lead == '\r' && at + 1 < length && text[at + 1] == '\n') return 0;
    return HexEscape('x', lead, 2, escape);
  }
  // The characters looked for (C1 controls, bidirectional formatting) are
  // two or three bytes long; any other byte stands for itself (a damaged
  // sequence is no control).
  const int32_t bytes = Utf8SequenceLength(text, length, at);
  if (bytes < 2 || bytes > 3) return 0;
  int32_t next = at;
  uint16_t code = 0;
  if (!NextUtf8Char(text, length, &next, &code)) return 0;
  if (!(code >= 0x80 && code <= 0x9F) && !IsBidiControl(code)) return 0;
  *consumed = next - at;
  return HexEscape('u', code, 4, escape);
}

int WriteShownText(const char* text, int32_t length, ShownTextWriter write, void* data) {
  int32_t start = 0;
  int32_t at = 0;
  while (at < length) {
    char escape[kShownEscapeBytes];
    int32_t consumed = 1;
    const int32_t n = ShownTextEscape(text, length, at, escape, &consumed);
    if (n == 0) {
      at += consumed;
      continue;
    }
    if (at > start) {
      if (int rc = write(data, text + start, at - start); rc != 0) return rc;
    }
    if (int rc = write(data, escape, n); rc != 0) return rc;
    at += consumed;
    start = at;
  }
  return at > start ? write(data, text + start, at - start) : 0;
}

int32_t CopyShownText(const char* text, int32_t length, char* buffer, int32_t capacity,
                      bool* cut) {
  if (cut != nullptr) *cut = false;
  if (capacity <= 0) return 0;
  const int32_t room = capacity - 1;
  int32_t n = 0;
  bool whole = true;
  int32_t at = 0;
  while (at < length && whole) {
    char escape[kShownEscapeBytes];
    int32_t consumed = 1;
    const int32_t k = ShownTextEscape(text, length, at, escape, &consumed);
    const char* part = k > 0 ? escape : text + at;
    const int32_t size = k > 0 ? k : consumed;
    if (n + size > room) {
      whole = false;
      break;
    }
    for (int32_t i = 0; i < size; ++i) buffer[n + i] = part[i];
    n += size;
    at += consumed;
  }
  if (!whole && n > 0) {
    // A cut never leaves the first bytes of a character behind.
    n = CutAtUtf8Boundary(buffer, n);
  }
  buffer[n] = '\0';
  if (cut != nullptr) *cut = !whole;
  return n;
}

}  // namespace qel
