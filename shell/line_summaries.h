// What the view keeps of the long lines it paints: each line's data, to
// know it again at the next paint, and the lowest and highest y of its
// blocks of points, so that a paint finds a pixel column's extent without
// visiting the column's points. Only lines whose x never turns back and
// whose points are all finite are kept: their pixel columns are then runs
// of consecutive points under any linear map.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qel {

// Points of a block and blocks of a group, the two levels of extents.
inline constexpr int32_t kLineBlockPoints = 16;
inline constexpr int32_t kLineGroupBlocks = 16;
// The points that the view keeps at most, over all lines (16 bytes each,
// and a little for the extents): beyond it, the lines of a paint are
// summarised again at the next one.
inline constexpr int64_t kMaxKeptLinePoints = int64_t{1} << 22;

struct LineSummary {
  std::vector<double> x, y;  // the line's data
  // The lowest and highest y of each block of kLineBlockPoints points and
  // of each group of kLineGroupBlocks blocks (the last ones may be short).
  std::vector<double> blockLow, blockHigh, groupLow, groupHigh;
  double low = 0, high = 0;  // over the whole line
  bool used = false;         // by the paint going on

  int32_t Points() const { return static_cast<int32_t>(x.size()); }
  // The lowest and highest y of the points first .. end - 1 (first < end).
  void RangeOfY(int32_t first, int32_t end, double* lowest, double* highest) const;
};

class LineSummaries {
 public:
  // Marks every kept line unused; EndPaint drops those still unused.
  void BeginPaint();
  void EndPaint();
  // The summary of the n points (x, y): the one kept for the same data, or
  // one made now. Null when x turns back or a coordinate is not finite.
  // The summary holds until EndPaint.
  const LineSummary* Find(const double* x, const double* y, int32_t n);
  int64_t KeptPoints() const;
  size_t KeptLines() const { return lines_.size(); }

 private:
  std::vector<std::unique_ptr<LineSummary>> lines_;
};

}  // namespace qel
