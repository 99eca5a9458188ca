// The parts of the TeX engine that its files share: the arena's token
// lists (tex_arena.cpp), the tokenizer and name pool (tex_tokenizer.cpp),
// definitions and macro expansion (tex_macros.cpp), the primitives
// (tex_primitives.cpp) and the main loop over groups and modes
// (tex_converter.cpp). Used by those files only.
#pragma once

#include <cstdint>

#include "markup/tex_converter.h"

namespace qel {

// The fixed category code of a character.
constexpr int32_t TexCategoryOf(int32_t c) {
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

inline int32_t TexCodeOf(TexToken t) { return t.value - kTexCharBase; }
inline bool SameTexToken(TexToken a, TexToken b) {
  return a.value == b.value && a.category == b.category;
}

// True for a digit of category 12, whose value goes to *digit.
inline bool IsTexDigitToken(TexToken t, int32_t* digit) {
  if (t.category != kTexOther || TexCodeOf(t) < '0' || TexCodeOf(t) > '9') return false;
  *digit = TexCodeOf(t) - '0';
  return true;
}

// Appends t to a token list (which grows through tex_arena.cpp).
// kTexOutOfMemory.
[[nodiscard]] inline int AppendTexToken(TexConverter* c, TexTokenList* list, TexToken t) {
  if (int rc = ReserveTexTokens(c, list, 1); rc != kTexOk) return rc;
  list->tokens[list->used++] = t;
  return kTexOk;
}

// The tokenizer and the name pool (tex_tokenizer.cpp).
// The identifier of a name of `length` units, added to the pool when new
// (a one-unit name is its character's value). kTexOutOfMemory.
[[nodiscard]] int InternTexName(TexConverter* c, const uint16_t* name, int32_t length,
                                int32_t* id);
// The same for an ASCII name of at most 32 characters.
[[nodiscard]] int InternTexAscii(TexConverter* c, const char* text, int32_t* id);
// The next token read from the input. 0, kTexEndOfFile at the end of the
// input, kTexOutOfMemory, kTexInternalError, kTexInvalidCharacter.
[[nodiscard]] int NextTexToken(TexConverter* c, TexToken* out);
// Puts t in front of the waiting tokens. kTexOutOfMemory.
[[nodiscard]] int PushFrontTexToken(TexConverter* c, TexToken t);
// Puts the scratch list's tokens from `from` on, in their order, in front
// of the waiting tokens, and empties the scratch list. kTexOutOfMemory.
[[nodiscard]] int PushFrontTexScratch(TexConverter* c, int32_t from);
// The first waiting token, else the next one read. 0, kTexEndOfFile at the
// end, codes.
[[nodiscard]] inline int NextInputTexToken(TexConverter* c, TexToken* t) {
  if (c->pending.used > 0) {
    *t = c->pending.tokens[--c->pending.used];
    return kTexOk;
  }
  return NextTexToken(c, t);
}

// Definitions and macros (tex_macros.cpp).
// Start of the latest run of `list` defining token t; -1 when none; -2 when
// the list is damaged.
int32_t FindTexDefinition(TexConverter* c, const TexTokenList* list, TexToken t);
// The same, the local list first, then the global one; *list tells which.
int32_t LookUpTexDefinition(TexConverter* c, TexToken t, const TexTokenList** list);
// Ends the run that begins at `start` with its closing entry and puts it at
// the head of its chain. kTexOutOfMemory.
[[nodiscard]] int CloseTexRun(TexConverter* c, TexTokenList* list, int32_t start);
// Reads a definition after \def or \gdef into the local or global list.
[[nodiscard]] int StoreTexDefinition(TexConverter* c, bool global);
// Expands the macro whose run starts at `start` of `list`.
[[nodiscard]] int ExpandTexMacro(TexConverter* c, const TexTokenList* list, int32_t start);

// The primitives (tex_primitives.cpp).
// Defines the primitives and sets the converter's identifiers of \par,
// \def, \gdef, \global, \long and \end. kTexOutOfMemory.
[[nodiscard]] int DefineTexPrimitives(TexConverter* c);
// Runs each primitive defined for control sequence t.
[[nodiscard]] int RunTexPrimitives(TexConverter* c, TexToken t);

// The main loop (tex_converter.cpp).
// A character in the current mode.
[[nodiscard]] int TypesetTexCharacter(TexConverter* c, uint32_t code);

}  // namespace qel
