// Styled polylines, markers and arrow heads.
#include "render/styled_polyline.h"

#include <cmath>

namespace qel {

namespace {

// Draws the closed polygon of k points (the first repeated at the end).
void DrawClosed(DrawTarget target, const double* px, const double* py, int32_t k,
                const PlotStyle& stroke) {
  // Room for four corners and the repeated first one, so k may be 4 at most.
  double x[5];
  double y[5];
  for (int32_t i = 0; i < k; ++i) {
    x[i] = px[i];
    y[i] = py[i];
  }
  x[k] = px[0];
  y[k] = py[0];
  OutputPolyline(target, x, y, k + 1, stroke);
}

// Also goes through OutputPolyline, so the strokes of a cross or star are separate two-point
// lines.
void DrawSegment(DrawTarget target, double x0, double y0, double x1, double y1,
                 const PlotStyle& stroke) {
  const double x[2] = {x0, x1};
  const double y[2] = {y0, y1};
  OutputPolyline(target, x, y, 2, stroke);
}

// One marker of full extent s at (x, y).
void DrawMarker(DrawTarget target, char marker, double x, double y, double s,
                const PlotStyle& stroke) {
  // Half and third of the extent: at s = 12, h = 6 and t = 4, so a triangle is 12 wide, its apex 6
  // from the centre and its base 4 beyond it.
  const double h = s / 2;
  const double t = s / 3;
  switch (marker) {
    case 'o': OutputEllipse(target, x, y, h, h, stroke); return;
    case 'x':
      DrawSegment(target, x - h, y - h, x + h, y + h, stroke);
      DrawSegment(target, x - h, y + h, x + h, y - h, stroke);
      return;
    case '+':
      DrawSegment(target, x - h, y, x + h, y, stroke);
      DrawSegment(target, x, y - h, x, y + h, stroke);
      return;
    case '*':
      DrawSegment(target, x - t, y + h, x + t, y - h, stroke);
      DrawSegment(target, x + t, y + h, x - t, y - h, stroke);
      DrawSegment(target, x - h, y, x + h, y, stroke);
      return;
    case '[': {
      const double px[4] = {x - h, x - h, x + h, x + h};
      const double py[4] = {y - h, y + h, y + h, y - h};
      DrawClosed(target, px, py, 4, stroke);
      return;
    }
    case 'd': {
      const double px[4] = {x + h, x, x - h, x};
      const double py[4] = {y, y + h, y, y - h};
      DrawClosed(target, px, py, 4, stroke);
      return;
    }
    // The apex has the smaller y, which is the top only where y grows downward; DrawStyledPolyline
    // swaps '^' and 'v' for the other outputs.
    case '^': {
      const double px[3] = {x, x - h, x + h};
      const double py[3] = {y - h, y + t, y + t};
      DrawClosed(target, px, py, 3, stroke);
      return;
    }
    case 'v': {
      const double px[3] = {x, x - h, x + h};
      const double py[3] = {y + h, y - t, y - t};
      DrawClosed(target, px, py, 3, stroke);
      return;
    }
    case '<': {
      const double px[3] = {x - h, x + t, x + t};
      const double py[3] = {y, y - h, y + h};
      DrawClosed(target, px, py, 3, stroke);
      return;
    }
    case '>': {
      const double px[3] = {x + h, x - t, x - t};
      const double py[3] = {y, y - h, y + h};
      DrawClosed(target, px, py, 3, stroke);
      return;
    }
    // A code without a shape draws nothing. '.' does not come here: the caller has turned it into
    // 'o'.
    default:
      return;
  }
}

}  // namespace

void DrawStyledPolyline(const double* x, const double* y, int32_t n, const PlotStyle& style,
                        DrawTarget target) {
  if (!OutputDrawsLines(target)) return;
  OutputPolyline(target, x, y, n, style);
  // An output that draws markers itself has already received the marker with the style of the
  // polyline above.
  if (target.out->drawsMarkers != 0 || style.marker == 0) return;
  // markerSize counts millionths of a pixel: 12000000 gives 12, and 24 where LayoutScale is 2.
  double s = (style.markerSize > 0 ? style.markerSize * 1e-6 : kDefaultMarkerSize) *
             LayoutScale(*target.out);
  PlotStyle stroke = style;
  // The outline does not take over the line's own pattern.
  stroke.lineStyle = '_';
  stroke.color = style.markerEdgeColor;
  // A dot is filled with its edge colour, so markerFaceColor has no effect on it.
  stroke.fillColor = style.marker == '.' ? style.markerEdgeColor : style.markerFaceColor;
  stroke.flags |= kStyleFill;
  stroke.auxFlags = kDerivedStroke;
  char marker = style.marker;
  // A dot is a circle of a fifth of the size: the default 8 gives a diameter of 1.6 before
  // scaling.
  if (marker == '.') {
    marker = 'o';
    s /= 5;
  }
  // Has to follow the rewriting of '.', so that dots too become diamonds where ellipses are
  // lacking.
  if (marker == 'o' && !OutputDrawsEllipses(target)) marker = 'd';
  if (target.out->yUp != 0 && (marker == '^' || marker == 'v')) marker = marker == '^' ? 'v' : '^';
  for (int32_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
    DrawMarker(target, marker, x[i], y[i], s, stroke);
  }
}

void DrawArrowHead(double tipX, double tipY, double prevX, double prevY, const PlotStyle& style,
                   DrawTarget target) {
  const double s = (style.markerSize > 0 ? style.markerSize * 1e-6 : kDefaultArrowHeadSize) *
                   LayoutScale(*target.out);
  const double dx = tipX - prevX;
  const double dy = tipY - prevY;
  const double length = std::hypot(dx, dy);
  // Written as !(length > 0) to catch NaN as well as zero, before the division by length.
  if (!(length > 0) || !std::isfinite(length) || !std::isfinite(tipX) || !std::isfinite(tipY)) {
    return;
  }
  // k scales the segment's vector to length s. From (0, 0) to a tip at (10, 0) with s = 6, k is
  // 0.6 and the rear corners are (-2, 6) and (-2, -6): 12 back and 6 to either side.
  const double k = s / length;
  const double q1x = tipX + k * (-2 * dx - dy);
  const double q1y = tipY + k * (dx - 2 * dy);
  const double q2x = tipX + k * (-2 * dx + dy);
  const double q2y = tipY + k * (-dx - 2 * dy);
  PlotStyle stroke = style;
  stroke.lineStyle = '_';
  // Otherwise an output that draws markers itself could put one on each corner of the head.
  stroke.marker = 0;
  stroke.auxFlags = kDerivedStroke;
  stroke.color = style.markerEdgeColor;
  // The open head is a three-point line from corner to tip to corner, and the fill bit inherited
  // from the style has to go.
  if (style.flags & kStyleNoFaceColor) {
    stroke.flags &= static_cast<uint8_t>(~kStyleFill);
    const double x[3] = {q1x, tipX, q2x};
    const double y[3] = {q1y, tipY, q2y};
    OutputPolyline(target, x, y, 3, stroke);
    return;
  }
  stroke.flags |= kStyleFill;
  stroke.fillColor = style.markerFaceColor;
  const double x[4] = {q1x, tipX, q2x, q1x};
  const double y[4] = {q1y, tipY, q2y, q1y};
  OutputPolyline(target, x, y, 4, stroke);
}

}  // namespace qel
