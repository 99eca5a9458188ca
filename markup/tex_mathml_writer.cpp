// The MathML writer: numbers become mn, letters and ordinary symbols mi,
// operators, fences and punctuation mo, braced groups mrow, scripts msup,
// msub and msubsup.
#include "markup/tex_mathml_writer.h"

#include <cstring>

#include "engine/value/text_util.h"
#include "markup/tex_symbols.h"
#include "markup/xml_escape.h"

namespace qel {
namespace {

constexpr char kEmptyRow[] = "<mrow></mrow>";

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

// One character of element content: & < > as references; a character
// beyond U+FFFF as its surrogate pair; characters the XML reader refuses
// (controls, lone surrogates, U+FFFE and U+FFFF) as U+FFFD.
[[nodiscard]] int AppendEscaped(TexConverter* c, TexFragment* f, uint32_t ch) {
  if (ch >= kFirstSupplementary && ch <= kMaxCodePoint) {
    uint16_t pair[2];
    SplitSurrogates(ch, &pair[0], &pair[1]);
    return AppendUnits(c, f, pair, 2);
  }
  if (const char* reference = XmlReference(ch, XmlEscapes::kContent)) {
    return AppendAscii(c, f, reference);
  }
  const bool refused = (ch < 0x20) || (ch >= 0xD800 && ch <= 0xDFFF) || ch >= 0xFFFE;
  const uint16_t unit = refused ? 0xFFFD : static_cast<uint16_t>(ch);
  return AppendUnits(c, f, &unit, 1);
}

[[nodiscard]] int PushFragment(TexMathMLWriter* w, int32_t kind, TexFragment** out) {
  if (w->nesting >= kTexMaxFragments) return kTexNestingOverflow;
  TexFragment* f = &w->fragments[w->nesting++];
  // The buffers of an earlier fragment at this level are used again.
  uint16_t* text = f->text;
  const int32_t capacity = f->capacity;
  uint8_t* tags = f->pendingTags;
  const int32_t tagCapacity = f->pendingCapacity;
  *f = TexFragment{};
  f->text = text;
  f->capacity = capacity;
  f->pendingTags = tags;
  f->pendingCapacity = tagCapacity;
  f->kind = kind;
  f->lastItemStart = -1;
  *out = f;
  return kTexOk;
}

TexFragment* Top(TexMathMLWriter* w) {
  return w->nesting > 0 ? &w->fragments[w->nesting - 1] : nullptr;
}

// The opening tag of a pending script element (all 6 or 9 units long).
const char* OpeningTag(uint8_t tag) {
  return tag == kTexTagMsup ? "<msup>" : tag == kTexTagMsub ? "<msub>" : "<msubsup>";
}
uint8_t TagOfScript(char kind) { return kind == '^' ? kTexTagMsup : kTexTagMsub; }

[[nodiscard]] int PushPendingTag(TexConverter* c, TexFragment* f, uint8_t tag) {
  if (f->pendingCount == f->pendingCapacity) {
    void* block = f->pendingTags;
    if (int rc = GrowTexArray(c, &block, &f->pendingCapacity, 1, f->pendingCount + 1);
        rc != kTexOk) {
      return rc;
    }
    f->pendingTags = static_cast<uint8_t*>(block);
  }
  f->pendingTags[f->pendingCount++] = tag;
  return kTexOk;
}

// Writes the pending opening tags in front of the last item, outermost
// first: the item moves once, whatever the number of scripts around it.
[[nodiscard]] int WritePendingTags(TexConverter* c, TexFragment* f) {
  if (f->pendingCount == 0) return kTexOk;
  if (f->lastItemStart < 0) return kTexInternalError;
  int64_t units = 0;
  for (int32_t k = 0; k < f->pendingCount; ++k) {
    units += static_cast<int64_t>(std::strlen(OpeningTag(f->pendingTags[k])));
  }
  if (units > INT32_MAX / 2) return kTexOutOfMemory;
  const auto n = static_cast<int32_t>(units);
  if (int rc = ReserveUnits(c, f, n); rc != kTexOk) return rc;
  uint16_t* item = f->text + f->lastItemStart;
  std::memmove(item + n, item, static_cast<size_t>(f->length - f->lastItemStart) * 2);
  int32_t at = 0;
  for (int32_t k = f->pendingCount - 1; k >= 0; --k) {
    for (const char* t = OpeningTag(f->pendingTags[k]); *t != '\0'; ++t) {
      item[at++] = static_cast<uint8_t>(*t);
    }
  }
  f->length += n;
  f->pendingCount = 0;
  f->lastScript = 0;
  return kTexOk;
}

// Marks the start of a new item of `f`, which the caller then appends; the
// item before it is finished first.
[[nodiscard]] int BeginItem(TexConverter* c, TexFragment* f) {
  if (int rc = WritePendingTags(c, f); rc != kTexOk) return rc;
  f->lastItemStart = f->length;
  f->lastScript = 0;
  ++f->itemCount;
  return kTexOk;
}

// Closes an open number into an mn item of the fragment below it.
[[nodiscard]] int FlushNumber(TexConverter* c) {
  TexMathMLWriter* w = WriterOf(c);
  TexFragment* n = Top(w);
  if (n == nullptr || n->kind != kTexNumberFragment) return kTexOk;
  --w->nesting;
  TexFragment* p = Top(w);
  if (p == nullptr) return kTexInternalError;
  if (int rc = BeginItem(c, p); rc != kTexOk) return rc;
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
  if (int rc = WritePendingTags(c, root); rc != kTexOk) return rc;
  // The renderer wants at least one element inside math.
  if (root->itemCount == 0) {
    if (int rc = AppendAscii(c, root, kEmptyRow); rc != kTexOk) return rc;
  }
  if (int rc = AppendAscii(c, root, "</math>"); rc != kTexOk) return rc;
  w->phase = 2;
  return kTexOk;
}

// A script begins: the last item of the open fragment becomes its base,
// where it stands (an empty row when there is none). A msup or msub right
// before a script of the other kind is opened again, so that both scripts
// share one msubsup: its closing tag goes, and a superscript moves into the
// script fragment to follow the subscript.
[[nodiscard]] int BeginScript(TexConverter* c, char kind) {
  TexMathMLWriter* w = WriterOf(c);
  if (int rc = FlushNumber(c); rc != kTexOk) return rc;
  TexFragment* s = nullptr;
  if (int rc = PushFragment(w, kTexScriptFragment, &s); rc != kTexOk) return rc;
  TexFragment* p = &w->fragments[w->nesting - 2];
  s->scriptKind = kind;
  if (p->lastItemStart >= 0 && p->lastScript != 0 && p->lastScript != kind) {
    // "</msup>" and "</msub>" are both 7 units long.
    const int32_t argEnd = p->length - 7;
    if (p->lastScript == '^') {
      if (int rc = AppendUnits(c, s, p->text + p->lastArgStart, argEnd - p->lastArgStart);
          rc != kTexOk) {
        return rc;
      }
      p->length = p->lastArgStart;
    } else {
      p->length = argEnd;
    }
    s->scriptKind = 'b';
    s->firstScript = p->lastScript;
  } else if (p->lastItemStart < 0) {
    if (int rc = BeginItem(c, p); rc != kTexOk) return rc;
    if (int rc = AppendAscii(c, p, kEmptyRow); rc != kTexOk) return rc;
  }
  p->lastScript = 0;
  s->argStart = s->length;
  return kTexOk;
}

// Appends the items of `f` from `start` to `p` as one element: itself when
// there is exactly one, else an mrow.
[[nodiscard]] int AppendAsOne(TexConverter* c, TexFragment* p, TexFragment* f, int32_t start) {
  if (int rc = WritePendingTags(c, f); rc != kTexOk) return rc;
  const bool wrap = f->itemCount != 1;
  if (wrap) {
    if (int rc = AppendAscii(c, p, "<mrow>"); rc != kTexOk) return rc;
  }
  if (int rc = AppendUnits(c, p, f->text + start, f->length - start); rc != kTexOk) return rc;
  if (wrap) {
    if (int rc = AppendAscii(c, p, "</mrow>"); rc != kTexOk) return rc;
  }
  return kTexOk;
}

// The script ends: its argument and the closing tag follow the base, whose
// opening tag waits with the fragment's pending tags.
[[nodiscard]] int EndScript(TexConverter* c) {
  TexMathMLWriter* w = WriterOf(c);
  if (int rc = FlushNumber(c); rc != kTexOk) return rc;
  TexFragment* s = Top(w);
  if (s == nullptr || s->kind != kTexScriptFragment || w->nesting < 2) return kTexNotImplemented;
  --w->nesting;
  TexFragment* p = Top(w);
  if (p->lastItemStart < 0) return kTexInternalError;
  const int32_t argStart = p->length;
  if (int rc = AppendAsOne(c, p, s, s->argStart); rc != kTexOk) return rc;
  if (s->scriptKind == 'b') {
    // A first superscript follows the subscript just written.
    if (s->firstScript == '^') {
      if (int rc = AppendUnits(c, p, s->text, s->argStart); rc != kTexOk) return rc;
    }
    if (int rc = AppendAscii(c, p, "</msubsup>"); rc != kTexOk) return rc;
    if (p->pendingCount == 0) return kTexInternalError;
    p->pendingTags[p->pendingCount - 1] = kTexTagMsubsup;
    p->lastScript = 0;
    return kTexOk;
  }
  if (int rc = AppendAscii(c, p, s->scriptKind == '^' ? "</msup>" : "</msub>"); rc != kTexOk) {
    return rc;
  }
  if (int rc = PushPendingTag(c, p, TagOfScript(s->scriptKind)); rc != kTexOk) return rc;
  p->lastScript = s->scriptKind;
  p->lastArgStart = argStart;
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
  if (int rc = BeginItem(c, p); rc != kTexOk) return rc;
  return AppendAsOne(c, p, g, 0);
}

int WriterTextChar(TexConverter* c, uint32_t, void*) {
  // Text outside the formula has no place in one math element; text inside
  // it (none reaches here today) is dropped.
  return WriterOf(c)->phase == 1 ? kTexOk : kTexApplicationError;
}

int WriterMathChar(TexConverter* c, uint32_t ch, int32_t mathClass, void*) {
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
    const auto digitUnit = static_cast<uint16_t>(ch);
    return AppendUnits(c, top, &digitUnit, 1);
  }
  if (int rc = FlushNumber(c); rc != kTexOk) return rc;
  TexFragment* p = Top(w);
  const bool identifier = mathClass == kTexOrdinary || mathClass == kTexVariable;
  if (int rc = BeginItem(c, p); rc != kTexOk) return rc;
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
    if (f.pendingTags != nullptr) {
      void* block = f.pendingTags;
      (void)c->allocate(&block, 0, c->allocateData);
    }
  }
  void* block = w;
  (void)c->allocate(&block, 0, c->allocateData);
  c->writer = nullptr;
}

}  // namespace qel
