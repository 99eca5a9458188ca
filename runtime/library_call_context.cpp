// The library call context's fields and the test for the cancel result.
#include "runtime/library_call_context.h"

#include <cstring>

#include "engine/value/error_codes.h"

namespace qel {

void InitLibraryCallContext(LibraryCallContext* context, int32_t instance, RuntimeHeader* runtime,
                            uint8_t mode) {
  context->runtime = runtime;
  context->instance = instance;
  context->mode = mode;
  // Clears the spare bytes too, so a context that is reused carries nothing over from its earlier
  // call.
  std::memset(context->spare, 0, sizeof(context->spare));
  context->reserved = 0;
}

// Instance, mode and reserved stay as they were.
void SetLibraryCallRuntime(LibraryCallContext* context, RuntimeHeader* runtime) {
  context->runtime = runtime;
}

void SetLibraryCallReserved(LibraryCallContext* context, int32_t value) {
  context->reserved = value;
}

bool IsCancelResult(const RuntimeHeader* rt, int result) {
  // The code alone is not enough: CallMenuFlags also returns kCancel when the engine is busy. The
  // flag is only read here, not cleared.
  return result == kCancel && rt->cancelRequested != 0;
}

}  // namespace qel
