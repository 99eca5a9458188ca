// Tick steps: linear steps, the logarithmic tick and label tables, and the
// lists chosen from them.
#include "render/tick_steps.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace qel {

namespace {

// The logarithmic tick and label tables, sparsest list first.
constexpr double kTick0[] = {1, -1e6};
constexpr double kTick1[] = {1, -1e5};
constexpr double kTick2[] = {1, -1e4};
constexpr double kTick3[] = {1, -1000};
constexpr double kTick4[] = {1, -100};
constexpr double kTick5[] = {1, -10};
constexpr double kTick6[] = {1, 2, 5, -10};
constexpr double kTick7[] = {1, 2, 4, 6, 8, -10};
constexpr double kTick8[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, -10};
constexpr double kTick9[] = {1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 6, 7, 8, 9, -10};
constexpr double kTick10[] = {1,   1.2, 1.4, 1.6, 1.8, 2,   2.2, 2.4, 2.6, 2.8, 3,   3.2,
                              3.4, 3.6, 3.8, 4,   4.5, 5,   5.5, 6,   6.5, 7,   7.5, 8,
                              8.5, 9,   9.5, -10};
constexpr double kLabel8[] = {1, 2, 3, 4, 5, 6, 8, -10};
constexpr double kLabel11[] = {1,   1.2, 1.4, 1.6, 1.8, 2, 2.2, 2.4, 2.6, 2.8, 3,
                               3.5, 4,   4.5, 5,   5.5, 6, 6.5, 7,   8,   9,   -10};

struct TickList {
  const double* entries;
  int32_t count;
};
template <size_t N>
constexpr TickList List(const double (&a)[N]) {
  return {a, static_cast<int32_t>(N)};
}

constexpr TickList kTickLists[kLogTickListCount] = {
    List(kTick0), List(kTick1), List(kTick2), List(kTick3), List(kTick4),  List(kTick5),
    List(kTick6), List(kTick7), List(kTick8), List(kTick9), List(kTick10)};
constexpr TickList kLabelLists[kLogLabelListCount] = {
    List(kTick0), List(kTick1), List(kTick2), List(kTick3),  List(kTick4),
    List(kTick5), List(kTick6), List(kTick7), List(kLabel8), List(kTick8),
    List(kTick9), List(kLabel11), List(kTick10)};

// Scans a table: the last list whose every step is at least `ratio`, and
// whether every entry passed on the way is a whole number. -1 when none.
int32_t ScanLogTable(const TickList* table, int32_t lists, double ratio, bool* allWhole) {
  int32_t last = -1;
  *allWhole = true;
  for (int32_t l = 1; l < lists; ++l) {
    const TickList& t = table[l];
    double previous = t.entries[0];
    for (int32_t j = 1; j < t.count; ++j) {
      const double e = t.entries[j];
      if (e > 0) {
        if (!(e >= ratio * previous)) return last;
        if (e != std::floor(e)) *allWhole = false;
        previous = e;
      } else {
        if (!(-e >= ratio * previous)) return last;
        last = l;
      }
    }
  }
  return last;
}

// Whether list 0's step, 6 decades, meets a minimum ratio (a NaN ratio
// keeps the lists).
bool ListZeroFits(double minRatio) {
  const double step = -kTickLists[0].entries[kTickLists[0].count - 1];
  return !(minRatio > step);
}

double Ceil(double v, double step) { return std::ceil(v / step) * step; }

}  // namespace

bool TooNarrowForTicks(double lo, double hi) {
  const double range = std::fabs(hi - lo);
  return range < kNarrowestTickedRange * std::fmax(std::fabs(lo), std::fabs(hi)) ||
         range < kNarrowestTickedSpan;
}

const double* LogTickList(int32_t list, bool labels, int32_t* count) {
  const int32_t lists = labels ? kLogLabelListCount : kLogTickListCount;
  if (list < 0 || list >= lists) list = kLogOnePerDecade;
  const TickList& t = labels ? kLabelLists[list] : kTickLists[list];
  *count = t.count;
  return t.entries;
}

bool LinearTickStep(double lo, double hi, double labelLimit, double minTickSpacing,
                    double minLabelSpacing, bool wantLabels, LinearTicks* out) {
  const double range = hi - lo;
  if (std::isnan(range)) {
    *out = {1, 1, 1, 1, 1, 1};
    return false;
  }
  // Ranges of any width up to kWidestTickedRange step by their powers of
  // ten (Avogadro-sized counts and stellar masses are data too).
  if (TooNarrowForTicks(lo, hi) || !(std::fabs(range) <= kWidestTickedRange)) {
    const double middle = lo / 2 + hi / 2;
    *out = {middle, 1, middle, 1, middle, 1};
    return false;
  }
  if (hi < lo) std::swap(lo, hi);
  const double r = hi - lo;
  double p = 1;
  while (p < r) p *= 10;
  while (r < p) p *= 0.1;
  double major = p;
  double majorStart = Ceil(lo, p);
  if (majorStart >= hi) {
    major = p / 10;
    majorStart = Ceil(lo, major);
  } else if (p < minTickSpacing) {
    major = 10 * p;
  }
  const double s = minTickSpacing;
  double minor = major / 50;
  if (major <= 2 * s) minor = major;
  else if (major <= 5 * s) minor = major / 2;
  else if (major <= 10 * s) minor = major / 5;
  else if (major <= 20 * s) minor = major / 10;
  else if (major <= 50 * s) minor = major / 20;
  out->minorStep = minor;
  out->minorStart = Ceil(lo, minor);
  out->majorStep = major;
  out->majorStart = majorStart;
  out->labelStart = out->majorStart;
  out->labelStep = major;
  if (!wantLabels) return true;

  const double limit = labelLimit;
  const double spacing = minLabelSpacing;
  auto usable = [&](double d) {
    const double start = Ceil(lo, d);
    return start >= lo && start + d < limit;
  };
  auto take = [&](double d) {
    out->labelStep = d;
    out->labelStart = Ceil(lo, d);
  };
  if (minor >= spacing && usable(minor)) {
    take(minor);
    return true;
  }
  if (minor <= major / 10) {
    const double candidates[3] = {major / 10, major / 5, major / 2};
    for (double d : candidates) {
      if (spacing <= d && usable(d)) {
        take(d);
        return true;
      }
    }
  }
  if (major >= spacing && usable(major)) {
    take(major);
    return true;
  }
  if (spacing <= 2 * major && usable(2 * major)) {
    take(2 * major);
    return true;
  }
  const double P = 10 * p;
  const double candidates[5] = {P, P / 2, P / 5, P / 10, P / 20};
  for (int i = 0; i < 5; ++i) {
    if (i == 4 || usable(candidates[i]) || candidates[i + 1] < spacing) {
      take(candidates[i]);
      break;
    }
  }
  if (out->labelStep < spacing) {
    const double start = out->labelStart;
    if (start + out->labelStep < limit || start > limit) out->labelStart = start + out->labelStep;
    out->labelStep = 10 * P;
  }
  return true;
}

bool LogTickLists(double lo, double hi, double minTickRatio, double minLabelRatio,
                  LogTicks* out) {
  const double range = hi - lo;
  if (std::isnan(range)) {
    *out = {1, kLogOnePerDecade, kLogOnePerDecade, kLogOnePerDecade, 0, 0};
    return false;
  }
  if (TooNarrowForTicks(lo, hi)) {
    *out = {lo, kLogOnePerDecade, kLogOnePerDecade, kLogOnePerDecade, 0, 0};
    return false;
  }
  if (hi < lo) std::swap(lo, hi);
  if (!(lo > 0)) {
    *out = {1, kLogOnePerDecade, kLogOnePerDecade, kLogOnePerDecade, 0, 0};
    return false;
  }
  out->startDecade = std::pow(10.0, std::floor(std::log10(lo)));
  if (out->startDecade > lo) out->startDecade /= 10;
  bool whole = true;
  const int32_t minor = ScanLogTable(kTickLists, kLogTickListCount, minTickRatio, &whole);
  out->minorList = minor < 0 ? 0 : minor;
  out->tickDecades = ListZeroFits(minTickRatio) ? 0 : DecadeStep(minTickRatio);
  if (minor < 0) {
    out->majorList = 0;
  } else if (whole) {
    // Never denser than the minor ticks: below one per decade the majors
    // follow the minor list.
    out->majorList = minor < kLogOnePerDecade ? minor : kLogOnePerDecade;
  } else {
    out->majorList = kLogOneToNine;
  }
  bool labelWhole = true;
  const int32_t label = ScanLogTable(kLabelLists, kLogLabelListCount, minLabelRatio, &labelWhole);
  out->labelList = label < 0 ? 0 : label;
  out->labelDecades = ListZeroFits(minLabelRatio) ? 0 : DecadeStep(minLabelRatio);
  return true;
}

int32_t DecadeStep(double minRatio) {
  // 1-2-5 steps of decades from 10 up; 1000 decades span every double.
  constexpr int32_t kSteps[] = {10, 20, 50, 100, 200, 500};
  constexpr int32_t kWidest = 1000;
  const double decades = std::log10(minRatio);
  for (int32_t step : kSteps) {
    if (step >= decades) return step;
  }
  return kWidest;
}

double FinerStep(double step) {
  const double p = std::pow(10.0, std::floor(std::log10(step)));
  const double m = step / p;
  constexpr double kSlack = 1e-9;  // a mantissa computed a hair off
  if (m > 5 + kSlack) return 5 * p;
  if (m > 2 + kSlack) return 2 * p;
  if (m > 1 + kSlack) return p;
  return p / 2;
}

double LabelDigitStep(double start, double step) {
  if (!(step > 0) || !std::isfinite(start) || !std::isfinite(step)) return step;
  // A start off its step starts at a multiple of at most a twentieth of
  // it (LinearTickStep's label start, kept while its step grows tenfold).
  constexpr int32_t kDecadesBelow = 3;
  double digit = step;
  for (int32_t k = 0; k <= kDecadesBelow; ++k, digit /= 10) {
    const double n = start / digit;
    // Starts and steps computed a hair off: a millionth of a step, or a
    // few units in the last place of n.
    const double slack = 1e-6 + 4 * std::numeric_limits<double>::epsilon() * std::fabs(n);
    if (std::fabs(n - std::round(n)) <= slack) return digit;
  }
  return step;
}

bool OnStepSeries(double d) {
  if (!(d > 0) || !std::isfinite(d)) return false;
  constexpr double kSlack = 1e-6;  // differences of ticks computed a hair off
  const double m = d / std::pow(10.0, std::floor(std::log10(d) + 1e-9));
  for (const double series : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    if (std::fabs(m - series) <= kSlack * series) return true;
  }
  return false;
}

}  // namespace qel
