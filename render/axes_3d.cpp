// The 3-D axis box: edges, back faces, grid lines, ticks and front edges;
// the labels beside the box are placed in render/box_labels.cpp.
#include "render/axes_3d.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "render/box_points.h"
#include "render/tick_labels.h"

namespace qel {

using box3d::AxisFactor;
using box3d::Project;

namespace {

bool Finite2(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

void Segment3D(const SubplotScale& s, const double* a, const double* b, const PlotStyle& style,
               DrawTarget target) {
  double x[2], y[2];
  if (!Project(s, a, &x[0], &y[0]) || !Project(s, b, &x[1], &y[1])) return;
  OutputPolyline(target, x, y, 2, style);
}

}  // namespace

void Get3DBoxEdges(const SubplotScale& s, Box3DEdges* box) {
  for (int i = 0; i < 3; ++i) Get3DBoxLimits(&s, i, &box->lo[i], &box->hi[i]);
  for (int i = 0; i < 3; ++i) {
    const bool viewerAbove = s.viewPoint[i] - s.target[i] > 0;
    box->farEnd[i] = viewerAbove ? box->lo[i] : box->hi[i];
    box->nearEnd[i] = viewerAbove ? box->hi[i] : box->lo[i];
  }
  const double* f = box->farEnd;
  const double* n = box->nearEnd;
  const double points[5][3] = {{n[0], f[1], f[2]}, {f[0], f[1], f[2]}, {f[0], n[1], f[2]},
                               {f[0], f[1], f[2]}, {f[0], f[1], n[2]}};
  for (int k = 0; k < 5; ++k) {
    DataToPixel(&s, &points[k][0], &points[k][1], &points[k][2], 1, &box->px[k], &box->py[k],
                nullptr);
  }
  // A point behind the camera takes its predecessor's place (the first the
  // last's, else the origin), so the outline never carries a NaN.
  for (int k = 0; k < 5; ++k) {
    if (Finite2(box->px[k], box->py[k])) continue;
    const int from = k == 0 ? 4 : k - 1;
    const bool ok = Finite2(box->px[from], box->py[from]);
    box->px[k] = ok ? box->px[from] : 0;
    box->py[k] = ok ? box->py[from] : 0;
  }
  for (int i = 0; i < 3; ++i) {
    // Pixels per unit along axis i: the pixels from n to n + step, over d.
    auto measure = [&](double step, double d) {
      const double a[3] = {n[0], n[1], n[2]};
      double b[3] = {n[0], n[1], n[2]};
      b[i] += step;
      double ax, ay, bx, by;
      return d > 0 && Project(s, a, &ax, &ay) && Project(s, b, &bx, &by)
                 ? std::hypot(bx - ax, by - ay) / d
                 : NAN;
    };
    const double range = box->hi[i] - box->lo[i];
    const double step = range * 1e-6;
    const double whole = (n[i] + range) - n[i];
    // Far from zero a millionth of a narrow range is lost in the point's
    // own magnitude (1e9 + 1e-8 is 1e9): the whole range measures then.
    const bool stepHolds = std::fabs(((n[i] + step) - n[i]) - step) <= step * 1e-3;
    box->pixelsPerUnit[i] = stepHolds ? measure(step, step) : measure(range, whole);
    // Beside an axis whose range is a few units in the last place of its
    // values (x from 1.000000001 to 1.00000000101), the projection's sums
    // lose a millionth of the other axes' ranges whole: their steps, tick
    // marks and numbers went. The whole range measures then.
    if (stepHolds && !(box->pixelsPerUnit[i] > 0)) box->pixelsPerUnit[i] = measure(range, whole);
  }
}

void Draw3DAxisBox(SubplotScale* s, const PlotStyle& tickStyle, const PlotStyle& backStyle,
                   const PlotStyle& boxStyle, DrawTarget target) {
  Box3DEdges box;
  Get3DBoxEdges(*s, &box);
  const double* f = box.farEnd;
  const double* n = box.nearEnd;
  // The three back faces, each at the far end of one axis.
  if (boxStyle.flags & kStyleFill) {
    for (int k = 0; k < 3; ++k) {
      const int i = (k + 1) % 3;
      const int j = (k + 2) % 3;
      double x[5], y[5];
      bool ok = true;
      const double ci[4] = {box.lo[i], box.hi[i], box.hi[i], box.lo[i]};
      const double cj[4] = {box.lo[j], box.lo[j], box.hi[j], box.hi[j]};
      for (int c = 0; c < 4 && ok; ++c) {
        double p[3];
        p[k] = f[k];
        p[i] = ci[c];
        p[j] = cj[c];
        ok = Project(*s, p, &x[c], &y[c]);
      }
      if (!ok) continue;
      x[4] = x[0];
      y[4] = y[0];
      OutputPolyline(target, x, y, 5, boxStyle);
    }
  }
  OutputPolyline(target, box.px, box.py, 5, backStyle);
  const uint32_t tickBits[3] = {kPlotXTicks, kPlotYTicks, kPlotZTicks};
  const uint32_t gridBits[3] = {kPlotXGrid, kPlotYGrid, kPlotZGrid};
  for (int i = 0; i < 3; ++i) {
    const bool ticks = (s->plotFlags & tickBits[i]) != 0;
    const bool grid = (s->plotFlags & gridBits[i]) != 0;
    const double ppu = box.pixelsPerUnit[i];
    if ((!ticks && !grid) || !(ppu > 0)) continue;
    const double fi = AxisFactor(*s, i);
    LinearTicks t;
    if (!LinearTickStep(box.lo[i] * fi, box.hi[i] * fi, box.hi[i] * fi,
                        TickSpacing(*s, target) / ppu * fi, 6 * s->charWidth / ppu * fi, false,
                        &t)) {
      continue;
    }
    const int j = (i + 1) % 3;
    const int k = (i + 2) % 3;
    const double lo = box.lo[i] * fi;
    const double hi = box.hi[i] * fi;
    if (grid) {
      ForEachLinearTick(t.majorStart, t.majorStep, lo, hi, [&](double v) {
        // Across the back face at the far end of k, then of j.
        double a[3], b[3];
        a[i] = b[i] = v / fi;
        a[k] = b[k] = f[k];
        a[j] = box.lo[j];
        b[j] = box.hi[j];
        Segment3D(*s, a, b, backStyle, target);
        a[j] = b[j] = f[j];
        a[k] = box.lo[k];
        b[k] = box.hi[k];
        Segment3D(*s, a, b, backStyle, target);
      });
    }
    if (ticks) {
      auto tick = [&](double v, double length) {
        for (int other : {j, k}) {
          const double ppuOther = box.pixelsPerUnit[other];
          if (!(ppuOther > 0)) continue;
          double a[3], b[3];
          a[i] = b[i] = v / fi;
          a[j] = b[j] = f[j];
          a[k] = b[k] = f[k];
          const double towardsNear = n[other] >= f[other] ? 1 : -1;
          b[other] += towardsNear * length / ppuOther;
          Segment3D(*s, a, b, tickStyle, target);
        }
      };
      ForEachLinearTick(t.minorStart, t.minorStep, lo, hi,
                        [&](double v) { tick(v, ShortTickLength(*s, target)); });
      ForEachLinearTick(t.majorStart, t.majorStep, lo, hi,
                        [&](double v) { tick(v, TickLength(*s, target)); });
    }
  }
}

void Draw3DAxisLabels(SubplotScale* s, const PlotStyle& frontStyle, const PlotStyle& labelStyle,
                      DrawTarget target) {
  Draw3DFrontEdges(s, frontStyle, target);
  Draw3DTickLabels(s, labelStyle, target);
}

void Draw3DFrontEdges(SubplotScale* s, const PlotStyle& frontStyle, DrawTarget target) {
  Box3DEdges box;
  Get3DBoxEdges(*s, &box);
  const double* f = box.farEnd;
  const double* n = box.nearEnd;
  // The front edges: the three edges through the near corner.
  for (int i = 0; i < 3; ++i) {
    double a[3] = {n[0], n[1], n[2]};
    double b[3] = {n[0], n[1], n[2]};
    b[i] = f[i];
    Segment3D(*s, a, b, frontStyle, target);
  }
}

}  // namespace qel
