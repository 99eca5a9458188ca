// The depth sort's geometry in 32-bit floats: a primitive's vertex order
// and screen box, the plane of a triangle, the 2-D overlap of two
// primitives and the cuts of a segment or a triangle by a plane. What
// every add or pair test runs is defined here, in line.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>

#include "render/depth_sort.h"

namespace qel {

// Cut parameters must lie strictly inside (kSplitLow, kSplitHigh): a cut
// nearer an end than that makes a sliver that helps nothing.
inline constexpr float kSplitLow = 1e-4f;
inline constexpr float kSplitHigh = 0.9999f;
// A vertex within this share of a plane's coefficients lies on the plane.
inline constexpr float kPlaneTolerance = 1e-4f;
// An overlap counts where its area, or its length squared for a segment,
// is at least this share of the areas involved.
inline constexpr float kOverlapFraction = 0.001f;

inline bool IsTriangle(const DepthSortPrimitive& p) {
  return p.kind == kDepthFrontTriangle || p.kind == kDepthBackTriangle;
}

// Once the vertices are ordered (OrderVertices) vertex 0 is the nearest.
inline float Nearest(const DepthSortPrimitive& p) { return p.depth[0]; }
inline float Farthest(const DepthSortPrimitive& p) { return p.depth[p.vertexCount - 1]; }
// The depth of its centre: the mean of its corners' depths.
inline float CentreDepth(const DepthSortPrimitive& p) {
  float sum = 0;
  for (int i = 0; i < p.vertexCount; ++i) sum += p.depth[i];
  return p.vertexCount > 0 ? sum / static_cast<float>(p.vertexCount) : 0;
}

// Screen boxes overlap with an area (touching edges do not count).
inline bool BoxesMeet(const float p[4], const float q[4]) {
  return p[0] < q[1] && q[0] < p[1] && p[2] < q[3] && q[2] < p[3];
}
inline bool BoxesMeet(const DepthSortPrimitive& p, const DepthSortPrimitive& q) {
  return BoxesMeet(p.bounds, q.bounds);
}

// The box from the vertices (plain comparisons: the coordinates of a kept
// primitive are numbers).
inline void ComputeBounds(DepthSortPrimitive* p) {
  if (p->vertexCount == 3) {
    // A triangle, every face of a surface: the same comparisons written out.
    auto low = [](float a, float b) { return b < a ? b : a; };
    auto high = [](float a, float b) { return b > a ? b : a; };
    p->bounds[0] = low(low(p->x[0], p->x[1]), p->x[2]);
    p->bounds[1] = high(high(p->x[0], p->x[1]), p->x[2]);
    p->bounds[2] = low(low(p->y[0], p->y[1]), p->y[2]);
    p->bounds[3] = high(high(p->y[0], p->y[1]), p->y[2]);
    return;
  }
  float x0 = p->x[0], x1 = p->x[0], y0 = p->y[0], y1 = p->y[0];
  for (int i = 1; i < p->vertexCount; ++i) {
    x0 = p->x[i] < x0 ? p->x[i] : x0;
    x1 = p->x[i] > x1 ? p->x[i] : x1;
    y0 = p->y[i] < y0 ? p->y[i] : y0;
    y1 = p->y[i] > y1 ? p->y[i] : y1;
  }
  p->bounds[0] = x0;
  p->bounds[1] = x1;
  p->bounds[2] = y0;
  p->bounds[3] = y1;
}

// Exchanges two vertices with their edge flags or end marks.
inline void SwapVertices(DepthSortPrimitive* p, int i, int j) {
  std::swap(p->x[i], p->x[j]);
  std::swap(p->y[i], p->y[j]);
  std::swap(p->depth[i], p->depth[j]);
  if (p->vertexCount == 2) {
    std::swap(p->flags[i], p->flags[j]);
  } else {
    // Edges i-j keeps its flag; the other two exchange theirs.
    const int other = 3 - i - j;
    const int e1 = (other + 2) % 3;  // edge into `other`
    const int e2 = other;            // edge out of `other`
    std::swap(p->flags[e1], p->flags[e2]);
  }
}

// Vertices by decreasing depth, their edge flags or end marks with them.
inline void OrderVertices(DepthSortPrimitive* p) {
  if (p->vertexCount >= 2 && p->depth[1] > p->depth[0]) SwapVertices(p, 0, 1);
  if (p->vertexCount == 3) {
    if (p->depth[2] > p->depth[1]) SwapVertices(p, 1, 2);
    if (p->depth[1] > p->depth[0]) SwapVertices(p, 0, 1);
  }
}

// The corners, kind (the way it faces) and edge flags of a triangle as an
// add takes it into p (its other fields left as they are); false when
// the face is not drawn that way.
inline bool MakeDepthSortTriangle(const DepthSortBuffer* b, const double x[3], const double y[3],
                                  const double depth[3], int32_t edgeBits, bool drawFront,
                                  bool drawBack, DepthSortPrimitive* p) {
  // Written out corner by corner: every face of a surface comes here.
  p->vertexCount = 3;
  p->x[0] = static_cast<float>(x[0]);
  p->x[1] = static_cast<float>(x[1]);
  p->x[2] = static_cast<float>(x[2]);
  p->y[0] = static_cast<float>(y[0]);
  p->y[1] = static_cast<float>(y[1]);
  p->y[2] = static_cast<float>(y[2]);
  p->depth[0] = static_cast<float>(depth[0]);
  p->depth[1] = static_cast<float>(depth[1]);
  p->depth[2] = static_cast<float>(depth[2]);
  p->flags[0] = (edgeBits & 1) != 0 ? kEdgeDrawn : kEdgeHidden;
  p->flags[1] = (edgeBits & 2) != 0 ? kEdgeDrawn : kEdgeHidden;
  p->flags[2] = (edgeBits & 4) != 0 ? kEdgeDrawn : kEdgeHidden;
  const float w = (p->x[2] - p->x[0]) * (p->y[1] - p->y[0]) - (p->x[1] - p->x[0]) * (p->y[2] - p->y[0]);
  const bool front = b->yDown ? w > 0 : w <= 0;
  if (front ? !drawFront : !drawBack) return false;
  p->kind = static_cast<int8_t>(front ? kDepthFrontTriangle : kDepthBackTriangle);
  return true;
}

// Whether an add keeps the primitive: its coordinates are numbers and,
// with a clip box, not all its vertices lie beyond one side.
[[gnu::always_inline]] inline bool KeptByAdd(const DepthSortBuffer* b, const DepthSortPrimitive& p) {
  const int n = p.vertexCount;
  if (n == 3) {
    // A triangle, every face of a surface: the same tests written out.
    const float sum = (p.x[0] + p.y[0] + p.depth[0]) + (p.x[1] + p.y[1] + p.depth[1]) +
                      (p.x[2] + p.y[2] + p.depth[2]);
    if (std::isnan(sum)) {
      for (int i = 0; i < 3; ++i) {
        if (std::isnan(p.x[i]) || std::isnan(p.y[i]) || std::isnan(p.depth[i])) return false;
      }
    }
    if (!b->clipOn) return true;
    const float* c = b->clip;
    return !((p.x[0] < c[0] && p.x[1] < c[0] && p.x[2] < c[0]) ||
             (p.x[0] > c[1] && p.x[1] > c[1] && p.x[2] > c[1]) ||
             (p.y[0] < c[2] && p.y[1] < c[2] && p.y[2] < c[2]) ||
             (p.y[0] > c[3] && p.y[1] > c[3] && p.y[2] > c[3]));
  }
  // The sum is NaN where a coordinate is (or infinities of both signs
  // meet): one test for the common case.
  float sum = 0;
  for (int i = 0; i < n; ++i) sum += p.x[i] + p.y[i] + p.depth[i];
  for (int i = 0; i < n && std::isnan(sum); ++i) {
    if (std::isnan(p.x[i]) || std::isnan(p.y[i]) || std::isnan(p.depth[i])) return false;
  }
  if (b->clipOn) {
    int left = 0, right = 0, below = 0, above = 0;
    for (int i = 0; i < n; ++i) {
      left += p.x[i] < b->clip[0];
      right += p.x[i] > b->clip[1];
      below += p.y[i] < b->clip[2];
      above += p.y[i] > b->clip[3];
    }
    if (left == n || right == n || below == n || above == n) return false;
  }
  return true;
}

// Vertices by decreasing depth, then a fresh box.
inline void PrepareVertices(DepthSortPrimitive* p) {
  OrderVertices(p);
  ComputeBounds(p);
}

// The plane of a triangle with c >= 0, so that Side > 0 on the viewer's
// side; t is the tolerance of Side near 0.
struct Plane {
  float a, b, c, e, t;
  float Side(float x, float y, float d) const { return a * x + b * y + c * d + e; }
};
Plane PlaneOf(const DepthSortPrimitive& p);

// The first plane's depth at (x, y) is at least the second's.
inline bool PlaneDepthInFront(const Plane& p, const Plane& q, float x, float y) {
  if (p.c == 0 || q.c == 0) return false;
  const float dp = -(p.a * x + p.b * y + p.e) / p.c;
  const float dq = -(q.a * x + q.b * y + q.e) / q.c;
  return dp >= dq;
}

// Twice the signed area of the triangle (x0, y0), (x1, y1), (x2, y2).
inline float TwiceArea(float x0, float y0, float x1, float y1, float x2, float y2) {
  return (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
}

inline float TriangleArea(const DepthSortPrimitive& p) {
  return std::fabs(TwiceArea(p.x[0], p.y[0], p.x[1], p.y[1], p.x[2], p.y[2])) / 2;
}

// The point lies inside the triangle on screen, clear of its edges.
inline bool PointInTriangle2D(const DepthSortPrimitive& t, float px, float py) {
  const float area = TwiceArea(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2]);
  if (!(std::fabs(area) >= 1e-4f)) return false;
  const float w0 = TwiceArea(px, py, t.x[1], t.y[1], t.x[2], t.y[2]) / area;
  const float w1 = TwiceArea(t.x[0], t.y[0], px, py, t.x[2], t.y[2]) / area;
  const float w2 = TwiceArea(t.x[0], t.y[0], t.x[1], t.y[1], px, py) / area;
  const float tolerance = 1e-4f;
  return w0 > tolerance && w1 > tolerance && w2 > tolerance;
}

// Crossing parameters of segments a0-a1 and b0-b1; false when parallel.
inline bool SegmentCrossing(float ax0, float ay0, float ax1, float ay1, float bx0, float by0,
                            float bx1, float by1, float* u, float* v) {
  const float dax = ax1 - ax0, day = ay1 - ay0;
  const float dbx = bx1 - bx0, dby = by1 - by0;
  const float den = dax * dby - day * dbx;
  if (den == 0 || !std::isfinite(den)) return false;
  const float wx = bx0 - ax0, wy = by0 - ay0;
  *u = (wx * dby - wy * dbx) / den;
  *v = (wx * day - wy * dax) / den;
  return true;
}

// A cut parameter far enough from both ends.
inline bool StrictlyInside(float u) { return u > kSplitLow && u < kSplitHigh; }

// Clips the segment (x0, y0)-(x1, y1) to the triangle; false when nothing
// is inside, else the inside part in place.
bool ClipSegmentToTriangle(const DepthSortPrimitive& t, float* x0, float* y0, float* x1,
                           float* y1);

// Sutherland-Hodgman: the polygon (at most 9 vertices) clipped by the
// triangle's half-planes; returns the new count.
[[gnu::always_inline]] inline int ClipPolygonToTriangle(const DepthSortPrimitive& t, float* px, float* py, int n) {
  const float orient = TwiceArea(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2]) < 0 ? -1.0f : 1.0f;
  float qx[12], qy[12];
  for (int k = 0; k < 3 && n > 0; ++k) {
    const int j = (k + 1) % 3;
    const float ex = t.x[j] - t.x[k], ey = t.y[j] - t.y[k];
    // Each vertex's side once: the end of one side is the start of the next.
    float f[9];
    for (int i = 0; i < n; ++i) f[i] = orient * (ex * (py[i] - t.y[k]) - ey * (px[i] - t.x[k]));
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const int i2 = i + 1 < n ? i + 1 : 0;
      const float f1 = f[i];
      const float f2 = f[i2];
      if (f1 >= 0 && m < 12) {
        qx[m] = px[i];
        qy[m++] = py[i];
      }
      if ((f1 >= 0) != (f2 >= 0) && m < 12) {
        const float u = f1 / (f1 - f2);
        qx[m] = px[i] + u * (px[i2] - px[i]);
        qy[m++] = py[i] + u * (py[i2] - py[i]);
      }
    }
    n = m > 9 ? 9 : m;
    for (int i = 0; i < n; ++i) {
      px[i] = qx[i];
      py[i] = qy[i];
    }
  }
  return n;
}

// The two segments cross strictly inside both; u and v are the crossing's
// parameters along a and b.
inline bool SegmentsCross(const DepthSortPrimitive& a, const DepthSortPrimitive& b, float* u,
                          float* v) {
  return SegmentCrossing(a.x[0], a.y[0], a.x[1], a.y[1], b.x[0], b.y[0], b.x[1], b.y[1], u, v) &&
         StrictlyInside(*u) && StrictlyInside(*v);
}

// The projections overlap significantly (see kOverlapFraction); (cx, cy)
// is a point of the overlap. In line in the pair test, its one caller.
[[gnu::always_inline]] inline bool Overlap2D(const DepthSortPrimitive& a,
                                             const DepthSortPrimitive& b, float* cx, float* cy) {
  const bool aTri = IsTriangle(a), bTri = IsTriangle(b);
  if (a.kind == kDepthPoint || b.kind == kDepthPoint) {
    const DepthSortPrimitive& point = a.kind == kDepthPoint ? a : b;
    const DepthSortPrimitive& other = a.kind == kDepthPoint ? b : a;
    if (!IsTriangle(other) || !PointInTriangle2D(other, point.x[0], point.y[0])) return false;
    *cx = point.x[0];
    *cy = point.y[0];
    return true;
  }
  if (!aTri && !bTri) {
    float u, v;
    if (!SegmentsCross(a, b, &u, &v)) return false;
    *cx = a.x[0] + u * (a.x[1] - a.x[0]);
    *cy = a.y[0] + u * (a.y[1] - a.y[0]);
    return true;
  }
  if (!aTri || !bTri) {
    const DepthSortPrimitive& s = aTri ? b : a;
    const DepthSortPrimitive& t = aTri ? a : b;
    float x0 = s.x[0], y0 = s.y[0], x1 = s.x[1], y1 = s.y[1];
    if (!ClipSegmentToTriangle(t, &x0, &y0, &x1, &y1)) return false;
    const float l2 = (x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0);
    if (!(l2 > kOverlapFraction * TriangleArea(t))) return false;
    *cx = (x0 + x1) / 2;
    *cy = (y0 + y1) / 2;
    return true;
  }
  float px[9] = {a.x[0], a.x[1], a.x[2]};
  float py[9] = {a.y[0], a.y[1], a.y[2]};
  const int n = ClipPolygonToTriangle(b, px, py, 3);
  if (n < 3) return false;
  float area = 0, sx = 0, sy = 0;
  for (int i = 0; i < n; ++i) {
    const int j = i + 1 < n ? i + 1 : 0;
    area += px[i] * py[j] - px[j] * py[i];
    sx += px[i];
    sy += py[i];
  }
  area = std::fabs(area) / 2;
  if (!(area > kOverlapFraction * (TriangleArea(a) + TriangleArea(b)))) return false;
  *cx = sx / static_cast<float>(n);
  *cy = sy / static_cast<float>(n);
  return true;
}

// The pieces of a cut by the plane of triangle t: the first replaces the
// primitive cut, the others are added, all with their vertices as the cut
// leaves them (not yet ordered); the cut's own edges are hidden and its
// ends marked kSegmentCutEnd.
struct CutPieces {
  DepthSortPrimitive piece[3];
  int32_t count = 0;  // 0: no cut
};
// Cuts segment s where it passes through t's plane; unforced, only where
// the cut's point lies inside t on screen.
CutPieces CutSegmentByPlane(const DepthSortPrimitive& s, const DepthSortPrimitive& t, bool forced);
// Cuts triangle a where t's plane passes between its corners. Unforced,
// the cut must cross t's projection for a length that counts beside t's
// area, or with `smaller` beside the smaller of the two areas (a small
// triangle that passes through the plane of a large one).
CutPieces CutTriangleByPlane(const DepthSortPrimitive& a, const DepthSortPrimitive& t, bool forced,
                             bool smaller);

}  // namespace qel
