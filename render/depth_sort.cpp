// The 3-D depth sort: adding and preparing primitives, the plane and 2-D
// overlap tests, splitting, and the ordering loop in 32-bit floats.
#include "render/depth_sort.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

namespace qel {

namespace {

constexpr float kSplitLow = 1e-4f;   // cut parameters must lie strictly inside (kSplitLow, kSplitHigh)
constexpr float kSplitHigh = 0.9999f;
constexpr float kPlaneTolerance = 1e-4f;
constexpr float kOverlapFraction = 0.001f;
// Room for the pieces of splits beside the primitives added: one place in
// kSplitRoomShare and kSplitRoomLeast more (a surface crossed by a plane
// splits a few percent of its faces).
constexpr int64_t kSplitRoomShare = 8;
constexpr int64_t kSplitRoomLeast = 256;
// Pair tests one sort may make before it stops reordering and splitting and
// draws the rest in depth order: a pathological scene ends in bounded time.
constexpr int64_t kPairTestBudget = 20000000;
// Entries of the screen index one sort may look at or file, likewise: a
// look reads two words where a test reads two primitives.
constexpr int64_t kIndexLookBudget = 2 * kPairTestBudget;

// The screen index. Its grid has levels of square cells whose sides double
// from one level to the next, the lowest side being twice the mean longer
// side of the boxes. A primitive belongs to one cell: on the lowest level
// whose side is at least its box's longer side, the cell holding its box's
// centre, so that its box lies inside that cell widened by half a side all
// round. A level whose cells span few enough has a group a cell; the cells
// of the others are hashed into groups, at most a quarter as many as the
// level's primitives; boxes too large or too far out for every level form
// one group of their own, looked at every time. Inside a group the entries
// go by farthest depth, from the back: a look into a group stops at the
// first entry wholly in front of the one examined, and skips for good the
// entries at its start that are drawn already.
constexpr int kIndexLevels = 32;
constexpr int kOutsideLevel = kIndexLevels;  // the group of the boxes no level holds
// Below this many primitives trying every pair costs less than the index;
// from it on the group starts and cursors (two per group, at most a
// quarter as many groups as primitives and one per level) fit the
// primitives' slots.
constexpr int32_t kIndexedMinimum = 256;
// Cell numbers stay well inside 32 bits.
constexpr double kFarthestCell = 1 << 30;

bool IsTriangle(const DepthSortPrimitive& p) {
  return p.kind == kDepthFrontTriangle || p.kind == kDepthBackTriangle;
}

// Plain comparisons, as the coordinates of a kept primitive are numbers.
void ComputeBounds(DepthSortPrimitive* p) {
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

void SwapVertices(DepthSortPrimitive* p, int i, int j) {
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

// Vertices by decreasing depth.
void OrderVertices(DepthSortPrimitive* p) {
  if (p->vertexCount >= 2 && p->depth[1] > p->depth[0]) SwapVertices(p, 0, 1);
  if (p->vertexCount == 3) {
    if (p->depth[2] > p->depth[1]) SwapVertices(p, 1, 2);
    if (p->depth[1] > p->depth[0]) SwapVertices(p, 0, 1);
  }
}

// Vertices by decreasing depth, then fresh bounds.
void PrepareVertices(DepthSortPrimitive* p) {
  OrderVertices(p);
  ComputeBounds(p);
}

float Nearest(const DepthSortPrimitive& p) { return p.depth[0]; }
float Farthest(const DepthSortPrimitive& p) { return p.depth[p.vertexCount - 1]; }

// The screen boxes overlap with an area (touching edges do not count).
bool BoxesMeet(const DepthSortPrimitive& p, const DepthSortPrimitive& q) {
  return p.bounds[0] < q.bounds[1] && q.bounds[0] < p.bounds[1] && p.bounds[2] < q.bounds[3] &&
         q.bounds[2] < p.bounds[3];
}

void DrawPrimitive(const DepthSortPrimitive& p, const DepthSortCallbacks& c, void* data);

// Numbers an add and says whether it goes on: false when the buffer
// draws at once and the add comes before the first to draw, or when the
// buffer is full (*rc 2).
bool TakeAdd(DepthSortBuffer* b, int* rc) {
  const int64_t number = b->offered++;
  *rc = 0;
  if (b->direct != nullptr) return number >= b->drawFrom;
  if (b->count < b->capacity) return true;
  if (b->firstRefused < 0) b->firstRefused = number;
  *rc = 2;
  return false;
}

int AddPrimitive(DepthSortBuffer* b, const DepthSortPrimitive& p) {
  for (int i = 0; i < p.vertexCount; ++i) {
    if (std::isnan(p.x[i]) || std::isnan(p.y[i]) || std::isnan(p.depth[i])) return 0;
  }
  if (b->clipOn) {
    int left = 0, right = 0, below = 0, above = 0;
    for (int i = 0; i < p.vertexCount; ++i) {
      left += p.x[i] < b->clip[0];
      right += p.x[i] > b->clip[1];
      below += p.y[i] < b->clip[2];
      above += p.y[i] > b->clip[3];
    }
    const int n = p.vertexCount;
    if (left == n || right == n || below == n || above == n) return 0;
  }
  if (b->direct != nullptr) {
    // Drawn at once: the callbacks are given no bounds.
    DepthSortPrimitive q = p;
    OrderVertices(&q);
    DrawPrimitive(q, *b->direct, b->directData);
    return 0;
  }
  DepthSortPrimitive& q = b->primitives[b->count++];
  q = p;
  ComputeBounds(&q);
  q.moved = 0;
  return 0;
}

DepthSortPrimitive Blank(const double* element, const void* userPointer, int32_t userValue) {
  DepthSortPrimitive p{};
  p.element = element;
  p.userPointer = userPointer;
  p.userValue = userValue;
  return p;
}

// The plane of a triangle, c >= 0, so s(v) > 0 on the viewer's side.
struct Plane {
  float a, b, c, e, t;
  float Side(float x, float y, float d) const { return a * x + b * y + c * d + e; }
};

Plane PlaneOf(const DepthSortPrimitive& p) {
  const float* x = p.x;
  const float* y = p.y;
  const float* d = p.depth;
  Plane q;
  q.a = (y[1] - y[0]) * (d[2] - d[0]) - (y[2] - y[0]) * (d[1] - d[0]);
  q.b = (d[1] - d[0]) * (x[2] - x[0]) - (d[2] - d[0]) * (x[1] - x[0]);
  q.c = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  if (q.c < 0) {
    q.a = -q.a;
    q.b = -q.b;
    q.c = -q.c;
  }
  q.e = -(q.a * x[0] + q.b * y[0] + q.c * d[0]);
  q.t = kPlaneTolerance * (std::fabs(q.a) + std::fabs(q.b) + std::fabs(q.c) + std::fabs(q.e));
  return q;
}

float TwiceArea(float x0, float y0, float x1, float y1, float x2, float y2) {
  return (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
}

float TriangleArea(const DepthSortPrimitive& p) {
  return std::fabs(TwiceArea(p.x[0], p.y[0], p.x[1], p.y[1], p.x[2], p.y[2])) / 2;
}

bool PointInTriangle2D(const DepthSortPrimitive& t, float px, float py) {
  const float area = TwiceArea(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2]);
  if (!(std::fabs(area) >= 1e-4f)) return false;
  const float w0 = TwiceArea(px, py, t.x[1], t.y[1], t.x[2], t.y[2]) / area;
  const float w1 = TwiceArea(t.x[0], t.y[0], px, py, t.x[2], t.y[2]) / area;
  const float w2 = TwiceArea(t.x[0], t.y[0], t.x[1], t.y[1], px, py) / area;
  const float tolerance = 1e-4f;
  return w0 > tolerance && w1 > tolerance && w2 > tolerance;
}

// Crossing parameters of segments a0-a1 and b0-b1; false when parallel.
bool SegmentCrossing(float ax0, float ay0, float ax1, float ay1, float bx0, float by0, float bx1,
                     float by1, float* u, float* v) {
  const float dax = ax1 - ax0, day = ay1 - ay0;
  const float dbx = bx1 - bx0, dby = by1 - by0;
  const float den = dax * dby - day * dbx;
  if (den == 0 || !std::isfinite(den)) return false;
  const float wx = bx0 - ax0, wy = by0 - ay0;
  *u = (wx * dby - wy * dbx) / den;
  *v = (wx * day - wy * dax) / den;
  return true;
}

bool StrictlyInside(float u) { return u > kSplitLow && u < kSplitHigh; }

bool SegmentsCross(const DepthSortPrimitive& a, const DepthSortPrimitive& b, float* u, float* v) {
  return SegmentCrossing(a.x[0], a.y[0], a.x[1], a.y[1], b.x[0], b.y[0], b.x[1], b.y[1], u, v) &&
         StrictlyInside(*u) && StrictlyInside(*v);
}

// Clips the segment (x0, y0)-(x1, y1) to the triangle; false when nothing
// is inside, else the inside part in place.
bool ClipSegmentToTriangle(const DepthSortPrimitive& t, float* x0, float* y0, float* x1,
                           float* y1) {
  const float orient = TwiceArea(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2]) < 0 ? -1.0f : 1.0f;
  float u0 = 0, u1 = 1;
  const float dx = *x1 - *x0, dy = *y1 - *y0;
  for (int k = 0; k < 3; ++k) {
    const int j = (k + 1) % 3;
    // Inside: orient * cross(edge, point - start) >= 0.
    const float ex = t.x[j] - t.x[k], ey = t.y[j] - t.y[k];
    const float f0 = orient * (ex * (*y0 - t.y[k]) - ey * (*x0 - t.x[k]));
    const float fd = orient * (ex * dy - ey * dx);
    if (fd == 0) {
      if (f0 < 0) return false;
      continue;
    }
    const float u = -f0 / fd;
    if (fd > 0) u0 = std::fmax(u0, u);
    else u1 = std::fmin(u1, u);
    if (u0 > u1) return false;
  }
  const float sx = *x0, sy = *y0;
  *x0 = sx + u0 * dx;
  *y0 = sy + u0 * dy;
  *x1 = sx + u1 * dx;
  *y1 = sy + u1 * dy;
  return true;
}

// Sutherland-Hodgman: the polygon (at most 9 vertices) clipped by the
// triangle's half-planes; returns the new count.
int ClipPolygonToTriangle(const DepthSortPrimitive& t, float* px, float* py, int n) {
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

// Significant overlap of the projections, with a point of the overlap.
bool Overlap2D(const DepthSortPrimitive& a, const DepthSortPrimitive& b, float* cx, float* cy) {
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

// The first plane's depth at (x, y) is at least the second's.
bool PlaneDepthInFront(const Plane& p, const Plane& q, float x, float y) {
  if (p.c == 0 || q.c == 0) return false;
  const float dp = -(p.a * x + p.b * y + p.e) / p.c;
  const float dq = -(q.a * x + q.b * y + q.e) / q.c;
  return dp >= dq;
}

// The screen index's levels: each one's cell side and its inverse, where
// its groups start among all groups and how many it has (a power of two).
// The buffer's cellStarts holds two words a group: where its entries start
// in cellEntries and its cursor, the first of them not known to be drawn;
// the end of the last group follows.
struct ScreenIndex {
  bool built = false;
  bool declined = false;  // it did not pay in this sort: not built again
  uint64_t levelsUsed = 0;  // bit L: level L holds primitives
  double side[kIndexLevels] = {};
  double inverseSide[kIndexLevels] = {};
  int32_t groupBase[kIndexLevels + 2] = {};
  int32_t groupMask[kIndexLevels + 1] = {};
  // A level whose primitives' cells span few enough cells has one group a
  // cell, row by row (neighbours lie side by side in memory): its cell
  // range, else a width of 0 and hashed groups.
  int32_t cellX0[kIndexLevels] = {}, cellY0[kIndexLevels] = {};
  int32_t cellX1[kIndexLevels] = {}, cellY1[kIndexLevels] = {};
  int32_t width[kIndexLevels] = {};
};

struct Sorter {
  DepthSortBuffer* b;
  int64_t budget;      // pair tests left
  int64_t lookBudget;  // looks into the index left
  ScreenIndex index;
  // Pieces of splits join the order array; the order array and the
  // index's per-entry arrays stay below orderLimit (their places above it
  // hold a list of their own while a run is merged).
  bool keepOrder = true;
  // Test finds a conflict also where two triangles overlap with neither
  // wholly in front, whichever is in front at the middle of the overlap.
  bool crossingConflicts = false;
  int32_t orderLimit = 0;

  DepthSortPrimitive& At(int32_t position) { return b->primitives[b->order[position]]; }

  // The plane of one primitive that is tested against many (Pin), kept
  // until a cut changes a primitive.
  int32_t pinned = -1;
  Plane pinnedPlane{};
  void Pin(int32_t id) {
    if (id == pinned) return;
    pinned = -1;
    if (IsTriangle(b->primitives[id])) pinnedPlane = PlaneAt(id);
    pinned = id;
  }
  // The planes of the triangles tested last, by number: those near one
  // another on screen are tested against one another again and again. A
  // slot's key is the number plus one (0: empty); a cut or an append
  // empties the slot of the primitive it changes.
  static constexpr int32_t kPlaneSlots = 1024;
  int32_t planeKeys[kPlaneSlots] = {};
  Plane planes[kPlaneSlots] = {};
  Plane PlaneAt(int32_t id) {
    if (id == pinned) return pinnedPlane;
    const int32_t slot = id & (kPlaneSlots - 1);
    if (planeKeys[slot] != id + 1) {
      planes[slot] = PlaneOf(b->primitives[id]);
      planeKeys[slot] = id + 1;
    }
    return planes[slot];
  }
  void Changed(const DepthSortPrimitive* p) {
    const auto id = static_cast<int32_t>(p - b->primitives);
    if (planeKeys[id & (kPlaneSlots - 1)] == id + 1) planeKeys[id & (kPlaneSlots - 1)] = 0;
    if (id == pinned) pinned = -1;
  }

  // Shell sort of order[from, to) by decreasing nearest depth; clears the
  // moved marks of the sorted entries and sets their positions. The depths
  // travel with the entries in the candidates' slots (free between
  // gatherings), so that a comparison does not reach into the primitives.
  void Sort(int32_t from, int32_t to) {
    const int32_t n = to - from;
    if (n <= 0) return;
    int32_t gap = 1;
    while (gap < n) gap = 3 * gap + 1;
    int32_t* o = b->order + from;
    int32_t* keys = b->candidates;
    for (int32_t i = 0; i < n; ++i) keys[i] = std::bit_cast<int32_t>(Nearest(b->primitives[o[i]]));
    for (gap = (gap - 1) / 3; gap >= 1; gap = (gap - 1) / 3) {
      for (int32_t i = gap; i < n; ++i) {
        const int32_t entry = o[i];
        const int32_t key = keys[i];
        const float d = std::bit_cast<float>(key);
        int32_t j = i;
        while (j >= gap && std::bit_cast<float>(keys[j - gap]) <= d) {
          o[j] = o[j - gap];
          keys[j] = keys[j - gap];
          j -= gap;
        }
        o[j] = entry;
        keys[j] = key;
      }
    }
    for (int32_t i = 0; i < n; ++i) {
      b->primitives[o[i]].moved = 0;
      b->position[o[i]] = from + i;
    }
  }

  // The level of the index that holds p, with its cell; kOutsideLevel for a
  // box too large or too far out for every level.
  int Locate(const DepthSortPrimitive& p, int32_t* cx, int32_t* cy) const {
    const double extent = std::fmax(double{p.bounds[1]} - p.bounds[0], double{p.bounds[3]} - p.bounds[2]);
    int level = 0;
    if (extent > index.side[0]) {
      if (!std::isfinite(extent)) return kOutsideLevel;
      (void)std::frexp(extent / index.side[0], &level);  // extent <= side[0] * 2^level
      if (level >= kIndexLevels) return kOutsideLevel;
    }
    const double mx = (double{p.bounds[0]} + p.bounds[1]) / 2 * index.inverseSide[level];
    const double my = (double{p.bounds[2]} + p.bounds[3]) / 2 * index.inverseSide[level];
    if (!(std::fabs(mx) < kFarthestCell && std::fabs(my) < kFarthestCell)) return kOutsideLevel;
    *cx = static_cast<int32_t>(std::floor(mx));
    *cy = static_cast<int32_t>(std::floor(my));
    return level;
  }

  // The group of a cell; on a level of one group a cell, the cell lies in
  // the level's range.
  int32_t Group(int level, int32_t cx, int32_t cy) const {
    if (level == kOutsideLevel) return index.groupBase[kOutsideLevel];
    if (index.width[level] > 0) {
      return index.groupBase[level] + (cy - index.cellY0[level]) * index.width[level] +
             (cx - index.cellX0[level]);
    }
    uint32_t h = (static_cast<uint32_t>(cx) * 0x9E3779B1u) ^ (static_cast<uint32_t>(cy) * 0x85EBCA77u);
    h ^= h >> 15;
    return index.groupBase[level] + static_cast<int32_t>(h & static_cast<uint32_t>(index.groupMask[level]));
  }

  int32_t GroupOf(const DepthSortPrimitive& p) const {
    int32_t cx = 0, cy = 0;
    const int level = Locate(p, &cx, &cy);
    return Group(level, cx, cy);
  }

  // Groups the entries still to draw by their cells (a counting sort into
  // cellEntries); small scenes go without. Boxes change and pieces appear
  // only by splits, after which the sort starts again and so does this.
  void BuildIndex() {
    index.built = false;
    const int32_t n = b->active;
    if (n < kIndexedMinimum || lookBudget <= 0 || index.declined) return;
    lookBudget -= n;
    double sum = 0;
    int64_t counted = 0;
    for (int32_t i = 0; i < n; ++i) {
      const DepthSortPrimitive& p = At(i);
      const double extent = std::fmax(double{p.bounds[1]} - p.bounds[0], double{p.bounds[3]} - p.bounds[2]);
      if (extent > 0 && std::isfinite(extent)) {
        sum += extent;
        ++counted;
      }
    }
    // Most boxes fall on the lowest level.
    double base = counted > 0 ? 2 * sum / static_cast<double>(counted) : 1;
    if (!(base > 0 && std::isfinite(base) && std::isfinite(std::ldexp(base, kIndexLevels)))) base = 1;
    for (int level = 0; level < kIndexLevels; ++level) {
      index.side[level] = std::ldexp(base, level);
      index.inverseSide[level] = 1 / index.side[level];
    }
    int32_t population[kIndexLevels + 1] = {};
    for (int level = 0; level < kIndexLevels; ++level) {
      index.cellX0[level] = index.cellY0[level] = INT32_MAX;
      index.cellX1[level] = index.cellY1[level] = INT32_MIN;
    }
    for (int32_t i = 0; i < n; ++i) {
      int32_t cx = 0, cy = 0;
      const int level = Locate(At(i), &cx, &cy);
      ++population[level];
      if (level == kOutsideLevel) continue;
      index.cellX0[level] = std::min(index.cellX0[level], cx);
      index.cellX1[level] = std::max(index.cellX1[level], cx);
      index.cellY0[level] = std::min(index.cellY0[level], cy);
      index.cellY1[level] = std::max(index.cellY1[level], cy);
    }
    int32_t total = 0;
    index.levelsUsed = 0;
    for (int level = 0; level <= kIndexLevels; ++level) {
      // At most a quarter as many groups as primitives, a power of two
      // when hashed.
      int32_t groups = 1;
      if (level != kOutsideLevel) {
        while (groups * 8 <= population[level]) groups *= 2;
        index.width[level] = 0;
        if (population[level] > 0) {
          const int64_t w = int64_t{index.cellX1[level]} - index.cellX0[level] + 1;
          const int64_t h = int64_t{index.cellY1[level]} - index.cellY0[level] + 1;
          if (w * h <= std::max<int64_t>(1, population[level] / 4)) {
            index.width[level] = static_cast<int32_t>(w);
            groups = static_cast<int32_t>(w * h);
          }
        }
      }
      index.groupBase[level] = total;
      index.groupMask[level] = groups - 1;
      total += groups;
      if (population[level] > 0) index.levelsUsed |= uint64_t{1} << level;
    }
    index.groupBase[kIndexLevels + 1] = total;
    if (2 * total + 1 > b->capacity) return;
    // Counts, then starts; the cursors place the entries, nearest depth
    // last, so that each group comes out nearly in the order wanted.
    int32_t* slots = b->cellStarts;
    for (int32_t g = 0; g <= total; ++g) slots[2 * g] = 0;
    for (int32_t i = 0; i < n; ++i) ++slots[2 * GroupOf(At(i)) + 2];
    for (int32_t g = 0; g < total; ++g) {
      slots[2 * g + 2] += slots[2 * g];
      slots[2 * g + 1] = slots[2 * g];
    }
    for (int32_t i = n - 1; i >= 0; --i) {
      b->cellEntries[slots[2 * GroupOf(At(i)) + 1]++] = b->order[i];
    }
    const DepthSortPrimitive* primitives = b->primitives;
    auto fartherFirst = [primitives](int32_t p, int32_t q) {
      return Farthest(primitives[p]) < Farthest(primitives[q]);
    };
    for (int32_t g = 0; g < total; ++g) {
      int32_t* first = b->cellEntries + slots[2 * g];
      int32_t* last = b->cellEntries + slots[2 * g + 2];
      if (!std::is_sorted(first, last, fartherFirst)) std::sort(first, last, fartherFirst);
      slots[2 * g + 1] = slots[2 * g];
    }
    for (int32_t e = 0; e < n; ++e) b->cellFarthest[e] = Farthest(primitives[b->cellEntries[e]]);
    index.built = true;
  }

  // Into candidates, as a heap with the highest place on top: the places
  // below r in order of the entries that Test may find in conflict with
  // the one at r (their boxes meet its box and they reach behind its
  // nearest point), an entry of cells that share a group more than once.
  // Returns their count.
  int32_t GatherCandidates(int32_t r) {
    const DepthSortPrimitive& P = At(r);
    if (P.kind == kDepthNone) return 0;
    const float nearest = Nearest(P);
    const float box[4] = {P.bounds[0], P.bounds[1], P.bounds[2], P.bounds[3]};
    // The buffer's arrays in locals: the stores below would make the
    // compiler read them again at every entry.
    int32_t* const slots = b->cellStarts;
    const float* const farthest = b->cellFarthest;
    const int32_t* const entries = b->cellEntries;
    const int32_t* const position = b->position;
    const DepthSortPrimitive* const primitives = b->primitives;
    int32_t* const candidates = b->candidates;
    int32_t n = 0;
    int64_t visited = 0;
    auto visitGroups = [&](int32_t first, int32_t last) {
      for (int32_t g = first; g < last; ++g) {
        const int32_t end = slots[2 * g + 2];
        bool leading = true;  // every entry before this one in the group is drawn
        for (int32_t e = slots[2 * g + 1]; e < end; ++e) {
          ++visited;
          // This one and the rest lie in front of P.
          if (!(nearest > farthest[e])) break;
          const int32_t iq = entries[e];
          const int32_t k = position[iq];
          if (k < 0) {
            if (leading) slots[2 * g + 1] = e + 1;
            continue;
          }
          leading = false;
          if (k >= r) continue;
          const DepthSortPrimitive& Q = primitives[iq];
          if (Q.kind == kDepthNone || !(box[0] < Q.bounds[1] && Q.bounds[0] < box[1] &&
                                        box[2] < Q.bounds[3] && Q.bounds[2] < box[3])) {
            continue;
          }
          candidates[n++] = k;
        }
      }
    };
    auto cell = [](double v) {
      v = std::floor(v);
      return v < -kFarthestCell ? -kFarthestCell : (v > kFarthestCell ? kFarthestCell : v);
    };
    for (uint64_t levels = index.levelsUsed; levels != 0; levels &= levels - 1) {
      const int level = std::countr_zero(levels);
      const int32_t first = index.groupBase[level], last = index.groupBase[level + 1];
      if (level != kOutsideLevel) {
        // The cells whose widened area may meet P's box.
        const double inverse = index.inverseSide[level];
        double x0 = cell(P.bounds[0] * inverse - 1.5), x1 = cell(P.bounds[1] * inverse + 0.5);
        double y0 = cell(P.bounds[2] * inverse - 1.5), y1 = cell(P.bounds[3] * inverse + 0.5);
        if (index.width[level] > 0) {
          // Only the cells of the level's range hold primitives; a row of
          // them is a run of groups.
          x0 = std::max<double>(x0, index.cellX0[level]);
          x1 = std::min<double>(x1, index.cellX1[level]);
          y0 = std::max<double>(y0, index.cellY0[level]);
          y1 = std::min<double>(y1, index.cellY1[level]);
          for (auto cy = static_cast<int32_t>(y0); x0 <= x1 && cy <= static_cast<int32_t>(y1); ++cy) {
            const int32_t g = Group(level, static_cast<int32_t>(x0), cy);
            visitGroups(g, g + static_cast<int32_t>(x1 - x0) + 1);
          }
          continue;
        }
        if ((x1 - x0 + 1) * (y1 - y0 + 1) <= last - first) {
          for (auto cy = static_cast<int32_t>(y0); cy <= static_cast<int32_t>(y1); ++cy) {
            for (auto cx = static_cast<int32_t>(x0); cx <= static_cast<int32_t>(x1); ++cx) {
              const int32_t g = Group(level, cx, cy);
              visitGroups(g, g + 1);
            }
          }
          continue;
        }
      }
      visitGroups(first, last);  // fewer groups than cells: the whole level
    }
    lookBudget -= visited;
    // Where the boxes pile up so that half the places below r or more are
    // candidates, the index does not pay: from here on the pairs are tried
    // in order.
    if (2 * int64_t{n} >= r && r >= kIndexedMinimum) {
      index.built = false;
      index.declined = true;
    }
    // A heap, not a sorted list: the first conflict usually ends the
    // walk, and where every box meets every other it comes first.
    std::make_heap(b->candidates, b->candidates + n);
    return n;
  }

  int32_t Append(const DepthSortPrimitive& p) {
    const int32_t index = b->count++;
    DepthSortPrimitive& q = b->primitives[index];
    q = p;
    q.moved = 0;
    PrepareVertices(&q);
    Changed(&q);
    if (keepOrder) {
      b->position[index] = b->active;
      b->order[b->active++] = index;
    }
    return index;
  }

  // Room for a split that appends `pieces` (the buffer keeps one place
  // more than that free).
  bool Room(int32_t pieces) const {
    return b->capacity - b->count >= pieces + 1 && (!keepOrder || b->active + pieces <= orderLimit);
  }

  // Cuts the segment s by the plane of triangle t.
  bool CutSegment(DepthSortPrimitive* s, const DepthSortPrimitive& t, bool forced) {
    if (!Room(1)) return false;
    const Plane plane = PlaneOf(t);
    const float s0 = plane.Side(s->x[0], s->y[0], s->depth[0]);
    const float s1 = plane.Side(s->x[1], s->y[1], s->depth[1]);
    if (s0 == s1) return false;
    const float u = s0 / (s0 - s1);
    if (!StrictlyInside(u)) return false;
    const float cx = s->x[0] + u * (s->x[1] - s->x[0]);
    const float cy = s->y[0] + u * (s->y[1] - s->y[0]);
    const float cd = s->depth[0] + u * (s->depth[1] - s->depth[0]);
    if (!forced && !PointInTriangle2D(t, cx, cy)) return false;
    pinned = -1;
    Changed(s);
    DepthSortPrimitive rest = *s;
    rest.x[0] = cx;
    rest.y[0] = cy;
    rest.depth[0] = cd;
    rest.flags[0] = kSegmentCutEnd;
    s->x[1] = cx;
    s->y[1] = cy;
    s->depth[1] = cd;
    s->flags[1] = kSegmentCutEnd;
    PrepareVertices(s);
    Append(rest);
    return true;
  }

  // Cuts triangle a by the plane of triangle t. Unforced, the cut must
  // cross t's projection for a length that counts beside t's area, or
  // with `smaller` beside the smaller of the two areas (a small triangle
  // that passes through the plane of a large one).
  bool CutTriangle(DepthSortPrimitive* a, const DepthSortPrimitive& t, bool forced,
                   bool smaller = false) {
    if (!Room(2)) return false;
    const Plane plane = PlaneOf(t);
    float s[3];
    int cls[3];
    for (int i = 0; i < 3; ++i) {
      s[i] = plane.Side(a->x[i], a->y[i], a->depth[i]);
      cls[i] = s[i] > plane.t ? 1 : (s[i] < -plane.t ? -1 : 0);
    }
    int onPlane = -1;
    for (int i = 0; i < 3; ++i) {
      if (cls[i] == 0 && cls[(i + 1) % 3] * cls[(i + 2) % 3] == -1) onPlane = i;
    }
    int apex = -1;
    if (onPlane < 0) {
      for (int i = 0; i < 3; ++i) {
        if (cls[i] != 0 && cls[(i + 1) % 3] == -cls[i] && cls[(i + 2) % 3] == -cls[i]) apex = i;
      }
      if (apex < 0) return false;
    } else {
      apex = (onPlane + 1) % 3;
    }
    const int a1 = (apex + 1) % 3, a2 = (apex + 2) % 3;
    auto cut = [&](int i, int j, float* x, float* y, float* d) {
      const float u = s[i] / (s[i] - s[j]);
      *x = a->x[i] + u * (a->x[j] - a->x[i]);
      *y = a->y[i] + u * (a->y[j] - a->y[i]);
      *d = a->depth[i] + u * (a->depth[j] - a->depth[i]);
    };
    float p1x, p1y, p1d, p2x, p2y, p2d;
    cut(apex, a1, &p1x, &p1y, &p1d);
    if (onPlane >= 0) {
      p2x = a->x[onPlane];
      p2y = a->y[onPlane];
      p2d = a->depth[onPlane];
    } else {
      cut(apex, a2, &p2x, &p2y, &p2d);
    }
    if (!forced) {
      float x0 = p1x, y0 = p1y, x1 = p2x, y1 = p2y;
      if (!ClipSegmentToTriangle(t, &x0, &y0, &x1, &y1)) return false;
      const float l2 = (x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0);
      const float area = smaller ? std::fmin(TriangleArea(t), TriangleArea(*a)) : TriangleArea(t);
      if (l2 < kOverlapFraction * area) return false;
    }
    pinned = -1;
    Changed(a);
    const DepthSortPrimitive old = *a;
    auto set = [](DepthSortPrimitive* p, int k, float x, float y, float d) {
      p->x[k] = x;
      p->y[k] = y;
      p->depth[k] = d;
    };
    if (onPlane >= 0) {
      // Edge apex -> a1 is crossed; the cut runs from P1 to the vertex on
      // the plane (a2).
      set(a, 0, old.x[apex], old.y[apex], old.depth[apex]);
      set(a, 1, p1x, p1y, p1d);
      set(a, 2, p2x, p2y, p2d);
      a->flags[0] = old.flags[apex];
      a->flags[1] = kEdgeHidden;
      a->flags[2] = old.flags[a2];
      DepthSortPrimitive rest = old;
      set(&rest, 0, p1x, p1y, p1d);
      set(&rest, 1, old.x[a1], old.y[a1], old.depth[a1]);
      set(&rest, 2, p2x, p2y, p2d);
      rest.flags[0] = old.flags[apex];
      rest.flags[1] = old.flags[a1];
      rest.flags[2] = kEdgeHidden;
      PrepareVertices(a);
      Append(rest);
      return true;
    }
    set(a, 0, old.x[apex], old.y[apex], old.depth[apex]);
    set(a, 1, p1x, p1y, p1d);
    set(a, 2, p2x, p2y, p2d);
    a->flags[0] = old.flags[apex];
    a->flags[1] = kEdgeHidden;
    a->flags[2] = old.flags[a2];
    DepthSortPrimitive first = old;
    set(&first, 0, old.x[a1], old.y[a1], old.depth[a1]);
    set(&first, 1, old.x[a2], old.y[a2], old.depth[a2]);
    set(&first, 2, p1x, p1y, p1d);
    first.flags[0] = old.flags[a1];
    first.flags[1] = kEdgeHidden;
    first.flags[2] = old.flags[apex];
    DepthSortPrimitive second = old;
    set(&second, 0, p2x, p2y, p2d);
    set(&second, 1, p1x, p1y, p1d);
    set(&second, 2, old.x[a2], old.y[a2], old.depth[a2]);
    second.flags[0] = kEdgeHidden;
    second.flags[1] = kEdgeHidden;
    second.flags[2] = old.flags[a2];
    PrepareVertices(a);
    Append(first);
    Append(second);
    return true;
  }

  // Cuts primitive `target` (a segment or triangle) by the plane of
  // triangle `cutter`, unforced where the cut counts beside the smaller.
  bool CutByPlane(int32_t target, int32_t cutter, bool forced) {
    DepthSortPrimitive* p = &b->primitives[target];
    if (p->kind < kDepthSegment || !IsTriangle(b->primitives[cutter])) return false;
    const DepthSortPrimitive plane = b->primitives[cutter];
    return p->kind == kDepthSegment ? CutSegment(p, plane, forced)
                                    : CutTriangle(p, plane, forced, true);
  }

  // The plane of one of the two cuts the other; with `forced` the other
  // way round is tried too.
  bool Split(int32_t ia, int32_t ib, bool forced) {
    DepthSortPrimitive* a = &b->primitives[ia];
    DepthSortPrimitive* c = &b->primitives[ib];
    if (a->kind < kDepthSegment || c->kind < kDepthSegment) return false;
    if (a->kind == kDepthSegment && c->kind == kDepthSegment) return false;
    for (int attempt = 0; attempt < (forced ? 2 : 1); ++attempt) {
      DepthSortPrimitive* cutter = a;
      DepthSortPrimitive* target = c;
      if (attempt == 1) std::swap(cutter, target);
      if (!IsTriangle(*cutter)) std::swap(cutter, target);
      const DepthSortPrimitive plane = *cutter;
      const bool done = target->kind == kDepthSegment ? CutSegment(target, plane, forced)
                                                      : CutTriangle(target, plane, forced);
      if (done) return true;
      if (a->kind == kDepthSegment || c->kind == kDepthSegment) break;  // one way only
    }
    return false;
  }

  enum class Verdict { None, Conflict, Split };

  // Whether Q (nearer in the order) must be drawn after P; may split, or
  // with `cut` (ip or iq) cut that one by the other's plane where their
  // projections overlap and neither lies wholly in front of the other.
  Verdict Test(int32_t ip, int32_t iq, bool allowSplit, int32_t cut = -1) {
    DepthSortPrimitive& P = b->primitives[ip];
    DepthSortPrimitive& Q = b->primitives[iq];
    --budget;
    if (Q.kind == kDepthNone || P.kind == kDepthNone) return Verdict::None;
    if (!(Nearest(P) > Farthest(Q))) return Verdict::None;
    if (!BoxesMeet(P, Q)) return Verdict::None;
    Plane planeP{}, planeQ{};
    if (IsTriangle(P)) {
      const Plane& plane = planeP = PlaneAt(ip);
      bool front = true;
      for (int i = 0; i < Q.vertexCount && front; ++i) {
        front = plane.Side(Q.x[i], Q.y[i], Q.depth[i]) >= -plane.t;
      }
      if (front) return Verdict::None;
    }
    if (IsTriangle(Q)) {
      const Plane& plane = planeQ = PlaneAt(iq);
      bool behind = true;
      for (int i = 0; i < P.vertexCount && behind; ++i) {
        behind = plane.Side(P.x[i], P.y[i], P.depth[i]) <= plane.t;
      }
      if (behind) return Verdict::None;
    }
    if (P.kind == kDepthSegment && Q.kind == kDepthSegment) {
      float u, v;
      if (SegmentsCross(P, Q, &u, &v)) {
        const float dp = P.depth[0] + u * (P.depth[1] - P.depth[0]);
        const float dq = Q.depth[0] + v * (Q.depth[1] - Q.depth[0]);
        if (dq > dp) return Verdict::None;
      }
    }
    float cx = 0, cy = 0;
    if (!Overlap2D(P, Q, &cx, &cy)) return Verdict::None;
    if (allowSplit && Split(ip, iq, false)) return Verdict::Split;
    if (cut >= 0 && CutByPlane(cut, cut == ip ? iq : ip, false)) return Verdict::Split;
    // A failed split or cut changed neither.
    if (!crossingConflicts && IsTriangle(P) && IsTriangle(Q) &&
        PlaneDepthInFront(planeQ, planeP, cx, cy)) {
      return Verdict::None;
    }
    return Verdict::Conflict;
  }

  // The first entry below r, the highest place first, that must be drawn
  // before the one at r; its place in *at. With the index only the
  // candidates are tested: the others cannot conflict.
  Verdict FirstConflict(int32_t r, int32_t* at) {
    const int32_t ip = b->order[r];
    if (budget <= 0 || lookBudget <= 0) return Verdict::None;
    Pin(ip);
    if (index.built) {
      int32_t* heap = b->candidates;
      int32_t last = -1;  // the place tested last: repeats are skipped
      for (int32_t n = GatherCandidates(r); n > 0 && budget > 0; --n) {
        std::pop_heap(heap, heap + n);
        const int32_t k = heap[n - 1];
        if (k == last) continue;
        last = k;
        const Verdict verdict = Test(ip, b->order[k], true);
        if (verdict != Verdict::None) {
          *at = k;
          return verdict;
        }
      }
      return Verdict::None;
    }
    for (int32_t k = r - 1; k >= 0 && budget > 0; --k) {
      const Verdict verdict = Test(ip, b->order[k], true);
      if (verdict != Verdict::None) {
        *at = k;
        return verdict;
      }
    }
    return Verdict::None;
  }

  // A cycle at P: forced splits with moved entries, then with any pair
  // below r whose extents meet. True when something was split.
  bool BreakCycle(int32_t r, int32_t qPosition) {
    const int32_t ip = b->order[r];
    for (int32_t k = qPosition; k >= 0 && budget > 0; --k, --budget) {
      if (b->primitives[b->order[k]].moved && Split(ip, b->order[k], true)) return true;
    }
    for (int32_t i = r - 1; i >= 0 && budget > 0; --i) {
      for (int32_t j = i - 1; j >= 0 && budget > 0; --j, --budget) {
        const DepthSortPrimitive& A = At(i);
        const DepthSortPrimitive& B = At(j);
        if (A.kind < kDepthSegment || B.kind < kDepthSegment) continue;
        if (!BoxesMeet(A, B)) continue;
        if (!(Nearest(A) > Farthest(B) && Nearest(B) > Farthest(A))) continue;
        if (Split(b->order[i], b->order[j], true)) return true;
      }
    }
    return false;
  }

  // Newell's loop over order[0, active): sorts the entries, then draws
  // them back to front, moving, splitting and sorting again as conflicts
  // ask. Leaves active at 0.
  void Run(const DepthSortCallbacks& callbacks, void* data) {
    index = ScreenIndex{};
    Sort(0, b->active);
    BuildIndex();
    int32_t r = b->active - 1;
    int32_t lowestTouched = r + 1;
    while (r >= 0) {
      const int32_t ip = b->order[r];
      int32_t k = -1;
      const Verdict verdict = FirstConflict(r, &k);
      bool restart = verdict == Verdict::Split;
      bool examineAgain = false;
      if (verdict == Verdict::Conflict) {
        const int32_t iq = b->order[k];
        if (!b->primitives[iq].moved) {
          for (int32_t j = k; j < r; ++j) {
            b->order[j] = b->order[j + 1];
            b->position[b->order[j]] = j;
          }
          b->order[r] = iq;
          b->position[iq] = r;
          b->primitives[ip].moved = 1;
          if (k < lowestTouched) lowestTouched = k;
          examineAgain = true;
        } else if (BreakCycle(r, k)) {
          restart = true;
        }
        // Otherwise a cycle that cannot be split: P is drawn as it is.
      }
      if (restart) {
        Sort(0, b->active);
        BuildIndex();
        r = b->active - 1;
        lowestTouched = r + 1;
        continue;
      }
      if (examineAgain) continue;
      DrawPrimitive(b->primitives[ip], callbacks, data);
      b->position[ip] = -1;
      b->active = r;
      if (lowestTouched < r) Sort(0, r);
      lowestTouched = r;
      --r;
    }
    b->active = 0;
  }
};

void DrawPrimitive(const DepthSortPrimitive& p, const DepthSortCallbacks& c, void* data) {
  switch (p.kind) {
    case kDepthPoint:
      if (c.point) c.point(data, p.element, p.userPointer, p.userValue, p.x[0], p.y[0], p.depth[0]);
      break;
    case kDepthSegment:
      if (c.segment) c.segment(data, p.element, p.userPointer, p.userValue, p.x, p.y, p.depth, p.flags);
      break;
    case kDepthFrontTriangle:
    case kDepthBackTriangle:
      if (c.triangle) {
        c.triangle(data, p.element, p.userPointer, p.userValue, p.x, p.y, p.depth, p.flags,
                   p.kind == kDepthFrontTriangle);
      }
      break;
    default: break;
  }
}

// A run merged with the other primitives (BeginDepthSortRun). The run's
// order holds among its faces, so that they are never tested against each
// other; each other primitive is tested only against the faces whose
// boxes meet its own, and gets a place in the run: after the last face
// that must be drawn before it (its place is that face's number, -1
// before the first), and, where the order is free, after the faces ahead
// of that one that lie farther than it, as long as none of them must be
// drawn after it. A primitive that overlaps a face with neither wholly in
// front is cut by the face's plane, as the sort splits such pairs; one
// that must still be drawn before a face at or ahead of the last it must
// follow passes through the run and is cut by the plane of one of the
// two. The pieces get places of their own. Then a primitive that must be
// drawn after another placed later moves up to that place, where no face
// in between must come after it. Last the run is drawn in its order with
// the primitives of each place after its face, those of a place sorted
// among themselves.

// Cuts and place raising stop within these bounds: a scene that keeps
// asking for more is drawn as the places stand.
constexpr int kMaxCutsAPrimitive = 8;
constexpr int kMaxRaisePasses = 16;

// Grids of screen cells over a box, on levels whose sides double from one
// to the next: the primitives of a set each on the lowest level whose
// cells are at least as wide and as high as its box, by the cell holding
// its box's centre, so that its box lies inside that cell widened by half
// a side all round. The cells have the shape of the set's mean box, as
// near as a ratio of sides of at most kMostRatio: a look near a box then
// meets few boxes that miss it where they are all long and thin, as the
// faces of a surface seen from the side. Larger boxes form one more group looked at every time;
// boxes that miss the grids' box are left out. Inside a cell the entries
// keep the order in which they were handed out. With packX and packY set
// each entry keeps its box beside it, rounded outward to 16 bits a side,
// so that a look skips the boxes that miss without reading the primitive.
struct CellGrid {
  static constexpr int kLevels = 8;
  static constexpr double kMostRatio = 16;
  float area[4] = {};  // the box covered: xmin, xmax, ymin, ymax
  double x0[kLevels] = {}, y0[kLevels] = {};
  double width[kLevels] = {}, height[kLevels] = {};  // the cells' sides
  double inverseX[kLevels] = {}, inverseY[kLevels] = {};
  int32_t columns[kLevels] = {}, rows[kLevels] = {};
  int32_t first[kLevels + 1] = {};  // each level's first cell; the large boxes' group last
  uint32_t levelsUsed = 0;
  int32_t* starts = nullptr;  // a word a cell, one for the large boxes' group and the end
  int32_t* entries = nullptr;
  uint32_t* packX = nullptr;  // each entry's xmin and xmax in units of a step from origin
  uint32_t* packY = nullptr;
  double originX = 0, originY = 0, inverseStep = 1;

  // A coordinate in steps, rounded down or up, within 0 .. 65535.
  uint32_t Step(double v, double origin, bool up) const {
    v = (v - origin) * inverseStep;
    v = up ? std::ceil(v) : std::floor(v);
    return static_cast<uint32_t>(v > 0 ? (v < 65535 ? v : 65535) : 0);
  }
  uint32_t PackX(const float box[4]) const {
    return Step(box[0], originX, false) << 16 | Step(box[1], originX, true);
  }
  uint32_t PackY(const float box[4]) const {
    return Step(box[2], originY, false) << 16 | Step(box[3], originY, true);
  }
  // Packed ranges meet or touch.
  static bool PackedMeet(uint32_t a, uint32_t b) { return (a >> 16) <= (b & 0xffff) && (b >> 16) <= (a & 0xffff); }

  int32_t Groups() const { return first[kLevels] + 1; }

  // Lays the levels over `box`, the lowest with cells `lowestWidth` by
  // `lowestHeight` (their ratio brought within kMostRatio), doubled until
  // all levels have at most maxCells; false when the box or a side is not
  // finite.
  bool Lay(const float box[4], double lowestWidth, double lowestHeight, int64_t maxCells) {
    for (int i = 0; i < 4; ++i) area[i] = box[i];
    double baseX = lowestWidth, baseY = lowestHeight;
    if (!std::isfinite(baseX) || !std::isfinite(baseY) || !std::isfinite(double{box[0]}) ||
        !std::isfinite(double{box[1]}) || !std::isfinite(double{box[2]}) ||
        !std::isfinite(double{box[3]})) {
      return false;
    }
    if (!(baseX > 0) && !(baseY > 0)) baseX = baseY = 1;
    baseX = std::fmax(baseX, baseY / kMostRatio);
    baseY = std::fmax(baseY, baseX / kMostRatio);
    // A level has 3 x 3 cells at least: the doubling ends where every
    // level has that few, or fails first.
    if (maxCells < 9 * kLevels) return false;
    for (;;) {
      double total = 0;
      for (int level = 0; level < kLevels; ++level) {
        const double w = std::ldexp(baseX, level), h = std::ldexp(baseY, level);
        total += (std::floor((box[1] - box[0]) / w) + 3) * (std::floor((box[3] - box[2]) / h) + 3);
      }
      if (total <= static_cast<double>(maxCells)) break;
      baseX *= 2;
      baseY *= 2;
      if (!std::isfinite(std::ldexp(baseX, kLevels)) || !std::isfinite(std::ldexp(baseY, kLevels))) {
        return false;
      }
    }
    int32_t cells = 0;
    for (int level = 0; level < kLevels; ++level) {
      width[level] = std::ldexp(baseX, level);
      height[level] = std::ldexp(baseY, level);
      inverseX[level] = 1 / width[level];
      inverseY[level] = 1 / height[level];
      x0[level] = box[0] - width[level];
      y0[level] = box[2] - height[level];
      columns[level] = static_cast<int32_t>(std::floor((box[1] - box[0]) / width[level]) + 3);
      rows[level] = static_cast<int32_t>(std::floor((box[3] - box[2]) / height[level]) + 3);
      first[level] = cells;
      cells += columns[level] * rows[level];
    }
    first[kLevels] = cells;
    const double margin = 2 * std::fmax(width[kLevels - 1], height[kLevels - 1]);
    originX = box[0] - margin;
    originY = box[2] - margin;
    inverseStep = 65000 / (std::fmax(double{box[1]} - box[0], double{box[3]} - box[2]) + 2 * margin);
    return true;
  }

  // The group of p, -1 for a box missing the area.
  int32_t GroupOf(const DepthSortPrimitive& p) const {
    if (!(p.bounds[0] <= area[1] && area[0] <= p.bounds[1] && p.bounds[2] <= area[3] &&
          area[2] <= p.bounds[3])) {
      return -1;
    }
    // Plain comparisons: this runs for every face of a run.
    const double w = double{p.bounds[1]} - p.bounds[0], h = double{p.bounds[3]} - p.bounds[2];
    int level = 0;
    while (level < kLevels && !(w <= width[level] && h <= height[level])) ++level;
    if (level == kLevels) return first[kLevels];
    const double cx = ((double{p.bounds[0]} + p.bounds[1]) / 2 - x0[level]) * inverseX[level];
    const double cy = ((double{p.bounds[2]} + p.bounds[3]) / 2 - y0[level]) * inverseY[level];
    if (!(cx >= 0 && cx < columns[level] && cy >= 0 && cy < rows[level])) return first[kLevels];
    // Truncation is the floor of these non-negative numbers.
    return first[level] + static_cast<int32_t>(cy) * columns[level] + static_cast<int32_t>(cx);
  }

  // The level whose cells mark where a set's boxes lie (MarkNear).
  static constexpr int kMarkLevel = 3;

  // Marks in `marks` (a word a cell of the mark level) the cells whose
  // boxes, widened by half a side, meet the boxes that forEach hands out.
  template <typename ForEach>
  void MarkNear(const DepthSortPrimitive* primitives, int32_t* marks, ForEach forEach) const {
    const int level = kMarkLevel;
    for (int32_t c = 0, n = columns[level] * rows[level]; c < n; ++c) marks[c] = 0;
    auto clamp = [](double v, int32_t n) {
      v = std::floor(v);
      return static_cast<int32_t>(v < 0 ? 0 : (v > n - 1 ? n - 1 : v));
    };
    const double invX = inverseX[level], invY = inverseY[level];
    forEach([&](int32_t id) {
      const float* box = primitives[id].bounds;
      const int32_t cx0 = clamp((box[0] - x0[level]) * invX - 0.5, columns[level]);
      const int32_t cx1 = clamp((box[1] - x0[level]) * invX + 0.5, columns[level]);
      const int32_t cy0 = clamp((box[2] - y0[level]) * invY - 0.5, rows[level]);
      const int32_t cy1 = clamp((box[3] - y0[level]) * invY + 0.5, rows[level]);
      for (int32_t cy = cy0; cy <= cy1; ++cy) {
        for (int32_t cx = cx0; cx <= cx1; ++cx) marks[cy * columns[level] + cx] = 1;
      }
    });
  }

  // Files the primitives that forEach hands out; `group` has a word for
  // each primitive handed out (null: each group is found twice), `cursor`
  // one a group. With `marks` (MarkNear) a box no larger than a side of
  // the mark level is filed only when its centre lies in a marked cell:
  // others cannot meet the marking boxes.
  template <typename ForEach>
  void Build(const DepthSortPrimitive* primitives, int32_t* group, int32_t* cursor,
             const int32_t* marks, ForEach forEach) {
    const int32_t groups = Groups();
    for (int32_t g = 0; g <= groups; ++g) starts[g] = 0;
    levelsUsed = 0;
    const int32_t markEnd = first[kMarkLevel + 1];
    const int32_t markColumns = columns[kMarkLevel];
    forEach([&](int32_t id) {
      const DepthSortPrimitive& p = primitives[id];
      int32_t g = GroupOf(p);
      if (marks != nullptr && g >= 0 && g < markEnd) {
        // The centre's cell on the mark level.
        const double cx = ((double{p.bounds[0]} + p.bounds[1]) / 2 - x0[kMarkLevel]) * inverseX[kMarkLevel];
        const double cy = ((double{p.bounds[2]} + p.bounds[3]) / 2 - y0[kMarkLevel]) * inverseY[kMarkLevel];
        if (cx >= 0 && cx < markColumns && cy >= 0 && cy < rows[kMarkLevel] &&
            marks[static_cast<int32_t>(cy) * markColumns + static_cast<int32_t>(cx)] == 0) {
          g = -1;
        }
      }
      if (group != nullptr) group[id] = g;
      if (g >= 0) ++starts[g + 1];
    });
    for (int32_t g = 0; g < groups; ++g) {
      starts[g + 1] += starts[g];
      cursor[g] = starts[g];
    }
    for (int level = 0; level < kLevels; ++level) {
      if (starts[first[level + 1]] > starts[first[level]]) levelsUsed |= 1u << level;
    }
    forEach([&](int32_t id) {
      const int32_t g = group != nullptr ? group[id] : GroupOf(primitives[id]);
      if (g < 0) return;
      const int32_t e = cursor[g]++;
      entries[e] = id;
      if (packX != nullptr) {
        packX[e] = PackX(primitives[id].bounds);
        packY[e] = PackY(primitives[id].bounds);
      }
    });
  }

  // Calls visit(id) for each filed primitive whose box may meet `box`,
  // each cell's entries from its last to its first; visit returns false
  // to skip the rest of the cell.
  template <typename Visit>
  void ForEachNear(const float box[4], Visit visit) const {
    const uint32_t px = packX != nullptr ? PackX(box) : 0, py = packX != nullptr ? PackY(box) : 0;
    // The box and the arrays in locals: visit stores to memory, after
    // which they would be read again at every entry.
    const int32_t* const groupStarts = starts;
    const int32_t* const groupEntries = entries;
    const uint32_t* const boxesX = packX;
    const uint32_t* const boxesY = packY;
    auto runDown = [px, py, groupStarts, groupEntries, boxesX, boxesY, &visit](int32_t from, int32_t to) {
      // The entries of groups [from, to).
      for (int32_t g = from; g < to; ++g) {
        for (int32_t e = groupStarts[g + 1] - 1, end = groupStarts[g]; e >= end; --e) {
          if (boxesX != nullptr && !(PackedMeet(px, boxesX[e]) && PackedMeet(py, boxesY[e]))) continue;
          if (!visit(groupEntries[e])) break;
        }
      }
    };
    if (box[0] <= area[1] && area[0] <= box[1] && box[2] <= area[3] && area[2] <= box[3]) {
      for (uint32_t levels = levelsUsed; levels != 0; levels &= levels - 1) {
        const int level = std::countr_zero(levels);
        auto clamp = [](double v, int32_t n) {
          v = std::floor(v);
          return static_cast<int32_t>(v < 0 ? 0 : (v > n - 1 ? n - 1 : v));
        };
        // A box filed in cell c lies inside (c - 1/2, c + 3/2) sides: it
        // meets `box` only where c > box[0] / side - 3/2 and c < box[1] /
        // side + 1/2 (a thousandth of a side more for rounding).
        const double invX = inverseX[level], invY = inverseY[level];
        const int32_t cx0 = clamp((box[0] - x0[level]) * invX - 0.501, columns[level]);
        const int32_t cx1 = clamp((box[1] - x0[level]) * invX + 0.501, columns[level]);
        const int32_t cy0 = clamp((box[2] - y0[level]) * invY - 0.501, rows[level]);
        const int32_t cy1 = clamp((box[3] - y0[level]) * invY + 0.501, rows[level]);
        for (int32_t cy = cy0; cy <= cy1; ++cy) {
          const int32_t row = first[level] + cy * columns[level];
          runDown(row + cx0, row + cx1 + 1);
        }
      }
    }
    runDown(first[kLevels], first[kLevels] + 1);
  }
};

struct RunMerger {
  Sorter& s;
  DepthSortBuffer* b;
  int32_t runFirst, runEnd;
  CellGrid faces;   // the run's faces that may meet the others
  CellGrid others;  // the others, pieces included
  int32_t* othersCursor = nullptr;

  // The faces whose boxes meet nearBox, in the order in which the grid
  // hands them out, each with its box: the others come mostly in the
  // order of a grid of their own, each near the one before, so that the
  // faces near a few of them are gathered at once and each of those picks
  // its own from them. Empty while nearBox is (xmin > xmax); nearCount -1
  // where they did not fit.
  struct NearFace {
    int32_t face;
    float bounds[4];
    float nearest, farthest;
  };
  static constexpr int32_t kNearFaces = 2048;
  // The box of the faces gathered at once grows by the next others' boxes
  // while its sides stay within this many sides of the faces' lowest
  // cells beside the first one's.
  static constexpr double kNearSpan = 8;
  // and the next this many others at most.
  static constexpr int32_t kNearMost = 32;
  NearFace nearFaces[kNearFaces] = {};
  // Their places in nearFaces, highest face first: each the face's number
  // in the high word and the place in the low, sorted when a placing
  // first asks (SortNearDown); the spare words serve the sort.
  uint64_t nearDown[kNearFaces] = {};
  uint64_t nearSpare[kNearFaces] = {};
  bool nearSorted = false;
  int32_t nearCount = 0;
  float nearBox[4] = {1, 0, 1, 0};

  static bool Within(const float inner[4], const float outer[4]) {
    return outer[0] <= inner[0] && inner[1] <= outer[1] && outer[2] <= inner[2] && inner[3] <= outer[3];
  }
  static bool Meets(const float p[4], const float q[4]) {
    return p[0] < q[1] && q[0] < p[1] && p[2] < q[3] && q[2] < p[3];
  }
  // The same without branches, for a count over many boxes.
  static int32_t MeetsCount(const float p[4], const float q[4]) {
    return static_cast<int32_t>(p[0] < q[1]) & static_cast<int32_t>(q[0] < p[1]) &
           static_cast<int32_t>(p[2] < q[3]) & static_cast<int32_t>(q[2] < p[3]);
  }

  // Hands `take` the entries of `grid` near box u in the grid's order, as
  // grid.ForEachNear does: first all of them into `handed` (room for
  // `capacity`), their primitives fetched ahead (they lie apart in
  // memory), then each taken; where they do not fit, as the grid hands
  // them out.
  template <typename Take>
  void ForEachNearFetched(const CellGrid& grid, const float u[4], int32_t* handed, int32_t capacity,
                          Take take) const {
    int32_t count = 0;
    grid.ForEachNear(u, [&](int32_t id) {
      if (count == capacity) return false;
      __builtin_prefetch(&b->primitives[id].bounds);
      handed[count++] = id;
      return true;
    });
    if (count == capacity) {
      grid.ForEachNear(u, take);
      return;
    }
    for (int32_t k = 0; k < count && take(handed[k]); ++k) {
    }
  }

  // Gathers the faces near other ip (see nearFaces) where its box is not
  // within the box of those gathered last: with the boxes of the others
  // that follow it while they stay close, else alone. False where those
  // near ip alone do not fit.
  bool GatherNear(int32_t ip) {
    const float* box = b->primitives[ip].bounds;
    if (nearBox[0] <= nearBox[1] && Within(box, nearBox)) return nearCount >= 0;
    float u[4];
    NearBox(ip, faces, kNearSpan, u);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt == 1) {
        if (u[0] == box[0] && u[1] == box[1] && u[2] == box[2] && u[3] == box[3]) break;
        for (int k = 0; k < 4; ++k) u[k] = box[k];
      }
      nearCount = 0;
      auto take = [&](int32_t face) {
        if (nearCount < 0) return false;
        const float* q = b->primitives[face].bounds;
        if (Meets(u, q)) {
          if (nearCount == kNearFaces) {
            nearCount = -1;
            return false;
          }
          const DepthSortPrimitive& f = b->primitives[face];
          nearDown[nearCount] = uint64_t{static_cast<uint32_t>(face)} << 32 | static_cast<uint32_t>(nearCount);
          NearFace& n = nearFaces[nearCount++];
          n.face = face;
          for (int k = 0; k < 4; ++k) n.bounds[k] = q[k];
          n.nearest = Nearest(f);
          n.farthest = Farthest(f);
        }
        return true;
      };
      // The spare words hold the faces handed out. A false return only
      // ends a cell's walk: the others stop at once.
      ForEachNearFetched(faces, u, reinterpret_cast<int32_t*>(nearSpare), 2 * kNearFaces, take);
      if (nearCount >= 0) break;
    }
    for (int k = 0; k < 4; ++k) nearBox[k] = u[k];
    nearSorted = false;
    return nearCount >= 0;
  }

  // Sorts nearDown, highest face first: a radix sort on the bytes of the
  // faces' numbers above the lowest (each face is gathered once), a
  // comparison sort for a few.
  void SortNearDown() {
    if (nearSorted) return;
    nearSorted = true;
    const int32_t n = nearCount;
    if (n < 64) {
      std::sort(nearDown, nearDown + n, [](uint64_t a, uint64_t c) { return a > c; });
      return;
    }
    uint32_t low = UINT32_MAX, high = 0;
    for (int32_t k = 0; k < n; ++k) {
      const auto face = static_cast<uint32_t>(nearDown[k] >> 32);
      low = std::min(low, face);
      high = std::max(high, face);
    }
    const uint32_t span = high - low;
    uint64_t* from = nearDown;
    uint64_t* to = nearSpare;
    for (int shift = 0; shift < 32 && (span >> shift) != 0; shift += 8) {
      // Buckets by falling digit, so that the stable passes leave the
      // highest face first.
      int32_t start[257] = {};
      auto bucket = [&](uint64_t key) {
        return 255 - static_cast<int32_t>(((static_cast<uint32_t>(key >> 32) - low) >> shift) & 255);
      };
      for (int32_t k = 0; k < n; ++k) ++start[bucket(from[k]) + 1];
      for (int32_t d = 0; d < 256; ++d) start[d + 1] += start[d];
      for (int32_t k = 0; k < n; ++k) to[start[bucket(from[k])]++] = from[k];
      std::swap(from, to);
    }
    if (from != nearDown) std::copy(from, from + n, nearDown);
  }

  void BuildOthers() {
    others.Build(b->primitives, nullptr, othersCursor, nullptr, [&](auto f) { ForEachOther(f); });
    othersBox[0] = 1;  // nothing gathered
    othersBox[1] = 0;
  }

  // The others whose boxes meet othersBox as the grid of the others hands
  // them out, each with its box as it was filed (a cut since only makes
  // a box smaller), gathered at once for a few others that follow one
  // another as the faces are (GatherNear).
  struct NearOther {
    int32_t id;
    float bounds[4];
  };
  static constexpr int32_t kNearOthers = 1024;
  static constexpr double kNearOthersSpan = 2;
  NearOther nearOthers[kNearOthers] = {};
  int32_t nearOthersCount = 0;
  float othersBox[4] = {1, 0, 1, 0};

  // The box of ip and of the others that follow it while the box stays
  // within `span` lowest cells of `grid` beside ip's.
  void NearBox(int32_t ip, const CellGrid& grid, double span, float u[4]) const {
    const float* box = b->primitives[ip].bounds;
    for (int k = 0; k < 4; ++k) u[k] = box[k];
    const double width = double{box[1]} - box[0] + span * grid.width[0];
    const double height = double{box[3]} - box[2] + span * grid.height[0];
    for (int32_t j = ip + 1, taken = 0; taken < kNearMost && j < b->count; ++j, ++taken) {
      if (j == runFirst) j = runEnd;
      if (j >= b->count) break;
      const float* q = b->primitives[j].bounds;
      const float w[4] = {std::fmin(u[0], q[0]), std::fmax(u[1], q[1]), std::fmin(u[2], q[2]),
                          std::fmax(u[3], q[3])};
      if (!(double{w[1]} - w[0] <= width && double{w[3]} - w[2] <= height)) break;
      for (int k = 0; k < 4; ++k) u[k] = w[k];
    }
  }

  // Gathers the others near other ip where its box is not within the box
  // of those gathered last; false where those near ip alone do not fit.
  bool GatherOthers(int32_t ip) {
    const float* box = b->primitives[ip].bounds;
    if (othersBox[0] <= othersBox[1] && Within(box, othersBox)) return nearOthersCount >= 0;
    float u[4];
    NearBox(ip, others, kNearOthersSpan, u);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt == 1) {
        if (u[0] == box[0] && u[1] == box[1] && u[2] == box[2] && u[3] == box[3]) break;
        for (int k = 0; k < 4; ++k) u[k] = box[k];
      }
      nearOthersCount = 0;
      auto take = [&](int32_t id) {
        if (nearOthersCount < 0) return false;  // as in GatherNear
        const float* q = b->primitives[id].bounds;
        if (Meets(u, q)) {
          if (nearOthersCount == kNearOthers) {
            nearOthersCount = -1;
            return false;
          }
          NearOther& n = nearOthers[nearOthersCount++];
          n.id = id;
          for (int k = 0; k < 4; ++k) n.bounds[k] = q[k];
        }
        return true;
      };
      int32_t handed[2 * kNearOthers];
      ForEachNearFetched(others, u, handed, 2 * kNearOthers, take);
      if (nearOthersCount >= 0) break;
    }
    for (int k = 0; k < 4; ++k) othersBox[k] = u[k];
    return nearOthersCount >= 0;
  }

  // Calls visit(id) for each other whose box may meet ip's, in the order
  // of the grid of the others.
  template <typename Visit>
  void ForEachOtherNear(int32_t ip, Visit visit) {
    const DepthSortPrimitive& p = b->primitives[ip];
    const float box[4] = {p.bounds[0], p.bounds[1], p.bounds[2], p.bounds[3]};
    if (GatherOthers(ip)) {
      for (int32_t k = 0; k < nearOthersCount; ++k) {
        if (Meets(box, nearOthers[k].bounds)) visit(nearOthers[k].id);
      }
      return;
    }
    others.ForEachNear(box, [&](int32_t id) {
      visit(id);
      return true;
    });
  }

  // Calls f(id) for each primitive outside the run.
  template <typename F>
  void ForEachOther(F f) const {
    for (int32_t id = 0; id < b->count; ++id) {
      if (id == runFirst) id = runEnd;
      if (id >= b->count) break;
      f(id);
    }
  }

  bool Meet(int32_t p, int32_t q) const { return BoxesMeet(b->primitives[p], b->primitives[q]); }

  // Where primitive ip goes among the run's faces: `last`, the number of
  // the last face that must be drawn before it (-1 none); `through`, a
  // face at or before that one that must be drawn after it (-1 none);
  // `cut` when ip was cut by a face's plane, where the two overlap with
  // neither wholly in front, as the sort would split them (the place is
  // then to be found again); and `place`, at or after `last`: the last
  // face before the first that must be drawn after ip whose box meets
  // ip's and whose nearest depth is farther than ip's, so that a face and
  // a primitive whose order is free go as the sort would order them.
  struct Placing {
    int32_t last = -1, through = -1, place = -1;
    bool cut = false;
  };
  // The faces whose boxes meet ip's are picked from those gathered
  // (GatherNear), where they fit; else each look walks the grid.

  Placing Place(int32_t ip) {
    const DepthSortPrimitive& p = b->primitives[ip];
    const float box[4] = {p.bounds[0], p.bounds[1], p.bounds[2], p.bounds[3]};
    if (GatherNear(ip)) {
      SortNearDown();
      // Those near ip among the faces gathered, highest number first.
      int32_t near[kNearFaces];
      int32_t count = 0;
      for (int32_t k = 0; k < nearCount; ++k) {
        const auto at = static_cast<int32_t>(nearDown[k] & 0xffffffffu);
        const NearFace& n = nearFaces[at];
        near[count] = at;
        count += MeetsCount(box, n.bounds);
      }
      // visit returns false to end the walk: the rest come lower.
      auto walkDown = [&](auto visit) {
        for (int32_t k = 0; k < count; ++k) {
          const NearFace& n = nearFaces[near[k]];
          if (!visit(n.face, n.nearest, n.farthest)) break;
        }
      };
      auto walkUp = [&](auto visit) {
        for (int32_t k = count - 1; k >= 0; --k) {
          const NearFace& n = nearFaces[near[k]];
          if (!visit(n.face, n.nearest, n.farthest)) break;
        }
      };
      return PlaceAmong(ip, walkDown, &walkUp);
    }
    // visit returns false to end the walk of a cell: its rest come lower.
    auto walkCells = [&](auto visit) {
      faces.ForEachNear(box, [&](int32_t face) {
        const DepthSortPrimitive& f = b->primitives[face];
        return !Meet(ip, face) || visit(face, Nearest(f), Farthest(f));
      });
    };
    return PlaceAmong(ip, walkCells, static_cast<decltype(walkCells)*>(nullptr));
  }

  // The plane of triangle t passes between the ends or the corners of p
  // (beyond its tolerance for a triangle), as a cut of p by t's plane
  // (CutSegment, CutTriangle) asks.
  bool PlaneParts(int32_t it, const DepthSortPrimitive& p) {
    const DepthSortPrimitive& t = b->primitives[it];
    if (p.kind < kDepthSegment || !IsTriangle(t)) return false;
    const Plane plane = s.PlaneAt(it);
    if (p.kind == kDepthSegment) {
      const float s0 = plane.Side(p.x[0], p.y[0], p.depth[0]);
      const float s1 = plane.Side(p.x[1], p.y[1], p.depth[1]);
      return (s0 > 0 && s1 < 0) || (s0 < 0 && s1 > 0);
    }
    bool above = false, below = false;
    for (int i = 0; i < 3; ++i) {
      const float side = plane.Side(p.x[i], p.y[i], p.depth[i]);
      above = above || side > plane.t;
      below = below || side < -plane.t;
    }
    return above && below;
  }

  // Place() over the faces that walkDown hands out (their boxes meet ip's)
  // with their nearest and farthest depths, in runs of falling numbers;
  // walkUp, where not null, hands out the same faces all in rising
  // numbers (walkDown then hands them out all in falling numbers). A face
  // that lies wholly behind or wholly in front of ip is not tested the way
  // that Test would leave at once.
  template <typename WalkDown, typename WalkUp>
  Placing PlaceAmong(int32_t ip, WalkDown walkDown, const WalkUp* walkUp) {
    const DepthSortPrimitive& p = b->primitives[ip];
    const float nearest = Nearest(p), back = Farthest(p);
    s.Pin(ip);
    Placing r;
    // The first face of a run that must be drawn before ip is the last
    // of the run that may count.
    walkDown([&](int32_t face, float, float faceBack) {
      const int32_t i = face - runFirst;
      if (r.cut || i <= r.last) return false;
      if (s.budget > 0 && nearest > faceBack) {
        const Sorter::Verdict v = s.Test(ip, face, false, ip);
        r.cut = v == Sorter::Verdict::Split;
        if (v != Sorter::Verdict::None) {
          r.last = i;
          return false;
        }
      }
      return true;
    });
    if (r.cut) return r;
    // The first face that must be drawn after ip.
    int32_t after = INT32_MAX;
    if (walkUp == nullptr) {
      walkDown([&](int32_t face, float faceNearest, float) {
        const int32_t i = face - runFirst;
        if (!r.cut && i < after && s.budget > 0 && faceNearest > back) {
          const Sorter::Verdict v = s.Test(face, ip, false, ip);
          r.cut = v == Sorter::Verdict::Split;
          if (v == Sorter::Verdict::Conflict) after = i;
        }
        return !r.cut;
      });
    } else {
      // As a walk down that tests every face: the highest face that cuts
      // ip, else the lowest that must be drawn after it. Only a face
      // whose plane parts ip and that reaches in front of ip's back can
      // cut it, and the faces in front of ip, which need the longest
      // tests, mostly come after the first that must be drawn after it:
      // the faces that may cut are tested on the way down, the others on
      // the way up to the first found.
      walkDown([&](int32_t face, float faceNearest, float) {
        const int32_t i = face - runFirst;
        if (s.budget > 0 && faceNearest > back && PlaneParts(face, p)) {
          const Sorter::Verdict v = s.Test(face, ip, false, ip);
          r.cut = v == Sorter::Verdict::Split;
          if (v == Sorter::Verdict::Conflict && i < after) after = i;
        }
        return !r.cut;
      });
      if (r.cut) return r;
      (*walkUp)([&](int32_t face, float faceNearest, float) {
        const int32_t i = face - runFirst;
        if (i >= after || s.budget <= 0) return false;
        if (!(faceNearest > back)) return true;
        const Sorter::Verdict v = s.Test(face, ip, false, ip);
        r.cut = v == Sorter::Verdict::Split;  // not expected: its plane does not part ip
        if (v == Sorter::Verdict::Conflict) after = i;
        return v == Sorter::Verdict::None;
      });
    }
    if (r.cut) return r;
    if (after <= r.last) {
      r.through = runFirst + after;
      return r;
    }
    r.place = r.last;
    walkDown([&](int32_t face, float faceNearest, float) {
      const int32_t i = face - runFirst;
      if (i <= r.place) return false;
      if (i < after && faceNearest < nearest) {
        r.place = i;
        return false;
      }
      return true;
    });
    return r;
  }

  // A face numbered in (from, to] that must be drawn after primitive ip
  // (its id), or -1.
  int32_t FaceAfterBetween(int32_t ip, int32_t from, int32_t to) {
    const DepthSortPrimitive& p = b->primitives[ip];
    const float box[4] = {p.bounds[0], p.bounds[1], p.bounds[2], p.bounds[3]};
    int32_t found = -1;
    if (GatherNear(ip)) {
      for (int32_t k = 0; k < nearCount && found < 0 && s.budget > 0; ++k) {
        const int32_t face = nearFaces[k].face;
        const int32_t i = face - runFirst;
        if (i > from && i <= to && Meets(box, nearFaces[k].bounds) &&
            s.Test(face, ip, false) != Sorter::Verdict::None) {
          found = face;
        }
      }
      return found;
    }
    faces.ForEachNear(box, [&](int32_t face) {
      const int32_t i = face - runFirst;
      if (found < 0 && i > from && i <= to && s.budget > 0 && Meet(ip, face) &&
          s.Test(face, ip, false) != Sorter::Verdict::None) {
        found = face;
      }
      return found < 0;
    });
    return found;
  }

  // The places of all the others, in position[], and the lowest each may
  // take, in cellFarthest[] (exact: the run is shorter than 2^24).
  void PlaceOthers() {
    int32_t* place = b->position;
    for (int32_t ip = 0; ip < b->count; ++ip) {
      if (ip == runFirst) ip = runEnd;
      if (ip >= b->count) break;
      Placing r = Place(ip);
      for (int cuts = 0; (r.cut || r.through >= 0) && cuts < kMaxCutsAPrimitive; ++cuts) {
        if (!r.cut) {
          // Before a face ahead of one it must be drawn after: cut it,
          // though the cut may lie outside either face.
          if (!s.CutByPlane(ip, r.through, true) && !s.CutByPlane(ip, runFirst + r.last, true)) break;
        }
        r = Place(ip);
      }
      // Cuts that do not help leave it after the faces it must follow.
      place[ip] = r.place >= r.last ? r.place : r.last;
      b->cellFarthest[ip] = static_cast<float>(r.last);
    }
  }

  // Raises the place of each other primitive to that of a later placed one
  // it must be drawn after, or that it crosses (the sort of their shared
  // place then splits them), while no face in between must come after it.
  // Where one does, the later placed one comes down to the place of the
  // first where it may (a place above the lowest it may take only follows
  // faces it may come before); failing that they make a cycle with the
  // run: one of the two primitives is cut by the other's plane or by the
  // plane of a face in the cycle, the pieces keeping its place, and the
  // grid of the others is filed again after the pass.
  // A primitive is looked at again only when a neighbour's place changed
  // or it was cut (its moved mark, which the sorts clear, says so).
  void RaisePlaces() {
    int32_t* place = b->position;
    DepthSortPrimitive* primitives = b->primitives;
    ForEachOther([&](int32_t ip) { primitives[ip].moved = 1; });
    s.crossingConflicts = true;
    bool changed = true;
    for (int pass = 0; pass < kMaxRaisePasses && changed && s.budget > 0; ++pass) {
      changed = false;
      bool cut = false;
      ForEachOther([&](int32_t ip) {
        if (!primitives[ip].moved) return;
        primitives[ip].moved = 0;
        const DepthSortPrimitive& p = primitives[ip];
        const float box[4] = {p.bounds[0], p.bounds[1], p.bounds[2], p.bounds[3]};
        int32_t want = place[ip];
        int32_t wantedBy = -1;
        s.Pin(ip);
        ForEachOtherNear(ip, [&](int32_t iq) {
          if (iq != ip && place[iq] > want && s.budget > 0 && Meet(ip, iq) &&
              s.Test(ip, iq, false) != Sorter::Verdict::None) {
            want = place[iq];
            wantedBy = iq;
          }
        });
        if (want <= place[ip]) return;
        const int32_t blocking = FaceAfterBetween(ip, place[ip], want);
        if (blocking < 0) {
          place[ip] = want;
          changed = true;
          others.ForEachNear(box, [&](int32_t iq) {
            if (place[iq] < want && Meet(ip, iq)) primitives[iq].moved = 1;
            return true;
          });
          return;
        }
        if (static_cast<int32_t>(b->cellFarthest[wantedBy]) <= place[ip]) {
          place[wantedBy] = place[ip];
          changed = true;
          const DepthSortPrimitive& q = primitives[wantedBy];
          const float near[4] = {q.bounds[0], q.bounds[1], q.bounds[2], q.bounds[3]};
          others.ForEachNear(near, [&](int32_t iq) {
            if (Meet(wantedBy, iq)) primitives[iq].moved = 1;
            return true;
          });
          primitives[wantedBy].moved = 1;
          return;
        }
        // The cycle runs through the face that blocks the raise and the
        // last face the later placed one must follow: a cut by the plane
        // of either of the two primitives or of those faces.
        const int32_t before = b->count;
        const int32_t lowest = runFirst + static_cast<int32_t>(b->cellFarthest[wantedBy]);
        int32_t parent = ip;
        if (!s.CutByPlane(ip, wantedBy, true) && !s.CutByPlane(ip, blocking, true)) {
          parent = wantedBy;
          if (!s.CutByPlane(wantedBy, ip, true) &&
              (lowest < runFirst || !s.CutByPlane(wantedBy, lowest, true))) {
            return;
          }
        }
        for (int32_t piece = before; piece < b->count; ++piece) {
          place[piece] = place[parent];
          b->cellFarthest[piece] = b->cellFarthest[parent];
          primitives[piece].moved = 1;
        }
        primitives[ip].moved = 1;
        primitives[wantedBy].moved = 1;
        changed = cut = true;
      });
      if (cut) BuildOthers();
    }
    s.crossingConflicts = false;
  }
};

// The mean width and height of the boxes added, of those of a finite
// size that is not nothing (0 by 0 when none).
struct MeanBox {
  double width = 0, height = 0;
  int64_t counted = 0;
  void Add(const DepthSortPrimitive& p) {
    const double w = double{p.bounds[1]} - p.bounds[0], h = double{p.bounds[3]} - p.bounds[2];
    if (std::isfinite(w) && std::isfinite(h) && (w > 0 || h > 0)) {
      width += w;
      height += h;
      ++counted;
    }
  }
  double Width() const { return counted > 0 ? width / static_cast<double>(counted) : 0; }
  double Height() const { return counted > 0 ? height / static_cast<double>(counted) : 0; }
};

// Draws the buffer with its run merged (see RunMerger); false, nothing
// drawn, when it has no run or the run is shorter than the rest.
bool MergeRun(Sorter& s, const DepthSortCallbacks& callbacks, void* data) {
  DepthSortBuffer* b = s.b;
  const int32_t runFirst = b->runFirst, runEnd = b->runEnd;
  if (!(runFirst >= 0 && runFirst < runEnd && runEnd <= b->count)) return false;
  const int32_t runCount = runEnd - runFirst;
  const int32_t otherCount = b->count - runCount;
  if (otherCount > runCount || int64_t{runCount} + 2 > b->capacity || runCount >= (1 << 24)) {
    return false;
  }
  const DepthSortPrimitive* primitives = b->primitives;
  if (otherCount == 0) {
    for (int32_t id = runFirst; id < runEnd; ++id) DrawPrimitive(primitives[id], callbacks, data);
    b->active = 0;
    return true;
  }
  RunMerger m{s, b, runFirst, runEnd, {}, {}};
  float box[4] = {INFINITY, -INFINITY, INFINITY, -INFINITY};
  MeanBox otherBox;
  m.ForEachOther([&](int32_t id) {
    const DepthSortPrimitive& p = primitives[id];
    box[0] = std::fmin(box[0], p.bounds[0]);
    box[1] = std::fmax(box[1], p.bounds[1]);
    box[2] = std::fmin(box[2], p.bounds[2]);
    box[3] = std::fmax(box[3], p.bounds[3]);
    otherBox.Add(p);
  });
  // Both grids' words fit the cell starts; the run's faces and the others
  // (pieces included) fit the entries, as they fit the primitives. The
  // lowest level has cells of half the mean box of the set filed (of
  // every step-th face of the run): most fall on the three lowest levels.
  const int64_t maxCells = (int64_t{b->capacity} - 8) / 4;
  if (maxCells < 1) return false;
  const int32_t step = std::max<int32_t>(1, runCount / 4096);
  MeanBox faceBox;
  for (int32_t id = runFirst; id < runEnd; id += step) faceBox.Add(primitives[id]);
  if (!m.faces.Lay(box, faceBox.Width() / 2, faceBox.Height() / 2, maxCells) ||
      !m.others.Lay(box, otherBox.Width() / 2, otherBox.Height() / 2, maxCells)) {
    return false;
  }
  // The faces' groups go in their (still unused) position slots, their
  // packed boxes in the order array and the candidates, and so do those
  // of the others after them. The cell starts
  // hold both grids' words in their first half, the faces' cursor after
  // their words while they are filed, and the marks at their end: only
  // the faces near the others are filed.
  m.faces.starts = b->cellStarts;
  m.faces.entries = b->cellEntries;
  m.faces.packX = reinterpret_cast<uint32_t*>(b->order);
  m.faces.packY = reinterpret_cast<uint32_t*>(b->candidates);
  const int32_t markLevel = CellGrid::kMarkLevel;
  int32_t* marks = b->cellStarts + b->capacity - m.faces.columns[markLevel] * m.faces.rows[markLevel];
  m.faces.MarkNear(primitives, marks, [&](auto f) { m.ForEachOther(f); });
  m.faces.Build(primitives, b->position, b->cellStarts + m.faces.Groups() + 1, marks, [&](auto f) {
    for (int32_t id = runFirst; id < runEnd; ++id) f(id);
  });
  // Pieces of cuts are not given to the sort's order array here.
  s.keepOrder = false;
  m.PlaceOthers();
  m.others.starts = b->cellStarts + m.faces.Groups() + 1;
  m.others.entries = b->cellEntries + m.faces.starts[m.faces.Groups()];
  m.others.packX = m.faces.packX + m.faces.starts[m.faces.Groups()];
  m.others.packY = m.faces.packY + m.faces.starts[m.faces.Groups()];
  m.othersCursor = m.others.starts + m.others.Groups() + 1;  // within the cell starts, as both grids
  m.BuildOthers();
  m.RaisePlaces();
  // The others by place (a counting sort) in the top of the order array,
  // each one's place beside it in the top of cellFarthest (exact: the run
  // is shorter than 2^24); the places below stay for the sorts of the
  // primitives that share a place.
  const int32_t listed = b->count - runCount;
  const int32_t top = b->capacity - listed;
  const int32_t* place = b->position;
  int32_t* firstOf = b->cellStarts;  // a word a place, -1 included, and the end
  for (int32_t i = 0; i <= runCount + 1; ++i) firstOf[i] = 0;
  m.ForEachOther([&](int32_t id) { ++firstOf[place[id] + 2]; });
  firstOf[0] = top;
  for (int32_t i = 1; i <= runCount + 1; ++i) firstOf[i] += firstOf[i - 1];
  m.ForEachOther([&](int32_t id) {
    const int32_t at = firstOf[place[id] + 1]++;
    b->order[at] = id;
    b->cellFarthest[at] = static_cast<float>(place[id]);
  });
  for (int32_t id = runFirst; id < runEnd; ++id) b->position[id] = -1;
  s.keepOrder = true;
  s.orderLimit = top;
  int32_t drawn = -1;  // faces of the run drawn: those numbered up to this
  for (int32_t i = top; i < b->capacity;) {
    const float here = b->cellFarthest[i];
    int32_t end = i;
    while (end < b->capacity && b->cellFarthest[end] == here) ++end;
    while (drawn < static_cast<int32_t>(here) && drawn + 1 < runCount) DrawPrimitive(primitives[runFirst + ++drawn], callbacks, data);
    const int32_t n = end - i;
    for (int32_t k = 0; k < n; ++k) b->order[k] = b->order[i + k];
    b->active = n;
    s.Run(callbacks, data);
    i = end;
  }
  while (drawn + 1 < runCount) DrawPrimitive(primitives[runFirst + ++drawn], callbacks, data);
  b->active = 0;
  return true;
}

}  // namespace

DepthSortBuffer* InitDepthSortBuffer(void* memory, size_t bytes, bool yDown) {
  if (memory == nullptr) return nullptr;
  const uintptr_t address = reinterpret_cast<uintptr_t>(memory);
  const size_t pad = (alignof(DepthSortBuffer) - address % alignof(DepthSortBuffer)) %
                     alignof(DepthSortBuffer);
  if (bytes < pad + sizeof(DepthSortBuffer)) return nullptr;
  auto* base = static_cast<uint8_t*>(memory) + pad;
  const size_t room = bytes - pad - sizeof(DepthSortBuffer);
  size_t capacity = room / kDepthSortBytesPerPrimitive;
  if (capacity > INT32_MAX / 2) capacity = INT32_MAX / 2;
  auto* b = reinterpret_cast<DepthSortBuffer*>(base);
  b->primitives = reinterpret_cast<DepthSortPrimitive*>(base + sizeof(DepthSortBuffer));
  b->order = reinterpret_cast<int32_t*>(b->primitives + capacity);
  b->position = b->order + capacity;
  b->cellEntries = b->position + capacity;
  b->cellFarthest = reinterpret_cast<float*>(b->cellEntries + capacity);
  b->cellStarts = reinterpret_cast<int32_t*>(b->cellFarthest + capacity);
  b->candidates = b->cellStarts + capacity;
  b->capacity = static_cast<int32_t>(capacity);
  b->count = 0;
  b->active = 0;
  b->yDown = yDown ? 1 : 0;
  b->clipOn = 0;
  for (float& c : b->clip) c = 0;
  b->offered = 0;
  b->firstRefused = -1;
  b->direct = nullptr;
  b->directData = nullptr;
  b->drawFrom = 0;
  b->runFirst = 0;
  b->runEnd = 0;
  return b;
}

int64_t DepthSortBufferBytes(int64_t primitives) {
  const int64_t n = primitives < 0 ? 0 : primitives;
  return static_cast<int64_t>(alignof(DepthSortBuffer) + sizeof(DepthSortBuffer)) +
         (n + n / kSplitRoomShare + kSplitRoomLeast) * static_cast<int64_t>(kDepthSortBytesPerPrimitive);
}
static_assert(sizeof(DepthSortBuffer) % alignof(DepthSortPrimitive) == 0);

void SetDepthSortClip(DepthSortBuffer* b, float xmin, float xmax, float ymin, float ymax) {
  if (b == nullptr) return;
  b->clipOn = 1;
  b->clip[0] = xmin;
  b->clip[1] = xmax;
  b->clip[2] = ymin;
  b->clip[3] = ymax;
}

int AddDepthSortPoint(DepthSortBuffer* b, const double* element, const void* userPointer,
                      int32_t userValue, double x, double y, double depth) {
  if (b == nullptr) return 1;
  if (int rc = 0; !TakeAdd(b, &rc)) return rc;
  DepthSortPrimitive p = Blank(element, userPointer, userValue);
  p.kind = static_cast<int8_t>(kDepthPoint);
  p.vertexCount = 1;
  p.x[0] = static_cast<float>(x);
  p.y[0] = static_cast<float>(y);
  p.depth[0] = static_cast<float>(depth);
  return AddPrimitive(b, p);
}

int AddDepthSortSegment(DepthSortBuffer* b, const double* element, const void* userPointer,
                        int32_t userValue, double x0, double y0, double depth0, double x1,
                        double y1, double depth1) {
  if (b == nullptr) return 1;
  if (int rc = 0; !TakeAdd(b, &rc)) return rc;
  DepthSortPrimitive p = Blank(element, userPointer, userValue);
  p.kind = static_cast<int8_t>(kDepthSegment);
  p.vertexCount = 2;
  p.x[0] = static_cast<float>(x0);
  p.y[0] = static_cast<float>(y0);
  p.depth[0] = static_cast<float>(depth0);
  p.x[1] = static_cast<float>(x1);
  p.y[1] = static_cast<float>(y1);
  p.depth[1] = static_cast<float>(depth1);
  p.flags[0] = kSegmentFirstEnd;
  p.flags[1] = kSegmentSecondEnd;
  return AddPrimitive(b, p);
}

int AddDepthSortTriangle(DepthSortBuffer* b, const double x[3], const double y[3],
                         const double depth[3], const DepthSortFace& face) {
  if (b == nullptr) return 1;
  if (int rc = 0; !TakeAdd(b, &rc)) return rc;
  DepthSortPrimitive p = Blank(face.element, face.userPointer, face.userValue);
  p.vertexCount = 3;
  for (int i = 0; i < 3; ++i) {
    p.x[i] = static_cast<float>(x[i]);
    p.y[i] = static_cast<float>(y[i]);
    p.depth[i] = static_cast<float>(depth[i]);
    p.flags[i] = (face.edgeBits >> i) & 1 ? kEdgeDrawn : kEdgeHidden;
  }
  const float w = (p.x[2] - p.x[0]) * (p.y[1] - p.y[0]) - (p.x[1] - p.x[0]) * (p.y[2] - p.y[0]);
  const bool front = b->yDown ? w > 0 : w <= 0;
  if (front ? !face.drawFront : !face.drawBack) return 0;
  p.kind = static_cast<int8_t>(front ? kDepthFrontTriangle : kDepthBackTriangle);
  return AddPrimitive(b, p);
}

int AddDepthSortQuad(DepthSortBuffer* b, const double x[4], const double y[4],
                     const double depth[4], const DepthSortFace& face) {
  const double x1[3] = {x[0], x[1], x[2]}, y1[3] = {y[0], y[1], y[2]};
  const double d1[3] = {depth[0], depth[1], depth[2]};
  DepthSortFace half = face;
  half.edgeBits = face.edgeBits & 3;
  const int rc = AddDepthSortTriangle(b, x1, y1, d1, half);
  if (rc != 0) return rc;
  const double x2[3] = {x[0], x[2], x[3]}, y2[3] = {y[0], y[2], y[3]};
  const double d2[3] = {depth[0], depth[2], depth[3]};
  half.edgeBits = (face.edgeBits >> 1) & 6;
  return AddDepthSortTriangle(b, x2, y2, d2, half);
}

void SortAndDrawPrimitives(DepthSortBuffer* b, const DepthSortCallbacks& callbacks, void* data) {
  if (b == nullptr) return;
  // The bounds were computed as each primitive was added.
  for (int32_t i = 0; i < b->count; ++i) {
    OrderVertices(&b->primitives[i]);
    b->order[i] = i;
  }
  b->active = b->count;
  Sorter s{b, kPairTestBudget, kIndexLookBudget, {}};
  s.orderLimit = b->capacity;
  if (MergeRun(s, callbacks, data)) return;
  s.Run(callbacks, data);
}

void BeginDepthSortRun(DepthSortBuffer* b) {
  if (b == nullptr) return;
  b->runFirst = b->count;
  b->runEnd = b->count;
}

void EndDepthSortRun(DepthSortBuffer* b) {
  if (b == nullptr) return;
  b->runEnd = b->count;
}

void DrawDepthSortAddsAtOnce(DepthSortBuffer* b, const DepthSortCallbacks* callbacks, void* data,
                             int64_t offered, int64_t from) {
  if (b == nullptr || callbacks == nullptr) return;
  b->direct = callbacks;
  b->directData = data;
  b->offered = offered;
  b->drawFrom = from;
}

}  // namespace qel
