// The growth of a subplot's limits over the data plotted in it: values
// widening limits (paired in SIMD lanes for long rows), the smallest
// positive value kept for log axes, curves, grids, images and the origin
// taken in, and limits a command sets, each followed by a new autoscale.
#include <cmath>
#include <cstring>

#include "render/subplot_scale.h"

namespace qel {

namespace {

// Widens [lo, hi] by a finite value.
// Empty limits (the minimum above the maximum, as the sentinels 1e30 and
// -1e30 stand) take the first value for both ends: a value beyond a
// sentinel (a line at 1e300) would leave the other end at it.
void Widen(double* lo, double* hi, double v) {
  if (!std::isfinite(v)) return;
  if (*lo > *hi) {
    *lo = *hi = v;
    return;
  }
  if (v < *lo) *lo = v;
  if (v > *hi) *hi = v;
}

#if defined(__SSE2__)
using Doubles2 = double __attribute__((vector_size(16)));

// WidenByValues two values at a time, each lane a walk of its own (the
// compiler keeps the walk's order of comparisons, one value at a time,
// unless told how): minpd
// (x, limit) is x < limit ? x : limit and maxpd (x, limit) x > limit ? x :
// limit, as the walk in order takes them, and x + x * 0 is x where x is
// finite (the sign of a zero kept) and NaN where it is not. False, with
// the limits untouched, where the lanes end on zeros of both signs: only
// the order of the walk tells which one it keeps.
template <bool kFiniteOnly>
bool WidenByValuePairs(double* lo, double* hi, const double* v, int64_t pairs) {
  Doubles2 low = {*lo, *lo}, high = {*hi, *hi};
  for (int64_t i = 0; i < pairs; ++i) {
    Doubles2 x;
    std::memcpy(&x, v + 2 * i, sizeof x);
    if constexpr (kFiniteOnly) x += x * 0.0;
    low = __builtin_ia32_minpd(x, low);
    high = __builtin_ia32_maxpd(x, high);
  }
  auto tied = [](double a, double b) { return a == b && std::signbit(a) != std::signbit(b); };
  if (tied(low[0], low[1]) || tied(high[0], high[1])) return false;
  // Both lanes start at the limit: a NaN limit stays, as in the walk.
  *lo = low[1] < low[0] ? low[1] : low[0];
  *hi = high[1] > high[0] ? high[1] : high[0];
  return true;
}
#endif

// Widens [lo, hi] by the finite values among v[0], v[stride], ... (n of
// them) whose partner in `other` (when given; at the same places) lies
// inside [otherLo, otherHi]; with kPositive, also lowers *smallestPositive
// to the smallest positive one among them. The limits are kept in locals:
// through the pointers every point would store them again.
template <bool kPositive>
void WidenOverValues(double* lo, double* hi, const double* v, int32_t n, int64_t stride,
                     const double* other, double otherLo, double otherHi,
                     double* smallestPositive) {
  double low = *lo, high = *hi, positive = kPositive ? *smallestPositive : 0;
  for (int32_t i = 0; i < n; ++i) {
    if (other != nullptr && !(other[i * stride] >= otherLo && other[i * stride] <= otherHi)) {
      continue;
    }
    const double value = v[i * stride];
    if (!std::isfinite(value)) continue;
    if (value < low) low = value;
    if (value > high) high = value;
    if constexpr (kPositive) {
      if (value > 0 && value < positive) positive = value;
    }
  }
  *lo = low;
  *hi = high;
  if constexpr (kPositive) *smallestPositive = positive;
}

// As WidenOverValues; the smallest positive value only when asked for it
// (only a logarithmic axis asks: a linear one pays nothing for it).
void WidenOver(double* lo, double* hi, const double* v, int32_t n, int64_t stride,
               const double* other, double otherLo, double otherHi, double* smallestPositive) {
  // Empty limits widen from nothing (as Widen's), and stay as they were
  // where no value counts.
  const bool empty = *lo > *hi;
  double from = empty ? INFINITY : *lo, to = empty ? -INFINITY : *hi;
  if (smallestPositive == nullptr && other == nullptr && stride == 1) {
    WidenByValues(&from, &to, v, n, true);
  } else if (smallestPositive == nullptr) {
    WidenOverValues<false>(&from, &to, v, n, stride, other, otherLo, otherHi, nullptr);
  } else {
    WidenOverValues<true>(&from, &to, v, n, stride, other, otherLo, otherHi, smallestPositive);
  }
  if (!empty || from <= to) {
    *lo = from;
    *hi = to;
  }
}

// True when one of v[0], v[stride], ... (n of them) lies inside [lo, hi].
bool AnyWithin(const double* v, int32_t n, int64_t stride, double lo, double hi) {
  for (int32_t i = 0; i < n; ++i) {
    if (v[i * stride] >= lo && v[i * stride] <= hi) return true;
  }
  return false;
}

}  // namespace

void WidenByValues(double* lo, double* hi, const double* v, int64_t n, bool finiteOnly) {
  int64_t i = 0;
#if defined(__SSE2__)
  // Short arrays are not worth the lanes' set-up.
  if (n >= 8) {
    const bool paired = finiteOnly ? WidenByValuePairs<true>(lo, hi, v, n / 2)
                                   : WidenByValuePairs<false>(lo, hi, v, n / 2);
    if (paired) i = n / 2 * 2;
  }
#endif
  double low = *lo, high = *hi;
  for (; i < n; ++i) {
    const double x = v[i];
    if (finiteOnly && !std::isfinite(x)) continue;
    if (x < low) low = x;
    if (x > high) high = x;
  }
  *lo = low;
  *hi = high;
}

namespace {

// Keeps the decade of a positive value that widened the limits of axis x
// (0) or y (1) when it lies below the decade kept so far.
void NotePositiveValue(SubplotScale* s, int axis, double value) {
  if (!(value > 0) || !std::isfinite(value)) return;
  const double decade = std::floor(std::log10(value));
  // Decades below the int8 range are not kept: such an axis falls back on
  // the maximum's millionth.
  if (!(decade > kNoPositiveDecade)) return;
  const int8_t d = decade > 127 ? int8_t{127} : static_cast<int8_t>(decade);
  int8_t& kept = s->positiveDecade[axis];
  if (kept == kNoPositiveDecade || d < kept) kept = d;
}


// Widens [lo, hi] as WidenOver without a partner and without the smallest
// positive value would: a walk in order from [lo, hi] ends on the row's
// least finite value where it lies below lo (the first of equal ones,
// which is the one its extents keep) and on its greatest where it lies
// above hi, so widening by the two ends takes the same limits.
void WidenByExtents(double* lo, double* hi, const FiniteExtents* known) {
  Widen(lo, hi, known->low);
  Widen(lo, hi, known->high);
}

// Widens the limits of axis x by n values of x, every stride-th, as
// GrowSubplotBounds does (partner: the y at the same places, or null),
// and marks the axis automatic; ty is the target y axis. `known`: the
// values' finite extents, or null.
void GrowXLimits(SubplotScale* s, int ty, const double* x, int32_t n, int64_t stride,
                 const double* partner, const FiniteExtents* known = nullptr) {
  double positive = INFINITY;
  const bool log = IsLogMap(s, kMapX);
  if (known != nullptr && partner == nullptr && !log) {
    WidenByExtents(&s->limitMin[kAxisX], &s->limitMax[kAxisX], known);
  } else {
    WidenOver(&s->limitMin[kAxisX], &s->limitMax[kAxisX], x, n, stride, partner,
              s->limitMin[ty], s->limitMax[ty], log ? &positive : nullptr);
  }
  NotePositiveValue(s, kAxisX, positive);
  s->axisMode[kAxisX] = kAxisAuto;
}

// The same for the target y axis ty (partner: the x at the same places).
void GrowYLimits(SubplotScale* s, int ty, const double* y, int32_t n, int64_t stride,
                 const double* partner, const FiniteExtents* known = nullptr) {
  double positive = INFINITY;
  const bool log = ty == kAxisY && IsLogMap(s, kMapY);
  if (known != nullptr && partner == nullptr && !log) {
    WidenByExtents(&s->limitMin[ty], &s->limitMax[ty], known);
  } else {
    WidenOver(&s->limitMin[ty], &s->limitMax[ty], y, n, stride, partner, s->limitMin[kAxisX],
              s->limitMax[kAxisX], log ? &positive : nullptr);
  }
  NotePositiveValue(s, kAxisY, positive);
  s->axisMode[ty] = kAxisAuto;
}

// The x and y limits, to tell whether a call moved them.
struct XyLimits {
  double v[4];
};
XyLimits CurrentXyLimits(const SubplotScale* s) {
  return {{s->limitMin[kAxisX], s->limitMax[kAxisX], s->limitMin[kAxisY], s->limitMax[kAxisY]}};
}
// How far, relative to an image's range, data may lie past its edge and
// still count as reaching it: a line over the image computed from the
// same limits (x = -2:0.05:2 ends at 2 plus a few units in the last
// place) must not give the axis its margin, white bands beside the image.
inline constexpr double kImageEdgeRounding = 1e-9;
bool SameLimit(double a, double b, double range) {
  return a == b || std::fabs(a - b) <= kImageEdgeRounding * std::fabs(range);
}

// An image's axis goes without a margin only while its limits are the
// image's: data or limits beyond them bring the margin back.
void DropTightWhereMoved(SubplotScale* s, const XyLimits& before) {
  const XyLimits now = CurrentXyLimits(s);
  const double xRange = before.v[1] - before.v[0], yRange = before.v[3] - before.v[2];
  if (!SameLimit(now.v[0], before.v[0], xRange) || !SameLimit(now.v[1], before.v[1], xRange)) {
    s->scaleFlags &= ~kScaleTightX;
  }
  if (!SameLimit(now.v[2], before.v[2], yRange) || !SameLimit(now.v[3], before.v[3], yRange)) {
    s->scaleFlags &= ~kScaleTightY;
  }
}

}  // namespace

void FitSubplotToImage(SubplotScale* s, double x0, double x1, double y0, double y1) {
  const auto spans = [&](int axis, double a, double b) {
    return s->axisMode[axis] < kAxisUser && SameLimit(s->limitMin[axis], std::fmin(a, b), b - a) &&
           SameLimit(s->limitMax[axis], std::fmax(a, b), b - a) && a != b;
  };
  if (spans(kAxisX, x0, x1)) s->scaleFlags |= kScaleTightX;
  if (TargetYAxis(s) == kAxisY && spans(kAxisY, y0, y1)) s->scaleFlags |= kScaleTightY;
  AutoscaleSubplot(s, true, 0.04);
}

namespace {

// GrowSubplotBounds, with the rows' finite extents when known (xKnown and
// yKnown both null or both given).
void GrowBounds(SubplotScale* s, const double* x, const double* y, const double* z, int32_t n,
                const FiniteExtents* xKnown, const FiniteExtents* yKnown) {
  const XyLimits before = CurrentXyLimits(s);
  const int ty = TargetYAxis(s);
  if (x != nullptr && s->axisMode[kAxisX] < kAxisProgram) {
    const bool filter = y != nullptr && s->axisMode[ty] >= kAxisProgram;
    GrowXLimits(s, ty, x, n, 1, filter ? y : nullptr, xKnown);
  }
  if (y != nullptr && s->axisMode[ty] < kAxisProgram) {
    const bool filter = x != nullptr && s->axisMode[kAxisX] >= kAxisProgram;
    GrowYLimits(s, ty, y, n, 1, filter ? x : nullptr, yKnown);
  }
  if (s->axisMode[kAxisZ] < kAxisProgram) {
    if (z == nullptr) {
      Widen(&s->limitMin[kAxisZ], &s->limitMax[kAxisZ], 0);
    } else {
      WidenOver(&s->limitMin[kAxisZ], &s->limitMax[kAxisZ], z, n, 1, nullptr, 0, 0, nullptr);
    }
    s->axisMode[kAxisZ] = kAxisAuto;
  }
  DropTightWhereMoved(s, before);
  AutoscaleSubplot(s, true, 0.04);
}

}  // namespace

void GrowSubplotBounds(SubplotScale* s, const double* x, const double* y, const double* z,
                       int32_t n) {
  GrowBounds(s, x, y, z, n, nullptr, nullptr);
}

void GrowSubplotBoundsByExtents(SubplotScale* s, const double* x, const double* y, int32_t n,
                                const FiniteExtents& xKnown, const FiniteExtents& yKnown) {
  GrowBounds(s, x, y, nullptr, n, &xKnown, &yKnown);
}

void GrowSubplotGridBounds(SubplotScale* s, const double* xs, int64_t xStride, int32_t cols,
                           const double* ys, int64_t yStride, int32_t rows, const double* z,
                           const double* zRange) {
  const XyLimits before = CurrentXyLimits(s);
  const int ty = TargetYAxis(s);
  const bool xFixed = s->axisMode[kAxisX] >= kAxisProgram;
  const bool yFixed = s->axisMode[ty] >= kAxisProgram;
  // Against a fixed axis a value counts where its partner lies within that
  // axis's limits: the partners of a column's x are the y of every row, and
  // those of a row's y the x of every column.
  if (!xFixed) {
    const bool counts = !yFixed || AnyWithin(ys, rows, yStride, s->limitMin[ty], s->limitMax[ty]);
    GrowXLimits(s, ty, xs, counts ? cols : 0, xStride, nullptr);
  }
  if (!yFixed) {
    const bool counts =
        !xFixed || AnyWithin(xs, cols, xStride, s->limitMin[kAxisX], s->limitMax[kAxisX]);
    GrowYLimits(s, ty, ys, counts ? rows : 0, yStride, nullptr);
  }
  if (s->axisMode[kAxisZ] < kAxisProgram) {
    double* lo = &s->limitMin[kAxisZ];
    double* hi = &s->limitMax[kAxisZ];
    // The walk would widen by the finite range's ends alone (none where it
    // is empty: HUGE_VAL and -HUGE_VAL).
    if (zRange != nullptr) {
      Widen(lo, hi, zRange[0]);
      Widen(lo, hi, zRange[1]);
    } else {
      WidenOver(lo, hi, z, static_cast<int32_t>(int64_t{rows} * cols), 1, nullptr, 0, 0, nullptr);
    }
    s->axisMode[kAxisZ] = kAxisAuto;
  }
  DropTightWhereMoved(s, before);
  AutoscaleSubplot(s, true, 0.04);
}

void IncludeOriginInBounds(SubplotScale* s, bool x, bool y, bool z) {
  const XyLimits before = CurrentXyLimits(s);
  if (x && s->axisMode[kAxisX] < kAxisProgram) {
    const double origin = IsLogMap(s, kMapX) ? 1 : 0;
    Widen(&s->limitMin[kAxisX], &s->limitMax[kAxisX], origin);
    NotePositiveValue(s, kAxisX, origin);
    s->axisMode[kAxisX] = kAxisAuto;
  }
  const int ty = TargetYAxis(s);
  if (y && s->axisMode[ty] < kAxisProgram) {
    const int map = ty == kAxisAltY ? kMapAltY : kMapY;
    const double origin = IsLogMap(s, map) ? 1 : 0;
    Widen(&s->limitMin[ty], &s->limitMax[ty], origin);
    if (ty == kAxisY) NotePositiveValue(s, kAxisY, origin);
    s->axisMode[ty] = kAxisAuto;
  }
  if (z && s->axisMode[kAxisZ] < kAxisProgram) {
    Widen(&s->limitMin[kAxisZ], &s->limitMax[kAxisZ], 0);
    s->axisMode[kAxisZ] = kAxisAuto;
  }
  DropTightWhereMoved(s, before);
  AutoscaleSubplot(s, true, 0.04);
}

void ApplyScaleLimits(SubplotScale* s, double xmin, double xmax, double ymin, double ymax,
                      double zmin, double zmax) {
  const XyLimits before = CurrentXyLimits(s);
  const int ty = TargetYAxis(s);
  const int axes[3] = {kAxisX, ty, kAxisZ};
  const double lo[3] = {xmin, ymin, zmin};
  const double hi[3] = {xmax, ymax, zmax};
  for (int k = 0; k < 3; ++k) {
    const int a = axes[k];
    if (s->axisMode[a] < kAxisUser && lo[k] < hi[k]) {
      s->limitMin[a] = lo[k];
      s->limitMax[a] = hi[k];
      s->axisMode[a] = kAxisProgram;
      if (k < 2) s->rangeGuardSet[k] = 0;
    }
  }
  int32_t saved[3];
  for (int k = 0; k < 3; ++k) {
    saved[k] = s->axisMode[axes[k]];
    if (!(hi[k] > lo[k])) s->axisMode[axes[k]] = kAxisUser;
  }
  DropTightWhereMoved(s, before);
  AutoscaleSubplot(s, true, 0.04);
  for (int k = 0; k < 3; ++k) s->axisMode[axes[k]] = saved[k];
}

}  // namespace qel
