// Legend layout and drawing.
#include "render/legend.h"

#include <algorithm>
#include <cmath>

#include "render/styled_polyline.h"
#include "render/text_placement.h"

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

// The entries' measures in one font: the row height, the sample width,
// each of the first kLegendMeasuredEntries texts' widths and the widest.
struct EntryMeasures {
  double rowHeight = 0;
  double sample = 0;
  double widest = 0;
  double widths[kLegendMeasuredEntries] = {};
};

// The width of a row's text: measured, or a layout unit a character.
double TextWidth(DrawTarget target, const char* row, int32_t bytes) {
  if (!OutputMeasuresText(target)) return bytes * target.out->layoutUnitX;
  double width = 0;
  OutputMeasureText(target, row, bytes, 0, &width, nullptr, nullptr, nullptr);
  return std::fabs(width);
}

void MeasureEntries(const SubplotScale& s, int32_t entries, int32_t length, const char* text,
                    DrawTarget target, EntryMeasures* m) {
  *m = EntryMeasures{};
  const bool measures = OutputMeasuresText(target);
  m->sample = target.out->layoutUnitX;
  if (measures) {
    double mHeight = 0;
    OutputMeasureText(target, "M", 1, 0, nullptr, &mHeight, nullptr, nullptr);
    m->sample = mHeight / 2;
  } else {
    m->rowHeight = std::fabs(s.frame[2] - s.outerRect[2]);
  }
  for (int32_t from = 0, row = 0; row < entries; ++row) {
    const int32_t end = LineEnd(text, length, from);
    if (measures) {
      double height = 0;
      OutputMeasureText(target, text + from, end - from, 0, nullptr, &height, nullptr, nullptr);
      m->rowHeight = std::fmax(m->rowHeight, std::fabs(height));
    }
    const double width = TextWidth(target, text + from, end - from);
    if (row < kLegendMeasuredEntries) m->widths[row] = width;
    m->widest = std::fmax(m->widest, width);
    from = end + 1;
  }
}

// The frame's room for a box: its inner width and height, the box's
// distances from it, and the most of its area the box may cover.
struct LegendRoom {
  double width, height;  // less the distances on both sides
  double dx, dy;
  double area;
};

// The box of every entry in `columns` columns: its width and height, the
// rows of a column and each column's text width; false when `columns`
// leaves a column empty.
struct ColumnBox {
  double width = 0, height = 0;
  int32_t rows = 0;
  double textWidths[kMaxLegendColumns] = {};
};

bool LayOutColumns(const EntryMeasures& m, int32_t entries, int32_t columns, double ux, double uy,
                   ColumnBox* box) {
  const int32_t rows = (entries + columns - 1) / columns;
  if (int64_t{rows} * (columns - 1) >= entries) return false;
  box->rows = rows;
  // A column: half a unit, its sample, half a unit and its texts; a unit
  // between columns and half a unit after the last.
  box->width = ux / 2 + (columns - 1) * ux + ux / 2;
  for (int32_t c = 0; c < columns; ++c) {
    double widest = 0;
    if (entries > kLegendMeasuredEntries) {
      widest = m.widest;
    } else {
      for (int32_t i = c * rows; i < std::min(entries, (c + 1) * rows); ++i) {
        widest = std::fmax(widest, m.widths[i]);
      }
    }
    box->textWidths[c] = widest;
    box->width += m.sample + ux / 2 + widest;
  }
  box->height = rows * m.rowHeight + uy;
  return true;
}

bool Fits(const ColumnBox& box, const LegendRoom& room) {
  return box.width <= room.width && box.height <= room.height &&
         box.width * box.height <= room.area;
}

// Every entry in the fewest columns that fit the room; false when none do.
bool FitAllEntries(const EntryMeasures& m, int32_t entries, const LegendRoom& room, double ux,
                   double uy, ColumnBox* box, int32_t* columns) {
  for (int32_t c = 1; c <= std::min(entries, kMaxLegendColumns); ++c) {
    if (LayOutColumns(m, entries, c, ux, uy, box) && Fits(*box, room)) {
      *columns = c;
      return true;
    }
  }
  return false;
}

// The figure's face at `pixels` for the legend's entries.
void SelectEntryFont(DrawTarget target, double pixels) {
  OutputSelectFont(target, "", pixels, 0, nullptr);
}

// Smaller text: the figure's face at sizes below the font in force,
// down to the legible size, until all entries fit (true). The font's size
// in the face's pixels comes from a probe at about its row height. When
// none fits, the entries are measured at the legible size, for those that
// fit. The samples keep their width with smaller text: markers keep theirs.
bool FitInSmallerText(const SubplotScale& s, int32_t entries, int32_t length, const char* text,
                      const LegendRoom& room, DrawTarget target, EntryMeasures* m,
                      ColumnBox* box, int32_t* columns, LegendLayout* layout) {
  const double ux = target.out->layoutUnitX;
  const double uy = target.out->layoutUnitY;
  const double sample = m->sample;
  const double least = LeastTextSize(*target.out);
  const double probe = std::round(m->rowHeight);
  double probeRow = 0;
  SelectEntryFont(target, probe);
  layout->fontChanged = true;
  OutputMeasureText(target, "M", 1, 0, nullptr, &probeRow, nullptr, nullptr);
  const double current = probeRow > 0 ? probe * m->rowHeight / probeRow : 0;
  bool all = false;
  for (double pixels = std::ceil(current) - 1; pixels >= least && !all; --pixels) {
    SelectEntryFont(target, pixels);
    MeasureEntries(s, entries, length, text, target, m);
    m->sample = sample;
    all = FitAllEntries(*m, entries, room, ux, uy, box, columns);
    if (all) layout->textPixels = pixels;
  }
  if (!all) {
    // At the legible size, the entries that fit.
    const double at = std::fmin(least, std::ceil(current));
    SelectEntryFont(target, at);
    MeasureEntries(s, entries, length, text, target, m);
    m->sample = sample;
    layout->textPixels = at;
  }
  return all;
}

// Texts cut to the ellipsis alone tell nothing: whether some entry keeps
// a character of its own (or all of it) in roomX.
bool SomeEntryReads(DrawTarget target, int32_t entries, int32_t length, const char* text,
                    double roomX) {
  bool entryReads = false;
  for (int32_t from = 0, row = 0; row < entries && !entryReads; ++row) {
    const int32_t end = LineEnd(text, length, from);
    FittedText fitted;
    FitTextToRoom(target, text + from, end - from, roomX, &fitted);
    entryReads = fitted.length == end - from || fitted.length > kEllipsisBytes;
    from = end + 1;
  }
  return entryReads;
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
  layout->fontChanged = false;
  layout->textPixels = 0;
  if (entries <= 0) return false;
  const double ux = target.out->layoutUnitX;
  const double uy = target.out->layoutUnitY;
  const double x0 = s.frame[0];
  const double x1 = s.frame[1];
  const double y0 = s.frame[2];
  const double y1 = s.frame[3];
  LegendRoom room;
  room.dx = frameShown ? ux : 1;
  room.dy = frameShown ? uy : 1;
  room.width = (x1 - x0) - 2 * room.dx;
  room.height = std::fabs(y1 - y0) - 2 * room.dy;
  room.area = kLegendFrameShare * std::fabs((x1 - x0) * (y1 - y0));
  EntryMeasures m;
  MeasureEntries(s, entries, length, text, target, &m);
  ColumnBox box;
  int32_t columns = 1;
  int32_t shown = entries;
  bool all = FitAllEntries(m, entries, room, ux, uy, &box, &columns);
  const bool sizes = OutputSelectsFonts(target) && OutputMeasuresText(target) && m.rowHeight > 0;
  if (!all && sizes) {
    all = FitInSmallerText(s, entries, length, text, room, target, &m, &box, &columns, layout);
  }
  layout->textRoom = -1;
  if (!all) {
    // One column of the entries that fit before a last row of an
    // ellipsis that says the rest are left out. A box of the ellipsis alone
    // would tell nothing over the data: a partial legend shows an entry.
    columns = 1;
    double textWidth = 0;
    const double ellipsis = TextWidth(target, kEllipsis, kEllipsisBytes);
    for (int32_t row = 0; row < entries; ++row) {
      textWidth = std::fmax(textWidth, row < kLegendMeasuredEntries ? m.widths[row] : m.widest);
    }
    textWidth = std::fmax(textWidth, ellipsis);
    // Texts too wide for the frame are cut to its room, with an ellipsis.
    const double roomX = room.width - 1.5 * ux - m.sample;
    if (!(textWidth <= roomX)) {
      if (!SomeEntryReads(target, entries, length, text, roomX)) return false;
      textWidth = roomX;
      layout->textRoom = roomX;
    }
    box.width = 1.5 * ux + m.sample + textWidth;
    box.textWidths[0] = textWidth;
    const double tallest = std::fmin(room.height, box.width > 0 ? room.area / box.width : 0);
    const double fit = m.rowHeight > 0 ? std::floor((tallest - uy) / m.rowHeight) : 0;
    constexpr double kLeastPartialRows = 2;  // an entry and the ellipsis
    if (!(fit >= kLeastPartialRows)) return false;
    const int32_t rows = static_cast<int32_t>(std::fmin(fit, entries));
    shown = rows < entries ? rows - 1 : entries;
    box.rows = rows;
    box.height = rows * m.rowHeight + uy;
    // As wide as the texts shown (and the ellipsis): narrower, never taller.
    if (layout->textRoom < 0 && shown < entries) {
      textWidth = ellipsis;
      for (int32_t row = 0; row < shown; ++row) {
        textWidth = std::fmax(textWidth, row < kLegendMeasuredEntries ? m.widths[row] : m.widest);
      }
      box.width = 1.5 * ux + m.sample + textWidth;
      box.textWidths[0] = textWidth;
    }
  }
  const double W = box.width;
  const double H = box.height;
  const uint32_t corner = s.plotFlags & kPlotLegendCornerMask;
  const bool left = (corner & 0x40000) != 0;
  const bool bottom = (corner & 0x80000) != 0;
  layout->centreX = left ? x0 + room.dx + W / 2 : x1 - room.dx - W / 2;
  double columnX = layout->centreX - W / 2 + (m.sample + ux) / 2;
  for (int32_t c = 0; c < columns; ++c) {
    layout->columnSampleX[c] = columnX;
    columnX += m.sample + ux / 2 + box.textWidths[c] + ux;
  }
  layout->sampleX = layout->columnSampleX[0];
  // d runs from the top edge into the frame: +1 on screens, -1 when y grows upwards.
  const double down = y0 <= y1 ? 1 : -1;
  const double top = bottom ? y1 - down * (room.dy + H) : y0 + down * room.dy;
  layout->centreY = top + down * H / 2;
  layout->firstRowY = top + down * (m.rowHeight + uy) / 2;
  layout->rowStep = down * m.rowHeight;
  layout->halfWidth = W / 2;
  layout->halfHeight = H / 2;
  layout->sampleWidth = m.sample;
  layout->shown = shown;
  layout->columns = columns;
  layout->rowsPerColumn = box.rows;
  return true;
}

bool DrawLegend(const SubplotScale& s, int32_t entries, int32_t length, const char* text,
                const double* styles, bool frameShown, const PlotStyle& boxStyle, double* box,
                DrawTarget target) {
  LegendLayout l;
  if (!LayoutLegend(s, entries, length, text, frameShown, target, &l)) return l.fontChanged;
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
  const double gap = (w + target.out->layoutUnitX) / 2;
  int32_t from = 0;
  int32_t row = 0, column = 0;
  for (int32_t i = 0; i < l.shown; ++i) {
    const double sampleX = l.columnSampleX[column];
    const double rowY = l.firstRowY + row * l.rowStep;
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
      const double fx[5] = {sampleX - h, sampleX + h, sampleX + h, sampleX - h, sampleX - h};
      const double fy[5] = {rowY - h, rowY - h, rowY + h, rowY + h, rowY - h};
      OutputPolyline(target, fx, fy, 5, fill);
    }
    if (lineStyle != 0) {
      PlotStyle line = style;
      line.marker = 0;
      line.flags &= static_cast<uint8_t>(~kStyleFill);
      const double lx[2] = {sampleX - w / 2, sampleX + w / 2};
      const double ly[2] = {rowY, rowY};
      OutputPolyline(target, lx, ly, 2, line);
    }
    if (marker != 0) {
      PlotStyle mark = style;
      mark.lineStyle = 0;
      mark.flags &= static_cast<uint8_t>(~kStyleFill);
      DrawStyledPolyline(&sampleX, &rowY, 1, mark, target);
    }
    const int32_t end = LineEnd(text, length, from);
    if (l.textRoom >= 0) {
      FittedText fitted;
      FitTextToRoom(target, text + from, end - from, l.textRoom, &fitted);
      OutputDrawText(target, sampleX + gap, rowY, fitted.bytes, fitted.length, kTextLeft, nullptr);
    } else {
      OutputDrawText(target, sampleX + gap, rowY, text + from, end - from, kTextLeft, nullptr);
    }
    from = end + 1;
    if (++row == l.rowsPerColumn) {
      row = 0;
      ++column;
    }
  }
  // The entries left out, said by a row of their own.
  if (l.shown < entries) {
    OutputDrawText(target, l.sampleX + gap, l.firstRowY + row * l.rowStep, kEllipsis,
                   kEllipsisBytes, kTextLeft, nullptr);
  }
  return l.fontChanged;
}

bool PointInBox(double centreX, double centreY, double halfWidth, double halfHeight, double x,
                double y) {
  return std::fabs(x - centreX) < halfWidth && std::fabs(y - centreY) < halfHeight;
}

}  // namespace qel
