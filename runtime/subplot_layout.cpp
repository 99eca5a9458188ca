// Grid layout of subplots and the assignment of plots to them.
#include "runtime/subplot_layout.h"

#include <cmath>

#include "engine/value/value_stack.h"
#include "render/subplot_scale.h"
#include "runtime/app_records.h"
#include "runtime/instances.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"

namespace qel {

void ClearSubplotRecord(SubplotRecord* s) {
  s->plotId = kPlotNone;
  s->drawHandler = -2;
  for (int32_t& h : s->mouseHandlers) h = -2;
  InitSubplotScale(&s->scale);
}

void LayoutSubplots(InstanceRecord* r) {
  int32_t rows = r->gridRows;
  int32_t cols = r->gridCols;
  if (rows <= 0 || cols <= 0 || int64_t{rows} * cols > kMaxSubplots) return;
  if (r->freeLayout != 0) {
    for (int32_t i = 0; i < rows * cols; ++i) {
      SubplotScale* s = &r->subplots[i].scale;
      double x0, x1, y0, y1;
      GetSubplotOuterRect(s, &x0, &x1, &y0, &y1);
      SetSubplotFrame(s, x0, x1, y0, y1);
    }
    return;
  }
  double x0 = r->extent[0], x1 = r->extent[1], y0 = r->extent[2], y1 = r->extent[3];
  double w = (x1 - x0) / cols;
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

void SetSubplotGrid(RuntimeHeader* rt, int32_t instance, int32_t rows, int32_t cols) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return;
  if (r->freeLayout == 0 && rows == r->gridRows && cols == r->gridCols) return;
  if (rows < 0) rows = 0;
  if (cols < 0) cols = 0;
  while (int64_t{rows} * cols > r->subplotCapacity) {
    if (cols > rows) {
      --cols;
    } else {
      --rows;
    }
  }
  int32_t oldRows = r->gridRows;
  int32_t oldCols = r->gridCols;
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
    if (cols > oldCols) {
      for (int32_t i = rows * cols - 1; i >= 0; --i) move(i / cols, i % cols);
    } else {
      for (int32_t i = 0; i < rows * cols; ++i) move(i / cols, i % cols);
    }
  }
  r->gridRows = rows;
  r->gridCols = cols;
  for (int32_t i = rows * cols; i < kMaxSubplots; ++i) ClearSubplotRecord(&r->subplots[i]);
  rt->commandLineSubplot = 0;
  r->selectionMask = 0;
  LayoutSubplots(r);
  r->flagWord |= kInstanceRunDraw;
}

void ConvertLayoutToFree(InstanceRecord* r) {
  r->gridRows = r->gridRows * r->gridCols;
  r->gridCols = 1;
  r->freeLayout = 1;
}

void SetSubplotSelection(InstanceRecord* r, uint32_t mask) {
  int32_t n = r->gridRows * r->gridCols;
  uint32_t valid = n >= 32 ? ~0u : ((1u << n) - 1);
  r->selectionMask = mask & valid;
}

int LookupSubplotHandlers(RuntimeHeader* rt, int32_t instance, int32_t plotId, int32_t elementId,
                          SubplotHandlers* out) {
  out->draw = -2;
  for (int32_t& h : out->mouse) h = -2;
  out->mouseoverHasId = 0;
  out->fighandlerHasOutputs = 1;
  if (plotId < 0) return 0;
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  const uint32_t* w = AppRecords(rt);
  int64_t used = rt->recordWordsUsed;
  int64_t p = int64_t{h} + plotId;
  if (p + 1 >= used || w[p] != static_cast<uint32_t>(Kind(AppRecordKind::kFigure))) return 0;
  for (p += w[p + 1]; p + 1 < used; p += w[p + 1]) {
    int32_t kind = static_cast<int32_t>(w[p]);
    int64_t length = w[p + 1];
    if (length < 2 || p + length > used) break;
    if (kind == Kind(AppRecordKind::kFigure) || kind == Kind(AppRecordKind::kInstanceHeader)) {
      break;
    }
    int32_t at = static_cast<int32_t>(p - h);
    if (kind == Kind(AppRecordKind::kDraw)) {
      out->draw = at + 2;
    } else if (kind == Kind(AppRecordKind::kMouseOut)) {
      out->mouse[6] = at + 2;
    } else if (kind == Kind(AppRecordKind::kFigHandler)) {
      out->draw = at + 2;
      for (int32_t& m : out->mouse) m = at + 2;
      out->fighandlerHasOutputs = length > 4 && static_cast<int32_t>(w[p + 4]) > 0;
    } else if (kind >= Kind(AppRecordKind::kMouseDown) &&
               kind <= Kind(AppRecordKind::kDragOut) && length > 2) {
      int32_t element = static_cast<int32_t>(w[p + 2]);
      if (element < 0 || element == elementId) {
        out->mouse[kind - Kind(AppRecordKind::kMouseDown)] = at + 3;
        if (kind == Kind(AppRecordKind::kMouseOver)) out->mouseoverHasId = element >= 0;
      }
    }
  }
  return 0;
}

const char* GetSubplotPlotNameAt(RuntimeHeader* rt, int32_t instance, int32_t index) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr || index < 0 || index >= kMaxSubplots) return nullptr;
  const SubplotRecord& s = r->subplots[index];
  int32_t h = 0;
  if (s.drawHandler < 0 || s.plotId < 0 || FindInstanceHeaderRecord(rt, instance, &h) != 0) {
    return nullptr;
  }
  const uint32_t* w = AppRecords(rt);
  int64_t p = int64_t{h} + s.plotId;
  if (p + 3 >= rt->recordWordsUsed) return nullptr;
  return reinterpret_cast<const char*>(w + p + 3);
}

int AssignSubplotPlot(RuntimeHeader* rt, int32_t instance, int32_t row, int32_t column,
                      int32_t plotId, bool force) {
  return AssignSubplotPlotWithParam(rt, instance, row, column, plotId, force, true);
}

int AssignSubplotPlotWithParam(RuntimeHeader* rt, int32_t instance, int32_t row, int32_t column,
                               int32_t plotId, bool force, bool updateParam) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  int32_t count = r->gridRows * r->gridCols;
  for (int32_t i = 0; i < count && i < kMaxSubplots; ++i) {
    bool concerned;
    if (row >= 0 && column >= 0) {
      concerned = i == row * r->gridCols + column;
    } else if (r->gridRows == 1 && r->gridCols == 1) {
      concerned = i == 0;
    } else {
      concerned = (r->selectionMask & (1u << i)) != 0;
    }
    if (!concerned) continue;
    SubplotRecord& s = r->subplots[i];
    if (!force && s.plotId == plotId) continue;
    ResetSubplotScale(&s.scale, true);
    s.plotId = plotId;
    SubplotHandlers handlers;
    int rc = LookupSubplotHandlers(rt, instance, plotId, -1, &handlers);
    s.drawHandler = handlers.draw;
    for (int32_t k = 0; k < 10; ++k) s.mouseHandlers[k] = handlers.mouse[k];
    if (plotId == kPlotNone) {
      SetSubplotTitle(&s.scale, "", 0);
    } else if (plotId == kPlotUnmatched) {
      SetSubplotTitle(&s.scale, "???", 3);
    } else {
      const char* name = GetSubplotPlotNameAt(rt, instance, i);
      SetSubplotTitle(&s.scale, name != nullptr ? name : "", name != nullptr ? -1 : 0);
    }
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

}  // namespace qel
