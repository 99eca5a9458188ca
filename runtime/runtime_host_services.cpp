// The do-nothing stand-ins of the runtime's host services.
#include "runtime/runtime_host_services.h"

namespace qel::host_stubs {

int NoWindowCommand(RuntimeHeader*, int32_t, char, const char*, int32_t*, int32_t*, uint32_t,
                    void*) {
  return 0;
}

void NoMessage(RuntimeHeader*, int32_t, const char*, void*) {}

void NoVariablesChanged(RuntimeHeader**, int32_t, void*) {}

}  // namespace qel::host_stubs
