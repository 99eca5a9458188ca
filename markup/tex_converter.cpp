// The TeX engine of the converter: arena, tokenizer, name pool, definitions,
// the main loop over groups and modes, macro expansion and the primitives.
#include "markup/tex_converter.h"

#include <cstring>

#include "markup/tex_mathml_writer.h"
#include "markup/tex_symbols.h"

namespace qel {
namespace {

// Data words of a block of `bytes`, rounded up to an odd count so that the
// next header stays on an odd word and every block on an 8-byte boundary.
int64_t ArenaWordsFor(int64_t bytes) {
  int64_t words = (bytes + 3) / 4;
  if (words % 2 == 0) ++words;
  return words;
}

// True when the runs cover the arena exactly; free runs that follow each
// other are joined on the way.
bool ArenaIsWhole(int32_t* arena) {
  const int64_t n = arena[0];
  int64_t at = 1;
  while (at < n) {
    const int32_t header = arena[at];
    if (header == 0) return false;
    int64_t words = header < 0 ? -int64_t{header} : header;
    if (header < 0) {
      while (at + 1 + words < n && arena[at + 1 + words] < 0) {
        words += 1 + -int64_t{arena[at + 1 + words]};
        arena[at] = static_cast<int32_t>(-words);
      }
    }
    at += 1 + words;
  }
  return at == n;
}

constexpr int32_t CategoryOf(int32_t c) {
  if (c == '\\') return kTexEscape;
  if (c == '{') return kTexBeginGroup;
  if (c == '}') return kTexEndGroup;
  if (c == '$') return kTexMathShift;
  if (c == '&') return kTexAlignmentTab;
  if (c == '\r' || c == '\n') return kTexEndOfLine;
  if (c == '#') return kTexParameter;
  if (c == '^') return kTexSuperscript;
  if (c == '_') return kTexSubscript;
  if (c == 0) return kTexIgnored;
  if (c == ' ' || c == '\t') return kTexSpace;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return kTexLetter;
  if (c == '~') return kTexActive;
  if (c == '%') return kTexComment;
  if (c == 127) return kTexInvalid;
  return kTexOther;
}

constexpr TexToken kSpaceToken{kTexCharBase + ' ', kTexSpace};

// Writes a UTF-16 unit as 1, 2 or 3 bytes of UTF-8.
void PutUtf8(char* out, int32_t* at, uint32_t unit) {
  if (unit < 0x80) {
    out[(*at)++] = static_cast<char>(unit);
  } else if (unit < 0x800) {
    out[(*at)++] = static_cast<char>(0xC0 | (unit >> 6));
    out[(*at)++] = static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    out[(*at)++] = static_cast<char>(0xE0 | (unit >> 12));
    out[(*at)++] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out[(*at)++] = static_cast<char>(0x80 | (unit & 0x3F));
  }
}

int32_t CodeOf(TexToken t) { return t.value - kTexCharBase; }
bool SameToken(TexToken a, TexToken b) { return a.value == b.value && a.category == b.category; }
bool IsLowerHex(int32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
int32_t HexValue(int32_t c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// Moves the unread units to the front and asks the input callback for more.
// 0 when units were added, 1 at the end of the input, 2.
[[nodiscard]] int FillTexInput(TexConverter* c) {
  if (c->inputPosition > 0) {
    const int32_t unread = c->inputLength - c->inputPosition;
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

// Replaces "^^" and what it stands for at the read position (k units
// ahead) by the character, which is then read again. True when replaced.
bool ReduceCaretNotation(TexConverter* c, int32_t k, int* failure) {
  const int32_t first = PeekUnit(c, k, failure);
  if (first < 0 || CategoryOf(first) != kTexSuperscript) return false;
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

// Hash chain of a name: one of the 256 heads in tables[0].
int32_t NameBucket(const uint16_t* name, int32_t length) {
  uint32_t h = 2166136261u;
  for (int32_t k = 0; k < length; ++k) h = (h ^ name[k]) * 16777619u;
  return static_cast<int32_t>((h ^ (h >> 8) ^ (h >> 16) ^ (h >> 24)) & 255);
}

[[nodiscard]] int InternTexName(TexConverter* c, const uint16_t* name, int32_t length,
                                int32_t* id) {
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

[[nodiscard]] int InternAscii(TexConverter* c, const char* text, int32_t* id) {
  uint16_t units[32];
  int32_t n = 0;
  while (text[n] != '\0' && n < 32) {
    units[n] = static_cast<uint8_t>(text[n]);
    ++n;
  }
  return InternTexName(c, units, n, id);
}

// The next token from the input. 0, 1 at the end of the input, 2, 20.
[[nodiscard]] int NextTexToken(TexConverter* c, TexToken* out) {
  int failure = kTexOk;
  for (;;) {
    while (ReduceCaretNotation(c, 0, &failure)) {
    }
    const int32_t ch = PeekUnit(c, 0, &failure);
    if (failure != kTexOk) return failure;
    if (ch < 0) return kTexEndOfFile;
    const int32_t category = CategoryOf(ch);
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
          *out = kSpaceToken;
          return kTexOk;
        }
        continue;
      }
      case kTexSpace:
        ++c->inputPosition;
        if (c->tokenizerState == 1) {
          c->tokenizerState = 2;
          *out = kSpaceToken;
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
        if (next < 0 || CategoryOf(next) == kTexEndOfLine) {
          if (next >= 0) {
            ++c->inputPosition;
            if (next == '\r' && PeekUnit(c, 0, &failure) == '\n') ++c->inputPosition;
          }
          c->tokenizerState = 0;
          *out = TexToken{c->idEmpty, kTexControlSequence};
          return failure;
        }
        if (CategoryOf(next) != kTexLetter) {
          ++c->inputPosition;
          c->tokenizerState = CategoryOf(next) == kTexSpace ? 2 : 1;
          *out = TexToken{kTexCharBase + next, kTexControlSequence};
          return kTexOk;
        }
        int32_t length = 1;
        for (;;) {
          while (ReduceCaretNotation(c, length, &failure)) {
          }
          const int32_t u = PeekUnit(c, length, &failure);
          if (failure != kTexOk) return failure;
          if (u < 0 || CategoryOf(u) != kTexLetter) break;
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
      default:
        ++c->inputPosition;
        c->tokenizerState = 1;
        *out = TexToken{kTexCharBase + ch, category};
        return kTexOk;
    }
  }
}

[[nodiscard]] int PushFrontToken(TexConverter* c, TexToken t) {
  if (int rc = ReserveTexTokens(c, &c->pending, 1); rc != kTexOk) return rc;
  c->pending.tokens[c->pending.used++] = t;
  return kTexOk;
}

// The first waiting token, else the next one read. 0, 1 at the end, codes.
[[nodiscard]] int NextInputToken(TexConverter* c, TexToken* t) {
  if (c->pending.used > 0) {
    *t = c->pending.tokens[--c->pending.used];
    return kTexOk;
  }
  return NextTexToken(c, t);
}

[[nodiscard]] int AppendToken(TexConverter* c, TexTokenList* list, TexToken t) {
  if (int rc = ReserveTexTokens(c, list, 1); rc != kTexOk) return rc;
  list->tokens[list->used++] = t;
  return kTexOk;
}

// Definitions are found through 256 hash chains per list (tables[1] for
// the local list, tables[2] for the global one): a head holds the index + 1
// of the closing entry of the latest run in its chain, and each closing
// entry's value the same for the run before it in the chain.
int32_t DefinitionBucket(TexToken t) {
  const uint32_t h = (static_cast<uint32_t>(t.value) * 2654435761u) ^
                     static_cast<uint32_t>(t.category);
  return static_cast<int32_t>((h >> 24) & 255);
}

int32_t* ChainHeads(TexConverter* c, const TexTokenList* list) {
  return list == &c->local ? c->tables[1] : c->tables[2];
}

// Start of the latest run of `list` defining token t; -1 when none; -2 when
// the list is damaged.
int32_t FindDefinition(TexConverter* c, const TexTokenList* list, TexToken t) {
  int32_t link = ChainHeads(c, list)[DefinitionBucket(t)];
  while (link != 0) {
    const int32_t closing = link - 1;
    if (closing >= list->used) return -2;
    const int32_t length = ~list->tokens[closing].category;
    const int32_t start = closing + 1 - length;
    if (length < 2 || start < 0) return -2;
    if (SameToken(list->tokens[start], t)) return start;
    link = list->tokens[closing].value;
    if (link > closing) return -2;  // chains lead backwards
  }
  return -1;
}

// Ends the run that begins at `start` with its closing entry and puts it at
// the head of its chain.
[[nodiscard]] int CloseRun(TexConverter* c, TexTokenList* list, int32_t start) {
  const int32_t length = list->used - start + 1;
  int32_t* heads = ChainHeads(c, list);
  const int32_t bucket = DefinitionBucket(list->tokens[start]);
  if (int rc = AppendToken(c, list, TexToken{heads[bucket], ~length}); rc != kTexOk) return rc;
  heads[bucket] = list->used;
  return kTexOk;
}

[[nodiscard]] int DefinePrimitive(TexConverter* c, int32_t id, int32_t action, int32_t data) {
  const int32_t start = c->global.used;
  if (int rc = AppendToken(c, &c->global, TexToken{id, kTexControlSequence}); rc != kTexOk) {
    return rc;
  }
  if (int rc = AppendToken(c, &c->global, TexToken{id, kTexPrimitiveMark}); rc != kTexOk) {
    return rc;
  }
  if (int rc = CloseRun(c, &c->global, start); rc != kTexOk) return rc;
  if (c->primitiveCount == c->primitiveCapacity) {
    void* block = c->primitives;
    if (int rc = GrowTexArray(c, &block, &c->primitiveCapacity, sizeof(TexPrimitive),
                              c->primitiveCount + 1);
        rc != kTexOk) {
      return rc;
    }
    c->primitives = static_cast<TexPrimitive*>(block);
  }
  c->primitives[c->primitiveCount++] = TexPrimitive{id, action, data};
  return kTexOk;
}

// \def and \gdef: the name, the parameter text up to the first begin group
// and the balanced body group become a run of the list.
[[nodiscard]] int StoreTexDefinition(TexConverter* c, bool global) {
  TexTokenList* list = global ? &c->global : &c->local;
  const int32_t start = list->used;
  TexToken t{};
  int rc = NextInputToken(c, &t);
  if (rc == kTexOk && t.category != kTexControlSequence && t.category != kTexActive) {
    rc = kTexInvalidParameterText;
  }
  if (rc == kTexOk) rc = AppendToken(c, list, t);
  // Parameter text.
  while (rc == kTexOk) {
    rc = NextInputToken(c, &t);
    if (rc == kTexEndOfFile) rc = kTexMissingEndGroup;
    if (rc != kTexOk) break;
    if (t.category == kTexEndGroup) rc = kTexInvalidParameterText;
    if (rc == kTexOk) rc = AppendToken(c, list, t);
    if (t.category == kTexBeginGroup) break;
  }
  // Body, up to the matching end group.
  int32_t depth = 1;
  while (rc == kTexOk && depth > 0) {
    rc = NextInputToken(c, &t);
    if (rc == kTexEndOfFile) rc = kTexMissingEndGroup;
    if (rc != kTexOk) break;
    if (t.category == kTexBeginGroup) ++depth;
    if (t.category == kTexEndGroup) --depth;
    rc = AppendToken(c, list, t);
  }
  if (rc == kTexOk) rc = CloseRun(c, list, start);
  if (rc != kTexOk) list->used = start;
  return rc;
}

int32_t CurrentMode(const TexConverter* c) {
  return c->groupCount > 0 ? c->groups[c->groupCount - 1].mode : kTexVertical;
}

[[nodiscard]] int PushGroup(TexConverter* c, int32_t mode, int32_t kind, int32_t autoClose) {
  if (c->groupCount >= kTexMaxGroups) return kTexNestingOverflow;
  c->groups[c->groupCount++] = TexGroup{mode, kind, autoClose};
  return kTexOk;
}

[[nodiscard]] int ModeChange(TexConverter* c, int32_t mode, char code, bool begin) {
  return c->modeChange != nullptr ? c->modeChange(c, mode, code, begin, c->outputData) : kTexOk;
}

// A vertical group when there is none, then a paragraph.
[[nodiscard]] int BeginParagraph(TexConverter* c) {
  if (c->groupCount == 0) {
    if (int rc = PushGroup(c, kTexVertical, kTexModeGroup, 0); rc != kTexOk) return rc;
    if (int rc = ModeChange(c, kTexVertical, 'v', true); rc != kTexOk) return rc;
  }
  if (int rc = PushGroup(c, kTexHorizontal, kTexModeGroup, 0); rc != kTexOk) return rc;
  return ModeChange(c, kTexHorizontal, 'h', true);
}

// A character in the current mode: in math with its class, otherwise as
// text, a paragraph beginning first in vertical mode.
[[nodiscard]] int TypesetCharacter(TexConverter* c, uint16_t code) {
  const int32_t mode = CurrentMode(c);
  if (mode == kTexMath || mode == kTexDisplay) {
    return c->mathChar != nullptr ? c->mathChar(c, code, TexMathClassOf(code), c->outputData)
                                  : kTexOk;
  }
  if (mode == kTexVertical) {
    if (int rc = BeginParagraph(c); rc != kTexOk) return rc;
  }
  return c->textChar != nullptr ? c->textChar(c, code, c->outputData) : kTexOk;
}

// The script group on top ends: the writer closes the script.
[[nodiscard]] int EndScriptGroup(TexConverter* c) {
  const TexGroup g = c->groups[--c->groupCount];
  return ModeChange(c, g.mode, g.kind == kTexSuperscriptGroup ? '^' : '_', false);
}

[[nodiscard]] int MathShift(TexConverter* c) {
  const int32_t mode = CurrentMode(c);
  const int32_t kind = c->groupCount > 0 ? c->groups[c->groupCount - 1].kind : -1;
  // A second math shift right behind this one makes a display shift.
  bool dbl = false;
  if (kind != kTexMathGroup) {
    TexToken next{};
    const int rc = NextInputToken(c, &next);
    if (rc != kTexOk && rc != kTexEndOfFile) return rc;
    if (rc == kTexOk) {
      dbl = next.category == kTexMathShift;
      if (!dbl) {
        if (int r = PushFrontToken(c, next); r != kTexOk) return r;
      }
    }
  }
  if (mode == kTexMath) {
    if (kind != kTexMathGroup) return kTexUnexpectedMath;
    --c->groupCount;
    return ModeChange(c, kTexMath, 'm', false);
  }
  if (mode == kTexDisplay) {
    if (kind != kTexDisplayGroup) return kTexUnexpectedDisplay;
    --c->groupCount;
    return ModeChange(c, kTexDisplay, 'd', false);
  }
  if (dbl) {
    if (c->groupCount == 0) {
      if (int rc = PushGroup(c, kTexVertical, kTexModeGroup, 0); rc != kTexOk) return rc;
      if (int rc = ModeChange(c, kTexVertical, 'v', true); rc != kTexOk) return rc;
    }
    if (int rc = PushGroup(c, kTexDisplay, kTexDisplayGroup, 0); rc != kTexOk) return rc;
    return ModeChange(c, kTexDisplay, 'd', true);
  }
  if (mode != kTexHorizontal) {
    if (int rc = BeginParagraph(c); rc != kTexOk) return rc;
  }
  if (int rc = PushGroup(c, kTexMath, kTexMathGroup, 0); rc != kTexOk) return rc;
  return ModeChange(c, kTexMath, 'm', true);
}

[[nodiscard]] int AppendUnit(TexConverter* c, TexTokenList* text, uint16_t unit) {
  // Meaning texts are built as character tokens of the scratch list.
  return AppendToken(c, text, TexToken{kTexCharBase + unit, unit == ' ' ? kTexSpace
                                                          : CategoryOf(unit) == kTexLetter
                                                              ? kTexLetter
                                                              : kTexOther});
}

[[nodiscard]] int AppendAsciiUnits(TexConverter* c, TexTokenList* text, const char* s) {
  for (; *s != '\0'; ++s) {
    if (int rc = AppendUnit(c, text, static_cast<uint8_t>(*s)); rc != kTexOk) return rc;
  }
  return kTexOk;
}

// The name of a control sequence or active character, with its backslash
// in front when asked.
[[nodiscard]] int AppendName(TexConverter* c, TexTokenList* text, TexToken t,
                             bool backslash = true) {
  if (backslash) {
    if (int rc = AppendUnit(c, text, '\\'); rc != kTexOk) return rc;
  }
  if (t.value >= kTexCharBase) return AppendUnit(c, text, static_cast<uint16_t>(CodeOf(t)));
  for (int32_t at = t.value; at < c->nameUsed && c->names[at] != 0; ++at) {
    if (int rc = AppendUnit(c, text, c->names[at]); rc != kTexOk) return rc;
  }
  return kTexOk;
}

// Tokens shown as text: characters as they are, control sequences by name
// (a control word followed by a space).
[[nodiscard]] int AppendTokensText(TexConverter* c, TexTokenList* text, const TexTokenList& list,
                                   int32_t from, int32_t to) {
  for (int32_t k = from; k < to; ++k) {
    const TexToken t = list.tokens[k];
    if (t.category == kTexControlSequence) {
      if (int rc = AppendName(c, text, t); rc != kTexOk) return rc;
      if (t.value < kTexCharBase) {
        if (int rc = AppendUnit(c, text, ' '); rc != kTexOk) return rc;
      }
    } else if (int rc = AppendUnit(c, text, static_cast<uint16_t>(CodeOf(t))); rc != kTexOk) {
      return rc;
    }
  }
  return kTexOk;
}

// Meanings of character tokens by category (active characters are named).
constexpr const char* kCategoryMeanings[] = {
    "escape character",
    "begin-group character",
    "end-group character",
    "math shift character",
    "alignment tab character",
    "end-of-line character",
    "macro parameter character",
    "superscript character",
    "subscript character",
    "ignored character",
    "space character",
    "the letter ",
    "the character ",
    nullptr,
    "comment character",
    "invalid character",
};
static_assert(sizeof(kCategoryMeanings) / sizeof(kCategoryMeanings[0]) == kTexInvalid + 1);

// The meaning of t, appended to the scratch list from its current end.
[[nodiscard]] int AppendMeaning(TexConverter* c, TexToken t) {
  TexTokenList* text = &c->scratch;
  if (t.category == kTexControlSequence || t.category == kTexActive) {
    if (int rc = AppendName(c, text, t); rc != kTexOk) return rc;
    if (int rc = AppendAsciiUnits(c, text, "= "); rc != kTexOk) return rc;
    const TexTokenList* list = &c->local;
    int32_t start = FindDefinition(c, &c->local, t);
    if (start == -1) {
      list = &c->global;
      start = FindDefinition(c, &c->global, t);
    }
    if (start < -1) return kTexInternalError;
    if (start == -1) return AppendAsciiUnits(c, text, "undefined");
    int32_t runEnd = start + 1;
    while (list->tokens[runEnd].category >= 0) ++runEnd;  // the closing entry
    if (list->tokens[start + 1].category == kTexPrimitiveMark) {
      if (int rc = AppendAsciiUnits(c, text, "primitive command "); rc != kTexOk) return rc;
      return AppendName(c, text, t, false);
    }
    int32_t body = start + 1;
    while (list->tokens[body].category != kTexBeginGroup) ++body;
    if (int rc = AppendAsciiUnits(c, text, "macro: "); rc != kTexOk) return rc;
    if (int rc = AppendTokensText(c, text, *list, start + 1, body); rc != kTexOk) return rc;
    if (int rc = AppendAsciiUnits(c, text, "->"); rc != kTexOk) return rc;
    // The list does not move while the scratch list grows.
    return AppendTokensText(c, text, *list, body + 1, runEnd - 1);
  }
  if (t.category >= 0 && t.category <= kTexInvalid && t.category != kTexActive) {
    if (int rc = AppendAsciiUnits(c, text, kCategoryMeanings[t.category]); rc != kTexOk) return rc;
    if (t.category == kTexLetter || t.category == kTexOther) {
      return AppendUnit(c, text, static_cast<uint16_t>(CodeOf(t)));
    }
    return kTexOk;
  }
  return AppendAsciiUnits(c, text, "unexpected token");
}

[[nodiscard]] int ScanTexNumber(TexConverter* c, int32_t* value) {
  TexToken t{};
  int rc = NextInputToken(c, &t);
  if (rc == kTexEndOfFile) return kTexInvalidNumber;
  if (rc != kTexOk) return rc;
  const bool isChar = t.category == kTexLetter || t.category == kTexOther;
  int32_t base = 10;
  bool haveFirst = false;
  if (isChar && CodeOf(t) == '\'') {
    base = 8;
  } else if (isChar && CodeOf(t) == '"') {
    base = 16;
  } else if (isChar && CodeOf(t) == '`') {
    rc = NextInputToken(c, &t);
    if (rc == kTexEndOfFile) return kTexInvalidNumber;
    if (rc != kTexOk) return rc;
    if (t.value < kTexCharBase) return kTexImproperAlphabetic;
    *value = CodeOf(t);
    return *value <= 0xFFFF ? kTexOk : kTexInvalidNumber;
  } else if (isChar && CodeOf(t) >= '0' && CodeOf(t) <= '9') {
    haveFirst = true;
  } else {
    return kTexInvalidNumber;
  }
  int64_t n = 0;
  int32_t digits = 0;
  for (;;) {
    if (!haveFirst) {
      rc = NextInputToken(c, &t);
      if (rc == kTexEndOfFile) break;
      if (rc != kTexOk) return rc;
    }
    haveFirst = false;
    const int32_t code = (t.category == kTexLetter || t.category == kTexOther) ? CodeOf(t) : -1;
    int32_t digit = -1;
    if (code >= '0' && code <= '9') digit = code - '0';
    if (base == 16 && code >= 'A' && code <= 'F') digit = code - 'A' + 10;
    if (digit < 0 || digit >= base) {
      // One blank ends the number and is used up with it.
      if (t.category != kTexSpace) {
        if (int r = PushFrontToken(c, t); r != kTexOk) return r;
      }
      break;
    }
    n = n * base + digit;
    ++digits;
    if (n > 0xFFFF) return kTexInvalidNumber;  // beyond 16 bits it would reach the category bits
  }
  if (digits == 0) return kTexInvalidNumber;
  *value = static_cast<int32_t>(n);
  return kTexOk;
}

// Reads one argument into the scratch list: an undelimited one (one token
// or a braced group without its braces) when `delimiter` is empty, else the
// tokens up to the delimiter outside braces (a whole braced group losing
// its braces).
[[nodiscard]] int ReadArgument(TexConverter* c, const TexToken* delimiter, int32_t delimiterLength) {
  TexTokenList* s = &c->scratch;
  const int32_t start = s->used;
  TexToken t{};
  if (delimiterLength == 0) {
    do {
      const int rc = NextInputToken(c, &t);
      if (rc == kTexEndOfFile) return kTexMacroMismatch;
      if (rc != kTexOk) return rc;
    } while (t.category == kTexSpace);
    if (t.category == kTexEndGroup) return kTexMacroMismatch;
    if (t.category != kTexBeginGroup) return AppendToken(c, s, t);
    int32_t depth = 1;
    for (;;) {
      const int rc = NextInputToken(c, &t);
      if (rc == kTexEndOfFile) return kTexMissingEndGroup;
      if (rc != kTexOk) return rc;
      if (t.category == kTexBeginGroup) ++depth;
      if (t.category == kTexEndGroup && --depth == 0) return kTexOk;
      if (int r = AppendToken(c, s, t); r != kTexOk) return r;
    }
  }
  int32_t depth = 0;
  int32_t run = 0;  // trailing tokens read outside braces
  for (;;) {
    const int rc = NextInputToken(c, &t);
    if (rc == kTexEndOfFile) return depth > 0 ? kTexMissingEndGroup : kTexMacroMismatch;
    if (rc != kTexOk) return rc;
    if (t.category == kTexEndGroup && depth == 0) return kTexMacroMismatch;
    if (int r = AppendToken(c, s, t); r != kTexOk) return r;
    if (t.category == kTexBeginGroup) {
      ++depth;
      run = 0;
      continue;
    }
    if (t.category == kTexEndGroup) {
      --depth;
      run = 0;
      continue;
    }
    if (depth > 0) continue;
    ++run;
    if (run < delimiterLength) continue;
    bool match = true;
    for (int32_t k = 0; k < delimiterLength && match; ++k) {
      match = SameToken(s->tokens[s->used - delimiterLength + k], delimiter[k]);
    }
    if (!match) continue;
    s->used -= delimiterLength;
    // {...} as the whole argument loses its braces.
    const int32_t n = s->used - start;
    if (n >= 2 && s->tokens[start].category == kTexBeginGroup &&
        s->tokens[s->used - 1].category == kTexEndGroup) {
      int32_t d = 0;
      bool whole = true;
      for (int32_t k = start; k < s->used - 1 && whole; ++k) {
        if (s->tokens[k].category == kTexBeginGroup) ++d;
        if (s->tokens[k].category == kTexEndGroup) --d;
        whole = d > 0;
      }
      if (whole) {
        std::memmove(s->tokens + start, s->tokens + start + 1,
                     static_cast<size_t>(n - 2) * sizeof(TexToken));
        s->used -= 2;
      }
    }
    return kTexOk;
  }
}

bool IsDigitToken(TexToken t, int32_t* digit) {
  if (t.category != kTexOther || CodeOf(t) < '0' || CodeOf(t) > '9') return false;
  *digit = CodeOf(t) - '0';
  return true;
}

// Expands the macro whose run starts at `start` of `list`: matches its
// parameter text, then puts the body with the arguments in front of the
// waiting tokens.
[[nodiscard]] int ExpandMacro(TexConverter* c, const TexTokenList* list, int32_t start) {
  if (++c->expansions > kTexMaxExpansions) return kTexOtherError;
  const TexToken* run = list->tokens + start;
  int32_t bodyStart = 1;
  while (run[bodyStart].category != kTexBeginGroup) ++bodyStart;
  int32_t runLength = bodyStart;
  while (run[runLength].category >= 0) ++runLength;  // the closing entry
  const int32_t bodyEnd = runLength - 1;              // the body's end group
  // Arguments go to the scratch list; argStart[k] and argEnd[k] of the k-th.
  c->scratch.used = 0;
  int32_t argStart[10] = {};
  int32_t argEnd[10] = {};
  int32_t args = 0;
  int32_t p = 1;
  // Tokens before the first parameter must be the input's.
  while (p < bodyStart && run[p].category != kTexParameter) {
    TexToken t{};
    const int rc = NextInputToken(c, &t);
    if (rc == kTexEndOfFile || (rc == kTexOk && !SameToken(t, run[p]))) return kTexMacroMismatch;
    if (rc != kTexOk) return rc;
    ++p;
  }
  while (p < bodyStart) {
    int32_t digit = 0;
    if (p + 1 >= bodyStart || !IsDigitToken(run[p + 1], &digit) || digit != args + 1) {
      return kTexInvalidParameterText;
    }
    p += 2;
    int32_t q = p;
    while (q < bodyStart && run[q].category != kTexParameter) ++q;
    argStart[args + 1] = c->scratch.used;
    // The list does not move while the scratch list grows.
    if (int rc = ReadArgument(c, run + p, q - p); rc != kTexOk) return rc;
    ++args;
    argEnd[args] = c->scratch.used;
    p = q;
  }
  // The expansion, built after the arguments, then moved in front.
  const int32_t expansionStart = c->scratch.used;
  for (int32_t k = bodyStart + 1; k < bodyEnd; ++k) {
    const TexToken t = run[k];
    if (t.category != kTexParameter) {
      if (int rc = AppendToken(c, &c->scratch, t); rc != kTexOk) return rc;
      continue;
    }
    if (k + 1 >= bodyEnd) return kTexInvalidParameterText;
    const TexToken next = run[++k];
    int32_t digit = 0;
    if (next.category == kTexParameter) {
      if (int rc = AppendToken(c, &c->scratch, next); rc != kTexOk) return rc;
    } else if (IsDigitToken(next, &digit) && digit >= 1 && digit <= args) {
      for (int32_t a = argStart[digit]; a < argEnd[digit]; ++a) {
        if (int rc = AppendToken(c, &c->scratch, c->scratch.tokens[a]); rc != kTexOk) return rc;
      }
    } else {
      return kTexInvalidParameterText;
    }
  }
  const int32_t n = c->scratch.used - expansionStart;
  if (int rc = ReserveTexTokens(c, &c->pending, n); rc != kTexOk) return rc;
  for (int32_t k = c->scratch.used - 1; k >= expansionStart; --k) {
    c->pending.tokens[c->pending.used++] = c->scratch.tokens[k];
  }
  c->scratch.used = 0;
  return kTexOk;
}

enum TexPrimitiveAction : int32_t {
  kActPar, kActDef, kActGdef, kActPrefix, kActEnd, kActChar, kActMeaning, kActShow, kActNothing,
};

// \global and \long: prefixes, then \def or \gdef.
[[nodiscard]] int RunPrefixes(TexConverter* c, TexToken first) {
  bool global = first.value == c->idGlobal;
  for (;;) {
    TexToken t{};
    const int rc = NextInputToken(c, &t);
    if (rc == kTexEndOfFile) return kTexInvalidPrefix;
    if (rc != kTexOk) return rc;
    if (t.category != kTexControlSequence) return kTexInvalidPrefix;
    if (t.value == c->idGlobal) {
      global = true;
    } else if (t.value == c->idLong) {
      continue;
    } else if (t.value == c->idDef) {
      return StoreTexDefinition(c, global);
    } else if (t.value == c->idGdef) {
      return StoreTexDefinition(c, true);
    } else {
      return kTexInvalidPrefix;
    }
  }
}

[[nodiscard]] int RunPrimitive(TexConverter* c, const TexPrimitive& p, TexToken t) {
  switch (p.action) {
    case kActPar:
      return c->paragraphEnd != nullptr ? c->paragraphEnd(c, c->outputData) : kTexOk;
    case kActDef: return StoreTexDefinition(c, false);
    case kActGdef: return StoreTexDefinition(c, true);
    case kActPrefix: return RunPrefixes(c, t);
    case kActEnd: c->stop = 1; return kTexOk;
    case kActChar: {
      int32_t code = 0;
      if (int rc = ScanTexNumber(c, &code); rc != kTexOk) return rc;
      return TypesetCharacter(c, static_cast<uint16_t>(code));
    }
    case kActMeaning:
    case kActShow: {
      TexToken next{};
      int rc = NextInputToken(c, &next);
      if (rc == kTexEndOfFile) return kTexMacroMismatch;
      if (rc != kTexOk) return rc;
      c->scratch.used = 0;
      if (rc = AppendMeaning(c, next); rc != kTexOk) return rc;
      if (p.action == kActMeaning) {
        if (int r = ReserveTexTokens(c, &c->pending, c->scratch.used); r != kTexOk) return r;
        for (int32_t k = c->scratch.used - 1; k >= 0; --k) {
          c->pending.tokens[c->pending.used++] = c->scratch.tokens[k];
        }
        c->scratch.used = 0;
        return kTexOk;
      }
      if (c->error != nullptr) {
        // As UTF-8, a few units at a time.
        char buffer[64];
        int32_t n = 0;
        for (int32_t k = 0; k <= c->scratch.used; ++k) {
          PutUtf8(buffer, &n, k < c->scratch.used
                                  ? static_cast<uint32_t>(CodeOf(c->scratch.tokens[k]))
                                  : '\n');
          if (n > 56 || k == c->scratch.used) {
            c->error(buffer, n, c->errorData);
            n = 0;
          }
        }
      }
      c->scratch.used = 0;
      return kTexOk;
    }
    default: return kTexOk;
  }
}

// Acts on one token; *expanded tells that it was a macro call.
[[nodiscard]] int ProcessTexToken(TexConverter* c, TexToken t, bool* expanded) {
  *expanded = false;
  const int32_t mode = CurrentMode(c);
  const bool math = mode == kTexMath || mode == kTexDisplay;
  switch (t.category) {
    case kTexBeginGroup:
      if (int rc = PushGroup(c, mode, kTexSimpleGroup, 0); rc != kTexOk) return rc;
      return math ? ModeChange(c, mode, '{', true) : kTexOk;
    case kTexEndGroup: {
      if (c->groupCount == 0) return kTexUnexpectedEndGroup;
      const TexGroup g = c->groups[c->groupCount - 1];
      if (g.kind == kTexSuperscriptGroup || g.kind == kTexSubscriptGroup) return EndScriptGroup(c);
      if (g.kind != kTexSimpleGroup) return kTexUnexpectedEndGroup;
      --c->groupCount;
      return math ? ModeChange(c, mode, '{', false) : kTexOk;
    }
    case kTexMathShift: return MathShift(c);
    case kTexAlignmentTab: return kTexNotImplemented;
    case kTexParameter: {
      TexToken next{};
      int32_t digit = -1;
      const int rc = NextInputToken(c, &next);
      if (rc != kTexOk && rc != kTexEndOfFile) return rc;
      if (rc == kTexOk && !IsDigitToken(next, &digit)) {
        if (int r = PushFrontToken(c, next); r != kTexOk) return r;
      }
      return c->parameter != nullptr ? c->parameter(c, digit, c->outputData)
                                     : kTexUnexpectedParameter;
    }
    case kTexSuperscript:
    case kTexSubscript: {
      if (!math) return kTexInvalidOutsideMath;
      const bool sup = t.category == kTexSuperscript;
      if (int rc = ModeChange(c, mode, sup ? '^' : '_', true); rc != kTexOk) return rc;
      return PushGroup(c, mode, sup ? kTexSuperscriptGroup : kTexSubscriptGroup, 1);
    }
    case kTexSpace:
      if (mode == kTexHorizontal && c->textChar != nullptr) return c->textChar(c, ' ', c->outputData);
      return kTexOk;
    case kTexLetter:
    case kTexOther: return TypesetCharacter(c, static_cast<uint16_t>(CodeOf(t)));
    case kTexActive:
    case kTexControlSequence: {
      const TexTokenList* list = &c->local;
      int32_t start = FindDefinition(c, &c->local, t);
      if (start == -1) {
        list = &c->global;
        start = FindDefinition(c, &c->global, t);
      }
      if (start < -1) return kTexInternalError;
      if (start == -1) return kTexUndefined;
      if (list->tokens[start + 1].category == kTexPrimitiveMark) {
        for (int32_t k = 0; k < c->primitiveCount; ++k) {
          if (c->primitives[k].identifier != t.value) continue;
          const TexPrimitive p = c->primitives[k];
          if (int rc = RunPrimitive(c, p, t); rc != kTexOk) return rc;
        }
        return kTexOk;
      }
      *expanded = true;
      return ExpandMacro(c, list, start);
    }
    default: return kTexInternalError;
  }
}

// Closes the script groups on top whose one-token argument is done.
[[nodiscard]] int CloseFinishedScripts(TexConverter* c) {
  while (c->groupCount > 0) {
    const TexGroup& g = c->groups[c->groupCount - 1];
    if ((g.kind != kTexSuperscriptGroup && g.kind != kTexSubscriptGroup) || g.autoClose != 2) break;
    if (int rc = EndScriptGroup(c); rc != kTexOk) return rc;
  }
  return kTexOk;
}

[[nodiscard]] int RunTexLoop(TexConverter* c) {
  while (c->stop == 0) {
    if (++c->steps % kTexAbortPollInterval == 0 && c->abort != nullptr &&
        c->abort(c->abortData)) {
      c->aborted = 1;
      return kTexOtherError;
    }
    TexToken t{};
    int rc = NextInputToken(c, &t);
    if (rc == kTexEndOfFile) break;
    if (rc != kTexOk) return rc;
    // A script waiting for its argument: blanks are skipped, a begin group
    // opens a braced argument, macros expand first, anything else (a
    // primitive such as \char included) is a one-token argument.
    int32_t waiting = -1;
    if (c->groupCount > 0 && c->groups[c->groupCount - 1].autoClose == 1) {
      TexGroup& top = c->groups[c->groupCount - 1];
      if (t.category == kTexSpace) continue;
      if (t.category == kTexBeginGroup) {
        top.autoClose = 0;
        continue;
      }
      waiting = c->groupCount - 1;
    }
    bool expanded = false;
    if (rc = ProcessTexToken(c, t, &expanded); rc != kTexOk) return rc;
    if (expanded) continue;
    if (waiting >= 0 && waiting < c->groupCount && c->groups[waiting].autoClose == 1) {
      c->groups[waiting].autoClose = 2;
    }
    if (rc = CloseFinishedScripts(c); rc != kTexOk) return rc;
  }
  return kTexOk;
}

[[nodiscard]] int EnsureWorkArrays(TexConverter* c) {
  if (c->allocate == nullptr) return kTexOutOfMemory;
  if (c->input == nullptr) {
    void* block = nullptr;
    if (int rc = c->allocate(&block, kTexInputUnits * 2, c->allocateData); rc != kTexOk) return rc;
    c->input = static_cast<uint16_t*>(block);
    c->inputCapacity = kTexInputUnits;
  }
  if (c->groups == nullptr) {
    void* block = nullptr;
    if (int rc = c->allocate(&block, kTexMaxGroups * static_cast<int32_t>(sizeof(TexGroup)),
                             c->allocateData);
        rc != kTexOk) {
      return rc;
    }
    c->groups = static_cast<TexGroup*>(block);
  }
  for (int32_t*& table : c->tables) {
    if (table != nullptr) continue;
    void* block = nullptr;
    if (int rc = c->allocate(&block, 256 * 4, c->allocateData); rc != kTexOk) return rc;
    table = static_cast<int32_t*>(block);
    std::memset(table, 0, 256 * 4);
  }
  return kTexOk;
}

// Runs a definition text (no other input may be waiting). 3, 2, codes.
[[nodiscard]] int RunTexText(TexConverter* c, const char* text) {
  if (c->inputPosition < c->inputLength || c->pending.used > 0) return kTexInitError;
  const int32_t n = static_cast<int32_t>(std::strlen(text));
  if (n > c->inputCapacity) {
    void* block = c->input;
    if (int rc = GrowTexArray(c, &block, &c->inputCapacity, 2, n); rc != kTexOk) return rc;
    c->input = static_cast<uint16_t*>(block);
  }
  for (int32_t k = 0; k < n; ++k) c->input[k] = static_cast<uint8_t>(text[k]);
  c->inputLength = n;
  c->inputPosition = 0;
  c->tokenizerState = 0;
  TexInputCallback read = c->read;
  c->read = nullptr;
  const int rc = RunTexLoop(c);
  c->read = read;
  c->inputLength = 0;
  c->inputPosition = 0;
  return rc;
}

[[nodiscard]] int DefineTexSymbols(TexConverter* c) {
  for (const TexSymbol& s : kTexSymbols) {
    if (s.name == nullptr) continue;
    char text[64] = "\\gdef\\";
    std::strcat(text, s.name);
    std::strcat(text, "{{\\char'");
    char digits[6];
    for (int32_t k = 4, v = s.code; k >= 0; --k, v >>= 3) digits[k] = static_cast<char>('0' + (v & 7));
    digits[5] = '\0';
    std::strcat(text, digits);
    std::strcat(text, "}}");
    if (int rc = RunTexText(c, text); rc != kTexOk) return rc;
  }
  return kTexOk;
}

}  // namespace

int TexArenaAllocate(void** block, int32_t newSize, void* arenaData) {
  auto* arena = static_cast<int32_t*>(arenaData);
  const int64_t n = arena[0];
  int32_t* old = static_cast<int32_t*>(*block);
  int64_t oldAt = -1;
  if (old != nullptr) {
    oldAt = old - arena - 1;
    if (oldAt < 1 || oldAt >= n || arena[oldAt] <= 0) return kTexInternalError;
  }
  if (newSize <= 0) {
    if (old != nullptr) {
      arena[oldAt] = -arena[oldAt];
      *block = nullptr;
    }
    return ArenaIsWhole(arena) ? kTexOk : kTexInternalError;
  }
  if (!ArenaIsWhole(arena)) return kTexInternalError;
  const int64_t need = ArenaWordsFor(newSize);
  int64_t at = 1;
  while (at < n && !(arena[at] < 0 && -int64_t{arena[at]} >= need)) {
    at += 1 + (arena[at] < 0 ? -int64_t{arena[at]} : arena[at]);
  }
  if (at >= n) return kTexOutOfMemory;
  const int64_t words = -int64_t{arena[at]};
  if (words - need >= 2) {
    arena[at + 1 + need] = static_cast<int32_t>(-(words - need - 1));
    arena[at] = static_cast<int32_t>(need);
  } else {
    arena[at] = static_cast<int32_t>(words);
  }
  int32_t* fresh = arena + at + 1;
  if (old != nullptr) {
    const int64_t keep = arena[oldAt] < arena[at] ? arena[oldAt] : arena[at];
    std::memcpy(fresh, old, static_cast<size_t>(keep) * 4);
    arena[oldAt] = -arena[oldAt];
  }
  *block = fresh;
  return ArenaIsWhole(arena) ? kTexOk : kTexInternalError;
}

int ReserveTexTokens(TexConverter* c, TexTokenList* list, int32_t more) {
  if (more <= list->capacity - list->used) return kTexOk;
  void* block = list->tokens;
  if (int rc = GrowTexArray(c, &block, &list->capacity, sizeof(TexToken), list->used + more);
      rc != kTexOk) {
    return rc;
  }
  list->tokens = static_cast<TexToken*>(block);
  return kTexOk;
}

int GrowTexArray(TexConverter* c, void** array, int32_t* capacity, int32_t elementSize,
                 int32_t needed) {
  if (c->allocate == nullptr) return kTexOutOfMemory;
  int64_t grown = 2 * int64_t{*capacity} + 1024;
  if (grown < needed) grown = needed;
  if (grown * elementSize > INT32_MAX) return kTexOutOfMemory;
  if (int rc = c->allocate(array, static_cast<int32_t>(grown * elementSize), c->allocateData);
      rc != kTexOk) {
    return rc;
  }
  *capacity = static_cast<int32_t>(grown);
  return kTexOk;
}

void ClearTexConverter(TexConverter* c) { *c = TexConverter{}; }

void SetTexMemoryBlock(TexConverter* c, void* block, int32_t size) {
  c->allocate = nullptr;
  c->allocateData = nullptr;
  if (block == nullptr || size <= 3) return;
  // The arena starts on an 8-byte boundary and holds an odd number of words.
  auto address = reinterpret_cast<uintptr_t>(block);
  const uintptr_t skip = (8 - (address & 7)) & 7;
  if (static_cast<uintptr_t>(size) < skip + 12) return;
  int64_t words = (static_cast<int64_t>(size) - static_cast<int64_t>(skip)) / 4;
  if (words % 2 == 0) --words;
  auto* arena = reinterpret_cast<int32_t*>(address + skip);
  arena[0] = static_cast<int32_t>(words);
  arena[1] = static_cast<int32_t>(-(words - 2));
  c->allocate = TexArenaAllocate;
  c->allocateData = arena;
}

int InitTexConverter(TexConverter* c) {
  if (c->allocate == nullptr) return kTexOutOfMemory;
  if (int rc = EnsureWorkArrays(c); rc != kTexOk) return rc;
  // The empty name comes first, at offset 0.
  if (int rc = InternTexName(c, nullptr, 0, &c->idEmpty); rc != kTexOk) return rc;
  struct Named {
    const char* name;
    int32_t* id;
    int32_t action;
  };
  const Named named[] = {
      {"par", &c->idPar, kActPar},      {"def", &c->idDef, kActDef},
      {"gdef", &c->idGdef, kActGdef},   {"global", &c->idGlobal, kActPrefix},
      {"long", &c->idLong, kActPrefix}, {"end", &c->idEnd, kActEnd},
  };
  for (const Named& n : named) {
    if (int rc = InternAscii(c, n.name, n.id); rc != kTexOk) return rc;
    if (int rc = DefinePrimitive(c, *n.id, n.action, 0); rc != kTexOk) return rc;
  }
  const Named others[] = {
      {"char", nullptr, kActChar},
      {"meaning", nullptr, kActMeaning},
      {"show", nullptr, kActShow},
      {"MATHML", nullptr, kActNothing},
  };
  for (const Named& n : others) {
    int32_t id = 0;
    if (int rc = InternAscii(c, n.name, &id); rc != kTexOk) return rc;
    if (int rc = DefinePrimitive(c, id, n.action, 0); rc != kTexOk) return rc;
  }
  if (int rc = InstallTexMathMLWriter(c); rc != kTexOk) return rc;
  // The symbol texts typeset nothing: the writer sees none of them.
  TexModeCallback modeChange = c->modeChange;
  c->modeChange = nullptr;
  const int rc = DefineTexSymbols(c);
  c->modeChange = modeChange;
  c->groupCount = 0;
  c->stop = 0;
  return rc;
}

void SetTexInputCallback(TexConverter* c, TexInputCallback callback, void* data) {
  c->read = callback;
  c->readData = data;
  c->inputLength = 0;
  c->inputPosition = 0;
  c->tokenizerState = 0;
}

void SetTexErrorCallback(TexConverter* c, TexErrorCallback callback, void* data) {
  c->error = callback;
  c->errorData = data;
}

void SetTexAbortCallback(TexConverter* c, TexAbortCallback callback, void* data) {
  c->abort = callback;
  c->abortData = data;
}

int ConvertTexToMathML(TexConverter* c) {
  if (int rc = EnsureWorkArrays(c); rc != kTexOk) return rc;
  if (int rc = RunTexLoop(c); rc != kTexOk) return rc;
  while (c->groupCount > 0) {
    const TexGroup g = c->groups[c->groupCount - 1];
    if (g.kind != kTexModeGroup) return kTexMissingEndGroup;
    --c->groupCount;
    if (int rc = ModeChange(c, g.mode, g.mode == kTexHorizontal ? 'h' : 'v', false); rc != kTexOk) {
      return rc;
    }
  }
  return kTexOk;
}

int GetTexMathMLUtf16(TexConverter* c, const uint16_t** text, int32_t* length) {
  return GetTexMathMLWriterText(c, text, length);
}

int GetTexMathMLUtf8(TexConverter* c, char** text, int32_t* length) {
  const uint16_t* units = nullptr;
  int32_t n = 0;
  if (int rc = GetTexMathMLUtf16(c, &units, &n); rc != kTexOk) return rc;
  int64_t bytes = 1;
  for (int32_t k = 0; k < n; ++k) bytes += units[k] < 0x80 ? 1 : units[k] < 0x800 ? 2 : 3;
  if (bytes > INT32_MAX || c->allocate == nullptr) return kTexOutOfMemory;
  void* block = nullptr;
  if (int rc = c->allocate(&block, static_cast<int32_t>(bytes), c->allocateData); rc != kTexOk) {
    return rc;
  }
  // A new block moves no other block, but the text is fetched again all the same.
  if (int rc = GetTexMathMLUtf16(c, &units, &n); rc != kTexOk) return rc;
  auto* out = static_cast<char*>(block);
  int32_t at = 0;
  for (int32_t k = 0; k < n; ++k) PutUtf8(out, &at, units[k]);
  out[at] = '\0';
  *text = out;
  *length = at;
  return kTexOk;
}

const char* TexErrorMessage(int32_t code) {
  static constexpr const char* kMessages[] = {
      "Ok",
      "End of file",
      "Out of memory",
      "Initialization error",
      "Semantic nesting overflow",
      "Unexpected end group character",
      "Unexpected math token",
      "Unexpected display math token",
      "Unexpected parameter character",
      "Invalid token outside math",
      "Missing end group character",
      "Invalid vertical command in restricted horizontal mode",
      "Undefined",
      "Improper alphabetic constant",
      "Invalid macro parameter text",
      "Macro use mismatch",
      "Invalid prefix use",
      "Invalid number",
      "Other error",
      "Not implemented",
      "Internal error",
      "Application-level TeX error",
      "Invalid character",
  };
  static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == kTexInvalidCharacter + 1);
  return code >= 0 && code <= kTexInvalidCharacter ? kMessages[code] : "???";
}

void FreeTexConverter(TexConverter* c) {
  if (c->allocate == nullptr) return;
  FreeTexMathMLWriter(c);
  void* blocks[] = {c->input,       c->names,          c->nameLinks,   c->pending.tokens,
                    c->local.tokens, c->global.tokens,  c->primitives,  c->groups,
                    c->tables[0],    c->tables[1],      c->tables[2],   c->scratch.tokens};
  for (void* block : blocks) {
    if (block != nullptr) (void)c->allocate(&block, 0, c->allocateData);
  }
  TexAllocateCallback allocate = c->allocate;
  void* data = c->allocateData;
  ClearTexConverter(c);
  c->allocate = allocate;
  c->allocateData = data;
}

}  // namespace qel
