// libFuzzer driver of the ZV application fuzz target.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)qel::fuzz::RunZvApplication(data, size);
  return 0;
}
