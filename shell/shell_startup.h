// The start-up steps that hand the settings to the host, the runtime and
// the drawing, and the data block through which extensions find the
// running program.
#pragma once

#include <cstdint>

namespace qel {

class GuiRuntimeHost;
struct PainterOutputSettings;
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

// The thick-lines switch and the figure background of the drawing.
void ApplyDrawingSettings(PainterOutputSettings* drawing, const ShellSettings& settings);

}  // namespace qel
