// Creating a runtime the way the shell does.
#include "host/shell_runtime.h"

#include "host/reserved_block.h"
#include "plot/runtime_library.h"
#include "runtime/runtime_errors.h"

namespace qel {

namespace {

// Grows the block in its reserved range (or remaps it past the range),
// keeping the room of a value store kept apart addressable.
void* GrowInReservedRange(RuntimeHost* host, size_t newSize) {
  auto* reserved = static_cast<ReservedRuntimeHost*>(host);
  // Read before the block moves: the runtime lies in it.
  const uint64_t storeOffset = HostStoreOffset(host);
  void* block = GrowReservedBlock(host->block, &reserved->mappedBytes, newSize);
  const uint64_t room = storeOffset + newSize;
  if (block != nullptr && storeOffset != 0 && reserved->mappedBytes < room) {
    block = GrowReservedBlock(block, &reserved->mappedBytes, static_cast<size_t>(room));
  }
  return block;
}

size_t RoundToLargePages(size_t bytes) {
  return (bytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
}

}  // namespace

ReservedRuntimeHost::ReservedRuntimeHost(size_t size, size_t maxSize) {
  maxBlockSize = maxSize;
  reallocate = &GrowInReservedRange;
  lineEndMode = kShellLineEndMode;
  // The runtime never uses more than kMaxRuntimeBlock: no need to reserve beyond.
  const size_t reserve = maxSize < kMaxRuntimeBlock ? maxSize : kMaxRuntimeBlock;
  // The value store lies apart, at the end of the other regions' room, with
  // room of its own above it: no growth moves it. Where the system refuses
  // the range for both, the regions lie back to back in the first.
  const size_t apart = RoundToLargePages(reserve);
  for (; size >= kMinRuntimeBlock; size /= 2) {
    block = MapReservedBlock(size, 2 * apart, &mappedBytes);
    if (block != nullptr && mappedBytes >= 2 * apart && size <= apart) {
      storeApartAt = apart;
    } else if (block != nullptr) {
      UnmapReservedBlock(block, mappedBytes);
      block = MapReservedBlock(size, reserve, &mappedBytes);
    }
    if (block != nullptr) {
      blockSize = size;
      break;
    }
  }
}

ReservedRuntimeHost::~ReservedRuntimeHost() { UnmapReservedBlock(block, mappedBytes); }

RuntimeHostServices GrowingHostServices(RuntimeHost* host) {
  RuntimeHostServices services = kNullRuntimeHostServices;
  services.expandMemory = &GrowRuntimeBuffer;
  services.expandMemoryData = host;
  return services;
}

int CreateShellRuntime(RuntimeHost* host, const ShellHostServices& services,
                       ShellLibraryTables* tables) {
  if (host->block == nullptr) return host->createResult = kErrNotEnoughMemForZV;
  host->createResult = CreateRuntime(&host->runtime, host->block, host->blockSize,
                                     host->libraryCopy, host->hostData, host->lineEndMode,
                                     PlotCommandServices());
  if (host->createResult != 0) return host->createResult;
  // Where the system refused the range for the store, it stays behind the
  // other regions.
  if (host->storeApartAt != 0) (void)PlaceValueStoreApart(host->runtime, host->storeApartAt);
  SetRuntimeTextEncoding(host->runtime, 'u');
  InstallRuntimeHostServices(host->runtime, GrowingHostServices(host));
  host->createResult = InstallWindowsLibraries(host->runtime, services, tables);
  return host->createResult;
}

}  // namespace qel
