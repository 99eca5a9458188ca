// The depth sort's geometry that runs seldom: planes, the clipping of a
// segment and the cuts by a plane.
#include "render/depth_sort_geometry.h"

#include <cmath>

namespace qel {

namespace {

// Finds where a segment or triangle passes through another triangle's plane and splits it there.
// Each cut takes PlaneOf the cutting triangle, evaluates Side at the vertices and interpolates x,
// y and depth where the sign changes. Unless forced, it must also matter on screen, which for a
// triangle is measured through ClipSegmentToTriangle. Pieces start as copies of the primitive cut,
// so they carry its old bounds until ComputeBounds runs.
void SetVertex(DepthSortPrimitive* p, int k, float x, float y, float d) {
  p->x[k] = x;
  p->y[k] = y;
  p->depth[k] = d;
}

}  // namespace

bool ClipSegmentToTriangle(const DepthSortPrimitive& t, float* x0, float* y0, float* x1,
                           float* y1) {
  // The sign makes the inside positive for either winding of t.
  const float orient = TwiceArea(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2]) < 0 ? -1.0f : 1.0f;
  float u0 = 0, u1 = 1;
  const float dx = *x1 - *x0, dy = *y1 - *y0;
  for (int k = 0; k < 3; ++k) {
    const int j = (k + 1) % 3;
    // Inside: orient * cross(edge, point - start) >= 0.
    const float ex = t.x[j] - t.x[k], ey = t.y[j] - t.y[k];
    const float f0 = orient * (ex * (*y0 - t.y[k]) - ey * (*x0 - t.x[k]));
    const float fd = orient * (ex * dy - ey * dx);
    // Parallel to this edge, the segment lies wholly on one side: outside rejects it, otherwise
    // the edge sets no limit.
    if (fd == 0) {
      if (f0 < 0) return false;
      continue;
    }
    // The side value f0 + u * fd is zero here. Rising, the segment enters: f0 = -2 and fd = 8
    // raise u0 to 0.25. Falling, it leaves and u1 drops.
    const float u = -f0 / fd;
    if (fd > 0) u0 = std::fmax(u0, u);
    else u1 = std::fmin(u1, u);
    if (u0 > u1) return false;
  }
  // Both ends are measured from the old start, which is overwritten first. A false return above
  // leaves the ends untouched.
  const float sx = *x0, sy = *y0;
  *x0 = sx + u0 * dx;
  *y0 = sy + u0 * dy;
  *x1 = sx + u1 * dx;
  *y1 = sy + u1 * dy;
  return true;
}

Plane PlaneOf(const DepthSortPrimitive& p) {
  const float* x = p.x;
  const float* y = p.y;
  const float* d = p.depth;
  Plane q;
  q.a = (y[1] - y[0]) * (d[2] - d[0]) - (y[2] - y[0]) * (d[1] - d[0]);
  q.b = (d[1] - d[0]) * (x[2] - x[0]) - (d[2] - d[0]) * (x[1] - x[0]);
  q.c = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  // c is twice the signed screen area, so its sign follows the winding; negating all three keeps
  // the same plane.
  if (q.c < 0) {
    q.a = -q.a;
    q.b = -q.b;
    q.c = -q.c;
  }
  // Computed after the flip, so that Side is 0 at vertex 0, up to rounding.
  q.e = -(q.a * x[0] + q.b * y[0] + q.c * d[0]);
  q.t = kPlaneTolerance * (std::fabs(q.a) + std::fabs(q.b) + std::fabs(q.c) + std::fabs(q.e));
  return q;
}

CutPieces CutSegmentByPlane(const DepthSortPrimitive& s, const DepthSortPrimitive& t, bool forced) {
  CutPieces out;
  const Plane plane = PlaneOf(t);
  const float s0 = plane.Side(s.x[0], s.y[0], s.depth[0]);
  const float s1 = plane.Side(s.x[1], s.y[1], s.depth[1]);
  // Parallel to the plane or in it; the division below would be by zero.
  if (s0 == s1) return out;
  // Sides 3 and -1 cut at 0.75; 3 and 1, both on one side, give 1.5, which the next test rejects.
  const float u = s0 / (s0 - s1);
  if (!StrictlyInside(u)) return out;
  const float cx = s.x[0] + u * (s.x[1] - s.x[0]);
  const float cy = s.y[0] + u * (s.y[1] - s.y[0]);
  const float cd = s.depth[0] + u * (s.depth[1] - s.depth[0]);
  if (!forced && !PointInTriangle2D(t, cx, cy)) return out;
  DepthSortPrimitive& head = out.piece[0];
  DepthSortPrimitive& rest = out.piece[1];
  head = s;
  rest = s;
  SetVertex(&rest, 0, cx, cy, cd);
  rest.flags[0] = kSegmentCutEnd;
  SetVertex(&head, 1, cx, cy, cd);
  head.flags[1] = kSegmentCutEnd;
  out.count = 2;
  return out;
}

CutPieces CutTriangleByPlane(const DepthSortPrimitive& a, const DepthSortPrimitive& t, bool forced,
                             bool smaller) {
  CutPieces out;
  const Plane plane = PlaneOf(t);
  float s[3];
  int cls[3];
  for (int i = 0; i < 3; ++i) {
    s[i] = plane.Side(a.x[i], a.y[i], a.depth[i]);
    cls[i] = s[i] > plane.t ? 1 : (s[i] < -plane.t ? -1 : 0);
  }
  int onPlane = -1;
  for (int i = 0; i < 3; ++i) {
    // A vertex on the plane counts only when the other two lie on opposite sides; otherwise the
    // plane merely touches a.
    if (cls[i] == 0 && cls[(i + 1) % 3] * cls[(i + 2) % 3] == -1) onPlane = i;
  }
  int apex = -1;
  if (onPlane < 0) {
    for (int i = 0; i < 3; ++i) {
      // The apex is alone on its side: sides 2, -1, -3 make it vertex 0.
      if (cls[i] != 0 && cls[(i + 1) % 3] == -cls[i] && cls[(i + 2) % 3] == -cls[i]) apex = i;
    }
    if (apex < 0) return out;
  } else {
    // This choice makes a2 the vertex on the plane, so only edge apex -> a1 needs cutting.
    apex = (onPlane + 1) % 3;
  }
  const int a1 = (apex + 1) % 3, a2 = (apex + 2) % 3;
  auto cut = [&](int i, int j, float* x, float* y, float* d) {
    // The classes of i and j are opposite, so the divisor is not zero.
    const float u = s[i] / (s[i] - s[j]);
    *x = a.x[i] + u * (a.x[j] - a.x[i]);
    *y = a.y[i] + u * (a.y[j] - a.y[i]);
    *d = a.depth[i] + u * (a.depth[j] - a.depth[i]);
  };
  float p1x, p1y, p1d, p2x, p2y, p2d;
  cut(apex, a1, &p1x, &p1y, &p1d);
  if (onPlane >= 0) {
    p2x = a.x[onPlane];
    p2y = a.y[onPlane];
    p2d = a.depth[onPlane];
  } else {
    cut(apex, a2, &p2x, &p2y, &p2d);
  }
  if (!forced) {
    float x0 = p1x, y0 = p1y, x1 = p2x, y1 = p2y;
    if (!ClipSegmentToTriangle(t, &x0, &y0, &x1, &y1)) return out;
    const float l2 = (x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0);
    const float area = smaller ? std::fmin(TriangleArea(t), TriangleArea(a)) : TriangleArea(t);
    if (l2 < kOverlapFraction * area) return out;
  }
  // The apex's piece replaces a: from the apex to the cut.
  DepthSortPrimitive& head = out.piece[0];
  head = a;
  SetVertex(&head, 0, a.x[apex], a.y[apex], a.depth[apex]);
  SetVertex(&head, 1, p1x, p1y, p1d);
  SetVertex(&head, 2, p2x, p2y, p2d);
  // flags[k] belongs to the edge from vertex k to the next, so each part of an old edge inherits
  // that edge's flag.
  head.flags[0] = a.flags[apex];
  head.flags[1] = kEdgeHidden;
  head.flags[2] = a.flags[a2];
  if (onPlane >= 0) {
    // Edge apex -> a1 is crossed; the cut runs from P1 to the vertex on
    // the plane (a2).
    DepthSortPrimitive& rest = out.piece[1];
    rest = a;
    SetVertex(&rest, 0, p1x, p1y, p1d);
    SetVertex(&rest, 1, a.x[a1], a.y[a1], a.depth[a1]);
    SetVertex(&rest, 2, p2x, p2y, p2d);
    rest.flags[0] = a.flags[apex];
    rest.flags[1] = a.flags[a1];
    rest.flags[2] = kEdgeHidden;
    out.count = 2;
    return out;
  }
  // The four-sided remainder is split along the diagonal P1 -> a2, hidden in both halves. All
  // pieces keep a's winding, so the copied kind still holds.
  DepthSortPrimitive& first = out.piece[1];
  first = a;
  SetVertex(&first, 0, a.x[a1], a.y[a1], a.depth[a1]);
  SetVertex(&first, 1, a.x[a2], a.y[a2], a.depth[a2]);
  SetVertex(&first, 2, p1x, p1y, p1d);
  first.flags[0] = a.flags[a1];
  first.flags[1] = kEdgeHidden;
  first.flags[2] = a.flags[apex];
  DepthSortPrimitive& second = out.piece[2];
  second = a;
  SetVertex(&second, 0, p2x, p2y, p2d);
  SetVertex(&second, 1, p1x, p1y, p1d);
  SetVertex(&second, 2, a.x[a2], a.y[a2], a.depth[a2]);
  second.flags[0] = kEdgeHidden;
  second.flags[1] = kEdgeHidden;
  second.flags[2] = a.flags[a2];
  out.count = 3;
  return out;
}

}  // namespace qel
