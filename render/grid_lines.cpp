// Grid lines, the axes of polar subplots and the line and circle aids that
// the control-design grids share: drawn before a subplot's elements.
#include "render/axes.h"

#include <cmath>

#include "render/axis_label_row.h"
#include "render/axis_ticks.h"
#include "render/tick_labels.h"

namespace qel {

namespace {

using namespace axis_row;

void Segment(DrawTarget target, double x0, double y0, double x1, double y1,
             const PlotStyle& style) {
  const double x[2] = {x0, x1};
  const double y[2] = {y0, y1};
  OutputPolyline(target, x, y, 2, style);
}

}  // namespace

// The grid is laid out on the main y axis. The caller's axis choice is saved first and put back at
// both exits, so a new early return here must restore it too.
void DrawGridLines(SubplotScale* s, const PlotStyle& style, DrawTarget target) {
  const uint8_t selected = s->altScaleSelected;
  SelectSubplotYAxis(s, false);
  const Edges e = FrameEdges(*s);
  const double ch = std::fabs(s->charHeight);
  if (s->polar) {
    if (s->plotFlags & kPlotXGrid) {
      // Twelve full lines through the origin, 15 degrees apart, make 24 rays. A line at angle t is
      // written -sin(t) x + cos(t) y = 0, so k = 6 gives the vertical x = 0.
      for (int k = 0; k < 12; ++k) {
        const double angle = k * M_PI / 12;
        DrawLineThroughFrame(*s, -std::sin(angle), std::cos(angle), 0, style, target);
      }
    }
    if ((s->plotFlags & kPlotYGrid) && OutputDrawsEllipses(target)) {
      double xmin, xmax, ymin, ymax;
      VisibleMapRange(*s, kMapX, &xmin, &xmax);
      VisibleMapRange(*s, kMapY, &ymin, &ymax);
      const double f = s->scaleFactor[1] == 0 ? 1 : s->scaleFactor[1];
      // Distance from the origin to the farthest corner the visible range can have, so that
      // circles reach into the corners: x from -3 to 1 and y from -4 to 2 give sqrt(9 + 16) = 5.
      const double R = std::sqrt(std::fmax(xmin * xmin, xmax * xmax) +
                                 std::fmax(ymin * ymin, ymax * ymax));
      const double scale = std::fabs(s->axisScale[kMapX]);
      LinearTicks t;
      // The step is chosen in displayed units, which are data times f: pixels over scale give data
      // units, and times f displayed ones. The test of the scale comes first because it is the
      // divisor.
      if (scale > 0 && LinearTickStep(0, R * f, R * f, TickSpacing(*s, target) / scale * f,
                                      TickSpacing(*s, target) / scale * f, false, &t)) {
        // Counting starts at 1 because radius 0 is no circle. With a minor step of 0.5 and R * f =
        // 2 the radii are 0.5, 1 and 1.5, each divided by f to return to data units.
        for (int32_t k = 1; k < kMaxTicks && k * t.minorStep < R * f; ++k) {
          DrawDataCircle(*s, 0, 0, k * t.minorStep / f, style, target);
        }
      }
    }
    s->altScaleSelected = selected;
    return;
  }
  if (s->plotFlags & kPlotXGrid) {
    const AxisTicks a = ChooseTicks(*s, kMapX, (s->scaleFlags & kScaleLogX) != 0, false,
                                    s->scaleFactor[0], TickSpacing(*s, target),
                                    6 * s->charWidth, false);
    // Ticks come in the units ChooseTicks works in, so each goes through TickToData before it is
    // mapped to a pixel.
    ForEachMinor(a, [&](double t) {
      const double px = MapToPixel(*s, kMapX, TickToData(a, t));
      Segment(target, px, e.bottom, px, e.top, style);
    });
  }
  if (s->plotFlags & kPlotYGrid) {
    const YAxis y = MainYAxis(*s);
    const AxisTicks a = ChooseTicks(*s, kMapY, y.log, y.db, s->scaleFactor[1],
                                    TickSpacing(*s, target), 2 * ch, false);
    ForEachMinor(a, [&](double t) {
      const double py = MapToPixel(*s, kMapY, TickToData(a, t));
      Segment(target, e.left, py, e.right, py, style);
    });
  }
  s->altScaleSelected = selected;
}

// Draws the two axes through the origin and one circle at the outermost label step. It works on
// the y axis selected at the call and, unlike DrawGridLines, selects none itself.
void DrawPolarAxes(SubplotScale* s, const PlotStyle& style, DrawTarget target) {
  if (!s->polar) return;
  if (s->plotFlags & kPlotXTicks) {
    DrawHorizontalDataLine(*s, 0, style, target);
    DrawVerticalDataLine(*s, 0, style, target);
  }
  // The circle is left out when the y grid is on, as DrawGridLines then draws circles of its own.
  if ((s->plotFlags & kPlotYTicks) && !(s->plotFlags & kPlotYGrid) && OutputDrawsEllipses(target)) {
    double xmin, xmax, ymin, ymax;
    VisibleMapRange(*s, kMapX, &xmin, &xmax);
    VisibleMapRange(*s, kMapY, &ymin, &ymax);
    const double R = std::fmax(std::fabs(xmax), std::fabs(ymax));
    const double f = s->scaleFactor[1] == 0 ? 1 : s->scaleFactor[1];
    const double sx = std::fabs(s->axisScale[kMapX]);
    const double sy = std::fabs(s->axisScale[kMapY]);
    // Written as negated comparisons so that a NaN scale is turned away along with zero; both
    // scales are divisors below.
    if (!(sx > 0) || !(sy > 0)) return;
    // Room for labels is taken along the axis with the larger upper limit: two character heights
    // on y, or six character widths on x, converted from pixels to displayed units.
    const double spacing =
        xmax <= ymax ? 2 * std::fabs(s->charHeight) / sy * f : 6 * s->charWidth / sx * f;
    LinearTicks t;
    if (!LinearTickStep(0, R * f, R * f, TickSpacing(*s, target) / sx * f, spacing, true, &t)) {
      return;
    }
    // The largest whole multiple of the label step within R: R * f = 2.7 with a step of 0.5 gives
    // floor(5.4) * 0.5 = 2.5. When the step exceeds R the result is 0 and nothing is drawn.
    const double radius = std::floor(R * f / t.labelStep) * t.labelStep;
    if (radius > 0) DrawDataCircle(*s, 0, 0, radius / f, style, target);
  }
}

void DrawUnitCircle(const SubplotScale& s, const PlotStyle& style, DrawTarget target) {
  // On a logarithmic axis the centre 0 has no place and a circle would not map to an ellipse.
  if (s.scaleFlags & (kScaleLogX | kScaleLogY)) return;
  DrawDataCircle(s, 0, 0, 1, style, target);
}

// The centre is mapped as a point and the radius as a separate length on each axis, so unequal
// scales give an ellipse. The lengths can come out negative where an axis runs against the pixels,
// hence the absolute values.
void DrawDataCircle(const SubplotScale& s, double cx, double cy, double r, const PlotStyle& style,
                    DrawTarget target) {
  if (!OutputDrawsEllipses(target)) return;
  double px = 0, py = 0, rx = 0, ry = 0;
  DataToPixel(&s, &cx, &cy, nullptr, 1, &px, &py, nullptr);
  DataDeltaToPixel(&s, &r, &r, 1, &rx, &ry);
  if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(rx) || !std::isfinite(ry)) return;
  (void)OutputEllipse(target, px, py, std::fabs(rx), std::fabs(ry), style);
}

// Just y is mapped; the ends are the frame's left and right edges. A y outside the frame is not
// rejected here.
void DrawHorizontalDataLine(const SubplotScale& s, double y, const PlotStyle& style,
                            DrawTarget target) {
  double py = 0;
  DataToPixel(&s, nullptr, &y, nullptr, 1, nullptr, &py, nullptr);
  if (!std::isfinite(py)) return;
  Segment(target, s.frame[0], py, s.frame[1], py, style);
}

void DrawVerticalDataLine(const SubplotScale& s, double x, const PlotStyle& style,
                          DrawTarget target) {
  double px = 0;
  DataToPixel(&s, &x, nullptr, nullptr, 1, &px, nullptr, nullptr);
  if (!std::isfinite(px)) return;
  Segment(target, px, s.frame[3], px, s.frame[2], style);
}

// Draws a x + b y = c across the visible range. It solves for the variable with the larger
// coefficient, which keeps the divisor away from 0: a = 1, b = 0, c = 3 gives x = 3 at both y
// limits. Logarithmic and decibel axes are refused, since the line would be curved there.
void DrawLineThroughFrame(const SubplotScale& s, double a, double b, double c,
                          const PlotStyle& style, DrawTarget target) {
  if (s.scaleFlags & (kScaleLogX | kScaleLogY | kScaleDbX | kScaleDbY)) return;
  double x[2], y[2];
  if (std::fabs(b) <= std::fabs(a)) {
    // Here |b| is no larger than |a|, so a = 0 means that both are 0 and there is no line.
    if (a == 0) return;
    VisibleMapRange(s, ActiveYMap(&s), &y[0], &y[1]);
    for (int i = 0; i < 2; ++i) x[i] = (c - b * y[i]) / a;
  } else {
    VisibleMapRange(s, kMapX, &x[0], &x[1]);
    for (int i = 0; i < 2; ++i) y[i] = (c - a * x[i]) / b;
  }
  double px[2], py[2];
  DataToPixel(&s, x, y, nullptr, 2, px, py, nullptr);
  for (int i = 0; i < 2; ++i) {
    if (!std::isfinite(px[i]) || !std::isfinite(py[i])) return;
  }
  OutputPolyline(target, px, py, 2, style);
}

}  // namespace qel
