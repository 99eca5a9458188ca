// First-fit allocation over the implicit block list of variable memory.
#include "engine/value/variable_memory.h"

#include "engine/compiler/function_table.h"
#include "engine/value/error_codes.h"

namespace qel {

static uint32_t& HeaderWord(EngineContext* ctx, int32_t cell) {
  return *reinterpret_cast<uint32_t*>(ctx->varBase + cell);
}

int AllocVariableBlock(EngineContext* ctx, int32_t n, int32_t* index) {
  if (n == 0) {
    *index = 0;
    return kOk;
  }
  if (n < 0 || n > kMaxVariableBlockCells) return kVarOverflow;
  const int64_t region = ctx->varSize;
  // Every block before the hint is in use: starting there finds the same
  // block as a walk from the first one, and merges the same neighbours.
  const int64_t hint = ctx->varFirstFreeHint;
  int64_t i = hint > 0 && hint < region ? hint : 0;
  bool onlyInUse = true;  // every block from the hint to i is in use
  while (i < region) {
    uint32_t& h = HeaderWord(ctx, static_cast<int32_t>(i));
    int64_t s = h & kBlockSizeMask;
    int64_t j = i + s + 1;
    bool free = (h & kBlockInUse) == 0;
    if (free && j < region) {
      uint32_t next = HeaderWord(ctx, static_cast<int32_t>(j));
      int64_t merged = s + (next & kBlockSizeMask) + 1;
      if ((next & kBlockInUse) == 0 && i + merged + 1 <= region && merged <= kMaxVariableBlockCells) {
        h = static_cast<uint32_t>(merged);
        continue;
      }
    }
    if (!free || s < n) {
      onlyInUse = onlyInUse && !free;
      if (onlyInUse) ctx->varFirstFreeHint = static_cast<int32_t>(j);
      i = j;
      continue;
    }
    if (s != n) HeaderWord(ctx, static_cast<int32_t>(i + n + 1)) = static_cast<uint32_t>(s - n - 1);
    h = static_cast<uint32_t>(n) | kBlockInUse;
    if (onlyInUse) ctx->varFirstFreeHint = static_cast<int32_t>(i + n + 1);
    *index = static_cast<int32_t>(i + 1);
    return kOk;
  }
  return kVarOverflow;
}

void FreeVariableBlock(EngineContext* ctx, int32_t index) {
  if (index <= 0) return;
  *VariableBlockHeader(ctx, index) &= ~kBlockInUse;
  NoteFreedVariableBlock(ctx, index - 1);
}

void NoteFreedVariableBlock(EngineContext* ctx, int32_t headerCell) {
  // The remembered element position lies in one block: only freeing that
  // block (or rebuilding the region, 0) makes it stale.
  if (headerCell == 0 || headerCell + 1 == ctx->stepBlock) ForgetElementPositions(ctx);
  if (headerCell < ctx->varFirstFreeHint) ctx->varFirstFreeHint = headerCell;
}

int32_t GetVariableMemoryUsed(EngineContext* ctx) {
  int64_t used = 0;
  for (int64_t i = 0; i < ctx->varSize;) {
    uint32_t h = HeaderWord(ctx, static_cast<int32_t>(i));
    int64_t s = h & kBlockSizeMask;
    if (h & kBlockInUse) used += s + 1;
    i += s + 1;
  }
  return static_cast<int32_t>(used);
}

void ResetVariableMemory(EngineContext* ctx) {
  ctx->varFirstFreeHint = 0;
  ForgetElementPositions(ctx);
  ctx->varBase[0] = 0;
  HeaderWord(ctx, 0) = static_cast<uint32_t>(ctx->varSize - 1);
}

void MergeFreeVariableBlocks(EngineContext* ctx) {
  ctx->varFirstFreeHint = 0;
  ForgetElementPositions(ctx);
  for (int64_t i = 0; i < ctx->varSize;) {
    uint32_t& h = HeaderWord(ctx, static_cast<int32_t>(i));
    int64_t s = h & kBlockSizeMask;
    int64_t j = i + s + 1;
    if ((h & kBlockInUse) == 0 && j < ctx->varSize) {
      uint32_t next = HeaderWord(ctx, static_cast<int32_t>(j));
      if ((next & kBlockInUse) == 0) {
        h = static_cast<uint32_t>(s + (next & kBlockSizeMask) + 1);
        continue;
      }
    }
    i = j;
  }
}

void SweepVariableMemory(EngineContext* ctx) {
  ctx->varFirstFreeHint = 0;
  ForgetElementPositions(ctx);
  for (int64_t i = 0; i < ctx->varSize;) {
    uint32_t& h = HeaderWord(ctx, static_cast<int32_t>(i));
    h &= ~kBlockMark;
    i += (h & kBlockSizeMask) + 1;
  }
  for (int32_t r = 0; r < ctx->recordsUsed; ++r) {
    const FunctionRecord* rec = FunctionRecordAt(ctx, r);
    if (rec->word0 == kRecordGlobalVar && rec->word2 > 0 && rec->word2 < ctx->varSize) {
      *VariableBlockHeader(ctx, rec->word2) |= kBlockMark;
    }
  }
  for (int64_t i = 0; i < ctx->varSize;) {
    uint32_t& h = HeaderWord(ctx, static_cast<int32_t>(i));
    uint32_t s = h & kBlockSizeMask;
    if ((h & kBlockMark) == 0) h = s;
    i += s + 1;
  }
}

}  // namespace qel
