// What the depth sort's callbacks are given, in the order drawn, and the
// checks that no triangle drawn later lies behind one drawn earlier where
// both cover the screen, and likewise for segments and triangles.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/depth_sort.h"

namespace qel::test {

enum class DrawnKind { kPoint, kSegment, kTriangle };

struct Drawn {
  DrawnKind kind;
  int32_t value;
  bool front;
  float x[3], y[3], d[3];
  int32_t flags[3];
  const double* element = nullptr;
};

struct Log {
  std::vector<Drawn> items;
};

inline void OnPoint(void* data, const double* element, const void*, int32_t value, float x,
                    float y, float d) {
  static_cast<Log*>(data)->items.push_back(
      {DrawnKind::kPoint, value, true, {x}, {y}, {d}, {}, element});
}
inline void OnSegment(void* data, const double* element, const void*, int32_t value,
                      const float x[2], const float y[2], const float d[2], const int32_t marks[2]) {
  static_cast<Log*>(data)->items.push_back({DrawnKind::kSegment, value, true, {x[0], x[1]},
                                            {y[0], y[1]}, {d[0], d[1]}, {marks[0], marks[1]},
                                            element});
}
inline void OnTriangle(void* data, const double* element, const void*, int32_t value,
                       const float x[3], const float y[3], const float d[3], const int32_t edges[3],
                       bool front) {
  static_cast<Log*>(data)->items.push_back({DrawnKind::kTriangle, value, front,
                                            {x[0], x[1], x[2]}, {y[0], y[1], y[2]},
                                            {d[0], d[1], d[2]}, {edges[0], edges[1], edges[2]},
                                            element});
}

constexpr DepthSortCallbacks kLogCallbacks{OnPoint, OnSegment, OnTriangle};

// The depth of a drawn triangle's plane at (x, y), NaN outside it. In a
// perspective view the depth's inverse is what runs linearly over the
// screen.
inline double DepthAt(const Drawn& t, double x, double y, bool perspective = false) {
  const double x0 = t.x[0], y0 = t.y[0];
  const double det = (t.x[1] - x0) * (t.y[2] - y0) - (t.x[2] - x0) * (t.y[1] - y0);
  if (std::fabs(det) < 1e-9) return NAN;
  const double u = ((x - x0) * (t.y[2] - y0) - (t.x[2] - x0) * (y - y0)) / det;
  const double v = ((t.x[1] - x0) * (y - y0) - (x - x0) * (t.y[1] - y0)) / det;
  const double margin = 0.02;
  if (u < margin || v < margin || u + v > 1 - margin) return NAN;
  if (perspective) {
    const double q0 = 1 / double{t.d[0]}, q1 = 1 / double{t.d[1]}, q2 = 1 / double{t.d[2]};
    return 1 / (q0 + u * (q1 - q0) + v * (q2 - q0));
  }
  return t.d[0] + u * (t.d[1] - t.d[0]) + v * (t.d[2] - t.d[0]);
}

inline double TwiceArea(const Drawn& t) {
  return std::fabs((t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.x[2] - t.x[0]) * (t.y[1] - t.y[0]));
}

// Pairs drawn in the wrong order: a triangle drawn later lies clearly
// behind one drawn earlier at some sample point inside both. Pieces
// smaller than minArea (in square pixels) are left out.
inline int WrongOrderPairs(const Log& log, double tolerance, bool perspective = false,
                           double minArea = 0) {
  int wrong = 0;
  for (size_t i = 0; i < log.items.size(); ++i) {
    for (size_t j = i + 1; j < log.items.size(); ++j) {
      const Drawn& early = log.items[i];
      const Drawn& late = log.items[j];
      if (early.kind != DrawnKind::kTriangle || late.kind != DrawnKind::kTriangle) continue;
      // Samples inside both need boxes that meet.
      auto low = [](const float* v) { return std::fmin(v[0], std::fmin(v[1], v[2])); };
      auto high = [](const float* v) { return std::fmax(v[0], std::fmax(v[1], v[2])); };
      if (!(low(early.x) <= high(late.x) && low(late.x) <= high(early.x) &&
            low(early.y) <= high(late.y) && low(late.y) <= high(early.y))) {
        continue;
      }
      if (TwiceArea(early) < 2 * minArea || TwiceArea(late) < 2 * minArea) continue;
      bool bad = false;
      for (int s = 0; s < 64 && !bad; ++s) {
        const double a = (s % 8 + 0.5) / 8, c = (s / 8 + 0.5) / 8;
        if (a + c >= 1) continue;
        const double x = late.x[0] + a * (late.x[1] - late.x[0]) + c * (late.x[2] - late.x[0]);
        const double y = late.y[0] + a * (late.y[1] - late.y[0]) + c * (late.y[2] - late.y[0]);
        const double dl = DepthAt(late, x, y, perspective);
        const double de = DepthAt(early, x, y, perspective);
        bad = std::isfinite(dl) && std::isfinite(de) && dl < de - tolerance;
      }
      wrong += bad;
    }
  }
  return wrong;
}

// Segment and triangle pairs drawn in the wrong order: at some point of
// the segment inside the triangle the one drawn later lies clearly behind
// the other (orthographic views: depth runs linearly over the screen).
// Pieces shorter than half a pixel, which the sort does not count as
// overlapping, are left out.
inline int WrongSegmentOrder(const Log& log, double tolerance) {
  int wrong = 0;
  for (size_t i = 0; i < log.items.size(); ++i) {
    for (size_t j = i + 1; j < log.items.size(); ++j) {
      const Drawn& early = log.items[i];
      const Drawn& late = log.items[j];
      const bool segmentFirst =
          early.kind == DrawnKind::kSegment && late.kind == DrawnKind::kTriangle;
      const bool triangleFirst =
          early.kind == DrawnKind::kTriangle && late.kind == DrawnKind::kSegment;
      if (!segmentFirst && !triangleFirst) continue;
      const Drawn& segment = early.kind == DrawnKind::kSegment ? early : late;
      const Drawn& triangle = early.kind == DrawnKind::kTriangle ? early : late;
      if (std::hypot(segment.x[1] - segment.x[0], segment.y[1] - segment.y[0]) < 0.5) continue;
      bool bad = false;
      for (int s = 1; s < 16 && !bad; ++s) {
        const double u = s / 16.0;
        const double x = segment.x[0] + u * (segment.x[1] - segment.x[0]);
        const double y = segment.y[0] + u * (segment.y[1] - segment.y[0]);
        const double ds = segment.d[0] + u * (segment.d[1] - segment.d[0]);
        const double dt = DepthAt(triangle, x, y);
        if (!std::isfinite(dt)) continue;
        bad = early.kind == DrawnKind::kSegment ? dt < ds - tolerance : ds < dt - tolerance;
      }
      wrong += bad;
    }
  }
  return wrong;
}

}  // namespace qel::test
