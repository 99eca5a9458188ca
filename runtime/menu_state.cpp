// Menu handlers, the menu state cache and the shell's option questions.
#include "runtime/menu_state.h"

#include <cstring>

#include "engine/compiler/function_table.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/calls.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_model.h"
#include "engine/value/value_stack.h"
#include "runtime/app_records.h"
#include "runtime/console_input.h"
#include "runtime/event_variables.h"
#include "runtime/exchanged_text.h"
#include "runtime/gui_declarations.h"
#include "runtime/handler_call.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/library_call_context.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/subplot_layout.h"
#include "runtime/subplot_selection.h"
#include "runtime/value_store.h"

namespace qel {
namespace {

// The flags of the top value as one byte per element: false when it does
// not convert to logical. The value stays.
bool TopFlags(EngineContext* ctx, const uint8_t** flags, int32_t* count) {
  if (ConvertArgToLogical(ctx, 0) != 0) return false;
  int32_t ndims = 0, dims[kMaxDims] = {}, n = 0, size = 0;
  bool isUnsigned = false;
  void* data = nullptr;
  if (GetIntBlock(ctx, 0, &ndims, dims, &n, &size, &isUnsigned, &data) != 0) {
    // An empty value converts to an empty array without a block.
    int32_t elements = 0;
    if (GetArgDims(ctx, 0, &ndims, dims, &elements) != 0 || elements != 0) return false;
    *flags = nullptr;
    *count = 0;
    return true;
  }
  if (size != 1) return false;
  *flags = static_cast<const uint8_t*>(data);
  *count = n;
  return true;
}

// Fills the cache from the three results of "_menuFlags" on the stack (_M
// on top). False when a result does not convert: the cache stays invalid.
bool FillCache(RuntimeHeader* rt, int32_t instance, uint32_t stamp) {
  EngineContext* ctx = RuntimeEngine(rt);
  const bool noSubplot = GetCurrentSubplot(rt, instance) < 0;
  MenuStateCache& cache = FindInstance(rt, instance)->menuState;
  // An entry that the function gives no flags for stays enabled.
  std::memset(cache.menuStates, kEntryEnabled, sizeof cache.menuStates);
  std::memset(cache.importStates, kEntryEnabled, sizeof cache.importStates);
  std::memset(cache.exportStates, kEntryEnabled, sizeof cache.exportStates);
  const uint8_t* flags = nullptr;
  int32_t count = 0;

  // _M: rows of (enabled, checked), one per menu item in file order.
  if (!TopFlags(ctx, &flags, &count)) return false;
  int32_t n = count / 2;
  ForEachRecordOfKind(rt, instance, Kind(AppRecordKind::kMenu), [&](int32_t k, int32_t at) {
    if (k >= n || k >= kMenuStateEntries) return false;
    uint8_t state = static_cast<uint8_t>((flags[2 * k] != 0 ? kEntryEnabled : 0) |
                                         (flags[2 * k + 1] != 0 ? kEntryChecked : 0));
    if (noSubplot && HandlerUsesParam(rt, instance, 'm', at)) state = 0;
    cache.menuStates[k] = state;
    return true;
  });
  DropValues(ctx, 0, 1);

  // _I: one flag per import record; an untitled import after the first
  // adds its flag to the entry before it.
  if (!TopFlags(ctx, &flags, &count)) return false;
  int32_t entry = -1;
  ForEachRecordOfKind(rt, instance, Kind(AppRecordKind::kImport), [&](int32_t k, int32_t at) {
    if (k >= count) return false;
    uint8_t flag = flags[k] != 0 ? kEntryEnabled : 0;
    if (noSubplot && HandlerUsesParam(rt, instance, 'i', at)) flag = 0;
    if (k == 0 || entry < 0 || !IsUntitledImport(rt, instance, at)) {
      if (++entry >= kMenuStateEntries) return false;
      cache.importStates[entry] = flag;
    } else {
      cache.importStates[entry] |= flag;
    }
    return true;
  });
  DropValues(ctx, 0, 1);

  // _E: one flag per export record.
  if (!TopFlags(ctx, &flags, &count)) return false;
  ForEachRecordOfKind(rt, instance, Kind(AppRecordKind::kExport), [&](int32_t k, int32_t at) {
    if (k >= count || k >= kMenuStateEntries) return false;
    uint8_t flag = flags[k] != 0 ? kEntryEnabled : 0;
    if (noSubplot && HandlerUsesParam(rt, instance, 'e', at)) flag = 0;
    cache.exportStates[k] = flag;
    return true;
  });
  DropValues(ctx, 0, 1);

  InstanceRecord* r = FindInstance(rt, instance);
  r->flagWord &= ~kInstanceMenuStale;
  r->menuState.stamp = stamp;
  return true;
}

// The cached byte of the entry at the relative position; entries beyond the
// cache and positions that are no entry are enabled.
uint8_t LookupState(RuntimeHeader* rt, int32_t instance, int32_t position) {
  const MenuStateCache& cache = FindInstance(rt, instance)->menuState;
  uint8_t state = kEntryEnabled;
  bool found = false;
  ForEachRecordOfKind(rt, instance, Kind(AppRecordKind::kMenu), [&](int32_t k, int32_t at) {
    if (at != position) return true;
    found = true;
    if (k < kMenuStateEntries) state = cache.menuStates[k];
    return false;
  });
  if (found) return state;
  int32_t entry = -1;
  ForEachRecordOfKind(rt, instance, Kind(AppRecordKind::kImport), [&](int32_t k, int32_t at) {
    if (k == 0 || entry < 0 || !IsUntitledImport(rt, instance, at)) ++entry;
    if (at != position) return true;
    found = true;
    if (entry < kMenuStateEntries) state = cache.importStates[entry];
    return false;
  });
  if (found) return state;
  ForEachRecordOfKind(rt, instance, Kind(AppRecordKind::kExport), [&](int32_t k, int32_t at) {
    if (at != position) return true;
    if (k < kMenuStateEntries) state = cache.exportStates[k];
    return false;
  });
  return state;
}

}  // namespace

bool IsEngineBusy(RuntimeHeader* rt) {
  if (rt->handlerRunning != 0 || rt->consoleLine.state == kConsoleReadWaiting) return true;
  // A run stopped in the debugger keeps its frames for the next command.
  EngineContext* ctx = RuntimeEngine(rt);
  // Frames lie below the descriptor stack's top; a current frame at or
  // above it is one that was left already.
  for (int32_t f = ctx->currentFrame; f >= 0 && f < ctx->descTop && !IsBaseFrame(ctx, f);
       f = PreviousFrame(ctx, f)) {
    if (FrameAt(ctx, f)[kFrameStopSegment] != 0) return true;
  }
  return false;
}

int RunMenuHandler(RuntimeHeader** handle, int32_t instance, int32_t position) {
  RuntimeHeader* rt = *handle;
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  AllowInitRetry(rt, instance);
  const int64_t d = EntryDescriptor(rt, instance, position);
  AppRecord record;
  if (d < 0 || !ReadInstanceRecord(rt, instance, position, &record) ||
      record.kind != Kind(AppRecordKind::kMenu)) {
    return kErrUndefElement;
  }
  if (int rc = PushUndoLevel(RuntimeStore(rt), instance, kUndoReasonMenu); rc != 0) return rc;
  HandlerCall call;
  call.instance = instance;
  call.descriptor = static_cast<int32_t>(d - h);
  call.subplot = GetCurrentSubplot(rt, instance);
  call.kind = Kind(AppRecordKind::kMenu);
  call.name = "menu";
  int rc = CallHandler(handle, call);
  rt = *handle;
  if (rc != 0) {
    (void)DropUndoLevel(RuntimeStore(rt), instance);
    return rc == kCancel ? 0 : rc;
  }
  if (InstanceRecord* r = FindInstance(rt, instance);
      r != nullptr && (r->flagWord & kInstanceInitPending) != 0) {
    (void)RunInitHandlers(handle, instance);
  }
  // A menu entry that changed no variable leaves no undo step.
  (void)DropUnchangedLevel(RuntimeStore(*handle), instance);
  (void)RedrawInstance(handle, instance);
  (void)RunWatchHandlers(handle, instance);
  return kResultRepaint;
}

namespace {

constexpr char kMenuFlags[] = "_menuFlags";

// Entries without _enable or _checkmark compile no "_menuFlags": every
// state is then the default, and calling it would only report it undefined.
bool HasMenuFlags(RuntimeHeader* rt, int32_t instance) {
  const int32_t library = static_cast<int32_t>(GetInstanceCodeHandle(rt, instance));
  if (library <= 0) return false;
  const EngineContext* ctx = RuntimeEngine(rt);
  const int32_t symbol = FindSymbol(ctx, kMenuFlags, static_cast<int32_t>(sizeof kMenuFlags - 1));
  return symbol != 0 && FindUserFunctionInLibrary(ctx, symbol, 0, library) >= 0;
}

}  // namespace

int CallMenuFlags(RuntimeHeader* rt, int32_t instance, const char* xdata, int32_t length) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  if (!HasMenuFlags(rt, instance)) return kUndefFun;
  const int32_t library = static_cast<int32_t>(GetInstanceCodeHandle(rt, instance));
  // Frames of a running handler or of a suspended run are not ours.
  if (IsEngineBusy(rt)) return kCancel;
  EngineContext* ctx = RuntimeEngine(rt);
  UnwindFrames(ctx, 0);
  const int32_t savedTop = DescriptorStackTop(ctx);
  const LibraryCallContext saved = rt->libraryCallContext;
  rt->libraryCallContext.instance = instance;
  ValueStore* store = RuntimeStore(rt);
  NameTable* names = RuntimeNames(rt);
  int32_t count = 0;
  int rc = 0;
  const int32_t slots = GetSlotCount(store, instance);
  for (int32_t s = 0; s < slots && rc == 0; ++s) {
    int32_t id = 0;
    const char* name = nullptr;
    if (NthSlotVariable(store, instance, s, false, &id) != 0 || id < kFirstApplicationNameId ||
        GetNameById(names, id, &name) != 0) {
      continue;
    }
    rc = PushStoredVariable(rt, instance, 0, id);
    if (rc == kErrUndefElement) rc = PushEmptyMatrix(ctx);
    ++count;
  }
  if (rc == 0) {
    rc = length > 0 && xdata != nullptr ? PushXData(rt, kVarXDataType, xdata, length)
                                        : PushUtf8Text(ctx, 0, "");
  }
  if (rc == 0) {
    const int32_t subplot = GetCurrentSubplot(rt, instance);
    rc = subplot >= 0 ? PushSubplotParam(rt, instance, subplot, false) : PushEmptyMatrix(ctx);
  }
  if (rc == 0) {
    rc = CallFunctionByName(ctx, kMenuFlags, library, count + 2, 3, r->sandbox, 0);
  }
  if (rc != 0) {
    UnwindFrames(ctx, 0);
    DropValuesSince(ctx, savedTop);
  }
  rt->libraryCallContext = saved;
  return rc;
}

uint8_t GetMenuItemState(RuntimeHeader* rt, int32_t instance, int32_t position, uint32_t stamp,
                         const char* clipboard, int32_t clipboardLength) {
  InstanceRecord* r = FindInstance(rt, instance);
  int32_t h = 0;
  if (r == nullptr || FindInstanceHeaderRecord(rt, instance, &h) != 0) return 0;
  AppRecord record;
  if (ReadInstanceRecord(rt, instance, position, &record) &&
      record.kind == Kind(AppRecordKind::kBeginLanguage)) {
    return r->language == position ? kEntryEnabled | kEntryChecked : kEntryEnabled;
  }
  // No cache was ever filled: a stamp that happens to match (0 for an empty
  // clipboard) must not read states nobody computed.
  if (!HasMenuFlags(rt, instance)) return kEntryEnabled;
  const bool valid = (r->flagWord & kInstanceMenuStale) == 0 && r->menuState.stamp == stamp;
  if (!valid) {
    if (IsEngineBusy(rt)) {
      // The last computed states, when they were for this stamp.
      if (r->menuState.stamp != stamp) return kEntryEnabled;
      return LookupState(rt, instance, position);
    }
    EngineContext* ctx = RuntimeEngine(rt);
    if (CallMenuFlags(rt, instance, clipboard, clipboardLength) != 0) return kEntryEnabled;
    // Below the three results _E, _I and _M.
    const int32_t base = DescriptorStackTop(ctx) - 3 * kDescriptorWords;
    const LibraryCallContext saved = rt->libraryCallContext;
    rt->libraryCallContext.instance = instance;
    bool filled = FillCache(rt, instance, stamp);
    rt->libraryCallContext = saved;
    DropValuesSince(ctx, base);
    if (!filled) return kEntryEnabled;
  }
  return LookupState(rt, instance, position);
}

void SetDefaultXdataType(RuntimeHeader* rt, const char* text, int32_t length) {
  static constexpr char kMarker[] = "%ZV xdata \"";
  constexpr int32_t kMarkerLength = sizeof kMarker - 1;
  if (text != nullptr && length >= kMarkerLength &&
      std::memcmp(text, kMarker, kMarkerLength) == 0) {
    return;
  }
  std::memset(rt->xdataType, 0, sizeof rt->xdataType);
  std::memcpy(rt->xdataType, "text", 4);
}

bool IsFigureOptionAllowed(RuntimeHeader* rt, int32_t instance, int32_t group) {
  const InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return false;
  const uint32_t ui = r->uiFlags;
  switch (static_cast<FigureOptionGroup>(group)) {
    case FigureOptionGroup::kFileMenu:
    case FigureOptionGroup::kEditMenu:
    case FigureOptionGroup::kFigureMenu:
    case FigureOptionGroup::kViewMenu:
    case FigureOptionGroup::kHelpMenu: return (ui & kUiNoAppMenus) == 0;
    case FigureOptionGroup::kLayoutMenu: return (ui & kUiNoLayoutMenu) == 0;
    case FigureOptionGroup::kPlotChoice: return (ui & kUiNoPlotChoiceMenu) == 0;
    case FigureOptionGroup::kContextMenu: return (ui & kUiNoFigOptions) == 0;
    case FigureOptionGroup::kAnyContextMenu:
      return (ui & kUiNoFigOptions) == 0 || (ui & kUiNoPlotChoiceMenu) == 0;
    case FigureOptionGroup::kSelectAll: return (ui & kUiNoSelectAll) == 0;
    case FigureOptionGroup::kToolbar: return (ui & kUiNoToolbar) == 0;
    case FigureOptionGroup::kResizing: return (ui & kUiNoResize) == 0;
  }
  return false;
}

uint8_t GetLayoutMenuState(RuntimeHeader* rt, int32_t instance, int32_t plotId) {
  const InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return 0;
  const int64_t cells = int64_t{r->gridRows} * r->gridCols;
  uint8_t state = 0;
  if (r->selectionMask != 0 || cells == 1) {
    state = kEntryEnabled;
  } else if (r->freeLayout != 0 && cells < r->subplotCapacity && cells < kMaxSubplots &&
             plotId != kPlotUnmatched) {
    state = kEntryEnabled;
  }
  if (r->freeLayout != 0 && r->selectionMask == 0) return state;
  const int32_t current = GetCurrentSubplot(rt, instance);
  if (current < 0) return state;
  if (GetSubplotPlotId(rt, instance, -1, -1) == plotId) state |= kEntryChecked;
  return state;
}

}  // namespace qel
