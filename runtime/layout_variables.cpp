// Layout variables back into subplot records.
#include "runtime/layout_variables.h"

#include <cmath>

#include "engine/value/saved_value.h"
#include "engine/value/value_model.h"
#include "render/camera.h"
#include "render/subplot_scale.h"
#include "render/zoom_pan.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/subplot_layout.h"
#include "runtime/subplot_selection.h"
#include "runtime/value_store.h"
#include "engine/value/list_values.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

constexpr int32_t kGridEntryNumbers = 6;   // plot id, layout word, x0, x1, y0, y1
constexpr int32_t kFreeEntryNumbers = 10;  // and the four numbers of the position
// Subplot index, options, projection and aspect switches (4 numbers), view point, target and up
// vector (9), zoom (1), aspect (3).
constexpr int32_t kCameraColumns = 17;
// Belongs to the layout word but is not a subplot option: ApplyLayoutMatrix collects it into the
// selection mask, and ApplyLayoutOptionWord ignores it.
constexpr uint32_t kSelectedBit = 0x20000;

// The numbers of a real double matrix stored for the variable, row by row;
// false when it has none or another kind of value.
bool StoredMatrix(RuntimeHeader* rt, int32_t instance, int32_t variable, const double** data,
                  int32_t* count, int32_t* columns) {
  int32_t cells = 0;
  uint64_t* block = nullptr;
  if (GetStoredValue(RuntimeStore(rt), instance, 0, variable, &cells, &block) != 0) return false;
  // No cells can mean a stored empty value or no value at all; HasValue tells them apart, and only
  // the first counts as a matrix.
  if (cells == 0) {
    *count = 0;
    *columns = 0;
    *data = nullptr;
    return HasValue(RuntimeStore(rt), instance, 0, variable);
  }
  if (cells < kSavedValueHeaderCells) return false;
  const auto* h = reinterpret_cast<const SavedValueHeader*>(block);
  // The stored count must fit the cells left after the header, so that readers of the matrix stay
  // inside the block.
  if (h->flags != 0 || h->cells < 0 || h->cells > cells - kSavedValueHeaderCells) return false;
  *data = reinterpret_cast<const double*>(block + kSavedValueHeaderCells);
  *count = h->cells;
  *columns = h->extra;
  return true;
}

// Guards the casts below: converting a NaN, an infinity or an out-of-range double to an integer is
// undefined. Both bounds are inclusive.
bool IsWhole(double v, double lo, double hi) {
  return std::isfinite(v) && v == std::floor(v) && v >= lo && v <= hi;
}

uint32_t LayoutWord(double v) {
  return IsWhole(v, 0, 4294967295.0) ? static_cast<uint32_t>(v) : 0;
}

int32_t PlotIdOf(double v) {
  return IsWhole(v, -3, 2147483647.0) ? static_cast<int32_t>(v) : kPlotUnmatched;
}


// Checks the size and shape of the whole matrix before it changes anything, so a malformed value
// leaves the current layout as it is. Single bad plot ids or layout words are replaced by defaults
// instead.
void ApplyLayoutMatrix(RuntimeHeader* rt, int32_t instance) {
  const double* v = nullptr;
  int32_t n = 0;
  int32_t columns = 0;
  if (!StoredMatrix(rt, instance, kVarLayout, &v, &n, &columns) || n < 2) return;
  if (!IsWhole(v[0], 1, kMaxSubplots) || !IsWhole(v[1], 1, kMaxSubplots)) return;
  int32_t rows = static_cast<int32_t>(v[0]);
  int32_t cols = static_cast<int32_t>(v[1]);
  int32_t count = rows * cols;
  if (count > kMaxSubplots) return;
  // The length alone tells the two forms apart. For 2 x 3 subplots a free layout has 2 + 10 x 6 =
  // 62 numbers and a grid 2 + 6 x 6 = 38; any other length is rejected.
  bool free = n == 2 + kFreeEntryNumbers * count;
  if (!free && n != 2 + kGridEntryNumbers * count) return;
  SetSubplotGrid(rt, instance, rows, cols);
  InstanceRecord* r = FindInstance(rt, instance);
  if (free) ConvertLayoutToFree(r);
  int32_t stride = free ? kFreeEntryNumbers : kGridEntryNumbers;
  uint32_t selection = 0;
  for (int32_t k = 0; k < count; ++k) {
    const double* e = v + 2 + k * stride;
    // A free layout is addressed as a single column, so subplot k is row k. In a 2 x 3 grid
    // subplot 4 is row 1, column 1.
    int32_t row = free ? k : k / cols;
    int32_t column = free ? 0 : k % cols;
    (void)AssignSubplotPlotWithParam(rt, instance, row, column, PlotIdOf(e[0]), false, false);
    SubplotScale* s = &r->subplots[k].scale;
    uint32_t word = LayoutWord(e[1]);
    ApplyLayoutOptionWord(s, word);
    MarkSubplotGridChosen(s);
    SetSubplotScaleChosen(s, true);
    // The visible ranges are those of a 2-D view: a 3-D subplot's view is
    // its camera ("_3d"), and its limits stay the data's.
    if (!IsSubplot3D(s)) {
      AdoptZoomedLimits(s);
      SetSubplotLimits(s, e[2], e[3], e[4], e[5]);
    }
    if (free) SetSubplotFrame(s, e[6], e[7], e[8], e[9]);
    // Bit k stands for subplot k: with subplots 0 and 2 selected the mask is 5. It is applied
    // once, after the loop.
    if (word & kSelectedBit) selection |= 1u << k;
  }
  (void)SetSubplotSelection(rt, instance, selection, false);
}

// Each row names its subplot in the first number, so rows may come in any order and may leave
// subplots out. Rows with an index outside the grid are skipped, and of two rows for one subplot
// the later wins.
void ApplyCameraMatrix(RuntimeHeader* rt, int32_t instance) {
  const double* v = nullptr;
  int32_t n = 0;
  int32_t columns = 0;
  if (!StoredMatrix(rt, instance, kVar3d, &v, &n, &columns) || columns != kCameraColumns) return;
  InstanceRecord* r = FindInstance(rt, instance);
  int32_t subplots = r->gridRows * r->gridCols;
  for (int32_t row = 0; row < n / kCameraColumns; ++row) {
    const double* e = v + row * kCameraColumns;
    if (!IsWhole(e[0], 0, subplots - 1)) continue;
    ApplyCameraRow(&r->subplots[static_cast<int32_t>(e[0])].scale, e);
  }
}

// Each element of "_ppl", last first, back as its subplot's parameter.
void ApplyParams(RuntimeHeader* rt, int32_t instance) {
  if (!HasValue(RuntimeStore(rt), instance, 0, kVarParams)) return;
  EngineContext* ctx = RuntimeEngine(rt);
  if (PushStoredVariable(rt, instance, 0, kVarParams) != 0) return;
  int32_t count = 0;
  if (GetListElements(ctx, 0, &count, nullptr) == 0) {
    // StoreSubplotParam pops the element just pushed, which brings the list back to the top for
    // the next round. Element i belongs to subplot i - 1.
    for (int32_t i = count; i >= 1; --i) {
      if (PushListElement(ctx, 0, i) != 0) break;
      if (StoreSubplotParam(rt, instance, i - 1) != 0) break;
    }
  }
  // Takes the list itself off the stack, also when the loop stopped early or the value was not a
  // list.
  DropValues(ctx, 0, 1);
}

// Moves the store to another level, then copies that level's layout variables into the subplot
// records, and only then redraws, since the redraw works from those records.
int Step(RuntimeHeader** handle, int32_t instance, bool redo) {
  RuntimeHeader* rt = *handle;
  if (FindInstance(rt, instance) == nullptr) return kErrNonexistentInstance;
  ValueStore* store = RuntimeStore(rt);
  int rc = redo ? RedoLevel(store, instance) : UndoLevel(store, instance);
  // A step the store cannot take is not an error for the caller: 0 means nothing changed and no
  // repaint is needed.
  if (rc != 0) return 0;
  // The variables changed: a draw handler the user stopped runs again.
  FindInstance(rt, instance)->drawStopped = 0;
  ApplyLayoutVariables(rt, instance);
  // The figures show the values of the level now current, and the watch
  // handlers see them; their failures have been reported.
  (void)RedrawInstance(handle, instance);
  (void)RunWatchHandlers(handle, instance);
  return kResultRepaint;
}

}  // namespace

// Translates the stored word into two flag sets whose bit positions differ from the word's. Each
// mask is the union of the bits that can be set here, for the scale 0x1 + 0x2 + 0x10 + 0x40 +
// 0x200 = 0x253; a new bit must be added to its mask too.
void ApplyLayoutOptionWord(SubplotScale* s, uint32_t word) {
  uint32_t scale = 0;
  if (word & 0x1) scale |= 0x1;
  // The two bits exclude each other in the result: 0x40 wins when both are set.
  if (word & 0x40) {
    scale |= 0x2;
  } else if (word & 0x80) {
    scale |= 0x10;
  }
  if (word & 0x1000) scale |= 0x40;
  if (word & 0x400000) scale |= 0x200;
  SetSubplotScaleFlags(s, scale, 0x253);
  uint32_t flags = 0;
  if (word & 0x20) flags |= 0x4;
  // Exactly one of three flags results: 0x4000 comes before 0x2000, and 0x1000 stands for neither.
  if (word & 0x4000) {
    flags |= 0x4000;
  } else if (word & 0x2000) {
    flags |= 0x2000;
  } else {
    flags |= 0x1000;
  }
  if (word & 0x800) flags |= 0x40;
  // These three bits are inverted: a clear bit in the word sets the flag. A word of 0, which
  // LayoutWord also gives for an unusable number, therefore yields 0x119000 together with the
  // 0x1000 above.
  if (!(word & 0x8000)) flags |= 0x8000;
  if (!(word & 0x10000)) flags |= 0x10000;
  if (!(word & 0x80000)) flags |= 0x100000;
  if (word & 0x40000) flags |= 0x20000;
  if (word & 0x100000) flags |= 0x40000;
  if (word & 0x200000) flags |= 0x80000;
  SetSubplotFlags(s, flags, 0x1FF044);
}

void ApplyCameraRow(SubplotScale* s, const double* e) {
  s->cameraOptions = IsWhole(e[1], 0, 255) ? static_cast<uint32_t>(e[1]) : 15;
  s->orthographic = e[2] != 0 ? 1 : 0;
  // Inverted: a nonzero number in the matrix turns the automatic aspect off.
  s->autoAspect = e[3] != 0 ? 0 : 1;
  for (int32_t i = 0; i < 3; ++i) {
    s->viewPoint[i] = e[4 + i];
    s->target[i] = e[7 + i];
    s->upVector[i] = e[10 + i];
    // Starts at 14, not 13, because the zoom sits between the up vector and the aspect.
    s->aspect[i] = e[14 + i];
  }
  s->zoom = e[13];
  // Comes last so that the projection is computed from the complete new camera.
  UpdateSubplotProjection(s);
}

// The layout goes first because it sets the grid whose size decides which camera rows are
// accepted. Each variable is optional: one without a usable value leaves its part of the records
// alone.
void ApplyLayoutVariables(RuntimeHeader* rt, int32_t instance) {
  if (FindInstance(rt, instance) == nullptr) return;
  ApplyLayoutMatrix(rt, instance);
  ApplyCameraMatrix(rt, instance);
  ApplyParams(rt, instance);
}

int UndoInstanceStep(RuntimeHeader** handle, int32_t instance) {
  return Step(handle, instance, false);
}

int RedoInstanceStep(RuntimeHeader** handle, int32_t instance) {
  return Step(handle, instance, true);
}

bool CanUndoInstance(RuntimeHeader* rt, int32_t instance) {
  return CanUndo(RuntimeStore(rt), instance);
}

bool CanRedoInstance(RuntimeHeader* rt, int32_t instance) {
  return CanRedo(RuntimeStore(rt), instance);
}

}  // namespace qel
