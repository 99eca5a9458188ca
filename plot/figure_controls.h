// Controls of a subplot's control panel: sliders, push buttons, check boxes,
// radio buttons, popup menus and numeric text fields, appended as elements
// of the open list like plot commands.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

[[nodiscard]] int SliderBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                uintptr_t context);
[[nodiscard]] int ButtonBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                uintptr_t context);
[[nodiscard]] int PushButtonBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                    uintptr_t context);
[[nodiscard]] int PopupMenuBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                   uintptr_t context);
[[nodiscard]] int TextFieldBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                   uintptr_t context);

}  // namespace qel
