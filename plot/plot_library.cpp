// The plot commands' records of the runtime's library.
#include "plot/plot_library.h"

#include "render/style_arguments.h"

namespace qel {

int PlotsetBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  return kPlotsetRecord.function(ctx, nargin, nargout, kPlotsetRecord.selector);
}

}  // namespace qel
