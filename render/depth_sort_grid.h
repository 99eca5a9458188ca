// The depth sort's grid of screen cells: primitives filed by where their
// boxes lie, on levels of cells whose sides double from one level to the
// next, so that a look near a box meets only the primitives filed near it.
// The general sort's screen index and the run merge's two grids are each
// one of these.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "render/depth_sort.h"

namespace qel {

// The grid lies over a box (`area`). A primitive goes on the lowest level
// whose cells are at least as wide and as high as its box, into the cell
// holding its box's centre, so that its box lies inside that cell widened
// by half a side all round. The cells have the shape of the set's mean box,
// as near as a ratio of sides of at most kMostRatio: a look near a box
// then meets few boxes that miss it where they are all long and thin, as
// the faces of a surface seen from the side. Larger boxes form one more
// group, looked at every time; boxes that miss the area are left out, or
// with fileMissing put in that group too. Inside a cell the entries keep
// the order in which they were handed out. With packX and packY set each
// entry keeps its box beside it, rounded outward to 15 bits a side, so that
// a look skips the boxes that miss without reading the primitive.
//
// The grid owns no memory: its user points starts (a word a group and one
// for the end), entries and the packed boxes (a word an entry) into its
// own words.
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
  bool fileMissing = false;
  int32_t* starts = nullptr;  // where each group's entries start, then their end
  int32_t* entries = nullptr;
  uint32_t* packX = nullptr;  // each entry's box along x in steps from origin (Pack)
  uint32_t* packY = nullptr;
  double originX = 0, originY = 0, inverseStep = 1;

  // A coordinate in steps, rounded down or up, within 0 .. kMostStep (NaN 0).
  // Truncation is the floor from 0 on: no rounding call for the hundreds
  // of thousands of boxes filed.
  uint32_t Step(double v, double origin, bool up) const {
    v = (v - origin) * inverseStep;
    if (!(v > 0)) return 0;
    if (v >= kMostStep) return kMostStep;
    const auto down = static_cast<uint32_t>(v);
    return up && down < v ? down + 1 : down;
  }
  // The cell of a coordinate in sides, v rounded down, within 0 .. n - 1
  // (NaN 0).
  static int32_t CellOf(double v, int32_t n) {
    if (!(v >= 1)) return 0;
    return v >= n - 1 ? n - 1 : static_cast<int32_t>(v);
  }
  // An entry's range from lo to hi (a side of its box) packed as lo in
  // the high half and kMostStep - hi in the low; a looked-for range as hi
  // and kMostStep - lo, each with the top bit of its half set (Reach). The
  // two meet or touch where each half of the reach is at least the
  // entry's: subtracted, both top bits stay set (a half of 15 bits cannot
  // borrow from the next), one subtraction a side for the two ends.
  static constexpr uint32_t kMostStep = 0x7fff;
  static constexpr uint32_t kReachBits = 0x80008000u;
  static uint32_t Pack(uint32_t lo, uint32_t hi) { return lo << 16 | (kMostStep - hi); }
  static uint32_t Reach(uint32_t lo, uint32_t hi) { return kReachBits | hi << 16 | (kMostStep - lo); }
  uint32_t PackX(const float box[4]) const {
    return Pack(Step(box[0], originX, false), Step(box[1], originX, true));
  }
  uint32_t PackY(const float box[4]) const {
    return Pack(Step(box[2], originY, false), Step(box[3], originY, true));
  }
  uint32_t ReachX(const float box[4]) const {
    return Reach(Step(box[0], originX, false), Step(box[1], originX, true));
  }
  uint32_t ReachY(const float box[4]) const {
    return Reach(Step(box[2], originY, false), Step(box[3], originY, true));
  }
  // A box reached by (rx, ry) and one packed as (ex, ey) meet or touch.
  static bool PackedMeet(uint32_t rx, uint32_t ry, uint32_t ex, uint32_t ey) {
    return ((rx - ex) & (ry - ey) & kReachBits) == kReachBits;
  }

  // The groups: the cells of every level, then the large boxes' group.
  int32_t Groups() const { return first[kLevels] + 1; }
  int32_t LargeGroup() const { return first[kLevels]; }
  // The cells of one level, row by row.
  int32_t LevelCells(int level) const { return columns[level] * rows[level]; }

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
    inverseStep = 32500 / (std::fmax(double{box[1]} - box[0], double{box[3]} - box[2]) + 2 * margin);
    return true;
  }

  // The group of p, -1 for a box missing the area (unless fileMissing).
  int32_t GroupOf(const DepthSortPrimitive& p) const {
    if (!(p.bounds[0] <= area[1] && area[0] <= p.bounds[1] && p.bounds[2] <= area[3] &&
          area[2] <= p.bounds[3])) {
      return fileMissing ? first[kLevels] : -1;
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

  // The level whose cells mark where a set's boxes lie (MarkNear): cells
  // of about the set's mean box, fine enough that the faces of a surface
  // filed near a curve lie in a narrow band along it, coarse enough that
  // most faces fit one.
  static constexpr int kMarkLevel = 1;

  // Marks in `marks` (a word a cell of the mark level) the cells whose
  // boxes, widened by half a side, meet the boxes that forEach hands out.
  template <typename ForEach>
  void MarkNear(const DepthSortPrimitive* primitives, int32_t* marks, ForEach forEach) const {
    const int level = kMarkLevel;
    for (int32_t c = 0, n = columns[level] * rows[level]; c < n; ++c) marks[c] = 0;
    const double invX = inverseX[level], invY = inverseY[level];
    forEach([&](int32_t id) {
      const float* box = primitives[id].bounds;
      const int32_t cx0 = CellOf((box[0] - x0[level]) * invX - 0.5, columns[level]);
      const int32_t cx1 = CellOf((box[1] - x0[level]) * invX + 0.5, columns[level]);
      const int32_t cy0 = CellOf((box[2] - y0[level]) * invY - 0.5, rows[level]);
      const int32_t cy1 = CellOf((box[3] - y0[level]) * invY + 0.5, rows[level]);
      for (int32_t cy = cy0; cy <= cy1; ++cy) {
        for (int32_t cx = cx0; cx <= cx1; ++cx) marks[cy * columns[level] + cx] = 1;
      }
    });
  }

  // Files the primitives that forEach hands out (twice, in the same
  // order); `group` has a word for each, in that order (null: each group
  // is found twice), `cursor` one a group and ends as the groups' ends. With `marks` (MarkNear) a box
  // no larger than a side of the mark level is filed only when its centre
  // lies in a marked cell: others cannot meet the marking boxes.
  template <typename ForEach>
  void Build(const DepthSortPrimitive* primitives, int32_t* group, int32_t* cursor,
             const int32_t* marks, ForEach forEach) {
    const int32_t groups = Groups();
    for (int32_t g = 0; g <= groups; ++g) starts[g] = 0;
    levelsUsed = 0;
    const int32_t markColumns = columns[kMarkLevel];
    int32_t handed = 0;
    const double markWidth = width[kMarkLevel], markHeight = height[kMarkLevel];
    forEach([&](int32_t id) {
      const DepthSortPrimitive& p = primitives[id];
      // A box that meets the area and fits a cell of the mark level goes
      // on that level or a lower one, its centre always inside the level's
      // cells: where the mark says no, it is left out without finding its
      // group (most of a surface's faces lie away from the others).
      int32_t g = 0;
      if (marks != nullptr && p.bounds[0] <= area[1] && area[0] <= p.bounds[1] &&
          p.bounds[2] <= area[3] && area[2] <= p.bounds[3] &&
          double{p.bounds[1]} - p.bounds[0] <= markWidth &&
          double{p.bounds[3]} - p.bounds[2] <= markHeight) {
        // The centre's cell on the mark level.
        const double cx = ((double{p.bounds[0]} + p.bounds[1]) / 2 - x0[kMarkLevel]) * inverseX[kMarkLevel];
        const double cy = ((double{p.bounds[2]} + p.bounds[3]) / 2 - y0[kMarkLevel]) * inverseY[kMarkLevel];
        g = cx >= 0 && cx < markColumns && cy >= 0 && cy < rows[kMarkLevel] &&
                    marks[static_cast<int32_t>(cy) * markColumns + static_cast<int32_t>(cx)] == 0
                ? -1
                : GroupOf(p);
      } else {
        g = GroupOf(p);
      }
      if (group != nullptr) group[handed++] = g;
      if (g >= 0) ++starts[g + 1];
    });
    for (int32_t g = 0; g < groups; ++g) {
      starts[g + 1] += starts[g];
      cursor[g] = starts[g];
    }
    for (int level = 0; level < kLevels; ++level) {
      if (starts[first[level + 1]] > starts[first[level]]) levelsUsed |= 1u << level;
    }
    handed = 0;
    forEach([&](int32_t id) {
      const int32_t g = group != nullptr ? group[handed++] : GroupOf(primitives[id]);
      if (g < 0) return;
      const int32_t e = cursor[g]++;
      entries[e] = id;
      if (packX != nullptr) {
        packX[e] = PackX(primitives[id].bounds);
        packY[e] = PackY(primitives[id].bounds);
      }
    });
  }

  // Calls groups(from, to) for the runs of groups [from, to) whose
  // primitives' boxes may meet `box`: a row of cells of each level used,
  // then the large boxes' group.
  template <typename Groups>
  void ForEachGroupsNear(const float box[4], Groups groups) const {
    for (uint32_t levels = levelsUsed; levels != 0; levels &= levels - 1) {
      const int level = std::countr_zero(levels);
      // A box filed in cell c lies inside (c - 1/2, c + 3/2) sides: it
      // meets `box` only where c > box[0] / side - 3/2 and c < box[1] /
      // side + 1/2 (a thousandth of a side more for rounding). The cells
      // at the grid's edge stand for those beyond, where `box` lies out.
      const double invX = inverseX[level], invY = inverseY[level];
      const int32_t cx0 = CellOf((box[0] - x0[level]) * invX - 0.501, columns[level]);
      const int32_t cx1 = CellOf((box[1] - x0[level]) * invX + 0.501, columns[level]);
      const int32_t cy0 = CellOf((box[2] - y0[level]) * invY - 0.501, rows[level]);
      const int32_t cy1 = CellOf((box[3] - y0[level]) * invY + 0.501, rows[level]);
      for (int32_t cy = cy0; cy <= cy1; ++cy) {
        const int32_t row = first[level] + cy * columns[level];
        groups(row + cx0, row + cx1 + 1);
      }
    }
    groups(first[kLevels], first[kLevels] + 1);
  }

  // Calls visit(id) for each filed primitive whose box may meet `box`,
  // each cell's entries from its last to its first; visit returns false
  // to skip the rest of the cell. Returns the entries read, what a look
  // costs.
  template <typename Visit>
  int64_t ForEachNear(const float box[4], Visit visit) const {
    const uint32_t px = packX != nullptr ? ReachX(box) : 0, py = packX != nullptr ? ReachY(box) : 0;
    // The box and the arrays in locals: visit stores to memory, after
    // which they would be read again at every entry.
    const int32_t* const groupStarts = starts;
    const int32_t* const groupEntries = entries;
    const uint32_t* const boxesX = packX;
    const uint32_t* const boxesY = packY;
    int64_t read = 0;
    ForEachGroupsNear(box, [px, py, groupStarts, groupEntries, boxesX, boxesY, &visit, &read](int32_t from, int32_t to) {
      for (int32_t g = from; g < to; ++g) {
        int32_t e = groupStarts[g + 1] - 1;
        const int32_t end = groupStarts[g];
        for (; e >= end; --e) {
          if (boxesX != nullptr && !PackedMeet(px, py, boxesX[e], boxesY[e])) continue;
          if (!visit(groupEntries[e])) break;
        }
        read += groupStarts[g + 1] - 1 - e;
      }
    });
    return read;
  }
};

}  // namespace qel
