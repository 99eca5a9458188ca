// The frame every plot command runs in: the check that a subplot is being drawn, the
// drawing arguments handed to a command's body (subplot record, open list,
// used count, default style), the rules all bodies share (element id, list
// start, space) and the subplot built-in.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "render/display_list.h"
#include "render/plot_style.h"
#include "render/subplot_scale.h"
#include "runtime/instance_record.h"
#include "runtime/library_call_context.h"
#include "runtime/runtime_memory.h"

namespace qel {

// Writes "Please read the online documentation." and a newline to
// descriptor 1. 0, or the stream's code.
[[nodiscard]] int PrintDocumentationHint(EngineContext* ctx);

// What a body draws into. In the response frame's data form (no subplot
// being drawn, outputs asked for) subplot, list and used are null and the
// capacity 0. Addresses stay valid while the body runs: the body pushes on
// the value stack, which never moves the block.
struct PlotDrawing {
  RuntimeHeader* rt;
  InstanceRecord* instance;
  SubplotScale* subplot;
  double* list;                    // the open list, positions counted from 0
  int64_t capacity;                // doubles available
  int32_t* used;                   // drawing.used: where the next element begins
  const PlotStyle* defaultStyle;   // the runtime's default style
};

// A command's body: the arguments are the top nargin values; the body
// replaces them by its results (none for the drawing commands).
using PlotBody = int (*)(EngineContext* ctx, int32_t nargin, int32_t nargout, PlotDrawing* d,
                         int32_t selector);

// The plain frame: kBadContext unless a subplot is being drawn; calls
// the body; on success sets the instance's repaint bit unless markInstance
// is false.
[[nodiscard]] int RunPlotFrame(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               uintptr_t context, PlotBody body, int32_t selector,
                               bool markInstance = true);
// The response frame of the control-design commands: without a subplot
// being drawn the body still runs when nargout > 0 (it returns data);
// kBadContext
// only when nothing is drawn and nargout is 0. The instance is marked only
// when nargout is 0.
[[nodiscard]] int RunResponseFrame(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                   uintptr_t context, PlotBody body, int32_t selector);

// Shared rules of the bodies.

// Takes the named argument "id" from among the *nargin arguments (lowering
// the count by 2); -1 when absent. Other failures of the reader pass up.
[[nodiscard]] int TakeElementId(EngineContext* ctx, int32_t* nargin, double* id);
// Before a body's first element: an empty list gets the header of subplot 0
// and the automatic limits are reset. kErrPlotOverflow when the header does
// not fit.
[[nodiscard]] int BeginElementList(PlotDrawing* d);
// True when `doubles` more fit after the used count; otherwise the room the
// list would need is noted for the runtime's growth (NoteGrowthNeed). A
// command asks it for all its elements before it writes the first
// (engine/value/growth_retry.h).
bool ElementFits(const PlotDrawing* d, int64_t doubles);
// "No element" in the tables of the commands: code 0 is never stored.
inline constexpr ElementCode kNoElement = ElementCode{0};
// Writes the element header [code, id, index, n] at the used count.
void WriteElementHeader(PlotDrawing* d, ElementCode code, double id, double index, int64_t n);

// subplot(mnp), subplot('mnp'), subplot(m, n, p): outside handlers selects
// the subplot of the grid that later commands write into.
[[nodiscard]] int SubplotBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                 uintptr_t context);

}  // namespace qel
