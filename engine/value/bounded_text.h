// Text built in a caller's fixed buffer: listings, messages, disassembly and
// generated source. Nothing is written past the capacity; a text that does not
// fit whole is cut there and marks the result, so that the caller reports it
// or cuts on purpose.
#pragma once

#include <cstdint>
#include <cstring>

namespace qel {

struct BoundedText {
  char* buffer;
  int64_t capacity;  // bytes the text may take; a caller that ends it with a NUL keeps one back
  int64_t length = 0;
  bool cut = false;  // some text did not fit

  void Add(const char* text, int64_t n) {
    if (n <= 0) return;
    const int64_t room = capacity - length;
    if (n > room) {
      cut = true;
      n = room > 0 ? room : 0;
    }
    if (n > 0) std::memcpy(buffer + length, text, static_cast<size_t>(n));
    length += n;
  }
  void Add(const char* text) { Add(text, static_cast<int64_t>(std::strlen(text))); }
  void Add(char c) { Add(&c, 1); }
  // The integer in decimal, with a '-' when negative.
  void AddInteger(int64_t value) {
    char digits[20];
    int32_t count = 0;
    // The magnitude in unsigned arithmetic: the most negative value has no
    // positive counterpart.
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) magnitude = 0 - magnitude;
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude > 0);
    if (value < 0) Add('-');
    while (count > 0) Add(digits[--count]);
  }
  // Writes a NUL after the text; the buffer must hold capacity + 1 bytes.
  void Terminate() { buffer[length] = '\0'; }
};

}  // namespace qel
