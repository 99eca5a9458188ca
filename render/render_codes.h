// Result codes that figure rendering reports beside the engine's own: the
// figure data pool and the display-list writers are their first users.
#pragma once

#include <cstdint>

namespace qel {

inline constexpr int32_t kExhaustedRsrc = 10000;  // "Exhausted resources": the pool cannot shrink
inline constexpr int32_t kPlotOverflow = 10001;   // a display-list element does not fit its block

}  // namespace qel
