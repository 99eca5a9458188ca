// A host's memory block in a private anonymous mapping of its own: its
// address range is reserved up to the largest size the block may reach, so
// that growth stays in place, and once the block has grown the kernel is
// asked to back it with large pages. The console's engine block and the
// runtime hosts' blocks live so.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {

// x86-64's transparent large page: the unit of mappings and of released pages.
inline constexpr size_t kLargePageBytes = size_t{2} << 20;

// A mapping of `reserve` bytes (at least `bytes`), on a large-page boundary;
// when the system refuses that much, one of `bytes`. Null when it refuses
// both. *mapped is the size of the mapping made. Only the pages touched are
// backed, with small pages until the block first grows.
void* MapReservedBlock(size_t bytes, size_t reserve, size_t* mapped);
void UnmapReservedBlock(void* block, size_t mapped);
// The block made at least newBytes long: in place inside the mapping, else
// (only where the range could not be reserved) remapped, the kernel moving
// the pages rather than their content. Null, the block kept, when the
// system refuses; *mapped follows the mapping.
void* GrowReservedBlock(void* block, size_t* mapped, size_t newBytes);
// Hands the whole large pages inside a free range of a block back to the
// system (a part of one would split it, and the few pages at the ends do not
// pay for that); they read as zeros when used again.
void ReleaseReservedPages(void* address, int64_t bytes);

}  // namespace qel
