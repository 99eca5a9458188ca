// The converter's memory: the arena allocator over one caller block, and
// the growable arrays and token lists that live in it.
#include "markup/tex_engine.h"

#include <cstring>

namespace qel {
namespace {

// Data words of a block of `bytes`, rounded up to an odd count so that the
// next header stays on an odd word and every block on an 8-byte boundary.
int64_t ArenaWordsFor(int64_t bytes) {
  int64_t words = (bytes + 3) / 4;
  if (words % 2 == 0) ++words;
  return words;
}

// True when the runs cover the arena exactly; free runs that follow each
// other are joined on the way.
bool ArenaIsWhole(int32_t* arena) {
  const int64_t n = arena[0];
  int64_t at = 1;
  while (at < n) {
    const int32_t header = arena[at];
    if (header == 0) return false;
    int64_t words = header < 0 ? -int64_t{header} : header;
    if (header < 0) {
      while (at + 1 + words < n && arena[at + 1 + words] < 0) {
        words += 1 + -int64_t{arena[at + 1 + words]};
        arena[at] = static_cast<int32_t>(-words);
      }
    }
    at += 1 + words;
  }
  return at == n;
}

}  // namespace

int TexArenaAllocate(void** block, int32_t newSize, void* arenaData) {
  auto* arena = static_cast<int32_t*>(arenaData);
  const int64_t n = arena[0];
  int32_t* old = static_cast<int32_t*>(*block);
  int64_t oldAt = -1;
  if (old != nullptr) {
    oldAt = old - arena - 1;
    if (oldAt < 1 || oldAt >= n || arena[oldAt] <= 0) return kTexInternalError;
  }
  if (newSize <= 0) {
    if (old != nullptr) {
      arena[oldAt] = -arena[oldAt];
      *block = nullptr;
    }
    return ArenaIsWhole(arena) ? kTexOk : kTexInternalError;
  }
  if (!ArenaIsWhole(arena)) return kTexInternalError;
  const int64_t need = ArenaWordsFor(newSize);
  int64_t at = 1;
  while (at < n && !(arena[at] < 0 && -int64_t{arena[at]} >= need)) {
    at += 1 + (arena[at] < 0 ? -int64_t{arena[at]} : arena[at]);
  }
  if (at >= n) return kTexOutOfMemory;
  const int64_t words = -int64_t{arena[at]};
  if (words - need >= 2) {
    arena[at + 1 + need] = static_cast<int32_t>(-(words - need - 1));
    arena[at] = static_cast<int32_t>(need);
  } else {
    arena[at] = static_cast<int32_t>(words);
  }
  int32_t* fresh = arena + at + 1;
  if (old != nullptr) {
    const int64_t keep = arena[oldAt] < arena[at] ? arena[oldAt] : arena[at];
    std::memcpy(fresh, old, static_cast<size_t>(keep) * 4);
    arena[oldAt] = -arena[oldAt];
  }
  *block = fresh;
  return ArenaIsWhole(arena) ? kTexOk : kTexInternalError;
}


void SetTexMemoryBlock(TexConverter* c, void* block, int32_t size) {
  c->allocate = nullptr;
  c->allocateData = nullptr;
  if (block == nullptr || size <= 3) return;
  // The arena starts on an 8-byte boundary and holds an odd number of words.
  auto address = reinterpret_cast<uintptr_t>(block);
  const uintptr_t skip = (8 - (address & 7)) & 7;
  if (static_cast<uintptr_t>(size) < skip + 12) return;
  int64_t words = (static_cast<int64_t>(size) - static_cast<int64_t>(skip)) / 4;
  if (words % 2 == 0) --words;
  auto* arena = reinterpret_cast<int32_t*>(address + skip);
  arena[0] = static_cast<int32_t>(words);
  arena[1] = static_cast<int32_t>(-(words - 2));
  c->allocate = TexArenaAllocate;
  c->allocateData = arena;
}

int ReserveTexTokens(TexConverter* c, TexTokenList* list, int32_t more) {
  if (more <= list->capacity - list->used) return kTexOk;
  void* block = list->tokens;
  if (int rc = GrowTexArray(c, &block, &list->capacity, sizeof(TexToken), list->used + more);
      rc != kTexOk) {
    return rc;
  }
  list->tokens = static_cast<TexToken*>(block);
  return kTexOk;
}

int GrowTexArray(TexConverter* c, void** array, int32_t* capacity, int32_t elementSize,
                 int32_t needed) {
  if (c->allocate == nullptr) return kTexOutOfMemory;
  int64_t grown = 2 * int64_t{*capacity} + 1024;
  if (grown < needed) grown = needed;
  if (grown * elementSize > INT32_MAX) return kTexOutOfMemory;
  if (int rc = c->allocate(array, static_cast<int32_t>(grown * elementSize), c->allocateData);
      rc != kTexOk) {
    return rc;
  }
  *capacity = static_cast<int32_t>(grown);
  return kTexOk;
}

}  // namespace qel
