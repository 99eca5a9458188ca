// The built-ins of the runtime's library that reach the host and the
// instance beyond plotting: figure windows (figure, currentfigure, drawnow,
// figuretitle, zvwindowsize), the running handler and the instance (cancel,
// zvtitle, zvversion, zvhelp, idlestate, zvcurrentlanguage), and movezero,
// which moves one zero of a real polynomial.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Each takes the library call context as its selector.
[[nodiscard]] int FigureBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                uintptr_t context);
[[nodiscard]] int CurrentFigureBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                       uintptr_t context);
[[nodiscard]] int DrawnowBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                 uintptr_t context);
[[nodiscard]] int FigureTitleBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                     uintptr_t context);
[[nodiscard]] int ZvWindowSizeBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                      uintptr_t context);
[[nodiscard]] int CancelBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                uintptr_t context);
[[nodiscard]] int ZvTitleBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                 uintptr_t context);
[[nodiscard]] int ZvVersionBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                   uintptr_t context);
[[nodiscard]] int ZvHelpBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                uintptr_t context);
[[nodiscard]] int IdleStateBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                   uintptr_t context);
[[nodiscard]] int ZvCurrentLanguageBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                           uintptr_t context);
// movezero(p, zold, znew): p with its zero zold moved to znew, the degree
// kept; with two outputs also the new zero.
[[nodiscard]] int MovezeroBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                  uintptr_t context);

}  // namespace qel
