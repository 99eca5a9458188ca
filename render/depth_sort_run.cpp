// A grid-order run merged with the other primitives (BeginDepthSortRun).
// The run's order holds among its faces, so that they are never tested
// against each other; each other primitive is tested only against the
// faces whose boxes meet its own, and gets a place in the run: after the
// last face that must be drawn before it (its place is that face's number,
// -1 before the first), and, where the order is free, after the faces
// ahead of that one that lie farther than it, as long as none of them must
// be drawn after it. A primitive that overlaps a face with neither wholly
// in front is cut by the face's plane, as the sort splits such pairs; one
// that must still be drawn before a face at or ahead of the last it must
// follow passes through the run and is cut by the plane of one of the
// two. The pieces get places of their own. Then a primitive that must be
// drawn after another placed later moves up to that place, where no face
// in between must come after it. Last the run is drawn in its order with
// the primitives of each place after its face, those of a place sorted
// among themselves by the general sort.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "render/depth_sort.h"
#include "render/depth_sort_geometry.h"
#include "render/depth_sort_grid.h"
#include "render/depth_sorter.h"

namespace qel {

namespace {

// The sides of the lowest cells of the grid of the run's faces, in sides
// of the faces' mean box (see MergeRun).
constexpr double kFaceCellSide = 1.5;

// Cuts and place raising stop within these bounds: a scene that keeps
// asking for more is drawn as the places stand.
constexpr int kMaxCutsAPrimitive = 8;
constexpr int kMaxRaisePasses = 16;

// The merge's arrays, carved once from the buffer's words before the run
// is placed (CarveMergeScratch). The others (the primitives outside the
// run, pieces of cuts included) have a slot each: their numbers with the
// run's left out.
struct MergeScratch {
  int32_t* place = nullptr;   // a word an other: its place
  int32_t* lowest = nullptr;  // a word an other: the lowest place it may take
  // A word a face of the run: its group while the faces are filed; then,
  // with the faces' entries after it, a word a place (-1 included) and one
  // more while the others are listed by place.
  int32_t* faceGroup = nullptr;
  int32_t* placeStarts = nullptr;
  // The two grids' entries and packed boxes (a word an entry: a face, an
  // other) and group starts (a word a group and one for the end); while
  // the faces are filed their cursors and marks lie where the others'
  // group words go after.
  int32_t* faceEntries = nullptr;
  uint32_t* facePackX = nullptr;
  uint32_t* facePackY = nullptr;
  int32_t* otherEntries = nullptr;
  uint32_t* otherPackX = nullptr;
  uint32_t* otherPackY = nullptr;
  int32_t* faceStarts = nullptr;
  int32_t* faceCursor = nullptr;
  int32_t* marks = nullptr;  // a word a cell of the faces' mark level
  int32_t* otherStarts = nullptr;
  int32_t* otherCursor = nullptr;
};

// Lays the merge's arrays out in the buffer's words for a run of
// runCount faces and the two grids laid; false when they do not fit.
bool CarveMergeScratch(DepthSortBuffer* b, int32_t runCount, const CellGrid& faces,
                       const CellGrid& others, MergeScratch* out) {
  const int64_t otherRoom = int64_t{b->capacity} - runCount;  // the others, pieces included
  const int64_t faceGroups = faces.Groups(), otherGroups = others.Groups();
  const int64_t marks = faces.LevelCells(CellGrid::kMarkLevel);
  // In words from the start: the per-other words, the faces' (the place
  // starts over them), the others', then the group words.
  const int64_t lowestAt = otherRoom;
  const int64_t faceGroupAt = lowestAt + otherRoom;
  const int64_t faceEntriesAt = faceGroupAt + runCount;
  const int64_t otherEntriesAt = faceEntriesAt + 3 * int64_t{runCount};
  const int64_t faceStartsAt = otherEntriesAt + 3 * otherRoom;
  const int64_t sharedAt = faceStartsAt + faceGroups + 1;
  const int64_t end = sharedAt + std::max(faceGroups + marks, 2 * otherGroups + 1);
  const int64_t placeStarts = int64_t{runCount} + 2;
  if (end > SortArrayWords(b->capacity, b->capacity) || placeStarts > 4 * int64_t{runCount}) {
    return false;
  }
  int32_t* w = b->words;
  MergeScratch& s = *out;
  s.place = w;
  s.lowest = w + lowestAt;
  s.faceGroup = w + faceGroupAt;
  s.placeStarts = w + faceGroupAt;
  s.faceEntries = w + faceEntriesAt;
  s.facePackX = reinterpret_cast<uint32_t*>(s.faceEntries + runCount);
  s.facePackY = s.facePackX + runCount;
  s.otherEntries = w + otherEntriesAt;
  s.otherPackX = reinterpret_cast<uint32_t*>(s.otherEntries + otherRoom);
  s.otherPackY = s.otherPackX + otherRoom;
  s.faceStarts = w + faceStartsAt;
  s.faceCursor = w + sharedAt;
  s.marks = s.faceCursor + faceGroups;
  s.otherStarts = w + sharedAt;
  s.otherCursor = s.otherStarts + otherGroups + 1;
  return true;
}

// Boxes kept side by side, each side in an array of its own, so that
// one comparison of four lanes a side tests four boxes against one box.
// The arrays are filled to a multiple of four with NaN, which meets
// nothing.
template <int32_t kRoom>
struct BoxSides {
  static_assert(kRoom % 4 == 0);
  using Floats4 = float __attribute__((vector_size(16)));
  using Lanes4 = int32_t __attribute__((vector_size(16)));
  alignas(16) float left[kRoom] = {};
  alignas(16) float right[kRoom] = {};
  alignas(16) float bottom[kRoom] = {};
  alignas(16) float top[kRoom] = {};

  void Set(int32_t k, const float box[4]) {
    left[k] = box[0];
    right[k] = box[1];
    bottom[k] = box[2];
    top[k] = box[3];
  }
  // Fills the arrays after the first `count` up to a multiple of four.
  void Pad(int32_t count) {
    for (int32_t k = count; k % 4 != 0; ++k) left[k] = right[k] = bottom[k] = top[k] = NAN;
  }
  // Writes to `picked` (room for kRoom) the slots among the first `count`
  // whose boxes meet `box` (as BoxesMeet), lowest first; returns how many.
  int32_t Pick(const float box[4], int32_t count, int32_t* picked) const {
    const Floats4 xmin = {box[0], box[0], box[0], box[0]}, xmax = {box[1], box[1], box[1], box[1]};
    const Floats4 ymin = {box[2], box[2], box[2], box[2]}, ymax = {box[3], box[3], box[3], box[3]};
    int32_t n = 0;
    for (int32_t k = 0; k < count; k += 4) {
      const Floats4 l = *reinterpret_cast<const Floats4*>(left + k);
      const Floats4 r = *reinterpret_cast<const Floats4*>(right + k);
      const Floats4 b = *reinterpret_cast<const Floats4*>(bottom + k);
      const Floats4 t = *reinterpret_cast<const Floats4*>(top + k);
      const Lanes4 meet = (xmin < r) & (l < xmax) & (ymin < t) & (b < ymax);
      // The lanes past count hold NaN: they never meet.
      for (auto lanes = static_cast<uint32_t>(LaneBits(meet)); lanes != 0; lanes &= lanes - 1) {
        picked[n++] = k + std::countr_zero(lanes);
      }
    }
    return n;
  }
  // Bit k set where lane k of `meet` is (all ones or all zeros).
  static int LaneBits(Lanes4 meet) {
#if defined(__SSE__)
    return __builtin_ia32_movmskps(reinterpret_cast<Floats4>(meet));
#else
    return (meet[0] & 1) | (meet[1] & 2) | (meet[2] & 4) | (meet[3] & 8);
#endif
  }
};

struct RunMerger {
  Sorter& s;
  DepthSortBuffer* b;
  int32_t runFirst, runEnd;
  CellGrid faces;   // the run's faces that may meet the others
  CellGrid others;  // the others, pieces included
  MergeScratch scratch;

  // An other's slot in the scratch's per-other words.
  int32_t Slot(int32_t id) const { return id < runFirst ? id : id - (runEnd - runFirst); }
  int32_t& Place(int32_t id) { return scratch.place[Slot(id)]; }
  int32_t& Lowest(int32_t id) { return scratch.lowest[Slot(id)]; }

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
  static constexpr double kNearSpan = 2;
  // and the next this many others at most.
  static constexpr int32_t kNearMost = 32;
  NearFace nearFaces[kNearFaces] = {};
  // Their places in nearFaces: each the face's number in the high word
  // and the place in the low, sorted highest face first when a placing
  // first asks (SortNearDown) into the spare words.
  uint64_t nearDown[kNearFaces] = {};
  uint64_t nearSpare[kNearFaces] = {};
  bool nearSorted = false;
  // The faces gathered in that order: their boxes, tested four at once
  // against the box of each primitive placed, and their numbers and depths.
  struct DownFace {
    int32_t face;
    float nearest, farthest;
  };
  BoxSides<kNearFaces> downSides{};
  DownFace downFaces[kNearFaces] = {};
  // While one primitive is placed: the faces near it, by their slot in
  // its walks, whose planes part it (tested on the way down).
  bool parted[kNearFaces] = {};
  int32_t nearCount = 0;
  float nearBox[4] = {1, 0, 1, 0};

  static bool Within(const float inner[4], const float outer[4]) {
    return outer[0] <= inner[0] && inner[1] <= outer[1] && outer[2] <= inner[2] && inner[3] <= outer[3];
  }
  static bool Meets(const float p[4], const float q[4]) { return BoxesMeet(p, q); }

  // Hands `take` the entries of `grid` near box u in the grid's order, as
  // grid.ForEachNear does: first all of them into `handed` (room for
  // `capacity`), their primitives fetched ahead (they lie apart in
  // memory), then each taken; where they do not fit, as the grid hands
  // them out. Returns the entries read.
  template <typename Take>
  int64_t ForEachNearFetched(const CellGrid& grid, const float u[4], int32_t* handed,
                             int32_t capacity, Take take) const {
    int32_t count = 0;
    const int64_t read = grid.ForEachNear(u, [&](int32_t id) {
      if (count == capacity) return false;
      __builtin_prefetch(&b->primitives[id].bounds);
      handed[count++] = id;
      return true;
    });
    if (count == capacity) return read + grid.ForEachNear(u, take);
    int32_t k = 0;
    while (k < count && take(handed[k])) ++k;
    return read + k;
  }

  // Gathers into a cache of near entries (its box `gathered`, empty while
  // xmin > xmax; its count *count, -1 where they did not fit in `room`) the
  // entries of `grid` whose boxes meet the box of other ip and of the
  // others that follow it while that box stays within `span` lowest cells
  // (NearBox), or, where those do not fit, ip's box alone; keep(id, box,
  // at) files one at place `at`. Nothing where ip's box lies within the box
  // gathered last. handed serves ForEachNearFetched with room for
  // handedRoom. True where they fit; *fresh says whether a gathering ran.
  template <typename Keep>
  bool GatherAround(int32_t ip, const CellGrid& grid, double span, float gathered[4],
                    int32_t* count, int32_t room, int32_t* handed, int32_t handedRoom,
                    bool* fresh, Keep keep) {
    const float* box = b->primitives[ip].bounds;
    *fresh = false;
    if (gathered[0] <= gathered[1] && Within(box, gathered)) return *count >= 0;
    *fresh = true;
    float u[4];
    NearBox(ip, grid, span, u);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt == 1) {
        if (u[0] == box[0] && u[1] == box[1] && u[2] == box[2] && u[3] == box[3]) break;
        for (int k = 0; k < 4; ++k) u[k] = box[k];
      }
      // Counted in a local: keep's stores cannot reach it.
      int32_t n = 0;
      auto take = [&](int32_t id) {
        if (n < 0) return false;
        const float* q = b->primitives[id].bounds;
        if (Meets(u, q)) {
          if (n == room) {
            n = -1;
            return false;
          }
          keep(id, q, n++);
        }
        return true;
      };
      // A false return only ends a cell's walk: the others stop at once.
      s.lookBudget -= ForEachNearFetched(grid, u, handed, handedRoom, take);
      *count = n;
      if (n >= 0) break;
    }
    for (int k = 0; k < 4; ++k) gathered[k] = u[k];
    return *count >= 0;
  }

  // Gathers the faces near other ip (see nearFaces, GatherAround); the
  // spare words hold the faces handed out. False where those near ip alone
  // do not fit.
  bool GatherNear(int32_t ip) {
    bool fresh = false;
    const bool fit = GatherAround(
        ip, faces, kNearSpan, nearBox, &nearCount, kNearFaces, reinterpret_cast<int32_t*>(nearSpare),
        2 * kNearFaces, &fresh, [&](int32_t face, const float* q, int32_t at) {
          const DepthSortPrimitive& f = b->primitives[face];
          nearDown[at] = uint64_t{static_cast<uint32_t>(face)} << 32 | static_cast<uint32_t>(at);
          NearFace& n = nearFaces[at];
          n.face = face;
          for (int k = 0; k < 4; ++k) n.bounds[k] = q[k];
          n.nearest = Nearest(f);
          n.farthest = Farthest(f);
        });
    if (fresh) nearSorted = false;
    return fit;
  }

  // Sorts nearDown, highest face first, and lays the faces out so
  // (LayDown). The grid hands each cell's faces out highest first, so the
  // faces gathered come in runs of falling numbers, a run a cell: the runs
  // are merged two by two, between nearDown and the spare words, until
  // one is left.
  void SortNearDown() {
    if (nearSorted) return;
    nearSorted = true;
    const int32_t n = nearCount;
    if (n < 2) {
      LayDown(nearDown);
      return;
    }
    // The runs' starts, and n after the last.
    int32_t starts[kNearFaces + 1];
    int32_t runs = 0;
    starts[0] = 0;
    for (int32_t k = 1; k < n; ++k) {
      if (nearDown[k] > nearDown[k - 1]) starts[++runs] = k;
    }
    starts[++runs] = n;
    uint64_t* from = nearDown;
    uint64_t* to = nearSpare;
    while (runs > 2) {
      int32_t merged = 0;
      for (int32_t r = 0; r < runs; r += 2) {
        const int32_t first = starts[r];
        if (r + 1 == runs) {
          std::copy(from + first, from + n, to + first);
        } else {
          const uint64_t* x = from + first;
          const uint64_t* const xEnd = from + starts[r + 1];
          const uint64_t* y = xEnd;
          const uint64_t* const yEnd = from + starts[r + 2];
          uint64_t* out = to + first;
          while (x < xEnd && y < yEnd) *out++ = *x > *y ? *x++ : *y++;
          out = std::copy(x, xEnd, out);
          std::copy(y, yEnd, out);
        }
        starts[merged++] = first;
      }
      starts[merged] = n;
      runs = merged;
      std::swap(from, to);
    }
    if (runs == 1) {
      LayDown(from);
      return;
    }
    // The last two runs are merged as they are laid out.
    const uint64_t* x = from;
    const uint64_t* const xEnd = from + starts[1];
    const uint64_t* y = xEnd;
    const uint64_t* const yEnd = from + n;
    int32_t k = 0;
    while (x < xEnd && y < yEnd) LayAt(k++, *x > *y ? *x++ : *y++);
    while (x < xEnd) LayAt(k++, *x++);
    while (y < yEnd) LayAt(k++, *y++);
    downSides.Pad(nearCount);
  }
  // Lays the faces gathered out in the order of `down` (as nearDown).
  void LayDown(const uint64_t* down) {
    for (int32_t k = 0; k < nearCount; ++k) LayAt(k, down[k]);
    downSides.Pad(nearCount);
  }
  // Lays the face of `key` (as nearDown's) out at k.
  void LayAt(int32_t k, uint64_t key) {
    const NearFace& f = nearFaces[key & 0xffffffffu];
    downSides.Set(k, f.bounds);
    downFaces[k] = DownFace{f.face, f.nearest, f.farthest};
  }

  void BuildOthers() {
    s.lookBudget -= kLooksAFiledEntry * (int64_t{b->count} - (runEnd - runFirst));
    others.Build(b->primitives, nullptr, scratch.otherCursor, nullptr, [&](auto f) { ForEachOther(f); });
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
  // The others' lowest cells are half their mean box: a gathering spans
  // about two more others' boxes beside the first one's (fewer cost a
  // gathering for every other or two, more read many that none meets).
  static constexpr double kNearOthersSpan = 4;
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

  // Gathers the others near other ip (see nearOthers, GatherAround); false
  // where those near ip alone do not fit.
  bool GatherOthers(int32_t ip) {
    int32_t handed[2 * kNearOthers];
    bool fresh = false;
    return GatherAround(ip, others, kNearOthersSpan, othersBox, &nearOthersCount, kNearOthers,
                        handed, 2 * kNearOthers, &fresh,
                        [&](int32_t id, const float* q, int32_t at) {
                          NearOther& n = nearOthers[at];
                          n.id = id;
                          for (int k = 0; k < 4; ++k) n.bounds[k] = q[k];
                        });
  }

  // Calls visit(id) for each other whose box may meet ip's, in the order
  // of the grid of the others.
  template <typename Visit>
  void ForEachOtherNear(int32_t ip, Visit visit) {
    const DepthSortPrimitive& p = b->primitives[ip];
    const float box[4] = {p.bounds[0], p.bounds[1], p.bounds[2], p.bounds[3]};
    if (GatherOthers(ip)) {
      s.lookBudget -= nearOthersCount;
      for (int32_t k = 0; k < nearOthersCount; ++k) {
        if (Meets(box, nearOthers[k].bounds)) visit(nearOthers[k].id);
      }
      return;
    }
    s.lookBudget -= others.ForEachNear(box, [&](int32_t id) {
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
  Placing PlaceOf(int32_t ip) {
    const DepthSortPrimitive& p = b->primitives[ip];
    const float box[4] = {p.bounds[0], p.bounds[1], p.bounds[2], p.bounds[3]};
    if (GatherNear(ip)) {
      SortNearDown();
      // Those near ip among the faces gathered, highest number first.
      int32_t near[kNearFaces];
      s.lookBudget -= nearCount;
      const int32_t count = downSides.Pick(box, nearCount, near);
      // visit returns false to end the walk: the rest come lower.
      auto walkDown = [&](auto visit) {
        int32_t k = 0;
        for (; k < count; ++k) {
          const DownFace& n = downFaces[near[k]];
          if (!visit(n.face, n.nearest, n.farthest, k)) break;
        }
        s.lookBudget -= k;
      };
      auto walkUp = [&](auto visit) {
        int32_t k = count - 1;
        for (; k >= 0; --k) {
          const DownFace& n = downFaces[near[k]];
          if (!visit(n.face, n.nearest, n.farthest, k)) break;
        }
        s.lookBudget -= count - 1 - k;
      };
      return PlaceAmong(ip, walkDown, &walkUp);
    }
    // visit returns false to end the walk of a cell: its rest come lower.
    auto walkCells = [&](auto visit) {
      s.lookBudget -= faces.ForEachNear(box, [&](int32_t face) {
        const DepthSortPrimitive& f = b->primitives[face];
        return !Meet(ip, face) || visit(face, Nearest(f), Farthest(f), -1);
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

  // PlaceOf() over the faces that walkDown hands out (their boxes meet ip's)
  // with their nearest and farthest depths and their slot in the walk
  // (the same both ways; -1 where walkUp is null), in runs of falling numbers;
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
    walkDown([&](int32_t face, float, float faceBack, int32_t) {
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
      walkDown([&](int32_t face, float faceNearest, float, int32_t) {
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
      // The way down also finds the highest face above the last that ip
      // must follow whose nearest depth is farther than ip's: the place
      // is that face's unless one at or below it must be drawn after ip,
      // so that the faces above it need no test on the way up.
      int32_t highestFarther = -1;
      walkDown([&](int32_t face, float faceNearest, float, int32_t slot) {
        const int32_t i = face - runFirst;
        if (highestFarther < 0 && i > r.last && faceNearest < nearest) highestFarther = i;
        parted[slot] = false;
        if (s.budget > 0 && faceNearest > back && PlaneParts(face, p)) {
          parted[slot] = true;
          const Sorter::Verdict v = s.Test(face, ip, false, ip);
          r.cut = v == Sorter::Verdict::Split;
          if (v == Sorter::Verdict::Conflict && i < after) after = i;
        }
        return !r.cut;
      });
      if (r.cut) return r;
      // A face whose plane parts ip was tested on the way down (parted),
      // the same test: below the first that must be drawn after ip it
      // found nothing. No other face can cut ip.
      const int32_t highestTested = std::max(highestFarther, r.last);
      (*walkUp)([&](int32_t face, float faceNearest, float, int32_t slot) {
        const int32_t i = face - runFirst;
        if (i >= after || i > highestTested || s.budget <= 0) return false;
        if (!(faceNearest > back) || parted[slot]) return true;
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
    walkDown([&](int32_t face, float faceNearest, float, int32_t) {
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
  // (its id), or -1. Looked up in the grid near ip alone: the raises that
  // ask come scattered over the others, so that faces gathered near the
  // others after ip would mostly be read for nothing. A cell hands its
  // faces out highest number first: its walk ends at the first at or
  // below `from`.
  int32_t FaceAfterBetween(int32_t ip, int32_t from, int32_t to) {
    const DepthSortPrimitive& p = b->primitives[ip];
    const float box[4] = {p.bounds[0], p.bounds[1], p.bounds[2], p.bounds[3]};
    int32_t found = -1;
    s.lookBudget -= faces.ForEachNear(box, [&](int32_t face) {
      const int32_t i = face - runFirst;
      if (found >= 0 || i <= from) return false;
      if (i <= to && s.budget > 0 && Meet(ip, face) &&
          s.Test(face, ip, false) != Sorter::Verdict::None) {
        found = face;
      }
      return found < 0;
    });
    return found;
  }

  // The places of all the others and the lowest each may take; those
  // left once the sort's budget is spent (a placing cut short included)
  // get kLeft, and true is returned.
  static constexpr int32_t kLeft = INT32_MIN;
  bool PlaceOthers() {
    bool left = false;
    for (int32_t ip = 0; ip < b->count; ++ip) {
      if (ip == runFirst) ip = runEnd;
      if (ip >= b->count) break;
      if (s.Exhausted()) {
        Place(ip) = Lowest(ip) = kLeft;
        left = true;
        continue;
      }
      Placing r = PlaceOf(ip);
      for (int cuts = 0; (r.cut || r.through >= 0) && cuts < kMaxCutsAPrimitive; ++cuts) {
        if (!r.cut) {
          // Before a face ahead of one it must be drawn after: cut it,
          // though the cut may lie outside either face.
          if (!s.CutByPlane(ip, r.through, true) && !s.CutByPlane(ip, runFirst + r.last, true)) break;
        }
        r = PlaceOf(ip);
      }
      // Cuts that do not help leave it after the faces it must follow.
      Place(ip) = r.place >= r.last ? r.place : r.last;
      Lowest(ip) = r.last;
      if (s.Spent()) {
        Place(ip) = Lowest(ip) = kLeft;
        left = true;
      }
    }
    return left;
  }

  // Places the others left (kLeft) back to front by the depths of their
  // centres among the run's faces taken as they come: each after the last
  // face before the first whose centre lies nearer than its own or than
  // that of a face ahead of it (the running nearest of the faces'
  // centres, kept in the faces' group words, rises along the run). Those
  // left that share a place are ordered by their centres when drawn.
  void PlaceLeft() {
    auto* const nearestSoFar = reinterpret_cast<float*>(scratch.faceGroup);
    float nearest = -INFINITY;
    for (int32_t i = 0; i < runEnd - runFirst; ++i) {
      const float centre = CentreDepth(b->primitives[runFirst + i]);
      if (centre > nearest) nearest = centre;
      nearestSoFar[i] = nearest;
    }
    ForEachOther([&](int32_t ip) {
      if (Place(ip) != kLeft) return;
      const float centre = CentreDepth(b->primitives[ip]);
      const auto first = static_cast<int32_t>(
          std::upper_bound(nearestSoFar, nearestSoFar + (runEnd - runFirst), centre) - nearestSoFar);
      Place(ip) = Lowest(ip) = first - 1;
    });
    b->cutShort = 1;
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
    DepthSortPrimitive* primitives = b->primitives;
    ForEachOther([&](int32_t ip) { primitives[ip].moved = 1; });
    s.crossingConflicts = true;
    bool changed = true;
    for (int pass = 0; pass < kMaxRaisePasses && changed && !s.Spent(); ++pass) {
      changed = false;
      bool cut = false;
      ForEachOther([&](int32_t ip) {
        if (!primitives[ip].moved || s.Exhausted()) return;
        primitives[ip].moved = 0;
        int32_t want = Place(ip);
        int32_t wantedBy = -1;
        s.Pin(ip);
        ForEachOtherNear(ip, [&](int32_t iq) {
          if (iq != ip && Place(iq) > want && s.budget > 0 && Meet(ip, iq) &&
              s.Test(ip, iq, false) != Sorter::Verdict::None) {
            want = Place(iq);
            wantedBy = iq;
          }
        });
        if (want <= Place(ip)) return;
        const int32_t blocking = FaceAfterBetween(ip, Place(ip), want);
        if (blocking < 0) {
          Place(ip) = want;
          changed = true;
          // Those near ip were gathered for it just now.
          ForEachOtherNear(ip, [&](int32_t iq) {
            if (Place(iq) < want && Meet(ip, iq)) primitives[iq].moved = 1;
          });
          return;
        }
        if (Lowest(wantedBy) <= Place(ip)) {
          Place(wantedBy) = Place(ip);
          changed = true;
          const DepthSortPrimitive& q = primitives[wantedBy];
          const float near[4] = {q.bounds[0], q.bounds[1], q.bounds[2], q.bounds[3]};
          s.lookBudget -= others.ForEachNear(near, [&](int32_t iq) {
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
        const int32_t lowest = runFirst + Lowest(wantedBy);
        int32_t parent = ip;
        if (!s.CutByPlane(ip, wantedBy, true) && !s.CutByPlane(ip, blocking, true)) {
          parent = wantedBy;
          if (!s.CutByPlane(wantedBy, ip, true) &&
              (lowest < runFirst || !s.CutByPlane(wantedBy, lowest, true))) {
            return;
          }
        }
        for (int32_t piece = before; piece < b->count; ++piece) {
          Place(piece) = Place(parent);
          Lowest(piece) = Lowest(parent);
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

// Draws `count` primitives from `first` as they lie: through the run
// callback where there is one, else one by one.
void DrawInOrder(const DepthSortPrimitive* first, int32_t count, const DepthSortCallbacks& callbacks,
                 void* data) {
  if (callbacks.run != nullptr) {
    callbacks.run(data, first, count);
    return;
  }
  for (int32_t i = 0; i < count; ++i) DrawPrimitive(first[i], callbacks, data);
}

// The others listed by place (a counting sort over the place starts) at
// the end of the buffer's words, each with its place, then drawn: the
// run's faces in order, after each face the others of its place, sorted
// among themselves by the general sort in the words below the list.
void DrawByPlace(RunMerger& m, const DepthSortCallbacks& callbacks, void* data) {
  Sorter& s = m.s;
  DepthSortBuffer* b = m.b;
  const int32_t runFirst = m.runFirst, runEnd = m.runEnd, runCount = runEnd - runFirst;
  const int32_t listed = b->count - runCount;
  const int64_t words = SortArrayWords(b->capacity, b->capacity);
  int32_t* const listIds = b->words + words - 2 * int64_t{listed};
  int32_t* const listPlaces = listIds + listed;
  int32_t* const firstOf = m.scratch.placeStarts;  // a word a place, -1 included, and the end
  for (int32_t i = 0; i <= runCount + 1; ++i) firstOf[i] = 0;
  m.ForEachOther([&](int32_t id) { ++firstOf[m.Place(id) + 2]; });
  for (int32_t i = 1; i <= runCount + 1; ++i) firstOf[i] += firstOf[i - 1];
  m.ForEachOther([&](int32_t id) {
    const int32_t place = m.Place(id);
    const int32_t at = firstOf[place + 1]++;
    listIds[at] = id;
    listPlaces[at] = place;
  });
  // The sort's arrays stop below the list.
  s.arrays = CarveSortArrays(b->words, b->capacity, b->capacity - listed);
  s.keepOrder = true;
  const DepthSortPrimitive* primitives = b->primitives;
  int32_t drawn = -1;  // faces of the run drawn: those numbered up to this
  for (int32_t i = 0; i < listed;) {
    const int32_t here = listPlaces[i];
    int32_t end = i;
    while (end < listed && listPlaces[end] == here) ++end;
    const int32_t last = std::min(here, runCount - 1);
    if (last > drawn) DrawInOrder(primitives + runFirst + drawn + 1, last - drawn, callbacks, data);
    drawn = std::max(drawn, last);
    const int32_t n = end - i;
    if (n == 1) {
      // Alone at its place: drawn as the sort of one draws it, which
      // spends what sorting it costs.
      bool spent = s.Exhausted();
      if (!spent) {
        s.lookBudget -= kLooksASortedEntry;
        spent = s.Exhausted();
      }
      if (spent) b->cutShort = 1;
      DrawPrimitive(primitives[listIds[i]], callbacks, data);
      i = end;
      continue;
    }
    for (int32_t k = 0; k < n; ++k) s.arrays.order[k] = listIds[i + k];
    b->active = n;
    s.Run(callbacks, data);
    i = end;
  }
  if (drawn + 1 < runCount) {
    DrawInOrder(primitives + runFirst + drawn + 1, runCount - 1 - drawn, callbacks, data);
  }
  b->active = 0;
}

}  // namespace

bool MergeRun(Sorter& s, const DepthSortCallbacks& callbacks, void* data) {
  DepthSortBuffer* b = s.b;
  const int32_t runFirst = b->runFirst, runEnd = b->runEnd;
  if (!(runFirst >= 0 && runFirst < runEnd && runEnd <= b->count)) return false;
  const int32_t runCount = runEnd - runFirst;
  const int32_t otherCount = b->count - runCount;
  if (otherCount > runCount || int64_t{runCount} + 2 > b->capacity) return false;
  const DepthSortPrimitive* primitives = b->primitives;
  if (otherCount == 0) {
    DrawInOrder(primitives + runFirst, runCount, callbacks, data);
    b->active = 0;
    return true;
  }
  RunMerger m{s, b, runFirst, runEnd, {}, {}, {}};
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
  // Both grids lie over the others' box. The others' lowest level has
  // cells of half their mean box: most fall on the three lowest levels.
  // The faces' has cells of kFaceCellSide times the mean box of every
  // step-th face of the run: most faces then sit on the lowest level, and
  // a look near a few others reads few faces filed on coarser levels that
  // miss it (a surface seen from the side has many long thin faces). Their
  // cells are bounded so that both grids' group words fit the words of a
  // primitive each.
  const int64_t maxCells = (int64_t{b->capacity} - 8) / 4;
  if (maxCells < 1) return false;
  const int32_t step = std::max<int32_t>(1, runCount / 4096);
  MeanBox faceBox;
  for (int32_t id = runFirst; id < runEnd; id += step) faceBox.Add(primitives[id]);
  if (!m.faces.Lay(box, kFaceCellSide * faceBox.Width(), kFaceCellSide * faceBox.Height(), maxCells) ||
      !m.others.Lay(box, otherBox.Width() / 2, otherBox.Height() / 2, maxCells) ||
      !CarveMergeScratch(b, runCount, m.faces, m.others, &m.scratch)) {
    return false;
  }
  // Only the faces near the others are filed.
  const MergeScratch& scratch = m.scratch;
  m.faces.starts = scratch.faceStarts;
  m.faces.entries = scratch.faceEntries;
  m.faces.packX = scratch.facePackX;
  m.faces.packY = scratch.facePackY;
  m.faces.MarkNear(primitives, scratch.marks, [&](auto f) { m.ForEachOther(f); });
  m.faces.Build(primitives, scratch.faceGroup, scratch.faceCursor, scratch.marks, [&](auto f) {
    for (int32_t id = runFirst; id < runEnd; ++id) f(id);
  });
  // Pieces of cuts are not given to the sort's order here.
  s.keepOrder = false;
  if (m.PlaceOthers()) m.PlaceLeft();
  m.others.starts = scratch.otherStarts;
  m.others.entries = scratch.otherEntries;
  m.others.packX = scratch.otherPackX;
  m.others.packY = scratch.otherPackY;
  m.BuildOthers();
  m.RaisePlaces();
  DrawByPlace(m, callbacks, data);
  return true;
}

}  // namespace qel
