// The TeX engine's main loop over groups and modes, and the converter's
// interface. The arena, tokenizer, macros and primitives have files of
// their own (markup/tex_engine.h).
#include "markup/tex_engine.h"

#include <cstring>

#include "engine/value/text_util.h"
#include "markup/tex_mathml_writer.h"
#include "markup/tex_symbols.h"

namespace qel {
namespace {

int32_t CurrentTexMode(const TexConverter* c) {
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

// The script group on top ends: the writer closes the script.
[[nodiscard]] int EndScriptGroup(TexConverter* c) {
  const TexGroup g = c->groups[--c->groupCount];
  return ModeChange(c, g.mode, g.kind == kTexSuperscriptGroup ? '^' : '_', false);
}

// mathShift -> '$' | '$$'
// Opens inline math ('$') or display math ('$$') outside math, closes the
// one that is open inside it; a paragraph begins first in vertical mode.
[[nodiscard]] int MathShift(TexConverter* c) {
  const int32_t mode = CurrentTexMode(c);
  const int32_t kind = c->groupCount > 0 ? c->groups[c->groupCount - 1].kind : -1;
  // A second math shift right behind this one makes a display shift.
  bool dbl = false;
  if (kind != kTexMathGroup) {
    TexToken next{};
    const int rc = NextInputTexToken(c, &next);
    if (rc != kTexOk && rc != kTexEndOfFile) return rc;
    if (rc == kTexOk) {
      dbl = next.category == kTexMathShift;
      if (!dbl) {
        if (int r = PushFrontTexToken(c, next); r != kTexOk) return r;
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

// item -> '{' | '}' | mathShift | '#' [digit] | ('^' | '_') scriptArgument
//         | character | macroCall | primitive
// Acts on one token; *expanded tells that it was a macro call.
[[nodiscard]] int ProcessTexToken(TexConverter* c, TexToken t, bool* expanded) {
  *expanded = false;
  const int32_t mode = CurrentTexMode(c);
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
      const int rc = NextInputTexToken(c, &next);
      if (rc != kTexOk && rc != kTexEndOfFile) return rc;
      if (rc == kTexOk && !IsTexDigitToken(next, &digit)) {
        if (int r = PushFrontTexToken(c, next); r != kTexOk) return r;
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
    case kTexOther: return TypesetTexCharacter(c, static_cast<uint32_t>(TexCodeOf(t)));
    case kTexActive:
    case kTexControlSequence: {
      const TexTokenList* list = nullptr;
      const int32_t start = LookUpTexDefinition(c, t, &list);
      if (start < -1) return kTexInternalError;
      if (start == -1) return kTexUndefined;
      if (list->tokens[start + 1].category == kTexPrimitiveMark) return RunTexPrimitives(c, t);
      *expanded = true;
      return ExpandTexMacro(c, list, start);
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

// Keeps what a failure happened on for DescribeTexFailure: the token acted
// on (null: none) at the start of the last token read. Returns the code.
[[nodiscard]] int NoteTexFailure(TexConverter* c, const TexToken* t, int code) {
  c->hasFailedToken = t != nullptr ? 1 : 0;
  if (t != nullptr) c->failedToken = *t;
  c->failedAt = c->tokenStart;
  return code;
}

// text -> {item}
// scriptArgument -> {' '} ('{' {item} '}' | item)
// Runs until the input ends or \end; polls the abort callback on the way.
[[nodiscard]] int RunTexLoop(TexConverter* c) {
  while (c->stop == 0) {
    if (++c->steps % kTexAbortPollInterval == 0 && c->abort != nullptr &&
        c->abort(c->abortData)) {
      c->aborted = 1;
      return kTexOtherError;
    }
    TexToken t{};
    int rc = NextInputTexToken(c, &t);
    if (rc == kTexEndOfFile) break;
    if (rc != kTexOk) return NoteTexFailure(c, nullptr, rc);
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
    if (rc = ProcessTexToken(c, t, &expanded); rc != kTexOk) return NoteTexFailure(c, &t, rc);
    if (expanded) continue;
    if (waiting >= 0 && waiting < c->groupCount && c->groups[waiting].autoClose == 1) {
      c->groups[waiting].autoClose = 2;
    }
    if (rc = CloseFinishedScripts(c); rc != kTexOk) return NoteTexFailure(c, &t, rc);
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

// A character in the current mode: in math with its class, otherwise as
// text, a paragraph beginning first in vertical mode.
int TypesetTexCharacter(TexConverter* c, uint32_t code) {
  const int32_t mode = CurrentTexMode(c);
  if (mode == kTexMath || mode == kTexDisplay) {
    return c->mathChar != nullptr ? c->mathChar(c, code, TexMathClassOf(code), c->outputData)
                                  : kTexOk;
  }
  if (mode == kTexVertical) {
    if (int rc = BeginParagraph(c); rc != kTexOk) return rc;
  }
  return c->textChar != nullptr ? c->textChar(c, code, c->outputData) : kTexOk;
}

void ClearTexConverter(TexConverter* c) { *c = TexConverter{}; }

int InitTexConverter(TexConverter* c) {
  if (c->allocate == nullptr) return kTexOutOfMemory;
  if (int rc = EnsureWorkArrays(c); rc != kTexOk) return rc;
  // The empty name comes first, at offset 0.
  if (int rc = InternTexName(c, nullptr, 0, &c->idEmpty); rc != kTexOk) return rc;
  if (int rc = DefineTexPrimitives(c); rc != kTexOk) return rc;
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
  c->inputDropped = 0;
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
  c->hasFailedToken = 0;
  c->failedAt = -1;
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
  // A character beyond U+FFFF is a surrogate pair in the text and four
  // bytes in UTF-8.
  const int64_t bytes = Utf8LengthOfUnits(units, n) + 1;
  if (bytes > INT32_MAX || c->allocate == nullptr) return kTexOutOfMemory;
  void* block = nullptr;
  if (int rc = c->allocate(&block, static_cast<int32_t>(bytes), c->allocateData); rc != kTexOk) {
    return rc;
  }
  // A new block moves no other block, but the text is fetched again all the same.
  if (int rc = GetTexMathMLUtf16(c, &units, &n); rc != kTexOk) return rc;
  auto* out = static_cast<char*>(block);
  const int32_t at = PutUtf8Units(out, units, n);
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

namespace {

// A failure's description written into `out`, at most kTexFailureTextBytes
// - 1 bytes and a NUL.
class FailureText {
 public:
  explicit FailureText(char* out) : out_(out) {}
  void Put(const char* text) {
    while (*text != '\0' && n_ < kRoom) out_[n_++] = *text++;
  }
  void PutNumber(uint32_t v) {
    char digits[12];
    int32_t d = 0;
    for (; v != 0 || d == 0; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
    while (d > 0 && n_ < kRoom) out_[n_++] = digits[--d];
  }
  int32_t End() {
    out_[n_] = '\0';
    return n_;
  }

 private:
  static constexpr int32_t kRoom = kTexFailureTextBytes - 1;
  char* out_;
  int32_t n_ = 0;
};

// Whether the failure happened on an undefined command (the token kept).
bool FailedOnCommand(const TexConverter* c, int32_t code) {
  const TexToken t = c->failedToken;
  return code == kTexUndefined && c->hasFailedToken != 0 &&
         (t.category == kTexControlSequence || t.category == kTexActive);
}

// The failed command as written: a backslash and its name (a character's
// own value, or a name in the pool, cut after kTexShownNameUnits units),
// or an active character alone.
void PutFailedCommand(const TexConverter* c, FailureText* text) {
  const TexToken t = c->failedToken;
  char name[4 + 4 * kTexShownNameUnits];
  int32_t at = 0;
  if (t.category == kTexControlSequence) name[at++] = '\\';
  if (t.value >= kTexCharBase) {
    at += PutUtf8CodePoint(name + at, static_cast<uint32_t>(TexCodeOf(t)));
  } else {
    int32_t k = t.value;
    for (int32_t shown = 0; k < c->nameUsed && c->names[k] != 0; ++k, ++shown) {
      if (shown == kTexShownNameUnits) {
        name[at++] = '.';
        name[at++] = '.';
        name[at++] = '.';
        break;
      }
      at += PutUtf8CodePoint(name + at, c->names[k]);
    }
  }
  name[at] = '\0';
  text->Put(name);
}

// What went wrong, other than an undefined command.
void PutFailureKind(const TexConverter* c, int32_t code, FailureText* text) {
  if (code == kTexOtherError && c->expansions >= kTexMaxExpansions) {
    text->Put("Macro expansion without end");
  } else if (code == kTexOtherError && (c->writer == nullptr || c->writer->phase == 0)) {
    // The text ended (empty, or blanks only) before any formula began.
    text->Put("Missing formula");
  } else if (code == kTexApplicationError) {
    // The writer's one failure a user meets: text beside the formula.
    text->Put("Text outside the formula");
  } else if (code == kTexMissingEndGroup && c->groupCount > 0) {
    // The group left open says what is missing.
    const int32_t kind = c->groups[c->groupCount - 1].kind;
    text->Put(kind == kTexMathGroup ? "Missing closing $"
              : kind == kTexDisplayGroup ? "Missing closing $$"
                                         : "Missing closing }");
  } else {
    text->Put(TexErrorMessage(code));
  }
}

}  // namespace

int32_t DescribeTexFailure(const TexConverter* c, int32_t code, char* out) {
  FailureText text(out);
  if (FailedOnCommand(c, code)) {
    text.Put("Undefined TeX command ");
    PutFailedCommand(c, &text);
  } else {
    PutFailureKind(c, code, &text);
  }
  if (c->failedAt >= 0) {
    text.Put(" at character ");
    text.PutNumber(static_cast<uint32_t>(c->failedAt) + 1);
  } else {
    text.Put(" at the end of the text");
  }
  return text.End();
}

int32_t BriefTexFailure(const TexConverter* c, int32_t code, char* out) {
  FailureText text(out);
  if (FailedOnCommand(c, code)) {
    PutFailedCommand(c, &text);
    text.Put(" undefined");
  } else {
    PutFailureKind(c, code, &text);
  }
  if (c->failedAt >= 0) {
    text.Put(" at char ");
    text.PutNumber(static_cast<uint32_t>(c->failedAt) + 1);
  } else {
    text.Put(" at the end");
  }
  return text.End();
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
