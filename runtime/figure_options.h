// The options of the selected subplots that the figure window switches:
// scale options, locked limits, figure options (frame, margin, label,
// legend, grids) and 3-D options, each with its combined, offered and mixed
// state over the option targets; and the instance's idle processing.
#pragma once

#include <cstdint>

namespace qel {

struct RuntimeHeader;

// The option targets as a bit mask: subplot 0 in a 1 x 1 grid, else the
// selected subplots; 0 without instance.
uint32_t GetOptionTargets(RuntimeHeader* rt, int32_t instance);

// Queries write their outputs (each may be null); without targets they
// write zeros, without instance nothing. common: the bits every target has; mixed: the
// bits on which targets disagree; allowed / offered: the OR over targets.
void GetScaleOptionState(RuntimeHeader* rt, int32_t instance, uint32_t* common,
                         uint32_t* allowed, uint32_t* mixed);
// Scale flags under mask and each target's scale-choice word; a log and a
// dB scale of one axis exclude each other (the one not yet set wins).
void SetScaleOptions(RuntimeHeader* rt, int32_t instance, uint32_t mask, uint32_t value);
// Flips one scale flag (0x1 log x, 0x2 log y, 0x10 dB y) of the combined
// state and sets the result on every target under the mask 0x13.
void ToggleScaleOption(RuntimeHeader* rt, int32_t instance, uint32_t bit);
uint8_t GetScaleLockState(RuntimeHeader* rt, int32_t instance, uint8_t* mixed);
bool HasLockableSubplot(RuntimeHeader* rt, int32_t instance);
void ToggleScaleLock(RuntimeHeader* rt, int32_t instance);

void GetFigureOptionState(RuntimeHeader* rt, int32_t instance, uint32_t* common,
                          uint32_t* offered, uint32_t* mixed);
// flags = (flags & ~mask) | (value & mask) on every target, then the layout
// variables; asks for a repaint, not for the draw handlers.
void SetFigureOptions(RuntimeHeader* rt, int32_t instance, uint32_t mask, uint32_t value);
// Sets the grid kind (0x1000, 0x2000 or 0x4000) of the targets, or
// `fallback` when every target shows that kind already; an undo step only
// when a target draws a control-design grid, which shows the kind.
void SwitchGridKind(RuntimeHeader* rt, int32_t instance, uint32_t kind, uint32_t fallback);

// One 3-D option over the targets: on when some target has it (OR form),
// mixed when the targets differ.
struct CombinedOption {
  bool on = false;
  bool mixed = false;
};
struct ThreeDOptionState {
  CombinedOption autoTarget{};
  CombinedOption autoViewPoint{};
  CombinedOption autoUpVector{};
  CombinedOption perspective{};
};

// The four 3-D options of the targets; the result is true when some target
// is 3-D.
bool Get3DOptionState(RuntimeHeader* rt, int32_t instance, ThreeDOptionState* state);
void SetAutoCameraTarget(RuntimeHeader* rt, int32_t instance, bool on);
void SetAutoCameraPosition(RuntimeHeader* rt, int32_t instance, bool on);
void SetAutoCameraUp(RuntimeHeader* rt, int32_t instance, bool on);
void SetPerspectiveProjection(RuntimeHeader* rt, int32_t instance, bool on);

bool HasIdleHandler(RuntimeHeader* rt, int32_t instance);
bool IsIdleProcessingOn(RuntimeHeader* rt, int32_t instance);
// Off: idle state 0. On: 2 (default period) when it was 0; a starting (1)
// or running (2) state stays.
void SetIdleProcessing(RuntimeHeader* rt, int32_t instance, bool on);

}  // namespace qel
