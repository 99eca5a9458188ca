// The long lines the view keeps and the extents of their blocks.
#include "shell/line_summaries.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qel {
namespace {

constexpr int32_t kGroupPoints = kLineBlockPoints * kLineGroupBlocks;

bool SameKey(const LineSummary& line, const double* x, const double* y, int32_t n,
             const CurveDataKey& key) {
  return line.keyed && line.x == x && line.y == y && line.points == n &&
         line.key.list == key.list && line.key.stamp == key.stamp && line.key.owner == key.owner;
}

// Two doubles in one register, so that the passes over a long line's
// points take two at a time.
typedef double Pair __attribute__((vector_size(16)));
typedef int64_t PairMask __attribute__((vector_size(16)));

Pair LoadPair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Whether every step of x keeps its direction: x[i] >= x[i - 1] when
// kRising, x[i] <= x[i - 1] otherwise (a NaN fails either). The steps are
// compared four at a time, in two lanes of two, without an early end.
template <bool kRising>
bool StepsKeepDirection(const double* x, int32_t n) {
  auto keeps = [](Pair next, Pair before) { return kRising ? next >= before : next <= before; };
  PairMask low = {-1, -1}, high = {-1, -1};
  int32_t i = 1;
  for (; i + 4 <= n; i += 4) {
    low &= keeps(LoadPair(x + i), LoadPair(x + i - 1));
    high &= keeps(LoadPair(x + i + 2), LoadPair(x + i + 1));
  }
  const PairMask all = low & high;
  bool ok = all[0] != 0 && all[1] != 0;
  for (; i < n; ++i) ok = ok && (kRising ? x[i] >= x[i - 1] : x[i] <= x[i - 1]);
  return ok;
}

#if defined(__x86_64__)
// StepsKeepDirection with the 256-bit registers: eight steps a pass, in two
// lanes of four (the ordered comparisons fail at a NaN, as >= and <= do).
template <bool kRising>
__attribute__((target("avx"))) bool StepsKeepDirectionWide(const double* x, int32_t n) {
  constexpr int kKeeps = kRising ? _CMP_GE_OQ : _CMP_LE_OQ;
  const __m256d zero = _mm256_setzero_pd();
  __m256d low = _mm256_cmp_pd(zero, zero, _CMP_EQ_OQ), high = low;
  int32_t i = 1;
  for (; i + 8 <= n; i += 8) {
    low = _mm256_and_pd(low,
                        _mm256_cmp_pd(_mm256_loadu_pd(x + i), _mm256_loadu_pd(x + i - 1), kKeeps));
    high = _mm256_and_pd(
        high, _mm256_cmp_pd(_mm256_loadu_pd(x + i + 4), _mm256_loadu_pd(x + i + 3), kKeeps));
  }
  bool ok = _mm256_movemask_pd(_mm256_and_pd(low, high)) == 0xF;
  for (; i < n; ++i) ok = ok && (kRising ? x[i] >= x[i - 1] : x[i] <= x[i - 1]);
  return ok;
}
#endif

// Whether x never turns back (it may stay) and is finite: each step keeps
// the direction of the ends (a NaN fails every comparison), and the ends
// are finite, so that every x between them is.
bool IsMonotoneAndFinite(const double* x, int32_t n, bool wide) {
  if (!std::isfinite(x[0]) || !std::isfinite(x[n - 1])) return false;
  const bool rising = x[n - 1] >= x[0];
#if defined(__x86_64__)
  if (wide) {
    return rising ? StepsKeepDirectionWide<true>(x, n) : StepsKeepDirectionWide<false>(x, n);
  }
#endif
  return rising ? StepsKeepDirection<true>(x, n) : StepsKeepDirection<false>(x, n);
}

#if defined(__x86_64__)
// The lanes' lowest (kLowest) or highest of each of four registers, in one:
// lane k of the result is register k's.
template <bool kLowest>
__attribute__((target("avx"), always_inline)) inline __m256d Pick(__m256d a, __m256d b) {
  if constexpr (kLowest) {
    return _mm256_min_pd(a, b);
  } else {
    return _mm256_max_pd(a, b);
  }
}

template <bool kLowest>
__attribute__((target("avx"), always_inline)) inline __m256d AcrossLanes(const __m256d r[4]) {
  const __m256d first =
      Pick<kLowest>(_mm256_unpacklo_pd(r[0], r[1]), _mm256_unpackhi_pd(r[0], r[1]));
  const __m256d second =
      Pick<kLowest>(_mm256_unpacklo_pd(r[2], r[3]), _mm256_unpackhi_pd(r[2], r[3]));
  return Pick<kLowest>(_mm256_permute2f128_pd(first, second, 0x20),
                       _mm256_permute2f128_pd(first, second, 0x31));
}

// The lowest (kLowest) or highest of each of the first 4 * quads runs of
// 16 values of v, four runs a pass, into out.
template <bool kLowest>
__attribute__((target("avx"))) void RunExtremesWide(const double* v, int32_t quads, double* out) {
  for (int32_t q = 0; q < quads; ++q) {
    const double* w = v + int64_t{q} * 64;
    __m256d picked[4];
    for (int r = 0; r < 4; ++r) {
      const double* p = w + r * 16;
      picked[r] = Pick<kLowest>(Pick<kLowest>(_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4)),
                                Pick<kLowest>(_mm256_loadu_pd(p + 8), _mm256_loadu_pd(p + 12)));
    }
    _mm256_storeu_pd(out + int64_t{q} * 4, AcrossLanes<kLowest>(picked));
  }
}

// The groups' extents from the blocks' (no NaN among them), for the first
// 4 * quads full groups.
void GroupExtentsWide(const double* low, const double* high, int32_t quads, double* lows,
                      double* highs) {
  static_assert(kLineGroupBlocks == 16, "a group is four loads");
  RunExtremesWide<true>(low, quads, lows);
  RunExtremesWide<false>(high, quads, highs);
}

// The extents of the first 4 * quads full blocks of y, four blocks a pass
// and four points a load; false when a y is NaN (which the lowest and
// highest may pass over). An infinity stays in the extents, where the
// caller finds it.
__attribute__((target("avx"))) bool FourBlockExtentsWide(const double* y, int32_t quads,
                                                         double* blockLow, double* blockHigh) {
  static_assert(kLineBlockPoints == 16, "a block is four loads");
  __m256d nan = _mm256_setzero_pd();
  for (int32_t q = 0; q < quads; ++q) {
    const double* v = y + int64_t{q} * 4 * kLineBlockPoints;
    __m256d lows[4], highs[4];
    for (int b = 0; b < 4; ++b) {
      const double* w = v + b * kLineBlockPoints;
      const __m256d p0 = _mm256_loadu_pd(w), p1 = _mm256_loadu_pd(w + 4);
      const __m256d p2 = _mm256_loadu_pd(w + 8), p3 = _mm256_loadu_pd(w + 12);
      nan = _mm256_or_pd(nan, _mm256_or_pd(_mm256_cmp_pd(p0, p1, _CMP_UNORD_Q),
                                           _mm256_cmp_pd(p2, p3, _CMP_UNORD_Q)));
      lows[b] = _mm256_min_pd(_mm256_min_pd(p0, p1), _mm256_min_pd(p2, p3));
      highs[b] = _mm256_max_pd(_mm256_max_pd(p0, p1), _mm256_max_pd(p2, p3));
    }
    _mm256_storeu_pd(blockLow + int64_t{q} * 4, AcrossLanes<true>(lows));
    _mm256_storeu_pd(blockHigh + int64_t{q} * 4, AcrossLanes<false>(highs));
  }
  return _mm256_movemask_pd(nan) == 0;
}
#endif

// The lowest and highest of each run of kLineGroupBlocks blocks' extents
// (the last run may be short).
void GroupExtents(const double* low, const double* high, int32_t n, bool wide,
                  std::vector<double>* lows, std::vector<double>* highs) {
  constexpr int32_t size = kLineGroupBlocks;
  const int32_t runs = (n + size - 1) / size;
  lows->resize(static_cast<size_t>(runs));
  highs->resize(static_cast<size_t>(runs));
  int32_t k = 0;
#if defined(__x86_64__)
  if (wide) {
    const int32_t quads = n / size / 4;
    GroupExtentsWide(low, high, quads, lows->data(), highs->data());
    k = quads * 4;
  }
#endif
  for (; k < runs; ++k) {
    const int32_t first = k * size;
    const int32_t end = std::min(n, first + size);
    double lo = low[first], hi = high[first];
    for (int32_t i = first + 1; i < end; ++i) {
      lo = std::min(lo, low[i]);
      hi = std::max(hi, high[i]);
    }
    (*lows)[static_cast<size_t>(k)] = lo;
    (*highs)[static_cast<size_t>(k)] = hi;
  }
}

// The lowest and highest of the points first .. end - 1 of y (first < end).
void RunExtents(const double* y, int32_t first, int32_t end, double* low, double* high) {
  double lo = y[first], hi = y[first];
  for (int32_t i = first + 1; i < end; ++i) {
    lo = std::min(lo, y[i]);
    hi = std::max(hi, y[i]);
  }
  *low = lo;
  *high = hi;
}

// The extents of y's blocks in one pass, false when a y is not finite. A
// full block goes two points at a time in two lanes (the lowest and
// highest of finite values do not depend on the order they are taken in),
// and y * 0, which is 0 for a finite y and NaN for an infinity or a NaN,
// is added up on the way. With the wide registers, the full blocks go
// four at a time first; their infinities are left in their extents, which
// Summarise reads.
bool BlockExtents(const double* y, int32_t n, bool wide, LineSummary* line) {
  static_assert(kLineBlockPoints % 4 == 0);
  const int32_t blocks = (n + kLineBlockPoints - 1) / kLineBlockPoints;
  line->blocks = blocks;
  line->blockLow = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(blocks));
  line->blockHigh = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(blocks));
  double* blockLow = line->blockLow.get();
  double* blockHigh = line->blockHigh.get();
  const int32_t full = n / kLineBlockPoints;
  int32_t b = 0;
#if defined(__x86_64__)
  if (wide) {
    const int32_t quads = full / 4;
    if (!FourBlockExtentsWide(y, quads, blockLow, blockHigh)) return false;
    b = quads * 4;
  }
#endif
  Pair zero = {0, 0};
  for (; b < full; ++b) {
    const double* v = y + int64_t{b} * kLineBlockPoints;
    Pair lo = LoadPair(v), hi = lo;
    zero += lo * 0;
    // Laid out in full: left to itself the compiler keeps the loop.
#pragma GCC unroll 8
    for (int32_t i = 2; i < kLineBlockPoints; i += 2) {
      const Pair a = LoadPair(v + i);
      lo = a < lo ? a : lo;
      hi = a > hi ? a : hi;
      zero += a * 0;
    }
    blockLow[b] = std::min(lo[0], lo[1]);
    blockHigh[b] = std::max(hi[0], hi[1]);
  }
  double rest = 0;
  if (full < blocks) {
    const int32_t first = full * kLineBlockPoints;
    RunExtents(y, first, n, &blockLow[full], &blockHigh[full]);
    for (int32_t i = first; i < n; ++i) rest += y[i] * 0;
  }
  return zero[0] + zero[1] + rest == 0;
}

// The summary of the n points, or false when they are refused; `wide`
// takes the passes of the 256-bit registers.
bool Summarise(const double* x, const double* y, int32_t n, bool wide, LineSummary* line) {
  if (!IsMonotoneAndFinite(x, n, wide) || !BlockExtents(y, n, wide, line)) return false;
  GroupExtents(line->blockLow.get(), line->blockHigh.get(), line->blocks, wide,
               &line->groupLow, &line->groupHigh);
  line->low = *std::min_element(line->groupLow.begin(), line->groupLow.end());
  line->high = *std::max_element(line->groupHigh.begin(), line->groupHigh.end());
  // No y is NaN by now: an infinite one is the lowest or the highest.
  return std::isfinite(line->low) && std::isfinite(line->high);
}

}  // namespace

void LineSummary::RangeOfY(int32_t first, int32_t end, double* lowest, double* highest) const {

  double lo = y[static_cast<size_t>(first)], hi = lo;
  const auto take = [&lo, &hi](double a, double b) {
    lo = std::min(lo, a);
    hi = std::max(hi, b);
  };
  int32_t i = first;
  // Points up to a block's start, blocks up to a group's, whole groups, then
  // blocks and points again.
  for (; i < end && i % kLineBlockPoints != 0; ++i) take(y[i], y[i]);
  for (; i + kLineBlockPoints <= end && i % kGroupPoints != 0; i += kLineBlockPoints) {
    take(blockLow[i / kLineBlockPoints], blockHigh[i / kLineBlockPoints]);
  }
  for (; i + kGroupPoints <= end; i += kGroupPoints) {
    take(groupLow[i / kGroupPoints], groupHigh[i / kGroupPoints]);
  }
  for (; i + kLineBlockPoints <= end; i += kLineBlockPoints) {
    take(blockLow[i / kLineBlockPoints], blockHigh[i / kLineBlockPoints]);
  }
  for (; i < end; ++i) take(y[i], y[i]);
  *lowest = lo;
  *highest = hi;
}

void LineSummaries::BeginPaint() {
  for (auto& line : lines_) line->used = false;
}

void LineSummaries::EndPaint() {
  // Lines not painted again, or made for one paint, go.
  std::erase_if(lines_, [](const std::unique_ptr<LineSummary>& line) {
    return !line->used || !line->keyed;
  });
  // Lines beyond the bound are summarised again when next painted.
  if (KeptPoints() > kMaxKeptLinePoints) lines_.clear();
}

int64_t LineSummaries::KeptPoints() const {
  int64_t points = 0;
  for (const auto& line : lines_) points += line->refused ? 0 : line->Points();
  return points;
}

const LineSummary* LineSummaries::Find(const double* x, const double* y, int32_t n,
                                       const CurveDataKey* key) {
  if (n < 1) return nullptr;
  if (key != nullptr) {
    for (auto& line : lines_) {
      if (SameKey(*line, x, y, n, *key)) {
        line->used = true;
        return line->refused ? nullptr : line.get();
      }
    }
  }
  auto line = std::make_unique<LineSummary>();
  line->x = x;
  line->y = y;
  line->points = n;
  line->keyed = key != nullptr;
  if (key != nullptr) line->key = *key;
  line->used = true;
  ++made_;
  if (!Summarise(x, y, n, wide_, line.get())) {
    // A refusal is kept too, so that the same data are not read again.
    line->refused = true;
    line->blocks = 0;
    line->blockLow.reset();
    line->blockHigh.reset();
    if (!line->keyed) return nullptr;
    lines_.push_back(std::move(line));
    return nullptr;
  }
  lines_.push_back(std::move(line));
  return lines_.back().get();
}

}  // namespace qel
