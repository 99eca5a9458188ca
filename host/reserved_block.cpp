// Reserved mappings for the hosts' memory blocks.
#include "host/reserved_block.h"

#include <algorithm>
#include <cstdio>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace qel {

namespace {

// On a first touch a 4 KB page costs a fault each, which for the tens of
// megabytes of a large matrix costs more than the arithmetic on it; a large
// page costs the zeroing of 2 MB instead, and where memory is fragmented the
// kernel may first compact it, for tens of milliseconds. A block that never
// grows holds little data, and the regions it lays out each start a large
// page of their own: a small program would zero several for the few
// kilobytes it touches. So the mapping starts on a large-page boundary (no
// growth splits a large page) but asks for large pages only once the block
// first grows, when what it holds is worth them; the pages touched until
// then stay small (also where the system gives large pages unasked). The
// advice is a hint: where the kernel refuses it nothing else changes.
void AdviseLargePages(void* block, size_t size, bool large) {
  (void)::madvise(block, size, large ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
}

size_t RoundUp(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

// The address space the process may still map: its limit (ulimit -v) less
// what it maps now; SIZE_MAX without a limit, and 0 when what it maps
// cannot be read.
size_t AddressSpaceLeft() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long long pages = 0;
  const bool read = std::fscanf(statm, "%llu", &pages) == 1;
  std::fclose(statm);
  const auto pageBytes = static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
  if (!read || pageBytes == 0) return 0;
  const unsigned long long used = pages * pageBytes;
  return used >= limit.rlim_cur ? 0 : static_cast<size_t>(limit.rlim_cur - used);
}

}  // namespace

void* MapReservedBlock(size_t bytes, size_t reserve, size_t* mapped) {
  // Under a limit on the address space, a reservation for growth takes at
  // most half of what is left: the program still maps its files, stacks
  // and libraries in the rest (a range reserved up to the limit left no
  // room to read a packed program's image). The block may still grow past
  // the range, moved by the kernel.
  if (reserve > bytes) {
    const size_t half = AddressSpaceLeft() / 2;
    if (reserve > half) reserve = std::max(bytes, half);
  }
  for (size_t size : {RoundUp(std::max(reserve, bytes), kLargePageBytes), RoundUp(bytes, kLargePageBytes)}) {
    // The extra large page lets the start move up to the boundary; the
    // parts outside the block go back at once.
    const size_t span = size + kLargePageBytes;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) continue;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = RoundUp(start, kLargePageBytes);
    if (aligned > start) (void)::munmap(raw, aligned - start);
    const uintptr_t tail = start + span - (aligned + size);
    if (tail > 0) (void)::munmap(reinterpret_cast<void*>(aligned + size), tail);
    void* block = reinterpret_cast<void*>(aligned);
    AdviseLargePages(block, size, false);
    *mapped = size;
    return block;
  }
  return nullptr;
}

void UnmapReservedBlock(void* block, size_t mapped) {
  if (block != nullptr) (void)::munmap(block, mapped);
}

void* GrowReservedBlock(void* block, size_t* mapped, size_t newBytes) {
  if (newBytes > *mapped) {
    const size_t size = RoundUp(newBytes, kLargePageBytes);
    void* moved = ::mremap(block, *mapped, size, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return nullptr;
    block = moved;
    *mapped = size;
  }
  // Large pages from here on; those that small pages back in part stay so
  // until the kernel's background pass joins them: asking it to join them
  // now (a synchronous compaction) cost tens of milliseconds a growth.
  AdviseLargePages(block, *mapped, true);
  return block;
}

void ReleaseReservedPages(void* address, int64_t bytes) {
  if (bytes <= 0) return;
  const auto start = reinterpret_cast<uintptr_t>(address);
  const uintptr_t first = RoundUp(start, kLargePageBytes);
  const uintptr_t last = (start + static_cast<uintptr_t>(bytes)) / kLargePageBytes * kLargePageBytes;
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace qel
