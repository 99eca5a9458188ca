// The event context and the handler special variables: the values of the
// current pointer, key or exchange event as handler inputs, with the
// validity bits each one needs.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "runtime/name_table.h"
#include "runtime/runtime_memory.h"

namespace qel {

// Bits of the event context's validMask: the renderer's hit bits under the
// names the handler variables use.
enum EventValid : uint32_t {
  kEventX = kHitX,
  kEventX0 = kHitX0,
  kEventX1 = kHitX1,
  kEventY = kHitY,
  kEventY0 = kHitY0,
  kEventY1 = kHitY1,
  kEventZ0 = kHitZ0,
  kEventZ1 = kHitZ1,
  kEventQ = kHitQ,
  kEventQ2 = kHitQ2,
  kEventModifier = kHitModifier,
  kEventElementId = kHitId,
  kEventElementIndex = kHitNb,
  kEventPointIndex = kHitIx,
  kEventDirectDelta = kHitDelta,  // hit.dx, hit.dy hold _dx and _dy (wheel)
  kEventControlChanged = kHitListChanged,
  kEventOnLegend = kHitLegend,
};

// The special variables that GetEventVariable reads from the event context
// (the ids of the name table's list).
constexpr bool IsEventContextVariable(int32_t id) {
  return (id >= kVarZ && id <= kVarM) || (id >= kVarId && id <= kVarParam);
}

// Keys of keydown handlers beyond characters.
inline constexpr uint16_t kKeyUp = 0xF700;
inline constexpr uint16_t kKeyDown = 0xF701;
inline constexpr uint16_t kKeyLeft = 0xF702;
inline constexpr uint16_t kKeyRight = 0xF703;

// Subplot 0, axis selector 0, nothing valid.
void ClearEventContext(EventContext* e);

// Pushes special variable `selector` (2-26, 28-31); any other selector, or
// one whose validity bits are not all set, pushes the empty real matrix.
// previous: _param reads the value store one level back. 0,
// kStackOverflow or kDataOverflow.
[[nodiscard]] int GetEventVariable(RuntimeHeader* rt, int32_t instance, int32_t selector,
                                   bool previous);

// The name of a figure handler kind ("mousedown" for 30 ...), the empty
// text for mousedragcont (32) and every kind that is not a figure handler.
const char* EventKindName(int32_t handlerKind);

// `_width` (variable kVarWidth) or `_height` (kVarHeight): the extent of
// the instance's figure area times the current output's unit factor
// (sizeScaleX, sizeScaleY; 1 in the shell and the null output), so that a
// 400 x 300 figure reads 400 x 300; 0 without the instance. The handler
// inputs and the built-ins both read it here.
double FigureAreaSize(RuntimeHeader* rt, int32_t instance, int32_t variable);
}  // namespace qel
