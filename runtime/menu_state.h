// Menu items at run time: running an item's handler, the enabled and checked
// state of menu, import and export entries computed by the generated
// function "_menuFlags" and cached per instance, and the shell's questions
// about which of its own menus and figure choices the application allows.
#pragma once

#include <cstdint>

namespace qel {

struct RuntimeHeader;

// Bits of an entry's state.
inline constexpr uint8_t kEntryEnabled = 1;
inline constexpr uint8_t kEntryChecked = 2;
// Entries per group in the cache.
inline constexpr int32_t kMenuStateEntries = 64;  // MenuStateCache holds 64 bytes per group

// Groups of IsFigureOptionAllowed.
enum class FigureOptionGroup : int32_t {
  kFileMenu = 1,
  kEditMenu = 2,
  kFigureMenu = 3,
  kLayoutMenu = 4,
  kViewMenu = 5,
  kHelpMenu = 6,
  kPlotChoice = 7,     // the plot choice in the figure's context menu
  kContextMenu = 8,    // the figure's context menu
  kAnyContextMenu = 9, // a context menu on the figure at all
  kSelectAll = 10,
  kToolbar = 11,
  kResizing = 12,
};

// Runs the handler of the menu record at the relative position under a new
// undo level (reason 6): kResultRepaint after it ended normally (then pending
// init, redraw and watch handlers), 0 after "cancel" (kCancel), else its
// error;
// the level is dropped on failure. May move the block.
[[nodiscard]] int RunMenuHandler(RuntimeHeader** handle, int32_t instance, int32_t position);

// The state byte of the entry at the relative position: from the cache
// while it is valid for the stamp, else after one call of "_menuFlags" with
// the clipboard text. 0 without header; 1 (enabled) for positions that are
// no entry, entries beyond the cache and when "_menuFlags" fails. While a
// handler runs or a run is suspended the cache answers as it stands (1 when
// it was never filled for the stamp), since "_menuFlags" cannot run then.
uint8_t GetMenuItemState(RuntimeHeader* rt, int32_t instance, int32_t position, uint32_t stamp,
                         const char* clipboard, int32_t clipboardLength);
// Calls "_menuFlags" with the instance's variables, "_xdatatype" from the
// text and "_param"; its results _E, _I, _M stay on the stack (_M on top).
// kUndefFun without code handle or function; kCancel while a handler runs
// or a run is suspended (no frames are unwound then); the function's error.
[[nodiscard]] int CallMenuFlags(RuntimeHeader* rt, int32_t instance, const char* xdata,
                                int32_t length);
// Whether a handler runs or QEL code is suspended in the engine.
bool IsEngineBusy(RuntimeHeader* rt);

// Unless the text begins with "%ZV xdata" and a quote, the runtime's
// exchange type becomes "text".
void SetDefaultXdataType(RuntimeHeader* rt, const char* text, int32_t length);
// Whether the application allows the shell's menu or feature of the group
// (1-12); false without instance.
bool IsFigureOptionAllowed(RuntimeHeader* rt, int32_t instance, int32_t group);
// Enabled and checked bits of the figure-choice entry for plotId (a figure
// record's position, or -2 and -3 for the shell's own entries); 0 without
// instance.
uint8_t GetLayoutMenuState(RuntimeHeader* rt, int32_t instance, int32_t plotId);

}  // namespace qel
