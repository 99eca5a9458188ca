// libFuzzer driver of the engine image fuzz target.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)qel::fuzz::RunEngineImage(data, size);
  return 0;
}
