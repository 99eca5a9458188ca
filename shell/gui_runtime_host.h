// The desktop shell's host object: the one road from the shell into the
// runtime. It owns the runtime's block (grown by half up to MemMax), shows
// the runtime's alerts through the shell's dialogs and its busy state in
// the status line (entries of the shell's services record, see
// shell_startup.h), loads the appended image, and forwards each runtime
// operation the shell uses; without a runtime every forwarder answers its
// documented default.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/extension_loader.h"
#include "host/shell_libraries.h"
#include "host/shell_runtime.h"
#include "runtime/runtime_image.h"

namespace qel {

class ShellDialogs;

class GuiRuntimeHost : public ReservedRuntimeHost {
 public:
  // A block of memMin bytes (halved until it is obtained) that may grow to
  // memMax and the runtime created in it as the shell creates it (growing
  // its block; the shell installs its other services once its parts
  // exist). createResult keeps a failure.
  GuiRuntimeHost(size_t memMin, size_t memMax, ShellDialogs* dialogs,
                 const ShellHostServices& services = {});

  // The runtime's dialog callback over a GuiRuntimeHost: the host's
  // dialogs answer (0, no dialog, without them).
  static int ShowPromptOrAlert(const DialogRequest* request, void* host);
  // The runtime's busy callback over a GuiRuntimeHost: "Running" in the
  // status sink while on, the empty text otherwise.
  static void ShowRunningStatus(int32_t on, double seconds, void* host);

  // Where the busy state goes ("Running" while on, empty otherwise); unset
  // until the main window exists.
  std::function<void(const QString&)> statusSink;
  void SetDialogs(ShellDialogs* dialogs) { dialogs_ = dialogs; }

  // Restores a runtime image through the two stream callbacks. On success
  // the image's information text becomes infoText and its host value the
  // block maximum: one below the block size is ignored, one above
  // 0x7FF00000 lowered to it. imageBytes: the image's stored length, 0
  // when not known. Returns the restore's result, createResult without a
  // runtime.
  [[nodiscard]] int LoadApplicationImage(RuntimeImageRead read, RuntimeImagePosition seek,
                                         void* stream, int64_t imageBytes = 0);
  // Empties the runtime after a failed load and restores the MemMax
  // setting, so that the next attempt starts clean.
  void ResetForRetry();
  // The extension resolver of image loads: the extension's libraries in
  // the folders of extensionSearch (none: ZVRuntimeExt beside the
  // program). A name with no library there is reported on descriptor 2,
  // recorded as missing and refused (kErrInit): the load fails, since the
  // image's code calls the extension by its place among the libraries.
  static int LoadRequiredExtension(RuntimeHeader* rt, const char* name, int32_t length,
                                   void* host);
  ExtensionSearch extensionSearch{&extensions};

  // The settings "ZVPossibleErrorWarnings" and "AskBeforeClosing" (their
  // low bytes), kept for extensions and later use; nothing consults them.
  uint8_t possibleErrorWarnings = 0;
  uint8_t askBeforeClosing = 0;

  const std::string& InfoText() const { return infoText_; }
  const std::vector<std::string>& MissingExtensions() const { return extensionSearch.missing; }
  size_t MemMaxSetting() const { return memMaxSetting_; }
  // Tells the runtime how the user raises MemMax, in the settings file
  // `settingsFile` (said beside failures of memory at the maximum).
  void SetMemMaxAdvice(const QString& settingsFile);

  // The runtime handle for a call that may run application code, given
  // after the vector state that Qt's drawing leaves behind is cleared
  // (vector_state.h).
  RuntimeHeader** CodeHandle();

  // Forwarders. Those that take the handle may move the block.
  [[nodiscard]] int RedrawInstance(int32_t instance);
  [[nodiscard]] int RedrawInstanceForLayout(int32_t instance);
  [[nodiscard]] int InitInstanceForPainting(int32_t instance);
  [[nodiscard]] int RunInitHandlers(int32_t instance);
  bool InstanceNeedsRedraw(int32_t instance);
  // Whether the engine has work for its turns (HasEngineWorkWaiting) or
  // the instance's draw handlers are due.
  bool HasEngineWorkWaiting(int32_t instance);
  // Whether application code runs (IsRunningCode); false without a runtime.
  bool RunsCode();
  // Set while the window takes a turn during running code (busy_window.h):
  // a paint then shows what the figure view holds without drawing it anew.
  bool windowTurn = false;
  // Set while the input held back during a run is delivered
  // (busy_window.h): the run's failure stays in the status bar while the
  // handlers of that input succeed.
  bool deliveringHeldInput = false;
  // Draws the figures into the output set (GrowFigureScratch first). With
  // `linesFromData`, the output draws lines from their data (the view's
  // screen, with its line summaries) and the scratch is grown for the
  // other curves only. False when a curve lacked scratch and the pool has
  // since grown to hold every curve: the caller draws the figures again.
  bool DrawInstanceFigures(int32_t instance, bool linesFromData = false);
  void DrawInstanceFiguresOnPaper(int32_t instance);
  [[nodiscard]] int DrawCurrentSubplotInto(int32_t instance, double x0, double x1, double y0,
                                           double y1);
  void RunResizeHandler(int32_t instance, double x0, double x1, double y0, double y1);
  void ResetSubplotScales(int32_t instance);
  // x 0 to 100, y 0 to 100 without a runtime.
  void GetCurrentSubplotLimits(int32_t instance, double* x0, double* x1, double* y0, double* y1);
  int32_t GetCurrentSubplot(int32_t instance);
  [[nodiscard]] int SetAllSubplotsSelected(int32_t instance, bool select);
  [[nodiscard]] int OnFigureMouseDown(int32_t instance, double x, double y, bool shift);
  [[nodiscard]] int OnFigureMouseDrag(int32_t instance, double x, double y, bool shift);
  [[nodiscard]] int OnFigureMouseUp(int32_t instance, bool shift);
  [[nodiscard]] int OnFigureMouseOver(int32_t instance, double x, double y, bool shift);
  [[nodiscard]] int OnFigureDoubleClick(int32_t instance, double x, double y, bool shift);
  [[nodiscard]] int OnFigureMouseScroll(int32_t instance, double x, double y, double dx,
                                        double dy, bool shift);
  [[nodiscard]] int OnFigureClick(int32_t instance, double x, double y);
  [[nodiscard]] int OnFigureKeyDown(int32_t instance, uint16_t key);
  [[nodiscard]] int GetFigureCursorAt(int32_t instance, double x, double y, bool shift);
  [[nodiscard]] int RunIdleIfNotBusy(int32_t instance);
  bool IsIdleProcessingWanted(int32_t instance);
  [[nodiscard]] int UndoInstanceStep(int32_t instance);
  [[nodiscard]] int RedoInstanceStep(int32_t instance);
  bool CanUndoInstance(int32_t instance);
  bool CanRedoInstance(int32_t instance);
  bool InstanceUsesFigures(int32_t instance);
  uint32_t GetSubplotSelection(int32_t instance);
  bool IsApplicationLoaded(int32_t instance);
  // Whether the application allows the shell's feature of the group (1-12,
  // see FigureOptionGroup); false without a runtime.
  bool IsFigureOptionAllowed(int32_t instance, int32_t group);
  // False with both outputs 1 when the application gives no size.
  bool GetInstanceWindowSize(int32_t instance, double* width, double* height);
  // The plain texts; kErrUndefElement when the application has none.
  [[nodiscard]] int GetInstanceTitleText(int32_t instance, std::string* text);
  [[nodiscard]] int GetInstanceVersionText(int32_t instance, std::string* text);
  [[nodiscard]] int GetInstanceHelpText(int32_t instance, std::string* text);
  std::string GetRuntimeErrorMessage(int32_t code);
  int32_t GetMouseActionMode();
  void SetMouseActionMode(int32_t mode);
  void SetGraphicsOutput(const GraphicsOutput* output);
  void SetDrawingContext(void* context);

 private:
  ShellDialogs* dialogs_;
  ShellLibraryTables tables_;
  size_t memMaxSetting_;
  std::string memMaxAdvice_;  // RuntimeHost::maximumAdvice points here
  std::string infoText_;
};

}  // namespace qel
