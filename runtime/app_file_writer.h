// Writing an instance back as text: a whole ZV application file (its
// stored source with the data section replaced by the current values) or a
// ZV data file holding the data part alone.
#pragma once

#include <cstdint>

namespace qel {

struct RuntimeHeader;

// The line added to the help text of a written application file.
inline constexpr char kSavedHelpLine[] = "Saved as ZV file (default values are new).";

// Writes to the engine descriptor fd. 0; kErrNonexistentInstance without
// instance header; kErrZVSrcNotAvailable for a whole file without stored
// source (nothing written); kCancel while a handler runs (its frames are not
// the writer's to unwind); the first error of the variables' dump or of the
// "output" handler. Failures of the layout part are not reported. May move
// the block.
[[nodiscard]] int WriteApplicationFile(RuntimeHeader** handle, int32_t instance, int32_t fd,
                                       bool wholeFile);

}  // namespace qel
