// Text in figures: text and math at a data position or as a label of the
// control panel, the font elements around plain text, the font option
// structure, the panel's tab stops and its vertical arrangement.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "plot/plot_frame.h"

namespace qel {

// Style flags of a font element.
inline constexpr uint32_t kFontBold = 1;
inline constexpr uint32_t kFontItalic = 2;
inline constexpr uint32_t kFontUnderline = 4;
inline constexpr uint32_t kFontOutline = 128;

// The library built-ins.
[[nodiscard]] int TextBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                              uintptr_t context);
[[nodiscard]] int MathBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                              uintptr_t context);
// A plain built-in that works anywhere: the font option structure.
[[nodiscard]] int FontsetBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                 uintptr_t context);
[[nodiscard]] int SetTabsBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                 uintptr_t context);
[[nodiscard]] int VertControlsBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                      uintptr_t context);

}  // namespace qel
