// Walks every library record registered with an engine and names the
// built-ins that cannot run: a record whose function is missing, or is the
// "Not supported" stub while its name is not on the host's short list of
// names that the host declares unsupported.
#pragma once

#include <cstring>
#include <span>
#include <string>

#include "engine/value/library_registry.h"
#include "plot/runtime_library.h"

namespace qel::test {

// A name the host declares unsupported, with the reason.
struct UnsupportedName {
  const char* name;
  const char* reason;
};

// The unbound built-ins, "name@position" each, separated by blanks; empty
// when every built-in is bound.
inline std::string UnboundBuiltins(EngineContext* ctx, std::span<const UnsupportedName> allowed) {
  std::string unbound;
  const int32_t count = CountLibraryRecords(ctx);
  for (int32_t i = 0; i < count; ++i) {
    const LibraryFunctionRecord* r = GetLibraryRecordByIndex(ctx, i);
    if (r == nullptr || !IsLibraryBuiltinName(r->name)) continue;
    if (r->function != nullptr && r->function != &NotSupportedBuiltin) continue;
    bool declared = false;
    for (const UnsupportedName& a : allowed) {
      declared = declared || (r->function != nullptr && std::strcmp(a.name, r->name) == 0);
    }
    if (declared) continue;
    if (!unbound.empty()) unbound += ' ';
    unbound += std::string(r->name) + '@' + std::to_string(i);
  }
  return unbound;
}

}  // namespace qel::test
