// Creating a runtime the way the shell does.
#include "host/shell_runtime.h"

#include "host/reserved_block.h"
#include "plot/runtime_library.h"
#include "runtime/runtime_errors.h"

namespace qel {

namespace {

// Grows the block in its reserved range (or remaps it past the range).
void* GrowInReservedRange(RuntimeHost* host, size_t newSize) {
  auto* reserved = static_cast<ReservedRuntimeHost*>(host);
  return GrowReservedBlock(host->block, &reserved->mappedBytes, newSize);
}

}  // namespace

ReservedRuntimeHost::ReservedRuntimeHost(size_t size, size_t maxSize) {
  maxBlockSize = maxSize;
  reallocate = &GrowInReservedRange;
  lineEndMode = kShellLineEndMode;
  // The runtime never uses more than kMaxRuntimeBlock: no need to reserve beyond.
  const size_t reserve = maxSize < kMaxRuntimeBlock ? maxSize : kMaxRuntimeBlock;
  for (; size >= kMinRuntimeBlock; size /= 2) {
    block = MapReservedBlock(size, reserve, &mappedBytes);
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
  SetRuntimeTextEncoding(host->runtime, 'u');
  InstallRuntimeHostServices(host->runtime, GrowingHostServices(host));
  host->createResult = InstallWindowsLibraries(host->runtime, services, tables);
  return host->createResult;
}

}  // namespace qel
