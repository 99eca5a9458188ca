// The MathML renderer's drawing pass (texts, fences, bars and radicals at
// absolute positions), its colours and its entry points; the layout pass
// that comes first is in math_layout.cpp.
#include "markup/math_renderer.h"

#include <cstring>

#include "engine/value/text_util.h"
#include "markup/math_box_steps.h"
#include "markup/math_entities.h"

namespace qel {
namespace {

// Lays a formula out and then draws it, reading the same text twice through the XML reader.
// LayoutMathML builds the box tree in a first pass and hands out the root box, whose position the
// caller fills in. DrawMathML runs a second pass whose handlers match start tags to boxes by
// order, make positions absolute and draw characters, fences, bars and root signs through the
// callbacks. Both passes share the tree, the work buffer and the source kept in the renderer.
// Drawing frees the tree, so another drawing needs another layout first.
struct NamedColour {
  const char* name;
  uint8_t red, green, blue;
};

constexpr NamedColour kMathColourNames[] = {
    {"black", 0, 0, 0},       {"silver", 192, 192, 192}, {"gray", 128, 128, 128},
    {"white", 255, 255, 255}, {"maroon", 128, 0, 0},     {"red", 255, 0, 0},
    {"purple", 128, 0, 128},  {"fuchsia", 255, 0, 255},  {"green", 0, 128, 0},
    {"lime", 0, 255, 0},      {"olive", 128, 128, 0},    {"yellow", 255, 255, 0},
    {"navy", 0, 0, 128},      {"blue", 0, 0, 255},       {"teal", 0, 128, 128},
    {"aqua", 0, 255, 255},
};

// ---- Drawing pass.

MathPen PenOf(MathRenderer* r, const MathBox& b, uint8_t colour[3]) {
  // The pen points into the caller's array, which must therefore live as long as the pen does.
  colour[0] = b.red;
  colour[1] = b.green;
  colour[2] = b.blue;
  return {.callbacks = &r->draw, .level = b.level, .colour = b.hasColour != 0 ? colour : nullptr,
          .em = EmOf(r, b.level)};
}

[[nodiscard]] bool DrawText(MathRenderer* r, const MathPen& pen, const uint16_t* text, int32_t length,
              bool italic, double x, double y) {
  // A missing callback counts as success; false is kept for a failed encoding, which the handlers
  // report as kXmlNoMemory.
  if (r->draw.drawText == nullptr) return true;
  EncodedText t;
  if (!Encode(r, text, length, &t)) return false;
  r->draw.drawText(t.text, t.length, pen.level, italic ? 1 : 0, 0, pen.colour, x, y, r->draw.data);
  // The encoded text is released as soon as the callback returns, so the callback must not keep
  // the pointer.
  Release(r, t.block);
  return true;
}

uint8_t DrawStartElement(const uint16_t*, int32_t, const uint16_t*, void* user) {
  auto* t = static_cast<MathBoxTree*>(user);
  // The layout pass has already sized the stack and counted the boxes, so this pass refuses a tag
  // that goes beyond them instead of growing anything.
  if (t->next >= t->count || t->depth >= t->stackCapacity) return 0;
  const int32_t index = t->next++;
  MathBox& b = t->boxes[index];
  if (const MathBox* p = Top(t); p != nullptr) {
    // Until now the position was relative to the parent. The parent's start tag came first, so its
    // own position is already absolute; the root has no parent and keeps the x and y the caller
    // wrote.
    b.box.x += p->box.x;
    b.box.y += p->box.y;
  }
  t->stack[t->depth++] = index;
  return 1;
}

uint8_t DrawCharacters(const uint16_t* text, int32_t length, void* user) {
  auto* t = static_cast<MathBoxTree*>(user);
  MathRenderer* r = t->renderer;
  const MathBox* b = Top(t);
  if (b == nullptr || b->invisible != 0) return 1;
  Trim(&text, &length, true);
  if (length == 0) return 1;
  uint8_t colour[3];
  const MathPen pen = PenOf(r, *b, colour);
  bool ok = true;
  switch (b->kind) {
    case kMathMi:
    case kMathCi:
      ok = DrawText(r, pen, text, length, IsItalicIdentifier(text, length), b->box.x, b->box.y);
      break;
    case kMathMo:
    case kMathMn:
    case kMathMtext:
    case kMathCn: {
      const uint16_t minus = 0x2212;
      // A lone hyphen in an operator is drawn as the minus sign U+2212. The local must stay in
      // scope until DrawText has run, since text then points to it.
      if (b->kind == kMathMo && length == 1 && text[0] == '-') text = &minus;
      if (b->largeOperator != kMathNotLarge) {
        MathPen large = pen;
        large.level = kMathLargeOperatorLevel;
        ok = DrawText(r, large, text, length, false, b->box.x, b->box.y + b->raise);
      } else if (b->hStretch != 0) {
        DrawMathStretchedAccent(pen, text[0], b->box);
      } else if (b->vStretch != 0 && b->fenceShape == kMathFenceCurve) {
        // The curve is inset by the same pad on both sides, so its drawn width is the box width
        // less two pads. Bottom and top are relative to the baseline, hence the added y.
        const double pad = kFenceCurvePadEm * pen.em;
        DrawMathFence(pen, text[0], b->box.x + pad, b->box.width - 2 * pad,
                      b->box.y + b->box.bottom, b->box.y + b->box.top);
      } else {
        ok = DrawText(r, pen, text, length, false, b->box.x, b->box.y);
      }
      break;
    }
    default: break;
  }
  if (!ok) {
    // Returning 0 only stops the parser; the reason has to be left in the tree, where RunPass
    // picks it up.
    t->failure = kXmlNoMemory;
    return 0;
  }
  return 1;
}

// A fence of mfenced: its shape, or the character itself when it has none.
[[nodiscard]] bool DrawFencedFence(MathRenderer* r, const MathPen& pen, const MathBox& b, uint16_t fence,
                     double x) {
  if (DrawMathFence(pen, fence, x, 0.2 * pen.em, b.box.y + b.box.bottom, b.box.y + b.box.top)) {
    return true;
  }
  // The character is drawn unstretched on the baseline. Moving back 0.2 em undoes the offset of an
  // opening fence, so its text starts exactly at the left edge of the box.
  return DrawText(r, pen, &fence, 1, false, x - 0.2 * pen.em, b.box.y);
}

uint8_t DrawEndElement(const uint16_t*, int32_t, void* user) {
  auto* t = static_cast<MathBoxTree*>(user);
  MathRenderer* r = t->renderer;
  MathBox* b = Top(t);
  if (b == nullptr) return 0;
  // The box is popped before the invisible test, so that the stack stays balanced for skipped
  // boxes too. The children's end tags have come already, so their positions are absolute here.
  --t->depth;
  if (b->invisible != 0) return 1;
  uint8_t colour[3];
  const MathPen pen = PenOf(r, *b, colour);
  const MathBoxRect& box = b->box;
  bool ok = true;
  switch (b->kind) {
    case kMathMfenced:
      if (b->openFence != 0) ok = DrawFencedFence(r, pen, *b, b->openFence, box.x + 0.2 * pen.em);
      if (ok && b->closeFence != 0) {
        // The fence is 0.2 em wide and starts 0.4 em before the right edge, which leaves 0.2 em
        // free after it, as before the opening fence.
        ok = DrawFencedFence(r, pen, *b, b->closeFence, box.x + box.width - 0.4 * pen.em);
      }
      break;
    case kMathMfrac: {
      // The bar lies on the fraction's own baseline and spans its whole width.
      const double xs[2] = {box.x, box.x + box.width};
      const double ys[2] = {box.y, box.y};
      if (r->draw.drawLines != nullptr) {
        r->draw.drawLines(xs, ys, 2, pen.level, pen.colour, r->draw.data);
      }
      break;
    }
    case kMathMroot:
      if (b->firstChild >= 0) DrawMathRadical(pen, t->boxes[b->firstChild].box);
      break;
    case kMathMsqrt:
      if (b->firstChild >= 0) {
        MathBoxRect inner = box;
        // The sign covers everything from the first child to the right edge of the box; the space
        // left of that child is for the hook.
        inner.x = t->boxes[b->firstChild].box.x;
        inner.width -= inner.x - box.x;
        // DrawMathRadical puts the bar 0.2 em above the top it is given, so lowering the top by as
        // much lands the bar on the top of this box.
        inner.top -= 0.2 * pen.em;
        DrawMathRadical(pen, inner);
      }
      break;
    default: break;
  }
  if (!ok) {
    t->failure = kXmlNoMemory;
    return 0;
  }
  return 1;
}

// Runs one pass over the renderer's text with the given event callbacks.
[[nodiscard]] int RunPass(MathRenderer* r, XmlStartElementHandler start, XmlCharactersHandler characters,
            XmlEndElementHandler end) {
  MathBoxTree* t = r->tree;
  // Both passes start from an empty stack and the beginning of the text. The tree's count and next
  // are left alone: drawing needs the count from the layout pass, and DrawMathML resets next
  // itself.
  t->depth = 0;
  t->failure = kXmlOk;
  r->source.position = 0;
  SetXmlStartElementHandler(&r->parser, start);
  SetXmlCharactersHandler(&r->parser, characters);
  SetXmlEndElementHandler(&r->parser, end);
  SetXmlUserData(&r->parser, t);
  ResetXmlPosition(&r->parser);
  const int rc = ParseXml(&r->parser, nullptr);
  // A failure noted by a handler wins over the parser's code, which would only tell that a handler
  // stopped it.
  return t->failure != kXmlOk ? t->failure : rc;
}

}  // namespace

// The value must end with a 0 unit. On false, rgb is left untouched.
bool ParseMathColor(const uint16_t* value, uint8_t rgb[3]) {
  if (value[0] == '#') {
    int32_t count = 0;
    while (value[1 + count] != 0) ++count;
    if (count != 3 && count != 6) return false;
    auto digit = [&](int32_t k) {
      const uint16_t u = value[1 + k];
      if (u >= '0' && u <= '9') return u - '0';
      if (u >= 'a' && u <= 'f') return u - 'a' + 10;
      if (u >= 'A' && u <= 'F') return u - 'A' + 10;
      return 0;  // a character that is no hexadecimal digit counts as 0
    };
    for (int32_t k = 0; k < 3; ++k) {
      // A single digit is doubled by the factor 17: "#f80" gives 255, 136, 0. Two digits are high
      // and low half: "#ff8000" gives 255, 128, 0.
      rgb[k] = static_cast<uint8_t>(count == 3 ? digit(k) * 17 : digit(2 * k) * 16 + digit(2 * k + 1));
    }
    return true;
  }
  for (const NamedColour& colour : kMathColourNames) {
    if (MatchXmlName(value, colour.name, false)) {
      rgb[0] = colour.red;
      rgb[1] = colour.green;
      rgb[2] = colour.blue;
      return true;
    }
  }
  return false;
}

// Overwrites the whole renderer, callbacks and block pointers included. Set the callbacks after
// this call, and free a renderer that still holds a layout before it.
void InitMathRenderer(MathRenderer* renderer, bool utf8) {
  *renderer = MathRenderer{};
  InitXmlParser(&renderer->parser);
  SetXmlEntityTable(&renderer->parser, kMathEntities);
  SetXmlReadCallback(&renderer->parser, utf8 ? ReadUtf8ForXml : ReadUtf16ForXml);
  // The parser is given the address of a member of the renderer, so the renderer must stay where
  // it is from here on.
  SetXmlReadData(&renderer->parser, &renderer->source);
  renderer->utf8 = utf8 ? 1 : 0;
}

void SetMathDrawCallbacks(MathRenderer* renderer, MathMeasureTextCallback measureText,
                          MathDrawTextCallback drawText, MathDrawLinesCallback drawLines,
                          void* data) {
  renderer->draw = {.measureText = measureText, .drawText = drawText, .drawLines = drawLines,
                    .data = data};
}

// Change these only while no layout is held, so that blocks go back through the pair that gave
// them.
void SetMathMemoryCallbacks(MathRenderer* renderer, MathAllocateCallback allocate,
                            MathFreeCallback free, void* data) {
  renderer->allocate = allocate;
  renderer->free = free;
  renderer->memoryData = data;
}

int LayoutMathML(MathRenderer* renderer, const void* text, int32_t length, MathBoxRect** root) {
  MathRenderer* r = renderer;
  *root = nullptr;
  // A layout that was never drawn is dropped here, and a root pointer obtained from it is no
  // longer valid.
  FreeMathRenderer(r);
  auto* t = static_cast<MathBoxTree*>(Allocate(r, sizeof(MathBoxTree)));
  auto* stack = static_cast<int32_t*>(Allocate(r, kMathTreeGrowth * sizeof(int32_t)));
  auto* boxes = static_cast<MathBox*>(Allocate(r, kMathTreeGrowth * sizeof(MathBox)));
  // The tree is not yet attached to the renderer, so FreeMathRenderer could not reach these blocks
  // and they are given back one by one.
  if (t == nullptr || stack == nullptr || boxes == nullptr) {
    Release(r, t);
    Release(r, stack);
    Release(r, boxes);
    return kXmlNoMemory;
  }
  *t = MathBoxTree{.renderer = r, .stack = stack, .stackCapacity = kMathTreeGrowth, .depth = 0,
                   .boxes = boxes, .boxCapacity = kMathTreeGrowth, .count = 0, .next = 0,
                   .failure = kXmlOk};
  r->tree = t;
  r->work = static_cast<uint16_t*>(Allocate(r, kMathWorkUnits * sizeof(uint16_t)));
  if (r->work == nullptr) {
    FreeMathRenderer(r);
    return kXmlNoBuffer;
  }
  r->workUnits = kMathWorkUnits;
  SetXmlWorkBuffer(&r->parser, r->work, kMathWorkUnits);
  // The length is counted in units of the encoding: bytes for UTF-8, 16-bit units for UTF-16.
  if (length < 0) {
    length = 0;
    if (r->utf8 != 0) {
      while (static_cast<const char*>(text)[length] != '\0') ++length;
    } else {
      while (static_cast<const uint16_t*>(text)[length] != 0) ++length;
    }
  }
  // Only the pointer is kept, so the text must stay in place and unchanged until DrawMathML has
  // read it again.
  r->source = {.text = text, .length = length, .position = 0};
  r->em0 = MeasureLetter(r, 'M', 0).width;
  r->em1 = MeasureLetter(r, 'M', 1).width;
  int rc = RunPass(r, LayoutStartElement, LayoutCharacters, LayoutEndElement);
  // Elements still open at the end of the text have no extents.
  if (rc == kXmlOk && t->depth != 0) rc = kXmlIncompleteTag;
  if (rc != kXmlOk) {
    FreeMathRenderer(r);
    return rc;
  }
  // The root points into the box array and is valid until the tree is freed by drawing, by
  // FreeMathRenderer or by the next layout.
  if (t->count > 0) *root = &t->boxes[0].box;
  return kXmlOk;
}

int DrawMathML(MathRenderer* renderer) {
  MathRenderer* r = renderer;
  if (r->tree == nullptr || r->work == nullptr) return kXmlNoBuffer;
  // Boxes are handed out again from the first one, in the order in which the layout pass met their
  // start tags.
  r->tree->next = 0;
  const int rc = RunPass(r, DrawStartElement, DrawCharacters, DrawEndElement);
  // The offsets have been turned into absolute positions, so a second drawing from this tree would
  // add them twice.
  FreeMathRenderer(r);
  return rc;
}

void FreeMathRenderer(MathRenderer* renderer) {
  if (MathBoxTree* t = renderer->tree; t != nullptr) {
    // The arrays go before the tree that holds their pointers.
    Release(renderer, t->stack);
    Release(renderer, t->boxes);
    Release(renderer, t);
    renderer->tree = nullptr;
  }
  Release(renderer, renderer->work);
  renderer->work = nullptr;
  renderer->workUnits = 0;
  // Detaches the freed buffer, so that the parser does not keep a pointer to it.
  SetXmlWorkBuffer(&renderer->parser, nullptr, 0);
}

}  // namespace qel
