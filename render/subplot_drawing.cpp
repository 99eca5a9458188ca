// Subplot drawing entry and display-list bookkeeping.
#include "render/subplot_drawing.h"

#include <algorithm>
#include <cmath>

#include "render/axes_margins.h"
#include "render/checked_int.h"
#include "render/display_list.h"
#include "render/figure_data_pool.h"
#include "render/three_d_elements.h"
#include "render/zoom_pan.h"

namespace qel {

namespace {

// Draws the subplots of a figure instance from its display list, measures beforehand what
// neighbouring subplots share, and finds or cuts sections of the list. An instance is looked up by
// id, and its stored list in the data pool by the same id; drawing can also read the list still
// being built. AlignSubplotMargins and SizeBoxTextOnPage leave their results and a bit mask in the
// instance's view, where DrawSubplotDisplayList picks them up, so they have to run before it. List
// pointers lead into the pool and hold only until its blocks move.
constexpr PlotStyle kGuideStyle = {0, 0, '-', 0, 0, 0, kOpaqueBlack, 0, 0, 0};

// Linear search by id; the first match wins. It also takes a null state, so callers that test its
// result need no test of their own before they use state. The result points into state->instances
// and is no copy.
InstanceDrawingView* FindInstance(FigureDrawingState* state, int32_t id) {
  if (state == nullptr || state->instances == nullptr) return nullptr;
  for (int32_t i = 0; i < state->instanceCount; ++i) {
    if (state->instances[i].id == id) return &state->instances[i];
  }
  return nullptr;
}

// 0 for a missing grid or missing scales, which makes every index test against the count fail. The
// product is taken in 64 bits and clamped: 65536 rows by 65536 columns would wrap to 0 in 32 bits.
int32_t SubplotCount(const InstanceDrawingView& v) {
  if (v.rows <= 0 || v.columns <= 0 || v.scales == nullptr) return 0;
  const int64_t n = int64_t{v.rows} * v.columns;
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// Subplots a selection mask can name: its 32 bits.
int32_t MaskedCount(int32_t count) { return count < 32 ? count : 32; }

// The stored list of an instance: payload and length, or false.
bool StoredList(FigureDrawingState* state, int32_t id, double** list, int64_t* length) {
  // state itself is not tested here: callers do that first, mostly through FindInstance. *list and
  // *length are written only on success.
  if (state->pool == nullptr) return false;
  double* payload = nullptr;
  int32_t n = 0;
  if (!FindDataPoolBlock(state->pool, id, &payload, &n)) return false;
  *list = payload;
  *length = n;
  return true;
}

// Draws the gesture's rectangle in the subplot where it takes place and repeats it in the subplots
// named by gestureMask, its corners translated from the one subplot to the other.
void DrawGestureRectangle(FigureDrawingState* state, const InstanceDrawingView& v,
                          DrawTarget target) {
  const int32_t count = SubplotCount(v);
  const int32_t g = state->gestureSubplot;
  if (g < 0 || g >= count) return;
  const SubplotScale& from = *ViewScale(v, g);
  for (int32_t k = 0; k < count; ++k) {
    // The gesture's own subplot is drawn whatever its bit says. The test for 32 comes before the
    // shift, which is undefined beyond the mask's width.
    if (k != g && (k >= 32 || !(state->gestureMask & (1u << k)))) continue;
    // Copied afresh for each subplot, as the translation below changes the corners in place.
    double x0 = state->gestureRect[0], y0 = state->gestureRect[1];
    double x1 = state->gestureRect[2], y1 = state->gestureRect[3];
    if (y0 == 0 && y1 == 0) {
      // The zoom-x band spans the frame's full height.
      y0 = from.frame[2];
      y1 = from.frame[3];
    }
    TranslateBetweenSubplots(&from, ViewScale(v, k), &x0, &y0);
    TranslateBetweenSubplots(&from, ViewScale(v, k), &x1, &y1);
    OutputFocusMark(target, x0, y0, x1, y1, kGuideStyle);
  }
}

}  // namespace

// Shares the gesture rectangle's style with other drawing code; the reference stays valid for the
// whole run.
const PlotStyle& GuideRectangleStyle() { return kGuideStyle; }

// Checks the header at *position, gathers what the section needs into one DisplayListPass and
// leaves the drawing to RenderDisplayList; selection marks and the gesture rectangle follow, so
// they lie over the plot. False when the output, instance, list, header or subplot index does not
// hold up.
bool DrawSubplotDisplayList(FigureDrawingState* state, int32_t instanceId, int64_t* position,
                            uint8_t skipDrawing, DrawTarget target) {
  if (target.out == nullptr || position == nullptr) return false;
  InstanceDrawingView* v = FindInstance(state, instanceId);
  if (v == nullptr) return false;
  double* list = nullptr;
  int64_t length = 0;
  double* scratch = nullptr;
  int64_t scratchLength = 0;
  bool stored = false;
  // The free space first: finding it may compact the pool and move the list.
  double* freeBlock = nullptr;
  int64_t freeBytes = 0;
  if (state->pool != nullptr) GetDataPoolFreeSpace(state->pool, &freeBlock, &freeBytes);
  // A stored list takes precedence over one being built, even when this instance has both.
  if (StoredList(state, instanceId, &list, &length)) {
    scratch = freeBlock;
    // Whole doubles only: 100 free bytes give 12.
    scratchLength = freeBytes / 8;
    stored = true;
  } else if (state->drawingInstance == instanceId && state->currentSubplot >= 0 &&
             state->buildList != nullptr && state->buildUsed >= 0 &&
             state->buildUsed <= state->buildCapacity) {
    list = state->buildList;
    length = state->buildUsed;
    // The unused tail of the build buffer serves as scratch; the test of buildUsed against
    // buildCapacity above keeps its length from going negative.
    scratch = state->buildList + state->buildUsed;
    scratchLength = state->buildCapacity - state->buildUsed;
  } else {
    return false;
  }
  ElementHeader e;
  // *position must stand on a subplot header with at least one value, since the subplot index is
  // read from that value next.
  if (*position < 0 || !ReadElementHeader(list, length, *position, &e) ||
      e.code != static_cast<int32_t>(ElementCode::SubplotHeader) || e.n < 1) {
    return false;
  }
  const int32_t k = TruncateToInt32(list[*position + 4]);
  const int32_t count = SubplotCount(*v);
  if (k < 0 || k >= count) return false;
  SubplotScale* scale = ViewScale(*v, k);
  // Paper output goes without the interactive parts: highlight, text being edited, held margins,
  // selection marks and gesture rectangle.
  const bool paper = state->paper != 0;
  const bool highlight = !paper && state->interactiveHighlight != 0 &&
                         state->subplotHasMouseHandlers != nullptr && v->plotIds != nullptr &&
                         state->subplotHasMouseHandlers(instanceId, ViewPlotId(*v, k), state->data);
  // A copy of the pointers, so that the highlighted frame replaces the usual one for this pass
  // alone and the view keeps its own.
  const PlotStyle* styles[kStyleSlotCount];
  for (int i = 0; i < kStyleSlotCount; ++i) styles[i] = v->styles[i];
  if (highlight) styles[kStyleSlotFrame] = v->highlightFrameStyle;
  // A stored list's curves are told again by their place and the stamp.
  const CurveDataKey key{list, state->listStamp, instanceId};
  // The pass points at locals such as styles and key, so it must not outlive this call. Subplots
  // from kMaxAlignedSubplots on have no entry in the aligned or box-sized arrays: they get a null
  // marginGrowth and kBoxPageSizeAlone, as do those whose bit is clear.
  const DisplayListPass pass{.list = list,
                             .length = length,
                             .scratch = scratch,
                             .scratchLength = scratchLength,
                             .lackedScratch = &state->lackedScratch,
                             .scale = scale,
                             .styles = styles,
                             .textEdit = paper ? TextFieldEditState{-1, 0, 0, 0} : v->textEdit,
                             .skipDrawing = skipDrawing != 0,
                             .paper = paper,
                             .target = target,
                             .erlocus = &state->erlocus,
                             .marginGrowth = k < kMaxAlignedSubplots && ((v->alignedMask >> k) & 1u)
                                                 ? v->alignedGrowth[k]
                                                 : nullptr,
                             .holdMargins = state->holdMargins != 0 && !paper,
                             .stopPoll = state->stopPoll,
                             .stopData = state->stopData,
                             .curveKey = stored && state->listStamp != 0 ? &key : nullptr,
                             .dataStamps = state->dataStamps,
                             .dataStampCount = state->dataStampCount,
                             .boxPageSize = k < kMaxAlignedSubplots && ((v->boxSizedMask >> k) & 1u)
                                                ? v->boxPageSize[k]
                                                : kBoxPageSizeAlone};
  // Only a missing header counts as failure; after any other outcome the marks are still drawn.
  if (RenderDisplayList(pass, position) == SectionRendered::kNoHeader) return false;
  if (!paper && !OutputShowsSelection(target)) {
    if (v->selectionMask != 0 && state->drawSelectionMark != nullptr) {
      // A gesture's mask in force stands in for the selection, but only while something is
      // selected.
      const uint32_t mask = state->gestureMaskInForce ? state->gestureMask : v->selectionMask;
      for (int32_t s = 0; s < MaskedCount(count); ++s) {
        if (mask & (1u << s)) state->drawSelectionMark(instanceId, s, target, state->data);
      }
    }
    if (state->gestureShown) DrawGestureRectangle(state, *v, target);
  }
  return true;
}

// Works in two rounds: the first measures the margin growth of each section of the stored list,
// the second gives each measured subplot the largest growth among those it has to line up with.
void AlignSubplotMargins(FigureDrawingState* state, int32_t instanceId, DrawTarget target) {
  InstanceDrawingView* v = FindInstance(state, instanceId);
  if (v == nullptr) return;
  // Cleared before the early returns, so that a failed call leaves subplots unaligned instead of
  // using an earlier measurement.
  v->alignedMask = 0;
  double* list = nullptr;
  int64_t length = 0;
  if (target.out == nullptr || !StoredList(state, instanceId, &list, &length)) return;
  const int32_t count = std::min(SubplotCount(*v), kMaxAlignedSubplots);
  // Kept apart from v->alignedGrowth: the second round needs the unchanged measurements of all
  // subplots while it writes results.
  uint8_t own[kMaxAlignedSubplots][4] = {};
  uint32_t measured = 0;
  DisplayListSection section;
  for (int64_t p = 0; p < length && OpenSection(list, length, p, &section); p = section.end) {
    if (section.first.n < 1) continue;
    const int32_t k = TruncateToInt32(list[p + kElementHeaderDoubles]);
    if (k < 0 || k >= count) continue;
    const DisplayListPass pass{.list = list,
                               .length = length,
                               .scale = ViewScale(*v, k),
                               .styles = v->styles,
                               .target = target};
    if (MeasureSectionMarginGrowth(pass, p, own[k])) {
      measured |= 1u << k;
      if (state->holdMargins != 0 && state->paper == 0) {
        const SubplotScale& s = *ViewScale(*v, k);
        // Held margins may grow but not shrink: a measured 3 against a present 5 stays 5.
        for (int i = 0; i < 4; ++i) own[k][i] = std::max(own[k][i], s.marginGrowth[i]);
      }
    }
  }
  const int32_t columns = v->columns;
  for (int32_t k = 0; k < count; ++k) {
    if (!((measured >> k) & 1u)) continue;
    uint8_t* g = v->alignedGrowth[k];
    std::copy(own[k], own[k] + 4, g);
    for (int32_t j = 0; j < count; ++j) {
      if (!((measured >> j) & 1u)) continue;
      // Side margins over the whole grid: its frames take one width, so
      // that the same x data get the same x label step in every column
      // ("0 2 4 6 8" beside "0 5" where a column's y labels were wider).
      g[0] = std::max(g[0], own[j][0]);
      g[1] = std::max(g[1], own[j][1]);
      // Integer division gives the row: with 3 columns, subplots 3 to 5 are row 1. Entries 2 and 3
      // are therefore shared along a row only, entries 0 and 1 over the grid.
      if (j / columns == k / columns) {
        g[2] = std::max(g[2], own[j][2]);
        g[3] = std::max(g[3], own[j][3]);
      }
    }
    // The sides taken from different subplots may leave this one no plot
    // area together: they give way as far as they must.
    const uint8_t none[4] = {0, 0, 0, 0};
    FitMarginGrowth(*ViewScale(*v, k), none, g);
  }
  v->alignedMask = measured;
}

// Chooses for each row of the grid one text size step for its box plots, left in boxPageSize with
// a bit in boxSizedMask. Outputs without a page, and boxes outside the mask, keep
// kBoxPageSizeAlone.
void SizeBoxTextOnPage(FigureDrawingState* state, int32_t instanceId, DrawTarget target) {
  InstanceDrawingView* v = FindInstance(state, instanceId);
  if (v == nullptr) return;
  v->boxSizedMask = 0;
  double* list = nullptr;
  int64_t length = 0;
  if (target.out == nullptr || target.out->page == 0 ||
      !StoredList(state, instanceId, &list, &length) || v->columns <= 0) {
    return;
  }
  const int32_t count = std::min(SubplotCount(*v), kMaxAlignedSubplots);
  int64_t at[kMaxAlignedSubplots] = {};
  // Gives two answers: the return value tells whether the section counts as a box, *keeps whether
  // that box holds at this step.
  auto keepsStep = [&](int32_t k, int32_t step, bool* keeps) {
    const DisplayListPass pass{
        .list = list, .length = length, .scale = ViewScale(*v, k), .target = target};
    return MeasureSectionBoxPageSize(pass, at[k], step, keeps);
  };
  // The boxes, and those that keep the largest step.
  uint32_t boxes = 0, keepFirst = 0;
  DisplayListSection section;
  for (int64_t p = 0; p < length && OpenSection(list, length, p, &section); p = section.end) {
    if (section.first.n < 1) continue;
    const int32_t k = TruncateToInt32(list[p + kElementHeaderDoubles]);
    if (k < 0 || k >= count) continue;
    // Remembered so that further steps can be measured without walking the list again.
    at[k] = p;
    bool keeps = false;
    if (keepsStep(k, 0, &keeps)) {
      boxes |= 1u << k;
      keepFirst |= keeps ? 1u << k : 0u;
    }
  }
  // Each row takes the first step that all its boxes keep: its numbers
  // read as one size beside its 2-D numbers (a helix that holds two
  // numbers an axis only at a smaller size than a surface beside it sets
  // the surface's too).
  const int32_t columns = v->columns;
  for (int32_t first = 0; first < count; first += columns) {
    // The last row may be short: 5 subplots in 3 columns make the rows 0 to 2 and 3 to 4.
    const int32_t last = std::min(first + columns, count);
    uint32_t row = 0;
    for (int32_t k = first; k < last; ++k) row |= boxes & (1u << k);
    if (row == 0) continue;
    // Step 0 was measured above, so the search goes on from 1 and only where some box of the row
    // failed it. If boxes fail 0 and 1 but all keep 2, the row gets 2; if no step suits them all,
    // step ends at kBoxPageSizes.
    int32_t step = 0;
    bool all = (keepFirst & row) == row;
    while (!all && ++step < kBoxPageSizes) {
      all = true;
      for (int32_t k = first; k < last && all; ++k) {
        if (((row >> k) & 1u) == 0) continue;
        bool keeps = false;
        all = keepsStep(k, step, &keeps) && keeps;
      }
    }
    for (int32_t k = first; k < last; ++k) {
      if (((row >> k) & 1u) != 0) v->boxPageSize[k] = static_cast<int8_t>(step);
    }
    v->boxSizedMask |= row;
  }
}

// Gives the largest need of any one curve or 3-D section, not their sum, because the scratch is
// used again for each. 0 without an instance or a stored list.
int64_t FigureScratchBytes(FigureDrawingState* state, int32_t instanceId, bool linesFromData) {
  InstanceDrawingView* v = FindInstance(state, instanceId);
  double* list = nullptr;
  int64_t length = 0;
  if (v == nullptr || !StoredList(state, instanceId, &list, &length)) return 0;
  const int32_t count = SubplotCount(*v);
  int64_t most = 0;
  DisplayListSection section;
  for (int64_t p = 0; p < length && OpenSection(list, length, p, &section); p = section.end) {
    if (section.first.n < 1) continue;
    const int32_t k = TruncateToInt32(list[p + kElementHeaderDoubles]);
    if (k < 0 || k >= count) continue;
    const SubplotScale* scale = ViewScale(*v, k);
    if (scale->is3D == 0) {
      // 2-D curves are mapped one at a time.
      ElementHeader e;
      for (int64_t q = section.first.next; ReadElementHeader(list, section.end, q, &e); q = e.next) {
        const int64_t need = CurveScratchDoubles(list, e, *scale);
        if (need == 0) continue;
        // A long line that the output takes as data is not mapped here and needs no scratch. Areas
        // do not qualify.
        if (linesFromData && e.code != static_cast<int32_t>(ElementCode::Area)) {
          PlotStyle style;
          ReadElementStyle(list, e.start, false, nullptr, &style);
          // Two doubles a point: a line without markers maps x and y alone.
          if (LongLineOfferedAsData(style, *scale, need / 2)) continue;
        }
        most = std::max(most, need);
      }
      continue;
    }
    // A 3-D section is measured as a whole, not element by element.
    const DepthSectionNeed need = MeasureDepthSection(list, section.end, section.first.next);
    most = std::max(most, DepthSectionScratch(need));
  }
  // The needs were counted in doubles; the caller gets bytes.
  return most * 8;
}

// Finds where subplot n, counted from 0 in list order, starts, as an offset in doubles. A negative
// n gives the place just after the last header, where that subplot's elements begin. With too few
// subplots the result is false and *position is the list's length.
bool FindSubplotListStart(FigureDrawingState* state, int32_t instanceId, int32_t n,
                          int64_t* position) {
  double* list = nullptr;
  int64_t length = 0;
  if (state == nullptr || !StoredList(state, instanceId, &list, &length)) return false;
  const int32_t header = static_cast<int32_t>(ElementCode::SubplotHeader);
  ElementHeader e;
  if (n < 0) {
    // Stays 0 for a list without any header.
    int64_t after = 0;
    for (int64_t p = 0; ReadElementHeader(list, length, p, &e); p = e.next) {
      if (e.code == header) after = e.next;
    }
    *position = after;
    return true;
  }
  const bool startsWithHeader = ReadElementHeader(list, length, 0, &e) && e.code == header;
  int64_t remaining = n;
  // Elements ahead of the first header count as subplot 0. In such a list n = 1 means the first
  // header; in a list that opens with a header it means the second.
  if (!startsWithHeader) {
    if (remaining == 0) {
      *position = 0;
      return length > 0;
    }
    --remaining;
  }
  int64_t p = 0;
  while (ReadElementHeader(list, length, p, &e)) {
    if (e.code == header) {
      // Drops below zero at the wanted header: with remaining = 1 the first header brings it to 0
      // and the second to -1.
      if (--remaining < 0) {
        *position = p;
        return true;
      }
    }
    p = e.next;
  }
  *position = length;
  return false;
}

// Cuts subplot n and all after it; a negative n keeps the last header and drops only its elements.
// If n is not found, the list stays as it is.
void TruncateDisplayList(FigureDrawingState* state, int32_t instanceId, int32_t n) {
  int64_t position = 0;
  if (!FindSubplotListStart(state, instanceId, n, &position)) return;
  ShrinkDataPoolBlock(state->pool, instanceId, static_cast<int32_t>(position));
}

void FreeInstanceDisplayList(FigureDrawingState* state, int32_t instanceId) {
  if (state != nullptr && state->pool != nullptr) FreeDataPoolBlock(state->pool, instanceId);
}

// Takes both x before both y, unlike OutputFocusMark, which takes corner by corner. The fifth
// point closes the outline.
void DrawGuideRectangle(double x0, double x1, double y0, double y1, const PlotStyle& style,
                        DrawTarget target) {
  if (target.out == nullptr || !OutputDrawsLines(target)) return;
  const double x[5] = {x0, x1, x1, x0, x0};
  const double y[5] = {y0, y0, y1, y1, y0};
  OutputPolyline(target, x, y, 5, style);
}

// Divides both distances by half the frame's longer side, so their proportion is kept: in a 400 by
// 300 frame, 100 becomes 0.5 in either direction.
void NormalizeByHalfRange(const SubplotScale& s, double* dx, double* dy) {
  const double half =
      std::fmax(std::fabs(s.frame[1] - s.frame[0]), std::fabs(s.frame[2] - s.frame[3])) / 2;
  // A frame without extent leaves the distances unscaled instead of dividing by zero.
  if (!(half > 0)) return;
  *dx /= half;
  *dy /= half;
}

}  // namespace qel
