// Handing the settings to the host, the runtime and the drawing.
#include "shell/shell_startup.h"

#include <unistd.h>

#include <cstring>

#include "runtime/figure_commands.h"
#include "runtime/runtime_memory.h"
#include "shell/gui_runtime_host.h"
#include "shell/main_frame.h"
#include "shell/painter_output.h"
#include "shell/shell_abort.h"
#include "shell/shell_clock.h"
#include "shell/shell_settings.h"

namespace qel {

int ApplyStartupSettings(GuiRuntimeHost* host, const ShellSettings& settings) {
  host->possibleErrorWarnings = settings.possibleErrorWarnings;
  host->askBeforeClosing = settings.askBeforeClosing;
  RuntimeHeader* rt = host->runtime;
  if (rt == nullptr) return 0;
  void* block = nullptr;
  // The result is held until the end rather than returned at once, so a failure here does not keep
  // the compiler options and display format from being applied.
  const int rc = GetRuntimeDataBlock(rt, kProgramHandleBlockName, kProgramHandleBlockBytes, &block);
  if (rc == 0 && block != nullptr) {
    // The process id is what names a running program here; it fits the
    // block's 32 bits (pid_t is a 32-bit signed number).
    const auto handle = static_cast<uint32_t>(getpid());
    // Shifting fixes the byte order whatever the processor's own: process id 4660 (0x1234) is
    // stored as 0x34, 0x12, 0, 0. Copying bytes also asks no alignment of the block.
    const uint8_t bytes[kProgramHandleBlockBytes] = {
        static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
        static_cast<uint8_t>(handle >> 16), static_cast<uint8_t>(handle >> 24)};
    std::memcpy(block, bytes, sizeof bytes);
  }
  SetRuntimeCompilerOptions(rt, settings.codeOptimization ? 4 : 0, settings.discardAssert != 0);
  SetInteractiveHighlight(rt, settings.interactiveHilight != 0);
  SetRuntimeDisplayFormat(rt, settings.formatType, settings.formatDigits,
                          settings.formatImagSymbol, settings.formatLoose, 24, false);
  return rc;
}

// Starts from the record that GrowingHostServices makes for the host and overwrites entries only
// for the parts that are present. Each callback is set together with the data pointer of the part
// it works on; the two must stay paired, or a function would be handed an object of another type.
RuntimeHostServices ShellRuntimeServices(const ShellRuntimeParts& parts) {
  RuntimeHostServices services = GrowingHostServices(parts.host);
  services.dialog = &GuiRuntimeHost::ShowPromptOrAlert;
  services.dialogData = parts.host;
  services.busyNotify = &GuiRuntimeHost::ShowRunningStatus;
  services.busyNotifyData = parts.host;
  if (parts.frame != nullptr) {
    services.showMessage = &MainFrame::ShowStatusText;
    services.showMessageData = parts.frame;
    services.handlerError = &MainFrame::ShowHandlerError;
    services.handlerErrorData = parts.frame;
    services.windowCommand = &MainFrame::HandleWindowCommand;
    services.windowData = parts.frame;
    services.variablesChanged = &MainFrame::NoteVariablesChanged;
    services.variablesChangedData = parts.frame;
  }
  // Both polls share one ShellAbort, so they work on the same state.
  if (parts.abort != nullptr) {
    services.checkAbort = &IsCancelKeyPressed;
    services.checkAbortData = parts.abort;
    services.checkPaintStop = &IsPaintStopKeyPressed;
    services.checkPaintStopData = parts.abort;
  }
  if (parts.clock != nullptr) {
    services.clock = &MeasureElapsedTime;
    // The record takes the marks as raw bytes plus a stride, and points straight into the caller's
    // ClockMarks. That object must stay in place while the runtime keeps the record.
    services.timerArea = reinterpret_cast<uint8_t*>(parts.clock->marks);
    services.timerStateSize = kClockMarkStride;
  }
  return services;
}

void InstallShellRuntimeServices(const ShellRuntimeParts& parts) {
  // The host itself is dereferenced unchecked, so it must be set even when the other parts are
  // null.
  if (parts.host->runtime == nullptr) return;
  InstallRuntimeHostServices(parts.host->runtime, ShellRuntimeServices(parts));
}

void RemoveFrameServices(GuiRuntimeHost* host, const MainFrame* frame) {
  if (host->runtime == nullptr) return;
  // Works on a copy of the installed record and installs it again at the end, so entries not
  // touched here, such as the abort polls and the clock, carry over unchanged.
  RuntimeHostServices services = InstalledRuntimeHostServices(host->runtime);
  // Null entries go back to the stand-ins of a host without them.
  if (services.showMessageData == frame) {
    services.showMessage = nullptr;
    services.showMessageData = nullptr;
  }
  // Comparing the data pointer leaves the entry alone when it belongs to another frame. The
  // function and its data are cleared together, so neither is left without the other.
  if (services.windowData == frame) {
    services.windowCommand = nullptr;
    services.windowData = nullptr;
  }
  if (services.variablesChangedData == frame) {
    services.variablesChanged = nullptr;
    services.variablesChangedData = nullptr;
  }
  InstallRuntimeHostServices(host->runtime, services);
}

// Copies values only, so a later change to the settings reaches the drawing only through another
// call. The background goes through ColorFromSetting because the setting keeps red in its low
// byte: 0x0000FF becomes pure red, not blue.
void ApplyDrawingSettings(PainterOutputSettings* drawing, const ShellSettings& settings) {
  drawing->thickLines = settings.thickLines != 0;
  drawing->background = ColorFromSetting(settings.bkColor);
}

}  // namespace qel
