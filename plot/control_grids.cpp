// The grid commands' shared body: style, default limits of a new list, the
// grid elements and the subplot's grid switched on.
#include "plot/control_grids.h"

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"
#include "plot/plot_arguments.h"
#include "plot/plot_frame.h"
#include "render/display_list.h"
#include "render/plot_style.h"
#include "render/style_arguments.h"
#include "render/subplot_scale.h"
#include "runtime/runtime_errors.h"

namespace qel {
namespace {

// The instance's grid style is the third of its seven styles.
inline constexpr int32_t kGridStyleIndex = 2;

struct GridCommand {
  ElementCode wholeCode;   // the whole grid
  ElementCode secondCode;  // one line per value of the second argument, or kNoElement
  ElementCode firstCode;   // one line per value of the first argument
  double limits[4];        // automatic limits of a new list: x0, x1, y0, y1
};

// Selectors 0..3 of the body.
constexpr GridCommand kGridCommands[] = {
    {ElementCode::ZGrid, ElementCode::ZGridFrequency, ElementCode::ZGridDamping,
     {-1.1, 1.1, -1.1, 1.1}},                                                        // zgrid
    {ElementCode::SGrid, ElementCode::SGridFrequency, ElementCode::SGridDamping,
     {-0.001, 0.001, -0.001, 0.001}},                                                // sgrid
    {ElementCode::HGrid, kNoElement, kNoElement, {-1.1, 1.1, -1.1, 1.1}},            // hgrid
    {ElementCode::NGrid, kNoElement, kNoElement, {-6.283185307179586, 0, 0.1, 2}},  // ngrid
};

// Appends one line element per value of the matrix on top, then pops it.
int AppendGridLines(EngineContext* ctx, PlotDrawing* d, ElementCode code,
                    const PlotStyle& style) {
  int32_t rows = 0, cols = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (int rc = PopDoubleMatrix(ctx, &rows, &cols, &re, &im); rc != 0) return rc;
  const int64_t count = int64_t{rows} * cols;
  // One element per value: the short style and the value.
  constexpr int64_t kLine = kGridValueAt + 1;
  if (int64_t{*d->used} + kLine * count >= d->capacity) return kErrPlotOverflow;
  for (int64_t k = 0; k < count; ++k) {
    WriteElementHeader(d, code, -1, -1, kLine - kElementHeaderDoubles);
    WriteElementStyle(d->list, *d->used, style, true);
    d->list[*d->used + kGridValueAt] = re[k];
    *d->used += kLine;
  }
  return 0;
}

int GridBody(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t selector) {
  const GridCommand& command = kGridCommands[selector];
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args, {.namedId = false}); rc != 0) return rc;
  // Grids start from the instance's grid style.
  if (d->instance != nullptr) {
    args.base = d->instance->styles[kGridStyleIndex];
  } else {
    InitPlotStyle(&args.base);
    args.base.color = RgbaColor(204, 204, 204);
  }
  PlotStyle style = args.base;
  // The last of one or three arguments is the style, whatever it holds.
  if (nargin == 1 || nargin == 3) {
    if (int rc = ParseStyleArgument(&args, nargin); rc != 0) return rc;
    if (args.styleCount > 0) style = args.styles[0];
    DropValues(ctx, 0, 1);
    --nargin;
  }
  if (*d->used == 0) {
    if (int rc = BeginElementList(d); rc != 0) return rc;
    const double x[2] = {command.limits[0], command.limits[1]};
    const double y[2] = {command.limits[2], command.limits[3]};
    GrowSubplotBounds(d->subplot, x, y, nullptr, 2);
  }
  if (nargin >= 2 && command.secondCode != kNoElement) {
    if (int rc = AppendGridLines(ctx, d, command.secondCode, style); rc != 0) return rc;
    if (int rc = AppendGridLines(ctx, d, command.firstCode, style); rc != 0) return rc;
  } else {
    if (int64_t{*d->used} + kAfterShortStyle >= d->capacity) return kErrPlotOverflow;
    WriteElementHeader(d, command.wholeCode, -1, -1, kShortStyleDoubles);
    WriteElementStyle(d->list, *d->used, style, true);
    *d->used += kAfterShortStyle;
    DropValues(ctx, 0, nargin);
  }
  SetSubplotGridKind(d->subplot, 0x7000, kPlotBasicGrid);
  return 0;
}

}  // namespace

int ZgridBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &GridBody, 0);
}
int SgridBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &GridBody, 1);
}
int HgridBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &GridBody, 2);
}
int NgridBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &GridBody, 3);
}

}  // namespace qel
