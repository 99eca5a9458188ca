// The built-ins of the runtime's library that the plot commands supply, by
// name: the master table's run takes each record's function from here, and
// records without one answer "Not supported".
#pragma once

#include "engine/value/library_registry.h"

namespace qel {

// The function of the runtime built-in `name`, or null when it is not
// built. Both records of a repeated name get the same function.
LibraryFunction FindPlotLibraryFunction(const char* name);

}  // namespace qel
