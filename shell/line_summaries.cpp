// The long lines the view keeps and the extents of their blocks.
#include "shell/line_summaries.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

// Whether x never turns back (it may stay) and is finite: each step keeps
// the direction of the ends (a NaN fails every comparison), and the ends
// are finite, so that every x between them is.
bool IsMonotoneAndFinite(const double* x, int32_t n) {
  if (!std::isfinite(x[0]) || !std::isfinite(x[n - 1])) return false;
  return x[n - 1] >= x[0] ? StepsKeepDirection<true>(x, n) : StepsKeepDirection<false>(x, n);
}

// The lowest and highest of each run of `size` blocks' extents (the last
// run may be short).
void GroupExtents(const double* low, const double* high, int32_t n, int32_t size,
                  std::vector<double>* lows, std::vector<double>* highs) {
  const int32_t runs = (n + size - 1) / size;
  lows->resize(static_cast<size_t>(runs));
  highs->resize(static_cast<size_t>(runs));
  for (int32_t k = 0; k < runs; ++k) {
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
// is added up on the way.
bool BlockExtents(const double* y, int32_t n, LineSummary* line) {
  static_assert(kLineBlockPoints % 4 == 0);
  const int32_t blocks = (n + kLineBlockPoints - 1) / kLineBlockPoints;
  line->blockLow.resize(static_cast<size_t>(blocks));
  line->blockHigh.resize(static_cast<size_t>(blocks));
  double* blockLow = line->blockLow.data();
  double* blockHigh = line->blockHigh.data();
  const int32_t full = n / kLineBlockPoints;
  Pair zero = {0, 0};
  for (int32_t b = 0; b < full; ++b) {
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

// The summary of the n points, or false when they are refused.
bool Summarise(const double* x, const double* y, int32_t n, LineSummary* line) {
  if (!IsMonotoneAndFinite(x, n) || !BlockExtents(y, n, line)) return false;
  const int32_t blocks = static_cast<int32_t>(line->blockLow.size());
  GroupExtents(line->blockLow.data(), line->blockHigh.data(), blocks, kLineGroupBlocks,
               &line->groupLow, &line->groupHigh);
  line->low = *std::min_element(line->groupLow.begin(), line->groupLow.end());
  line->high = *std::max_element(line->groupHigh.begin(), line->groupHigh.end());
  return true;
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
  if (!Summarise(x, y, n, line.get())) {
    // A refusal is kept too, so that the same data are not read again.
    line->refused = true;
    line->blockLow = {};
    line->blockHigh = {};
    if (!line->keyed) return nullptr;
    lines_.push_back(std::move(line));
    return nullptr;
  }
  lines_.push_back(std::move(line));
  return lines_.back().get();
}

}  // namespace qel
