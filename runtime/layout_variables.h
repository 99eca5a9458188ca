// Re-applying the figure layout kept in an instance's standard variables
// ("_pl", "_3d", "_ppl") after undo and redo, and the runtime-level undo
// and redo steps.
#pragma once

#include <cstdint>

namespace qel {

struct RuntimeHeader;
struct SubplotScale;

// Makes the instance's subplots match the layout variables of the current
// level. A "_pl" that does not describe a grid of 1..25 subplots with one
// entry per subplot, or a "_3d" row naming a subplot outside the grid,
// leaves that part of the layout as it is.
void ApplyLayoutVariables(RuntimeHeader* rt, int32_t instance);

// The scale and subplot flags that an option word of "_pl" stands for.
void ApplyLayoutOptionWord(SubplotScale* s, uint32_t word);
// One row of "_3d" (17 numbers, the subplot index first) into the camera.
void ApplyCameraRow(SubplotScale* s, const double* row);

// One step back (forward) in the instance's history: kResultRepaint after the
// level changed, the layout was re-applied, the instance redrawn and its
// watch handlers run; 0 when there was nothing to undo (redo),
// kErrNonexistentInstance without instance. May move the block: re-read
// pointers.
[[nodiscard]] int UndoInstanceStep(RuntimeHeader** handle, int32_t instance);
[[nodiscard]] int RedoInstanceStep(RuntimeHeader** handle, int32_t instance);
bool CanUndoInstance(RuntimeHeader* rt, int32_t instance);
bool CanRedoInstance(RuntimeHeader* rt, int32_t instance);

}  // namespace qel
