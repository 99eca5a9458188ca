// The record of one application instance (figure window) and of each of its
// subplots. Both are written byte for byte into the runtime image, so their
// layouts are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/plot_style.h"
#include "render/subplot_scale.h"

namespace qel {

inline constexpr int32_t kMaxSubplots = 25;  // an instance stores 25 subplot records
inline constexpr int32_t kNoLanguage = -2;

// Bits of uiFlags, the word of an instance's "userinterface" declaration;
// each set bit takes one thing away from the user.
inline constexpr uint32_t kUiNoPlotChoiceMenu = 1;  // the plot choice in the figure's context menu
inline constexpr uint32_t kUiNoLayoutMenu = 2;      // the Layout menu and the plot choice list
inline constexpr uint32_t kUiNoSubplotDrag = 4;     // moving and resizing subplots with the pointer
inline constexpr uint32_t kUiNoSelectAll = 8;       // "Select All"
inline constexpr uint32_t kUiNoFigOptions = 16;     // the figure's context menu
inline constexpr uint32_t kUiNoAppMenus = 32;       // the File, Edit, Figure, View and Help menus
inline constexpr uint32_t kUiNoToolbar = 64;
inline constexpr uint32_t kUiNoResize = 128;        // resizing the window
// What the option "noplotchoice" sets (and "plotchoice" clears).
inline constexpr uint32_t kUiNoPlotChoice = kUiNoPlotChoiceMenu | kUiNoLayoutMenu | kUiNoSubplotDrag;

// Plot ids with a meaning of their own.
inline constexpr int32_t kPlotNone = -3;
inline constexpr int32_t kPlotUnmatched = -2;

// flagWord bits.
inline constexpr uint32_t kInstanceRepaint = 1;
inline constexpr uint32_t kInstanceRunDraw = 2;
inline constexpr uint32_t kInstanceMenuStale = 4;
inline constexpr uint32_t kInstanceInitPending = 8;

struct SubplotRecord {
  SubplotScale scale;
  int32_t plotId;        // word position of the "figure" record, or kPlotNone / kPlotUnmatched
  int32_t drawHandler;   // word position of the draw handler's descriptor; negative none
  int32_t mouseHandlers[10];  // kinds 30 to 39 in order
};
static_assert(sizeof(SubplotRecord) == 896);
static_assert(offsetof(SubplotRecord, plotId) == 848);
static_assert(offsetof(SubplotRecord, drawHandler) == 852);
static_assert(offsetof(SubplotRecord, mouseHandlers) == 856);

// The springs of a subplot slot in the free layout.
struct SubplotPosition {
  double leftSpring, widthSpring, rightSpring;
  double topSpring, heightSpring, bottomSpring;
};
static_assert(sizeof(SubplotPosition) == 48);

struct MenuStateCache {
  uint32_t stamp;
  uint8_t menuStates[64];
  uint8_t importStates[64];
  uint8_t exportStates[64];
};
static_assert(sizeof(MenuStateCache) == 196);

// The idle processing of an instance (InstanceRecord::idleState, a word of
// the runtime image).
enum IdleState : int32_t {
  kIdleOff = 0,     // no idle handler, it failed, or the user turned it off
  kIdlePaused = 1,  // on, but held: the init handlers run, a popup menu or text field is used
  kIdleOn = 2,      // the idle handlers run
};

struct InstanceRecord {
  int32_t id;
  uint8_t declaredApp;
  uint8_t initialised;
  uint8_t keepWindowSize;
  uint8_t dataFromFile;  // the data record holds a data file's text: it runs sandboxed
  uint32_t compilingDescriptor;  // header-relative word position + 1 of a descriptor; 0 none
  uint8_t readPrevious;
  uint8_t windowCreated;
  uint8_t sandbox;
  uint8_t initFailed;  // the init handlers failed: redraws leave them until the user acts
  int32_t idleState;   // an IdleState
  uint8_t idleEnabled;
  // The user stopped a draw handler: repaints, resizes and idle steps leave
  // the draw handlers (the figure keeps what they drew) until a variable
  // changes.
  uint8_t drawStopped;
  uint8_t drawFailed;  // the last drawing failed: redraws for the layout keep its list
  uint8_t spare23;
  int32_t idleMode;    // 0 default period, 1 rate, 2 amount
  uint8_t spare28[4];
  double nextIdleTime;
  double lastIdleTime;
  uint32_t uiFlags;
  PlotStyle styles[7];
  int32_t subplotCapacity;
  int32_t gridRows;
  int32_t gridCols;
  uint32_t selectionMask;
  int32_t freeLayout;
  uint8_t spare268[4];
  double extent[4];    // x0, x1, y0, y1 of the figure area
  double windowWidth;
  double windowHeight;
  uint8_t messageShown;
  // Of the text-field edit in progress: a key changed the value text; a key
  // was refused (the text is not what the user typed).
  uint8_t editChanged;
  uint8_t editRefused;
  uint8_t spare323;
  int32_t hoverSubplot;
  int32_t editSubplot;
  int32_t editElement;
  int32_t editCaret;
  int32_t editSelectionEnd;
  SubplotRecord subplots[kMaxSubplots];
  SubplotPosition positions[kMaxSubplots];
  uint32_t flagWord;
  MenuStateCache menuState;
  int32_t language;    // word position of the current "beginlanguage" from the header; -2 none
  uint32_t view;       // the host's cookie for its view; 0 none
  uint8_t firstRun;
  uint8_t pointerRedraw;
  uint8_t spare24154[6];
};
static_assert(sizeof(InstanceRecord) == 24160);
static_assert(offsetof(InstanceRecord, id) == 0);
static_assert(offsetof(InstanceRecord, declaredApp) == 4);
static_assert(offsetof(InstanceRecord, initialised) == 5);
static_assert(offsetof(InstanceRecord, keepWindowSize) == 6);
static_assert(offsetof(InstanceRecord, compilingDescriptor) == 8);
static_assert(offsetof(InstanceRecord, readPrevious) == 12);
static_assert(offsetof(InstanceRecord, windowCreated) == 13);
static_assert(offsetof(InstanceRecord, sandbox) == 14);
static_assert(offsetof(InstanceRecord, initFailed) == 15);
static_assert(offsetof(InstanceRecord, idleState) == 16);
static_assert(offsetof(InstanceRecord, idleEnabled) == 20);
static_assert(offsetof(InstanceRecord, drawStopped) == 21);
static_assert(offsetof(InstanceRecord, drawFailed) == 22);
static_assert(offsetof(InstanceRecord, idleMode) == 24);
static_assert(offsetof(InstanceRecord, nextIdleTime) == 32);
static_assert(offsetof(InstanceRecord, lastIdleTime) == 40);
static_assert(offsetof(InstanceRecord, uiFlags) == 48);
static_assert(offsetof(InstanceRecord, styles) == 52);
static_assert(offsetof(InstanceRecord, subplotCapacity) == 248);
static_assert(offsetof(InstanceRecord, gridRows) == 252);
static_assert(offsetof(InstanceRecord, gridCols) == 256);
static_assert(offsetof(InstanceRecord, selectionMask) == 260);
static_assert(offsetof(InstanceRecord, freeLayout) == 264);
static_assert(offsetof(InstanceRecord, extent) == 272);
static_assert(offsetof(InstanceRecord, windowWidth) == 304);
static_assert(offsetof(InstanceRecord, windowHeight) == 312);
static_assert(offsetof(InstanceRecord, messageShown) == 320);
static_assert(offsetof(InstanceRecord, hoverSubplot) == 324);
static_assert(offsetof(InstanceRecord, editChanged) == 321);
static_assert(offsetof(InstanceRecord, editRefused) == 322);
static_assert(offsetof(InstanceRecord, editSubplot) == 328);
static_assert(offsetof(InstanceRecord, editElement) == 332);
static_assert(offsetof(InstanceRecord, editCaret) == 336);
static_assert(offsetof(InstanceRecord, editSelectionEnd) == 340);
static_assert(offsetof(InstanceRecord, subplots) == 344);
static_assert(offsetof(InstanceRecord, positions) == 22744);
static_assert(offsetof(InstanceRecord, flagWord) == 23944);
static_assert(offsetof(InstanceRecord, menuState) == 23948);
static_assert(offsetof(InstanceRecord, language) == 24144);
static_assert(offsetof(InstanceRecord, view) == 24148);
static_assert(offsetof(InstanceRecord, firstRun) == 24152);
static_assert(offsetof(InstanceRecord, pointerRedraw) == 24153);

}  // namespace qel
