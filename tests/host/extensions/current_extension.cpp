// A test extension of the current protocol: a library table of its own,
// its functions working through the engine's API table. Built twice, as
// Foo.so and foobar.so, with the function name given by QEL_EXT_FUNCTION.
#include "engine/interp/engine_api_table.h"
#include "engine/value/library_registry.h"
#include "host/qel_extension.h"

namespace {

int Twice(qel::EngineContext* ctx, int32_t, int32_t, uintptr_t) {
  const qel::EngineApiTable* api = ctx->apiTable;
  int32_t rows = 0;
  int32_t cols = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (int rc = api->getRealMatrix(ctx, 0, &rows, &cols, &re, &im); rc != 0) return rc;
  if (rows * cols != 1) return 104;
  const double v = re[0];
  api->dropValues(ctx, 0, 1);
  return api->pushRealScalar(ctx, 2 * v);
}

qel::LibraryFunctionRecord kTable[] = {
    {nullptr, 0, 0, "@" QEL_EXT_FUNCTION, 0, 0, 0, 0},
    {&Twice, 0, -1, QEL_EXT_FUNCTION, 1, 1, 0, 1},
    {},
};
int gShutdowns = 0;

}  // namespace

extern "C" {
int GetQELExtensionsVersion(void) { return QEL_EXTENSIONS_VERSION; }
void InstallQELExtensions(void*, int32_t mode, const void** table) {
  if (mode == 97) *table = kTable;
}
void ShutdownQELExtensions(void*) { ++gShutdowns; }
}
