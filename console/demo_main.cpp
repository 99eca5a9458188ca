// A small host that shows an engine instance at work: it creates the
// instance in one block, pushes and rearranges values, allocates variables
// and interns names, printing what it sees.
#include <cstdio>
#include <vector>

#include "engine/compiler/symbol_pool.h"
#include "engine/value/engine_instance.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"

int main() {
  using namespace qel;
  std::vector<uint64_t> block(1 << 17);
  EngineContext* ctx = nullptr;
  if (int rc = CreateEngineInstance(block.data(), block.size() * 8, &ctx); rc != 0) {
    std::fprintf(stderr, "engine creation failed with %d\n", rc);
    return 1;
  }
  if (InitBaseFrame(ctx) != 0) return 1;
  std::printf("%s: %d data cells, %d variable cells, %d descriptor words, %d code words\n",
              GetEngineVersionText(), ctx->dataCapacity, ctx->varSize, ctx->descCapacity,
              ctx->codeSize);
  for (double x : {1.0, 2.0, 3.0, 4.0}) {
    if (PushRealScalar(ctx, x) != 0) return 1;
  }
  RollValues(ctx, 3, 1);
  std::printf("after rolling the top three values by one:");
  for (int depth = 3; depth >= 0; --depth) std::printf(" %g", CellDouble(DataAt(ctx, depth)));
  std::printf("\n");
  int32_t block1 = 0;
  if (AllocVariableBlock(ctx, 100, &block1) != 0) return 1;
  std::printf("variable block at %d, %d cells of variable memory in use\n", block1,
              GetVariableMemoryUsed(ctx));
  int32_t id = 0;
  if (InternSymbol(ctx, "velocity", 8, 32, &id) != 0) return 1;
  std::printf("symbol \"velocity\" interned as %d\n", id);
  return 0;
}
