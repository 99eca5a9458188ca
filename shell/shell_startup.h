// The start-up steps that hand the settings to the host, the runtime and
// the drawing, the data block through which extensions find the running
// program, and the runtime's host services built from the shell's parts.
#pragma once

#include <cstdint>

#include "runtime/runtime_host_services.h"

namespace qel {

class GuiRuntimeHost;
class MainFrame;
struct ClockMarks;
struct PainterOutputSettings;
struct ShellAbort;
struct ShellSettings;

// The runtime data block of the program's handle, as extensions look it up.
inline constexpr char kProgramHandleBlockName[] = "winInstanceHandle";
inline constexpr int32_t kProgramHandleBlockBytes = 4;  // one 32-bit value

// In this order: the host's two setting bytes; the program's handle (its
// process id, 32 bits little-endian) published in the data block; the
// compiler options (level 4 with optimisation, else 0, and the assertion
// switch), the interactive highlight and the display format (page length
// 24, no paging). Returns 0, or the data block's error, in which case only
// the handle is left unpublished. Without a runtime only the bytes are set.
[[nodiscard]] int ApplyStartupSettings(GuiRuntimeHost* host, const ShellSettings& settings);

// What serves the runtime in the shell. Every part but the host may be
// absent (its services are then those of a host without them); the parts
// present must outlive the runtime's use of them.
struct ShellRuntimeParts {
  GuiRuntimeHost* host = nullptr;  // block growth, alerts, the busy indicator
  MainFrame* frame = nullptr;      // the status text, the window commands, variable changes
  ShellAbort* abort = nullptr;     // the abort poll
  ClockMarks* clock = nullptr;     // the engine's and the runtime's timers
};

// The runtime's host services record of the shell, built from its parts.
RuntimeHostServices ShellRuntimeServices(const ShellRuntimeParts& parts);
// Installs that record into the host's runtime (nothing without one). The
// shell does it once, when its parts exist and before the application
// loads.
void InstallShellRuntimeServices(const ShellRuntimeParts& parts);
// Takes the services that call into `frame` out of the host's runtime, for
// a frame that goes while the runtime stays (a handler run later calls
// none of them).
void RemoveFrameServices(GuiRuntimeHost* host, const MainFrame* frame);

// The thick-lines switch and the figure background of the drawing.
void ApplyDrawingSettings(PainterOutputSettings* drawing, const ShellSettings& settings);

}  // namespace qel
