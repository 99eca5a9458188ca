// Fuzz entry: QEL source text through the compiler and the interpreter.
#include "fuzz/fuzz_entries.h"
#include "fuzz/session_limits.h"

namespace qel::fuzz {

int RunQelText(const uint8_t* data, size_t size) {
  FuzzSession fuzz;
  if (!fuzz.ok()) return fuzz.session().status();
  const int rc = fuzz.session().Run(reinterpret_cast<const char*>(data), size);
  // The engine must stay usable after whatever the text did.
  fuzz.Arm();
  constexpr char kAfter[] = "x__ = 1 + 1;";
  (void)fuzz.session().Run(kAfter, sizeof kAfter - 1);
  return rc;
}

}  // namespace qel::fuzz
