// The plot-command frame and the subplot built-in.
#include "plot/plot_frame.h"

#include <cstring>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/host_growth.h"
#include "engine/value/instruction_start.h"
#include "engine/value/named_args.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "render/checked_int.h"
#include "render/display_list.h"
#include "render/figure_data_pool.h"
#include "runtime/curve_stamps.h"
#include "runtime/instances.h"
#include "runtime/runtime_errors.h"
#include "runtime/subplot_layout.h"
#include "text/descriptors.h"

namespace qel {

// The grid `subplot` accepts: one digit each for rows and columns.
inline constexpr int32_t kMaxSubplotGridSide = 4;  // 4 x 4 stays within the 25 subplot records

int PrintDocumentationHint(EngineContext* ctx) {
  static constexpr char kHint[] = "Please read the online documentation.";
  if (int rc = FdWrite(ctx, 1, kHint, static_cast<int32_t>(sizeof(kHint) - 1)); rc != 0) {
    return rc;
  }
  return FdWriteNewline(ctx, 1);
}

namespace {

// The open list lies in the figure data pool (its first double holds the
// pool's length); an inconsistent drawing state draws nothing rather than
// writing outside the pool.
bool OpenListValid(RuntimeHeader* rt) {
  const int64_t poolLength = DataPoolLength(DataPool(rt));
  return rt->drawing.start >= 1 && rt->drawing.capacity >= 0 && rt->drawing.used >= 0 &&
         int64_t{rt->drawing.start} + rt->drawing.capacity <= poolLength + 1 &&
         rt->drawing.used <= rt->drawing.capacity;
}

// The drawing arguments of the subplot being drawn; false (400) when none is
// or the instance does not exist.
bool FindDrawing(const LibraryCallContext* call, PlotDrawing* d) {
  RuntimeHeader* rt = call->runtime;
  *d = PlotDrawing{rt, nullptr, nullptr, nullptr, 0, nullptr, &rt->defaultStyle};
  if (rt->drawing.subplot < 0 || rt->drawing.subplot >= kMaxSubplots) return false;
  InstanceRecord* r = FindInstance(rt, call->instance);
  if (r == nullptr || !OpenListValid(rt)) return false;
  d->instance = r;
  d->subplot = &r->subplots[rt->drawing.subplot].scale;
  d->list = DataPool(rt) + rt->drawing.start;
  d->capacity = rt->drawing.capacity;
  d->used = &rt->drawing.used;
  return true;
}

}  // namespace

namespace {

// How many of the top `nargin` values a copy can keep (KeepInstructionOperands):
// the named arguments and options, few and small, which the bodies take off
// the stack before they ask for room; the data below them stay in place.
int32_t SmallTopValues(const EngineContext* ctx, int32_t nargin) {
  int64_t cells = 0;
  int32_t n = 0;
  while (n < nargin && n < kKeptOperandsMost && kDescriptorWords * (n + 1) <= ctx->descTop) {
    cells += ctx->descBase[ctx->descTop - kDescriptorWords * (n + 1) + 1];
    if (cells > kKeptOperandCellsMost) break;
    ++n;
  }
  return n;
}

// A plot command that ran out of room runs again once the block has grown,
// as every instruction does, on its arguments as they came and on the
// list as it found it: the small arguments it took off are put back, and
// the elements it wrote before it asked go. A failure that stands leaves
// what was written, as it always has.
int RunPlotBody(EngineContext* ctx, int32_t nargin, int32_t nargout, PlotDrawing* d,
                PlotBody body, int32_t selector) {
  const int32_t used = *d->used;
  const int32_t kept = KeepInstructionOperands(ctx, SmallTopValues(ctx, nargin));
  const int rc = body(ctx, nargin, nargout, d, selector);
  const bool again = rc != 0 && StopsForHostGrowth(ctx, rc);
  (void)EndInstructionOperands(ctx, kept, again);
  if (again && *d->used > used) {
    ForgetCurveStampsFrom(d->rt, d->rt->drawing.instance, used);
    *d->used = used;
  }
  return rc;
}

}  // namespace

int RunPlotFrame(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context,
                 PlotBody body, int32_t selector, bool markInstance) {
  auto* call = reinterpret_cast<LibraryCallContext*>(context);
  PlotDrawing d;
  if (!FindDrawing(call, &d)) return kBadContext;
  int rc = RunPlotBody(ctx, nargin, nargout, &d, body, selector);
  if (rc == 0 && markInstance) d.instance->flagWord |= kInstanceRepaint;
  return rc;
}

int RunResponseFrame(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context,
                     PlotBody body, int32_t selector) {
  auto* call = reinterpret_cast<LibraryCallContext*>(context);
  PlotDrawing d;
  if (!FindDrawing(call, &d)) {
    if (nargout <= 0) return kBadContext;
    d = PlotDrawing{call->runtime, nullptr, nullptr, nullptr, 0, nullptr,
                    &call->runtime->defaultStyle};
    return body(ctx, nargin, nargout, &d, selector);
  }
  int rc = RunPlotBody(ctx, nargin, nargout, &d, body, selector);
  if (rc == 0 && nargout <= 0) d.instance->flagWord |= kInstanceRepaint;
  return rc;
}

int TakeElementId(EngineContext* ctx, int32_t* nargin, double* id) {
  *id = -1;
  int rc = TakeNamedRealArg(ctx, *nargin, ctx->keyId, id);
  if (rc == kUnknownNamedArg) {
    *id = -1;
    return 0;
  }
  if (rc != 0) return rc;
  *nargin -= 2;
  return 0;
}

int BeginElementList(PlotDrawing* d) {
  if (*d->used != 0) return 0;
  int64_t position = 0;
  if (!AppendSubplotHeader(d->list, d->capacity, &position, 0)) return kErrPlotOverflow;
  *d->used = static_cast<int32_t>(position);
  ResetSubplotAutoLimits(d->subplot, false);
  return 0;
}

bool ElementFits(const PlotDrawing* d, int64_t doubles) {
  if (doubles >= 0 && int64_t{*d->used} + doubles <= d->capacity) return true;
  // The whole list moves to a larger free block of the grown pool.
  (void)NoteGrowthNeed(RuntimeEngine(d->rt), int64_t{*d->used} + (doubles < 0 ? 0 : doubles),
                       kErrPlotOverflow);
  return false;
}

void WriteElementHeader(PlotDrawing* d, ElementCode code, double id, double index, int64_t n) {
  WriteElementHeader(d->list, *d->used, code, id, index, n);
}

namespace {

// Rows, columns and position of subplot's arguments. 107, 124 or the
// reader's code.
int ReadSubplotChoice(EngineContext* ctx, int32_t nargin, int32_t* rows, int32_t* cols,
                      int32_t* position) {
  if (nargin == 2) return kTooManyArgin;
  if (nargin == 3) {
    double p, c, r;
    if (int rc = GetRealScalarArg(ctx, 0, &p); rc != 0) return rc;
    if (int rc = GetRealScalarArg(ctx, 1, &c); rc != 0) return rc;
    if (int rc = GetRealScalarArg(ctx, 2, &r); rc != 0) return rc;
    *position = TruncateToInt32(p);
    *cols = TruncateToInt32(c);
    *rows = TruncateToInt32(r);
    return 0;
  }
  if (IsCharArg(ctx, 0)) {
    char text[4];
    int32_t length = 0;
    // A longer text does not fit the buffer: 109 becomes 107 like any
    // other text that is not three digits.
    if (GetStringArgToBuffer(ctx, 0, text, sizeof(text), &length) != 0 || length != 3) {
      return kBadArg;
    }
    for (int i = 0; i < 3; ++i) {
      if (text[i] < '1' || text[i] > '9') return kBadArg;
    }
    *rows = text[0] - '0';
    *cols = text[1] - '0';
    *position = text[2] - '0';
    return 0;
  }
  double v;
  if (int rc = GetRealScalarArg(ctx, 0, &v); rc != 0) return rc;
  if (!(v >= 111 && v < 1000)) return kBadArg;
  int32_t n = TruncateToInt32(v);
  *rows = n / 100;
  *cols = (n / 10) % 10;
  *position = n % 10;
  return 0;
}

}  // namespace

int SubplotBuiltin(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t context) {
  auto* call = reinterpret_cast<LibraryCallContext*>(context);
  RuntimeHeader* rt = call->runtime;
  if (call->mode == 0 || rt->drawing.subplot < 0) return kBadContext;
  InstanceRecord* r = FindInstance(rt, call->instance);
  if (r == nullptr || !OpenListValid(rt)) return kBadContext;
  int32_t rows = 0, cols = 0, position = 0;
  if (int rc = ReadSubplotChoice(ctx, nargin, &rows, &cols, &position); rc != 0) return rc;
  if (rows < 1 || rows > kMaxSubplotGridSide || cols < 1 || cols > kMaxSubplotGridSide ||
      position < 1 || position > rows * cols) {
    return kBadArg;
  }
  if (r->gridRows != rows || r->gridCols != cols) {
    SetSubplotGrid(rt, call->instance, rows, cols);
    r = FindInstance(rt, call->instance);
    rt->drawing.used = 0;
    // The list being written starts again: the instance's block is freed.
    FreeDataPoolBlock(DataPool(rt), call->instance);
    CarryCurveStamps(rt, call->instance);
    for (int32_t i = 0; i < rows * cols; ++i) ResetSubplotScale(&r->subplots[i].scale, true);
    r->flagWord |= kInstanceRepaint;
  }
  if (int rc = AssignSubplotPlot(rt, call->instance, 0, position - 1, kPlotNone, true); rc != 0) {
    return rc;
  }
  rt->drawing.subplot = position - 1;
  rt->commandLineSubplot = position - 1;
  DropValues(ctx, 0, nargin);
  int64_t used = rt->drawing.used;
  if (!AppendSubplotHeader(DataPool(rt) + rt->drawing.start, rt->drawing.capacity, &used,
                           position - 1)) {
    return kErrPlotOverflow;
  }
  rt->drawing.used = static_cast<int32_t>(used);
  return 0;
}

}  // namespace qel
