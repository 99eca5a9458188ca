// Grid layout of subplots and the assignment of plots to them.
#include "runtime/subplot_layout.h"

#include <cmath>

#include "engine/value/value_stack.h"
#include "render/subplot_scale.h"
#include "engine/compiler/function_lookup.h"
#include "engine/interp/errors.h"
#include "engine/value/host_interface.h"
#include "render/figure_data_pool.h"
#include "runtime/app_records.h"
#include "runtime/handler_call.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/subplot_selection.h"
#include "runtime/value_store.h"
#include "runtime/instances.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"

namespace qel {

// Keeps an instance's subplot records in step with its layout: their frames, the plot each one
// shows and the positions of that plot's handlers in the record stream. In a grid the frames
// follow from the instance's extent; in a free layout each frame stands by itself, and a resize
// moves it through the springs in positions. A plot is assigned by looking its handlers up once
// and storing where they lie, so later events need no walk of the stream. Calls that take
// RuntimeHeader** may move the block, so record pointers are fetched again after them.
void ClearSubplotRecord(SubplotRecord* s) {
  s->plotId = kPlotNone;
  // A handler found is stored as its distance in words from the instance header, which is not
  // negative, so -2 can stand for no handler.
  s->drawHandler = -2;
  for (int32_t& h : s->mouseHandlers) h = -2;
  InitSubplotScale(&s->scale);
}

// In a grid, works every frame out of the extent; in a free layout, leaves the rectangles where
// they are. A grid with no cells, or more than kMaxSubplots, is left as it was.
void LayoutSubplots(InstanceRecord* r) {
  int32_t rows = r->gridRows;
  int32_t cols = r->gridCols;
  // The product is taken in 64 bits so that large counts cannot wrap past the bound that keeps the
  // loops inside the subplots array.
  if (rows <= 0 || cols <= 0 || int64_t{rows} * cols > kMaxSubplots) return;
  if (r->freeLayout != 0) {
    for (int32_t i = 0; i < rows * cols; ++i) {
      SubplotScale* s = &r->subplots[i].scale;
      double x0, x1, y0, y1;
      GetSubplotOuterRect(s, &x0, &x1, &y0, &y1);
      // The rectangle just read is handed back unchanged: the extent plays no part in a free
      // layout.
      SetSubplotFrame(s, x0, x1, y0, y1);
    }
    return;
  }
  double x0 = r->extent[0], x1 = r->extent[1], y0 = r->extent[2], y1 = r->extent[3];
  double w = (x1 - x0) / cols;
  // The extent holds the top edge before the bottom one, and y may run either way, so the height
  // is taken without its sign. Extent 0, 300, 200, 0 with 2 rows and 3 columns gives cells of 100
  // by 100; row 1, column 2 spans x 200 to 300 and y 100 down to 0.
  double h = std::fabs(y0 - y1) / rows;
  for (int32_t row = 0; row < rows; ++row) {
    for (int32_t c = 0; c < cols; ++c) {
      double left = x0 + c * w;
      double right = left + w;
      double top = y0 > y1 ? y0 - row * h : y0 + row * h;
      double bottom = y0 > y1 ? top - h : top + h;
      SetSubplotFrame(&r->subplots[row * cols + c].scale, left, right, top, bottom);
    }
  }
}

// Changes the grid while keeping as many subplot records as it can, then lays out the cells.
// Negative counts become 0, and a grid above the instance's capacity is cut down rather than
// refused.
void SetSubplotGrid(RuntimeHeader* rt, int32_t instance, int32_t rows, int32_t cols) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return;
  // A free layout goes on even with equal counts, since the call also turns it back into a grid.
  if (r->freeLayout == 0 && rows == r->gridRows && cols == r->gridCols) return;
  if (rows < 0) rows = 0;
  if (cols < 0) cols = 0;
  // Takes one off the larger side, off the rows on a tie, until the cells fit. With a capacity of
  // 25, 3 x 10 becomes 3 x 9 (27) and then 3 x 8 (24).
  while (int64_t{rows} * cols > r->subplotCapacity) {
    if (cols > rows) {
      --cols;
    } else {
      --rows;
    }
  }
  int32_t oldRows = r->gridRows;
  int32_t oldCols = r->gridCols;
  // A shrinking grid with a selection keeps the selected records, and a free layout keeps them
  // too, or all of them when none is selected. They are packed to the front in order: with mask
  // binary 1010 in a 2 x 2 grid cut to 1 x 2, records 1 and 3 land in cells 0 and 1.
  if ((r->selectionMask != 0 && (cols < oldCols || rows < oldRows)) || r->freeLayout != 0) {
    int32_t kept = 0;
    int32_t oldCount = oldRows * oldCols;
    for (int32_t i = 0; i < oldCount && i < kMaxSubplots; ++i) {
      if (r->selectionMask == 0 || (r->selectionMask & (1u << i)) != 0) {
        if (kept != i) r->subplots[kept] = r->subplots[i];
        ++kept;
      }
    }
    for (int32_t i = kept; i < kMaxSubplots; ++i) ClearSubplotRecord(&r->subplots[i]);
    r->freeLayout = 0;
  } else {
    // Each cell keeps its record where the old grid had one; the visiting
    // order moves no record onto one that has not moved yet.
    auto move = [&](int32_t row, int32_t c) {
      int32_t to = row * cols + c;
      if (row < oldRows && c < oldCols) {
        int32_t from = row * oldCols + c;
        if (from != to) r->subplots[to] = r->subplots[from];
      } else {
        ClearSubplotRecord(&r->subplots[to]);
      }
    };
    // With more columns a record moves to an equal or higher index, so the walk starts at the end.
    // From 2 x 2 to 2 x 3, record 3 goes to 4 and record 2 to 3 before cell 2 is cleared; walking
    // upwards would clear record 2 first. With fewer or equal columns records move down or stay,
    // and the walk starts at 0.
    if (cols > oldCols) {
      for (int32_t i = rows * cols - 1; i >= 0; --i) move(i / cols, i % cols);
    } else {
      for (int32_t i = 0; i < rows * cols; ++i) move(i / cols, i % cols);
    }
  }
  r->gridRows = rows;
  r->gridCols = cols;
  // Either branch may leave records past the new grid. Clearing them makes the cells empty if the
  // grid grows again.
  for (int32_t i = rows * cols; i < kMaxSubplots; ++i) ClearSubplotRecord(&r->subplots[i]);
  // This index and the selection bits count cells of the old grid, so neither is carried over.
  rt->commandLineSubplot = 0;
  r->selectionMask = 0;
  LayoutSubplots(r);
  r->flagWord |= kInstanceRunDraw;
}

// A free layout is a single column with one row per subplot, so index i names the same record
// before and after. Frames are not touched, and a second call changes nothing.
void ConvertLayoutToFree(InstanceRecord* r) {
  r->gridRows = r->gridRows * r->gridCols;
  r->gridCols = 1;
  r->freeLayout = 1;
}

// Walks the records behind the figure at plotId and notes where its handlers lie, relative to the
// instance header. A handler without an element id matches any elementId, and of several matches
// the last in the stream wins. A negative plotId, or one that is not a figure, gives 0 with no
// handlers; a compile error ends the walk at once, leaving in `out` what was found before it.
int LookupSubplotHandlers(RuntimeHeader* rt, int32_t instance, int32_t plotId, int32_t elementId,
                          SubplotHandlers* out) {
  out->draw = -2;
  for (int32_t& h : out->mouse) h = -2;
  out->mouseoverHasId = 0;
  out->fighandlerHasOutputs = 1;
  if (plotId < 0) return 0;
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  int32_t codeHandle = static_cast<int32_t>(GetInstanceCodeHandle(rt, instance));
  const uint32_t* w = AppRecords(rt);
  // The function of a handler found is compiled now, so that its errors
  // show when the plot is chosen rather than at its first event.
  auto check = [&](int64_t descriptor) {
    // A descriptor without a function, or whose function has no name, has nothing to compile and
    // is no error.
    int32_t function = static_cast<int32_t>(w[descriptor + kDescriptorFunctionAt]);
    const char* name = nullptr;
    if (function < 0 || GetNameById(RuntimeNames(rt), function, &name) != 0 || name == nullptr) {
      return 0;
    }
    return GetFunctionInfo(RuntimeEngine(rt), name, nullptr, codeHandle, true, nullptr, nullptr,
                           nullptr, nullptr);
  };
  AppRecord figure;
  if (!ReadAppRecordAt(rt, int64_t{h} + plotId, &figure) ||
      figure.kind != Kind(AppRecordKind::kFigure)) {
    return 0;
  }
  // A mouse handler's slot is its kind's distance from kMouseDown, so the order of the kinds fixes
  // the order of the slots.
  const auto index = [](int32_t kind) { return kind - Kind(AppRecordKind::kMouseDown); };
  AppRecord r;
  // A figure owns the records up to the next figure or instance header.
  for (int64_t p = figure.next; ReadAppRecordAt(rt, p, &r); p = r.next) {
    if (r.kind == Kind(AppRecordKind::kFigure) || r.kind == Kind(AppRecordKind::kInstanceHeader)) {
      break;
    }
    const int32_t at = static_cast<int32_t>(p - h);
    const bool withId = HasElementId(r.kind);
    const int64_t descriptor = withId ? kDescriptorAfterElementAt : kDescriptorAt;
    int32_t element = -1;
    const bool hasElement = withId && ReadRecordWord(w, r, kHandlerElementAt, &element);
    // The descriptor must lie wholly inside the record before `check` reads from it. Handlers of
    // other elements are not compiled here, so their errors do not stop this lookup.
    if (IsFigureHandlerKind(r.kind) && descriptor + kHandlerDescriptorWords <= r.length) {
      if (!withId || element < 0 || element == elementId) {
        if (int rc = check(p + descriptor); rc != 0) return rc;
      }
    }
    if (r.kind == Kind(AppRecordKind::kDraw)) {
      out->draw = at + kDescriptorAt;
    } else if (r.kind == Kind(AppRecordKind::kMouseOut)) {
      out->mouse[index(r.kind)] = at + kDescriptorAt;
    } else if (r.kind == Kind(AppRecordKind::kFigHandler)) {
      // One figure handler takes the draw slot and all the mouse slots. A more specific handler
      // later in the same figure overwrites its own slot again.
      out->draw = at + kDescriptorAt;
      for (int32_t& m : out->mouse) m = at + kDescriptorAt;
      int32_t nargout = 0;
      out->fighandlerHasOutputs =
          ReadRecordWord(w, r, kDescriptorAt + kDescriptorOutputCountAt, &nargout) && nargout > 0;
    } else if (hasElement) {
      // With elementId -1, as in an assignment, only handlers that name no element pass this test.
      if (element < 0 || element == elementId) {
        out->mouse[index(r.kind)] = at + kDescriptorAfterElementAt;
        if (r.kind == Kind(AppRecordKind::kMouseOver)) out->mouseoverHasId = element >= 0;
      }
    }
  }
  return 0;
}

// The name is read from the figure's record only when the subplot has a draw handler; without one
// the result is null, as for a bad index or a missing instance.
const char* GetSubplotPlotNameAt(RuntimeHeader* rt, int32_t instance, int32_t index) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr || index < 0 || index >= kMaxSubplots) return nullptr;
  const SubplotRecord& s = r->subplots[index];
  int32_t h = 0;
  if (s.drawHandler < 0 || s.plotId < 0 || FindInstanceHeaderRecord(rt, instance, &h) != 0) {
    return nullptr;
  }
  AppRecord figure;
  RecordText name;
  if (!ReadAppRecordAt(rt, int64_t{h} + s.plotId, &figure) ||
      !ReadRecordString(AppRecords(rt), figure, kRecordStringAt, &name)) {
    return nullptr;
  }
  return name.text;
}

void SetDefaultSubplotTitle(RuntimeHeader* rt, int32_t instance, int32_t index) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr || index < 0 || index >= kMaxSubplots) return;
  SubplotScale* scale = &r->subplots[index].scale;
  const int32_t plotId = r->subplots[index].plotId;
  if (plotId == kPlotNone) {
    SetSubplotTitle(scale, "", 0);
  } else if (plotId == kPlotUnmatched) {
    SetSubplotTitle(scale, "???", 3);
  } else {
    const char* name = GetSubplotPlotNameAt(rt, instance, index);
    SetSubplotTitle(scale, name != nullptr ? name : "", name != nullptr ? -1 : 0);
  }
}

int AssignSubplotPlot(RuntimeHeader* rt, int32_t instance, int32_t row, int32_t column,
                      int32_t plotId, bool force) {
  return AssignSubplotPlotWithParam(rt, instance, row, column, plotId, force, true);
}

// Gives the plot to one cell when row and column are both 0 or more, otherwise to the selected
// subplots. With updateParam, an initialised instance also has the subplot's parameter stored anew
// from an empty matrix. An error returned from the loop leaves the subplots handled so far with
// their new plot.
int AssignSubplotPlotWithParam(RuntimeHeader* rt, int32_t instance, int32_t row, int32_t column,
                               int32_t plotId, bool force, bool updateParam) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  // A plot id is a position in the record stream: one that does not land
  // on a figure of this instance names no declaration.
  if (plotId >= 0 && !IsFigureRecordOf(rt, instance, plotId)) plotId = kPlotUnmatched;
  int32_t count = r->gridRows * r->gridCols;
  for (int32_t i = 0; i < count && i < kMaxSubplots; ++i) {
    bool concerned;
    if (row >= 0 && column >= 0) {
      concerned = i == row * r->gridCols + column;
    } else if (r->gridRows == 1 && r->gridCols == 1) {
      concerned = i == 0;
    } else {
      // Mask binary 101 concerns subplots 0 and 2; an empty mask changes nothing and still returns
      // 0.
      concerned = (r->selectionMask & (1u << i)) != 0;
    }
    if (!concerned) continue;
    SubplotRecord& s = r->subplots[i];
    // Without force, a subplot that already shows this plot keeps its scale and title.
    if (!force && s.plotId == plotId) continue;
    ResetSubplotScale(&s.scale, true);
    s.plotId = plotId;
    SubplotHandlers handlers;
    // Even when this fails, the handlers are filled in, at worst with -2, so the record below
    // never takes unset values.
    int rc = LookupSubplotHandlers(rt, instance, plotId, -1, &handlers);
    s.drawHandler = handlers.draw;
    for (int32_t k = 0; k < 10; ++k) s.mouseHandlers[k] = handlers.mouse[k];
    SetDefaultSubplotTitle(rt, instance, i);
    LayoutSubplots(r);
    if (r->initialised != 0 && updateParam) {
      if (int prc = PushEmptyMatrix(RuntimeEngine(rt)); prc != 0) return prc;
      if (int prc = StoreSubplotParam(rt, instance, i); prc != 0) return prc;
    } else if (rc != 0) {
      return rc;
    }
  }
  return 0;
}

namespace {

// The record stream position range of the instance's records: from its
// header to the next header or the used end.
bool InstanceRange(RuntimeHeader* rt, int32_t instance, int64_t* begin, int64_t* end) {
  int32_t h = 0;
  if (FindInstanceHeaderRecord(rt, instance, &h) != 0) return false;
  int64_t p = h;
  AppRecord r;
  for (; ReadAppRecordAt(rt, p, &r); p = r.next) {
    // The walk starts on the instance's own header, which must not end it.
    if (p != h && r.kind == Kind(AppRecordKind::kInstanceHeader)) break;
  }
  *begin = h;
  *end = p;
  return true;
}

}  // namespace

// True only when plotId, counted from the instance header, is the exact start of a figure record.
// With records starting at 0, 12 and 30, a plotId of 20 is passed over at 30 and refused.
bool IsFigureRecordOf(RuntimeHeader* rt, int32_t instance, int32_t plotId) {
  int64_t begin = 0, end = 0;
  if (plotId < 0 || !InstanceRange(rt, instance, &begin, &end)) return false;
  // Walk the records so that only a record start counts.
  int64_t target = begin + plotId;
  AppRecord r;
  for (int64_t p = begin; p < end && ReadAppRecordAt(rt, p, &r); p = r.next) {
    if (p == target) return r.kind == Kind(AppRecordKind::kFigure);
    if (p > target) break;
  }
  return false;
}

// Covers the whole array, including cells outside the present grid, and leaves the grid and the
// selection alone.
void ClearSubplotPlots(RuntimeHeader* rt, int32_t instance) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return;
  for (SubplotRecord& s : r->subplots) {
    s.plotId = kPlotNone;
    s.drawHandler = -2;
    ResetSubplotScale(&s.scale, true);
  }
}

// Reads the stream itself rather than a subplot's stored handlers, so the plot need not be shown
// anywhere. The position is checked first, because reading from the middle of a record would take
// arbitrary words for its kind and length.
bool SubplotHasMouseHandlers(RuntimeHeader* rt, int32_t instance, int32_t plotId) {
  if (plotId < 0 || !IsFigureRecordOf(rt, instance, plotId)) return false;
  int64_t begin = 0, end = 0;
  if (!InstanceRange(rt, instance, &begin, &end)) return false;
  AppRecord r;
  if (!ReadAppRecordAt(rt, begin + plotId, &r)) return false;
  for (int64_t p = r.next; p < end && ReadAppRecordAt(rt, p, &r); p = r.next) {
    const int32_t k = r.kind;
    if (k == Kind(AppRecordKind::kFigure)) break;
    if ((k >= Kind(AppRecordKind::kMouseDown) && k <= Kind(AppRecordKind::kMouseDoubleClick)) ||
        k == Kind(AppRecordKind::kMouseScroll)) {
      return true;
    }
  }
  return false;
}

namespace {

// A negative row or column means the current subplot. An index past the grid or the array gives
// -1, which callers must test before indexing.
int32_t ChosenSubplot(RuntimeHeader* rt, const InstanceRecord* r, int32_t instance, int32_t row,
                      int32_t column) {
  if (row < 0 || column < 0) return GetCurrentSubplot(rt, instance);
  int64_t i = int64_t{row} * r->gridCols + column;
  return i >= int64_t{r->gridRows} * r->gridCols || i >= kMaxSubplots ? -1
                                                                      : static_cast<int32_t>(i);
}

}  // namespace

int32_t GetSubplotPlotId(RuntimeHeader* rt, int32_t instance, int32_t row, int32_t column) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kPlotUnmatched;
  int32_t i = ChosenSubplot(rt, r, instance, row, column);
  return i < 0 ? -1 : r->subplots[i].plotId;
}

const char* GetSubplotPlotName(RuntimeHeader* rt, int32_t instance, int32_t row, int32_t column) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return nullptr;
  int32_t i = ChosenSubplot(rt, r, instance, row, column);
  return i < 0 ? nullptr : GetSubplotPlotNameAt(rt, instance, i);
}

// Needs both a layout menu that is not switched off and at least one figure to choose; the search
// from -1 looks for the instance's first.
bool IsPlotChoiceAvailable(RuntimeHeader* rt, int32_t instance) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr || (r->uiFlags & kUiNoLayoutMenu) != 0) return false;
  int32_t p = -1;
  return NextRecordOfKind(rt, instance, &p, Kind(AppRecordKind::kFigure)) == 0;
}

// A missing instance forbids nothing here, whereas IsPlotChoiceAvailable answers false for it.
bool AreAppMenusAllowed(RuntimeHeader* rt, int32_t instance) {
  InstanceRecord* r = FindInstance(rt, instance);
  return r == nullptr || (r->uiFlags & kUiNoAppMenus) == 0;
}

// Takes one of three ways. In a free layout a negative plotId removes the selected subplots; with
// nothing selected and room left, a subplot is added for the plot; in the remaining cases the plot
// goes to the selected subplots, or to the only cell.
int ChoosePlotForSubplot(RuntimeHeader** handle, int32_t instance, int32_t plotId) {
  RuntimeHeader* rt = *handle;
  ClearErrorState(RuntimeEngine(rt));
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  ValueStore* store = RuntimeStore(rt);
  if (plotId < 0 && r->freeLayout != 0) {
    (void)PushUndoLevel(store, instance, kUndoReasonLayout);
    RemoveSelectedSubplots(rt, instance);
    (void)RedrawInstance(handle, instance);
    // The redraw takes the handle and may move the block, so the instance is found again through
    // *handle. The flag word is replaced, not added to: other flags in it are dropped.
    FindInstance(*handle, instance)->flagWord = kInstanceMenuStale;
    return 0;
  }
  int result = 0;
  int32_t count = r->gridRows * r->gridCols;
  // The new subplot takes index k, right behind the present ones, so the others keep their
  // indices.
  if (r->freeLayout != 0 && r->selectionMask == 0 && count < r->subplotCapacity &&
      count < kMaxSubplots) {
    int32_t k = count;
    r->gridRows = k + 1;
    r->gridCols = 1;
    ClearSubplotRecord(&r->subplots[k]);
    double dx = 0, dy = 0;
    if (const GraphicsOutput* out = rt->drawTarget.out; out != nullptr) {
      dx = out->layoutUnitX;
      dy = out->layoutUnitY;
    }
    double x0, x1, y0, y1;
    GetSubplotOuterRect(&r->subplots[0].scale, &x0, &x1, &y0, &y1);
    // Shifting the first subplot's rectangle by one layout unit keeps the new one from covering it
    // exactly: x 0 to 100 with a unit of 10 gives 10 to 110. Without an output the shift is 0.
    SetSubplotFrame(&r->subplots[k].scale, x0 + dx, x1 + dx, y0 + dy, y1 + dy);
    // Selecting the new subplot alone is what directs the assignment below, called with row and
    // column -1, to it.
    r->selectionMask = 1u << k;
    result = AssignSubplotPlot(rt, instance, -1, -1, plotId, true);
    r = FindInstance(rt, instance);
    // The new subplot follows its neighbours on each axis separately: proportional springs when
    // all the others have them, else a fixed size and distance from the left or top. As the first
    // subplot it becomes proportional.
    bool xHalf = true, yHalf = true;
    for (int32_t i = 0; i < k; ++i) {
      const SubplotPosition& q = r->positions[i];
      xHalf &= q.leftSpring == 0.5 && q.widthSpring == 0.5 && q.rightSpring == 0.5;
      yHalf &= q.topSpring == 0.5 && q.heightSpring == 0.5 && q.bottomSpring == 0.5;
    }
    SubplotPosition& q = r->positions[k];
    q.leftSpring = xHalf ? 0.5 : 1;
    q.widthSpring = xHalf ? 0.5 : 1;
    q.rightSpring = xHalf ? 0.5 : 0;
    q.topSpring = yHalf ? 0.5 : 1;
    q.heightSpring = yHalf ? 0.5 : 1;
    q.bottomSpring = yHalf ? 0.5 : 0;
  } else {
    result = AssignSubplotPlot(rt, instance, -1, -1, plotId, true);
  }
  if (result == 0) {
    (void)PushUndoLevel(RuntimeStore(rt), instance, kUndoReasonLayout);
    r = FindInstance(rt, instance);
    // A single cell without a plot name has nothing to draw, so its block in the data pool is
    // given back instead of redrawn.
    if (r->gridRows == 1 && r->gridCols == 1 && GetSubplotPlotName(rt, instance, 0, 0) == nullptr) {
      FreeDataPoolBlock(DataPool(rt), instance);
    } else {
      (void)RedrawInstance(handle, instance);
    }
  }
  FindInstance(*handle, instance)->flagWord = kInstanceMenuStale;
  return result;
}

// The undo level is pushed before the grid changes. The result is the redraw's code; a failed push
// does not stop the change.
int SetSubplotGridWithUndo(RuntimeHeader** handle, int32_t instance, int32_t rows, int32_t cols) {
  RuntimeHeader* rt = *handle;
  if (FindInstance(rt, instance) == nullptr) return kErrNonexistentInstance;
  (void)PushUndoLevel(RuntimeStore(rt), instance, kUndoReasonLayout);
  SetSubplotGrid(rt, instance, rows, cols);
  return RedrawInstance(handle, instance);
}

// Splits a change of length among three segments in a row: a before the subplot, s the subplot, b
// after it. A spring p of 1 is rigid, and a smaller one yields by (1 - p) / p of its segment's
// length. u is the part of the change that moves the near edge, v the part that moves the far
// edge. Springs of 0.5 with 20, 50 and 30 give u = 0.2 and v = 0.7. On false both are 0.
bool SpringShares(double a, double s, double b, double pa, double ps, double pb, double* u,
                  double* v) {
  *u = 0;
  *v = 0;
  // The shared denominator of both shares; its sign can cancel even when
  // not every segment is 0.
  double inner = pb * (pa * (1 - ps) * s + (1 - pa) * ps * a);
  // The segments' weights are multiplied through by pa * ps * pb, so a spring of 0 causes no
  // division by zero within them.
  double farPart = pa * ps * (1 - pb) * b;
  double denominator = farPart + inner;
  // An outer spring of 0 or 1 settles its share without the quotient, so the denominator matters
  // only when at least one share is left to compute.
  bool uFixed = pa == 0 || pa == 1;
  bool vFixed = pb == 0 || pb == 1;
  if ((!uFixed || !vFixed) && (denominator == 0 || !std::isfinite(denominator))) return false;
  if (pa == 0) {
    *u = 1;
  } else if (pa == 1) {
    *u = 0;
  } else {
    *u = (1 - pa) * ps * pb * a / denominator;
  }
  if (pb == 0) {
    *v = 0;
  } else if (pb == 1) {
    *v = 1;
  } else {
    *v = inner / denominator;
  }
  if (!std::isfinite(*u) || !std::isfinite(*v)) {
    *u = *v = 0;
    return false;
  }
  return true;
}

namespace {

// Re-fits one edge pair measured from `origin` (the old near edge) onto the
// new near edge `newOrigin`.
void FitAxis(double origin, double newOrigin, double extent, double delta, double e0, double e1,
             double pa, double ps, double pb, double* n0, double* n1) {
  // Distances keep their sign, so an axis that runs downwards works too: all lengths are then
  // negative and the signs cancel in the shares. With origin 0, extent 100, delta 10, edges 20 and
  // 70 and springs of 0.5, the new edges are 22 and 77.
  double a = e0 - origin;
  double m = e1 - origin;
  double u = 0, v = 0;
  if (!SpringShares(a, m - a, extent - m, pa, ps, pb, &u, &v)) {
    // Undefined shares: the edges keep their distance from the near edge.
    *n0 = newOrigin + a;
    *n1 = newOrigin + m;
    return;
  }
  *n0 = newOrigin + a + u * delta;
  *n1 = newOrigin + m + v * delta;
}

bool OutputYUp(const RuntimeHeader* rt) {
  return rt->drawTarget.out != nullptr && rt->drawTarget.out->yUp != 0;
}

// Bounds the loops over subplots and positions: the product is taken in 64 bits and held between 0
// and kMaxSubplots.
int32_t LayoutCount(const InstanceRecord* r) {
  int64_t n = int64_t{r->gridRows} * r->gridCols;
  return n < 0 ? 0 : n > kMaxSubplots ? kMaxSubplots : static_cast<int32_t>(n);
}

}  // namespace

// Fits the subplots to the new extent, stores it, then calls the instance's resize handlers, which
// therefore see the new layout. Before the instance is initialised only the layout is done.
void RunResizeHandler(RuntimeHeader** handle, int32_t instance, double X0, double X1, double Y0,
                      double Y1) {
  RuntimeHeader* rt = *handle;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return;
  // This has to run before the extent is overwritten, since the springs work on the difference
  // between the old and the new one.
  if (r->freeLayout != 0) {
    double x0 = r->extent[0], x1 = r->extent[1], y0 = r->extent[2], y1 = r->extent[3];
    for (int32_t i = 0; i < LayoutCount(r); ++i) {
      SubplotScale* s = &r->subplots[i].scale;
      const SubplotPosition& q = r->positions[i];
      double sx0, sx1, sy0, sy1;
      GetSubplotOuterRect(s, &sx0, &sx1, &sy0, &sy1);
      double nx0, nx1, ny0, ny1;
      FitAxis(x0, X0, x1 - x0, (X1 - X0) - (x1 - x0), sx0, sx1, q.leftSpring, q.widthSpring,
              q.rightSpring, &nx0, &nx1);
      // With y upwards the near edge is the bottom, so the edges, the springs and the results are
      // all passed in reverse order to keep the length positive.
      if (OutputYUp(rt)) {
        FitAxis(y1, Y1, y0 - y1, (Y0 - Y1) - (y0 - y1), sy1, sy0, q.bottomSpring,
                q.heightSpring, q.topSpring, &ny1, &ny0);
      } else {
        FitAxis(y0, Y0, y1 - y0, (Y1 - Y0) - (y1 - y0), sy0, sy1, q.topSpring, q.heightSpring,
                q.bottomSpring, &ny0, &ny1);
      }
      SetSubplotFrame(s, nx0, nx1, ny0, ny1);
    }
  }
  r->extent[0] = X0;
  r->extent[1] = X1;
  r->extent[2] = Y0;
  r->extent[3] = Y1;
  LayoutSubplots(r);
  if (r->initialised == 0) return;
  int32_t h = 0;
  if (FindInstanceHeaderRecord(rt, instance, &h) != 0) return;
  // Handlers may move the block, so the search goes through *handle each time. p and h are
  // positions in the stream, not addresses, and outlast a move. The first handler that fails ends
  // the series.
  for (int32_t p = -1;
       NextRecordOfKind(*handle, instance, &p, Kind(AppRecordKind::kResize)) == 0;) {
    HandlerCall call;
    call.instance = instance;
    call.descriptor = p - h + kDescriptorAt;
    call.kind = Kind(AppRecordKind::kResize);
    call.name = "resize";
    if (CallHandler(handle, call) != 0) return;
  }
}

// Fits free subplots that were placed for a window of w by h to the present extent, the reverse of
// a resize: here the extent is the goal and stays as it is. Grid layouts only have the size noted.
void ResizeFreeLayoutSubplots(RuntimeHeader* rt, int32_t instance, double w, double h) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return;
  double x0 = r->extent[0], x1 = r->extent[1], y0 = r->extent[2], y1 = r->extent[3];
  if (r->freeLayout != 0 && (x1 - x0 != w || std::fabs(y0 - y1) != h)) {
    for (int32_t i = 0; i < LayoutCount(r); ++i) {
      SubplotScale* s = &r->subplots[i].scale;
      const SubplotPosition& q = r->positions[i];
      double sx0, sx1, sy0, sy1;
      GetSubplotOuterRect(s, &sx0, &sx1, &sy0, &sy1);
      double nx0, nx1, ny0, ny1;
      FitAxis(x0, x0, w, (x1 - x0) - w, sx0, sx1, q.leftSpring, q.widthSpring, q.rightSpring,
              &nx0, &nx1);
      if (OutputYUp(rt)) {
        // The old window is taken to share its top edge y0 with the extent, which puts its bottom
        // at y0 - h. With y0 = 300, y1 = 0 and h = 100, the bottom moves from 200 to 0 and the
        // length grows by 200.
        FitAxis(y0 - h, y1, h, (y0 - y1) - h, sy1, sy0, q.bottomSpring, q.heightSpring,
                q.topSpring, &ny1, &ny0);
      } else {
        FitAxis(y0, y0, h, (y1 - y0) - h, sy0, sy1, q.topSpring, q.heightSpring, q.bottomSpring,
                &ny0, &ny1);
      }
      SetSubplotFrame(s, nx0, nx1, ny0, ny1);
    }
    LayoutSubplots(r);
  }
  r->windowWidth = w;
  r->windowHeight = h;
}

// An unknown size is given as 1 by 1 with a false result, so a caller that divides by it needs no
// test of its own. Either pointer may be null.
bool GetInstanceWindowSize(RuntimeHeader* rt, int32_t instance, double* width, double* height) {
  InstanceRecord* r = FindInstance(rt, instance);
  bool known = r != nullptr && r->windowWidth > 0 && r->windowHeight > 0;
  if (width != nullptr) *width = known ? r->windowWidth : 1;
  if (height != nullptr) *height = known ? r->windowHeight : 1;
  return known;
}

void SetAllSubplotMargins(RuntimeHeader* rt, int32_t instance, double left, double right,
                          double top, double bottom) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return;
  for (int32_t i = 0; i < LayoutCount(r); ++i) {
    SetSubplotMargins(&r->subplots[i].scale, left, right, top, bottom);
  }
  LayoutSubplots(r);
}

void ResetSubplotScales(RuntimeHeader* rt, int32_t instance) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return;
  for (int32_t i = 0; i < LayoutCount(r); ++i) MarkSubplotLayoutDirty(&r->subplots[i].scale);
}

// The outputs are left untouched when the instance does not exist, so callers should set them
// beforehand.
void GetSubplotGridSize(RuntimeHeader* rt, int32_t instance, int32_t* rows, int32_t* cols) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return;
  if (rows != nullptr) *rows = r->gridRows;
  if (cols != nullptr) *cols = r->gridCols;
}

// Frees the layout in place and gives every subplot the same springs. Springs 1, 1, 0 make both
// shares in SpringShares 0, so size and distance from the near edge stay; 0.5 throughout scales
// everything with the window.
void SetFreeLayout(RuntimeHeader* rt, int32_t instance, bool fixed) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return;
  (void)PushUndoLevel(RuntimeStore(rt), instance, kUndoReasonLayout);
  ConvertLayoutToFree(r);
  for (int32_t i = 0; i < LayoutCount(r); ++i) {
    r->positions[i] = fixed ? SubplotPosition{1, 1, 0, 1, 1, 0}
                            : SubplotPosition{0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  }
  (void)StoreLayoutVariables(rt, instance);
  r->flagWord |= kInstanceRunDraw;
}

bool GetFreeLayoutState(RuntimeHeader* rt, int32_t instance, uint8_t* isFixed,
                        uint8_t* isProportional) {
  if (isFixed != nullptr) *isFixed = 0;
  if (isProportional != nullptr) *isProportional = 0;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr || r->freeLayout == 0) return false;
  // Both start true and one subplot that differs clears them, so a layout with no subplots reports
  // both.
  bool fixed = true, proportional = true;
  for (int32_t i = 0; i < LayoutCount(r); ++i) {
    const SubplotPosition& q = r->positions[i];
    fixed &= q.leftSpring == 1 && q.widthSpring == 1 && q.topSpring == 1 && q.heightSpring == 1;
    proportional &= q.leftSpring == 0.5 && q.widthSpring == 0.5 && q.rightSpring == 0.5 &&
                    q.topSpring == 0.5 && q.heightSpring == 0.5 && q.bottomSpring == 0.5;
  }
  if (isFixed != nullptr) *isFixed = fixed ? 1 : 0;
  if (isProportional != nullptr) *isProportional = proportional ? 1 : 0;
  return true;
}

// Moves the selected subplots to the end of the array, which is the front, keeping their order
// among themselves. With records A, B, C and only A selected, the order becomes B, A, C and then
// B, C, A. When given, *index follows its subplot through the swaps.
void BringSelectedSubplotsToFront(RuntimeHeader* rt, int32_t instance, int32_t* index) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr || r->freeLayout == 0) return;
  ConvertLayoutToFree(r);
  int32_t n = LayoutCount(r);
  // Bubbles each selected record past the unselected ones behind it: at
  // most n x n swaps for 25 subplots.
  for (bool moved = true; moved;) {
    moved = false;
    for (int32_t i = 0; i + 1 < n; ++i) {
      uint32_t here = 1u << i, next = 1u << (i + 1);
      if ((r->selectionMask & here) == 0 || (r->selectionMask & next) != 0) continue;
      SubplotRecord t = r->subplots[i];
      r->subplots[i] = r->subplots[i + 1];
      r->subplots[i + 1] = t;
      // Exactly one of the two bits is set here, so flipping both moves the selection along with
      // its record.
      r->selectionMask ^= here | next;
      if (index != nullptr) {
        if (*index == i) {
          *index = i + 1;
        } else if (*index == i + 1) {
          *index = i;
        }
      }
      moved = true;
      break;
    }
  }
}

// Drops the selected subplots and closes the gaps, leaving a free layout of at least one subplot
// with nothing selected.
void RemoveSelectedSubplots(RuntimeHeader* rt, int32_t instance) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return;
  int32_t n = LayoutCount(r);
  // Set first so that row j, column 0 names subplot j in the assignment below.
  r->gridRows = n;
  r->gridCols = 1;
  r->freeLayout = 1;
  int32_t kept = 0;
  for (int32_t j = 0; j < n; ++j) {
    bool selected = (r->selectionMask & (1u << j)) != 0;
    // When every subplot is selected, the last one stays but loses its plot. Of three selected, 0
    // and 1 are dropped, and 2 is emptied and moved to index 0.
    if (selected && !(j == n - 1 && kept == 0)) continue;
    if (selected) {
      (void)AssignSubplotPlot(rt, instance, j, 0, kPlotNone, true);
      r = FindInstance(rt, instance);
    }
    if (kept != j) r->subplots[kept] = r->subplots[j];
    ++kept;
  }
  if (kept == 0) kept = 1;
  for (int32_t i = kept; i < kMaxSubplots; ++i) ClearSubplotRecord(&r->subplots[i]);
  r->gridRows = kept;
  r->selectionMask = 0;
}

void GetSubplotsBoundingRect(RuntimeHeader* rt, int32_t instance, double* x0, double* x1,
                             double* y0, double* y1) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return;
  double bx0, bx1, by0, by1;
  GetSubplotOuterRect(&r->subplots[0].scale, &bx0, &bx1, &by0, &by1);
  // The first subplot's direction on each axis decides which edge takes the minimum and which the
  // maximum, so the result runs the same way. For y from 100 to 50 and from 80 to 20, the result
  // is 100 to 20.
  bool xDown = bx0 > bx1;
  bool yUp = by1 > by0;
  for (int32_t i = 1; i < LayoutCount(r); ++i) {
    double a0, a1, b0, b1;
    GetSubplotOuterRect(&r->subplots[i].scale, &a0, &a1, &b0, &b1);
    bx0 = xDown ? std::fmax(bx0, a0) : std::fmin(bx0, a0);
    bx1 = xDown ? std::fmin(bx1, a1) : std::fmax(bx1, a1);
    by0 = yUp ? std::fmin(by0, b0) : std::fmax(by0, b0);
    by1 = yUp ? std::fmax(by1, b1) : std::fmin(by1, b1);
  }
  if (x0 != nullptr) *x0 = bx0;
  if (x1 != nullptr) *x1 = bx1;
  if (y0 != nullptr) *y0 = by0;
  if (y1 != nullptr) *y1 = by1;
}

}  // namespace qel
