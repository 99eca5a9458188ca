// Legend layout and drawing.
#include "render/legend.h"

#include <cmath>

#include "render/styled_polyline.h"

namespace qel {

namespace {

constexpr int32_t kEllipsisBytes = sizeof kEllipsis - 1;

// The line of the text that starts at `from`: its end (the next LF or the
// text's end).
int32_t LineEnd(const char* text, int32_t length, int32_t from) {
  int32_t end = from;
  while (end < length && text[end] != '\n') ++end;
  return end;
}

}  // namespace

int32_t CountLegendEntries(const char* text, int32_t length) {
  if (length <= 0) return 0;
  int32_t lines = 1;
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] == '\n' && i + 1 < length) ++lines;
  }
  return lines;
}

bool LayoutLegend(const SubplotScale& s, int32_t entries, int32_t length, const char* text,
                  bool frameShown, DrawTarget target, LegendLayout* layout) {
  if (entries <= 0) return false;
  const double ux = target.out->layoutUnitX;
  const double uy = target.out->layoutUnitY;
  const bool measures = OutputMeasuresText(target);
  // The width of a row's text: measured, or a layout unit a character.
  const auto widthOf = [&](const char* row, int32_t bytes) {
    if (!measures) return bytes * ux;
    double width = 0;
    OutputMeasureText(target, row, bytes, 0, &width, nullptr, nullptr, nullptr);
    return width;
  };
  double rowHeight = 0;
  double w = ux;
  if (measures) {
    double mHeight = 0;
    OutputMeasureText(target, "M", 1, 0, nullptr, &mHeight, nullptr, nullptr);
    w = mHeight / 2;
    for (int32_t from = 0, row = 0; row < entries; ++row) {
      const int32_t end = LineEnd(text, length, from);
      double height = 0;
      OutputMeasureText(target, text + from, end - from, 0, nullptr, &height, nullptr, nullptr);
      rowHeight = std::fmax(rowHeight, height);
      from = end + 1;
    }
  } else {
    rowHeight = std::fabs(s.frame[2] - s.outerRect[2]);
  }
  const double dx = frameShown ? ux : 1;
  const double dy = frameShown ? uy : 1;
  const double x0 = s.frame[0];
  const double x1 = s.frame[1];
  const double y0 = s.frame[2];
  const double y1 = s.frame[3];
  // The rows that fit: every entry, or those before a last row of an
  // ellipsis that says the rest are left out. A box of the ellipsis alone
  // would tell nothing over the data: a partial legend shows an entry.
  const double roomY = std::fabs(y1 - y0) - 2 * dy - uy;
  int32_t rows = entries;
  int32_t shown = entries;
  if (!(entries * rowHeight <= roomY)) {
    constexpr double kLeastPartialRows = 2;  // an entry and the ellipsis
    const double fit = rowHeight > 0 ? std::floor(roomY / rowHeight) : 0;
    if (!(fit >= kLeastPartialRows)) return false;
    rows = static_cast<int32_t>(fit);
    shown = rows - 1;
  }
  const double ellipsis = widthOf(kEllipsis, sizeof kEllipsis - 1);
  double textWidth = shown < entries ? ellipsis : 0;
  for (int32_t from = 0, row = 0; row < shown; ++row) {
    const int32_t end = LineEnd(text, length, from);
    textWidth = std::fmax(textWidth, widthOf(text + from, end - from));
    from = end + 1;
  }
  // Texts too wide for the frame are cut to its room, with an ellipsis.
  const double roomX = (x1 - x0) - 2 * dx - 1.5 * ux - w;
  layout->textRoom = -1;
  if (!(textWidth <= roomX)) {
    // Texts cut to the ellipsis alone tell nothing either: some entry
    // keeps a character of its own (or all of it).
    bool entryReads = false;
    for (int32_t from = 0, row = 0; row < shown && !entryReads; ++row) {
      const int32_t end = LineEnd(text, length, from);
      FittedText fitted;
      FitTextToRoom(target, text + from, end - from, roomX, &fitted);
      entryReads = fitted.length == end - from || fitted.length > kEllipsisBytes;
      from = end + 1;
    }
    if (!entryReads) return false;
    textWidth = roomX;
    layout->textRoom = roomX;
  }
  const double W = 1.5 * ux + w + textWidth;
  const double H = rows * rowHeight + uy;
  const uint32_t corner = s.plotFlags & kPlotLegendCornerMask;
  const bool left = (corner & 0x40000) != 0;
  const bool bottom = (corner & 0x80000) != 0;
  layout->centreX = left ? x0 + dx + W / 2 : x1 - dx - W / 2;
  layout->sampleX = layout->centreX + (w + ux - W) / 2;
  // d runs from the top edge into the frame: +1 on screens, -1 when y grows upwards.
  const double down = y0 <= y1 ? 1 : -1;
  const double top = bottom ? y1 - down * (dy + H) : y0 + down * dy;
  layout->centreY = top + down * H / 2;
  layout->firstRowY = top + down * (rowHeight + uy) / 2;
  layout->rowStep = down * rowHeight;
  layout->halfWidth = W / 2;
  layout->halfHeight = H / 2;
  layout->sampleWidth = w;
  layout->shown = shown;
  return true;
}

void DrawLegend(const SubplotScale& s, int32_t entries, int32_t length, const char* text,
                const double* styles, bool frameShown, const PlotStyle& boxStyle, double* box,
                DrawTarget target) {
  LegendLayout l;
  if (!LayoutLegend(s, entries, length, text, frameShown, target, &l)) return;
  const double bx[5] = {l.centreX - l.halfWidth, l.centreX + l.halfWidth, l.centreX + l.halfWidth,
                        l.centreX - l.halfWidth, l.centreX - l.halfWidth};
  const double by[5] = {l.centreY - l.halfHeight, l.centreY - l.halfHeight,
                        l.centreY + l.halfHeight, l.centreY + l.halfHeight,
                        l.centreY - l.halfHeight};
  OutputPolyline(target, bx, by, 5, boxStyle);
  box[0] = l.centreX;
  box[1] = l.centreY;
  box[2] = l.halfWidth;
  box[3] = l.halfHeight;
  const double w = l.sampleWidth;
  const double textX = l.sampleX + (w + target.out->layoutUnitX) / 2;
  double rowY = l.firstRowY;
  int32_t from = 0;
  for (int32_t i = 0; i < l.shown; ++i) {
    // The block of entry i, read as an element whose style starts at +4.
    PlotStyle style;
    ReadElementStyle(styles, int64_t{i} * kLongStyleDoubles - kStyleBlockOffset, false, nullptr,
                     &style);
    const char lineStyle = style.lineStyle;
    const char marker = style.marker;
    if (style.flags & kStyleFill) {
      PlotStyle fill = style;
      fill.marker = 0;
      const double h = w / 2;
      const double fx[5] = {l.sampleX - h, l.sampleX + h, l.sampleX + h, l.sampleX - h,
                            l.sampleX - h};
      const double fy[5] = {rowY - h, rowY - h, rowY + h, rowY + h, rowY - h};
      OutputPolyline(target, fx, fy, 5, fill);
    }
    if (lineStyle != 0) {
      PlotStyle line = style;
      line.marker = 0;
      line.flags &= static_cast<uint8_t>(~kStyleFill);
      const double lx[2] = {l.sampleX - w / 2, l.sampleX + w / 2};
      const double ly[2] = {rowY, rowY};
      OutputPolyline(target, lx, ly, 2, line);
    }
    if (marker != 0) {
      PlotStyle mark = style;
      mark.lineStyle = 0;
      mark.flags &= static_cast<uint8_t>(~kStyleFill);
      DrawStyledPolyline(&l.sampleX, &rowY, 1, mark, target);
    }
    const int32_t end = LineEnd(text, length, from);
    if (l.textRoom >= 0) {
      FittedText fitted;
      FitTextToRoom(target, text + from, end - from, l.textRoom, &fitted);
      OutputDrawText(target, textX, rowY, fitted.bytes, fitted.length, kTextLeft, nullptr);
    } else {
      OutputDrawText(target, textX, rowY, text + from, end - from, kTextLeft, nullptr);
    }
    from = end + 1;
    rowY += l.rowStep;
  }
  // The entries left out, said by a row of their own.
  if (l.shown < entries) {
    OutputDrawText(target, textX, rowY, kEllipsis, sizeof kEllipsis - 1, kTextLeft, nullptr);
  }
}

bool PointInBox(double centreX, double centreY, double halfWidth, double halfHeight, double x,
                double y) {
  return std::fabs(x - centreX) < halfWidth && std::fabs(y - centreY) < halfHeight;
}

}  // namespace qel
