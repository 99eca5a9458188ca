// The 2-D axes of a subplot section: the drawing of the frame and the
// section's ticks elements, the growth of the margins that holds what they
// draw, and both as groups of calls an output may keep.
#include "render/axes_margins.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/axes.h"
#include "render/checked_int.h"
#include "render/display_list.h"
#include "render/text_extent.h"

namespace qel {
namespace {

constexpr int32_t Code(ElementCode c) { return static_cast<int32_t>(c); }

void DrawTicksElement(const double* list, const ElementHeader& e, SubplotScale* scale,
                      const PlotStyle& style, DrawTarget target) {
  const int64_t at = e.start;
  if (e.n < 2) return;
  const int32_t axis = TruncateToInt32(list[at + kTicksAxisAt]);
  const int32_t m = BoundedCount(list, e, at + kTicksCountAt, 1);
  if (m < 0 || (axis != 0 && axis != 1)) return;
  const int64_t majorAt = at + kTicksCountAt + 1;
  const int64_t kAt = majorAt + m;
  const int32_t k = BoundedCount(list, e, kAt, 1);
  if (k < 0) return;
  const int64_t lAt = kAt + 1 + k;
  const int32_t length = BoundedTextLength(list, e, lAt);
  if (length < 0) return;
  DrawCustomTicks(scale, style, axis, m, list + majorAt, k, list + kAt + 1, length,
                  PackedText(list, lAt + 1), target);
}

// The axes drawn over the elements of a 2-D subplot: the frame with its
// automatic ticks and labels, then every ticks element of the section
// (from `first`, the element after the header, to `end`) on the y axis
// that the AxisSelect elements before it chose. Leaves the main y axis
// selected.
void DrawAxesAndTickElements(SubplotScale* scale, const double* list, int64_t first, int64_t end,
                             const PlotStyle& frameStyle, DrawTarget target) {
  DrawAxes2D(scale, frameStyle, target);
  ElementHeader e;
  for (int64_t p = first; ReadSectionElement(list, end, p, false, &e); p = e.next) {
    if (e.code == Code(ElementCode::Ticks)) DrawTicksElement(list, e, scale, frameStyle, target);
    if (e.code == Code(ElementCode::AxisSelect) && e.n >= 1) {
      SelectSubplotYAxis(scale, list[e.start + kFlagAt] != 0);
    }
  }
  SelectSubplotYAxis(scale, false);
}

// Character widths kept free between the subplot's left and right sides and
// what its axes draw there: the frame's edges and the tick and axis labels.
constexpr double kAxesSideRoom = 1;
// Margins grow in whole steps of half a character (the unit of the scale's
// growth bytes), so that a label one pixel wider than the last seldom
// moves the frame.
constexpr double kMarginStep = 0.5;
// A wider margin narrows the frame, which may change the x labels: each
// pass measures again at the new frame.
constexpr int32_t kMarginPasses = 3;
// Growing stops before the margins take more than this share of the
// subplot's width or height: a subplot too small for its labels keeps a
// plot area.
constexpr double kMaxMarginShare = 0.5;
// A narrow subplot (IsNarrowSubplot) lets its side margins take more of
// its width, so that its y tick labels show: the frame keeps 30 %, at the
// narrow limit some five characters, room for two short x numbers.
constexpr double kMaxNarrowMarginShare = 0.7;

// The share of the subplot's width that its side margins may take.
double MaxAcrossShare(const SubplotScale& scale) {
  return IsNarrowSubplot(scale) ? kMaxNarrowMarginShare : kMaxMarginShare;
}

// Steps of half a character that hold `characters`, at most 255.
int32_t MarginSteps(double characters) {
  if (!(characters > 1e-9)) return 0;
  const double steps = std::ceil(characters / kMarginStep - 1e-9);
  return steps >= 255 ? 255 : static_cast<int32_t>(steps);
}

}  // namespace

// Whether the layout's margins of a subplot grown by `growth` leave it a
// plot area: in each direction in which they grow, they take at most
// MaxAcrossShare of its width (kMaxMarginShare of its height). A direction that does not grow
// keeps the layout's own margins, whatever they take.
bool GrowthLeavesPlotArea(const SubplotScale& scale, const double base[4],
                          const uint8_t growth[4]) {
  const double* o = scale.outerRect;
  auto margin = [&](int i) { return base[i] + kMarginStep * growth[i]; };
  const double across = margin(0) + (scale.hasAltScale ? margin(0) : margin(1));
  const bool acrossGrows = growth[0] != 0 || (!scale.hasAltScale && growth[1] != 0);
  const bool downGrows = growth[2] != 0 || growth[3] != 0;
  return (!acrossGrows || across * scale.charWidth <= MaxAcrossShare(scale) * (o[1] - o[0])) &&
         (!downGrows || (margin(2) + margin(3)) * std::fabs(scale.charHeight) <=
                            kMaxMarginShare * std::fabs(o[3] - o[2]));
}

namespace {

// The groups of calls of a subplot's axes that an output may keep from one
// paint to the next (OutputBeginGroup): the measuring of its margins, whose
// result is their growth, and the drawing of its axes.
enum class AxesGroup : uint8_t {
  kMargins = 1,
  kDrawing = 2,
};

// Bytes of the key of an axes group: the scale, the frame style and the
// section's ticks elements, a few hundred ticks and labels; the axes of a
// section with more are made anew at each paint.
constexpr int32_t kAxesGroupKeyBytes = 8192;

// Every input of an axes group but the output's own state: the group's
// kind, the scale's bytes (its limits, maps, frame, margins, flags, text
// metrics and labels), the frame style and the section's ticks and
// axis-select elements whole, from `first` to `end`.
struct AxesGroupKey {
  int32_t length = 0;
  uint8_t bytes[kAxesGroupKeyBytes];

  bool Append(const void* from, size_t n) {
    if (n > static_cast<size_t>(kAxesGroupKeyBytes - length)) return false;
    std::memcpy(bytes + length, from, n);
    length += static_cast<int32_t>(n);
    return true;
  }
};

// False when the inputs do not fit the key.
bool MakeAxesGroupKey(AxesGroup group, const SubplotScale& scale, const PlotStyle& frameStyle,
                      const double* list, int64_t first, int64_t end, AxesGroupKey* key) {
  key->length = 0;
  if (!key->Append(&group, sizeof group) || !key->Append(&scale, sizeof scale) ||
      !key->Append(&frameStyle, sizeof frameStyle)) {
    return false;
  }
  ElementHeader e;
  for (int64_t p = first; ReadSectionElement(list, end, p, false, &e); p = e.next) {
    if (e.code != Code(ElementCode::Ticks) && e.code != Code(ElementCode::AxisSelect)) continue;
    if (!key->Append(list + e.start, static_cast<size_t>(e.next - e.start) * sizeof(double))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// DrawAxesAndTickElements as a group the output may keep: an output that
// made its calls again leaves the scale as the drawing would, the main y
// axis selected.
void DrawAxesGroup(SubplotScale* scale, const double* list, int64_t first, int64_t end,
                   const PlotStyle& frameStyle, DrawTarget target) {
  AxesGroupKey key;
  const bool keyed =
      MakeAxesGroupKey(AxesGroup::kDrawing, *scale, frameStyle, list, first, end, &key);
  if (keyed && OutputBeginGroup(target, key.bytes, key.length, nullptr, 0)) {
    SelectSubplotYAxis(scale, false);
    return;
  }
  DrawAxesAndTickElements(scale, list, first, end, frameStyle, target);
  if (keyed) OutputEndGroup(target, nullptr, 0);
}

namespace {

void MeasureMarginGrowthAnew(const SubplotScale& scale, const double* list, int64_t first,
                             int64_t end, const PlotStyle& frameStyle, DrawTarget target,
                             uint8_t growth[4]);

}  // namespace

// The growth of a 2-D subplot's margins that holds the labels its axes draw
// inside its rectangle, with kAxesSideRoom to spare on the left and right,
// measured from the layout's own margins: the same figure always gets the
// same frame, whatever was drawn before. A group the output may keep, whose
// result is the growth.
void MeasureMarginGrowth(const SubplotScale& scale, const double* list, int64_t first, int64_t end,
                         const PlotStyle& frameStyle, DrawTarget target, uint8_t growth[4]) {
  // The growth is measured from none: the growth the scale has (the last
  // paint's) is no input.
  SubplotScale from = scale;
  const uint8_t none[4] = {0, 0, 0, 0};
  SetSubplotMarginGrowth(&from, none);
  AxesGroupKey key;
  const bool keyed =
      MakeAxesGroupKey(AxesGroup::kMargins, from, frameStyle, list, first, end, &key);
  if (keyed && OutputBeginGroup(target, key.bytes, key.length, growth, 4)) return;
  MeasureMarginGrowthAnew(scale, list, first, end, frameStyle, target, growth);
  if (keyed) OutputEndGroup(target, growth, 4);
}

namespace {

void MeasureMarginGrowthAnew(const SubplotScale& scale, const double* list, int64_t first,
                             int64_t end, const PlotStyle& frameStyle, DrawTarget target,
                             uint8_t growth[4]) {
  std::memset(growth, 0, 4);
  const double cw = scale.charWidth;
  const double ch = std::fabs(scale.charHeight);
  if (!(cw > 0) || !(ch > 0) || (scale.plotFlags & kPlotMargin) == 0) return;
  SubplotScale probe = scale;
  SetSubplotMarginGrowth(&probe, growth);
  double base[4];
  GetSubplotBaseMargins(&probe, base);
  const double* o = probe.outerRect;
  const double width = o[1] - o[0];
  const double height = std::fabs(o[3] - o[2]);
  // Pixels downwards on the page from the subplot's top.
  const double down = o[3] >= o[2] ? 1 : -1;
  for (int32_t pass = 0; pass < kMarginPasses; ++pass) {
    const double* f = probe.frame;
    if (!(f[1] > f[0])) break;
    SubplotScale drawn = probe;
    if (OutputMeasuresText(target)) {
      // Labels are measured as far beyond the subplot's sides as the
      // margins may still grow for them: axis labels, which end in an
      // ellipsis at the subplot's edges, whole, so that the margins grow
      // for them as far as they may; tick labels that fit there, and no
      // wider ones, which no margin holds and are left out.
      const double* m = probe.margins;
      const double across = m[0] + (probe.hasAltScale ? m[0] : m[1]);
      const double more = std::fmax(MaxAcrossShare(probe) * width - across * cw, 0.0);
      drawn.outerRect[0] -= more;
      drawn.outerRect[1] += more;
    }
    TextExtentRecorder recorder;
    InitTextExtentRecorder(&recorder, target, ch);
    DrawAxesAndTickElements(&drawn, list, first, end, frameStyle, TextExtentTarget(&recorder));
    const TextExtent& t = recorder.extent;
    const double room = kAxesSideRoom * cw;
    const double leftEnd = t.any ? std::fmin(f[0], t.x0) : f[0];
    const double rightEnd = t.any ? std::fmax(f[1], t.x1) : f[1];
    int32_t more[4] = {MarginSteps((o[0] + room - leftEnd) / cw),
                       MarginSteps((rightEnd - (o[1] - room)) / cw), 0, 0};
    if (t.any) {
      const double u0 = std::fmin((t.y0 - o[2]) * down, (t.y1 - o[2]) * down);
      const double u1 = std::fmax((t.y0 - o[2]) * down, (t.y1 - o[2]) * down);
      more[2] = MarginSteps(-u0 / ch);
      more[3] = MarginSteps((u1 - height) / ch);
    }
    if (probe.hasAltScale) {
      // The right margin is the left one: one value holds both sides.
      more[0] = std::max(more[0], more[1]);
      more[1] = 0;
    }
    uint8_t next[4];
    for (int i = 0; i < 4; ++i) next[i] = static_cast<uint8_t>(std::min(growth[i] + more[i], 255));
    // Each direction grows as far as it leaves a plot area.
    FitMarginGrowth(probe, growth, next);
    if (std::memcmp(next, growth, 4) == 0) break;
    std::memcpy(growth, next, 4);
    SetSubplotMarginGrowth(&probe, growth);
  }
}

}  // namespace

void FitMarginGrowth(const SubplotScale& scale, const uint8_t from[4], uint8_t growth[4]) {
  double base[4];
  GetSubplotBaseMargins(&scale, base);
  for (const int first : {0, 2}) {
    uint8_t trial[4] = {from[0], from[1], from[2], from[3]};
    trial[first] = std::max(growth[first], from[first]);
    trial[first + 1] = std::max(growth[first + 1], from[first + 1]);
    for (const int side : {first + 1, first}) {
      while (trial[side] > from[side] && !GrowthLeavesPlotArea(scale, base, trial)) --trial[side];
    }
    growth[first] = trial[first];
    growth[first + 1] = trial[first + 1];
  }
}

}  // namespace qel
