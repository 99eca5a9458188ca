// The tokenizer of the TeX engine: the input buffer, "^^" notation, the
// fixed category codes turned into tokens, and the pool of control-sequence
// names.
#include "markup/tex_engine.h"

#include <cstring>

#include "engine/value/text_util.h"

namespace qel {
namespace {

constexpr TexToken kTexSpaceToken{kTexCharBase + ' ', kTexSpace};

bool IsLowerHex(int32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
int32_t HexValue(int32_t c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// Moves the unread units to the front and asks the input callback for more.
// 0 when units were added, 1 at the end of the input, 2.
[[nodiscard]] int FillTexInput(TexConverter* c) {
  if (c->inputPosition > 0) {
    const int32_t unread = c->inputLength - c->inputPosition;
    c->inputDropped += c->inputPosition;
    std::memmove(c->input, c->input + c->inputPosition, static_cast<size_t>(unread) * 2);
    c->inputLength = unread;
    c->inputPosition = 0;
  }
  if (c->read == nullptr) return kTexEndOfFile;
  if (c->inputLength == c->inputCapacity) {
    void* block = c->input;
    if (int rc = GrowTexArray(c, &block, &c->inputCapacity, 2, c->inputLength + 1); rc != 0) {
      return rc;
    }
    c->input = static_cast<uint16_t*>(block);
  }
  const int32_t n = c->read(c->input + c->inputLength, c->inputCapacity - c->inputLength,
                            c->readData);
  if (n <= 0) {
    // No more input (nothing read counts as the end too): forget the
    // callback so that the end stays the end.
    c->read = nullptr;
    return kTexEndOfFile;
  }
  if (n > c->inputCapacity - c->inputLength) return kTexInternalError;
  c->inputLength += n;
  return kTexOk;
}

// The unit k places after the read position; -1 past the end (or -2 - code
// on a memory failure, which the caller turns into 2).
[[nodiscard]] int32_t PeekUnit(TexConverter* c, int32_t k, int* failure) {
  while (c->inputPosition + k >= c->inputLength) {
    const int rc = FillTexInput(c);
    if (rc == kTexEndOfFile) return -1;
    if (rc != kTexOk) {
      *failure = rc;
      return -1;
    }
  }
  return c->input[c->inputPosition + k];
}

// caretNotation -> '^^' lowerHex lowerHex | '^^' character
// (any character of category 7 doubled; the character stands for its code
// plus or minus 64). Replaces "^^" and what it stands for at the read position (k units
// ahead) by the character, which is then read again. True when replaced.
bool ReduceCaretNotation(TexConverter* c, int32_t k, int* failure) {
  const int32_t first = PeekUnit(c, k, failure);
  if (first < 0 || TexCategoryOf(first) != kTexSuperscript) return false;
  if (PeekUnit(c, k + 1, failure) != first) return false;
  const int32_t next = PeekUnit(c, k + 2, failure);
  if (next < 0) return false;
  int32_t code = next ^ 0x40;
  int32_t used = 3;
  if (IsLowerHex(next)) {
    const int32_t second = PeekUnit(c, k + 3, failure);
    if (second >= 0 && IsLowerHex(second)) {
      code = HexValue(next) * 16 + HexValue(second);
      used = 4;
    }
  }
  // The units before the sequence move up; the character takes its last place.
  const int32_t at = c->inputPosition + k + used - 1;
  for (int32_t i = k - 1; i >= 0; --i) {
    c->input[c->inputPosition + used - 1 + i] = c->input[c->inputPosition + i];
  }
  c->input[at] = static_cast<uint16_t>(code);
  c->inputPosition += used - 1;
  return true;
}

// The character at the read position (k units ahead): a surrogate pair is
// one character, read whole; *units receives how many units it takes.
[[nodiscard]] int32_t PeekCharacter(TexConverter* c, int32_t k, int32_t* units, int* failure) {
  *units = 1;
  const int32_t first = PeekUnit(c, k, failure);
  if (first < 0 || !IsHighSurrogate(static_cast<uint32_t>(first))) return first;
  const int32_t second = PeekUnit(c, k + 1, failure);
  if (second < 0 || !IsLowSurrogate(static_cast<uint32_t>(second))) return first;
  *units = 2;
  return static_cast<int32_t>(CombineSurrogates(static_cast<uint32_t>(first),
                                                static_cast<uint32_t>(second)));
}

// Hash chain of a name: one of the 256 heads in tables[0].
int32_t NameBucket(const uint16_t* name, int32_t length) {
  uint32_t h = 2166136261u;
  for (int32_t k = 0; k < length; ++k) h = (h ^ name[k]) * 16777619u;
  return static_cast<int32_t>((h ^ (h >> 8) ^ (h >> 16) ^ (h >> 24)) & 255);
}

}  // namespace

int InternTexName(TexConverter* c, const uint16_t* name, int32_t length, int32_t* id) {
  if (length == 1) {
    *id = kTexCharBase + name[0];
    return kTexOk;
  }
  int32_t* heads = c->tables[0];
  const int32_t bucket = NameBucket(name, length);
  for (int32_t k = heads[bucket]; k != 0; k = c->nameLinks[k - 1].next) {
    const int32_t at = c->nameLinks[k - 1].offset;
    // Stored names end with a 0 unit, which no name unit equals.
    int32_t j = 0;
    while (j < length && c->names[at + j] == name[j]) ++j;
    if (j == length && c->names[at + length] == 0) {
      *id = at;
      return kTexOk;
    }
  }
  if (c->nameUsed + length + 1 > c->nameCapacity) {
    void* block = c->names;
    if (int rc = GrowTexArray(c, &block, &c->nameCapacity, 2, c->nameUsed + length + 1);
        rc != kTexOk) {
      return rc;
    }
    c->names = static_cast<uint16_t*>(block);
  }
  if (c->nameCount == c->nameLinkCapacity) {
    void* block = c->nameLinks;
    if (int rc = GrowTexArray(c, &block, &c->nameLinkCapacity, sizeof(TexNameLink),
                              c->nameCount + 1);
        rc != kTexOk) {
      return rc;
    }
    c->nameLinks = static_cast<TexNameLink*>(block);
  }
  if (length > 0) std::memcpy(c->names + c->nameUsed, name, static_cast<size_t>(length) * 2);
  *id = c->nameUsed;
  c->nameLinks[c->nameCount++] = TexNameLink{c->nameUsed, heads[bucket]};
  heads[bucket] = c->nameCount;
  c->nameUsed += length + 1;
  c->names[c->nameUsed - 1] = 0;
  return kTexOk;
}

int InternTexAscii(TexConverter* c, const char* text, int32_t* id) {
  uint16_t units[32];
  int32_t n = 0;
  while (text[n] != '\0' && n < 32) {
    units[n] = static_cast<uint8_t>(text[n]);
    ++n;
  }
  return InternTexName(c, units, n, id);
}

// token -> '\' letter {letter}    (a control word; the blanks after it are skipped)
//        | '\' character         (a control symbol)
//        | '\' [endOfLine]       (the empty control sequence)
//        | character
// End of line: \par on an empty line, a blank after text, nothing after a
// blank; blanks after a blank and comments up to the line's end vanish. The
// state (0 new line, 1 middle of line, 2 skipping blanks) says which.
int NextTexToken(TexConverter* c, TexToken* out) {
  int failure = kTexOk;
  for (;;) {
    // Where the token starts in the text, before "^^" notation shortens it.
    const int32_t start = c->inputDropped + c->inputPosition;
    while (ReduceCaretNotation(c, 0, &failure)) {
    }
    const int32_t ch = PeekUnit(c, 0, &failure);
    if (failure != kTexOk) return failure;
    if (ch < 0) return kTexEndOfFile;
    c->tokenStart = start;
    const int32_t category = TexCategoryOf(ch);
    switch (category) {
      case kTexEndOfLine: {
        ++c->inputPosition;
        if (ch == '\r' && PeekUnit(c, 0, &failure) == '\n') ++c->inputPosition;
        if (failure != kTexOk) return failure;
        const int32_t state = c->tokenizerState;
        c->tokenizerState = 0;
        if (state == 0) {
          *out = TexToken{c->idPar, kTexControlSequence};
          return kTexOk;
        }
        if (state == 1) {
          *out = kTexSpaceToken;
          return kTexOk;
        }
        continue;
      }
      case kTexSpace:
        ++c->inputPosition;
        if (c->tokenizerState == 1) {
          c->tokenizerState = 2;
          *out = kTexSpaceToken;
          return kTexOk;
        }
        continue;
      case kTexIgnored: ++c->inputPosition; continue;
      case kTexComment:
        for (;;) {
          const int32_t u = PeekUnit(c, 0, &failure);
          if (failure != kTexOk) return failure;
          if (u < 0) break;
          ++c->inputPosition;
          if (u == '\n') break;
          if (u == '\r') {
            if (PeekUnit(c, 0, &failure) == '\n') ++c->inputPosition;
            break;
          }
        }
        c->tokenizerState = 0;
        continue;
      case kTexEscape: {
        ++c->inputPosition;
        while (ReduceCaretNotation(c, 0, &failure)) {
        }
        const int32_t next = PeekUnit(c, 0, &failure);
        if (failure != kTexOk) return failure;
        if (next < 0 || TexCategoryOf(next) == kTexEndOfLine) {
          if (next >= 0) {
            ++c->inputPosition;
            if (next == '\r' && PeekUnit(c, 0, &failure) == '\n') ++c->inputPosition;
          }
          c->tokenizerState = 0;
          *out = TexToken{c->idEmpty, kTexControlSequence};
          return failure;
        }
        if (TexCategoryOf(next) != kTexLetter) {
          // A control symbol of one whole character.
          int32_t units = 1;
          const int32_t symbol = PeekCharacter(c, 0, &units, &failure);
          if (failure != kTexOk) return failure;
          c->inputPosition += units;
          c->tokenizerState = TexCategoryOf(symbol) == kTexSpace ? 2 : 1;
          *out = TexToken{kTexCharBase + symbol, kTexControlSequence};
          return kTexOk;
        }
        int32_t length = 1;
        for (;;) {
          while (ReduceCaretNotation(c, length, &failure)) {
          }
          const int32_t u = PeekUnit(c, length, &failure);
          if (failure != kTexOk) return failure;
          if (u < 0 || TexCategoryOf(u) != kTexLetter) break;
          ++length;
        }
        int32_t id = 0;
        if (int rc = InternTexName(c, c->input + c->inputPosition, length, &id); rc != kTexOk) {
          return rc;
        }
        c->inputPosition += length;
        c->tokenizerState = 2;
        *out = TexToken{id, kTexControlSequence};
        return kTexOk;
      }
      case kTexInvalid: return kTexInvalidCharacter;
      default: {
        // A character beyond U+FFFF arrives as a surrogate pair: one token.
        int32_t units = 1;
        const int32_t character = PeekCharacter(c, 0, &units, &failure);
        if (failure != kTexOk) return failure;
        c->inputPosition += units;
        c->tokenizerState = 1;
        *out = TexToken{kTexCharBase + character, category};
        return kTexOk;
      }
    }
  }
}

int PushFrontTexToken(TexConverter* c, TexToken t) {
  if (int rc = ReserveTexTokens(c, &c->pending, 1); rc != kTexOk) return rc;
  c->pending.tokens[c->pending.used++] = t;
  return kTexOk;
}

int PushFrontTexScratch(TexConverter* c, int32_t from) {
  const int32_t n = c->scratch.used - from;
  if (int rc = ReserveTexTokens(c, &c->pending, n); rc != kTexOk) return rc;
  for (int32_t k = c->scratch.used - 1; k >= from; --k) {
    c->pending.tokens[c->pending.used++] = c->scratch.tokens[k];
  }
  c->scratch.used = 0;
  return kTexOk;
}

}  // namespace qel
