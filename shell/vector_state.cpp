// Clearing the upper halves of the vector registers.
#include "shell/vector_state.h"

#include "lib/core/wide_arith.h"

namespace qel {

void ClearVectorUpperState() {
#if defined(__x86_64__)
  // The lower halves, where the compiled code keeps its values, are kept.
  if (HasWideVectorRegisters()) asm volatile("vzeroupper" ::: "memory");
#endif
}

}  // namespace qel
