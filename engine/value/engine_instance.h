// Creating an engine instance in one caller-given block, dividing the block
// into its regions, the resets and the base call frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Region sizes of a block: data stack share and variable memory in cells,
// descriptor stack in words, code memory in 16-bit words, record slots.
struct EngineMemoryLayout {
  int32_t dataCells;
  int32_t varCells;
  int32_t descWords;
  int32_t codeWords;
  int32_t recordSlots;
};
EngineMemoryLayout ComputeEngineMemoryLayout(size_t blockSize);

// Builds an instance at the start of the block. kInit for a block below 7432
// bytes or above INT32_MAX (offsets inside the block are 32-bit), or when
// the instruction tables fail their self-check; nothing is written then.
[[nodiscard]] int CreateEngineInstance(void* block, size_t size, EngineContext** ctx);
int32_t GetEngineContextSize();
const char* GetEngineVersionText();
void ResetEngine(EngineContext* ctx, bool full);
void ResetEngineStacks(EngineContext* ctx);
void FreeUnreferencedVariables(EngineContext* ctx);
// Forgets the blocks of variable memory the context holds by index (error
// messages, breakpoints, profile counts): for a variable memory emptied or
// replaced as a whole.
void ClearHeldIndexes(EngineContext* ctx);
// Builds the base frame at the bottom of the descriptor stack; kStackOverflow
// when the descriptor stack cannot hold it (nothing is changed then).
[[nodiscard]] int InitBaseFrame(EngineContext* ctx);
void ZeroFreeEngineMemory(EngineContext* ctx);
void ReleaseEngineRegions(EngineContext* ctx, void (*freeFn)(void*));
void SetHostWords(EngineContext* ctx, uint32_t a, uint32_t b);
// Disabled variant over host allocators: always kInit.
[[nodiscard]] int CreateEngineInstanceWithAllocator(const int32_t sizes[4], void* (*allocFn)(size_t),
                                                    void (*freeFn)(void*), EngineContext** ctx);
// Variant over several host blocks; `used` receives the blocks consumed,
// negated when a block was offered and not taken.
[[nodiscard]] int CreateEngineInstanceInBlocks(void* const* blocks, const size_t* sizes,
                                               int32_t count, EngineContext** ctx, int32_t* used);

// Base frame geometry: 22 header words, 16 slots with their 32-byte names
// kept in the frame, then 48 words that belong to the frame.
inline constexpr int32_t kFrameHeaderWords = 22;
inline constexpr int32_t kBaseFrameSlots = 16;
inline constexpr int32_t kBaseFrameTop = 214;

}  // namespace qel
