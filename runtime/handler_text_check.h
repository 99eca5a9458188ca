// Warnings about what an application's handlers name that the loader
// accepts but that never works: a name in a handler's text that is neither
// a variable nor a function, and a mouse handler of an element that the
// draw handler of its figure never draws. Part of the consistency check;
// nothing is changed.
#pragma once

#include <cstdint>

namespace qel {

struct EngineContext;
struct RuntimeHeader;

// A handler's text (the compiled call text of any handler) that reads a
// name no variable, application function or built-in answers to: the
// handler fails when it runs ("Undefined function or variable"). One line
// per name and handler, with the handler's kind and line. `h` is the
// instance's header record; `warned` as in CheckHandlerFunction.
void CheckHandlerTextNames(RuntimeHeader* rt, int32_t instance, EngineContext* ctx, int32_t h,
                           bool* warned);

// A mouse handler with an element id belongs to the figure whose line comes
// last before it. When that figure's draw handler never draws an element
// of the id, the handler never runs: one line names the handler, its line,
// the figure, the element (and its define) and, when another figure's draw
// handler draws it, that figure. The draw code is read as compiled: the
// handler's text and the application functions it calls, followed through
// their calls; an id is drawn when its value stands there as a constant
// where an element id goes: after id=, as a command's last argument, or as
// an argument of an application function (which may pass it on). A number
// in a matrix literal or in another argument's place is data.
// A figure whose element ids are computed, or whose drawing goes through
// eval or a function value, is not judged; nor is a dragin handler (its
// element comes from another figure) or a handler of an element the figure
// takes by a dragin handler.
void CheckFigureHandlerElements(RuntimeHeader* rt, int32_t instance, EngineContext* ctx,
                                int32_t h, bool* warned);

}  // namespace qel
