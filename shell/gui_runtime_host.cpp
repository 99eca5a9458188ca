// The host object's creation, image loading and forwarders.
#include "shell/gui_runtime_host.h"

#include "host/extension_loader.h"
#include "runtime/app_records.h"
#include "runtime/command_line_context.h"
#include "runtime/figure_commands.h"
#include "runtime/figure_painting.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/layout_variables.h"
#include "runtime/menu_state.h"
#include "runtime/pointer_drag.h"
#include "runtime/pointer_dispatch.h"
#include "runtime/runtime_errors.h"
#include "runtime/subplot_layout.h"
#include "runtime/subplot_selection.h"
#include "shell/shell_dialogs.h"
#include "shell/vector_state.h"

namespace qel {

namespace {

// The largest block maximum an image may ask for.
constexpr size_t kMaxImageMemMax = 0x7FF00000;

// Copies by pointer and count, so the text needs no terminating zero. A null pointer or a length
// of 0 or less gives the empty string, which keeps a negative length from turning into a huge
// count. With a nonzero rc, *out keeps what it held, so callers must test the result before they
// use the text.
int TextResult(int rc, const char* text, int32_t length, std::string* out) {
  if (rc == 0) out->assign(text != nullptr ? text : "", text != nullptr && length > 0 ? length : 0);
  return rc;
}

// A standard text: the value the application stored, else (an application
// that never stored one, as after loading an image saved before it ran)
// its declaration. 10041 when there is neither.
int StandardText(RuntimeHeader* rt, int32_t instance, int rc, const char* text, int32_t length,
                 AppRecordKind kind, std::string* out) {
  // Only kErrUndefElement leads to the declaration; any other failure goes back as it came. A
  // stored text that is empty has rc 0 and stays empty. An undefined title with a declaration of 5
  // bytes ends with rc 0 and those 5 bytes in *out, while an empty declaration leaves rc at
  // kErrUndefElement.
  if (rc == kErrUndefElement &&
      FindTextDeclaration(rt, instance, Kind(kind), &text, &length) == 0 && length > 0) {
    rc = 0;
  }
  return TextResult(rc, text, length, out);
}

}  // namespace

// The maximum is kept twice: the base class gets it for the block, and memMaxSetting_ remembers
// the user's value, because LoadApplicationImage may change maxBlockSize and ResetForRetry has to
// put it back.
GuiRuntimeHost::GuiRuntimeHost(size_t memMin, size_t memMax, ShellDialogs* dialogs,
                               const ShellHostServices& services)
    : ReservedRuntimeHost(memMin, memMax), dialogs_(dialogs), memMaxSetting_(memMax) {
  // A nonzero result and a null runtime both count as failure. A reason already in createResult is
  // kept, and the memory error fills in only where none was recorded, so the forwarders that
  // return createResult do not report success for a runtime that does not exist.
  if (CreateShellRuntime(this, services, &tables_) != 0 || runtime == nullptr) {
    // The shell still starts: every forwarder answers its default.
    if (createResult == 0) createResult = kErrNotEnoughMemForZV;
    // The null pointer is the one sign of failure that the forwarders test, so a runtime left half
    // made by a failed creation must not stay visible here.
    runtime = nullptr;
  }
}

// The host pointer must have been handed over as a GuiRuntimeHost, since the cast from void cannot
// check or adjust it. dialogs_ is read at each call, so a change through SetDialogs applies from
// the next alert on.
int GuiRuntimeHost::ShowPromptOrAlert(const DialogRequest* request, void* host) {
  ShellDialogs* dialogs = static_cast<GuiRuntimeHost*>(host)->dialogs_;
  return dialogs != nullptr ? dialogs->ShowAlert(*request) : 0;
}

void GuiRuntimeHost::ShowRunningStatus(int32_t on, double, void* host) {
  auto* self = static_cast<GuiRuntimeHost*>(host);
  if (self->statusSink) self->statusSink(on != 0 ? QStringLiteral("Running") : QString());
}

// A failed restore returns before infoText_ and maxBlockSize are touched. The extension loader may
// still have added names to the missing list by then, which ResetForRetry clears.
int GuiRuntimeHost::LoadApplicationImage(RuntimeImageRead read, RuntimeImagePosition seek,
                                         void* stream, int64_t imageBytes) {
  if (runtime == nullptr) return createResult;
  RuntimeImageRestore restore;
  restore.read = read;
  restore.position = seek;
  restore.user = stream;
  restore.loader = &LoadRequiredExtension;
  // LoadRequiredExtension casts this pointer back to GuiRuntimeHost, so it has to be the host
  // itself.
  restore.loaderData = this;
  restore.wantHostText = true;
  restore.imageBytes = imageBytes;
  RuntimeImageRestored restored;
  const int rc = RestoreRuntimeImage(CodeHandle(), restore, &restored);
  if (rc != 0) return rc;
  // The text is copied into the host's own string, so InfoText does not depend on the pointer that
  // the restore returned. A null text or a length of 0 or less empties it.
  infoText_.assign(restored.hostText != nullptr ? restored.hostText : "",
                   restored.hostText != nullptr && restored.hostTextLength > 0
                       ? static_cast<size_t>(restored.hostTextLength)
                       : 0);
  // Compared with blockSize only after the restore, which gets the handle and may have grown the
  // block. With a block of 64 MB and a MemMax setting of 256 MB, an image value of 512 MB sets the
  // maximum to 512 MB, one of 128 MB sets it to 256 MB, and one of 32 MB leaves it as it was. The
  // cap applies to the image's value alone, not to the user's setting.
  size_t hostValue = restored.hostValue;
  if (hostValue > kMaxImageMemMax) hostValue = kMaxImageMemMax;
  // The image's maximum (the packer's) holds unless the user's MemMax
  // setting is larger: a user raises the maximum where the failures at it
  // say to.
  if (hostValue >= blockSize) maxBlockSize = hostValue > memMaxSetting_ ? hostValue : memMaxSetting_;
  return 0;
}

// Both values go into a single arg call, which replaces the markers in one pass; with two chained
// calls, a path that contains "%2" would be taken for a marker.
void GuiRuntimeHost::SetMemMaxAdvice(const QString& settingsFile) {
  // The setting's name and range before the file's path, which may be long
  // and is the first thing a status line cuts.
  memMaxAdvice_ = QStringLiteral("Raise MemMax (bytes, at most %2) in group [1.0] of %1.")
                      .arg(settingsFile, QString::number(qulonglong{kMaxMemSetting}))
                      .toStdString();
  // This points into memMaxAdvice_, so it must be taken again after each change to that string,
  // whose buffer may move.
  maximumAdvice = memMaxAdvice_.c_str();
}

// The missing list is emptied so that the next attempt reports its own extensions only. infoText_
// is left alone, and the result of the reset is deliberately dropped.
void GuiRuntimeHost::ResetForRetry() {
  maxBlockSize = memMaxSetting_;
  extensionSearch.missing.clear();
  if (runtime != nullptr) (void)ResetRuntime(runtime, true);
}

int GuiRuntimeHost::LoadRequiredExtension(RuntimeHeader* rt, const char* name, int32_t length,
                                          void* host) {
  return LoadExtensionFromFolders(rt, name, length,
                                  &static_cast<GuiRuntimeHost*>(host)->extensionSearch);
}

// Hands out the address of the member, so that a callee that moves the block can update it; a copy
// of runtime taken before such a call may be stale after it. Ask for the handle anew for each
// call, since a stored one would skip the clearing. There is no null test here: callers check
// runtime first.
RuntimeHeader** GuiRuntimeHost::CodeHandle() {
  ClearVectorUpperState();
  return &runtime;
}

// The qel:: prefix is needed here and in the forwarders below, because the bare name would find
// the member function instead of the runtime's.
int GuiRuntimeHost::RedrawInstance(int32_t instance) {
  return runtime != nullptr ? qel::RedrawInstance(CodeHandle(), instance) : createResult;
}

// Passes the plain address instead of CodeHandle, so the vector state is not cleared, though the
// callee can still move the block.
int GuiRuntimeHost::RedrawInstanceForLayout(int32_t instance) {
  return runtime != nullptr ? qel::RedrawInstanceForLayout(&runtime, instance) : createResult;
}

int GuiRuntimeHost::InitInstanceForPainting(int32_t instance) {
  return runtime != nullptr ? qel::InitInstanceForPainting(CodeHandle(), instance) : createResult;
}

int GuiRuntimeHost::RunInitHandlers(int32_t instance) {
  return runtime != nullptr ? qel::RunInitHandlers(CodeHandle(), instance) : createResult;
}

bool GuiRuntimeHost::InstanceNeedsRedraw(int32_t instance) {
  return runtime != nullptr && qel::InstanceNeedsRedraw(runtime, instance);
}

// The first test covers the whole runtime, so this can be true for an instance that has nothing to
// redraw itself.
bool GuiRuntimeHost::HasEngineWorkWaiting(int32_t instance) {
  return runtime != nullptr &&
         (qel::HasEngineWorkWaiting(runtime) || qel::InstanceNeedsRedraw(runtime, instance));
}

bool GuiRuntimeHost::RunsCode() { return runtime != nullptr && qel::IsRunningCode(runtime); }

// True means that the caller is done, which is also the answer without a runtime, where drawing
// again would change nothing. The scratch is grown before runtime is passed to the drawing call,
// because growing may move the block.
bool GuiRuntimeHost::DrawInstanceFigures(int32_t instance, bool linesFromData) {
  if (runtime == nullptr) return true;
  (void)GrowFigureScratch(&runtime, instance, linesFromData);
  // Without linesFromData the scratch was already grown for every curve, so even a nonzero result
  // is final.
  if (qel::DrawInstanceFigures(runtime, instance) == 0 || !linesFromData) return true;
  // A line the output did not take as data (beyond its far limit, or x
  // turning back) was left out: with room for every curve, drawn again.
  return !GrowFigureScratch(&runtime, instance, false);
}

// Makes one pass only: no result is returned and no second growth is tried.
void GuiRuntimeHost::DrawInstanceFiguresOnPaper(int32_t instance) {
  if (runtime == nullptr) return;
  (void)GrowFigureScratch(&runtime, instance);
  qel::DrawInstanceFiguresOnPaper(runtime, instance);
}

int GuiRuntimeHost::DrawCurrentSubplotInto(int32_t instance, double x0, double x1, double y0,
                                           double y1) {
  return runtime != nullptr ? qel::DrawCurrentSubplotInto(CodeHandle(), instance, x0, x1, y0, y1)
                            : createResult;
}

void GuiRuntimeHost::RunResizeHandler(int32_t instance, double x0, double x1, double y0,
                                      double y1) {
  if (runtime != nullptr) qel::RunResizeHandler(CodeHandle(), instance, x0, x1, y0, y1);
}

void GuiRuntimeHost::ResetSubplotScales(int32_t instance) {
  if (runtime != nullptr) qel::ResetSubplotScales(runtime, instance);
}

// The fallback spans 100 in both directions, so a caller that divides by x1 - x0 or y1 - y0 does
// not divide by zero.
void GuiRuntimeHost::GetCurrentSubplotLimits(int32_t instance, double* x0, double* x1, double* y0,
                                             double* y1) {
  if (runtime != nullptr) {
    qel::GetCurrentSubplotLimits(runtime, instance, x0, x1, y0, y1);
    return;
  }
  *x0 = 0;
  *x1 = 100;
  *y0 = 0;
  *y1 = 100;
}

int32_t GuiRuntimeHost::GetCurrentSubplot(int32_t instance) {
  return runtime != nullptr ? qel::GetCurrentSubplot(runtime, instance) : -1;
}

int GuiRuntimeHost::SetAllSubplotsSelected(int32_t instance, bool select) {
  return runtime != nullptr ? qel::SetAllSubplotsSelected(runtime, instance, select)
                            : createResult;
}

// Without a runtime, a press, drag, release, move or double click counts as nothing done, not as
// the creation failure. Scroll and click answer 0, and only the key handler returns createResult.
int GuiRuntimeHost::OnFigureMouseDown(int32_t instance, double x, double y, bool shift) {
  return runtime != nullptr ? qel::OnFigureMouseDown(CodeHandle(), instance, x, y, shift)
                            : kResultNothingDone;
}

int GuiRuntimeHost::OnFigureMouseDrag(int32_t instance, double x, double y, bool shift) {
  return runtime != nullptr ? qel::OnFigureMouseDrag(CodeHandle(), instance, x, y, shift)
                            : kResultNothingDone;
}

int GuiRuntimeHost::OnFigureMouseUp(int32_t instance, bool shift) {
  return runtime != nullptr ? qel::OnFigureMouseUp(CodeHandle(), instance, shift) : kResultNothingDone;
}

int GuiRuntimeHost::OnFigureMouseOver(int32_t instance, double x, double y, bool shift) {
  return runtime != nullptr ? qel::OnFigureMouseOver(CodeHandle(), instance, x, y, shift)
                            : kResultNothingDone;
}

int GuiRuntimeHost::OnFigureDoubleClick(int32_t instance, double x, double y, bool shift) {
  return runtime != nullptr ? qel::OnFigureDoubleClick(CodeHandle(), instance, x, y, shift)
                            : kResultNothingDone;
}

int GuiRuntimeHost::OnFigureMouseScroll(int32_t instance, double x, double y, double dx, double dy,
                                        bool shift) {
  return runtime != nullptr ? qel::OnFigureMouseScroll(CodeHandle(), instance, x, y, dx, dy, shift)
                            : 0;
}

int GuiRuntimeHost::OnFigureClick(int32_t instance, double x, double y) {
  return runtime != nullptr ? qel::OnFigureClick(CodeHandle(), instance, x, y) : 0;
}

int GuiRuntimeHost::OnFigureKeyDown(int32_t instance, uint16_t key) {
  return runtime != nullptr ? qel::OnFigureKeyDown(CodeHandle(), instance, key) : createResult;
}

int GuiRuntimeHost::GetFigureCursorAt(int32_t instance, double x, double y, bool shift) {
  return runtime != nullptr ? qel::GetFigureCursorAt(runtime, instance, x, y, shift) : 0;
}

int GuiRuntimeHost::RunIdleIfNotBusy(int32_t instance) {
  return runtime != nullptr ? qel::RunIdleIfNotBusy(CodeHandle(), instance) : createResult;
}

bool GuiRuntimeHost::IsIdleProcessingWanted(int32_t instance) {
  return runtime != nullptr && qel::IsIdleProcessingWanted(runtime, instance);
}

int GuiRuntimeHost::UndoInstanceStep(int32_t instance) {
  return runtime != nullptr ? qel::UndoInstanceStep(CodeHandle(), instance) : createResult;
}

int GuiRuntimeHost::RedoInstanceStep(int32_t instance) {
  return runtime != nullptr ? qel::RedoInstanceStep(CodeHandle(), instance) : createResult;
}

bool GuiRuntimeHost::CanUndoInstance(int32_t instance) {
  return runtime != nullptr && qel::CanUndoInstance(runtime, instance);
}

bool GuiRuntimeHost::CanRedoInstance(int32_t instance) {
  return runtime != nullptr && qel::CanRedoInstance(runtime, instance);
}

bool GuiRuntimeHost::InstanceUsesFigures(int32_t instance) {
  return runtime != nullptr && qel::InstanceUsesFigures(runtime, instance);
}

uint32_t GuiRuntimeHost::GetSubplotSelection(int32_t instance) {
  return runtime != nullptr ? qel::GetSubplotSelection(runtime, instance) : 0;
}

bool GuiRuntimeHost::IsApplicationLoaded(int32_t instance) {
  return runtime != nullptr && qel::IsApplicationLoaded(runtime, instance);
}

bool GuiRuntimeHost::IsFigureOptionAllowed(int32_t instance, int32_t group) {
  return runtime != nullptr && qel::IsFigureOptionAllowed(runtime, instance, group);
}

bool GuiRuntimeHost::GetInstanceWindowSize(int32_t instance, double* width, double* height) {
  if (runtime != nullptr) return qel::GetInstanceWindowSize(runtime, instance, width, height);
  *width = 1;
  *height = 1;
  return false;
}

// The pointer and length are borrowed from the runtime and copied by StandardText before this
// returns. Without a runtime, *text is left unchanged.
int GuiRuntimeHost::GetInstanceTitleText(int32_t instance, std::string* text) {
  if (runtime == nullptr) return createResult;
  const char* s = nullptr;
  int32_t n = 0;
  const int rc = qel::GetInstanceTitleText(runtime, instance, &s, &n);
  return StandardText(runtime, instance, rc, s, n, AppRecordKind::kTitle, text);
}

int GuiRuntimeHost::GetInstanceVersionText(int32_t instance, std::string* text) {
  if (runtime == nullptr) return createResult;
  const char* s = nullptr;
  int32_t n = 0;
  const int rc = qel::GetInstanceVersionText(runtime, instance, 'n', 12, &s, &n);
  return StandardText(runtime, instance, rc, s, n, AppRecordKind::kVersion, text);
}

int GuiRuntimeHost::GetInstanceHelpText(int32_t instance, std::string* text) {
  if (runtime == nullptr) return createResult;
  const char* s = nullptr;
  int32_t n = 0;
  const int rc = qel::GetInstanceHelpText(runtime, instance, 'n', 12, &s, &n);
  return StandardText(runtime, instance, rc, s, n, AppRecordKind::kHelp, text);
}

// A null message becomes the empty string, since building a std::string from a null pointer is
// undefined.
std::string GuiRuntimeHost::GetRuntimeErrorMessage(int32_t code) {
  if (runtime == nullptr) return std::string();
  const char* text = qel::GetRuntimeErrorMessage(runtime, code);
  return text != nullptr ? std::string(text) : std::string();
}

// The default is 1, not 0. A mode set without a runtime is dropped, so this still answers 1
// afterwards.
int32_t GuiRuntimeHost::GetMouseActionMode() {
  return runtime != nullptr ? qel::GetMouseActionMode(runtime) : 1;
}

void GuiRuntimeHost::SetMouseActionMode(int32_t mode) {
  if (runtime != nullptr) qel::SetMouseActionMode(runtime, mode);
}

// Call this before DrawInstanceFigures, which draws into the output set here. Without a runtime
// the pointer is dropped, not kept for later.
void GuiRuntimeHost::SetGraphicsOutput(const GraphicsOutput* output) {
  if (runtime != nullptr) qel::SetGraphicsOutput(runtime, output);
}

void GuiRuntimeHost::SetDrawingContext(void* context) {
  if (runtime != nullptr) qel::SetDrawingContext(runtime, context);
}

}  // namespace qel
