// The MathML renderer's layout pass: boxes laid out as their elements close
// (operators spaced by class, scripts, limits, fences, fractions, roots and
// tables). The drawing pass is in math_renderer.cpp.
#include <cstring>
#include <initializer_list>

#include "markup/math_box_steps.h"
#include "markup/math_renderer.h"

namespace qel {
namespace {

// Operator classes of a one-character mo and the spacing each adds, in em
// of the operator's level.
enum class MathOperatorClass { kOrdinary, kComma, kRelation, kBinary, kPrefix, kCentreDot,
                               kInvisible, kApply };

struct OperatorSpacing {
  MathOperatorClass kind;
  double left;
  double right;
};

constexpr OperatorSpacing kOperatorSpacing[] = {
    {MathOperatorClass::kOrdinary, 0, 0},
    {MathOperatorClass::kComma, 0, 0.2},
    {MathOperatorClass::kRelation, 0.5, 0.5},
    {MathOperatorClass::kBinary, 0.3, 0.3},
    {MathOperatorClass::kPrefix, 0, 0.1},      // a sign in front of its operand
    {MathOperatorClass::kCentreDot, 0.1, 0.1},
    {MathOperatorClass::kInvisible, 0.05, 0.05},  // invisible comma and times
    {MathOperatorClass::kApply, 0, 0},
};
static_assert(sizeof(kOperatorSpacing) / sizeof(kOperatorSpacing[0]) ==
              static_cast<size_t>(MathOperatorClass::kApply) + 1);

// One-character operators and their classes. A sign (+, -, plus-minus,
// minus, minus-plus) that comes first in its row is a prefix instead of a
// binary operator. Besides the characters of the MathML entities, the
// binary operators and relations that TeX formulas write (\cdot, \times,
// \equiv, \approx...) are spaced as such, so that a product dot is not lost
// between its operands.
struct OperatorRow {
  uint16_t character;
  MathOperatorClass kind;
};

constexpr OperatorRow kOperatorClasses[] = {
    {',', MathOperatorClass::kComma},
    // Relations.
    {':', MathOperatorClass::kRelation},      {'<', MathOperatorClass::kRelation},
    {'=', MathOperatorClass::kRelation},      {'>', MathOperatorClass::kRelation},
    {0x2208, MathOperatorClass::kRelation},   {0x2209, MathOperatorClass::kRelation},
    {0x220B, MathOperatorClass::kRelation},   {0x221D, MathOperatorClass::kRelation},
    {0x2223, MathOperatorClass::kRelation},   {0x2225, MathOperatorClass::kRelation},
    {0x223C, MathOperatorClass::kRelation},   {0x2241, MathOperatorClass::kRelation},
    {0x2243, MathOperatorClass::kRelation},   {0x2245, MathOperatorClass::kRelation},
    {0x2247, MathOperatorClass::kRelation},   {0x2248, MathOperatorClass::kRelation},
    {0x224D, MathOperatorClass::kRelation},   {0x2250, MathOperatorClass::kRelation},
    {0x2260, MathOperatorClass::kRelation},   {0x2261, MathOperatorClass::kRelation},
    {0x2264, MathOperatorClass::kRelation},   {0x2265, MathOperatorClass::kRelation},
    {0x226A, MathOperatorClass::kRelation},   {0x226B, MathOperatorClass::kRelation},
    {0x226E, MathOperatorClass::kRelation},   {0x226F, MathOperatorClass::kRelation},
    {0x2270, MathOperatorClass::kRelation},   {0x2271, MathOperatorClass::kRelation},
    {0x227A, MathOperatorClass::kRelation},   {0x227B, MathOperatorClass::kRelation},
    {0x227C, MathOperatorClass::kRelation},   {0x227D, MathOperatorClass::kRelation},
    {0x2280, MathOperatorClass::kRelation},   {0x2281, MathOperatorClass::kRelation},
    {0x2282, MathOperatorClass::kRelation},   {0x2283, MathOperatorClass::kRelation},
    {0x2284, MathOperatorClass::kRelation},   {0x2285, MathOperatorClass::kRelation},
    {0x2286, MathOperatorClass::kRelation},   {0x2287, MathOperatorClass::kRelation},
    {0x228F, MathOperatorClass::kRelation},   {0x2290, MathOperatorClass::kRelation},
    {0x2291, MathOperatorClass::kRelation},   {0x2292, MathOperatorClass::kRelation},
    {0x22A2, MathOperatorClass::kRelation},   {0x22A3, MathOperatorClass::kRelation},
    {0x22A8, MathOperatorClass::kRelation},   {0x22C8, MathOperatorClass::kRelation},
    {0x2322, MathOperatorClass::kRelation},   {0x2323, MathOperatorClass::kRelation},
    {0x2A1D, MathOperatorClass::kRelation},
    // Signs: binary, or a prefix in front of the row.
    {'+', MathOperatorClass::kBinary},        {'-', MathOperatorClass::kBinary},
    {0x00B1, MathOperatorClass::kBinary},     {0x2212, MathOperatorClass::kBinary},
    {0x2213, MathOperatorClass::kBinary},
    // Other binary operators.
    {'*', MathOperatorClass::kBinary},        {0x00D7, MathOperatorClass::kBinary},
    {0x00F7, MathOperatorClass::kBinary},     {0x2020, MathOperatorClass::kBinary},
    {0x2021, MathOperatorClass::kBinary},     {0x2216, MathOperatorClass::kBinary},
    {0x2217, MathOperatorClass::kBinary},     {0x2218, MathOperatorClass::kBinary},
    {0x2219, MathOperatorClass::kBinary},     {0x2227, MathOperatorClass::kBinary},
    {0x2228, MathOperatorClass::kBinary},     {0x2229, MathOperatorClass::kBinary},
    {0x222A, MathOperatorClass::kBinary},     {0x2240, MathOperatorClass::kBinary},
    {0x228E, MathOperatorClass::kBinary},     {0x2293, MathOperatorClass::kBinary},
    {0x2294, MathOperatorClass::kBinary},     {0x2295, MathOperatorClass::kBinary},
    {0x2296, MathOperatorClass::kBinary},     {0x2297, MathOperatorClass::kBinary},
    {0x2299, MathOperatorClass::kBinary},     {0x22B2, MathOperatorClass::kBinary},
    {0x22B3, MathOperatorClass::kBinary},     {0x22B4, MathOperatorClass::kBinary},
    {0x22B5, MathOperatorClass::kBinary},     {0x22C4, MathOperatorClass::kBinary},
    {0x22C5, MathOperatorClass::kBinary},     {0x22C6, MathOperatorClass::kBinary},
    {0x25B3, MathOperatorClass::kBinary},     {0x25B7, MathOperatorClass::kBinary},
    {0x25BD, MathOperatorClass::kBinary},     {0x25C1, MathOperatorClass::kBinary},
    {0x25EF, MathOperatorClass::kBinary},     {0x2A3F, MathOperatorClass::kBinary},
    {0x00B7, MathOperatorClass::kCentreDot},
    {kMathInvisibleComma, MathOperatorClass::kInvisible},
    {kMathInvisibleTimes, MathOperatorClass::kInvisible},
    {kMathApplyFunction, MathOperatorClass::kApply},
};

bool IsSign(uint16_t u) {
  return u == '+' || u == '-' || u == 0x00B1 || u == 0x2212 || u == 0x2213;
}

MathOperatorClass ClassifyOperator(uint16_t u, bool firstChild) {
  if (firstChild && IsSign(u)) return MathOperatorClass::kPrefix;
  for (const OperatorRow& row : kOperatorClasses) {
    if (row.character == u) return row.kind;
  }
  return MathOperatorClass::kOrdinary;
}

// Large operators: sums and their kin take their limits under and over
// them in the main text; integrals keep theirs at their right.
MathLargeOperator LargeOperatorOf(uint16_t u) {
  switch (u) {
    case 0x2211: case 0x220F: case 0x2210: case 0x22C0: case 0x22C1: case 0x22C2: case 0x22C3:
    case 0x2A00: case 0x2A01: case 0x2A02: case 0x2A04: case 0x2A06:
      return kMathLimitsUnderOver;
    case 0x222B: case 0x222C: case 0x222D: case 0x222E: case 0x222F: case 0x2230:
      return kMathLimitsBeside;
    default: return kMathNotLarge;
  }
}

// Room, in em, on either side of a large operator (after its limits when it
// has any) and of a slash, whose stroke leans over its neighbours.
inline constexpr double kLargeOperatorSpaceEm = 0.1;
inline constexpr double kSlashSpaceEm = 0.08;
// Room after a script, so that what follows does not touch it.
inline constexpr double kScriptSpaceEm = 0.1;

// Fences that grow to the height of what they enclose.
bool IsVerticalFence(uint16_t u) {
  switch (u) {
    case '(': case ')': case '[': case ']': case '{': case '|': case '}': case 0x2016: return true;
    default: return false;
  }
}
bool IsOpeningFence(uint16_t u) { return u == '(' || u == '[' || u == '{'; }
// Bars open a pair, or close the pair that the same bar opened.
bool IsBarFence(uint16_t u) { return u == '|' || u == 0x2016; }

// Accents drawn thin (±0.05 em) and stretchy ones drawn taller (±0.2 em).
bool IsThinAccent(uint16_t u) {
  return u == 0x005F || u == 0x00A8 || u == 0x02D9 || u == 0x20DB || u == 0x20DC;
}
bool IsStretchyHorizontal(uint16_t u) {
  switch (u) {
    case '^': case '~': case 0x203E: case 0x2190: case 0x2192: case 0x2194: case 0x23B4:
    case 0x23B5: case 0x23DC: case 0x23DD: case 0x23DE: case 0x23DF: return true;
    default: return false;
  }
}

int32_t ElementKind(const uint16_t* name, int32_t length) {
  for (int32_t kind = 0; kind < kMathKindCount; ++kind) {
    const char* literal = kMathElementNames[kind];
    int32_t k = 0;
    while (k < length && literal[k] != '\0' && static_cast<uint8_t>(literal[k]) == name[k]) ++k;
    if (k == length && literal[k] == '\0') return kind;
  }
  return kMathUnknown;
}

// Grows an array of `size`-byte items by half, at least by 16 items.
[[nodiscard]] bool Grow(MathRenderer* r, void** items, int32_t* capacity, size_t size) {
  const int32_t extra = *capacity / 2 > kMathTreeGrowth ? *capacity / 2 : kMathTreeGrowth;
  const int32_t grown = *capacity + extra;
  void* block = Allocate(r, static_cast<size_t>(grown) * size);
  if (block == nullptr) return false;
  std::memcpy(block, *items, static_cast<size_t>(*capacity) * size);
  Release(r, *items);
  *items = block;
  *capacity = grown;
  return true;
}

MathBox* Parent(MathBoxTree* t) {
  return t->depth > 1 ? &t->boxes[t->stack[t->depth - 2]] : nullptr;
}
MathBox* Child(MathBoxTree* t, const MathBox& box, int32_t n) {
  int32_t index = box.firstChild;
  for (int32_t k = 0; k < n && index >= 0; ++k) index = t->boxes[index].nextSibling;
  return index >= 0 ? &t->boxes[index] : nullptr;
}

bool RaisesLevel(int32_t parentKind, int32_t siblingIndex) {
  switch (parentKind) {
    case kMathMsub: case kMathMsup: case kMathMsubsup: case kMathMover: case kMathMunder:
    case kMathMunderover: case kMathMroot: return siblingIndex > 0;
    case kMathMatrix: return true;
    default: return false;
  }
}

}  // namespace

uint8_t LayoutStartElement(const uint16_t* name, int32_t length, const uint16_t* attributes,
                           void* user) {
  auto* t = static_cast<MathBoxTree*>(user);
  MathRenderer* r = t->renderer;
  if (t->count >= t->boxCapacity &&
      !Grow(r, reinterpret_cast<void**>(&t->boxes), &t->boxCapacity, sizeof(MathBox))) {
    return 0;
  }
  if (t->depth >= t->stackCapacity &&
      !Grow(r, reinterpret_cast<void**>(&t->stack), &t->stackCapacity, sizeof(int32_t))) {
    return 0;
  }
  const int32_t index = t->count++;
  MathBox& b = t->boxes[index];
  b = MathBox{};
  b.kind = ElementKind(name, length);
  b.firstChild = b.nextSibling = b.lastChild = -1;
  if (MathBox* p = Top(t); p != nullptr) {
    if (p->lastChild >= 0) {
      t->boxes[p->lastChild].nextSibling = index;
    } else {
      p->firstChild = index;
    }
    p->lastChild = index;
    b.siblingIndex = p->childCount++;
    b.level = p->level + (RaisesLevel(p->kind, b.siblingIndex) ? 1 : 0);
    b.invisible = p->invisible;
    b.hidden = p->hidden;
    b.hasColour = p->hasColour;
    b.red = p->red;
    b.green = p->green;
    b.blue = p->blue;
  }
  if (b.kind == kMathMerror) {
    b.hasColour = 1;
    b.red = 255;
    b.green = b.blue = 0;
  } else if (b.kind == kMathMfenced) {
    b.openFence = '(';
    b.closeFence = ')';
  } else if (b.kind == kMathMphantom) {
    b.invisible = 1;
  } else if (b.kind == kMathAnnotation || b.kind == kMathAnnotationXml) {
    b.hidden = 1;
  }
  if (b.hidden != 0) b.invisible = 1;
  // Every attribute is read; an empty value is a value like any other.
  for (const uint16_t* p = attributes; *p != 0;) {
    const uint16_t* attribute = p;
    NextXmlAttributeString(&p);
    const uint16_t* value = p;
    NextXmlAttributeString(&p);
    if (MatchXmlName(attribute, "color", true)) {
      uint8_t rgb[3];
      if (ParseMathColor(value, rgb)) {
        b.hasColour = 1;
        b.red = rgb[0];
        b.green = rgb[1];
        b.blue = rgb[2];
      }
    } else if (b.kind == kMathMfenced && MatchXmlName(attribute, "open", true)) {
      b.openFence = value[0];
    } else if (b.kind == kMathMfenced && MatchXmlName(attribute, "close", true)) {
      b.closeFence = value[0];
    }
  }
  t->stack[t->depth++] = index;
  return 1;
}

namespace {

bool IsScriptKind(int32_t kind) {
  return kind == kMathMsub || kind == kMathMsup || kind == kMathMsubsup;
}
bool IsUnderOverKind(int32_t kind) {
  return kind == kMathMunder || kind == kMathMover || kind == kMathMunderover;
}

// A large operator of the main text, measured at its own size and centred
// where the text-size sign would stand. Its room goes after its limits when
// it is the base of scripts (the script element takes it), else on both
// sides.
[[nodiscard]] bool LayoutLargeOperator(MathRenderer* r, MathBox& b, const uint16_t* text,
                                       const MathBox* parent) {
  MathBoxRect normal{};
  if (!Measure(r, text, 1, b.level, false, &normal)) return false;
  if (!Measure(r, text, 1, kMathLargeOperatorLevel, false, &b.box)) return false;
  b.largeOperator = LargeOperatorOf(text[0]);
  b.raise = (normal.bottom + normal.top - b.box.bottom - b.box.top) / 2;
  b.box.bottom += b.raise;
  b.box.top += b.raise;
  const bool base = parent != nullptr && b.siblingIndex == 0 &&
                    (IsScriptKind(parent->kind) || IsUnderOverKind(parent->kind));
  if (!base) b.leftSpace = b.rightSpace = kLargeOperatorSpaceEm * EmOf(r, b.level);
  return true;
}

// The extents and spacing of an operator's text. Operators in scripts are
// set tight: no spacing there.
[[nodiscard]] bool LayoutOperator(MathRenderer* r, MathBox& b, const uint16_t* text, int32_t length,
                                  const MathBox* parent) {
  const uint16_t minus = 0x2212;
  if (length == 1 && text[0] == '-') text = &minus;
  if (length != 1) return Measure(r, text, length, b.level, false, &b.box);
  const double em = EmOf(r, b.level);
  if (b.level == 0) {
    const MathOperatorClass kind = ClassifyOperator(text[0], b.siblingIndex == 0);
    const OperatorSpacing& spacing = kOperatorSpacing[static_cast<int>(kind)];
    b.leftSpace = spacing.left * em;
    b.rightSpace = spacing.right * em;
    if (LargeOperatorOf(text[0]) != kMathNotLarge) return LayoutLargeOperator(r, b, text, parent);
  }
  if (text[0] == '/') b.leftSpace = b.rightSpace = kSlashSpaceEm * em;
  if (IsInvisibleOperator(text[0])) return true;
  if (IsVerticalFence(text[0])) {
    // The character's own extents until its row sizes it.
    b.vStretch = 1;
    b.fenceChar = text[0];
    return Measure(r, text, 1, b.level, false, &b.box);
  }
  const bool thin = IsThinAccent(text[0]);
  if (thin || IsStretchyHorizontal(text[0])) {
    b.hStretch = 1;
    b.box.width = MeasureLetter(r, 'x', b.level).width;
    b.box.bottom = (thin ? -0.05 : -0.2) * em;
    b.box.top = (thin ? 0.05 : 0.2) * em;
    return true;
  }
  return Measure(r, text, 1, b.level, false, &b.box);
}

}  // namespace

uint8_t LayoutCharacters(const uint16_t* text, int32_t length, void* user) {
  auto* t = static_cast<MathBoxTree*>(user);
  MathRenderer* r = t->renderer;
  Trim(&text, &length, false);
  MathBox* b = Top(t);
  if (length == 0) return 1;  // blank text is layout, wherever it stands
  if (b == nullptr) return 0;
  if (b->hidden != 0) return 1;  // an annotation's text (a TeX source, say)
  bool ok = true;
  switch (b->kind) {
    case kMathMi:
    case kMathCi:
      ok = Measure(r, text, length, b->level, IsItalicIdentifier(text, length), &b->box);
      if (length == 1 && text[0] == '/') {
        b->leftSpace = b->rightSpace = kSlashSpaceEm * EmOf(r, b->level);
      }
      break;
    case kMathMo: ok = LayoutOperator(r, *b, text, length, Parent(t)); break;
    case kMathMn:
    case kMathMtext:
    case kMathCn: ok = Measure(r, text, length, b->level, false, &b->box); break;
    default: return 0;
  }
  if (!ok) {
    t->failure = kXmlNoMemory;
    return 0;
  }
  return 1;
}

namespace {

// Base C1 with a subscript and/or a superscript at its right; beside a
// large operator (an integral) the subscript hangs from its foot and the
// superscript from its head.
void LayoutScripts(MathBox& b, const MathBox& baseBox, MathBoxRect* sub, MathBoxRect* sup) {
  const MathBoxRect& base = baseBox.box;
  const bool beside = baseBox.largeOperator == kMathLimitsBeside;
  double scriptWidth = 0;
  if (sub != nullptr) scriptWidth = sub->width;
  if (sup != nullptr && sup->width > scriptWidth) scriptWidth = sup->width;
  b.box.width = base.width + scriptWidth;
  double bottom = base.bottom;
  double top = base.top;
  if (sub != nullptr) {
    sub->x += base.width;
    if (beside) {
      sub->y = base.bottom - sub->bottom;
    } else if (sub->bottom - sub->top > bottom) {
      sub->y += bottom - sub->bottom;
    } else {
      sub->y -= sub->top;
    }
    if (sub->y + sub->bottom < bottom) bottom = sub->y + sub->bottom;
  }
  if (sup != nullptr) {
    sup->x += base.width;
    if (beside) {
      sup->y = base.top - sup->top;
    } else {
      sup->y = base.top + sup->bottom >= 0 ? base.top : -sup->bottom;
    }
    if (sup->y + sup->top > top) top = sup->y + sup->top;
  }
  b.box.bottom = bottom;
  b.box.top = top;
}

// Base C1 with scripts centred under and/or over it.
void LayoutUnderOver(MathBox& b, MathBox& base, MathBox* under, MathBox* over, double em) {
  double widest = base.box.width;
  for (MathBox* s : {under, over}) {
    if (s != nullptr && s->box.width > widest) widest = s->box.width;
  }
  MathBoxRect& c1 = base.box;
  c1.x += (widest - c1.width) / 2;
  for (MathBox* s : {under, over}) {
    if (s == nullptr || s->box.width >= widest) continue;
    if (s->hStretch != 0 && s->box.width < c1.width) s->box.width = c1.width;
    s->box.x += (widest - s->box.width) / 2;
  }
  b.box.width = widest;
  b.box.bottom = c1.bottom;
  b.box.top = c1.top;
  const double f = 0.1 * em > 2 ? 0.1 * em : 2;
  if (under != nullptr) {
    MathBoxRect& u = under->box;
    b.box.bottom += u.bottom - u.top - f;
    u.y += c1.bottom - u.top - f;
  }
  if (over != nullptr) {
    MathBoxRect& o = over->box;
    b.box.top = c1.top + o.top - o.bottom + f;
    o.y += f + c1.top - o.bottom;
  }
  if (base.hStretch != 0 && c1.width < widest) {
    c1.x -= (widest - c1.width) / 2;
    c1.width = widest;
  }
}

// A script element (msub, msup, msubsup): scripts beside the base, or
// under and over a large operator of the main text, with room after them.
void LayoutScriptBox(MathBoxTree* t, MathBox& b) {
  MathBox& base = *Child(t, b, 0);
  MathBox* sub = b.kind == kMathMsup ? nullptr : Child(t, b, 1);
  MathBox* sup = b.kind == kMathMsub ? nullptr : Child(t, b, b.kind == kMathMsubsup ? 2 : 1);
  const double em = EmOf(t->renderer, b.level);
  if (base.kind == kMathMo && base.largeOperator == kMathLimitsUnderOver) {
    LayoutUnderOver(b, base, sub, sup, em);
  } else {
    LayoutScripts(b, base, sub != nullptr ? &sub->box : nullptr,
                  sup != nullptr ? &sup->box : nullptr);
    b.box.width += kScriptSpaceEm * em;
  }
  if (base.kind == kMathMo && base.largeOperator != kMathNotLarge) {
    b.rightSpace = kLargeOperatorSpaceEm * em;
  }
}

// Lays a script element out again after its base changed size: its scripts
// go back to where they stood before the placement, which moved them right
// by the base's old width and set their heights.
void RelayoutScriptBox(MathBoxTree* t, MathBox& b, double oldBaseWidth) {
  for (int32_t k = t->boxes[b.firstChild].nextSibling; k >= 0; k = t->boxes[k].nextSibling) {
    t->boxes[k].box.x -= oldBaseWidth;
    t->boxes[k].box.y = 0;
  }
  LayoutScriptBox(t, b);
  b.box.width += b.leftSpace + b.rightSpace;
}

// Fences keep their character around letters, numbers and scripts, as in
// print; they grow into curves around something tall (a fraction, a table,
// a root, limits, a large operator) that reaches beyond the character by
// more than this part of its height on either side.
inline constexpr double kFenceGlyphSlack = 0.2;
// A drawn fence: at least 0.2 em wide and this part of its height, with
// kFenceCurvePadEm of room on either side.
inline constexpr double kFenceCurveWidth = 0.15;
inline constexpr double kFenceCurveMinEm = 0.2;
// Fences open at once within one row; a deeper one stays unpaired and takes
// the height of the whole row.
inline constexpr int32_t kMaxOpenFences = 32;

// What a fence encloses: extents, and whether anything tall lies inside.
struct Enclosed {
  double bottom = 0;
  double top = 0;
  bool tall = false;
  void Add(const MathBox& c) {
    if (c.box.bottom < bottom) bottom = c.box.bottom;
    if (c.box.top > top) top = c.box.top;
    if (c.tall != 0) tall = true;
  }
};

bool FitsGlyph(const MathBox& fence, const Enclosed& inside) {
  if (!inside.tall) return true;
  const double slack = kFenceGlyphSlack * (fence.box.top - fence.box.bottom);
  return inside.bottom >= fence.box.bottom - slack && inside.top <= fence.box.top + slack;
}

// The fence a child of a row stands for: an mo fence itself, or the fence
// that is the base of a script element ("(x+1)^2" closes with its ")");
// null for any other child.
MathBox* FenceOf(MathBoxTree* t, MathBox& child) {
  if (child.vStretch != 0) return &child;
  if (!IsScriptKind(child.kind) || child.firstChild < 0) return nullptr;
  MathBox& base = t->boxes[child.firstChild];
  return base.vStretch != 0 ? &base : nullptr;
}

// Sizes the fence that `child` stands for to enclose what lies inside: its
// character when that fits, else a curve of its height; a script element
// around it is laid out again.
void SizeFence(MathBoxTree* t, MathBox& child, bool glyph, const Enclosed& inside) {
  MathBox& fence = *FenceOf(t, child);
  if (glyph) {
    fence.fenceShape = kMathFenceGlyph;
    return;
  }
  const double em = EmOf(t->renderer, fence.level);
  const double curve = kFenceCurveWidth * (inside.top - inside.bottom);
  const double oldWidth = fence.box.width;
  fence.fenceShape = kMathFenceCurve;
  fence.box.bottom = inside.bottom;
  fence.box.top = inside.top;
  fence.box.width = (curve > kFenceCurveMinEm * em ? curve : kFenceCurveMinEm * em) +
                    2 * kFenceCurvePadEm * em;
  if (&fence != &child) RelayoutScriptBox(t, child, oldWidth);
}

// Pairs the fences of a row and sizes each pair to the children between
// them: an opening fence pairs with the next closing one at its depth, a bar
// with the next same bar; a fence with a script counts as the fence, its
// script as what follows the pair. Fences left without a partner enclose
// the whole row. Runs before the children are placed, since a fence drawn
// as a curve is wider than its character.
void SizeRowFences(MathBoxTree* t, const MathBox& b) {
  struct OpenFence {
    int32_t child;
    Enclosed inside;
  };
  OpenFence open[kMaxOpenFences];
  int32_t depth = 0;
  Enclosed row;
  auto enclose = [&](const MathBox& c) {
    row.Add(c);
    if (depth > 0) open[depth - 1].inside.Add(c);
  };
  bool unpaired = false;
  for (int32_t k = b.firstChild; k >= 0; k = t->boxes[k].nextSibling) {
    MathBox& c = t->boxes[k];
    const MathBox* fence = FenceOf(t, c);
    if (fence == nullptr) {
      enclose(c);
      continue;
    }
    const uint16_t u = fence->fenceChar;
    const bool closesBar = depth > 0 && IsBarFence(u) &&
                           FenceOf(t, t->boxes[open[depth - 1].child])->fenceChar == u;
    if (!closesBar && (IsOpeningFence(u) || IsBarFence(u))) {
      if (depth < kMaxOpenFences) {
        open[depth] = {k, {}};
        open[depth++].inside.Add(*fence);
      } else {
        unpaired = true;
      }
      continue;
    }
    if (depth == 0) {
      unpaired = true;
      continue;
    }
    OpenFence o = open[--depth];
    MathBox& opening = t->boxes[o.child];
    o.inside.Add(*fence);
    const bool glyph = FitsGlyph(*FenceOf(t, opening), o.inside);
    SizeFence(t, opening, glyph, o.inside);
    SizeFence(t, c, glyph, o.inside);
    enclose(opening);
    enclose(c);
  }
  for (int32_t d = 0; d < depth; ++d) enclose(t->boxes[open[d].child]);
  if (!unpaired && depth == 0) return;
  for (int32_t k = b.firstChild; k >= 0; k = t->boxes[k].nextSibling) {
    MathBox& c = t->boxes[k];
    const MathBox* fence = FenceOf(t, c);
    if (fence != nullptr && fence->fenceShape == kMathFenceUnsized) {
      SizeFence(t, c, FitsGlyph(*fence, row), row);
    }
  }
}

// Children side by side on the box's baseline, its fences sized first.
void LayoutRow(MathBoxTree* t, MathBox& b) {
  if (b.firstChild < 0) {
    const MathBoxRect m = MeasureLetter(t->renderer, 'M', 0);
    b.box.width = 0;
    b.box.bottom = m.bottom;
    b.box.top = m.top;
    return;
  }
  SizeRowFences(t, b);
  double width = 0;
  double bottom = 0;
  double top = 0;
  for (int32_t k = b.firstChild; k >= 0; k = t->boxes[k].nextSibling) {
    MathBoxRect& c = t->boxes[k].box;
    c.x += width;
    width += c.width;
    if (c.bottom < bottom) bottom = c.bottom;
    if (c.top > top) top = c.top;
  }
  b.box.width = width;
  b.box.bottom = bottom;
  b.box.top = top;
}

void ShiftChildren(MathBoxTree* t, const MathBox& b, double dx) {
  for (int32_t k = b.firstChild; k >= 0; k = t->boxes[k].nextSibling) t->boxes[k].box.x += dx;
}

void LayoutFraction(MathBox& b, MathBoxRect& num, MathBoxRect& den, double em) {
  const double g = 0.2 * em;
  b.box.top = num.top - num.bottom + g;
  b.box.bottom = den.bottom - den.top - g;
  b.box.width = num.width > den.width ? num.width : den.width;
  MathBoxRect& narrow = num.width < den.width ? num : den;
  narrow.x += (b.box.width - narrow.width) / 2;
  num.y += g - num.bottom;
  den.y -= den.top + g;
}

void LayoutRoot(MathBox& b, MathBoxRect& base, MathBoxRect& index, double em) {
  const double l = base.top - base.bottom;
  if (0.3 * l > index.width) {
    base.x += 0.5 * l;
    index.x = base.x - 0.3 * l;
  } else {
    base.x += index.width + 0.2 * l;
    index.x = 0;
  }
  b.box.width = base.x + base.width;
  b.box.bottom = base.bottom;
  index.y = base.bottom + l / 2 - index.bottom;
  b.box.top = base.top + 0.2 * em;
}

// Rows (mtr children) of cells (mtd children) in columns 1 em apart, rows
// 0.3 em apart, the whole centred vertically on the baseline.
void LayoutTable(MathBoxTree* t, MathBox& b, double em) {
  MathRenderer* r = t->renderer;
  int32_t rows = 0;
  int32_t columns = 0;
  double widestCell = 0;
  double height = 0;
  for (int32_t k = b.firstChild; k >= 0; k = t->boxes[k].nextSibling) {
    MathBox& row = t->boxes[k];
    if (row.kind != kMathMtr) continue;
    ++rows;
    int32_t cells = 0;
    row.box.bottom = row.box.top = 0;
    for (int32_t c = row.firstChild; c >= 0; c = t->boxes[c].nextSibling) {
      const MathBox& cell = t->boxes[c];
      if (cell.kind != kMathMtd) continue;
      ++cells;
      if (cell.box.bottom < row.box.bottom) row.box.bottom = cell.box.bottom;
      if (cell.box.top > row.box.top) row.box.top = cell.box.top;
      if (cell.box.width > widestCell) widestCell = cell.box.width;
    }
    if (cells > columns) columns = cells;
    height += row.box.top - row.box.bottom;
  }
  if (rows == 0) {
    b.box.width = b.box.bottom = b.box.top = 0;
    return;
  }
  height += 0.3 * em * (rows - 1);
  // Column widths in a scratch block; without one every column is as wide as
  // the widest cell.
  auto* widths = static_cast<double*>(Allocate(r, static_cast<size_t>(columns > 0 ? columns : 1) *
                                                      sizeof(double)));
  auto columnWidth = [&](int32_t j) { return widths != nullptr ? widths[j] : widestCell; };
  if (widths != nullptr) {
    for (int32_t j = 0; j < columns; ++j) widths[j] = 0;
    for (int32_t k = b.firstChild; k >= 0; k = t->boxes[k].nextSibling) {
      if (t->boxes[k].kind != kMathMtr) continue;
      int32_t j = 0;
      for (int32_t c = t->boxes[k].firstChild; c >= 0; c = t->boxes[c].nextSibling) {
        if (t->boxes[c].kind != kMathMtd) continue;
        if (t->boxes[c].box.width > widths[j]) widths[j] = t->boxes[c].box.width;
        ++j;
      }
    }
  }
  double tableWidth = 0;
  for (int32_t j = 0; j < columns; ++j) tableWidth += columnWidth(j);
  if (columns > 1) tableWidth += em * (columns - 1);
  double rowTop = height / 2;
  for (int32_t k = b.firstChild; k >= 0; k = t->boxes[k].nextSibling) {
    MathBox& row = t->boxes[k];
    if (row.kind != kMathMtr) continue;
    row.box.x = 0;
    row.box.y = rowTop - row.box.top;
    row.box.width = tableWidth;
    double columnStart = 0;
    int32_t j = 0;
    for (int32_t c = row.firstChild; c >= 0; c = t->boxes[c].nextSibling) {
      MathBoxRect& cell = t->boxes[c].box;
      if (t->boxes[c].kind != kMathMtd) continue;
      cell.x = columnStart + (columnWidth(j) - cell.width) / 2;
      cell.y = 0;
      columnStart += columnWidth(j) + em;
      ++j;
    }
    rowTop = row.box.y + row.box.bottom - 0.3 * em;
  }
  Release(r, widths);
  b.box.width = tableWidth;
  b.box.bottom = -height / 2;
  b.box.top = height / 2;
}

// The rule of a closing element; false for a wrong number of children or a
// wrong parent.
[[nodiscard]] bool LayoutClosingBox(MathBoxTree* t, MathBox& b) {
  const double em = EmOf(t->renderer, b.level);
  const MathBox* parent = Parent(t);
  const int32_t parentKind = parent != nullptr ? parent->kind : kMathUnknown;
  MathBox* c1 = Child(t, b, 0);
  MathBox* c2 = Child(t, b, 1);
  MathBox* c3 = Child(t, b, 2);
  if (b.hidden != 0) {
    // What an annotation holds takes no room, whatever it is.
    b.box.bottom = b.box.top = b.box.width = 0;
    return true;
  }
  switch (b.kind) {
    case kMathMath:
      if (b.childCount < 1) return false;
      LayoutRow(t, b);
      return true;
    case kMathMrow:
    case kMathMphantom:
    case kMathMerror:
    case kMathMpadded: LayoutRow(t, b); return true;
    case kMathMtd:
      if (parentKind != kMathMtr) return false;
      LayoutRow(t, b);
      return true;
    case kMathMtr: return parentKind == kMathMtable;
    case kMathMfenced:
      LayoutRow(t, b);
      if (b.openFence != 0) {
        ShiftChildren(t, b, 0.4 * em);
        b.box.width += 0.4 * em;
      }
      if (b.closeFence != 0) b.box.width += 0.4 * em;
      return true;
    case kMathMsqrt: {
      if (b.childCount < 1) return false;
      LayoutRow(t, b);
      const double h = (b.box.top - b.box.bottom) / 2;
      ShiftChildren(t, b, h);
      b.box.width += h;
      b.box.top += 0.2 * em;
      return true;
    }
    case kMathMfrac:
      if (b.childCount != 2) return false;
      LayoutFraction(b, c1->box, c2->box, em);
      return true;
    case kMathMroot:
      if (b.childCount != 2) return false;
      LayoutRoot(b, c1->box, c2->box, em);
      return true;
    case kMathMsub:
    case kMathMsup:
      if (b.childCount != 2) return false;
      LayoutScriptBox(t, b);
      return true;
    case kMathMsubsup:
      if (b.childCount != 3) return false;
      LayoutScriptBox(t, b);
      return true;
    case kMathMunder:
    case kMathMover:
      if (b.childCount != 2) return false;
      LayoutUnderOver(b, *c1, b.kind == kMathMunder ? c2 : nullptr,
                      b.kind == kMathMover ? c2 : nullptr, em);
      return true;
    case kMathMunderover:
      if (b.childCount != 3) return false;
      LayoutUnderOver(b, *c1, c2, c3, em);
      return true;
    case kMathMtable: LayoutTable(t, b, em); return true;
    case kMathPi: return b.childCount == 0;
    // An element the renderer does not know (mstyle, semantics, menclose as
    // editors write them) is a row of its children, never one place for all.
    case kMathUnknown: LayoutRow(t, b); return true;
    default: return true;
  }
}

// Something a fence grows around: a fraction, a table, a root, limits, a
// large operator, a fenced row, or anything that holds one.
bool IsTall(MathBoxTree* t, const MathBox& b) {
  switch (b.kind) {
    case kMathMfrac: case kMathMtable: case kMathMsqrt: case kMathMroot: case kMathMunder:
    case kMathMover: case kMathMunderover: case kMathMfenced: return true;
    case kMathMo: return b.largeOperator != kMathNotLarge;
    default: break;
  }
  for (int32_t k = b.firstChild; k >= 0; k = t->boxes[k].nextSibling) {
    if (t->boxes[k].tall != 0) return true;
  }
  return false;
}

}  // namespace

uint8_t LayoutEndElement(const uint16_t* name, int32_t length, void* user) {
  auto* t = static_cast<MathBoxTree*>(user);
  MathBox* b = Top(t);
  if (b == nullptr || ElementKind(name, length) != b->kind) return 0;
  if (!LayoutClosingBox(t, *b)) return 0;
  b->tall = IsTall(t, *b) ? 1 : 0;
  if (b->leftSpace > 0) b->box.x += b->leftSpace;
  b->box.width += b->leftSpace + b->rightSpace;
  --t->depth;
  return 1;
}

}  // namespace qel
