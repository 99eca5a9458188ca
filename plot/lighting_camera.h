// 3-D view of the subplot being drawn: lights (lightangle), surface
// reflectance (material), drag constraints for the pointer (sensor3) and
// the camera commands, which change the subplot's camera and append
// nothing.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "plot/plot_frame.h"

namespace qel {

// Kinds of a 3-D sensor element (Sensor3D): the letter of its kind text.
inline constexpr int32_t kPlaneSensor = 'p';   // 112: two vectors spanning a plane
inline constexpr int32_t kSphereSensor = 's';  // 115: the centre of a sphere

[[nodiscard]] int LightangleBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                    uintptr_t context);
[[nodiscard]] int MaterialBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                  uintptr_t context);
[[nodiscard]] int Sensor3Builtin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                 uintptr_t context);
[[nodiscard]] int CamposBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                uintptr_t context);
[[nodiscard]] int CamtargetBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                   uintptr_t context);
[[nodiscard]] int CamupBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               uintptr_t context);
[[nodiscard]] int CamdollyBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                  uintptr_t context);
[[nodiscard]] int CamorbitBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                  uintptr_t context);
[[nodiscard]] int CampanBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                uintptr_t context);
[[nodiscard]] int CamrollBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                 uintptr_t context);
[[nodiscard]] int CamzoomBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                 uintptr_t context);
[[nodiscard]] int CamvaBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               uintptr_t context);
[[nodiscard]] int CamprojBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                 uintptr_t context);

}  // namespace qel
