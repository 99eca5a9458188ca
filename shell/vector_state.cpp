// Clearing the upper halves of the vector registers.
#include "shell/vector_state.h"

namespace qel {

void ClearVectorUpperState() {
#if defined(__x86_64__)
  static const bool hasWideRegisters = __builtin_cpu_supports("avx");
  // The lower halves, where the compiled code keeps its values, are kept.
  if (hasWideRegisters) asm volatile("vzeroupper" ::: "memory");
#endif
}

}  // namespace qel
