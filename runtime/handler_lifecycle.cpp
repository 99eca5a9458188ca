// Init, terminate, drawing, watch, key and idle handlers of an instance.
#include "runtime/handler_lifecycle.h"

#include <cmath>

#include "engine/compiler/command_line.h"
#include "engine/interp/interpreter.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/text_util.h"
#include "render/display_list.h"
#include "render/figure_data_pool.h"
#include "render/subplot_scale.h"
#include "runtime/app_records.h"
#include "runtime/curve_stamps.h"
#include "runtime/data_files.h"
#include "runtime/event_variables.h"
#include "runtime/figure_commands.h"
#include "runtime/figure_options.h"
#include "runtime/gui_declarations.h"
#include "runtime/handler_call.h"
#include "runtime/instances.h"
#include "runtime/library_call_context.h"
#include "runtime/text_field_edit.h"
#include "runtime/layout_variables.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/subplot_layout.h"
#include "runtime/subplot_selection.h"
#include "runtime/value_store.h"

namespace qel {

namespace {

// The relative position of the descriptor of a record that holds it right
// after its kind and length.
int32_t PlainDescriptor(int32_t record, int32_t header) {
  return record - header + kDescriptorAt;
}

HandlerCall MakeCall(int32_t instance, int32_t descriptor, int32_t kind, const char* name) {
  HandlerCall call;
  call.instance = instance;
  call.descriptor = descriptor;
  call.kind = kind;
  call.name = name;
  return call;
}

// Runs every counting record of `kind` in order until one fails.
int RunHandlerSeries(RuntimeHeader** handle, int32_t instance, int32_t kind, const char* name) {
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(*handle, instance, &h); rc != 0) return rc;
  int32_t p = -1;
  while (NextRecordOfKind(*handle, instance, &p, kind) == 0) {
    if (int rc = CallHandler(handle, MakeCall(instance, PlainDescriptor(p, h), kind, name));
        rc != 0) {
      return rc;
    }
    // The stream does not move while handlers run, but the block can.
    if (int rc = FindInstanceHeaderRecord(*handle, instance, &h); rc != 0) return rc;
  }
  return 0;
}

// The text of the instance's first "data" record through the data
// function; a data file's text runs sandboxed.
int ApplyInstanceData(RuntimeHeader** handle, int32_t instance) {
  int32_t p = -1;
  AppRecord record;
  RecordText data;
  if (NextRecordOfKind(*handle, instance, &p, Kind(AppRecordKind::kData)) != 0 ||
      !ReadAppRecordAt(*handle, p, &record) ||
      !ReadRecordString(AppRecords(*handle), record, kRecordStringAt, &data)) {
    return 0;
  }
  const InstanceRecord* r = FindInstance(*handle, instance);
  const bool fromFile = r != nullptr && r->dataFromFile != 0;
  return ApplyDataText(handle, instance, data.text, data.length, fromFile);
}

bool HasRecordOfKind(RuntimeHeader* rt, int32_t instance, int32_t kind, int32_t* position) {
  int32_t p = -1;
  bool found = NextRecordOfKind(rt, instance, &p, kind) == 0;
  if (position != nullptr) *position = p;
  return found;
}

// A subplot whose handler did not draw: shown as one whose handler drew
// nothing yet, with its automatic limits reset (without data it shows no
// axes, rather than the old ones or, after a resize, limits made of
// nothing), its figure's name as title and no axis labels.
void ShowSubplotEmpty(RuntimeHeader* rt, int32_t instance, int32_t i) {
  SubplotScale* s = &FindInstance(rt, instance)->subplots[i].scale;
  ResetSubplotAutoLimits(s, false);
  if (s->limitMax[kAxisX] < s->limitMin[kAxisX]) s->scaled = 0;
  SetSubplotLabels(s, "", 0, "", 0, "", 0);
  SetDefaultSubplotTitle(rt, instance, i);
}

// After the draw handler of subplot `failed` failed: its section keeps its
// header only (`headerEnd`, the list's length after it), and the subplots
// after it, whose handlers the failure leaves unrun, get empty sections, so
// that every subplot still shows its frame.
void EndDrawingAfterFailure(RuntimeHeader* rt, int32_t instance, int32_t failed, int32_t count,
                            int32_t headerEnd) {
  ForgetCurveStampsFrom(rt, instance, headerEnd);
  rt->drawing.used = headerEnd;
  ShowSubplotEmpty(rt, instance, failed);
  for (int32_t i = failed + 1; i < count; ++i) {
    int64_t used = rt->drawing.used;
    if (!AppendSubplotHeader(DataPool(rt) + rt->drawing.start, rt->drawing.capacity, &used, i)) {
      break;
    }
    rt->drawing.used = static_cast<int32_t>(used);
    ShowSubplotEmpty(rt, instance, i);
  }
}

// One run of a plain-code instance's text, which draws its figure: the
// code's result, its frames unwound on failure.
int DrawPlainCodeOnce(RuntimeHeader* rt, int32_t instance) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  if (!IsPlainCodeInstance(rt, instance)) return kErrUndefElement;
  const char* text = nullptr;
  int32_t length = 0;
  if (int rc = GetApplicationSource(rt, instance, &text, &length); rc != 0) return rc;
  EngineContext* ctx = RuntimeEngine(rt);
  UnwindFrames(ctx, 0);
  InitLibraryCallContext(&rt->libraryCallContext, instance, rt, 1);
  rt->drawing.subplot = r->gridRows * r->gridCols - 1;
  int rc = PrepareCommandLine(ctx, text, length, false);
  if (rc == kSuspended) {
    // Loading may have sandboxed the instance: its code runs sandboxed.
    if (r->sandbox != 0) MarkFrameSandboxed(ctx);
    r->flagWord = 0;
    bool interruptible = rt->host.checkAbort != nullptr;
    rt->drawing.run = 1;
    while (rc == kSuspended) {
      rc = RunBytecode(ctx, interruptible);
      if (rc == kSuspended && interruptible && rt->host.checkAbort(rt->host.checkAbortData) != 0) break;
    }
    rt->drawing.run = 0;
  }
  rt->libraryCallContext.mode = 0;
  rt->drawing.subplot = -1;
  if (rc != 0 && rc != kDebugging) {
    UnwindFrames(ctx, -1);
    UnwindFrames(ctx, 0);
  }
  return rc;
}

// The drawing loop shared by RedrawInstance and DrawInstanceHandlers; the
// list is left open.
int DrawSubplots(RuntimeHeader** handle, int32_t instance, bool mouseContext) {
  RuntimeHeader* rt = *handle;
  FreeDataPoolBlock(DataPool(rt), instance);
  BeginInstanceDrawing(rt, instance, true);
  InstanceRecord* r = FindInstance(rt, instance);
  int32_t count = r->gridRows * r->gridCols;
  if (count > kMaxSubplots) count = kMaxSubplots;
  for (int32_t i = 0; i < count; ++i) {
    rt = *handle;
    r = FindInstance(rt, instance);
    rt->drawing.subplot = i;
    int64_t used = rt->drawing.used;
    if (!AppendSubplotHeader(DataPool(rt) + rt->drawing.start, rt->drawing.capacity, &used, i)) {
      break;
    }
    rt->drawing.used = static_cast<int32_t>(used);
    SubplotScale* s = &r->subplots[i].scale;
    ResetSubplotAutoLimits(s, false);
    int32_t draw = r->subplots[i].drawHandler;
    if (draw >= 0) {
      HandlerCall call = MakeCall(instance, draw, Kind(AppRecordKind::kDraw), "draw");
      call.subplot = i;
      call.mouseContext = mouseContext;
      // The handler call ends with no subplot being drawn.
      int rc = CallHandler(handle, call);
      rt = *handle;
      r = FindInstance(rt, instance);
      if (rc != 0) {
        // Still suspended: the user stopped it (the abort poll), and the
        // figure keeps what it drew. A failure leaves the subplot empty.
        if (rc == kSuspended) {
          r->drawStopped = 1;
        } else {
          EndDrawingAfterFailure(rt, instance, i, count, static_cast<int32_t>(used));
        }
        return rc;
      }
    }
    r->subplots[i].scale.drawn = 1;
  }
  return 0;
}

// The first UTF-8 character of a key text, 0 when it does not decode.
uint32_t FirstCharacter(const char* s, int32_t n) {
  int32_t at = 0;
  uint32_t c = 0;
  return n > 0 && NextUtf8CodePoint(s, n, &at, &c) ? c : 0;
}

// The figures ("+", "-"): the current subplot steps through the offered
// figures.
int StepFigure(RuntimeHeader** handle, int32_t instance, bool forward) {
  RuntimeHeader* rt = *handle;
  int32_t current = GetCurrentSubplot(rt, instance);
  if (current < 0) return 0;
  InstanceRecord* r = FindInstance(rt, instance);
  int32_t shown = r->subplots[current].plotId;
  int32_t first = -1, last = -1, previous = -1, next = -1;
  bool found = false;
  for (GuiDeclarationWalk walk{.cls = 'f'}; NextGuiDeclaration(rt, instance, &walk) == 0;) {
    if (walk.text == nullptr) continue;  // a separator
    const int32_t p = walk.position;
    if (first < 0) first = p;
    if (found && next < 0) next = p;
    if (p == shown) found = true;
    if (!found) previous = p;
    last = p;
  }
  int32_t target = -1;
  if (shown < 0) {
    target = forward ? first : last;
  } else {
    if (!found) return 0;
    target = forward ? (next >= 0 ? next : first) : (previous >= 0 ? previous : last);
  }
  if (target < 0) return 0;
  int32_t row = current / r->gridCols;
  int32_t col = current % r->gridCols;
  if (int rc = PushUndoLevel(RuntimeStore(rt), instance, kUndoReasonLayout); rc != 0) return rc;
  if (int rc = AssignSubplotPlot(rt, instance, row, col, target, true); rc != 0) return rc;
  (void)StoreLayoutVariables(rt, instance);
  if (int rc = RedrawInstance(handle, instance); rc != 0) return rc;
  return kResultRepaint;
}

// The keys "l", "L", "d" (a scale flag) and "o" (bit 0: the scale lock).
// Scales take effect when the draw handlers run again.
int ChangeScaleAndRedraw(RuntimeHeader** handle, int32_t instance, uint32_t bit) {
  if (bit == 0) {
    ToggleScaleLock(*handle, instance);
  } else {
    ToggleScaleOption(*handle, instance, bit);
  }
  (void)RedrawInstance(handle, instance);
  return kResultRepaint;
}

// Runs the init handlers of an instance not yet initialised before it is
// drawn. Init handlers that failed are not run again by every repaint:
// the instance stays empty, its error reported once, until the user acts.
// False, with *rc their result, when the instance stays uninitialised
// (and is not to be drawn).
bool InitialiseForDrawing(RuntimeHeader** handle, int32_t instance, int* rc) {
  InstanceRecord* r = FindInstance(*handle, instance);
  if (r->initialised != 0) return true;
  *rc = r->initFailed != 0 ? 0 : RunInitHandlers(handle, instance);
  r = FindInstance(*handle, instance);
  if (r->initialised != 0) return true;
  r->flagWord = (r->flagWord & ~kInstanceRunDraw) | kInstanceRepaint | kInstanceMenuStale;
  return false;
}

}  // namespace

void BeginInstanceDrawing(RuntimeHeader* rt, int32_t instance, bool fresh) {
  NoteDisplayListsWritten(rt);
  double* pool = DataPool(rt);
  double* address = nullptr;
  int32_t capacity = 0;
  int32_t length = 0;
  if (fresh) {
    FreeDataPoolBlock(pool, instance);
    FindLargestFreeBlock(pool, &address, &capacity, true, nullptr);
    CarryCurveStamps(rt, instance);
  } else {
    ReserveDataPoolBlock(pool, instance, &address, &length, &capacity);
    // The list goes on after its kept part (a moved list keeps its values).
    ForgetCurveStampsFrom(rt, instance, address == nullptr ? 0 : length);
  }
  if (address == nullptr || capacity < 0) {
    rt->drawing.start = 0;
    rt->drawing.capacity = 0;
    rt->drawing.used = 0;
  } else {
    rt->drawing.start = static_cast<int32_t>(address - pool);
    rt->drawing.capacity = capacity;
    rt->drawing.used = length;
  }
  rt->drawing.instance = instance;
  rt->drawing.subplot = -1;
  rt->drawing.roomHeld = 0;
}

void RenewDrawingRoom(RuntimeHeader* rt, int32_t used) {
  int32_t instance = rt->drawing.instance;
  if (instance < 0 || rt->drawing.start <= 0) return;
  int32_t subplot = rt->drawing.subplot;
  // The work a command keeps past the items (fplot's points) is kept as
  // items are while the list moves, then lies past them again.
  const uint8_t roomHeld = rt->drawing.roomHeld;
  rt->drawing.used = used;
  const int32_t held = HeldRoomOf(rt->drawing);
  rt->drawing.used = used + held;
  if (used + held > 0) {
    EndInstanceDrawing(rt);
    BeginInstanceDrawing(rt, instance, false);
  } else {
    BeginInstanceDrawing(rt, instance, true);
  }
  if (rt->drawing.used >= used + held) {
    rt->drawing.used -= held;
    rt->drawing.roomHeld = roomHeld;
  }
  rt->drawing.subplot = subplot;
}

void SetDrawingSubplot(RuntimeHeader* rt, int32_t subplot) { rt->drawing.subplot = subplot; }

void EndInstanceDrawing(RuntimeHeader* rt) {
  if (rt->drawing.instance >= 0) {
    NoteDisplayListsWritten(rt);
    CommitCurveStamps(rt, rt->drawing.instance);
  }
  if (rt->drawing.instance >= 0 && rt->drawing.used > 0 && rt->drawing.start > 0) {
    double* pool = DataPool(rt);
    (void)CommitDataPoolBlock(pool, rt->drawing.instance, pool + rt->drawing.start,
                              rt->drawing.used);
  }
  rt->drawing.instance = -1;
  rt->drawing.roomHeld = 0;
}

int RunInitHandlers(RuntimeHeader** handle, int32_t instance) {
  RuntimeHeader* rt = *handle;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  if (IsPlainCodeInstance(rt, instance)) {
    r->declaredApp = 0;
    r->firstRun = 1;
    return ResetSubplotLayout(rt, instance, false);
  }
  r->declaredApp = 1;
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  r->idleState = kIdlePaused;
  r->nextIdleTime = -1;
  r->lastIdleTime = -1;
  if (r->initialised != 0) {
    (void)RunTerminateHandlers(handle, instance);
    rt = *handle;
    r = FindInstance(rt, instance);
  }
  r->selectionMask = 0;
  r->drawStopped = 0;
  if (int rc = ClearOwnerValues(RuntimeStore(rt), instance); rc != 0) return rc;
  if (int rc = ResetSubplotLayout(rt, instance, false); rc != 0) return rc;
  int32_t p = -1;
  if (HasRecordOfKind(rt, instance, Kind(AppRecordKind::kFigure), &p)) {
    if (int rc = AssignSubplotPlot(rt, instance, -1, -1, p - h, true); rc != 0) return rc;
  }
  AppRecord ui;
  int32_t flags = 0;
  if (HasRecordOfKind(rt, instance, Kind(AppRecordKind::kUserInterface), &p) &&
      ReadAppRecordAt(rt, p, &ui) && ReadRecordWord(AppRecords(rt), ui, kUiFlagsAt, &flags)) {
    r->uiFlags = static_cast<uint32_t>(flags);
  }
  int rc = RunHandlerSeries(handle, instance, Kind(AppRecordKind::kInit), "init");
  if (rc == 0) rc = ApplyInstanceData(handle, instance);
  rt = *handle;
  r = FindInstance(rt, instance);
  FreeDataPoolBlock(DataPool(rt), instance);
  r->initFailed = rc != 0 ? 1 : 0;
  if (rc == 0) {
    r->initialised = 1;
    r->idleState =
        HasRecordOfKind(rt, instance, Kind(AppRecordKind::kIdle), nullptr) ? kIdleOn : kIdleOff;
  } else {
    r->idleState = kIdleOff;
  }
  r->idleMode = 0;
  r->flagWord = kInstanceRunDraw;
  return rc;
}

int RunTerminateHandlers(RuntimeHeader** handle, int32_t instance) {
  RuntimeHeader* rt = *handle;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr || r->initialised == 0) return 0;
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  r->initialised = 0;
  r->idleState = kIdleOff;
  int rc = RunHandlerSeries(handle, instance, Kind(AppRecordKind::kTerminate), "terminate");
  return rc == kErrUndefElement ? 0 : rc;
}

int RedrawInstance(RuntimeHeader** handle, int32_t instance) {
  RuntimeHeader* rt = *handle;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  r->editSubplot = -1;
  bool plain = IsPlainCodeInstance(rt, instance);
  if (!plain && HasDeclarationRecords(rt, instance) &&
      !HasRecordOfKind(rt, instance, Kind(AppRecordKind::kFigure), nullptr)) {
    if (r->initialised == 0) {
      (void)RunInitHandlers(handle, instance);
      FindInstance(*handle, instance)->initialised = 1;
    }
    return 0;
  }
  if (!plain && r->initialised != 0 && r->drawStopped != 0) {
    r->flagWord = (r->flagWord & ~kInstanceRunDraw) | kInstanceRepaint | kInstanceMenuStale;
    return 0;
  }
  FreeDataPoolBlock(DataPool(rt), instance);
  if (plain) {
    for (int32_t i = 0; i < kMaxSubplots; ++i) ResetSubplotAutoLimits(&r->subplots[i].scale, true);
    BeginInstanceDrawing(rt, instance, true);
    int rc = DrawPlainCodeInstance(handle, instance);
    rt = *handle;
    EndInstanceDrawing(rt);
    r = FindInstance(rt, instance);
    r->firstRun = 0;
    r->pointerRedraw = 0;
    return rc;
  }
  if (int rc = 0; !InitialiseForDrawing(handle, instance, &rc)) return rc;
  int rc = DrawSubplots(handle, instance, true);
  rt = *handle;
  EndInstanceDrawing(rt);
  (void)StoreLayoutVariables(rt, instance);
  r = FindInstance(rt, instance);
  r->drawFailed = rc != 0 ? 1 : 0;
  r->flagWord = (r->flagWord & ~kInstanceRunDraw) | kInstanceRepaint | kInstanceMenuStale;
  return rc;
}

int InitInstanceForPainting(RuntimeHeader** handle, int32_t instance) {
  RuntimeHeader* rt = *handle;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  if (IsPlainCodeInstance(rt, instance) || r->drawStopped != 0 ||
      (HasDeclarationRecords(rt, instance) &&
       !HasRecordOfKind(rt, instance, Kind(AppRecordKind::kFigure), nullptr))) {
    return RedrawInstance(handle, instance);
  }
  if (int rc = 0; !InitialiseForDrawing(handle, instance, &rc)) return rc;
  FindInstance(*handle, instance)->flagWord |= kInstanceRunDraw;
  return 0;
}

int RedrawInstanceForLayout(RuntimeHeader** handle, int32_t instance) {
  InstanceRecord* r = FindInstance(*handle, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  if (r->drawFailed == 0) return RedrawInstance(handle, instance);
  r->editSubplot = -1;
  r->flagWord = (r->flagWord & ~kInstanceRunDraw) | kInstanceRepaint;
  return 0;
}

int DrawInstanceHandlers(RuntimeHeader** handle, int32_t instance) {
  const InstanceRecord* r = FindInstance(*handle, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  if (r->drawStopped != 0) return 0;
  int rc = DrawSubplots(handle, instance, false);
  EndInstanceDrawing(*handle);
  FindInstance(*handle, instance)->drawFailed = rc != 0 ? 1 : 0;
  return rc;
}

int RunWatchHandlers(RuntimeHeader** handle, int32_t instance) {
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(*handle, instance, &h); rc != 0) return rc;
  int32_t p = -1;
  while (NextRecordOfKind(*handle, instance, &p, Kind(AppRecordKind::kWatch)) == 0) {
    RuntimeHeader* rt = *handle;
    const uint32_t* w = AppRecords(rt);
    AppRecord record;
    if (!ReadAppRecordAt(rt, p, &record)) continue;
    const int64_t at = DescriptorPosition(w, record);
    if (at < 0 || at + kHandlerDescriptorWords > record.length) continue;
    // Without variables the handler runs at every change.
    const int64_t n = at - kWatchIdsAt;
    bool run = n == 0;
    for (int64_t i = 0; i < n && !run; ++i) {
      run = HasValue(RuntimeStore(rt), instance, 0, static_cast<int32_t>(w[p + kWatchIdsAt + i]));
    }
    if (!run) continue;
    const int32_t descriptor = p - h + static_cast<int32_t>(at);
    if (int rc = CallHandler(handle, MakeCall(instance, descriptor, Kind(AppRecordKind::kWatch),
                                              "watch"));
        rc != 0) {
      return rc;
    }
  }
  return kErrUndefElement;
}

int DrawPlainCodeInstance(RuntimeHeader** handle, int32_t instance) {
  // The frames of a running handler are not this run's to unwind.
  if ((*handle)->handlerRunning != 0) return kCancel;
  return RetryAfterGrowth(handle, [&] { return DrawPlainCodeOnce(*handle, instance); });
}

void AllowInitRetry(RuntimeHeader* rt, int32_t instance) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr || r->initFailed == 0) return;
  // The next redraw, which the host makes when it finds the draw bit,
  // tries the init handlers once more.
  r->initFailed = 0;
  r->flagWord |= kInstanceRunDraw;
}

int OnFigureKeyDown(RuntimeHeader** handle, int32_t instance, uint16_t key) {
  RuntimeHeader* rt = *handle;
  if (FindInstance(rt, instance) == nullptr) return kErrNonexistentInstance;
  AllowInitRetry(rt, instance);
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  // Keys typed while a text field is edited belong to the field.
  if (FindInstance(rt, instance)->editSubplot >= 0) return OnTextFieldKey(handle, instance, key);
  const uint32_t* w = AppRecords(rt);
  int32_t match = -1;
  int32_t catchAll = -1;
  bool any = false;
  for (int32_t p = -1; NextRecordOfKind(rt, instance, &p, Kind(AppRecordKind::kKeyDown)) == 0;) {
    AppRecord record;
    RecordText keyText;
    if (!ReadAppRecordAt(rt, p, &record) ||
        !ReadRecordString(w, record, kRecordStringAt, &keyText) ||
        keyText.end + kHandlerDescriptorWords > record.length) {
      continue;
    }
    any = true;
    const int32_t descriptor = p - h + static_cast<int32_t>(keyText.end);
    if (keyText.length == 0) {
      catchAll = descriptor;  // the last one counts
    } else if (match < 0 && (FirstCharacter(keyText.text, keyText.length) &
                             0xFFFF) == key) {
      match = descriptor;
    }
  }
  if (!any) return HandleDefaultFigureKey(handle, instance, key);
  if (match < 0) match = catchAll;
  if (match < 0) return HandleDefaultFigureKey(handle, instance, key);
  if (int rc = PushUndoLevel(RuntimeStore(rt), instance, kUndoReasonKey); rc != 0) return rc;
  HandlerCall call = MakeCall(instance, match, Kind(AppRecordKind::kKeyDown), "keydown");
  call.key = key;
  int rc = CallHandler(handle, call);
  rt = *handle;
  if (rc != 0) {
    (void)DropUndoLevel(RuntimeStore(rt), instance);
    return rc == kCancel ? 0 : rc;
  }
  (void)DropUnchangedLevel(RuntimeStore(rt), instance);
  (void)RedrawInstance(handle, instance);
  (void)RunWatchHandlers(handle, instance);
  return kResultRepaint;
}

int HandleDefaultFigureKey(RuntimeHeader** handle, int32_t instance, uint16_t key) {
  RuntimeHeader* rt = *handle;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  switch (key) {
    case 8:
    case 127:
      if (int rc = ChoosePlotForSubplot(handle, instance, -1); rc != 0 && rc != kResultRepaint) {
        return rc;
      }
      return kResultRepaint;
    case '+': return StepFigure(handle, instance, true);
    case '-': return StepFigure(handle, instance, false);
    case '0':
    case 'Z': return RedoInstanceStep(handle, instance);
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
      // Manipulate, zoom, zoom along x, drag, select.
      SetMouseActionMode(rt, key - '0');
      return 0;
    case '9':
    case 'z': return UndoInstanceStep(handle, instance);
    case 'g': SwitchGridKind(rt, instance, kPlotBasicGrid, kPlotNoGrid); return kResultRepaint;
    case 'G': SwitchGridKind(rt, instance, kPlotFullGrid, kPlotNoGrid); return kResultRepaint;
    case 'l': return ChangeScaleAndRedraw(handle, instance, kScaleLogX);
    case 'L': return ChangeScaleAndRedraw(handle, instance, kScaleLogY);
    case 'd': return ChangeScaleAndRedraw(handle, instance, kScaleDbY);
    case 'o': return ChangeScaleAndRedraw(handle, instance, 0);
    case 'n':
    case 'm':
    case 'j':
    case 'k': {
      int32_t rows = r->gridRows;
      int32_t cols = r->gridCols;
      if (key == 'n' && cols > 1) --cols;
      if (key == 'm' && cols < 4) ++cols;
      if (key == 'j' && rows > 1) --rows;
      if (key == 'k' && rows < 4) ++rows;
      (void)SetSubplotGridWithUndo(handle, instance, rows, cols);
      return kResultRepaint;
    }
    default: return kErrUndefElement;
  }
}

int RunIdleHandler(RuntimeHeader** handle, int32_t instance, bool redraw) {
  RuntimeHeader* rt = *handle;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  double now = rt->host.clock != nullptr ? ReadRuntimeTimer(rt, kIdleTimer, false) : 0;
  if (r->nextIdleTime > 0 && now > 0 && now < r->nextIdleTime - kIdleTickSlack) return 0;
  if (r->idleEnabled == 0 || r->idleState != kIdleOn) return 0;
  int32_t p = -1;
  if (!HasRecordOfKind(rt, instance, Kind(AppRecordKind::kIdle), &p)) return 0;
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  r->idleMode = 0;
  int rc = CallHandler(handle, MakeCall(instance, PlainDescriptor(p, h), Kind(AppRecordKind::kIdle),
                                        "idle"));
  rt = *handle;
  r = FindInstance(rt, instance);
  double end = rt->host.clock != nullptr ? ReadRuntimeTimer(rt, kIdleTimer, false) : 0;
  // The rate or amount the handler gave waits in nextIdleTime. A period
  // counts from the run's start, so that the handler's own time is part of
  // it: a handler that overran its period runs again at the host's next
  // timer tick, and input and painting go on between the ticks.
  double given = r->nextIdleTime;
  double period = kDefaultIdlePeriod;
  if (r->idleMode == 1 && std::isfinite(given) && given > 0) {
    period = given;
  } else if (r->idleMode == 2 && std::isfinite(given) && given > 0) {
    // The handler takes `amount` of the time: a run of duration d starts
    // the next d / amount after its own start.
    double amount = given > 1 ? 1 : given;
    double d = end - now;
    period = d > 0 ? d / amount : 0;
    if (!std::isfinite(period)) period = kDefaultIdlePeriod;
  }
  r->nextIdleTime = now + period;
  r->lastIdleTime = now;
  bool cancelled = rt->cancelRequested != 0;
  bool emptyFigure = r->gridRows * r->gridCols == 1 && r->subplots[0].plotId < 0;
  if (rc == 0 && redraw && !cancelled && !emptyFigure) {
    int drc = DrawInstanceHandlers(handle, instance);
    if (drc != 0 && drc != kResultRepaint) FindInstance(*handle, instance)->idleState = kIdleOff;
    return kResultRepaint;
  }
  if (rc != 0 && rc != kResultRepaint && rc != kCancel) r->idleState = kIdleOff;
  return rc == kCancel ? 0 : rc;
}

int RunIdleIfNotBusy(RuntimeHeader** handle, int32_t instance) {
  if ((*handle)->handlerRunning != 0) return 0;
  return RunIdleHandler(handle, instance, true);
}

bool IsIdleProcessingWanted(RuntimeHeader* rt, int32_t instance) {
  const InstanceRecord* r = FindInstance(rt, instance);
  // The flags first: the handler's record is looked for only when they
  // allow a run.
  return r != nullptr && r->idleEnabled != 0 && r->idleState != kIdleOff &&
         HasRecordOfKind(rt, instance, Kind(AppRecordKind::kIdle), nullptr);
}

double GetNextIdleTime(RuntimeHeader* rt, int32_t instance) {
  InstanceRecord* r = FindInstance(rt, instance);
  return r == nullptr ? -1 : r->nextIdleTime;
}

}  // namespace qel
