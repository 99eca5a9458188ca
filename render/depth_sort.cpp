// The 3-D depth sort: the buffer, adding primitives, and the general sort
// (Newell's loop with its screen index, tests, splits and cuts).
#include "render/depth_sort.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "render/depth_sort_geometry.h"
#include "render/depth_sort_grid.h"
#include "render/depth_sorter.h"

namespace qel {

namespace {

// Room for the pieces of splits beside the primitives added: one place in
// kSplitRoomShare and kSplitRoomLeast more (a surface crossed by a plane
// splits a few percent of its faces).
constexpr int64_t kSplitRoomShare = 8;
constexpr int64_t kSplitRoomLeast = 256;
// The screen index's lowest cells have kIndexCellSide times the sides of
// the entries' mean box, and its levels hold at most one cell for every
// kIndexEntriesACell entries: a look meets few entries that miss, and a
// filing, made again after every split, stays short.
constexpr double kIndexCellSide = 1;
constexpr int64_t kIndexEntriesACell = 2;
// The screen index's area comes from this many boxes' centres at most,
// leaving out one in kIndexOutskirts at either end along each axis.
constexpr int32_t kIndexSample = 1024;
constexpr int32_t kIndexOutskirts = 100;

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
  if (!KeptByAdd(b, p)) return 0;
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

}  // namespace

int64_t SortArrayWords(int32_t capacity, int32_t room) {
  return 4 * int64_t{room} + 2 * int64_t{capacity};
}

SortArrays CarveSortArrays(int32_t* words, int32_t capacity, int32_t room) {
  // In the order of their first use by a sort, each array's own words.
  SortArrays a;
  a.order = words;
  a.position = a.order + room;
  a.entries = a.position + capacity;
  a.farthest = reinterpret_cast<float*>(a.entries + room);
  a.groupWords = reinterpret_cast<int32_t*>(a.farthest + room);
  a.gathered = a.groupWords + capacity;
  a.room = room;
  a.groupWordCount = capacity;
  return a;
}

namespace {

// Sorts order[from, to) by decreasing nearest depth; clears the moved
// marks of the sorted entries and sets their positions. A Shell sort: the
// depths travel with the entries as keys in gathered, so that a
// comparison does not reach into the primitives.
void Sort(Sorter& s, int32_t from, int32_t to) {
  const int32_t n = to - from;
  if (n <= 0) return;
  s.lookBudget -= kLooksASortedEntry * int64_t{n};
  int32_t gap = 1;
  while (gap < n) gap = 3 * gap + 1;
  int32_t* o = s.arrays.order + from;
  int32_t* keys = s.arrays.gathered;
  for (int32_t i = 0; i < n; ++i) keys[i] = std::bit_cast<int32_t>(Nearest(s.b->primitives[o[i]]));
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
    s.b->primitives[o[i]].moved = 0;
    s.arrays.position[o[i]] = from + i;
  }
}

// Files the entries still to draw in the screen index; small scenes go
// without. The lowest cells have the mean box's shape. The grid lies over
// the middle of the boxes' centres, widened by half its span each way:
// boxes far out are filed with the large ones, so that a few of them do
// not spread the cells thin. Boxes change and pieces appear only by
// splits, after which the sort starts again and so does this.
void BuildIndex(Sorter& s) {
  s.index.built = false;
  const int32_t n = s.b->active;
  if (n < kIndexedMinimum || s.Spent() || s.index.declined) return;
  s.lookBudget -= kLooksAFiledEntry * int64_t{n};
  double width = 0, height = 0;
  int64_t counted = 0;
  float xs[kIndexSample], ys[kIndexSample];
  int32_t sampled = 0;
  const int32_t stride = std::max<int32_t>(1, n / kIndexSample);
  for (int32_t i = 0; i < n; ++i) {
    const float* box = s.At(i).bounds;
    const double w = double{box[1]} - box[0], h = double{box[3]} - box[2];
    if (!(std::isfinite(w) && std::isfinite(h))) continue;
    if (w > 0 || h > 0) {
      width += w;
      height += h;
      ++counted;
    }
    if (i % stride == 0 && sampled < kIndexSample) {
      xs[sampled] = (box[0] + box[1]) / 2;
      ys[sampled++] = (box[2] + box[3]) / 2;
    }
  }
  if (sampled == 0) return;
  if (counted > 0) {
    width /= static_cast<double>(counted);
    height /= static_cast<double>(counted);
  }
  const int32_t low = sampled / kIndexOutskirts, high = sampled - 1 - low;
  float area[4];
  for (float* v : {xs, ys}) {
    std::nth_element(v, v + low, v + sampled);
    std::nth_element(v + low, v + high, v + sampled);
    const float margin = (v[high] - v[low]) / 2;
    float* side = area + (v == xs ? 0 : 2);
    side[0] = v[low] - margin;
    side[1] = v[high] + margin;
  }
  // A group's start and cursor fit the group words, the end one more.
  CellGrid& grid = s.index.grid;
  const int64_t maxCells =
      std::min<int64_t>(n / kIndexEntriesACell, (s.arrays.groupWordCount - 3) / 2);
  if (!grid.Lay(area, kIndexCellSide * width, kIndexCellSide * height, maxCells)) return;
  grid.fileMissing = true;
  grid.starts = s.arrays.groupWords;
  grid.entries = s.arrays.entries;
  const int32_t groups = grid.Groups();
  s.index.cursor = s.arrays.groupWords + groups + 1;
  // Handed out nearest depth last, so that each group comes out nearly in
  // the order wanted.
  const DepthSortPrimitive* primitives = s.b->primitives;
  const int32_t* order = s.arrays.order;
  grid.Build(primitives, nullptr, s.index.cursor, nullptr, [&](auto f) {
    for (int32_t i = n - 1; i >= 0; --i) f(order[i]);
  });
  auto fartherFirst = [primitives](int32_t p, int32_t q) {
    return Farthest(primitives[p]) < Farthest(primitives[q]);
  };
  const int32_t* starts = grid.starts;
  for (int32_t g = 0; g < groups; ++g) {
    int32_t* first = s.arrays.entries + starts[g];
    int32_t* last = s.arrays.entries + starts[g + 1];
    if (!std::is_sorted(first, last, fartherFirst)) std::sort(first, last, fartherFirst);
    s.index.cursor[g] = starts[g];
  }
  for (int32_t e = 0; e < n; ++e) s.arrays.farthest[e] = Farthest(primitives[s.arrays.entries[e]]);
  s.index.built = true;
}

// Into gathered, as a heap with the highest place on top: the places
// below r of the entries that Test may find in conflict with the one at
// r, those that reach behind its nearest point and whose boxes meet its
// box. Returns their count.
int32_t GatherCandidates(Sorter& s, int32_t r) {
  const DepthSortPrimitive& P = s.At(r);
  if (P.kind == kDepthNone) return 0;
  const float nearest = Nearest(P);
  const float box[4] = {P.bounds[0], P.bounds[1], P.bounds[2], P.bounds[3]};
  // The arrays in locals: the stores below would make the compiler read
  // them again at every entry.
  int32_t* const cursor = s.index.cursor;
  const int32_t* const starts = s.index.grid.starts;
  const float* const farthest = s.arrays.farthest;
  const int32_t* const entries = s.arrays.entries;
  const int32_t* const position = s.arrays.position;
  const DepthSortPrimitive* const primitives = s.b->primitives;
  int32_t* const candidates = s.arrays.gathered;
  int32_t n = 0;
  int64_t visited = 0;
  s.index.grid.ForEachGroupsNear(box, [&](int32_t first, int32_t last) {
    for (int32_t g = first; g < last; ++g) {
      const int32_t end = starts[g + 1];
      bool leading = true;  // every entry before this one in the group is drawn
      for (int32_t e = cursor[g]; e < end; ++e) {
        ++visited;
        // This one and the rest lie in front of P.
        if (!(nearest > farthest[e])) break;
        const int32_t iq = entries[e];
        const int32_t k = position[iq];
        if (k < 0) {
          if (leading) cursor[g] = e + 1;
          continue;
        }
        leading = false;
        if (k >= r) continue;
        const DepthSortPrimitive& Q = primitives[iq];
        if (Q.kind == kDepthNone || !BoxesMeet(box, Q.bounds)) continue;
        candidates[n++] = k;
      }
    }
  });
  s.lookBudget -= visited;
  // Where the boxes pile up so that half the places below r or more are
  // candidates, the index does not pay: from here on the pairs are tried
  // in order.
  if (2 * int64_t{n} >= r && r >= kIndexedMinimum) {
    s.index.built = false;
    s.index.declined = true;
  }
  // A heap, not a sorted list: the first conflict usually ends the
  // walk, and where every box meets every other it comes first.
  std::make_heap(candidates, candidates + n);
  return n;
}

// Adds a piece of a split, prepared, and with keepOrder to the order.
int32_t Append(Sorter& s, const DepthSortPrimitive& p) {
  const int32_t id = s.b->count++;
  DepthSortPrimitive& q = s.b->primitives[id];
  q = p;
  q.moved = 0;
  PrepareVertices(&q);
  s.Changed(&q);
  if (s.keepOrder) {
    s.arrays.position[id] = s.b->active;
    s.arrays.order[s.b->active++] = id;
  }
  return id;
}

// Room for a split that adds `pieces` (the buffer keeps one place more
// than that free).
bool Room(const Sorter& s, int32_t pieces) {
  return s.b->capacity - s.b->count >= pieces + 1 &&
         (!s.keepOrder || s.b->active + pieces <= s.arrays.room);
}

// Cuts segment p, or triangle a, by the plane of triangle t (see
// CutSegmentByPlane, CutTriangleByPlane); the first piece stays in place.
// t is read only before anything is written.
bool CutSegment(Sorter& s, DepthSortPrimitive* p, const DepthSortPrimitive& t, bool forced) {
  if (!Room(s, 1)) return false;
  const CutPieces cut = CutSegmentByPlane(*p, t, forced);
  if (cut.count == 0) return false;
  s.pinned = -1;
  s.Changed(p);
  *p = cut.piece[0];
  PrepareVertices(p);
  Append(s, cut.piece[1]);
  return true;
}

bool CutTriangle(Sorter& s, DepthSortPrimitive* a, const DepthSortPrimitive& t, bool forced,
                 bool smaller = false) {
  if (!Room(s, 2)) return false;
  const CutPieces cut = CutTriangleByPlane(*a, t, forced, smaller);
  if (cut.count == 0) return false;
  s.pinned = -1;
  s.Changed(a);
  *a = cut.piece[0];
  PrepareVertices(a);
  for (int32_t k = 1; k < cut.count; ++k) Append(s, cut.piece[k]);
  return true;
}

// The plane of one of the two cuts the other; with `forced` the other way
// round is tried too.
bool Split(Sorter& s, int32_t ia, int32_t ib, bool forced) {
  DepthSortPrimitive* a = &s.b->primitives[ia];
  DepthSortPrimitive* c = &s.b->primitives[ib];
  if (a->kind < kDepthSegment || c->kind < kDepthSegment) return false;
  if (a->kind == kDepthSegment && c->kind == kDepthSegment) return false;
  for (int attempt = 0; attempt < (forced ? 2 : 1); ++attempt) {
    DepthSortPrimitive* cutter = a;
    DepthSortPrimitive* target = c;
    if (attempt == 1) std::swap(cutter, target);
    if (!IsTriangle(*cutter)) std::swap(cutter, target);
    const bool done = target->kind == kDepthSegment ? CutSegment(s, target, *cutter, forced)
                                                    : CutTriangle(s, target, *cutter, forced);
    if (done) return true;
    if (a->kind == kDepthSegment || c->kind == kDepthSegment) break;  // one way only
  }
  return false;
}

// The first entry below r, the highest place first, that must be drawn
// before the one at r; its place in *at. With the index only the
// candidates are tested: the others cannot conflict.
Sorter::Verdict FirstConflict(Sorter& s, int32_t r, int32_t* at) {
  const int32_t ip = s.arrays.order[r];
  if (s.Exhausted()) return Sorter::Verdict::None;
  s.Pin(ip);
  if (s.index.built) {
    int32_t* heap = s.arrays.gathered;
    int32_t last = -1;  // the place tested last: repeats are skipped
    for (int32_t n = GatherCandidates(s, r); n > 0 && s.budget > 0; --n) {
      std::pop_heap(heap, heap + n);
      const int32_t k = heap[n - 1];
      if (k == last) continue;
      last = k;
      const Sorter::Verdict verdict = s.Test(ip, s.arrays.order[k], true);
      if (verdict != Sorter::Verdict::None) {
        *at = k;
        return verdict;
      }
    }
    return Sorter::Verdict::None;
  }
  for (int32_t k = r - 1; k >= 0 && s.budget > 0; --k) {
    const Sorter::Verdict verdict = s.Test(ip, s.arrays.order[k], true);
    if (verdict != Sorter::Verdict::None) {
      *at = k;
      return verdict;
    }
  }
  return Sorter::Verdict::None;
}

// A cycle at the entry at r: forced splits with moved entries, then with
// any pair below r whose extents meet. True when something was split.
bool BreakCycle(Sorter& s, int32_t r, int32_t qPosition) {
  const int32_t ip = s.arrays.order[r];
  for (int32_t k = qPosition; k >= 0 && s.budget > 0; --k, --s.budget) {
    if (s.b->primitives[s.arrays.order[k]].moved && Split(s, ip, s.arrays.order[k], true)) {
      return true;
    }
  }
  for (int32_t i = r - 1; i >= 0 && s.budget > 0; --i) {
    for (int32_t j = i - 1; j >= 0 && s.budget > 0; --j, --s.budget) {
      const DepthSortPrimitive& A = s.At(i);
      const DepthSortPrimitive& B = s.At(j);
      if (A.kind < kDepthSegment || B.kind < kDepthSegment) continue;
      if (!BoxesMeet(A, B)) continue;
      if (!(Nearest(A) > Farthest(B) && Nearest(B) > Farthest(A))) continue;
      if (Split(s, s.arrays.order[i], s.arrays.order[j], true)) return true;
    }
  }
  return false;
}

}  // namespace

bool Sorter::CutByPlane(int32_t target, int32_t cutter, bool forced) {
  DepthSortPrimitive* p = &b->primitives[target];
  if (p->kind < kDepthSegment || !IsTriangle(b->primitives[cutter])) return false;
  if (IsTriangle(*p)) {
    // A triangle is cut only where the plane passes between its corners
    // beyond the plane's tolerance: most tries fail so, asked of the
    // cutter's plane as kept, without working it out again.
    const Plane cut = PlaneAt(cutter);
    bool above = false, below = false;
    for (int i = 0; i < 3; ++i) {
      const float side = cut.Side(p->x[i], p->y[i], p->depth[i]);
      above = above || side > cut.t;
      below = below || side < -cut.t;
    }
    if (!above || !below) return false;
  }
  const DepthSortPrimitive& plane = b->primitives[cutter];
  return p->kind == kDepthSegment ? CutSegment(*this, p, plane, forced)
                                  : CutTriangle(*this, p, plane, forced, true);
}

Sorter::Verdict Sorter::Test(int32_t ip, int32_t iq, bool allowSplit, int32_t cut) {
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
  if (allowSplit && Split(*this, ip, iq, false)) return Verdict::Split;
  if (cut >= 0 && CutByPlane(cut, cut == ip ? iq : ip, false)) return Verdict::Split;
  // A failed split or cut changed neither.
  if (!crossingConflicts && IsTriangle(P) && IsTriangle(Q) &&
      PlaneDepthInFront(planeQ, planeP, cx, cy)) {
    return Verdict::None;
  }
  return Verdict::Conflict;
}

void Sorter::Run(const DepthSortCallbacks& callbacks, void* data) {
  index = ScreenIndex{};
  int32_t* order = arrays.order;
  int32_t* position = arrays.position;
  if (Exhausted()) {
    DrawByCentres(*this, b->active, callbacks, data);
    b->active = 0;
    return;
  }
  Sort(*this, 0, b->active);
  BuildIndex(*this);
  int32_t r = b->active - 1;
  int32_t lowestTouched = r + 1;
  while (r >= 0) {
    if (Exhausted()) {
      DrawByCentres(*this, r + 1, callbacks, data);
      break;
    }
    const int32_t ip = order[r];
    int32_t k = -1;
    const Verdict verdict = FirstConflict(*this, r, &k);
    bool restart = verdict == Verdict::Split;
    bool examineAgain = false;
    if (verdict == Verdict::Conflict) {
      const int32_t iq = order[k];
      if (!b->primitives[iq].moved) {
        for (int32_t j = k; j < r; ++j) {
          order[j] = order[j + 1];
          position[order[j]] = j;
        }
        order[r] = iq;
        position[iq] = r;
        b->primitives[ip].moved = 1;
        if (k < lowestTouched) lowestTouched = k;
        examineAgain = true;
      } else if (BreakCycle(*this, r, k)) {
        restart = true;
      }
      // Otherwise a cycle that cannot be split: P is drawn as it is.
    }
    if (restart) {
      Sort(*this, 0, b->active);
      BuildIndex(*this);
      r = b->active - 1;
      lowestTouched = r + 1;
      continue;
    }
    if (examineAgain) continue;
    DrawPrimitive(b->primitives[ip], callbacks, data);
    position[ip] = -1;
    b->active = r;
    if (lowestTouched < r) Sort(*this, 0, r);
    lowestTouched = r;
    --r;
  }
  b->active = 0;
}

void DrawByCentres(Sorter& s, int32_t n, const DepthSortCallbacks& callbacks, void* data) {
  int32_t* order = s.arrays.order;
  const DepthSortPrimitive* primitives = s.b->primitives;
  std::sort(order, order + n, [&](int32_t p, int32_t q) {
    const float cp = CentreDepth(primitives[p]), cq = CentreDepth(primitives[q]);
    return cp < cq || (cp == cq && p < q);
  });
  for (int32_t i = 0; i < n; ++i) {
    DrawPrimitive(primitives[order[i]], callbacks, data);
    s.arrays.position[order[i]] = -1;
  }
  s.b->cutShort = 1;
}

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

DepthSortBuffer* InitDepthSortBuffer(void* memory, size_t bytes, bool yDown) {
  if (memory == nullptr) return nullptr;
  const uintptr_t address = reinterpret_cast<uintptr_t>(memory);
  const size_t pad = (alignof(DepthSortBuffer) - address % alignof(DepthSortBuffer)) %
                     alignof(DepthSortBuffer);
  if (bytes < pad + sizeof(DepthSortBuffer)) return nullptr;
  auto* base = static_cast<uint8_t*>(memory) + pad;
  const size_t room = bytes - pad - sizeof(DepthSortBuffer);
  size_t capacity = room / kDepthSortBytesPerPrimitive;
  if (capacity > INT32_MAX / kDepthSortWordsPerPrimitive) capacity = INT32_MAX / kDepthSortWordsPerPrimitive;
  auto* b = reinterpret_cast<DepthSortBuffer*>(base);
  b->primitives = reinterpret_cast<DepthSortPrimitive*>(base + sizeof(DepthSortBuffer));
  b->words = reinterpret_cast<int32_t*>(b->primitives + capacity);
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
  b->pairTestBudget = -1;
  b->stopPoll = nullptr;
  b->stopData = nullptr;
  b->cutShort = 0;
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
  if (b->direct == nullptr) {
    // Made where it is kept (a surface adds hundreds of thousands), and
    // kept by counting it; every field is set.
    DepthSortPrimitive& q = b->primitives[b->count];
    q.moved = 0;
    q.spare = 0;
    q.element = face.element;
    q.userPointer = face.userPointer;
    q.userValue = face.userValue;
    if (MakeDepthSortTriangle(b, x, y, depth, face.edgeBits, face.drawFront, face.drawBack, &q) &&
        KeptByAdd(b, q)) {
      ComputeBounds(&q);
      ++b->count;
    }
    return 0;
  }
  DepthSortPrimitive p = Blank(face.element, face.userPointer, face.userValue);
  if (!MakeDepthSortTriangle(b, x, y, depth, face.edgeBits, face.drawFront, face.drawBack, &p)) {
    return 0;
  }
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

// The modes, in turn: a run drawn with the rest merged into it, else the
// general sort of everything.
void SortAndDrawPrimitives(DepthSortBuffer* b, const DepthSortCallbacks& callbacks, void* data) {
  if (b == nullptr) return;
  // The bounds were computed as each primitive was added.
  for (int32_t i = 0; i < b->count; ++i) OrderVertices(&b->primitives[i]);
  Sorter s{.b = b, .arrays = CarveSortArrays(b->words, b->capacity, b->capacity)};
  s.SetBudgets(b->count);
  if (MergeRun(s, callbacks, data)) return;
  for (int32_t i = 0; i < b->count; ++i) s.arrays.order[i] = i;
  b->active = b->count;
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
