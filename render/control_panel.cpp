// The control panel: counting, layout and scrolling, tab stops, labels,
// sliders, button rows, popup menus, text fields and bevelled boxes.
#include "render/control_panel.h"

#include <cmath>
#include <cstring>

#include "render/checked_int.h"
#include "render/text_elements.h"

namespace qel {

namespace {

constexpr int32_t Code(ElementCode c) { return static_cast<int32_t>(c); }

// A stored column beyond any frame's width is taken as this one, so that
// column + 2 stays within the int32 range.
constexpr int32_t kMaxPanelColumn = 1 << 24;

int32_t StoredColumn(double v) {
  const int32_t column = TruncateToInt32(v);
  return column > kMaxPanelColumn ? kMaxPanelColumn : column;
}

constexpr PlotStyle kWhiteBox = {0, 0, 0, 0, kStyleFill, 0, kOpaqueWhite, kOpaqueWhite,
                                 kOpaqueWhite, kOpaqueWhite};
constexpr PlotStyle kSelectionStyle = {0, 0, 0, 0, kStyleFill, 0, kSelectionYellow,
                                       kSelectionYellow, kOpaqueWhite, kOpaqueWhite};
constexpr uint8_t kGreyLight = 250;
constexpr uint8_t kGreyShade = 127;
constexpr uint8_t kGreyRaised = 220;
constexpr uint8_t kGreySunken = 200;
constexpr uint8_t kGreyThumbShade = 150;
// A text field's edge: the white box alone vanishes on a white plot area.
constexpr PlotStyle kFieldEdge = {0, 0, '_', 0, 0, 0,
                                  RgbaColor(kGreyShade, kGreyShade, kGreyShade),
                                  RgbaColor(kGreyShade, kGreyShade, kGreyShade),
                                  kOpaqueWhite, kOpaqueWhite};

PlotStyle ColouredStyle(double colourNumber) {
  PlotStyle s = DefaultPlotStyle();
  s.flags &= static_cast<uint8_t>(~kStyleDefaultColors);
  s.color = ColorFromNumber(colourNumber);
  return s;
}

double Measure(DrawTarget target, const char* text, int32_t length) {
  double width = 0;
  OutputMeasureText(target, text, length, 0, &width, nullptr, nullptr, nullptr);
  return width;
}

void DrawRectOutline(double x0, double x1, double y0, double y1, const PlotStyle& style,
                     DrawTarget target) {
  const double x[5] = {x0, x1, x1, x0, x0};
  const double y[5] = {y0, y0, y1, y1, y0};
  OutputPolyline(target, x, y, 5, style);
}

// The text bytes of an element: L at `at`, the bytes after it; false when
// they do not lie within the element.
bool ElementText(const double* list, const ElementHeader& e, int64_t at, const char** text,
                 int32_t* length) {
  const int32_t l = BoundedTextLength(list, e, at);
  if (l < 0) return false;
  *text = PackedText(list, at + 1);
  *length = l;
  return true;
}

// The frame as a clip box: xmin, xmax, ymin, ymax.
struct FrameClip {
  double box[4];
  explicit FrameClip(const SubplotScale& s)
      : box{std::fmin(s.frame[0], s.frame[1]), std::fmax(s.frame[0], s.frame[1]),
            std::fmin(s.frame[2], s.frame[3]), std::fmax(s.frame[2], s.frame[3])} {}
};

// Rows run the way the subplot's rectangle runs (down the screen, up a
// page whose y grows upward), also where the margins turned a small
// frame inside out.
double RowStep(const ControlPanel& p, const SubplotScale& s) {
  if (p.vertical) return p.lineHeight;
  return s.outerRect[2] > s.outerRect[3] ? -p.lineHeight : p.lineHeight;
}

// The frame's first edge across the rows and its room for them, in the
// rows' direction: 0 for a frame the margins turned inside out.
double PanelEdge(const ControlPanel& p, const SubplotScale& s) {
  return p.vertical ? s.frame[0] : s.frame[2];
}
double PanelRoom(const ControlPanel& p, const SubplotScale& s) {
  const double a = p.vertical ? s.frame[1] - s.frame[0] : s.frame[3] - s.frame[2];
  const double o = p.vertical ? s.outerRect[1] - s.outerRect[0] : s.outerRect[3] - s.outerRect[2];
  const double room = o < 0 ? -a : a;
  return room > 0 ? room : 0;
}

double PanelColumnX(const ControlPanel& p, const SubplotScale& s, int32_t column) {
  if (p.vertical) return ColumnX(s.frame[3], s.frame[2], p.columns, p.tabStops, p.stopCount, column);
  return ColumnX(s.frame[0], s.frame[1], p.columns, p.tabStops, p.stopCount, column);
}

// The pointer-independent extent of the track axis: x0, x1 (vertical: y1, y0).
double PanelStart(const ControlPanel& p, const SubplotScale& s) {
  return p.vertical ? s.frame[3] : s.frame[0];
}
double PanelEnd(const ControlPanel& p, const SubplotScale& s) {
  return p.vertical ? s.frame[2] : s.frame[1];
}

// A position along the row kept inside the frame's extent (x0 to x1; in a
// vertical panel y1 to y0).
double InsideRow(const ControlPanel& p, const SubplotScale& s, double v) {
  const double a = PanelStart(p, s), b = PanelEnd(p, s);
  return std::fmin(std::fmax(v, std::fmin(a, b)), std::fmax(a, b));
}

// A slider's track or a text field's box in a frame narrower than its
// columns (80 pixels each): the part of [start, end] inside the frame,
// and at least kMinControlIndents indents long, or half the room from the
// label's start, taken from the label's column. Returns the new start.
constexpr double kMinControlIndents = 6;  // a track that still takes a thumb and a drag
double SqueezedStart(const ControlPanel& p, double labelAt, double start, double end) {
  const double d = end >= labelAt ? 1 : -1;
  const double least = std::fmin(kMinControlIndents * p.indent, std::fabs(end - labelAt) / 2);
  return (end - start) * d < least ? end - d * least : start;
}

// A label drawn left-aligned at x, shortened with an ellipsis to the room
// before `limit`.
void DrawFittedLabel(DrawTarget target, double x, double y, double limit, const char* text,
                     int32_t length, int32_t alignment) {
  FittedText fitted;
  FitTextToRoom(target, text, length, std::fabs(limit - x), &fitted);
  if (fitted.length > 0) OutputDrawText(target, x, y, fitted.bytes, fitted.length, alignment, nullptr);
}

// Whether a row centred at y lies whole within the frame (across it for a
// vertical panel), to within half a pixel. A row is shown whole or not at
// all, on the screen as on paper: a row cut by the frame (or drawn over
// the title of a frame the margins turned inside out) reads as a fault,
// and scrolling brings the rows into view whole.
bool RowShown(const ControlPanel& p, const SubplotScale& s, double y) {
  const double at = (y - PanelEdge(p, s)) * (RowStep(p, s) < 0 ? -1 : 1);
  const double half = std::fabs(p.lineHeight) / 2;
  return at - half >= -0.5 && at + half <= PanelRoom(p, s) + 0.5;
}

// A control of a row that is not shown gets layout outputs no pointer can
// meet (NaN across the row), so that the hit test passes over it.
void HideControl(double* list, const ElementHeader& e) {
  int32_t at = -1, count = 0;
  switch (static_cast<ElementCode>(e.code)) {
    case ElementCode::Slider:
    case ElementCode::LogSlider: at = kSliderTrackAt; count = 4; break;
    case ElementCode::PushButtons:
    case ElementCode::CheckBoxes:
    case ElementCode::RadioButtons: at = kButtonLayoutAt + 1; count = 2; break;
    case ElementCode::PopupMenu: at = kPopupFieldAt; count = 4; break;
    case ElementCode::TextField: at = kTextFieldFieldAt; count = 4; break;
    default: return;
  }
  if (e.start + at + count > e.next) return;
  for (int32_t i = 0; i < count; ++i) list[e.start + at + i] = NAN;
}

void DrawTabStops(ControlPanel* panel, double* list, const ElementHeader& e, DrawTarget target,
                  double indent) {
  const int32_t t = BoundedCount(list, e, e.start + kTabStopCountAt, 1);
  if (t < 0) return;
  const int64_t lengthAt = e.start + kTabStopsAt + t;
  const char* text;
  int32_t length;
  if (lengthAt >= e.next || !ElementText(list, e, lengthAt, &text, &length)) return;
  double* stops = list + e.start + kTabStopsAt;
  int32_t j = 0;
  double total = 0;
  for (int32_t i = 0; i <= length && j < t;) {
    int32_t end = i;
    while (end < length && text[end] != '\t') ++end;
    const char* field = text + i;
    int32_t fieldLength = end - i;
    // Without measureText the measuring path estimates 10 pixels a byte.
    const bool boxed = fieldLength > 0 && field[0] == '\b' && OutputMeasuresText(target);
    const double width = boxed ? Measure(target, field + 1, fieldLength - 1) + 3 * indent
                               : Measure(target, field, fieldLength);
    total += width;
    stops[j++] = total;
    if (end >= length) break;
    i = end + 1;
  }
  panel->tabStops = stops;
  panel->stopCount = j;
}

void DrawLabel(ControlPanel* panel, const double* list, const ElementHeader& e,
               const SubplotScale& s, DrawTarget target) {
  const char* text;
  int32_t length;
  if (!ElementText(list, e, e.start + kPanelLabelLengthAt, &text, &length)) return;
  const double step = RowStep(*panel, s);
  int32_t line = 0, column = 0;
  int32_t i = 0;
  while (i < length) {
    int32_t end = i;
    while (end < length && text[end] != '\t' && text[end] != '\n') ++end;
    if (end > i && RowShown(*panel, s, panel->y + step * line)) {
      const double x = PanelColumnX(*panel, s, column);
      const double y = panel->y + step * line;
      const double room = std::fmax(s.outerRect[1] - x, 0.0);
      if (!panel->vertical && OutputMeasuresText(target) && Measure(target, text + i, end - i) > room) {
        // A line longer than the room to the subplot's right edge ends in
        // an ellipsis there instead of being cut mid-letter by the window.
        FittedText fitted;
        FitTextToRoom(target, text + i, end - i, room, &fitted);
        if (fitted.length > 0) OutputDrawText(target, x, y, fitted.bytes, fitted.length, kTextLeft, nullptr);
      } else {
        OutputDrawText(target, x, y, text + i, end - i, kTextLeft, nullptr);
      }
    }
    if (end >= length) break;
    if (text[end] == '\t') {
      ++column;
    } else {
      if (end + 1 >= length) break;  // a final LF ends the text
      ++line;
      column = 0;
    }
    i = end + 1;
  }
  panel->y += step * (line + 1);
}

// Position of a value on a track; NaN when the range has no usable scale.
double ThumbPosition(bool logarithmic, double v, double mn, double mx, double start, double end) {
  if (logarithmic) {
    if (!(mn > 0) || !(mx > 0) || mx == mn) return NAN;
    return start + std::log(v / mn) * (end - start) / std::log(mx / mn) - 0.5;
  }
  if (mx == mn) return NAN;
  return start + (v - mn) * (end - start) / (mx - mn) - 0.5;
}

// A thumb at p covers the pixels from p - kThumbBefore to p + kThumbAfter
// along its track: a light column, two of its colour and a shaded one.
constexpr double kThumbBefore = 1;
constexpr double kThumbAfter = 3;

void DrawThumb(double p, double y, double h, uint32_t colour, bool vertical, uint8_t* scratch,
               size_t scratchBytes, DrawTarget target) {
  const int32_t rows = CheckedPixelCount(2 * h + 3);
  const size_t block = static_cast<size_t>(rows) * 4;
  if (OutputDrawsImages(target) && !vertical && scratch != nullptr &&
      3 * block <= scratchBytes) {
    const uint8_t light[3] = {kGreyLight, kGreyLight, kGreyLight};
    const uint8_t shade[3] = {kGreyThumbShade, kGreyThumbShade, kGreyThumbShade};
    OutputImage(target, p - 1, y - h - 2, 3, 1, 1, 1, light, nullptr, nullptr);
    uint8_t* planes[3] = {scratch, scratch + block, scratch + 2 * block};
    for (int32_t row = 0; row < rows; ++row) {
      for (int plane = 0; plane < 3; ++plane) {
        const uint8_t c = static_cast<uint8_t>(colour >> (8 * plane));
        uint8_t* q = planes[plane] + 4 * static_cast<size_t>(row);
        q[0] = kGreyLight;
        q[1] = c;
        q[2] = c;
        q[3] = kGreyThumbShade;
      }
    }
    OutputImage(target, p - 1, y - h - 1, 4, rows, 1, 1, planes[0], planes[1], planes[2]);
    OutputImage(target, p, y + h + 1, 3, 1, 1, 1, shade, nullptr, nullptr);
    return;
  }
  PlotStyle style = DefaultPlotStyle();
  style.flags &= static_cast<uint8_t>(~kStyleDefaultColors);
  style.color = colour;
  if (vertical) DrawRectOutline(y - h - 1, y + h + 1, p, p + 1, style, target);
  else DrawRectOutline(p, p + 1, y - h - 1, y + h + 1, style, target);
}

void DrawSlider(ControlPanel* panel, double* list, const ElementHeader& e, SubplotScale* s,
                uint8_t* scratch, size_t scratchBytes, DrawTarget target) {
  if (e.n < 8) return;
  const int64_t at = e.start;
  const bool logarithmic = e.code == Code(ElementCode::LogSlider);
  const int32_t column = StoredColumn(list[at + kSliderColumnAt]);
  const int32_t k = BoundedCount(list, e, at + kSliderCountAt, 2);
  if (k < 0) return;
  double mn = list[at + kSliderMinAt], mx = list[at + kSliderMaxAt];
  const int axis = panel->vertical ? kAxisY : kAxisX;
  if ((s->axisMode[axis] & kAxisDragFrozen) && s->activeControlId == e.id &&
      s->activeControlIndex == e.index) {
    mn = s->activeControlRange[0];
    mx = s->activeControlRange[1];
  }
  const double L = panel->lineHeight;
  const double h = std::fabs(L) < 12 ? std::fabs(L) / 2 - 1 : panel->indent;
  const double Y = panel->y;
  // Track, within the frame.
  const double lx = InsideRow(*panel, *s,
                              column >= 1 ? PanelColumnX(*panel, *s, column) : PanelStart(*panel, *s));
  const double end = InsideRow(*panel, *s, column < 0 ? PanelEnd(*panel, *s)
                                                      : PanelColumnX(*panel, *s, column + 2));
  const double start = SqueezedStart(
      *panel, lx, InsideRow(*panel, *s, PanelColumnX(*panel, *s, column >= 1 ? column + 1 : 1)),
      end);
  // Label, in the room before the track.
  const int64_t labelAt = at + kSliderValuesAt + 2 * int64_t{k};
  const char* label;
  int32_t labelLength;
  if (labelAt < e.next && ElementText(list, e, labelAt, &label, &labelLength) && labelLength > 0) {
    if (panel->vertical) OutputDrawText(target, Y, lx, label, labelLength, kTextBottom, nullptr);
    else DrawFittedLabel(target, lx, Y, start - panel->indent, label, labelLength, 1);
  }
  double* layout = list + at + kSliderTrackAt;
  layout[0] = start;
  layout[1] = end;
  layout[2] = Y - h;
  layout[3] = Y + h;
  const PlotStyle style = DefaultPlotStyle();
  const FrameClip clip(*s);
  if (panel->vertical) DrawBevelBox(Y - h, Y + h, start, end, false, style, target, clip.box);
  else DrawBevelBox(start, end, Y - h, Y + h, false, style, target, clip.box);
  // Thumbs; a range without scale (max = min, a logarithmic minimum not
  // above 0) shows none.
  const double* values = list + at + kSliderValuesAt;
  const double lo = std::fmin(mn, mx), hi = std::fmax(mn, mx);
  for (int32_t i = 0; i < k; ++i) {
    const double v = values[i];
    if (!(v >= lo && v <= hi)) continue;
    double p = ThumbPosition(logarithmic, v, mn, mx, start, end);
    if (!std::isfinite(p)) continue;
    // A thumb at the end of a track that runs to the frame's edge stays
    // whole inside the frame, whose clip would leave a line of it that
    // reads as the track's own end (a value at the maximum showed none).
    const double a = PanelStart(*panel, *s), b = PanelEnd(*panel, *s);
    p = std::fmax(std::fmin(p, std::fmax(a, b) - kThumbAfter), std::fmin(a, b) + kThumbBefore);
    DrawThumb(p, Y, h, ColorFromNumber(values[k + i]), panel->vertical, scratch, scratchBytes,
              target);
  }
}

// The TAB fields of a button row's text, the row's label (field 0)
// included: one more than its TABs. A text without TAB is one button
// captioned with it, the row without a label: two fields.
int32_t ButtonRowFields(const char* text, int32_t length) {
  int32_t fields = 1;
  for (int32_t i = 0; i < length; ++i) fields += text[i] == '\t';
  return fields == 1 && length > 0 ? 2 : fields;
}

void DrawButtonRow(ControlPanel* panel, double* list, const ElementHeader& e, const SubplotScale& s,
                   DrawTarget target) {
  if (e.n < 6) return;
  const int64_t at = e.start;
  const char* text;
  int32_t length;
  if (!ElementText(list, e, at + kButtonTextLengthAt, &text, &length)) return;
  const bool radio = e.code == Code(ElementCode::RadioButtons);
  const bool check = e.code == Code(ElementCode::CheckBoxes);
  if (radio && !OutputDrawsEllipses(target)) return;
  const int32_t state = TruncateToInt32(list[at + kButtonStateAt]);
  const PlotStyle style = ColouredStyle(list[at + kButtonColorAt]);
  const uint32_t colour = style.color;
  const double Y = panel->y, r = panel->indent;
  const int32_t fields = ButtonRowFields(text, length);
  double* layout = list + at + kButtonLayoutAt;  // columns, low, high
  layout[0] = fields;
  layout[1] = Y - r;
  layout[2] = Y + r;
  // A text without TAB starts with its button.
  int32_t field =
      length > 0 && std::memchr(text, '\t', static_cast<size_t>(length)) == nullptr ? 1 : 0;
  for (int32_t i = 0; i <= length;) {
    int32_t end = i;
    while (end < length && text[end] != '\t') ++end;
    const char* piece = text + i;
    const int32_t pieceLength = end - i;
    if (field == 0) {
      if (pieceLength > 0) OutputDrawText(target, s.frame[0], Y, piece, pieceLength, kTextLeft, nullptr);
    } else {
      const double c = PanelColumnX(*panel, s, field);
      if (e.code == Code(ElementCode::PushButtons)) {
        const double w = Measure(target, piece, pieceLength);
        const bool pressed = state == field;
        DrawBevelBox(c - 1, c + 2 * r + w, Y - r, Y + r, !pressed, style, target, FrameClip(s).box);
        const double kk = pressed ? 1 : 0;
        OutputDrawText(target, c + r + w / 2 + kk, Y + kk, piece, pieceLength, kTextCentred, &colour);
      } else if (check) {
        DrawRectOutline(c, c + 2 * r, Y - r, Y + r, kWhiteBox, target);
        DrawRectOutline(c, c + 2 * r, Y - r, Y + r, style, target);
        if (field <= 32 && ((static_cast<uint32_t>(state) >> (field - 1)) & 1u)) {
          const double d1x[2] = {c, c + 2 * r}, d1y[2] = {Y - r, Y + r};
          const double d2x[2] = {c, c + 2 * r}, d2y[2] = {Y + r, Y - r};
          OutputPolyline(target, d1x, d1y, 2, style);
          OutputPolyline(target, d2x, d2y, 2, style);
        }
        OutputDrawText(target, c + 3 * r, Y, piece, pieceLength, kTextLeft, nullptr);
      } else {
        OutputEllipse(target, c + r, Y, r, r, kWhiteBox);
        OutputEllipse(target, c + r, Y, r, r, style);
        if (state == field) {
          PlotStyle dot = style;
          dot.flags |= kStyleFill;
          dot.fillColor = colour;
          OutputEllipse(target, c + r, Y, r - 2, r - 2, dot);
        }
        OutputDrawText(target, c + 3 * r, Y, piece, pieceLength, kTextLeft, nullptr);
      }
    }
    ++field;
    if (end >= length) break;
    i = end + 1;
  }
}

// The items of a popup menu, NUL-terminated one after the other.
struct PopupItems {
  const char* label;
  int32_t labelLength;
  const char* items;
  int32_t itemsLength;
  int32_t count;
};

bool ReadPopup(const double* list, const ElementHeader& e, PopupItems* p) {
  if (e.n < 10) return false;
  const int64_t at = e.start;
  p->labelLength = TruncateToInt32(list[at + kPopupLabelLengthAt]);
  p->itemsLength = TruncateToInt32(list[at + kPopupItemsLengthAt]);
  p->count = TruncateToInt32(list[at + kPopupCountAt]);
  if (p->labelLength < 0 || p->itemsLength < 0 || p->count < 0) return false;
  const int64_t room = (e.next - (at + kPopupTextAt)) * 8;
  if (int64_t{p->labelLength} + p->itemsLength > room) return false;
  p->label = PackedText(list, at + kPopupTextAt);
  p->items = p->label + p->labelLength;
  return true;
}

// Item k (from 1): its bytes up to the NUL; false past the last item.
bool PopupItem(const PopupItems& p, int32_t k, const char** text, int32_t* length) {
  int32_t i = 0;
  for (int32_t item = 1; i < p.itemsLength; ++item) {
    int32_t end = i;
    while (end < p.itemsLength && p.items[end] != '\0') ++end;
    if (item == k) {
      *text = p.items + i;
      *length = end - i;
      return true;
    }
    i = end + 1;
  }
  return false;
}

struct PopupGeometry {
  double c, widest, h;
};

PopupGeometry MeasurePopup(const PopupItems& p, const ControlPanel& panel, const SubplotScale& s,
                           DrawTarget target) {
  PopupGeometry g{PanelColumnX(panel, s, 1), 0, std::fabs(s.charHeight)};
  for (int32_t k = 1; k <= p.count; ++k) {
    const char* text;
    int32_t length;
    if (!PopupItem(p, k, &text, &length)) break;
    // Without measureText the estimate is the estimated cell the subplot's
    // character size holds then.
    double w = 0, h = std::fabs(s.charHeight);
    OutputMeasureText(target, text, length, h, &w, &h, nullptr, nullptr);
    g.widest = std::fmax(g.widest, w);
    g.h = h;
  }
  return g;
}

void DrawPopupMenu(ControlPanel* panel, double* list, const ElementHeader& e, const SubplotScale& s,
                   DrawTarget target) {
  PopupItems p;
  if (!ReadPopup(list, e, &p)) return;
  const int64_t at = e.start;
  const PopupGeometry g = MeasurePopup(p, *panel, s, target);
  const double Y = panel->y, r = panel->indent;
  double* field = list + at + kPopupFieldAt;  // start, end, low, high
  field[0] = g.c;
  field[1] = g.c + g.widest + 2 * r;
  field[2] = Y - g.h / 2;
  field[3] = Y + g.h / 2;
  if (TruncateToInt32(list[at + kPopupOpenAt]) > 0 && !panel->paper) {
    // Open: drawn over everything else at the end of the section.
    panel->openPopup = at;
    panel->openPopupY = Y;
    return;
  }
  PlotStyle style = DefaultPlotStyle();
  style.color = ColorFromNumber(list[at + kPopupColorAt]);
  DrawBevelBox(g.c, g.c + g.widest + 2 * r, Y - g.h / 2, Y + g.h / 2, true, style, target,
               FrameClip(s).box);
  if (p.labelLength > 0) OutputDrawText(target, s.frame[0], Y, p.label, p.labelLength, kTextLeft, nullptr);
  const char* text;
  int32_t length;
  if (PopupItem(p, TruncateToInt32(list[at + kPopupSelectedAt]), &text, &length)) {
    OutputDrawText(target, g.c + r, Y, text, length, kTextLeft, nullptr);
  }
}

void DrawTextField(ControlPanel* panel, double* list, const ElementHeader& e, const SubplotScale& s,
                   const PanelEditState& edit, DrawTarget target) {
  if (e.n < 8) return;
  const int64_t at = e.start;
  const int32_t column = StoredColumn(list[at + kTextFieldColumnAt]);
  const int32_t c = column < 0 ? 0 : column;
  // The label column, the box and, an indent before the next column, the
  // value's right end, all within the frame.
  const double c0 = InsideRow(*panel, s, PanelColumnX(*panel, s, c));
  const double next = InsideRow(*panel, s, PanelColumnX(*panel, s, c + 2));
  const double c2 = next - panel->indent * (next >= c0 ? 1 : -1);
  const double c1 = SqueezedStart(*panel, c0, InsideRow(*panel, s, PanelColumnX(*panel, s, c + 1)), c2);
  const double Y = panel->y, half = 0.4 * panel->lineHeight;
  double* field = list + at + kTextFieldFieldAt;  // start, end, low, high
  field[0] = c1;
  field[1] = c2;
  field[2] = Y - half;
  field[3] = Y + half;
  if (!OutputDrawsText(target)) return;
  const char* area = PackedText(list, at + kTextFieldAreaAt);
  const int64_t room = (e.next - (at + kTextFieldAreaAt)) * 8;
  const void* nul = room > 0 ? std::memchr(area, 0, static_cast<size_t>(room)) : nullptr;
  if (nul == nullptr) return;
  const int32_t labelLength = static_cast<int32_t>(static_cast<const char*>(nul) - area);
  const char* value = area + labelLength + 1;
  const int64_t valueRoom = room - labelLength - 1;
  const void* valueEnd = valueRoom > 0 ? std::memchr(value, 0, static_cast<size_t>(valueRoom)) : nullptr;
  const int32_t valueLength =
      valueEnd != nullptr ? static_cast<int32_t>(static_cast<const char*>(valueEnd) - value) : 0;
  if (labelLength > 0) DrawFittedLabel(target, c0, Y, c1 - panel->indent, area, labelLength, 1);
  DrawRectOutline(c1, c2, Y - half, Y + half, kWhiteBox, target);
  DrawRectOutline(c1, c2, Y - half, Y + half, kFieldEdge, target);
  const bool edited = edit.subplot >= 0 && edit.position == at;
  const PlotStyle style = ColouredStyle(list[at + kTextFieldColorAt]);
  const uint32_t colour = style.color;
  int32_t start = edit.selectionStart;
  int32_t end = edit.selectionEnd < valueLength ? edit.selectionEnd : valueLength;
  if (start > valueLength) start = valueLength;
  auto widthFrom = [&](int32_t from) { return Measure(target, value + from, valueLength - from); };
  if (edited && OutputMeasuresText(target) && start >= 0 && start < end) {
    DrawRectOutline(c2 - widthFrom(start), c2 - widthFrom(end), Y - half, Y + half, kSelectionStyle,
                    target);
  }
  OutputDrawText(target, c2, Y, value, valueLength, kTextRight, &colour);
  if (edited && start >= 0 && start == end && OutputMeasuresText(target)) {
    const double x = c2 - widthFrom(start);
    const double lx[2] = {x, x}, ly[2] = {Y + half, Y - half};
    OutputPolyline(target, lx, ly, 2, style);
  }
}

}  // namespace

double ColumnX(double x0, double x1, int32_t columns, const double* stops, int32_t stopCount,
               int32_t column) {
  const double d = x1 > x0 ? 1 : -1;
  if (stops == nullptr || stopCount <= 0) {
    const int32_t n = columns > 0 ? columns : 1;
    const double w = std::fabs(x1 - x0) > kDefaultColumnWidth * n ? (x1 - x0) / n
                                                                  : kDefaultColumnWidth * d;
    return x0 + column * w;
  }
  if (column <= 0) return x0;
  if (stopCount == 1) return x0 + stops[0] * d * column;
  if (column <= stopCount) return x0 + stops[column - 1] * d;
  const double last = stops[stopCount - 1];
  return x0 + (last + (last - stops[stopCount - 2]) * (column - stopCount)) * d;
}

void InitControlPanel(ControlPanel* panel, const SubplotScale& s, DrawTarget target) {
  *panel = ControlPanel{};
  panel->columns = 1;
  panel->openPopup = -1;
  if (OutputMeasuresText(target)) {
    double h = 0;
    OutputMeasureText(target, "M", 1, 0, nullptr, &h, nullptr, nullptr);
    panel->lineHeight = static_cast<double>(TruncateToInt32(h * 1.2));
    panel->indent = h * 0.4;
  } else {
    panel->lineHeight = std::fabs(s.frame[2] - s.outerRect[2]);
    panel->indent = 5;
  }
}

namespace {
// Rows saturate: a damaged list may hold more LFs than any panel shows.
void AddRows(ControlPanel* panel, int32_t n) {
  panel->rows = n > INT32_MAX - panel->rows ? INT32_MAX : panel->rows + n;
}
}  // namespace

void CountPanelElement(ControlPanel* panel, const double* list, const ElementHeader& e) {
  auto atLeast = [&](int64_t c) {
    if (c > panel->columns) panel->columns = c > INT32_MAX ? INT32_MAX : static_cast<int32_t>(c);
  };
  const char* text;
  int32_t length;
  switch (static_cast<ElementCode>(e.code)) {
    case ElementCode::PanelLabel: {
      if (panel->vertical || !ElementText(list, e, e.start + kPanelLabelLengthAt, &text, &length)) {
        return;
      }
      int32_t rows = 1, tabs = 0;
      for (int32_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
          atLeast(1 + int64_t{tabs});
          tabs = 0;
          if (i + 1 < length) ++rows;
        } else if (text[i] == '\t') {
          ++tabs;
        }
      }
      atLeast(1 + int64_t{tabs});
      AddRows(panel, rows);
      return;
    }
    case ElementCode::Slider:
    case ElementCode::LogSlider:
    case ElementCode::TextField: {
      const bool field = e.code == Code(ElementCode::TextField);
      if ((field && panel->vertical) || e.n < (field ? 5 : 3)) return;
      const int32_t column =
          TruncateToInt32(list[e.start + (field ? kTextFieldColumnAt : kSliderColumnAt)]);
      if (column < 1) AddRows(panel, 1);
      atLeast(2);
      atLeast(int64_t{column} + 2);
      return;
    }
    case ElementCode::PushButtons:
    case ElementCode::CheckBoxes:
    case ElementCode::RadioButtons: {
      if (panel->vertical || e.n < 6 ||
          !ElementText(list, e, e.start + kButtonTextLengthAt, &text, &length)) {
        return;
      }
      AddRows(panel, 1);
      atLeast(ButtonRowFields(text, length));
      return;
    }
    case ElementCode::PopupMenu:
      if (panel->vertical) return;
      AddRows(panel, 1);
      atLeast(2);
      return;
    case ElementCode::VerticalControls:
      if (e.n >= 1) panel->vertical = list[e.start + kFlagAt] != 0;
      return;
    default: return;
  }
}

void LayoutControlPanel(ControlPanel* panel, SubplotScale* s) {
  if (panel->laidOut) return;
  panel->laidOut = true;
  const int32_t rows = panel->rows > 0 ? panel->rows : 1;
  if (panel->paper) {
    // The printer's font is the screen's scaled and rounded, and its line
    // height is cut to whole device pixels: rows that the window shows
    // whole can come out a little taller than the frame on paper, where a
    // row cut by the frame is left out. Rows that overflow by no more than
    // that come closer together instead.
    const double span = panel->vertical ? std::fabs(s->frame[1] - s->frame[0])
                                        : std::fabs(s->frame[3] - s->frame[2]);
    const double need = panel->lineHeight * rows;
    if (need > span && need <= span * (1 + kPaperRowSqueeze)) panel->lineHeight = span / rows;
  }
  const double L = panel->lineHeight;
  // The rows go along y (x in a vertical panel), whose scale fields hold
  // the scroll state: the mode, the offset in pixels and its extent.
  const int axis = panel->vertical ? kAxisX : kAxisY;
  const int map = panel->vertical ? kMapX : kMapY;
  const double edge = PanelEdge(*panel, *s);
  const double room = PanelRoom(*panel, *s);
  const double d = RowStep(*panel, *s) < 0 ? -1 : 1;
  // Whole rows the frame holds, to within the half pixel RowShown allows
  // at either end.
  const double fit = L > 0 ? std::floor((room + 1) / L) : rows;
  const int32_t fits = fit < rows ? static_cast<int32_t>(fit) : rows;
  panel->firstShown = 0;
  panel->rowsShown = fits;
  if (fits >= rows) {
    // Centred in the frame.
    panel->y = edge + d * (room - L * (rows - 1)) / 2;
    s->axisMode[axis] = 0;
    return;
  }
  if (s->axisMode[axis] == 0) {
    s->axisMode[axis] = 2;
    s->axisOffset[map] = 0;
  }
  // The offset runs over the rows' length beyond the frame; it picks the
  // first row shown, so that the frame holds whole rows at every offset
  // and the last one at the end of the extent. The rows shown are centred
  // in the frame.
  const double extent = L * rows - room;
  s->limitMax[axis] = extent;
  if (s->axisOffset[map] > extent) s->axisOffset[map] = extent;
  const double offset = s->axisOffset[map] > 0 ? s->axisOffset[map] : 0;
  const int32_t hidden = rows - fits;
  const double k = extent > 0 ? std::floor(hidden * offset / extent + 0.5) : 0;
  panel->firstShown = k < hidden ? static_cast<int32_t>(k) : hidden;
  panel->y = edge + d * ((room - L * fits) / 2 + L / 2 - L * panel->firstShown);
}

void DrawPanelElement(ControlPanel* panel, double* list, const ElementHeader& e,
                      SubplotScale* scale, const PanelEditState& edit, uint8_t* scratch,
                      size_t scratchBytes, DrawTarget target) {
  if (e.code == Code(ElementCode::TabStops)) {
    DrawTabStops(panel, list, e, target, panel->indent);
    return;
  }
  const bool slider = e.code == Code(ElementCode::Slider) || e.code == Code(ElementCode::LogSlider);
  const bool field = e.code == Code(ElementCode::TextField);
  if (panel->vertical && !slider) return;
  LayoutControlPanel(panel, scale);
  const double step = RowStep(*panel, *scale);
  if (slider || field) {
    const int64_t columnAt = e.start + (field ? 8 : 6);
    if (columnAt >= e.next) return;
    if (TruncateToInt32(list[columnAt]) >= 1) panel->y -= step;  // continues the previous row
  }
  if (e.code != Code(ElementCode::PanelLabel) && !RowShown(*panel, *scale, panel->y)) {
    HideControl(list, e);
    panel->y += step;
    return;
  }
  switch (static_cast<ElementCode>(e.code)) {
    case ElementCode::PanelLabel:
      DrawLabel(panel, list, e, *scale, target);
      return;  // advanced by its own rows
    case ElementCode::Slider:
    case ElementCode::LogSlider:
      DrawSlider(panel, list, e, scale, scratch, scratchBytes, target);
      break;
    case ElementCode::PushButtons:
    case ElementCode::CheckBoxes:
    case ElementCode::RadioButtons: DrawButtonRow(panel, list, e, *scale, target); break;
    case ElementCode::PopupMenu: DrawPopupMenu(panel, list, e, *scale, target); break;
    case ElementCode::TextField: DrawTextField(panel, list, e, *scale, edit, target); break;
    default: return;
  }
  panel->y += step;
}

void DrawOpenPopupMenu(const ControlPanel& panel, const double* list, int64_t length,
                       const SubplotScale& s, DrawTarget target) {
  if (panel.openPopup < 0) return;
  ElementHeader e;
  if (!ReadElementHeader(list, length, panel.openPopup, &e)) return;
  PopupItems p;
  if (!ReadPopup(list, e, &p)) return;
  const int64_t at = e.start;
  const PopupGeometry g = MeasurePopup(p, panel, s, target);
  const double Y = panel.openPopupY, r = panel.indent;
  const int32_t selected = TruncateToInt32(list[at + kPopupSelectedAt]);
  const int32_t open = TruncateToInt32(list[at + kPopupOpenAt]);
  const double hp = s.frame[2] > s.frame[3] ? -g.h : g.h;
  PlotStyle style = DefaultPlotStyle();
  style.color = ColorFromNumber(list[at + kPopupColorAt]);
  const double x0 = g.c, x1 = g.c + g.widest + 2 * r;
  // The box reaches selected - 1 items before the field and count - selected after it.
  const double first = Y + (1.0 - selected) * hp - hp / 2;
  const double last = Y + (static_cast<double>(p.count) - selected) * hp + hp / 2;
  DrawBevelBox(x0, x1, std::fmin(first, last), std::fmax(first, last), true, style, target,
               FrameClip(s).box);
  if (p.labelLength > 0) OutputDrawText(target, s.frame[0], Y, p.label, p.labelLength, kTextLeft, nullptr);
  for (int32_t k = 1; k <= p.count; ++k) {
    const char* text;
    int32_t textLength;
    if (!PopupItem(p, k, &text, &textLength)) break;
    const double y = Y + (static_cast<double>(k) - selected) * hp;
    if (k == open) {
      PlotStyle fill = style;
      fill.flags |= kStyleFill;
      fill.fillColor = kOpaqueBlack;
      DrawRectOutline(x0, x1, y - g.h / 2, y + g.h / 2, fill, target);
      const uint32_t white = kOpaqueWhite;
      OutputDrawText(target, g.c + r, y, text, textLength, kTextLeft, &white);
    } else {
      OutputDrawText(target, g.c + r, y, text, textLength, kTextLeft, nullptr);
    }
  }
}

void DrawScrollMarks(const ControlPanel& panel, const SubplotScale& s, DrawTarget target) {
  if (panel.rows < 1 || panel.paper || s.scaled || s.axisMode[kAxisY] == 0) return;
  // Marks say that rows lie above or below those shown: a frame that shows
  // none has no room to scroll them into.
  if (panel.vertical || !panel.laidOut || panel.rowsShown < 1) return;
  if (!OutputDrawsText(target)) return;
  if (panel.firstShown > 0) {
    OutputDrawText(target, s.frame[1], (s.frame[2] + s.outerRect[2]) / 2, "...", 3, kTextRight, nullptr);
  }
  if (panel.firstShown + panel.rowsShown < panel.rows) {
    OutputDrawText(target, s.frame[1], s.frame[3], "...", 3, kTextRight | kTextTop, nullptr);
  }
}

void DrawBevelBox(double x0, double x1, double y0, double y1, bool raised, const PlotStyle& style,
                  DrawTarget target, const double* clip) {
  const double left = std::fmin(x0, x1), top = std::fmin(y0, y1);
  const int32_t width = CheckedPixelCount(std::fabs(x1 - x0));
  int32_t height = CheckedPixelCount(std::fabs(y1 - y0));
  if (!OutputDrawsImages(target) || width < 2) {
    DrawRectOutline(x0, x1, y0, y1, kWhiteBox, target);
    DrawRectOutline(x0, x1, y0, y1, style, target);
    return;
  }
  if (raised) ++height;  // the bottom edge one pixel lower
  // The rows and columns inside the clip.
  int32_t firstRow = 0, endRow = height, firstCol = 0, endCol = width;
  if (clip != nullptr) {
    auto range = [](double origin, int32_t n, double lo, double hi, int32_t* from, int32_t* to) {
      const double a = std::floor(lo - origin), b = std::ceil(hi - origin) + 1;
      *from = a > 0 ? (a < n ? static_cast<int32_t>(a) : n) : 0;
      *to = b < n ? (b > 0 ? static_cast<int32_t>(b) : 0) : n;
    };
    range(top, height, clip[2], clip[3], &firstRow, &endRow);
    range(left, width, clip[0], clip[1], &firstCol, &endCol);
  }
  const uint8_t edgeA = raised ? kGreyLight : kGreyShade;
  const uint8_t edgeB = raised ? kGreyShade : kGreyLight;
  const uint8_t face = raised ? kGreyRaised : kGreySunken;
  uint8_t strip[kBevelStrip];
  for (int32_t row = firstRow; row < endRow; ++row) {
    for (int32_t from = firstCol; from < endCol; from += kBevelStrip) {
      const int32_t n = endCol - from < kBevelStrip ? endCol - from : kBevelStrip;
      for (int32_t i = 0; i < n; ++i) {
        const int32_t col = from + i;
        uint8_t g = face;
        if (row == 0 || col == 0) g = edgeA;
        if (row == height - 1 || col == width - 1) g = edgeB;
        if ((row == 0 && col == width - 1) || (col == 0 && row == height - 1)) g = edgeA;
        strip[i] = g;
      }
      (void)OutputImage(target, left + from, top + row, n, 1, 1, 1, strip, nullptr, nullptr);
    }
  }
}

}  // namespace qel
