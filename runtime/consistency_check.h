// The consistency check of a loaded application: declarations the loader
// accepts but that make the application misbehave (several userinterface
// statements, variables nothing sets, init handlers with inputs, terminate
// handlers with outputs, handlers that do not fit the function they name),
// written as warnings on descriptor 2. Nothing is changed.
#pragma once

#include <cstdint>

namespace qel {

struct EngineContext;
struct RuntimeHeader;

// 0 without instance, kErrNonexistentInstance without header, 0 when nothing
// follows the header, 1 (no output) for a plain-code instance, else 0 after
// the warnings.
[[nodiscard]] int CheckApplicationConsistency(RuntimeHeader* rt, int32_t instance);
// The instance's variables: all of them, or those with ids of 106 and up.
int32_t CountVariables(RuntimeHeader* rt, int32_t instance, bool all);
// The instance's records of the kind that count.
int32_t CountRecords(RuntimeHeader* rt, int32_t instance, int32_t kind);
// The heading of the warnings with the counts of the declarations.
void PrintCheckHeader(RuntimeHeader* rt, int32_t instance);
// PrintCheckHeader before the first warning of a check: *warned says
// whether it was written, and is set.
void WriteCheckHeading(RuntimeHeader* rt, int32_t instance, bool* warned);
// The checks of one handler descriptor (words from the instance's header)
// against the function it names; *warned tells whether the heading was
// written and is set when this check writes it.
void CheckHandlerFunction(RuntimeHeader* rt, int32_t instance, EngineContext* ctx,
                          int32_t descriptor, bool* warned);

}  // namespace qel
