// What the view keeps of the long lines it paints: the lowest and highest
// y of each line's blocks of points, so that a paint finds a pixel
// column's extent without visiting the column's points. A line is known
// again by the key its display list gives its data (place and change
// stamp), never by its values: the extents are worked out in the pass
// that paints the line, and kept for the next paint only while the line
// is painted again unchanged. Only lines whose x never turns back and
// whose points are all finite are summarised: their pixel columns are
// then runs of consecutive points under any linear map.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/core/wide_arith.h"
#include "render/graphics_output.h"

namespace qel {

// Points of a block and blocks of a group, the two levels of extents.
inline constexpr int32_t kLineBlockPoints = 16;
inline constexpr int32_t kLineGroupBlocks = 16;
// The points whose extents the view keeps at most, over all lines (about
// a byte each): beyond it, the lines of a paint are summarised again at
// the next one.
inline constexpr int64_t kMaxKeptLinePoints = int64_t{1} << 24;

struct LineSummary {
  // The data's place and key: the summary holds for these points only,
  // read in place while the key holds.
  const double* x = nullptr;
  const double* y = nullptr;
  int32_t points = 0;
  CurveDataKey key = {nullptr, 0, 0};
  bool keyed = false;    // false: made for one paint, never found again
  bool refused = false;  // x turns back or a point is not finite: no extents
  // The lowest and highest y of each block of kLineBlockPoints points and
  // of each group of kLineGroupBlocks blocks (the last ones may be short).
  // The blocks' rows are written whole by the pass that makes them, never
  // cleared first.
  int32_t blocks = 0;
  std::unique_ptr<double[]> blockLow, blockHigh;
  std::vector<double> groupLow, groupHigh;
  double low = 0, high = 0;  // over the whole line
  bool used = false;         // by the paint going on

  int32_t Points() const { return points; }
  // The lowest and highest y of the points first .. end - 1 (first < end).
  void RangeOfY(int32_t first, int32_t end, double* lowest, double* highest) const;
};

class LineSummaries {
 public:
  // `wide` reads the points four doubles a load where the processor has
  // the 256-bit registers; the same summaries either way.
  explicit LineSummaries(bool wide = HasWideVectorRegisters())
      : wide_(wide && HasWideVectorRegisters()) {}
  // Marks every kept line unused; EndPaint drops those still unused.
  void BeginPaint();
  void EndPaint();
  // The summary of the n points (x, y): the one kept for the same key and
  // place, or one made now from the points (kept for later paints when
  // `key` is not null). Null when x turns back or a coordinate is not
  // finite. The summary holds until EndPaint.
  const LineSummary* Find(const double* x, const double* y, int32_t n, const CurveDataKey* key);
  int64_t KeptPoints() const;
  size_t KeptLines() const { return lines_.size(); }
  // The summaries made from points so far (those found again not counted):
  // what tells a line kept by its key from one read again.
  int64_t MadeLines() const { return made_; }

 private:
  std::vector<std::unique_ptr<LineSummary>> lines_;
  int64_t made_ = 0;
  bool wide_;
};

}  // namespace qel
