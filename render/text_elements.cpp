// Plain text, fonts and math text.
#include "render/text_elements.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "markup/math_renderer.h"
#include "markup/math_shapes.h"
#include "render/checked_int.h"
#include "render/plot_style.h"
#include "render/text_placement.h"

namespace qel {

namespace {

MathContext& Context(void* data) { return *static_cast<MathContext*>(data); }

double LevelSize(const MathContext& c, int32_t level) {
  if (level == kMathLargeOperatorLevel) return c.size * kMathLargeOperatorScale;
  return level > 0 ? c.size * kMathScriptScale : c.size;
}

void SelectMathFont(const MathContext& c, int32_t level, uint8_t italic, uint8_t bold,
                    const uint32_t* colour) {
  const int32_t flags = (italic ? 2 : 0) | (bold ? 1 : 0);
  OutputSelectFont(c.target, kMathFontName, LevelSize(c, level), flags, colour);
}

void RestoreFont(const MathContext& c) { OutputSelectFont(c.target, nullptr, 10, 0, nullptr); }

bool AllIn(const char* text, int32_t length, const char* set) {
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] == '\0' || std::strchr(set, text[i]) == nullptr) return false;
  }
  return true;
}

bool NoDescenders(const char* text, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    const char ch = text[i];
    if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) continue;
    if (ch == '\0' || std::strchr("abcdehiklmnorstuvwxz.!?+-*:= ", ch) == nullptr) return false;
  }
  return true;
}

uint32_t ColourOf(const MathContext& c, const uint8_t* colour) {
  return colour != nullptr ? RgbaColor(colour[0], colour[1], colour[2], 255) : c.colour;
}

}  // namespace

uint32_t ColorFromNumber(double v) {
  if (!(v >= 0) || !(v < 4294967296.0)) return 0;
  return static_cast<uint32_t>(v);
}

void MathMeasureText(const void* text, int32_t length, int32_t level, uint8_t italic,
                     uint8_t bold, MathBoxRect* box, void* data) {
  const MathContext& c = Context(data);
  const char* bytes = static_cast<const char*>(text);
  if (!OutputMeasuresText(c.target)) {
    box->bottom = -5;
    box->top = 20;
    box->width = 10.0 * length;
    return;
  }
  SelectMathFont(c, level, italic, bold, &c.colour);
  double w = 0, h = 0, d = 0, a = 0;
  OutputMeasureText(c.target, bytes, length, 0, &w, &h, &d, &a);
  RestoreFont(c);
  box->bottom = d - a;
  box->top = 0.8 * h + box->bottom;
  box->width = w;
  if (AllIn(bytes, length, "acegmnopqrsuvwxyz.-:= ")) box->top = 0.6 * h + box->bottom;
  if (NoDescenders(bytes, length)) box->bottom /= 2;
}

void MathDrawText(const void* text, int32_t length, int32_t level, uint8_t italic, uint8_t bold,
                  const uint8_t* colour, double x, double y, void* data) {
  const MathContext& c = Context(data);
  const DrawTarget target = c.target;
  if (!OutputDrawsText(target)) return;
  const char* bytes = static_cast<const char*>(text);
  const bool up = target.out->yUp != 0;
  if (!up) y = -y;
  const uint32_t rgba = ColourOf(c, colour);
  SelectMathFont(c, level, italic, bold, &rgba);
  if (OutputMeasuresText(target)) {
    double d = 0, a = 0;
    OutputMeasureText(target, bytes, length, 0, nullptr, nullptr, &d, &a);
    OutputDrawText(target, x, y + (d - a) * (up ? 1 : -1), bytes, length, kTextLeft | kTextBottom, nullptr);
  } else {
    OutputDrawText(target, x, y, bytes, length, kTextLeft, nullptr);
  }
  RestoreFont(c);
}

void MathDrawLines(const double* xs, const double* ys, int32_t count, int32_t level,
                   const uint8_t* colour, void* data) {
  MathContext& c = Context(data);
  const DrawTarget target = c.target;
  PlotStyle style;
  InitPlotStyle(&style);
  if (level == 1000) style.lineWidth = 1000000;
  // A proportion of the font size, which is in device pixels already: in
  // screen pixels, as every width that reaches the output is.
  else style.lineWidth = TruncateToInt32((level <= 0 ? 66666 : 55555) * c.size /
                                         LayoutScale(*target.out));
  style.color = ColourOf(c, colour);
  style.auxFlags = kDerivedStroke;
  const bool up = target.out->yUp != 0;
  if (count == 1 && OutputDrawsEllipses(target)) {
    style.fillColor = style.color;
    style.flags |= kStyleFill;
    style.lineStyle = ' ';
    const double r = style.lineWidth / 2000000.0;
    (void)OutputEllipse(target, xs[0], up ? ys[0] : -ys[0], r, r, style);
    return;
  }
  if (count < 2) return;
  if (up) {
    OutputPolyline(target, xs, ys, count, style);
    return;
  }
  // Pieces of at most 20 points that share their end points, so a long
  // curve is drawn whole.
  for (int32_t start = 0; start < count - 1; start += kMathLinePiece - 1) {
    const int32_t n = std::min(kMathLinePiece, count - start);
    for (int32_t i = 0; i < n; ++i) c.flipped[i] = -ys[start + i];
    OutputPolyline(target, xs + start, c.flipped, n, style);
  }
}

void* MathAllocate(size_t bytes, void* data) {
  MathContext& c = Context(data);
  // Blocks start on 8-byte boundaries: the renderer stores doubles in them.
  const size_t start = (c.used + 7) & ~size_t{7};
  if (start > c.capacity || bytes > c.capacity - start) return nullptr;
  c.used = start + bytes;
  return c.base + start;
}

void MathRelease(void*, void*) {}

namespace {

// One formula's layout at the context's size, its tree in the renderer
// until it is drawn or freed.
struct FormulaLayout {
  MathRenderer renderer;
  MathBoxRect* root = nullptr;
  bool pending = false;  // a tree to free
};

// Lays the text out anew at c's size, the memory from `mark` on.
bool LayOutFormula(FormulaLayout* f, MathContext* c, size_t mark, const char* text,
                   int32_t length) {
  if (f->pending) FreeMathRenderer(&f->renderer);
  c->used = mark;
  InitMathRenderer(&f->renderer, true);
  SetMathDrawCallbacks(&f->renderer, MathMeasureText, MathDrawText, MathDrawLines, c);
  SetMathMemoryCallbacks(&f->renderer, MathAllocate, MathRelease, c);
  f->pending = true;
  f->root = nullptr;
  return LayoutMathML(&f->renderer, text, length, &f->root) == 0 && f->root != nullptr;
}

// The root's box on the output (x0, x1, y0, y1) for its x and y.
void FormulaBox(const MathBoxRect& root, bool up, double box[4]) {
  box[0] = root.x;
  box[1] = root.x + root.width;
  // The renderer's y points up; on an output whose y points down its
  // coordinates are negated.
  const double low = root.y + root.bottom, high = root.y + root.top;
  box[2] = up ? low : -high;
  box[3] = up ? high : -low;
}

// The width of a run of a message's text at the context's size.
double MessageWidth(const char* text, int32_t length, void* data) {
  MathBoxRect box{};
  MathMeasureText(text, length, 0, 0, 0, &box, data);
  return box.width;
}

double FontMathSize(DrawTarget target) {
  if (!OutputMeasuresText(target)) return kEstimatedMathFontSize;
  // The size of the current font, from its line of text: "M" measures
  // 1.1 lines, a line is about 1.14 font sizes, and fonts take whole
  // pixels. Truncated, the size fell a pixel short of the figure font's
  // and the formula came out smaller than the tick labels beside it.
  double h = 0;
  OutputMeasureText(target, "M", 1, 0, nullptr, &h, nullptr, nullptr);
  return std::round(h / 1.25);
}

}  // namespace

bool DrawMathText(double x, double y, int32_t alignment, const char* text, int32_t length,
                  double size, const uint32_t* colour, bool debug, void* scratch,
                  size_t scratchBytes, DrawTarget target, const MathRoom* room,
                  const MathBeforeDrawing* before) {
  (void)debug;
  MathContext c{};
  c.target = target;
  c.size = size > 0 ? size : FontMathSize(target);
  c.colour = colour != nullptr ? *colour : kOpaqueBlack;
  c.base = static_cast<uint8_t*>(scratch);
  c.capacity = scratch != nullptr ? scratchBytes : 0;
  c.used = 0;
  const bool up = target.out->yUp != 0;
  FormulaLayout f;
  bool laidOut = LayOutFormula(&f, &c, 0, text, length);
  const double* fit = room != nullptr ? room->fit : nullptr;
  const double fitWidth = fit != nullptr ? std::fabs(fit[1] - fit[0]) : 0;
  const double fitHeight = fit != nullptr ? std::fabs(fit[3] - fit[2]) : 0;
  // Larger than its room: set smaller, once, by the part that fits (a
  // formula's box grows with its size), down to the least size.
  if (laidOut && fit != nullptr && room->leastSize > 0) {
    const double w = f.root->width, h = f.root->top - f.root->bottom;
    const double k = std::fmin(w > fitWidth ? fitWidth / w : 1, h > fitHeight ? fitHeight / h : 1);
    const double smaller = std::fmax(room->leastSize, std::floor(c.size * k));
    if (k < 1 && smaller < c.size) {
      c.size = smaller;
      laidOut = LayOutFormula(&f, &c, 0, text, length);
    }
  }
  // A message still wider than its room: in lines, kept at the front of
  // the scratch while the formula is laid out and drawn.
  if (laidOut && fit != nullptr && room->message && f.root->width > fitWidth) {
    FreeMathRenderer(&f.renderer);
    f.pending = false;
    c.used = 0;
    const int64_t room = int64_t{kMessageLineBytesPerByte} * length + kMessageLinesExtraBytes;
    const int32_t capacity = room <= kMostMessageLinesBytes ? static_cast<int32_t>(room) : 0;
    char* lines = capacity > 0 ? static_cast<char*>(MathAllocate(static_cast<size_t>(capacity), &c))
                               : nullptr;
    if (lines != nullptr) {
      const size_t mark = c.used;
      const int32_t n = FailureMessageInLines(text, length, fitWidth, MessageWidth, &c, lines,
                                              capacity);
      laidOut = n > 0 ? LayOutFormula(&f, &c, mark, lines, n)
                      : LayOutFormula(&f, &c, 0, text, length);
    } else {
      laidOut = LayOutFormula(&f, &c, 0, text, length);
    }
  }
  if (laidOut) {
    MathBoxRect* root = f.root;
    if (alignment & kTextLeft) root->x = x;
    else if (alignment & kTextRight) root->x = x - root->width;
    else root->x = x - root->width / 2;
    root->y = up ? y : -y;
    if (alignment & kTextTop) root->y -= root->top;
    else if (alignment & kTextBottom) root->y -= root->bottom;
    double box[4];
    FormulaBox(*root, up, box);
    if (room != nullptr) {
      double dx = 0, dy = 0;
      KeepBoxWithin(box, room->keep, room->message, &dx, &dy);
      root->x += dx;
      root->y += up ? dy : -dy;
      FormulaBox(*root, up, box);
    }
    if (before != nullptr) before->call(box, before->data);
    (void)DrawMathML(&f.renderer);
    if (before != nullptr && before->after != nullptr) before->after(before->data);
  }
  if (f.pending) FreeMathRenderer(&f.renderer);
  return laidOut;
}

double MathTextSize(double size, const SubplotScale& s, DrawTarget target) {
  if (size > 0) return size;
  const double base = s.textPixels > 0 ? s.textPixels : FontMathSize(target);
  // A framed 3-D box stands in the subplot's whole rectangle.
  return SubplotMathSize(base, s.is3D != 0 ? s.outerRect : s.frame, *target.out);
}

namespace {

// The user's text is drawn whole inside its subplot, as it is placed: the
// frame's clip, which the renderer holds while it draws the elements,
// gives way to the subplot's around a text that reaches past the frame.
struct SubplotClip {
  const SubplotScale* scale;
  DrawTarget target;
  bool opened = false;
};

void OpenSubplotClip(const double box[4], void* data) {
  SubplotClip& k = *static_cast<SubplotClip*>(data);
  const double* f = k.scale->frame;
  if (BoxWithin(box, f)) return;
  const double* o = k.scale->outerRect;
  OutputClipEnd(k.target);
  OutputClipBegin(k.target, o[0], o[1], o[2], o[3]);
  k.opened = true;
}

void CloseSubplotClip(void* data) {
  SubplotClip& k = *static_cast<SubplotClip*>(data);
  if (!k.opened) return;
  const double* f = k.scale->frame;
  OutputClipEnd(k.target);
  OutputClipBegin(k.target, f[0], f[1], f[2], f[3]);
  k.opened = false;
}

}  // namespace

void DrawTextElement(const double* list, const ElementHeader& e, const SubplotScale& s,
                     double* scratch, int64_t scratchLength, DrawTarget target) {
  const int64_t at = e.start;
  const bool math = e.code == static_cast<int32_t>(ElementCode::MathText) ||
                    e.code == static_cast<int32_t>(ElementCode::MathText3D);
  const int64_t lengthAt = at + (math ? kMathTextLengthAt : kPlainTextLengthAt);
  const int32_t length = BoundedTextLength(list, e, lengthAt);
  if (length < 0 || scratchLength < 3) return;
  const double x = list[at + kTextPointAt];
  const double y = list[at + kTextPointAt + 1];
  const double z = list[at + kTextPointAt + 2];
  DataToPixel(&s, &x, &y, &z, 1, scratch, scratch + 1, scratch + 2);
  double px = scratch[0];
  double py = scratch[1];
  if (!std::isfinite(px) || !std::isfinite(py)) return;
  const int32_t alignment = TruncateToInt32(list[at + kTextAlignmentAt]);
  const char* text = PackedText(list, lengthAt + 1);
  // A text of a subplot with data stays whole inside the subplot.
  const bool keep = s.scaled != 0 && s.is3D == 0;
  SubplotClip clip{&s, target};
  if (!math) {
    if (keep && OutputDrawsText(target)) {
      double w = 0, h = 0;
      OutputMeasureText(target, text, length, 0, &w, &h, nullptr, nullptr);
      double box[4];
      PlainTextBox(px, py, w, h / kMeasuredLineHeight, alignment, box);
      double dx = 0, dy = 0;
      KeepBoxWithin(box, s.outerRect, false, &dx, &dy);
      px += dx;
      py += dy;
      for (int k = 0; k < 2; ++k) box[k] += dx;
      for (int k = 2; k < 4; ++k) box[k] += dy;
      OpenSubplotClip(box, &clip);
    }
    OutputDrawText(target, px, py, text, length, alignment, nullptr);
    CloseSubplotClip(&clip);
    return;
  }
  const uint32_t colour = ColorFromNumber(list[at + kMathColorAt]);
  const bool failed = length >= kFormulaErrorMathMLLength &&
                      std::memcmp(text, kFormulaErrorMathML, kFormulaErrorMathMLLength) == 0;
  const double ownSize = list[at + kMathSizeAt];
  // A formula set at the subplot's size, and a failure's message, fit
  // their frame down to the legible size; the message stays whole inside
  // the frame, a formula inside the subplot.
  MathRoom room{};
  std::copy(s.frame, s.frame + 4, room.fit);
  std::copy(failed ? s.frame : s.outerRect, (failed ? s.frame : s.outerRect) + 4, room.keep);
  room.leastSize = ownSize > 0 && !failed ? 0 : LeastTextSize(*target.out);
  room.message = failed;
  const MathBeforeDrawing before{OpenSubplotClip, CloseSubplotClip, &clip};
  DrawMathText(px, py, alignment & 0xff, text, length, MathTextSize(ownSize, s, target), &colour,
               list[at + kMathDebugAt] != 0, scratch, static_cast<size_t>(scratchLength) * 8,
               target, keep || failed ? &room : nullptr, &before);
}

void DrawFontElement(const double* list, const ElementHeader& e, DrawTarget target) {
  if (!OutputSelectsFonts(target)) return;
  if (e.code == static_cast<int32_t>(ElementCode::FontReset)) {
    OutputSelectFont(target, nullptr, 0, 0, nullptr);
    return;
  }
  if (e.n < kFontNameAt + 1 - kElementHeaderDoubles) return;
  const int64_t at = e.start;
  // The name must end with its NUL inside the element.
  const char* name = PackedText(list, at + kFontNameAt);
  const int64_t bytes = (e.next - (at + kFontNameAt)) * 8;
  if (std::memchr(name, 0, static_cast<size_t>(bytes)) == nullptr) return;
  const uint32_t colour = ColorFromNumber(list[at + kFontColorAt]);
  OutputSelectFont(target, name, list[at + kFontSizeAt], TruncateToInt32(list[at + kFontFlagsAt]),
                   &colour);
}

}  // namespace qel
