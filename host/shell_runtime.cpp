// Creating a runtime the way the shell does.
#include "host/shell_runtime.h"

#include "host/reserved_block.h"
#include "plot/runtime_library.h"
#include "runtime/runtime_errors.h"

namespace qel {

ReservedRuntimeHost::ReservedRuntimeHost(size_t size, size_t maxSize) {
  maxBlockSize = maxSize;
  lineEndMode = kShellLineEndMode;
  // The runtime never uses more than kMaxRuntimeBlock: no need to reserve beyond.
  const size_t reserve = maxSize < kMaxRuntimeBlock ? maxSize : kMaxRuntimeBlock;
  for (; size >= kMinRuntimeBlock; size /= 2) {
    block = MapReservedBlock(size, reserve, &mappedBytes_);
    if (block != nullptr) {
      blockSize = size;
      break;
    }
  }
}

ReservedRuntimeHost::~ReservedRuntimeHost() { UnmapReservedBlock(block, mappedBytes_); }

void* ReservedRuntimeHost::ReallocateBlock(void* old, size_t newSize) {
  return GrowReservedBlock(old, &mappedBytes_, newSize);
}

int CreateShellRuntime(RuntimeHost* host, const ShellHostServices& services,
                       ShellLibraryTables* tables) {
  if (host->block == nullptr) return host->createResult = kErrNotEnoughMemForZV;
  host->createResult = CreateRuntime(&host->runtime, host->block, host->blockSize,
                                     host->libraryCopy, host->hostData, host->lineEndMode,
                                     PlotCommandServices());
  if (host->createResult != 0) return host->createResult;
  SetRuntimeTextEncoding(host->runtime, 'u');
  RuntimeHostServices hostServices = kNullRuntimeHostServices;
  hostServices.expandMemory = &GrowRuntimeBuffer;
  hostServices.expandMemoryData = host;
  InstallRuntimeHostServices(host->runtime, hostServices);
  host->createResult = InstallWindowsLibraries(host->runtime, services, tables);
  return host->createResult;
}

}  // namespace qel
