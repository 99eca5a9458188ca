// libFuzzer driver of the qel text fuzz target.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)qel::fuzz::RunQelText(data, size);
  return 0;
}
