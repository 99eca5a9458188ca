// Selection of subplots and the layout variables.
#include "runtime/subplot_selection.h"

#include "engine/value/value_stack.h"
#include "render/graphics_output.h"
#include "render/subplot_scale.h"
#include "runtime/instances.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"

namespace qel {

namespace {

// Keeps the subplot selection of an instance as a bit mask, bit i for subplot i, draws the marks
// that show it and writes the grid state into the instance's layout variables. Selection changes
// cut the mask to the subplots the grid holds, redraw marks only where a bit differs, then store
// the new mask. Their result is 0 when the current output shows the selection itself, otherwise a
// request to repaint. The layout export reads the same mask and the subplot scales, packing the
// options of each subplot into one word and adding a camera row for each 3D subplot.
int32_t SubplotCount(const InstanceRecord* r) {
  int64_t n = int64_t{r->gridRows} * r->gridCols;
  return n < 0 ? 0 : n > kMaxSubplots ? kMaxSubplots : static_cast<int32_t>(n);
}

// One set bit per subplot of the grid: a 2 x 3 grid gives n = 6 and 0x3f. The test for 32 avoids a
// shift by the full width of the word, which is undefined.
uint32_t ExistingBits(const InstanceRecord* r) {
  int32_t n = SubplotCount(r);
  return n >= 32 ? ~0u : (1u << n) - 1;
}

bool HasSelectionRect(const RuntimeHeader* rt) {
  return rt->drawTarget.out != nullptr && OutputShowsSelection(rt->drawTarget);
}

// Marks of the subplots whose bit changes from `from` to `to`.
void DrawChangedMarks(RuntimeHeader* rt, int32_t instance, uint32_t from, uint32_t to) {
  // XOR leaves just the bits that differ: from 0b011 to 0b110 changes subplots 0 and 2, so 0 loses
  // its mark, 2 gains one and 1 is not touched.
  uint32_t changed = from ^ to;
  for (int32_t i = 0; i < kMaxSubplots; ++i) {
    if ((changed & (1u << i)) != 0) DrawSubplotSelectionMark(rt, instance, i, (to & (1u << i)) != 0);
  }
}

}  // namespace

int32_t GetCurrentSubplot(RuntimeHeader* rt, int32_t instance) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return -1;
  // A lone subplot is current whether or not it is selected.
  if (r->gridRows == 1 && r->gridCols == 1) return 0;
  uint32_t mask = r->selectionMask & ExistingBits(r);
  // mask & (mask - 1) clears the lowest set bit, so a remainder means several are selected: 0b0110
  // & 0b0101 leaves 0b0100 and gives -1. Past this line exactly one bit is set, which guarantees
  // that the loop below ends.
  if (mask == 0 || (mask & (mask - 1)) != 0) return -1;
  int32_t i = 0;
  while ((mask & (1u << i)) == 0) ++i;
  return i;
}

uint32_t GetSubplotSelection(RuntimeHeader* rt, int32_t instance) {
  const InstanceRecord* r = FindInstance(rt, instance);
  // The stored mask is returned without cutting it to the grid; an unknown instance reads like an
  // empty selection.
  return r != nullptr ? r->selectionMask : 0;
}

int SetSubplotSelection(RuntimeHeader* rt, int32_t instance, uint32_t mask, bool draw) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  mask &= ExistingBits(r);
  // Must run before the mask is stored, since the old selection is needed to find the marks that
  // change.
  if (draw) DrawChangedMarks(rt, instance, r->selectionMask & ExistingBits(r), mask);
  r->selectionMask = mask;
  return HasSelectionRect(rt) ? 0 : kResultRepaint;
}

bool IsSelectAllAllowed(RuntimeHeader* rt, int32_t instance) {
  InstanceRecord* r = FindInstance(rt, instance);
  return r != nullptr && (r->uiFlags & kUiNoSelectAll) == 0;
}

int SetAllSubplotsSelected(RuntimeHeader* rt, int32_t instance, bool select) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  // The flag blocks deselecting as well: the mask stays as it is and no repaint is requested.
  if ((r->uiFlags & kUiNoSelectAll) != 0) return 0;
  uint32_t all = ExistingBits(r);
  uint32_t want = select ? all : 0;
  DrawChangedMarks(rt, instance, r->selectionMask & all, want);
  r->selectionMask = want;
  return HasSelectionRect(rt) ? 0 : kResultRepaint;
}

void DrawSubplotSelectionMark(RuntimeHeader* rt, int32_t instance, int32_t index, bool marked) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr || index < 0 || index >= kMaxSubplots) return;
  double x0, x1, y0, y1;
  GetSubplotOuterRect(&r->subplots[index].scale, &x0, &x1, &y0, &y1);
  // While outlines are shown, the mark is shifted by the drag origin.
  if (rt->drag.outlinesShown != 0) {
    x0 += rt->drag.origin[0];
    x1 += rt->drag.origin[0];
    y0 += rt->drag.origin[1];
    y1 += rt->drag.origin[1];
  }
  const DrawTarget target = rt->drawTarget;
  DrawSelectionRectangle(x0, x1, y0, y1, marked, target);
  if (r->freeLayout != 0) {
    const double corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    // The free layout adds a 6 x 6 square centred on each corner: a corner at (100, 50) gets 97 to
    // 103 by 47 to 53.
    for (const auto& c : corners) {
      DrawSelectionRectangle(c[0] - 3, c[0] + 3, c[1] - 3, c[1] + 3, marked, target);
    }
  }
}

void DrawSelectionRectangle(double x0, double x1, double y0, double y1, bool marked,
                            DrawTarget target) {
  if (target.out == nullptr) return;
  PlotStyle style{};
  // The output call takes its corners as x0, y0, x1, y1, unlike the x0, x1, y0, y1 order of this
  // function.
  style.lineStyle = '-';
  style.color = 0xff000000u;
  OutputSelectionMark(target, x0, y0, x1, y1, marked, style);
}

// Translates two flag words of the scale and the selection bit into the numbering of the stored
// layout, where bits change position. An unknown instance or an index out of range gives 0.
uint32_t LayoutOptionWord(RuntimeHeader* rt, int32_t instance, int32_t index) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr || index < 0 || index >= kMaxSubplots) return 0;
  const SubplotScale* s = &r->subplots[index].scale;
  uint32_t f = GetSubplotEffectiveFlags(s);
  uint32_t sf = 0;
  GetSubplotScaleFlags(s, &sf);
  uint32_t w = 0;
  if (sf & 0x1) w |= 0x1;
  if (f & 0x4) w |= 0x20;
  if (sf & 0x2) w |= 0x40;
  if (sf & 0x10) w |= 0x80;
  if (f & 0x40) w |= 0x800;
  if (sf & 0x40) w |= 0x1000;
  if (f & 0x2000) w |= 0x2000;
  if (f & 0x4000) w |= 0x4000;
  // This bit and those for 0x10000 and 0x100000 are inverted, set when the scale's flag is clear.
  // With f = 0x4, sf = 0 and the subplot unselected, the word is 0x98020.
  if (!(f & 0x8000)) w |= 0x8000;
  if (!(f & 0x10000)) w |= 0x10000;
  if (r->selectionMask & (1u << index)) w |= 0x20000;
  if (f & 0x20000) w |= 0x40000;
  if (!(f & 0x100000)) w |= 0x80000;
  if (f & 0x40000) w |= 0x100000;
  if (f & 0x80000) w |= 0x200000;
  if (sf & 0x200) w |= 0x400000;
  return w;
}

void FillCameraRow(const SubplotScale* s, int32_t index, double* v) {
  // The order here is the column order of the stored camera matrix. The fourth column is inverted:
  // 0 with automatic aspect, 1 without.
  const double row[kCameraColumns] = {static_cast<double>(index),
                                      static_cast<double>(s->cameraOptions),
                                      static_cast<double>(s->orthographic),
                                      s->autoAspect != 0 ? 0.0 : 1.0,
                                      s->viewPoint[0], s->viewPoint[1], s->viewPoint[2],
                                      s->target[0], s->target[1], s->target[2],
                                      s->upVector[0], s->upVector[1], s->upVector[2],
                                      s->zoom, s->aspect[0], s->aspect[1], s->aspect[2]};
  for (int32_t c = 0; c < kCameraColumns; ++c) v[c] = row[c];
}

int StoreLayoutVariables(RuntimeHeader* rt, int32_t instance) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  EngineContext* ctx = RuntimeEngine(rt);
  int32_t n = SubplotCount(r);
  int32_t m = r->freeLayout != 0 ? kLayoutFreeValues : kLayoutGridValues;
  double* row = nullptr;
  // One row: the grid's rows and columns, then m values per subplot, so subplot i starts at column
  // 2 + i * m. Readers need the layout mode to know m.
  if (PushNewMatrix(ctx, 1, 2 + n * m, &row, nullptr) == 0) {
    row[0] = r->gridRows;
    row[1] = r->gridCols;
    for (int32_t i = 0; i < n; ++i) {
      double* v = row + 2 + i * m;
      const SubplotScale* s = &r->subplots[i].scale;
      v[0] = r->subplots[i].plotId;
      v[1] = LayoutOptionWord(rt, instance, i);
      GetSubplotVisibleLimits(s, &v[2], &v[3], &v[4], &v[5]);
      // The outer rectangle is written only in the free layout, whose wider blocks have room for
      // it.
      if (m == kLayoutFreeValues) GetSubplotOuterRect(s, &v[6], &v[7], &v[8], &v[9]);
    }
    (void)StoreTopValue(rt, instance, 0, kVarLayout);
    DropValues(ctx, 0, 1);
  }
  int32_t k = 0;
  // Counted beforehand because the matrix is created at its final size. Without 3D subplots it has
  // no rows but is stored all the same.
  for (int32_t i = 0; i < n; ++i) k += IsSubplot3D(&r->subplots[i].scale) ? 1 : 0;
  double* cam = nullptr;
  if (int rc = PushNewMatrix(ctx, k, kCameraColumns, &cam, nullptr); rc != 0) return rc;
  int32_t j = 0;
  for (int32_t i = 0; i < n; ++i) {
    const SubplotScale* s = &r->subplots[i].scale;
    if (!IsSubplot3D(s)) continue;
    double v[kCameraColumns];
    FillCameraRow(s, i, v);
    // j counts the rows written and i the subplots: if only 0 and 2 are 3D, they fill rows 0 and
    // 1, and the first column keeps the indices 0 and 2.
    for (int32_t c = 0; c < kCameraColumns; ++c) cam[int64_t{j} * kCameraColumns + c] = v[c];
    ++j;
  }
  int rc = StoreTopValue(rt, instance, 0, kVar3d);
  DropValues(ctx, 0, 1);
  return rc;
}

}  // namespace qel
