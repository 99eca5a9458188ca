// The MathML writer: numbers become mn, letters and ordinary symbols mi,
// operators, fences and punctuation mo, braced groups mrow, scripts msup,
// msub and msubsup.
#include "markup/tex_mathml_writer.h"

#include <cstring>

#include "markup/tex_symbols.h"

namespace qel {
namespace {

constexpr char kEmptyRow[] = "<mrow></mrow>";
constexpr int32_t kEmptyRowLength = sizeof(kEmptyRow) - 1;

TexMathMLWriter* WriterOf(TexConverter* c) { return c->writer; }

[[nodiscard]] int ReserveUnits(TexConverter* c, TexFragment* f, int32_t more) {
  if (more <= f->capacity - f->length) return kTexOk;
  if (more > INT32_MAX / 2 - f->length) return kTexOutOfMemory;
  void* block = f->text;
  if (int rc = GrowTexArray(c, &block, &f->capacity, 2, f->length + more); rc != kTexOk) return rc;
  f->text = static_cast<uint16_t*>(block);
  return kTexOk;
}

[[nodiscard]] int AppendUnits(TexConverter* c, TexFragment* f, const uint16_t* units, int32_t n) {
  if (int rc = ReserveUnits(c, f, n); rc != kTexOk) return rc;
  if (n > 0) std::memmove(f->text + f->length, units, static_cast<size_t>(n) * 2);
  f->length += n;
  return kTexOk;
}

[[nodiscard]] int AppendAscii(TexConverter* c, TexFragment* f, const char* text) {
  const int32_t n = static_cast<int32_t>(std::strlen(text));
  if (int rc = ReserveUnits(c, f, n); rc != kTexOk) return rc;
  for (int32_t k = 0; k < n; ++k) f->text[f->length++] = static_cast<uint8_t>(text[k]);
  return kTexOk;
}

// One character of element content: & < > as references; characters the
// XML reader refuses (controls, surrogates, U+FFFE and U+FFFF) as U+FFFD.
[[nodiscard]] int AppendEscaped(TexConverter* c, TexFragment* f, uint16_t ch) {
  switch (ch) {
    case '&': return AppendAscii(c, f, "&amp;");
    case '<': return AppendAscii(c, f, "&lt;");
    case '>': return AppendAscii(c, f, "&gt;");
    default: break;
  }
  const bool refused = (ch < 0x20) || (ch >= 0xD800 && ch <= 0xDFFF) || ch >= 0xFFFE;
  const uint16_t unit = refused ? 0xFFFD : ch;
  return AppendUnits(c, f, &unit, 1);
}

[[nodiscard]] int PushFragment(TexMathMLWriter* w, int32_t kind, TexFragment** out) {
  if (w->nesting >= kTexMaxFragments) return kTexNestingOverflow;
  TexFragment* f = &w->fragments[w->nesting++];
  // The buffer of an earlier fragment at this level is used again.
  uint16_t* text = f->text;
  const int32_t capacity = f->capacity;
  *f = TexFragment{};
  f->text = text;
  f->capacity = capacity;
  f->kind = kind;
  f->lastItemStart = -1;
  *out = f;
  return kTexOk;
}

TexFragment* Top(TexMathMLWriter* w) {
  return w->nesting > 0 ? &w->fragments[w->nesting - 1] : nullptr;
}

// Marks the start of a new item of `f`, which the caller then appends.
void BeginItem(TexFragment* f) {
  f->lastItemStart = f->length;
  f->lastScript = 0;
  ++f->itemCount;
}

// Closes an open number into an mn item of the fragment below it.
[[nodiscard]] int FlushNumber(TexConverter* c) {
  TexMathMLWriter* w = WriterOf(c);
  TexFragment* n = Top(w);
  if (n == nullptr || n->kind != kTexNumberFragment) return kTexOk;
  --w->nesting;
  TexFragment* p = Top(w);
  if (p == nullptr) return kTexInternalError;
  BeginItem(p);
  if (int rc = AppendAscii(c, p, "<mn>"); rc != kTexOk) return rc;
  if (int rc = AppendUnits(c, p, n->text, n->length); rc != kTexOk) return rc;
  return AppendAscii(c, p, "</mn>");
}

[[nodiscard]] int BeginFormula(TexConverter* c, bool display) {
  TexMathMLWriter* w = WriterOf(c);
  if (w->phase == 2) return kTexApplicationError;  // a second formula
  if (w->phase != 0) return kTexInternalError;
  w->phase = 1;
  w->display = display ? 1 : 0;
  TexFragment* root = nullptr;
  if (int rc = PushFragment(w, kTexRootFragment, &root); rc != kTexOk) return rc;
  return AppendAscii(c, root, display ? "<math display=\"block\">" : "<math>");
}

[[nodiscard]] int EndFormula(TexConverter* c) {
  TexMathMLWriter* w = WriterOf(c);
  if (w->phase != 1) return kTexInternalError;
  if (int rc = FlushNumber(c); rc != kTexOk) return rc;
  TexFragment* root = Top(w);
  if (root == nullptr || root->kind != kTexRootFragment || w->nesting != 1) {
    return kTexNotImplemented;
  }
  // The renderer wants at least one element inside math.
  if (root->itemCount == 0) {
    if (int rc = AppendAscii(c, root, kEmptyRow); rc != kTexOk) return rc;
  }
  if (int rc = AppendAscii(c, root, "</math>"); rc != kTexOk) return rc;
  w->phase = 2;
  return kTexOk;
}

// A script begins: the last item of the open fragment becomes its base. A
// msup or msub right before a script of the other kind is opened again, so
// that both scripts share one msubsup.
[[nodiscard]] int BeginScript(TexConverter* c, char kind) {
  TexMathMLWriter* w = WriterOf(c);
  if (int rc = FlushNumber(c); rc != kTexOk) return rc;
  TexFragment* p = Top(w);
  if (p == nullptr) return kTexInternalError;
  TexFragment* s = nullptr;
  if (int rc = PushFragment(w, kTexScriptFragment, &s); rc != kTexOk) return rc;
  p = &w->fragments[w->nesting - 2];
  s->scriptKind = kind;
  if (p->lastItemStart >= 0 && p->lastScript != 0 && p->lastScript != kind) {
    // "<msup>" and "<msub>" are both 6 units long.
    const uint16_t* item = p->text + p->lastItemStart + 6;
    if (int rc = AppendUnits(c, s, item, p->lastBaseLength + p->lastArgLength); rc != kTexOk) {
      return rc;
    }
    s->scriptKind = 'b';
    s->firstScript = p->lastScript;
    s->baseLength = p->lastBaseLength;
    s->firstArgLength = p->lastArgLength;
  } else if (p->lastItemStart >= 0) {
    const int32_t n = p->length - p->lastItemStart;
    if (int rc = AppendUnits(c, s, p->text + p->lastItemStart, n); rc != kTexOk) return rc;
    s->baseLength = n;
  } else {
    if (int rc = AppendAscii(c, s, kEmptyRow); rc != kTexOk) return rc;
    s->baseLength = kEmptyRowLength;
  }
  if (p->lastItemStart >= 0) {
    p->length = p->lastItemStart;
    --p->itemCount;
    p->lastItemStart = -1;
    p->lastScript = 0;
  }
  s->argStart = s->length;
  return kTexOk;
}

// Appends the items of `f` from `start` to `p` as one element: itself when
// there is exactly one, else an mrow. Returns the units written.
[[nodiscard]] int AppendAsOne(TexConverter* c, TexFragment* p, const TexFragment* f,
                              int32_t start, int32_t* written) {
  const int32_t before = p->length;
  const bool wrap = f->itemCount != 1;
  if (wrap) {
    if (int rc = AppendAscii(c, p, "<mrow>"); rc != kTexOk) return rc;
  }
  if (int rc = AppendUnits(c, p, f->text + start, f->length - start); rc != kTexOk) return rc;
  if (wrap) {
    if (int rc = AppendAscii(c, p, "</mrow>"); rc != kTexOk) return rc;
  }
  *written = p->length - before;
  return kTexOk;
}

[[nodiscard]] int EndScript(TexConverter* c) {
  TexMathMLWriter* w = WriterOf(c);
  if (int rc = FlushNumber(c); rc != kTexOk) return rc;
  TexFragment* s = Top(w);
  if (s == nullptr || s->kind != kTexScriptFragment || w->nesting < 2) return kTexNotImplemented;
  --w->nesting;
  TexFragment* p = Top(w);
  const char* tag = s->scriptKind == '^' ? "msup" : s->scriptKind == '_' ? "msub" : "msubsup";
  char open[16] = "<";
  std::strcat(open, tag);
  std::strcat(open, ">");
  char close[16] = "</";
  std::strcat(close, tag);
  std::strcat(close, ">");
  BeginItem(p);
  const int32_t itemStart = p->length;
  if (int rc = AppendAscii(c, p, open); rc != kTexOk) return rc;
  if (int rc = AppendUnits(c, p, s->text, s->baseLength); rc != kTexOk) return rc;
  int32_t argLength = 0;
  if (s->scriptKind == 'b') {
    const uint16_t* first = s->text + s->baseLength;
    if (s->firstScript == '_') {
      if (int rc = AppendUnits(c, p, first, s->firstArgLength); rc != kTexOk) return rc;
      if (int rc = AppendAsOne(c, p, s, s->argStart, &argLength); rc != kTexOk) return rc;
    } else {
      if (int rc = AppendAsOne(c, p, s, s->argStart, &argLength); rc != kTexOk) return rc;
      // The first script's text lies in s, which p's growth leaves in place.
      if (int rc = AppendUnits(c, p, s->text + s->baseLength, s->firstArgLength); rc != kTexOk) {
        return rc;
      }
    }
  } else {
    if (int rc = AppendAsOne(c, p, s, s->argStart, &argLength); rc != kTexOk) return rc;
  }
  if (int rc = AppendAscii(c, p, close); rc != kTexOk) return rc;
  if (s->scriptKind != 'b') {
    p->lastItemStart = itemStart;
    p->lastScript = s->scriptKind;
    p->lastBaseLength = s->baseLength;
    p->lastArgLength = argLength;
  }
  return kTexOk;
}

[[nodiscard]] int BeginGroup(TexConverter* c) {
  if (int rc = FlushNumber(c); rc != kTexOk) return rc;
  TexFragment* g = nullptr;
  return PushFragment(WriterOf(c), kTexGroupFragment, &g);
}

[[nodiscard]] int EndGroup(TexConverter* c) {
  TexMathMLWriter* w = WriterOf(c);
  if (int rc = FlushNumber(c); rc != kTexOk) return rc;
  TexFragment* g = Top(w);
  if (g == nullptr || g->kind != kTexGroupFragment || w->nesting < 2) return kTexNotImplemented;
  --w->nesting;
  TexFragment* p = Top(w);
  BeginItem(p);
  int32_t written = 0;
  return AppendAsOne(c, p, g, 0, &written);
}

int WriterTextChar(TexConverter* c, uint16_t, void*) {
  // Text outside the formula has no place in one math element; text inside
  // it (none reaches here today) is dropped.
  return WriterOf(c)->phase == 1 ? kTexOk : kTexApplicationError;
}

int WriterMathChar(TexConverter* c, uint16_t ch, int32_t mathClass, void*) {
  TexMathMLWriter* w = WriterOf(c);
  if (w->phase != 1) return kTexApplicationError;
  TexFragment* top = Top(w);
  const bool digit = ch >= '0' && ch <= '9';
  const bool inNumber = top != nullptr && top->kind == kTexNumberFragment;
  if (digit || (ch == '.' && inNumber && top->length > 0 &&
                top->text[top->length - 1] >= '0' && top->text[top->length - 1] <= '9')) {
    if (!inNumber) {
      if (int rc = PushFragment(w, kTexNumberFragment, &top); rc != kTexOk) return rc;
    }
    return AppendUnits(c, top, &ch, 1);
  }
  if (int rc = FlushNumber(c); rc != kTexOk) return rc;
  TexFragment* p = Top(w);
  const bool identifier = mathClass == kTexOrdinary || mathClass == kTexVariable;
  BeginItem(p);
  if (int rc = AppendAscii(c, p, identifier ? "<mi>" : "<mo>"); rc != kTexOk) return rc;
  if (int rc = AppendEscaped(c, p, ch); rc != kTexOk) return rc;
  return AppendAscii(c, p, identifier ? "</mi>" : "</mo>");
}

int WriterParagraphEnd(TexConverter*, void*) { return kTexOk; }

int WriterModeChange(TexConverter* c, int32_t, char code, bool begin, void*) {
  switch (code) {
    case 'm':
    case 'd': return begin ? BeginFormula(c, code == 'd') : EndFormula(c);
    case '^':
    case '_': return begin ? BeginScript(c, code) : EndScript(c);
    case '{': return begin ? BeginGroup(c) : EndGroup(c);
    default: return kTexOk;  // paragraphs and the vertical list write nothing
  }
}

// A parameter character outside a definition.
int WriterParameter(TexConverter*, int32_t, void*) { return kTexUnexpectedParameter; }

}  // namespace

int InstallTexMathMLWriter(TexConverter* c) {
  if (c->allocate == nullptr) return kTexOutOfMemory;
  void* block = nullptr;
  if (int rc = c->allocate(&block, static_cast<int32_t>(sizeof(TexMathMLWriter)), c->allocateData);
      rc != kTexOk) {
    return rc;
  }
  c->writer = static_cast<TexMathMLWriter*>(block);
  *c->writer = TexMathMLWriter{};
  c->textChar = WriterTextChar;
  c->mathChar = WriterMathChar;
  c->paragraphEnd = WriterParagraphEnd;
  c->modeChange = WriterModeChange;
  c->parameter = WriterParameter;
  c->outputData = c->writer;
  return kTexOk;
}

int GetTexMathMLWriterText(TexConverter* c, const uint16_t** text, int32_t* length) {
  TexMathMLWriter* w = c->writer;
  if (w == nullptr || w->phase != 2 || w->nesting != 1) return kTexOtherError;
  *text = w->fragments[0].text;
  *length = w->fragments[0].length;
  return kTexOk;
}

void FreeTexMathMLWriter(TexConverter* c) {
  TexMathMLWriter* w = c->writer;
  if (w == nullptr || c->allocate == nullptr) return;
  for (TexFragment& f : w->fragments) {
    if (f.text != nullptr) {
      void* block = f.text;
      (void)c->allocate(&block, 0, c->allocateData);
    }
  }
  void* block = w;
  (void)c->allocate(&block, 0, c->allocateData);
  c->writer = nullptr;
}

}  // namespace qel
