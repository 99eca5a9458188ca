// libFuzzer driver of the runtime image fuzz target.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)qel::fuzz::RunRuntimeImage(data, size);
  return 0;
}
