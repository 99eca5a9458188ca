// The long lines the view keeps and the extents of their blocks.
#include "shell/line_summaries.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {
namespace {

constexpr int32_t kGroupPoints = kLineBlockPoints * kLineGroupBlocks;

bool SameData(const LineSummary& line, const double* x, const double* y, int32_t n) {
  const size_t bytes = static_cast<size_t>(n) * sizeof(double);
  return line.Points() == n && std::memcmp(line.x.data(), x, bytes) == 0 &&
         std::memcmp(line.y.data(), y, bytes) == 0;
}

// Whether x never turns back (it may stay) and is finite: each step keeps
// the direction of the ends (a NaN fails every comparison), and the ends
// are finite, so that every x between them is.
bool IsMonotoneAndFinite(const double* x, int32_t n) {
  if (!std::isfinite(x[0]) || !std::isfinite(x[n - 1])) return false;
  if (x[n - 1] >= x[0]) {
    for (int32_t i = 1; i < n; ++i) {
      if (!(x[i] >= x[i - 1])) return false;
    }
  } else {
    for (int32_t i = 1; i < n; ++i) {
      if (!(x[i] <= x[i - 1])) return false;
    }
  }
  return true;
}

// The lowest and highest of each run of `size` values (the last one may be
// short), runs of blocks when `low` and `high` are blocks' extents.
void Extents(const double* low, const double* high, int32_t n, int32_t size,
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

// Whether every y is finite: their sum is then finite too (a NaN or two
// infinities make it NaN). y so large that the sum overflows are taken
// for not finite: such a line is drawn from its points.
bool AllFinite(const double* y, int32_t n) {
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += y[i];
  return std::isfinite(sum);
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
  std::erase_if(lines_, [](const std::unique_ptr<LineSummary>& line) { return !line->used; });
  // Lines beyond the bound are summarised again when next painted.
  if (KeptPoints() > kMaxKeptLinePoints) lines_.clear();
}

int64_t LineSummaries::KeptPoints() const {
  int64_t points = 0;
  for (const auto& line : lines_) points += line->Points();
  return points;
}

const LineSummary* LineSummaries::Find(const double* x, const double* y, int32_t n) {
  if (n < 1) return nullptr;
  for (auto& line : lines_) {
    if (SameData(*line, x, y, n)) {
      line->used = true;
      return line.get();
    }
  }
  if (!IsMonotoneAndFinite(x, n) || !AllFinite(y, n)) return nullptr;
  auto line = std::make_unique<LineSummary>();
  Extents(y, y, n, kLineBlockPoints, &line->blockLow, &line->blockHigh);
  const int32_t blocks = static_cast<int32_t>(line->blockLow.size());
  Extents(line->blockLow.data(), line->blockHigh.data(), blocks, kLineGroupBlocks,
          &line->groupLow, &line->groupHigh);
  line->low = *std::min_element(line->groupLow.begin(), line->groupLow.end());
  line->high = *std::max_element(line->groupHigh.begin(), line->groupHigh.end());
  line->x.assign(x, x + n);
  line->y.assign(y, y + n);
  line->used = true;
  lines_.push_back(std::move(line));
  return lines_.back().get();
}

}  // namespace qel
