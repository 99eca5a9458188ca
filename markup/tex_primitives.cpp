// The primitives of the TeX engine: \par, \def, \gdef, the prefixes
// \global and \long, \end, \char with its number, \meaning and \show.
#include "markup/tex_engine.h"

#include "engine/value/text_util.h"

namespace qel {
namespace {

// What a primitive does; the action of its TexPrimitive.
enum TexPrimitiveAction : int32_t {
  kActPar, kActDef, kActGdef, kActPrefix, kActEnd, kActChar, kActMeaning, kActShow, kActNothing,
};

// A run "name, name marked as primitive" in the global list, and the
// primitive's action.
[[nodiscard]] int DefinePrimitive(TexConverter* c, int32_t id, int32_t action, int32_t data) {
  const int32_t start = c->global.used;
  if (int rc = AppendTexToken(c, &c->global, TexToken{id, kTexControlSequence}); rc != kTexOk) {
    return rc;
  }
  if (int rc = AppendTexToken(c, &c->global, TexToken{id, kTexPrimitiveMark}); rc != kTexOk) {
    return rc;
  }
  if (int rc = CloseTexRun(c, &c->global, start); rc != kTexOk) return rc;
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

// One character (up to U+10FFFF) of a meaning text.
[[nodiscard]] int AppendUnit(TexConverter* c, TexTokenList* text, uint32_t unit) {
  // Meaning texts are built as character tokens of the scratch list.
  const auto code = static_cast<int32_t>(unit);
  return AppendTexToken(c, text, TexToken{kTexCharBase + code, code == ' ' ? kTexSpace
                                                          : TexCategoryOf(code) == kTexLetter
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
  if (t.value >= kTexCharBase) return AppendUnit(c, text, static_cast<uint32_t>(TexCodeOf(t)));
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
    } else if (int rc = AppendUnit(c, text, static_cast<uint32_t>(TexCodeOf(t))); rc != kTexOk) {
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
    const TexTokenList* list = nullptr;
    const int32_t start = LookUpTexDefinition(c, t, &list);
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
      return AppendUnit(c, text, static_cast<uint32_t>(TexCodeOf(t)));
    }
    return kTexOk;
  }
  return AppendAsciiUnits(c, text, "unexpected token");
}

// number -> "'" octal {octal} [' '] | '"' hex {hex} [' '] | digit {digit} [' ']
//           | '`' token
// A character code, up to U+10FFFF; the blank that ends it is used up.
[[nodiscard]] int ScanTexNumber(TexConverter* c, int32_t* value) {
  TexToken t{};
  int rc = NextInputTexToken(c, &t);
  if (rc == kTexEndOfFile) return kTexInvalidNumber;
  if (rc != kTexOk) return rc;
  const bool isChar = t.category == kTexLetter || t.category == kTexOther;
  int32_t base = 10;
  bool haveFirst = false;
  if (isChar && TexCodeOf(t) == '\'') {
    base = 8;
  } else if (isChar && TexCodeOf(t) == '"') {
    base = 16;
  } else if (isChar && TexCodeOf(t) == '`') {
    rc = NextInputTexToken(c, &t);
    if (rc == kTexEndOfFile) return kTexInvalidNumber;
    if (rc != kTexOk) return rc;
    if (t.value < kTexCharBase) return kTexImproperAlphabetic;
    *value = TexCodeOf(t);
    return *value <= static_cast<int32_t>(kMaxCodePoint) ? kTexOk : kTexInvalidNumber;
  } else if (isChar && TexCodeOf(t) >= '0' && TexCodeOf(t) <= '9') {
    haveFirst = true;
  } else {
    return kTexInvalidNumber;
  }
  int64_t n = 0;
  int32_t digits = 0;
  for (;;) {
    if (!haveFirst) {
      rc = NextInputTexToken(c, &t);
      if (rc == kTexEndOfFile) break;
      if (rc != kTexOk) return rc;
    }
    haveFirst = false;
    const int32_t code = (t.category == kTexLetter || t.category == kTexOther) ? TexCodeOf(t) : -1;
    int32_t digit = -1;
    if (code >= '0' && code <= '9') digit = code - '0';
    if (base == 16 && code >= 'A' && code <= 'F') digit = code - 'A' + 10;
    if (digit < 0 || digit >= base) {
      // One blank ends the number and is used up with it.
      if (t.category != kTexSpace) {
        if (int r = PushFrontTexToken(c, t); r != kTexOk) return r;
      }
      break;
    }
    n = n * base + digit;
    ++digits;
    if (n > kMaxCodePoint) return kTexInvalidNumber;  // no character has that code
  }
  if (digits == 0) return kTexInvalidNumber;
  *value = static_cast<int32_t>(n);
  return kTexOk;
}

// prefixedDefinition -> ('\global' | '\long') {'\global' | '\long'} ('\def' | '\gdef') definition
// `first` is the prefix read already.
[[nodiscard]] int RunPrefixes(TexConverter* c, TexToken first) {
  bool global = first.value == c->idGlobal;
  for (;;) {
    TexToken t{};
    const int rc = NextInputTexToken(c, &t);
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

// charCommand -> '\char' number
[[nodiscard]] int RunChar(TexConverter* c) {
  int32_t code = 0;
  if (int rc = ScanTexNumber(c, &code); rc != kTexOk) return rc;
  return TypesetTexCharacter(c, static_cast<uint32_t>(code));
}

// meaningCommand -> ('\meaning' | '\show') token
// \meaning puts the meaning's text in front of the input; \show writes it
// to the error callback.
[[nodiscard]] int RunMeaning(TexConverter* c, bool show) {
  TexToken next{};
  int rc = NextInputTexToken(c, &next);
  if (rc == kTexEndOfFile) return kTexMacroMismatch;
  if (rc != kTexOk) return rc;
  c->scratch.used = 0;
  if (rc = AppendMeaning(c, next); rc != kTexOk) return rc;
  if (!show) return PushFrontTexScratch(c, 0);
  if (c->error != nullptr) {
    // As UTF-8, a few units at a time.
    char buffer[64];
    int32_t n = 0;
    for (int32_t k = 0; k <= c->scratch.used; ++k) {
      n += PutUtf8CodePoint(buffer + n, k < c->scratch.used
                                            ? static_cast<uint32_t>(TexCodeOf(c->scratch.tokens[k]))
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

// t is the control sequence that called the primitive.
[[nodiscard]] int RunPrimitive(TexConverter* c, const TexPrimitive& p, TexToken t) {
  switch (p.action) {
    case kActPar:
      return c->paragraphEnd != nullptr ? c->paragraphEnd(c, c->outputData) : kTexOk;
    case kActDef: return StoreTexDefinition(c, false);
    case kActGdef: return StoreTexDefinition(c, true);
    case kActPrefix: return RunPrefixes(c, t);
    case kActEnd: c->stop = 1; return kTexOk;
    case kActChar: return RunChar(c);
    case kActMeaning: return RunMeaning(c, false);
    case kActShow: return RunMeaning(c, true);
    default: return kTexOk;
  }
}

}  // namespace

int DefineTexPrimitives(TexConverter* c) {
  struct Named {
    const char* name;
    int32_t* id;  // where the converter keeps the identifier; null when it keeps none
    int32_t action;
  };
  const Named named[] = {
      {"par", &c->idPar, kActPar},         {"def", &c->idDef, kActDef},
      {"gdef", &c->idGdef, kActGdef},      {"global", &c->idGlobal, kActPrefix},
      {"long", &c->idLong, kActPrefix},    {"end", &c->idEnd, kActEnd},
      {"char", nullptr, kActChar},         {"meaning", nullptr, kActMeaning},
      {"show", nullptr, kActShow},         {"MATHML", nullptr, kActNothing},
  };
  for (const Named& n : named) {
    int32_t id = 0;
    if (int rc = InternTexAscii(c, n.name, &id); rc != kTexOk) return rc;
    if (n.id != nullptr) *n.id = id;
    if (int rc = DefinePrimitive(c, id, n.action, 0); rc != kTexOk) return rc;
  }
  return kTexOk;
}

int RunTexPrimitives(TexConverter* c, TexToken t) {
  for (int32_t k = 0; k < c->primitiveCount; ++k) {
    if (c->primitives[k].identifier != t.value) continue;
    const TexPrimitive p = c->primitives[k];
    if (int rc = RunPrimitive(c, p, t); rc != kTexOk) return rc;
  }
  return kTexOk;
}

}  // namespace qel
