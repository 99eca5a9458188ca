// The checks a restored engine image passes before anything runs on it:
// its header's fields, and the state it leaves (symbol pool, variable
// blocks, function records, code, stacks, tasks, semaphores and every value
// they hold). The saved values a runtime image carries pass the same value
// checks (AreSavedValuesSound, declared with the image).
#pragma once

#include "engine/value/engine_context.h"
#include "engine/value/engine_image.h"

namespace qel {

// True when the header's counts, flags and display format can describe a
// sound state; the counts are compared with the regions separately.
[[nodiscard]] bool IsImageHeaderSound(const EngineImageHeader& h);

// True when everything the restored state names (counts, positions,
// indexes, offsets, value layouts) lies inside this instance, so that
// nothing run later reads or writes outside its regions. Clears the
// variable blocks' mark bits.
[[nodiscard]] bool IsRestoredStateSound(EngineContext* ctx);

}  // namespace qel
