// Texts shown as text: escapes for control and bidirectional formatting
// characters.
#include "engine/value/shown_text.h"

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
  const auto byte = [&](int32_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  *consumed = 1;
  if (lead < 0x20 || lead == 0x7F) {
    if (lead == '\n' || lead == '\t') return 0;
    if (lead == '\r' && at + 1 < length && text[at + 1] == '\n') return 0;
    return HexEscape('x', lead, 2, escape);
  }
  // The characters looked for are two or three bytes long; any other byte
  // stands for itself (a damaged sequence is no control).
  if (lead == 0xC2 && at + 1 < length && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F) {
    *consumed = 2;
    return HexEscape('u', byte(at + 1), 4, escape);
  }
  int32_t n = lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xC0 && lead < 0xE0 ? 2 : 1;
  if (n == 1 || at + n > length) return 0;
  uint32_t code = lead & (n == 3 ? 0x0F : 0x1F);
  for (int32_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if (!IsBidiControl(code)) return 0;
  *consumed = n;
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
    int32_t lead = n - 1;
    while (lead > 0 && (static_cast<uint8_t>(buffer[lead]) & 0xC0) == 0x80) --lead;
    const auto first = static_cast<uint8_t>(buffer[lead]);
    const int32_t size = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    if (lead + size > n) n = lead;
  }
  buffer[n] = '\0';
  if (cut != nullptr) *cut = !whole;
  return n;
}

}  // namespace qel
