// The figure window's commands by name and code (run, enabled, checked),
// and the small runtime accessors that sit beside them: the pointer action
// mode, the interactive highlight, whether an instance has an application
// or figures, and the text form of the runtime's two extra plot styles.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "render/plot_style.h"

namespace qel {

struct RuntimeHeader;

// A figure-window command: its name (compared ignoring ASCII case) and code.
struct FigureCommand {
  const char* name;
  int32_t code;
};

// The commands' codes; the shell's menus and zvguicmd name them.
enum FigureCommandCode : int32_t {
  kCommandReset = 1,             // rerun the init handlers at the next redraw
  kCommandManipulate = 2,        // pointer action modes kActionManipulate to kActionSelect
  kCommandZoom = 3,
  kCommandZoomX = 4,
  kCommandDrag = 5,
  kCommandSelect = 6,
  kCommandScaleLock = 7,         // user-fixed limits
  kCommandLogX = 8,              // scale flags
  kCommandLogY = 9,
  kCommandDbY = 10,
  kCommandPerspective = 11,      // 3-D options
  kCommandAutoTarget = 12,
  kCommandAutoViewPoint = 13,
  kCommandAutoUpVector = 14,
  kCommandFrame = 15,            // figure options
  kCommandMargin = 16,
  kCommandLabel = 17,
  kCommandLegend = 18,
  kCommandNoGrid = 19,           // the grid kind
  kCommandBasicGrid = 20,
  kCommandFullGrid = 21,
  kCommandGridX = 22,            // grid lines along one axis
  kCommandGridY = 23,
  kCommandGridZ = 24,
  kCommandIdleProcessing = 25,
  kCommandSandbox = 26,
  kCommandLayoutFree = 53,       // free layout, proportional springs
  kCommandLayoutFixed = 54,      // free layout, fixed springs
};
// "layout/RxC" has the code 5 x R + C + 27 (28 to 51 between the codes
// above).
constexpr int32_t LayoutCommandCode(int32_t rows, int32_t cols) { return 5 * rows + cols + 27; }

// 0 when the name is unknown.
int32_t GetFigureCommandCode(const char* name, int32_t length);
// Runs the command on the instance when it is enabled (0, changing nothing,
// when it is not): flag 4 set, then the command. kErrNotSupported for an
// enabled code that names no command; kErrNonexistentInstance when the
// instance does not exist.
[[nodiscard]] int RunFigureCommand(RuntimeHeader* rt, int32_t instance, int32_t code);
// Codes that name no command are enabled and never checked; both are false
// for a missing instance.
bool IsFigureCommandEnabled(RuntimeHeader* rt, int32_t instance, int32_t code);
// mixed (may be null): the selected subplots disagree.
bool IsFigureCommandChecked(RuntimeHeader* rt, int32_t instance, int32_t code, bool* mixed);

// The runtime's two extra plot styles, letters 'g' and 'x'; other letters
// do nothing.
void SetRuntimeStyle(RuntimeHeader* rt, char letter, const PlotStyle* style);
void GetRuntimeStyle(RuntimeHeader* rt, char letter, PlotStyle* out);
// The style as text ("_r", "oH(cccccc)"), NUL-ended, from the start of
// `text`, which holds at least 12 bytes.
void FormatRuntimeStyle(RuntimeHeader* rt, char letter, char* text);
// One colour letter (k b g c r m y w) for pure colours, else h(rrggbb),
// appended at *length; upper-case letters with upper. At most 9 bytes.
void AppendColourLetter(char* buffer, int32_t* length, uint8_t r, uint8_t g, uint8_t b,
                        bool upper);

// zvguicmd([id,] name [, query]): runs a command, or asks whether it is
// enabled ('e') or checked ('c').
[[nodiscard]] int ZvguicmdBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                  uintptr_t context);

// Pointer action modes stored in the runtime header: the user's modes.
inline constexpr int32_t kActionManipulate = 1;
inline constexpr int32_t kActionZoom = 2;
inline constexpr int32_t kActionZoomX = 3;
inline constexpr int32_t kActionDrag = 4;
inline constexpr int32_t kActionSelect = 5;
// Effective actions beyond them (pointer_dispatch.h): two only show status
// texts, the others move a 3-D camera.
inline constexpr int32_t kActionZoomText = 6;
inline constexpr int32_t kActionCloserText = 7;
inline constexpr int32_t kActionOrbit = 8;
inline constexpr int32_t kActionPanTilt = 9;
inline constexpr int32_t kActionRoll = 10;
inline constexpr int32_t kActionDollyLateral = 11;
inline constexpr int32_t kActionDollyForward = 12;

// The status-text actions (the zoom commands' neighbours in older menus)
// store zoom, the camera actions store drag; every other value is stored
// as it is.
void SetMouseActionMode(RuntimeHeader* rt, int32_t code);
int32_t GetMouseActionMode(const RuntimeHeader* rt);
void SetInteractiveHighlight(RuntimeHeader* rt, bool on);
// The instance has a header record in the application record stream.
bool IsApplicationLoaded(RuntimeHeader* rt, int32_t instance);
// The instance declares a figure or runs plain code.
bool InstanceUsesFigures(RuntimeHeader* rt, int32_t instance);

}  // namespace qel
