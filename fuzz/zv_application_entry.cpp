// Fuzz entry: ZV application texts through the loader, as the packer and
// the shell take them.
#include <cstdint>

#include "fuzz/fuzz_entries.h"
#include "fuzz/runtime_limits.h"
#include "runtime/consistency_check.h"
#include "runtime/runtime_image.h"
#include "runtime/zv_loading.h"

namespace qel::fuzz {
namespace {

// The name the text is loaded under, as the packer records a file's name.
constexpr char kApplicationName[] = "fuzz.zv";

bool DiscardItem(const void*, int32_t, void*) { return true; }

}  // namespace

int RunZvApplication(const uint8_t* data, size_t size) {
  if (size > INT32_MAX) return 0;
  FuzzRuntime fuzz;
  if (!fuzz.ok()) return fuzz.status();
  int32_t instance = -1;
  const int rc = LoadApplicationText(fuzz.handle(),
                                     {.name = kApplicationName,
                                      .sourceName = kApplicationName,
                                      .text = reinterpret_cast<const char*>(data),
                                      .length = static_cast<int32_t>(size)},
                                     &instance, nullptr, nullptr);
  if (rc != 0 || instance < 0) return rc;
  (void)CheckApplicationConsistency(fuzz.rt(), instance);
  // The packer's save (its beforedump and restore handlers run), then the
  // shell's first drawing.
  fuzz.Arm();
  RuntimeImageSave save;
  save.discardHistory = true;
  save.write = &DiscardItem;
  (void)SaveRuntimeImage(fuzz.handle(), save);
  return fuzz.DrawOnce(instance);
}

}  // namespace qel::fuzz
