// The figure window's commands by name and code (run, enabled, checked),
// and the small runtime accessors that sit beside them: the pointer action
// mode, the interactive highlight, whether an instance has an application
// or figures, and the text form of the runtime's two extra plot styles.
#pragma once

#include <cstdint>

namespace qel {

struct RuntimeHeader;

// Pointer action modes stored in the runtime header.
inline constexpr int32_t kActionManipulate = 1;
inline constexpr int32_t kActionZoom = 2;
inline constexpr int32_t kActionZoomX = 3;
inline constexpr int32_t kActionDrag = 4;
inline constexpr int32_t kActionSelect = 5;

// Codes 6 and 7 (the zoom commands' neighbours in older menus) store zoom,
// 8 to 12 store drag; every other value is stored as it is.
void SetMouseActionMode(RuntimeHeader* rt, int32_t code);
int32_t GetMouseActionMode(const RuntimeHeader* rt);
void SetInteractiveHighlight(RuntimeHeader* rt, bool on);
// The instance has a header record in the application record stream.
bool IsApplicationLoaded(RuntimeHeader* rt, int32_t instance);
// The instance declares a figure or runs plain code.
bool InstanceUsesFigures(RuntimeHeader* rt, int32_t instance);

}  // namespace qel
