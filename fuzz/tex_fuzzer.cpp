// libFuzzer driver of the TeX fuzz target.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)qel::fuzz::RunTexConversion(data, size);
  return 0;
}
