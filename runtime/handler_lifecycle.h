// The points of an instance's life at which its handlers run: init and
// terminate, drawing with its frame around the display list, watch
// handlers, key presses with the default figure keys, idle processing, and
// the drawing of instances whose file was plain QEL code.
#pragma once

#include <cstdint>

namespace qel {

struct RuntimeHeader;

// Idle periods, seconds.
inline constexpr double kDefaultIdlePeriod = 0.1;  // after a run without "_idlerate"
// A host's timer tick comes a little early or late, and the clock is read
// once the tick is dispatched: a run due within this much after a tick runs
// at that tick, so that a period of whole ticks keeps them (1/50 s at 20 ms
// ticks ran at 30 a second, 1/25 s at 19).
inline constexpr double kIdleTickSlack = 0.002;

// Drawing frame.
// With fresh, the instance's old list is freed and the pool's largest free
// block becomes the new list's room; without, the existing list is
// extended. Either way the drawing subplot becomes -1.
void BeginInstanceDrawing(RuntimeHeader* rt, int32_t instance, bool fresh);
void SetDrawingSubplot(RuntimeHeader* rt, int32_t subplot);
// After the memory grew while a list was open: the first `used` cells are
// kept and the list gets the room the grown pool offers.
void RenewDrawingRoom(RuntimeHeader* rt, int32_t used);
// Commits what was written as the instance's list; no list stays open.
void EndInstanceDrawing(RuntimeHeader* rt);

// Life cycle. Results: 0, a handler's code, kErrNonexistentInstance without
// record, or the internal results kResultNothingDone to kResultEventDropped.
// Each may move the block: re-read pointers.
[[nodiscard]] int RunInitHandlers(RuntimeHeader** handle, int32_t instance);
[[nodiscard]] int RunTerminateHandlers(RuntimeHeader** handle, int32_t instance);
// An instance whose init handlers failed is not initialised again by a
// redraw (it stays empty, result 0) until AllowInitRetry: the user acted,
// and the instance asks for one more redraw (flag bit 2).
[[nodiscard]] int RedrawInstance(RuntimeHeader** handle, int32_t instance);
void AllowInitRetry(RuntimeHeader* rt, int32_t instance);
// What RedrawInstance does before it draws, for a window that has not
// been laid out yet: the init handlers of an instance not yet initialised
// run, and the drawing is left to the redraw the window's first layout
// asks for (RedrawInstanceForLayout), so that a figure is drawn once, at
// the window's size, rather than first at the figure area an instance
// starts with and again at the first paint (the run-draw flag, bit 2,
// says it is due). Plain code, an instance without figures and one whose
// drawing the user stopped are handled as RedrawInstance handles them.
[[nodiscard]] int InitInstanceForPainting(RuntimeHeader** handle, int32_t instance);
// A redraw that the window's layout asks for (its size changed): as
// RedrawInstance, except that an instance whose last drawing failed keeps
// the list that drawing left (0): its handlers would fail again on the
// same values and report the same error at every resize. Whatever the user
// does next draws again.
[[nodiscard]] int RedrawInstanceForLayout(RuntimeHeader** handle, int32_t instance);
// The drawing loop alone: no init, no layout variables, no flag changes.
[[nodiscard]] int DrawInstanceHandlers(RuntimeHeader** handle, int32_t instance);
// The first failing watch handler's code, else kErrUndefElement.
[[nodiscard]] int RunWatchHandlers(RuntimeHeader** handle, int32_t instance);
[[nodiscard]] int DrawPlainCodeInstance(RuntimeHeader** handle, int32_t instance);

// Keys: kResultRepaint after a handled key (repaint), kErrUndefElement for a
// key nobody takes.
[[nodiscard]] int OnFigureKeyDown(RuntimeHeader** handle, int32_t instance, uint16_t key);
[[nodiscard]] int HandleDefaultFigureKey(RuntimeHeader** handle, int32_t instance, uint16_t key);

// Idle: the host's timer calls RunIdleIfNotBusy.
[[nodiscard]] int RunIdleHandler(RuntimeHeader** handle, int32_t instance, bool redraw);
[[nodiscard]] int RunIdleIfNotBusy(RuntimeHeader** handle, int32_t instance);
// Whether RunIdleIfNotBusy has anything to run, now or later: the instance
// has idle handlers and its idle processing is on (paused during a gesture
// included). A host runs its idle timer only while this holds.
bool IsIdleProcessingWanted(RuntimeHeader* rt, int32_t instance);
// -1 for an unknown instance.
double GetNextIdleTime(RuntimeHeader* rt, int32_t instance);

}  // namespace qel
